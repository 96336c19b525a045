// The whole link run against the SQLite source (and PostgreSQL when one is
// available): output replacement, the status texts, failure reports.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "connection/table_tree.hpp"
#include "engine/database.hpp"
#include "link/link_run.hpp"
#include "link/link_source.hpp"
#include "link/link_support.hpp"
#include "support/odbc_fixture.hpp"

namespace {

using namespace ovd;
using linktest::LogCapture;
using linktest::readRows;
using linktest::Rows;
namespace fs = std::filesystem;

// Every "Linking Table" status starts with these 65 blanks, so each expected status text is built
// as kBlanks plus the message.
const std::string kBlanks(65, ' ');

// rfind with start position 0 can only match at index 0, so this is a prefix test; an empty head
// always matches.
bool startsWith(const std::string& s, const std::string& head) { return s.rfind(head, 0) == 0; }

// Binary mode keeps the bytes as they are, so two reads of an unchanged file compare equal. A file
// that cannot be opened yields an empty string rather than an error.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is flushed and closed at the end of this statement, so the file is complete
// before the caller's next line. A failure to open is silent.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Source tables with fixed column lists, as Log On would hand them over.
struct Sources {
    // Source name paired with its columns. The position in this vector is the index that columnsOf
    // receives, so names and columns stay aligned.
    std::vector<std::pair<std::string, std::vector<std::string>>> tables;
    // The copied names freeze the current tables, while columnsOf captures this and reads the live
    // vector. After assigning new tables, the tests call view() again, or the names would stay
    // stale. at() throws on an index past the end.
    link::SourceTables view() const {
        link::SourceTables s;
        for (const auto& t : tables) s.names.push_back(t.first);
        s.columnsOf = [this](size_t i) { return tables.at(i).second; };
        return s;
    }
};

// Default sources for every LinkRunTest. "order item" carries a blank, and customer_names is never
// ticked by these tests.
const Sources kSqliteSources{{
    {"customer", {"cust_id", "name"}},
    {"order_line", {"order_id", "line_no", "qty"}},
    {"rate", {"day", "rate"}},
    {"stock", {"code", "day", "bin", "qty"}},
    {"note", {"txt"}},
    {"order item", {"item_id", "what"}},
    {"customer_names", {"name"}},
}};

// Fixture that drives link::runLink. tick() builds the tree of nodes, run() fills the input from
// the fixture's members and wires each hook into a member that records it, and the tests then
// check the returned result, the recorded hooks and the files in the scratch folder.
class LinkRunTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { linktest::ensureSource(); }

    // Stops the test before anything is written if the scratch folder could not be made.
    void SetUp() override { ASSERT_FALSE(dir.path().empty()); }

    // Rebuilds the tree from nothing, so each call replaces the previous ticks. The node order is
    // the link order. A state of 1 gets linked and a state of 0 is skipped, as the rate node shows
    // in the first test.
    void tick(const std::vector<std::pair<std::string, int>>& nodes) {
        tree.removeAll();
        tree.addUpperNodes(linktest::kSourceDsn, "Link Checked Tables");
        for (const auto& [name, state] : nodes) tree.addTable(name, state);
    }

    // Sets only the path, DSN, password, tree and sources. Fields a test set beforehand, such as
    // username, carry into the run. Each call adds to statuses, eventRounds and progress without
    // clearing them.
    link::LinkRunResult run(const std::string& output, const std::string& dsn = linktest::kSourceDsn,
                            const std::string& password = "") {
        input.outputPath = output;
        input.dsn = dsn;
        input.password = password;
        input.tree = &tree;
        input.sources = &sourceView;
        link::LinkRunHooks hooks;
        hooks.log = log.fn();
        hooks.status = [this](const std::string& s) { statuses.push_back(s); };
        hooks.processEvents = [this] { ++eventRounds; };
        hooks.progress = [this](int done, int total) { progress.emplace_back(done, total); };
        return link::runLink(input, hooks);
    }

    // Files that start with "OVD_TMP", the prefix temporaryPath gives a run's working copy. The
    // tests use this to prove that no working file was left behind.
    std::vector<std::string> temporaryFiles() const {
        std::vector<std::string> found;
        for (const auto& name : dir.entries())
            if (startsWith(name, "OVD_TMP")) found.push_back(name);
        return found;
    }

    linktest::ScratchDir dir;
    connection::TableTree tree;
    // sourceView is initialised from sources, which works only because sources is declared first.
    // Members are built in declaration order.
    Sources sources = kSqliteSources;
    link::SourceTables sourceView = sources.view();
    link::LinkRunInput input;
    LogCapture log;
    std::vector<std::string> statuses;
    int eventRounds = 0;
    std::vector<std::pair<int, int>> progress;
};

