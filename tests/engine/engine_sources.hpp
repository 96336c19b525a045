// Sources and helpers for the engine tests: the same tables on SQLite (through
// its ODBC driver), on PostgreSQL (through psqlODBC) and on MariaDB (through
// Connector/ODBC), the last two when a test server runs.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/database.hpp"
#include "engine/source.hpp"
#include "odbc/odbc.hpp"
#include "support/odbc_fixture.hpp"

namespace ovd::engine::testing {

// Which source a parameterized test runs against; pg() and maria() test for the two server
// sources, so when both are false the fixture works with SQLite.
enum class Source { SQLite, PostgreSQL, MariaDB };

// One label serves both the test-name suffix (through sourceName) and failure printouts (through
// PrintTo). A new enumerator needs a case here, or it falls through the switch and shows as "?".
inline std::string sourceLabel(Source s) {
    switch (s) {
    case Source::SQLite: return "SQLite";
    case Source::PostgreSQL: return "PostgreSQL";
    case Source::MariaDB: return "MariaDB";
    }
    return "?";
}
// gtest appends this to each instantiated test's name, so a run with Source::MariaDB ends in
// "/MariaDB". gtest accepts only letters, digits and underscores in that suffix, and each label
// keeps to them.
inline std::string sourceName(const ::testing::TestParamInfo<Source>& info) { return sourceLabel(info.param); }
// gtest finds this overload by argument-dependent lookup in the enum's namespace, so assertion
// messages and parameter listings show the label rather than a bare integer.
inline void PrintTo(Source s, std::ostream* os) { *os << sourceLabel(s); }

// A suite instantiated with this runs every test once per source. For the two server sources,
// SetUp first calls the matching OVD_REQUIRE_ check.
inline auto allSources() { return ::testing::Values(Source::SQLite, Source::PostgreSQL, Source::MariaDB); }

// CUSTOMER: a text key. ORDERS: a two-column key and every kind of value.
// NOKEY: no key at all. UNIQ: no primary key, one unique index. NUMS: 200 rows.
// PEOPLE: names with a blank and with quotes.
inline const char* kSqliteScript = R"(
CREATE TABLE CUSTOMER(CUST_ID VARCHAR(10) NOT NULL PRIMARY KEY, NAME VARCHAR(40));
INSERT INTO CUSTOMER VALUES ('C1', 'Ann'), ('C2', 'Bob'), ('C3', NULL);
CREATE TABLE ORDERS(OrderID INTEGER NOT NULL, LineNo INTEGER NOT NULL, Amount DOUBLE, Placed TIMESTAMP,
                    Photo BLOB, Note VARCHAR(20), PRIMARY KEY (OrderID, LineNo));
INSERT INTO ORDERS VALUES (10, 1, 12.5, '2024-03-05 14:07:09', X'00FF10', 'first'),
                          (10, 2, -3.25, '2023-12-31 23:59:58', NULL, NULL),
                          (11, 1, 0, '2024-01-02 03:04:05', X'', 'third');
CREATE TABLE NOKEY(a INTEGER, b VARCHAR(10));
INSERT INTO NOKEY VALUES (1, 'x'), (2, NULL);
CREATE TABLE UNIQ(code INTEGER NOT NULL, label VARCHAR(10));
CREATE UNIQUE INDEX uniq_code ON UNIQ(code);
INSERT INTO UNIQ VALUES (7, 'seven');
CREATE TABLE NUMS(id INTEGER NOT NULL PRIMARY KEY, n INTEGER, tag VARCHAR(10));
WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 200)
INSERT INTO NUMS SELECT i, CASE WHEN i % 10 = 0 THEN NULL ELSE i % 7 END, 'T' || (i % 3) FROM s;
CREATE TABLE PEOPLE("First Name" VARCHAR(20) NOT NULL PRIMARY KEY, "it's ""x""" INTEGER);
INSERT INTO PEOPLE VALUES ('Ann', 1), ('Bob', 2);
CREATE TABLE VALS(id INTEGER NOT NULL PRIMARY KEY, amt VARCHAR(30), big VARCHAR(30), f DOUBLE, ts TIMESTAMP);
INSERT INTO VALS VALUES (1, NULL, NULL, 1.1, '2024-03-05 14:07:09.123456'), (2, NULL, NULL, 2.5, '2024-03-05 14:07:09'),
                        (3, NULL, NULL, -0.25, '2023-12-31 23:59:58.5'), (4, NULL, NULL, NULL, NULL);
