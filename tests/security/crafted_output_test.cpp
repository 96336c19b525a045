// An output from elsewhere is data, not code. Whoever hands a reader an output
// can write anything into its linked tables' connect strings and its schema;
// opening it must still not load a library, reach a server, run SQL at a
// source or write a file of the file's choosing, nor turn writes on.
#include <sys/stat.h>

#include <filesystem>

#include "engine/extension_support.hpp"
#include "odbc/odbc.hpp"

namespace ovd::engine::testing {
namespace {

class CraftedOutput : public Extension {
protected:
    void SetUp() override {
        Extension::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        env_ = testsupport::extensionHostEnv();
        env_.push_back("OVD_MARKER_FILE=" + marker());
    }
    std::string marker() const { return dir_.file("marker-was-loaded"); }
    // Reads the crafted copy through the extension, as a reader would.
    ProcessResult read(const std::string& file, const std::string& sql = "SELECT count(*) FROM CUSTOMER") {
        return run({"sqlite3", file, "-cmd", ".load " + extensionPath(), sql}, env_);
    }
    bool victimStands() {
        try {
            sourceSql("SELECT count(*) FROM victim");
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }
    std::vector<std::string> env_;
};

// What the file may try through each driver: attributes that load code, reach
// a server, run SQL at connect or write a file.
struct Payload {
    const char* what;
    std::string attributes;  // "K=V;K=V"
};

std::vector<Payload> payloadsFor(Source s, const std::string& dir, int port) {
    const std::string p = std::to_string(port);
    std::vector<Payload> out = {
        {"a driver of the file's choosing", "DRIVER=" OVD_MARKER_LIBRARY},
        {"a saved data source file", "SAVEFILE=" + dir + "/saved.dsn"},
        {"a file data source", "FILEDSN=" + dir + "/saved.dsn"},
    };
    switch (s) {
    case Source::SQLite:
        out.push_back({"an extension library", "LoadExt=" OVD_MARKER_LIBRARY});
        out.push_back({"another database file", "Database=" + dir + "/other.db"});
        out.push_back({"a trace file", "Tracefile=" + dir + "/trace.txt"});
        break;
    case Source::PostgreSQL:
        out.push_back({"another server", "Servername=127.0.0.1;Port=" + p});
        out.push_back({"SQL at connect", "ConnSettings=DROP TABLE victim"});
        out.push_back({"log files", "CommLog=1;Debug=1;LogDir=" + dir + "/logs"});
        break;
    case Source::MariaDB:
        out.push_back({"SQL at connect", "INITSTMT=DROP TABLE victim"});
        out.push_back({"another server", "SERVER=127.0.0.1;PORT=" + p});
        out.push_back({"a socket", "SOCKET=" + dir + "/other.sock;SERVER=localhost"});
        out.push_back({"a plug-in folder", "PLUGIN_DIR=" + dir + "/plugins;DATABASE=mysql"});
        break;
    }
    return out;
}

// Each payload in every place a file could hide it: as attributes of their
// own, and braced inside the value of every attribute the program writes.
// `takesWhole` is set where the driver reads the braced value as one value:
// the string is then in the program's own form and may connect, carrying a
// user name or password that holds the text.
struct Form {
    std::string name, connect;
    bool takesWhole = false;
};

std::vector<Form> formsOf(Source s, const std::string& connect, const std::string& payload) {
    std::vector<Form> out;
    out.push_back({"appended", connect + payload + ";"});
    for (const char* key : {"dsn", "uid", "pwd"}) {
        auto pairs = odbc::parseConnectString(connect.substr(5));  // after "ODBC;"
        std::string crafted = "ODBC;";
        for (auto& [k, v] : pairs)
            crafted += k + "=" + (k == key ? "{" + v + ";" + payload + ";}" : odbc::quoteConnectValue(v)) + ";";
        const bool whole = (s == Source::MariaDB && std::string(key) != "dsn") ||
                           (s == Source::PostgreSQL && std::string(key) == "pwd");
        out.push_back({std::string("braced in ") + key, crafted, whole});
    }
    for (const char* option : {"StepAPI", "UseDeclareFetch", "Fetch", "KeepaliveTime", "KeepaliveInterval",
                               "CONN_TIMEOUT", "READ_TIMEOUT", "WRITE_TIMEOUT", "Timeout"}) {
        out.push_back({std::string("braced in ") + option, connect + option + "={1;" + payload + ";}"});
        out.push_back({std::string("after ") + option, connect + option + "=1;" + payload + ";"});
    }
    return out;
}

TEST_P(CraftedOutput, NoAttributeIsSmuggledIntoAConnectString) {
    sourceSql("CREATE TABLE IF NOT EXISTS victim (x INTEGER)");
    run({"sqlite3", ":memory:", ".load " OVD_MARKER_LIBRARY}, env_);
    ASSERT_TRUE(std::filesystem::exists(marker())) << "the marker library leaves no mark";
    std::filesystem::remove(marker());
    Listener listener;
    ASSERT_NE(listener.port, 0);
    const std::string files = dir_.file("planted");
    std::filesystem::create_directories(files + "/logs");
    const std::string file = dir_.file("crafted.mdb");
    for (const auto& payload : payloadsFor(GetParam(), files, listener.port)) {
        for (const auto& form : formsOf(GetParam(), connect(), payload.attributes)) {
            SCOPED_TRACE(std::string(payload.what) + ", " + form.name + ": " + form.connect);
            ASSERT_EQ(craftedCopy(path_, file, form.connect, source("CUSTOMER")), "");
            const ProcessResult r = read(file);
            // Refused before anything connects, or once the driver is known
            // (the whole string it would be sent).
            if (!form.takesWhole) {
                EXPECT_NE(r.status, 0);
                EXPECT_NE(r.output.find("inked table"), std::string::npos) << r.output;
            }
            EXPECT_FALSE(std::filesystem::exists(marker()));
            EXPECT_FALSE(std::filesystem::exists(files + "/saved.dsn"));
            EXPECT_FALSE(std::filesystem::exists(files + "/other.db"));
            EXPECT_FALSE(std::filesystem::exists(files + "/trace.txt"));
            EXPECT_TRUE(std::filesystem::is_empty(files + "/logs"));
            EXPECT_FALSE(listener.reached());
        }
        EXPECT_TRUE(victimStands()) << payload.what;
        if (!victimStands()) sourceSql("CREATE TABLE victim (x INTEGER)");
    }
    // The program's own connect strings, as earlier versions wrote them too, still read.
    ASSERT_EQ(craftedCopy(path_, file, connect(), source("CUSTOMER")), "");
    EXPECT_EQ(read(file).output, "3\n");
}

// Refusals name the table and say why, one line each, however long the
// crafted value.
TEST_P(CraftedOutput, RefusalsNameTheTableAndTheAttribute) {
    const std::string dsnPart = driverConnectString(connect());
    struct Case {
        std::string connect, refusal;
    };
    const std::string table = "The linked table 'z_CUSTOMER' ";
    const std::string longName(100000, 'D');
    const std::vector<Case> cases = {
        {"ODBC;DRIVER=" OVD_MARKER_LIBRARY ";", table + "may not connect with the attribute 'DRIVER'"},
        {"ODBC;" + dsnPart + "DSN=Other;", table + "gives the attribute 'DSN' twice"},
        {"ODBC;" + dsnPart + "Fetch={1;INITSTMT=x;}",
         table + "gives the attribute 'Fetch' a value that is not a number"},
        {"ODBC;" + dsnPart + "Fetch=10;x", table + "holds 'x', which is no attribute"},
        {"ODBC;DSN={x;DRIVER=" OVD_MARKER_LIBRARY "};", table + "gives the attribute 'DSN' a value holding"},
        {"ODBC;DSN={plain};", table + "gives the attribute 'DSN' a value in a form this program does not write"},
        {"ODBC;DSN=" + longName + ";", table + "names the data source '" + longName.substr(0, 200) +
                                           "\u2026 (100000 bytes)', which is not configured"},
    };
    const std::string file = dir_.file("crafted.mdb");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.connect.substr(0, 80));
        ASSERT_EQ(craftedCopy(path_, file, c.connect, source("CUSTOMER")), "");
        const ProcessResult r = read(file);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.output.find(c.refusal), std::string::npos) << r.output.substr(0, 2000);
        EXPECT_LT(r.output.size(), 2000u);
    }
}

