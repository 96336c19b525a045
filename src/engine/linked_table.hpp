// The parts of the "odbc" virtual-table module shared by its files: the
// linked table and its cursor, the plan xBestIndex hands to xFilter, and the
// steps of a scan. Only the module's own files include it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/dialect.hpp"
#include "engine/functions.hpp"
#include "engine/key_lookup.hpp"
#include "engine/pushdown.hpp"
#include "engine/read_ahead.hpp"
#include "engine/read_snapshot.hpp"
#include "engine/source.hpp"
#include "engine/source_read.hpp"
#include "engine/sqlite_api.hpp"
#include "engine/statement_cache.hpp"
#include "engine/table_writer.hpp"
#include "odbc/driver_profile.hpp"
#include "odbc/odbc.hpp"

namespace ovd::engine::linked {

inline constexpr double kUnknownRows = 1'000'000.0;
inline constexpr double kRoundTripCost = 1000.0;
inline constexpr SQLULEN kBlockRows = 1024;

struct ModuleData {
    std::shared_ptr<SourcePool> pool;
    std::unique_ptr<WriteSession> writes;  // the source transaction of this SQLite connection
    std::unique_ptr<ReadSnapshots> snapshots;  // the state of each source its statements read
};

struct LinkedTable {
    sqlite3_vtab base{};  // must stay first
    sqlite3* db = nullptr;
    ModuleData* module = nullptr;
    std::string schema;
    std::string name;
    std::string connect;
    std::string sourceTable;
    std::vector<SourceColumn> columns;
    std::vector<int> keyColumns;  // column positions of the key index
    std::string fromClause;       // the source table, quoted; resolved on the first scan
    // The same as read when the table was linked, shown until then.
    std::string linkedFrom;
    std::string linkedName;
    std::string linkedQuote;
    odbc::ProductTraits linkedProduct;
    // What is known of the source's product: its own answer once the table
    // has met it, else the one read when it was linked.
    const odbc::ProductTraits& product() const { return fromClause.empty() ? linkedProduct : profile.product; }
    std::unique_ptr<TableWriter> writer;
    odbc::TableRef ref;           // the source table, as the catalogue names it
    odbc::DriverProfile profile;  // what is known of the source's driver and product
    std::string quote;            // its identifier quote character (" " when none)
    // The statements of this table's scans, kept prepared (see StatementCache).
    StatementCache statements;
    bool retryNoted = false;      // a refused condition was reported for this table
    // How the source orders each column; read on the first scan that needs it.
    bool ordersRead = false;
    std::vector<SourceOrder> orders;
    // What planning goes by until then: the orders stored when the table was
    // linked (or a guess from the types for an older output), so that
    // compiling a statement never waits for the source.
    std::vector<SourceOrder> plannedOrders;
    const std::vector<SourceOrder>& ordersForPlan() const { return ordersRead ? orders : plannedOrders; }
    // The hidden key columns follow the table's own when the table offers them.
    bool keyOffered = false;
    KeyRecipe keyRecipe;
    // What identifies a row to SQLite in every scan (see RowIdentity), and
    // whether every row has one: a key that may hold nulls (a unique index)
    // gives rows with a null in it an identity of their own in each scan,
    // good for writing the row just read, not for telling rows apart across scans.
    RowIdentity identity = RowIdentity::None;
    bool identityFirm = false;
    mutable uint64_t looseIdentities = 0;  // counts the identities given to rows with a null in their key

