// Writes of one statement sent in batches. A statement that changes many rows
// reads them in one scan; sending each change on its own costs a round trip a
// row. Where the source is a server and the SQLite statement is its whole
// transaction (so its end, the sync, is a moment to send what waits), its
// DELETEs, and its UPDATEs that set the same values on every row, wait in a
// batch and go as one statement whose WHERE names every row as a single
// write would, each with its own comparison of the values read. Anything
// else the transaction does at the source (a read, another write, a
// savepoint, the commit) sends the batch first. A batch that changes exactly the rows it
// names is done; one that changes fewer or more, or that the source refuses,
// is undone to a savepoint set before it and sent again row by row, which
// finds the row and fails as a single write does.
#include <algorithm>
#include <cstring>

#include "engine/table_writer.hpp"
#include "engine/write_failures.hpp"

namespace ovd::engine {

namespace {

// A server checks every row a batch finds against every row's terms, so the
// cost of a batch grows with the square of its rows; 32 keeps that below the
// round trips it saves (measured with write_bench: 25 to 50 rows were best).
constexpr size_t kBatchRows = 32;
// The parameters of one statement: below every source's limit (SQLite's
// 32766, the servers' 65535).
constexpr size_t kMostParameters = 30000;

bool sameValue(sqlite3_value* a, sqlite3_value* b) {
    const int type = sqlite3_value_type(a);
    if (type != sqlite3_value_type(b)) return false;
    switch (type) {
    case SQLITE_NULL: return true;
    case SQLITE_INTEGER: return sqlite3_value_int64(a) == sqlite3_value_int64(b);
    case SQLITE_FLOAT: {
        const double x = sqlite3_value_double(a), y = sqlite3_value_double(b);
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    default: {
        const void* pa = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_value_text(a)) : sqlite3_value_blob(a);
        const void* pb = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_value_text(b)) : sqlite3_value_blob(b);
        const int n = sqlite3_value_bytes(a);
        return n == sqlite3_value_bytes(b) && (n == 0 || std::memcmp(pa, pb, static_cast<size_t>(n)) == 0);
    }
    }
}

}  // namespace

bool TableWriter::hold(const std::vector<ReadValue>& old, const std::vector<size_t>* set, sqlite3_value** values) {
    // An SQLite source runs in this process, so a write costs no round trip,
    // and its driver prepares a statement anew at each run: a batch would
    // cost more than the single writes it replaces.
    if (!session_.batching() || !sqlite3_get_autocommit(t_.db) ||
        session_.product() == odbc::Product::SQLite) {
        session_.flush();
        return false;
    }
    std::shared_ptr<odbc::Connection> conn = session_.beforeWrite();
    shape(conn);
    std::string signature = set ? "U" : "D";
    if (set)
        for (size_t i : *set) signature += std::to_string(i) + ",";
    // The terms of the row's WHERE, as whereClause() records them.
    size_t perRow = 0;
    for (const Term& t : terms(old)) {
        signature += std::to_string(t.column);
        signature += termCode(t);
        perRow += static_cast<size_t>(t.plain && !t.null) + t.bytes + t.exact;
    }
    const size_t most = std::min(kBatchRows, kMostParameters / std::max<size_t>(perRow + (set ? set->size() : 0), 1));
    bool fits = !batch_.rows.empty() && batch_.signature == signature && batch_.rows.size() < most;
    if (fits && set)
        for (size_t i : *set) fits = fits && sameValue(batch_.values[i], values[i]);
    if (!fits) session_.flush();
    if (batch_.rows.empty()) {
        batch_.deleting = set == nullptr;
        batch_.signature = signature;
        if (set) {
            batch_.set = *set;
            batch_.values.assign(t_.columns.size(), nullptr);
            for (size_t i : *set) batch_.values[i] = sqlite3_value_dup(values[i]);
        }
        session_.holding(*this);
    }
    batch_.rows.push_back({old});
    return true;
}

void TableWriter::flush() {
    if (batch_.rows.empty()) return;
    try {
        sendBatch();
    } catch (const odbc::OdbcError& e) {
        freeBatch();
        failedWith(e);
    } catch (...) {
        freeBatch();
        throw;
    }
    freeBatch();
}

void TableWriter::sendBatch() {
    Batch& b = batch_;
    // One row goes as a single write always does.
    if (b.rows.size() == 1) return replayBatch(b);
    std::shared_ptr<odbc::Connection> conn = session_.beforeWrite();
    const SourceShape& s = shape(conn);
    std::string where;
    for (const Held& h : b.rows) {
        std::string ignored;
        where += (where.empty() ? " WHERE (" : " OR (") + whereClause(h.old, ignored).substr(7) + ")";
    }
    std::string sql;
    if (b.deleting) {
        sql = "DELETE FROM " + s.from + where;
    } else {
        std::string assignments;
        for (size_t i : b.set) assignments += (assignments.empty() ? " SET " : ", ") + s.quoted[i] + " = ?";
        sql = "UPDATE " + s.from + assignments + where;
    }
    const auto n = static_cast<SQLLEN>(b.rows.size());
    // Where an UPDATE counts the rows it changed, not those it matched, the
    // rows are counted first, locked, so the UPDATE then matches just those.
    const bool counted = !b.deleting && s.countsChangedRows;
    if (counted && matchingRows(*conn, b, where) != n) return replayBatch(b);
    odbc::Statement& st = statement(*conn, "B" + b.signature + "#" + std::to_string(b.rows.size()), sql);
    SQLUSMALLINT index = 0;
    if (!b.deleting)
        for (size_t i : b.set) bindValue(st, ++index, i, b.values[i]);
    for (const Held& h : b.rows) bindWhere(st, index, h.old);
    session_.markBatch();
    SQLLEN changed = -1;
    try {
        changed = execute(st);
    } catch (const odbc::OdbcError& e) {
        // Lost, or ending the whole transaction: nothing to send again.
        if (isBroken(e) || endsTransaction(e, conn->profile().product.product)) throw;
    }
    if (changed != n && !(counted && changed >= 0 && changed <= n)) {
        session_.undoBatch();
        replayBatch(b);
    }
}

SQLLEN TableWriter::matchingRows(odbc::Connection& conn, const Batch& b, const std::string& where) {
    odbc::Statement& st = statement(conn, "BC" + b.signature + "#" + std::to_string(b.rows.size()),
                                    "SELECT count(*) FROM " + shape_->from + where + " FOR UPDATE");
    SQLUSMALLINT index = 0;
    for (const Held& h : b.rows) bindWhere(st, index, h.old);
    st.execute();
    odbc::BlockCursor rows(st, 1);
    return rows.next() ? static_cast<SQLLEN>(rows.asInt64(0)) : -1;
}

void TableWriter::replayBatch(Batch& b) {
    for (const Held& h : b.rows) {
        if (b.deleting) remove(h.old);
        else change(h.old, b.set, b.values.data());
    }
}

void TableWriter::freeBatch() noexcept {
    for (sqlite3_value* v : batch_.values) sqlite3_value_free(v);
    batch_.values.clear();
    batch_.set.clear();
    batch_.rows.clear();
    batch_.signature.clear();
}

void TableWriter::dropHeld() noexcept { freeBatch(); }

}  // namespace ovd::engine
