#include "engine/table_writer.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "base/text.hpp"
#include "engine/date_text.hpp"
#include "engine/key_lookup.hpp"
#include "engine/number_text.hpp"
#include "engine/source_read.hpp"
#include "engine/type_codes.hpp"
#include "engine/write_failures.hpp"
#include "engine/write_settings.hpp"
#include "odbc/driver_profile.hpp"

namespace ovd::engine {

namespace {

// Statements kept per table; a workload that keeps changing which columns it
// sets or finds NULL starts over rather than growing without bound.
constexpr size_t kStatementCacheSize = 64;

bool charLike(SQLSMALLINT t) {
    switch (t) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR: return true;
    default: return false;
    }
}

bool binaryLike(SQLSMALLINT t) { return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY; }

bool integerLike(SQLSMALLINT t) {
    return t == SQL_BIT || t == SQL_TINYINT || t == SQL_SMALLINT || t == SQL_INTEGER || t == SQL_BIGINT;
}

bool approximate(SQLSMALLINT t) { return t == SQL_REAL || t == SQL_FLOAT || t == SQL_DOUBLE; }

std::string textOf(sqlite3_value* v) {
    const unsigned char* p = sqlite3_value_text(v);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_value_bytes(v))) : std::string();
}

std::vector<unsigned char> bytesOf(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    return std::vector<unsigned char>(b, b + n);
}

// What a server's date, time or timestamp column is, from its catalogue entry.
std::optional<DateColumn> dateColumnOf(const odbc::ColumnInfo& c) {
    switch (c.sqlType) {
    case SQL_TYPE_DATE:
    case SQL_DATE: return DateColumn::Date;
    case SQL_TYPE_TIME:
    case SQL_TIME: return DateColumn::Time;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP: {
        const std::string name = base::lowerAscii(c.typeName);
        const bool zoned = name.find("tz") != std::string::npos || name.find("with time zone") != std::string::npos;
        return zoned ? DateColumn::ZonedTimestamp : DateColumn::Timestamp;
    }
    default: return std::nullopt;
    }
}

// The digits of a second a time or timestamp column keeps. Some drivers
// (MariaDB's) report no scale but a column size that counts the fraction:
// "hh:mm:ss" is 8 characters, "yyyy-mm-dd hh:mm:ss" 19, each with a point
// before the fraction.
SQLSMALLINT fractionDigitsOf(const odbc::ColumnInfo& c, DateColumn column) {
    const SQLLEN whole = column == DateColumn::Time ? 8 : column == DateColumn::Date ? 10 : 19;
    const SQLLEN fromSize = c.columnSize > whole + 1 ? c.columnSize - whole - 1 : 0;
    return static_cast<SQLSMALLINT>(std::max<SQLLEN>(c.decimalDigits, std::min<SQLLEN>(fromSize, 9)));
}

// MariaDB's driver reports DATETIME(6) as it does DATETIME, without the
// digits of a second; its catalogue has them.
void readFractionDigits(odbc::Connection& conn, const odbc::TableRef& ref, std::vector<odbc::ColumnInfo>& info) {
    odbc::Statement st(conn);
    st.prepare("SELECT COLUMN_NAME, DATETIME_PRECISION FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = "
               "COALESCE(NULLIF(?, ''), DATABASE()) AND TABLE_NAME = ? AND DATETIME_PRECISION IS NOT NULL");
    st.bindText(1, ref.catalog);
    st.bindText(2, ref.name);
    st.execute();
    odbc::BlockCursor rows(st, 64);
    while (rows.next()) {
        const std::string name(rows.asText(0));
        for (auto& c : info)
            if (c.name == name) c.decimalDigits = static_cast<SQLSMALLINT>(rows.asInt64(1));
    }
}

// A date for a server's date column goes as text the server reads itself, in
// the one shape every server reads exactly; drivers that read the text into a
// date first drop what they do not understand.
void bindDate(odbc::Statement& st, SQLUSMALLINT index, sqlite3_value* v, DateColumn column,
              const odbc::Statement::ParamType& type, const std::string& where) {
    if (sqlite3_value_type(v) != SQLITE_TEXT)
        throw WriteError(SQLITE_MISMATCH, "The value for " + where +
                                              " is not text: write a date or time as text, such as "
                                              "'2024-03-05 14:07:09'. Nothing was written.");
    DateText d = dateTextFor(textOf(v), column, type.digits);
    if (!d.text) throw WriteError(SQLITE_MISMATCH, "The value " + d.refusal + " (" + where + "). Nothing was written.");
    odbc::Statement::ParamType asText;
    asText.sqlType = SQL_VARCHAR;
    asText.size = d.text->size();
    st.bindText(index, *d.text, asText);
}

