// kesta's schema in the database, and its versions.
//
// The schema files (kesta-postgresql.sql, kesta-sqlite.sql; compiled in by
// db_schema_files.cpp.in, installed beside the program too) make the newest
// schema on an empty database, a row of kesta_schema saying its version. A
// database made by an older kesta is brought forward by schema_steps
// (db_schema.cpp), one step a version. The first schema (version 1) had no
// kesta_schema: its tables alone say it.
//
//   schema_for(dbms)  the SQL for the server's product name as the driver
//                     gives it ("PostgreSQL", "SQLite"), or null for one
//                     kesta has none for.
//   schema_version    the version this kesta makes and writes records to.
//   db_schema_version(&link, &version, &why)
//        the database's: 0 without kesta_pass, 1 with kesta_pass and no
//        kesta_schema, else kesta_schema's highest. db_ok or db_wait.
//   db_init(&link, &said, &why)
//        in one transaction: the steps from the database's version to
//        schema_version, then every table, index and view of the schema file
//        that is missing; no row dropped or changed. said lists what was
//        done ("created table kesta_schema", "brought the schema forward
//        from version 1 to version 2"). db_ok; db_wait (nothing changed);
//        db_unusable for a server kesta has no schema for, or a schema newer
//        than schema_version.
//   db_open_current(&link, connection, timeout_s, &why)
//        db_open, then the schema asked for: db_unusable, the link closed,
//        when it is missing or older than schema_version, why naming
//        "kesta --db CONNECTION --db-init". A newer one is written to as it
//        is: steps only add.
//
// To change the schema: a step at the end of schema_steps with the next
// version, the same change in both schema files, and their kesta_schema row
// raised to that version (the database tests bring version 1 forward and
// compare it with what the files make).
#ifndef KESTA_DB_SCHEMA_H
#define KESTA_DB_SCHEMA_H

#include "db.h"

#include <string>
#include <vector>

const char *schema_for(const std::string &dbms);
extern const int schema_version;
int db_schema_version(db_link *link, int *version, std::string *why);
int db_init(db_link *link, std::vector<std::string> *said, std::string *why);
int db_open_current(db_link *link, const std::string &connection, int timeout_s, std::string *why);

#endif
