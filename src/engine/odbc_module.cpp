#include "engine/odbc_module.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/c_boundary.hpp"
#include "engine/catalog.hpp"
#include "engine/database.hpp"
#include "engine/dialect.hpp"
#include "engine/functions.hpp"
#include "engine/key_lookup.hpp"
#include "engine/number_text.hpp"
#include "engine/pushdown.hpp"
#include "engine/source.hpp"
#include "engine/sqlite_util.hpp"
#include "engine/table_writer.hpp"
#include "engine/type_codes.hpp"

namespace ovd::engine {

namespace {

constexpr double kUnknownRows = 1'000'000.0;
constexpr double kRoundTripCost = 1000.0;
constexpr SQLULEN kBlockRows = 1024;

struct ModuleData {
    std::shared_ptr<SourcePool> pool;
    std::unique_ptr<WriteSession> writes;  // the source transaction of this SQLite connection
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
    std::unique_ptr<TableWriter> writer;
    odbc::TableRef ref;           // the source table, as the catalogue names it
    bool keepDateText = false;    // the source hands dates over as stored text
    // How the source orders each column; read on the first scan that needs it.
    bool ordersRead = false;
    std::vector<SourceOrder> orders;
    // The hidden key columns follow the table's own when the table offers them.
    bool keyOffered = false;
    KeyRecipe keyRecipe;

