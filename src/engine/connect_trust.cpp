/*
 * Decides whether a linked table's stored connect string may be used. The string that
 * driverConnectString yields is first checked as written by odbc::linkFormProblem, and only then
 * parsed for its DSN. The DSN must be present, non-empty and reported configured by the caller's
 * callback. Each refusal is one message naming the table; a string that passes gives nothing.
 */
#include "engine/connect_trust.hpp"

#include <cstring>
#include <vector>

#include "base/text.hpp"
#include "engine/source.hpp"
#include "odbc/driver_profile.hpp"
#include "odbc/odbc.hpp"

namespace ovd::engine {

std::optional<std::string> linkConnectRefusal(const std::string& table, const std::string& linkConnect,
                                              const std::function<bool(const std::string& dsn)>& configured) {
    const std::string where = "The linked table '" + base::cutForMessage(table) + "' ";
    const std::string connect = driverConnectString(linkConnect);
    // Checked as written, not as parsed: what a driver reads out of a value
    // need not be what this program's parser reads.
    if (auto problem = odbc::linkFormProblem(connect, nullptr))
        return where + *problem + ": a linked table connects only through a data source configured on this "
                       "machine, with DSN, UID, PWD and this program's own options.";
    std::optional<std::string> dsn;
    // When DSN appears more than once, the last one in parse order wins, matched without regard to
    // ASCII case.
    for (const auto& [key, value] : odbc::parseConnectString(connect))
        if (base::equalAsciiNoCase(key, "DSN")) dsn = value;
    // An empty DSN value is refused just like a missing one.
    if (!dsn || dsn->empty()) return where + "names no data source (DSN).";
    if (!configured(*dsn))
        return where + "names the data source '" + base::cutForMessage(*dsn) +
               "', which is not configured on this machine.";
    return std::nullopt;
}

}  // namespace ovd::engine
