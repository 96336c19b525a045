#include "engine/database.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <unordered_set>

#include "base/text.hpp"
#include "engine/catalog.hpp"
#include "engine/output_file.hpp"
#include "engine/dialect.hpp"
#include "engine/functions.hpp"
#include "engine/key_lookup.hpp"
#include "engine/odbc_module.hpp"
#include "engine/passthrough.hpp"
#include "engine/source.hpp"
#include "engine/sqlite_util.hpp"
#include "engine/write_settings.hpp"

namespace ovd::engine {

struct Database::ConnectionCache {
    std::shared_ptr<SourcePool> pool = std::make_shared<SourcePool>();
    // Names of tables, views and queries, lower-cased, read from the file once
    // so that each new name is checked in constant time rather than by a scan
    // of the schema (linking thousands of tables stays linear).
    std::optional<std::unordered_set<std::string>> names;
    // A file built under a temporary name keeps one transaction open from
    // open to close: no per-change commit work, and close commits it whole.
    bool oneTransaction = false;
    // Objects were written straight into the schema table and this
    // connection has not read them yet (only while building in one
    // transaction; see writeSchemaRow).
    bool schemaBehind = false;
    // The linked tables this build wrote, by lower-case name: their stored
    // name and what was stored for them, so that the key query that follows
    // each does not read back what was just written. Kept only while the
    // build holds the file alone (one transaction, exclusive lock); dropped
    // when SQL of anyone else's may run on the connection.
    std::unordered_map<std::string, std::pair<std::string, SourceDescription>> written;
    // The stored name and description of a linked table this build wrote.
    const std::pair<std::string, SourceDescription>* writtenTable(const std::string& name) const {
        auto hit = written.find(base::lowerAscii(name));
        return hit == written.end() ? nullptr : &hit->second;
    }
};

namespace {

EngineError fromOdbc(const odbc::OdbcError& e) {
    std::string message = e.driverMessage();
    if (message.empty()) message = e.what();
    // Some drivers end their text with a line break; the caller logs it on one line.
    while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back()))) message.pop_back();
    return EngineError(e.native() != 0 ? e.native() : kOdbcCallFailed, message, e.sqlstate());
}

// Called from the catch clause of each operation of the interface, so that
// only EngineError leaves it: a failure of the output file itself (SQLite) or
// of the source (ODBC) is translated with its own number, never left to pass
// as another kind.
[[noreturn]] void rethrowAsEngineError() {
    try {
        throw;
    } catch (const EngineError&) {
        throw;
    } catch (const sql::Failure& e) {
        throw EngineError(kCannotCreate, std::string("The output database failed: ") + e.what());
    } catch (const odbc::OdbcError& e) {
        throw fromOdbc(e);
    } catch (const SourceTableMissing& e) {
        throw EngineError(kNoSourceTable, e.what());
    }
}

// Runs body inside a savepoint: everything it did is undone when it throws.
template <typename Body>
void atomically(sqlite3* db, Body&& body) {
    sql::exec(db, "SAVEPOINT ovd_change");
    try {
        body();
    } catch (...) {
        sqlite3_exec(db, "ROLLBACK TO ovd_change; RELEASE ovd_change", nullptr, nullptr, nullptr);
        throw;
    }
    sql::exec(db, "RELEASE ovd_change");
}

// Makes every connection to the file, this one included, read its schema
// afresh before its next statement.
void schemaChanged(sqlite3* db) {
    int64_t version = 0;
    {
        sql::Stmt v(db, "PRAGMA main.schema_version");
        if (v.step()) version = v.integer(0);
    }
    sql::exec(db, "PRAGMA main.schema_version=" + std::to_string(version + 1));
}

