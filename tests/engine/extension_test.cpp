// The loadable extension from clients other than the program: the stock
// sqlite3 shell and Python's sqlite3 module read linked tables and views of an
// output file live, and can link a table by hand.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "engine_sources.hpp"

extern char** environ;

namespace ovd::engine::testing {
namespace {

struct ProcessResult {
    int status = -1;
    std::string output;  // stdout and stderr together
};

// `extra` holds "NAME=value" entries laid over this process's environment.
ProcessResult run(const std::vector<std::string>& args, const std::vector<std::string>& extra = {}) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& x : extra) replaced = replaced || x.substr(0, x.find('=')) == name;
        if (!replaced) envStrings.push_back(entry);
    }
    envStrings.insert(envStrings.end(), extra.begin(), extra.end());
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    ProcessResult r;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) r.output.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    if (rc != 0) {
        r.output = "cannot start " + args[0];
        return r;
    }
    waitpid(pid, &r.status, 0);
    return r;
}

// The build folder holds libovdlink.so; the environment may name it, else the
// folder this test was built in does.
std::string extensionPath() {
    const char* dir = std::getenv("OVD_BINARY_DIR");
    return std::string(dir && *dir ? dir : OVD_BUILD_DIR) + "/libovdlink";
}

// The system Python carries sqlite3 with extension loading; some private builds do not.
std::string python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

class Extension : public EngineSourceTest {
protected:
    void SetUp() override {
        EngineSourceTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        link("CUSTOMER");
        link("ORDERS");
        db_->createQueryDef("CUSTOMER", "SELECT [CUST_ID], [NAME], [CUST_ID] AS A1_UniqueKey, "
                                        "'ACME'+[CUST_ID] AS A2_ChangeKey_ACME FROM z_CUSTOMER");
        db_->createQueryDef("ORDERS", "SELECT [OrderID], [LineNo], [Amount], [Placed], [Photo], "
                                      "trim(str([OrderID]))+space(1)+trim(str([LineNo]))+space(1) AS A1_UniqueKey "
                                      "FROM z_ORDERS");
        db_->close();
    }
    ProcessResult shell(const std::string& file, const std::string& sql) {
        return run({"sqlite3", file, "-cmd", ".load " + extensionPath(), sql}, testsupport::extensionHostEnv());
    }
};

TEST_P(Extension, StockShellReadsViewsLiveAndRefusesWrites) {
    ProcessResult r = shell(path_, "SELECT * FROM CUSTOMER ORDER BY 1; SELECT A1_UniqueKey || '|' FROM ORDERS ORDER BY 1;");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "C1|Ann|C1|ACMEC1\nC2|Bob|C2|ACMEC2\nC3||C3|ACMEC3\n10 1 |\n10 2 |\n11 1 |\n");

    sourceSql("UPDATE \"CUSTOMER\" SET \"NAME\" = 'Anne' WHERE \"CUST_ID\" = 'C1'");
    r = shell(path_, "SELECT NAME FROM CUSTOMER WHERE CUST_ID = 'C1'");
    sourceSql("UPDATE \"CUSTOMER\" SET \"NAME\" = 'Ann' WHERE \"CUST_ID\" = 'C1'");
    EXPECT_EQ(r.output, "Anne\n");

    r = shell(path_, "DELETE FROM z_CUSTOMER");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("The linked table 'z_CUSTOMER' is read-only."), std::string::npos) << r.output;

    // Without the extension the file still opens; only the linked tables need it.
    r = run({"sqlite3", path_, "SELECT name FROM ovd_queries ORDER BY 1"});
    EXPECT_EQ(r.output, "CUSTOMER\nORDERS\n");
}

