// Pass-through queries: SQL in the source's own dialect sent whole to one of
// the output's data sources, its rows read back as a temporary table. The
// rows are the source's own answer; the source refuses writes; nothing stored
// in a file can send SQL; the statement time limit ends a wait.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "engine_sources.hpp"

namespace ovd::engine::testing {
namespace {

// CUST: five customers, one without a region. BIG: 3,000 order lines, more
// than one block of rows, some of a customer that is not there.
const char* kSqlite = R"(
CREATE TABLE cust(id INTEGER NOT NULL PRIMARY KEY, region VARCHAR(10), name VARCHAR(20));
INSERT INTO cust VALUES (1, 'North', 'Ann'), (2, 'South', 'Bob'), (3, 'North', 'Cy'), (4, 'East', NULL), (5, NULL, 'Di');
CREATE TABLE big(id INTEGER NOT NULL PRIMARY KEY, cust INTEGER, qty INTEGER);
WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 3000)
INSERT INTO big SELECT i, i % 6, i % 13 FROM s;
)";
const char* kPostgres = R"(
CREATE TABLE cust(id INTEGER NOT NULL PRIMARY KEY, region VARCHAR(10), name VARCHAR(20));
INSERT INTO cust VALUES (1, 'North', 'Ann'), (2, 'South', 'Bob'), (3, 'North', 'Cy'), (4, 'East', NULL), (5, NULL, 'Di');
CREATE TABLE big(id INTEGER NOT NULL PRIMARY KEY, cust INTEGER, qty INTEGER);
INSERT INTO big SELECT i, i % 6, i % 13 FROM generate_series(1, 3000) AS s(i);
)";
const char* kMaria = R"(
CREATE TABLE cust(id INTEGER NOT NULL PRIMARY KEY, region VARCHAR(10), name VARCHAR(20));
INSERT INTO cust VALUES (1, 'North', 'Ann'), (2, 'South', 'Bob'), (3, 'North', 'Cy'), (4, 'East', NULL), (5, NULL, 'Di');
CREATE TABLE big(id INTEGER NOT NULL PRIMARY KEY, cust INTEGER, qty INTEGER);
INSERT INTO big SELECT seq, seq % 6, seq % 13 FROM seq_1_to_3000;
)";

// The report, in SQL every source reads alike.
const char* kReport =
    "SELECT c.region, count(*) AS n, sum(b.qty) AS qty, max(c.name) AS top FROM big b JOIN cust c ON c.id = b.cust "
    "WHERE b.qty > 2 GROUP BY c.region";

// A value as text alone ("null" for none), whatever its kind.
std::string plain(const std::string& cell) { return cell == "null" ? cell : cell.substr(cell.find(':') + 1); }