TEST_F(LinkRunTest, LinksTickedTablesAndReplacesTheOutput) {
    const std::string output = dir / "out.mdb";
    linktest::makeOldOutput(output);
    // Five of six nodes are ticked, so rate gets no status and note is numbered 3. ORDER_LINE
    // differs in case from the source's order_line yet links, and missing, which no source holds,
    // still gets its numbered status.
    tick({{"customer", 1}, {"ORDER_LINE", 1}, {"rate", 0}, {"note", 1}, {"order item", 1}, {"missing", 1}});

    auto result = run(output);

    EXPECT_TRUE(result.ran);
    EXPECT_EQ(result.linkErrors, "");
    EXPECT_TRUE(result.outputReplaced);
    EXPECT_EQ(result.replaceError, "");
    EXPECT_EQ(statuses, (std::vector<std::string>{
                            kBlanks + "Linking Table: 1 customer...",
                            kBlanks + "Linking Table: 2 ORDER_LINE...",
                            kBlanks + "Linking Table: 3 note...",
                            kBlanks + "Linking Table: 4 order item...",
                            kBlanks + "Linking Table: 5 missing...",
                            "Link complete.",
                        }));
    // There is one processEvents round per ticked node, missing included, and the last progress
    // report has done equal to total.
    EXPECT_EQ(eventRounds, 5);
    EXPECT_EQ(progress.back(), std::make_pair(5, 5));
    // Only the output is left: the working file was renamed over the old output, not left beside
    // it.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.mdb"});
    // No log line reports a failure, not even for the table the source lacks.
    for (const auto& line : log.lines) EXPECT_EQ(line.find("Unable"), std::string::npos) << line;

    auto db = engine::Database::open(output);
    EXPECT_EQ(db->querySql("customer"), "SELECT [cust_id], [name], [cust_id] AS A1_UniqueKey FROM z_customer");
    // Matched letter case aside; the tree's name names the link and the query.
    EXPECT_EQ(db->querySql("ORDER_LINE"),
              "SELECT [order_id], [line_no], [qty], trim(str([order_id]))+space(1)+trim(str([line_no]))"
              "+space(1) AS A1_UniqueKey FROM z_ORDER_LINE");
    EXPECT_EQ(db->querySql("note"), "SELECT [txt] FROM z_note");
    // An unticked table gets neither a query nor a link.
    EXPECT_THROW(db->querySql("rate"), engine::EngineError);
    EXPECT_FALSE(db->hasTableDef("z_rate"));
    // A worked key: order_id 12 and line_no 1 give trim(str(12)) "12", a blank, "1" and a trailing
    // blank, so the key is "12 1 ".
    EXPECT_EQ(readRows(*db, "SELECT order_id, line_no, qty, A1_UniqueKey FROM ORDER_LINE ORDER BY 1, 2"),
              (Rows{{"1", "1", "5", "1 1 "}, {"1", "2", "7", "1 2 "}, {"12", "1", "3", "12 1 "}}));
    EXPECT_EQ(readRows(*db, "SELECT A1_UniqueKey FROM \"order item\""), (Rows{{"3 "}}));
}

// A source column named A1_UniqueKey refuses the key query: the plain query
// stands, and the table counts as incomplete, as its key is not there.
TEST_F(LinkRunTest, ARefusedKeyQueryCountsTheTableIncomplete) {
    const std::string output = dir / "out.mdb";
    sources = Sources{{{"clash", {"id", "A1_UniqueKey"}}, {"customer", {"cust_id", "name"}}}};
    // The view is rebuilt so that its names follow the new tables.
    sourceView = sources.view();
    tick({{"clash", 1}, {"customer", 1}});
    auto result = run(output);
    EXPECT_TRUE(result.outputReplaced);
    EXPECT_EQ(result.linkErrors, "");
    EXPECT_EQ(result.incompleteTables, std::vector<std::string>{"clash"});
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines.back(), "No key query for: clash");
}