CREATE TABLE ODD(id INTEGER NOT NULL PRIMARY KEY, ts DATETIME, n INTEGER);
INSERT INTO ODD VALUES (1, '2024-03-05 14:07:09', 5), (2, 1709647629, 6), (3, 'soon', 7);
CREATE TABLE KEYORD(a INTEGER NOT NULL, b VARCHAR(5) NOT NULL, c INTEGER, PRIMARY KEY (b, a));
INSERT INTO KEYORD VALUES (1, 'x', 0);
CREATE TABLE PUSH(id INTEGER NOT NULL PRIMARY KEY, i INTEGER, d DOUBLE, f REAL, t VARCHAR(10),
                  t2 VARCHAR(10) COLLATE NOCASE, ts TIMESTAMP, dd DATE, tm TIME);
INSERT INTO PUSH VALUES (1, -1, 0.1, 1.1, 'A', 'A', '2024-03-05 14:07:09', '2024-03-05', '14:07:09'),
  (2, 0, 1.5, 2.5, 'a', 'a', '2024-03-05 14:07:09.5', '2024-03-04', '00:00:00'),
  (3, 1, -2, -0.25, 'B', 'B', '2024-03-05 00:00:00', '2023-12-31', '23:59:59'),
  (4, 2, 2.5, 0, 'b', 'b', '2023-12-31 23:59:58', '2024-03-06', '14:07:09.25'),
  (5, 3, 1e15, 3.5, 'a ', 'a ', '2024-03-06 00:00:00', '2024-03-05', '09:00:00'),
  (6, 100, 0, 100, 'a	', 'a	', '2024-03-05 14:07:10', NULL, NULL),
  (7, NULL, NULL, NULL, 'ab', 'ab', NULL, '2024-03-05', '14:07:09'),
  (8, 4, 3, 1, '', '', '2024-03-05 14:07:09.25', '2024-03-07', '14:07:10'),
  (9, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
)";

// The upper-case table and column names are double-quoted here because PostgreSQL folds unquoted
// names to lower case. Without the quotes, "CUSTOMER" would not match the names the tests link and
// query. ODD holds a BC timestamp and 'infinity', and VALS holds numbers beyond the signed 64-bit
// range, such as 18446744073709551615.
inline const char* kPostgresScript = R"(
CREATE TABLE "CUSTOMER"("CUST_ID" VARCHAR(10) NOT NULL PRIMARY KEY, "NAME" VARCHAR(40));
INSERT INTO "CUSTOMER" VALUES ('C1', 'Ann'), ('C2', 'Bob'), ('C3', NULL);
CREATE TABLE "ORDERS"("OrderID" INTEGER NOT NULL, "LineNo" INTEGER NOT NULL, "Amount" DOUBLE PRECISION,
                      "Placed" TIMESTAMP, "Photo" BYTEA, "Note" VARCHAR(20), "Big" NUMERIC(20,4),
                      PRIMARY KEY ("OrderID", "LineNo"));
INSERT INTO "ORDERS" VALUES (10, 1, 12.5, '2024-03-05 14:07:09', '\x00ff10', 'first', 12345678901234.5),
                            (10, 2, -3.25, '2023-12-31 23:59:58', NULL, NULL, NULL),
                            (11, 1, 0, '2024-01-02 03:04:05', '\x', 'third', 0);
CREATE TABLE "NOKEY"(a INTEGER, b VARCHAR(10));
INSERT INTO "NOKEY" VALUES (1, 'x'), (2, NULL);
CREATE TABLE "UNIQ"(code INTEGER NOT NULL, label VARCHAR(10));
CREATE UNIQUE INDEX uniq_code ON "UNIQ"(code);
INSERT INTO "UNIQ" VALUES (7, 'seven');
CREATE TABLE "NUMS"(id INTEGER NOT NULL PRIMARY KEY, n INTEGER, tag VARCHAR(10));
INSERT INTO "NUMS" SELECT i, CASE WHEN i % 10 = 0 THEN NULL ELSE i % 7 END, 'T' || (i % 3)
  FROM generate_series(1, 200) AS s(i);
