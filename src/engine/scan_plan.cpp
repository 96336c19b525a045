// Planning a scan of a linked table: what SQLite may hand the source, what
// it costs, and the plan passed on to the scan.
#include "engine/linked_table.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/source_drift.hpp"
#include "engine/type_codes.hpp"

namespace ovd::engine::linked {

// Where the plan starts in idxStr, after the SQL shown.
constexpr const char* kPlanMark = "/* plan ";

std::string Plan::encode() const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%llx/", static_cast<unsigned long long>(columnsUsed));
    std::string s = buf;
    for (const auto& a : args) {
        if (a.op == kLimit) s += "L:0,";
        else if (a.op == kOffset) s += "O:0,";
        else if (a.op == kIn) s += "I:" + std::to_string(a.column) + ",";
        else s += std::to_string(a.op) + ":" + std::to_string(a.column) + ",";
    }
    for (const auto& o : order) s += "#" + std::to_string(o.column) + (o.descending ? "d," : "a,");
    return s;
}
Plan Plan::decode(const char* text) {
    Plan p;
    if (!text) return p;
    // The plan follows the SQL shown, in its comment.
    const char* s = text;
    if (const char* at = std::strstr(text, kPlanMark)) {
        for (const char* more = at; (more = std::strstr(more + 1, kPlanMark));) at = more;
        s = at + std::strlen(kPlanMark);
    }
    char* end = nullptr;
    p.columnsUsed = std::strtoull(s, &end, 16);
    if (*end == '/') ++end;
    while (*end && *end != ' ') {
        if (*end == '#') {
            OrderTerm o;
            o.column = static_cast<int>(std::strtol(end + 1, &end, 10));
            o.descending = *end == 'd';
            if (*end) ++end;
            if (*end == ',') ++end;
            p.order.push_back(o);
            continue;
        }
        Arg a;
        if (*end == 'L' || *end == 'O' || *end == 'I') {
            a.op = *end == 'L' ? kLimit : *end == 'O' ? kOffset : kIn;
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

namespace {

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

}  // namespace

// Finds the source table on the first scan that needs it.
void resolveSource(LinkedTable* t, odbc::Connection& conn) {
    if (!t->fromClause.empty()) return;
    auto ref = conn.findTable(t->sourceTable);
    if (!ref) throw std::runtime_error(sourceTableGone(t->sourceTable));
    checkSourceColumns(conn, *ref, t->sourceTable, t->columns);
    t->fromClause = conn.qualifiedName(*ref);
    t->ref = *ref;
    t->profile = conn.profile();
    t->quote = conn.identifierQuote();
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

namespace {

// How much of a key lookup the source can take. Planning asks before the
// first scan, as a lookup that can send nothing must not be planned as cheap:
// a join would read the whole table once per row of the other side. It goes
// by the orders known without asking the source: compiling a statement
// never touches the network.
KeyReach keyReachOf(const LinkedTable* t) { return keyReach(t->keyRecipe, t->columns, t->ordersForPlan()); }

}  // namespace

namespace {

// Takes an ordinary constraint SQLite offers into the plan when the source
// may see it; false when SQLite alone must judge it.
bool takeConstraint(LinkedTable* t, sqlite3_index_info* info, int i, Plan& plan, int& next, double& rows,
                    std::vector<bool>& keyEquals, bool& limitSafe) {
    const auto& c = info->aConstraint[i];
    const int column = t->tableColumn(c.iColumn);
    bool ok = c.usable && column >= 0 && column < static_cast<int>(t->columns.size()) && pushableOp(c.op) &&
              comparableAtSource(t->columns[column].type);
    if (!ok) return false;
    if (c.op != SQLITE_INDEX_CONSTRAINT_ISNULL && affinityFor(t->columns[column].type) == Affinity::Text)
        limitSafe = false;
    info->aConstraintUsage[i].argvIndex = ++next;
    info->aConstraintUsage[i].omit = 0;  // SQLite checks again: the source may compare differently
    // An IN list goes to the source whole, as one statement.
    const bool list = c.op == SQLITE_INDEX_CONSTRAINT_EQ && sqlite3_vtab_in(info, i, 1);
    plan.args.push_back({list ? Plan::kIn : c.op, column});
    if (c.op == SQLITE_INDEX_CONSTRAINT_EQ) {
        rows /= list ? 5 : 10;
        for (size_t k = 0; k < t->keyColumns.size() && !list; ++k)
            if (t->keyColumns[k] == column) keyEquals[k] = true;
    } else {
        rows /= c.op == SQLITE_INDEX_CONSTRAINT_ISNULL ? 10 : 3;
    }
    return true;
}

// Whether a constraint on a hidden key column goes into the plan.
bool takeKeyConstraint(LinkedTable* t, sqlite3_index_info* info, int i, Plan& plan, int& next, KeyReach& keyLookup,
                       bool& limitSafe) {
    const auto& c = info->aConstraint[i];
    const bool prefix = c.iColumn == t->prefixColumn();
    KeyReach reach = KeyReach::None;
    // An IN is handed over whole: taken one value at a time, SQLite would
    // check each row again by "key = value" without the IN's affinity, and
    // drop a text key that the IN compares as a number ('4 ' IN (SELECT 4)).
    // Whole, SQLite checks the IN itself.
    const bool list = c.usable && c.op == SQLITE_INDEX_CONSTRAINT_EQ && sqlite3_vtab_in(info, i, -1);
    if (c.usable && c.op == SQLITE_INDEX_CONSTRAINT_EQ && t->isHidden(c.iColumn) && !(prefix && list))
        reach = prefix ? KeyReach::All : keyReachOf(t);
    if (reach == KeyReach::None) return false;
    if (list) sqlite3_vtab_in(info, i, 1);
    // The prefix names what the change key starts with and filters nothing;
    // a key SQLite compares again, as the source only gets what its
    // inversion allows.
    info->aConstraintUsage[i].argvIndex = ++next;
    info->aConstraintUsage[i].omit = prefix ? 1 : 0;
    plan.args.push_back({list ? Plan::kIn : c.op, c.iColumn});
    if (!prefix) {
        keyLookup = std::max(keyLookup, reach);
        limitSafe = false;
    }
    return true;
}

}  // namespace

int xBestIndex(sqlite3_vtab* v, sqlite3_index_info* info) {
    LinkedTable* t = tableOf(v);
    Plan plan;
    plan.columnsUsed = static_cast<uint64_t>(info->colUsed);
    int next = 0;
    double rows = kUnknownRows;
    std::vector<bool> keyEquals(t->keyColumns.size(), false);
    // A LIMIT may go to the source only when the source returns exactly the
    // rows SQLite keeps, in SQLite's order: every condition sent along, none
    // that SQLite may judge differently (text comparisons follow the source's
    // collation), and any sort done by the source.
    bool limitSafe = true;
    int limitAt = -1, offsetAt = -1;
    KeyReach keyLookup = KeyReach::None;
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto& c = info->aConstraint[i];
        if (c.op == SQLITE_INDEX_CONSTRAINT_LIMIT) { if (c.usable) limitAt = i; else limitSafe = false; continue; }
        if (c.op == SQLITE_INDEX_CONSTRAINT_OFFSET) { if (c.usable) offsetAt = i; else limitSafe = false; continue; }
        if (takeKeyConstraint(t, info, i, plan, next, keyLookup, limitSafe)) continue;
        if (!takeConstraint(t, info, i, plan, next, rows, keyEquals, limitSafe)) limitSafe = false;
    }
    const bool inList = std::any_of(plan.args.begin(), plan.args.end(), [](const Plan::Arg& a) {
        return a.op == Plan::kIn;
    });
    // SQLite merges the rows of the values of an IN list it hands over one by
    // one; a list handed over whole is one sorted statement.
    if (info->nOrderBy > 0 && sourceSortsAsSqlite(t, info)) {
        for (int k = 0; k < info->nOrderBy; ++k)
            plan.order.push_back({t->tableColumn(info->aOrderBy[k].iColumn), info->aOrderBy[k].desc != 0});
        info->orderByConsumed = 1;
    } else if (info->nOrderBy > 0) {
        limitSafe = false;
    }
    if (limitSafe && limitAt >= 0) {
        info->aConstraintUsage[limitAt].argvIndex = ++next;
        plan.args.push_back({Plan::kLimit, -1});
        if (offsetAt >= 0) {
            info->aConstraintUsage[offsetAt].argvIndex = ++next;
            plan.args.push_back({Plan::kOffset, -1});
        }
    }
    bool keyCovered = !keyEquals.empty() && !inList;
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
    // A table without a key, or whose key may hold nulls, has no identity
    // that tells its rows apart across scans, which SQLite needs to answer
    // an OR by one scan per term (it drops a row an earlier term gave by its
    // identity). No scan of such a table is cheaper than reading it whole,
    // so that such a plan, costing a scan per term, never wins over reading
    // it once.
    if (!t->identityFirm) info->estimatedCost = kRoundTripCost + kUnknownRows;
    info->idxStr = sqlite3_mprintf("%s", explainedPlan(t, plan).c_str());
    info->needToFreeIdxStr = 1;
    return SQLITE_OK;
}

}  // namespace ovd::engine::linked
