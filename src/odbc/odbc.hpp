// Thin RAII layer over unixODBC: environment, connection, statement, catalogue
// calls and a block cursor. Every failure carries the driver's diagnostics up
// as an OdbcError; nothing here swallows an error.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovd::odbc {

struct Diagnostic {
    std::string sqlstate;   // five characters, e.g. "08001"
    int32_t native = 0;     // the driver's own error number
    std::string message;    // the driver's text, as given
};

class OdbcError : public std::runtime_error {
public:
    OdbcError(std::string context, std::vector<Diagnostic> diagnostics);
    const std::vector<Diagnostic>& diagnostics() const noexcept { return diags_; }
    // First diagnostic's native number (0 when the driver gave none).
    int32_t native() const noexcept;
    // First diagnostic's SQLSTATE ("" when none).
    std::string sqlstate() const;
    // The driver's message(s) without our context, joined by "; ".
    std::string driverMessage() const;

private:
    std::vector<Diagnostic> diags_;
};

// A driver's message on one line: line breaks (with the blanks around them)
// become "; ", or one blank after a ";", ":", "," or "."; breaks at either end go.
std::string flattenMessage(std::string_view text);

// Reads every diagnostic record of a handle, each message on one line.
std::vector<Diagnostic> readDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle);

// Connect-string values: put in as given, except that a value holding ';', '{'
// or '}', or starting or ending with a blank, is wrapped in braces with '}'
// doubled, so it reaches the driver whole and can never add attributes.
std::string quoteConnectValue(std::string_view value);
// "k1=v1;k2=v2;" with every value passed through quoteConnectValue.
std::string buildConnectString(const std::vector<std::pair<std::string, std::string>>& attributes);

// Time limits in whole seconds; 0 waits for ever. Every connect applies the
// login limit (SQL_ATTR_LOGIN_TIMEOUT), every statement and catalogue call the
// statement limit (SQL_ATTR_QUERY_TIMEOUT, and SQL_ATTR_CONNECTION_TIMEOUT for
// the connection's other requests), as far as the driver honours them.
struct Timeouts {
    SQLULEN login = 30;
    SQLULEN statement = 600;
};
inline constexpr const char* kLoginTimeoutVariable = "OVD_LOGIN_TIMEOUT";
inline constexpr const char* kQueryTimeoutVariable = "OVD_QUERY_TIMEOUT";
// Reads a setting's text: whole seconds (blanks around them allowed). Unset or
// empty gives the default; anything else is no value (nullopt).
std::optional<SQLULEN> timeoutFromSetting(const char* text, SQLULEN fallback);
// The limits the settings OVD_LOGIN_TIMEOUT and OVD_QUERY_TIMEOUT ask for, read
// at each call; a setting that is not a number of seconds keeps its default.
Timeouts timeoutsFromSettings();

// The pairs of a connect string, keys as written and values with their
// braces taken off ("}}" inside braces is one "}").
std::vector<std::pair<std::string, std::string>> parseConnectString(std::string_view connectString);

class Environment {
public:
    Environment();  // ODBC 3 environment; throws OdbcError
    ~Environment();
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;
    SQLHENV handle() const noexcept { return henv_; }

    // The driver library a connect string leads to, as the driver manager's
    // configuration names it: the DRIVER value (a path, or an installed
    // driver's name), else the driver of the data source that DSN names.
    // "" when neither is known.
    std::string driverFileFor(std::string_view connectString) const;
    // Whether a data source of that name is configured on this machine
    // (user or system odbc.ini), letter case aside.
    bool hasDataSource(std::string_view dsn) const;

private:
    // The driver manager reads its configuration files again for every data
    // source and driver it lists: the lists are read once per environment,
    // and read again only when a name is not in them (added since).
    struct Listing;
    const Listing& listing(bool again) const;
    SQLHENV henv_ = SQL_NULL_HENV;
    mutable std::mutex listingMutex_;
    mutable std::unique_ptr<Listing> listing_;
};

// A table or view as the catalogue reports it.
struct TableRef {
    std::string catalog;
    std::string schema;
    std::string name;
    std::string type;  // "TABLE", "VIEW", ...
    // "schema.table" when the driver reports a schema, else "table".
    std::string displayName() const;
};

struct ColumnInfo {
    std::string name;
    SQLSMALLINT sqlType = 0;       // SQL_INTEGER, SQL_VARCHAR, ...
    std::string typeName;          // driver's type name
    SQLLEN columnSize = 0;         // characters / precision
    SQLSMALLINT decimalDigits = 0; // scale
    bool isUnsigned = false;       // an unsigned integer type (the type name says so)
    bool nullable = true;
    int ordinal = 0;               // 1-based
};

struct IndexInfo {
    std::string name;
    bool unique = false;
    // Key columns in key order; second is true for descending.
    std::vector<std::pair<std::string, bool>> columns;
};

struct DriverProfile;  // driver_profile.hpp

