// What a user reads when something goes wrong: each message of a batch run,
// a command and the extension, produced the way a user meets it, against the
// text it must have. The one line on standard error names the program, is in
// lower case, has no final period, names what happened to what, and names
// an error log that exists (or says why there is none).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <regex>

#include <sqlite3.h>

#include "app_test_support.hpp"
#include "definition/definition_format.hpp"
#include "definition/scramble.hpp"
#include "support/odbc_fixture.hpp"

namespace ovd::apptest {
namespace {

namespace fs = std::filesystem;

// Declared ahead because MessageCase's produce takes a Messages&, while Messages itself needs
// MessageCase complete as its test parameter.
class Messages;

// Each case pairs a lambda that drives the program, the shell or the extension with the pattern
// its text must match. The placeholders are filled in per test, because the temporary folders
// differ on every run.
struct MessageCase {
    const char* name;
    // Makes the message as a user would meet it, and gives its text.
    std::function<std::string(Messages&)> produce;
    // A regular expression the whole text matches; {dir} is the work folder,
    // {log} the error log beside the program.
    std::string expected;
};

// GoogleTest finds this PrintTo by argument-dependent lookup and uses it to print the parameter,
// so a failure shows the case's name rather than the bytes of the std::function.
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

// One table, customers, with one row. Both data sources are built from it, so they differ only in
// name, which is all the cross-source case needs.
const char* const kShopSql = R"(
CREATE TABLE customers (code TEXT PRIMARY KEY, name TEXT);
INSERT INTO customers VALUES ('A', 'Alfreds');
)";

class Messages : public ::testing::TestWithParam<MessageCase> {
public:
    // Runs once before any case. It registers the only two data sources the cases log on to
    // successfully; a case naming any other, such as OvdMsgNoSuchSource, meets a failed log on.
    static void SetUpTestSuite() {
        auto& cfg = testsupport::OdbcConfig::get();
        cfg.addSqliteDsn("OvdMsgShop", kShopSql);
        cfg.addSqliteDsn("OvdMsgOther", kShopSql);
    }
    void SetUp() override {
        // The program is copied into its own bin folder, so the error log beside it is
        // bin/OVD_Error.txt, the path that {log} stands for.
        exe = bin / "ovdlink";
        fs::copy_file(binaryDir() + "/ovdlink", exe);
        // A fatal assertion in SetUp stops the case before its body runs, so no produce lambda
        // runs unless BuildScrambleKey gives no value.
        ASSERT_FALSE(definition::BuildScrambleKey().has_value());
    }

    // Writes the composed definition with a CRLF ending to work/name and returns that path. Calls
    // that keep the default name overwrite shop.ovd, which is the name the no-table case expects.
    std::string definition(const std::string& dsn, const std::vector<std::string>& tables, const std::string& output,
                            const std::string& name = "shop.ovd") {
        definition::LinkDefinition def;
        def.dsn = dsn;
        def.output = output;
        def.tables = tables;
        writeFile(work / name, definition::fnComposeDefinition(def) + "\r\n");
        return work / name;
    }
    ProgramResult run(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
        // Unset first, so that a case's own settings win.
        env.insert(env.begin(), {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "OVD_ERROR_LOG", "OVD_PASSWORD"});
        // The program runs in the work folder, the folder that {dir} stands for.
        return runProgram(exe, args, env, work.path());
    }
    // Standard error of a run, checked to have the status a user relies on.
    std::string errorOf(const std::vector<std::string>& args, int status, std::vector<std::string> env = {}) {
        const ProgramResult r = run(args, std::move(env));
        // EXPECT rather than ASSERT, so a wrong status is reported and the text is still returned
        // and compared; the streamed stderr shows what the program said.
        EXPECT_EQ(r.status, status) << r.err;
        return r.err;
    }
    // What SQLite says to sql on db with the extension loaded (stderr of sqlite3).
    std::string sqliteSays(const std::string& db, const std::string& sql) {
        // The .load in -cmd runs before the SQL, so the extension's functions exist when the
        // statement runs. Only stderr is returned, because the message is what the cases check.
        const ProgramResult r = runProgram(
            "/usr/bin/sqlite3", {db, "-cmd", ".load " + binaryDir() + "/libovdlink", sql},
            testsupport::extensionHostEnv());
        return r.err;
    }
    // An output of the customers table linked from dsn.
    std::string linkedOutput(const std::string& dsn, const std::string& name) {
        const std::string out = work / name;
        // The definition is named after the output, e.g. "locked.mdb" gives work/locked.mdb.ovd,
        // which later steps rerun to link again over the same output.
        const ProgramResult r = run({definition(dsn, {"customers"}, out, name + ".ovd"), "/link"});
        EXPECT_EQ(r.status, 0) << r.err;
        return out;
    }
    void sql(const std::string& db, const std::string& text) {
        sqlite3* h = nullptr;
        // ASSERT in a void helper returns from sql only; the calling case goes on after a failure.
        ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
        char* err = nullptr;
        const int rc = sqlite3_exec(h, text.c_str(), nullptr, nullptr, &err);
        // The text is copied before sqlite3_free releases it, and the assertion comes after close
        // so it does not leave the handle open.
        const std::string message = err ? err : "";
        sqlite3_free(err);
        sqlite3_close(h);
        ASSERT_EQ(rc, SQLITE_OK) << message;
    }

