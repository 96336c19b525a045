// The fixture of the write tests: the same small tables on each source, an
// output linking them, and each source read back with its own client (the
// SQLite library on the file, psql, the mariadb client).
#pragma once

#include <cstdio>
#include <cstdlib>

#include "engine_sources.hpp"

namespace ovd::engine::testing {
// Each test reruns this script, so every test starts from the same rows. DATES and KINDS hold only
// the row with id 1, so their other columns start NULL. In ITEMS, qty 5, 1 and 7 let "qty = qty -
// 2" pass the check on row 1 and break it on row 2 (1 - 2 = -1). LOOSE has no primary key.
inline const char* kSqliteTables = R"(
DROP TABLE IF EXISTS ITEMS; DROP TABLE IF EXISTS PAIRS; DROP TABLE IF EXISTS LOOSE; DROP TABLE IF EXISTS KINDS;
DROP TABLE IF EXISTS DATES;
CREATE TABLE DATES(id INTEGER NOT NULL PRIMARY KEY, ts TIMESTAMP, tz TIMESTAMP, d DATE, t TIME);
INSERT INTO DATES(id) VALUES (1);
CREATE TABLE ITEMS(id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20), qty INTEGER CHECK (qty >= 0), note VARCHAR(20));
INSERT INTO ITEMS VALUES (1, 'one', 5, 'a'), (2, 'two', 1, NULL), (3, 'three', 7, 'c');
CREATE TABLE PAIRS(a INTEGER NOT NULL, b VARCHAR(10) NOT NULL, v VARCHAR(10), PRIMARY KEY (a, b));
INSERT INTO PAIRS VALUES (1, 'x', 'first'), (1, 'y', 'second');
CREATE TABLE LOOSE(a INTEGER, b VARCHAR(10));
INSERT INTO LOOSE VALUES (1, 'x');
CREATE TABLE KINDS(id INTEGER NOT NULL PRIMARY KEY, big BIGINT, exact NUMERIC(12,4), dbl DOUBLE, stamp TIMESTAMP,
                   day DATE, bin BLOB, txt VARCHAR(40));
INSERT INTO KINDS(id) VALUES (1);
)";

// Names are quoted so PostgreSQL keeps them upper case; at() quotes them the same way when the
// tests read back, and link() prefixes them with "public.".
inline const char* kPostgresTables = R"(
DROP TABLE IF EXISTS "ITEMS", "PAIRS", "LOOSE", "KINDS", "DATES";
CREATE TABLE "DATES"(id INTEGER NOT NULL PRIMARY KEY, ts TIMESTAMP(6), tz TIMESTAMPTZ(6), d DATE, t TIME(6));
INSERT INTO "DATES"(id) VALUES (1);
CREATE TABLE "ITEMS"(id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20), qty INTEGER CHECK (qty >= 0), note VARCHAR(20));
INSERT INTO "ITEMS" VALUES (1, 'one', 5, 'a'), (2, 'two', 1, NULL), (3, 'three', 7, 'c');
CREATE TABLE "PAIRS"(a INTEGER NOT NULL, b VARCHAR(10) NOT NULL, v VARCHAR(10), PRIMARY KEY (a, b));
INSERT INTO "PAIRS" VALUES (1, 'x', 'first'), (1, 'y', 'second');
CREATE TABLE "LOOSE"(a INTEGER, b VARCHAR(10));
INSERT INTO "LOOSE" VALUES (1, 'x');
CREATE TABLE "KINDS"(id INTEGER NOT NULL PRIMARY KEY, big BIGINT, exact NUMERIC(30,10), dbl DOUBLE PRECISION,
                     stamp TIMESTAMP, day DATE, bin BYTEA, txt VARCHAR(40));
INSERT INTO "KINDS"(id) VALUES (1);
)";

// One statement a line, as the MariaDB fixture splits scripts.
inline const char* kMariaTables = R"(
DROP TABLE IF EXISTS ITEMS, PAIRS, LOOSE, KINDS, DATES;
CREATE TABLE DATES(id INTEGER NOT NULL PRIMARY KEY, ts DATETIME(6), tz DATETIME(6), d DATE, t TIME(6));
INSERT INTO DATES(id) VALUES (1);
CREATE TABLE ITEMS(id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20), qty INTEGER CHECK (qty >= 0), note VARCHAR(20));
INSERT INTO ITEMS VALUES (1, 'one', 5, 'a'), (2, 'two', 1, NULL), (3, 'three', 7, 'c');
CREATE TABLE PAIRS(a INTEGER NOT NULL, b VARCHAR(10) NOT NULL, v VARCHAR(10), PRIMARY KEY (a, b));
INSERT INTO PAIRS VALUES (1, 'x', 'first'), (1, 'y', 'second');
CREATE TABLE LOOSE(a INTEGER, b VARCHAR(10));
INSERT INTO LOOSE VALUES (1, 'x');
CREATE TABLE KINDS(id INTEGER NOT NULL PRIMARY KEY, big BIGINT, exact DECIMAL(30,10), dbl DOUBLE, stamp DATETIME(6), day DATE, bin VARBINARY(16), txt VARCHAR(40), ubig BIGINT UNSIGNED);
INSERT INTO KINDS(id) VALUES (1);
)";

