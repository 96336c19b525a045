#include "engine/pushdown.hpp"

#include "odbc/driver_profile.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <string_view>

#include "base/text.hpp"
#include "engine/number_text.hpp"
#include "engine/type_codes.hpp"

namespace ovd::engine {

namespace {

bool endsWith(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool isText(int typeCode) { return typeCode == kTypeText || typeCode == kTypeMemo; }

// Reads the rows of a catalogue query: column name, then two more texts.
std::vector<CatalogRow> readRows(odbc::Connection& conn, const std::string& sql, const std::vector<std::string>& params) {
    odbc::Statement st(conn);
    st.prepare(sql);
    for (size_t i = 0; i < params.size(); ++i) st.bindText(static_cast<SQLUSMALLINT>(i + 1), params[i]);
    st.execute();
    odbc::BlockCursor rows(st, 64);
    std::vector<CatalogRow> out;
    while (rows.next()) {
        CatalogRow r;
        r.name = std::string(rows.asText(0));
        if (rows.columnCount() > 1) r.type = std::string(rows.asText(1));
        if (rows.columnCount() > 2) r.extra = std::string(rows.asText(2));
        if (rows.columnCount() > 3) r.more = std::string(rows.asText(3));
        out.push_back(std::move(r));
    }
    return out;
}

// MariaDB and MySQL: the column's data type and collation. Only a NO PAD
// binary collation orders text as SQLite does; the PAD SPACE ones ("_bin")
// compare "a" and "a " as equal and put "a\t" before "a". TIME may be
// negative or above 24 hours, so its text does not order like its value.
SourceOrder mariaOrder(const CatalogRow& r, int typeCode) {
    const std::string type = base::lowerAscii(r.type);
    if (isWholeNumberType(typeCode)) return SourceOrder::Integers;
    if (typeCode == kTypeDouble) return SourceOrder::Numbers;
    const std::string collation = base::lowerAscii(r.extra);
    if (isText(typeCode)) {
        bool plainText = type == "char" || type == "varchar" || type.find("text") != std::string::npos;
        return plainText && endsWith(collation, "_nopad_bin") ? SourceOrder::TextBinary : SourceOrder::TextEqual;
    }
    if (typeCode == kTypeDate) {
        if (type == "datetime" || type == "timestamp") return SourceOrder::DateTime;
        if (type == "date") return SourceOrder::Date;
        return SourceOrder::TemporalEqual;
    }
    return SourceOrder::None;
}

// PostgreSQL: the type and the collation in effect ("C" and "POSIX" compare
// bytes, as SQLite does). Only the types named here take a comparison: any
// other refuses a bound value it cannot read (an enum, an address, JSON, XML,
// bits) or has no operator for it (money), which would fail the query.
// Padded char(n) ignores trailing blanks, and a time zone changes the text,
// so those only take equality or nothing.
SourceOrder postgresOrder(const CatalogRow& r, int typeCode) {
    const std::string type = base::lowerAscii(r.type);
    if (isWholeNumberType(typeCode)) {
        if (type == "int8" || type == "numeric") return SourceOrder::Integers;
        if (type == "int4") return SourceOrder::Integers32;
        if (type == "int2") return SourceOrder::Integers16;
        return SourceOrder::None;
    }
    if (typeCode == kTypeDouble || typeCode == kTypeSingle)
        return type == "float8" || type == "float4" || type == "numeric" ? SourceOrder::Floats : SourceOrder::None;
    const std::string collation = r.extra;
    if (isText(typeCode)) {
        bool plainText = type == "varchar" || type == "text";
        bool bytes = collation == "C" || collation == "POSIX" || collation == "ucs_basic";
        if (plainText) return bytes ? SourceOrder::TextBinary : SourceOrder::TextEqual;
        return type == "bpchar" || type == "name" ? SourceOrder::TextEqual : SourceOrder::None;
    }
    if (typeCode == kTypeDate) {
        if (type == "timestamp") return SourceOrder::EndlessDateTime;
        if (type == "date") return SourceOrder::EndlessDate;
        if (type == "time") return SourceOrder::Time;
    }
    return SourceOrder::None;
}

// SQLite: values are stored as given. A text column orders like SQLite's
// BINARY when its declared type gives it text affinity (numbers stored in it
// become text) and the table declares no collation. Dates are text, numbers or
// anything else, so they take equality only. Any column may hold any kind of
// value, except the one that stands for the row id (`more` is "1").
// Whether a table's text declares "INTEGER PRIMARY KEY DESC" on a column:
// that column is no row id, just a column of integer affinity.
bool descendingColumnKey(const std::string& tableSql) {
    const std::string sql = base::lowerAscii(tableSql);
    for (size_t at = sql.find("primary key"); at != std::string::npos; at = sql.find("primary key", at + 1)) {
        size_t next = sql.find_first_not_of(" \t\r\n", at + 11);
        if (next != std::string::npos && sql.compare(next, 4, "desc") == 0) return true;
    }
    return false;
}

SourceOrder sqliteOrder(const CatalogRow& r, int typeCode) {
    const std::string declared = base::lowerAscii(r.type);
    if (isWholeNumberType(typeCode) && r.more == "1" && base::lowerAscii(r.extra).find("without rowid") == std::string::npos &&
        !descendingColumnKey(r.extra))
        return SourceOrder::Integers;
    // Any other column may hold any kind of value; the source compares them
    // as SQLite does, since it is SQLite.
    if (isWholeNumberType(typeCode) || typeCode == kTypeDouble) return SourceOrder::Numbers;
    const bool textAffinity = declared.find("char") != std::string::npos ||
                              declared.find("clob") != std::string::npos ||
                              declared.find("text") != std::string::npos;
    const bool collated = base::lowerAscii(r.extra).find("collate") != std::string::npos;
    // A column without text affinity keeps numbers as numbers, which the
    // linked table hands over as text: the source finds 2.5 under no text.
    if (isText(typeCode)) {
        if (!textAffinity) return SourceOrder::None;
        return collated ? SourceOrder::TextEqual : SourceOrder::TextBinary;
    }
    if (typeCode == kTypeDate) return SourceOrder::TemporalEqual;
    return SourceOrder::None;
}

SourceOrder fallbackOrder(int typeCode) {
    if (isText(typeCode)) return SourceOrder::TextEqual;
    return isWholeNumberType(typeCode) || typeCode == kTypeDouble ? SourceOrder::Numbers : SourceOrder::None;
}

// ---- shapes of comparison values

bool digits(std::string_view s, size_t at, size_t n) {
    if (at + n > s.size()) return false;
    for (size_t k = at; k < at + n; ++k)
        if (!std::isdigit(static_cast<unsigned char>(s[k]))) return false;
    return true;
}

int number(std::string_view s, size_t at, size_t n) {
    int v = 0;
    for (size_t k = at; k < at + n; ++k) v = v * 10 + (s[k] - '0');
    return v;
}

// "hh:mm:ss" with an optional fraction of up to six digits that does not end
// in zero: the form a value of the column reads in, so text order is time order.
bool isTime(std::string_view s) {
    if (s.size() < 8 || !digits(s, 0, 2) || s[2] != ':' || !digits(s, 3, 2) || s[5] != ':' || !digits(s, 6, 2))
        return false;
    if (number(s, 0, 2) > 23 || number(s, 3, 2) > 59 || number(s, 6, 2) > 59) return false;
    if (s.size() == 8) return true;
    if (s[8] != '.' || s.size() < 10 || s.size() > 15 || !digits(s, 9, s.size() - 9)) return false;
    return s.back() != '0';
}

}  // namespace

// "yyyy-mm-dd", a real day from year 1 on.
bool isIsoDate(std::string_view s) {
    if (s.size() != 10 || !digits(s, 0, 4) || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' || !digits(s, 8, 2))
        return false;
    int y = number(s, 0, 4), m = number(s, 5, 2), d = number(s, 8, 2);
    if (y < 1 || m < 1 || m > 12 || d < 1) return false;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

bool isIsoDateTime(std::string_view s) {
    return s.size() >= 19 && s[10] == ' ' && isIsoDate(s.substr(0, 10)) && isTime(s.substr(11));
}

bool isGuidText(std::string_view s) {
    if (s.size() != 36) return false;
    for (size_t k = 0; k < s.size(); ++k) {
        bool dash = k == 8 || k == 13 || k == 18 || k == 23;
        if (dash ? s[k] != '-' : !std::isxdigit(static_cast<unsigned char>(s[k]))) return false;
    }
    return true;
}

namespace {

std::string_view textOf(sqlite3_value* v) {
    const unsigned char* p = sqlite3_value_text(v);
    return p ? std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_value_bytes(v)))
             : std::string_view();
}

// The value as a number, the way SQLite's numeric affinity would read it.
bool numberOf(sqlite3_value* v, bool& isInt, int64_t& i, double& d) {
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: isInt = true; i = sqlite3_value_int64(v); return true;
    case SQLITE_FLOAT: isInt = false; d = sqlite3_value_double(v); return std::isfinite(d);
    case SQLITE_TEXT: {
        std::string_view s = textOf(v);
        if (s.empty() || std::isspace(static_cast<unsigned char>(s.front())) ||
            std::isspace(static_cast<unsigned char>(s.back())))
            return false;
        return readDecimalNumber(s, i, d, isInt);
    }
    default: return false;
    }
}

// Doubles hold every integer up to 2^53 exactly; beyond, a source that
// compares an integer column with a double parameter (or the other way
// round) rounds where SQLite does not.
constexpr double kExactLimit = 9007199254740992.0;
constexpr int64_t kExactInteger = int64_t{1} << 53;

}  // namespace

TableDefinitions TableDefinitions::read(odbc::Connection& conn) {
    TableDefinitions out;
    try {
        if (conn.profile().product.product != odbc::Product::SQLite) return out;
        for (auto& r : readRows(conn, "SELECT name, sql FROM sqlite_master WHERE type = 'table'", {}))
            out.sqlite_.emplace(base::lowerAscii(r.name), std::move(r.type));
    } catch (const odbc::OdbcError&) {
        out.sqlite_.clear();  // each table then asks on its own
    }
    return out;
}

const std::string* TableDefinitions::sqliteDefinition(const std::string& table) const {
    auto hit = sqlite_.find(base::lowerAscii(table));
    return hit == sqlite_.end() ? nullptr : &hit->second;
}

std::string TableDefinitions::keyOf(const std::string& schema, const std::string& table) {
    return schema + '\x1f' + table;
}

namespace {

// Every column of every user table of the connection's schemas (PostgreSQL)
// or database (MariaDB): schema or database, table, then as the one-table
// queries below.
const char* const kPostgresAllColumns =
    "SELECT n.nspname, c.relname, a.attname, t.typname, COALESCE(NULLIF(co.collname, 'default'),"
    " (SELECT datcollate FROM pg_database WHERE datname = current_database()))"
    " FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid"
    " JOIN pg_namespace n ON n.oid = c.relnamespace JOIN pg_type t ON t.oid = a.atttypid"
    " LEFT JOIN pg_collation co ON co.oid = a.attcollation"
    " WHERE a.attnum > 0 AND NOT a.attisdropped AND c.relkind IN ('r', 'v', 'm', 'f', 'p')"
    " AND n.nspname NOT IN ('pg_catalog', 'information_schema') AND n.nspname NOT LIKE 'pg\\_toast%'";
const char* const kMariaAllColumns =
    "SELECT TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME, DATA_TYPE, COLLATION_NAME FROM information_schema.COLUMNS"
    " WHERE TABLE_SCHEMA = DATABASE()";

// Tables asked for one by one before the whole schema is read at once.
constexpr int kSingleTablesFirst = 16;

}  // namespace

const std::vector<CatalogRow>* TableDefinitions::serverColumns(odbc::Connection& conn, const odbc::TableRef& table) {
    const odbc::Product product = conn.profile().product.product;
    if (product != odbc::Product::PostgreSQL && product != odbc::Product::MariaDB) return nullptr;
    const std::string& schema = product == odbc::Product::PostgreSQL ? table.schema : table.catalog;
    if (!serverRead_ && ++asked_ > kSingleTablesFirst) {
        serverRead_ = true;
        try {
            odbc::Statement st(conn);
            st.executeDirect(product == odbc::Product::PostgreSQL ? kPostgresAllColumns : kMariaAllColumns);
            odbc::BlockCursor rows(st, 256);
            while (rows.next()) {
                CatalogRow r{std::string(rows.asText(2)), std::string(rows.asText(3)), std::string(rows.asText(4)), {}};
                server_[keyOf(std::string(rows.asText(0)), std::string(rows.asText(1)))].push_back(std::move(r));
            }
        } catch (const odbc::OdbcError&) {
            server_.clear();  // each table asks on its own, as before
        }
    }
    if (schema.empty()) return nullptr;
    auto hit = server_.find(keyOf(schema, table.name));
    return hit == server_.end() ? nullptr : &hit->second;
}

std::vector<SourceOrder> readSourceOrders(odbc::Connection& conn, const odbc::TableRef& table,
                                          const std::vector<std::string>& columns, const std::vector<int>& typeCodes,
                                          TableDefinitions* definitions) {
    std::vector<SourceOrder> orders;
    for (int code : typeCodes) orders.push_back(fallbackOrder(code));
    odbc::Product product = odbc::Product::Other;
    std::vector<CatalogRow> rows;
    try {
        product = conn.profile().product.product;
        switch (product) {
        case odbc::Product::MariaDB:
            if (const auto* known = definitions ? definitions->serverColumns(conn, table) : nullptr) {
                rows = *known;
                break;
            }
            rows = readRows(conn,
                            "SELECT COLUMN_NAME, DATA_TYPE, COLLATION_NAME FROM information_schema.COLUMNS"
                            " WHERE TABLE_SCHEMA = COALESCE(NULLIF(?, ''), DATABASE()) AND TABLE_NAME = ?",
                            {table.catalog, table.name});
            break;
        case odbc::Product::PostgreSQL:
            if (const auto* known = definitions ? definitions->serverColumns(conn, table) : nullptr) {
                rows = *known;
                break;
            }
            rows = readRows(conn,
                            "SELECT a.attname, t.typname, COALESCE(NULLIF(co.collname, 'default'),"
                            " (SELECT datcollate FROM pg_database WHERE datname = current_database()))"
                            " FROM pg_attribute a JOIN pg_type t ON t.oid = a.atttypid"
                            " LEFT JOIN pg_collation co ON co.oid = a.attcollation"
                            " WHERE a.attrelid = CAST(? AS regclass) AND a.attnum > 0 AND NOT a.attisdropped",
                            {conn.qualifiedName(table)});
            break;
        case odbc::Product::SQLite:
            if (definitions) {
                if (const std::string* def = definitions->sqliteDefinition(table.name)) {
                    rows = readRows(conn,
                                    "SELECT name, type, '', pk = 1 AND lower(type) = 'integer' AND"
                                    " (SELECT count(*) FROM pragma_table_info(?) WHERE pk > 0) = 1"
                                    " FROM pragma_table_info(?)",
                                    {table.name, table.name});
                    for (auto& r : rows) r.extra = *def;
                }
            }
            if (rows.empty())
                rows = readRows(conn,
                                "SELECT name, type, (SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?"
                                " COLLATE NOCASE), pk = 1 AND lower(type) = 'integer' AND"
                                " (SELECT count(*) FROM pragma_table_info(?) WHERE pk > 0) = 1 FROM pragma_table_info(?)",
                                {table.name, table.name, table.name});
            // A view (no table row) tells nothing of its columns' collations.
            for (auto& r : rows)
                if (r.extra.empty()) r.extra = "collate";
            break;
        case odbc::Product::Other: return orders;
        }
    } catch (const odbc::OdbcError&) {
        // Not allowed to read the catalogue: comparisons stay with SQLite.
        return orders;
    }
    for (size_t c = 0; c < columns.size(); ++c) {
        auto hit = std::find_if(rows.begin(), rows.end(), [&](const CatalogRow& r) { return r.name == columns[c]; });
        if (hit == rows.end()) continue;
        if (product == odbc::Product::PostgreSQL) orders[c] = postgresOrder(*hit, typeCodes[c]);
        else if (product == odbc::Product::SQLite) orders[c] = sqliteOrder(*hit, typeCodes[c]);
        else orders[c] = mariaOrder(*hit, typeCodes[c]);
    }
    return orders;
}

namespace {

// A comparison with a whole-number column: the value as an integer the
// column's width takes.
bool pushableWhole(SourceOrder order, sqlite3_value* value, PushedValue& out) {
    bool isInt = false;
    int64_t i = 0;
    double d = 0;
    if (!numberOf(value, isInt, i, d)) return false;
    if (!isInt) {
        // SQLite compares an integer with a fraction exactly; sources differ.
        if (d != std::floor(d) || std::fabs(d) > kExactLimit) return false;
        i = static_cast<int64_t>(d);
    }
    if (order != SourceOrder::Numbers && !integerFits(order, i)) return false;
    out.kind = PushedValue::Kind::Integer;
    out.i = i;
    return true;
}

}  // namespace

bool pushable(int typeCode, SourceOrder order, int op, sqlite3_value* value, PushedValue& out) {
    const int kind = sqlite3_value_type(value);
    if (kind == SQLITE_NULL || kind == SQLITE_BLOB) return false;
    switch (typeCode) {
    case kTypeByte:
    case kTypeInteger:
    case kTypeLong:
    case kTypeBigInt: return pushableWhole(order, value, out);
    case kTypeDouble: {
        if (order != SourceOrder::Numbers && order != SourceOrder::Floats) return false;
        bool isInt = false;
        int64_t i = 0;
        double d = 0;
        if (!numberOf(value, isInt, i, d)) return false;
        if (isInt) {
            // Checked as an integer: 2^53 + 1 would round to the limit as a double.
            if (i < -kExactInteger || i > kExactInteger) return false;
            d = static_cast<double>(i);
        }
        // A column of numbers may also hold integers (an SQLite column of
        // NUMERIC affinity keeps each value as it came). The source compares
        // such an integer with the double exactly; the linked table hands it
        // to SQLite as a double, rounded from 2^53 on: 2^63 - 1 there is 2^63.
        // Below 2^53 both sides agree, whatever the integer.
        if (order == SourceOrder::Numbers && !(std::fabs(d) < kExactLimit)) return false;
        out.kind = PushedValue::Kind::Real;
        out.d = d;
        return true;
    }
    case kTypeText:
    case kTypeMemo:
        // SQLite compares a number with a text column by the number's text.
        if (order == SourceOrder::TextBinary || (order == SourceOrder::TextEqual && op == SQLITE_INDEX_CONSTRAINT_EQ)) {
            out.kind = PushedValue::Kind::Text;
            out.text = std::string(textOf(value));
            return true;
        }
        return false;
    case kTypeGuid:
        if (kind != SQLITE_TEXT || op != SQLITE_INDEX_CONSTRAINT_EQ || !isGuidText(textOf(value))) return false;
        out.kind = PushedValue::Kind::Text;
        out.text = std::string(textOf(value));
        return true;
    case kTypeDate: {
        if (kind != SQLITE_TEXT) return false;
        std::string_view s = textOf(value);
        bool ok = false;
        switch (order) {
        case SourceOrder::DateTime:
            // A bare date stands for midnight at the source but sorts before
            // it as text: every test but ">" still keeps a superset.
            ok = isIsoDateTime(s) || (isIsoDate(s) && op != SQLITE_INDEX_CONSTRAINT_GT);
            break;
        case SourceOrder::Date: ok = isIsoDate(s); break;
        case SourceOrder::EndlessDate: ok = op == SQLITE_INDEX_CONSTRAINT_EQ && isIsoDate(s); break;
        case SourceOrder::EndlessDateTime:
            ok = (op == SQLITE_INDEX_CONSTRAINT_EQ || op == SQLITE_INDEX_CONSTRAINT_LT ||
                  op == SQLITE_INDEX_CONSTRAINT_LE) &&
                 (isIsoDateTime(s) || isIsoDate(s)) && s < std::string_view("9999-12-31 23:59:59");
            break;
        case SourceOrder::Time: ok = isTime(s); break;
        case SourceOrder::TemporalEqual:
            ok = op == SQLITE_INDEX_CONSTRAINT_EQ && (isIsoDate(s) || isIsoDateTime(s) || isTime(s));
            break;
        default: break;
        }
        if (!ok) return false;
        out.kind = PushedValue::Kind::Text;
        out.text = std::string(s);
        return true;
    }
    default: return false;
    }
}

bool holdsOnlyIntegers(SourceOrder order) {
    return order == SourceOrder::Integers || order == SourceOrder::Integers32 || order == SourceOrder::Integers16;
}

bool integerFits(SourceOrder order, int64_t value) {
    switch (order) {
    case SourceOrder::Integers: return true;
    case SourceOrder::Integers32: return value >= INT32_MIN && value <= INT32_MAX;
    case SourceOrder::Integers16: return value >= INT16_MIN && value <= INT16_MAX;
    default: return false;
    }
}

bool nullTestPushable(SourceOrder order) { return order != SourceOrder::Floats; }

bool refusesValue(const std::string& sqlstate) {
    return sqlstate.rfind("22", 0) == 0 || sqlstate == "42804" || sqlstate == "42883" || sqlstate == "42846" ||
           sqlstate == "42725" || sqlstate == "HY105";
}

}  // namespace ovd::engine

