// The window's model and handlers with a scripted platform: enable rules,
// Log On / Log Off against an SQLite ODBC source, loading and saving
// definitions, the file commands, the Link button's framing.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <sstream>

#include "app/error_log.hpp"
#include "app/frm_link.hpp"
#include "app/globals.hpp"
#include "app/headless_platform.hpp"
#include "app/startup.hpp"
#include "app_test_support.hpp"
#include "base/text.hpp"
#include "connection/logon.hpp"
#include "definition/definition_format.hpp"
#include "definition/scramble.hpp"
#include "link/link_run.hpp"
#include "support/odbc_fixture.hpp"

namespace ovd::apptest {
namespace {

using app::Control;

// Four tables, one named with a blank and one keyed on two columns; Customers and Orders get two
// rows each. Later checks count on exactly these four: Select All ticks 4, a full run reports
// progress (4, 4), and the sorted caption list has four names.
const char* const kSourceSql = R"(
CREATE TABLE Customers (code TEXT PRIMARY KEY, name TEXT);
CREATE TABLE Orders (id INTEGER PRIMARY KEY, customer TEXT);
CREATE TABLE "order notes" (id INTEGER PRIMARY KEY, body TEXT);
CREATE TABLE Items (id INTEGER, line INTEGER, PRIMARY KEY (id, line));
INSERT INTO Customers VALUES ('A1', 'Anna'), ('B2', 'Ben');
INSERT INTO Orders VALUES (1, 'A1'), (2, 'B2');
)";

// One SQLite data source shared by the tests of this file.
const std::string& sourceDsn() {
    // A function-local static is built once, on the first call, so the data source is added to the
    // ODBC configuration once however many tests call sourceDsn(). A test that needs it listed
    // before anything else must call this first.
    static const std::string dsn = [] {
        testsupport::OdbcConfig::get().addSqliteDsn("OvdFormSource", kSourceSql);
        return std::string("OvdFormSource");
    }();
    return dsn;
}

// Each test gets a fresh temporary folder, scripted platform and form; platform is declared before
// form, so it is already built when form is constructed from it.
class FormTest : public ::testing::Test {
protected:
    void SetUp() override {
        // strErrorLogFile and strDefinitionFile are globals shared by every test, so each test
        // resets them: the log goes into its own folder and no definition is current.
        app::strErrorLogFile = dir / "OVD_Error.txt";
        app::strDefinitionFile.clear();
        // The test stops here unless BuildScrambleKey hands back an empty optional.
        ASSERT_FALSE(definition::BuildScrambleKey().has_value());
    }
    // Collects dataVariant, not caption, of every node whose checkBoxState is 1, in the tree's
    // walk order; callers sort when they compare against a fixed list.
    std::vector<std::string> ticked() const {
        std::vector<std::string> names;
        form.model().PVTreeViewX1.walk([&](const connection::TableNode& n) {
            if (n.checkBoxState == 1) names.push_back(n.dataVariant);
        });
        return names;
    }
    // Captions of every node in walk order, unsorted.
    std::vector<std::string> tableNames() const {
        std::vector<std::string> names;
        form.model().PVTreeViewX1.walk([&](const connection::TableNode& n) { names.push_back(n.caption); });
        return names;
    }
    // A fatal assertion inside a helper returns only from the helper, so a failed Log On still
    // lets the calling test go on and report further failures.
    void logOnToSource() {
        form.model().cmbODBC = sourceDsn();
        form.btnLogOn_Click();
        ASSERT_TRUE(form.loggedOn()) << form.logonError();
    }
    // Appends CRLF after the composed text because Save writes the file that way, so a loaded file
    // looks like one the form saved. The default output is only written into the text; no test
    // here links to it.
    std::string definitionFor(const std::string& dsn, const std::vector<std::string>& tables,
                              const std::string& output = "/tmp/x.mdb") {
        definition::LinkDefinition def;
        def.dsn = dsn;
        def.output = output;
        def.tables = tables;
        return definition::fnComposeDefinition(def) + "\r\n";
    }

