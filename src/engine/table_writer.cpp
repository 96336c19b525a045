#include "engine/table_writer.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "base/text.hpp"
#include "engine/number_text.hpp"
#include "engine/type_codes.hpp"
#include "engine/write_settings.hpp"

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

bool isBroken(const odbc::OdbcError& e) { return e.sqlstate().rfind("08", 0) == 0; }

std::string messageOf(const odbc::OdbcError& e) {
    std::string m = e.driverMessage();
    if (m.empty()) m = e.what();
    while (!m.empty() && (m.back() == '\n' || m.back() == '\r' || m.back() == ' ')) m.pop_back();
    return m;
}

}  // namespace

// ---------------------------------------------------------------- session

void WriteSession::join(TableWriter& writer) {
    if (conn_ && writer.connect() != connect_)
        throw WriteError(SQLITE_ERROR, "One transaction writes to one data source: '" + writer.qualifiedName() +
                                           "' is linked to another data source than '" + firstTable_ +
                                           "', written earlier in this transaction. Commit or roll back first.");
    if (!conn_) {
        auto conn = pool_.connection(writer.connect());
        try {
            conn->setAutocommit(false);
        } catch (const odbc::OdbcError& e) {
            if (isBroken(e)) pool_.forget(writer.connect());
            throw;
        }
        identity_ = SourceIdentity::of(*conn);
        conn_ = std::move(conn);
        connect_ = writer.connect();
        firstTable_ = writer.qualifiedName();
        committed_ = false;
        wroteSinceBegin_ = false;
        rolledBack_.reset();
        levels_.clear();
    }
    if (std::find(writers_.begin(), writers_.end(), &writer) == writers_.end()) writers_.push_back(&writer);
}

void WriteSession::leave(TableWriter& writer) noexcept { std::erase(writers_, &writer); }

void WriteSession::runAtSource(const std::string& sql) {
    if (!control_) control_ = std::make_unique<odbc::Statement>(*conn_);
    control_->executeDirect(sql);
}

std::string WriteSession::lostWrites(const std::string& then) const {
    return "The data source rolled this transaction back (" + rolledBack_.value_or("") +
           "): its writes to the data source were lost" + then;
}

void WriteSession::lose(const std::string& reason) {
    pool_.forget(connect_);
    rolledBack_ = reason;
    for (TableWriter* w : writers_) w->forgetRows();
}

std::optional<std::string> WriteSession::lostReason(bool ask) {
    // A scan that found the connection broken took it out of the pool.
    if (!pool_.holds(connect_, conn_)) return std::string("the connection to the data source was lost");
    return identity_.lostSince(*conn_, ask);
}

std::shared_ptr<odbc::Connection> WriteSession::beforeWrite() {
    if (!conn_) throw WriteError(SQLITE_ERROR, "No write transaction is open.");
    if (!rolledBack_)
        if (auto why = lostReason(false)) lose(*why);
    if (rolledBack_) throw WriteError(SQLITE_ERROR, lostWrites(". Roll back the transaction and start again."));
    // A savepoint reaches the source with the first write under it. SQLite
    // asks for one per statement only where a statement may write several
    // rows, so single-row statements cost no extra round trip.
    bool& works = savepointsWork_.try_emplace(connect_, true).first->second;
    for (size_t i = 0; i < levels_.size(); ++i) {
        Level& l = levels_[i];
        if (l.atSource || l.uncovered || !works) continue;
        try {
            runAtSource("SAVEPOINT ovd_sp" + std::to_string(l.level));
            l.atSource = true;
        } catch (const odbc::OdbcError& e) {
            if (isBroken(e)) throw;  // the write reports it
            works = false;  // the driver has no savepoints: such levels stay uncovered
        }
    }
    return conn_;
}

void WriteSession::wrote() {
    wroteSinceBegin_ = true;
    for (Level& l : levels_)
        if (!l.atSource) l.uncovered = true;
}

