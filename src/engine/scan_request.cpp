// What a scan asks of the source: the request sorted from the arguments,
// the SELECT list, the conditions pushed down and the statement run.
#include "engine/linked_table.hpp"

#include <algorithm>

#include "engine/type_codes.hpp"

namespace ovd::engine::linked {

namespace {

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

}  // namespace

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

// Whether the conditions sent name every column of the table's key index
// with an equality: the source then returns one row at most.
bool atMostOneRow(const LinkedTable* t, const SourceConditions& where) {
    if (t->keyColumns.empty()) return false;
    for (int k : t->keyColumns) {
        const bool equal = std::any_of(where.sent.begin(), where.sent.end(), [&](const SourceConditions::Sent& s) {
            return s.column == k && s.op == SQLITE_INDEX_CONSTRAINT_EQ;
        });
        if (!equal) return false;
    }
    return true;
}

// Runs the statement, kept prepared per table and SQL text, with this scan's
// values, and hands the cursor its first row. A read of one row at most
// binds a one-row block and never starts a worker; a longer one is read
// ahead on a worker thread unless the setting turns that off, or a write
// transaction needs the cursor's own rows.
void startScan(LinkCursor* cur, LinkedTable* t, odbc::Connection& conn, std::string sql, const SourceConditions& where,
               uint64_t cap) {
    std::string clause;
    for (const auto& s : where.sent) {
        clause += clause.empty() ? " WHERE " : " AND ";
        clause += conn.quoteIdentifier(t->columns[s.column].name) + sqlOperator(s.op);
    }
    sql += clause;
    const bool oneRow = atMostOneRow(t, where);
    cur->statement = t->statements.take(cur->connection, oneRow ? t->oneRowLead + sql : sql);
    odbc::Statement& st = *cur->statement;
    st.setMaxRows(cap && where.allSent ? static_cast<SQLULEN>(cap) : 0);
    SQLUSMALLINT index = 0;
    for (const auto& s : where.sent) {
        if (s.op == SQLITE_INDEX_CONSTRAINT_ISNULL) continue;
        ++index;
        switch (s.value.kind) {
        case PushedValue::Kind::Integer: st.bindInt64(index, s.value.i); break;
        case PushedValue::Kind::Real: st.bindDouble(index, s.value.d); break;
        case PushedValue::Kind::Text: st.bindText(index, s.value.text); break;
        }
    }
    st.execute();
    t->module->pool->noteStatement(sql, cur->statement.fresh());
    SQLULEN block = kBlockRows;
    if (cap && where.allSent && cap < block) block = static_cast<SQLULEN>(cap);
    if (oneRow) block = 1;
    auto rows = std::make_unique<odbc::BlockCursor>(st, block);
    if (block == kBlockRows && !t->writer->active() && readAheadAllowed())
        cur->ahead = std::make_unique<ReadAhead>(std::move(rows), kBlockRows);
    else
        cur->rows = std::move(rows);
    planReads(cur, t);
    cur->eof = !cur->next();
    if (!cur->eof) ++cur->uncounted;
}

}  // namespace ovd::engine::linked