// A re-link keeps the write settings of the output it replaces, for the
// tables it links again; it never turns writes on or off by itself.
TEST_F(LinkRunTest, ReplacingAnOutputCarriesItsWriteSettingsOver) {
    const std::string output = dir / "out.mdb";
    tick({{"customer", 1}, {"note", 1}, {"rate", 1}});
    ASSERT_TRUE(run(output).outputReplaced);
    {
        auto db = engine::Database::open(output);
        // A fresh output has an empty options table and no updatable property. These are the two
        // catalogue tables read back below.
        EXPECT_EQ(readRows(*db, "SELECT count(*) FROM ovd_table_options"), (Rows{{"0"}}));
        EXPECT_EQ(readRows(*db, "SELECT count(*) FROM ovd_properties WHERE name = 'updatable'"), (Rows{{"0"}}));
        // Writes the settings straight into the file through SQLite: a global value, plus
        // per-table values for z_customer, z_NOTE (in another letter case) and z_rate.
        ASSERT_EQ(sqlite3_exec(db->handle(),
                               "INSERT INTO ovd_properties VALUES ('updatable', 'false');"
                               "INSERT INTO ovd_table_options VALUES ('z_customer', 'updatable', 'true');"
                               "INSERT INTO ovd_table_options VALUES ('z_NOTE', 'updatable', 'false');"
                               "INSERT INTO ovd_table_options VALUES ('z_rate', 'updatable', 'true');",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        db->close();
    }
    // rate is now unticked, so its link is not made again.
    tick({{"customer", 1}, {"note", 1}, {"rate", 0}});
    auto result = run(output);
    ASSERT_TRUE(result.outputReplaced) << result.replaceError;
    auto db = engine::Database::open(output);
    EXPECT_EQ(readRows(*db, "SELECT value FROM ovd_properties WHERE name = 'updatable'"), (Rows{{"false"}}));
    // Only the relinked tables keep their options. z_NOTE comes back under the new link's name,
    // z_note, and z_rate's option is dropped with its link.
    EXPECT_EQ(readRows(*db, "SELECT table_name, value FROM ovd_table_options ORDER BY 1"),
              (Rows{{"z_customer", "true"}, {"z_note", "false"}}));

    // An old output whose settings cannot be read stays in place.
    const std::string locked = dir / "locked.mdb";
    fs::copy_file(output, locked);
    // A second connection holds an exclusive lock. The run can then neither read the old file's
    // settings nor replace it.
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(locked.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE", nullptr, nullptr, nullptr),
              SQLITE_OK);
    auto refused = run(locked);
    // The lock is released only after the run, so the whole run meets the locked file.
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_FALSE(refused.outputReplaced);
    // (The output-path rule reads its catalogue first, and says so.)
    EXPECT_EQ(refused.replaceError, "Output path refused: " + locked + " (cannot be read: database is locked)");
}

// An empty path returns before doing anything at all: no status, log line, event round or file.
TEST_F(LinkRunTest, EmptyOutputPathEndsAtOnce) {
    tick({{"customer", 1}});
    auto result = run("");
    EXPECT_FALSE(result.ran);
    EXPECT_FALSE(result.outputReplaced);
    EXPECT_TRUE(statuses.empty());
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(eventRounds, 0);
    EXPECT_TRUE(dir.entries().empty());
}

TEST_F(LinkRunTest, NothingTickedReplacesTheOutputWithAnEmptyDatabase) {
    const std::string output = dir / "out.mdb";
    linktest::makeOldOutput(output);
    tick({{"customer", 0}});
    // A null sources pointer stands for not being logged on. Only the log hook is set, and the run
    // still completes with every other hook left empty.
    input.sources = nullptr;  // not logged on
    link::LinkRunHooks hooks;
    hooks.log = log.fn();
    input.outputPath = output;
    input.tree = &tree;
    auto result = link::runLink(input, hooks);
    EXPECT_TRUE(result.outputReplaced);
    EXPECT_TRUE(log.lines.empty());
    auto db = engine::Database::open(output);
    // The replaced output holds no link, and the old output's content is gone.
    EXPECT_FALSE(db->hasTableDef("z_customer"));
    EXPECT_TRUE(temporaryFiles().empty());
}

TEST_F(LinkRunTest, OutputWithoutFolderIsBuiltInTheCurrentFolder) {
    const fs::path before = fs::current_path();
    // A relative output path resolves against the current folder. The folder is restored straight
    // after the run, before any check can end the test.
    fs::current_path(dir.path());
    tick({{"note", 1}});
    auto result = run("Link.mdb");
    fs::current_path(before);
    EXPECT_TRUE(result.outputReplaced);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"Link.mdb"});
}

TEST_F(LinkRunTest, UnreachableSourceReportsTheFailedStepWithoutThePassword) {
    const std::string output = dir / "out.mdb";
    tick({{"customer", 1}});
    input.username = "clerk";
    // The password holds a ";". The log must still show the connect string with the password as
    // eight asterisks, whatever its length.
    auto result = run(output, "ovd_no_such_dsn", "s3cret;x");

    ASSERT_EQ(log.lines.size(), 7u);
    const std::string& head = log.lines[0];
    // Step 2 failed. Only this head line goes into linkErrors, ending in CR LF, and the lines
    // after it add detail to the log alone.
    EXPECT_TRUE(startsWith(head, "2 Unable to Link table:customer ")) << head;
    EXPECT_EQ(result.linkErrors, head + "\r\n");
    EXPECT_EQ(log.lines[1], "ODBC;dsn=ovd_no_such_dsn;uid=clerk;pwd=********;");
    EXPECT_EQ(log.lines[2], "2:customer");
    EXPECT_EQ(log.lines[3], "cust_id");
    EXPECT_EQ(log.lines[4], "name");
    EXPECT_EQ(log.lines[5], "No indexes for: z_customer");
    // The table ends without its query: told once more, and counted.
    EXPECT_EQ(log.lines[6], "No readable query for: customer");
    EXPECT_EQ(result.incompleteTables, std::vector<std::string>{"customer"});
    for (const auto& line : log.lines) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    // The run itself went through: an output without the table.
    EXPECT_TRUE(result.outputReplaced);
    EXPECT_EQ(statuses.back(), "Link complete.");
}