    int keyColumn() const { return static_cast<int>(columns.size()); }
    int changeKeyColumn() const { return keyColumn() + 1; }
    int prefixColumn() const { return keyColumn() + 2; }
    bool isHidden(int i) const { return keyOffered && i >= keyColumn() && i <= prefixColumn(); }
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
    Blob
};

struct ColumnRead {
    Read how = Read::Absent;
    bool wantInteger = false;  // Number: a whole number stays an integer
    bool single = false;       // Number: single precision
    size_t place = 0;          // the column's place in the result
};

struct LinkCursor {
    sqlite3_vtab_cursor base{};  // must stay first
    std::shared_ptr<odbc::Connection> connection;
    std::unique_ptr<odbc::Statement> statement;
    std::unique_ptr<odbc::BlockCursor> rows;
    std::vector<int> resultColumn;  // per table column: its place in the result, or -1
    std::vector<ColumnRead> reads;  // per table column: how its values reach SQLite
    bool trimDates = true;          // tidy the fractions of dates formatted by the driver
    std::string scratch;            // reused for long text values
    bool eof = true;
    sqlite3_int64 rowid = 0;
    uint64_t uncounted = 0;  // rows fetched since the pool's statistics last heard
    sqlite3_int64 keptFor = -1;  // the row a write transaction kept, and its id
    sqlite3_int64 keptId = 0;
    std::string prefix;  // the change key's leading text this scan was asked for
    bool prefixGiven = false;
    std::string key;     // reused for the key of the current row
};

LinkedTable* tableOf(sqlite3_vtab* v) { return reinterpret_cast<LinkedTable*>(v); }
LinkCursor* cursorOf(sqlite3_vtab_cursor* c) { return reinterpret_cast<LinkCursor*>(c); }

void setError(sqlite3_vtab* v, const std::string& message) {
    sqlite3_free(v->zErrMsg);
    v->zErrMsg = sqlite3_mprintf("%s", message.c_str());
}

std::string odbcMessage(const odbc::OdbcError& e) {
    std::string m = e.driverMessage();
    if (m.empty()) m = e.what();
    while (!m.empty() && std::isspace(static_cast<unsigned char>(m.back()))) m.pop_back();
    return m;
}

// Drops a connection the driver reports as broken, so the next scan reconnects.
void forgetIfBroken(LinkedTable* t, const odbc::OdbcError& e) {
    if (e.sqlstate().rfind("08", 0) == 0) t->module->pool->forget(t->connect);
}

// Tells the pool's statistics the rows this cursor fetched since it last did
// (once per scan, not once per row).
void countRows(LinkCursor* cur, LinkedTable* t) {
    if (cur->uncounted) t->module->pool->noteRows(cur->uncounted);
    cur->uncounted = 0;
}

// Ends a scan whose fetch failed. The statement goes before the connection
// that owns it; a connection the driver reports broken leaves the pool, so
// the next scan connects afresh.
void failScan(LinkCursor* cur, LinkedTable* t, const odbc::OdbcError& e) {
    countRows(cur, t);
    cur->rows.reset();
    cur->statement.reset();
    cur->eof = true;
    forgetIfBroken(t, e);
    cur->connection.reset();
}

// An argument of CREATE VIRTUAL TABLE as SQLite passes it: quotes kept.
std::string dequote(const char* arg) {
    std::string s = arg ? arg : "";
    if (s.size() >= 2 && (s[0] == '\'' || s[0] == '"') && s.back() == s[0]) {
        char q = s[0];
        std::string out;
        for (size_t i = 1; i + 1 < s.size(); ++i) {
            out += s[i];
            if (s[i] == q && s[i + 1] == q) ++i;
        }
        return out;
    }
    return s;
}

std::string schemaSql(const LinkedTable& t) {
    std::string columns = catalog::declaredColumns(t.columns);
    columns.insert(columns.size() - 1, declaredKeyColumns(t.columns, t.keyColumns));
    return "CREATE TABLE x" + columns;
}

int open(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** out, char** err, bool create) {
    auto* module = static_cast<ModuleData*>(aux);
    if (argc != 5) {
        *err = sqlite3_mprintf("odbc: expected two arguments, the connect string and the source table name");
        return SQLITE_ERROR;
    }
    auto t = std::make_unique<LinkedTable>();
    t->db = db;
    t->module = module;
    t->schema = argv[1];
    t->name = argv[2];
    t->connect = dequote(argv[3]);
    t->sourceTable = dequote(argv[4]);
    SourceDescription d;
    try {
        if (create) {
            d = module->pool->describe(t->connect, t->sourceTable);
            d.attributes = Database::kLinkedTableAttributes;
            if (d.columns.empty()) {
                *err = sqlite3_mprintf("odbc: the source table '%s' has no readable columns", t->sourceTable.c_str());
                return SQLITE_ERROR;
            }
            catalog::storeLinkedTable(db, t->schema, t->name, t->sourceTable, t->connect, d);
        } else {
            d = catalog::loadLinkedTable(db, t->schema, t->name);
            if (d.columns.empty()) {
                *err = sqlite3_mprintf("odbc: no columns are stored for the linked table '%s'", t->name.c_str());
                return SQLITE_ERROR;
            }
        }
    } catch (const odbc::OdbcError& e) {
        *err = sqlite3_mprintf("%s", odbcMessage(e).c_str());
        return SQLITE_ERROR;
    } catch (const sql::Failure& e) {
        *err = sqlite3_mprintf("%s", e.what());
        return e.code();
    } catch (const std::exception& e) {
        *err = sqlite3_mprintf("%s", e.what());
        return SQLITE_ERROR;
    }
    t->keyColumns = keyColumnPositions(d);
    t->columns = std::move(d.columns);
    t->keyOffered = offersKeyColumns(t->columns, t->keyColumns);
    if (t->keyOffered) t->keyRecipe = keyRecipe(t->columns, t->keyColumns);
    t->writer = std::make_unique<TableWriter>(
        *module->writes, WriteTarget{db, t->schema, t->name, t->connect, t->sourceTable, t->columns, t->keyColumns});
    int rc = sqlite3_declare_vtab(db, schemaSql(*t).c_str());
    if (rc != SQLITE_OK) {
        *err = sqlite3_mprintf("odbc: cannot declare the columns of '%s': %s", t->name.c_str(), sqlite3_errmsg(db));
        return rc;
    }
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
    try {
        catalog::removeLinkedTable(t->db, t->schema, t->name);
    } catch (const sql::Failure& e) {
        setError(v, e.what());
        return e.code();
    }
    delete t;
    return SQLITE_OK;
}

// The plan handed from xBestIndex to xFilter, as idxStr:
//   "<columns used, hex>/" then one entry per filter argument, in order:
//   "<op>:<column>," with op = the SQLite constraint code, or "L" / "O" for
//   the LIMIT and OFFSET values.
struct Plan {
    uint64_t columnsUsed = 0;
    struct Arg {
        int op = 0;  // constraint code; kLimit / kOffset for those
        int column = -1;
    };
    std::vector<Arg> args;
    static constexpr int kLimit = -1;
    static constexpr int kOffset = -2;

