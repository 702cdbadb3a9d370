/*
 * Sets up, runs and removes a PostgreSQL server by starting its own command line programs as child
 * processes and judging them by exit status. pg_create makes the data directory, then calls
 * pg_start and, over the running server, pg_sql. The pg_cluster it fills in carries the directory,
 * program path and port that the later calls build their commands from. Run pg_tools_missing
 * first, since the others take the programs and the user nobody for granted.
 */
#include "pg_cluster.h"

#include "processes.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <system_error>

#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The greatest path as text wins, so with 15 and 16 both installed it is 16. Without such a
// directory, the one holding initdb on PATH is taken, and "" means neither was found.
std::string pg_bin()
{
    // Debian keeps the server's programs out of PATH, by major version.
    std::error_code ec;
    std::string best;
    // The error_code forms turn a missing directory into an empty loop instead of an exception, so
    // the search goes on to PATH.
    for (fs::directory_iterator it("/usr/lib/postgresql", ec), end; !ec && it != end;
         it.increment(ec))
        if (fs::exists(it->path() / "bin" / "initdb") && it->path().string() > best)
            best = it->path().string();
    if (!best.empty())
        return best + "/bin";
    const std::string initdb = program_on_path("initdb");
    return initdb.empty() ? "" : fs::path(initdb).parent_path().string();
}

// The command as the cluster's owner: as root, "nobody" by setpriv.
std::vector<std::string> as_owner(std::vector<std::string> args)
{
    if (geteuid() != 0)
        return args;
    const passwd *nobody = getpwnam("nobody");
    // --clear-groups drops root's supplementary groups, and "--" ends setpriv's own options, so
    // that a later -D goes to the wrapped program.
    std::vector<std::string> wrapped = {
        program_on_path("setpriv"), "--reuid=" + std::to_string(nobody->pw_uid),
        "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", "--"};
    wrapped.insert(wrapped.end(), args.begin(), args.end());
    return wrapped;
}

// On return *err holds both outputs, standard output first, whether or not the program succeeded;
// pg_tools_missing reads the driver list from it.
int run_quiet(const std::vector<std::string> &args, std::chrono::seconds limit, std::string *err)
{
    child_options o;
    o.args = args;
    const child_run r = run_child(o, "", limit);
    if (err != nullptr)
        *err = r.out + r.err;
    return r.status;
}

} // namespace

// Binding to port 0 lets the kernel choose, and getsockname tells which port it chose. The socket
// is closed before returning because the server has to bind that port itself. Gives -1 on failure.
int free_local_port()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &size) != 0) {
        close(fd);
        return -1;
    }
    close(fd);
    return ntohs(a.sin_port);
}

std::string pg_tools_missing()
{
    const std::string bin = pg_bin();
    if (bin.empty() || !fs::exists(bin + "/pg_ctl"))
        return "PostgreSQL's initdb and pg_ctl (postgresql)";
    if (program_on_path("psql").empty())
        return "psql (postgresql-client)";
    if (geteuid() == 0 && (program_on_path("setpriv").empty() || getpwnam("nobody") == nullptr))
        return "setpriv and the user nobody, to run the server as no root";
    // odbcinst lists each driver in brackets; searching with the brackets asks for the exact name
    // that pg_connection puts in its string.
    const std::string odbcinst = program_on_path("odbcinst");
    std::string drivers;
    if (odbcinst.empty() ||
        run_quiet({odbcinst, "-q", "-d"}, std::chrono::seconds(10), &drivers) != 0 ||
        drivers.find("[PostgreSQL Unicode]") == std::string::npos)
        return "psqlODBC's \"PostgreSQL Unicode\" driver (odbc-postgresql, unixodbc)";
    return "";
}

