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
//
// Within one snapshot a statement the source runs again returns the same
// rows. SQLite runs a join as nested loops, looking the inner table up once
// per outer row, mostly by keys it asked for before: such a small result is
// remembered for the rest of the snapshot and handed back without a round
// trip. Nothing is remembered once this connection writes to the source
// (the snapshot no longer holds the source's state as the writes left it),
// and the memory it takes is bounded (see kRememberedBytes).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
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

// The rows of one small result, as the driver handed them: each column's
// kind, and every cell row by row (nullopt for a null).
struct RememberedRows {
    std::vector<odbc::ValueKind> kinds;
    std::vector<std::optional<std::string>> cells;
    size_t rows = 0;
    size_t bytes = 0;
    // A result of more rows is read from the source each time.
    static constexpr size_t kMaxRows = 256;
};
// What a snapshot remembers of all its results together; past it, results
// are read from the source each time as if nothing were remembered.
inline constexpr size_t kRememberedBytes = size_t{32} << 20;

// A table read whole once a statement looked it up by many whole numbers
// of one column (the inner side of a join on that column): its rows by that
// column's value. A value no row holds has no rows.
struct WholeTable {
    int column = -1;
    std::unordered_map<int64_t, std::shared_ptr<RememberedRows>> rows;
    std::shared_ptr<RememberedRows> none;  // no rows, the result's kinds
    size_t bytes = 0;
    // Lookups asked one by one before the table is read whole, and the most
    // rows it is read whole with (past them it is read by lookups as before).
    static constexpr int kLookupsFirst = 32;
    static constexpr size_t kMaxRows = 100000;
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

    // The rows the statement `key` returned earlier in the source's snapshot
    // running now; nullptr when it did not run, or its rows may have changed.
    std::shared_ptr<const RememberedRows> remembered(const std::string& connect, const std::string& key);
    // Which snapshot a read starting now may remember its rows in (0: none).
    uint64_t rememberIn(const std::string& connect) const;
    // Remembers a result read to its end within snapshot `snapshot`; a
    // snapshot that has ended since, or one full, takes nothing.
    void remember(const std::string& connect, uint64_t snapshot, const std::string& key,
                  std::shared_ptr<const RememberedRows> rows);
    // The statement `shape` (a SELECT without conditions) read whole for
    // lookups of one column, in the snapshot running now; nullptr when not.
    const WholeTable* whole(const std::string& connect, const std::string& shape);
    // Counts a lookup of `shape` by a whole number: true once, when enough
    // were asked that reading the table whole would cost less.
    bool readWholeNow(const std::string& connect, const std::string& shape);
    // What a read whole gave (nullopt: too much to keep; its lookups go on
    // one by one).
    void keepWhole(const std::string& connect, uint64_t snapshot, const std::string& shape,
                   std::optional<WholeTable> table);

private:
    struct Source {
        std::shared_ptr<odbc::Connection> conn;
        bool active = false;          // a read transaction is open at the source
        std::vector<LoneRead> lone;   // lookups read before it began
        uint64_t snapshot = 0;        // which one is open (a number never used again)
        std::unordered_map<std::string, std::shared_ptr<const RememberedRows>> remembered;
        size_t rememberedBytes = 0;
        std::unordered_map<std::string, int> lookups;  // by shape: lookups by a whole number
        std::unordered_map<std::string, std::optional<WholeTable>> wholes;  // by shape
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
    uint64_t snapshots_ = 0;  // snapshots begun on this connection
};

}  // namespace ovd::engine