    TempDir dir;
    FakePlatform platform;
    app::FrmLink form{platform};
};

// ---- enable rules ----------------------------------------------------------

struct Flags {
    // The fields follow the brace order of the cases below; selectAll stands for both Select All
    // and Unselect All, fields for the three logon fields, save for Save and Save As.
    bool logOn, logOff, extract, selectAll, fields, output, save;
};

struct RuleCase {
    const char* name;
    std::function<void(app::FrmLink&)> act;
    Flags expected;
};

// Every case builds its own platform and form, so no case sees the state a former one left behind;
// SCOPED_TRACE puts the case's name into any failure.
TEST_F(FormTest, EnableRulesAfterEachEvent) {
    const std::vector<RuleCase> cases = {
        // Log On waits for a data source name, Select All for a tree, Link for a logon.
        {"window loaded", [](app::FrmLink&) {}, {false, false, false, false, true, true, false}},
        {"failed Log On still ends logged on",
         [](app::FrmLink& f) {
             // An unknown data source makes the logon fail, yet the expected flags show Log Off,
             // Link and Select All on and the logon fields off: a failed Log On ends in the
             // logged-on layout.
             f.model().cmbODBC = "NoSuchDataSource";
             f.btnLogOn_Click();
         },
         {false, true, true, true, false, true, true}},
        {"Log On then Log Off",
         [](app::FrmLink& f) {
             f.model().cmbODBC = sourceDsn();
             f.btnLogOn_Click();
             f.btnLogOff_Click();
         },
         {true, false, false, false, true, true, false}},
        {"New while logged on keeps the logon and Link",
         [](app::FrmLink& f) {
             f.model().cmbODBC = sourceDsn();
             f.btnLogOn_Click();
             f.mnuNew_Click();
         },
         {false, true, true, true, false, true, true}},
        {"typing an output path while logged off enables Link",
         [](app::FrmLink& f) { f.model().setTxtOutput("/tmp/typed.mdb"); },
         {false, false, true, false, true, true, false}},
        {"emptying the output path disables Link",
         [](app::FrmLink& f) {
             f.model().cmbODBC = sourceDsn();
             f.btnLogOn_Click();
             f.model().setTxtOutput("");
         },
         {false, true, false, true, false, true, true}},
    };
    // The expected flags are checked against the model's enabled() for each control after the
    // case's actions have run.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlatform p;
        app::FrmLink f(p);
        c.act(f);
        const auto& m = f.model();
        EXPECT_EQ(m.enabled(Control::btnLogOn), c.expected.logOn);
        EXPECT_EQ(m.enabled(Control::btnLogOff), c.expected.logOff);
        EXPECT_EQ(m.enabled(Control::btnExtract), c.expected.extract);
        EXPECT_EQ(m.enabled(Control::btnSelectAll), c.expected.selectAll);
        EXPECT_EQ(m.enabled(Control::btnUnSelectAll), c.expected.selectAll);
        // cmbODBC, txtUsername and txtPassword always share one flag.
        for (Control field : {Control::cmbODBC, Control::txtUsername, Control::txtPassword})
            EXPECT_EQ(m.enabled(field), c.expected.fields);
        EXPECT_EQ(m.enabled(Control::txtOutput), c.expected.output);
        EXPECT_EQ(m.enabled(Control::mnuFileSave), c.expected.save);
        EXPECT_EQ(m.enabled(Control::mnuFileSaveAs), c.expected.save);
        // These never change.
        for (Control on : {Control::btnCancel, Control::txtPrefix, Control::mnuNew, Control::mnuFileOpen,
                           Control::mnuFileExit, Control::mnuHelpAbout})
            EXPECT_TRUE(m.enabled(on));
        // txtOVF is off in every case, whatever state the form is in.
        EXPECT_FALSE(m.enabled(Control::txtOVF));
    }
}

// Every way into New and Open (the menu, a recent entry or a dropped file,
// the command line's load) and every handler of a disabled control asks the
// form's state: during a connect that waits and during a run they change
// nothing, so the run links and reports the definition it was started with.
TEST_F(FormTest, NothingOpensOrResetsUnderAConnectOrARun) {
    // A DeferringPlatform keeps the work handed aside until runAll(), so the test can act while a
    // connect or a run is still pending.
    DeferringPlatform p;
    app::FrmLink f(p);
    // The other definition names a different data source and output, so any way that did load it
    // would show as a changed cmbODBC or txtOutput.
    const std::string other = dir / "other.ovd";
    writeFile(other, definitionFor("SomeOtherSource", {"Customers"}, dir / "other.mdb"));
    const std::string out = dir / "run.mdb";
    struct Way {
        const char* name;
        std::function<void()> act;
    };
    // Each way is tried once in each phase; the load way sets the global path only for its own
    // call and clears it, so later ways run with no current definition.
    const Way ways[] = {
        {"File > New", [&] { f.mnuNew_Click(); }},
        {"File > Open", [&] { p.answers = {other}; f.mnuFileOpen_Click(); }},
        {"a recent entry or a dropped file", [&] { f.openDefinition(other); }},
        {"a load", [&] { app::strDefinitionFile = other; f.ovdload(); app::strDefinitionFile.clear(); }},
        {"Log On", [&] { f.btnLogOn_Click(); }},
        {"Log Off", [&] { f.btnLogOff_Click(); }},
        {"Unselect All", [&] { f.btnUnSelectAll_Click(); }},
        {"Link", [&] { f.btnExtract_Click(); }},
    };
    // After every way the state, the fields and the tree size must be as before, no dialog opened
    // and one entry set aside: the connect or the run that was already started.
    auto expectUntouched = [&](app::FormState state, size_t tables) {
        for (const Way& way : ways) {
            SCOPED_TRACE(way.name);
            way.act();
            EXPECT_EQ(f.state(), state);
            EXPECT_EQ(f.model().cmbODBC, sourceDsn());
            EXPECT_EQ(f.model().txtOutput(), out);
            EXPECT_EQ(f.model().txtOVF, "");
            EXPECT_EQ(f.model().PVTreeViewX1.size(), tables);
            EXPECT_TRUE(p.dialogs.empty());
            EXPECT_EQ(p.aside.size(), 1u) << "nothing else started";
        }
    };

    f.model().cmbODBC = sourceDsn();
    f.model().setTxtOutput(out);
    // Deferring is switched on only after the fields are set, so only the Log On below is held
    // back and the form stays in LoggingOn.
    p.deferring = true;
    f.btnLogOn_Click();
    {
        SCOPED_TRACE("a connect that waits");
        // While connecting the tree is still empty, hence 0 tables.
        expectUntouched(app::FormState::LoggingOn, 0);
    }
    // runAll completes the held connect; the tree now holds the four source tables.
    p.runAll();
    ASSERT_EQ(f.state(), app::FormState::LoggedOn);
    // checkBoxState takes a bool comparison: 1 for Orders, 0 for the other three.
    for (size_t i = 0; i < f.model().PVTreeViewX1.size(); ++i)
        f.model().PVTreeViewX1.table(i).checkBoxState = f.model().PVTreeViewX1.table(i).caption == "Orders";
    f.btnExtract_Click();
    {
        SCOPED_TRACE("a run");
        // Unselect All is among the ways; the run still links Orders, which shows it links what
        // was ticked when it started.
        expectUntouched(app::FormState::Linking, 4);
    }
    p.runAll();
    EXPECT_EQ(f.state(), app::FormState::LoggedOn);
    // outputReplaced is checked first; replaceError explains a failure.
    EXPECT_TRUE(f.lastRun().outputReplaced) << f.lastRun().replaceError;
    EXPECT_EQ(f.lastRun().linkedTables, std::vector<std::string>{"Orders"});
    EXPECT_EQ(f.lastRunTicked(), std::vector<std::string>{"Orders"});
    // Once the run is over the same ways work again.
    f.openDefinition(other);
    EXPECT_EQ(f.model().cmbODBC, "SomeOtherSource");
    EXPECT_EQ(f.model().txtOVF, other);
}