namespace ovd::engine {

namespace {

struct NamedOrder {
    SourceOrder order;
    std::string_view name;
};

// Stored in outputs: a name, once used, keeps its meaning.
constexpr NamedOrder kOrderNames[] = {
    {SourceOrder::None, "none"},
    {SourceOrder::TextEqual, "text-equal"},
    {SourceOrder::TextBinary, "text-binary"},
    {SourceOrder::Date, "date"},
    {SourceOrder::DateTime, "date-time"},
    {SourceOrder::Time, "time"},
    {SourceOrder::TemporalEqual, "temporal-equal"},
    {SourceOrder::EndlessDate, "endless-date"},
    {SourceOrder::EndlessDateTime, "endless-date-time"},
    {SourceOrder::Integers, "integers"},
    {SourceOrder::Numbers, "numbers"},
    {SourceOrder::Floats, "floats"},
    {SourceOrder::Integers32, "integers-32"},
    {SourceOrder::Integers16, "integers-16"},
};

}  // namespace

std::vector<SourceOrder> fallbackOrders(const std::vector<int>& typeCodes) {
    std::vector<SourceOrder> orders;
    orders.reserve(typeCodes.size());
    for (int code : typeCodes) orders.push_back(fallbackOrder(code));
    return orders;
}

std::string_view orderName(SourceOrder order) {
    for (const auto& n : kOrderNames)
        if (n.order == order) return n.name;
    return "none";
}

std::optional<SourceOrder> orderNamed(std::string_view name) {
    for (const auto& n : kOrderNames)
        if (n.name == name) return n.order;
    return std::nullopt;
}

}  // namespace ovd::engine
