#include "engine/read_snapshot.hpp"

#include <string_view>

#include "engine/sqlite_util.hpp"
#include "engine/table_writer.hpp"
#include "engine/write_failures.hpp"

namespace ovd::engine {

void bindPushed(odbc::Statement& st, const std::vector<PushedValue>& params) {
    SQLUSMALLINT index = 0;
    for (const auto& v : params) {
        ++index;
        switch (v.kind) {
        case PushedValue::Kind::Integer: st.bindInt64(index, v.i); break;
        case PushedValue::Kind::Real: st.bindDouble(index, v.d); break;
        case PushedValue::Kind::Text: st.bindText(index, v.text); break;
        }
    }
}

void ReadSnapshots::closed() noexcept {
    if (open_ > 0) --open_;
    if (open_ > 0) return;
    for (auto& [connect, s] : sources_) s.lone.clear();
    // An explicit transaction keeps its snapshots for its next statements.
    if (!sqlite3_get_autocommit(db_) && anyActive()) {
        held_ = true;
        return;
    }
    endAll();
}

bool ReadSnapshots::anyActive() const noexcept {
    for (const auto& [connect, s] : sources_)
        if (s.active) return true;
    return false;
}

bool ReadSnapshots::sameTransaction() const {
    return marked_ && !sqlite3_get_autocommit(db_) && sqlite3_txn_state(db_, "temp") != SQLITE_TXN_NONE;
}

// A read of the temporary schema, which SQLite keeps open until the
// transaction ends: the transaction's own mark, private to this connection.
void ReadSnapshots::markTransaction() {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT 1 FROM temp.sqlite_schema LIMIT 1", -1, &st, nullptr) == SQLITE_OK)
        sqlite3_step(st);
    sqlite3_finalize(st);
    marked_ = sqlite3_txn_state(db_, "temp") != SQLITE_TXN_NONE;
}

bool ReadSnapshots::scansOnce() {
    // The running statement: the one busy statement of the connection.
    sqlite3_stmt* running = nullptr;
    for (sqlite3_stmt* p = sqlite3_next_stmt(db_, nullptr); p; p = sqlite3_next_stmt(db_, p)) {
        if (!sqlite3_stmt_busy(p)) continue;
        if (running) return false;
        running = p;
    }
    const char* text = running ? sqlite3_sql(running) : nullptr;
    if (!text) return false;
    auto known = scanSites_.find(text);
    if (known != scanSites_.end()) return known->second == 1;
    // Its program as SQLite compiles it: one VFilter step per place a
    // virtual table is scanned.
    int sites = 0;
    sqlite3_stmt* plan = nullptr;
    if (sqlite3_prepare_v2(db_, (std::string("EXPLAIN ") + text).c_str(), -1, &plan, nullptr) == SQLITE_OK && plan) {
        while (sqlite3_step(plan) == SQLITE_ROW) {
            const unsigned char* op = sqlite3_column_text(plan, 1);
            if (op && std::string_view(reinterpret_cast<const char*>(op)) == "VFilter") ++sites;
        }
    } else {
        sites = -1;
    }
    sqlite3_finalize(plan);
    if (scanSites_.size() >= 64) scanSites_.clear();
    scanSites_.emplace(text, sites);
    return sites == 1;
}

bool ReadSnapshots::beforeRead(const std::string& connect, const std::shared_ptr<odbc::Connection>& conn,
                               bool oneRow) {
    // The first read of a statement after one that left its snapshots to
    // its transaction: kept while that transaction runs, else begun anew.
    if (held_) {
        held_ = false;
        if (!sameTransaction()) endAll();
    }
    // A write transaction on this source is the snapshot already.
    if (writes_.holdsTransaction(connect)) return false;
    Source& s = sources_[connect];
    if (s.active && s.conn != conn) {
        // The connection was lost and replaced: what it held went with it.
        s = Source{};
    }
    if (s.active) return false;
    const bool transaction = !sqlite3_get_autocommit(db_);
    if (!transaction && oneRow && open_ <= 1 && s.lone.empty() && scansOnce()) {
        s.conn = conn;
        return true;
    }
    s.conn = conn;
    begin(connect, s);
    if (transaction && !marked_) markTransaction();
    return false;
}

void ReadSnapshots::lone(const std::string& connect, LoneRead read) {
    sources_[connect].lone.push_back(std::move(read));
}

void ReadSnapshots::begin(const std::string& connect, Source& s) {
    try {
        s.conn->useSnapshotIsolation();
        s.conn->setAutocommit(false);
        s.active = true;
        s.snapshot = ++snapshots_;
        validate(s);
    } catch (const odbc::OdbcError& e) {
        if (isBroken(e)) pool_.forget(connect);
        end(connect, s);
        throw;
    } catch (...) {
        end(connect, s);
        throw;
    }
}

// The lookups read before the snapshot began must read the same inside it;
// else the statement would answer from two states of the source.
void ReadSnapshots::validate(Source& s) {
    std::vector<LoneRead> lone = std::move(s.lone);
    s.lone.clear();
    for (const LoneRead& read : lone) {
        odbc::Statement st(*s.conn);
        st.prepare(read.sql);
        bindPushed(st, read.params);
        st.execute();
        odbc::BlockCursor rows(st, 1);
        bool same = rows.next() == read.found;
        for (size_t i = 0; same && read.found && i < read.cells.size() && i < rows.columnCount(); ++i) {
            const odbc::BlockCursor::Cell c = rows.cell(i);
            const std::optional<std::string> now =
                c.data ? std::optional<std::string>(std::string(c.data, c.size)) : std::nullopt;
            same = now == read.cells[i];
        }
        if (!same)
            throw sql::Failure(SQLITE_BUSY, "The data source changed '" + read.table +
                                                "' while this statement read it, which would give an answer made "
                                                "of two states of the source; run the statement again.");
    }
}

void ReadSnapshots::end(const std::string& connect, Source& s) noexcept {
    s.lone.clear();
    s.remembered.clear();
    s.rememberedBytes = 0;
    s.lookups.clear();
    s.wholes.clear();
    if (!s.active) return;
    s.active = false;
    // A write transaction that took the connection over ends it itself.
    if (writes_.holdsTransaction(connect)) return;
    try {
        s.conn->rollback();
        s.conn->setAutocommit(true);
    } catch (...) {
        // A connection left in an unknown state is not used again.
        pool_.forget(connect);
    }
}

void ReadSnapshots::endAll() noexcept {
    for (auto& [connect, s] : sources_) end(connect, s);
    sources_.clear();
    held_ = false;
    marked_ = false;
}

std::shared_ptr<const RememberedRows> ReadSnapshots::remembered(const std::string& connect, const std::string& key) {
    auto it = sources_.find(connect);
    if (it == sources_.end() || !it->second.active) return nullptr;
    Source& s = it->second;
    if (writes_.holdsTransaction(connect)) {
        // Written since, or about to be: the source's state is no longer the one remembered.
        s.remembered.clear();
        s.rememberedBytes = 0;
        s.lookups.clear();
        s.wholes.clear();
        return nullptr;
    }
    auto hit = s.remembered.find(key);
    return hit == s.remembered.end() ? nullptr : hit->second;
}

uint64_t ReadSnapshots::rememberIn(const std::string& connect) const {
    auto it = sources_.find(connect);
    if (it == sources_.end() || !it->second.active || writes_.holdsTransaction(connect)) return 0;
    return it->second.rememberedBytes < kRememberedBytes ? it->second.snapshot : 0;
}

void ReadSnapshots::remember(const std::string& connect, uint64_t snapshot, const std::string& key,
                             std::shared_ptr<const RememberedRows> rows) {
    auto it = sources_.find(connect);
    if (it == sources_.end() || !rows || snapshot == 0) return;
    Source& s = it->second;
    if (!s.active || s.snapshot != snapshot || writes_.holdsTransaction(connect)) return;
    const size_t bytes = rows->bytes + key.size();
    if (s.rememberedBytes + bytes > kRememberedBytes) return;
    if (s.remembered.emplace(key, std::move(rows)).second) s.rememberedBytes += bytes;
}

const WholeTable* ReadSnapshots::whole(const std::string& connect, const std::string& shape) {
    auto it = sources_.find(connect);
    if (it == sources_.end() || !it->second.active || writes_.holdsTransaction(connect)) return nullptr;
    auto hit = it->second.wholes.find(shape);
    return hit == it->second.wholes.end() || !hit->second ? nullptr : &*hit->second;
}

bool ReadSnapshots::readWholeNow(const std::string& connect, const std::string& shape) {
    auto it = sources_.find(connect);
    if (it == sources_.end() || !it->second.active || writes_.holdsTransaction(connect)) return false;
    Source& s = it->second;
    if (s.wholes.count(shape) || s.rememberedBytes >= kRememberedBytes) return false;
    return ++s.lookups[shape] == WholeTable::kLookupsFirst;
}

void ReadSnapshots::keepWhole(const std::string& connect, uint64_t snapshot, const std::string& shape,
                              std::optional<WholeTable> table) {
    auto it = sources_.find(connect);
    if (it == sources_.end() || snapshot == 0) return;
    Source& s = it->second;
    if (!s.active || s.snapshot != snapshot || writes_.holdsTransaction(connect)) return;
    if (table && s.rememberedBytes + table->bytes > kRememberedBytes) table.reset();
    if (table) s.rememberedBytes += table->bytes;
    s.wholes[shape] = std::move(table);
}

void ReadSnapshots::transactionEnded() noexcept {
    if (open_ > 0) {
        // A statement still reads: its snapshots end with it.
        held_ = false;
        marked_ = false;
        return;
    }
    endAll();
}

}  // namespace ovd::engine