// Adds an object's row to the schema table itself. CREATE TABLE and CREATE
// VIEW have SQLite search its whole schema table for the new entry, so a file
// of n objects would cost n^2; a row written here costs the same whatever the
// file holds. Only objects without storage of their own (linked tables,
// views) are written this way; the file is the same as DDL makes it.
void writeSchemaRow(sqlite3* db, std::string_view type, const std::string& name, const std::string& text) {
    sql::exec(db, "PRAGMA writable_schema=ON");
    try {
        sql::Stmt(db, "INSERT INTO main.sqlite_schema(type, name, tbl_name, rootpage, sql) VALUES (?, ?, ?, 0, ?)")
            .bind(1, type)
            .bind(2, name)
            .bind(3, name)
            .bind(4, text)
            .run();
    } catch (...) {
        sqlite3_exec(db, "PRAGMA writable_schema=OFF", nullptr, nullptr, nullptr);
        throw;
    }
    sql::exec(db, "PRAGMA writable_schema=OFF");
}

std::string stripBrackets(const std::string& name) {
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') return name.substr(1, name.size() - 2);
    return name;
}

}  // namespace

namespace {

// New empty database file; with lockFd, kept open there under its lock.
void createFile(const std::string& path, const std::string& locale, int options, const std::string& extension,
                int* lockFd) {
    // Exclusive create: an existing file is never taken over. Owner-only, since
    // linked tables keep the user name and password of their source.
    int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        int err = errno;
        throw EngineError(kCannotCreate, "Cannot create the database '" + path + "': " + std::strerror(err) + ".");
    }
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    if (lockFd) {
        ::flock(fd, LOCK_EX);  // nobody else has the new file open: taken at once
        *lockFd = fd;
    } else {
        ::close(fd);
    }
    sqlite3* db = nullptr;
    try {
        int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        if (rc != SQLITE_OK) throw sql::Failure(rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sql::exec(db, "BEGIN");
        catalog::ensure(db, "main");
        {
            sql::Stmt prop(db, "INSERT INTO ovd_properties(name, value) VALUES (?, ?)");
            prop.bind(1, std::string_view("locale")).bind(2, locale).run();
            prop.reset();
            prop.bind(1, std::string_view("options")).bind(2, std::to_string(options)).run();
            // A client without the extension meets "no such module: odbc";
            // the catalogue it can read says how to get it.
            prop.reset();
            prop.bind(1, std::string_view("extension")).bind(2, extensionHint(extension)).run();
        }
        sql::exec(db, "COMMIT");
        rc = sqlite3_close(db);
        db = nullptr;
        if (rc != SQLITE_OK) throw sql::Failure(rc, sqlite3_errstr(rc));
    } catch (const sql::Failure& e) {
        if (db) sqlite3_close_v2(db);
        ::unlink(path.c_str());
        if (lockFd) {
            ::close(*lockFd);
            *lockFd = -1;
        }
        throw EngineError(kCannotCreate, "Cannot create the database '" + path + "': " + e.what() + ".");
    }
}

}  // namespace

std::string extensionHint(const std::string& loadPath) {
    // The sqlite3 shell splits .load's argument at blanks unless it is quoted.
    if (loadPath.find_first_of(" \t'\"") == std::string::npos)
        return "linked tables need the SQLite extension: .load " + loadPath;
    const char quote = loadPath.find('\'') == std::string::npos ? '\'' : '"';
    return "linked tables need the SQLite extension: .load " + (quote + loadPath + quote);
}

void Database::create(const std::string& path, const std::string& locale, int options, const std::string& extension) {
    createFile(path, locale, options, extension, nullptr);
}

int createOutputHoldingLock(const std::string& path, const std::string& locale, int options,
                            const std::string& extension) {
    int fd = -1;
    createFile(path, locale, options, extension, &fd);
    return fd;
}

