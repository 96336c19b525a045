#include "engine/passthrough.hpp"

#include <cctype>
#include <unordered_set>

#include "base/text.hpp"
#include "engine/c_boundary.hpp"
#include "engine/catalog.hpp"
#include "engine/linked_table.hpp"
#include "engine/passthrough_source.hpp"
#include "engine/sqlite_util.hpp"
#include "engine/type_codes.hpp"

namespace ovd::engine {

namespace {

using linked::LinkCursor;
using linked::LinkedTable;

struct Module {
    passthrough::Sessions sessions;
};

// A pass-through query is a linked table without a key whose columns are the
// statement's result: the scan's own planning of reads and its xColumn read
// its values, so they come exactly as a linked table's column of that type.
struct PassTable : LinkedTable {
    Module* owner = nullptr;
    std::string dsn;
    std::string sql;   // as the reader gave it
    std::string sent;  // as the source gets it (tagged for an SQLite source)
    bool tagged = false;
};

struct PassCursor : LinkCursor {
    std::unique_ptr<odbc::Statement> sent;
    bool reading = false;  // a read began on the connection and has not ended
    // The cursors over the statement go before it.
    ~PassCursor() {
        ahead.reset();
        rows.reset();
    }
};

PassTable* passTable(sqlite3_vtab* v) { return static_cast<PassTable*>(linked::tableOf(v)); }
PassCursor* passCursor(sqlite3_vtab_cursor* c) { return static_cast<PassCursor*>(linked::cursorOf(c)); }

// A driver's failure as the reader sees it: the data source and the table
// named, the driver's own words and its SQLSTATE after them.
sql::Failure failedAt(const PassTable* t, const odbc::OdbcError& e) {
    std::string text = "ovd_passthrough: the statement of '" + t->name + "' failed at the data source '" + t->dsn +
                       "': " + boundary::driverText(e);
    if (!e.sqlstate().empty()) text += " (SQLSTATE " + e.sqlstate() + ")";
    return sql::Failure(SQLITE_ERROR, text);
}

// The read-only session of the table's data source; a source that cannot
// be reached says so, naming it.
std::shared_ptr<odbc::Connection> sessionFor(PassTable* t) {
    try {
        return t->owner->sessions.connection(t->connect);
    } catch (const odbc::OdbcError& e) {
        throw sql::Failure(SQLITE_ERROR, "ovd_passthrough: cannot open a read-only session at the data source '" +
                                             t->dsn + "' for '" + t->name + "': " + boundary::driverText(e));
    }
}

// Result column names as SQLite takes them: one with no name gets its place
// ("column2"), a name met before a ":1", ":2" as a view's columns do.
// A value read tagged keeps the kind the SQLite source gave it, as the
// source's own answer does: its column declares no type (the driver types a
// computed column as text, which would turn a count into text).
std::vector<SourceColumn> tableColumns(const std::vector<odbc::ColumnInfo>& described, bool tagged) {
    std::vector<SourceColumn> columns;
    std::unordered_set<std::string> seen;
    for (const auto& c : described) {
        std::string base = c.name.empty() ? "column" + std::to_string(c.ordinal) : c.name;
        std::string name = base;
        for (int n = 1; !seen.insert(base::lowerAscii(name)).second; ++n) name = base + ":" + std::to_string(n);
        columns.push_back({name, tagged ? kTypeVarBinary : typeCodeOf(c)});
    }
    return columns;
}

// Prepares the statement to learn its result, inside a read of its own. A
// statement that returns no rows is run there, read-only, so that a write
// meets the source's own refusal; should the source run it after all,
// nothing is kept, and the table is refused.
void describe(PassTable* t) {
    passthrough::Sessions& sessions = t->owner->sessions;
    auto conn = sessionFor(t);
    struct EndRead {
        passthrough::Sessions& sessions;
        const std::string& connect;
        const std::shared_ptr<odbc::Connection>& conn;
        ~EndRead() { sessions.ended(connect, conn); }
    } end{sessions, t->connect, conn};
    sessions.began(conn);
    odbc::Statement st(*conn);
    st.prepare(t->sql);
    const auto described = passthrough::describeResult(st);
    if (described.empty()) {
        st.execute();
        throw sql::Failure(SQLITE_ERROR, "ovd_passthrough: the statement of '" + t->name +
                                             "' returns no rows at the data source '" + t->dsn +
                                             "'; a pass-through query reads rows and changes nothing.");
    }
    t->profile = conn->profile();
    t->tagged = readsTagged(t->profile.product.product);
    t->sent = t->sql;
    if (t->tagged) {
        // SQL that cannot be a subquery (a PRAGMA) is read as the driver
        // reads it. The SQLite driver may leave a syntax error for the run
        // to report, but not a statement whose result it cannot describe.
        const std::string tagged = passthrough::taggedStatement(t->sql, described.size());
        try {
            odbc::Statement probe(*conn);
            probe.prepare(tagged);
            t->tagged = passthrough::describeResult(probe).size() == described.size();
        } catch (const odbc::OdbcError&) {
            t->tagged = false;
        }
        if (t->tagged) t->sent = tagged;
    }
    t->columns = tableColumns(described, t->tagged);
}

int open(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** out, char**) {
    const std::string schema = argv[1], name = argv[2];
    // Before anything else is read or connected: a table stored in a file
    // (the output or one attached) never sends SQL anywhere.
    if (!base::equalAsciiNoCase(schema, "temp"))
        throw sql::Failure(SQLITE_ERROR, "ovd_passthrough: the pass-through query '" + name + "' is in the schema '" +
                                             schema +
                                             "'; a pass-through query lives only in the temporary schema, made by "
                                             "the reader (CREATE VIRTUAL TABLE temp." +
                                             name + " USING ovd_passthrough(...)), never stored in a file.");
    if (argc != 5)
        throw sql::Failure(SQLITE_ERROR,
                           "ovd_passthrough: expected two arguments, the data source name and the statement");
    sqlite3_vtab_config(db, SQLITE_VTAB_DIRECTONLY);
    auto t = std::make_unique<PassTable>();
    t->db = db;
    t->owner = static_cast<Module*>(aux);
    t->schema = schema;
    t->name = name;
    t->dsn = sql::dequoteArgument(argv[3]);
    t->sql = sql::dequoteArgument(argv[4]);
    if (base::trimWhiteSpace(t->sql).empty())
        throw sql::Failure(SQLITE_ERROR, "ovd_passthrough: the pass-through query '" + name + "' has no statement");
    t->connect = passthrough::chooseSource(db, t->dsn).connect;
    try {
        describe(t.get());
    } catch (const odbc::OdbcError& e) {
        t->owner->sessions.failed(t->connect, e);
        throw failedAt(t.get(), e);
    }
    const std::string declared = "CREATE TABLE x" + catalog::declaredColumns(t->columns);
    const int rc = sqlite3_declare_vtab(db, declared.c_str());
    if (rc != SQLITE_OK)
        throw sql::Failure(rc, "ovd_passthrough: cannot declare the columns of '" + name + "': " + sqlite3_errmsg(db));
    *out = &t.release()->base;
    return SQLITE_OK;
}

// Distinct functions, so that the module is no eponymous table.
int xCreate(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** out, char** err) {
    return open(db, aux, argc, argv, out, err);
}

int xConnect(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** out, char** err) {
    return open(db, aux, argc, argv, out, err);
}

int xDisconnect(sqlite3_vtab* v) {
    delete passTable(v);
    return SQLITE_OK;
}

// The statement takes no conditions, and each scan runs it again: the
// planner is told that a scan costs much, so that it reads the table once,
// in the outer loop of a join, where it can.
int xBestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
    info->estimatedCost = 1e12;
    info->estimatedRows = 1000;
    return SQLITE_OK;
}

int xOpen(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
    *out = &(new PassCursor)->base;
    return SQLITE_OK;
}

// Ends the cursor's read: its rows, its statement, then (the connection's
// last read) the source's transaction.
void finish(PassCursor* cur, PassTable* t) noexcept {
    cur->ahead.reset();
    cur->rows.reset();
    cur->sent.reset();
    if (!cur->reading) return;
    cur->reading = false;
    t->owner->sessions.ended(t->connect, cur->connection);
}

[[noreturn]] void failRead(PassCursor* cur, PassTable* t, const odbc::OdbcError& e) {
    finish(cur, t);
    cur->eof = true;
    t->owner->sessions.failed(t->connect, e);
    cur->connection.reset();
    throw failedAt(t, e);
}

int xClose(sqlite3_vtab_cursor* c) {
    PassCursor* cur = passCursor(c);
    finish(cur, passTable(c->pVtab));
    delete cur;
    return SQLITE_OK;
}

void startRead(PassCursor* cur, PassTable* t) {
    passthrough::Sessions& sessions = t->owner->sessions;
    cur->connection = sessionFor(t);
    cur->reading = true;
    sessions.began(cur->connection);
    cur->sent = std::make_unique<odbc::Statement>(*cur->connection);
    cur->sent->executeDirect(t->sent);
    auto rows = std::make_unique<odbc::BlockCursor>(*cur->sent, linked::kBlockRows);
    if (rows->columnCount() != t->columns.size())
        throw sql::Failure(SQLITE_ERROR, "ovd_passthrough: the statement of '" + t->name + "' returns " +
                                             std::to_string(rows->columnCount()) + " columns at the data source '" +
                                             t->dsn + "' now, " + std::to_string(t->columns.size()) +
                                             " when the table was made; make the table again.");
    const size_t n = t->columns.size();
    cur->resultColumn.resize(n);
    for (size_t i = 0; i < n; ++i) cur->resultColumn[i] = static_cast<int>(i);
    cur->resultTagged.assign(n, t->tagged);
    cur->tagged = t->tagged;
    cur->trimDates = !cur->connection->profile().product.keepsDateText;
    if (readAheadAllowed()) cur->ahead = std::make_unique<ReadAhead>(std::move(rows), linked::kBlockRows);
    else cur->rows = std::move(rows);
    linked::planReads(cur, t);
}

int xFilter(sqlite3_vtab_cursor* c, int, const char*, int, sqlite3_value**) {
    PassCursor* cur = passCursor(c);
    PassTable* t = passTable(c->pVtab);
    finish(cur, t);
    cur->eof = true;
    cur->position = 0;
    try {
        startRead(cur, t);
        cur->eof = !cur->next();
    } catch (const odbc::OdbcError& e) {
        failRead(cur, t, e);
    } catch (...) {
        finish(cur, t);
        throw;
    }
    if (cur->eof) finish(cur, t);
    return SQLITE_OK;
}

int xNext(sqlite3_vtab_cursor* c) {
    PassCursor* cur = passCursor(c);
    PassTable* t = passTable(c->pVtab);
    try {
        cur->eof = !cur->next();
        ++cur->position;
    } catch (const odbc::OdbcError& e) {
        failRead(cur, t, e);
    }
    // Read to its end: the source's transaction need not wait for SQLite.
    if (cur->eof) finish(cur, t);
    return SQLITE_OK;
}

int xEof(sqlite3_vtab_cursor* c) { return passCursor(c)->eof ? 1 : 0; }

int xRowid(sqlite3_vtab_cursor* c, sqlite3_int64* out) {
    *out = static_cast<sqlite3_int64>(passCursor(c)->position) + 1;
    return SQLITE_OK;
}

sqlite3_module makeModule() {
    using boundary::guarded;
    sqlite3_module m{};
    m.iVersion = 1;
    m.xCreate = guarded<xCreate>;
    m.xConnect = guarded<xConnect>;
    m.xBestIndex = guarded<xBestIndex>;
    m.xDisconnect = guarded<xDisconnect>;
    m.xDestroy = guarded<xDisconnect>;
    m.xOpen = guarded<xOpen>;
    m.xClose = guarded<xClose>;
    m.xFilter = guarded<xFilter>;
    m.xNext = guarded<xNext>;
    m.xEof = guarded<xEof>;
    m.xColumn = guarded<linked::xColumn>;
    m.xRowid = guarded<xRowid>;
    return m;
}

const sqlite3_module kModule = makeModule();

void destroyModule(void* p) { delete static_cast<Module*>(p); }

}  // namespace

int registerPassthroughModule(sqlite3* db) {
    return sqlite3_create_module_v2(db, "ovd_passthrough", &kModule, new Module, destroyModule);
}

}  // namespace ovd::engine