TEST_F(LinkRunTest, MissingTemporaryDatabaseFailsEveryStepAndKeepsTheOutput) {
    // A file where the output's folder should be: nothing can be made there.
    writeFile(dir / "blocker", "a file, not a folder");
    const std::string output = dir / "blocker/out.mdb";
    tick({{"note", 1}, {"customer", 1}});
    input.username = "clerk";

    auto result = run(output, linktest::kSourceDsn, "pw");

    EXPECT_TRUE(result.ran);
    EXPECT_FALSE(result.outputReplaced);
    EXPECT_FALSE(result.replaceError.empty());
    EXPECT_EQ(statuses.back(), "Link complete.");
    ASSERT_FALSE(log.lines.empty());
    // Named by the path as typed, with the reason; the temporary name only in the log.
    EXPECT_EQ(result.replaceError, "Unable to create output database: " + output + ": Not a directory");
    EXPECT_TRUE(startsWith(log.lines[0], result.replaceError + " (temporary file " + dir.path() + "/blocker/OVD_TMP"))
        << log.lines[0];

    // Per table: three step reports, each with its connect string, its short
    // label and the column lines, then the key query's own line.
    std::vector<std::string> expected;
    std::string errors;
    size_t at = 1;
    for (const auto& [table, columns] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"note", {"txt"}}, {"customer", {"cust_id", "name"}}}) {
        // Every one of the three steps fails for each table, in step order.
        for (const std::string step : {"1", "2", "3"}) {
            ASSERT_LT(at, log.lines.size());
            const std::string head = log.lines[at];
            EXPECT_TRUE(startsWith(head, step + " Unable to Link table:" + table + " ")) << head;
            errors += head + "\r\n";
            expected.push_back(head);
            expected.push_back("ODBC;dsn=" + std::string(linktest::kSourceDsn) + ";uid=clerk;pwd=********;");
            expected.push_back(step + ":" + table);
            for (const auto& c : columns) expected.push_back(c);
            // Each report takes a head, a connect string, a "step:table" label and one line per
            // column. For note that is 3 + 1 = 4 lines per step, so 12 lines, then the one "No
            // indexes" line.
            at += 3 + columns.size();
        }
        expected.push_back("No indexes for: z_" + table);
        ++at;
    }
    EXPECT_EQ(std::vector<std::string>(log.lines.begin() + 1, log.lines.end()), expected);
    EXPECT_EQ(result.linkErrors, errors);
}

// One kind of obstacle at the output path. name names the test instance, problem is the reason
// expected in the refusal, and make builds the obstacle.
struct OutputTarget {
    const char* name;
    const char* problem;
    void (*make)(const std::string& path);  // what stands at the output path
    const char* suffix;                     // appended to the path handed to the run
};
// Lets gtest print a case by its name instead of by its raw bytes.
void PrintTo(const OutputTarget& t, std::ostream* os) { *os << t.name; }

class OutputTargets : public LinkRunTest, public ::testing::WithParamInterface<OutputTarget> {};

// Anything but a regular file (or nothing) at the output path is left alone:
// nothing is built, nothing is renamed over it.
TEST_P(OutputTargets, AreRefusedAndLeftAlone) {
    const std::string output = dir / "out.mdb";
    GetParam().make(output);
    // symlink_status does not follow links, so a symbolic link is recorded as a link rather than
    // as its target.
    const auto before = fs::symlink_status(output).type();
    // Only a regular file has bytes to compare afterwards.
    const std::string bytes = before == fs::file_type::regular ? readFile(output) : std::string();
    tick({{"customer", 1}});

    auto result = run(output + GetParam().suffix);

    EXPECT_FALSE(result.outputReplaced);
    EXPECT_EQ(result.replaceError,
              "Output path refused: " + output + GetParam().suffix + " (" + GetParam().problem + ")");
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines.back(), result.replaceError);
    // The obstacle is still the same kind of thing: not deleted, not replaced, not renamed over.
    EXPECT_EQ(fs::symlink_status(output).type(), before);
    if (before == fs::file_type::regular) {
        EXPECT_EQ(readFile(output), bytes);
    }
    // A refused path leaves no working file either.
    EXPECT_TRUE(temporaryFiles().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, OutputTargets,
    ::testing::Values(
        OutputTarget{"Folder", "a folder", [](const std::string& p) { fs::create_directory(p); }, ""},
        OutputTarget{"Fifo", "not a regular file", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }, ""},
        OutputTarget{"Symlink", "a symbolic link",
                     [](const std::string& p) {
                         // The link points at a regular file with content. The link itself is the
                         // obstacle, not its target.
                         writeFile(p + ".real", "old");
                         fs::create_symlink(p + ".real", p);
                     },
                     ""},
        OutputTarget{"TrailingSlash", "names a folder", [](const std::string&) {}, "/"},
        OutputTarget{"TextFile", "not an output database of this program",
                     [](const std::string& p) { writeFile(p, "notes\n"); }, ""},
        OutputTarget{"EmptyFile", "not an output database of this program",
                     [](const std::string& p) { writeFile(p, ""); }, ""},
        OutputTarget{"Program", "not an output database of this program",
                     [](const std::string& p) { fs::copy_file("/proc/self/exe", p); }, ""},
        // A data source's own database: an SQLite file without our catalogue.
        OutputTarget{"OtherDatabase", "not an output database of this program",
                     [](const std::string& p) {
                         sqlite3* db = nullptr;
                         sqlite3_open(p.c_str(), &db);
                         sqlite3_exec(db, "CREATE TABLE customer(id INTEGER PRIMARY KEY); INSERT INTO customer VALUES (1)",
                                      nullptr, nullptr, nullptr);
                         sqlite3_close(db);
                     },
                     ""},
        // A file that names one catalogue table but not the other is still no output.
        OutputTarget{"HalfCatalogue", "not an output database of this program",
                     [](const std::string& p) {
                         sqlite3* db = nullptr;
                         sqlite3_open(p.c_str(), &db);
                         // The file has ovd_properties but no ovd_table_options, the second
                         // catalogue table that outputs carry.
                         sqlite3_exec(db, "CREATE TABLE ovd_properties(name, value)", nullptr, nullptr, nullptr);
                         sqlite3_close(db);
                     },
                     ""}),
    [](const auto& c) { return std::string(c.param.name); });

