// Writes through linked tables: INSERT, UPDATE and DELETE sent to the source
// by key with bound parameters, inside one ODBC transaction per SQLite
// transaction.
//
// A write transaction starts when SQLite begins one on a linked table whose
// writes are on (write_settings.hpp). From then on every scan of the table
// also fetches the key columns and keeps the values of each row SQLite names
// for a change, so that UPDATE and DELETE find the row by its key and compare
// the columns they read: a row changed at the source since it was read
// matches nothing and the write fails as a write conflict, changing nothing.
//
// The source's transaction commits when SQLite syncs its own, so a source that
// refuses the commit fails SQLite's COMMIT as well; it rolls back with
// SQLite's rollback, and SQLite savepoints become savepoints at the source
// when something is written under them. One transaction writes to one data
// source (one connection); a write to a second is refused, since the two could
// not commit as one.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/date_text.hpp"
#include "engine/source.hpp"
#include "engine/source_liveness.hpp"
#include "engine/sqlite_api.hpp"
#include "engine/sqlite_util.hpp"
#include "odbc/driver_profile.hpp"
#include "odbc/odbc.hpp"

namespace ovd::engine {

// A refusal or failure of a write, with the SQLite result code to return;
// the module's barrier hands both to SQLite as it does any sql::Failure.
class WriteError : public sql::Failure {
public:
    using sql::Failure::Failure;
};

// A value as a scan read it from the source.
struct ReadValue {
    enum class Kind : unsigned char { Unread, Null, Integer, Real, Text, Blob };
    Kind kind = Kind::Unread;
    int64_t integer = 0;
    double real = 0;
    std::string bytes;  // text or binary
    // The value as the source's own exact text of it, where the scan read it
    // so (an SQLite source's tagged values): writes compare that text.
    std::string exact;
};

class TableWriter;

// The source transaction of one SQLite connection.
class WriteSession {
public:
    explicit WriteSession(SourcePool& pool) : pool_(pool) {}
    WriteSession(const WriteSession&) = delete;
    WriteSession& operator=(const WriteSession&) = delete;

    // Writes need the reader's own decision for this SQLite connection, made
    // by a call that SQL stored in a file cannot make (ovd_allow_writes);
    // the output's updatable setting alone does not turn them on.
    void allow(bool on) noexcept { allowed_ = on; }
    bool allowed() const noexcept { return allowed_; }

    void join(TableWriter& writer);  // throws WriteError, odbc::OdbcError
    // Whether a write transaction is open on the source of the connect string.
    bool holdsTransaction(const std::string& connect) const noexcept { return conn_ && connect == connect_; }
    void leave(TableWriter& writer) noexcept;
    // The open connection, with the savepoints owed to SQLite set; throws
    // when an earlier failure rolled the source back.
    std::shared_ptr<odbc::Connection> beforeWrite();
    // A scan through the connect string is about to start: refused once the
    // source dropped this transaction (a new connection would not see its
    // writes). And a scan on the transaction's connection failed.
    void beforeRead(const std::string& connect);
    void readFailed(const std::string& connect, const odbc::OdbcError& e);
    // Something was written at the source.
    void wrote();
    // A write failed at the source.
    void failed(const odbc::OdbcError& e);
    void sync();
    // Whether a write may wait in a batch: the SQLite statement is its whole
    // transaction, so its end (sync) is the last moment to send it.
    bool batching() const;
    odbc::Product product() const { return conn_ ? conn_->profile().product.product : odbc::Product::Other; }
    // A writer holds writes not sent yet; they go before anything else
    // reaches the source (flushed) or go with a rollback.
    void holding(TableWriter& writer);
    void flush();
    // The one savepoint before a batch: set anew before each (MariaDB's
    // SAVEPOINT of a name in use moves it; PostgreSQL's stacks one more, so
    // the one before is released in the same round trip); a batch that went
    // wrong is undone to it. It is released with the transaction.
    void markBatch();
    void undoBatch() { runAtSource("ROLLBACK TO SAVEPOINT ovd_batch"); }
    void commit() noexcept;
    void rollback() noexcept;
    void savepoint(int level);
    void release(int level);
    void rollbackTo(int level);

private:
    struct Level {
        int level;
        bool atSource;   // a SAVEPOINT was set for it at the source
        bool uncovered;  // written under it with no savepoint at the source
        bool wroteBefore;  // the transaction had written when it was set
    };
    void runAtSource(const std::string& sql);
    // After a failed statement: whether the source still takes statements
    // in this transaction.
    bool stillUsable();
    bool allowed_ = false;
    // The connection failed: the source dropped the transaction with it.
    void lose(const std::string& reason);
    // Why the transaction's connection no longer holds it, if it does not.
    std::optional<std::string> lostReason(bool ask);
    std::string lostWrites(const std::string& then) const;
    // Rolls the source back whole; when that undid writes SQLite still
    // counts on, the rest of the transaction is refused.
    void rollbackWhole(const std::string& reason, bool lostEarlierWrites);
    void end(bool commit) noexcept;