CREATE TABLE "PEOPLE"("First Name" VARCHAR(20) NOT NULL PRIMARY KEY, "it's ""x""" INTEGER);
INSERT INTO "PEOPLE" VALUES ('Ann', 1), ('Bob', 2);
CREATE TABLE "VALS"(id INTEGER NOT NULL PRIMARY KEY, amt NUMERIC, big NUMERIC(20,0), f REAL, ts TIMESTAMP(6));
INSERT INTO "VALS" VALUES (1, 9.0000, 18446744073709551615, 1.1, '2024-03-05 14:07:09.123456'),
                          (2, 12345678901234.5678, 100, 2.5, '2024-03-05 14:07:09'),
                          (3, -3.5000, 9223372036854775808, -0.25, '2023-12-31 23:59:58.5'), (4, NULL, NULL, NULL, NULL);
CREATE TABLE "ODD"(id INTEGER NOT NULL PRIMARY KEY, ts TIMESTAMP, n INTEGER);
INSERT INTO "ODD" VALUES (1, '2024-03-05 14:07:09', 5), (2, '0044-03-15 12:00 BC', 6), (3, 'infinity', 7);
CREATE TABLE "KEYORD"(a INTEGER NOT NULL, b VARCHAR(5) NOT NULL, c INTEGER, PRIMARY KEY (b, a));
INSERT INTO "KEYORD" VALUES (1, 'x', 0);
CREATE TABLE "PUSH"(id INTEGER NOT NULL PRIMARY KEY, i INTEGER, d DOUBLE PRECISION, f REAL, t VARCHAR(10),
                    t2 CHAR(5), ts TIMESTAMP(6), dd DATE, tm TIME(6));
INSERT INTO "PUSH" VALUES (1, -1, 0.1, 1.1, 'A', 'A', '2024-03-05 14:07:09', '2024-03-05', '14:07:09'),
  (2, 0, 1.5, 2.5, 'a', 'a', '2024-03-05 14:07:09.5', '2024-03-04', '00:00:00'),
  (3, 1, -2, -0.25, 'B', 'B', '2024-03-05 00:00:00', '2023-12-31', '23:59:59'),
  (4, 2, 2.5, 0, 'b', 'b', '2023-12-31 23:59:58', '2024-03-06', '14:07:09.25'),
  (5, 3, 1e15, 3.5, 'a ', 'a ', '2024-03-06 00:00:00', '2024-03-05', '09:00:00'),
  (6, 100, 0, 100, 'a	', 'a	', '2024-03-05 14:07:10', NULL, NULL),
  (7, NULL, NULL, NULL, 'ab', 'ab', NULL, '2024-03-05', '14:07:09'),
  (8, 4, 3, 1, '', '', '2024-03-05 14:07:09.25', '2024-03-07', '14:07:10'),
  (9, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
)";

// MariaDB's default collation compares text without regard to case, its
// TIMESTAMP changes by itself, so DATETIME stands in for it.
inline const char* kMariaScript = R"(
CREATE TABLE CUSTOMER(CUST_ID VARCHAR(10) NOT NULL PRIMARY KEY, NAME VARCHAR(40));
INSERT INTO CUSTOMER VALUES ('C1', 'Ann'), ('C2', 'Bob'), ('C3', NULL);
CREATE TABLE ORDERS(OrderID INTEGER NOT NULL, LineNo INTEGER NOT NULL, Amount DOUBLE, Placed DATETIME,
                    Photo LONGBLOB, Note VARCHAR(20), Big DECIMAL(20,4), PRIMARY KEY (OrderID, LineNo));
INSERT INTO ORDERS VALUES (10, 1, 12.5, '2024-03-05 14:07:09', X'00FF10', 'first', 12345678901234.5),
                          (10, 2, -3.25, '2023-12-31 23:59:58', NULL, NULL, NULL),
                          (11, 1, 0, '2024-01-02 03:04:05', X'', 'third', 0);