void WriteSession::rollbackWhole(const std::string& reason, bool lostEarlierWrites) {
    try {
        conn_->rollback();
    } catch (const odbc::OdbcError& e) {
        if (isBroken(e)) pool_.forget(connect_);
        rolledBack_ = reason + "; the rollback failed: " + messageOf(e);
        return;
    }
    for (Level& l : levels_) l.atSource = l.uncovered = false;
    for (TableWriter* w : writers_) w->forgetRows();
    if (lostEarlierWrites) rolledBack_ = reason;
    wroteSinceBegin_ = false;
}

void WriteSession::failed(const odbc::OdbcError& e) {
    if (!conn_ || rolledBack_) return;
    // Drivers name a lost server with different states; asking the
    // connection tells them apart from an error of the statement.
    if (isBroken(e) || lostReason(true)) {
        lose("the connection to the data source was lost: " + messageOf(e));
        return;
    }
    // Some sources refuse every later statement of a transaction after an
    // error; ending it is the one behaviour all of them share.
    rollbackWhole("a write failed: " + messageOf(e), wroteSinceBegin_);
}

void WriteSession::sync() {
    if (!conn_ || committed_) return;
    // Some drivers answer a COMMIT on a connection that failed with success,
    // having no transaction left to end: ask first.
    if (!rolledBack_ && wroteSinceBegin_)
        if (auto why = lostReason(true)) lose(*why);
    if (rolledBack_) throw WriteError(SQLITE_ERROR, lostWrites(", and nothing was committed. Roll back the transaction."));
    try {
        conn_->commit();
    } catch (const odbc::OdbcError& e) {
        const bool wrote = wroteSinceBegin_;
        failed(e);
        if (!rolledBack_) rolledBack_ = "the COMMIT failed: " + messageOf(e);
        if (!wrote) throw;
        throw WriteError(SQLITE_ERROR, lostWrites(": the COMMIT failed (" + messageOf(e) + "). Roll back the transaction."));
    }
    committed_ = true;
}

void WriteSession::end(bool commit) noexcept {
    if (!conn_) return;
    try {
        if (commit && !committed_ && !rolledBack_) conn_->commit();
        else if (!commit) conn_->rollback();
    } catch (const odbc::OdbcError& e) {
        if (isBroken(e)) pool_.forget(connect_);
    } catch (...) {
    }
    try {
        conn_->setAutocommit(true);
    } catch (...) {
        // A connection left in an unknown state is not used again.
        pool_.forget(connect_);
    }
    for (TableWriter* w : writers_) w->end();
    writers_.clear();
    levels_.clear();
    control_.reset();
    conn_.reset();
    connect_.clear();
    rolledBack_.reset();
}

void WriteSession::commit() noexcept { end(true); }

void WriteSession::rollback() noexcept { end(false); }

void WriteSession::savepoint(int level) {
    if (!conn_) return;
    std::erase_if(levels_, [level](const Level& l) { return l.level >= level; });
    levels_.push_back({level, false, false, wroteSinceBegin_});
}

void WriteSession::release(int level) {
    if (!conn_) return;
    auto first = std::find_if(levels_.begin(), levels_.end(), [level](const Level& l) { return l.level >= level; });
    auto set = std::find_if(first, levels_.end(), [](const Level& l) { return l.atSource; });
    std::optional<int> atSource;
    if (set != levels_.end()) atSource = set->level;
    levels_.erase(first, levels_.end());
    // Releasing the outermost one releases those inside it too.
    if (atSource && !rolledBack_) runAtSource("RELEASE SAVEPOINT ovd_sp" + std::to_string(*atSource));
}

void WriteSession::rollbackTo(int level) {
    if (!conn_ || rolledBack_) return;
    std::erase_if(levels_, [level](const Level& l) { return l.level > level; });
    auto it = std::find_if(levels_.begin(), levels_.end(), [level](const Level& l) { return l.level == level; });
    if (it == levels_.end()) {
        // Set before this transaction wrote to the source: all of it goes.
        if (levels_.empty() && wroteSinceBegin_) rollbackWhole("rolled back to a savepoint", false);
        return;
    }
    if (it->uncovered) {
        // Written under it with no savepoint at the source: only the whole
        // transaction can be undone, which is exact when nothing came before.
        rollbackWhole("a savepoint the data source could not keep was "
                      "rolled back",
                      it->wroteBefore);
        return;
    }
    if (it->atSource) {
        try {
            runAtSource("ROLLBACK TO SAVEPOINT ovd_sp" + std::to_string(level));
        } catch (const odbc::OdbcError& e) {
            failed(e);
            throw;
        }
    }
}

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
    session_.join(*this);
    active_ = true;
}

