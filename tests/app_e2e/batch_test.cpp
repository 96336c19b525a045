// Batch mode end to end: build/ovdlink runs as a subprocess (copied into a
// folder of its own, so its error log is private to the test) against the
// SQLite ODBC and PostgreSQL fixtures, with no display.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "app_test_support.hpp"
#include "definition/definition_format.hpp"
#include "engine/database.hpp"
#include "definition/scramble.hpp"
#include "support/freezing_relay.hpp"
#include "support/odbc_fixture.hpp"

namespace ovd::apptest {
namespace {

namespace fs = std::filesystem;

const char* const kSalesSql = R"(
CREATE TABLE customers (code TEXT PRIMARY KEY, name TEXT NOT NULL);
CREATE TABLE order_lines (order_id INTEGER NOT NULL, line_no INTEGER NOT NULL, product TEXT,
                          PRIMARY KEY (order_id, line_no));
CREATE TABLE rates (rate_date DATE PRIMARY KEY, rate REAL);
CREATE TABLE notes (body TEXT);
CREATE TABLE "order notes" (note_id INTEGER PRIMARY KEY, body TEXT);
CREATE VIEW named_customers AS SELECT code, name FROM customers WHERE name <> '';
INSERT INTO customers VALUES ('ALFKI', 'Alfreds'), ('BONAP', 'Bon app');
INSERT INTO order_lines VALUES (10248, 1, 'Cheese'), (10248, 2, 'Noodles'), (10249, 1, 'Tofu');
INSERT INTO rates VALUES ('2024-03-05', 1.0857);
INSERT INTO notes VALUES ('call back');
INSERT INTO "order notes" VALUES (7, 'before noon');
)";

const std::vector<std::string> kSalesTables = {"customers", "order_lines", "rates",
                                               "notes",     "order notes", "named_customers"};

class BatchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testsupport::OdbcConfig::get().addSqliteDsn("OvdBatchSales", kSalesSql);
    }
    void SetUp() override {
        const std::string built = binaryDir() + "/ovdlink";
        ASSERT_TRUE(fileExists(built)) << built;
        exe = bin / "ovdlink";
        fs::copy_file(built, exe);
        fs::permissions(exe, fs::perms::owner_all);
        ASSERT_FALSE(definition::BuildScrambleKey().has_value());
    }
    std::string writeDefinition(const std::string& dsn, const std::vector<std::string>& tables,
                                const std::string& output, const std::string& name = "sales.ovd") {
        definition::LinkDefinition def;
        def.dsn = dsn;
        def.output = output;
        def.tables = tables;
        const std::string path = work / name;
        writeFile(path, definition::fnComposeDefinition(def) + "\r\n");
        return path;
    }
    // Batch runs without a display: Qt must never be touched.
    ProgramResult run(const std::vector<std::string>& args, std::vector<std::string> env = {},
                      const std::string& program = {}) {
        env.insert(env.end(), {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
        return runProgram(program.empty() ? exe : program, args, env, work.path());
    }
    std::string log() const { return readFile(bin / "OVD_Error.txt"); }
    // Reads the output through the extension, as any SQLite client would.
    std::string query(const std::string& db, const std::string& sql) {
        auto r = runProgram("/usr/bin/sqlite3", {db, "-cmd", ".load " + binaryDir() + "/libovdlink", sql},
                            testsupport::extensionHostEnv());
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }

    TempDir bin, work;
    std::string exe;
};

TEST_F(BatchTest, LinksEveryKeyShapeAndExitsZero) {
    const std::string out = work / "sales.mdb";
    const std::string def = writeDefinition("OvdBatchSales", kSalesTables, "/nowhere/ignored.mdb");
    auto r = run({def, "/link", "/output=" + out});
    ASSERT_EQ(r.status, 0) << r.err << log();
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(query(out, "SELECT A1_UniqueKey, name FROM customers ORDER BY code"),
              "ALFKI|Alfreds\nBONAP|Bon app\n");
    const std::string lines = query(out, "SELECT A1_UniqueKey, product FROM order_lines ORDER BY 1");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3) << lines;
    EXPECT_NE(lines.find("Cheese"), std::string::npos);
    EXPECT_EQ(query(out, "SELECT count(*) FROM rates WHERE A1_UniqueKey <> ''"), "1\n");
    EXPECT_EQ(query(out, "SELECT body FROM notes"), "call back\n");
    EXPECT_EQ(query(out, "SELECT body FROM [order notes]"), "before noon\n");
    EXPECT_EQ(query(out, "SELECT count(*) FROM named_customers"), "2\n");
    // The stored SQL of each key shape, as the engine keeps it.
    EXPECT_EQ(query(out, "SELECT name, sql FROM ovd_queries ORDER BY name"),
              "customers|SELECT [code], [name], [code] AS A1_UniqueKey FROM z_customers\n"
              "named_customers|SELECT [code], [name] FROM z_named_customers\n"
              "notes|SELECT [body] FROM z_notes\n"
              "order notes|SELECT [note_id], [body], trim(str([note_id]))+space(1) AS A1_UniqueKey "
              "FROM [z_order notes]\n"
              "order_lines|SELECT [order_id], [line_no], [product], trim(str([order_id]))+space(1)+"
              "trim(str([line_no]))+space(1) AS A1_UniqueKey FROM z_order_lines\n"
              "rates|SELECT [rate_date], [rate], format('yyyymmddhhmmss',[rate_date]) AS A1_UniqueKey "
              "FROM z_rates\n");
    // Every key expression leaves its trace lines; nothing failed.
    EXPECT_NE(log().find("Inside expression for: "), std::string::npos);
    EXPECT_EQ(log().find("Unable to Link table:"), std::string::npos) << log();
}