Rows sortedPlain(Rows rows) {
    for (auto& row : rows)
        for (auto& cell : row) cell = plain(cell);
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The source's own answer over plain ODBC, nothing of this program between:
// every value as the driver writes it as text.
Rows plainOdbc(const std::string& connect, const std::string& sql) {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT st = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    std::string cs = connect;
    Rows out;
    if (SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(cs.data()), SQL_NTS, nullptr, 0,
                                       nullptr, SQL_DRIVER_NOPROMPT))) {
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
        std::string text = sql;
        if (SQL_SUCCEEDED(SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS))) {
            SQLSMALLINT n = 0;
            SQLNumResultCols(st, &n);
            while (SQL_SUCCEEDED(SQLFetch(st))) {
                std::vector<std::string> row;
                for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(n); ++i) {
                    char buf[512];
                    SQLLEN ind = 0;
                    SQLGetData(st, i, SQL_C_CHAR, buf, sizeof buf, &ind);
                    row.push_back(ind == SQL_NULL_DATA ? "null" : std::string(buf, static_cast<size_t>(ind)));
                }
                out.push_back(std::move(row));
            }
        } else {
            out = {{"error"}};
        }
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        SQLDisconnect(dbc);
    } else {
        out = {{"no connection"}};
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    std::sort(out.begin(), out.end());
    return out;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Sets an environment variable for the life of the object.
class ScopedSetting {
public:
    ScopedSetting(const char* name, const char* value) : name_(name) {
        if (const char* before = std::getenv(name)) saved_ = before;
        ::setenv(name, value, 1);
    }
    ~ScopedSetting() {
        if (saved_) ::setenv(name_, saved_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> saved_;
};

// An output linking CUST and BIG of a source.
class PassthroughBase : public EngineSource {
protected:
    SourceTables sourceTables() const override { return {"passthrough", kSqlite, kPostgres, kMaria}; }
    void SetUp() override {
        EngineSource::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        link("cust");
        link("big");
    }
    // Runs SQL on the output; "" or the error's message.
    std::string run(const std::string& sql) {
        char* err = nullptr;
        const int rc = sqlite3_exec(db_->handle(), sql.c_str(), nullptr, nullptr, &err);
        std::string msg = rc == SQLITE_OK ? "" : (err ? err : sqlite3_errstr(rc));
        sqlite3_free(err);
        return msg;
    }
    std::string create(const std::string& table, const std::string& sql, const std::string& dsn = {}) {
        char* text = sqlite3_mprintf("CREATE VIRTUAL TABLE temp.\"%w\" USING ovd_passthrough(%Q, %Q)", table.c_str(),
                                     (dsn.empty() ? dsn_ : dsn).c_str(), sql.c_str());
        std::string statement = text;
        sqlite3_free(text);
        return run(statement);
    }
    Rows atSource(const std::string& sql) { return plainOdbc(driverConnectString(connect()), sql); }
};

class Passthrough : public PassthroughBase, public ::testing::WithParamInterface<Source> {
protected:
    Source sourceParam() const override { return GetParam(); }
};

// What concerns an SQLite source alone.
class SqlitePassthrough : public PassthroughBase {
protected:
    Source sourceParam() const override { return Source::SQLite; }
};

// The report's rows are the source's own answer, value for value, and the
// same as SQLite's answer over the linked tables; counts come as integers.
TEST_P(Passthrough, TheRowsAreTheSourcesOwnAnswer) {
    ASSERT_EQ(create("by_region", kReport), "");
    const Rows passed = query("SELECT * FROM temp.by_region");
    ASSERT_EQ(passed.size(), 4u) << (passed.empty() ? "" : passed[0][0]);
    for (const auto& row : passed) EXPECT_EQ(row[1].substr(0, 2), "i:") << row[1];
    EXPECT_EQ(sortedPlain(passed), atSource(kReport));
    std::string linked = kReport;
    linked.replace(linked.find("big b"), 5, "z_big b");
    linked.replace(linked.find("JOIN cust c"), 11, "JOIN z_cust c");
    EXPECT_EQ(sortedPlain(passed), sortedPlain(query(linked)));
    // Named and typed from the driver's description of the result.
    const Rows columns = query("SELECT name FROM pragma_table_info('by_region') ORDER BY cid");
    EXPECT_EQ(columns, (Rows{{"t:region"}, {"t:n"}, {"t:qty"}, {"t:top"}}));
}

// The stock sqlite3 shell with the extension loaded runs the same report:
// the reader's tool, the module as the extension registers it.
TEST_P(Passthrough, TheStockShellRunsAReport) {
    const std::string script = dir_.file("report.sql");
    {
        std::ofstream out(script);
        char* text = sqlite3_mprintf(
            "CREATE VIRTUAL TABLE temp.by_region USING ovd_passthrough(%Q, %Q);\n"
            "SELECT count(*), sum(qty) FROM temp.by_region;\n",
            dsn_.c_str(), kReport);
        out << text;
        sqlite3_free(text);
    }
    std::string command = "env";
    for (const auto& e : testsupport::extensionHostEnv()) command += " '" + e + "'";
    const char* bin = std::getenv("OVD_BINARY_DIR");
    command += " sqlite3 -bail " + path_ + " -cmd '.load " + std::string(bin && *bin ? bin : OVD_BINARY_DIR_PATH) +
               "/libovdlink' < " + script + " 2>&1";
    FILE* p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string output;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) output += buf;
    EXPECT_EQ(::pclose(p), 0) << output;
    const Rows total = atSource(std::string("SELECT count(*), sum(qty) FROM (") + kReport + ") AS r");
    ASSERT_EQ(total.size(), 1u);
    EXPECT_EQ(output, total[0][0] + "|" + total[0][1] + "\n");
}

// Every scan runs the statement again, streaming all its rows (three blocks
// of them here); two scans at once share the source's transaction, which
// ends only with the last of them.
TEST_P(Passthrough, EachScanRunsTheStatementAgain) {
    ASSERT_EQ(create("lines", "SELECT id, qty FROM big"), "");
    EXPECT_EQ(sortedPlain(query("SELECT count(*), sum(qty), max(id) FROM temp.lines")),
              atSource("SELECT count(*), sum(qty), max(id) FROM big"));
    sourceSql("INSERT INTO big VALUES (3001, 1, 5)");
    EXPECT_EQ(query("SELECT count(*) FROM temp.lines"), (Rows{{"i:3001"}}));
    // The outer scan still reads while the inner one runs three times over.
    ASSERT_EQ(create("few", "SELECT id FROM big WHERE id <= 3"), "");
    EXPECT_EQ(query("SELECT count(*), sum(a.qty) FROM temp.few f CROSS JOIN temp.lines a WHERE a.id = f.id"),
              (Rows{{"i:3", "i:6"}}));
    sourceSql("DELETE FROM big WHERE id = 3001");
}

// Writes meet the source's own refusal of a read-only session, rows returned
// or not, and nothing changes; so does SQL the source cannot read. Each
// refusal names the data source. A statement that sets the session writable
// again changes nothing for the next query.
TEST_P(Passthrough, WritesAreRefusedByTheSource) {
    const char* writable = pg()      ? "SET SESSION CHARACTERISTICS AS TRANSACTION READ WRITE"
                           : maria() ? "SET SESSION TRANSACTION READ WRITE"
                                     : "PRAGMA query_only = 0";
    const std::string noRows = create("rw", writable);
    EXPECT_TRUE(contains(noRows, "returns no rows at the data source '" + dsn_ + "'")) << noRows;
    const std::string readOnly = pg()      ? "read-only transaction"
                                 : maria() ? "READ ONLY transaction"
                                           : "readonly database";
    struct Case {
        const char* sql;
        std::string says;
    };
    const std::vector<Case> cases = {{"DELETE FROM big", readOnly},
                                     {"DROP TABLE cust", readOnly},
                                     {"UPDATE cust SET name = 'x'", readOnly},
                                     {"INSERT INTO cust VALUES (9, 'West', 'Eve')", readOnly},
                                     {"DELETE FROM big WHERE id > 0 RETURNING id", readOnly},
                                     {"SELECT no_such_column FROM cust", "no_such_column"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        std::string error = create("w", c.sql);
        // A statement that returns rows is refused when it runs.
        if (error.empty()) {
            error = query("SELECT * FROM temp.w")[0][0];
            run("DROP TABLE temp.w");
        }
        EXPECT_TRUE(contains(error, "'w' failed at the data source '" + dsn_ + "': ")) << error;
        EXPECT_TRUE(contains(error, c.says)) << error;
    }
    EXPECT_EQ(atSource("SELECT count(*) FROM big"), (Rows{{"3000"}}));
    EXPECT_EQ(atSource("SELECT count(*) FROM cust WHERE name = 'x' OR id = 9"), (Rows{{"0"}}));
    // The session stays read-only for the next query, which reads.
    ASSERT_EQ(create("after", "SELECT count(*) FROM cust"), "");
    EXPECT_EQ(query("SELECT * FROM temp.after"), (Rows{{"i:5"}}));
}

// SQL an SQLite source cannot read as a subquery, which the query reads
// tagged with each value's kind, is read as the driver reads it.
TEST_F(SqlitePassthrough, AStatementThatIsNoQueryReadsAsTheDriverReadsIt) {
    ASSERT_EQ(create("columns", "PRAGMA table_info(cust)"), "");
    EXPECT_EQ(query("SELECT name FROM temp.columns ORDER BY cid"), (Rows{{"t:id"}, {"t:region"}, {"t:name"}}));
}

// A data source the output does not link, a table stored in a file's schema
// and one without a statement are refused before anything connects.
TEST_P(Passthrough, OnlyTheOutputsDataSourcesInTheTemporarySchema) {
    std::string error = create("x", "SELECT 1", "NoSuchSource");
    EXPECT_TRUE(contains(error, "links no table of the data source 'NoSuchSource'")) << error;
    error = run("CREATE VIRTUAL TABLE main.x USING ovd_passthrough('" + dsn_ + "', 'SELECT 1')");
    EXPECT_TRUE(contains(error, "lives only in the temporary schema")) << error;
    error = run("CREATE VIRTUAL TABLE temp.x USING ovd_passthrough('" + dsn_ + "')");
    EXPECT_TRUE(contains(error, "expected two arguments")) << error;
    EXPECT_EQ(query("SELECT count(*) FROM sqlite_schema WHERE name = 'x'"), (Rows{{"i:0"}}));
}

// The statement time limit ends a read the source holds up: another session
// locks the table the statement reads, and the read fails within the limit,
// naming the data source, instead of waiting for the lock.
TEST_P(Passthrough, TheTimeLimitEndsAStatementTheSourceHoldsUp) {
    ScopedSetting limit(odbc::kQueryTimeoutVariable, "2");
    ASSERT_EQ(create("held", "SELECT count(*) FROM big"), "");
    auto env = std::make_shared<odbc::Environment>();
    odbc::Connection locker(env);
    locker.open(driverConnectString(connect()));
    odbc::Statement lock(locker);
    if (pg()) {
        locker.setAutocommit(false);
        lock.executeDirect("LOCK TABLE big IN ACCESS EXCLUSIVE MODE");
    } else if (maria()) {
        lock.executeDirect("LOCK TABLES big WRITE");
    } else {
        lock.executeDirect("BEGIN EXCLUSIVE");
    }
    const auto start = std::chrono::steady_clock::now();
    const Rows held = query("SELECT * FROM temp.held");
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(held.size(), 1u);
    EXPECT_TRUE(contains(held[0][0],
                         "error:ovd_passthrough: the statement of 'held' failed at the data source '" + dsn_ + "': "))
        << held[0][0];
    EXPECT_GE(waited, std::chrono::milliseconds(1500));
    EXPECT_LT(waited, std::chrono::seconds(30));
    if (pg()) locker.rollback();
    else if (maria()) lock.executeDirect("UNLOCK TABLES");
    else lock.executeDirect("ROLLBACK");
    EXPECT_EQ(query("SELECT * FROM temp.held"), (Rows{{"i:3000"}}));
}

INSTANTIATE_TEST_SUITE_P(Sources, Passthrough, allSources(), sourceName);

// A loopback port that takes connections into its queue and never accepts:
// whether anyone tried to reach the data source behind it.
struct Listener {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int port = 0;
    Listener() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 8) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd); }
    bool reached() const {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }
};