// The output path starts at defaultOutputPath(); its form under HOME is checked only when HOME is
// set and is not "/".
TEST_F(FormTest, StartsWithHomeOutputAndNewRestoresIt) {
    EXPECT_EQ(form.model().txtOutput(), app::defaultOutputPath());
    const char* home = std::getenv("HOME");
    if (home && std::string(home) != "/") {
        EXPECT_EQ(app::defaultOutputPath(), std::string(home) + "/Link.mdb");
    }

    form.model().setTxtOutput("/srv/out/other.mdb");
    form.model().txtOVF = "/srv/defs/a.ovd";
    app::strDefinitionFile = "/srv/defs/a.ovd";
    form.model().cmbODBC = "KeepMe";
    // New resets the output, txtOVF and the current definition path but keeps the chosen data
    // source; Link stays off afterwards.
    form.mnuNew_Click();
    EXPECT_EQ(form.model().txtOutput(), app::defaultOutputPath());
    EXPECT_EQ(form.model().txtOVF, "");
    EXPECT_EQ(app::strDefinitionFile, "");
    EXPECT_EQ(form.model().cmbODBC, "KeepMe");
    EXPECT_FALSE(form.model().enabled(Control::btnExtract));
}

// ---- Log On / Log Off --------------------------------------------------------

TEST_F(FormTest, FailedLogOnShowsAndLogsTheDriverMessage) {
    form.model().cmbODBC = "NoSuchDataSource";
    form.btnLogOn_Click();
    const std::string status = form.model().lblStatus;
    // rfind(prefix, 0) == 0 tests that the status starts with the prefix; the driver's message
    // must follow it.
    ASSERT_EQ(status.rfind("Log on failed: ", 0), 0u) << status;
    EXPECT_GT(status.size(), std::string("Log on failed: ").size());
    // "Log on failed: " is 15 characters, so substr(15) leaves just the driver message, which
    // logonError() must equal.
    EXPECT_EQ(form.logonError(), status.substr(15));
    const auto lines = logMessages(app::strErrorLogFile);
    // One failed logon writes exactly one log line.
    ASSERT_EQ(lines.size(), 1u);
    // The log, read away from the window, names the data source.
    EXPECT_EQ(lines[0], "Log on to data source 'NoSuchDataSource' failed: " + form.logonError());
    // Only the two upper nodes.
    EXPECT_TRUE(form.model().PVTreeViewX1.hasUpperNodes());
    // After a failure the tree holds its upper nodes, captioned with the data source, but no
    // table.
    EXPECT_EQ(form.model().PVTreeViewX1.sourceCaption(), "NoSuchDataSource");
    EXPECT_EQ(form.model().PVTreeViewX1.size(), 0u);
}

TEST_F(FormTest, LogOnFillsTheTreeAndTicksListedTablesLetterCaseAside) {
    app::strDefinitionFile = dir / "def.ovd";
    // ORDERS and Order Notes match source tables only when letter case is ignored; Missing matches
    // none and is simply not ticked.
    writeFile(app::strDefinitionFile, definitionFor(sourceDsn(), {"ORDERS", "Order Notes", "Missing"}));
    // ovdload reads the file at strDefinitionFile and, since it names a data source, logs on to
    // it.
    form.ovdload();
    ASSERT_TRUE(form.loggedOn()) << form.logonError();
    EXPECT_EQ(form.model().lblStatus, "");
    EXPECT_EQ(form.model().PVTreeViewX1.captionNodeCaption(), "Link Checked Tables");
    EXPECT_EQ(form.model().PVTreeViewX1.sourceCaption(), sourceDsn());
    auto names = tableNames();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Customers", "Items", "Orders", "order notes"}));
    auto t = ticked();
    std::sort(t.begin(), t.end());
    // The ticked values carry the source's own spelling, not the definition's.
    EXPECT_EQ(t, (std::vector<std::string>{"Orders", "order notes"}));
    // Log On keeps the definition text lower-cased.
    EXPECT_NE(form.strDefinitionText().find("\r\norders\r\n"), std::string::npos);
    EXPECT_EQ(form.model().txtOVF, app::strDefinitionFile);

    // Log Off empties the tree; a second Log On ticks the same tables again.
    form.btnLogOff_Click();
    EXPECT_EQ(form.model().PVTreeViewX1.size(), 0u);
    EXPECT_FALSE(form.model().PVTreeViewX1.hasUpperNodes());
    form.btnLogOn_Click();
    auto again = ticked();
    std::sort(again.begin(), again.end());
    EXPECT_EQ(again, t);

    // Select All ticks all four tables of the source.
    form.btnUnSelectAll_Click();
    EXPECT_TRUE(ticked().empty());
    form.btnSelectAll_Click();
    EXPECT_EQ(ticked().size(), 4u);
}

