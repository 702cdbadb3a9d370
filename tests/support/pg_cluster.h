// A throwaway PostgreSQL server for the database tests: a cluster made by
// initdb in a directory of its own, started by pg_ctl on a free port of
// 127.0.0.1 with password logins (SCRAM), and removed at the end. The
// server refuses to run as root: as root, initdb, pg_ctl and postgres run
// as "nobody" (setpriv).
//
//   pg_tools_missing()    "" when initdb, pg_ctl, psql and psqlODBC's
//                         "PostgreSQL Unicode" driver are all there; else
//                         what is missing, for the test's "skipped".
//   pg_create(&c, dir)    initdb into dir/pg, a free port chosen; 0 or -1.
//   pg_start(&c) / pg_stop(&c, mode)   pg_ctl start (waiting until it
//                         takes connections) / stop -m MODE ("fast",
//                         "immediate"); 0 or -1.
//   pg_sql(c, sql, &out[, limit])  runs sql with psql as the cluster's
//                         user (killed after limit, 60 s unless told), out
//                         the unaligned rows (one per line, '|' between
//                         columns); psql's exit status.
//   pg_connection(c, password)  the ODBC connection string for kesta.
//   pg_remove(&c)         stops it (immediate) and removes its files.
//
// The cluster's user is "kesta" with password pg_password; its database
// "kesta".
#ifndef KESTA_TEST_SUPPORT_PG_CLUSTER_H
#define KESTA_TEST_SUPPORT_PG_CLUSTER_H

#include <chrono>
#include <filesystem>
#include <string>

constexpr char pg_password[] = "pw-Secret-17";

struct pg_cluster {
    std::filesystem::path dir;
    std::string bin; // where initdb and pg_ctl are
    int port = 0;
    bool running = false;
};

std::string pg_tools_missing();
int pg_create(pg_cluster *c, const std::filesystem::path &dir);
int pg_start(pg_cluster *c);
int pg_stop(pg_cluster *c, const char *mode);
int pg_sql(const pg_cluster &c, const std::string &sql, std::string *out,
           std::chrono::seconds limit = std::chrono::seconds(60));
std::string pg_connection(const pg_cluster &c, const std::string &password = pg_password);
void pg_remove(pg_cluster *c);
int free_local_port();

#endif
