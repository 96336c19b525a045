#include "odbc/odbc.hpp"
#include "odbc/odbc_internal.hpp"

#include <charconv>
#include <cstdlib>

#include "base/text.hpp"

namespace ovd::odbc {

using namespace detail;
using base::equalAsciiNoCase;
using base::lowerAscii;

// Time limits from the settings, and the options each driver needs beside
// the connect string it is given.

std::optional<SQLULEN> timeoutFromSetting(const char* text, SQLULEN fallback) {
    if (!text) return fallback;
    const std::string_view v = base::trimWhiteSpace(text);
    if (v.empty()) return fallback;
    unsigned long seconds = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), seconds);
    // A day is far beyond any sensible wait and keeps the value inside every driver's range.
    if (ec != std::errc() || end != v.data() + v.size() || seconds > 86400) return std::nullopt;
    return static_cast<SQLULEN>(seconds);
}

Timeouts timeoutsFromSettings() {
    // A server that stops answering in the middle of a statement would hold a
    // batch run for ever; ten minutes is far beyond any single catalogue call
    // or block fetch.
    Timeouts t;
    t.login = timeoutFromSetting(std::getenv(kLoginTimeoutVariable), t.login).value_or(t.login);
    t.statement = timeoutFromSetting(std::getenv(kQueryTimeoutVariable), t.statement).value_or(t.statement);
    return t;
}

std::string streamingOptionsFor(std::string_view driverName) {
    const std::string lower = lowerAscii(driverName);
    if (lower.find("sqlite3odbc") != std::string::npos) return "StepAPI=1;";
    if (lower.find("psqlodbc") != std::string::npos) return "UseDeclareFetch=1;Fetch=10000;";
    return "";
}

std::string oneRowStatementLead(std::string_view driverName) {
    if (lowerAscii(driverName).find("psqlodbc") != std::string::npos) return "/* one row */ ";
    return "";
}

std::optional<std::string> unsafeValueFor(std::string_view driverFile, std::string_view connectString) {
    const std::string lower = lowerAscii(driverFile);
    // The SQLite driver splits its connect string at every ";" and knows no
    // braces: a value holding one of these would add attributes of its own
    // (another database file) instead of reaching the driver as one value.
    if (lower.find("sqlite3odbc") != std::string::npos) {
        for (const auto& [key, value] : parseConnectString(connectString)) {
            if (value.find_first_of(";{}") != std::string::npos)
                return "the SQLite ODBC driver cannot take a " + key + " value holding \";\", \"{\" or \"}\"";
        }
    }
    // psqlODBC takes a braced password whole, but keeps the braces of a user
    // name: the server would be asked for another user than the one given.
    if (lower.find("psqlodbc") != std::string::npos) {
        for (const auto& [key, value] : parseConnectString(connectString)) {
            if (equalAsciiNoCase(key, "UID") && quoteConnectValue(value) != value)
                return "the PostgreSQL ODBC driver cannot take a user name holding \";\", \"{\" or \"}\", "
                       "or starting or ending with a blank";
        }
    }
    return std::nullopt;
}

std::string timeoutOptionsFor(std::string_view driverName, const Timeouts& timeouts) {
    const std::string lower = lowerAscii(driverName);
    if (lower.find("psqlodbc") != std::string::npos) {
        // Probes after 30 idle seconds, every 10: a server host or network
        // that went away ends the connection instead of leaving it waiting.
        return "KeepaliveTime=30;KeepaliveInterval=10;";
    }
    if (lower.find("maodbc") != std::string::npos) {
        // It leaves the login attribute aside: its own connect limit also
        // covers a server that takes the connection and never answers, and
        // its socket limits bound every later read and write.
        std::string out;
        if (timeouts.login > 0) out += "CONN_TIMEOUT=" + std::to_string(timeouts.login) + ";";
        if (timeouts.statement > 0) {
            const std::string s = std::to_string(timeouts.statement);
            out += "READ_TIMEOUT=" + s + ";WRITE_TIMEOUT=" + s + ";";
        }
        return out;
    }
    return "";
}

}  // namespace ovd::odbc
