// The command line's option commands end to end: build/ovdlink runs as a
// subprocess (copied into a folder of its own) against the SQLite ODBC
// fixture; definitions it writes are then loaded by the form as the window
// loads them.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <regex>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include "app/frm_link.hpp"
#include "app/globals.hpp"
#include "app_test_support.hpp"
#include "definition/definition_format.hpp"
#include "definition/scramble.hpp"
#include "support/odbc_fixture.hpp"

namespace ovd::apptest {
namespace {

namespace fs = std::filesystem;

// The fixture source for the listing and writing cases. The quoted "order notes" shows that a name
// with a space is listed and saved as it stands.
const char* const kCliSql = R"(
CREATE TABLE customers (code TEXT PRIMARY KEY, name TEXT);
CREATE TABLE orders (id INTEGER PRIMARY KEY, code TEXT);
CREATE TABLE "order notes" (note_id INTEGER PRIMARY KEY, body TEXT);
)";
// The tables in the order the tree shows them (the driver's order).
const char* const kCliTables = "customers\norders\norder notes\n";

// What File > Save would have written for the data source OvdCliSales.
struct Saved {
    // The fields of a definition that the cases vary; the data source is always OvdCliSales.
    std::string user, password, output;
    std::vector<std::string> tables;
};

// One command line: {dir} in an argument or in an env entry stands for the
// test's work folder, {bin} for the program's folder.
struct CliCase {
    const char* name;
    std::vector<std::string> args;
    // These entries take the form NAME=value. run places its own bare names ahead of them, so a
    // case's setting of, for example, OVD_PASSWORD comes after the one that clears it.
    std::vector<std::string> env;
    std::string input;           // standard input
    // The expected exit status: 0 on success, and 2 for every usage error or failure in these
    // cases.
    int status;
    std::string out;             // expected standard output ("*" = not checked)
    std::string err;             // a regular expression the whole of standard error matches
    const char* writes = "";     // a file the command must leave, as File > Save writes `expect`
    // Read only when writes names a file.
    Saved expect = {};
};

// Shows the case's name instead of the struct's bytes in gtest messages.
void PrintTo(const CliCase& c, std::ostream* os) { *os << c.name; }

// The bytes of a definition file as File > Save writes it.
std::string definitionBytes(const Saved& saved) {
    definition::LinkDefinition def;
    def.dsn = "OvdCliSales";
    def.username = saved.user;
    def.password = saved.password;
    def.output = saved.output;
    def.tables = saved.tables;
    return definition::fnComposeDefinition(def) + "\r\n";
}

// A definition file opened in the form as the window opens one (the form
// logs on); the current definition path is put back afterwards.
struct LoadedForm {
    // savedFile is initialised before the body changes app::strDefinitionFile. Form_Load runs
    // first, then ovdload reads the path just set.
    explicit LoadedForm(const std::string& path) : savedFile(app::strDefinitionFile) {
        form.Form_Load();
        app::strDefinitionFile = path;
        form.ovdload();
    }
    // Puts back the global path so that later tests see what was there before.
    ~LoadedForm() { app::strDefinitionFile = savedFile; }
    // A copy would restore the global path twice, and its form would still refer to the original's
    // platform.
    LoadedForm(const LoadedForm&) = delete;
    LoadedForm& operator=(const LoadedForm&) = delete;

