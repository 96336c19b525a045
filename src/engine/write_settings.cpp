/*
 * Keeps the 'updatable' setting of an SQLite output, per linked table in ovd_table_options and for
 * the whole output in ovd_properties, and keeps table names in step on rename and removal.
 * updatable reads the table's own value first, then the output's, then gives false. carryOver
 * copies both levels from a previous output file into the new one, for tables linked again.
 */
#include "engine/write_settings.hpp"


#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/files.hpp"
#include "base/text.hpp"
#include "engine/catalog.hpp"
#include "engine/dialect.hpp"
#include "engine/sqlite_util.hpp"

namespace ovd::engine::write_settings {

namespace {

using catalog::hasTable;
using catalog::qualified;

// Case is ignored and spaces are removed anywhere, so ' On ' and 'T R U E' both read as true.
std::optional<bool> parse(const std::string& value) {
    std::string v = base::lowerAscii(value);
    std::erase(v, ' ');
    if (v == "true" || v == "1" || v == "yes" || v == "on") return true;
    if (v == "false" || v == "0" || v == "no" || v == "off") return false;
    return std::nullopt;
}

// A value that is neither true nor false becomes an error naming where it was found, rather than
// being read as false.
bool read(const std::string& value, const std::string& where) {
    auto on = parse(value);
    if (!on)
        throw std::runtime_error("The setting 'updatable' of " + where + " is '" + value +
                                 "'; it must be true or false.");
    return *on;
}

}  // namespace

void ensure(sqlite3* db, const std::string& schema) {
    // Names compare without regard to case, and the primary key allows one value per table and
    // setting, which the INSERT OR REPLACE in carryOver relies on.
    sql::exec(db, "CREATE TABLE IF NOT EXISTS " + qualified(schema, "ovd_table_options") +
                      "(table_name TEXT NOT NULL COLLATE NOCASE, name TEXT NOT NULL COLLATE NOCASE, value TEXT,"
                      " PRIMARY KEY(table_name, name))");
}

void renamed(sqlite3* db, const std::string& schema, const std::string& from, const std::string& to) {
    // With no options table there is nothing to rename, and none is created here.
    if (!hasTable(db, schema, "ovd_table_options")) return;
    sql::Stmt(db, "UPDATE " + qualified(schema, "ovd_table_options") + " SET table_name = ? WHERE table_name = ?")
        .bind(1, to)
        .bind(2, from)
        .run();
}

void removed(sqlite3* db, const std::string& schema, const std::string& table) {
    if (!hasTable(db, schema, "ovd_table_options")) return;
    sql::Stmt(db, "DELETE FROM " + qualified(schema, "ovd_table_options") + " WHERE table_name = ?").bind(1, table).run();
}

bool updatable(sqlite3* db, const std::string& schema, const std::string& table) {
    // The table's own setting wins; a NULL value counts as no setting, so the lookup moves on to
    // the output's.
    if (hasTable(db, schema, "ovd_table_options")) {
        sql::Stmt s(db, "SELECT value FROM " + qualified(schema, "ovd_table_options") +
                            " WHERE table_name = ? AND name = ? AND value IS NOT NULL");
        s.bind(1, table).bind(2, std::string_view(kUpdatable));
        if (s.step()) return read(s.text(0), "'" + table + "'");
    }
    if (hasTable(db, schema, "ovd_properties")) {
        sql::Stmt s(db, "SELECT value FROM " + qualified(schema, "ovd_properties") + " WHERE name = ? AND value IS NOT NULL");
        s.bind(1, std::string_view(kUpdatable));
        if (s.step()) return read(s.text(0), "the output");
    }
    return false;
}

void carryOver(sqlite3* db, const std::string& previousPath) {
    if (!base::isRegularFile(previousPath)) return;

    std::optional<std::string> outputSetting;
    std::vector<std::pair<std::string, std::string>> tableSettings;  // table, value
    sqlite3* old = nullptr;
    // Opened read-only, so carrying settings over never changes the previous file.
    int rc = sqlite3_open_v2(previousPath.c_str(), &old, SQLITE_OPEN_READONLY, nullptr);
    try {
        if (rc != SQLITE_OK) throw sql::Failure(rc, old ? sqlite3_errmsg(old) : sqlite3_errstr(rc));
        // Someone may be writing to the old output right now.
        sqlite3_busy_timeout(old, 1000);
        sqlite3_stmt* probe = nullptr;
        rc = sqlite3_prepare_v2(old, "SELECT 1 FROM sqlite_schema WHERE name = 'ovd_linked_tables'", -1, &probe,
                                nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_step(probe);
        sqlite3_finalize(probe);
        // Not an output of ours (another program's file, or no catalogue): nothing to carry.
        if (rc == SQLITE_NOTADB || rc == SQLITE_DONE) {
            sqlite3_close_v2(old);
            return;
        }
        if (rc != SQLITE_ROW) throw sql::Failure(rc, sqlite3_errmsg(old));
        if (hasTable(old, "main", "ovd_properties")) {
            // NULL means no setting, as when reading it: it is not carried as ''.
            sql::Stmt s(old, "SELECT value FROM ovd_properties WHERE name = ? AND value IS NOT NULL");
            s.bind(1, std::string_view(kUpdatable));
            if (s.step()) outputSetting = s.text(0);
        }
        if (hasTable(old, "main", "ovd_table_options")) {
            sql::Stmt s(old, "SELECT table_name, value FROM ovd_table_options WHERE name = ? AND value IS NOT NULL");
            s.bind(1, std::string_view(kUpdatable));
            while (s.step()) tableSettings.emplace_back(s.text(0), s.text(1));
        }
    } catch (const sql::Failure& e) {
        // The old handle is closed before the error is rethrown with the file's path.
        sqlite3_close_v2(old);
        throw std::runtime_error("Cannot read the write settings of '" + previousPath + "': " + e.what());
    }
    sqlite3_close_v2(old);

    // Every setting is read and the old file closed before anything is written to the new one.
    ensure(db, "main");
    // ensure creates only ovd_table_options, so ovd_properties must already exist in the new
    // output for this INSERT.
    if (outputSetting) {
        sql::Stmt(db, "INSERT OR REPLACE INTO ovd_properties(name, value) VALUES (?, ?)")
            .bind(1, std::string_view(kUpdatable))
            .bind(2, *outputSetting)
            .run();
    }
    // Only for the tables linked again: a table the new run left out takes nothing.
    sql::Stmt copy(db, "INSERT OR REPLACE INTO ovd_table_options(table_name, name, value)"
                       " SELECT name, ?, ? FROM ovd_linked_tables WHERE name = ?");
    // The SELECT yields a row only when the table is in the new ovd_linked_tables, so a table not
    // linked again inserts nothing; reset lets one prepared statement run once per setting.
    for (const auto& [table, value] : tableSettings) {
        copy.reset();
        copy.bind(1, std::string_view(kUpdatable)).bind(2, value).bind(3, table).run();
    }
}

}  // namespace ovd::engine::write_settings
