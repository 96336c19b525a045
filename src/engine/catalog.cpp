/*
 * Keeps and reads the catalogue tables that record each linked table's columns, key, source orders
 * and source details in an output file. ensure creates whatever is missing and then the write
 * settings' own tables. storeLinkedTable replaces a table's rows by removing them first.
 * loadLinkedTable rebuilds a SourceDescription from the rows and accepts files that lack
 * ovd_source_orders or ovd_source_details. Remove and rename walk the same five tables and then
 * tell write_settings, so a new per-table catalogue table has to be added to both loops.
 */
#include "engine/catalog.hpp"

#include "engine/dialect.hpp"
#include "engine/sqlite_util.hpp"
#include "engine/type_codes.hpp"
#include "engine/write_settings.hpp"

namespace ovd::engine::catalog {

namespace {

// The orders stored at link time, when there is one known order per column;
// an output of an earlier version has no table of them.
std::vector<SourceOrder> loadOrders(sqlite3* db, const std::string& schema, const std::string& name, size_t columns) {
    // A file without the orders table gives an empty list, the same result as no known orders.
    if (!hasTable(db, schema, "ovd_source_orders")) return {};
    std::vector<SourceOrder> orders;
    sql::Stmt rows(db, "SELECT source_order FROM " + qualified(schema, "ovd_source_orders") +
                           " WHERE table_name = ? ORDER BY ordinal");
    rows.bind(1, name);
    while (rows.step()) {
        auto order = orderNamed(rows.text(0));
        // One unrecognised order name discards them all rather than leaving a partial list.
        if (!order) return {};
        orders.push_back(*order);
    }
    // The orders are used only when there is exactly one per column: for example, 3 stored orders
    // for 4 columns give none.
    if (orders.size() != columns) return {};
    return orders;
}

}  // namespace

void ensure(sqlite3* db, const std::string& schema) {
    // The quoted schema and a dot go in front of every created name, so one statement text serves
    // "main" or any attached schema, and IF NOT EXISTS lets this run on every open and store.
    std::string s = quoteSqlName(schema) + ".";
    sql::exec(db,
              "CREATE TABLE IF NOT EXISTS " + s +
                  "ovd_properties(name TEXT PRIMARY KEY NOT NULL, value TEXT);"
                  "CREATE TABLE IF NOT EXISTS " + s +
                  "ovd_linked_tables(name TEXT PRIMARY KEY NOT NULL COLLATE NOCASE,"
                  " source_table TEXT NOT NULL, connect TEXT NOT NULL, attributes INTEGER NOT NULL DEFAULT 0);"
                  "CREATE TABLE IF NOT EXISTS " + s +
                  "ovd_fields(table_name TEXT NOT NULL COLLATE NOCASE, ordinal INTEGER NOT NULL,"
                  " name TEXT NOT NULL, type INTEGER NOT NULL, PRIMARY KEY(table_name, ordinal));"
                  "CREATE TABLE IF NOT EXISTS " + s +
                  "ovd_indexes(table_name TEXT NOT NULL COLLATE NOCASE, name TEXT NOT NULL,"
                  " is_primary INTEGER NOT NULL, fields TEXT NOT NULL);"
                  "CREATE INDEX IF NOT EXISTS " + s + "ovd_indexes_by_table ON ovd_indexes(table_name);"
                  "CREATE TABLE IF NOT EXISTS " + s +
                  "ovd_source_orders(table_name TEXT NOT NULL COLLATE NOCASE, ordinal INTEGER NOT NULL,"
                  " source_order TEXT NOT NULL, PRIMARY KEY(table_name, ordinal));"
                  "CREATE TABLE IF NOT EXISTS " + s +
                  "ovd_source_details(table_name TEXT PRIMARY KEY NOT NULL COLLATE NOCASE,"
                  " from_clause TEXT NOT NULL, quote TEXT NOT NULL, key_not_null INTEGER NOT NULL,"
                  " dbms TEXT NOT NULL, source_name TEXT NOT NULL);"
                  "CREATE TABLE IF NOT EXISTS " + s +
                  "ovd_queries(name TEXT PRIMARY KEY NOT NULL COLLATE NOCASE, sql TEXT NOT NULL);");
    // The write settings' tables come after the catalogue's, in the same schema.
    write_settings::ensure(db, schema);
}

void storeLinkedTable(sqlite3* db, const std::string& schema, const std::string& name,
                      const std::string& sourceTable, const std::string& connect,
                      const SourceDescription& d) {
    // Calling ensure first gives an older file its missing tables before the inserts. Removing
    // first turns a store under an existing name into a replacement instead of a primary-key
    // conflict.
    ensure(db, schema);
    removeLinkedTable(db, schema, name);
    sql::Stmt(db, "INSERT INTO " + qualified(schema, "ovd_linked_tables") +
                      "(name, source_table, connect, attributes) VALUES (?, ?, ?, ?)")
        .bind(1, name)
        .bind(2, sourceTable)
        .bind(3, connect)
        .bind(4, static_cast<int64_t>(d.attributes))
        .run();
    sql::Stmt field(db, "INSERT INTO " + qualified(schema, "ovd_fields") + "(table_name, ordinal, name, type) VALUES (?, ?, ?, ?)");
    // Ordinals start at 1 and follow d.columns, which loadLinkedTable reads back in the same order
    // through ORDER BY ordinal.
    for (size_t i = 0; i < d.columns.size(); ++i) {
        // Resetting before rebinding lets one prepared statement insert every column.
        field.reset();
        field.bind(1, name)
            .bind(2, static_cast<int64_t>(i + 1))
            .bind(3, d.columns[i].name)
            .bind(4, static_cast<int64_t>(d.columns[i].type))
            .run();
    }
    sql::Stmt order(db, "INSERT INTO " + qualified(schema, "ovd_source_orders") +
                            "(table_name, ordinal, source_order) VALUES (?, ?, ?)");
    // All orders are written as given; loadOrders later drops them if their count differs from the
    // column count.
    for (size_t i = 0; i < d.orders.size(); ++i) {
        order.reset();
        order.bind(1, name).bind(2, static_cast<int64_t>(i + 1)).bind(3, std::string(orderName(d.orders[i]))).run();
    }
    sql::Stmt(db, "INSERT INTO " + qualified(schema, "ovd_source_details") +
                      "(table_name, from_clause, quote, key_not_null, dbms, source_name) VALUES (?, ?, ?, ?, ?, ?)")
        .bind(1, name)
        .bind(2, d.fromClause)
        .bind(3, d.quote)
        .bind(4, static_cast<int64_t>(d.keyNotNull ? 1 : 0))
        .bind(5, d.dbms)
        .bind(6, d.sourceName)
        .run();
    // Only the key becomes an index row, marked primary. A description without a key leaves
    // ovd_indexes empty for the table.
    if (d.key) {
        sql::Stmt(db, "INSERT INTO " + qualified(schema, "ovd_indexes") + "(table_name, name, is_primary, fields) VALUES (?, ?, 1, ?)")
            .bind(1, name)
            .bind(2, d.key->name)
            .bind(3, d.key->fieldsText())
            .run();
    }
}

SourceDescription loadLinkedTable(sqlite3* db, const std::string& schema, const std::string& name) {
    SourceDescription d;
    sql::Stmt attrs(db, "SELECT attributes FROM " + qualified(schema, "ovd_linked_tables") + " WHERE name = ?");
    attrs.bind(1, name);
    // With no row, attributes keeps SourceDescription's default.
    if (attrs.step()) d.attributes = static_cast<long>(attrs.integer(0));
    sql::Stmt cols(db, "SELECT name, type FROM " + qualified(schema, "ovd_fields") + " WHERE table_name = ? ORDER BY ordinal");
    cols.bind(1, name);
    while (cols.step()) d.columns.push_back({cols.text(0), static_cast<int>(cols.integer(1))});
    // Only the first primary index row by insertion order is read.
    sql::Stmt key(db, "SELECT name, fields FROM " + qualified(schema, "ovd_indexes") +
                          " WHERE table_name = ? AND is_primary <> 0 ORDER BY rowid LIMIT 1");
    key.bind(1, name);
    if (key.step()) {
        SourceKey k{key.text(0), {}};
        // Each field may carry a leading '+' or '-', and '-' marks it descending. For example,
        // "-B" gives column B descending, while "A" or "+A" gives A ascending. Empty parts are
        // skipped.
        for (std::string part : splitIndexFields(key.text(1))) {
            if (part.empty()) continue;
            bool desc = part[0] == '-';
            if (part[0] == '+' || part[0] == '-') part.erase(0, 1);
            k.columns.emplace_back(part, desc);
        }
        d.key = std::move(k);
    }
    // Orders are loaded after the columns because their count must match the column count.
    d.orders = loadOrders(db, schema, name, d.columns.size());
    // An earlier version's output has none: its keys may hold nulls, as far as it tells.
    if (hasTable(db, schema, "ovd_source_details")) {
        sql::Stmt details(db, "SELECT from_clause, quote, key_not_null, dbms, source_name FROM " +
                                  qualified(schema, "ovd_source_details") + " WHERE table_name = ?");
        details.bind(1, name);
        // With no details row, the source fields keep their defaults.
        if (details.step()) {
            d.fromClause = details.text(0);
            d.quote = details.text(1);
            d.keyNotNull = details.integer(2) != 0;
            d.dbms = details.text(3);
            d.sourceName = details.text(4);
        }
    }
    return d;
}

// Two columns a and b give "(\"a\" T1, \"b\" T2)", where each type is declaredTypeFor of the
// stored type code.
std::string declaredColumns(const std::vector<SourceColumn>& columns) {
    std::string out = "(";
    for (size_t i = 0; i < columns.size(); ++i) {
        if (i) out += ", ";
        out += quoteSqlName(columns[i].name) + " " + declaredTypeFor(columns[i].type);
    }
    return out + ")";
}

void removeLinkedTable(sqlite3* db, const std::string& schema, const std::string& name) {
    // Queries and properties are left alone; only the per-table catalogue rows go.
    for (const char* t : {"ovd_linked_tables", "ovd_fields", "ovd_indexes", "ovd_source_orders", "ovd_source_details"}) {
        if (!hasTable(db, schema, t)) continue;  // an earlier version's output lacks the newer ones
        // ovd_linked_tables is keyed on name, and every other table on table_name.
        const char* col = std::string_view(t) == "ovd_linked_tables" ? "name" : "table_name";
        // The key columns collate NOCASE, so the match ignores ASCII letter case.
        sql::Stmt(db, "DELETE FROM " + qualified(schema, t) + " WHERE " + col + " = ?").bind(1, name).run();
    }
    // The write settings for the name are dropped after the catalogue rows.
    write_settings::removed(db, schema, name);
}

// The table name is appended unquoted, so it must be a plain identifier like the catalogue's own
// names.
std::string qualified(const std::string& schema, const char* table) { return quoteSqlName(schema) + "." + table; }

bool hasTable(sqlite3* db, const std::string& schema, const char* table) {
    // This asks the given schema's own sqlite_schema, so an attached database answers for itself.
    // Any one row makes step return true.
    sql::Stmt has(db, "SELECT 1 FROM " + qualified(schema, "sqlite_schema") + " WHERE type = 'table' AND name = ?");
    has.bind(1, std::string_view(table));
    return has.step();
}

void renameLinkedTable(sqlite3* db, const std::string& schema, const std::string& from, const std::string& to) {
    // These are the same tables and key columns as removeLinkedTable, so both operations cover the
    // same rows.
    for (const char* t : {"ovd_linked_tables", "ovd_fields", "ovd_indexes", "ovd_source_orders", "ovd_source_details"}) {
        if (!hasTable(db, schema, t)) continue;  // an earlier version's output lacks the newer ones
        const char* col = std::string_view(t) == "ovd_linked_tables" ? "name" : "table_name";
        sql::Stmt(db, "UPDATE " + qualified(schema, t) + " SET " + col + " = ? WHERE " + col + " = ?")
            .bind(1, to)
            .bind(2, from)
            .run();
    }
    // The write settings follow the catalogue rows to the new name.
    write_settings::renamed(db, schema, from, to);
}

}  // namespace ovd::engine::catalog
