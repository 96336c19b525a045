// What the program knows of each ODBC driver and of the database product
// behind it, in one place. A connection chooses its profile once, from the
// driver's file name before it connects and from the names the driver
// reports once connected; the rest of the code asks the profile instead of
// matching names. A new driver means a new row in the tables of
// driver_profile.cpp and its tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "odbc/odbc.hpp"

namespace ovd::odbc {

// The database product, as its SQL and catalogue go.
enum class Product : uint8_t { Other, SQLite, PostgreSQL, MariaDB };

// The driver: what its connect string takes and how it runs statements.
struct DriverTraits {
    std::string_view name = "an unknown driver";  // for messages
    // Connect options that make it stream rows instead of buffering whole
    // result sets.
    std::string_view streamingOptions;
    // Put before a statement that reads one row at most, so the driver runs
    // it in one round trip where its streaming options would not (psqlODBC
    // reads a statement that starts with SELECT through a declared cursor).
    std::string_view oneRowLead;
    // How its waits are bounded beyond the ODBC attributes.
    enum class Waits : uint8_t {
        Attributes,    // the ODBC attributes are all it knows
        Keepalives,    // TCP keepalives (psqlODBC)
        SocketLimits   // connect, read and write limits of its own (MariaDB)
    } waits = Waits::Attributes;
    // It waits for another writer's lock as long as its own "Timeout"
    // option (in milliseconds) says, whatever the statement's limit (SQLite).
    bool lockWaitOption = false;
    // How connect-string values reach it.
    enum class Values : uint8_t {
        Braced,            // a braced value reaches it whole
        NoBraces,          // it splits at every ";" and knows no braces (SQLite)
        BracedButUserName  // a braced user name keeps its braces (psqlODBC)
    } values = Values::Braced;
    // In a catalogue pattern its escape character escapes "_" and "%" only;
    // before anything else it stands for itself, and escaped it would stand
    // twice (psqlODBC).
    bool escapesWildcardsOnly = false;
};

// The product: its SQL, its catalogue and how its values come back.
struct ProductTraits {
    Product product = Product::Other;
    // Dates come back as the text stored, not formatted from a typed value.
    bool keepsDateText = false;
    // The database is one file of this machine (its identity can be checked).
    bool fileDatabase = false;
    // ORDER BY puts nulls last going up, unless told otherwise.
    bool nullsSortHigh = false;
    // An UPDATE reports the rows it changed, not those it matched.
    bool countsChangedRows = false;
    // "=" on text ignores letter case or trailing blanks by default.
    bool looseTextEquality = false;
    // Knows no DEFAULT VALUES; an empty column list means the same.
    bool emptyColumnList = false;
    // Its driver reports no digits of a second for timestamps; the
    // catalogue has them.
    bool fractionDigitsFromCatalogue = false;
};

struct DriverProfile {
    DriverTraits driver;
    ProductTraits product;
};

// By the driver's file or reported name ("sqlite3odbc.so", "psqlodbcw.so",
// "libmaodbc.so"): usable before connecting.
const DriverTraits& driverTraitsFor(std::string_view driverName);
// Whether the traits are those of one of the drivers above, not the
// defaults an unknown driver gets.
bool isKnownDriver(const DriverTraits& driver);
// By the product name the driver reports (SQL_DBMS_NAME).
const ProductTraits& productTraitsFor(std::string_view dbmsName);

// The connect options for the driver's waits ("" when there are none).
std::string waitOptions(const DriverTraits& driver, const Timeouts& timeouts);
// Why a connect string cannot go to that driver safely: a value the driver
// would not take as one value. Nothing when every value reaches it whole.
std::optional<std::string> unsafeValue(const DriverTraits& driver, std::string_view connectString);

// Why a connect string is not in the form the program writes for a linked
// table (a file may hold it, so it is trusted no further): attributes
// DSN, UID, PWD and the program's own tuning options only, each once; the
// options' values a number; braces only around a value that needs them, and
// only for UID and PWD of a driver known to read them as one value. With
// `driver` null (not yet known) braced UID and PWD pass, to be checked again
// on the whole string the driver is sent. Words to follow "The connect
// string "; nothing when the string is in that form.
std::optional<std::string> linkFormProblem(std::string_view connectString, const DriverTraits* driver);

}  // namespace ovd::odbc