// On a terminal (standard error a tty, here the pty of script(1)) one line
// shows how far the run is and a summary ends a run that went well; a failed
// run ends with its one line instead. Off a terminal the runs above stay silent.
// The output's catalogue names the extension that came with the program that
// made it, which a client without the module reads to load it.
TEST_F(BatchTest, TheOutputNamesTheExtensionBesideTheProgram) {
    const std::string prefix = work / "prefix";
    fs::create_directories(prefix + "/bin");
    fs::create_directories(prefix + "/lib/ovdlink");
    fs::copy_file(exe, prefix + "/bin/ovdlink");
    fs::permissions(prefix + "/bin/ovdlink", fs::perms::owner_all);
    writeFile(prefix + "/lib/ovdlink/libovdlink.so", "");
    const std::string hint = "linked tables need the SQLite extension: .load ";
    struct Case {
        const char* layout;
        std::string program, names;
    };
    const std::vector<Case> cases = {
        {"the build tree", binaryDir() + "/ovdlink", binaryDir() + "/libovdlink"},
        {"installed under a prefix", prefix + "/bin/ovdlink", prefix + "/lib/ovdlink/libovdlink"},
        {"a copy without an extension", exe, "/usr/lib/ovdlink/libovdlink"},
    };
    const std::string def = writeDefinition("OvdBatchSales", {"customers"}, "/nowhere/ignored.mdb");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        const std::string out = work / "named.mdb";
        const auto r = run({def, "/link", "/output=" + out}, {"OVD_ERROR_LOG=" + (work / "log.txt")}, c.program);
        ASSERT_EQ(r.status, 0) << r.err << readFile(work / "log.txt");
        const auto value = runProgram("/usr/bin/sqlite3", {out, "SELECT value FROM ovd_properties WHERE name = 'extension'"});
        EXPECT_EQ(value.out, hint + c.names + "\n");
    }
}