// An output from elsewhere cannot send SQL to its reader's data sources: its
// pass-through table, a view and a trigger over it, and a view and a trigger
// that name the reader's own pass-through query are all refused, and the
// data source they name is never contacted. The reader's own query of that
// data source does reach it.
TEST_F(SqlitePassthrough, NothingStoredInAFileSendsSql) {
    Listener trap;
    ASSERT_NE(trap.port, 0);
    auto& cfg = testsupport::OdbcConfig::get();
    cfg.addUserDsn("PassTrap", {{"Driver", "PostgreSQL Unicode"},
                                {"Servername", "127.0.0.1"},
                                {"Port", std::to_string(trap.port)},
                                {"Database", "x"}});
    db_->close();
    db_.reset();
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &raw), SQLITE_OK);
    const char* crafted =
        "INSERT INTO ovd_linked_tables(name, source_table, connect) VALUES ('z_t', 't', 'ODBC;DSN=PassTrap;');"
        "PRAGMA writable_schema=ON;"
        "INSERT INTO sqlite_schema(type, name, tbl_name, rootpage, sql) VALUES ('table', 'x', 'x', 0, "
        "'CREATE VIRTUAL TABLE x USING ovd_passthrough(''PassTrap'', ''SELECT 1'')');"
        "PRAGMA writable_schema=OFF;"
        "CREATE VIEW over_x AS SELECT * FROM x;"
        "CREATE VIEW over_mine AS SELECT * FROM mine;"
        "CREATE TABLE notes(a);"
        "CREATE TRIGGER reads_x AFTER INSERT ON notes BEGIN SELECT * FROM x; END;"
        "CREATE TABLE notes2(a);"
        "CREATE TRIGGER reads_mine AFTER INSERT ON notes2 BEGIN SELECT * FROM mine; END;";
    ASSERT_EQ(sqlite3_exec(raw, crafted, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
    sqlite3_close(raw);
    db_ = Database::open(path_);
    ASSERT_EQ(run("CREATE VIRTUAL TABLE temp.mine USING ovd_passthrough('" + dsn_ + "', 'SELECT id FROM cust')"), "");
    const std::string outside = "error:ovd_passthrough: the pass-through query 'x' is in the schema 'main'";
    struct Attempt {
        const char* sql;
        std::string refusal;
    };
    const std::vector<Attempt> attempts = {
        {"SELECT * FROM x", outside},
        {"SELECT * FROM over_x", outside},
        {"INSERT INTO notes VALUES (1)", outside},
        {"SELECT * FROM over_mine", "error:no such table: main.mine"},
        {"INSERT INTO notes2 VALUES (1)", "error:no such table: main.mine"},
    };
    for (const auto& a : attempts) {
        SCOPED_TRACE(a.sql);
        const Rows r = query(a.sql);
        ASSERT_FALSE(r.empty());
        EXPECT_TRUE(contains(r[0][0], a.refusal)) << r[0][0];
    }
    EXPECT_EQ(query("SELECT count(*) FROM notes"), (Rows{{"i:0"}}));
    // The reader's own temporary view reads it: direct-only keeps out only
    // what a file's schema holds.
    ASSERT_EQ(run("CREATE TEMP VIEW mine_view AS SELECT count(*) FROM temp.mine"), "");
    EXPECT_EQ(query("SELECT * FROM temp.mine_view"), (Rows{{"i:5"}}));
    // Attached under another name, the file's table is refused all the same.
    ASSERT_EQ(run("ATTACH '" + path_ + "' AS other"), "");
    EXPECT_TRUE(contains(query("SELECT * FROM other.x")[0][0], "the pass-through query 'x' is in the schema 'other'"));
    EXPECT_FALSE(trap.reached());
    // The reader's own query of that data source reaches it.
    ScopedSetting login(odbc::kLoginTimeoutVariable, "1");
    const std::string error = run("CREATE VIRTUAL TABLE temp.y USING ovd_passthrough('PassTrap', 'SELECT 1')");
    EXPECT_TRUE(contains(error, "cannot open a read-only session at the data source 'PassTrap' for 'y'")) << error;
    EXPECT_TRUE(trap.reached());
}

}  // namespace
}  // namespace ovd::engine::testing