TEST(LogonText, ConnectStringAndShortNames) {
    struct Case {
        std::string dsn, user, pwd, expected;
    };
    // Each case pairs a data source, user and password with the connect string logonConnectString
    // must build.
    for (const auto& c : std::vector<Case>{
             // An empty value is left out: the data source's own (odbc.ini) applies.
             {"Sales", "reporter", "", "dsn=Sales;uid=reporter;"},
             {"Sales", "", "plain", "dsn=Sales;pwd=plain;"},
             {"Sales", "", "", "dsn=Sales;"},
             // A ";" must not end the value and start an attribute of its own.
             {"Sales", "u", "a;DRIVER=x", "dsn=Sales;uid=u;pwd={a;DRIVER=x};"},
             {"Sales", "u", "b}c;", "dsn=Sales;uid=u;pwd={b}}c;};"},
         }) {
        EXPECT_EQ(connection::logonConnectString(c.dsn, c.user, c.pwd), c.expected) << c.pwd;
    }
    // shortTableName drops everything up to the first dot: "a.b.c" gives "b.c", "x." gives an
    // empty name, and a name with no dot stays whole.
    EXPECT_EQ(connection::shortTableName("dbo.Orders"), "Orders");
    EXPECT_EQ(connection::shortTableName("a.b.c"), "b.c");
    EXPECT_EQ(connection::shortTableName("Orders"), "Orders");
    EXPECT_EQ(connection::shortTableName("x."), "");
}

// ---- loading and saving definitions -----------------------------------------

// The command line leaves the blank before /link at the end of the path: the
// file read is the one shown and the one saved, never a sibling "t.ovd ".
TEST_F(FormTest, PathWithATrailingBlankResolvesToTheFileRead) {
    FakePlatform p;
    app::FrmLink f(p);
    const std::string file = dir / "t.ovd";
    writeFile(file, "dsn=\r\nusername=u\r\n");
    // The blank is put on the global path only, after the file was written under its plain name.
    app::strDefinitionFile = file + " ";
    f.ovdload();
    EXPECT_EQ(app::strDefinitionFile, file);
    EXPECT_EQ(f.model().txtOVF, file);
    f.model().txtUsername = "changed";
    // Save must write to the path ovdload settled on; the file has an empty dsn line, so no logon
    // is involved.
    f.ovdsave();
    EXPECT_FALSE(fileExists(file + " "));
    EXPECT_NE(readFile(file).find("username=changed\r\n"), std::string::npos);
}

