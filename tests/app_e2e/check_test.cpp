// --check, the dry run before cron: a definition linked once, then the source
// changes under it (a column added, one dropped, one retyped, another key, a
// table gone). The check names each change, exits 1, and changes nothing;
// with nothing changed it exits 0; when it cannot check, 2. On all three
// sources, whose catalogues answer differently.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <ostream>
#include <regex>
#include <sstream>

#include "app_test_support.hpp"
#include "definition/definition_format.hpp"
#include "definition/scramble.hpp"
#include "support/odbc_fixture.hpp"

namespace ovd::apptest {
namespace {

namespace fs = std::filesystem;

// The three sources each test runs against; the instantiation at the end of the file passes all
// three.
enum class Server { SQLite, PostgreSQL, MariaDB };

// Gives the readable name for a parameter. It is used both when gtest prints the parameter and as
// the suffix of each instantiated test's name, for example
// NamesEveryChangeSinceTheLinkAndChangesNothing/MariaDB.
const char* nameOf(Server s) {
    return s == Server::SQLite ? "SQLite" : s == Server::PostgreSQL ? "PostgreSQL" : "MariaDB";
}
// Found by argument-dependent lookup in this namespace, so a failure message shows the source's
// name and not the enum's raw bytes.
void PrintTo(Server s, std::ostream* os) { *os << nameOf(s); }
// Test names may hold only letters, digits and underscores, and each of the three names qualifies.
std::string serverName(const ::testing::TestParamInfo<Server>& param) { return nameOf(param.param); }

// One statement a line, as the MariaDB fixture splits scripts.
const char* const kBefore =
    "CREATE TABLE keep (id INTEGER PRIMARY KEY, v VARCHAR(10));\n"
    "CREATE TABLE shifts (id INTEGER PRIMARY KEY, a VARCHAR(10), b INTEGER);\n"
    "CREATE TABLE doomed (id INTEGER PRIMARY KEY);\n";
// Run once the definition has been linked, to make the five differences the check must report. In
// shifts, b goes, c comes, a turns from VARCHAR to INTEGER and the key grows from (id) to (id, a);
// doomed goes entirely; keep is left untouched. Like kBefore, it keeps one statement to a line.
const char* const kAfter =
    "DROP TABLE shifts;\n"
    "CREATE TABLE shifts (id INTEGER NOT NULL, a INTEGER NOT NULL, c VARCHAR(5), PRIMARY KEY (id, a));\n"
    "DROP TABLE doomed;\n";

// Before each test this gives a fresh data source built from kBefore on the chosen server, a
// private copy of the program and a definition listing all three tables, with no output yet.
class Check : public ::testing::TestWithParam<Server> {
protected:
    void SetUp() override {
        auto& cfg = testsupport::OdbcConfig::get();
        // The server branches pass the password only through credentials, which run adds to the
        // child's environment. SQLite takes none, so credentials and user stay empty there.
        if (GetParam() == Server::PostgreSQL) {
            OVD_REQUIRE_POSTGRES();
            dsn = "OvdCheckPg";
            cfg.addPostgresDsn(dsn, "ovd_check", kBefore);
            credentials = {"OVD_PASSWORD=" + cfg.pgPassword()};
            user = cfg.pgUser();
        } else if (GetParam() == Server::MariaDB) {
            OVD_REQUIRE_MARIADB();
            dsn = "OvdCheckMa";
            cfg.addMariaDsn(dsn, "ovd_check", kBefore);
            credentials = {"OVD_PASSWORD=" + cfg.mariaPassword()};
            user = cfg.mariaUser();
        } else {
            dsn = "OvdCheckLite";
            // Keeps the database file's path so that changeSource can alter it directly through
            // sqlite3.
            liteFile = cfg.addSqliteDsn(dsn, kBefore);
        }
        exe = bin / "ovdlink";
        // Each test runs its own copy of the program, held in its own folder.
        fs::copy_file(binaryDir() + "/ovdlink", exe);
        // The definition is composed here in the test process, so this asserts that
        // BuildScrambleKey yields no key here.
        ASSERT_FALSE(definition::BuildScrambleKey().has_value());
        definition::LinkDefinition def;
        def.dsn = dsn;
        def.username = user;
        // The /link run writes out.mdb here, and every check message quotes this same path.
        def.output = work / "out.mdb";
        def.tables = {"keep", "shifts", "doomed"};
        // Ends the last line with CR LF, as the other end-to-end tests write definitions.
        writeFile(work / "def.ovd", definition::fnComposeDefinition(def) + "\r\n");
    }
    // Alters the very database the definition names. For the servers the fixture runs kAfter and
    // the early return ends the call; for SQLite the file is opened here.
    void changeSource() {
        auto& cfg = testsupport::OdbcConfig::get();
        if (GetParam() == Server::PostgreSQL) return cfg.runPostgresSql("ovd_check", kAfter);
        if (GetParam() == Server::MariaDB) return cfg.runMariaSql("ovd_check", kAfter);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(liteFile.c_str(), &db), SQLITE_OK);
        // EXPECT rather than ASSERT, so that a failing script still reaches sqlite3_close; the
        // message comes from the same handle.
        EXPECT_EQ(sqlite3_exec(db, kAfter, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    // The bare names keep the caller's display, log and password settings out of the child. The
    // credentials that follow set OVD_PASSWORD for the server sources. The program runs in the
    // work folder.
    ProgramResult run(const std::vector<std::string>& args) {
        std::vector<std::string> env = {"DISPLAY", "OVD_ERROR_LOG", "OVD_PASSWORD"};
        env.insert(env.end(), credentials.begin(), credentials.end());
        return runProgram(exe, args, env, work.path());
    }

    // bin holds only the program copy; work holds the definition, the output and whatever a run
    // leaves.
    TempDir bin, work;
    std::string exe, dsn, user, liteFile;
    std::vector<std::string> credentials;
};

// Walks three states in order: never linked, linked, and source changed after the link. Each state
// has its own expected exit status and summary line.
TEST_P(Check, NamesEveryChangeSinceTheLinkAndChangesNothing) {
    const std::string def = work / "def.ovd", out = work / "out.mdb";
    // Before any output: the tables are there.
    ProgramResult r = run({"--check", def});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "checked 3 listed tables of '" + def + "' in data source '" + dsn + "' (no output yet): all there\n");

    // The link creates out.mdb, so from here on the check compares the source with what was
    // linked.
    ASSERT_EQ(run({def, "/link"}).status, 0);
    r = run({"--check", def});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "checked 3 listed tables of '" + def + "' in data source '" + dsn + "' against output '" + out +
                         "': all as linked\n");

