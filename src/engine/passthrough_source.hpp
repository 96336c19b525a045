// The source side of pass-through queries: which connect string a data
// source name stands for in an output, the read-only sessions the queries
// run in, and the description of a statement's result.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/source.hpp"
#include "engine/sqlite_api.hpp"
#include "odbc/odbc.hpp"

namespace ovd::engine::passthrough {

// A data source as the output's linked tables connect to it: the connect
// string of the first linked table (in the order they were linked) whose DSN
// is `dsn`, and that table's name. Throws sql::Failure when the output links
// no table of that data source, or when the connect string is one a linked
// table would be refused (connect_trust.hpp): a pass-through query connects
// as the output's linked tables do, never otherwise.
struct Choice {
    std::string table;
    std::string connect;
};
Choice chooseSource(sqlite3* db, const std::string& dsn);

// Connections of pass-through queries, one per connect string, apart from
// the linked tables' own (a linked table's snapshot or write transaction
// never shares a connection with SQL of the reader's). Each is opened as a
// linked table's is, then made read-only for its whole session before its
// first statement: PostgreSQL's and MariaDB's default access mode for
// transactions, SQLite's query_only. A session default, unlike a setting of
// one transaction, also covers a transaction the SQL starts itself after
// ending the first (MariaDB ends a transaction before any DDL and runs the
// DDL outside it, so START TRANSACTION READ ONLY alone lets DROP TABLE
// through). Each read's transaction is begun read-only as well, and never
// committed: it ends with a rollback. The session is not made writable
// again afterwards: nothing but pass-through queries uses it.
class Sessions {
public:
    Sessions() = default;
    Sessions(const Sessions&) = delete;
    Sessions& operator=(const Sessions&) = delete;

    // The read-only connection for a connect string; throws odbc::OdbcError,
    // or sql::Failure for a product this program cannot make read-only.
    std::shared_ptr<odbc::Connection> connection(const std::string& connect);
    // A read on the connection began, or ended; ended() follows every
    // began(), even one that failed. The first read begins the source's
    // transaction, read-only again whatever SQL sent before it did to the
    // session; the last one to end rolls it back (several cursors may read
    // at once).
    void began(const std::shared_ptr<odbc::Connection>& conn);
    void ended(const std::string& connect, const std::shared_ptr<odbc::Connection>& conn) noexcept;
    // Drops the connection after a failure that broke it (SQLSTATE 08...).
    void failed(const std::string& connect, const odbc::OdbcError& e) noexcept;

private:
    SourcePool pool_;
    std::map<std::string, std::shared_ptr<odbc::Connection>> readOnly_;
    std::map<const odbc::Connection*, int> reads_;
};

// The result columns of a prepared statement as its driver describes them
// (empty for a statement that returns no rows).
std::vector<odbc::ColumnInfo> describeResult(odbc::Statement& st);

// The statement an SQLite source runs for `sql` with `columns` result
// columns: its values tagged with their kind (source_read.hpp), so they keep
// the kind SQLite gave them there whatever type the driver reports for the
// column.
std::string taggedStatement(const std::string& sql, size_t columns);

}  // namespace ovd::engine::passthrough