std::unique_ptr<Database> Database::open(const std::string& path, Durability durability) {
    sqlite3* db = nullptr;
    // One thread uses a Database: no need to pay for SQLite's locking on every call.
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        throw EngineError(kCannotCreate, "Cannot open the database '" + path + "': " + msg + ".");
    }
    std::unique_ptr<Database> self(new Database(db));
    try {
        // Reading the schema proves the file is a database; an output file keeps its catalogue.
        sql::Stmt check(db, "SELECT count(*) FROM sqlite_schema WHERE name = 'ovd_linked_tables'");
        if (!check.step() || check.integer(0) == 0)
            throw sql::Failure(SQLITE_NOTADB, "the file holds no linked-table catalogue");
        catalog::ensure(db, "main");
        if (durability == Durability::AtClose) {
            sql::exec(db, "PRAGMA synchronous=OFF; PRAGMA journal_mode=MEMORY; PRAGMA locking_mode=EXCLUSIVE;"
                          "PRAGMA temp_store=MEMORY;"
                          "BEGIN IMMEDIATE");
            self->connections_->oneTransaction = true;
        }
    } catch (const sql::Failure& e) {
        throw EngineError(kCannotCreate, "Cannot open the database '" + path + "': " + e.what() + ".");
    }
    return self;
}

Database::Database(sqlite3* db) : db_(db), connections_(std::make_unique<ConnectionCache>()) {
    sqlite3_extended_result_codes(db_, 1);
    // A double-quoted name that matches nothing must be an error, never text.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    int rc = registerDialectFunctions(db_);
    if (rc == SQLITE_OK) rc = registerOdbcModule(db_, connections_->pool);
    if (rc == SQLITE_OK) rc = registerPassthroughModule(db_);
    if (rc != SQLITE_OK) {
        std::string msg = sqlite3_errmsg(db_);
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw EngineError(kCannotCreate, "Cannot prepare the database: " + msg + ".");
    }
}

