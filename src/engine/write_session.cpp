// The source transaction of one SQLite connection: begun with the first
// write, kept in step with SQLite's savepoints, committed or rolled back with
// SQLite's own, and refused from the moment the source dropped it.
#include "engine/table_writer.hpp"

#include <algorithm>

#include "engine/write_failures.hpp"

namespace ovd::engine {

void WriteSession::join(TableWriter& writer) {
    if (conn_ && writer.connect() != connect_)
        throw WriteError(SQLITE_ERROR, "One transaction writes to one data source: '" + writer.qualifiedName() +
                                           "' is linked to another data source than '" + firstTable_ +
                                           "', written earlier in this transaction. Commit or roll back first.");
    if (!conn_) {
        auto conn = pool_.connection(writer.connect());
        try {
            // Its reads, too, see one state of the source; a source that
            // locks the whole database gives the write lock now.
            conn->useSnapshotIsolation();
            conn->beginWrite();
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
        outcomeUnknown_ = false;
        batchMarked_ = false;
        levels_.clear();
    }
    if (std::find(writers_.begin(), writers_.end(), &writer) == writers_.end()) writers_.push_back(&writer);
}

void WriteSession::leave(TableWriter& writer) noexcept {
    std::erase(writers_, &writer);
    std::erase(holding_, &writer);
}

bool WriteSession::batching() const { return conn_ && levels_.empty() && !rolledBack_; }

void WriteSession::holding(TableWriter& writer) {
    if (std::find(holding_.begin(), holding_.end(), &writer) == holding_.end()) holding_.push_back(&writer);
}

void WriteSession::flush() {
    std::vector<TableWriter*> held = std::move(holding_);
    holding_.clear();
    for (size_t i = 0; i < held.size(); ++i) {
        try {
            held[i]->flush();
        } catch (...) {
            for (size_t j = i + 1; j < held.size(); ++j) held[j]->dropHeld();
            throw;
        }
    }
}

void WriteSession::runAtSource(const std::string& sql) {
    if (!control_) control_ = std::make_unique<odbc::Statement>(*conn_);
    control_->executeDirect(sql);
}

std::string WriteSession::lostWrites(const std::string& then) const {
    if (outcomeUnknown_)
        return "The COMMIT of this transaction reached the data source, but its answer was lost (" +
               rolledBack_.value_or("") +
               "): the data source may or may not have committed its writes. Check the rows at the data source "
               "before running the transaction again. Roll back the transaction.";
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
    // Begun again after a failure rolled the source back.
    conn_->beginWrite();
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

void WriteSession::beforeRead(const std::string& connect) {
    if (!conn_ || connect != connect_) return;
    // A read sees the writes made before it.
    flush();
    if (!rolledBack_)
        if (auto why = lostReason(false)) lose(*why);
    if (rolledBack_) throw WriteError(SQLITE_ERROR, lostWrites(". Roll back the transaction and start again."));
}

void WriteSession::readFailed(const std::string& connect, const odbc::OdbcError& e) {
    if (conn_ && connect == connect_) failed(e);
}

void WriteSession::wrote() {
    wroteSinceBegin_ = true;
    for (Level& l : levels_)
        if (!l.atSource) l.uncovered = true;
}

void WriteSession::markBatch() {
    const bool stacks = conn_->profile().product.product == odbc::Product::PostgreSQL;
    runAtSource(stacks && batchMarked_ ? "RELEASE SAVEPOINT ovd_batch; SAVEPOINT ovd_batch" : "SAVEPOINT ovd_batch");
    batchMarked_ = true;
}

bool WriteSession::stillUsable() {
    try {
        runAtSource("SELECT 1");
        control_->closeCursor();
        return true;
    } catch (const odbc::OdbcError& probe) {
        if (isBroken(probe) || lostReason(true)) lose("the connection to the data source was lost: " + messageOf(probe));
        return false;
    }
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
    batchMarked_ = false;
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
    // Each source undoes a refused write alone (psqlODBC sets a savepoint
    // around each statement it sends), and SQLite then rolls the statement
    // back to its own savepoint, which reaches the source as ROLLBACK TO.
    // Only a failure that ends the source's whole transaction ends it here.
    // A driver set to leave that to the server (psqlODBC's rollback of the
    // whole transaction on an error) leaves one the server refuses from now
    // on, whose COMMIT would end it as a rollback: a trivial statement tells.
    if (!endsTransaction(e, conn_->profile().product.product) && stillUsable()) return;
    if (rolledBack_) return;
    rollbackWhole("a write failed, and the data source ends the whole transaction after such a failure: " +
                      messageOf(e),
                  wroteSinceBegin_);
}

void WriteSession::sync() {
    if (!conn_ || committed_) return;
    flush();
    // Some drivers answer a COMMIT on a connection that failed with success,
    // having no transaction left to end: ask first.
    if (!rolledBack_ && wroteSinceBegin_)
        if (auto why = lostReason(true)) lose(*why);
    if (rolledBack_) throw WriteError(SQLITE_ERROR, lostWrites(", and nothing was committed. Roll back the transaction."));
    try {
        conn_->commit();
    } catch (const odbc::OdbcError& e) {
        const bool wrote = wroteSinceBegin_;
        // The connection failed with the COMMIT sent: the source may have
        // committed before its answer was lost, or not. Only a refusal the
        // source gave is a rollback.
        if (wrote && (isBroken(e) || lostReason(true))) {
            lose(messageOf(e));
            outcomeUnknown_ = true;
            throw WriteError(SQLITE_ERROR, lostWrites(""));
        }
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
    } catch (const odbc::OdbcError&) {
        // A connection whose transaction did not end as asked is not used again.
        pool_.forget(connect_);
    } catch (...) {
        pool_.forget(connect_);
    }
    try {
        conn_->setAutocommit(true);
    } catch (...) {
        // A connection left in an unknown state is not used again.
        pool_.forget(connect_);
    }
    for (TableWriter* w : writers_) w->end();
    writers_.clear();
    holding_.clear();
    levels_.clear();
    batchMarked_ = false;
    control_.reset();
    conn_.reset();
    connect_.clear();
    rolledBack_.reset();
    outcomeUnknown_ = false;
}

void WriteSession::commit() noexcept { end(true); }

void WriteSession::rollback() noexcept { end(false); }

void WriteSession::savepoint(int level) {
    if (!conn_) return;
    flush();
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
        rollbackWhole("the data source has no savepoints, so a failed statement or a ROLLBACK TO could not be "
                      "undone alone",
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

}  // namespace ovd::engine
