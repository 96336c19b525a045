// The catalogue tables an output file keeps about its linked tables and
// stored queries. Users and our own checks read them with plain SQL.
//
//   ovd_properties(name, value)                       locale and options
//   ovd_linked_tables(name, source_table, connect, attributes)
//   ovd_fields(table_name, ordinal, name, type)       columns in source order
//   ovd_indexes(table_name, name, is_primary, fields) fields as "+A;-B"
//   ovd_queries(name, sql)                            the SQL text as given
#pragma once

#include <string>

#include "engine/source.hpp"

struct sqlite3;

namespace ovd::engine::catalog {

// Creates the catalogue tables that are missing in schema ("main", ...).
void ensure(sqlite3* db, const std::string& schema);

void storeLinkedTable(sqlite3* db, const std::string& schema, const std::string& name,
                      const std::string& sourceTable, const std::string& connect,
                      const SourceDescription& description);
// Columns and key of a stored linked table; no columns when none are stored.
SourceDescription loadLinkedTable(sqlite3* db, const std::string& schema, const std::string& name);
// The column list a linked table declares to SQLite: "(\"a\" INTEGER, ...)".
std::string declaredColumns(const std::vector<SourceColumn>& columns);
void removeLinkedTable(sqlite3* db, const std::string& schema, const std::string& name);
void renameLinkedTable(sqlite3* db, const std::string& schema, const std::string& from, const std::string& to);

// A table of one attached database ("main", ...) as SQL names it: "main".t.
std::string qualified(const std::string& schema, const char* table);
// Whether that database holds the table: an output of an earlier version
// lacks the catalogue and settings tables added since.
bool hasTable(sqlite3* db, const std::string& schema, const char* table);

}  // namespace ovd::engine::catalog
