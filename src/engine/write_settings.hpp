// Whether a linked table accepts INSERT, UPDATE and DELETE. Writes are off
// unless the output says otherwise, in its catalogue tables:
//
//   ovd_properties(name, value)                    name 'updatable': the whole output
//   ovd_table_options(table_name, name, value)     name 'updatable': one linked table
//
// A table's own setting overrides the output's. Values are 'true' or 'false'
// (also 1/0, yes/no, on/off, any letter case). Plain SQL from any SQLite
// client changes them; a write reads them when its transaction begins.
#pragma once

#include <string>

struct sqlite3;

namespace ovd::engine::write_settings {

inline constexpr const char* kUpdatable = "updatable";

// Creates ovd_table_options in schema when it is missing.
void ensure(sqlite3* db, const std::string& schema);

// A linked table's settings follow it when it is renamed and go with it.
void renamed(sqlite3* db, const std::string& schema, const std::string& from, const std::string& to);
void removed(sqlite3* db, const std::string& schema, const std::string& table);

// Whether the linked table accepts writes. Throws std::runtime_error naming
// the setting when a stored value is neither true nor false.
bool updatable(sqlite3* db, const std::string& schema, const std::string& table);

// Copies the write settings of the output file at previousPath into db: the
// output's own, and those of each linked table db holds under the same name.
// A missing file, or one that is no output, has nothing to copy. Throws
// std::runtime_error when an output is there but its settings cannot be read.
void carryOver(sqlite3* db, const std::string& previousPath);

}  // namespace ovd::engine::write_settings
