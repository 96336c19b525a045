#include "odbc/driver_profile.hpp"

#include "base/text.hpp"

namespace ovd::odbc {

namespace {

struct KnownDriver {
    std::string_view fileNamePart;  // in the driver's file name, lower case
    DriverTraits traits;
};

using Waits = DriverTraits::Waits;
using Values = DriverTraits::Values;

// Every field is spelled out, so that a new one cannot be left at its
// default by accident.
const KnownDriver kDrivers[] = {
    {"sqlite3odbc",
     {.name = "the SQLite ODBC driver",
      .streamingOptions = "StepAPI=1;",
      .oneRowLead = "",
      .waits = Waits::Attributes,
      .lockWaitOption = true,
      .values = Values::NoBraces,
      .escapesWildcardsOnly = false}},
    {"psqlodbc",
     {.name = "the PostgreSQL ODBC driver",
      // Protocol=7.4-2: a failed statement is undone alone (the driver sets a
      // savepoint around each), whatever the data source asks; its other
      // levels roll back the whole transaction and go on in a new one, or
      // leave one the server refuses.
      .streamingOptions = "UseDeclareFetch=1;Fetch=10000;Protocol=7.4-2;",
      .oneRowLead = "/* one row */ ",
      .waits = Waits::Keepalives,
      .lockWaitOption = false,
      .values = Values::BracedButUserName,
      .escapesWildcardsOnly = true}},
    {"maodbc",
     {.name = "MariaDB Connector/ODBC",
      .streamingOptions = "",
      .oneRowLead = "",
      .waits = Waits::SocketLimits,
      .lockWaitOption = false,
      .values = Values::Braced,
      .escapesWildcardsOnly = false}},
};

struct KnownProduct {
    std::string_view namePart;  // in SQL_DBMS_NAME, lower case
    ProductTraits traits;
};

constexpr ProductTraits kMariaDB{.product = Product::MariaDB,
                                 .keepsDateText = false,
                                 .fileDatabase = false,
                                 .nullsSortHigh = false,
                                 .countsChangedRows = true,
                                 .looseTextEquality = true,
                                 .emptyColumnList = true,
                                 .fractionDigitsFromCatalogue = true};

const KnownProduct kProducts[] = {
    {"sqlite",
     {.product = Product::SQLite,
      .keepsDateText = true,
      .fileDatabase = true,
      .nullsSortHigh = false,
      .countsChangedRows = false,
      .looseTextEquality = false,
      .emptyColumnList = false,
      .fractionDigitsFromCatalogue = false}},
    {"postgres",
     {.product = Product::PostgreSQL,
      .keepsDateText = false,
      .fileDatabase = false,
      .nullsSortHigh = true,
      .countsChangedRows = false,
      .looseTextEquality = false,
      .emptyColumnList = false,
      .fractionDigitsFromCatalogue = false}},
    {"mariadb", kMariaDB},
    {"mysql", kMariaDB},  // MySQL answers as MariaDB does in all of these
};

const DriverTraits kUnknownDriver;

}  // namespace

bool isKnownDriver(const DriverTraits& driver) { return &driver != &kUnknownDriver; }

const DriverTraits& driverTraitsFor(std::string_view driverName) {
    const std::string lower = base::lowerAscii(driverName);
    for (const auto& d : kDrivers)
        if (lower.find(d.fileNamePart) != std::string::npos) return d.traits;
    return kUnknownDriver;
}

const ProductTraits& productTraitsFor(std::string_view dbmsName) {
    static const ProductTraits kUnknown;
    const std::string lower = base::lowerAscii(dbmsName);
    for (const auto& p : kProducts)
        if (lower.find(p.namePart) != std::string::npos) return p.traits;
    return kUnknown;
}

std::string waitOptions(const DriverTraits& driver, const Timeouts& timeouts) {
    switch (driver.waits) {
    case DriverTraits::Waits::Keepalives:
        // Probes after 30 idle seconds, every 10: a server host or network
        // that went away ends the connection instead of leaving it waiting.
        return "KeepaliveTime=30;KeepaliveInterval=10;";
    case DriverTraits::Waits::SocketLimits: {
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
    case DriverTraits::Waits::Attributes: break;
    }
    return "";
}

std::optional<std::string> unsafeValue(const DriverTraits& driver, std::string_view connectString) {
    switch (driver.values) {
    case DriverTraits::Values::NoBraces:
        // A value holding one of these would add attributes of its own
        // (another database file) instead of reaching the driver as one value.
        for (const auto& [key, value] : parseConnectString(connectString))
            if (value.find_first_of(";{}") != std::string::npos)
                return "the SQLite ODBC driver cannot take a " + key + " value holding \";\", \"{\" or \"}\"";
        break;
    case DriverTraits::Values::BracedButUserName:
        // The server would be asked for another user than the one given.
        for (const auto& [key, value] : parseConnectString(connectString))
            if (base::equalAsciiNoCase(key, "UID") && quoteConnectValue(value) != value)
                return "the PostgreSQL ODBC driver cannot take a user name holding \";\", \"{\" or \"}\", "
                       "or starting or ending with a blank";
        break;
    case DriverTraits::Values::Braced: break;
    }
    return std::nullopt;
}

}  // namespace ovd::odbc
