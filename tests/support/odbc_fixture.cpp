/*
 * Builds a private ODBC setup for the tests: a temporary folder holding odbcinst.ini and separate
 * system and user DSN files, with ODBCSYSINI and ODBCINI pointed at them, so the driver manager
 * reads only these. Tests then append DSNs backed either by SQLite files made here from a script
 * or by PostgreSQL or MariaDB databases recreated on servers named by OVD_* environment variables.
 * Server database names get the process id appended. Each server database made is recorded, and
 * the first one registers a GoogleTest environment whose TearDown drops them all after the tests.
 * The single instance comes from get().
 */
#include "support/odbc_fixture.hpp"

#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "odbc/odbc.hpp"

namespace fs = std::filesystem;

namespace ovd::testsupport {

namespace {

// Unset and set-but-empty both come back as "", so callers test emptiness for either.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The driver found at configure time, else the first match in a multiarch odbc folder.
std::string findDriver(const char* configured, const char* file) {
    if (configured[0] && fs::exists(configured)) return configured;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/usr/lib", ec)) {
        fs::path candidate = entry.path() / "odbc" / file;
        if (fs::exists(candidate, ec)) return candidate.string();
    }
    return "";
}

void writeFile(const std::string& path, const std::string& text) {
    // Truncates, so a second write replaces the file; the stream state is checked after writing so
    // any failure throws.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path);
}

// Doubles each double quote: a"b becomes "a""b".
std::string quotePgIdentifier(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

}  // namespace

OdbcConfig& OdbcConfig::get() {
    // Built on first call and destroyed at program exit, so every test shares one folder and one
    // set of DSN files.
    static OdbcConfig config;
    return config;
}

OdbcConfig::OdbcConfig() {
    std::string tmpl = (fs::temp_directory_path() / "ovd-odbc.XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so tmpl holds the real folder name afterwards.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a temporary folder for ODBC");
    dir_ = tmpl;
    sqliteDriver_ = findDriver(OVD_SQLITE_ODBC_DRIVER, "libsqlite3odbc.so");
    postgresDriver_ = findDriver(OVD_PSQL_ODBC_DRIVER, "psqlodbcw.so");
    mariaDriver_ = findDriver(OVD_MARIADB_ODBC_DRIVER, "libmaodbc.so");

    // The SQLite section is always written, even with an empty driver path; the server drivers
    // appear only when found.
    std::string inst = "[SQLite3]\nDescription=SQLite3 ODBC Driver\nDriver=" + sqliteDriver_ + "\n\n";
    if (!postgresDriver_.empty())
        inst += "[PostgreSQL Unicode]\nDescription=PostgreSQL ODBC driver (Unicode)\nDriver=" + postgresDriver_ + "\n\n";
    if (!mariaDriver_.empty())
        inst += "[MariaDB Unicode]\nDescription=MariaDB Connector/ODBC\nDriver=" + mariaDriver_ + "\n\n";
    writeFile(dir_ + "/odbcinst.ini", inst);
    // The system DSN file sits beside odbcinst.ini; the user file apart from it,
    // or every DSN would be listed twice.
    systemIni_ = dir_ + "/odbc.ini";
    userIni_ = dir_ + "/user-odbc.ini";
    writeFile(systemIni_, "");
    writeFile(userIni_, "");
    // Overwrite is on, so values from the calling environment are replaced.
    setenv("ODBCSYSINI", dir_.c_str(), 1);
    setenv("ODBCINI", userIni_.c_str(), 1);
}

namespace {

// Drops the test databases once the tests have run: at process exit the
// PostgreSQL client library can no longer connect (its crypto library is gone).
class DropDatabases : public ::testing::Environment {
public:
    explicit DropDatabases(OdbcConfig& config) : config_(config) {}
    void TearDown() override {
        config_.dropPostgresDatabases();
        config_.dropMariaDatabases();
    }

private:
    OdbcConfig& config_;
};

}  // namespace

void OdbcConfig::dropPostgresDatabases() {
    // Nothing to do when no database was made or the server settings are gone.
    if (pgDatabases_.empty() || !postgresAvailable()) return;
    try {
        auto envh = std::make_shared<odbc::Environment>();
        odbc::Connection conn(envh);
        // Connects to the maintenance database, since PostgreSQL will not drop the database a
        // session is connected to; WITH (FORCE) ends other sessions first.
        conn.open(pgConnectString("postgres"));
        odbc::Statement st(conn);
        for (const auto& db : pgDatabases_)
            st.executeDirect("DROP DATABASE IF EXISTS " + quotePgIdentifier(db) + " WITH (FORCE)");
    } catch (const std::exception& e) {
        // The server is thrown away after the run anyway; say why it stays.
        std::fprintf(stderr, "note: test databases not dropped: %s\n", e.what());
    }
    // Cleared even after a failure, so a later call does not retry.
    pgDatabases_.clear();
}

OdbcConfig::~OdbcConfig() {
    std::error_code ec;
    // The error code swallows failures, so destruction never throws.
    fs::remove_all(dir_, ec);
}

void OdbcConfig::appendDsn(const std::string& file, const std::string& dsn,
                           const std::vector<std::pair<std::string, std::string>>& keys) {
    // Appends a new section per call; nothing checks whether the name already exists.
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << "[" << dsn << "]\n";
    for (const auto& [k, v] : keys) out << k << "=" << v << "\n";
    out << "\n";
    if (!out) throw std::runtime_error("cannot write " + file);
}

std::string OdbcConfig::addSqliteDsn(const std::string& dsn, const std::string& sqlScript) {
    // The counter gives db1.sqlite, db2.sqlite and so on within the one folder.
    std::string path = dir_ + "/db" + std::to_string(++fileCounter_) + ".sqlite";
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        // sqlite3_open may leave a handle even on failure, which still has to be closed; a null
        // handle means allocation failed.
        std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw std::runtime_error("cannot make " + path + ": " + msg);
    }
    char* err = nullptr;
    // sqlite3_exec runs every statement of the script in order; its message is allocated by SQLite
    // and freed with sqlite3_free.
    if (sqlite3_exec(db, sqlScript.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "unknown error";
        sqlite3_free(err);
        sqlite3_close(db);
        throw std::runtime_error("SQLite script failed: " + msg);
    }
    sqlite3_close(db);
    addSqliteDsnForFile(dsn, path);
    return path;
}

void OdbcConfig::addSqliteDsnForFile(const std::string& dsn, const std::string& dbPath) {
    appendDsn(userIni_, dsn, {{"Driver", "SQLite3"}, {"Database", dbPath}});
}

void OdbcConfig::addSystemSqliteDsnForFile(const std::string& dsn, const std::string& dbPath) {
    appendDsn(systemIni_, dsn, {{"Driver", "SQLite3"}, {"Database", dbPath}});
}

// Any non-empty CI variable makes the real sources required.
bool requireRealSources() { return !env("CI").empty(); }

std::vector<std::string> extensionHostEnv() {
    // An empty or unset OVD_TEST_PRELOAD adds nothing to the environment.
    const std::string preload = env("OVD_TEST_PRELOAD");
    if (preload.empty()) return {};
    return {"LD_PRELOAD=" + preload};
}

// Host, port and user must be set; the password may be empty.
bool OdbcConfig::postgresAvailable() const {
    return !postgresDriver_.empty() && !env("OVD_PG_HOST").empty() && !env("OVD_PG_PORT").empty() &&
           !env("OVD_PG_USER").empty();
}

std::string OdbcConfig::pgHost() const { return env("OVD_PG_HOST"); }
std::string OdbcConfig::pgPort() const { return env("OVD_PG_PORT"); }
std::string OdbcConfig::pgUser() const { return env("OVD_PG_USER"); }
std::string OdbcConfig::pgPassword() const { return env("OVD_PG_PASSWORD"); }

std::string OdbcConfig::pgDatabaseName(const std::string& dbname) const {
    // "postgres" is kept as is so maintenance connections reach it; any other name gets the pid,
    // e.g. ovd_hostile with pid 1234 becomes ovd_hostile_1234.
    if (dbname == "postgres") return dbname;
    return dbname + "_" + std::to_string(getpid());
}

std::string OdbcConfig::pgConnectString(const std::string& dbname) const {
    return odbc::buildConnectString({{"Driver", "PostgreSQL Unicode"},
                                     {"Servername", pgHost()},
                                     {"Port", pgPort()},
                                     {"Database", pgDatabaseName(dbname)},
                                     {"UID", pgUser()},
                                     {"PWD", pgPassword()}});
}

void OdbcConfig::runPostgresSql(const std::string& dbname, const std::string& sql) {
    // Throws instead of skipping; callers check availability first.
    if (!postgresAvailable()) throw std::runtime_error("no PostgreSQL test server");
    auto envh = std::make_shared<odbc::Environment>();
    odbc::Connection conn(envh);
    conn.open(pgConnectString(dbname));
    odbc::Statement st(conn);
    st.executeDirect(sql);
}

void OdbcConfig::addPostgresDsn(const std::string& dsn, const std::string& dbname, const std::string& sql) {
    if (!postgresAvailable()) throw std::runtime_error("no PostgreSQL test server");
    const std::string real = pgDatabaseName(dbname);
    {
        auto envh = std::make_shared<odbc::Environment>();
        odbc::Connection conn(envh);
        conn.open(pgConnectString("postgres"));
        odbc::Statement st(conn);
        // Dropping first replaces a leftover database of the same name; template0 lets the UTF8
        // encoding be chosen freely.
        st.executeDirect("DROP DATABASE IF EXISTS " + quotePgIdentifier(real) + " WITH (FORCE)");
        st.executeDirect("CREATE DATABASE " + quotePgIdentifier(real) + " ENCODING 'UTF8' TEMPLATE template0");
    }
    // Registered once; GoogleTest takes ownership of the environment object.
    if (!dropRegistered_) ::testing::AddGlobalTestEnvironment(new DropDatabases(*this));
    dropRegistered_ = true;
    pgDatabases_.push_back(real);
    // Passing dbname, not real, is enough because pgConnectString applies the same pid suffix.
    if (!sql.empty()) runPostgresSql(dbname, sql);
    // The DSN carries no credentials; callers supply user and password with the run.
    appendDsn(userIni_, dsn,
              {{"Driver", "PostgreSQL Unicode"}, {"Servername", pgHost()}, {"Port", pgPort()}, {"Database", real}});
}

namespace {

// Doubles each backtick, as quotePgIdentifier does with double quotes.
std::string quoteMariaIdentifier(const std::string& name) {
    std::string out = "`";
    for (char c : name) {
        out += c;
        if (c == '`') out += '`';
    }
    return out + "`";
}

// Statements of a script: split at a ";" that ends a line (quotes are not
// looked into; the test scripts keep such semicolons inside a line).
std::vector<std::string> splitStatements(const std::string& sql) {
    std::vector<std::string> out;
    std::string current;
    size_t start = 0;
    // Using <= lets a script ending in a newline produce one last empty line, which only adds
    // whitespace. Example: "A;\nB\nC;\n" yields "A" and "B\nC", with the ending semicolons
    // removed.
    while (start <= sql.size()) {
        size_t end = sql.find('\n', start);
        std::string line = sql.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t last = line.find_last_not_of(" \t\r");
        if (last != std::string::npos && line[last] == ';') {
            current += line.substr(0, last);
            if (current.find_first_not_of(" \t\r\n") != std::string::npos) out.push_back(current);
            current.clear();
        } else {
            current += line + "\n";
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (current.find_first_not_of(" \t\r\n") != std::string::npos) out.push_back(current);
    return out;
}

}  // namespace

bool OdbcConfig::mariadbAvailable() const {
    return !mariaDriver_.empty() && !env("OVD_MARIADB_HOST").empty() && !env("OVD_MARIADB_PORT").empty() &&
           !env("OVD_MARIADB_USER").empty();
}

std::string OdbcConfig::mariaHost() const { return env("OVD_MARIADB_HOST"); }
std::string OdbcConfig::mariaPort() const { return env("OVD_MARIADB_PORT"); }
std::string OdbcConfig::mariaUser() const { return env("OVD_MARIADB_USER"); }
std::string OdbcConfig::mariaPassword() const { return env("OVD_MARIADB_PASSWORD"); }

std::string OdbcConfig::mariaDatabaseName(const std::string& dbname) const {
    // An empty name stays empty, so the connect string below leaves out DATABASE and the
    // statements run at server level.
    if (dbname.empty()) return dbname;
    return dbname + "_" + std::to_string(getpid());
}

std::string OdbcConfig::mariaConnectString(const std::string& dbname) const {
    std::vector<std::pair<std::string, std::string>> attrs = {
        {"Driver", "MariaDB Unicode"}, {"SERVER", mariaHost()}, {"PORT", mariaPort()}};
    if (!dbname.empty()) attrs.emplace_back("DATABASE", mariaDatabaseName(dbname));
    attrs.emplace_back("UID", mariaUser());
    attrs.emplace_back("PWD", mariaPassword());
    return odbc::buildConnectString(attrs);
}

void OdbcConfig::runMariaSql(const std::string& dbname, const std::string& sql) {
    if (!mariadbAvailable()) throw std::runtime_error("no MariaDB test server");
    auto envh = std::make_shared<odbc::Environment>();
    odbc::Connection conn(envh);
    conn.open(mariaConnectString(dbname));
    odbc::Statement st(conn);
    // The driver is given one statement at a time, so the script is split first.
    for (const auto& statement : splitStatements(sql)) st.executeDirect(statement);
}

void OdbcConfig::addMariaDsn(const std::string& dsn, const std::string& dbname, const std::string& sql) {
    if (!mariadbAvailable()) throw std::runtime_error("no MariaDB test server");
    const std::string real = mariaDatabaseName(dbname);
    // Runs with no database selected, since the database may not exist yet.
    runMariaSql("", "DROP DATABASE IF EXISTS " + quoteMariaIdentifier(real) + ";\nCREATE DATABASE " +
                        quoteMariaIdentifier(real) + " CHARACTER SET utf8mb4;");
    if (!dropRegistered_) ::testing::AddGlobalTestEnvironment(new DropDatabases(*this));
    dropRegistered_ = true;
    mariaDatabases_.push_back(real);
    if (!sql.empty()) runMariaSql(dbname, sql);
    appendDsn(userIni_, dsn,
              {{"Driver", "MariaDB Unicode"}, {"SERVER", mariaHost()}, {"PORT", mariaPort()}, {"DATABASE", real}});
}

void OdbcConfig::dropMariaDatabases() {
    if (mariaDatabases_.empty() || !mariadbAvailable()) return;
    try {
        std::string sql;
        // All drops go in one script, split back into single statements by runMariaSql.
        for (const auto& db : mariaDatabases_) sql += "DROP DATABASE IF EXISTS " + quoteMariaIdentifier(db) + ";\n";
        runMariaSql("", sql);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "note: test databases not dropped: %s\n", e.what());
    }
    // Cleared even after a failure, as for PostgreSQL.
    mariaDatabases_.clear();
}

}  // namespace ovd::testsupport