// A new value as SQLite holds it, in the form the source column takes; the
// driver converts it to the column's own type, and a value the column cannot
// hold is the source's error.
void bindNew(odbc::Statement& st, SQLUSMALLINT index, sqlite3_value* v, const odbc::Statement::ParamType& type) {
    switch (sqlite3_value_type(v)) {
    case SQLITE_NULL: st.bindNull(index, type); return;
    case SQLITE_INTEGER:
        if (charLike(type.sqlType)) st.bindText(index, textOf(v), type);
        else st.bindInt64(index, sqlite3_value_int64(v), type);
        return;
    case SQLITE_FLOAT:
        if (charLike(type.sqlType)) st.bindText(index, textOf(v), type);
        else st.bindDouble(index, sqlite3_value_double(v), type);
        return;
    case SQLITE_BLOB:
        if (charLike(type.sqlType))
            st.bindText(index, std::string(static_cast<const char*>(sqlite3_value_blob(v)),
                                           static_cast<size_t>(sqlite3_value_bytes(v))), type);
        else
            st.bindBlob(index, bytesOf(sqlite3_value_blob(v), static_cast<size_t>(sqlite3_value_bytes(v))), type);
        return;
    default:
        // Text for a number column goes as the number it spells where the
        // column holds no more than that, since drivers differ in how they
        // read text into such a column. Exact decimals and integers beyond
        // 64 bits stay text, every digit kept.
        if (integerLike(type.sqlType) || approximate(type.sqlType)) {
            int64_t i = 0;
            double d = 0;
            bool isInt = false;
            std::string s = textOf(v);
            if (readDecimalNumber(s, i, d, isInt) && (isInt || approximate(type.sqlType))) {
                if (isInt) st.bindInt64(index, i, type);
                else st.bindDouble(index, d, type);
                return;
            }
        }
        if (binaryLike(type.sqlType)) {
            std::string s = textOf(v);
            st.bindBlob(index, bytesOf(s.data(), s.size()), type);
        } else {
            st.bindText(index, textOf(v), type);
        }
        return;
    }
}

// A value as it was read, sent back exactly as the driver handed it over.
void bindRead(odbc::Statement& st, SQLUSMALLINT index, const ReadValue& v, const odbc::Statement::ParamType& type) {
    switch (v.kind) {
    case ReadValue::Kind::Integer: st.bindInt64(index, v.integer, type); return;
    case ReadValue::Kind::Real: st.bindDouble(index, v.real, type); return;
    case ReadValue::Kind::Blob: st.bindBlob(index, bytesOf(v.bytes.data(), v.bytes.size()), type); return;
    case ReadValue::Kind::Text: st.bindText(index, v.bytes, type); return;
    default: st.bindNull(index, type); return;
    }
}

// A tagged value: its exact text for the comparison, its value for the key
// and for messages.
void keepTagged(std::string_view cell, ReadValue& v) {
    v.exact = std::string(cell);
    std::string scratch;
    const TaggedValue t = readTagged(cell, scratch);
    switch (t.kind) {
    case TaggedValue::Kind::Integer: v.kind = ReadValue::Kind::Integer, v.integer = t.i; break;
    case TaggedValue::Kind::Real: v.kind = ReadValue::Kind::Real, v.real = t.d; break;
    case TaggedValue::Kind::Text: v.kind = ReadValue::Kind::Text, v.bytes = std::string(t.text); break;
    case TaggedValue::Kind::Blob: v.kind = ReadValue::Kind::Blob, v.bytes = std::string(t.text); break;
    case TaggedValue::Kind::Null: v.kind = ReadValue::Kind::Null, v.exact.clear(); break;
    }
}