// An old output the user may not write (mode 0444) is refused like any other
// file that is not the user's to replace, though the folder would let the
// rename through. Checked as an ordinary user: root may write anything.
TEST(OutputPathRule, ReadOnlyOutputIsRefusedForAnOrdinaryUser) {
    linktest::ScratchDir dir;
    const std::string output = dir / "old.mdb";
    // A genuine old output, so only its permissions can cause the refusal.
    linktest::makeOldOutput(output);
    ::chmod(output.c_str(), 0444);
    const uid_t nobody = 65534;
    // An ordinary user is checked directly. Under root, permission checks do not apply, so a child
    // process has to drop to another user.
    if (::geteuid() != 0) {
        EXPECT_EQ(link::outputPathProblem(output).value_or("none"), "not writable: Permission denied");
    } else {
        // Both the folder and the file are handed to that uid, so the file is the child's own and
        // only its mode blocks writing.
        ASSERT_EQ(::chown(dir.path().c_str(), nobody, nobody), 0);
        ASSERT_EQ(::chown(output.c_str(), nobody, nobody), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Supplementary groups and the gid go first, because after setresuid the child no
            // longer has the right to change them. Exit code 3 reports that the switch failed.
            if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
                ::setresuid(nobody, nobody, nobody) != 0)
                ::_exit(3);
            // The child ends with _exit, so it runs none of the parent's test teardown or exit
            // handlers.
            const auto why = link::outputPathProblem(output);
            ::_exit(why == std::optional<std::string>("not writable: Permission denied") ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not refused as expected, 3: could not become an ordinary user";
    }
    // Writable again, and the runner's own, it is an output the user may replace.
    ::chmod(output.c_str(), 0644);
    // Hands the file back to the runner. With mode 0644 and the runner as owner, no problem is
    // reported.
    ASSERT_EQ(::chown(output.c_str(), ::geteuid(), ::getegid()), 0);
    EXPECT_EQ(link::outputPathProblem(output), std::nullopt);
}

// The source goes away after the first table: every later table fails the
// same way, or the connection is gone. The run must not publish an output
// without them. An SQLite source's file stops being a database; a server ends
// every session of the source database, as when it is stopped or restarted.
enum class LostKind { SQLite, PostgreSQL, MariaDB };
void PrintTo(LostKind k, std::ostream* os) {
    *os << (k == LostKind::SQLite ? "SQLite" : k == LostKind::PostgreSQL ? "PostgreSQL" : "MariaDB");
}

class SourceLost : public LinkRunTest, public ::testing::WithParamInterface<LostKind> {
protected:
    // `where`: the SQLite file, or the server's name of the database.
    void goAway(const std::string& where) {
        // Shared ODBC settings, which hold the server addresses and credentials used to end
        // sessions.
        auto& config = testsupport::OdbcConfig::get();
        switch (GetParam()) {
        // 8192 bytes of 'x' overwrite the file, so the source no longer opens it as a database.
        case LostKind::SQLite: writeFile(where, std::string(8192, 'x')); return;  // no longer a database
        case LostKind::PostgreSQL:
            // Runs from the postgres database and ends every backend connected to the source
            // database.
            config.runPostgresSql("postgres", "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" +
                                                  where + "'");
            return;
        case LostKind::MariaDB: {
            // The server's own client lists the sessions and ends each.
            const std::string client = "MYSQL_PWD='" + config.mariaPassword() +
                                       "' mariadb --no-defaults -N -B --protocol=TCP -h " + config.mariaHost() + " -P " +
                                       config.mariaPort() + " -u " + config.mariaUser();
            // -N and -B print bare rows, so the first client outputs one "KILL id;" per session.
            // The second client reads those rows and runs them.
            const std::string cmd = client + " -e \"SELECT CONCAT('KILL ', id, ';') FROM information_schema.processlist "
                                             "WHERE db = '" + where + "'\" | " + client;
            ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        }
        }
    }
};

TEST_P(SourceLost, KeepsTheOldOutput) {
    auto& config = testsupport::OdbcConfig::get();
    const std::string tables = "CREATE TABLE a (x integer PRIMARY KEY);\n"
                               "CREATE TABLE b (x integer PRIMARY KEY);\n"
                               "CREATE TABLE c (x integer PRIMARY KEY);";
    std::string database;
    // Three one-column tables. The run must link the first and then lose the source for the rest.
    sources = Sources{{{"a", {"x"}}, {"b", {"x"}}, {"c", {"x"}}}};
    switch (GetParam()) {
    case LostKind::SQLite:
        database = config.addSqliteDsn("ovd_lost_lite", tables);
        input.dsn = "ovd_lost_lite";
        break;
    case LostKind::PostgreSQL:
        OVD_REQUIRE_POSTGRES();
        config.addPostgresDsn("ovd_lost_pg", "ovd_lost", tables);
        database = config.pgDatabaseName("ovd_lost");
        // PostgreSQL lists the tables under their schema, so the source names carry "public.".
        sources = Sources{{{"public.a", {"x"}}, {"public.b", {"x"}}, {"public.c", {"x"}}}};
        input.dsn = "ovd_lost_pg";
        input.username = config.pgUser();
        input.password = config.pgPassword();
        break;
    case LostKind::MariaDB:
        OVD_REQUIRE_MARIADB();
        config.addMariaDsn("ovd_lost_ma", "ovd_lost", tables);
        database = config.mariaDatabaseName("ovd_lost");
        input.dsn = "ovd_lost_ma";
        input.username = config.mariaUser();
        input.password = config.mariaPassword();
        break;
    }
    sourceView = sources.view();
    tick({{"a", 1}, {"b", 1}, {"c", 1}});
    const std::string output = dir / "out.mdb";
    linktest::makeOldOutput(output);
    const std::string previous = readFile(output);
    link::LinkRunHooks hooks;
    hooks.log = log.fn();
    int round = 0;
    // The second round happens after the first table is linked, so the source disappears between
    // tables.
    hooks.processEvents = [&] {
        if (++round == 2) goAway(database);
    };
    input.outputPath = output;
    input.tree = &tree;
    input.sources = &sourceView;

    auto result = link::runLink(input, hooks);

    EXPECT_FALSE(result.outputReplaced);
    EXPECT_TRUE(startsWith(result.replaceError, "Lost the connection to the data source: ")) << result.replaceError;
    // The error must be a single line, with neither CR nor LF.
    EXPECT_EQ(result.replaceError.find_first_of("\r\n"), std::string::npos) << "one line: " << result.replaceError;
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines.back(), result.replaceError);
    // The old output keeps its exact bytes.
    EXPECT_EQ(readFile(output), previous);
    EXPECT_TRUE(temporaryFiles().empty());
}