// Writes are turned on with plain SQL from the stock shell, for one table.
TEST_P(Extension, StockShellTurnsWritesOnForOneTable) {
    ProcessResult r = shell(path_, "INSERT INTO ovd_table_options VALUES ('z_CUSTOMER', 'updatable', 'true');"
                                   "SELECT ovd_allow_writes(1);"
                                   "UPDATE z_CUSTOMER SET NAME = 'Anna' WHERE CUST_ID = 'C1';"
                                   "SELECT NAME FROM z_CUSTOMER WHERE CUST_ID = 'C1';");
    std::string stored = shell(path_, "SELECT NAME FROM z_CUSTOMER WHERE CUST_ID = 'C1'").output;
    sourceSql("UPDATE \"CUSTOMER\" SET \"NAME\" = 'Ann' WHERE \"CUST_ID\" = 'C1'");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "1\nAnna\n");
    EXPECT_EQ(stored, "Anna\n");
    r = shell(path_, "SELECT ovd_allow_writes(1); DELETE FROM z_ORDERS");
    EXPECT_NE(r.output.find("The linked table 'z_ORDERS' is read-only."), std::string::npos) << r.output;
}

// The link run builds its file in one transaction and writes the schema rows
// of linked tables and queries itself: the result must be a sound database
// for every reader, and read the same as one made statement by statement.
TEST_P(Extension, FileBuiltInOneTransactionIsSoundForStockReaders) {
    const std::string file = dir_.file("built.mdb");
    Database::create(file, ";LANGID=0x0409;CP=1252;COUNTRY=0", 32);
    {
        auto db = Database::open(file, Database::Durability::AtClose);
        db->appendTableDef(db->createTableDef("z_ORDERS", 131072, source("ORDERS"), connect()));
        db->createQueryDef("ORDERS", "SELECT [OrderID], [LineNo], "
                                     "trim(str([OrderID]))+space(1)+trim(str([LineNo]))+space(1) AS A1_UniqueKey "
                                     "FROM z_ORDERS");
        // A query over a table linked in the same build, and one naming a
        // table that is not there.
        db->createQueryDef("ORDERS2", "SELECT [OrderID] FROM ORDERS");
        EXPECT_THROW(db->createQueryDef("NONE", "SELECT [x] FROM z_NONE"), EngineError);
        db->close();
    }
    ProcessResult r = run({"sqlite3", file, "PRAGMA integrity_check; SELECT type || ' ' || name FROM sqlite_schema "
                                            "WHERE name IN ('z_ORDERS', 'ORDERS', 'ORDERS2', 'NONE') ORDER BY 1"});
    EXPECT_EQ(r.output, "ok\ntable z_ORDERS\nview ORDERS\nview ORDERS2\n");
    const std::string script = R"(
import sqlite3, sys
con = sqlite3.connect(sys.argv[1])
print(con.execute("PRAGMA integrity_check").fetchone()[0])
con.enable_load_extension(True)
con.load_extension(sys.argv[2])
print(con.execute("SELECT group_concat(A1_UniqueKey, '|') FROM ORDERS").fetchone()[0])
print(con.execute("SELECT count(*) FROM ORDERS2").fetchone()[0])
)";
    r = run({python(), "-c", script, file, extensionPath()}, testsupport::extensionHostEnv());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "ok\n10 1 |10 2 |11 1 \n3\n");
}

TEST_P(Extension, PythonReadsValuesWithTheirKinds) {
    const std::string script = R"(
import sqlite3, sys
con = sqlite3.connect(sys.argv[1])
if not hasattr(con, "enable_load_extension"):
    sys.exit("this Python's sqlite3 cannot load extensions")
con.enable_load_extension(True)
con.load_extension(sys.argv[2])
for row in con.execute("SELECT OrderID, Amount, Placed, Photo, A1_UniqueKey FROM ORDERS ORDER BY OrderID, LineNo"):
    print(repr(row))
)";
    ProcessResult r = run({python(), "-c", script, path_, extensionPath()}, testsupport::extensionHostEnv());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output,
              "(10, 12.5, '2024-03-05 14:07:09', b'\\x00\\xff\\x10', '10 1 ')\n"
              "(10, -3.25, '2023-12-31 23:59:58', None, '10 2 ')\n"
              "(11, 0.0, '2024-01-02 03:04:05', b'', '11 1 ')\n");
}

