// A private ODBC configuration for tests: its own odbcinst.ini and DSN files in
// a temporary folder, pointed at through ODBCSYSINI and ODBCINI before any ODBC
// call, so neither /etc nor the user's files are read or touched.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/skip.hpp"

namespace ovd::testsupport {

// True when the environment variable CI is set and not empty.
bool requireRealSources();

// Environment entries ("NAME=value") for a program that loads the extension
// built here (the sqlite3 shell, Python). A sanitizer build names its runtimes
// in OVD_TEST_PRELOAD: an uninstrumented host needs them loaded first, and
// only such hosts get them, since other tools (psql) hang with them preloaded.
std::vector<std::string> extensionHostEnv();

class OdbcConfig {
public:
    // The process-wide configuration, made on first use: drivers "SQLite3",
    // "PostgreSQL Unicode" and "MariaDB Unicode", an empty system odbc.ini and
    // an empty user DSN file.
    static OdbcConfig& get();

    const std::string& dir() const { return dir_; }

    // Builds a new SQLite file from the SQL script in dir() and defines the user
    // DSN `dsn` over it; returns the file's path.
    std::string addSqliteDsn(const std::string& dsn, const std::string& sqlScript);
    // Defines a user DSN over an existing SQLite file.
    void addSqliteDsnForFile(const std::string& dsn, const std::string& dbPath);
    // Defines a system DSN (the odbc.ini beside odbcinst.ini) over an existing SQLite file.
    void addSystemSqliteDsnForFile(const std::string& dsn, const std::string& dbPath);

    // Defines a user DSN with the given keys (Driver first), e.g. one that
    // points at a server that is not there.
    void addUserDsn(const std::string& dsn, const std::vector<std::pair<std::string, std::string>>& keys) {
        appendDsn(userIni_, dsn, keys);
    }

    // True when the OVD_PG_* variables name a test server.
    bool postgresAvailable() const;
    // Drops and makes database `dbname` on the test server, runs the SQL in it and
    // defines the user DSN `dsn` (Servername, Port, Database; no user or password).
    // Each process works in its own copy, named pgDatabaseName(dbname), so tests
    // running side by side never share one. Throws on failure.
    void addPostgresDsn(const std::string& dsn, const std::string& dbname, const std::string& sql);
    // Runs SQL in database `dbname` ("postgres" for cluster-wide things such as
    // roles; roles are shared by every test process, so name them uniquely).
    void runPostgresSql(const std::string& dbname, const std::string& sql);
    // The server-side name of a database made by addPostgresDsn ("postgres" stays itself).
    std::string pgDatabaseName(const std::string& dbname) const;
    std::string pgHost() const;
    std::string pgPort() const;
    std::string pgUser() const;
    std::string pgPassword() const;
    // "Driver={PostgreSQL Unicode};Servername=...;Port=...;Database=...;UID=...;PWD=...;"
    std::string pgConnectString(const std::string& dbname) const;

    // Drops the databases addPostgresDsn made (done by itself after the last test).
    void dropPostgresDatabases();

    // The same for the MariaDB test server (OVD_MARIADB_* variables). Scripts
    // are split into statements at a ";" that ends a line.
    bool mariadbAvailable() const;
    void addMariaDsn(const std::string& dsn, const std::string& dbname, const std::string& sql);
    // Runs a script in database `dbname` ("" for none, for server-wide things).
    void runMariaSql(const std::string& dbname, const std::string& sql);
    std::string mariaDatabaseName(const std::string& dbname) const;
    std::string mariaHost() const;
    std::string mariaPort() const;
    std::string mariaUser() const;
    std::string mariaPassword() const;
    std::string mariaConnectString(const std::string& dbname) const;
    void dropMariaDatabases();

    std::string sqliteDriverPath() const { return sqliteDriver_; }
    std::string postgresDriverPath() const { return postgresDriver_; }
    std::string mariaDriverPath() const { return mariaDriver_; }

    OdbcConfig(const OdbcConfig&) = delete;
    OdbcConfig& operator=(const OdbcConfig&) = delete;

private:
    OdbcConfig();
    ~OdbcConfig();
    void appendDsn(const std::string& file, const std::string& dsn,
                   const std::vector<std::pair<std::string, std::string>>& keys);

    std::string dir_;
    std::string userIni_;
    std::string systemIni_;
    std::string sqliteDriver_;
    std::string postgresDriver_;
    std::string mariaDriver_;
    int fileCounter_ = 0;
    bool dropRegistered_ = false;
    std::vector<std::string> pgDatabases_;     // dropped when the process ends
    std::vector<std::string> mariaDatabases_;  // likewise
};

}  // namespace ovd::testsupport

// A test that needs a real server skips without one, except under CI: there
// a missing server fails the test (skip.hpp).
#define OVD_REQUIRE_SOURCE(available, what) \
    OVD_REQUIRE(available, "a " what " test server (run through scripts/test)")

#define OVD_REQUIRE_POSTGRES() \
    OVD_REQUIRE_SOURCE(::ovd::testsupport::OdbcConfig::get().postgresAvailable(), "PostgreSQL")

#define OVD_REQUIRE_MARIADB() \
    OVD_REQUIRE_SOURCE(::ovd::testsupport::OdbcConfig::get().mariadbAvailable(), "MariaDB")
