// The SQL a scan of a linked table sends: its WHERE and ORDER BY clauses, and
// the statement a plan sends as EXPLAIN QUERY PLAN shows it.
#include "engine/linked_table.hpp"

#include "engine/type_codes.hpp"

namespace ovd::engine::linked {

namespace {

const char* operatorText(int op) {
    switch (op) {
    case SQLITE_INDEX_CONSTRAINT_EQ: return " = ?";
    case SQLITE_INDEX_CONSTRAINT_GT: return " > ?";
    case SQLITE_INDEX_CONSTRAINT_LE: return " <= ?";
    case SQLITE_INDEX_CONSTRAINT_LT: return " < ?";
    case SQLITE_INDEX_CONSTRAINT_GE: return " >= ?";
    default: return " IS NULL";
    }
}

// A name quoted with the source's quote character (before the table has met
// its source, the one read when it was linked, else double quotes), the
// quote doubled inside.
std::string quoteName(const LinkedTable* t, const std::string& name) {
    const std::string q = !t->quote.empty() ? t->quote : !t->linkedQuote.empty() ? t->linkedQuote : "\"";
    if (q == " ") return name;
    std::string out = q;
    for (char ch : name) {
        out += ch;
        if (q.size() == 1 && ch == q[0]) out += ch;
    }
    return out + q;
}



// Whether the source sorts a column's values in the order SQLite sorts the
// values the linked table hands over: whole numbers, text compared byte by
// byte, and dates and times whose text order is their order.
bool sortsAlike(SourceOrder order) {
    switch (order) {
    case SourceOrder::Integers:
    case SourceOrder::Integers32:
    case SourceOrder::Integers16:
    case SourceOrder::TextBinary:
    case SourceOrder::Date:
    case SourceOrder::DateTime:
    case SourceOrder::Time: return true;
    default: return false;
    }
}

}  // namespace

std::string whereClause(const LinkedTable* t, const std::vector<std::pair<int, int>>& conditions,
                        const std::vector<size_t>& listSizes, const std::function<std::string(const std::string&)>& quote) {
    std::string clause;
    size_t list = 0;
    for (const auto& [column, op] : conditions) {
        clause += clause.empty() ? " WHERE " : " AND ";
        clause += quote(t->columns[static_cast<size_t>(column)].name);
        if (op != Plan::kIn) {
            clause += operatorText(op);
            continue;
        }
        const size_t n = list < listSizes.size() ? listSizes[list] : 0;
        ++list;
        clause += " IN (";
        for (size_t k = 0; k < n; ++k) clause += k ? ", ?" : "?";
        clause += n ? ")" : "...)";
    }
    return clause;
}

std::string orderClause(const LinkedTable* t, const Plan& plan, odbc::Connection* conn) {
    std::string clause;
    for (const auto& o : plan.order) {
        clause += clause.empty() ? " ORDER BY " : ", ";
        const std::string& name = t->columns[static_cast<size_t>(o.column)].name;
        clause += conn ? conn->quoteIdentifier(name) : quoteName(t, name);
        clause += o.descending ? " DESC" : " ASC";
        // SQLite puts nulls first going up and last going down, as MariaDB
        // and SQLite sources do; PostgreSQL the other way round unless told.
        if (t->product().nullsSortHigh) clause += o.descending ? " NULLS LAST" : " NULLS FIRST";
    }
    return clause;
}

bool sourceSortsAsSqlite(LinkedTable* t, const sqlite3_index_info* info) {
    for (int k = 0; k < info->nOrderBy; ++k) {
        const int c = t->tableColumn(info->aOrderBy[k].iColumn);
        if (c < 0 || c >= static_cast<int>(t->columns.size())) return false;
        const int type = t->columns[static_cast<size_t>(c)].type;
        if (affinityFor(type) == Affinity::Real) return false;
    }
    // How the source orders each column, as far as known without asking it;
    // the scan checks the source still sorts so before it lets it.
    const auto& orders = t->ordersForPlan();
    for (int k = 0; k < info->nOrderBy; ++k)
        if (!sortsAlike(orders[static_cast<size_t>(t->tableColumn(info->aOrderBy[k].iColumn))])) return false;
    return true;
}

void checkSourceSorts(LinkedTable* t, const Plan& plan, odbc::Connection& conn) {
    if (plan.order.empty()) return;
    readOrders(t, conn);
    for (const auto& o : plan.order) {
        if (sortsAlike(t->orders[static_cast<size_t>(o.column)])) continue;
        // The plan let the source sort: SQLite will not sort again.
        throw sql::Failure(SQLITE_ERROR, "odbc: the source of '" + t->name + "' no longer sorts its column '" +
                                             t->columns[static_cast<size_t>(o.column)].name +
                                             "' as it did when it was linked; link the table again");
    }
}

// (Before a table has met its source, EXPLAIN goes by what was read when it was linked.)
bool readsUntagged(const LinkedTable* t, size_t i) {
    const bool known = t->ordersRead || t->fromClause.empty();
    return t->product().product == Product::SQLite && known && i < t->ordersForPlan().size() &&
           t->ordersForPlan()[i] == SourceOrder::Integers;
}

std::string selectedColumn(const LinkedTable* t, size_t i, bool tagged,
                           const std::function<std::string(const std::string&)>& quote) {
    const std::string quoted = quote(t->columns[i].name);
    const Product product = t->product().product;
    if ((!tagged || readsUntagged(t, i)) && product == Product::SQLite) return quoted;
    const bool known = t->ordersRead || t->fromClause.empty();
    const SourceOrder order = known && i < t->ordersForPlan().size() ? t->ordersForPlan()[i] : SourceOrder::None;
    return columnExpression(product, quoted, quote(t->fromClause.empty() ? t->linkedName : t->ref.name),
                            t->columns[i].type, order);
}

std::string explainedPlan(const LinkedTable* t, const Plan& plan) {
    std::vector<bool> read(t->columns.size(), false);
    std::string select;
    for (size_t i = 0; i < t->columns.size(); ++i) {
        const uint64_t bit = i < 63 ? (uint64_t{1} << i) : (uint64_t{1} << 63);
        bool used = (plan.columnsUsed & bit) != 0;
        for (int k : t->keyColumns) used = used || k == static_cast<int>(i);
        if (!used) continue;
        select += select.empty() ? "" : ", ";
        // As a scan asks for it, once the table has met its source.
        const bool tagged = readsTagged(t->product().product);
        select += selectedColumn(t, i, tagged, [&](const std::string& n) { return quoteName(t, n); });
    }
    std::vector<std::pair<int, int>> conditions;
    std::string cap;
    for (const auto& a : plan.args) {
        if (a.op == Plan::kLimit) cap = " /* row cap: LIMIT + OFFSET */";
        if (a.op == Plan::kLimit || a.op == Plan::kOffset || a.column == t->prefixColumn()) continue;
        if (!t->isHidden(a.column)) {
            conditions.push_back({a.column, a.op});
            continue;
        }
        // A key looked up goes as conditions on the key's columns (lists
        // of their values, for an IN list of keys).
        for (int k : t->keyColumns) conditions.push_back({k, a.op == Plan::kIn ? Plan::kIn : SQLITE_INDEX_CONSTRAINT_EQ});
    }
    const std::string from = !t->fromClause.empty() ? t->fromClause
                             : !t->linkedFrom.empty() ? t->linkedFrom
                                                      : quoteName(t, t->sourceTable);
    std::string sql = "SELECT " + (select.empty() ? std::string("1") : select) + " FROM " + from +
                      whereClause(t, conditions, {}, [&](const std::string& n) { return quoteName(t, n); }) +
                      orderClause(t, plan, nullptr);
    return sql + cap + " /* plan " + plan.encode() + " */";
}

}  // namespace ovd::engine::linked
