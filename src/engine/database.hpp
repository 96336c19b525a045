// The output database: an SQLite file holding linked tables (virtual tables of
// the module "odbc" that read the source live) and stored queries (views whose
// exact SQL text is kept in ovd_queries). The link builder sees only this
// object-style interface.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/source_statistics.hpp"

struct sqlite3;

namespace ovd::engine {

// The extension as the packages install it, in the form SQLite's .load takes
// (no ".so"): what an output names unless its maker says otherwise.
inline constexpr const char* kInstalledExtension = "/usr/lib/ovdlink/libovdlink";

// The value of the output's "extension" property: how an SQLite client loads
// the module its linked tables need, from the extension at loadPath.
std::string extensionHint(const std::string& loadPath = kInstalledExtension);

// Error numbers the engine reports for its own refusals. Driver failures carry
// the driver's native number instead (or kOdbcCallFailed when it gave none).
enum : int32_t {
    kObjectExists = 3012,      // a table or query of that name exists
    kItemNotFound = 3265,      // no table / field of that name
    kCannotCreate = 3049,      // the file exists or cannot be made / opened
    kSyntaxError = 3075,       // SQL text not valid in the query dialect
    kNoSuchObject = 3078,      // the query names a table that does not exist
    kNoSuchColumn = 3061,      // the query names a column that does not exist
    kOdbcCallFailed = 3146,    // a driver failure without a native number
    kNoSourceTable = 3011,     // the data source has no table of that name
    kDuplicateOutput = 3092,   // a query's result names two columns alike
};

// The one error type the engine lets out: its own refusals, the output
// file's failures and the source driver's, each with its number. A driver
// failure also keeps its SQLSTATE ("08..." when the connection is gone).
class EngineError : public std::runtime_error {
public:
    EngineError(int32_t number, std::string message, std::string sqlstate = {})
        : std::runtime_error(message), number_(number), message_(std::move(message)),
          sqlstate_(std::move(sqlstate)) {}
    int32_t number() const noexcept { return number_; }
    const std::string& message() const noexcept { return message_; }
    const std::string& sqlstate() const noexcept { return sqlstate_; }

private:
    int32_t number_;
    std::string message_;
    std::string sqlstate_;
};

struct FieldDef {
    std::string name;
    int type = 0;  // DAO type code
};

struct IndexDef {
    std::string name;
    bool primary = false;
    std::string fields;  // "+A;+B", "-" for descending
};

// An unsaved linked-table definition (CreateTableDef).
struct TableDef {
    std::string name;
    long attributes = 0;
    std::string sourceTableName;
    std::string connect;  // "ODBC;dsn=...;uid=...;pwd=...;"
};

class Database {
public:
    // New empty database file; fails when the file exists or cannot be made.
    // The file is readable by its owner only, since linked tables keep passwords.
    // extension is the load path its "extension" property names.
    static void create(const std::string& path, const std::string& locale, int options,
                       const std::string& extension = kInstalledExtension);
    // How soon changes reach the disk. Full syncs every change as usual;
    // AtClose is for a file being built under a temporary name that nobody
    // reads until it is complete: no per-statement syncs (the builder syncs
    // the finished file once before putting it in place), while failed
    // changes still roll back.
    enum class Durability { Full, AtClose };
    // Opens an existing output file read-write.
    static std::unique_ptr<Database> open(const std::string& path, Durability durability = Durability::Full);

    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // The attributes of a linked table the link run makes: it keeps the
    // link's user name and password.
    static constexpr long kLinkedTableAttributes = 131072;
    TableDef createTableDef(const std::string& name, long attributes,
                            const std::string& sourceTableName, const std::string& connect);
    // Stores the linked table: reads the source's columns and key index over
    // ODBC (connections are reused per connect string while open).
    void appendTableDef(const TableDef& def);
    void refreshTableDefs();
    bool hasTableDef(const std::string& name) const;
    std::vector<FieldDef> fields(const std::string& table) const;  // throws kItemNotFound
    // Accepts "[Name]" as well as "Name".
    FieldDef field(const std::string& table, const std::string& name) const;
    std::vector<IndexDef> indexes(const std::string& table) const;
    // Stores the exact SQL text and creates the view, or refuses and stores nothing.
    void createQueryDef(const std::string& name, const std::string& sql);
    std::string querySql(const std::string& name) const;
    // True when a stored query of that name exists and compiles, so reading it
    // can start (its linked tables are not asked for rows).
    bool queryReadable(const std::string& name) const;
    // The same for many names at once (one answer per name, in order): the
    // file's views are read once, so a run of thousands of tables does not
    // read them once per table.
    std::vector<bool> queriesReadable(const std::vector<std::string>& names) const;
    // Takes over the write settings of the output this database is to
    // replace: the output's own, and those of the linked tables it holds
    // under the same names. A missing file or one that is no output has none.
    // Throws EngineError when an output is there but its settings cannot be read.
    void carryWriteSettingsFrom(const std::string& previousOutput);
    void close();

    // The SQLite connection, for SQL of the caller's own; its schema shows
    // every object stored so far.
    sqlite3* handle() const noexcept;
    // Open ODBC connections (one per distinct connect string used so far).
    size_t openConnectionCount() const;
    // What the linked tables asked of their sources since the database opened.
    SourceStatistics sourceStatistics() const;

private:
    explicit Database(sqlite3* db);
    // After an object's schema row was written.
    void schemaWritten();
    // Refuses a query whose SQL SQLite cannot compile as a view.
    // `table` is the one table the query reads ("" when unknown).
    void checkQuery(const std::string& name, const std::string& select, const std::string& table);
    struct ConnectionCache;
    sqlite3* db_ = nullptr;
    std::unique_ptr<ConnectionCache> connections_;
};

}  // namespace ovd::engine