    SourcePool& pool_;
    std::shared_ptr<odbc::Connection> conn_;
    std::unique_ptr<odbc::Statement> control_;  // SAVEPOINT, RELEASE, ROLLBACK TO
    std::string connect_;
    std::string firstTable_;
    std::vector<TableWriter*> writers_;
    std::vector<TableWriter*> holding_;  // with writes not sent yet
    std::vector<Level> levels_;
    std::map<std::string, bool> savepointsWork_;  // per connect string, once tried
    bool committed_ = false;
    bool wroteSinceBegin_ = false;
    std::optional<std::string> rolledBack_;  // why the source was rolled back
    bool outcomeUnknown_ = false;            // the COMMIT's answer was lost
    bool batchMarked_ = false;               // the savepoint before a batch is set
    SourceIdentity identity_;                // what the transaction began on
};

// What a writer knows of its linked table: its own copy, so the writer holds
// nothing that points into the table; a rename tells it (TableWriter::renamed).
struct WriteTarget {
    sqlite3* db = nullptr;
    std::string schema;
    std::string name;
    std::string connect;
    std::string sourceTable;
    std::vector<SourceColumn> columns;
    std::vector<int> keyColumns;  // positions; empty when the table has no key index
    bool rowidIdentity = false;   // a row's identity is its rowid, else the bytes of a hidden column
};

class TableWriter {
public:
    TableWriter(WriteSession& session, WriteTarget target) : session_(session), t_(std::move(target)) {}
    ~TableWriter();
    TableWriter(const TableWriter&) = delete;
    TableWriter& operator=(const TableWriter&) = delete;

    // SQLite begins a write transaction on the table: refused while writes are off.
    void begin();
    bool active() const noexcept { return active_; }
    const std::string& name() const noexcept { return t_.name; }
    // The name as a reader tells it apart: with its database's name unless
    // that is the main one ("other.z_orders" beside "z_orders").
    std::string qualifiedName() const { return t_.schema == "main" ? t_.name : t_.schema + "." + t_.name; }
    const std::string& connect() const noexcept { return t_.connect; }
    // The linked table took a new name.
    void renamed(std::string name) { t_.name = std::move(name); }
    // The transaction ended: forget what was read for it.
    void end() noexcept;
    void forgetRows() noexcept;

    // While active, scans fetch these columns even when the query does not.
    bool needsColumn(size_t column) const;
    // Keeps the current row of a scan for a later UPDATE or DELETE of the row
    // of that identity. resultColumn maps table columns to result columns (-1:
    // not read); resultTagged says which came tagged with their kind.
    void remember(const std::string& identity, const odbc::BlockCursor& rows, const std::vector<int>& resultColumn,
                  const std::vector<bool>& resultTagged);