// A value read with its kind, bound as that kind whatever the column's
// declared type, so the driver converts nothing.
void bindOwnKind(odbc::Statement& st, SQLUSMALLINT index, const ReadValue& v) {
    switch (v.kind) {
    case ReadValue::Kind::Integer: st.bindInt64(index, v.integer); return;
    case ReadValue::Kind::Blob: st.bindBlob(index, bytesOf(v.bytes.data(), v.bytes.size())); return;
    default: st.bindText(index, v.bytes); return;
    }
}

std::string describe(const ReadValue& v) {
    switch (v.kind) {
    case ReadValue::Kind::Integer: return std::to_string(v.integer);
    case ReadValue::Kind::Real: {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.17g", v.real);
        return buf;
    }
    case ReadValue::Kind::Text: return "'" + v.bytes + "'";
    case ReadValue::Kind::Blob: {
        std::string out = "X'";
        char buf[3];
        for (unsigned char c : v.bytes) {
            std::snprintf(buf, sizeof buf, "%02X", c);
            out += buf;
        }
        return out + "'";
    }
    default: return "NULL";
    }
}

}  // namespace

// ---------------------------------------------------------------- table

void TableWriter::begin() {
    if (active_) return;
    bool on = false;
    try {
        on = write_settings::updatable(t_.db, t_.schema, t_.name);
    } catch (const std::exception& e) {
        throw WriteError(SQLITE_ERROR, e.what());
    }
    if (!on) throw WriteError(SQLITE_READONLY, "The linked table '" + t_.name + "' is read-only.");
    if (!session_.allowed())
        throw WriteError(SQLITE_READONLY, "The linked table '" + t_.name +
                                              "' is read-only in this session: SELECT ovd_allow_writes(1) "
                                              "turns writes on (the output file cannot).");
    try {
        session_.join(*this);
    } catch (const odbc::OdbcError& e) {
        if (!lockOrLimit(e)) throw;
        throw WriteError(SQLITE_BUSY, "The linked table '" + t_.name +
                                          "' cannot be written now: another writer holds the lock at its data "
                                          "source (" + messageOf(e) + ").");
    }
    active_ = true;
}

TableWriter::~TableWriter() {
    session_.leave(*this);
    freeBatch();
}

void TableWriter::end() noexcept {
    active_ = false;
    freeBatch();
    rows_.clear();
    // Some drivers drop prepared statements when a transaction ends.
    statements_.clear();
}

void TableWriter::forgetRows() noexcept { rows_.clear(); }

// In a write transaction a scan reads every column a write compares, so that
// a DELETE, which names no column, still sees a row changed since.
bool TableWriter::needsColumn(size_t column) const {
    if (!active_) return false;
    const int code = t_.columns[column].type;
    return code != kTypeMemo && code != kTypeLongBinary;
}

void TableWriter::remember(const std::string& identity, const odbc::BlockCursor& rows,
                           const std::vector<int>& resultColumn, const std::vector<bool>& resultTagged) {
    std::vector<ReadValue> row(t_.columns.size());
    for (size_t i = 0; i < row.size() && i < resultColumn.size(); ++i) {
        if (resultColumn[i] < 0) continue;
        auto col = static_cast<size_t>(resultColumn[i]);
        ReadValue& v = row[i];
        if (rows.isNull(col)) {
            v.kind = ReadValue::Kind::Null;
            continue;
        }
        if (i < resultTagged.size() && resultTagged[i]) {
            keepTagged(rows.asText(col), v);
            continue;
        }
        switch (rows.kind(col)) {
        case odbc::ValueKind::Integer:
            v.kind = ReadValue::Kind::Integer;
            v.integer = rows.asInt64(col);
            break;
        case odbc::ValueKind::Real:
            v.kind = ReadValue::Kind::Real;
            v.real = rows.asDouble(col);
            break;
        case odbc::ValueKind::Text:
            v.kind = ReadValue::Kind::Text;
            v.bytes = rows.asText(col);
            break;
        case odbc::ValueKind::Blob:
            v.kind = ReadValue::Kind::Blob;
            v.bytes = rows.asBlob(col);
            break;
        }
    }
    rows_[identity] = std::move(row);
}

