// How the write path reads a driver's failure: a lost connection, another
// writer's lock, and the message it shows.
#pragma once

#include <string>

#include "odbc/odbc.hpp"

namespace ovd::engine {

// The driver reports the connection itself as failed (SQLSTATE class 08).
bool isBroken(const odbc::OdbcError& e);
// Another writer's lock: SQLite's "busy" and "locked", PostgreSQL's lock
// refused or deadlock, MariaDB's lock wait timeout or deadlock, and a
// statement ended by the query limit (it waited on a lock or worked too long).
bool lockOrLimit(const odbc::OdbcError& e);
// The driver's message on its own, without trailing line breaks.
std::string messageOf(const odbc::OdbcError& e);

}  // namespace ovd::engine
