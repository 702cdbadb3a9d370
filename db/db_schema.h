// The schema files, compiled in (kesta-postgresql.sql, kesta-sqlite.sql;
// installed beside the program too, for a reader or another dialect).
//
//   schema_for(dbms)  the SQL for the server's product name as the driver
//                     gives it ("PostgreSQL", "SQLite"), or null for one
//                     kesta has none for.
#ifndef KESTA_DB_SCHEMA_H
#define KESTA_DB_SCHEMA_H

#include <string>

const char *schema_for(const std::string &dbms);

#endif