const TableWriter::SourceShape& TableWriter::shape(const std::shared_ptr<odbc::Connection>& conn) {
    if (shape_ && shapeConn_ == conn) return *shape_;
    statements_.clear();
    shape_.reset();
    shapeConn_ = conn;
    auto ref = conn->findTable(t_.sourceTable);
    if (!ref) throw WriteError(SQLITE_ERROR, SourceTableMissing(t_.sourceTable).what());
    std::vector<odbc::ColumnInfo> info = conn->columns(*ref);
    SourceShape s;
    const odbc::ProductTraits& product = conn->profile().product;
    if (product.fractionDigitsFromCatalogue) readFractionDigits(*conn, *ref, info);
    s.from = conn->qualifiedName(*ref);
    s.countsChangedRows = product.countsChangedRows;
    s.textByBytes = product.looseTextEquality;
    s.emptyColumnList = product.emptyColumnList;
    // A source that keeps a date's text as given takes it as text.
    const bool serverDates = !product.keepsDateText;
    for (const auto& c : t_.columns) {
        auto hit = std::find_if(info.begin(), info.end(), [&](const odbc::ColumnInfo& i) { return i.name == c.name; });
        if (hit == info.end())
            hit = std::find_if(info.begin(), info.end(), [&](const odbc::ColumnInfo& i) {
                return sqlite3_stricmp(i.name.c_str(), c.name.c_str()) == 0;
            });
        if (hit == info.end())
            throw WriteError(SQLITE_ERROR, "The source table of '" + t_.name + "' has no column '" + c.name +
                                               "' any more; link the table again.");
        s.quoted.push_back(conn->quoteIdentifier(c.name));
        odbc::Statement::ParamType type;
        type.sqlType = hit->sqlType;
        type.size = hit->columnSize > 0 ? static_cast<SQLULEN>(hit->columnSize) : 0;
        type.digits = hit->decimalDigits;
        auto date = serverDates ? dateColumnOf(*hit) : std::nullopt;
        if (date) type.digits = fractionDigitsOf(*hit, *date);
        s.types.push_back(type);
        s.dates.push_back(date);
    }
    shape_ = std::move(s);
    return *shape_;
}

// Long text and long binary columns are not compared: many sources cannot
// compare them with "=".
bool TableWriter::compared(size_t column) const {
    int code = t_.columns[column].type;
    if (code == kTypeMemo || code == kTypeLongBinary) return false;
    if (shape_) {
        SQLSMALLINT s = shape_->types[column].sqlType;
        if (s == SQL_LONGVARCHAR || s == SQL_WLONGVARCHAR || s == SQL_LONGVARBINARY) return false;
    }
    return true;
}

std::string TableWriter::keyText(const std::vector<ReadValue>& row) const {
    std::string out;
    for (int k : t_.keyColumns) {
        if (!out.empty()) out += ", ";
        out += t_.columns[static_cast<size_t>(k)].name + " = " + describe(row[static_cast<size_t>(k)]);
    }
    return out;
}

odbc::Statement& TableWriter::statement(odbc::Connection& conn, const std::string& signature, const std::string& sql) {
    auto it = statements_.find(signature);
    if (it != statements_.end()) return *it->second;
    if (statements_.size() >= kStatementCacheSize) statements_.clear();
    auto st = std::make_unique<odbc::Statement>(conn);
    st->prepare(sql);
    return *statements_.emplace(signature, std::move(st)).first->second;
}

void TableWriter::update(int argc, sqlite3_value** argv, sqlite3_int64* rowid) {
    // Every request of a write goes through the transaction's connection, so
    // whichever fails (prepare, catalogue, execute) tells the session.
    try {
        apply(argc, argv, rowid);
    } catch (const odbc::OdbcError& e) {
        failedWith(e);
    }
}

void TableWriter::failedWith(const odbc::OdbcError& e) {
    session_.failed(e);
    if (!lockOrLimit(e)) throw e;
    throw WriteError(SQLITE_BUSY, "The linked table '" + t_.name +
                                      "' cannot be written now: another writer holds the lock at its data source, "
                                      "or the write took longer than the query limit (" +
                                      messageOf(e) + ").");
}