// The source comes from the test's parameter, whatever else it holds.
class WriteFixture : public ::testing::Test {
protected:
    // SetUp calls this before anything else, so an override must answer from the test's parameter
    // alone and not from state that SetUp sets.
    virtual Source source() const = 0;
    void SetUp() override {
        if (pg()) OVD_REQUIRE_POSTGRES();
        if (maria()) OVD_REQUIRE_MARIADB();
        auto& cfg = testsupport::OdbcConfig::get();
        // These statics live for the whole test process. Each data source name is registered once,
        // but the table script runs on every SetUp, so rows are reset while the file and names
        // stay the same.
        static std::string liteFile;
        static bool pgMade = false, mariaMade = false;
        if (pg()) {
            if (!pgMade) cfg.addPostgresDsn("writes_pg", "ovd_writes", "");
            pgMade = true;
            cfg.runPostgresSql("ovd_writes", kPostgresTables);
        } else if (maria()) {
            if (!mariaMade) cfg.addMariaDsn("writes_maria", "ovd_writes", "");
            mariaMade = true;
            cfg.runMariaSql("ovd_writes", kMariaTables);
        } else {
            // The file that addSqliteDsn returns is kept, so each SQLite test after the first
            // reuses the same file behind writes_lite.
            if (liteFile.empty()) liteFile = cfg.addSqliteDsn("writes_lite", "");
            sourceFile_ = liteFile;
            runOnFile(kSqliteTables);
        }
        // A fresh output is created in this test's own directory, so no link or setting carries
        // over between tests.
        path_ = dir_.file("out.mdb");
        Database::create(path_, "", 32);
        db_ = Database::open(path_);
        // Each table is linked under the name z_<table>, the name the tests write through.
        for (const char* t : {"ITEMS", "PAIRS", "LOOSE", "KINDS", "DATES"}) link(t);
    }
    bool pg() const { return source() == Source::PostgreSQL; }
    bool maria() const { return source() == Source::MariaDB; }
    // Passwords pass through quoteConnectValue before going into the connect string. The SQLite
    // name has empty credentials.
    std::string connect() const {
        auto& cfg = testsupport::OdbcConfig::get();
        if (pg())
            return "ODBC;dsn=writes_pg;uid=" + cfg.pgUser() + ";pwd=" + odbc::quoteConnectValue(cfg.pgPassword()) + ";";
        if (maria())
            return "ODBC;dsn=writes_maria;uid=" + cfg.mariaUser() + ";pwd=" +
                   odbc::quoteConnectValue(cfg.mariaPassword()) + ";";
        return "ODBC;dsn=writes_lite;uid=;pwd=;";
    }
    // A non-empty `as` links the same source table a second time under another name. The conflict
    // test uses this to write between a statement's read and its write.
    void link(const std::string& table, const std::string& as = "") {
        db_->appendTableDef(
            db_->createTableDef(as.empty() ? "z_" + table : as, 131072, pg() ? "public." + table : table, connect()));
    }
    // The output's setting and this session's own decision.
    void allowWrites() {
        // Writes need both of these. EXPECT is used, not ASSERT, so a failure here is reported and
        // the test still goes on.
        EXPECT_EQ(run("INSERT INTO ovd_properties(name, value) VALUES ('updatable', 'true')"), "");
        EXPECT_EQ(run("SELECT ovd_allow_writes(1)"), "");
    }
    // Runs SQL on the output; "" or the error message.
    std::string run(const std::string& sql) {
        char* err = nullptr;
        int rc = sqlite3_exec(db_->handle(), sql.c_str(), nullptr, nullptr, &err);
        // A failure that comes with no message text gets SQLite's generic text for the result
        // code, so a failure never reads as "".
        std::string msg = rc == SQLITE_OK ? "" : (err ? err : sqlite3_errstr(rc));
        sqlite3_free(err);
        return msg;
    }
    Rows query(const std::string& sql) { return rows(db_->handle(), sql); }
    void runOnFile(const std::string& sql) {
        sqlite3* f = nullptr;
        // Opens a separate connection to the source file on each call and closes it again, apart
        // from the output's own connection.
        ASSERT_EQ(sqlite3_open(sourceFile_.c_str(), &f), SQLITE_OK);
        char* err = nullptr;
        int rc = sqlite3_exec(f, sql.c_str(), nullptr, nullptr, &err);
        std::string msg = err ? err : "";
        sqlite3_free(err);
        sqlite3_close(f);
        ASSERT_EQ(rc, SQLITE_OK) << msg;
    }
    // The source's rows as its own client prints them: values separated by
    // "|", NULL as an empty field. Table names are given quoted for PostgreSQL.
    std::vector<std::string> atSource(const std::string& sql) {
        std::vector<std::string> out;
        if (maria()) return mariaClient(sql);
        if (!pg()) {
            // Values as the sqlite3 shell prints them: SQLite's own text of each.
            sqlite3* f = nullptr;
            // The file is opened read-only, so reading back cannot change the source. If the
            // statement fails to prepare, its error becomes the only line, so a comparison shows
            // the message. st stays null then, and the loop does not run.
            sqlite3_open_v2(sourceFile_.c_str(), &f, SQLITE_OPEN_READONLY, nullptr);
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(f, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) out.push_back(sqlite3_errmsg(f));
            while (st && sqlite3_step(st) == SQLITE_ROW) {
                std::string line;
                for (int i = 0; i < sqlite3_column_count(st); ++i) {
                    if (i) line += "|";
                    // A NULL value gives a null pointer, which leaves the field empty. For
                    // example, ITEMS row 2 reads as "2|two|1|".
                    const unsigned char* t = sqlite3_column_text(st, i);
                    if (t) line += reinterpret_cast<const char*>(t);
                }
                out.push_back(line);
            }
            sqlite3_finalize(st);
            sqlite3_close(f);
            return out;
        }
        auto& cfg = testsupport::OdbcConfig::get();
        std::string quoted;
        // Each single quote becomes '\'' so the SQL survives inside the single-quoted shell
        // argument. For example, name = 'u' becomes name = '\''u'\''.
        for (char c : sql) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        // -A -t print bare rows with "|" between values, and -X ignores any psqlrc. Quiet mode
        // leaves out command tags, so a leading SET TIME ZONE adds no line. Because of 2>&1,
        // server errors come back as lines too.
        std::string cmd = "PGPASSWORD='" + cfg.pgPassword() + "' psql -X -q -A -t -h " + cfg.pgHost() + " -p " +
                          cfg.pgPort() + " -U " + cfg.pgUser() + " -d " + cfg.pgDatabaseName("ovd_writes") +
                          " -c '" + quoted + "' 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        char buf[4096];
        while (p && fgets(buf, sizeof buf, p)) {
            std::string line = buf;
            while (!line.empty() && line.back() == '\n') line.pop_back();
            out.push_back(line);
        }
        if (p) pclose(p);
        return out;
    }
    // The mariadb client in batch mode: tab-separated, NULL spelled out.
    std::vector<std::string> mariaClient(const std::string& sql) {
        auto& cfg = testsupport::OdbcConfig::get();
        // The password goes through the environment rather than the command line, and it is
        // removed again after the call.
        setenv("MYSQL_PWD", cfg.mariaPassword().c_str(), 1);
        std::string quoted;
        for (char c : sql) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        // -N drops the header line and -B prints tab-separated rows. --no-defaults ignores any
        // option files.
        std::string cmd = "mariadb --no-defaults -N -B --protocol=TCP -h " + cfg.mariaHost() + " -P " + cfg.mariaPort() +
                          " -u " + cfg.mariaUser() + " " + cfg.mariaDatabaseName("ovd_writes") + " -e '" + quoted +
                          "' 2>&1";
        std::vector<std::string> out;
        FILE* p = popen(cmd.c_str(), "r");
        char buf[4096];
        while (p && fgets(buf, sizeof buf, p)) {
            std::string line = buf, joined, field;
            while (!line.empty() && line.back() == '\n') line.pop_back();
            // The added tab makes the loop flush the last field too. For example, "1\tNULL" gives
            // "1|" then "1||", and the pop_back below leaves "1|".
            line += '\t';
            for (char c : line) {
                if (c != '\t') {
                    field += c;
                    continue;
                }
                joined += (field == "NULL" ? "" : field) + "|";
                field.clear();
            }
            // joined always ends with "|" here, because the line held at least the added tab.
            joined.pop_back();
            out.push_back(joined);
        }
        if (p) pclose(p);
        unsetenv("MYSQL_PWD");
        return out;
    }
    // A table name as the source's SQL spells it.
    std::string at(const std::string& table) const { return pg() ? "\"" + table + "\"" : table; }

    // dir_ is declared before db_, so it is destroyed after db_. The output therefore closes
    // before its directory goes.
    TempDir dir_;
    // This is set only when the source is SQLite. It names the file that runOnFile and atSource
    // open.
    std::string sourceFile_;
    std::string path_;
    std::unique_ptr<Database> db_;
};

// A fixture whose parameter is the source alone.
class Writes : public WriteFixture, public ::testing::WithParamInterface<Source> {
protected:
    Source source() const override { return GetParam(); }
};

using Lines = std::vector<std::string>;

// A plain substring test. The tests use it to match part of an error message.
inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace ovd::engine::testing