TEST_F(FormTest, LoadFillsFieldsByItsRules) {
    struct Case {
        const char* name;
        std::string fileText;
        std::string boxBefore;
        std::string expectedDsn, expectedUser, expectedOutput;
        bool logsOn;
    };
    // The password is stored encoded, so the first case writes what fnEncodePassword makes of "pw"
    // and expects the field to come back as "pw".
    const std::string enc = definition::fnEncodePassword("pw");
    const std::vector<Case> cases = {
        {"every key", "dsn=NoSuchDsn\r\nusername=u1\r\npassword=" + enc + "\r\noutput=/o/x.mdb\r\n", "",
         "NoSuchDsn", "u1", "/o/x.mdb", true},
        {"LF line ends, as Linux editors write them", "dsn=NoSuchDsn\nusername=u1\noutput=/o/x.mdb\n", "",
         "NoSuchDsn", "u1", "/o/x.mdb", true},
        {"missing dsn line logs on with the box's name", "username=u2\r\n", "Preset", "Preset", "u2",
         app::defaultOutputPath(), true},
        {"empty dsn line clears the box and no Log On", "dsn=\r\nusername=u3\r\n", "Preset", "", "u3",
         app::defaultOutputPath(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlatform p;
        app::FrmLink f(p);
        // The box and user name are preset to show which keys overwrite them and which leave them.
        f.model().cmbODBC = c.boxBefore;
        f.model().txtUsername = "before";
        app::strDefinitionFile = dir / "load.ovd";
        writeFile(app::strDefinitionFile, c.fileText);
        f.ovdload();
        EXPECT_EQ(f.model().cmbODBC, c.expectedDsn);
        EXPECT_EQ(f.model().txtUsername, c.expectedUser);
        EXPECT_EQ(f.model().txtOutput(), c.expectedOutput);
        EXPECT_EQ(f.model().enabled(Control::btnLogOff), c.logsOn);
        // c.name and cases[0].name are pointers and match only in the first case, the one with a
        // password and an output.
        if (c.name == cases[0].name) {
            EXPECT_EQ(f.model().txtPassword, "pw");
            EXPECT_TRUE(f.model().enabled(Control::btnExtract));
        }
    }
    // A file that cannot be read changes nothing, not even txtOVF.
    FakePlatform p;
    app::FrmLink f(p);
    app::strDefinitionFile = dir / "missing.ovd";
    f.ovdload();
    EXPECT_EQ(f.model().txtOVF, "");
    EXPECT_EQ(f.strDefinitionText(), "");
}

TEST_F(FormTest, SaveThenOpenRoundTripsThroughTheFileCommands) {
    // "=" travels to the SQLite driver whole; a ";" it would refuse.
    logOnToSource();
    form.model().txtUsername = "reporter";
    // The password holds "=" to show that value reaches the driver whole; a ";" would be refused
    // by the SQLite driver.
    form.model().txtPassword = "s3cret=x";
    form.model().setTxtOutput("/srv/out/sales.mdb");
    auto& tree = form.model().PVTreeViewX1;
    for (size_t i = 0; i < tree.size(); ++i)
        tree.table(i).checkBoxState = (tree.table(i).caption == "Orders" || tree.table(i).caption == "Items");

    const std::string path = dir / "saved.ovd";
    platform.answers = {path};
    // With no current definition Save opens a save dialog; the scripted answer gives the path.
    form.mnuFileSave_Click();  // no path yet: Save asks like Save As
    ASSERT_EQ(platform.dialogs.size(), 1u);
    EXPECT_TRUE(platform.dialogs[0].save);
    EXPECT_EQ(app::strDefinitionFile, path);
    EXPECT_EQ(form.model().txtOVF, path);

    // The expected definition lists the tables in the tree's walk order, the order ticked()
    // returns and the file holds.
    definition::LinkDefinition def{sourceDsn(), "reporter", "s3cret=x", "/srv/out/sales.mdb", ticked()};
    const std::string bytes = readFile(path);
    EXPECT_EQ(bytes, definition::fnComposeDefinition(def) + "\r\n");
    // The password's plain text must not appear in the saved bytes.
    EXPECT_EQ(bytes.find("s3cret"), std::string::npos);
    EXPECT_EQ(form.strDefinitionText(), definition::fnComposeDefinition(def));

    // Save again: same file, no dialog.
    form.mnuFileSave_Click();
    EXPECT_EQ(platform.dialogs.size(), 1u);

    // A fresh window opens it and comes back with the same fields and ticks.
    FakePlatform p2;
    app::FrmLink other(p2);
    app::strDefinitionFile.clear();
    p2.answers = {path};
    std::string statusWhileEventsRan;
    // The hook records the status while events are being processed during the load.
    p2.onProcessEvents = [&] { statusWhileEventsRan = other.model().lblStatus; };
    other.mnuFileOpen_Click();
    EXPECT_EQ(statusWhileEventsRan, "Loading " + path + ", please wait...");
    // Opening processes events exactly once, at a point where the status shows the loading
    // message.
    EXPECT_EQ(p2.processEventsCalls, 1);
    EXPECT_EQ(other.model().cmbODBC, sourceDsn());
    EXPECT_EQ(other.model().txtUsername, "reporter");
    EXPECT_EQ(other.model().txtPassword, "s3cret=x");
    EXPECT_EQ(other.model().txtOutput(), "/srv/out/sales.mdb");
    EXPECT_EQ(other.model().txtOVF, path);
    std::vector<std::string> otherTicked;
    other.model().PVTreeViewX1.walk([&](const connection::TableNode& n) {
        if (n.checkBoxState == 1) otherTicked.push_back(n.dataVariant);
    });
    // The reopened window ticks the same tables in the same walk order.
    EXPECT_EQ(otherTicked, ticked());
}

TEST_F(FormTest, FileDialogsCarryTheirSettingsAndCancelChangesNothing) {
    logOnToSource();
    form.model().lblStatus = "unchanged";
    // platform.answers is empty here, so both dialogs come back without a path and each command
    // leaves everything as it was.
    form.mnuFileOpen_Click();     // cancelled
    form.mnuFileSaveAs_click();   // cancelled
    ASSERT_EQ(platform.dialogs.size(), 2u);
    EXPECT_FALSE(platform.dialogs[0].save);
    EXPECT_TRUE(platform.dialogs[1].save);
    for (const auto& d : platform.dialogs) {
        // Open and Save As share one title, two filters and the "ovd" suffix.
        EXPECT_EQ(d.title, "Open Orvanta Linker File *.ovd");
        ASSERT_EQ(d.filters.size(), 2u);
        EXPECT_EQ(d.filters[0], (std::pair<std::string, std::string>{"Orvanta Linker Files (*.ovd)", "*.ovd"}));
        EXPECT_EQ(d.filters[1], (std::pair<std::string, std::string>{"All Files(*.*)", "*.*"}));
        // No definition yet: the platform picks (the folder used last, else home).
        EXPECT_EQ(d.initialDir, "");
        EXPECT_EQ(d.defaultSuffix, "ovd");
    }
    EXPECT_EQ(form.model().lblStatus, "unchanged");
    EXPECT_EQ(app::strDefinitionFile, "");
    // No events were processed, so nothing began to load.
    EXPECT_EQ(platform.processEventsCalls, 0);

    // With a current definition both start in its folder.
    app::strDefinitionFile = dir / "defs.ovd";
    form.mnuFileOpen_Click();
    form.mnuFileSaveAs_click();
    ASSERT_EQ(platform.dialogs.size(), 4u);
    EXPECT_EQ(platform.dialogs[2].initialDir, dir.path());
    EXPECT_EQ(platform.dialogs[3].initialDir, dir.path());
}

TEST_F(FormTest, SaveThatCannotBeWrittenIsReported) {
    logOnToSource();
    // The folder does not exist, so writing the file fails.
    const std::string path = dir / "no-such-folder/def.ovd";
    platform.answers = {path};
    form.mnuFileSaveAs_click();
    EXPECT_EQ(form.model().lblStatus.rfind("Unable to save " + path + ": ", 0), 0u) << form.model().lblStatus;
    // The composed text is kept all the same.
    EXPECT_EQ(form.strDefinitionText().rfind("dsn=" + sourceDsn() + "\r\n", 0), 0u);
}

// File > Save refuses a value with a line break, naming the field, and
// leaves the file as it was; a ticked table whose name holds one is left
// out and named, the rest saved.
TEST_F(FormTest, SaveRefusesLineBreaksInValuesAndLeavesOutSuchTables) {
    logOnToSource();
    const std::string path = dir / "kept.ovd";
    // The file's earlier bytes must survive every refused save below.
    writeFile(path, "an earlier definition\r\n");
    app::strDefinitionFile = path;
    struct Case {
        const char* field;
        std::string* value;
    };
    app::FormModel& m = form.model();
    // Each value carries CRLF and a second key line; saving it would add an output line of its
    // own, so Save refuses and names the field.
    for (const Case& c : {Case{"user name", &m.txtUsername}, Case{"password", &m.txtPassword}}) {
        SCOPED_TRACE(c.field);
        *c.value = "x\r\noutput=/elsewhere.mdb";
        form.mnuFileSave_Click();
        EXPECT_EQ(m.lblStatus, "Unable to save " + path + ": the " + c.field + " holds a line break (CR or LF)");
        EXPECT_EQ(readFile(path), "an earlier definition\r\n");
        // The value is cleared so the next case fails on its own field only.
        c.value->clear();
    }
    // A lone LF in the output path is refused as well.
    m.setTxtOutput("/a.mdb\nb");
    form.mnuFileSave_Click();
    EXPECT_EQ(m.lblStatus, "Unable to save " + path + ": the output path holds a line break (CR or LF)");
    EXPECT_EQ(readFile(path), "an earlier definition\r\n");

    m.setTxtOutput("/srv/out.mdb");
    // The added table, whose name holds CRLF, is passed 1 for its tick; table(0), a source table,
    // is ticked too, and only it is saved.
    m.PVTreeViewX1.addTable("two\r\nlines", 1);
    m.PVTreeViewX1.table(0).checkBoxState = 1;
    form.mnuFileSave_Click();
    // The status shows the refused name with CR and LF written as \r and \n.
    EXPECT_EQ(m.lblStatus, "Saved without the table(s) whose name holds a line break: 'two\\r\\nlines'");
    definition::LinkDefinition def{sourceDsn(), "", "", "/srv/out.mdb", {m.PVTreeViewX1.table(0).dataVariant}};
    EXPECT_EQ(readFile(path), definition::fnComposeDefinition(def) + "\r\n");
}

TEST_F(FormTest, InteractiveStartUpLoadsTheNamedDefinitionAndLeavesTheWindowToShow) {
    const std::string path = dir / "start.ovd";
    writeFile(path, definitionFor(sourceDsn(), {"Customers"}, "/srv/out/start.mdb"));
    std::ostringstream err;
    // With a path alone runStartup loads the definition, logs on, ticks its tables and leaves the
    // window to be shown, writing nothing to err.
    const auto outcome = app::runStartup(form, {path}, err);
    EXPECT_TRUE(outcome.showWindow);
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(app::strDefinitionFile, path);
    EXPECT_EQ(form.model().txtOVF, path);
    EXPECT_TRUE(form.loggedOn()) << form.logonError();
    EXPECT_EQ(ticked(), (std::vector<std::string>{"Customers"}));
    EXPECT_EQ(form.model().txtOutput(), "/srv/out/start.mdb");
    // An /output= value is a batch matter: the window keeps the file's path.
    FakePlatform p2;
    app::FrmLink other(p2);
    // Given /output=, the window still shows the file's own output path.
    const auto second = app::runStartup(other, {path, "/output=/elsewhere.mdb"}, err);
    EXPECT_TRUE(second.showWindow);
    EXPECT_EQ(other.model().txtOutput(), "/srv/out/start.mdb");
}

// ---- message boxes, Cancel, Exit ---------------------------------------------

TEST_F(FormTest, AboutBoxAndEndingAtOnce) {
    form.mnuHelpAbout_Click();
    ASSERT_EQ(platform.messages.size(), 1u);
    EXPECT_EQ(platform.messages[0].title, "Orvanta Linker");
    const std::string& text = platform.messages[0].text;
    // The maker's two lines, then the version and where the error log is.
    const auto crlf = text.find("\r\n");
    ASSERT_NE(crlf, std::string::npos);
    EXPECT_EQ(text.find("\r\n", crlf + 2), text.find("\r\n\r\nVersion "));
    EXPECT_NE(text.find("\r\nError log: " + app::strErrorLogFile), std::string::npos) << text;

    // Cancel and Exit end at once without Log Off.
    logOnToSource();
    try {
        // The scripted platform ends the process by throwing ProcessEnded with the exit status;
        // FAIL runs only if no throw came.
        form.btnCancel_Click();
        FAIL() << "Cancel did not end the process";
    } catch (const ProcessEnded& e) {
        EXPECT_EQ(e.status, 0);
    }
    try {
        form.mnuFileExit_Click();
        FAIL() << "Exit did not end the process";
    } catch (const ProcessEnded& e) {
        EXPECT_EQ(e.status, 0);
    }
    // Neither Cancel nor Exit logs off: the logon and the filled tree remain.
    EXPECT_TRUE(form.loggedOn());
    EXPECT_GT(form.model().PVTreeViewX1.size(), 0u);
    // Closing the window logs off.
    form.Form_Unload();
    EXPECT_EQ(form.model().PVTreeViewX1.size(), 0u);
    EXPECT_TRUE(form.model().enabled(Control::btnLogOn));
}

TEST(HeadlessPlatform, MessageBoxBecomesOneLineOnStderrAndInTheLog) {
    std::ostringstream err;
    std::vector<std::string> logged;
    app::HeadlessPlatform p(err, [&](const std::string& l) { logged.push_back(l); });
    // The text holds a blank followed by CRLF.
    p.messageBox("Error accessing data environment \r\nno driver", "Orvanta Linker");
    // CRLF becomes one blank, giving two blanks together; stderr gets an "ovdlink: " prefix and
    // the title, the log the same line without the prefix.
    EXPECT_EQ(err.str(), "ovdlink: Orvanta Linker: Error accessing data environment  no driver\n");
    EXPECT_EQ(logged, (std::vector<std::string>{"Orvanta Linker: Error accessing data environment  no driver"}));
    // The headless platform answers any file dialog with an empty path.
    EXPECT_EQ(p.askFile({}), "");

    // Interactive start-up keeps boxes until the window's platform takes over.
    app::QueuedPlatform queued;
    FakePlatform window;
    app::FrmLink form(queued);
    // A box shown before the window's platform is set stays queued on the QueuedPlatform.
    queued.messageBox("kept", "Orvanta Linker");
    // setPlatform hands the queued box on to the new platform and empties the queue.
    form.setPlatform(window);
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(window.messages[0].text, "kept");
    EXPECT_TRUE(queued.pending().empty());
}

TEST_F(FormTest, FormLoadListsTheDataSourcesSorted) {
    // Called only to have the shared data source registered before the list is read.
    sourceDsn();
    testsupport::OdbcConfig::get().addSqliteDsn("aaa_first_lower", "CREATE TABLE t (a INTEGER);");
    form.Form_Load();
    const auto& list = form.model().cmbODBCList;
    EXPECT_NE(std::find(list.begin(), list.end(), sourceDsn()), list.end());
    EXPECT_NE(std::find(list.begin(), list.end(), "aaa_first_lower"), list.end());
    // Sorted ignoring ASCII letter case, so "aaa_first_lower" comes before names that begin with a
    // capital.
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), [](const std::string& a, const std::string& b) {
        return base::lowerAscii(a) < base::lowerAscii(b);
    }));
    EXPECT_TRUE(platform.messages.empty());
}