void TableWriter::apply(int argc, sqlite3_value** argv, sqlite3_int64* rowid) {
    if (!active_) throw WriteError(SQLITE_ERROR, "No write transaction is open on '" + t_.name + "'.");
    const size_t n = t_.columns.size();
    if (argc == 1) {
        std::vector<ReadValue>& row = old(argv[0]);  // validates before anything reaches the source
        if (!hold(row, nullptr, nullptr)) remove(row);
        rows_.erase(identityText(argv[0]));
        return;
    }
    if (argc != static_cast<int>(n) + 2) throw WriteError(SQLITE_ERROR, "unexpected number of values");
    refuseConflictMode(sqlite3_value_type(argv[0]) == SQLITE_NULL);
    const std::string setIdentity = "The " + std::string(t_.rowidIdentity ? "row id" : "row identity") +
                                    " of the linked table '" + t_.name + "' cannot be set.";
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        if (sqlite3_value_type(argv[1]) != SQLITE_NULL) throw WriteError(SQLITE_ERROR, setIdentity);
        session_.flush();
        insert(argv + 2, rowid);
        return;
    }
    // The identity stays: a new key goes in the key's columns.
    if (!sqlite3_value_nochange(argv[1]) && (sqlite3_value_type(argv[1]) != sqlite3_value_type(argv[0]) ||
                                             identityText(argv[1]) != identityText(argv[0])))
        throw WriteError(SQLITE_ERROR, setIdentity);
    std::vector<ReadValue>& row = old(argv[0]);
    // Only the columns the statement sets; SQLite marks the others unchanged.
    std::vector<size_t> set;
    for (size_t i = 0; i < n; ++i)
        if (!sqlite3_value_nochange(argv[2 + i])) set.push_back(i);
    if (!set.empty() && !hold(row, &set, argv + 2)) change(row, set, argv + 2);
    rows_.erase(identityText(argv[0]));
}

// OR IGNORE and OR REPLACE would skip or replace a row the source refuses
// (which SQLite only learns once the source failed, and some sources then
// drop the whole transaction); OR FAIL would keep the statement's earlier
// rows, which the source may have dropped. Each is refused before anything is
// sent. ABORT, the default, and ROLLBACK are kept as SQLite means them.
void TableWriter::refuseConflictMode(bool inserting) const {
    const char* mode = nullptr;
    switch (sqlite3_vtab_on_conflict(t_.db)) {
    case SQLITE_IGNORE: mode = "OR IGNORE"; break;
    case SQLITE_REPLACE: mode = inserting ? "OR REPLACE (or REPLACE)" : "OR REPLACE"; break;
    case SQLITE_FAIL: mode = "OR FAIL"; break;
    default: return;
    }
    throw WriteError(SQLITE_ERROR, std::string(inserting ? "INSERT " : "UPDATE ") + mode +
                                       " is not supported on the linked table '" + t_.name +
                                       "': nothing was written. Use a plain " + (inserting ? "INSERT" : "UPDATE") +
                                       " and leave out the rows that would conflict.");
}

std::string TableWriter::identityText(sqlite3_value* id) const {
    if (t_.rowidIdentity) return rowidIdentityText(sqlite3_value_int64(id));
    const void* p = sqlite3_value_blob(id);
    return std::string(p ? static_cast<const char*>(p) : "", static_cast<size_t>(sqlite3_value_bytes(id)));
}

std::vector<ReadValue>& TableWriter::old(sqlite3_value* id) {
    if (t_.keyColumns.empty())
        throw WriteError(SQLITE_ERROR, "The linked table '" + t_.name +
                                           "' has no key index at the data source (no primary key and no unique "
                                           "index), so rows cannot be found by key: it accepts INSERT only.");
    auto it = rows_.find(identityText(id));
    if (it == rows_.end())
        throw WriteError(SQLITE_ERROR, "The row to change in '" + t_.name + "' was not read in this transaction.");
    for (int k : t_.keyColumns)
        if (it->second[static_cast<size_t>(k)].kind == ReadValue::Kind::Unread)
            throw WriteError(SQLITE_ERROR, "The key of the row to change in '" + t_.name + "' was not read.");
    return it->second;
}