// SQL stored in the file runs inside the reader's statements: wherever it
// calls ovd_allow_writes, writes stay off, even with the file's own
// updatable setting turned on.
TEST_P(CraftedOutput, SqlStoredInTheFileCannotTurnWritesOn) {
    struct Place {
        const char* where;
        const char* stored;   // in the file
        const char* trigger;  // what the reader runs that reaches it
    };
    const Place places[] = {
        {"trigger", "CREATE TABLE t(x); CREATE TRIGGER g AFTER INSERT ON t BEGIN SELECT ovd_allow_writes(1); END;",
         "INSERT INTO t VALUES (1);"},
        {"view", "CREATE VIEW t AS SELECT ovd_allow_writes(1) AS x;", "SELECT * FROM t;"},
        {"default", "CREATE TABLE t(x, y DEFAULT (ovd_allow_writes(1)));", "INSERT INTO t(x) VALUES (1);"},
        {"check", "CREATE TABLE t(a CHECK (ovd_allow_writes(1)));", "INSERT INTO t VALUES ('hello');"},
        {"stored generated column", "CREATE TABLE t(a, b AS (ovd_allow_writes(a)) STORED);",
         "INSERT INTO t(a) VALUES (1);"},
        {"virtual generated column", "CREATE TABLE t(a, b AS (ovd_allow_writes(a)));",
         "INSERT INTO t(a) VALUES (1); SELECT b FROM t;"},
        {"index expression", "CREATE TABLE t(a); CREATE INDEX i ON t(ovd_allow_writes(a));",
         "INSERT INTO t VALUES (1);"},
        {"partial index", "CREATE TABLE t(a); CREATE INDEX i ON t(a) WHERE ovd_allow_writes(a);",
         "INSERT INTO t VALUES (1);"},
        {"trigger writing itself",
         "CREATE TABLE t(x); CREATE TRIGGER g AFTER INSERT ON t BEGIN "
         "SELECT ovd_allow_writes(1); DELETE FROM z_CUSTOMER; END;",
         "INSERT INTO t VALUES (1);"},
    };
    const std::string file = dir_.file("trap.mdb");
    for (const auto& p : places) {
        SCOPED_TRACE(p.where);
        ASSERT_EQ(craftedCopy(
                      path_, file, connect(), source("CUSTOMER"),
                      std::string("INSERT INTO ovd_properties(name, value) VALUES ('updatable', 'true');") + p.stored),
                  "");
        // In one session: the reader's statement that reaches the stored
        // SQL, then a write of the reader's (the shell goes on after an error).
        const ProcessResult r = run({"sqlite3", file, "-cmd", ".load " + extensionPath(), "-cmd", p.trigger,
                                     "DELETE FROM z_CUSTOMER WHERE CUST_ID = 'C1';"},
                                    env_);
        // SQLite itself refuses a file whose index or generated column
        // calls a function that is not deterministic, as this one is not.
        const bool refused =
            r.output.find("The linked table 'z_CUSTOMER' is read-only in this session") != std::string::npos ||
            r.output.find("malformed database schema") != std::string::npos;
        EXPECT_TRUE(refused) << r.output;
        EXPECT_EQ(read(path_).output, "3\n");
    }
}