    // bin holds only the program copy and its default error log; work holds definitions, outputs
    // and anything a case plants.
    TempDir bin, work;
    std::string exe;
};

TEST_P(Messages, SaysWhatHappenedToWhat) {
    const MessageCase& c = GetParam();
    std::string expected = c.expected;
    // Each placeholder is replaced by the literal path before the pattern is compiled.
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"{dir}", work.path()},
                                     {"{log}", bin / "OVD_Error.txt"}}) {
        // The search resumes after the inserted value, so a path that itself contained the key
        // would not be replaced again.
        for (size_t at = expected.find(key); at != std::string::npos; at = expected.find(key, at + value.size()))
            expected.replace(at, key.size(), value);
    }
    const std::string text = c.produce(*this);
    // regex_match needs the whole text to match, trailing newline included, so any extra line on
    // stderr fails the case.
    EXPECT_TRUE(std::regex_match(text, std::regex(expected))) << "text:     " << text << "\nexpected: " << expected;
}

// The shared ending for runs that fail before linking, where the status is 2 and the output is
// left as it was. Parentheses are escaped for the regex.
const std::string kKept = "; nothing linked, output not replaced \\(error log: {log}\\)\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, Messages,
    ::testing::Values(
        MessageCase{"listed tables the data source lacks are named, not the output",
                    [](Messages& m) {
                        // Five tables are listed and only customers exists: four are missing,
                        // three are quoted, and the rest is counted as "1 more". The status is 1
                        // because the output was still replaced.
                        return m.errorOf({m.definition("OvdMsgShop", {"customers", "No_Such", "gone 2", "x", "y"},
                                                       m.work / "out.mdb"),
                                          "/link"},
                                         1);
                    },
                    "ovdlink: output '{dir}/out.mdb' replaced, but 4 listed tables are not in data source "
                    "'OvdMsgShop': 'No_Such', 'gone 2', 'x' and 1 more \\(error log: {log}\\)\n"},
        MessageCase{"a failed log on names the data source",
                    [](Messages& m) {
                        // The regex accepts any driver text after the unixODBC prefix, up to the
                        // end of the line.
                        return m.errorOf({m.definition("OvdMsgNoSuchSource", {"customers"}, m.work / "out.mdb"),
                                          "/link"},
                                         2);
                    },
                    "ovdlink: log on to data source 'OvdMsgNoSuchSource' failed: \\[unixODBC\\][^\n]*" + kKept},
        MessageCase{"an unreadable definition: one blank, its name quoted, the system's reason",
                    [](Messages& m) { return m.errorOf({m.work / "missing.ovd", "/link"}, 2); },
                    "ovdlink: cannot read definition file '{dir}/missing.ovd': No such file or directory" + kKept},
        MessageCase{"a definition listing no table is named",
                    [](Messages& m) { return m.errorOf({m.definition("OvdMsgShop", {}, m.work / "o.mdb"), "/link"}, 2); },
                    "ovdlink: definition file '{dir}/shop.ovd' lists no table" + kKept},
        MessageCase{"no listed table in the data source",
                    [](Messages& m) {
                        // With every listed table missing, nothing is linked, so the status is 2
                        // and the message uses the singular form.
                        return m.errorOf({m.definition("OvdMsgShop", {"gone"}, m.work / "o.mdb"), "/link"}, 2);
                    },
                    "ovdlink: the listed table is not in data source 'OvdMsgShop': 'gone'" + kKept},
        MessageCase{"an error log that cannot be written is said, the outcome unchanged",
                    [](Messages& m) {
                        // A regular file named "file" makes file/OVD_Error.txt unreachable. The
                        // log write fails with "Not a directory", while the status stays 2 and the
                        // first part of the message is unchanged.
                        writeFile(m.work / "file", "not a folder");
                        return m.errorOf({m.work / "missing.ovd", "/link"}, 2,
                                         {"OVD_ERROR_LOG=" + m.work / "file/OVD_Error.txt"});
                    },
                    "ovdlink: cannot read definition file '{dir}/missing.ovd': No such file or directory; nothing "
                    "linked, output not replaced \\(error log not written: {dir}/file/OVD_Error.txt: Not a "
                    "directory\\)\n"},
        MessageCase{"an error log planted as a symbolic link is not followed, and said",
                    [](Messages& m) {
                        writeFile(m.work / "mine.txt", "mine\n");
                        // OVD_Error.txt in work is a symbolic link to mine.txt, and OVD_ERROR_LOG
                        // points at it.
                        fs::create_symlink(m.work / "mine.txt", m.work / "OVD_Error.txt");
                        std::string err = m.errorOf({m.work / "missing.ovd", "/link"}, 2,
                                                    {"OVD_ERROR_LOG=" + m.work / "OVD_Error.txt"});
                        // mine.txt keeps its one line, which shows the log did not write through
                        // the link.
                        EXPECT_EQ(readFile(m.work / "mine.txt"), "mine\n");
                        return err;
                    },
                    "ovdlink: cannot read definition file '{dir}/missing.ovd': No such file or directory; nothing "
                    "linked, output not replaced \\(error log not written: {dir}/OVD_Error.txt: it is a symbolic "
                    "link, which the log does not follow\\)\n"},
        MessageCase{"a huge table name is cut, with its length",
                    [](Messages& m) {
                        return m.errorOf({m.definition("OvdMsgShop", {std::string(100000, 'g')}, m.work / "o.mdb"),
                                          "/link"},
                                         2);
                    },
                    "ovdlink: the listed table is not in data source 'OvdMsgShop': 'g{200}\u2026 \\(100000 "
                    "bytes\\)'" + kKept},
        MessageCase{"a state folder that cannot be made is said",
                    [](Messages& m) {
                        // An installed layout keeps the log in the state folder.
                        fs::create_directories(m.work / "usr/bin");
                        // Placing libovdlink.so under usr/lib/ovdlink next to usr/bin/ovdlink
                        // gives the installed layout the case's own comment describes.
                        fs::create_directories(m.work / "usr/lib/ovdlink");
                        writeFile(m.work / "usr/lib/ovdlink/libovdlink.so", "");
                        fs::copy_file(m.exe, m.work / "usr/bin/ovdlink");
                        // XDG_STATE_HOME names a regular file, so the ovdlink folder under it
                        // cannot be created.
                        writeFile(m.work / "state", "not a folder");
                        // runProgram is called directly rather than through run, so only the
                        // environment list given here applies.
                        const ProgramResult r =
                            runProgram(m.work / "usr/bin/ovdlink", {m.work / "missing.ovd", "/link"},
                                       {"OVD_ERROR_LOG", "DISPLAY", "XDG_STATE_HOME=" + m.work / "state"});
                        EXPECT_EQ(r.status, 2);
                        return r.err;
                    },
                    "ovdlink: cannot read definition file '{dir}/missing.ovd': No such file or directory; nothing "
                    "linked, output not replaced \\(error log not written: {dir}/state/ovdlink/OVD_Error.txt: "
                    "{dir}/state is not a folder\\)\n"},
        MessageCase{"both table choices: not both",
                    [](Messages& m) {
                        // The options clash before anything is read, so the list file never has to
                        // exist, and the usage error ends with the help hint.
                        return m.errorOf({"--write-definition", m.work / "x.ovd", "--dsn", "OvdMsgShop",
                                          "--all-tables", "--tables-from", m.work / "list"},
                                         2);
                    },
                    "ovdlink: --write-definition takes --tables-from LIST or --all-tables, not both\n"
                    "Try 'ovdlink --help'\\.\n"},
        MessageCase{"ovd_mid blames the start, not the length",
                    [](Messages& m) { return m.sqliteSays(":memory:", "SELECT ovd_mid('abc', -1)"); },
                    "[^\n]*mid\\(\\): the start must be 1 or more\n"},
        MessageCase{"old settings that cannot be read: no stray number",
                    [](Messages& m) {
                        // A first link creates locked.mdb, whose stored settings the second run
                        // must read back.
                        const std::string out = m.linkedOutput("OvdMsgShop", "locked.mdb");
                        sqlite3* holder = nullptr;
                        sqlite3_open(out.c_str(), &holder);
                        // With locking_mode EXCLUSIVE, BEGIN EXCLUSIVE keeps the file locked for
                        // this connection until the rollback, so the second run cannot read it.
                        sqlite3_exec(holder, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE", nullptr, nullptr,
                                     nullptr);
                        const std::string err = m.errorOf({m.work / "locked.mdb.ovd", "/link"}, 2);
                        // The lock is released only after the program has returned, so the run
                        // always meets the locked file.
                        sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
                        sqlite3_close(holder);
                        return err;
                    },
                    "ovdlink: output path refused: {dir}/locked\\.mdb \\(cannot be read: database is locked\\); "
                    "the previous output is unchanged \\(error log: {log}\\)\n"},
        MessageCase{"one data source per transaction names two attached tables apart",
                    [](Messages& m) {
                        // Two outputs linked from different data sources, each with its own
                        // z_customers table.
                        const std::string a = m.linkedOutput("OvdMsgShop", "a.mdb");
                        const std::string b = m.linkedOutput("OvdMsgOther", "b.mdb");
                        for (const auto& db : {a, b})
                            m.sql(db, "INSERT INTO ovd_properties(name, value) VALUES ('updatable', 'true')");
                        // b is attached as other, and both tables are updated inside one BEGIN, so
                        // the second UPDATE meets the rule; the expected text names the later
                        // table and the earlier one.
                        return m.sqliteSays(a, "ATTACH '" + b + "' AS other; SELECT ovd_allow_writes(1); BEGIN;"
                                               " UPDATE z_customers SET name = 'x';"
                                               " UPDATE other.z_customers SET name = 'y'; COMMIT;");
                    },
                    "[^\n]*One transaction writes to one data source: 'other\\.z_customers' is linked to another "
                    "data source than 'z_customers', written earlier in this transaction\\. Commit or roll back "
                    "first\\.\n"},
        MessageCase{"a NULL setting stays no setting after a re-link",
                    [](Messages& m) {
                        const std::string out = m.linkedOutput("OvdMsgShop", "null.mdb");
                        // INSERT OR REPLACE stores updatable as NULL instead of a value.
                        m.sql(out, "INSERT OR REPLACE INTO ovd_properties(name, value) VALUES ('updatable', NULL)");
                        // The re-link reads that NULL back from the existing output before linking
                        // again.
                        EXPECT_EQ(m.run({m.work / "null.mdb.ovd", "/link"}).status, 0);
                        // The update is refused as read-only, which shows the NULL was kept as no
                        // setting and not turned into a value that allows writes.
                        return m.sqliteSays(out, "UPDATE z_customers SET name = 'x'");
                    },
                    "[^\n]*The linked table 'z_customers' is read-only\\.[^\n]*\n"}));

}  // namespace
}  // namespace ovd::apptest