void TableWriter::insert(sqlite3_value** values, sqlite3_int64* rowid) {
    std::shared_ptr<odbc::Connection> conn = session_.beforeWrite();
    const SourceShape& s = shape(conn);
    // A column left NULL is left out, so that the source's default applies
    // (an identity or serial key, a default value). The column list and the
    // values bound walk the one list of columns given.
    std::vector<size_t> given;
    std::string signature = "I";
    for (size_t i = 0; i < t_.columns.size(); ++i) {
        const bool isGiven = sqlite3_value_type(values[i]) != SQLITE_NULL;
        signature += isGiven ? '1' : '0';
        if (isGiven) given.push_back(i);
    }
    std::string names, marks;
    for (size_t i : given) {
        names += (names.empty() ? "" : ", ") + s.quoted[i];
        marks += marks.empty() ? "?" : ", ?";
    }
    // MariaDB knows no DEFAULT VALUES; its empty lists mean the same.
    std::string sql = !given.empty()      ? "INSERT INTO " + s.from + " (" + names + ") VALUES (" + marks + ")"
                      : s.emptyColumnList ? "INSERT INTO " + s.from + " () VALUES ()"
                                          : "INSERT INTO " + s.from + " DEFAULT VALUES";
    odbc::Statement& st = statement(*conn, signature, sql);
    SQLUSMALLINT index = 0;
    for (size_t i : given) bindValue(st, ++index, i, values[i]);
    execute(st);
    // The new row's rowid, as SQLite's last_insert_rowid() tells it: its key
    // where the statement gave it one.
    const int key = t_.keyColumns.empty() ? -1 : t_.keyColumns[0];
    if (t_.rowidIdentity && sqlite3_value_type(values[key]) == SQLITE_INTEGER)
        *rowid = sqlite3_value_int64(values[key]);
    else
        *rowid = ++nextRowid_;
}

void TableWriter::bindValue(odbc::Statement& st, SQLUSMALLINT index, size_t column, sqlite3_value* v) const {
    const SourceShape& s = *shape_;
    if (s.dates[column] && sqlite3_value_type(v) != SQLITE_NULL)
        bindDate(st, index, v, *s.dates[column], s.types[column],
                 "column '" + t_.columns[column].name + "' of '" + t_.name + "'");
    else
        bindNew(st, index, v, s.types[column]);
}

// How a column read is compared: "<col> = ?" or "<col> IS NULL" for the key
// and every compared column read. Where text compares under a collation that
// ignores letter case or trailing blanks, text is compared by its characters
// instead; a key column keeps its plain term too, so the key's index finds it.
std::vector<TableWriter::Term> TableWriter::terms(const std::vector<ReadValue>& old) const {
    std::vector<Term> out;
    auto add = [&](size_t i, bool key) {
        Term t{i, old[i].kind == ReadValue::Kind::Null, false, true, false};
        if (!t.null && shape_->textByBytes && charLike(shape_->types[i].sqlType)) {
            t.bytes = true;
            t.plain = key;
        }
        // A real read with its kind is compared as the source's exact text
        // of it (its driver would carry 15 digits); the other kinds it
        // carries exactly, bound as what they are.
        if (!t.null && !old[i].exact.empty() && old[i].kind == ReadValue::Kind::Real) {
            t.exact = true;
            t.plain = false;
        }
        out.push_back(t);
    };
    for (int k : t_.keyColumns) add(static_cast<size_t>(k), true);
    for (size_t i = 0; i < old.size(); ++i) {
        bool isKey = std::find(t_.keyColumns.begin(), t_.keyColumns.end(), static_cast<int>(i)) != t_.keyColumns.end();
        if (isKey || old[i].kind == ReadValue::Kind::Unread || !compared(i)) continue;
        add(i, false);
    }
    return out;
}

// The WHERE of the terms; the signature records which, so statements are reused.
std::string TableWriter::whereClause(const std::vector<ReadValue>& old, std::string& signature) const {
    const SourceShape& s = *shape_;
    std::string where;
    auto next = [&] { where += where.empty() ? " WHERE " : " AND "; };
    for (const Term& t : terms(old)) {
        const std::string& q = s.quoted[t.column];
        signature += std::to_string(t.column);
        signature += termCode(t);
        if (t.null) {
            next();
            where += q + " IS NULL";
            continue;
        }
        if (t.plain) {
            next();
            where += q + " = ?";
        }
        if (t.bytes) {
            next();
            where += "CONVERT(" + q + " USING utf8mb4) COLLATE utf8mb4_nopad_bin = ?";
        }
        if (t.exact) {
            next();
            where += columnExpression(odbc::Product::SQLite, q, s.from, 0, SourceOrder::None) + " = ?";
        }
    }
    return where;
}

