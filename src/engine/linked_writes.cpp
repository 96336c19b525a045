// Writes through a linked table: each goes to the connection's write session.
#include "engine/linked_table.hpp"

namespace ovd::engine::linked {

void keepRow(LinkCursor* cur, const LinkedTable* t, const std::string& identity) {
    if (!cur->rows || cur->eof || cur->keptAt == cur->position) return;
    t->writer->remember(identity, *cur->rows, cur->resultColumn, cur->resultTagged);
    cur->keptAt = cur->position;
}

// The rowid is the row's identity: the same row has the same rowid in every
// scan. In a write transaction the row's values are kept with it, for the
// UPDATE or DELETE that names it.
int xRowid(sqlite3_vtab_cursor* c, sqlite3_int64* out) {
    LinkCursor* cur = cursorOf(c);
    const LinkedTable* t = tableOf(c->pVtab);
    *out = rowidOf(cur, t);
    if (t->writer->active())
        return writeHook(c->pVtab, [&] { keepRow(cur, t, identityOf(cur, t)); });
    return SQLITE_OK;
}

int xUpdate(sqlite3_vtab* v, int argc, sqlite3_value** argv, sqlite3_int64* rowid) {
    const LinkedTable* t = tableOf(v);
    // The hidden key columns and the identity come last and are never written.
    if (argc > 1 && t->keyOffered) argc -= kKeyHiddenColumns;
    if (argc > 1 && t->identity == RowIdentity::Column) argc -= 1;
    return writeHook(v, [&] { t->writer->update(argc, argv, rowid); });
}

int xBegin(sqlite3_vtab* v) {
    return writeHook(v, [&] { tableOf(v)->writer->begin(); });
}

int xSync(sqlite3_vtab* v) {
    return writeHook(v, [&] { tableOf(v)->module->writes->sync(); });
}

int xCommit(sqlite3_vtab* v) {
    tableOf(v)->module->writes->commit();
    tableOf(v)->module->snapshots->transactionEnded();
    return SQLITE_OK;
}

int xRollback(sqlite3_vtab* v) {
    tableOf(v)->module->writes->rollback();
    tableOf(v)->module->snapshots->transactionEnded();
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