// ---- the Link button ------------------------------------------------------------

TEST_F(FormTest, PrefixWithAForbiddenCharacterIsRefusedAndNothingRuns) {
    logOnToSource();
    // Hyphen, double quote and dot each make the prefix refused.
    for (const std::string prefix : {"a-b", "x\"y", "co.1"}) {
        platform.messages.clear();
        form.model().lblStatus = "before";
        form.model().txtPrefix = prefix;
        form.btnExtract_Click();
        // Refusal is one message box with the prefix rule's text; the status stays, and lastRun
        // shows no run.
        ASSERT_EQ(platform.messages.size(), 1u) << prefix;
        EXPECT_EQ(platform.messages[0].text, link::prefixRefusalMessage());
        EXPECT_EQ(platform.messages[0].title, "Orvanta Linker");
        EXPECT_EQ(form.model().lblStatus, "before");
        EXPECT_FALSE(form.lastRun().ran);
    }
}

// The prefix check passes letters, digits, blanks and underscores alike; a
// blank inside the prefix makes a change-key alias the query language
// refuses, so every key query falls back to the plain query and the run,
// framed the same, ends without claiming the link complete.
TEST_F(FormTest, LinkButtonFramesTheRunAndReportsItsEnd) {
    struct Case {
        const char* prefix;
        std::vector<std::string> incomplete;
        // A blank in the prefix passes the Link button, but each table's key query falls back to
        // the plain query and is reported incomplete.
        bool completed;  // the status says the link completed
    };
    const Case cases[] = {
        {"Co_1A", {}, true},
        {"Co 1_A", {"Customers", "Orders", "order notes", "Items"}, false},
    };
    logOnToSource();
    const std::string out = dir / "out.mdb";
    form.model().setTxtOutput(out);
    auto& tree = form.model().PVTreeViewX1;
    // All four source tables are ticked for both cases.
    for (size_t i = 0; i < tree.size(); ++i) tree.table(i).checkBoxState = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        form.model().txtPrefix = c.prefix;
        std::vector<std::pair<int, int>> progress;
        // Progress callbacks are recorded as (done, total) pairs.
        form.model().onProgress([&](int done, int total) { progress.emplace_back(done, total); });
        bool lockedDuringRun = true;
        std::string statusDuringRun;
        platform.processEventsCalls = 0;
        // Each event pass checks that Link, Select All, Unselect All, Log Off and the output path
        // are all off, and keeps the last status seen.
        platform.onProcessEvents = [&] {
            const auto& m = form.model();
            for (Control k : {Control::btnExtract, Control::btnSelectAll, Control::btnUnSelectAll,
                              Control::btnLogOff, Control::txtOutput})
                lockedDuringRun = lockedDuringRun && !m.enabled(k);
            statusDuringRun = m.lblStatus;
        };
        form.btnExtract_Click();

        // The run processes events four times with four tables ticked; the last status seen names
        // table 4.
        EXPECT_EQ(platform.processEventsCalls, 4);
        EXPECT_TRUE(lockedDuringRun);
        EXPECT_NE(statusDuringRun.find("Linking Table: 4 "), std::string::npos) << statusDuringRun;
        EXPECT_TRUE(form.lastRun().outputReplaced) << form.lastRun().replaceError;
        EXPECT_EQ(form.lastRun().linkErrors, "");
        EXPECT_EQ(form.lastRun().incompleteTables, c.incomplete);
        // Only a run with no incomplete table reports the output path; otherwise the status is
        // "Link complete.".
        EXPECT_EQ(form.model().lblStatus, c.completed ? "Link completed to: " + out : std::string("Link complete."));
        EXPECT_TRUE(fileExists(out));
        for (Control k : {Control::btnExtract, Control::btnSelectAll, Control::btnUnSelectAll, Control::btnLogOff,
                          Control::txtOutput})
            EXPECT_TRUE(form.model().enabled(k));
        ASSERT_FALSE(progress.empty());
        // The last progress pair is (0, 0), sent when the run is over; (4, 4) must appear before
        // it.
        EXPECT_EQ(progress.back(), std::make_pair(0, 0));  // the run is over
        EXPECT_NE(std::find(progress.begin(), progress.end(), std::make_pair(4, 4)), progress.end());
    }
    // The hook refers to variables of the loop body, so it is cleared before they go out of scope.
    platform.onProcessEvents = nullptr;
}