    int keyColumn() const { return static_cast<int>(columns.size()); }
    int changeKeyColumn() const { return keyColumn() + 1; }
    int prefixColumn() const { return keyColumn() + 2; }
    bool isHidden(int i) const { return keyOffered && i >= keyColumn() && i <= prefixColumn(); }
    // The hidden column holding a row's identity, last of all (RowIdentity::Column).
    int identityColumn() const { return keyColumn() + (keyOffered ? kKeyHiddenColumns : 0); }
    bool isIdentity(int i) const { return identity == RowIdentity::Column && i == identityColumn(); }
    // The table column SQLite's column number names: the rowid (-1) is the
    // key column where the key is the rowid.
    int tableColumn(int i) const { return i < 0 && identity == RowIdentity::Rowid ? keyColumns[0] : i; }
};

// How one table column's value goes from the result to SQLite; chosen once
// per scan from what the result holds and the kind SQLite gets.
enum class Read : uint8_t {
    Absent,         // not in the result: null
    Integer,
    IntegerAsReal,  // an integer in a column SQLite reads as real
    Real,
    Single,         // single precision: the digits the source shows
    Number,         // text in a number column: its number when it reads as one
    Date,           // text of a date or time, its fraction tidied
    Text,
    Blob,
    Tagged          // text that names the value's kind (SQLite sources)
};

struct ColumnRead {
    Read how = Read::Absent;
    bool wantInteger = false;  // Number: a whole number stays an integer
    bool single = false;       // Number: single precision
    Affinity affinity = Affinity::Blob;  // Tagged: what the declared type makes of the value
    size_t place = 0;          // the column's place in the result
};

struct LinkCursor {
    sqlite3_vtab_cursor base{};  // must stay first
    std::shared_ptr<odbc::Connection> connection;
    StatementCache::Lease statement;
    // The scan's rows: a cursor read on this thread, or one read ahead on a
    // worker (never both). Both go before the statement they read.
    std::unique_ptr<odbc::BlockCursor> rows;
    std::unique_ptr<ReadAhead> ahead;
    // Or the rows of the same statement read earlier in the snapshot (see
    // ReadSnapshots::remembered), handed back from memory.
    std::shared_ptr<const RememberedRows> memo;
    size_t memoAt = SIZE_MAX;
    // The rows of this scan as they come, to be remembered once read to the
    // end (dropped when the scan ends early or grows too long).
    struct Capture {
        uint64_t snapshot = 0;
        std::string key;
        std::shared_ptr<RememberedRows> rows;
    };
    std::optional<Capture> capture;
    // The plan of the last filter and the SELECT made for it: SQLite filters
    // one cursor again and again with one plan (the inner side of a join),
    // and the SELECT depends on nothing else that changes outside a write
    // transaction (see selectList).
    struct LastFilter;
    std::unique_ptr<LastFilter> last;
    bool readToEnd = false;  // the source said there are no more rows
    bool oneRow = false;     // the conditions sent let the source return one row at most
    std::vector<int> resultColumn;  // per table column: its place in the result, or -1
    std::vector<bool> resultTagged; // per table column: read tagged (see `tagged`)
    std::vector<ColumnRead> reads;  // per table column: how its values reach SQLite
    bool trimDates = true;          // tidy the fractions of dates formatted by the driver
    // Values come tagged with their kind (an SQLite source): exact, where the
    // driver's own reading of a real keeps 15 digits; writes compare them so.
    bool tagged = false;
    std::string scratch;            // reused for long text values
    bool eof = true;
    uint64_t position = 0;   // the current row's place in this scan
    uint64_t uncounted = 0;  // rows fetched since the pool's statistics last heard
    // The row whose values a write transaction kept (its place), so that a
    // row asked for its identity again is not kept twice.
    uint64_t keptAt = UINT64_MAX;
    std::string identity;  // the identity of the row at identityAt
    uint64_t identityAt = UINT64_MAX;
    std::string prefix;  // the change key's leading text this scan was asked for
    bool prefixGiven = false;
    std::string key;     // reused for the key of the current row
    mutable std::vector<std::string> blobs;  // per table column: a tagged blob's bytes