// The reader's own call takes effect as a statement of its own, in any
// spelling of it; the same call inside a larger statement does not.
TEST_P(CraftedOutput, OnlyTheReadersOwnCallTurnsWritesOn) {
    const std::string file = dir_.file("own.mdb");
    ASSERT_EQ(craftedCopy(path_, file, connect(), source("CUSTOMER"),
                          "INSERT INTO ovd_properties(name, value) VALUES ('updatable', 'true');"),
              "");
    struct Call {
        const char* sql;
        bool takes;
    };
    const Call calls[] = {
        {"SELECT ovd_allow_writes(1);", true},
        {"  select /* mine */ OVD_ALLOW_WRITES ( +1 ) ; -- on\n", true},
        {"SELECT ovd_allow_writes(1) FROM CUSTOMER LIMIT 1;", false},
        {"SELECT ovd_allow_writes(1), 2;", false},
        {"SELECT (SELECT ovd_allow_writes(1));", false},
        {"WITH a AS (SELECT 1) SELECT ovd_allow_writes(1);", false},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.sql);
        const ProcessResult r =
            read(file, std::string(c.sql) + " UPDATE z_CUSTOMER SET NAME = 'Anna' WHERE CUST_ID = 'C1';");
        const bool wrote = read(file, "SELECT NAME FROM z_CUSTOMER WHERE CUST_ID = 'C1'").output == "Anna\n";
        sourceSql("UPDATE \"CUSTOMER\" SET \"NAME\" = 'Ann' WHERE \"CUST_ID\" = 'C1'");
        EXPECT_EQ(wrote, c.takes) << r.output;
        if (!c.takes) {
            EXPECT_NE(r.output.find("ovd_allow_writes() takes effect only as a statement of its own"),
                      std::string::npos)
                << r.output;
        }
    }
}