Database::~Database() {
    // Without an explicit close the build did not finish: keep nothing of it.
    if (db_ && connections_ && connections_->oneTransaction)
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

void Database::close() {
    std::string failure;
    if (db_) {
        if (connections_ && connections_->oneTransaction) {
            char* err = nullptr;
            int rc = SQLITE_OK;
            if (connections_->schemaBehind) {
                try {
                    schemaChanged(db_);
                } catch (const sql::Failure& e) {
                    failure = e.what();
                    rc = SQLITE_ERROR;
                }
            }
            if (rc == SQLITE_OK) rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, &err);
            if (rc != SQLITE_OK) {
                if (failure.empty()) failure = err ? err : sqlite3_errmsg(db_);
                sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            }
            sqlite3_free(err);
        }
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
    connections_.reset();
    // A file whose content did not reach it must never be put in place.
    if (!failure.empty()) throw EngineError(kCannotCreate, "Cannot write the database: " + failure + ".");
}

sqlite3* Database::handle() const noexcept {
    // Whoever runs SQL of their own sees every object written so far.
    if (connections_) connections_->written.clear();
    if (db_ && connections_ && connections_->schemaBehind) {
        try {
            schemaChanged(db_);
            connections_->schemaBehind = false;
        } catch (const sql::Failure&) {
            // The next statement reports what is wrong with the file.
        }
    }
    return db_;
}

size_t Database::openConnectionCount() const { return connections_ ? connections_->pool->openCount() : 0; }

SourceStatistics Database::sourceStatistics() const {
    return connections_ ? connections_->pool->statistics() : SourceStatistics{};
}

namespace {

void requireOpen(sqlite3* db) {
    if (!db) throw EngineError(kCannotCreate, "The database is closed.");
}

// Tables, views and queries share one name space, letter case aside (SQLite
// folds ASCII letters only, and so does this).
bool nameTaken(sqlite3* db, std::optional<std::unordered_set<std::string>>& names, const std::string& name) {
    if (!names) {
        std::unordered_set<std::string> all;
        sql::Stmt s(db, "SELECT name FROM sqlite_schema UNION ALL SELECT name FROM ovd_queries");
        while (s.step()) all.insert(base::lowerAscii(s.text(0)));
        names = std::move(all);
    }
    return names->count(base::lowerAscii(name)) != 0;
}

// The stored name of a linked table, found regardless of letter case.
std::optional<std::string> linkedTableName(sqlite3* db, const std::string& name) {
    sql::Stmt s(db, "SELECT name FROM ovd_linked_tables WHERE name = ? COLLATE NOCASE");
    s.bind(1, name);
    if (!s.step()) return std::nullopt;
    return s.text(0);
}

std::string requireTable(sqlite3* db, const std::string& table) {
    auto stored = linkedTableName(db, table);
    if (!stored) throw EngineError(kItemNotFound, "Item not found in this collection: no table '" + table + "'.");
    return *stored;
}

}  // namespace

TableDef Database::createTableDef(const std::string& name, long attributes, const std::string& sourceTableName,
                                  const std::string& connect) {
    requireOpen(db_);
    return TableDef{name, attributes, sourceTableName, connect};
}

void Database::appendTableDef(const TableDef& def) try {
    requireOpen(db_);
    if (def.name.empty()) throw EngineError(kItemNotFound, "A linked table needs a name.");
    try {
        if (nameTaken(db_, connections_->names, def.name))
            throw EngineError(kObjectExists, "Object '" + def.name + "' already exists.");
    } catch (const sql::Failure& e) {
        throw EngineError(kCannotCreate, e.what());
    }
    SourcePool& pool = *connections_->pool;
    SourceDescription d;
    try {
        d = pool.describe(def.connect, def.sourceTableName);
    } catch (const odbc::OdbcError& e) {
        if (e.sqlstate().rfind("08", 0) == 0) pool.forget(def.connect);
        throw fromOdbc(e);
    } catch (const SourceTableMissing& e) {
        throw EngineError(kNoSourceTable, e.what());
    }
    if (d.columns.empty())
        throw EngineError(kNoSourceTable, "The source table '" + def.sourceTableName + "' has no readable columns.");
    d.attributes = def.attributes;
    try {
        // The catalogue rows and the table's schema row, as CREATE VIRTUAL
        // TABLE would leave them: opening the file later connects the table
        // from its catalogue rows without reading the source.
        char* text = sqlite3_mprintf("CREATE VIRTUAL TABLE \"%w\" USING odbc(%Q, %Q)", def.name.c_str(),
                                     def.connect.c_str(), def.sourceTableName.c_str());
        std::string stmt = text ? text : "";
        sqlite3_free(text);
        atomically(db_, [&] {
            catalog::storeLinkedTable(db_, "main", def.name, def.sourceTableName, def.connect, d);
            writeSchemaRow(db_, "table", def.name, stmt);
            schemaWritten();
        });
    } catch (const sql::Failure& e) {
        throw EngineError(kCannotCreate, "Cannot store the linked table '" + def.name + "': " + e.what());
    }
    if (connections_->names) connections_->names->insert(base::lowerAscii(def.name));
    if (connections_->oneTransaction) connections_->written[base::lowerAscii(def.name)] = {def.name, std::move(d)};
} catch (...) {
    rethrowAsEngineError();
}

void Database::refreshTableDefs() {
    // The catalogue is written as each table is appended; there is nothing to reload.
    requireOpen(db_);
}

bool Database::hasTableDef(const std::string& name) const try {
    requireOpen(db_);
    return linkedTableName(db_, name).has_value();
} catch (...) {
    rethrowAsEngineError();
}

std::vector<FieldDef> Database::fields(const std::string& table) const try {
    requireOpen(db_);
    std::vector<FieldDef> out;
    if (const auto* built = connections_->writtenTable(table)) {
        for (const auto& c : built->second.columns) out.push_back({c.name, c.type});
        return out;
    }
    std::string stored = requireTable(db_, table);
    sql::Stmt s(db_, "SELECT name, type FROM ovd_fields WHERE table_name = ? ORDER BY ordinal");
    s.bind(1, stored);
    while (s.step()) out.push_back({s.text(0), static_cast<int>(s.integer(1))});
    return out;
} catch (...) {
    rethrowAsEngineError();
}

FieldDef Database::field(const std::string& table, const std::string& name) const {
    std::string wanted = stripBrackets(name);
    for (auto& f : fields(table))
        if (sqlite3_stricmp(f.name.c_str(), wanted.c_str()) == 0) return f;
    throw EngineError(kItemNotFound, "Item not found in this collection: no field '" + name + "' in '" + table + "'.");
}

std::vector<IndexDef> Database::indexes(const std::string& table) const try {
    requireOpen(db_);
    std::vector<IndexDef> out;
    if (const auto* built = connections_->writtenTable(table)) {
        // The key is the one index a link stores.
        if (const auto& key = built->second.key) out.push_back({key->name, true, key->fieldsText()});
        return out;
    }
    std::string stored = requireTable(db_, table);
    sql::Stmt s(db_, "SELECT name, is_primary, fields FROM ovd_indexes WHERE table_name = ? ORDER BY rowid");
    s.bind(1, stored);
    while (s.step()) out.push_back({s.text(0), s.integer(1) != 0, s.text(2)});
    return out;
} catch (...) {
    rethrowAsEngineError();
}

void Database::schemaWritten() {
    // While building, the connection reads its schema once, when someone
    // needs it; otherwise every connection to the file reads it afresh.
    if (connections_->oneTransaction) connections_->schemaBehind = true;
    else schemaChanged(db_);
}

namespace {

// A view would rename the second of two result columns of one name
// ("A1_UniqueKey:1") and so hand back another column than the one asked for
// under that name: refused.
void refuseRepeatedColumns(sqlite3* db, const std::string& name, const std::string& select) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, select.c_str(), -1, &st, nullptr) != SQLITE_OK || !st) {
        sqlite3_finalize(st);
        return;
    }
    std::unordered_set<std::string> seen;
    std::string twice;
    for (int i = 0; i < sqlite3_column_count(st) && twice.empty(); ++i) {
        const char* column = sqlite3_column_name(st, i);
        std::string n = column ? column : "";
        if (!seen.insert(base::lowerAscii(n)).second) twice = n;
    }
    sqlite3_finalize(st);
    if (!twice.empty())
        throw EngineError(kDuplicateOutput, "The query '" + name + "' names the result column '" + twice + "' twice.");
}

