#include "engine/connect_trust.hpp"

#include <cstring>
#include <vector>

#include "base/text.hpp"
#include "engine/source.hpp"
#include "odbc/driver_profile.hpp"
#include "odbc/odbc.hpp"

namespace ovd::engine {

std::optional<std::string> linkConnectRefusal(const std::string& table, const std::string& linkConnect,
                                              bool (*configured)(const std::string& dsn)) {
    const std::string where = "The linked table '" + base::cutForMessage(table) + "' ";
    const std::string connect = driverConnectString(linkConnect);
    // Checked as written, not as parsed: what a driver reads out of a value
    // need not be what this program's parser reads.
    if (auto problem = odbc::linkFormProblem(connect, nullptr))
        return where + *problem + ": a linked table connects only through a data source configured on this "
                       "machine, with DSN, UID, PWD and this program's own options.";
    std::optional<std::string> dsn;
    for (const auto& [key, value] : odbc::parseConnectString(connect))
        if (base::equalAsciiNoCase(key, "DSN")) dsn = value;
    if (!dsn || dsn->empty()) return where + "names no data source (DSN).";
    if (!configured(*dsn))
        return where + "names the data source '" + base::cutForMessage(*dsn) +
               "', which is not configured on this machine.";
    return std::nullopt;
}

bool dataSourceConfigured(const std::string& dsn) {
    const odbc::Environment env;
    SQLCHAR name[SQL_MAX_DSN_LENGTH + 1];
    SQLCHAR desc[1024];
    SQLSMALLINT nameLen = 0, descLen = 0;
    bool found = false;
    // Read to the end, so the next listing starts afresh.
    for (SQLUSMALLINT dir = SQL_FETCH_FIRST;; dir = SQL_FETCH_NEXT) {
        const SQLRETURN rc =
            SQLDataSources(env.handle(), dir, name, sizeof name, &nameLen, desc, sizeof desc, &descLen);
        if (!SQL_SUCCEEDED(rc)) break;
        const std::string_view listed(reinterpret_cast<char*>(name), strnlen(reinterpret_cast<char*>(name), sizeof name));
        found = found || base::equalAsciiNoCase(listed, dsn);
    }
    return found;
}

}  // namespace ovd::engine
