// The link run from the window on the window's own platform: the run goes on
// a thread of its own, so a source that stops answering never stops the
// window; Stop ends the run at once and the limit on silence ends it by
// itself, both with the old output and no temporary file left; a finished
// run ends in a report with a way to the error log.
#include <QDialog>
#include <QPlainTextEdit>

#include "engine/database.hpp"
#include "support/freezing_relay.hpp"
#include "window_fixture.hpp"

namespace {

// The real window platform, with boxes and the desktop's file opener
// recorded instead of shown.
class RecordingQtPlatform : public ovd::gui::QtPlatform {
public:
    std::vector<std::string> messages, opened;
    void messageBox(const std::string& text, const std::string&) override { messages.push_back(text); }
    UnsavedAnswer askUnsaved(const std::string&, bool) override { return UnsavedAnswer::Discard; }
    void openFile(const std::string& path) override { opened.push_back(path); }
};

class WindowRunTest : public WindowTest {
protected:
    void openAsideWindow() {
        form_ = std::make_unique<FrmLink>(qt_);
        form_->Form_Load();
        window_ = std::make_unique<MainWindow>(*form_);
        qt_.setWindow(window_.get());
        window_->show();
        QCoreApplication::processEvents();
    }
    void TearDown() override {
        // A run left waiting for a frozen source must come back before the
        // form it reports to goes.
        EXPECT_TRUE(waitFor([&] { return qt_.workAside() == 0; }));
        QCoreApplication::processEvents();
        WindowTest::TearDown();
        unsetenv("OVD_LOGIN_TIMEOUT");
        unsetenv("OVD_QUERY_TIMEOUT");
    }
    int temporaryFiles() {
        int n = 0;
        for (const auto& e : fs::directory_iterator(dir_)) n += e.path().filename().string().rfind("OVD_TMP", 0) == 0;
        return n;
    }
    std::string fileText(const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    RecordingQtPlatform qt_;
};

TEST_F(WindowRunTest, FinishedRunEndsInAReportWithTheErrorLogOneClickAway) {
    openAsideWindow();
    logOn(threeTableSource());
    ASSERT_TRUE(waitFor([&] { return !form_->logOnPending(); }));
    clickCheckBox(0);
    clickCheckBox(2);
    const std::string out = (dir_ / "reported.mdb").string();
    typeInto(edit("txtOutput"), QString::fromStdString(out));
    QTest::mouseClick(button("btnExtract"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !form_->linkRunning(); }));
    EXPECT_TRUE(form_->lastRun().outputReplaced);
    EXPECT_EQ(status().toStdString(), "Link completed to: " + out);
    EXPECT_FALSE(button("btnStop")->isVisible());

    auto* report = window_->findChild<QDialog*>("dlgRunReport");
    ASSERT_NE(report, nullptr);
    EXPECT_TRUE(report->isVisible());
    EXPECT_EQ(report->findChild<QLabel*>("lblReportSummary")->text(),
              "2 linked, 0 failed, 0 without a readable query, 0 not in the data source.");
    const QString details = report->findChild<QPlainTextEdit*>("txtReport")->toPlainText();
    EXPECT_TRUE(details.contains("alpha")) << details.toStdString();
    EXPECT_TRUE(details.contains("gamma")) << details.toStdString();
    QTest::mouseClick(report->findChild<QPushButton*>("btnOpenErrorLog"), Qt::LeftButton);
    EXPECT_EQ(qt_.opened, std::vector<std::string>{ovd::app::strErrorLogFile});
}

// A PostgreSQL source behind a relay that freezes when the run reaches the
// table "frozenzz": the window is logged on with it and both tables ticked,
// over an output of an earlier run.
class WindowFrozenSourceTest : public WindowRunTest {
protected:
    void SetUp() override {
        WindowRunTest::SetUp();
        auto& config = ovd::testsupport::OdbcConfig::get();
        OVD_REQUIRE_POSTGRES();
        config.addPostgresDsn("GuiFreezeDirect", "ovd_gui_freeze", R"(
            CREATE TABLE alpha (id integer PRIMARY KEY);
            CREATE TABLE frozenzz (id integer PRIMARY KEY);
        )");
        relay_ = std::make_unique<ovd::testsupport::FreezingRelay>(config.pgHost(), std::stoi(config.pgPort()),
                                                                  "frozenzz");
        // One name per relay: the first test's name would keep its port.
        dsn_ = "GuiFreeze" + std::to_string(relay_->port());
        config.addUserDsn(dsn_, {{"Driver", "PostgreSQL Unicode"},
                                        {"Servername", "127.0.0.1"},
                                        {"Port", std::to_string(relay_->port())},
                                        {"Database", config.pgDatabaseName("ovd_gui_freeze")}});
        out_ = (dir_ / "kept.mdb").string();
        ovd::engine::Database::create(out_, ";LANGID=0x0409", 32);  // an earlier run's output
        previous_ = fileText(out_);
    }
    void TearDown() override {
        relay_.reset();  // the run waiting inside the driver sees its connection go
        WindowRunTest::TearDown();
    }
    void startFrozenRun() {
        openAsideWindow();
        auto& config = ovd::testsupport::OdbcConfig::get();
        chooseSource(dsn_);
        typeInto(edit("txtUsername"), QString::fromStdString(config.pgUser()));
        typeInto(edit("txtPassword"), QString::fromStdString(config.pgPassword()));
        QTest::mouseClick(button("btnLogOn"), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return !form_->logOnPending(); }));
        ASSERT_TRUE(form_->loggedOn()) << form_->logonError();
        QTest::mouseClick(button("btnSelectAll"), Qt::LeftButton);
        typeInto(edit("txtOutput"), QString::fromStdString(out_));
        QTest::mouseClick(button("btnExtract"), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return relay_->frozen(); }));
        // Frozen: the run waits inside the driver, the window goes on.
        EXPECT_TRUE(form_->linkRunning());
        EXPECT_FALSE(window_->grab().isNull());
        typeInto(edit("txtPrefix"), "ACME");
        EXPECT_EQ(form_->model().txtPrefix, "ACME");
        EXPECT_TRUE(button("btnStop")->isVisible());
        EXPECT_TRUE(button("btnStop")->isEnabled());
        EXPECT_FALSE(button("btnExtract")->isEnabled());
    }
    void expectOldOutputAndWindowFree(const std::string& statusStart) {
        EXPECT_FALSE(form_->linkRunning());
        EXPECT_TRUE(status().startsWith(QString::fromStdString(statusStart))) << status().toStdString();
        EXPECT_EQ(fileText(out_), previous_);
        EXPECT_EQ(temporaryFiles(), 0);
        EXPECT_FALSE(button("btnStop")->isVisible());
        EXPECT_TRUE(button("btnExtract")->isEnabled());
        EXPECT_TRUE(button("btnLogOff")->isEnabled());
        EXPECT_TRUE(window_->isVisible());
        EXPECT_EQ(window_->findChild<QDialog*>("dlgRunReport"), nullptr);
    }
    std::unique_ptr<ovd::testsupport::FreezingRelay> relay_;
    std::string out_, dsn_, previous_;
};