// The view of a query whose items are the key expression of its linked
// table, written exactly as the link run writes it: those items read the
// table's hidden key columns instead, which compute the same text and let
// SQLite hand an equality on the key to the table. The stored SQL text stays
// as given; any other query reads as translated.
KeyPiece::Kind pieceKind(KeyForm::Piece::Kind kind) {
    switch (kind) {
    case KeyForm::Piece::Kind::Number: return KeyPiece::Kind::Number;
    case KeyForm::Piece::Kind::Date: return KeyPiece::Kind::Date;
    case KeyForm::Piece::Kind::Text: break;
    }
    return KeyPiece::Kind::Text;
}

// `written`, when not null, is what this build stored for the query's table.
std::string viewSql(sqlite3* db, const TranslatedQuery& q, const SourceDescription* written) {
    bool anyKey = false;
    for (const auto& item : q.items) anyKey = anyKey || item.key.has_value();
    if (!anyKey) return q.sql;
    SourceDescription d;
    if (written) {
        d = *written;
    } else {
        auto stored = linkedTableName(db, q.table);
        if (!stored) return q.sql;
        d = catalog::loadLinkedTable(db, "main", *stored);
    }
    const std::vector<int> positions = keyColumnPositions(d);
    if (!offersKeyColumns(d.columns, positions)) return q.sql;
    const KeyRecipe recipe = keyRecipe(d.columns, positions);
    auto matches = [&](const KeyForm& form) {
        if (form.pieces.size() != recipe.size()) return false;
        for (size_t k = 0; k < recipe.size(); ++k) {
            const auto& got = form.pieces[k];
            const auto& want = recipe[k];
            if (pieceKind(got.kind) != want.kind || got.separated != want.separated ||
                sqlite3_stricmp(got.column.c_str(), d.columns[static_cast<size_t>(want.column)].name.c_str()) != 0)
                return false;
        }
        return true;
    };
    std::vector<TranslatedItem> items = q.items;
    std::string prefixSql;  // one change key per query: its text is the table's argument
    bool changed = false;
    for (auto& item : items) {
        if (!item.key || !matches(*item.key)) continue;
        const KeyForm& form = *item.key;
        if (form.prefixSql.empty()) {
            item.expression = std::string("[") + kKeyColumnName + "]";
        } else if (prefixSql.empty() || prefixSql == form.prefixSql) {
            prefixSql = form.prefixSql;
            item.expression = std::string("[") + kChangeKeyColumnName + "]";
        } else {
            continue;
        }
        changed = true;
    }
    if (!changed) return q.sql;
    return selectSql(items, "[" + q.table + "]",
                     prefixSql.empty() ? "" : std::string("[") + kKeyPrefixColumnName + "] = " + prefixSql);
}