// A good output must survive a Link pressed with nothing to link: after a
// failed Log On, after Log Off with a typed path (Link is off then and does
// nothing), with no table ticked, or with ticked tables the source does not
// have (batch mode refuses the same).
TEST_F(FormTest, LinkButtonWithoutConnectionOrTicksLeavesTheOutputAlone) {
    struct Case {
        const char* name;
        std::function<void(app::FrmLink&)> before;
        const char* status;
    };
    const Case cases[] = {
        {"failed Log On",
         [](app::FrmLink& f) {
             // An unknown data source: the logon fails and Link is pressed with no connection.
             f.model().cmbODBC = "NoSuchSourceAnywhere";
             f.btnLogOn_Click();
         },
         "Not logged on: nothing linked, output not replaced."},
        {"logged off again",
         [this](app::FrmLink& f) {
             // logOnToSource acts on the fixture's form, the same form passed in as f.
             logOnToSource();
             f.btnSelectAll_Click();
             f.btnLogOff_Click();
         },
         "Not logged on: nothing linked, output not replaced."},
        {"nothing ticked", [this](app::FrmLink&) { logOnToSource(); },
         "No table ticked: nothing linked, output not replaced."},
        {"ticked tables not in the source",
         [this](app::FrmLink& f) {
             logOnToSource();
             // A ticked table whose name is not among the source's tables.
             f.model().PVTreeViewX1.addTable("dropped_since", 1, "main.dropped_since");
         },
         "No ticked table is in the data source: nothing linked, output not replaced."},
    };
    const std::string out = dir / "good.mdb";
    const std::string good = "good output bytes\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The good output is rewritten in every case, so each case proves on its own that it was
        // left alone.
        writeFile(out, good);
        c.before(form);
        // The output is set after the case's own steps, so it is what Link sees.
        form.model().setTxtOutput(out);
        form.btnExtract_Click();
        EXPECT_EQ(readFile(out), good);
        EXPECT_EQ(form.model().lblStatus, c.status);
        EXPECT_FALSE(form.lastRun().ran);
        size_t files = 0;
        // A file starting with OVD_TMP in the folder would mean a temporary output was made.
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            files += e.path().filename().string().rfind("OVD_TMP", 0) == 0;
        EXPECT_EQ(files, 0u) << "a temporary output was made";
        // Log Off returns the form to the logged-off state for the next case.
        form.btnLogOff_Click();
    }
}