// How far a connect string is trusted. Any: one the user gave (Log On).
// Link: a linked table's, which may come from a file another wrote: the
// whole string the driver is sent must be in the program's own form
// (linkFormProblem in driver_profile.hpp), or nothing is loaded or connected.
enum class ConnectForm : uint8_t { Any, Link };

class Connection {
public:
    explicit Connection(std::shared_ptr<Environment> env);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // SQLDriverConnect with SQL_DRIVER_NOPROMPT: never a logon dialog.
    void open(const std::string& connectString, ConnectForm form = ConnectForm::Any);
    void close() noexcept;
    bool isOpen() const noexcept { return open_; }
    SQLHDBC handle() const noexcept { return hdbc_; }

    std::string driverName();          // SQL_DRIVER_NAME, e.g. "sqlite3odbc.so"
    std::string dbmsName();            // SQL_DBMS_NAME
    std::string identifierQuote();     // SQL_IDENTIFIER_QUOTE_CHAR (" " when none)
    // What is known of this driver and product, chosen once per connect from
    // the names above (driver_profile.hpp).
    const DriverProfile& profile();
    // Quotes one identifier with the driver's quote character, doubling it inside.
    std::string quoteIdentifier(std::string_view name);
    // "schema"."table" (or just "table") ready for a FROM clause.
    std::string qualifiedName(const TableRef& table);

    // Tables and views of every schema, in the driver's order. Where the
    // driver lists the tables of every database the user may see (catalogs,
    // as MariaDB's does), only those of the connection's own database.
    std::vector<TableRef> tables();
    // Resolves a display name ("schema.table" or "table") against the catalogue.
    std::optional<TableRef> findTable(std::string_view displayName);
    std::vector<ColumnInfo> columns(const TableRef& table);
    // 0 or 1 entry; the columns in the key's order, taken from the index behind
    // the key where the driver's KEY_SEQ disagrees with it.
    std::vector<IndexInfo> primaryKey(const TableRef& table);
    std::vector<IndexInfo> uniqueIndexes(const TableRef& table);   // SQLStatistics, unique only

    // Transactions: with autocommit off, changes wait for commit or rollback.
    void setAutocommit(bool on);
    // Transactions read one snapshot of the server, each its own
    // (REPEATABLE READ); set once per connection. An SQLite source's
    // transactions do so as they are.
    void useSnapshotIsolation();
    void commit();
    void rollback();
    // Begins a transaction that is to write. Where the source locks the
    // whole database for a writer (SQLite), the write lock is taken now,
    // before the transaction reads: a second writer then waits here holding
    // nothing, instead of holding a read lock the first writer's COMMIT
    // would wait for while it waits for the first's write lock. A
    // transaction already open goes on as it is; so does a call while one
    // that writes is open.
    void beginWrite();

private:
    void keyOrderFromIndex(const TableRef& table, IndexInfo& key);
    bool inOwnCatalog(const TableRef& table);
    // A catalogue pattern argument that matches the name (and perhaps more).
    std::string namePattern(const std::string& name);
    std::shared_ptr<Environment> env_;
    SQLHDBC hdbc_ = SQL_NULL_HDBC;
    bool open_ = false;
    std::string quote_;
    std::optional<std::string> catalog_;  // SQL_ATTR_CURRENT_CATALOG ("" when none is reported)
    std::optional<std::string> escape_;   // SQL_SEARCH_PATTERN_ESCAPE, read once
    std::unique_ptr<DriverProfile> profile_;
    bool snapshotIsolation_ = false;
    bool autocommit_ = true;
    // A transaction begun by a statement of its own (BEGIN IMMEDIATE), with
    // the driver left in autocommit: it ends by COMMIT or ROLLBACK sent as
    // statements, since the driver's own end of a transaction knows nothing of it.
    bool ownTransaction_ = false;
    void endOwnTransaction(const char* sql, const char* context);
};

// What a column's values become when read. Exact decimals with a scale stay
// Text; those without one count as Integer here, while the block cursor keeps
// any wider than 18 digits as Text so no digit is lost, and so are unsigned
// 64-bit integers (SQL_DESC_UNSIGNED), whose top half no signed one holds.
enum class ValueKind { Integer, Real, Text, Blob };
ValueKind valueKindFor(SQLSMALLINT sqlType, SQLSMALLINT decimalDigits);

class Statement {
public:
    explicit Statement(Connection& connection);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    SQLHSTMT handle() const noexcept { return hstmt_; }