// Drops what a check left in the temporary schema.
void dropTemporary(sqlite3* db, const char* type, const std::string& name) {
    std::string text = std::string("DROP ") + type + " IF EXISTS temp." + quoteSqlName(name);
    sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr);
}

}  // namespace

// SQLite accepts a view over a missing table or column; compiling it tells.
// The view is compiled in the temporary schema and dropped again, so that a
// check costs the same however many objects the file holds. A linked table
// this connection has not read yet stands in as a plain table of the same
// columns; any other name it cannot find makes it read the schema first.
void Database::checkQuery(const std::string& name, const std::string& select, const std::string& table) {
    std::vector<std::string> standIns;
    struct Cleanup {
        sqlite3* db;
        const std::string& name;
        std::vector<std::string>& standIns;
        ~Cleanup() {
            dropTemporary(db, "VIEW", name);
            for (const auto& t : standIns) dropTemporary(db, "TABLE", t);
        }
    } cleanup{db_, name, standIns};
    // A query over a linked table written in this build (the usual case
    // while linking) would fail its first compile on that table: its
    // stand-in comes first.
    const auto standIn = [&](const std::string& linked) {
        SourceDescription d;
        if (const auto* built = connections_->writtenTable(linked)) d = built->second;
        else if (linked.find('.') == std::string::npos) d = catalog::loadLinkedTable(db_, "main", linked);
        if (d.columns.empty() || standIns.size() >= 64) return false;
        standIns.push_back(linked);
        std::string columns = catalog::declaredColumns(d.columns);
        columns.insert(columns.size() - 1, declaredKeyColumns(d.columns, keyColumnPositions(d)));
        sql::exec(db_, "CREATE TEMP TABLE " + quoteSqlName(linked) + columns);
        return true;
    };
    if (connections_->schemaBehind && !table.empty()) standIn(table);
    for (;;) {
        try {
            sql::exec(db_, "CREATE TEMP VIEW " + quoteSqlName(name) + " AS " + select);
        } catch (const sql::Failure& e) {
            throw EngineError(kSyntaxError, std::string("Cannot create the query '") + name + "': " + e.what() + ".");
        }
        sqlite3_stmt* probe = nullptr;
        std::string text = "SELECT * FROM temp." + quoteSqlName(name);
        int rc = sqlite3_prepare_v2(db_, text.c_str(), -1, &probe, nullptr);
        std::string msg = rc == SQLITE_OK ? "" : sqlite3_errmsg(db_);
        sqlite3_finalize(probe);
        if (rc == SQLITE_OK) {
            refuseRepeatedColumns(db_, name, select);
            return;
        }
        dropTemporary(db_, "VIEW", name);
        if (msg.rfind("no such table: ", 0) == 0) {
            std::string missing = msg.substr(15);
            if (connections_->schemaBehind) {
                const bool known = std::find(standIns.begin(), standIns.end(), missing) != standIns.end();
                if (known || !standIn(missing)) {
                    schemaChanged(db_);
                    connections_->schemaBehind = false;
                }
                continue;
            }
            if (missing.rfind("main.", 0) == 0) missing.erase(0, 5);
            throw EngineError(kNoSuchObject, "The query '" + name + "' names a table that does not exist: '" +
                                                 missing + "'.");
        }
        if (msg.rfind("no such column: ", 0) == 0)
            throw EngineError(kNoSuchColumn, "The query '" + name + "' names a column that does not exist: '" +
                                                 msg.substr(16) + "'.");
        throw EngineError(kSyntaxError, "The query '" + name + "' is not valid: " + msg + ".");
    }
}