    std::string encode() const {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%llx/", static_cast<unsigned long long>(columnsUsed));
        std::string s = buf;
        for (const auto& a : args) {
            if (a.op == kLimit) s += "L:0,";
            else if (a.op == kOffset) s += "O:0,";
            else s += std::to_string(a.op) + ":" + std::to_string(a.column) + ",";
        }
        return s;
    }
    static Plan decode(const char* s) {
        Plan p;
        if (!s) return p;
        char* end = nullptr;
        p.columnsUsed = std::strtoull(s, &end, 16);
        if (*end == '/') ++end;
        while (*end) {
            Arg a;
            if (*end == 'L' || *end == 'O') {
                a.op = *end == 'L' ? kLimit : kOffset;
                end += 1;
            } else {
                a.op = static_cast<int>(std::strtol(end, &end, 10));
            }
            if (*end == ':') ++end;
            a.column = static_cast<int>(std::strtol(end, &end, 10));
            if (*end == ',') ++end;
            p.args.push_back(a);
        }
        return p;
    }
};

bool pushableOp(int op) {
    switch (op) {
    case SQLITE_INDEX_CONSTRAINT_EQ:
    case SQLITE_INDEX_CONSTRAINT_GT:
    case SQLITE_INDEX_CONSTRAINT_LE:
    case SQLITE_INDEX_CONSTRAINT_LT:
    case SQLITE_INDEX_CONSTRAINT_GE:
    case SQLITE_INDEX_CONSTRAINT_ISNULL: return true;
    default: return false;
    }
}

// Finds the source table on the first scan that needs it.
void resolveSource(LinkedTable* t, odbc::Connection& conn) {
    if (!t->fromClause.empty()) return;
    auto ref = conn.findTable(t->sourceTable);
    if (!ref) throw SourceTableMissing(t->sourceTable);
    t->fromClause = conn.qualifiedName(*ref);
    t->ref = *ref;
    t->keepDateText = keepsDateText(conn.dbmsName());
}

// How the source compares each column; read once per table.
void readOrders(LinkedTable* t, odbc::Connection& conn) {
    if (t->ordersRead) return;
    std::vector<std::string> names;
    std::vector<int> types;
    for (const auto& col : t->columns) {
        names.push_back(col.name);
        types.push_back(col.type);
    }
    t->orders = readSourceOrders(conn, t->ref, names, types);
    t->ordersRead = true;
}

// How much of a key lookup the source can take. Planning asks before the
// first scan, as a lookup that can send nothing must not be planned as cheap:
// a join would read the whole table once per row of the other side.
KeyReach keyReachOf(LinkedTable* t) {
    if (!t->ordersRead) {
        try {
            auto conn = t->module->pool->connection(t->connect);
            resolveSource(t, *conn);
            readOrders(t, *conn);
        } catch (const std::exception&) {
            return KeyReach::Some;  // the scan reports what went wrong
        }
    }
    return keyReach(t->keyRecipe, t->columns, t->orders);
}

int xBestIndex(sqlite3_vtab* v, sqlite3_index_info* info) {
    LinkedTable* t = tableOf(v);
    Plan plan;
    plan.columnsUsed = static_cast<uint64_t>(info->colUsed);
    int next = 0;
    double rows = kUnknownRows;
    std::vector<bool> keyEquals(t->keyColumns.size(), false);
    // A LIMIT may go to the source only when the source returns exactly the rows
    // SQLite keeps: every condition sent along, none that SQLite may judge
    // differently (text comparisons follow the source's collation), no sort.
    bool limitSafe = info->nOrderBy == 0;
    int limitAt = -1, offsetAt = -1;
    KeyReach keyLookup = KeyReach::None;
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto& c = info->aConstraint[i];
        if (c.op == SQLITE_INDEX_CONSTRAINT_LIMIT) { if (c.usable) limitAt = i; else limitSafe = false; continue; }
        if (c.op == SQLITE_INDEX_CONSTRAINT_OFFSET) { if (c.usable) offsetAt = i; else limitSafe = false; continue; }
        const bool prefix = c.iColumn == t->prefixColumn();
        KeyReach reach = KeyReach::None;
        if (c.usable && c.op == SQLITE_INDEX_CONSTRAINT_EQ && t->isHidden(c.iColumn))
            reach = prefix ? KeyReach::All : keyReachOf(t);
        if (reach != KeyReach::None) {
            // The prefix names what the change key starts with and filters
            // nothing; a key SQLite compares again, as the source only gets
            // what its inversion allows.
            info->aConstraintUsage[i].argvIndex = ++next;
            info->aConstraintUsage[i].omit = prefix ? 1 : 0;
            plan.args.push_back({c.op, c.iColumn});
            if (!prefix) {
                keyLookup = std::max(keyLookup, reach);
                limitSafe = false;
            }
            continue;
        }
        bool ok = c.usable && c.iColumn >= 0 && c.iColumn < static_cast<int>(t->columns.size()) && pushableOp(c.op) &&
                  comparableAtSource(t->columns[c.iColumn].type);
        if (!ok) {
            limitSafe = false;
            continue;
        }
        if (c.op != SQLITE_INDEX_CONSTRAINT_ISNULL && affinityFor(t->columns[c.iColumn].type) == Affinity::Text)
            limitSafe = false;
        info->aConstraintUsage[i].argvIndex = ++next;
        info->aConstraintUsage[i].omit = 0;  // SQLite checks again: the source may compare differently
        plan.args.push_back({c.op, c.iColumn});
        if (c.op == SQLITE_INDEX_CONSTRAINT_EQ) {
            rows /= 10;
            for (size_t k = 0; k < t->keyColumns.size(); ++k)
                if (t->keyColumns[k] == c.iColumn) keyEquals[k] = true;
        } else if (c.op == SQLITE_INDEX_CONSTRAINT_ISNULL) {
            rows /= 10;
        } else {
            rows /= 3;
        }
    }
    if (limitSafe && limitAt >= 0) {
        info->aConstraintUsage[limitAt].argvIndex = ++next;
        plan.args.push_back({Plan::kLimit, -1});
        if (offsetAt >= 0) {
            info->aConstraintUsage[offsetAt].argvIndex = ++next;
            plan.args.push_back({Plan::kOffset, -1});
        }
    }
    bool keyCovered = !keyEquals.empty();
    for (bool b : keyEquals) keyCovered = keyCovered && b;
    if (keyCovered) {
        rows = 1;
        info->idxFlags |= SQLITE_INDEX_SCAN_UNIQUE;
    }
    // Not unique: texts holding blanks may join to the same key.
    if (keyLookup == KeyReach::All) rows = 1;
    else if (keyLookup == KeyReach::Some) rows = std::min(rows, kUnknownRows / 100);
    if (rows < 1) rows = 1;
    info->estimatedRows = static_cast<sqlite3_int64>(rows);
    info->estimatedCost = kRoundTripCost + rows;
    info->idxStr = sqlite3_mprintf("%s", plan.encode().c_str());
    info->needToFreeIdxStr = 1;
    return SQLITE_OK;
}

int xOpen(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
    *out = &(new LinkCursor)->base;
    return SQLITE_OK;
}

int xClose(sqlite3_vtab_cursor* c) {
    LinkCursor* cur = cursorOf(c);
    countRows(cur, tableOf(c->pVtab));
    cur->rows.reset();
    cur->statement.reset();
    delete cur;
    return SQLITE_OK;
}

// A number the source or SQLite holds as text; blanks around it make it text.
bool readNumber(std::string_view text, int64_t& i, double& d, bool& isInt) {
    if (!text.empty() &&
        (std::isspace(static_cast<unsigned char>(text.front())) || std::isspace(static_cast<unsigned char>(text.back()))))
        return false;
    return readDecimalNumber(text, i, d, isInt);
}

// Chooses, per table column, how its values reach SQLite in this scan.
void planReads(LinkCursor* cur, const LinkedTable* t) {
    cur->reads.assign(t->columns.size(), ColumnRead{});
    for (size_t i = 0; i < t->columns.size(); ++i) {
        const int r = cur->resultColumn[i];
        if (r < 0 || static_cast<size_t>(r) >= cur->rows->columnCount()) continue;
        ColumnRead& rd = cur->reads[i];
        rd.place = static_cast<size_t>(r);
        const int type = t->columns[i].type;
        const Affinity want = affinityFor(type);
        switch (cur->rows->kind(rd.place)) {
        case odbc::ValueKind::Integer: rd.how = want == Affinity::Real ? Read::IntegerAsReal : Read::Integer; break;
        case odbc::ValueKind::Real: rd.how = type == kTypeSingle ? Read::Single : Read::Real; break;
        case odbc::ValueKind::Text:
            if (want == Affinity::Integer || want == Affinity::Real) {
                rd.how = Read::Number;
                rd.wantInteger = want == Affinity::Integer;
                rd.single = type == kTypeSingle;
            } else {
                rd.how = type == kTypeDate && cur->trimDates ? Read::Date : Read::Text;
            }
            break;
        case odbc::ValueKind::Blob: rd.how = Read::Blob; break;
        }
    }
}

const char* sqlOperator(int op) {
    switch (op) {
    case SQLITE_INDEX_CONSTRAINT_EQ: return " = ?";
    case SQLITE_INDEX_CONSTRAINT_GT: return " > ?";
    case SQLITE_INDEX_CONSTRAINT_LE: return " <= ?";
    case SQLITE_INDEX_CONSTRAINT_LT: return " < ?";
    case SQLITE_INDEX_CONSTRAINT_GE: return " >= ?";
    default: return " IS NULL";
    }
}

// Whether the plan reads column i (the last bit stands for every column from 63 on).
bool columnUsed(const Plan& plan, size_t i) {
    uint64_t bit = i < 63 ? (uint64_t{1} << i) : (uint64_t{1} << 63);
    return (plan.columnsUsed & bit) != 0;
}

// What xFilter was handed, sorted by what each argument is for.
struct ScanRequest {
    struct Condition {
        int column;
        int op;
        sqlite3_value* value;
    };
    std::vector<Condition> conditions;
    std::vector<sqlite3_value*> keys, changeKeys;  // keys looked up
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

// Sorts the arguments by the plan; a change-key prefix asked for goes to the cursor.
ScanRequest readRequest(LinkCursor* cur, const LinkedTable* t, const Plan& plan, int argc, sqlite3_value** argv) {
    ScanRequest r;
    for (size_t i = 0; i < plan.args.size() && static_cast<int>(i) < argc; ++i) {
        const auto& a = plan.args[i];
        if (a.op == Plan::kLimit) {
            if (sqlite3_value_type(argv[i]) == SQLITE_INTEGER) r.limit = sqlite3_value_int64(argv[i]);
        } else if (a.op == Plan::kOffset) {
            if (sqlite3_value_type(argv[i]) == SQLITE_INTEGER)
                r.offset = std::max<int64_t>(0, sqlite3_value_int64(argv[i]));
        } else {
            if (a.op != SQLITE_INDEX_CONSTRAINT_ISNULL && sqlite3_value_type(argv[i]) == SQLITE_NULL) {
                r.noRow = true;
                return r;
            }
            if (t->isHidden(a.column)) {
                if (a.column == t->prefixColumn()) {
                    const unsigned char* p = sqlite3_value_text(argv[i]);
                    cur->prefix.assign(p ? reinterpret_cast<const char*>(p) : "",
                                       static_cast<size_t>(sqlite3_value_bytes(argv[i])));
                    cur->prefixGiven = true;
                } else {
                    (a.column == t->keyColumn() ? r.keys : r.changeKeys).push_back(argv[i]);
                }
                continue;
            }
            r.conditions.push_back({a.column, a.op, argv[i]});
        }
    }
    return r;
}

// The SELECT list: the columns the plan reads, those a write needs, and the
// key columns when the key is read. Fills the cursor's result positions.
std::string selectList(LinkCursor* cur, const LinkedTable* t, const Plan& plan, odbc::Connection& conn) {
    cur->resultColumn.assign(t->columns.size(), -1);
    const bool keyRead = t->keyOffered && (columnUsed(plan, static_cast<size_t>(t->keyColumn())) ||
                                           columnUsed(plan, static_cast<size_t>(t->changeKeyColumn())));
    std::vector<bool> read(t->columns.size(), false);
    for (size_t i = 0; i < t->columns.size(); ++i) read[i] = columnUsed(plan, i) || t->writer->needsColumn(i);
    if (keyRead)
        for (int k : t->keyColumns) read[static_cast<size_t>(k)] = true;
    std::string select;
    int place = 0;
    for (size_t i = 0; i < t->columns.size(); ++i) {
        if (!read[i]) continue;
        if (place) select += ", ";
        select += conn.quoteIdentifier(t->columns[i].name);
        cur->resultColumn[i] = place++;
    }
    return select.empty() ? "1" : select;  // "1": only the row count matters
}

// The conditions the source is sent.
struct SourceConditions {
    struct Sent {
        int column;
        int op;
        PushedValue value;
    };
    std::vector<Sent> sent;
    bool allSent = true;  // the source alone decides which rows come (a row cap may go too)
    bool noRow = false;   // a key looked up that no row can have
};

// Texts, dates and keys go to the source only where it compares them as
// SQLite does (or more loosely); the catalogue says how, once per table. A
// condition the source would judge more strictly than SQLite stays with
// SQLite; a key looked up becomes conditions on its columns where it reads
// back unambiguously.
SourceConditions sourceConditions(LinkCursor* cur, LinkedTable* t, odbc::Connection& conn, const ScanRequest& r) {
    SourceConditions out;
    bool needOrders = !r.keys.empty() || !r.changeKeys.empty();
    for (const auto& cond : r.conditions) {
        int type = t->columns[cond.column].type;
        if (cond.op != SQLITE_INDEX_CONSTRAINT_ISNULL && (type == kTypeDate || type == kTypeText || type == kTypeMemo))
            needOrders = true;
    }
    if (needOrders) readOrders(t, conn);

    out.allSent = r.keys.empty() && r.changeKeys.empty();
    for (const auto& cond : r.conditions) {
        PushedValue value;
        SourceOrder order = t->ordersRead ? t->orders[static_cast<size_t>(cond.column)]
                                          : (t->columns[cond.column].type == kTypeText ||
                                                     t->columns[cond.column].type == kTypeMemo
                                                 ? SourceOrder::TextEqual
                                                 : SourceOrder::None);
        if (cond.op == SQLITE_INDEX_CONSTRAINT_ISNULL ||
            pushable(t->columns[cond.column].type, order, cond.op, cond.value, value))
            out.sent.push_back({cond.column, cond.op, std::move(value)});
        else
            out.allSent = false;
    }
    auto lookUp = [&](sqlite3_value* v, std::string_view prefix) {
        KeyLookup k = invertKey(t->keyRecipe, t->columns, t->orders, prefix, v);
        if (k.outcome == KeyLookup::Outcome::NoRow) return false;
        for (auto& kc : k.conditions) out.sent.push_back({kc.column, kc.op, std::move(kc.value)});
        return true;
    };
    for (sqlite3_value* v : r.keys)
        if (!lookUp(v, {})) out.noRow = true;
    for (sqlite3_value* v : r.changeKeys)
        if (!lookUp(v, cur->prefix)) out.noRow = true;
    return out;
}

// Prepares, binds and runs the statement, and hands the cursor its first row.
void startScan(LinkCursor* cur, LinkedTable* t, odbc::Connection& conn, std::string sql, const SourceConditions& where,
               uint64_t cap) {
    auto st = std::make_unique<odbc::Statement>(conn);
    std::string clause;
    for (const auto& s : where.sent) {
        clause += clause.empty() ? " WHERE " : " AND ";
        clause += conn.quoteIdentifier(t->columns[s.column].name) + sqlOperator(s.op);
    }
    sql += clause;
    if (cap && where.allSent) st->setMaxRows(static_cast<SQLULEN>(cap));
    st->prepare(sql);
    SQLUSMALLINT index = 0;
    for (const auto& s : where.sent) {
        if (s.op == SQLITE_INDEX_CONSTRAINT_ISNULL) continue;
        ++index;
        switch (s.value.kind) {
        case PushedValue::Kind::Integer: st->bindInt64(index, s.value.i); break;
        case PushedValue::Kind::Real: st->bindDouble(index, s.value.d); break;
        case PushedValue::Kind::Text: st->bindText(index, s.value.text); break;
        }
    }
    st->execute();
    t->module->pool->noteStatement(sql);
    SQLULEN block = kBlockRows;
    if (cap && where.allSent && cap < block) block = static_cast<SQLULEN>(cap);
    cur->statement = std::move(st);
    cur->rows = std::make_unique<odbc::BlockCursor>(*cur->statement, block);
    planReads(cur, t);
    cur->eof = !cur->rows->next();
    if (!cur->eof) ++cur->uncounted;
}

int xFilter(sqlite3_vtab_cursor* c, int, const char* idxStr, int argc, sqlite3_value** argv) {
    LinkCursor* cur = cursorOf(c);
    LinkedTable* t = tableOf(c->pVtab);
    countRows(cur, t);
    cur->rows.reset();
    cur->statement.reset();
    cur->eof = true;
    cur->rowid = 0;
    cur->keptFor = -1;
    cur->prefix.clear();
    cur->prefixGiven = false;
    const Plan plan = Plan::decode(idxStr);

    // Conditions first: one that no row can meet ends the scan before any traffic.
    const ScanRequest request = readRequest(cur, t, plan, argc, argv);
    if (request.noRow || request.limit == 0) return SQLITE_OK;
    try {
        if (!cur->connection) cur->connection = t->module->pool->connection(t->connect);
        odbc::Connection& conn = *cur->connection;
        resolveSource(t, conn);
        cur->trimDates = !t->keepDateText;
        const std::string sql = "SELECT " + selectList(cur, t, plan, conn) + " FROM " + t->fromClause;
        const SourceConditions where = sourceConditions(cur, t, conn, request);
        if (where.noRow) return SQLITE_OK;
        startScan(cur, t, conn, sql, where, request.cap());
    } catch (const odbc::OdbcError& e) {
        failScan(cur, t, e);
        setError(c->pVtab, odbcMessage(e));
        return SQLITE_ERROR;
    } catch (const std::exception& e) {
        setError(c->pVtab, e.what());
        return SQLITE_ERROR;
    }
    return SQLITE_OK;
}

int xNext(sqlite3_vtab_cursor* c) {
    LinkCursor* cur = cursorOf(c);
    try {
        cur->eof = !cur->rows || !cur->rows->next();
        ++cur->rowid;
        if (cur->eof) countRows(cur, tableOf(c->pVtab));
        else ++cur->uncounted;
    } catch (const odbc::OdbcError& e) {
        failScan(cur, tableOf(c->pVtab), e);
        setError(c->pVtab, odbcMessage(e));
        return SQLITE_ERROR;
    } catch (const std::exception& e) {
        setError(c->pVtab, e.what());
        return SQLITE_ERROR;
    }
    return SQLITE_OK;
}

int xEof(sqlite3_vtab_cursor* c) { return cursorOf(c)->eof ? 1 : 0; }

// A single-precision value as the source shows it: 7 significant digits,
// not the binary fraction a double widening adds (1.1, not 1.10000002384186).
double singleValue(double d) {
    if (!std::isfinite(d)) return d;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.7g", d);
    return std::strtod(buf, nullptr);
}

// A date or time with a fraction of zeros only loses it, and a fraction its
// trailing zeros ("14:07:09.000000" is "14:07:09", ".500" is ".5"), so the
// value reads the same whatever fractional precision the source keeps.
std::string_view trimFraction(std::string_view s) {
    size_t dot = s.rfind('.');
    if (dot == std::string_view::npos || dot < 8 || s[dot - 3] != ':') return s;
    for (size_t k = dot + 1; k < s.size(); ++k)
        if (!std::isdigit(static_cast<unsigned char>(s[k]))) return s;
    size_t end = s.size();
    while (end > dot + 1 && s[end - 1] == '0') --end;
    if (end == dot + 1) end = dot;
    return s.substr(0, end);
}

// The value the linked table hands to SQLite for its column i in the current
// row: a column and the key made of it read the same value. `terminated`
// learns whether the text is followed by a NUL byte in the cursor.
CellValue cellOf(const LinkCursor* cur, size_t i, bool* terminated = nullptr) {
    CellValue v;
    if (i >= cur->reads.size() || !cur->rows) return v;
    const ColumnRead& rd = cur->reads[i];
    if (rd.how == Read::Absent) return v;
    const odbc::BlockCursor::Cell c = cur->rows->cell(rd.place);
    if (!c.data) return v;
    const std::string_view text(c.data, c.size);
    switch (rd.how) {
    case Read::Absent: break;
    case Read::Integer:
    case Read::IntegerAsReal: {
        int64_t n;
        std::memcpy(&n, c.data, sizeof n);
        if (rd.how == Read::Integer) {
            v.kind = CellValue::Kind::Integer;
            v.i = n;
        } else {
            v.kind = CellValue::Kind::Real;
            v.d = static_cast<double>(n);
        }
        break;
    }
    case Read::Real:
    case Read::Single: {
        double d;
        std::memcpy(&d, c.data, sizeof d);
        v.kind = CellValue::Kind::Real;
        v.d = rd.how == Read::Single ? singleValue(d) : d;
        break;
    }
    case Read::Number: {
        // Numbers the driver hands over as text keep their kind.
        int64_t iv = 0;
        double dv = 0;
        bool isInt = false;
        if (!readNumber(text, iv, dv, isInt)) {
            v.kind = CellValue::Kind::Text;
            v.text = text;
            if (terminated) *terminated = true;
        } else if (isInt && rd.wantInteger) {
            v.kind = CellValue::Kind::Integer;
            v.i = iv;
        } else {
            v.kind = CellValue::Kind::Real;
            v.d = isInt ? static_cast<double>(iv) : dv;
            if (rd.single) v.d = singleValue(v.d);
        }
        break;
    }
    case Read::Date:
    case Read::Text:
        v.kind = CellValue::Kind::Text;
        v.text = rd.how == Read::Date ? trimFraction(text) : text;
        if (terminated) *terminated = v.text.size() == c.size;
        break;
    case Read::Blob:
        v.kind = CellValue::Kind::Blob;
        v.text = text;
        break;
    }
    return v;
}

// The hidden key columns: the key joined from the key columns' values (null
// when one of them is), the change key behind the prefix asked for.
void keyResult(LinkCursor* cur, const LinkedTable* t, sqlite3_context* ctx, int i) {
    if (i == t->prefixColumn()) {
        if (cur->prefixGiven) sql::resultTerminatedText(ctx, cur->prefix.data(), cur->prefix.size());
        else sqlite3_result_null(ctx);
        return;
    }
    cur->key.clear();
    if (i == t->changeKeyColumn()) cur->key = cur->prefix;
    for (const auto& piece : t->keyRecipe) {
        if (!appendKeyPiece(cur->key, piece, cellOf(cur, static_cast<size_t>(piece.column)))) {
            sqlite3_result_null(ctx);
            return;
        }
    }
    sql::resultTerminatedText(ctx, cur->key.data(), cur->key.size());
}

int xColumn(sqlite3_vtab_cursor* c, sqlite3_context* ctx, int i) {
    // A column an UPDATE leaves as it is: no value, so it is not written back.
    if (sqlite3_vtab_nochange(ctx)) return SQLITE_OK;
    LinkCursor* cur = cursorOf(c);
    const LinkedTable* t = tableOf(c->pVtab);
    try {
        if (t->isHidden(i)) {
            keyResult(cur, t, ctx, i);
            return SQLITE_OK;
        }
        if (i < 0) {
            sqlite3_result_null(ctx);
            return SQLITE_OK;
        }
        bool terminated = false;
        CellValue v = cellOf(cur, static_cast<size_t>(i), &terminated);
        switch (v.kind) {
        case CellValue::Kind::Null: sqlite3_result_null(ctx); break;
        case CellValue::Kind::Integer: sqlite3_result_int64(ctx, v.i); break;
        case CellValue::Kind::Real: sqlite3_result_double(ctx, v.d); break;
        case CellValue::Kind::Text:
            if (terminated) sql::resultTerminatedText(ctx, v.text.data(), v.text.size());
            else sql::resultText(ctx, v.text, cur->scratch);
            break;
        case CellValue::Kind::Blob: sqlite3_result_blob64(ctx, v.text.data(), v.text.size(), SQLITE_TRANSIENT); break;
        }
    } catch (const std::exception& e) {
        sqlite3_result_error(ctx, e.what(), -1);
    }
    return SQLITE_OK;
}

int xRowid(sqlite3_vtab_cursor* c, sqlite3_int64* out) {
    LinkCursor* cur = cursorOf(c);
    TableWriter& writer = *tableOf(c->pVtab)->writer;
    if (!writer.active() || !cur->rows || cur->eof) {
        *out = cur->rowid;
        return SQLITE_OK;
    }
    // In a write transaction a row id names the row's values as read, asked
    // for more than once per row.
    return writeHook(c->pVtab, [&] {
        if (cur->keptFor != cur->rowid) {
            cur->keptId = writer.remember(*cur->rows, cur->resultColumn);
            cur->keptFor = cur->rowid;
        }
        *out = cur->keptId;
    });
}

int xUpdate(sqlite3_vtab* v, int argc, sqlite3_value** argv, sqlite3_int64* rowid) {
    // The hidden key columns come last and are never written.
    if (argc > 1 && tableOf(v)->keyOffered) argc -= kKeyHiddenColumns;
    return writeHook(v, [&] { tableOf(v)->writer->update(argc, argv, rowid); });
}

int xBegin(sqlite3_vtab* v) {
    return writeHook(v, [&] { tableOf(v)->writer->begin(); });
}

int xSync(sqlite3_vtab* v) {
    return writeHook(v, [&] { tableOf(v)->module->writes->sync(); });
}

int xCommit(sqlite3_vtab* v) {
    tableOf(v)->module->writes->commit();
    return SQLITE_OK;
}

int xRollback(sqlite3_vtab* v) {
    tableOf(v)->module->writes->rollback();
    return SQLITE_OK;
}

int xSavepoint(sqlite3_vtab* v, int level) {
    return writeHook(v, [&] { tableOf(v)->module->writes->savepoint(level); });
}

int xRelease(sqlite3_vtab* v, int level) {
    return writeHook(v, [&] { tableOf(v)->module->writes->release(level); });
}

int xRollbackTo(sqlite3_vtab* v, int level) {
    return writeHook(v, [&] { tableOf(v)->module->writes->rollbackTo(level); });
}

int xRename(sqlite3_vtab* v, const char* newName) {
    LinkedTable* t = tableOf(v);
    try {
        catalog::renameLinkedTable(t->db, t->schema, t->name, newName);
    } catch (const sql::Failure& e) {
        setError(v, e.what());
        return e.code();
    }
    t->name = newName;
    return SQLITE_OK;
}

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

int registerOdbcModule(sqlite3* db, std::shared_ptr<SourcePool> pool) {
    auto* data = new ModuleData{pool, std::make_unique<WriteSession>(*pool)};
    return sqlite3_create_module_v2(db, "odbc", &kModule, data, destroyModuleData);
}

}  // namespace ovd::engine
