// Statements a linked table keeps prepared on its source, one per SQL text,
// so a point read (or a write) repeated with new values binds and runs the
// statement again instead of preparing it anew.
//
// How to use it (reads and writes alike):
//
//   StatementCache::Lease st = cache.take(connection, sql);  // prepared once
//   st->bindInt64(1, id);                                     // bind this run's values
//   st->execute();
//   ... read it (a BlockCursor on *st), or check rowCount() ...
//   // the lease going out of scope gives the statement back for the next run
//
// A lease is the caller's alone until it ends, so two cursors of one table
// (a self-join) never share a statement: the second gets one of its own. A
// statement whose use failed is dropped with lease.discard() rather than kept.
// Statements are kept per connection: a connection the pool replaced (lost,
// reconnected) takes its old statements with it on the next take(). The
// cache holds its connections alive until their statements are freed, as a
// statement must go before the connection that owns it.
//
// Not thread-safe: a cache belongs to its linked table, used by the thread of
// the SQLite connection (a scan's worker thread holds a lease, never the cache).
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <string>

#include "odbc/odbc.hpp"

namespace ovd::engine {

class StatementCache {
public:
    // How many distinct statements are kept at most; the least recently used goes first.
    explicit StatementCache(size_t capacity = 8) : capacity_(capacity) {}
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;
    ~StatementCache() { clear(); }

    class Lease {
    public:
        Lease() = default;
        Lease(Lease&& other) noexcept { *this = std::move(other); }
        Lease& operator=(Lease&& other) noexcept;
        ~Lease() { giveBack(); }
        odbc::Statement* operator->() const noexcept { return statement_.get(); }
        odbc::Statement& operator*() const noexcept { return *statement_; }
        explicit operator bool() const noexcept { return statement_ != nullptr; }
        // Whether this run's statement was prepared by take() (false: reused).
        bool fresh() const noexcept { return fresh_; }
        // Frees the statement instead of keeping it (after a failure).
        void discard() noexcept;

    private:
        friend class StatementCache;
        void giveBack() noexcept;
        StatementCache* cache_ = nullptr;
        std::shared_ptr<odbc::Connection> connection_;
        std::string sql_;
        std::unique_ptr<odbc::Statement> statement_;
        bool fresh_ = false;
    };

    // A statement for `sql` prepared on `connection`: a kept one when there is
    // one, else a new one, prepared now. Throws odbc::OdbcError.
    Lease take(const std::shared_ptr<odbc::Connection>& connection, const std::string& sql);
    // Frees every kept statement (before the connections may close).
    void clear() noexcept;
    size_t size() const noexcept { return kept_.size(); }

private:
    struct Kept {
        std::shared_ptr<odbc::Connection> connection;  // outlives the statement below
        std::string sql;
        std::unique_ptr<odbc::Statement> statement;
    };
    void keep(std::shared_ptr<odbc::Connection> connection, std::string sql,
              std::unique_ptr<odbc::Statement> statement) noexcept;
    size_t capacity_;
    std::list<Kept> kept_;  // most recently given back first
};

}  // namespace ovd::engine