    // xUpdate: argv as SQLite passes it.
    void update(int argc, sqlite3_value** argv, sqlite3_int64* rowid);
    // Sends the writes held in a batch (write_batch.cpp); drops them.
    void flush();
    void dropHeld() noexcept;

private:
    struct SourceShape {
        std::string from;                               // quoted source table
        std::vector<std::string> quoted;                // quoted column names
        std::vector<odbc::Statement::ParamType> types;  // per column, as the source reports them
        std::vector<std::optional<DateColumn>> dates;   // per column: a server's date, time or timestamp
        bool countsChangedRows = false;                 // an UPDATE reports rows changed, not matched
        bool textByBytes = false;      // "=" on text ignores letter case or trailing blanks
        bool emptyColumnList = false;  // "() VALUES ()" instead of DEFAULT VALUES
    };
    // One column's part of a write's WHERE.
    struct Term {
        size_t column;
        bool null;   // IS NULL
        bool bytes;  // compared character for character
        bool plain;  // "= ?"
        bool exact;  // the source's exact text of it "= ?"
    };
    std::vector<Term> terms(const std::vector<ReadValue>& old) const;
    // What a term adds to a statement's signature.
    static char termCode(const Term& t) { return t.null ? 'N' : t.bytes ? 'B' : t.exact ? (t.plain ? 'K' : 'X') : '='; }
    const SourceShape& shape(const std::shared_ptr<odbc::Connection>& conn);
    // The row kept for the identity SQLite names; refused when there is none.
    std::vector<ReadValue>& old(sqlite3_value* id);
    std::string identityText(sqlite3_value* id) const;
    // The WHERE of a write and the values it binds both walk the one list of
    // terms, so the text and the values cannot disagree.
    std::string whereClause(const std::vector<ReadValue>& old, std::string& signature) const;
    void bindWhere(odbc::Statement& st, SQLUSMALLINT& index, const std::vector<ReadValue>& old) const;
    bool compared(size_t column) const;
    std::string keyText(const std::vector<ReadValue>& row) const;
    void insert(sqlite3_value** values, sqlite3_int64* rowid);
    // values: per column, the new value of each column in `set`.
    void change(const std::vector<ReadValue>& old, const std::vector<size_t>& set, sqlite3_value* const* values);
    // Runs an OdbcError of the source through the session, as a write's.
    [[noreturn]] void failedWith(const odbc::OdbcError& e);

    // Writes of one statement held to go as one statement per batch: an
    // UPDATE that sets the same values on every row of it, or a DELETE.
    struct Held {
        std::vector<ReadValue> old;
    };
    struct Batch {
        bool deleting = false;
        std::string signature;                   // the WHERE's terms, the same for every row
        std::vector<size_t> set;                 // the columns set (UPDATE)
        std::vector<sqlite3_value*> values;      // per column: a copy of the value set, or null
        std::vector<Held> rows;
    };
    bool hold(const std::vector<ReadValue>& old, const std::vector<size_t>* set, sqlite3_value** values);
    void sendBatch();
    void replayBatch(Batch& b);
    SQLLEN matchingRows(odbc::Connection& conn, const Batch& b, const std::string& where);
    void freeBatch() noexcept;
    void remove(const std::vector<ReadValue>& old);
    void apply(int argc, sqlite3_value** argv, sqlite3_int64* rowid);
    void refuseConflictMode(bool inserting) const;
    void bindValue(odbc::Statement& st, SQLUSMALLINT index, size_t column, sqlite3_value* v) const;
    odbc::Statement& statement(odbc::Connection& conn, const std::string& signature, const std::string& sql);
    // Runs a prepared write: the rows it touched.
    SQLLEN execute(odbc::Statement& st);
    void expectOne(SQLLEN changed, const std::vector<ReadValue>& old) const;
    SQLLEN matching(odbc::Connection& conn, const std::vector<ReadValue>& old);

    WriteSession& session_;
    WriteTarget t_;
    bool active_ = false;
    std::shared_ptr<odbc::Connection> shapeConn_;  // the connection the shape and statements belong to
    std::optional<SourceShape> shape_;
    std::unordered_map<std::string, std::unique_ptr<odbc::Statement>> statements_;  // by signature
    std::unordered_map<std::string, std::vector<ReadValue>> rows_;                   // by identity
    Batch batch_;
    sqlite3_int64 nextRowid_ = 0;
};

// Runs a write hook. Its refusals (WriteError) and driver failures reach
// SQLite through the module's barrier (c_boundary.hpp), as every other
// failure does.
template <typename Body>
int writeHook(sqlite3_vtab*, Body&& body) {
    body();
    return SQLITE_OK;
}

}  // namespace ovd::engine