    bool scanning() const noexcept { return rows || ahead || memo; }
    size_t columnCount() const {
        return memo ? memo->kinds.size() : ahead ? ahead->columnCount() : rows->columnCount();
    }
    odbc::ValueKind kind(size_t place) const {
        return memo ? memo->kinds[place] : ahead ? ahead->kind(place) : rows->kind(place);
    }
    bool next() {
        const bool more = memo ? ++memoAt < memo->rows : ahead ? ahead->next() : rows && rows->next();
        if (!more) readToEnd = true;
        return more;
    }
    odbc::BlockCursor::Cell cell(size_t place) const noexcept {
        if (memo) {
            const auto& c = memo->cells[memoAt * memo->kinds.size() + place];
            return c ? odbc::BlockCursor::Cell{c->data(), c->size()} : odbc::BlockCursor::Cell{};
        }
        return ahead ? ahead->cell(place) : rows->cell(place);
    }
    // Ends the scan: the worker stops, and the statement goes back to its
    // table for the next scan when it was read to its end; one left part-read
    // (SQLite stopped early) or failed is freed, as some drivers carry on
    // where it stopped when it runs again. A lookup by key that SQLite left
    // after its row (an UPDATE or DELETE by key stops there) asks for the end
    // first: the row is already with the client, so that costs no round trip
    // and keeps the statement prepared for the next lookup.
    void endScan(bool keep = true) noexcept {
        if (keep && !readToEnd && oneRow && rows) {
            try {
                if (rows->next()) keep = false;
                else readToEnd = true;
            } catch (...) {
                keep = false;
            }
        }
        ahead.reset();
        rows.reset();
        memo.reset();
        memoAt = SIZE_MAX;
        capture.reset();
        if (!keep || !readToEnd) statement.discard();
        statement = {};
        readToEnd = false;
        oneRow = false;
    }
};

inline LinkedTable* tableOf(sqlite3_vtab* v) { return reinterpret_cast<LinkedTable*>(v); }
inline LinkCursor* cursorOf(sqlite3_vtab_cursor* c) { return reinterpret_cast<LinkCursor*>(c); }

// ---- a failed scan (linked_table.cpp); failures themselves reach SQLite
// through the barrier of c_boundary.hpp
void forgetIfBroken(LinkedTable* t, const odbc::OdbcError& e);
void countRows(LinkCursor* cur, LinkedTable* t);
void failScan(LinkCursor* cur, LinkedTable* t, const odbc::OdbcError& e);
// After the cursor moved to a row (or past the last): the row joins what the
// scan captures, and a scan read to its end is remembered for its snapshot.
void captureRow(LinkCursor* cur, LinkedTable* t);
// Before a scan ends: a lookup SQLite left after its one row is asked for its
// end (no round trip, the row is with the client), so that it is remembered.
void settleCapture(LinkCursor* cur, LinkedTable* t) noexcept;

// ---- planning (scan_plan.cpp)
// The plan handed from xBestIndex to xFilter, as idxStr:
//   "<columns used, hex>/" then one entry per filter argument, in order:
//   "<op>:<column>," with op = the SQLite constraint code, or "L" / "O" for
//   the LIMIT and OFFSET values.
//   An IN list handed over whole is "I:<column>,"; a sort the source does
//   follows as "#<column>a," or "#<column>d," per ORDER BY term. idxStr
//   itself is the SQL the plan sends, for EXPLAIN QUERY PLAN to show, with
//   the plan after it in a comment: "SELECT ... /* plan <encoding> */".
struct Plan {
    uint64_t columnsUsed = 0;
    struct Arg {
        int op = 0;  // constraint code; kLimit / kOffset / kIn for those
        int column = -1;
    };
    std::vector<Arg> args;
    struct OrderTerm {
        int column = -1;
        bool descending = false;
    };
    std::vector<OrderTerm> order;  // ORDER BY the source does; empty: no order asked of it
    static constexpr int kLimit = -1;
    static constexpr int kOffset = -2;
    static constexpr int kIn = -3;  // every value of an IN list at once (sqlite3_vtab_in)

    std::string encode() const;
    static Plan decode(const char* s);
};

struct LinkCursor::LastFilter {
    std::string idxStr;
    Plan plan;
    std::string select;  // empty: made anew at the next filter
    bool tagged = false;
    bool ordersRead = false;
    const odbc::Connection* connection = nullptr;
};

// The SQL of a plan as the source gets it when every condition goes along:
// what EXPLAIN QUERY PLAN shows, with the plan itself in a trailing comment.
std::string explainedPlan(const LinkedTable* t, const Plan& plan);
// The ORDER BY clause of a plan's sort ("" when there is none), written for the source.
std::string orderClause(const LinkedTable* t, const Plan& plan, odbc::Connection* conn);
// Whether the source sorts the columns of an ORDER BY as SQLite would.
bool sourceSortsAsSqlite(LinkedTable* t, const sqlite3_index_info* info);
// Before a scan whose plan lets the source sort: the source still sorts as
// the plan assumed (throws sql::Failure when not).
void checkSourceSorts(LinkedTable* t, const Plan& plan, odbc::Connection& conn);

void resolveSource(LinkedTable* t, odbc::Connection& conn);
void readOrders(LinkedTable* t, odbc::Connection& conn);
int xBestIndex(sqlite3_vtab* v, sqlite3_index_info* info);

// ---- the request and the statement sent (scan_request.cpp)
// What xFilter was handed, sorted by what each argument is for.
struct ScanRequest {
    struct Condition {
        int column;
        int op;
        sqlite3_value* value;
        std::vector<sqlite3_value*> list = {};  // the values of an IN list (op Plan::kIn)
    };
    std::vector<Condition> conditions;
    std::vector<sqlite3_value*> keys, changeKeys;  // keys looked up
    // Keys looked up by an IN list: any of the values.
    std::vector<std::vector<sqlite3_value*>> keyLists, changeKeyLists;
    // Copies of the values of IN lists (SQLite's own last only while it steps through the list).
    struct FreeValue {
        void operator()(sqlite3_value* v) const noexcept { sqlite3_value_free(v); }
    };
    std::vector<std::unique_ptr<sqlite3_value, FreeValue>> listValues;
    int64_t limit = -1, offset = 0;
    bool noRow = false;  // a condition no row can meet (a comparison with NULL)