    std::string savedFile;
    // Declared before form, so it is built first and outlives the form that refers to it.
    FakePlatform platform;
    app::FrmLink form{platform};
};

class CommandLineTest : public ::testing::TestWithParam<CliCase> {
protected:
    // Both data sources are registered once for the suite. OvdCliBroken names a file in a folder
    // that does not exist, so logging on to it fails.
    static void SetUpTestSuite() {
        auto& cfg = testsupport::OdbcConfig::get();
        cfg.addSqliteDsn("OvdCliSales", kCliSql);
        cfg.addSqliteDsnForFile("OvdCliBroken", "/nonexistent/folder/none.db");
    }
    void SetUp() override {
        const std::string built = binaryDir() + "/ovdlink";
        ASSERT_TRUE(fileExists(built)) << built;
        exe = bin / "ovdlink";
        fs::copy_file(built, exe);
        // Sets the mode to owner read, write and execute, replacing whatever mode the copy
        // carried.
        fs::permissions(exe, fs::perms::owner_all);
        ASSERT_FALSE(definition::BuildScrambleKey().has_value());
    }
    // Replaces every occurrence of each placeholder. The search resumes after the inserted text,
    // so a value that happened to contain the key would not loop. For example, "{dir}/a {dir}/b"
    // becomes two paths under the work folder.
    std::string expand(std::string s) const {
        for (const auto& [key, value] : {std::pair<std::string, std::string>{"{dir}", work.path()},
                                         {"{bin}", bin.path()}}) {
            for (size_t at = s.find(key); at != std::string::npos; at = s.find(key, at + value.size()))
                s.replace(at, key.size(), value);
        }
        return s;
    }
    ProgramResult run(std::vector<std::string> args, std::vector<std::string> env = {},
                      const std::string& input = {}) {
        for (auto& a : args) a = expand(a);
        for (auto& e : env) e = expand(e);
        // No display, no password, no log setting from the caller's environment.
        env.insert(env.begin(), {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "OVD_PASSWORD", "OVD_ERROR_LOG"});
        return runProgram(exe, args, env, work.path(), input);
    }
    TempDir bin, work;
    std::string exe;
};

TEST_P(CommandLineTest, ExitStatusOutputAndFiles) {
    const CliCase& c = GetParam();
    // A file that a failed command must leave as it was.
    writeFile(work / "kept.ovd", "an earlier definition\r\n");
    // Shows how a list is matched. ORDERS matches orders regardless of case, the CR and the blank
    // line are dropped, and the saved list is customers, orders: the source's spelling in the
    // tree's order.
    writeFile(work / "tables.txt", "ORDERS\ncustomers\r\n\n");
    writeFile(work / "unknown.txt", "customers\nno_such_table\n");
    writeFile(work / "empty.txt", "");
    const ProgramResult r = run(c.args, c.env, c.input);
    EXPECT_EQ(r.status, c.status) << r.err;
    // "*" marks output such as --help whose text is checked elsewhere.
    if (c.out != "*") {
        EXPECT_EQ(r.out, expand(c.out));
    }
    // regex_match must cover the whole of standard error, so an empty pattern accepts only empty
    // standard error.
    EXPECT_TRUE(std::regex_match(r.err, std::regex(expand(c.err)))) << r.err;
    EXPECT_EQ(readFile(work / "kept.ovd"), "an earlier definition\r\n");
    // A written definition must match File > Save byte for byte and be readable by its owner
    // alone, since it may hold a password.
    if (*c.writes) {
        const std::string path = work / c.writes;
        EXPECT_EQ(readFile(path), definitionBytes(c.expect));
        struct stat st{};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // Nothing half written stays behind: only the files the test made, and the log.
    for (const auto& e : fs::directory_iterator(work.path())) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name == "kept.ovd" || name == "tables.txt" || name == "unknown.txt" || name == "empty.txt" ||
                    name == c.writes)
            << name;
    }
}

// Cases that give no --output expect HOME/Link.mdb, so HOME is fixed to make that path known.
const std::string kHome = "HOME=/home/reporter";
// The line after every usage error.
const std::string kTry = "Try 'ovdlink --help'\\.\n";
// The space and the punctuation show that a password from the setting is saved verbatim.
const std::string kSecretEnv = "OVD_PASSWORD=s3cr et!";

