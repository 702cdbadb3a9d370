// What the files that call the ODBC driver themselves share (db_odbc.cpp,
// db_read.cpp):
//
//   odbc_statement   a statement handle, freed when it goes out of scope.
//   as_attribute(v)  an attribute's integer value as ODBC takes it: in the
//                    pointer's place.
#ifndef KESTA_ODBC_HANDLES_H
#define KESTA_ODBC_HANDLES_H

#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

struct odbc_statement {
    SQLHSTMT handle = SQL_NULL_HSTMT;
    odbc_statement() = default;
    odbc_statement(const odbc_statement &) = delete;
    odbc_statement &operator=(const odbc_statement &) = delete;
    ~odbc_statement()
    {
        if (handle != SQL_NULL_HSTMT)
            SQLFreeHandle(SQL_HANDLE_STMT, handle);
    }
};

inline SQLPOINTER as_attribute(SQLULEN value)
{
    return reinterpret_cast<SQLPOINTER>(value); // NOLINT(performance-no-int-to-ptr)
}

#endif
