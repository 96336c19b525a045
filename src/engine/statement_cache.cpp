/*
 * Keeps a small least-recently-used pool of prepared ODBC statements, keyed by connection and SQL
 * text. take() removes a matching statement from the list, or prepares a new one, and hands it out
 * in a Lease. The Lease's destructor or move-assignment closes its cursor and returns it through
 * keep(), which puts it at the front and trims to capacity. discard() frees a lease's statement
 * instead of returning it.
 */
#include "engine/statement_cache.hpp"

#include <utility>

namespace ovd::engine {

StatementCache::Lease& StatementCache::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        // A statement this lease already holds goes back to the cache before the other lease's is
        // taken over.
        giveBack();
        cache_ = std::exchange(other.cache_, nullptr);
        connection_ = std::move(other.connection_);
        sql_ = std::move(other.sql_);
        statement_ = std::move(other.statement_);
        fresh_ = other.fresh_;
    }
    return *this;
}

void StatementCache::Lease::discard() noexcept {
    statement_.reset();
    connection_.reset();
    cache_ = nullptr;
}

void StatementCache::Lease::giveBack() noexcept {
    if (cache_ && statement_) {
        // An open result would meet the next run: close it first.
        statement_->closeCursor();
        // keep() is noexcept and swallows allocation failure, so giving back from a destructor
        // never throws.
        cache_->keep(std::move(connection_), std::move(sql_), std::move(statement_));
    }
    discard();
}

StatementCache::Lease StatementCache::take(const std::shared_ptr<odbc::Connection>& connection,
                                           const std::string& sql) {
    Lease lease;
    for (auto it = kept_.begin(); it != kept_.end();) {
        // Entries on another connection are erased as the walk passes them; entries after a hit
        // stay until a later take().
        if (it->connection != connection) {
            // Prepared on a connection the pool has since replaced.
            it = kept_.erase(it);
            continue;
        }
        if (it->sql == sql) {
            lease.statement_ = std::move(it->statement);
            kept_.erase(it);
            break;
        }
        ++it;
    }
    if (!lease.statement_) {
        lease.statement_ = std::make_unique<odbc::Statement>(*connection);
        // If prepare throws, the lease has no cache_ yet, so its destructor frees the statement
        // rather than keeping it.
        lease.statement_->prepare(sql);
        lease.fresh_ = true;
    }
    lease.cache_ = this;
    lease.connection_ = connection;
    lease.sql_ = sql;
    return lease;
}

void StatementCache::keep(std::shared_ptr<odbc::Connection> connection, std::string sql,
                          std::unique_ptr<odbc::Statement> statement) noexcept {
    try {
        kept_.push_front(Kept{std::move(connection), std::move(sql), std::move(statement)});
        while (kept_.size() > capacity_) kept_.pop_back();
    } catch (...) {
        // Out of memory: the statement is freed instead of kept.
    }
}

void StatementCache::clear() noexcept { kept_.clear(); }

}  // namespace ovd::engine