INSTANTIATE_TEST_SUITE_P(Sources, SourceLost,
                         ::testing::Values(LostKind::SQLite, LostKind::PostgreSQL, LostKind::MariaDB),
                         [](const auto& c) { return ::testing::PrintToString(c.param); });

// The output holds the source password: a new one and a replaced one are
// owner-only, whatever mode the replaced file had (someone else may have
// put it there to read the password).
TEST_F(LinkRunTest, NewAndReplacedOutputsAreOwnerOnly) {
    // An old output readable by its group, one writable by all, and one that does not exist yet.
    const std::string shared = dir / "shared.mdb", open = dir / "open.mdb", fresh = dir / "fresh.mdb";
    linktest::makeOldOutput(shared);
    ::chmod(shared.c_str(), 0640);
    linktest::makeOldOutput(open);
    ::chmod(open.c_str(), 0666);
    tick({{"note", 1}});
    for (const auto& output : {shared, open, fresh}) {
        ASSERT_TRUE(run(output).outputReplaced) << output;
        struct stat st {};
        ::stat(output.c_str(), &st);
        // Masking with 07777 keeps the setuid, setgid and sticky bits too, so exactly owner read
        // and write must remain.
        EXPECT_EQ(st.st_mode & 07777, 0600u) << output;
    }
}

TEST_F(LinkRunTest, StoppedRunRemovesItsFileAndKeepsTheOutput) {
    const std::string output = dir / "out.mdb";
    linktest::makeOldOutput(output);
    const std::string previous = readFile(output);
    tick({{"customer", 1}, {"note", 1}, {"rate", 1}});
    link::LinkRunHooks hooks;
    hooks.log = log.fn();
    int asked = 0;
    std::vector<std::string> duringRun;
    // Takes a snapshot of the working files while the run is between tables, as it is only visible
    // then.
    hooks.processEvents = [&] { duringRun = temporaryFiles(); };
    // The first check lets table one through and the second asks to stop. asked staying at 2 shows
    // that stopRequested is not called again after a stop.
    hooks.stopRequested = [&] { return ++asked == 2; };  // Cancel pressed while the second table comes up
    input.outputPath = output;
    input.dsn = linktest::kSourceDsn;
    input.tree = &tree;
    input.sources = &sourceView;

    auto result = link::runLink(input, hooks);

    EXPECT_TRUE(result.stopped);
    EXPECT_FALSE(result.outputReplaced);
    EXPECT_EQ(asked, 2);
    // Mid-run exactly one working file exists, under the temporary name, beside the old output.
    EXPECT_EQ(duringRun.size(), 1u) << "the run builds under a temporary name";
    EXPECT_EQ(readFile(output), previous);
    EXPECT_TRUE(temporaryFiles().empty());
}