TEST_F(BatchTest, OnATerminalShowsProgressAndASummary) {
    const auto onTerminal = [&](const std::vector<std::string>& args) {
        std::string command = "'" + exe + "'";
        for (const auto& a : args) command += " '" + a + "'";
        return run({"-qec", command, "/dev/null"}, {}, "/usr/bin/script");
    };
    const std::string out = work / "tty.mdb";
    ProgramResult r = onTerminal({writeDefinition("OvdBatchSales", {"customers", "rates"}, out), "/link",
                                  "/output=" + out});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "\rLinking 1 of 2: customers\rLinking 2 of 2: rates    \r\n"
                     "ovdlink: linked 2 tables into " + out + "\r\n");

    testsupport::OdbcConfig::get().addSqliteDsn(
        "OvdBatchTtyTwice", "CREATE TABLE customers (code TEXT PRIMARY KEY);"
                            "CREATE TABLE \"x.customers\" (code TEXT PRIMARY KEY);");
    r = onTerminal({writeDefinition("OvdBatchTtyTwice", {"customers"}, out, "twice.ovd"), "/link", "/output=" + out});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out.rfind("\rLinking 1 of 2: customers\rLinking 2 of 2: customers\r\n"
                          "ovdlink: output '" + out + "' replaced, but 1 table failed to link", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find("ovdlink: linked"), std::string::npos) << r.out;
}

// The long forms beside the switches, in any order after the definition;
// "--" lets a definition's name start with "-". Each writes where it is told.
TEST_F(BatchTest, LongFormsAndSwitchesInAnyOrder) {
    const std::string def = writeDefinition("OvdBatchSales", {"customers"}, work / "own.mdb");
    fs::copy_file(def, work / "-dash.ovd");
    const std::string there = work / "there.mdb";
    const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
        {"long forms", {def, "--link", "--output", there}},
        {"long forms, = form", {def, "--output=" + there, "--link"}},
        {"output before /link", {def, "/output=" + there, "/link"}},
        {"switch and long form mixed", {def, "--output", there, "/link"}},
        {"a definition after --", {"--", work / "-dash.ovd", "/link", "/output=" + there}},
        {"-- and a relative name", {"--", "-dash.ovd", "/link", "/output=" + there}},
    };
    for (const auto& [name, args] : cases) {
        SCOPED_TRACE(name);
        fs::remove(there);
        const ProgramResult r = run(args);
        EXPECT_EQ(r.status, 0) << r.err << log();
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(query(there, "SELECT count(*) FROM customers"), "2\n");
        EXPECT_FALSE(fileExists(work / "own.mdb"));
    }
}

