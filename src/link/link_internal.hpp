// Pieces of the link builder shared between its source files.
#pragma once

#include <string>

#include "link/link_run.hpp"

namespace ovd::link {

// Writes one line through the log function; a failing log never stops a run.
void logLine(const LogFn& log, const std::string& line);

// Letters, digits and "_" only (ASCII).
bool isPlainIdentifier(const std::string& name);
// " FROM z_T" for a plain name, " FROM [z_T]" for any other.
std::string fromClause(const std::string& table);

// The key-query step on a database that may be missing (the temporary
// database could not be made): then no index is found and nothing is stored.
// False when the table has a key index but its key query was refused and
// the plain query stands in its place (its readers get no key).
bool keyQueryStep(engine::Database* mydb, const std::string& table, const std::string& prefix,
                  const LogFn& log);

}  // namespace ovd::link