// "write from a list" shows that --password-stdin takes precedence over OVD_PASSWORD and that its
// CR LF is trimmed to "pass word". "write all tables" shows an empty user, the password from the
// setting and the default output under HOME. The remaining status 2 cases must leave kept.ovd as
// it was.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    ::testing::Values(
        CliCase{"help", {"--help"}, {}, "", 0, "*", ""},
        CliCase{"version", {"--version"}, {}, "", 0, std::string("ovdlink ") + OVD_TEST_PROJECT_VERSION + "\n", ""},
        CliCase{"unknown long option", {"--frobnicate"}, {}, "", 2, "",
                "ovdlink: unrecognized option '--frobnicate'\n" + kTry},
        CliCase{"unknown short option", {"-x"}, {}, "", 2, "", "ovdlink: unrecognized option '-x'\n" + kTry},
        CliCase{"password on the command line is refused", {"--tables", "OvdCliSales", "--password", "pw"},
                {}, "", 2, "", "ovdlink: --password is not taken: use --password-stdin or OVD_PASSWORD\n"},
        CliCase{"password on the command line is refused, = form", {"--tables", "OvdCliSales", "--password=pw"},
                {}, "", 2, "", "ovdlink: --password is not taken: use --password-stdin or OVD_PASSWORD\n"},
        CliCase{"missing value", {"--tables"}, {}, "", 2, "", "ovdlink: option '--tables' needs a value\n" + kTry},
        CliCase{"two commands", {"--help", "--version"}, {}, "", 2, "",
                "ovdlink: --help and --version cannot be combined\n" + kTry},
        CliCase{"stray argument", {"--sources", "extra"}, {}, "", 2, "",
                "ovdlink: unexpected argument 'extra' \\(options do not go with a definition file\\)\n" + kTry},
        // Help and version anywhere on the line, as "psql sales --help": the
        // rest of the line is neither checked nor run.
        CliCase{"help after a definition and /link", {"{dir}/kept.ovd", "/link", "--help"}, {}, "", 0, "*", ""},
        CliCase{"-h between a definition's switches", {"{dir}/kept.ovd", "/link", "-h", "/output={dir}/x.mdb"}, {},
                "", 0, "*", ""},
        CliCase{"version after a definition", {"{dir}/kept.ovd", "--version"}, {}, "", 0,
                std::string("ovdlink ") + OVD_TEST_PROJECT_VERSION + "\n", ""},
        CliCase{"help after a command that would log on", {"--tables", "OvdNoSuchDsn", "--help"}, {}, "", 0, "*",
                ""},
        CliCase{"help beside a word that is refused", {"{dir}/kept.ovd", "--frobnicate", "--help"}, {}, "", 0, "*",
                ""},
        CliCase{"help and version after a definition", {"{dir}/kept.ovd", "--version", "--help"}, {}, "", 2, "",
                "ovdlink: --version and --help cannot be combined\n" + kTry},
        CliCase{"after --, --help is a path", {"--", "{dir}/--help.ovd", "/link"}, {}, "", 2, "",
                "ovdlink: [^\n]*--help\\.ovd[^\n]*\n"},
        CliCase{"option of another command", {"--tables", "OvdCliSales", "--all-tables"}, {}, "", 2, "",
                "ovdlink: --all-tables is only used with --write-definition\n" + kTry},
        CliCase{"tables", {"--tables", "OvdCliSales"}, {}, "", 0, kCliTables, ""},
        CliCase{"tables, data source in other case, = form", {"--tables=ovdclisales", "--user", "x"}, {}, "", 0,
                kCliTables, ""},
        CliCase{"tables of an unknown data source", {"--tables", "OvdNoSuchDsn"}, {}, "", 2, "",
                "ovdlink: no data source named 'OvdNoSuchDsn' \\(ovdlink --sources lists them\\)\n"},
        CliCase{"tables when the log on fails", {"--tables", "OvdCliBroken"}, {}, "", 2, "",
                "ovdlink: log on to 'OvdCliBroken' failed: [^\n]+\n"},
        CliCase{"write from a list, password from stdin",
                {"--write-definition", "{dir}/new.ovd", "--dsn", "OvdCliSales", "--user", "reporter",
                 "--password-stdin", "--output", "/srv/out/sales.mdb", "--tables-from", "{dir}/tables.txt"},
                {kSecretEnv}, "pass word\r\n", 0, "", "", "new.ovd",
                Saved{"reporter", "pass word", "/srv/out/sales.mdb", {"customers", "orders"}}},
        CliCase{"write all tables, password from the setting, default output",
                {"--write-definition", "{dir}/all.ovd", "--dsn", "OvdCliSales", "--all-tables"},
                {kSecretEnv, kHome}, "", 0, "", "", "all.ovd",
                Saved{"", "s3cr et!", "/home/reporter/Link.mdb", {"customers", "orders", "order notes"}}},
        CliCase{"write, table list from standard input",
                {"--write-definition", "{dir}/kept2.ovd", "--dsn", "OvdCliSales", "--tables-from", "-"},
                {kHome}, "order notes\n", 0, "", "", "kept2.ovd",
                Saved{"", "", "/home/reporter/Link.mdb", {"order notes"}}},
        CliCase{"write without a data source", {"--write-definition", "{dir}/kept.ovd", "--all-tables"}, {}, "",
                2, "", "ovdlink: --write-definition needs --dsn DSN\n" + kTry},
        CliCase{"write without tables", {"--write-definition", "{dir}/kept.ovd", "--dsn", "OvdCliSales"}, {}, "",
                2, "", "ovdlink: --write-definition needs either --tables-from LIST or --all-tables\n" + kTry},
        CliCase{"write from an empty table list",
                {"--write-definition", "{dir}/kept.ovd", "--dsn", "OvdCliSales", "--tables-from", "-"}, {}, "\n\n",
                2, "", "ovdlink: table list - names no table\n"},
        CliCase{"write to a name without .ovd: written, and said",
                {"--write-definition", "{dir}/sales.def", "--dsn", "OvdCliSales", "--tables-from", "-"}, {kHome},
                "orders\n", 0, "",
                "ovdlink: warning: '{dir}/sales.def' does not hold '.ovd'; a batch run \\(/link\\) takes only a "
                "definition path that does\n",
                "sales.def", Saved{"", "", "/home/reporter/Link.mdb", {"orders"}}},
        CliCase{"write with both table choices",
                {"--write-definition", "{dir}/kept.ovd", "--dsn", "OvdCliSales", "--all-tables", "--tables-from",
                 "{dir}/tables.txt"},
                {}, "", 2, "", "ovdlink: --write-definition takes --tables-from LIST or --all-tables, not both\n" + kTry},
        // A definition's command line: a word the program does not take is
        // refused by name, before anything is read or written.
        CliCase{"short option after a definition", {"{dir}/kept.ovd", "/link", "-o", "{dir}/x.mdb"}, {}, "", 2, "",
                "ovdlink: unrecognized option '-o'\n" + kTry},
        CliCase{"misspelt switch", {"{dir}/kept.ovd", "/link", "/ouptut={dir}/x.mdb"}, {}, "", 2, "",
                "ovdlink: unrecognized switch '/ouptut=[^']*' \\(switches are /link and /output=, in lower case\\)\n" +
                    kTry},
        CliCase{"switch in other case", {"{dir}/kept.ovd", "/link", "/Output={dir}/x.mdb"}, {}, "", 2, "",
                "ovdlink: unrecognized switch '/Output=[^']*' [^\n]*\n" + kTry},
        CliCase{"unknown long option after a definition", {"{dir}/kept.ovd", "/link", "--frobnicate"}, {}, "", 2, "",
                "ovdlink: unrecognized option '--frobnicate'\n" + kTry},
        CliCase{"second definition", {"{dir}/kept.ovd", "/link", "{dir}/other.ovd"}, {}, "", 2, "",
                "ovdlink: unexpected argument '{dir}/other.ovd' \\(the definition file is '{dir}/kept.ovd'\\)\n" +
                    kTry},
        CliCase{"output given twice", {"{dir}/kept.ovd", "/link", "/output=a.mdb", "--output", "b.mdb"}, {}, "", 2, "",
                "ovdlink: the output is given twice \\('--output b.mdb'\\)\n" + kTry},
        CliCase{"output without /link", {"{dir}/kept.ovd", "--output", "{dir}/x.mdb"}, {}, "", 2, "",
                "ovdlink: an output is only used with /link\n" + kTry},
        CliCase{"--output without its value", {"{dir}/kept.ovd", "/link", "--output"}, {}, "", 2, "",
                "ovdlink: option '--output' needs a value\n" + kTry},
        CliCase{"write naming a table the source lacks",
                {"--write-definition", "{dir}/kept.ovd", "--dsn", "OvdCliSales", "--tables-from",
                 "{dir}/unknown.txt"},
                {}, "", 2, "", "ovdlink: data source 'OvdCliSales' has no table 'no_such_table'\n"},
        CliCase{"write with an unreadable table list",
                {"--write-definition", "{dir}/kept.ovd", "--dsn", "OvdCliSales", "--tables-from",
                 "{dir}/missing.txt"},
                {}, "", 2, "", "ovdlink: cannot read table list {dir}/missing.txt: No such file or directory\n"},
        CliCase{"write when the log on fails",
                {"--write-definition", "{dir}/kept.ovd", "--dsn", "OvdCliBroken", "--all-tables"}, {}, "", 2, "",
                "ovdlink: log on to 'OvdCliBroken' failed: [^\n]+\n"},
        CliCase{"write into a missing folder",
                {"--write-definition", "{dir}/no/such/new.ovd", "--dsn", "OvdCliSales", "--all-tables"}, {}, "",
                2, "", "ovdlink: unable to save {dir}/no/such/new.ovd: [^\n]*No such file or directory\n"},
        CliCase{"write, a user name with a line break would redirect the output",
                {"--write-definition", "{dir}/kept.ovd", "--dsn", "OvdCliSales", "--user",
                 "u\r\noutput=/elsewhere.mdb", "--all-tables"},
                {}, "", 2, "", "ovdlink: the user name holds a line break \\(CR or LF\\) and cannot be saved\n"},
        CliCase{"write, an output path with a line break",
                {"--write-definition", "{dir}/kept.ovd", "--dsn", "OvdCliSales", "--output", "/a.mdb\nb",
                 "--all-tables"},
                {}, "", 2, "", "ovdlink: the output path holds a line break \\(CR or LF\\) and cannot be saved\n"},
        CliCase{"write, a password with a line break",
                {"--write-definition", "{dir}/kept.ovd", "--dsn", "OvdCliSales", "--all-tables"},
                {"OVD_PASSWORD=pw\r\noutput=/elsewhere.mdb"}, "", 2, "",
                "ovdlink: the password holds a line break \\(CR or LF\\) and cannot be saved\n"},
        CliCase{"write, an empty table list",
                {"--write-definition", "{dir}/kept.ovd", "--dsn", "OvdCliSales", "--tables-from", "{dir}/empty.txt"},
                {}, "", 2, "", "ovdlink: table list {dir}/empty.txt names no table\n"},
        CliCase{"write, an empty table list on standard input",
                {"--write-definition", "{dir}/kept.ovd", "--dsn", "OvdCliSales", "--tables-from", "-"}, {}, "\n\r\n",
                2, "", "ovdlink: table list - names no table\n"},
        CliCase{"write, a device as the table list",
                {"--write-definition", "{dir}/kept.ovd", "--dsn", "OvdCliSales", "--tables-from", "/dev/null"}, {},
                "", 2, "", "ovdlink: table list /dev/null is not a regular file\n"},
        CliCase{"write, a folder as the table list",
                {"--write-definition", "{dir}/kept.ovd", "--dsn", "OvdCliSales", "--tables-from", "{dir}"}, {}, "",
                2, "", "ovdlink: table list {dir} is not a regular file\n"},
        CliCase{"write with an unusable scramble key",
                {"--write-definition", "{dir}/kept.ovd", "--dsn", "OvdCliSales", "--all-tables"},
                {"OVD_SCRAMBLE_KEY=toolongkey"}, "", 2, "", "ovdlink: [^\n]*OVD_SCRAMBLE_KEY[^\n]*\n"}));