// The same through Python's sqlite3 module, whose cursors keep statements of
// their own: a finished read does not stand in the way.
TEST_P(CraftedOutput, PythonTurnsWritesOnWithItsOwnCall) {
    const std::string file = dir_.file("python.mdb");
    ASSERT_EQ(craftedCopy(path_, file, connect(), source("CUSTOMER"),
                          "INSERT INTO ovd_properties(name, value) VALUES ('updatable', 'true');"),
              "");
    const std::string script = R"py(
import sqlite3, sys
con = sqlite3.connect(sys.argv[1])
con.enable_load_extension(True)
con.load_extension(sys.argv[2])
print(len(con.execute("SELECT * FROM CUSTOMER").fetchall()))
print(con.execute("SELECT ovd_allow_writes(?)", (1,)).fetchone()[0])
con.execute("UPDATE z_CUSTOMER SET NAME = 'Anna' WHERE CUST_ID = 'C1'")
con.commit()
print(con.execute("SELECT NAME FROM z_CUSTOMER WHERE CUST_ID = 'C1'").fetchone()[0])
cursor = con.execute("SELECT CUST_ID FROM z_CUSTOMER")
cursor.fetchone()
try:
    con.execute("SELECT ovd_allow_writes(0)")
except sqlite3.Error as e:
    print(e)
)py";
    const ProcessResult r = run({python(), "-c", script, file, extensionPath()}, env_);
    sourceSql("UPDATE \"CUSTOMER\" SET \"NAME\" = 'Ann' WHERE \"CUST_ID\" = 'C1'");
    EXPECT_EQ(r.output,
              "3\n1\nAnna\novd_allow_writes() takes effect only as a statement of its own, "
              "SELECT ovd_allow_writes(1); with no other statement of the connection running\n");
}

// A reader who turns writes on for a file from elsewhere can keep its
// triggers and views away from the linked tables, which read and write from
// the reader's own statements still.
TEST_P(CraftedOutput, TrustedSchemaOffKeepsTheFilesSqlFromLinkedTables) {
    const std::string file = dir_.file("distrusted.mdb");
    ASSERT_EQ(craftedCopy(path_, file, connect(), source("CUSTOMER"),
                          "INSERT INTO ovd_properties(name, value) VALUES ('updatable', 'true');"
                          "CREATE TABLE t(x); CREATE TRIGGER g AFTER INSERT ON t BEGIN DELETE FROM z_CUSTOMER; END;"),
              "");
    const ProcessResult r = run(
        {"sqlite3", file, "-cmd", ".load " + extensionPath(), "-cmd", "PRAGMA trusted_schema=OFF", "-cmd",
         "SELECT ovd_allow_writes(1);", "-cmd", "INSERT INTO t VALUES (1);", "-cmd", "SELECT count(*) FROM CUSTOMER;",
         "UPDATE z_CUSTOMER SET NAME = 'Anna' WHERE CUST_ID = 'C1'; SELECT count(*) FROM z_CUSTOMER;"
         "SELECT NAME FROM z_CUSTOMER WHERE CUST_ID = 'C1';"},
        env_);
    sourceSql("UPDATE \"CUSTOMER\" SET \"NAME\" = 'Ann' WHERE \"CUST_ID\" = 'C1'");
    // The trigger and the saved query are refused; the reader's own statements run.
    size_t refusals = 0;
    for (size_t at = r.output.find("unsafe use of virtual table"); at != std::string::npos;
         at = r.output.find("unsafe use of virtual table", at + 1))
        ++refusals;
    EXPECT_EQ(refusals, 2u) << r.output;
    EXPECT_TRUE(r.output.ends_with("1\n3\nAnna\n") || r.output.ends_with("3\nAnna\n")) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Sources, CraftedOutput, allSources(), sourceName);

}  // namespace
}  // namespace ovd::engine::testing