// A run killed mid-way (kill -9) leaves its temporary file; the next run
// over the same output removes it, and only it: a file of a run still
// building (its lock held) and a file merely named alike stay.
TEST_F(LinkRunTest, NextRunRemovesTheTemporaryFileOfAKilledRun) {
    const std::string output = dir / "out.mdb";
    tick({{"customer", 1}, {"note", 1}});
    // The child is killed at its first event round, so none of the run's clean-up can execute. Its
    // _exit(0) is reached only if runLink returned, which the check below rejects.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        link::LinkRunHooks hooks;
        hooks.processEvents = [] { ::raise(SIGKILL); };
        input.outputPath = output;
        input.dsn = linktest::kSourceDsn;
        input.tree = &tree;
        input.sources = &sourceView;
        link::runLink(input, hooks);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Only a death by SIGKILL counts, so a child that finished normally fails the test.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    const std::vector<std::string> left = temporaryFiles();
    ASSERT_EQ(left.size(), 1u) << "the killed run left its file";

    // Named like a working file and kept under an exclusive flock for the whole next run, standing
    // for a run still building.
    const std::string running = dir / "OVD_TMP20261213101112_RunningRun01.mdb";
    writeFile(running, "a run still building");
    const int held = ::open(running.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // Shares the OVD_TMP prefix but not the shape of temporaryPath's names, which have fourteen
    // digits and "_" after the prefix.
    const std::string alike = dir / "OVD_TMP_notes.mdb";
    writeFile(alike, "not ours");

    auto result = run(output);
    ::close(held);

    EXPECT_TRUE(result.outputReplaced) << result.replaceError;
    std::vector<std::string> after = temporaryFiles();
    std::sort(after.begin(), after.end());
    // Of the three leftovers, only the killed run's file is gone.
    EXPECT_EQ(after, (std::vector<std::string>{"OVD_TMP20261213101112_RunningRun01.mdb", "OVD_TMP_notes.mdb"}));
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(),
                        "Removed the temporary file of an earlier run that did not finish: " + dir / left[0]),
              log.lines.end());
}

TEST_F(LinkRunTest, TwoRunsIntoOneFolderAtOnceBothComplete) {
    // A second run starts while the first is under way, within the same second.
    const std::string first = dir / "first.mdb", second = dir / "second.mdb";
    tick({{"customer", 1}});
    link::LinkRunResult inner;
    connection::TableTree innerTree;
    innerTree.addUpperNodes(linktest::kSourceDsn, "Link Checked Tables");
    innerTree.addTable("note", 1);
    link::LinkRunHooks hooks;
    hooks.log = log.fn();
    // The inner run starts inside the outer run's event round, in the same folder and most likely
    // the same second. The two working names can then differ only in their unique part.
    hooks.processEvents = [&] {
        // Copied when the hook fires, so it carries the fields the outer run was given.
        link::LinkRunInput other = input;
        other.outputPath = second;
        other.tree = &innerTree;
        link::LinkRunHooks quiet;
        quiet.log = log.fn();
        inner = link::runLink(other, quiet);
    };
    input.outputPath = first;
    input.dsn = linktest::kSourceDsn;
    input.tree = &tree;
    input.sources = &sourceView;

    auto outer = link::runLink(input, hooks);

    EXPECT_TRUE(inner.outputReplaced) << inner.replaceError;
    EXPECT_TRUE(outer.outputReplaced) << outer.replaceError;
    EXPECT_TRUE(engine::Database::open(first)->hasTableDef("z_customer"));
    EXPECT_TRUE(engine::Database::open(second)->hasTableDef("z_note"));
    EXPECT_TRUE(temporaryFiles().empty());
}

TEST_F(LinkRunTest, CounterStopsAt32767) {
    tree.removeAll();
    // Two nodes more than 32767, to show the numbering stays at that largest value after reaching
    // it.
    const int n = 32769;
    for (int i = 1; i <= n; ++i) tree.addTable("t" + std::to_string(i), 1);
    auto result = run(dir / "out.mdb");
    // One status per node plus "Link complete.".
    ASSERT_EQ(statuses.size(), static_cast<size_t>(n) + 1);
    EXPECT_EQ(statuses[32765], kBlanks + "Linking Table: 32766 t32766...");
    EXPECT_EQ(statuses[32766], kBlanks + "Linking Table: 32767 t32767...");
    // From the 32768th table on, the number shown stays 32767 while the name goes on changing.
    EXPECT_EQ(statuses[32767], kBlanks + "Linking Table: 32767 t32768...");
    EXPECT_EQ(statuses[32768], kBlanks + "Linking Table: 32767 t32769...");
    EXPECT_TRUE(result.outputReplaced);
}

