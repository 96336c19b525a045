/*
 * Compares the source's current tables with what an existing output recorded when it linked them,
 * and words each difference as one line of a report. OutputCatalogue opens the output read-only
 * with plain SQLite and looks up a stored table's source name and description. checkSourceDrift
 * walks the listed tables, finds each one's source entry, and reads the source's current
 * description through an engine::SourcePool. compare then lists the added, retyped and dropped
 * columns and any key change, while keyText and typeName word them.
 */
#include "link/source_drift.hpp"

#include <optional>
#include <stdexcept>
#include <utility>

#include <sqlite3.h>

#include "base/files.hpp"
#include "base/text.hpp"
#include "connection/logon.hpp"
#include "engine/catalog.hpp"
#include "engine/source.hpp"
#include "engine/type_codes.hpp"

namespace ovd::link {

namespace {

// The output's own description of a linked table, read without the
// extension: its catalogue tables are plain tables.
class OutputCatalogue {
public:
    // A path that is not a regular file leaves db_ null, so exists() is false and linked() finds
    // nothing. A file that is there but will not open throws instead.
    explicit OutputCatalogue(const std::string& path) {
        if (!base::isRegularFile(path)) return;
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            const std::string why = db_ ? sqlite3_errmsg(db_) : "cannot open";
            sqlite3_close(db_);
            db_ = nullptr;
            throw std::runtime_error("cannot read output '" + path + "': " + why);
        }
        // A file locked by another writer is waited on for up to a second rather than failing at
        // once.
        sqlite3_busy_timeout(db_, 1000);
    }
    // sqlite3_close on a null handle does nothing, so an output that was never opened needs no
    // special case here.
    ~OutputCatalogue() { sqlite3_close(db_); }
    OutputCatalogue(const OutputCatalogue&) = delete;
    OutputCatalogue& operator=(const OutputCatalogue&) = delete;

    bool exists() const { return db_ != nullptr; }
    // The stored table "z_<name>" (any letter case): its source table name
    // and description; nothing when the output does not hold it.
    std::optional<std::pair<std::string, engine::SourceDescription>> linked(const std::string& table) const {
        // Only the first matching row is read. A failed prepare leaves st null, and the result
        // stays empty.
        if (!db_) return std::nullopt;
        sqlite3_stmt* st = nullptr;
        const std::string name = "z_" + table;
        std::optional<std::pair<std::string, engine::SourceDescription>> found;
        if (sqlite3_prepare_v2(db_, "SELECT name, source_table FROM ovd_linked_tables WHERE name = ?", -1, &st,
                               nullptr) == SQLITE_OK) {
            sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
            // A file from elsewhere may hold a row with no names: it describes
            // nothing this program linked, so the table counts as not in it.
            const auto text = [st](int column) { return reinterpret_cast<const char*>(sqlite3_column_text(st, column)); };
            if (sqlite3_step(st) == SQLITE_ROW && text(0) && text(1)) {
                const std::string stored = text(0);
                const std::string source = text(1);
                // The first value is the source table name, which the caller describes in place of
                // the listed entry. The second is the description recorded at link time.
                found.emplace(source, engine::catalog::loadLinkedTable(db_, "main", stored));
            }
        }
        // Runs on every path, including a failed prepare, where finalizing a null statement does
        // nothing.
        sqlite3_finalize(st);
        return found;
    }

private:
    sqlite3* db_ = nullptr;
};

// Columns (a, b) give "(a, b)". The descending flag is left out, so two keys that differ only in
// direction word the same and are not reported.
std::string keyText(const std::optional<engine::SourceKey>& key) {
    if (!key) return "none";
    std::string text;
    for (const auto& [column, descending] : key->columns) text += (text.empty() ? "" : ", ") + column;
    return "(" + text + ")";
}

// Falls back to "type 7" for code 7 when the engine has no declared name, or an empty one, for it.
std::string typeName(int code) {
    const char* declared = engine::declaredTypeFor(code);
    return declared && *declared ? declared : "type " + std::to_string(code);
}

// The findings for one table that both the source and the output hold.
std::vector<std::string> compare(const std::string& table, const engine::SourceDescription& was,
                                 const engine::SourceDescription& now) {
    // Columns match by name regardless of ASCII case. Added and retyped columns come in the
    // current order, dropped ones in the recorded order, and the key line comes last.
    std::vector<std::string> found;
    const auto find = [](const engine::SourceDescription& d, const std::string& column) -> const engine::SourceColumn* {
        for (const auto& c : d.columns)
            if (base::equalAsciiNoCase(c.name, column)) return &c;
        return nullptr;
    };
    for (const auto& c : now.columns) {
        const engine::SourceColumn* old = find(was, c.name);
        if (!old) found.push_back("table '" + table + "': column '" + c.name + "' added");
        else if (old->type != c.type)
            found.push_back("table '" + table + "': column '" + c.name + "' retyped from " + typeName(old->type) +
                            " to " + typeName(c.type));
    }
    for (const auto& c : was.columns)
        if (!find(now, c.name)) found.push_back("table '" + table + "': column '" + c.name + "' dropped");
    // The keys are compared by their worded text, so a change in column order also counts as a
    // change.
    if (keyText(was.key) != keyText(now.key))
        found.push_back("table '" + table + "': key " + keyText(was.key) + " is now " + keyText(now.key));
    return found;
}

}  // namespace

DriftReport checkSourceDrift(const std::string& dsn, const std::string& connect,
                             const std::vector<std::string>& tables, const std::vector<std::string>& entries,
                             const std::string& output, const std::function<std::string(const std::string&)>& style) {
    // An output that exists but cannot be opened throws here, before any table is checked, and the
    // exception leaves this function.
    const OutputCatalogue catalogue(output);
    engine::SourcePool pool;
    DriftReport report;
    report.outputExists = catalogue.exists();
    std::vector<std::string>& findings = report.findings;
    for (const auto& table : tables) {
        std::optional<std::string> entry;
        // The first entry whose name without its owner prefix matches wins. Later entries that
        // share the short name are not looked at.
        for (const auto& e : entries)
            if (!entry && base::equalAsciiNoCase(connection::shortTableName(e), table)) entry = e;
        const auto linked = catalogue.linked(table);
        if (!entry) {
            findings.push_back("table '" + table + "': not in data source '" + dsn + "'" +
                               (linked ? " (gone since it was linked)" : ""));
            continue;
        }
        engine::SourceDescription now;
        try {
            // The name recorded at link time is preferred, so the table that was actually linked
            // is described, not whichever entry matched first.
            now = pool.describe("ODBC;" + connect, linked ? linked->first : *entry);
        } catch (const std::exception& e) {
            findings.push_back("table '" + table + "': cannot be read: " + style(e.what()));
            continue;
        }
        // The source table was read, but an existing output has no record of it.
        if (catalogue.exists() && !linked) {
            findings.push_back("table '" + table + "': not in output '" + output + "' (listed since it was linked)");
            continue;
        }
        // When there is no output file, a table that was found and read gives no finding.
        if (linked) {
            for (auto& f : compare(table, linked->second, now)) findings.push_back(std::move(f));
        }
    }
    return report;
}

}  // namespace ovd::link