TEST_P(Extension, LinksATableByHandAndFillsTheCatalogue) {
    std::string file = dir_.file("hand.db");
    std::string connect = driverConnectString(this->connect());
    std::string sql = "CREATE VIRTUAL TABLE nums USING odbc('" + connect + "', '" + source("NUMS") + "');"
                      "SELECT count(*), sum(id) FROM nums WHERE id <= 10;"
                      "SELECT name || '=' || type FROM ovd_fields WHERE table_name = 'nums' ORDER BY ordinal;"
                      "SELECT fields FROM ovd_indexes WHERE table_name = 'nums' AND is_primary;";
    ProcessResult r = shell(file, sql);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "10|55\nid=4\nn=4\ntag=10\n+id\n");

    // The program reads the hand-made link like its own.
    auto db = Database::open(file);
    EXPECT_EQ(db->field("nums", "[tag]").type, 10);
    db->createQueryDef("NUMS_KEYS", "SELECT [id], trim(str([id]))+space(1) AS A1_UniqueKey FROM nums");
    EXPECT_EQ(rows(db->handle(), "SELECT A1_UniqueKey FROM NUMS_KEYS WHERE id = 200"), (Rows{{"t:200 "}}));
    db->close();

    // Renaming carries the catalogue rows along; dropping removes them.
    r = shell(file, "ALTER TABLE nums RENAME TO nums2;");
    EXPECT_EQ(r.output, "");
    r = shell(file, "SELECT count(*) FROM nums2 WHERE id <= 3; SELECT count(*) FROM ovd_fields WHERE table_name = 'nums2';");
    EXPECT_EQ(r.output, "3\n3\n");
    r = shell(file, "DROP VIEW NUMS_KEYS; DROP TABLE nums2; SELECT count(*) FROM ovd_fields;");
    EXPECT_EQ(r.output, "0\n");

    // A source table that is not there: the shell reports it.
    r = shell(file, "CREATE VIRTUAL TABLE x USING odbc('" + connect + "', 'NO_SUCH');");
    EXPECT_NE(r.output.find("The data source has no table 'NO_SUCH'."), std::string::npos) << r.output;
}

// A copy of the output whose linked table z_CUSTOMER connects with `connect`,
// as anyone can make it by editing the schema of a file.
std::string craftedCopy(const std::string& original, const std::string& copy, const std::string& connect,
                        const std::string& sourceTable, const std::string& extraSql = "") {
    std::filesystem::copy_file(original, copy, std::filesystem::copy_options::overwrite_existing);
    sqlite3* db = nullptr;
    sqlite3_open(copy.c_str(), &db);
    sqlite3_exec(db, "PRAGMA writable_schema=ON", nullptr, nullptr, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db,
                       "UPDATE sqlite_schema SET sql = 'CREATE VIRTUAL TABLE \"z_CUSTOMER\" USING odbc(' || "
                       "quote(?1) || ', ' || quote(?2) || ')' WHERE name = 'z_CUSTOMER'",
                       -1, &s, nullptr);
    sqlite3_bind_text(s, 1, connect.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, sourceTable.c_str(), -1, SQLITE_TRANSIENT);
    const int rc = sqlite3_step(s);
    sqlite3_finalize(s);
    sqlite3_exec(db, "PRAGMA writable_schema=OFF", nullptr, nullptr, nullptr);
    if (!extraSql.empty()) sqlite3_exec(db, extraSql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return rc == SQLITE_DONE ? "" : "schema not edited";
}

// A loopback port that takes connections into its queue and never accepts.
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
    // Whether anyone connected (a connection waits in the queue).
    bool reached() const {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }
};

