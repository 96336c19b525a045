// Whether a linked table still matches its source table. A table is linked
// with the columns the source had then; a column dropped, renamed or given
// another type since, or the table renamed, must end a scan with an error
// that says what changed, never answer with values of the wrong column (an
// SQLite source reads a double-quoted name it does not know as a string).
// Columns added at the source are not shown until the table is linked again.
#pragma once

#include <string>
#include <vector>

#include "engine/source.hpp"
#include "odbc/odbc.hpp"

namespace ovd::engine {

// The message for a source table that is no longer there under its name.
std::string sourceTableGone(const std::string& sourceTable);

// Throws std::runtime_error naming the table and the first column that no
// longer matches; `stored` are the columns kept at link time.
void checkSourceColumns(odbc::Connection& conn, const odbc::TableRef& ref, const std::string& sourceTable,
                        const std::vector<SourceColumn>& stored);

}  // namespace ovd::engine