    // Rows the source must send: the LIMIT plus the OFFSET rows SQLite skips.
    // A cap too large to matter (or to add up safely) is no cap.
    uint64_t cap() const {
        if (limit > 0 && limit < (int64_t{1} << 40) && offset < (int64_t{1} << 40))
            return static_cast<uint64_t>(limit + offset);
        return 0;
    }
};

// The conditions the source is sent.
struct SourceConditions {
    struct Sent {
        int column;
        int op;
        PushedValue value;
        std::vector<PushedValue> list = {};  // the values of an IN list (op Plan::kIn)
    };
    std::vector<Sent> sent;
    bool allSent = true;  // the source alone decides which rows come (a row cap may go too)
    bool noRow = false;   // a key looked up that no row can have
};

ScanRequest readRequest(LinkCursor* cur, const LinkedTable* t, const Plan& plan, int argc, sqlite3_value** argv);
std::string selectList(LinkCursor* cur, const LinkedTable* t, const Plan& plan, odbc::Connection& conn);
// Column i as the SELECT list asks the source for it (see source_read.hpp);
// `tagged`: an SQLite source's values come tagged with their kind.
std::string selectedColumn(const LinkedTable* t, size_t i, bool tagged,
                           const std::function<std::string(const std::string&)>& quote);
// Whether a tagged scan still reads column i as it is: the rowid column of an
// SQLite table holds whole numbers and nothing else, so its tag would say
// nothing new (and tagging costs the source more than the value itself).
bool readsUntagged(const LinkedTable* t, size_t i);
SourceConditions sourceConditions(LinkCursor* cur, LinkedTable* t, odbc::Connection& conn, const ScanRequest& r);
void startScan(LinkCursor* cur, LinkedTable* t, odbc::Connection& conn, const std::string& sql, SourceConditions where,
               uint64_t cap, const std::string& order);
// " WHERE a = ? AND b IN (?, ?)" for conditions on columns (op as in Sent;
// `listSizes` the number of values of each IN list, in order; 0 writes "...").
std::string whereClause(const LinkedTable* t, const std::vector<std::pair<int, int>>& conditions,
                        const std::vector<size_t>& listSizes, const std::function<std::string(const std::string&)>& quote);

// ---- the scan (scan.cpp)
int xOpen(sqlite3_vtab* v, sqlite3_vtab_cursor** out);
int xClose(sqlite3_vtab_cursor* c);
int xFilter(sqlite3_vtab_cursor* c, int, const char* idxStr, int argc, sqlite3_value** argv);
int xNext(sqlite3_vtab_cursor* c);
int xEof(sqlite3_vtab_cursor* c);

// ---- values (scan_values.cpp)
void planReads(LinkCursor* cur, const LinkedTable* t);
int xColumn(sqlite3_vtab_cursor* c, sqlite3_context* ctx, int i);

// ---- row identity (scan_values.cpp, linked_writes.cpp)
// The identity of the current row as the table's identity makes it: the
// key's whole number (RowIdentity::Rowid) or the key's values encoded
// (RowIdentity::Column). Throws sql::Failure where the row has none.
sqlite3_int64 rowidOf(LinkCursor* cur, const LinkedTable* t);
const std::string& identityOf(LinkCursor* cur, const LinkedTable* t);
// The refusal of a table without a key asked for a row's identity.
[[noreturn]] void refuseIdentity(const LinkedTable* t);
// In a write transaction, keeps the current row's values for a write by its identity.
void keepRow(LinkCursor* cur, const LinkedTable* t, const std::string& identity);

// ---- writes (linked_writes.cpp)
int xRowid(sqlite3_vtab_cursor* c, sqlite3_int64* out);
int xUpdate(sqlite3_vtab* v, int argc, sqlite3_value** argv, sqlite3_int64* rowid);
int xBegin(sqlite3_vtab* v);
int xSync(sqlite3_vtab* v);
int xCommit(sqlite3_vtab* v);
int xRollback(sqlite3_vtab* v);
int xSavepoint(sqlite3_vtab* v, int level);
int xRelease(sqlite3_vtab* v, int level);
int xRollbackTo(sqlite3_vtab* v, int level);

}  // namespace ovd::engine::linked