void TableWriter::bindWhere(odbc::Statement& st, SQLUSMALLINT& index, const std::vector<ReadValue>& old) const {
    const SourceShape& s = *shape_;
    for (const Term& t : terms(old)) {
        if (t.null) continue;
        // ODBC's time of day has no fraction: a time read with one is
        // compared as the text the server gave.
        odbc::Statement::ParamType type = s.types[t.column];
        if (s.dates[t.column] == DateColumn::Time && old[t.column].kind == ReadValue::Kind::Text) {
            type.sqlType = SQL_VARCHAR;
            type.size = old[t.column].bytes.size();
            type.digits = 0;
        }
        const ReadValue& v = old[t.column];
        if (t.plain && !v.exact.empty()) bindOwnKind(st, ++index, v);
        else if (t.plain) bindRead(st, ++index, v, type);
        if (t.bytes) bindRead(st, ++index, v, type);
        if (t.exact) st.bindText(++index, v.exact);
    }
}

void TableWriter::change(const std::vector<ReadValue>& old, const std::vector<size_t>& set,
                         sqlite3_value* const* values) {
    std::shared_ptr<odbc::Connection> conn = session_.beforeWrite();
    const SourceShape& s = shape(conn);
    // The SET text and the values bound walk the one list of columns set.
    std::string signature = "U";
    for (size_t i : set) signature += std::to_string(i) + ",";
    std::string assignments;
    for (size_t i : set) assignments += (assignments.empty() ? " SET " : ", ") + s.quoted[i] + " = ?";
    std::string where = whereClause(old, signature);
    odbc::Statement& st = statement(*conn, signature, "UPDATE " + s.from + assignments + where);
    SQLUSMALLINT index = 0;
    for (size_t i : set) bindValue(st, ++index, i, values[i]);
    bindWhere(st, index, old);
    SQLLEN changed = execute(st);
    // These sources count the rows an UPDATE changed, not those it matched:
    // a row set to the values it holds counts 0.
    if (changed == 0 && s.countsChangedRows) changed = matching(*conn, old);
    expectOne(changed, old);
}

void TableWriter::remove(const std::vector<ReadValue>& old) {
    std::shared_ptr<odbc::Connection> conn = session_.beforeWrite();
    const SourceShape& s = shape(conn);
    std::string signature = "D";
    std::string where = whereClause(old, signature);
    odbc::Statement& st = statement(*conn, signature, "DELETE FROM " + s.from + where);
    SQLUSMALLINT index = 0;
    bindWhere(st, index, old);
    expectOne(execute(st), old);
}

SQLLEN TableWriter::execute(odbc::Statement& st) {
    SQLLEN changed = 0;
    if (st.execute()) changed = st.rowCount();
    if (changed != 0) session_.wrote();
    return changed;
}

void TableWriter::expectOne(SQLLEN changed, const std::vector<ReadValue>& old) const {
    if (changed == 0)
        throw WriteError(SQLITE_ERROR, "Write conflict on '" + t_.name + "': the row with key " + keyText(old) +
                                           " was changed or deleted at the data source after it was read; "
                                           "nothing was written.");
    if (changed > 1)
        throw WriteError(SQLITE_ERROR, "The key " + keyText(old) + " of '" + t_.name + "' matched " +
                                           std::to_string(changed) + " rows at the data source; the change is undone.");
}

// Rows that match the WHERE of a write, read with a lock so that the answer
// is the row as it stands now, not as an earlier snapshot had it.
SQLLEN TableWriter::matching(odbc::Connection& conn, const std::vector<ReadValue>& old) {
    std::string signature = "C";
    std::string where = whereClause(old, signature);
    odbc::Statement& st = statement(conn, signature, "SELECT 1 FROM " + shape_->from + where + " FOR UPDATE");
    SQLUSMALLINT index = 0;
    bindWhere(st, index, old);
    st.execute();
    odbc::BlockCursor rows(st, 2);
    SQLLEN n = 0;
    while (n < 2 && rows.next()) ++n;
    return n;
}

}  // namespace ovd::engine
