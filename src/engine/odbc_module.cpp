#include "engine/odbc_module.hpp"

#include <cctype>

#include "base/text.hpp"

#include "engine/c_boundary.hpp"
#include "engine/catalog.hpp"
#include "engine/connect_trust.hpp"
#include "engine/database.hpp"
#include "engine/linked_table.hpp"
#include "engine/sqlite_util.hpp"

namespace ovd::engine {

namespace linked {

namespace {

// A table whose key is not one whole number declares its identity as the
// PRIMARY KEY of a WITHOUT ROWID table: SQLite then tells rows apart by it
// and hands a write the identity of the row to change. (SQLite lets a
// writable WITHOUT ROWID table have a key of one column only, hence one
// hidden column for the key's values, whatever their number.)
std::string schemaSql(const LinkedTable& t) {
    std::string columns = catalog::declaredColumns(t.columns);
    std::string hidden = declaredKeyColumns(t.columns, t.keyColumns);
    if (t.identity == RowIdentity::Column) {
        const std::string name = quoteSqlName(identityColumnName(t.columns));
        hidden += ", " + name + " HIDDEN BLOB, PRIMARY KEY(" + name + ")";
    }
    columns.insert(columns.size() - 1, hidden);
    return "CREATE TABLE x" + columns + (t.identity == RowIdentity::Column ? " WITHOUT ROWID" : "");
}

// Failures reach SQLite through the module's barrier, which puts their
// message in the create call's error text.
int open(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** out, char**, bool create) {
    auto* module = static_cast<ModuleData*>(aux);
    if (argc != 5)
        throw sql::Failure(SQLITE_ERROR, "odbc: expected two arguments, the connect string and the source table name");
    auto t = std::make_unique<LinkedTable>();
    t->db = db;
    t->module = module;
    t->schema = argv[1];
    t->name = argv[2];
    t->connect = sql::dequoteArgument(argv[3]);
    t->sourceTable = sql::dequoteArgument(argv[4]);
    // Before anything connects: a file may name only a data source of this
    // machine, with the attributes this program writes.
    const auto environment = module->pool->environment();
    const auto configured = [&environment](const std::string& dsn) { return environment->hasDataSource(dsn); };
    if (auto refused = linkConnectRefusal(t->name, t->connect, configured))
        throw sql::Failure(SQLITE_ERROR, "odbc: " + *refused);
    SourceDescription d;
    if (create) {
        d = module->pool->describe(t->connect, t->sourceTable);
        d.attributes = Database::kLinkedTableAttributes;
        if (d.columns.empty())
            throw sql::Failure(SQLITE_ERROR, "odbc: the source table '" + t->sourceTable + "' has no readable columns");
        catalog::storeLinkedTable(db, t->schema, t->name, t->sourceTable, t->connect, d);
    } else {
        d = catalog::loadLinkedTable(db, t->schema, t->name);
        if (d.columns.empty())
            throw sql::Failure(SQLITE_ERROR, "odbc: no columns are stored for the linked table '" + t->name + "'");
    }
    t->keyColumns = keyColumnPositions(d);
    t->linkedFrom = d.fromClause;
    t->linkedQuote = d.quote;
    t->linkedName = d.sourceName;
    if (!d.dbms.empty()) t->linkedProduct = odbc::productTraitsFor(d.dbms);
    if (d.orders.size() == d.columns.size()) {
        t->plannedOrders = std::move(d.orders);
    } else {
        std::vector<int> types;
        for (const auto& c : d.columns) types.push_back(c.type);
        t->plannedOrders = fallbackOrders(types);
    }
    t->columns = std::move(d.columns);
    t->keyOffered = offersKeyColumns(t->columns, t->keyColumns);
    if (t->keyOffered) t->keyRecipe = keyRecipe(t->columns, t->keyColumns);
    t->identity = rowIdentityFor(t->columns, t->keyColumns, d.keyNotNull);
    t->identityFirm = t->identity != RowIdentity::None && d.keyNotNull;
    t->writer = std::make_unique<TableWriter>(*module->writes,
                                              WriteTarget{db, t->schema, t->name, t->connect, t->sourceTable,
                                                          t->columns, t->keyColumns,
                                                          t->identity == RowIdentity::Rowid});
    int rc = sqlite3_declare_vtab(db, schemaSql(*t).c_str());
    if (rc != SQLITE_OK)
        throw sql::Failure(rc, "odbc: cannot declare the columns of '" + t->name + "': " + sqlite3_errmsg(db));
    *out = &t.release()->base;
    return SQLITE_OK;
}

int xCreate(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** out, char** err) {
    return open(db, aux, argc, argv, out, err, true);
}

int xConnect(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** out, char** err) {
    return open(db, aux, argc, argv, out, err, false);
}

int xDisconnect(sqlite3_vtab* v) {
    delete tableOf(v);
    return SQLITE_OK;
}

int xDestroy(sqlite3_vtab* v) {
    LinkedTable* t = tableOf(v);
    catalog::removeLinkedTable(t->db, t->schema, t->name);
    delete t;
    return SQLITE_OK;
}

int xRename(sqlite3_vtab* v, const char* newName) {
    LinkedTable* t = tableOf(v);
    catalog::renameLinkedTable(t->db, t->schema, t->name, newName);
    t->name = newName;
    t->writer->renamed(t->name);
    return SQLITE_OK;
}

}  // namespace

}  // namespace linked

namespace {

using namespace linked;

// Every method behind the C boundary's barrier: none may let an exception
// (an allocation in planning or opening a cursor) unwind into SQLite.
sqlite3_module makeModule() {
    using boundary::guarded;
    sqlite3_module m{};
    m.iVersion = 2;  // savepoints
    m.xCreate = guarded<xCreate>;
    m.xConnect = guarded<xConnect>;
    m.xBestIndex = guarded<xBestIndex>;
    m.xDisconnect = guarded<xDisconnect>;
    m.xDestroy = guarded<xDestroy>;
    m.xOpen = guarded<xOpen>;
    m.xClose = guarded<xClose>;
    m.xFilter = guarded<xFilter>;
    m.xNext = guarded<xNext>;
    m.xEof = guarded<xEof>;
    m.xColumn = guarded<xColumn>;
    m.xRowid = guarded<xRowid>;
    m.xUpdate = guarded<xUpdate>;
    m.xRename = guarded<xRename>;
    m.xBegin = guarded<xBegin>;
    m.xSync = guarded<xSync>;
    m.xCommit = guarded<xCommit>;
    m.xRollback = guarded<xRollback>;
    m.xSavepoint = guarded<xSavepoint>;
    m.xRelease = guarded<xRelease>;
    m.xRollbackTo = guarded<xRollbackTo>;
    return m;
}

const sqlite3_module kModule = makeModule();

void destroyModuleData(void* p) { delete static_cast<ModuleData*>(p); }

}  // namespace

namespace {

// Reads the text of a statement as tokens, comments and white space left out.
struct SqlText {
    std::string_view text;
    size_t at = 0;

