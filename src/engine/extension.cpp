// Entry point of the loadable extension libovdlink.so: any SQLite client that
// loads it can read the linked tables and views of an output file.
#include <memory>

#include "engine/functions.hpp"
#include "engine/odbc_module.hpp"
#include "engine/passthrough.hpp"
#include "engine/source.hpp"
#include "engine/sqlite_api.hpp"

SQLITE_EXTENSION_INIT1

extern "C" __attribute__((visibility("default"))) int sqlite3_ovdlink_init(sqlite3* db, char** errorMessage,
                                                                           const sqlite3_api_routines* api) {
    SQLITE_EXTENSION_INIT2(api);
    int rc = ovd::engine::registerDialectFunctions(db);
    if (rc == SQLITE_OK) rc = ovd::engine::registerOdbcModule(db, std::make_shared<ovd::engine::SourcePool>());
    if (rc == SQLITE_OK) rc = ovd::engine::registerPassthroughModule(db);
    if (rc != SQLITE_OK && errorMessage) *errorMessage = sqlite3_mprintf("ovdlink: %s", sqlite3_errmsg(db));
    return rc;
}