TEST_F(WindowFrozenSourceTest, StopEndsTheRunAtOnceWithoutQuitting) {
    startFrozenRun();
    QTest::mouseClick(button("btnStop"), Qt::LeftButton);
    expectOldOutputAndWindowFree("Link stopped: nothing linked, output not replaced.");
    // The run comes back once its connection goes, and changes nothing.
    relay_.reset();
    ASSERT_TRUE(waitFor([&] { return qt_.workAside() == 0; }));
    QCoreApplication::processEvents();
    expectOldOutputAndWindowFree("Link stopped: nothing linked, output not replaced.");
}

TEST_F(WindowFrozenSourceTest, TheLimitOnSilenceEndsTheRunByItself) {
    setenv("OVD_LOGIN_TIMEOUT", "1", 1);
    setenv("OVD_QUERY_TIMEOUT", "1", 1);
    startFrozenRun();
    ASSERT_TRUE(waitFor([&] { return !form_->linkRunning(); }));
    expectOldOutputAndWindowFree("The data source did not answer for 2 seconds");
    std::ifstream log(ovd::app::strErrorLogFile);
    const std::string logged(std::istreambuf_iterator<char>(log), {});
    EXPECT_NE(logged.find("The data source did not answer for 2 seconds"), std::string::npos) << logged;
}

// A preview that waits on a source that stopped answering never holds Link
// up: the run starts at once with Stop shown, and ends by its own limit on
// silence like any run; Log Off afterwards leaves no word of a waiting Link.
TEST_F(WindowFrozenSourceTest, LinkTakesOverFromAPreviewThatWaits) {
    setenv("OVD_LOGIN_TIMEOUT", "1", 1);
    setenv("OVD_QUERY_TIMEOUT", "1", 1);
    openAsideWindow();
    auto& config = ovd::testsupport::OdbcConfig::get();
    chooseSource(dsn_);
    typeInto(edit("txtUsername"), QString::fromStdString(config.pgUser()));
    typeInto(edit("txtPassword"), QString::fromStdString(config.pgPassword()));
    QTest::mouseClick(button("btnLogOn"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !form_->logOnPending(); }));
    ASSERT_TRUE(form_->loggedOn()) << form_->logonError();
    const auto& tables = form_->model().PVTreeViewX1;
    int frozen = -1, alpha = -1;
    for (size_t i = 0; i < tables.size(); ++i) (tables.table(i).caption == "frozenzz" ? frozen : alpha) = int(i);
    ASSERT_GE(frozen, 0);
    ASSERT_GE(alpha, 0);
    clickCheckBox(alpha);
    typeInto(edit("txtOutput"), QString::fromStdString(out_));
    selectTableRow(frozen);
    ASSERT_TRUE(waitFor([&] { return relay_->frozen(); }));
    EXPECT_EQ(form_->state(), ovd::app::FormState::Previewing);

    QTest::mouseClick(button("btnExtract"), Qt::LeftButton);
    EXPECT_EQ(form_->state(), ovd::app::FormState::Linking) << "Link waits for no preview";
    EXPECT_TRUE(button("btnStop")->isVisible());
    EXPECT_TRUE(button("btnStop")->isEnabled());
    ASSERT_TRUE(waitFor([&] { return !form_->linkRunning(); }));
    expectOldOutputAndWindowFree("The data source did not answer for 2 seconds");
    QTest::mouseClick(button("btnLogOff"), Qt::LeftButton);
    EXPECT_EQ(form_->state(), ovd::app::FormState::Idle);
    EXPECT_FALSE(status().contains("Linking")) << status().toStdString();
}

}  // namespace
