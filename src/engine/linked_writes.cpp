// Writes through a linked table: each goes to the connection's write session.
#include "engine/linked_table.hpp"

namespace ovd::engine::linked {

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

}  // namespace ovd::engine::linked