    changeSource();
    const std::string before = readFile(out);
    // Names the same output through /output=, showing that the switch is taken together with
    // --check.
    r = run({"--check", def, "/output=" + out});
    // Differences give status 1 and nothing on standard error: they are the check's findings, not
    // a failure to check.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "");
    // The type names are matched as [A-Z]+ because the three catalogues spell them differently,
    // and parentheses are escaped for the regex. Shifts gives four lines and doomed one, totalling
    // the 5 in the summary; keep gives none.
    const std::string expected =
        "table 'shifts': column 'a' retyped from [A-Z]+ to [A-Z]+\n"
        "table 'shifts': column 'c' added\n"
        "table 'shifts': column 'b' dropped\n"
        "table 'shifts': key \\(id\\) is now \\(id, a\\)\n"
        "table 'doomed': not in data source '" + dsn + "' \\(gone since it was linked\\)\n"
        "checked 3 listed tables of '" + def + "' in data source '" + dsn + "' against output '" + out +
        "': 5 differences\n";
    EXPECT_TRUE(std::regex_match(r.out, std::regex(expected))) << r.out;
    // Compares the output byte for byte with its state before the check ran.
    EXPECT_EQ(readFile(out), before) << "the check changes nothing";
}

// An output from elsewhere whose catalogue row names nothing is read as data:
// the table is reported missing from it, the check does not fall over.
TEST_P(Check, ACatalogueRowWithoutNamesIsNotALinkedTable) {
    // Links first, then edits the output so that one catalogue row no longer names a source table.
    const std::string def = work / "def.ovd", out = work / "out.mdb";
    ASSERT_EQ(run({def, "/link"}).status, 0);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(out.c_str(), &db), SQLITE_OK);
    // SQLite cannot change a column in place, so the catalogue is copied to a temp table, dropped
    // and rebuilt. The rebuilt table has source_table NULL on the row named z_keep; the expected
    // message below shows that this is keep's row.
    EXPECT_EQ(sqlite3_exec(db, "CREATE TEMP TABLE was AS SELECT * FROM ovd_linked_tables; DROP TABLE ovd_linked_tables;"
                           "CREATE TABLE ovd_linked_tables AS SELECT name, CASE name WHEN 'z_keep' THEN NULL"
                           " ELSE source_table END AS source_table, connect, attributes FROM was", nullptr,
                           nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
    // Without /output= the check still finds the output, since the expected message quotes out.
    const ProgramResult r = run({"--check", def});
    EXPECT_EQ(r.status, 1) << r.err;
    // keep is reported as absent from the output and the run exits 1, a difference, rather than 2.
    EXPECT_NE(r.out.find("table 'keep': not in output '" + out + "' (listed since it was linked)\n"), std::string::npos)
        << r.out;
}

// Covers the two ways a check cannot start, a definition that cannot be read and a data source
// that cannot be logged on to. Both give status 2 and one line on standard error.
TEST_P(Check, CannotCheckExitsTwoWithOneLine) {
    // The reason comes from the operating system's error text for the missing file.
    ProgramResult r = run({"--check", work / "missing.ovd"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "ovdlink: cannot read definition file '" + work / "missing.ovd" +
                         "': No such file or directory\n");
    // The definition is valid, but its data source is not registered, so logging on fails.
    definition::LinkDefinition def;
    def.dsn = "OvdCheckNoSuchSource";
    def.tables = {"keep"};
    writeFile(work / "nowhere.ovd", definition::fnComposeDefinition(def) + "\r\n");
    r = run({"--check", work / "nowhere.ovd"});
    EXPECT_EQ(r.status, 2);
    // The driver's reason after the prefix varies, so rfind at position 0 checks only that the
    // message starts with the fixed prefix.
    EXPECT_EQ(r.err.rfind("ovdlink: log on to data source 'OvdCheckNoSuchSource' failed: ", 0), 0u) << r.err;
    // A check that cannot start prints no partial report on standard output.
    EXPECT_EQ(r.out, "");
}

// Creates one instance of each test per source, named by serverName.
INSTANTIATE_TEST_SUITE_P(Sources, Check, ::testing::Values(Server::SQLite, Server::PostgreSQL, Server::MariaDB),
                         serverName);

}  // namespace
}  // namespace ovd::apptest