    void skipBlanks() {
        while (at < text.size()) {
            const char c = text[at];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++at;
            } else if (text.compare(at, 2, "--") == 0) {
                const size_t end = text.find('\n', at);
                at = end == std::string_view::npos ? text.size() : end + 1;
            } else if (text.compare(at, 2, "/*") == 0) {
                const size_t end = text.find("*/", at + 2);
                at = end == std::string_view::npos ? text.size() : end + 2;
            } else {
                return;
            }
        }
    }
    bool word(std::string_view w) {
        skipBlanks();
        if (text.size() - at < w.size() || !base::equalAsciiNoCase(text.substr(at, w.size()), w)) return false;
        at += w.size();
        return true;
    }
    // Characters of `set` or letters, digits and "_", at least `least` of them.
    bool run(std::string_view set, size_t least) {
        const size_t from = at;
        while (at < text.size() && (set.find(text[at]) != std::string_view::npos ||
                                    std::isalnum(static_cast<unsigned char>(text[at])) || text[at] == '_'))
            ++at;
        return at - from >= least;
    }
    // A whole number, or a parameter the reader binds.
    bool argument() {
        skipBlanks();
        if (at >= text.size()) return false;
        const char c = text[at];
        if (c == '?' || c == ':' || c == '@' || c == '$') {
            ++at;
            return run("", c == '?' ? 0 : 1);
        }
        if (c == '+' || c == '-') ++at;
        const size_t from = at;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
        return at > from;
    }
    bool atEnd() {
        word(";");
        skipBlanks();
        return at == text.size();
    }
};

// "SELECT ovd_allow_writes(<number or parameter>)" and nothing else: a
// statement that reads no table, so nothing stored in the file runs in it.
bool isOwnAllowWritesCall(std::string_view sql) {
    SqlText t{sql};
    return t.word("select") && t.word("ovd_allow_writes") && t.word("(") && t.argument() && t.word(")") &&
           t.atEnd();
}

// Why this call of ovd_allow_writes is not the reader's own; nothing when it
// is. SQL stored in the file (a trigger, view, default, check, generated
// column, index expression or partial index) only ever runs inside another
// statement: the call must come from the only statement running on the
// connection, and that statement must be the plain call itself. This holds
// whatever SQLite's direct-only rule covers in the version at hand.
std::optional<std::string> notTheReadersOwnCall(sqlite3* db) {
    sqlite3_stmt* running = nullptr;
    int busy = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s))
        if (sqlite3_stmt_busy(s)) {
            running = s;
            ++busy;
        }
    const char* sql = running ? sqlite3_sql(running) : nullptr;
    if (busy == 1 && sql && isOwnAllowWritesCall(sql)) return std::nullopt;
    return std::string("ovd_allow_writes() takes effect only as a statement of its own, "
                       "SELECT ovd_allow_writes(1); with no other statement of the connection running");
}

// ovd_allow_writes(on): the reader's decision to write through the linked
// tables of this connection. Direct-only, and taken only from the reader's
// own top-level statement: a file alone never turns writes on.
void allowWrites(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (auto refused = notTheReadersOwnCall(sqlite3_context_db_handle(ctx)))
        throw sql::Failure(SQLITE_AUTH, *refused);
    auto* session = static_cast<WriteSession*>(sqlite3_user_data(ctx));
    const bool on = argc == 1 && sqlite3_value_int(argv[0]) != 0;
    session->allow(on);
    sqlite3_result_int(ctx, on ? 1 : 0);
}

}  // namespace

int registerOdbcModule(sqlite3* db, std::shared_ptr<SourcePool> pool) {
    auto* data = new ModuleData{pool, std::make_unique<WriteSession>(*pool), nullptr};
    data->snapshots = std::make_unique<ReadSnapshots>(db, *pool, *data->writes);
    WriteSession* session = data->writes.get();
    const int rc = sqlite3_create_module_v2(db, "odbc", &kModule, data, destroyModuleData);
    if (rc != SQLITE_OK) return rc;
    return sqlite3_create_function_v2(db, "ovd_allow_writes", 1, SQLITE_UTF8 | SQLITE_DIRECTONLY, session,
                                      boundary::guarded<allowWrites>, nullptr, nullptr, nullptr);
}

}  // namespace ovd::engine
