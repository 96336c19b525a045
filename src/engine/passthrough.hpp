// The virtual-table module "ovd_passthrough": a pass-through query, SQL in the
// data source's own dialect sent whole to one of the output's data sources,
// its rows read back as a table of the session.
//
//   CREATE VIRTUAL TABLE temp.by_region USING ovd_passthrough('DSN', 'SELECT ...')
//
// A virtual table, not a table-valued function: SQLite fixes a table's
// columns when it connects, before a function would get its arguments, so
// only a table made with the statement in hand can name and type its columns
// from the statement's result (SQLDescribeCol of the prepared statement).
//
// Only the reader decides to send SQL. The table may live in the temporary
// schema only, which no file holds: a table of the module stored in an output
// (or an attached file) is refused when SQLite connects it, before anything
// else is read or connected. It is direct-only, so no view or trigger uses it
// (a view or trigger stored in a file cannot name the temporary schema
// anyway), and SQLite offers no other way for a file to reach it: it is not
// eponymous, and CHECK, DEFAULT and generated columns cannot read tables.
//
// The statement goes to a data source the output's linked tables use,
// connected as they are (passthrough_source.hpp), in a session the source
// keeps read-only; the statement time limit applies to it as to every read.
// Each scan runs the statement again and streams its rows in blocks, read
// ahead as a linked table's are, each value read as a linked table reads a
// column of the same type; the source's transaction ends with the scan.
#pragma once

struct sqlite3;

namespace ovd::engine {

// Registers the module on a connection; it keeps its own connections.
int registerPassthroughModule(sqlite3* db);

}  // namespace ovd::engine