CREATE TABLE NOKEY(a INTEGER, b VARCHAR(10));
INSERT INTO NOKEY VALUES (1, 'x'), (2, NULL);
CREATE TABLE UNIQ(code INTEGER NOT NULL, label VARCHAR(10));
CREATE UNIQUE INDEX uniq_code ON UNIQ(code);
INSERT INTO UNIQ VALUES (7, 'seven');
CREATE TABLE NUMS(id INTEGER NOT NULL PRIMARY KEY, n INTEGER, tag VARCHAR(10));
INSERT INTO NUMS SELECT seq, CASE WHEN seq % 10 = 0 THEN NULL ELSE seq % 7 END, CONCAT('T', seq % 3)
  FROM seq_1_to_200;
CREATE TABLE PEOPLE(`First Name` VARCHAR(20) NOT NULL PRIMARY KEY, `it's "x"` INTEGER);
INSERT INTO PEOPLE VALUES ('Ann', 1), ('Bob', 2);
CREATE TABLE VALS(id INTEGER NOT NULL PRIMARY KEY, amt DECIMAL(18,4), big BIGINT UNSIGNED, f FLOAT, ts DATETIME(6));
INSERT INTO VALS VALUES (1, 9.0000, 18446744073709551615, 1.1, '2024-03-05 14:07:09.123456'),
                        (2, 12345678901234.5678, 100, 2.5, '2024-03-05 14:07:09'),
                        (3, -3.5000, 9223372036854775808, -0.25, '2023-12-31 23:59:58.5'), (4, NULL, NULL, NULL, NULL);
CREATE TABLE ODD(id INTEGER NOT NULL PRIMARY KEY, ts DATETIME, n INTEGER);
INSERT INTO ODD VALUES (1, '2024-03-05 14:07:09', 5), (2, '0000-00-00 00:00:00', 6);
CREATE TABLE KEYORD(a INTEGER NOT NULL, b VARCHAR(5) NOT NULL, c INTEGER, PRIMARY KEY (b, a));
INSERT INTO KEYORD VALUES (1, 'x', 0);
CREATE TABLE PUSH(id INTEGER NOT NULL PRIMARY KEY, i INTEGER, d DOUBLE, f FLOAT, t VARCHAR(10),
                  t2 VARCHAR(10) COLLATE utf8mb4_nopad_bin, ts DATETIME(6), dd DATE, tm TIME(6));
INSERT INTO PUSH VALUES (1, -1, 0.1, 1.1, 'A', 'A', '2024-03-05 14:07:09', '2024-03-05', '14:07:09'),
  (2, 0, 1.5, 2.5, 'a', 'a', '2024-03-05 14:07:09.5', '2024-03-04', '00:00:00'),
  (3, 1, -2, -0.25, 'B', 'B', '2024-03-05 00:00:00', '2023-12-31', '23:59:59'),
  (4, 2, 2.5, 0, 'b', 'b', '2023-12-31 23:59:58', '2024-03-06', '14:07:09.25'),
  (5, 3, 1e15, 3.5, 'a ', 'a ', '2024-03-06 00:00:00', '2024-03-05', '09:00:00'),
  (6, 100, 0, 100, 'a	', 'a	', '2024-03-05 14:07:10', NULL, NULL),
  (7, NULL, NULL, NULL, 'ab', 'ab', NULL, '2024-03-05', '14:07:09'),
  (8, 4, 3, 1, '', '', '2024-03-05 14:07:09.25', '2024-03-07', '14:07:10'),
  (9, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
)";

