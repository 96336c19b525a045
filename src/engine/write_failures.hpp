// How the write path reads a driver's failure: a lost connection, another
// writer's lock, and the message it shows.
#pragma once

#include <string>

#include "odbc/driver_profile.hpp"
#include "odbc/odbc.hpp"

namespace ovd::engine {

// The driver reports the connection itself as failed (SQLSTATE class 08).
bool isBroken(const odbc::OdbcError& e);
// Another writer's lock: SQLite's "busy" and "locked", PostgreSQL's lock
// refused or deadlock, MariaDB's lock wait timeout or deadlock, and a
// statement ended by the query limit (it waited on a lock or worked too long).
bool lockOrLimit(const odbc::OdbcError& e);
// Whether the source ends its whole transaction after this failure of one
// statement, rather than undoing the statement alone: another writer's lock
// or the time limit, a deadlock or serialization failure, a transaction the
// source already refuses, and with an SQLite source every failure but a
// broken constraint, a mismatched value or an error of the statement itself
// (SQLite rolls back on its own after a full disk, an I/O error and the like).
// Products not known here count as ending it.
bool endsTransaction(const odbc::OdbcError& e, odbc::Product product);
// The driver's message on its own, without trailing line breaks.
std::string messageOf(const odbc::OdbcError& e);

}  // namespace ovd::engine
