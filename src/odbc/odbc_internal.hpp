#pragma once
// Helpers shared by the files of the ODBC layer; not for the layers above,
// which see failures only as OdbcError.

#include <string>

#include "odbc/odbc.hpp"

namespace ovd::odbc::detail {

inline bool failed(SQLRETURN rc) { return rc == SQL_ERROR || rc == SQL_INVALID_HANDLE; }

// Throws an OdbcError carrying the handle's diagnostics.
[[noreturn]] void raise(std::string context, SQLSMALLINT handleType, SQLHANDLE handle, SQLRETURN rc);

inline void check(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, const char* context) {
    if (failed(rc)) raise(context, handleType, handle, rc);
}

// Sets a time limit the driver may not support: those are used where they
// exist, and a driver that refuses one simply waits as before.
void setStatementTimeout(SQLHSTMT stmt, SQLULEN seconds);

// A text of SQLGetInfo.
std::string getInfoText(SQLHDBC dbc, SQLUSMALLINT info, const char* context);

}  // namespace ovd::odbc::detail
