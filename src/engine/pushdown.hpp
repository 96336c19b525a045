// Which comparisons of a scan may run at the source. SQLite checks every row
// again, so a condition sent along is only safe when the source returns at
// least every row SQLite would keep: when it compares the same way, or more
// loosely (an equality under a case-blind collation). Anything else filters in
// SQLite alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/sqlite_api.hpp"
#include "odbc/odbc.hpp"

namespace ovd::engine {

// How the source orders one column, as far as pushing comparisons goes.
enum class SourceOrder {
    None,          // nothing but IS NULL goes to the source
    TextEqual,     // text under a collation other than binary: equality only
    TextBinary,    // text compared byte by byte, as SQLite's BINARY does
    Date,          // a date: 'yyyy-mm-dd' compares as its text does
    DateTime,      // a timestamp without zone: 'yyyy-mm-dd hh:mm:ss[.f]'
    Time,          // a time of day: 'hh:mm:ss[.f]'
    TemporalEqual, // a date or time whose text order differs from the source's: equality only
    // PostgreSQL's date and timestamp, read through psqlODBC: a value before
    // year 1 comes as text ending in " BC", which sorts among the years after
    // Christ, an infinite date as "0000-00-00" and an infinite timestamp as
    // the last second of 9999. Dates take equality only; timestamps no lower
    // bound and nothing from that last second on.
    EndlessDate,
    EndlessDateTime,
    Numbers,     // numbers compared by value, as SQLite compares them
    // PostgreSQL's floating and numeric types: by value too, but they may
    // hold NaN, which SQLite reads as NULL, so IS NULL stays with SQLite.
    Floats,
    Integers,    // a whole-number column that holds nothing but whole numbers
    // Whole numbers of four and two bytes where a bound value beyond the
    // column's range is an error (PostgreSQL), not a comparison.
    Integers32,
    Integers16
};

// Whether the column holds nothing but whole numbers (of any width).
bool holdsOnlyIntegers(SourceOrder order);
// Whether `value` can be compared with such a column at the source.
bool integerFits(SourceOrder order, int64_t value);
// Whether `column IS NULL` finds at the source exactly the rows SQLite reads
// as NULL.
bool nullTestPushable(SourceOrder order);

// One column as the source's own catalogue describes it: name, data type,
// collation (for SQLite the table's CREATE text), and a product's extra.
struct CatalogRow {
    std::string name, type, extra, more;
};

// What one query tells of many tables at once, so that linking many tables
// does not ask the source once more per table. An SQLite source tells a
// column's collation only in its table's CREATE text: `sqliteDefinitions`
// holds those by lower-case table name. A server's column rows are read for
// every table of its schemas once enough tables were asked for one by one
// (reading them all costs more than a few single tables); a table made since
// is asked for on its own.
class TableDefinitions {
public:
    // The CREATE texts of an SQLite source, read at once (one small query).
    static TableDefinitions read(odbc::Connection& conn);
    // The stored rows of a server's table, or nullptr: read them on their own.
    const std::vector<CatalogRow>* serverColumns(odbc::Connection& conn, const odbc::TableRef& table);
    const std::string* sqliteDefinition(const std::string& table) const;

private:
    static std::string keyOf(const std::string& schema, const std::string& table);
    std::unordered_map<std::string, std::string> sqlite_;
    std::unordered_map<std::string, std::vector<CatalogRow>> server_;
    int asked_ = 0;
    bool serverRead_ = false;
};

// Reads how the source orders each column of a table (in `columns` order),
// with one catalogue query that depends on the database product. Columns of
// other types get None; when the product is unknown or the query fails, text
// falls back to TextEqual, numbers to Numbers and dates to None.
// `definitions`, when given, answers from what it read for many tables.
std::vector<SourceOrder> readSourceOrders(odbc::Connection& conn, const odbc::TableRef& table,
                                          const std::vector<std::string>& columns, const std::vector<int>& typeCodes,
                                          TableDefinitions* definitions = nullptr);
// The CREATE texts of an SQLite source's tables, in one query; empty for any
// other product or when the catalogue cannot be read.
inline TableDefinitions readTableDefinitions(odbc::Connection& conn) { return TableDefinitions::read(conn); }

// How each column is taken when the catalogue tells nothing of it: text
// compares for equality only, anything else stays with SQLite.
std::vector<SourceOrder> fallbackOrders(const std::vector<int>& typeCodes);

// The name an order is stored under in an output, and back; nullopt for a
// name this version does not know.
std::string_view orderName(SourceOrder order);
std::optional<SourceOrder> orderNamed(std::string_view name);

// A value to bind for a pushed comparison.
struct PushedValue {
    enum class Kind { Integer, Real, Text } kind = Kind::Text;
    int64_t i = 0;
    double d = 0;
    std::string text;
};

// Whether `column op value` (op an SQLite constraint code other than IS NULL)
// gives at the source a superset of the rows SQLite keeps, and if so the value
// to bind. `order` matters for text and dates only.
bool pushable(int typeCode, SourceOrder order, int op, sqlite3_value* value, PushedValue& out);

// Shapes of comparison values a source is sent: "yyyy-mm-dd" naming a real day
// from year 1 on; that, a blank and "hh:mm:ss" with an optional fraction of up
// to six digits not ending in zero; a GUID's 8-4-4-4-12 hexadecimal digits.
bool isIsoDate(std::string_view s);
bool isIsoDateTime(std::string_view s);
bool isGuidText(std::string_view s);

// Whether an SQLSTATE says the source refused a value or its type (a data
// exception, no operator or function for the types, a type mismatch), as
// opposed to a missing table or column or a lost connection.
bool refusesValue(const std::string& sqlstate);

}  // namespace ovd::engine
