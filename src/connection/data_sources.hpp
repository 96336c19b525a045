// The machine's ODBC data source names, for the data source field's list.
#pragma once

#include <sql.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "odbc/odbc.hpp"

namespace ovd::connection {

struct DataSourceList {
    // Names in the driver manager's order, as returned (not trimmed), duplicates kept.
    std::vector<std::string> names;
    // "" when the environment was reached; else "Error accessing data environment "
    // followed by the failure's description, for the caller to show.
    std::string error;
};

// One SQLDataSources call: (direction, name buffer, its maximum length, name
// length out, description buffer, its maximum length, description length out).
using DataSourcesCall = std::function<SQLRETURN(SQLUSMALLINT direction, SQLCHAR* name, SQLSMALLINT nameMax,
                                                SQLSMALLINT* nameLength, SQLCHAR* description,
                                                SQLSMALLINT descriptionMax, SQLSMALLINT* descriptionLength)>;

// The enumeration loop: SQL_FETCH_NEXT on every call, both buffers refilled
// with 1024 blanks before each call, a name that is blank after trimming
// skipped; the loop goes on only while a call returns SQL_SUCCESS, so a name
// that came with SQL_SUCCESS_WITH_INFO is kept and ends the list.
std::vector<std::string> enumerateDataSources(const DataSourcesCall& call);

// LoadDataSources: makes an ODBC environment (through makeEnvironment, which
// may throw), lists its data sources and releases the environment again.
using EnvironmentFactory = std::function<std::shared_ptr<odbc::Environment>()>;
DataSourceList loadDataSources(const EnvironmentFactory& makeEnvironment);
DataSourceList loadDataSources();

inline constexpr const char* kDataEnvironmentError = "Error accessing data environment ";

}  // namespace ovd::connection