TableWriter::~TableWriter() { session_.leave(*this); }

void TableWriter::end() noexcept {
    active_ = false;
    rows_.clear();
    // Some drivers drop prepared statements when a transaction ends.
    statements_.clear();
}

void TableWriter::forgetRows() noexcept { rows_.clear(); }

bool TableWriter::needsColumn(size_t column) const {
    return active_ && std::find(t_.keyColumns.begin(), t_.keyColumns.end(), static_cast<int>(column)) !=
                          t_.keyColumns.end();
}

sqlite3_int64 TableWriter::remember(const odbc::BlockCursor& rows, const std::vector<int>& resultColumn) {
    std::vector<ReadValue> row(t_.columns.size());
    for (size_t i = 0; i < row.size() && i < resultColumn.size(); ++i) {
        if (resultColumn[i] < 0) continue;
        auto col = static_cast<size_t>(resultColumn[i]);
        ReadValue& v = row[i];
        if (rows.isNull(col)) {
            v.kind = ReadValue::Kind::Null;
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
    rows_[++nextRowid_] = std::move(row);
    return nextRowid_;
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
    s.from = conn->qualifiedName(*ref);
    const std::string dbms = base::lowerAscii(conn->dbmsName());
    s.countsChangedRows = dbms.find("mariadb") != std::string::npos || dbms.find("mysql") != std::string::npos;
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
        s.types.push_back(type);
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
        session_.failed(e);
        throw;
    }
}

void TableWriter::apply(int argc, sqlite3_value** argv, sqlite3_int64* rowid) {
    if (!active_) throw WriteError(SQLITE_ERROR, "No write transaction is open on '" + t_.name + "'.");
    const size_t n = t_.columns.size();
    if (argc == 1) {
        old(argv[0]);  // validates before anything reaches the source
        auto it = rows_.find(sqlite3_value_int64(argv[0]));
        remove(it->second);
        rows_.erase(it);
        return;
    }
    if (argc != static_cast<int>(n) + 2) throw WriteError(SQLITE_ERROR, "unexpected number of values");
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        if (sqlite3_value_type(argv[1]) != SQLITE_NULL)
            throw WriteError(SQLITE_ERROR, "The row id of the linked table '" + t_.name + "' cannot be set.");
        insert(argv + 2, rowid);
        return;
    }
    if (sqlite3_value_type(argv[1]) != SQLITE_INTEGER || sqlite3_value_int64(argv[1]) != sqlite3_value_int64(argv[0]))
        throw WriteError(SQLITE_ERROR, "The row id of the linked table '" + t_.name + "' cannot be set.");
    old(argv[0]);
    auto it = rows_.find(sqlite3_value_int64(argv[0]));
    change(it->second, argv + 2);
    rows_.erase(it);
}

void TableWriter::old(sqlite3_value* id) const {
    if (t_.keyColumns.empty())
        throw WriteError(SQLITE_ERROR, "The linked table '" + t_.name +
                                           "' has no key index at the data source (no primary key and no unique "
                                           "index), so rows cannot be found by key: it accepts INSERT only.");
    auto it = rows_.find(sqlite3_value_int64(id));
    if (it == rows_.end())
        throw WriteError(SQLITE_ERROR, "The row to change in '" + t_.name + "' was not read in this transaction.");
    for (int k : t_.keyColumns)
        if (it->second[static_cast<size_t>(k)].kind == ReadValue::Kind::Unread)
            throw WriteError(SQLITE_ERROR, "The key of the row to change in '" + t_.name + "' was not read.");
}

