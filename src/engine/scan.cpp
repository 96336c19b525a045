// A scan of a linked table: opening, filtering and stepping its cursor.
#include "engine/linked_table.hpp"

#include <algorithm>
#include <string_view>

#include "engine/type_codes.hpp"

namespace ovd::engine::linked {

int xOpen(sqlite3_vtab* v, sqlite3_vtab_cursor** out) {
    *out = &(new LinkCursor)->base;
    tableOf(v)->module->snapshots->opened();
    return SQLITE_OK;
}

int xClose(sqlite3_vtab_cursor* c) {
    LinkCursor* cur = cursorOf(c);
    LinkedTable* t = tableOf(c->pVtab);
    countRows(cur, t);
    settleCapture(cur, t);
    cur->endScan();
    delete cur;
    // The statement's last cursor: its snapshots end, unless its transaction keeps them.
    t->module->snapshots->closed();
    return SQLITE_OK;
}

int xFilter(sqlite3_vtab_cursor* c, int, const char* idxStr, int argc, sqlite3_value** argv) {
    LinkCursor* cur = cursorOf(c);
    LinkedTable* t = tableOf(c->pVtab);
    countRows(cur, t);
    settleCapture(cur, t);
    cur->endScan();
    cur->eof = true;
    cur->position = 0;
    cur->keptAt = UINT64_MAX;
    cur->identityAt = UINT64_MAX;
    cur->prefix.clear();
    cur->prefixGiven = false;
    const std::string_view planText = idxStr ? idxStr : "";
    if (!cur->last || cur->last->idxStr != planText) {
        cur->last = std::make_unique<LinkCursor::LastFilter>();
        cur->last->idxStr = planText;
        cur->last->plan = Plan::decode(idxStr);
    }
    LinkCursor::LastFilter& last = *cur->last;
    const Plan& plan = last.plan;

    // Conditions first: one that no row can meet ends the scan before any traffic.
    const ScanRequest request = readRequest(cur, t, plan, argc, argv);
    if (request.noRow || request.limit == 0) return SQLITE_OK;
    try {
        // A transaction whose source dropped its writes reads nothing more.
        t->module->writes->beforeRead(t->connect);
        if (!cur->connection) cur->connection = t->module->pool->connection(t->connect);
        odbc::Connection& conn = *cur->connection;
        resolveSource(t, conn);
        checkSourceSorts(t, plan, conn);
        cur->trimDates = !t->profile.product.keepsDateText;
        cur->tagged = readsTagged(t->profile.product.product);
        // Which columns need their tags depends on how the source keeps them.
        if (cur->tagged) readOrders(t, conn);
        // PostgreSQL's dates are asked for as text, which their order tells.
        if (t->profile.product.product == Product::PostgreSQL &&
            std::any_of(t->columns.begin(), t->columns.end(), [](const SourceColumn& col) { return col.type == kTypeDate; }))
            readOrders(t, conn);
        // A write transaction may read more columns from one filter to the next.
        if (last.select.empty() || last.tagged != cur->tagged || last.ordersRead != t->ordersRead ||
            last.connection != &conn || t->writer->active()) {
            last.select = "SELECT " + selectList(cur, t, plan, conn) + " FROM " + t->fromClause;
            last.tagged = cur->tagged;
            last.ordersRead = t->ordersRead;
            last.connection = &conn;
        }
        const std::string& sql = last.select;
        const SourceConditions where = sourceConditions(cur, t, conn, request);
        if (where.noRow) return SQLITE_OK;
        startScan(cur, t, conn, sql, where, request.cap(), orderClause(t, plan, &conn));
    } catch (const odbc::OdbcError& e) {
        failScan(cur, t, e);
        throw;
    } catch (const std::exception&) {
        cur->endScan(false);
        throw;
    }
    return SQLITE_OK;
}

int xNext(sqlite3_vtab_cursor* c) {
    LinkCursor* cur = cursorOf(c);
    try {
        cur->eof = !cur->next();
        ++cur->position;
        if (cur->eof) countRows(cur, tableOf(c->pVtab));
        else ++cur->uncounted;
        captureRow(cur, tableOf(c->pVtab));
    } catch (const odbc::OdbcError& e) {
        failScan(cur, tableOf(c->pVtab), e);
        throw;
    }
    return SQLITE_OK;
}

int xEof(sqlite3_vtab_cursor* c) { return cursorOf(c)->eof ? 1 : 0; }

}  // namespace ovd::engine::linked
