/*
 * Serves pass-through queries on the source side. chooseSource maps a DSN to a linked table's
 * connect string taken from the output's catalogue. Sessions hands out pooled connections that are
 * made read-only once each. It counts reads per connection, so the first began() starts a
 * read-only transaction and the last ended() rolls it back, and it drops connections that break.
 * describeResult turns a prepared statement's ODBC description into ColumnInfo, and
 * taggedStatement wraps SQL for an SQLite source.
 */
#include "engine/passthrough_source.hpp"

#include <algorithm>
#include <cctype>

#include "base/text.hpp"
#include "engine/catalog.hpp"
#include "engine/connect_trust.hpp"
#include "engine/source_read.hpp"
#include "engine/sqlite_util.hpp"
#include "odbc/driver_profile.hpp"

namespace ovd::engine::passthrough {

namespace {

// Yields the value of the first key that matches "dsn" without regard to case or surrounding
// spaces, or an empty string when there is none.
std::string dsnOf(const std::string& linkConnect) {
    for (const auto& [key, value] : odbc::parseConnectString(driverConnectString(linkConnect)))
        if (base::equalAsciiNoCase(base::trimWhiteSpace(key), "dsn")) return value;
    return {};
}

// The statement that makes a session read-only, by product; none for a
// product whose read-only mode is not known here.
const char* readOnlySession(odbc::Product product) {
    switch (product) {
    case odbc::Product::PostgreSQL: return "SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY";
    case odbc::Product::MariaDB: return "SET SESSION TRANSACTION READ ONLY";
    case odbc::Product::SQLite: return "PRAGMA query_only = 1";
    // No statement is returned for Other, and Sessions::connection refuses such a source.
    case odbc::Product::Other: break;
    }
    return nullptr;
}

// The statements that begin each read's transaction read-only, whatever SQL
// sent earlier on the connection did to the session. MariaDB's session
// default is set again, as a statement of the reader's may have changed it
// and SET there is no part of the transaction that rolls back.
std::vector<const char*> readOnlyTransaction(odbc::Product product) {
    switch (product) {
    case odbc::Product::PostgreSQL: return {"SET TRANSACTION READ ONLY"};
    // The session default is restored first, so that the transaction begun after it is read-only
    // and so is any transaction started later.
    case odbc::Product::MariaDB: return {"SET SESSION TRANSACTION READ ONLY", "START TRANSACTION READ ONLY"};
    case odbc::Product::SQLite: return {"PRAGMA query_only = 1"};
    case odbc::Product::Other: break;
    }
    return {};
}

}  // namespace

Choice chooseSource(sqlite3* db, const std::string& dsn) {
    // Read on a connection of its own: a statement that reads the output's
    // schema from inside CREATE VIRTUAL TABLE may find it changed and make
    // SQLite discard the table it is making.
    const char* file = sqlite3_db_filename(db, "main");
    sqlite3* catalogue = nullptr;
    // Closes the catalogue connection on every way out, including a throw.
    struct Close {
        sqlite3*& db;
        ~Close() { sqlite3_close_v2(db); }
    } close{catalogue};
    if (file && *file && sqlite3_open_v2(file, &catalogue, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        catalog::hasTable(catalogue, "main", "ovd_linked_tables")) {
        // rowid order is the order of linking, so the first linked table with a matching DSN wins.
        sql::Stmt tables(catalogue, "SELECT name, connect FROM main.ovd_linked_tables ORDER BY rowid");
        while (tables.step()) {
            Choice c{tables.text(0), tables.text(1)};
            if (!base::equalAsciiNoCase(dsnOf(c.connect), dsn)) continue;
            const odbc::Environment environment;
            const auto configured = [&environment](const std::string& name) {
                return environment.hasDataSource(name);
            };
            // Only that first match is checked: if it is refused, the call throws and no later
            // table is tried.
            if (auto refused = linkConnectRefusal(c.table, c.connect, configured))
                throw sql::Failure(SQLITE_ERROR, "ovd_passthrough: " + *refused);
            return c;
        }
    }
    throw sql::Failure(SQLITE_ERROR, "ovd_passthrough: the output links no table of the data source '" + dsn +
                                         "'; a pass-through query goes only to a data source of the output's "
                                         "linked tables, connected as they are.");
}

std::shared_ptr<odbc::Connection> Sessions::connection(const std::string& connect) {
    auto conn = pool_.connection(connect);
    // operator[] inserts an empty entry for a new connect string. It equals conn only when this
    // very pooled connection was already made read-only, so a fresh connection after a forget is
    // set up again.
    auto& known = readOnly_[connect];
    if (known == conn) return conn;
    const char* statement = readOnlySession(conn->profile().product.product);
    if (!statement) {
        pool_.forget(connect);
        readOnly_.erase(connect);
        throw sql::Failure(SQLITE_ERROR, "ovd_passthrough: the data source '" + dsnOf(connect) + "' is " +
                                             conn->dbmsName() +
                                             ", which this program cannot make refuse writes; a pass-through "
                                             "query runs only where the source reads read-only.");
    }
    try {
        odbc::Statement(*conn).executeDirect(statement);
        // With autocommit off, each statement joins a transaction that ended() rolls back.
        conn->setAutocommit(false);
    } catch (...) {
        // Neither the pool nor the map keeps a connection that was not made read-only.
        pool_.forget(connect);
        readOnly_.erase(connect);
        throw;
    }
    known = conn;
    return conn;
}

void Sessions::began(const std::shared_ptr<odbc::Connection>& conn) {
    // With two cursors reading, the first call makes the count 1 and runs the statements; the
    // second makes it 2 and returns.
    if (++reads_[conn.get()] > 1) return;
    for (const char* statement : readOnlyTransaction(conn->profile().product.product))
        odbc::Statement(*conn).executeDirect(statement);
}

void Sessions::ended(const std::string& connect, const std::shared_ptr<odbc::Connection>& conn) noexcept {
    auto it = reads_.find(conn.get());
    // A count going from 2 to 1 returns. From 1 to 0, or for an unknown connection, the
    // transaction is rolled back.
    if (it != reads_.end() && --it->second > 0) return;
    if (it != reads_.end()) reads_.erase(it);
    try {
        conn->rollback();
    } catch (...) {
        // A connection whose transaction cannot end is not used again.
        if (pool_.holds(connect, conn)) pool_.forget(connect);
        readOnly_.erase(connect);
    }
}

void Sessions::failed(const std::string& connect, const odbc::OdbcError& e) noexcept {
    // Only SQLSTATE class 08 (connection exception) drops the connection; any other error leaves
    // it in use.
    if (e.sqlstate().rfind("08", 0) != 0) return;
    pool_.forget(connect);
    readOnly_.erase(connect);
}

std::vector<odbc::ColumnInfo> describeResult(odbc::Statement& st) {
    const SQLHSTMT h = st.handle();
    SQLSMALLINT count = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(h, &count)))
        throw odbc::OdbcError("Cannot read the result columns", odbc::readDiagnostics(SQL_HANDLE_STMT, h));
    std::vector<odbc::ColumnInfo> columns;
    // A negative count is treated as zero columns.
    for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(std::max<SQLSMALLINT>(count, 0)); ++i) {
        SQLCHAR name[512];
        SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        if (!SQL_SUCCEEDED(SQLDescribeCol(h, i, name, sizeof name, &nameLen, &type, &size, &digits, &nullable)))
            throw odbc::OdbcError("Cannot describe a result column", odbc::readDiagnostics(SQL_HANDLE_STMT, h));
        odbc::ColumnInfo c;
        // The driver reports the full length even when it truncated the name, so the length is
        // clamped to the buffer.
        c.name.assign(reinterpret_cast<char*>(name), static_cast<size_t>(std::clamp<SQLSMALLINT>(nameLen, 0, 511)));
        c.sqlType = type;
        c.columnSize = static_cast<SQLLEN>(size);
        c.decimalDigits = digits;
        // SQL_NULLABLE_UNKNOWN counts as nullable.
        c.nullable = nullable != SQL_NO_NULLS;
        c.ordinal = i;
        SQLLEN isUnsigned = SQL_FALSE;
        if (SQL_SUCCEEDED(SQLColAttribute(h, i, SQL_DESC_UNSIGNED, nullptr, 0, nullptr, &isUnsigned)))
            c.isUnsigned = isUnsigned == SQL_TRUE;
        char typeName[256] = {0};
        SQLSMALLINT typeLen = 0;
        if (SQL_SUCCEEDED(SQLColAttribute(h, i, SQL_DESC_TYPE_NAME, typeName, sizeof typeName, &typeLen, nullptr)))
            c.typeName.assign(typeName, static_cast<size_t>(std::clamp<SQLSMALLINT>(typeLen, 0, 255)));
        columns.push_back(std::move(c));
    }
    return columns;
}

std::string taggedStatement(const std::string& sql, size_t columns) {
    // The result's columns by place, whatever their names (two may share
    // one); the SQL on lines of its own, so a trailing comment stays one.
    std::string body = sql;
    // Trailing semicolons and spaces would end the statement inside the CTE, so "SELECT 1; "
    // becomes "SELECT 1".
    while (!body.empty() && (body.back() == ';' || std::isspace(static_cast<unsigned char>(body.back()))))
        body.pop_back();
    std::string names, select;
    for (size_t i = 1; i <= columns; ++i) {
        const std::string name = "\"c" + std::to_string(i) + "\"";
        names += (i > 1 ? ", " : "") + name;
        select += (i > 1 ? ", " : "") +
                  columnExpression(odbc::Product::SQLite, name, "ovd_passthrough", 0, SourceOrder::None);
    }
    return "WITH ovd_passthrough(" + names + ") AS (\n" + body + "\n) SELECT " + select + " FROM ovd_passthrough";
}

}  // namespace ovd::engine::passthrough
