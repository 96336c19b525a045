// The virtual-table module "odbc": a linked table that reads its source live.
//
//   CREATE VIRTUAL TABLE x USING odbc('<connect string>', '<source table>')
//
// Creating reads the source's columns and key (or takes the description the
// engine has just read) and stores them in the catalogue tables. Every later
// opening takes the schema from the catalogue, so opening a file or compiling
// a view never touches the network; the connection opens on the first scan.
// Scans fetch only the columns used, send comparisons as a WHERE clause with
// bound parameters and a LIMIT as the driver's row cap, and stream in blocks.
#pragma once

#include <memory>

struct sqlite3;

namespace ovd::engine {

class SourcePool;

// Registers the module on a connection; its linked tables take their ODBC
// connections from the pool, which the module keeps alive with the connection.
int registerOdbcModule(sqlite3* db, std::shared_ptr<SourcePool> pool);

}  // namespace ovd::engine