// Two owners' tables with one short name, both matched to one ticked node:
// the first in list order is linked, the second fails at step 2, and the log
// ends with which is which.
TEST_F(LinkRunTest, TwoOwnersOfOneTableNameOnPostgres) {
    OVD_REQUIRE_POSTGRES();
    auto& config = testsupport::OdbcConfig::get();
    config.addPostgresDsn("ovd_link_pg", "ovd_link", R"sql(
        CREATE SCHEMA sales;
        CREATE TABLE public.orders (id integer PRIMARY KEY, what varchar(20));
        INSERT INTO public.orders VALUES (1, 'pub');
        CREATE TABLE sales.orders (id integer PRIMARY KEY, total integer);
        INSERT INTO sales.orders VALUES (2, 40);
    )sql");
    // Both tables have the short name orders. The node ORDERS matches both, in list order.
    sources = Sources{{{"public.orders", {"id", "what"}}, {"sales.orders", {"id", "total"}}}};
    sourceView = sources.view();
    input.username = config.pgUser();
    tick({{"ORDERS", 1}});
    const std::string output = dir / "out.mdb";

    auto result = run(output, "ovd_link_pg", config.pgPassword());

    ASSERT_TRUE(result.outputReplaced);
    auto db = engine::Database::open(output);
    // The expression for an integer key column: the number as trimmed text, then a blank.
    const std::string key = "trim(str([id]))+space(1)";
    const std::vector<std::string> trace = {
        "Inside expression for: ORDERS with columns:+id", "Only 1 index field", "T1:[id]",
        "type=" + std::to_string(db->field("z_ORDERS", "id").type) + "  0", "expression=" + key};
    // Trace of the first table (5 lines), failure report for the second (head, connect string,
    // label and two columns: 5), its trace with the refusal and the plain-query line (7), and the
    // twin summary (1).
    ASSERT_EQ(log.lines.size(), 5u + 5u + 7u + 1u) << ::testing::PrintToString(log.lines);
    EXPECT_EQ(std::vector<std::string>(log.lines.begin(), log.lines.begin() + 5), trace);
    // The second link fails at step 2 because the link name z_ORDERS is already taken.
    const std::string taken = "2 Unable to Link table:ORDERS " + std::to_string(engine::kObjectExists) + " ";
    EXPECT_TRUE(startsWith(log.lines[5], taken)) << log.lines[5];
    EXPECT_EQ(result.linkErrors, log.lines[5] + "\r\n");
    EXPECT_EQ(log.lines[6], "ODBC;dsn=ovd_link_pg;uid=" + config.pgUser() + ";pwd=********;");
    EXPECT_EQ(log.lines[7], "2:sales.orders");
    EXPECT_EQ(log.lines[8], "id");
    EXPECT_EQ(log.lines[9], "total");
    // The second table's key trace matches the first's, since both key columns are integers named
    // id.
    EXPECT_EQ(std::vector<std::string>(log.lines.begin() + 10, log.lines.begin() + 15), trace);
    EXPECT_TRUE(startsWith(log.lines[15], "Unable to create index =" + std::to_string(engine::kObjectExists) + " "))
        << log.lines[15];
    EXPECT_EQ(log.lines[15].substr(log.lines[15].size() - (" ORDERS " + key).size()), " ORDERS " + key);
    EXPECT_EQ(log.lines[16], "Creating table without index anyway for: ORDERS");
    EXPECT_EQ(log.lines[17],
              "Table ORDERS is in the data source more than once: linked from public.orders; not linked: sales.orders");
    ASSERT_EQ(result.twins.size(), 1u);
    EXPECT_EQ(result.twins[0].linkedFrom, "public.orders");
    EXPECT_EQ(result.twins[0].notLinked, (std::vector<std::string>{"sales.orders"}));

    // The output holds the first owner's table, with its columns and rows.
    EXPECT_EQ(db->querySql("ORDERS"), "SELECT [id], [what], " + key + " AS A1_UniqueKey FROM z_ORDERS");
    EXPECT_EQ(readRows(*db, "SELECT id, what, A1_UniqueKey FROM ORDERS"), (Rows{{"1", "pub", "1 "}}));
}

TEST(LinkNames, PathsAndThePrefixCheck) {
    std::tm t{};
    // tm_year counts from 1900 and tm_mon from 0. The temporary name writes the full year and the
    // month counted from 1.
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 14;
    t.tm_min = 7;
    t.tm_sec = 9;
    // The working name is the output's folder, then OVD_TMP, fourteen digits in the order year,
    // month, day, hour, minute, second, then "_", the unique part and ".mdb". A bare file name
    // gets a bare working name.
    EXPECT_EQ(link::temporaryPath("/srv/data/Link.mdb", t, "a1B2"), "/srv/data/OVD_TMP20240305140709_a1B2.mdb");
    EXPECT_EQ(link::temporaryPath("Link.mdb", t, "a1B2"), "OVD_TMP20240305140709_a1B2.mdb");
    const std::string unique = link::uniqueNamePart();
    // Twelve letters or digits, and two calls give different parts.
    EXPECT_EQ(unique.size(), 12u);
    EXPECT_EQ(unique.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
              std::string::npos);
    EXPECT_NE(unique, link::uniqueNamePart());
    EXPECT_EQ(link::fnFileName("/srv/data/Link.mdb"), "Link.mdb");
    EXPECT_EQ(link::fnFileName("Link.mdb"), "Link.mdb");
    // The file name is the text after the last "/", so a path ending in "/" gives an empty name.
    EXPECT_EQ(link::fnFileName("/srv/data/"), "");

    // Empty, letters, digits, blanks and "_" pass, and each punctuation sign tried is refused. A
    // prefix with a blank passes here, though the key query built with it is later refused.
    const std::map<std::string, bool> prefixes = {
        {"", true}, {"ACME", true}, {"AC ME", true}, {"AC_ME", true}, {"x9", true},
        {"AC-ME", false}, {"A\"B", false}, {"a\\b", false}, {"a`b", false}, {"it's", false},
        {"a.b", false}, {"<", false},
    };
    for (const auto& [prefix, allowed] : prefixes) EXPECT_EQ(link::prefixAllowed(prefix), allowed) << prefix;
    EXPECT_EQ(link::prefixRefusalMessage(),
              "Invalid character found in Prefix.\r\n"
              "Please remove all $@'!#%^&*()-+={}[]|\\:;,.?/~`<>\" characters and try again.");

    linktest::ScratchDir dir;
    writeFile(dir / "f", "x");
    EXPECT_TRUE(link::fnFileExists(dir / "f"));
    // fnFileExists is true only for an existing non-folder: a folder and a missing name both give
    // false.
    EXPECT_FALSE(link::fnFileExists(dir.path()));
    EXPECT_FALSE(link::fnFileExists(dir / "none"));
}

}  // namespace