    void setMaxRows(SQLULEN rows);   // SQL_ATTR_MAX_ROWS; 0 = no limit
    void prepare(const std::string& sql);
    // Parameters are bound by value and kept alive by the statement until the next prepare.
    void bindNull(SQLUSMALLINT index);
    void bindInt64(SQLUSMALLINT index, int64_t value);
    void bindDouble(SQLUSMALLINT index, double value);
    void bindText(SQLUSMALLINT index, std::string value);
    void bindBlob(SQLUSMALLINT index, std::vector<unsigned char> value);
    // The same, with the SQL type, size and scale of the column the value is
    // meant for, so the driver converts it to that column's own type.
    struct ParamType {
        SQLSMALLINT sqlType = SQL_VARCHAR;
        SQLULEN size = 0;
        SQLSMALLINT digits = 0;
    };
    void bindNull(SQLUSMALLINT index, const ParamType& type);
    void bindInt64(SQLUSMALLINT index, int64_t value, const ParamType& type);
    void bindDouble(SQLUSMALLINT index, double value, const ParamType& type);
    void bindText(SQLUSMALLINT index, std::string value, const ParamType& type);
    void bindBlob(SQLUSMALLINT index, std::vector<unsigned char> value, const ParamType& type);
    // False when the driver reports no data (an UPDATE or DELETE that matched no row).
    bool execute();
    // Rows the last INSERT, UPDATE or DELETE touched (-1 when the driver cannot tell).
    SQLLEN rowCount();
    void executeDirect(const std::string& sql);
    void closeCursor() noexcept;

private:
    friend class BlockCursor;
    struct Param;
    void bindKept(SQLUSMALLINT index, std::unique_ptr<Param> param, SQLSMALLINT cType, SQLSMALLINT sqlType,
                  SQLULEN size, SQLPOINTER data, SQLLEN length, SQLSMALLINT digits = 0);
    SQLHDBC hdbc_ = SQL_NULL_HDBC;
    SQLHSTMT hstmt_ = SQL_NULL_HSTMT;
    std::vector<std::unique_ptr<Param>> params_;
};

// Reads a result set in blocks of rows (SQL_ATTR_ROW_ARRAY_SIZE, column-wise
// binding). Bounded columns are bound; long and unbounded ones are read whole
// so no value is ever truncated. Memory stays flat in the number of rows.
//
// How rows are read. Auto picks Block when the driver can re-read a value of a
// row inside a block (SQLGetData with SQL_GD_BLOCK and SQL_GD_BOUND), else Row
// when it can re-read a bound value, else PerCell.
enum class ReadMode {
    Auto,
    Block,   // blockRows rows per fetch, every column bound; values cut by their cell read again whole
    Row,     // one row per fetch, every column bound; values cut by their cell read again whole
    PerCell  // one row per fetch, every value read with SQLGetData
};

class BlockCursor {
public:
    // The statement must have been executed.
    explicit BlockCursor(Statement& statement, SQLULEN blockRows = 1024, ReadMode mode = ReadMode::Auto);
    ~BlockCursor();
    BlockCursor(const BlockCursor&) = delete;
    BlockCursor& operator=(const BlockCursor&) = delete;

    size_t columnCount() const noexcept;
    const std::string& columnName(size_t col) const;
    ValueKind kind(size_t col) const;

    // Advances to the next row; false at the end. Throws OdbcError.
    bool next();

    // Accessors for the current row; col is 0-based.
    bool isNull(size_t col) const;
    int64_t asInt64(size_t col) const;
    double asDouble(size_t col) const;
    // Text, including dates and times as ISO 8601 ("2024-03-05 14:07:09") and exact decimals.
    std::string_view asText(size_t col) const;
    // Bytes of a binary column.
    std::string_view asBlob(size_t col) const;

    // The current row's value of a column as the cursor holds it, without a
    // copy or a conversion: for an Integer column the 8 bytes of an int64_t,
    // for a Real one those of a double, else the text or bytes; text is
    // followed by a NUL byte. data is null for a null value; valid until the
    // next call of next(). The hot path of a scan: no bounds check (col must
    // be below columnCount()).
    struct Cell {
        const char* data = nullptr;
        size_t size = 0;
    };
    Cell cell(size_t col) const noexcept;

private:
    struct Impl;
    static void releaseStatement(SQLHSTMT h) noexcept;
    std::unique_ptr<Impl> impl_;
};

// Connect-string options that make the drivers we recognise stream rows
// instead of buffering whole result sets ("" when the driver is unknown).
std::string streamingOptionsFor(std::string_view driverName);
// Text put before a statement that reads one row at most, so the driver runs
// it in one round trip where its streaming options would not: psqlODBC reads
// a statement that starts with SELECT through a declared cursor (DECLARE,
// FETCH, CLOSE), and one that starts with a comment directly. "" for others.
std::string oneRowStatementLead(std::string_view driverName);
// Why a connect string cannot go to that driver safely: a value the driver
// would not take as one value (the SQLite driver ignores braces). Nothing when
// every value reaches it whole.
std::optional<std::string> unsafeValueFor(std::string_view driverFile, std::string_view connectString);

// Connect-string options that bound the waits of the drivers we recognise
// beyond what the ODBC attributes reach: TCP keepalives (psqlODBC), socket
// read and write limits (MariaDB Connector/ODBC). "" when there are none.
std::string timeoutOptionsFor(std::string_view driverName, const Timeouts& timeouts);

}  // namespace ovd::odbc