// Standard input and table lists that never end, or never start: each is
// refused after a bounded read (or none), and nothing is written.
TEST_F(CommandLineTest, EndlessOrSilentInputIsRefusedNotAwaited) {
    // The FIFO has no writer, so opening it to read would block. The expected message shows it is
    // refused as not a regular file rather than awaited.
    ASSERT_EQ(::mkfifo((work / "fifo").c_str(), 0600), 0);
    // Goes through sh so that standard input can be redirected from /dev/zero. The paths are
    // single-quoted so spaces in the temp folders do not split them.
    const std::string write = "'" + exe + "' --write-definition '" + work.path() + "/new.ovd' --dsn OvdCliSales ";
    struct Case {
        const char* name;
        std::string command;
        std::string err;
    };
    // /dev/zero never ends. The limits the messages state are 4096 bytes for the password line and
    // 16777216 for a table list from standard input, while a named file that is not regular is
    // refused before it is read.
    const std::vector<Case> cases = {
        {"a password line without end", write + "--password-stdin --all-tables < /dev/zero",
         "ovdlink: the password line on standard input is longer than 4096 bytes\n"},
        {"a table list without end", write + "--tables-from - < /dev/zero",
         "ovdlink: table list - is longer than 16777216 bytes\n"},
        {"endless table list file", write + "--tables-from /dev/zero",
         "ovdlink: table list /dev/zero is not a regular file\n"},
        {"a FIFO without a writer", write + "--tables-from '" + work.path() + "/fifo'",
         "ovdlink: table list " + work.path() + "/fifo is not a regular file\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only DISPLAY and OVD_PASSWORD are cleared here, so --password-stdin is the sole source
        // of a password.
        const ProgramResult r = runProgram("/bin/sh", {"-c", c.command}, {"DISPLAY", "OVD_PASSWORD"}, work.path());
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.err);
        // Checked after every case: no refused input may leave a partly written definition.
        EXPECT_FALSE(fileExists(work / "new.ovd"));
    }
}