void TableWriter::insert(sqlite3_value** values, sqlite3_int64* rowid) {
    std::shared_ptr<odbc::Connection> conn = session_.beforeWrite();
    const SourceShape& s = shape(conn);
    // A column left NULL is left out, so that the source's default applies
    // (an identity or serial key, a default value).
    std::string signature = "I";
    std::string names, marks;
    for (size_t i = 0; i < t_.columns.size(); ++i) {
        bool given = sqlite3_value_type(values[i]) != SQLITE_NULL;
        signature += given ? '1' : '0';
        if (!given) continue;
        if (!names.empty()) {
            names += ", ";
            marks += ", ";
        }
        names += s.quoted[i];
        marks += "?";
    }
    std::string sql = names.empty() ? "INSERT INTO " + s.from + " DEFAULT VALUES"
                                    : "INSERT INTO " + s.from + " (" + names + ") VALUES (" + marks + ")";
    odbc::Statement& st = statement(*conn, signature, sql);
    SQLUSMALLINT index = 0;
    for (size_t i = 0; i < t_.columns.size(); ++i)
        if (sqlite3_value_type(values[i]) != SQLITE_NULL) bindNew(st, ++index, values[i], s.types[i]);
    execute(st);
    *rowid = ++nextRowid_;
}

// "<col> = ?" or "<col> IS NULL" for the key and every compared column read;
// the signature records which, so statements are reused.
std::string TableWriter::whereClause(const std::vector<ReadValue>& old, std::string& signature) const {
    const SourceShape& s = *shape_;
    std::string where;
    auto add = [&](size_t i) {
        where += where.empty() ? " WHERE " : " AND ";
        bool null = old[i].kind == ReadValue::Kind::Null;
        where += s.quoted[i] + (null ? " IS NULL" : " = ?");
        signature += null ? 'N' : '=';
    };
    for (int k : t_.keyColumns) add(static_cast<size_t>(k));
    for (size_t i = 0; i < old.size(); ++i) {
        bool isKey = std::find(t_.keyColumns.begin(), t_.keyColumns.end(), static_cast<int>(i)) != t_.keyColumns.end();
        if (isKey) continue;
        if (old[i].kind == ReadValue::Kind::Unread || !compared(i)) {
            signature += '-';
            continue;
        }
        add(i);
    }
    return where;
}

void TableWriter::bindWhere(odbc::Statement& st, SQLUSMALLINT& index, const std::vector<ReadValue>& old) const {
    const SourceShape& s = *shape_;
    auto bind = [&](size_t i) {
        if (old[i].kind != ReadValue::Kind::Null) bindRead(st, ++index, old[i], s.types[i]);
    };
    for (int k : t_.keyColumns) bind(static_cast<size_t>(k));
    for (size_t i = 0; i < old.size(); ++i) {
        bool isKey = std::find(t_.keyColumns.begin(), t_.keyColumns.end(), static_cast<int>(i)) != t_.keyColumns.end();
        if (isKey || old[i].kind == ReadValue::Kind::Unread || !compared(i)) continue;
        bind(i);
    }
}

void TableWriter::change(const std::vector<ReadValue>& old, sqlite3_value** values) {
    std::shared_ptr<odbc::Connection> conn = session_.beforeWrite();
    const SourceShape& s = shape(conn);
    // Only the columns the statement sets; SQLite marks the others unchanged.
    std::string signature = "U";
    std::string set;
    for (size_t i = 0; i < t_.columns.size(); ++i) {
        bool changed = !sqlite3_value_nochange(values[i]);
        signature += changed ? 'S' : '.';
        if (!changed) continue;
        set += set.empty() ? " SET " : ", ";
        set += s.quoted[i] + " = ?";
    }
    if (set.empty()) return;
    std::string where = whereClause(old, signature);
    odbc::Statement& st = statement(*conn, signature, "UPDATE " + s.from + set + where);
    SQLUSMALLINT index = 0;
    for (size_t i = 0; i < t_.columns.size(); ++i)
        if (!sqlite3_value_nochange(values[i])) bindNew(st, ++index, values[i], s.types[i]);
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