// A fresh temporary folder per test, removed afterwards.
class TempDir {
public:
    // mkdtemp replaces the trailing six X's in place, so the template must be a writable buffer.
    // Since C++17, data() on a non-const string gives one. On failure the constructor throws
    // rather than leaving path_ empty.
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "ovd-engine.XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    // The error_code overload of remove_all reports failure through ec instead of throwing, and ec
    // is then ignored. A folder that cannot be removed does not fail the test.
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // The name is joined with a plain "/" and used as it stands, e.g. file("out.mdb") gives
    // "<folder>/out.mdb".
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// One value of a result row as "i:..", "r:..", "t:..", "b:<hex>" or "null";
// `realFormat` writes a real ("r:%g" shows 6 digits, "r:%.17g" every one).
inline std::string cellText(sqlite3_stmt* st, int i, const char* realFormat = "r:%g") {
    // sqlite3_column_type reports the storage class of this row's value, not the column's declared
    // type. The same column can therefore give "i:" in one row and "t:" or "null" in another.
    switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER: return "i:" + std::to_string(sqlite3_column_int64(st, i));
    case SQLITE_FLOAT: {
        char buf[64];
        // The format string carries the "r:" prefix itself, so a caller's own format must include
        // it. For example, 0.1 prints "r:0.1" with the default and "r:0.10000000000000001" with
        // "r:%.17g". 64 bytes holds either output.
        std::snprintf(buf, sizeof buf, realFormat, sqlite3_column_double(st, i));
        return buf;
    }
    case SQLITE_TEXT: return "t:" + std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i)));
    case SQLITE_BLOB: {
        std::string hex = "b:";
        // Each byte becomes two lower-case hex digits, so the bytes 00 FF 10 give "b:00ff10". For
        // a zero-length blob, the loop runs zero times and the result is just "b:", so p is never
        // read.
        auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(st, i));
        // sqlite3_column_bytes is called after sqlite3_column_blob, the order SQLite asks for, so
        // the count describes the same buffer the pointer refers to.
        for (int k = 0; k < sqlite3_column_bytes(st, i); ++k) {
            char buf[3];
            // Three bytes hold the two digits and the terminating zero.
            std::snprintf(buf, sizeof buf, "%02x", p[k]);
            hex += buf;
        }
        return hex;
    }
    // SQLITE_NULL lands here.
    default: return "null";
    }
}

// Rows of a query, each value as cellText gives it; an error as a single row
// "error:<message>".
inline std::vector<std::vector<std::string>> rows(sqlite3* db, const std::string& sql) {
    // Only the first statement in sql is prepared and run. With a null tail pointer, any text
    // after it is ignored.
    std::vector<std::vector<std::string>> out;
    sqlite3_stmt* st = nullptr;
    // When prepare fails, st stays null, so the early return has nothing to finalize.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        return {{"error:" + std::string(sqlite3_errmsg(db))}};
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        std::vector<std::string> row;
        // A row holds one cellText string per result column, in select order, with the default
        // real format.
        for (int i = 0; i < sqlite3_column_count(st); ++i) row.push_back(cellText(st, i));
        out.push_back(std::move(row));
    }
    // A step error discards any rows already collected, so the caller sees only the single error
    // row and never a partial result. The drift test relies on this: a scan that fails still gives
    // exactly one row with one value starting "error:".
    if (rc != SQLITE_DONE) out = {{"error:" + std::string(sqlite3_errmsg(db))}};
    // Reached after both a completed and a failed step, so the statement is finalized in either
    // case.
    sqlite3_finalize(st);
    return out;
}

using Rows = std::vector<std::vector<std::string>>;