int pg_create(pg_cluster *c, const fs::path &dir)
{
    c->dir = dir / "pg";
    c->bin = pg_bin();
    c->port = free_local_port();
    std::error_code ec;
    fs::create_directories(c->dir, ec);
    const fs::path pwfile = c->dir / "pwfile";
    // The unnamed stream is closed at the end of this statement, so the password is in the file
    // before initdb reads it.
    std::ofstream(pwfile) << pg_password << "\n";
    // initdb will run as nobody, who must read pwfile, create data inside pg, and pass through dir
    // to get there, so all three change owner.
    if (geteuid() == 0) {
        const passwd *nobody = getpwnam("nobody");
        for (const fs::path &p : {dir, c->dir, pwfile})
            if (chown(p.c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
                return -1;
    }
    std::string err;
    if (run_quiet(as_owner({c->bin + "/initdb", "-D", (c->dir / "data").string(), "-U", "kesta",
                            "--auth=scram-sha-256", "--pwfile=" + pwfile.string(), "-E", "UTF8",
                            "--no-sync"}),
                  std::chrono::seconds(120), &err) != 0) {
        std::fprintf(stderr, "initdb failed: %s\n", err.c_str());
        return -1;
    }
    if (pg_start(c) != 0)
        return -1;
    std::string out;
    // initdb makes no database named kesta, so this must come before any other statement sent
    // through pg_sql.
    return pg_sql(*c, "CREATE DATABASE kesta", &out) == 0 ? 0 : -1;
}

// Needs the data directory from pg_create, and can follow pg_stop to bring the same cluster back
// on the same port.
int pg_start(pg_cluster *c)
{
    std::string err;
    // The Unix socket goes into the cluster's directory, which the server's user can write to.
    // fsync=off gives up durability in a system crash for speed.
    const std::string options = "-p " + std::to_string(c->port) + " -k " + c->dir.string() +
                                " -c listen_addresses=127.0.0.1 -c fsync=off";
    // pg_ctl gives up after 60 s, before the 90 s limit would kill it, so its own message can
    // still be printed. With -l the server writes to the log, not to the outputs collected from
    // pg_ctl.
    if (run_quiet(as_owner({c->bin + "/pg_ctl", "-D", (c->dir / "data").string(), "-o", options,
                            "-l", (c->dir / "server.log").string(), "-w", "-t", "60", "start"}),
                  std::chrono::seconds(90), &err) != 0) {
        std::fprintf(stderr, "pg_ctl start failed: %s\n%s\n", err.c_str(),
                     read_file(c->dir / "server.log").c_str());
        return -1;
    }
    c->running = true;
    return 0;
}

int pg_stop(pg_cluster *c, const char *mode)
{
    std::string err;
    const int status = run_quiet(as_owner({c->bin + "/pg_ctl", "-D", (c->dir / "data").string(),
                                           "-m", mode, "-w", "-t", "60", "stop"}),
                                 std::chrono::seconds(90), &err);
    c->running = false;
    return status == 0 ? 0 : -1;
}

int pg_sql(const pg_cluster &c, const std::string &sql, std::string *out,
           std::chrono::seconds limit)
{
    child_options o;
    // -X keeps a user's psqlrc from changing the output. A statement starting with exactly "CREATE
    // DATABASE" connects to postgres, as its target may not exist yet; all others go to kesta.
    o.args = {program_on_path("psql"),
              "-X",
              "-q",
              "-At",
              "-v",
              "ON_ERROR_STOP=1",
              "-h",
              "127.0.0.1",
              "-p",
              std::to_string(c.port),
              "-U",
              "kesta",
              "-d",
              sql.rfind("CREATE DATABASE", 0) == 0 ? "postgres" : "kesta",
              "-c",
              sql};
    // The password travels in the environment, so psql has no need to prompt for it.
    o.env = {std::string("PGPASSWORD=") + pg_password, "PGCONNECT_TIMEOUT=10"};
    const child_run r = run_child(o, "", limit);
    *out = r.out;
    // On failure the error text follows whatever rows were already printed, so a test can show or
    // search it.
    if (r.status != 0)
        *out += r.err;
    return r.status;
}

std::string pg_connection(const pg_cluster &c, const std::string &password)
{
    return "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + std::to_string(c.port) +
           ";Database=kesta;Uid=kesta;Pwd=" + password;
}

void pg_remove(pg_cluster *c)
{
    // An empty dir means nothing was created or it is already removed; clearing it at the end
    // makes a second call harmless.
    if (c->dir.empty())
        return;
    // Goes by the server's pid file rather than c->running, which stays false when pg_ctl start
    // timed out with the server still coming up.
    if (fs::exists(c->dir / "data" / "postmaster.pid"))
        pg_stop(c, "immediate");
    std::error_code ec;
    fs::remove_all(c->dir, ec);
    c->dir.clear();
}
