/*
 * Finds a loopback port, describes a ser2net connection on it and starts the server. A port from
 * free_tcp_port goes into ser2net_connection, and the resulting yaml and port go to start_ser2net,
 * which polls tcp_listening until the server is ready. Nothing is kept between calls: the caller
 * owns the returned pid and has to stop it.
 */
#include "device_server.h"
#include "processes.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

int free_tcp_port()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    // sin_port stays zero, which asks the kernel for a free port; getsockname then reads back its
    // choice. A failed call leaves port at 0.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

bool tcp_listening(int port)
{
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line); // the heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot;
        std::string local;
        std::string remote;
        std::string state;
        fields >> slot >> local >> remote >> state;
        // The local field is address:port in hex and state 0A means listening, so 0100007F:1F90
        // with 0A matches port 8080.
        const std::size_t colon = local.find(':');
        if (colon == std::string::npos || state != "0A")
            continue;
        if (std::stoi(local.substr(colon + 1), nullptr, 16) == port)
            return true;
    }
    return false;
}

std::string ser2net_path()
{
    for (const char *path : {"/usr/sbin/ser2net", "/usr/bin/ser2net", "/usr/local/sbin/ser2net"}) {
        if (access(path, X_OK) == 0)
            return path;
    }
    return "";
}

std::string ser2net_connection(const std::string &name, const std::string &accepter, int port,
                               const std::string &device, const std::string &line)
{
    return "connection: &" + name + "\n" +
           "  accepter: " + (accepter.empty() ? "" : accepter + ",") + "tcp,127.0.0.1," +
           std::to_string(port) + "\n" + "  connector: serialdev," + device + "," + line +
           ",local\n" + "  options:\n    max-connections: 1\n    chardelay: false\n";
}

pid_t start_ser2net(const std::filesystem::path &dir, const std::string &yaml,
                    const std::vector<int> &ports, int err)
{
    const std::filesystem::path config = dir / "ser2net.yaml";
    {
        // The inner block closes the stream, so the file is written out before the child reads it.
        std::ofstream out(config);
        out << "%YAML 1.1\n---\n" << yaml;
    }
    const std::string path = ser2net_path();
    if (path.empty())
        return -1;
    // -n: in the foreground, so the test owns it and stops it.
    const pid_t pid = start_child({{path, "-n", "-c", config.string()}, {}, -1, err, err});
    if (pid < 0)
        return -1;
    // A started process may not have bound its ports yet, hence the polling. On timeout the child
    // is stopped before -1 is returned, as the caller gets no pid to stop. An empty ports list
    // succeeds at once.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        bool all = true;
        for (int port : ports)
            all = all && tcp_listening(port);
        if (all)
            return pid;
        if (std::chrono::steady_clock::now() > give_up) {
            stop_child(pid);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
