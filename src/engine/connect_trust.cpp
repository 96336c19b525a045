#include "engine/connect_trust.hpp"

#include <cstring>
#include <vector>

#include "base/text.hpp"
#include "engine/source.hpp"
#include "odbc/odbc.hpp"

namespace ovd::engine {

namespace {

// DSN, UID and PWD, and the options odbc::streamingOptionsFor and
// odbc::timeoutOptionsFor add: nothing of them loads code, names a server or
// a file.
constexpr std::string_view kAllowed[] = {"DSN",     "UID",          "PWD",               "StepAPI",
                                         "UseDeclareFetch", "Fetch", "KeepaliveTime", "KeepaliveInterval",
                                         "CONN_TIMEOUT", "READ_TIMEOUT", "WRITE_TIMEOUT"};

}  // namespace

bool isLinkAttribute(std::string_view key) {
    const std::string_view k = base::trimWhiteSpace(key);
    for (std::string_view allowed : kAllowed)
        if (base::equalAsciiNoCase(k, allowed)) return true;
    return false;
}

std::optional<std::string> linkConnectRefusal(const std::string& table, const std::string& linkConnect,
                                              bool (*configured)(const std::string& dsn)) {
    const std::string where = "The linked table '" + table + "' ";
    const std::string connect = driverConnectString(linkConnect);
    // The driver manager reads a connect string up to its first NUL.
    if (connect.find('\0') != std::string::npos) return where + "has a connect string holding a NUL byte.";
    std::optional<std::string> dsn;
    std::vector<std::string> seen;
    for (const auto& [key, value] : odbc::parseConnectString(connect)) {
        const std::string k = base::lowerAscii(base::trimWhiteSpace(key));
        if (!isLinkAttribute(k))
            return where + "may not connect with the attribute '" + std::string(base::trimWhiteSpace(key)) +
                   "': a linked table connects only through a data source configured on this machine, "
                   "with DSN, UID and PWD.";
        // Given twice, the driver manager and this check could read different ones.
        for (const auto& s : seen)
            if (s == k) return where + "gives the attribute '" + std::string(base::trimWhiteSpace(key)) + "' twice.";
        seen.push_back(k);
        if (k == "dsn") dsn = value;
    }
    if (!dsn || dsn->empty()) return where + "names no data source (DSN).";
    if (!configured(*dsn))
        return where + "names the data source '" + *dsn + "', which is not configured on this machine.";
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
