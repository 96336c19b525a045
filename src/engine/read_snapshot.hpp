// One state of each source per SQLite statement and per SQLite transaction.
//
// SQLite reads a table of its own at one snapshot for the whole of a
// statement, and for the whole of a transaction; a report that reads several
// linked tables, or one table twice (a join, a subquery, an OR answered by
// one scan per term), must see one state of the source in the same way. So
// the first read of a source in a statement begins a read transaction there
// (REPEATABLE READ on the servers, a read transaction on an SQLite source),
// and the statement's later reads of that source share it. It ends when the
// statement's last cursor closes, or, inside an explicit SQLite transaction,
// when that transaction ends.
//
// A statement that reads its source once is one state already: a lookup of
// one row by key, alone on the connection, in a statement whose program (as
// SQLite compiled it) scans a linked table at one place only, runs outside a
// transaction and costs no round trip more. Should the statement read that
// source again after all (that one place run again, inside a loop), the
// lookup is read again inside the snapshot the rest reads, and a statement
// whose two reads would disagree fails rather than answer from two states.
//
// SQLite tells a virtual table when a transaction that writes it ends, but
// not when one that only reads does. A transaction's snapshot is therefore
// tied to a read of the connection's temporary schema, made when the
// snapshot begins: SQLite ends that read with the transaction, so a later
// statement finds it gone and begins afresh. (A new transaction that reads
// the temporary schema itself before its first linked table keeps the
// earlier snapshot; see the README.)
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/pushdown.hpp"
#include "engine/source.hpp"
#include "engine/sqlite_api.hpp"
#include "odbc/odbc.hpp"

namespace ovd::engine {

class WriteSession;

// A lookup of one row read outside a snapshot: what to send again, and what came back.
struct LoneRead {
    std::string table;  // the linked table, for the message
    std::string sql;
    std::vector<PushedValue> params;
    bool found = false;
    std::vector<std::optional<std::string>> cells;
};

// Binds the values of a scan's statement, in order.
void bindPushed(odbc::Statement& st, const std::vector<PushedValue>& params);

class ReadSnapshots {
public:
    ReadSnapshots(sqlite3* db, SourcePool& pool, WriteSession& writes) : db_(db), pool_(pool), writes_(writes) {}
    ReadSnapshots(const ReadSnapshots&) = delete;
    ReadSnapshots& operator=(const ReadSnapshots&) = delete;
    ~ReadSnapshots() { endAll(); }

    // A cursor of this SQLite connection opened or closed; the last one
    // closing ends the statement, and with it its snapshots unless a
    // transaction keeps them.
    void opened() noexcept { ++open_; }
    void closed() noexcept;

    // Before a scan of the source reads: begins the source's snapshot where
    // the statement or transaction needs one. `oneRow`: the scan asks for
    // one row by its key. True when the scan reads outside any snapshot (a
    // lone lookup), which then tells what it read (lone()).
    bool beforeRead(const std::string& connect, const std::shared_ptr<odbc::Connection>& conn, bool oneRow);
    void lone(const std::string& connect, LoneRead read);

    // The SQLite transaction ended (commit or rollback): so do its snapshots.
    void transactionEnded() noexcept;

private:
    struct Source {
        std::shared_ptr<odbc::Connection> conn;
        bool active = false;          // a read transaction is open at the source
        std::vector<LoneRead> lone;   // lookups read before it began
    };
    void begin(const std::string& connect, Source& s);
    void validate(Source& s);
    void end(const std::string& connect, Source& s) noexcept;
    void endAll() noexcept;
    bool anyActive() const noexcept;
    // Whether the snapshots held are still those of the SQLite transaction
    // running now.
    bool sameTransaction() const;
    void markTransaction();
    // Whether the statement running now scans linked tables at one place of
    // its program only (false when that cannot be told).
    bool scansOnce();

    sqlite3* db_;
    SourcePool& pool_;
    WriteSession& writes_;
    int open_ = 0;
    std::map<std::string, Source> sources_;  // by connect string
    bool held_ = false;    // kept past the statement by an explicit transaction
    bool marked_ = false;  // the transaction's read of the temporary schema was made
    std::map<std::string, int> scanSites_;  // per statement text: its places that scan a virtual table
};

}  // namespace ovd::engine