// A source table whose name holds a line break cannot be saved as one line:
// it is left out and named, the other tables are saved.
TEST_F(CommandLineTest, ATableNameWithALineBreakIsLeftOutAndNamed) {
    // A second source whose second table name holds a real LF.
    testsupport::OdbcConfig::get().addSqliteDsn("OvdCliBreak", "CREATE TABLE plain (id INTEGER PRIMARY KEY);"
                                                               "CREATE TABLE \"two\nlines\" (id INTEGER);");
    const ProgramResult r =
        run({"--write-definition", "{dir}/break.ovd", "--dsn", "OvdCliBreak", "--all-tables"}, {kHome});
    EXPECT_EQ(r.status, 0) << r.err;
    // The warning writes the break as the two characters backslash and n, so the message stays on
    // one line; the run still exits 0.
    EXPECT_EQ(r.err, "ovdlink: table 'two\\nlines' left out: its name holds a line break (CR or LF)\n");
    const std::string text = readFile(work / "break.ovd");
    // Only plain appears between the begin and end lines, each ending in CR LF.
    EXPECT_NE(text.find("begin tables\r\nplain\r\nend tables\r\n"), std::string::npos) << text;
}

TEST_F(CommandLineTest, SourcesListsEveryDataSourceOnALine) {
    const ProgramResult r = run({"--sources"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Prefixing "\n" lets the first line of the listing also match as a whole line.
    EXPECT_NE(("\n" + r.out).find("\nOvdCliSales\n"), std::string::npos) << r.out;
    EXPECT_NE(("\n" + r.out).find("\nOvdCliBroken\n"), std::string::npos) << r.out;
}

// Both spellings of help must print the usage and name the log this run would use, which follows
// OVD_ERROR_LOG when it is set.
TEST_F(CommandLineTest, HelpNamesTheSettingsAndTheLogThisRunUses) {
    for (const std::string opt : {"--help", "-h"}) {
        ProgramResult r = run({opt});
        ASSERT_EQ(r.status, 0) << r.err;
        for (const char* word : {"Usage: ovdlink", "/link", "/output=", "--write-definition", "OVD_SCRAMBLE_KEY",
                                 "OVD_ERROR_LOG", "OVD_LOGIN_TIMEOUT", "Exit status:"})
            EXPECT_NE(r.out.find(word), std::string::npos) << word;
        // With no setting, the log sits beside the program copy in bin.
        EXPECT_NE(r.out.find("This run's log: " + bin.path() + "/OVD_Error.txt\n"), std::string::npos) << r.out;
        r = run({opt}, {"OVD_ERROR_LOG={dir}/elsewhere.txt"});
        EXPECT_NE(r.out.find("This run's log: " + work.path() + "/elsewhere.txt\n"), std::string::npos);
    }
}

// --help fits a terminal of 80 columns; a list that cannot be written
// whole (a full disk) is a failure, not a short list with status 0.
TEST_F(CommandLineTest, HelpFitsEightyColumnsAndAFailedWriteExitsTwo) {
    ProgramResult r = run({"--help"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        // The log line is exempt because it holds a temp path of any length.
        if (line.rfind("This run's log: ", 0) == 0) continue;
        // At most 79 characters, which leaves the 80th column free.
        EXPECT_LE(line.size(), 79u) << line;
    }

    for (const std::vector<std::string>& args : {std::vector<std::string>{"--tables", "OvdCliSales"},
                                                std::vector<std::string>{"--sources"},
                                                std::vector<std::string>{"--help"}}) {
        // The program's path arrives as $0 after the -c script, and each argument is
        // single-quoted. /dev/full makes every write fail with "No space left on device", which
        // must turn into status 2.
        std::string command = "exec \"$0\"";
        for (const auto& a : args) command += " '" + a + "'";
        r = runProgram("/bin/sh", {"-c", command + " > /dev/full", exe}, {"OVD_ERROR_LOG", "DISPLAY"}, work.path());
        SCOPED_TRACE(args.front());
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "ovdlink: write error on standard output: No space left on device\n");
    }
}

// On a terminal, with no password from the setting or standard input, the
// listing asks for one and does not show what is typed. The terminal is a
// pty that answers once the question is asked.
TEST_F(CommandLineTest, OnATerminalThePasswordIsAskedWithoutEcho) {
    // The child runs the program on the pty's slave side. The parent reads until "): ", the end of
    // the question, then types the password and collects output until end of file or an OSError
    // from the closed pty. CR LF is folded to LF before comparing.
    const char* driver = R"(
import os, pty, sys
pid, fd = pty.fork()
if pid == 0:
    os.execv(sys.argv[1], sys.argv[1:])
seen = b""
while b"): " not in seen:
    seen += os.read(fd, 1024)
os.write(fd, b"typed secret\n")
while True:
    try:
        chunk = os.read(fd, 1024)
    except OSError:
        break
    if not chunk:
        break
    seen += chunk
sys.stdout.write(seen.decode().replace("\r\n", "\n"))
sys.exit(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
)";
    const ProgramResult r = runProgram("/usr/bin/python3", {"-c", driver, exe, "--tables", "OvdCliSales"},
                                       {"OVD_PASSWORD", "OVD_ERROR_LOG", "DISPLAY"}, work.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // After the question comes only the newline, not "typed secret", so the typed password was not
    // echoed; the tables follow.
    EXPECT_EQ(r.out, std::string("Password for data source 'OvdCliSales' (empty: its own): \n") + kCliTables);
}

// --version and the About box give the one version the project carries.
TEST_F(CommandLineTest, VersionAndAboutBoxNameTheProjectVersion) {
    const ProgramResult r = run({"--version"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string("ovdlink ") + OVD_TEST_PROJECT_VERSION + "\n");
    FakePlatform platform;
    app::FrmLink form(platform);
    // The About box must show exactly one message whose text holds the same version on a line of
    // its own.
    form.mnuHelpAbout_Click();
    ASSERT_EQ(platform.messages.size(), 1u);
    EXPECT_NE(platform.messages[0].text.find(std::string("\r\nVersion ") + OVD_TEST_PROJECT_VERSION + "\r\n"),
              std::string::npos)
        << platform.messages[0].text;
}

// The window loads a headless definition with the same ticks and password,
// and File > Save writes the same bytes back.
TEST_F(CommandLineTest, AHeadlessDefinitionLoadsInTheWindowAsSaved) {
    const std::string path = work / "headless.ovd";
    // Overwrites the suite's tables.txt. "Orders" must come back ticked as the source's "orders".
    writeFile(work / "tables.txt", "Orders\norder notes\n");
    const ProgramResult r =
        run({"--write-definition", path, "--dsn", "OvdCliSales", "--user", "reporter", "--password-stdin",
             "--output", work / "out.mdb", "--tables-from", work / "tables.txt"},
            {}, "p@w x\n");
    ASSERT_EQ(r.status, 0) << r.err;

    LoadedForm loaded(path);
    app::FrmLink& form = loaded.form;
    EXPECT_TRUE(form.loggedOn()) << form.logonError();
    EXPECT_EQ(form.model().cmbODBC, "OvdCliSales");
    EXPECT_EQ(form.model().txtUsername, "reporter");
    // The password read back from the file must equal the one given on standard input, with its
    // space and "@".
    EXPECT_EQ(form.model().txtPassword, "p@w x");
    EXPECT_EQ(form.model().txtOutput(), work / "out.mdb");
    std::vector<std::string> ticked;
    form.model().PVTreeViewX1.walk([&](const connection::TableNode& n) {
        if (n.checkBoxState == 1) ticked.push_back(n.dataVariant);
    });
    EXPECT_EQ(ticked, (std::vector<std::string>{"orders", "order notes"}));

    // Saves under a new name and compares bytes: the window and the headless writer must produce
    // identical files.
    app::strDefinitionFile = work / "resaved.ovd";
    form.ovdsave();
    EXPECT_EQ(readFile(work / "resaved.ovd"), readFile(path));
}

// A real server checks the password: a definition written headless logs on
// with it, and one written with a wrong password does not.
TEST_F(CommandLineTest, AHeadlessDefinitionLogsOnWithItsPassword) {
    // Needs a server that checks passwords; SQLite accepts any.
    OVD_REQUIRE_POSTGRES();
    auto& cfg = testsupport::OdbcConfig::get();
    // Including the process id keeps concurrent runs from sharing a role.
    const std::string role = "ovd_cli_" + std::to_string(::getpid());
    cfg.addPostgresDsn("OvdCliPg", "ovd_cli", "CREATE TABLE visible (id INTEGER PRIMARY KEY);");
    cfg.runPostgresSql("postgres", "DROP ROLE IF EXISTS " + role + "; CREATE ROLE " + role +
                                       " LOGIN PASSWORD 'r1ght pass'");
    cfg.runPostgresSql("ovd_cli", "GRANT SELECT ON visible TO " + role);

    const std::string path = work / "pg.ovd";
    ProgramResult r = run({"--write-definition", path, "--dsn", "OvdCliPg", "--user", role, "--password-stdin",
                           "--all-tables"},
                          {}, "r1ght pass\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // The same command with a wrong password must fail at logging on, leave no file and keep the
    // password out of the message.
    r = run({"--write-definition", work / "wrong.ovd", "--dsn", "OvdCliPg", "--user", role, "--all-tables"},
            {"OVD_PASSWORD=wrong"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("ovdlink: log on to 'OvdCliPg' failed: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find("wrong"), std::string::npos) << "the password must not be shown";
    EXPECT_FALSE(fileExists(work / "wrong.ovd"));

    {
        // In its own block, so the form logs off and is destroyed before the role it uses is
        // dropped.
        LoadedForm loaded(path);
        EXPECT_TRUE(loaded.form.loggedOn()) << loaded.form.logonError();
        // The source holds just the one table the role was granted.
        EXPECT_EQ(loaded.form.model().PVTreeViewX1.size(), 1u);
        loaded.form.btnLogOff_Click();
    }
    // The grants are removed first, since a role that still owns privileges cannot be dropped.
    cfg.runPostgresSql("ovd_cli", "DROP OWNED BY " + role);
    cfg.runPostgresSql("postgres", "DROP ROLE " + role);
}

}  // namespace
}  // namespace ovd::apptest

namespace ovd::apptest {
namespace {

// Where the error log goes. The program sits in {root}/bin; {root} is the
// test's folder, HOME is {root}/home.
struct LogCase {
    const char* name;
    // Writable leaves bin writable. Installed adds lib/ovdlink/libovdlink.so next to bin, which
    // the cases expect to send the log to the state folder. ReadOnly sets bin to 0555.
    enum Folder { Writable, Installed, ReadOnly } folder;
    std::vector<std::string> env;
    // {root} in here and in env is replaced with the test's folder.
    std::string log;  // the path --help, the batch line and the file agree on
};

void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }

class ErrorLogPlace : public ::testing::TestWithParam<LogCase> {};

TEST_P(ErrorLogPlace, HelpBatchLineAndFileAgree) {
    const LogCase& c = GetParam();
    // root ignores folder permissions, so a read-only bin would still be written to and the case
    // would prove nothing.
    if (c.folder == LogCase::ReadOnly && ::geteuid() == 0)
        OVD_NOT_APPLICABLE("root writes into a read-only folder; the installed layout covers root");
    TempDir root;
    // Each search restarts from the beginning, which terminates because the replacement never
    // contains "{root}".
    const auto expand = [&root](std::string v) {
        const std::string key = "{root}";
        for (size_t at = v.find(key); at != std::string::npos; at = v.find(key))
            v.replace(at, key.size(), root.path());
        return v;
    };
    fs::create_directories(root / "bin");
    fs::create_directories(root / "home");
    const std::string exe = root / "bin/ovdlink";
    fs::copy_file(binaryDir() + "/ovdlink", exe);
    if (c.folder == LogCase::Installed) {
        fs::create_directories(root / "lib/ovdlink");
        writeFile(root / "lib/ovdlink/libovdlink.so", "");
    }
    if (c.folder == LogCase::ReadOnly) fs::permissions(root / "bin", fs::perms(0555));

    // Clears the log settings and the display, and fixes HOME so the state folder falls under
    // root.
    std::vector<std::string> env = {"OVD_ERROR_LOG", "XDG_STATE_HOME", "DISPLAY", "WAYLAND_DISPLAY",
                                    "HOME=" + root / "home"};
    for (const auto& e : c.env) env.push_back(expand(e));
    const std::string log = expand(c.log);

    ProgramResult r = runProgram(exe, {"--help"}, env, root.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("This run's log: " + log + "\n"), std::string::npos) << r.out;

    // A definition that does not exist forces an error, which must be logged and whose standard
    // error must name the same log.
    r = runProgram(exe, {root / "missing.ovd", "/link"}, env, root.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("(error log: " + log + ")\n"), std::string::npos) << r.err;
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0) << log;
    // The log is readable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the log holds connect strings with passwords";
    EXPECT_NE(readFile(log).find("cannot read definition file"), std::string::npos);
    // A state-folder log must sit in a folder open to its owner alone.
    if (log.find("/ovdlink/OVD_Error.txt") != std::string::npos) {
        ASSERT_EQ(::stat(fs::path(log).parent_path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    // Unless bin is the expected place, nothing may be written beside the program.
    if (log != root / "bin/OVD_Error.txt") {
        EXPECT_FALSE(fileExists(root / "bin/OVD_Error.txt"));
    }
    // Gives the owner write permission on bin again once the read-only case has run.
    if (c.folder == LogCase::ReadOnly) fs::permissions(root / "bin", fs::perms(0755));
}

// The default state folder is HOME/.local/state, used when XDG_STATE_HOME is unset or relative.
const std::string kStateLog = "{root}/home/.local/state/ovdlink/OVD_Error.txt";

// OVD_ERROR_LOG wins over both the program's folder and the state folder. An absolute
// XDG_STATE_HOME moves the state folder, and its trailing slash does not double in the path.
INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorLogPlace,
    ::testing::Values(
        LogCase{"beside a program in a writable folder", LogCase::Writable, {}, "{root}/bin/OVD_Error.txt"},
        LogCase{"the setting wins over the program's folder", LogCase::Writable,
                {"OVD_ERROR_LOG={root}/mine.log"}, "{root}/mine.log"},
        LogCase{"an installed program uses the state folder", LogCase::Installed, {}, kStateLog},
        LogCase{"XDG_STATE_HOME moves the state folder", LogCase::Installed,
                {"XDG_STATE_HOME={root}/state/"}, "{root}/state/ovdlink/OVD_Error.txt"},
        LogCase{"a relative XDG_STATE_HOME is ignored", LogCase::Installed, {"XDG_STATE_HOME=state"}, kStateLog},
        LogCase{"the setting wins over the state folder", LogCase::Installed,
                {"OVD_ERROR_LOG={root}/mine.log"}, "{root}/mine.log"},
        LogCase{"a read-only program folder uses the state folder", LogCase::ReadOnly, {}, kStateLog}));

}  // namespace
}  // namespace ovd::apptest