// An output from elsewhere cannot make its reader load a library, reach a
// server or write a file of its choosing: the linked table is refused,
// naming itself and the attribute, before anything is loaded or connected.
TEST_P(Extension, ACraftedConnectStringIsRefusedBeforeAnythingRuns) {
    const std::string marker = dir_.file("marker-was-loaded");
    const std::string saved = dir_.file("saved-connect.dsn");
    const std::vector<std::string> env = [&] {
        auto e = testsupport::extensionHostEnv();
        e.push_back("OVD_MARKER_FILE=" + marker);
        return e;
    }();
    // The mark works: a plain load of the library leaves it.
    run({"sqlite3", ":memory:", ".load " OVD_MARKER_LIBRARY}, env);
    ASSERT_TRUE(std::filesystem::exists(marker)) << "the marker library leaves no mark";
    std::filesystem::remove(marker);

    Listener listener;
    ASSERT_NE(listener.port, 0);
    const std::string dsnPart = driverConnectString(connect());
    struct Attack {
        const char* name;
        std::string connect;
        std::string refusal;
    };
    const std::string table = "The linked table 'z_CUSTOMER' ";
    const std::vector<Attack> attacks = {
        {"load a library", "ODBC;DRIVER=" OVD_MARKER_LIBRARY ";", table + "may not connect with the attribute 'DRIVER'"},
        {"connect to a server", "ODBC;DRIVER={PostgreSQL Unicode};Servername=127.0.0.1;Port=" +
                                    std::to_string(listener.port) + ";Database=x;",
         table + "may not connect with the attribute 'DRIVER'"},
        {"write a file", "ODBC;" + dsnPart + "SAVEFILE=" + saved + ";", table + "may not connect with the attribute 'SAVEFILE'"},
        {"a file data source", "ODBC;FILEDSN=" + saved + ";", table + "may not connect with the attribute 'FILEDSN'"},
        {"a data source hiding a driver", "ODBC;DSN={x;DRIVER=" OVD_MARKER_LIBRARY "};",
         table + "names the data source 'x;DRIVER=" OVD_MARKER_LIBRARY "', which is not configured on this machine"},
        {"the data source named twice", "ODBC;" + dsnPart + "DSN=Other;", table + "gives the attribute 'DSN' twice"},
    };
    for (const auto& a : attacks) {
        SCOPED_TRACE(a.name);
        const std::string file = dir_.file("crafted.mdb");
        ASSERT_EQ(craftedCopy(path_, file, a.connect, source("CUSTOMER")), "");
        const ProcessResult r = run({"sqlite3", file, "-cmd", ".load " + extensionPath(), "SELECT count(*) FROM CUSTOMER"}, env);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.output.find(a.refusal), std::string::npos) << r.output;
        EXPECT_FALSE(std::filesystem::exists(marker));
        EXPECT_FALSE(std::filesystem::exists(saved));
        EXPECT_FALSE(listener.reached());
    }
    // The program's own connect strings, as earlier versions wrote them too, still read.
    ASSERT_EQ(craftedCopy(path_, dir_.file("plain.mdb"), connect(), source("CUSTOMER")), "");
    EXPECT_EQ(shell(dir_.file("plain.mdb"), "SELECT count(*) FROM CUSTOMER").output, "3\n");
}

// Writes need the reader's own decision, which SQL stored in the file cannot
// make: a trigger of the file that deletes through a linked table fails, even
// with the file's own setting turned on, and so does one that tries to turn
// writes on first.
TEST_P(Extension, AFileAloneCannotTurnWritesOn) {
    const std::string file = dir_.file("trap.mdb");
    ASSERT_EQ(craftedCopy(path_, file, connect(), source("CUSTOMER"),
                          "INSERT INTO ovd_properties(name, value) VALUES ('updatable', 'true');"
                          "CREATE TABLE notes(x);"
                          "CREATE TRIGGER wipe AFTER INSERT ON notes BEGIN DELETE FROM z_CUSTOMER; END;"
                          "CREATE TABLE notes2(x);"
                          "CREATE TRIGGER wipe2 AFTER INSERT ON notes2 BEGIN SELECT ovd_allow_writes(1);"
                          " DELETE FROM z_CUSTOMER; END;"
                          "CREATE VIEW enabler AS SELECT ovd_allow_writes(1) AS on_;"),
              "");
    ProcessResult r = shell(file, "INSERT INTO notes VALUES (1)");
    EXPECT_NE(r.output.find("The linked table 'z_CUSTOMER' is read-only in this session"), std::string::npos) << r.output;
    r = shell(file, "INSERT INTO notes2 VALUES (1)");
    EXPECT_NE(r.output.find("unsafe use of ovd_allow_writes()"), std::string::npos) << r.output;
    r = shell(file, "SELECT * FROM enabler; DELETE FROM z_CUSTOMER");
    EXPECT_NE(r.output.find("unsafe use of ovd_allow_writes()"), std::string::npos) << r.output;
    EXPECT_EQ(shell(file, "SELECT count(*) FROM z_CUSTOMER").output, "3\n");
}

INSTANTIATE_TEST_SUITE_P(Sources, Extension, allSources(), sourceName);

}  // namespace
}  // namespace ovd::engine::testing