// How much a run logs: the setting, or --quiet / --verbose over it. Quiet
// keeps failures but not the key trace; verbose adds the run's last line.
TEST_F(BatchTest, TheLogLevelDecidesWhatTheRunWrites) {
    const std::string out = work / "levels.mdb";
    const std::string def = writeDefinition("OvdBatchSales", {"customers", "No_Such_Table"}, out);
    struct Case {
        const char* name;
        std::vector<std::string> words, env;
        bool trace, last;
    };
    const std::vector<Case> cases = {
        {"normal", {}, {}, true, false},
        {"quiet by the setting", {}, {"OVD_LOG_LEVEL=quiet"}, false, false},
        {"quiet by the option", {"--quiet"}, {}, false, false},
        {"the option wins over the setting", {"--verbose"}, {"OVD_LOG_LEVEL=Quiet"}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(bin / "OVD_Error.txt");
        std::vector<std::string> args = {def, "/link"};
        args.insert(args.end(), c.words.begin(), c.words.end());
        const ProgramResult r = run(args, c.env);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(log().find("not in the data source: No_Such_Table"), std::string::npos) << log();
        EXPECT_EQ(log().find("Inside expression for: ") != std::string::npos, c.trace) << log();
        EXPECT_EQ(log().find("batch run of '" + def + "' into '" + out + "' ended with exit status 1") !=
                      std::string::npos,
                  c.last)
            << log();
    }
    const ProgramResult r = run({def, "/link"}, {"OVD_LOG_LEVEL=chatty"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "ovdlink: OVD_LOG_LEVEL is 'chatty'; it must be quiet, normal or verbose\n");
}

TEST_F(BatchTest, ReplacesAnExistingOutput) {
    const std::string out = work / "sales.mdb";
    ASSERT_EQ(run({writeDefinition("OvdBatchSales", {"notes"}, out, "first.ovd"), "/link"}).status, 0) << log();
    const std::string def = writeDefinition("OvdBatchSales", {"customers"}, out);
    auto r = run({def, "/link"});  // the definition's own output path
    ASSERT_EQ(r.status, 0) << r.err << log();
    EXPECT_EQ(query(out, "SELECT count(*) FROM customers"), "2\n");
    // No temporary file is left beside it.
    for (const auto& e : fs::directory_iterator(work.path()))
        EXPECT_EQ(e.path().filename().string().rfind("OVD_TMP", 0), std::string::npos) << e.path();
}

TEST_F(BatchTest, FailuresExitTwoWithOneLineNamingTheLog) {
    const std::string out = work / "kept.mdb";
    writeFile(out, "previous output");
    const std::string blocked = work / "blocker";
    writeFile(blocked, "a file where a folder should be");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string logged;  // a line the error log must hold
    };
    const std::vector<Case> cases = {
        {"unreachable source",
         {writeDefinition("OvdNoSuchSource", {"customers"}, out, "unreachable.ovd"), "/link"},
         "Log on to data source 'OvdNoSuchSource' failed: "},
        {"no definition loaded", {"/link", "/output=" + out}, "no definition file given"},
        {"definition file missing", {work / "missing.ovd", "/link", "/output=" + out}, "cannot read definition file"},
        // Read up to the NUL, the rest of the connect string would be lost.
        {"a NUL byte in the data source name",
         {writeDefinition(std::string("\0OvdBatchSales", 15), {"customers"}, out, "nul.ovd"), "/link"},
         "NUL byte"},
        {"output folder cannot hold the file",
         {writeDefinition("OvdBatchSales", {"customers"}, out, "blocked.ovd"), "/link",
          "/output=" + blocked + "/out.mdb"},
         "output"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(bin / "OVD_Error.txt");
        auto r = run(c.args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(bin / "OVD_Error.txt"), std::string::npos) << r.err;
        EXPECT_NE(log().find(c.logged), std::string::npos) << log();
        EXPECT_EQ(readFile(out), "previous output");
        EXPECT_FALSE(fileExists(work / "dsn=")) << "a file made by the driver in the current folder";
    }
    // A failed log on is logged once, not again by the refusal.
    fs::remove(bin / "OVD_Error.txt");
    run(cases[0].args);
    const std::string text = log();
    size_t count = 0;
    const std::string logged = "Log on to data source 'OvdNoSuchSource' failed: ";
    for (size_t at = text.find(logged); at != std::string::npos; at = text.find(logged, at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << text;
}

// A run replaces only an output of its own: a path naming any other file is
// refused before anything is built, with exit 2 and one line, and the file
// stays as it was.
TEST_F(BatchTest, OutputPathNamingAnotherFileIsRefused) {
    const std::string sourceDb =
        testsupport::OdbcConfig::get().addSqliteDsn("OvdBatchOwnFile", "CREATE TABLE t (id INTEGER PRIMARY KEY);"
                                                                        "INSERT INTO t VALUES (1);");
    const std::string notes = work / "notes.txt";
    writeFile(notes, "shopping list\n");
    writeFile(bin / "OVD_Error.txt", "earlier log line\r\n");
    struct Case {
        const char* name;
        std::string target;
    };
    const std::vector<Case> cases = {
        {"the data source's own database", sourceDb},
        {"a text file", notes},
        {"the error log", bin / "OVD_Error.txt"},
        {"the running program", exe},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string def = writeDefinition("OvdBatchOwnFile", {"t"}, "", "own.ovd");
        const std::string before = readFile(c.target);
        auto r = run({def, "/link", "/output=" + c.target});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find("output path refused: " + c.target), std::string::npos) << r.err;
        if (c.target != bin / "OVD_Error.txt") {
            EXPECT_EQ(readFile(c.target), before);
        }
        for (const auto& e : fs::directory_iterator(fs::path(c.target).parent_path()))
            EXPECT_EQ(e.path().filename().string().rfind("OVD_TMP", 0), std::string::npos) << e.path();
    }
    EXPECT_EQ(log().rfind("earlier log line\r\n", 0), 0u) << "the log was appended to, not replaced";

    // A refused path holding a line break still makes one line, the break shown as "\n".
    fs::create_directory(work / "odd\nname");
    auto r = run({writeDefinition("OvdBatchOwnFile", {"t"}, "", "own.ovd"), "/link", "/output=" + work / "odd\nname"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("odd\\nname"), std::string::npos) << r.err;
}

TEST_F(BatchTest, ListedTablesTheSourceLacks) {
    const std::string out = work / "listed.mdb";
    // One of two missing: the run goes on, logs the name, exits 1.
    auto r = run({writeDefinition("OvdBatchSales", {"customers", "No_Such_Table"}, out, "one.ovd"), "/link"});
    EXPECT_EQ(r.status, 1) << r.err << log();
    EXPECT_NE(log().find("not in the data source: No_Such_Table"), std::string::npos) << log();
    EXPECT_EQ(query(out, "SELECT count(*) FROM customers"), "2\n");

    // None there, or none listed: the last good output stays, exit 2.
    writeFile(out, "previous output");
    for (const auto& tables : {std::vector<std::string>{"gone", "also_gone"}, std::vector<std::string>{}}) {
        fs::remove(bin / "OVD_Error.txt");
        r = run({writeDefinition("OvdBatchSales", tables, out, "none.ovd"), "/link"});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(readFile(out), "previous output");
        for (const auto& name : tables) EXPECT_NE(log().find("not in the data source: " + name), std::string::npos);
    }
}

// A definition listing a great many tables the source lacks adds to the log
// no more than one run's share, ending in one line that says so; its
// password, misplaced among the table lines, is never logged.
TEST_F(BatchTest, OneRunAddsABoundedShareToTheLog) {
    const std::string out = work / "bounded.mdb";
    std::vector<std::string> tables = {"customers", "password=Secr3tScrambled"};
    for (int i = 0; i < 200000; ++i) tables.push_back("missing_table_number_" + std::to_string(i));
    auto r = run({writeDefinition("OvdBatchSales", tables, out, "many.ovd"), "/link"});
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string text = log();
    EXPECT_LE(text.size(), (4u << 20) + 200);  // the share, and the one line that closes it
    EXPECT_GT(text.size(), 3u << 20);
    EXPECT_NE(text.find("This run reached its error log limit of 4194304 bytes"), std::string::npos);
    EXPECT_EQ(text.find("Secr3t"), std::string::npos);
}

TEST_F(BatchTest, DefinitionsWithLinuxLineEndsAndOddPaths) {
    const std::string out = work / "lf.mdb";
    // Written by a Linux editor: LF alone ends each line.
    std::string text = "dsn=OvdBatchSales\nusername=\npassword=\noutput=" + out +
                       "\nbegin tables\ncustomers\nend tables\n\n";
    writeFile(work / "lf.ovd", text);
    auto r = run({work / "lf.ovd", "/link"});
    EXPECT_EQ(r.status, 0) << r.err << log();
    EXPECT_EQ(query(out, "SELECT count(*) FROM customers"), "2\n");

    // A FIFO must not block the run; the definition itself is no output.
    ASSERT_EQ(::mkfifo((work / "fifo.ovd").c_str(), 0600), 0);
    r = run({work / "fifo.ovd", "/link", "/output=" + out});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;

    const std::string def = writeDefinition("OvdBatchSales", {"customers"}, out, "self.ovd");
    const std::string before = readFile(def);
    r = run({def, "/link", "/output=" + def});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("definition file itself"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(def), before);
}

TEST_F(BatchTest, AFailedLinkStepExitsOne) {
    // "x.customers" shows as "customers" too: both are linked as z_customers
    // and the second is refused because the name is taken.
    testsupport::OdbcConfig::get().addSqliteDsn(
        "OvdBatchTwice", "CREATE TABLE customers (code TEXT PRIMARY KEY);"
                         "CREATE TABLE \"x.customers\" (code TEXT PRIMARY KEY);"
                         "INSERT INTO customers VALUES ('A');");
    const std::string out = work / "twice.mdb";
    auto r = run({writeDefinition("OvdBatchTwice", {"customers"}, out), "/link", "/output=" + out});
    EXPECT_EQ(r.status, 1) << r.err << log();
    EXPECT_NE(r.err.find("OVD_Error.txt"), std::string::npos);
    EXPECT_NE(log().find("2 Unable to Link table:customers "), std::string::npos) << log();
    EXPECT_TRUE(fileExists(out));
}

// A ticked table that ends without a readable query under its own name makes
// the run incomplete: exit status 1 and the count on standard error.
TEST_F(BatchTest, TablesLeftWithoutTheirQueryExitOne) {
    // z_y is the linked table of y, so the table z_y cannot have its query
    // under that name; a name holding "]" has its query like any other.
    testsupport::OdbcConfig::get().addSqliteDsn(
        "OvdBatchHoles", "CREATE TABLE y (id INTEGER PRIMARY KEY, v TEXT);"
                         "CREATE TABLE z_y (id INTEGER PRIMARY KEY, w TEXT);"
                         "CREATE TABLE \"odd]name\" (id INTEGER PRIMARY KEY);"
                         "CREATE TABLE fine (id INTEGER PRIMARY KEY);"
                         "INSERT INTO y VALUES (1, 'from y'); INSERT INTO z_y VALUES (2, 'from z_y');");
    const std::string out = work / "holes.mdb";
    auto r = run({writeDefinition("OvdBatchHoles", {"y", "z_y", "odd]name", "fine"}, out), "/link", "/output=" + out});
    EXPECT_EQ(r.status, 1) << r.err << log();
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("1 table is incomplete"), std::string::npos) << r.err;
    EXPECT_NE(log().find("No readable query for: z_y"), std::string::npos) << log();
    EXPECT_EQ(log().find("No readable query for: odd]name"), std::string::npos) << log();
    EXPECT_EQ(query(out, "SELECT count(*) FROM \"odd]name\""), "0\n");
    EXPECT_EQ(log().find("No readable query for: fine"), std::string::npos) << log();
    EXPECT_EQ(query(out, "SELECT A1_UniqueKey, v FROM y"), "1 |from y\n");
}

TEST_F(BatchTest, RefusesAScrambleKeyThatIsNotFiveCharacters) {
    const std::string out = work / "never.mdb";
    auto r = run({writeDefinition("OvdBatchSales", {"customers"}, out), "/link", "/output=" + out},
                 {"OVD_SCRAMBLE_KEY=four"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("OVD_SCRAMBLE_KEY"), std::string::npos) << r.err;
    EXPECT_FALSE(fileExists(out));
}

TEST_F(BatchTest, PostgresTwoOwnersOfOrders) {
    OVD_REQUIRE_POSTGRES();
    auto& config = testsupport::OdbcConfig::get();
    config.addPostgresDsn("OvdBatchPg", "ovd_batch_pg", R"(
        CREATE SCHEMA sales;
        CREATE TABLE public.orders (id integer PRIMARY KEY, customer text);
        CREATE TABLE sales.orders (id integer PRIMARY KEY, customer text);
        CREATE TABLE public.rates (rate_date date, currency char(3), rate numeric(9,4),
                                   PRIMARY KEY (rate_date, currency));
        INSERT INTO public.orders VALUES (1, 'ALFKI'), (2, 'BONAP');
        INSERT INTO sales.orders VALUES (9, 'OTHER');
        INSERT INTO public.rates VALUES ('2024-03-05', 'USD', 1.0857);
    )");
    definition::LinkDefinition def;
    def.dsn = "OvdBatchPg";
    def.username = config.pgUser();
    def.password = config.pgPassword();
    def.tables = {"orders", "rates"};
    const std::string path = work / "pg.ovd";
    writeFile(path, definition::fnComposeDefinition(def) + "\r\n");
    const std::string out = work / "pg.mdb";

    auto r = run({path, "/link", "/output=" + out});
    // The second ORDERS cannot take the name z_orders: output replaced, status 1.
    EXPECT_EQ(r.status, 1) << r.err << log();
    EXPECT_NE(log().find("2 Unable to Link table:orders "), std::string::npos) << log();
    // Both the stderr line and the log say which of the two the linked table reads.
    EXPECT_NE(r.err.find("'orders' linked from 'public.orders', not from 'sales.orders'"), std::string::npos)
        << r.err;
    EXPECT_NE(log().find("Table orders is in the data source more than once: linked from public.orders; "
                         "not linked: sales.orders"),
              std::string::npos)
        << log();
    // The listing tells the two apart; a list read back takes the names alone.
    auto listed = run({"--tables", "OvdBatchPg", "--user", config.pgUser()}, {"OVD_PASSWORD=" + config.pgPassword()});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("orders\tpublic.orders\n"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("orders\tsales.orders\n"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("\nrates\n"), std::string::npos) << listed.out;
    writeFile(work / "listed.txt", listed.out);
    auto written = run({"--write-definition", work / "listed.ovd", "--dsn", "OvdBatchPg", "--user", config.pgUser(),
                        "--tables-from", work / "listed.txt"},
                       {"OVD_PASSWORD=" + config.pgPassword()});
    EXPECT_EQ(written.status, 0) << written.err;
    const std::string saved = readFile(work / "listed.ovd");
    EXPECT_EQ(saved.find("\t"), std::string::npos) << saved;
    EXPECT_NE(saved.find("orders"), std::string::npos) << saved;
    if (!def.password.empty()) {
        EXPECT_EQ(log().find("pwd=" + def.password), std::string::npos);
    }
    const std::string rows = query(out, "SELECT A1_UniqueKey, customer FROM orders ORDER BY id");
    EXPECT_NE(rows.find("ALFKI"), std::string::npos) << rows;
    EXPECT_EQ(rows.find("OTHER"), std::string::npos) << rows;  // public.orders came first
    EXPECT_EQ(query(out, "SELECT count(*) FROM rates WHERE A1_UniqueKey LIKE '%USD%'"), "1\n");
}

// MariaDB through Connector/ODBC, logged on with a password that holds ";"
// and "=": the logon and every link must carry it whole.
TEST_F(BatchTest, MariaDbSourceLinksWithAPasswordOfSemicolonAndEquals) {
    OVD_REQUIRE_MARIADB();
    auto& config = testsupport::OdbcConfig::get();
    ASSERT_NE(config.mariaPassword().find_first_of(";"), std::string::npos);
    ASSERT_NE(config.mariaPassword().find_first_of("="), std::string::npos);
    config.addMariaDsn("OvdBatchMaria", "ovd_batch_maria", R"(
        CREATE TABLE customers (code VARCHAR(10) PRIMARY KEY, name VARCHAR(40) NOT NULL);
        CREATE TABLE order_lines (order_id INTEGER NOT NULL, line_no INTEGER NOT NULL, product VARCHAR(20),
                                  PRIMARY KEY (order_id, line_no));
        CREATE TABLE rates (rate_date DATE PRIMARY KEY, rate DOUBLE);
        INSERT INTO customers VALUES ('ALFKI', 'Alfreds'), ('BONAP', 'Bon app');
        INSERT INTO order_lines VALUES (10248, 1, 'Cheese'), (10248, 2, 'Noodles'), (10249, 1, 'Tofu');
        INSERT INTO rates VALUES ('2024-03-05', 1.0857);
        CREATE TABLE pairs (a INTEGER NOT NULL, b VARCHAR(5) NOT NULL, PRIMARY KEY (b, a));
        INSERT INTO pairs VALUES (1, 'x');
    )");
    definition::LinkDefinition def;
    def.dsn = "OvdBatchMaria";
    def.username = config.mariaUser();
    def.password = config.mariaPassword();
    def.tables = {"customers", "order_lines", "rates", "pairs"};
    const std::string path = work / "maria.ovd";
    writeFile(path, definition::fnComposeDefinition(def) + "\r\n");
    const std::string out = work / "maria.mdb";

    auto r = run({path, "/link", "/output=" + out});
    ASSERT_EQ(r.status, 0) << r.err << log();
    EXPECT_EQ(log().find(def.password), std::string::npos);
    EXPECT_EQ(query(out, "SELECT A1_UniqueKey, name FROM customers ORDER BY code"), "ALFKI|Alfreds\nBONAP|Bon app\n");
    EXPECT_EQ(query(out, "SELECT A1_UniqueKey FROM order_lines ORDER BY order_id, line_no"),
              "10248 1 \n10248 2 \n10249 1 \n");
    EXPECT_EQ(query(out, "SELECT A1_UniqueKey, rate FROM rates"), "20240305000000|1.0857\n");
    // The key in the key's order, though the driver numbers it by the table's.
    EXPECT_EQ(query(out, "SELECT A1_UniqueKey FROM pairs"), "x 1 \n");
}

// A server that stops answering after log on: the driver waits for ever (its
// statement limit is kept by the server), so the run's own limit ends it as a
// failed run, with the old output and no temporary file left.
TEST_F(BatchTest, ServerThatStopsAnsweringEndsTheRunWithTheOldOutputKept) {
    OVD_REQUIRE_POSTGRES();
    auto& config = testsupport::OdbcConfig::get();
    config.addPostgresDsn("OvdBatchFreezeDirect", "ovd_batch_freeze", R"(
        CREATE TABLE alpha (id integer PRIMARY KEY);
        CREATE TABLE frozenzz (id integer PRIMARY KEY);
    )");
    testsupport::FreezingRelay relay(config.pgHost(), std::stoi(config.pgPort()), "frozenzz");
    config.addUserDsn("OvdBatchFreeze", {{"Driver", "PostgreSQL Unicode"},
                                         {"Servername", "127.0.0.1"},
                                         {"Port", std::to_string(relay.port())},
                                         {"Database", config.pgDatabaseName("ovd_batch_freeze")}});
    definition::LinkDefinition def;
    def.dsn = "OvdBatchFreeze";
    def.username = config.pgUser();
    def.password = config.pgPassword();
    def.tables = {"alpha", "frozenzz"};
    const std::string path = work / "freeze.ovd";
    writeFile(path, definition::fnComposeDefinition(def) + "\r\n");
    const std::string out = work / "freeze.mdb";
    engine::Database::create(out, ";LANGID=0x0409", 32);
    const std::string previous = readFile(out);

    auto r = run({path, "/link", "/output=" + out}, {"OVD_LOGIN_TIMEOUT=2", "OVD_QUERY_TIMEOUT=2"});

    EXPECT_TRUE(relay.frozen());
    EXPECT_EQ(r.status, 2) << r.err << log();
    EXPECT_NE(r.err.find("the data source did not answer for 4 seconds"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(log().find("the data source did not answer for 4 seconds"), std::string::npos) << log();
    EXPECT_EQ(readFile(out), previous);
    for (const auto& e : fs::directory_iterator(work.path()))
        EXPECT_EQ(e.path().filename().string().rfind("OVD_TMP", 0), std::string::npos) << e.path();
}

}  // namespace
}  // namespace ovd::apptest
