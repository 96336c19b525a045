// How a linked table ends a scan that failed, and counts the rows it read.
#include "engine/linked_table.hpp"

namespace ovd::engine::linked {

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
    cur->endScan(false);
    cur->eof = true;
    forgetIfBroken(t, e);
    cur->connection.reset();
    // A write transaction on that connection may have lost its writes with it.
    t->module->writes->readFailed(t->connect, e);
}

}  // namespace ovd::engine::linked