// Base for tests over the sources: a DSN with the tables above and an output
// file in a fresh folder, created and opened. The parameter names the source.
class EngineSource : public ::testing::Test {
protected:
    // Derived fixtures say which source to use; EngineSourceTest takes it from the gtest
    // parameter. SetUp, connect(), quoted() and source() all read it through pg() and maria().
    virtual Source sourceParam() const = 0;
    // The tables a fixture reads: DSNs <stem>_lite, <stem>_pg and <stem>_maria
    // over the database ovd_<stem>, each filled by its script once per run.
    struct SourceTables {
        const char* stem;
        const char* sqlite;
        const char* postgres;
        const char* maria;
    };
    // These are the default tables. A fixture overriding this with another stem gets its own DSNs
    // and database, so its script never runs against these tables.
    virtual SourceTables sourceTables() const { return {"engine", kSqliteScript, kPostgresScript, kMariaScript}; }
    void SetUp() override {
        // The requirement checks come before any DSN is made, so a run without a server touches no
        // configuration for that source.
        if (pg()) OVD_REQUIRE_POSTGRES();
        if (maria()) OVD_REQUIRE_MARIADB();
        auto& cfg = testsupport::OdbcConfig::get();
        const SourceTables tables = sourceTables();
        // For example, the stem "engine" on MariaDB gives "engine_maria".
        dsn_ = std::string(tables.stem) + (pg() ? "_pg" : maria() ? "_maria" : "_lite");
        // made is static, so it lives for the whole process and is shared by every fixture. A DSN
        // is registered and filled only on the first SetUp that needs it. Later tests in the same
        // run see the source tables as earlier tests left them.
        static std::set<std::string> made;
        if (!made.count(dsn_)) {
            const std::string database = std::string("ovd_") + tables.stem;
            if (pg()) cfg.addPostgresDsn(dsn_, database, tables.postgres);
            else if (maria()) cfg.addMariaDsn(dsn_, database, tables.maria);
            else cfg.addSqliteDsn(dsn_, tables.sqlite);
            // The DSN is recorded only after the add call returns; if that call throws, the next
            // test tries again.
            made.insert(dsn_);
        }
        // Each test writes its own out.mdb inside its own temporary folder, so engine databases
        // are never shared between tests.
        path_ = dir_.file("out.mdb");
        // The file must exist before it can be opened. The handle from open is what link() and
        // query() use.
        Database::create(path_, ";LANGID=0x0409;CP=1252;COUNTRY=0", 32);
        db_ = Database::open(path_);
    }
    // Both pg() and maria() compare against the current parameter on every call, so they are cheap
    // but only meaningful once the fixture knows its source.
    bool pg() const { return sourceParam() == Source::PostgreSQL; }
    bool maria() const { return sourceParam() == Source::MariaDB; }
    // The link's connect string as the link run writes it.
    std::string connect() const {
        // The password is passed through odbc::quoteConnectValue so that characters such as ';'
        // cannot end the pwd value early. SQLite gets empty uid and pwd. sourceSql reuses this
        // string through driverConnectString, so links and direct SQL reach the same database.
        auto& cfg = testsupport::OdbcConfig::get();
        if (pg())
            return "ODBC;dsn=" + dsn_ + ";uid=" + cfg.pgUser() + ";pwd=" + odbc::quoteConnectValue(cfg.pgPassword()) + ";";
        if (maria())
            return "ODBC;dsn=" + dsn_ + ";uid=" + cfg.mariaUser() + ";pwd=" + odbc::quoteConnectValue(cfg.mariaPassword()) +
                   ";";
        return "ODBC;dsn=" + dsn_ + ";uid=;pwd=;";
    }
    // SQL written with double-quoted names, in the source's own quoting
    // (MariaDB quotes names with backticks).
    std::string quoted(std::string sql) const {
        // For example, ALTER TABLE "DRIFT_D" DROP COLUMN city becomes ALTER TABLE `DRIFT_D` DROP
        // COLUMN city. PostgreSQL and SQLite get the text unchanged, since both take double-quoted
        // names.
        if (maria())
            for (char& c : sql)
                if (c == '"') c = '`';
        return sql;
    }
    // Source table names as the source's catalogue lists them.
    std::string source(const std::string& table) const { return pg() ? "public." + table : table; }
    void link(const std::string& table) {
        // The linked table is named "z_" plus the source name, so "DRIFT_D" is read as z_DRIFT_D.
        // On PostgreSQL the link points at public.DRIFT_D.
        db_->appendTableDef(db_->createTableDef("z_" + table, 131072, source(table), connect()));
    }
    // Runs SQL on the source directly; names in double quotes.
    void sourceSql(const std::string& sql) {
        // A fresh environment and connection serve this one statement. Nothing is kept between
        // calls, and st is declared after c, so the statement is destroyed before its connection.
        auto env = std::make_shared<odbc::Environment>();
        odbc::Connection c(env);
        c.open(driverConnectString(connect()));
        odbc::Statement st(c);
        // Callers with several statements send them one per call, as the drift test does after
        // splitting its change on "; ".
        st.executeDirect(quoted(sql));
    }
    // This runs on the engine database's own SQLite handle, so linked tables are read by their
    // "z_" names. Failures come back as an "error:" row, not as an exception.
    Rows query(const std::string& sql) { return rows(db_->handle(), sql); }

    // Members are destroyed in reverse order, so dir_, declared first, is removed only after db_
    // has closed the file inside it.
    TempDir dir_;
    std::string dsn_;
    std::string path_;
    // This is null until SetUp opens the file, so no helper that uses it may run before SetUp.
    std::unique_ptr<Database> db_;
};

// This pairs the base with gtest's parameter interface, so TEST_P suites such as Drift take their
// source from INSTANTIATE_TEST_SUITE_P with allSources().
class EngineSourceTest : public EngineSource, public ::testing::WithParamInterface<Source> {
protected:
    Source sourceParam() const override { return GetParam(); }
};

}  // namespace ovd::engine::testing
