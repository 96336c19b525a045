// What a scan asks of the source: the request sorted from the arguments,
// the SELECT list, the conditions pushed down and the statement run.
#include "engine/linked_table.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <set>

#include "engine/type_codes.hpp"

namespace ovd::engine::linked {

namespace {

// An IN list longer than this stays with SQLite rather than make a statement
// of that many parameters.
constexpr size_t kMostListValues = 1000;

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
            if (a.op == Plan::kIn) {
                // NULL in the list meets no row; no value left, no row at all.
                ScanRequest::Condition list{a.column, a.op, nullptr};
                sqlite3_value* value = nullptr;
                for (int rc = sqlite3_vtab_in_first(argv[i], &value); rc == SQLITE_OK && value;
                     rc = sqlite3_vtab_in_next(argv[i], &value))
                    if (sqlite3_value_type(value) != SQLITE_NULL) {
                        sqlite3_value* copy = sqlite3_value_dup(value);
                        if (!copy) throw std::bad_alloc();
                        r.listValues.emplace_back(copy);
                        list.list.push_back(copy);
                    }
                if (list.list.empty()) {
                    r.noRow = true;
                    return r;
                }
                if (t->isHidden(a.column))
                    (a.column == t->keyColumn() ? r.keyLists : r.changeKeyLists).push_back(std::move(list.list));
                else
                    r.conditions.push_back(std::move(list));
                continue;
            }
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
// key columns. Fills the cursor's result positions.
std::string selectList(LinkCursor* cur, const LinkedTable* t, const Plan& plan, odbc::Connection& conn) {
    cur->resultColumn.assign(t->columns.size(), -1);
    cur->resultTagged.assign(t->columns.size(), false);
    std::vector<bool> read(t->columns.size(), false);
    for (size_t i = 0; i < t->columns.size(); ++i) read[i] = columnUsed(plan, i) || t->writer->needsColumn(i);
    // A keyed table always reads its key: the hidden key columns are made of
    // it, and SQLite may ask any row for its identity (an OR answered by one
    // scan per term asks it of every row) without the plan saying so.
    for (int k : t->keyColumns) read[static_cast<size_t>(k)] = true;
    std::string select;
    int place = 0;
    for (size_t i = 0; i < t->columns.size(); ++i) {
        if (!read[i]) continue;
        if (place) select += ", ";
        select += selectedColumn(t, i, cur->tagged, [&](const std::string& n) { return conn.quoteIdentifier(n); });
        cur->resultTagged[i] = cur->tagged && !readsUntagged(t, i);
        cur->resultColumn[i] = place++;
    }
    return select.empty() ? "1" : select;  // "1": only the row count matters
}

namespace {

// Keys looked up by an IN list: a row with any of them is sent. The
// conditions sent are, per key column that every key asks one value of, the
// list of those values; a column some key asks otherwise is not limited. So
// the source sends every row with one of the keys (and perhaps more, which
// SQLite drops). False when no row can have any of the keys.
bool lookUpAny(const LinkedTable* t, const std::vector<sqlite3_value*>& list, std::string_view prefix,
               SourceConditions& out) {
    std::map<int, std::vector<PushedValue>> values;  // per key column: one value per key, while every key has one
    std::set<int> loose;
    bool any = false;
    for (sqlite3_value* v : list) {
        KeyLookup k = invertKey(t->keyRecipe, t->columns, t->orders, prefix, v);
        if (k.outcome == KeyLookup::Outcome::NoRow) continue;
        any = true;
        for (int column : t->keyColumns) {
            int equal = 0;
            const KeyCondition* one = nullptr;
            for (const auto& kc : k.conditions) {
                if (kc.column != column) continue;
                if (kc.op != SQLITE_INDEX_CONSTRAINT_EQ || equal++) loose.insert(column);
                one = &kc;
            }
            if (!one) loose.insert(column);
            else if (!loose.count(column)) values[column].push_back(one->value);
        }
    }
    if (!any) return false;
    for (auto& [column, pushed] : values) {
        if (loose.count(column) || pushed.size() > kMostListValues) continue;
        if (pushed.size() == 1) out.sent.push_back({column, SQLITE_INDEX_CONSTRAINT_EQ, std::move(pushed[0])});
        else out.sent.push_back({column, Plan::kIn, {}, std::move(pushed)});
    }
    return true;
}

}  // namespace

// Texts, dates and keys go to the source only where it compares them as
// SQLite does (or more loosely); the catalogue says how, once per table. A
// condition the source would judge more strictly than SQLite stays with
// SQLite; a key looked up becomes conditions on its columns where it reads
// back unambiguously.
SourceConditions sourceConditions(LinkCursor* cur, LinkedTable* t, odbc::Connection& conn, const ScanRequest& r) {
    SourceConditions out;
    const bool keysAsked = !r.keys.empty() || !r.changeKeys.empty() || !r.keyLists.empty() || !r.changeKeyLists.empty();
    if (keysAsked || !r.conditions.empty()) readOrders(t, conn);

    out.allSent = !keysAsked;
    for (const auto& cond : r.conditions) {
        PushedValue value;
        SourceOrder order = t->ordersRead ? t->orders[static_cast<size_t>(cond.column)]
                                          : (t->columns[cond.column].type == kTypeText ||
                                                     t->columns[cond.column].type == kTypeMemo
                                                 ? SourceOrder::TextEqual
                                                 : SourceOrder::None);
        if (cond.op == Plan::kIn) {
            // The whole list, or none of it: SQLite alone then judges it.
            SourceConditions::Sent in{cond.column, cond.op, {}};
            for (sqlite3_value* v : cond.list) {
                PushedValue one;
                if (in.list.size() >= kMostListValues ||
                    !pushable(t->columns[cond.column].type, order, SQLITE_INDEX_CONSTRAINT_EQ, v, one))
                    break;
                in.list.push_back(std::move(one));
            }
            if (in.list.size() == cond.list.size()) out.sent.push_back(std::move(in));
            else out.allSent = false;
        } else if (cond.op == SQLITE_INDEX_CONSTRAINT_ISNULL
                       ? nullTestPushable(order)
                       : pushable(t->columns[cond.column].type, order, cond.op, cond.value, value)) {
            out.sent.push_back({cond.column, cond.op, std::move(value)});
        } else {
            out.allSent = false;
        }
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
    for (const auto& list : r.keyLists)
        if (!lookUpAny(t, list, {}, out)) out.noRow = true;
    for (const auto& list : r.changeKeyLists)
        if (!lookUpAny(t, list, cur->prefix, out)) out.noRow = true;
    return out;
}

namespace {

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

// Takes the statement, kept prepared per table and SQL text, binds this
// scan's values and runs it; `read` learns the statement and its values.
void runScan(LinkCursor* cur, LinkedTable* t, odbc::Connection& conn, std::string sql, const SourceConditions& where,
             uint64_t cap, const std::string& order, LoneRead& read) {
    std::vector<std::pair<int, int>> conditions;
    std::vector<size_t> listSizes;
    for (const auto& s : where.sent) {
        conditions.push_back({s.column, s.op});
        if (s.op == Plan::kIn) listSizes.push_back(s.list.size());
    }
    sql += whereClause(t, conditions, listSizes, [&](const std::string& n) { return conn.quoteIdentifier(n); });
    sql += order;
    read.sql = atMostOneRow(t, where) ? std::string(t->profile.driver.oneRowLead) + sql : sql;
    cur->statement = t->statements.take(cur->connection, read.sql);
    odbc::Statement& st = *cur->statement;
    st.setMaxRows(cap && where.allSent ? static_cast<SQLULEN>(cap) : 0);
    read.params.clear();
    for (const auto& s : where.sent) {
        if (s.op == Plan::kIn)
            read.params.insert(read.params.end(), s.list.begin(), s.list.end());
        else if (s.op != SQLITE_INDEX_CONSTRAINT_ISNULL)
            read.params.push_back(s.value);
    }
    bindPushed(st, read.params);
    st.execute();
    t->module->pool->noteStatement(sql, cur->statement.fresh());
}

// What tells one statement of a scan from another: the SELECT, the values
// and conditions sent, the row cap and the order. Values keep their kind and
// their exact bytes, so two statements with one key never match unless the
// source got the same.
std::string rememberKey(const std::string& sql, const SourceConditions& where, uint64_t cap, const std::string& order) {
    std::string key = sql;
    const auto add = [&key](const PushedValue& v) {
        key += static_cast<char>('0' + static_cast<int>(v.kind));
        switch (v.kind) {
        case PushedValue::Kind::Integer: key.append(reinterpret_cast<const char*>(&v.i), sizeof v.i); break;
        case PushedValue::Kind::Real: key.append(reinterpret_cast<const char*>(&v.d), sizeof v.d); break;
        case PushedValue::Kind::Text: {
            const uint64_t n = v.text.size();
            key.append(reinterpret_cast<const char*>(&n), sizeof n);
            key += v.text;
            break;
        }
        }
    };
    key += '\0';
    for (const auto& s : where.sent) {
        key += std::to_string(s.column) + ':' + std::to_string(s.op) + '(';
        if (s.op == Plan::kIn)
            for (const auto& v : s.list) add(v);
        else if (s.op != SQLITE_INDEX_CONSTRAINT_ISNULL)
            add(s.value);
        key += ')';
    }
    key += '\0' + std::to_string(where.allSent ? cap : 0) + '\0' + order;
    return key;
}

// Appends the current row of `rows` to `to`; the bytes it takes.
size_t appendRow(RememberedRows& to, const std::function<odbc::BlockCursor::Cell(size_t)>& cell) {
    size_t bytes = 0;
    for (size_t i = 0; i < to.kinds.size(); ++i) {
        const odbc::BlockCursor::Cell c = cell(i);
        if (c.data) {
            to.cells.emplace_back(std::string(c.data, c.size));
            bytes += c.size;
        } else {
            to.cells.emplace_back(std::nullopt);
        }
        bytes += sizeof(std::optional<std::string>);
    }
    ++to.rows;
    to.bytes += bytes;
    return bytes;
}

// A lookup the source answers with `<sql> WHERE column = <whole number>` and
// nothing else: that column and the number.
std::optional<std::pair<int, int64_t>> wholeNumberLookup(const LinkedTable* t, const SourceConditions& where,
                                                         uint64_t cap, const std::string& order) {
    if (where.sent.size() != 1 || (cap && where.allSent) || !order.empty()) return std::nullopt;
    const SourceConditions::Sent& s = where.sent[0];
    if (s.op != SQLITE_INDEX_CONSTRAINT_EQ || s.value.kind != PushedValue::Kind::Integer) return std::nullopt;
    const std::vector<SourceOrder>& orders = t->ordersForPlan();
    if (s.column < 0 || static_cast<size_t>(s.column) >= orders.size() ||
        !holdsOnlyIntegers(orders[static_cast<size_t>(s.column)]))
        return std::nullopt;
    return std::make_pair(s.column, s.value.i);
}

// Reads the statement `sql` (no conditions) whole, its rows grouped by the
// whole number in `column`. Nothing when the rows are too many, or a value
// of the column is not a whole number as the driver hands it over (then
// grouping could not tell which rows `column = n` finds at the source).
std::optional<WholeTable> readWhole(LinkCursor* cur, LinkedTable* t, const std::string& sql, int column) {
    const int place = cur->resultColumn[static_cast<size_t>(column)];
    if (place < 0) return std::nullopt;
    const bool tagged = cur->resultTagged[static_cast<size_t>(column)];
    StatementCache::Lease lease = t->statements.take(cur->connection, sql);
    lease->setMaxRows(0);
    lease->execute();
    t->module->pool->noteStatement(sql, lease.fresh());
    odbc::BlockCursor rows(*lease, kBlockRows);
    WholeTable whole;
    whole.column = column;
    whole.none = std::make_shared<RememberedRows>();
    for (size_t i = 0; i < rows.columnCount(); ++i) whole.none->kinds.push_back(rows.kind(i));
    const auto cell = [&rows](size_t i) { return rows.cell(i); };
    std::string scratch;
    size_t count = 0;
    while (rows.next()) {
        if (++count > WholeTable::kMaxRows || whole.bytes > kRememberedBytes) {
            lease.discard();
            return std::nullopt;
        }
        const odbc::BlockCursor::Cell key = rows.cell(static_cast<size_t>(place));
        if (!key.data) continue;  // a null equals no number
        int64_t value = 0;
        if (!tagged && whole.none->kinds[static_cast<size_t>(place)] == odbc::ValueKind::Integer) {
            std::memcpy(&value, key.data, sizeof value);
        } else {
            const TaggedValue v = tagged ? readTagged(std::string_view(key.data, key.size), scratch) : TaggedValue{};
            if (v.kind != TaggedValue::Kind::Integer) {
                lease.discard();
                return std::nullopt;
            }
            value = v.i;
        }
        auto& group = whole.rows[value];
        if (!group) {
            group = std::make_shared<RememberedRows>();
            group->kinds = whole.none->kinds;
        }
        whole.bytes += appendRow(*group, cell);
    }
    return whole;
}

// Hands the cursor remembered rows as its scan.
void serveRemembered(LinkCursor* cur, LinkedTable* t, const SourceConditions& where,
                     std::shared_ptr<const RememberedRows> memo) {
    cur->memo = std::move(memo);
    cur->oneRow = atMostOneRow(t, where);
    planReads(cur, t);
    cur->eof = !cur->next();
    if (!cur->eof) ++cur->uncounted;
}

// The rows of a lookup from what this snapshot remembers: the same
// statement read before, or the table read whole once it was looked up by
// many whole numbers. False when the lookup has to go to the source.
// `key` is made here when needed (rememberKey), for a result read now to be
// remembered under.
bool answerFromMemory(LinkCursor* cur, LinkedTable* t, const std::string& sql, const SourceConditions& where,
                      uint64_t cap, const std::string& order, std::string& key) {
    ReadSnapshots& snapshots = *t->module->snapshots;
    const auto lookup = wholeNumberLookup(t, where, cap, order);
    const WholeTable* whole = lookup ? snapshots.whole(t->connect, sql) : nullptr;
    if (whole && whole->column != lookup->first) whole = nullptr;
    if (!whole) {
        key = rememberKey(sql, where, cap, order);
        if (auto memo = snapshots.remembered(t->connect, key)) {
            serveRemembered(cur, t, where, std::move(memo));
            return true;
        }
    }
    if (!lookup) return false;
    if (!whole && snapshots.readWholeNow(t->connect, sql)) {
        const uint64_t snapshot = snapshots.rememberIn(t->connect);
        if (snapshot) snapshots.keepWhole(t->connect, snapshot, sql, readWhole(cur, t, sql, lookup->first));
        whole = snapshots.whole(t->connect, sql);
    }
    if (!whole || whole->column != lookup->first) return false;
    auto hit = whole->rows.find(lookup->second);
    serveRemembered(cur, t, where, hit == whole->rows.end() ? whole->none : hit->second);
    return true;
}

}  // namespace

void captureRow(LinkCursor* cur, LinkedTable* t) {
    if (!cur->capture) return;
    RememberedRows& rows = *cur->capture->rows;
    if (cur->eof) {
        t->module->snapshots->remember(t->connect, cur->capture->snapshot, cur->capture->key,
                                       std::move(cur->capture->rows));
        cur->capture.reset();
        return;
    }
    if (rows.rows >= RememberedRows::kMaxRows) {
        cur->capture.reset();
        return;
    }
    appendRow(rows, [cur](size_t i) { return cur->cell(i); });
}

void settleCapture(LinkCursor* cur, LinkedTable* t) noexcept {
    if (!cur->capture) return;
    try {
        if (!cur->eof && cur->oneRow && cur->rows && !cur->readToEnd) {
            cur->eof = !cur->next();
            if (!cur->eof) return;  // more than the one row after all: endScan frees it
        }
        if (cur->eof) captureRow(cur, t);
    } catch (...) {
        // The scan ends anyway; it is not remembered.
    }
    cur->capture.reset();
}

// Runs the scan and hands the cursor its first row. A read of one row at
// most binds a one-row block and never starts a worker; a longer one is read
// ahead on a worker thread unless the setting turns that off, or a write
// transaction needs the cursor's own rows. A source that refuses a condition
// for its value or type (a pushdown rule that does not hold for some type)
// is asked again without conditions, SQLite filtering alone; the SQLite log
// says so once per table.
void startScan(LinkCursor* cur, LinkedTable* t, odbc::Connection& conn, const std::string& sql, SourceConditions where,
               uint64_t cap, const std::string& order) {
    ReadSnapshots& snapshots = *t->module->snapshots;
    // Begins the source's snapshot for the statement unless this is a lone
    // lookup of one row.
    bool lone = snapshots.beforeRead(t->connect, cur->connection, atMostOneRow(t, where));
    // The same statement read before in this snapshot: its rows, from memory.
    std::string key;
    if (!lone && answerFromMemory(cur, t, sql, where, cap, order, key)) return;
    LoneRead read;
    try {
        runScan(cur, t, conn, sql, where, cap, order, read);
    } catch (const odbc::OdbcError& e) {
        cur->endScan(false);
        if (where.sent.empty() || !refusesValue(e.sqlstate())) throw;
        if (!t->retryNoted) {
            const std::string why = odbc::flattenMessage(e.driverMessage().empty() ? e.what() : e.driverMessage());
            sqlite3_log(SQLITE_WARNING, "odbc: the source refused a condition on '%s' (%s); SQLite filters it alone",
                        t->sourceTable.c_str(), why.c_str());
        }
        t->retryNoted = true;
        where.sent.clear();
        where.allSent = false;
        if (lone) lone = snapshots.beforeRead(t->connect, cur->connection, false);
        runScan(cur, t, conn, sql, where, cap, order, read);
    }
    SQLULEN block = kBlockRows;
    if (cap && where.allSent && cap < block) block = static_cast<SQLULEN>(cap);
    cur->oneRow = atMostOneRow(t, where);
    if (cur->oneRow) block = 1;
    auto rows = std::make_unique<odbc::BlockCursor>(*cur->statement, block);
    if (block == kBlockRows && !t->writer->active() && readAheadAllowed())
        cur->ahead = std::make_unique<ReadAhead>(std::move(rows), kBlockRows);
    else
        cur->rows = std::move(rows);
    planReads(cur, t);
    if (const uint64_t snapshot = lone || key.empty() ? 0 : snapshots.rememberIn(t->connect)) {
        auto captured = std::make_shared<RememberedRows>();
        for (size_t i = 0; i < cur->columnCount(); ++i) captured->kinds.push_back(cur->kind(i));
        cur->capture = LinkCursor::Capture{snapshot, std::move(key), std::move(captured)};
    }
    cur->eof = !cur->next();
    if (!cur->eof) ++cur->uncounted;
    captureRow(cur, t);
    if (lone) {
        // What the lookup read, for the statement's snapshot to check should
        // it read this source again.
        read.table = t->name;
        read.found = !cur->eof;
        for (size_t i = 0; read.found && i < cur->columnCount(); ++i) {
            const odbc::BlockCursor::Cell c = cur->cell(i);
            read.cells.push_back(c.data ? std::optional<std::string>(std::string(c.data, c.size)) : std::nullopt);
        }
        snapshots.lone(t->connect, std::move(read));
    }
}

}  // namespace ovd::engine::linked