void Database::createQueryDef(const std::string& name, const std::string& sqlText) try {
    requireOpen(db_);
    if (name.empty()) throw EngineError(kSyntaxError, "A query needs a name.");
    if (nameTaken(db_, connections_->names, name))
        throw EngineError(kObjectExists, "Object '" + name + "' already exists.");
    TranslatedQuery q;
    try {
        q = translateQuery(sqlText);
    } catch (const DialectError& e) {
        throw EngineError(kSyntaxError, e.what());
    }
    atomically(db_, [&] {
        const auto* built = connections_->writtenTable(q.table);
        const std::string select = viewSql(db_, q, built ? &built->second : nullptr);
        checkQuery(name, select, q.table);
        sql::Stmt(db_, "INSERT INTO ovd_queries(name, sql) VALUES (?, ?)").bind(1, name).bind(2, sqlText).run();
        writeSchemaRow(db_, "view", name, "CREATE VIEW " + quoteSqlName(name) + " AS " + select);
        schemaWritten();
    });
    if (connections_->names) connections_->names->insert(base::lowerAscii(name));
} catch (...) {
    rethrowAsEngineError();
}

bool Database::queryReadable(const std::string& name) const { return queriesReadable({name}).front(); }

std::vector<bool> Database::queriesReadable(const std::vector<std::string>& names) const try {
    requireOpen(db_);
    // The schema table as stored: while a build defers reading the schema,
    // the connection's own copy of it is behind.
    std::unordered_set<std::string> views;
    for (sql::Stmt v(db_, "SELECT name FROM sqlite_schema WHERE type = 'view'"); v.step();) views.insert(v.text(0));
    sql::Stmt stored(db_, "SELECT name FROM ovd_queries WHERE name = ? COLLATE NOCASE");
    std::vector<bool> readable;
    readable.reserve(names.size());
    for (const auto& name : names) {
        stored.reset();
        stored.bind(1, name);
        bool ok = stored.step() && views.count(stored.text(0)) > 0;
        // Compiled when it was stored; while a build defers reading the
        // schema, that check stands.
        if (ok && !connections_->schemaBehind) {
            sqlite3_stmt* probe = nullptr;
            const std::string text = "SELECT * FROM " + quoteSqlName(name);
            ok = sqlite3_prepare_v2(db_, text.c_str(), -1, &probe, nullptr) == SQLITE_OK;
            sqlite3_finalize(probe);
        }
        readable.push_back(ok);
    }
    return readable;
} catch (...) {
    rethrowAsEngineError();
}

std::string Database::querySql(const std::string& name) const try {
    requireOpen(db_);
    sql::Stmt s(db_, "SELECT sql FROM ovd_queries WHERE name = ? COLLATE NOCASE");
    s.bind(1, name);
    if (!s.step()) throw EngineError(kItemNotFound, "Item not found in this collection: no query '" + name + "'.");
    return s.text(0);
} catch (...) {
    rethrowAsEngineError();
}

void Database::carryWriteSettingsFrom(const std::string& previousOutput) {
    requireOpen(db_);
    try {
        atomically(db_, [&] { write_settings::carryOver(db_, previousOutput); });
    } catch (const sql::Failure& e) {
        throw EngineError(kCannotCreate, std::string("Cannot store the write settings: ") + e.what() + ".");
    } catch (const std::runtime_error& e) {
        throw EngineError(kCannotCreate, e.what());
    }
}

}  // namespace ovd::engine