// A run on the form's own thread (batch mode, a platform without threads)
// sees Stop at its next table: until then the form is stopping, Stop is off
// and nothing new may start; then it is logged on again, no output made.
TEST_F(FormTest, StopDuringARunOnTheFormsThreadEndsItAtTheNextTable) {
    logOnToSource();
    form.btnSelectAll_Click();
    const std::string out = dir / "never.mdb";
    form.model().setTxtOutput(out);
    std::vector<app::FormState> seen;
    platform.onProcessEvents = [&] {
        // The first event pass during Linking presses Stop; every pass checks that Stop, Open and
        // Link are all off while stopping.
        if (form.state() == app::FormState::Linking) form.btnStop_Click();
        seen.push_back(form.state());
        EXPECT_FALSE(form.model().enabled(Control::btnStop));
        EXPECT_FALSE(form.allows(app::Command::Open));
        EXPECT_FALSE(form.model().enabled(Control::btnExtract));
    };
    form.btnExtract_Click();
    platform.onProcessEvents = nullptr;
    // Only one pass is seen, in Stopping: the run ends at the next table and processes no more
    // events.
    EXPECT_EQ(seen, std::vector<app::FormState>{app::FormState::Stopping});
    EXPECT_EQ(form.state(), app::FormState::LoggedOn);
    EXPECT_TRUE(form.lastRun().stopped);
    // A stopped run replaces nothing, so the output file never exists.
    EXPECT_FALSE(fileExists(out));
    EXPECT_EQ(form.model().lblStatus, "Link stopped: nothing linked, output not replaced.");
    EXPECT_TRUE(form.model().enabled(Control::btnExtract));
}

TEST_F(FormTest, ChangeKeyPrefixReachesTheKeyQuery) {
    logOnToSource();
    auto& tree = form.model().PVTreeViewX1;
    // Only Customers is ticked, so the query read back below is that table's.
    for (size_t i = 0; i < tree.size(); ++i) tree.table(i).checkBoxState = tree.table(i).caption == "Customers";
    struct Case {
        std::string prefix, expectedSql, logged;
    };
    const std::vector<Case> cases = {
        {"", "SELECT [code], [name], [code] AS A1_UniqueKey FROM z_Customers", ""},
        {"ACME", "SELECT [code], [name], [code] AS A1_UniqueKey, 'ACME'+[code] AS A2_ChangeKey_ACME FROM z_Customers",
         ""},
        // A blank passes the Link button but not the engine's alias rules: plain query.
        {"Co 1", "SELECT [code], [name] FROM z_Customers", "Creating table without index anyway for: Customers"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        // The log is removed in each case so logMessages reads only this run's lines.
        std::filesystem::remove(app::strErrorLogFile);
        const std::string out = dir / "prefix.mdb";
        form.model().setTxtOutput(out);
        form.model().txtPrefix = c.prefix;
        form.btnExtract_Click();
        ASSERT_TRUE(form.lastRun().outputReplaced) << form.lastRun().replaceError;
        sqlite3* db = nullptr;
        // The output is opened read-only and the stored query for Customers is read from
        // ovd_queries.
        ASSERT_EQ(sqlite3_open_v2(out.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT sql FROM ovd_queries WHERE name = 'Customers'", -1, &st, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        EXPECT_EQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), c.expectedSql);
        sqlite3_finalize(st);
        sqlite3_close(db);
        // Only the blank-prefix case logs the fallback message.
        if (!c.logged.empty()) {
            const auto lines = logMessages(app::strErrorLogFile);
            EXPECT_NE(std::find(lines.begin(), lines.end(), c.logged), lines.end());
        }
    }
}

TEST_F(FormTest, LinkButtonNeverClaimsCompletionWithoutAReplacedOutput) {
    logOnToSource();
    form.btnSelectAll_Click();
    // A file stands where the output folder should be: nothing can be made there.
    writeFile(dir / "blocker", "x");
    const std::string out = dir / "blocker/out.mdb";
    form.model().setTxtOutput(out);
    form.btnExtract_Click();
    EXPECT_FALSE(form.lastRun().outputReplaced);
    EXPECT_EQ(form.model().lblStatus.find("Link completed to:"), std::string::npos) << form.model().lblStatus;
    // The status must still say something, just not that the link completed.
    EXPECT_FALSE(form.model().lblStatus.empty());
}

}  // namespace
}  // namespace ovd::apptest
