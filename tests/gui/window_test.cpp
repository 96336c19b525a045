// The desktop window over the real form: layout, enable rules as the controls
// show them, keyboard, the tree, the link run, files and message boxes. The
// toolkit's services go through a stand-in platform, so no test waits for a
// user; the data sources are SQLite files behind the private ODBC setup.
#include "engine/database.hpp"
#include "window_fixture.hpp"

namespace {

// ---- layout ----------------------------------------------------------------

TEST_F(WindowTest, ControlsStandInTheirRowsAndNeverOverlapWhenGrownOrShrunk) {
    openWindow();
    // No definition file yet: the caption as designed, with the modified marker's place.
    EXPECT_EQ(window_->windowTitle(), "Brackenmoor Corporation - Orvanta Linker Utility[*]");
    QWidget* area = child<QWidget>("clientArea");
    EXPECT_EQ(area->size(), QSize(564, 565));  // 8460 x 8475 twips: the designed size fits this font

    struct Case { const char* name; QString caption; };
    const Case cases[] = {
        {"Label4", "Link Definition File Specification:"}, {"txtOVF", ""},
        {"Label5", "Link Output File Specification:"},     {"txtOutput", ""},
        {"btnBrowse", "Browse..."},                        {"Label1", "ODBC Data Source Name (DSN):"},
        {"cmbODBC", ""},                                   {"btnLogOn", "Log On"},
        {"Label2", "Username:"},                           {"txtUsername", ""},
        {"btnLogOff", "Log Off"},                          {"Label3", "Password:"},
        {"txtPassword", ""},                               {"txtFilter", ""},
        {"lblTicked", ""},                                 {"PVTreeViewX1", ""},
        {"Label6", "Create an optional change tracking column for multi-company support using this value:"},
        {"txtPrefix", ""},                                 {"lblStatus", ""},
        {"btnCancel", "Cancel"},                           {"btnSelectAll", "Select All"},
        {"btnUnSelectAll", "Unselect All"},                {"btnExtract", "Link"},
    };
    std::vector<QWidget*> controls;
    for (const Case& c : cases) {
        QWidget* w = child<QWidget>(c.name);
        ASSERT_NE(w, nullptr);
        controls.push_back(w);
        if (auto* l = qobject_cast<QLabel*>(w); l && !c.caption.isEmpty()) {
            EXPECT_EQ(l->text().remove('&'), c.caption);
        }
        if (auto* b = qobject_cast<QPushButton*>(w)) {
            EXPECT_EQ(b->text().remove('&'), c.caption);
        }
    }
    auto at = [&](const char* name) { return child<QWidget>(name)->geometry(); };

    // Each caption stands on its field's line, left of it; the rows go down
    // in the designed order, the buttons at the right of theirs.
    const std::pair<const char*, const char*> rows[] = {
        {"Label4", "txtOVF"}, {"Label5", "txtOutput"}, {"Label1", "cmbODBC"}, {"Label2", "txtUsername"},
        {"Label3", "txtPassword"}};
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_LT(at(rows[i].first).right(), at(rows[i].second).left()) << rows[i].first;
        EXPECT_LE(std::abs(at(rows[i].first).center().y() - at(rows[i].second).center().y()), 2) << rows[i].first;
        if (i > 0) {
            EXPECT_LT(at(rows[i - 1].second).bottom(), at(rows[i].second).top()) << rows[i].second;
        }
    }
    EXPECT_LT(at("txtOutput").right(), at("btnBrowse").left());
    EXPECT_LT(at("cmbODBC").right(), at("btnLogOn").left());
    EXPECT_LT(at("btnLogOn").bottom(), at("btnLogOff").top());
    const char* down[] = {"txtPassword", "txtFilter", "PVTreeViewX1", "txtPrefix", "lblStatus", "btnCancel"};
    for (size_t i = 1; i < std::size(down); ++i) EXPECT_LT(at(down[i - 1]).bottom(), at(down[i]).top()) << down[i];
    // The buttons under the tree on one line, spread from edge to edge.
    const char* bottom[] = {"btnCancel", "btnSelectAll", "btnUnSelectAll", "btnExtract"};
    for (size_t i = 1; i < std::size(bottom); ++i) {
        EXPECT_EQ(at(bottom[i]).top(), at("btnCancel").top()) << bottom[i];
        EXPECT_LT(at(bottom[i - 1]).right(), at(bottom[i]).left()) << bottom[i];
    }
    EXPECT_EQ(at("btnCancel").left(), 8);
    EXPECT_EQ(at("btnExtract").right(), area->width() - 9);

    auto overlaps = [&] {
        std::string found;
        for (size_t i = 0; i < controls.size(); ++i)
            for (size_t j = i + 1; j < controls.size(); ++j)
                if (controls[i]->geometry().intersects(controls[j]->geometry()))
                    found += controls[i]->objectName().toStdString() + "/" +
                             controls[j]->objectName().toStdString() + " ";
        return found;
    };
    EXPECT_EQ(overlaps(), "");

    // Grown: the tree and the wide fields take the room, nothing collides,
    // everything stays inside the client area.
    const QSize treeAtFirst = tree()->size();
    const int outputAtFirst = edit("txtOutput")->width();
    window_->resize(window_->width() + 300, window_->height() + 200);
    QCoreApplication::processEvents();
    EXPECT_EQ(tree()->width(), treeAtFirst.width() + 300);
    EXPECT_GE(tree()->height(), treeAtFirst.height() + 200);  // and what the caption no longer wraps into
    EXPECT_EQ(edit("txtOutput")->width(), outputAtFirst + 300);
    EXPECT_EQ(overlaps(), "");
    auto allInside = [&] {
        std::string outside;
        for (QWidget* w : controls)
            if (!area->rect().contains(w->geometry())) outside += w->objectName().toStdString() + " ";
        return outside;
    };
    EXPECT_EQ(allInside(), "");

    // Lower than at first: the tree gives up height down to a few rows and
    // the rest keeps its size; smaller still, the area scrolls.
    window_->resize(564, 480);
    QCoreApplication::processEvents();
    EXPECT_LT(area->height(), 565);
    EXPECT_EQ(tree()->height(), treeAtFirst.height() - (565 - area->height()));
    EXPECT_EQ(overlaps(), "");
    EXPECT_EQ(allInside(), "");
    window_->resize(300, 200);
    QCoreApplication::processEvents();
    EXPECT_EQ(area->size(), window_->minimumClientSize());
    EXPECT_EQ(tree()->height(), 100);  // 1500 twips
    EXPECT_EQ(overlaps(), "");
    EXPECT_EQ(allInside(), "");
}

TEST_F(WindowTest, MenusCarryTheirCaptionsAndFieldsTheirSettings) {
    openWindow();
    const std::pair<const char*, const char*> menus[] = {
        {"mnuNew", "&New"},          {"mnuFileOpen", "&Open..."}, {"mnuFileSave", "&Save"},
        {"mnuFileSaveAs", "Save &As"}, {"mnuFileExit", "E&xit"},
        {"mnuHelpAbout", "Help &About Orvanta Linker..."},
    };
    for (const auto& [name, caption] : menus) EXPECT_EQ(action(name)->text(), caption) << name;
    EXPECT_EQ(edit("txtPassword")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(edit("txtPrefix")->maxLength(), 50);
    EXPECT_TRUE(edit("txtOVF")->isReadOnly());
    EXPECT_EQ(edit("txtOVF")->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(child<QComboBox>("cmbODBC")->isEditable());
    EXPECT_EQ(edit("txtOutput")->text().toStdString(), ovd::app::defaultOutputPath());
    EXPECT_EQ(window_->focusWidget(), edit("txtOutput"));

    // Typing past the limit keeps the first 50 characters in the model.
    typeInto(edit("txtPrefix"), QString(60, 'p'));
    EXPECT_EQ(form_->model().txtPrefix, std::string(50, 'p'));

    // Tab order as designed, starting from the output path.
    chooseSource("AnySource");  // Log On takes focus only with a data source
    edit("txtOutput")->setFocus();
    const char* order[] = {"txtOutput", "btnBrowse", "cmbODBC",   "txtUsername",  "txtPassword",  "btnLogOn",
                           "txtPrefix", "txtFilter", "PVTreeViewX1", "btnCancel"};
    // (Log Off, Select All, Unselect All and Link are disabled at start and so take no focus.)
    QWidget* w = edit("txtOutput");
    for (size_t i = 1; i < std::size(order); ++i) {
        w = w->nextInFocusChain();
        while (w->focusPolicy() == Qt::NoFocus || !w->isEnabled() || w->focusProxy() ||
               (w->parentWidget() && qobject_cast<QComboBox*>(w->parentWidget())))
            w = w->nextInFocusChain();
        EXPECT_EQ(w->objectName().toStdString(), order[i]) << "after " << order[i - 1];
    }
}

// ---- enable rules ------------------------------------------------------------

TEST_F(WindowTest, EnableRulesFollowLoadLogOnLogOffNewAndOutputTyping) {
    openWindow();
    // Log On waits for a data source name: "dsn=;" would log on to nothing.
    // Select All and Unselect All wait for a tree.
    EXPECT_EQ(flags(), "LogOn=0 LogOff=0 Link=0 Select=00 Logon fields=111 Output=1 Save=00");
    chooseSource("Typed");
    EXPECT_EQ(flags(), kLoggedOff);
    typeInto(child<QComboBox>("cmbODBC")->lineEdit(), "");
    EXPECT_FALSE(button("btnLogOn")->isEnabled());

    // Typing in the output path enables Link even while logged off (where it
    // refuses, replacing nothing); emptying disables it.
    typeInto(edit("txtOutput"), "");
    EXPECT_FALSE(button("btnExtract")->isEnabled());
    typeInto(edit("txtOutput"), (dir_ / "x.mdb").c_str());
    EXPECT_TRUE(button("btnExtract")->isEnabled());
    EXPECT_EQ(form_->model().txtOutput(), (dir_ / "x.mdb").string());
    QTest::mouseClick(button("btnExtract"), Qt::LeftButton);
    EXPECT_EQ(status(), "Not logged on: nothing linked, output not replaced.");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "x.mdb"));

    logOn(threeTableSource());
    EXPECT_EQ(flags(), kLoggedOn);
    EXPECT_EQ(status(), "");
    typeInto(edit("txtOutput"), "");
    EXPECT_FALSE(button("btnExtract")->isEnabled());
    typeInto(edit("txtOutput"), (dir_ / "x.mdb").c_str());
    EXPECT_TRUE(button("btnExtract")->isEnabled());

    // New while logged on keeps the logon, the tree and Link with them.
    QTest::keyClicks(edit("txtOutput"), "z");
    action("mnuNew")->trigger();
    EXPECT_EQ(flags(), kLoggedOn);
    EXPECT_EQ(edit("txtOutput")->text().toStdString(), ovd::app::defaultOutputPath());
    EXPECT_EQ(edit("txtOVF")->text(), "");
    EXPECT_EQ(shownTicks().size(), 3u);

    QTest::mouseClick(button("btnLogOff"), Qt::LeftButton);
    EXPECT_EQ(flags(), kAfterLogOff);
    EXPECT_EQ(tree()->model()->rowCount(), 0);
}

TEST_F(WindowTest, FailedLogOnEndsLoggedOnAndSaysWhy) {
    openWindow();
    logOn("NoSuchSourceAnywhere");
    EXPECT_EQ(flags(), kLoggedOn);
    EXPECT_TRUE(status().startsWith("Log on failed: ")) << status().toStdString();
    // Only the two upper nodes.
    ASSERT_EQ(tree()->model()->rowCount(), 1);
    EXPECT_EQ(tree()->model()->index(0, 0).data().toString(), "NoSuchSourceAnywhere");
    EXPECT_EQ(captionNode().data().toString(), "Link Checked Tables");
    EXPECT_EQ(tree()->model()->rowCount(captionNode()), 0);
}

// ---- Log On aside ----------------------------------------------------------------

// A server that takes connections and never answers: the kernel completes
// the handshake on a listening socket that nobody accepts from.
class SilentServer {
public:
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 8) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "no loopback listener: " << std::strerror(errno);
        port_ = ntohs(address.sin_port);
        // A window that waited on its own thread would wait for ever: this
        // ends the wait, and the test then fails rather than hangs.
        watchdog_ = std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!stopped_.wait_for(lock, std::chrono::seconds(20), [this] { return fd_ < 0; })) closeLocked();
        });
    }
    ~SilentServer() {
        stop();
        watchdog_.join();
    }
    // Closing the socket resets the waiting connections: the connect fails.
    void stop() {
        std::lock_guard<std::mutex> lock(mutex_);
        closeLocked();
        stopped_.notify_all();
    }
    // A data source on it through the PostgreSQL driver.
    std::string dsn() const {
        const std::string name = "GuiSilent" + std::to_string(port_);
        ovd::testsupport::OdbcConfig::get().addUserDsn(
            name, {{"Driver", "PostgreSQL Unicode"}, {"Servername", "127.0.0.1"},
                   {"Port", std::to_string(port_)}, {"Database", "nothing"}});
        return name;
    }

private:
    void closeLocked() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable stopped_;
    std::thread watchdog_;
};

// The window's own platform (connects on a thread of their own); unsaved
// changes are dropped without a box.
class AsideQtPlatform : public ovd::gui::QtPlatform {
public:
    UnsavedAnswer askUnsaved(const std::string&, bool) override { return UnsavedAnswer::Discard; }
};

TEST_F(WindowTest, LogOnWaitsForItsServerAsideWhileTheWindowStaysResponsive) {
    OVD_REQUIRE(!ovd::testsupport::OdbcConfig::get().postgresDriverPath().empty(), "the PostgreSQL ODBC driver");
    SilentServer server;
    AsideQtPlatform qt;
    form_ = std::make_unique<FrmLink>(qt);
    form_->Form_Load();
    window_ = std::make_unique<MainWindow>(*form_);
    qt.setWindow(window_.get());
    window_->show();
    QCoreApplication::processEvents();

    logOn(server.dsn());
    // The click returned at once with the status shown and a busy cursor.
    EXPECT_TRUE(form_->logOnPending());
    EXPECT_EQ(status(), "Connecting to database...");
    EXPECT_EQ(window_->cursor().shape(), Qt::BusyCursor);
    EXPECT_FALSE(button("btnLogOn")->isEnabled());
    EXPECT_FALSE(action("mnuFileOpen")->isEnabled());
    // A moment later it still waits, while the window paints and takes input.
    QTest::qWait(300);
    EXPECT_TRUE(form_->logOnPending());
    EXPECT_FALSE(window_->grab().isNull());
    typeInto(edit("txtPrefix"), "ACME");
    EXPECT_EQ(form_->model().txtPrefix, "ACME");

    // The server goes away: the connect fails and Log On ends as it always has.
    server.stop();
    ASSERT_TRUE(waitFor([&] { return !form_->logOnPending(); }, 60000));
    EXPECT_TRUE(status().startsWith("Log on failed: ")) << status().toStdString();
    EXPECT_EQ(flags(), kLoggedOn);
    EXPECT_EQ(window_->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(window_->focusWidget(), tree());

    // Closed while a connect waits: the window goes at once, and the late
    // answer changes nothing.
    SilentServer second;
    QTest::mouseClick(button("btnLogOff"), Qt::LeftButton);
    logOn(second.dsn());
    ASSERT_TRUE(form_->logOnPending());
    EXPECT_TRUE(window_->close());
    EXPECT_FALSE(window_->isVisible());
    EXPECT_FALSE(form_->logOnPending());
    second.stop();
    ASSERT_TRUE(waitFor([&] { return qt.workAside() == 0; }, 60000));
    QCoreApplication::processEvents();
    EXPECT_FALSE(form_->model().PVTreeViewX1.hasUpperNodes());
    EXPECT_TRUE(form_->model().enabled(ovd::app::Control::btnLogOn));
}

TEST_F(WindowTest, StopEndsALogOnThatWaitsWithoutQuitting) {
    OVD_REQUIRE(!ovd::testsupport::OdbcConfig::get().postgresDriverPath().empty(), "the PostgreSQL ODBC driver");
    SilentServer server;
    AsideQtPlatform qt;
    form_ = std::make_unique<FrmLink>(qt);
    form_->Form_Load();
    window_ = std::make_unique<MainWindow>(*form_);
    qt.setWindow(window_.get());
    window_->show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(button("btnStop")->isVisible());

    logOn(server.dsn());
    ASSERT_TRUE(form_->logOnPending());
    ASSERT_TRUE(button("btnStop")->isVisible());
    EXPECT_TRUE(button("btnStop")->isEnabled());
    QTest::mouseClick(button("btnStop"), Qt::LeftButton);
    EXPECT_FALSE(form_->logOnPending());
    EXPECT_EQ(status(), "Log on stopped: not connected.");
    EXPECT_EQ(flags(), kAfterLogOff);
    EXPECT_FALSE(button("btnStop")->isVisible());
    EXPECT_TRUE(window_->isVisible());
    // The connect's late answer changes nothing.
    server.stop();
    ASSERT_TRUE(waitFor([&] { return qt.workAside() == 0; }, 60000));
    QCoreApplication::processEvents();
    EXPECT_EQ(flags(), kAfterLogOff);
    EXPECT_FALSE(form_->model().PVTreeViewX1.hasUpperNodes());
}

// ---- the tree ------------------------------------------------------------------

TEST_F(WindowTest, TreeShowsTablesWithCheckBoxesAndTicksReachTheModel) {
    openWindow();
    // Checks the item model's answers for consistency on every change below.
    QAbstractItemModelTester tester(tree()->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    logOn(threeTableSource());
    QAbstractItemModel* m = tree()->model();
    const QModelIndex source = m->index(0, 0);
    EXPECT_EQ(source.data().toString(), "GuiThree");
    EXPECT_TRUE(tree()->isExpanded(source));
    EXPECT_TRUE(tree()->isExpanded(captionNode()));
    // The two upper nodes stand out; tables read in the normal weight.
    EXPECT_TRUE(source.data(Qt::FontRole).value<QFont>().bold());
    EXPECT_TRUE(captionNode().data(Qt::FontRole).value<QFont>().bold());
    EXPECT_FALSE(tree()->font().bold());
    EXPECT_FALSE(tableNode(0).data(Qt::FontRole).isValid());
    ASSERT_EQ(m->rowCount(captionNode()), 3);
    QStringList names;
    for (int r = 0; r < 3; ++r) names << tableNode(r).data().toString();
    EXPECT_EQ(names, QStringList({"alpha", "beta", "gamma"}));
    // Check boxes on table nodes only.
    EXPECT_FALSE(m->flags(source) & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(m->flags(captionNode()) & Qt::ItemIsUserCheckable);
    EXPECT_TRUE(m->flags(tableNode(0)) & Qt::ItemIsUserCheckable);

    clickCheckBox(1);
    EXPECT_EQ(modelTicks(), (std::vector<int>{0, 1, 0}));
    clickCheckBox(1);
    EXPECT_EQ(modelTicks(), (std::vector<int>{0, 0, 0}));

    // From the keyboard: the current table node, Space.
    tree()->setFocus();
    tree()->setCurrentIndex(tableNode(0));
    QTest::keyClick(tree(), Qt::Key_Space);
    EXPECT_EQ(modelTicks(), (std::vector<int>{1, 0, 0}));
    QTest::keyClick(tree(), Qt::Key_Space);
    EXPECT_EQ(modelTicks(), (std::vector<int>{0, 0, 0}));

    clickCheckBox(2);
    QTest::mouseClick(button("btnSelectAll"), Qt::LeftButton);
    EXPECT_EQ(modelTicks(), (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(shownTicks(), (std::vector<int>{1, 1, 1}));
    QTest::mouseClick(button("btnUnSelectAll"), Qt::LeftButton);
    EXPECT_EQ(modelTicks(), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(shownTicks(), (std::vector<int>{0, 0, 0}));

    // Log Off empties the view; Log On again fills it afresh.
    QTest::mouseClick(button("btnLogOff"), Qt::LeftButton);
    EXPECT_EQ(tree()->model()->rowCount(), 0);
    QTest::mouseClick(button("btnLogOn"), Qt::LeftButton);
    EXPECT_EQ(shownTicks(), (std::vector<int>{0, 0, 0}));
    EXPECT_TRUE(tree()->isExpanded(captionNode()));
}

TEST_F(WindowTest, LargeTreeIsReadInPlace) {
    openWindow();
    auto& tree_ = form_->model().PVTreeViewX1;
    tree_.addUpperNodes("Big", "Link Checked Tables");
    tree_.reserve(30000);
    for (int i = 0; i < 30000; ++i) tree_.addTable("t" + std::to_string(i), i == 29999);
    // One name in two schemas: the tip says which is which.
    tree_.addTable("staff", 0, "acct.staff");
    tree_.addTable("staff", 0, "hr.staff");
    form_->model().notify();
    QCoreApplication::processEvents();
    ASSERT_EQ(tree()->model()->rowCount(captionNode()), 30002);
    EXPECT_EQ(tableNode(29999).data().toString(), "t29999");
    EXPECT_FALSE(tableNode(29999).data(Qt::ToolTipRole).isValid());
    EXPECT_EQ(tableNode(30000).data(Qt::ToolTipRole).toString(), "acct.staff");
    EXPECT_EQ(tableNode(30001).data(Qt::ToolTipRole).toString(), "hr.staff");
    EXPECT_EQ(tableNode(29999).data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
    clickCheckBox(29998);
    EXPECT_EQ(tree_.table(29998).checkBoxState, 1);
    // Emptied under the view (Log Off): nothing is read past the end.
    tree_.removeAll();
    EXPECT_FALSE(tableNode(5).data().isValid());
    form_->model().notify();
    EXPECT_EQ(tree()->model()->rowCount(), 0);
}

// ---- keyboard ------------------------------------------------------------------

TEST_F(WindowTest, EnterPressesLogOnOnlyWhileItIsEnabled) {
    openWindow();
    // From the data source box (whose own editor would take the key) and
    // from a plain field.
    chooseSource(threeTableSource());
    QTest::keyClick(child<QComboBox>("cmbODBC")->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(flags(), kLoggedOn);
    QTest::mouseClick(button("btnLogOff"), Qt::LeftButton);
    QTest::keyClick(edit("txtPassword"), Qt::Key_Return);
    EXPECT_EQ(flags(), kLoggedOn);
    ASSERT_EQ(modelTicks().size(), 3u);

    // Logged on: Enter does not log on again (that would rebuild the tree
    // and lose the tick).
    clickCheckBox(0);
    QTest::keyClick(edit("txtPrefix"), Qt::Key_Enter, Qt::KeypadModifier);
    QTest::keyClick(tree(), Qt::Key_Return);
    EXPECT_EQ(modelTicks(), (std::vector<int>{1, 0, 0}));

    // Enter on a focused button presses that button.
    button("btnLogOff")->setFocus();
    QTest::keyClick(button("btnLogOff"), Qt::Key_Return);
    EXPECT_EQ(flags(), kAfterLogOff);
}

struct EndCase {
    const char* name;
    std::function<void(WindowTest&)> act;
};

class WindowEndTest : public WindowTest {
protected:
    // Runs act logged on; the process must end with status 0 and no Log Off.
    void expectEndsWithoutLogOff(const std::function<void()>& act) {
        EXPECT_EXIT(
            {
                openWindow();
                logOn(threeTableSource());
                platform_.beforeEnd = [this] {
                    std::fprintf(stderr, "ending: LogOff=%d tables=%zu\n",
                                 int(button("btnLogOff")->isEnabled()),
                                 form_->model().PVTreeViewX1.size());
                };
                act();
                std::fprintf(stderr, "still running\n");
                std::_Exit(3);
            },
            ::testing::ExitedWithCode(0), "ending: LogOff=1 tables=3");
    }
};

TEST_F(WindowEndTest, EscCancelAndExitEndAtOnceWithoutLogOff) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    expectEndsWithoutLogOff([this] { QTest::keyClick(edit("txtPrefix"), Qt::Key_Escape); });
    expectEndsWithoutLogOff([this] { QTest::keyClick(tree(), Qt::Key_Escape); });
    expectEndsWithoutLogOff([this] { QTest::mouseClick(button("btnCancel"), Qt::LeftButton); });
    expectEndsWithoutLogOff([this] { action("mnuFileExit")->trigger(); });
}

// Cancel, Esc and Exit during a link run still end the program, and the
// run's temporary file goes with it; the previous output stays.
class WindowEndDuringRunTest : public WindowTest {
protected:
    enum Way { Esc, Cancel, Exit };
    // Starts a run of two tables and ends the program the given way during it.
    void endDuringRun(Way way) {
        openWindow();
        logOn(threeTableSource());
        clickCheckBox(0);
        clickCheckBox(1);
        out_ = (dir_ / "kept.mdb").string();
        ovd::engine::Database::create(out_, ";LANGID=0x0409", 32);  // an earlier run's output
        previous_ = readBytes(out_);
        typeInto(edit("txtOutput"), QString::fromStdString(out_));
        platform_.duringEvents = [this, way] {
            platform_.duringEvents = nullptr;
            if (way == Esc) QTest::keyClick(tree(), Qt::Key_Escape);
            if (way == Cancel) QTest::mouseClick(button("btnCancel"), Qt::LeftButton);
            if (way == Exit) action("mnuFileExit")->trigger();
        };
        platform_.beforeEnd = [this] {
            int temporary = 0;
            for (const auto& e : fs::directory_iterator(dir_))
                temporary += e.path().filename().string().rfind("OVD_TMP", 0) == 0;
            std::fprintf(stderr, "ending: temporary=%d output=%s\n", temporary,
                         readBytes(out_) == previous_ ? "kept" : "changed");
        };
        QTest::mouseClick(button("btnExtract"), Qt::LeftButton);
        std::fprintf(stderr, "still running\n");
        std::_Exit(3);
    }
    static std::string readBytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string out_, previous_;
};

TEST_F(WindowEndDuringRunTest, EndingDuringALinkRunLeavesNoTemporaryFile) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* const expected = "ending: temporary=0 output=kept";
    EXPECT_EXIT(endDuringRun(Esc), ::testing::ExitedWithCode(0), expected);
    EXPECT_EXIT(endDuringRun(Cancel), ::testing::ExitedWithCode(0), expected);
    EXPECT_EXIT(endDuringRun(Exit), ::testing::ExitedWithCode(0), expected);
}

TEST_F(WindowTest, CloseBoxLogsOffFirst) {
    openWindow();
    logOn(threeTableSource());
    EXPECT_TRUE(window_->close());
    EXPECT_FALSE(window_->isVisible());
    EXPECT_EQ(form_->model().PVTreeViewX1.size(), 0u);
    EXPECT_TRUE(form_->model().enabled(ovd::app::Control::btnLogOn));
}

// ---- the link run --------------------------------------------------------------

TEST_F(WindowTest, LinkRunShowsItsStatusTextsAndProgress) {
    openWindow();
    logOn(threeTableSource());
    clickCheckBox(0);
    clickCheckBox(1);
    const std::string out = (dir_ / "linked.mdb").string();
    typeInto(edit("txtOutput"), QString::fromStdString(out));

    std::vector<std::string> statuses;
    form_->model().onChanged([&] {
        if (statuses.empty() || statuses.back() != form_->model().lblStatus)
            statuses.push_back(form_->model().lblStatus);
    });
    struct Seen { bool visible, underStatus; int value, maximum; QString status; };
    std::vector<Seen> seen;
    platform_.duringEvents = [&] {
        auto* bar = child<QProgressBar>("progressLink");
        const QRect line = child<QLabel>("lblStatus")->geometry();
        // On a line of its own under the status line: neither cuts the other.
        const bool under = bar->y() > line.bottom() && bar->width() >= line.width();
        seen.push_back({bar->isVisible(), under, bar->value(), bar->maximum(), status()});
    };
    QTest::mouseClick(button("btnExtract"), Qt::LeftButton);

    ASSERT_EQ(seen.size(), 2u);  // events run once per ticked table
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_TRUE(seen[i].visible);
        EXPECT_TRUE(seen[i].underStatus);
        EXPECT_EQ(seen[i].maximum, 2);
        EXPECT_EQ(seen[i].value, int(i) + 1);  // the table the status line names
        EXPECT_TRUE(seen[i].status.trimmed().startsWith("Linking Table: ")) << seen[i].status.toStdString();
    }
    ASSERT_GE(statuses.size(), 4u);
    EXPECT_EQ(statuses.front(), "Linking...");
    EXPECT_NE(statuses[1].find("Linking Table: 1 alpha"), std::string::npos) << statuses[1];
    EXPECT_NE(statuses[2].find("Linking Table: 2 beta"), std::string::npos) << statuses[2];
    EXPECT_EQ(statuses.back(), "Link completed to: " + out);
    EXPECT_EQ(status().toStdString(), "Link completed to: " + out);
    EXPECT_FALSE(child<QProgressBar>("progressLink")->isVisible());
    EXPECT_TRUE(fs::exists(out));
    EXPECT_EQ(flags(), kLoggedOn);
}

// The close box during a run answers at once; the run stops after the
// current table, and the previous output stays as it was, with no
// temporary file left beside it.
TEST_F(WindowTest, ClosingDuringALinkRunStopsItWithoutReplacingTheOutput) {
    openWindow();
    logOn(threeTableSource());
    clickCheckBox(0);
    clickCheckBox(1);
    const std::string out = (dir_ / "closed.mdb").string();
    ovd::engine::Database::create(out, ";LANGID=0x0409", 32);  // an earlier run's output
    std::string previous;
    {
        std::ifstream in(out, std::ios::binary);
        previous.assign(std::istreambuf_iterator<char>(in), {});
    }
    typeInto(edit("txtOutput"), QString::fromStdString(out));
    int eventsRan = 0;
    platform_.duringEvents = [&] {
        if (eventsRan++) return;
        EXPECT_FALSE(window_->close());
        EXPECT_EQ(status(), "The window closes when the current table is done.");
        // Log On and Open would rebuild the tree the run is walking.
        EXPECT_FALSE(button("btnLogOn")->isEnabled());
        EXPECT_FALSE(action("mnuFileOpen")->isEnabled());
        EXPECT_EQ(form_->model().PVTreeViewX1.size(), 3u);
    };
    QTest::mouseClick(button("btnExtract"), Qt::LeftButton);
    EXPECT_EQ(eventsRan, 1);  // stopped before the second table
    std::ifstream in(out, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), previous);
    for (const auto& e : fs::directory_iterator(dir_))
        EXPECT_NE(e.path().filename().string().rfind("OVD_TMP", 0), 0u) << e.path();
    // Then the close went ahead: logged off, window gone.
    EXPECT_FALSE(window_->isVisible());
    EXPECT_EQ(form_->model().PVTreeViewX1.size(), 0u);
}

TEST_F(WindowTest, RefusedPrefixShowsTheBoxAndLinksNothing) {
    openWindow();
    logOn(threeTableSource());
    clickCheckBox(0);
    const std::string out = (dir_ / "refused.mdb").string();
    typeInto(edit("txtOutput"), QString::fromStdString(out));
    typeInto(edit("txtPrefix"), "co.1");
    QTest::mouseClick(button("btnExtract"), Qt::LeftButton);
    ASSERT_EQ(platform_.messages.size(), 1u);
    EXPECT_EQ(platform_.messages[0].first, ovd::link::prefixRefusalMessage());
    EXPECT_EQ(platform_.messages[0].second, "Orvanta Linker");
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(flags(), kLoggedOn);
}

TEST_F(WindowTest, AboutBoxHasItsOwnTitleAndTwoLines) {
    openWindow();
    action("mnuHelpAbout")->trigger();
    ASSERT_EQ(platform_.messages.size(), 1u);
    EXPECT_EQ(platform_.messages[0].second, "Orvanta Linker");
    EXPECT_NE(platform_.messages[0].first.find("\r\n"), std::string::npos);
}

// ---- files ------------------------------------------------------------------------

TEST_F(WindowTest, SaveThenOpenRoundTripThroughTheChooser) {
    openWindow();
    logOn(threeTableSource());
    clickCheckBox(0);
    clickCheckBox(2);
    const std::string path = (dir_ / "round.ovd").string();

    // Cancelled: nothing changes.
    action("mnuFileSave")->trigger();
    EXPECT_EQ(edit("txtOVF")->text(), "");
    EXPECT_FALSE(fs::exists(path));

    platform_.answers = {path};
    action("mnuFileSave")->trigger();
    ASSERT_EQ(platform_.dialogs.size(), 2u);
    const Platform::FileDialog& d = platform_.dialogs.back();
    EXPECT_TRUE(d.save);
    EXPECT_EQ(d.title, "Open Orvanta Linker File *.ovd");
    ASSERT_EQ(d.filters.size(), 2u);
    EXPECT_EQ(d.filters[0].first, "Orvanta Linker Files (*.ovd)");
    EXPECT_EQ(d.filters[1].first, "All Files(*.*)");
    EXPECT_EQ(d.defaultSuffix, "ovd");
    EXPECT_EQ(d.initialDir, "");  // no definition yet: the chooser's own choice
    EXPECT_EQ(edit("txtOVF")->text().toStdString(), path);
    ASSERT_TRUE(fs::exists(path));

    // Away from it: logged off, a new definition.
    QTest::mouseClick(button("btnLogOff"), Qt::LeftButton);
    action("mnuNew")->trigger();
    chooseSource("SomethingElse");
    EXPECT_EQ(edit("txtOVF")->text(), "");

    platform_.answers = {path};
    action("mnuFileOpen")->trigger();
    EXPECT_FALSE(platform_.dialogs.back().save);
    EXPECT_EQ(edit("txtOVF")->text().toStdString(), path);
    EXPECT_EQ(child<QComboBox>("cmbODBC")->currentText().toStdString(), threeTableSource());
    EXPECT_EQ(flags(), kLoggedOn);
    EXPECT_EQ(shownTicks(), (std::vector<int>{1, 0, 1}));
    EXPECT_TRUE(tree()->isExpanded(captionNode()));
}

// ---- status texts ------------------------------------------------------------------

class WindowStatusTest;

struct StatusCase {
    const char* name;
    // Brings the window to the point and gives the status line's text expected.
    std::function<std::string(WindowStatusTest&)> act;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class WindowStatusTest : public WindowTest, public ::testing::WithParamInterface<StatusCase> {
public:
    using WindowTest::button;
    using WindowTest::dir_;
    using WindowTest::edit;
    using WindowTest::form_;
    using WindowTest::logOn;
    using WindowTest::platform_;
    using WindowTest::typeInto;
    using WindowTest::clickCheckBox;
    using WindowTest::action;
};

// Link into an existing good output; its bytes must stay as they were.
std::string linkKeepingTheOutput(WindowStatusTest& t) {
    const std::string out = (t.dir_ / "good.mdb").string();
    { std::ofstream(out) << "good output"; }
    t.typeInto(t.edit("txtOutput"), QString::fromStdString(out));
    QTest::mouseClick(t.button("btnExtract"), Qt::LeftButton);
    std::ifstream in(out);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "good output");
    return out;
}

TEST_P(WindowStatusTest, SaysWhatHappenedOnOneLine) {
    openWindow();
    const std::string expected = GetParam().act(*this);
    auto* line = child<ovd::gui::StatusLine>("lblStatus");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text().toStdString(), expected);
    // The whole text is the tooltip; what the box shows is one line: its
    // start when it is too long, the rest a click away.
    EXPECT_EQ(line->toolTip(), line->text());
    const QString shown = line->shownText();
    EXPECT_FALSE(shown.contains('\n'));
    if (line->isCut()) {
        EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
        EXPECT_EQ(shown.left(8), line->text().left(8));
    } else {
        EXPECT_EQ(shown, line->text());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, WindowStatusTest,
    ::testing::Values(
        StatusCase{"LinkAfterAFailedLogOn",
                   [](WindowStatusTest& w) {
                       w.logOn("NoSuchSourceAnywhere");
                       linkKeepingTheOutput(w);
                       return std::string("Not logged on: nothing linked, output not replaced.");
                   }},
        StatusCase{"LinkWithNothingTicked",
                   [](WindowStatusTest& w) {
                       w.logOn(threeTableSource());
                       linkKeepingTheOutput(w);
                       return std::string("No table ticked: nothing linked, output not replaced.");
                   }},
        StatusCase{"OutputInAFolderThatIsNotThere",
                   [](WindowStatusTest& w) {
                       w.logOn(threeTableSource());
                       w.clickCheckBox(0);
                       const std::string out = (w.dir_ / "no/such/folder/out.mdb").string();
                       w.typeInto(w.edit("txtOutput"), QString::fromStdString(out));
                       QTest::mouseClick(w.button("btnExtract"), Qt::LeftButton);
                       return "Unable to create output database: " + out + ": No such file or directory";
                   }},
        StatusCase{"LinkCompletedToALongPath",
                   [](WindowStatusTest& w) {
                       w.logOn(threeTableSource());
                       w.clickCheckBox(1);
                       const fs::path folder = w.dir_ / std::string(60, 'f') / std::string(60, 'g');
                       fs::create_directories(folder);
                       const std::string out = (folder / "linked.mdb").string();
                       w.typeInto(w.edit("txtOutput"), QString::fromStdString(out));
                       QTest::mouseClick(w.button("btnExtract"), Qt::LeftButton);
                       return "Link completed to: " + out;
                   }}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- desktop conventions -----------------------------------------------------------

TEST_F(WindowTest, MenuKeysAndLabelLettersReachTheirTargets) {
    openWindow();
    const std::pair<const char*, const char*> keys[] = {
        {"mnuNew", "Ctrl+N"},           {"mnuFileOpen", "Ctrl+O"}, {"mnuFileSave", "Ctrl+S"},
        {"mnuFileSaveAs", "Ctrl+Shift+S"}, {"mnuFileExit", "Ctrl+Q"},
    };
    for (const auto& [name, key] : keys)
        EXPECT_EQ(action(name)->shortcut().toString().toStdString(), key) << name;
    EXPECT_NE(action("mnuHelpAboutQt"), nullptr);

    const std::pair<const char*, const char*> buddies[] = {
        {"Label5", "txtOutput"}, {"Label1", "cmbODBC"}, {"Label2", "txtUsername"},
        {"Label3", "txtPassword"}, {"Label6", "txtPrefix"},
    };
    QString letters;
    for (const auto& [label, field] : buddies) {
        QLabel* l = child<QLabel>(label);
        EXPECT_EQ(l->buddy(), child<QWidget>(field)) << label;
        const qsizetype amp = l->text().indexOf('&');
        ASSERT_GE(amp, 0) << label;
        letters += l->text().at(amp + 1).toLower();
    }
    // One letter each, none taken by the menu bar (File, Help).
    for (const QChar c : letters) EXPECT_EQ(letters.count(c), 1) << letters.toStdString();
    EXPECT_FALSE(letters.contains('f'));
    EXPECT_FALSE(letters.contains('h'));

    // Ctrl+N runs New.
    typeInto(edit("txtOutput"), "/somewhere/else.mdb");
    QTest::keyClick(edit("txtOutput"), Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(edit("txtOutput")->text().toStdString(), ovd::app::defaultOutputPath());
}

TEST_F(WindowTest, TitleNamesTheDefinitionAndExitAsksBeforeDroppingChanges) {
    openWindow();
    EXPECT_FALSE(window_->isWindowModified());
    logOn(threeTableSource());  // typing the data source is a change
    EXPECT_TRUE(window_->isWindowModified());
    clickCheckBox(0);

    const std::string path = (dir_ / "sales.ovd").string();
    platform_.answers = {path};
    action("mnuFileSaveAs")->trigger();
    EXPECT_EQ(window_->windowTitle(), "sales.ovd[*] - Brackenmoor Corporation - Orvanta Linker Utility");
    EXPECT_FALSE(window_->isWindowModified());
    // Exit with nothing unsaved asks nothing (checked in a separate process below).
    EXPECT_TRUE(platform_.unsavedAsked.empty());

    // A change, then the close box: Cancel keeps the window, Save writes and closes.
    clickCheckBox(2);
    EXPECT_TRUE(window_->isWindowModified());
    platform_.unsavedAnswer = Platform::UnsavedAnswer::Cancel;
    EXPECT_FALSE(window_->close());
    ASSERT_EQ(platform_.unsavedAsked.size(), 1u);
    EXPECT_EQ(platform_.unsavedAsked[0], "Save the changes to " + path + "?");
    EXPECT_TRUE(window_->isVisible());
    platform_.unsavedAnswer = Platform::UnsavedAnswer::Save;
    EXPECT_TRUE(window_->close());
    std::ifstream in(path);
    const std::string saved(std::istreambuf_iterator<char>(in), {});
    EXPECT_NE(saved.find("\r\ngamma\r\n"), std::string::npos) << saved;
}

TEST_F(WindowEndTest, ExitAsksOnlyWhenSomethingIsUnsaved) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Cancelled: the program goes on.
    EXPECT_EXIT(
        {
            openWindow();
            logOn(threeTableSource());
            clickCheckBox(0);
            platform_.unsavedAnswer = Platform::UnsavedAnswer::Cancel;
            action("mnuFileExit")->trigger();
            std::fprintf(stderr, "still running after %zu question\n", platform_.unsavedAsked.size());
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(3), "still running after 1 question");
    // Dropped: Exit ends at once.
    EXPECT_EXIT(
        {
            openWindow();
            logOn(threeTableSource());
            clickCheckBox(0);
            platform_.beforeEnd = [this] { std::fprintf(stderr, "asked %zu\n", platform_.unsavedAsked.size()); };
            action("mnuFileExit")->trigger();
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "asked 1");
}

TEST_F(WindowTest, FilterNarrowsTheTablesAndSpaceTicksEverySelectedRow) {
    openWindow();
    logOn(threeTableSource());
    auto* ticked = child<QLabel>("lblTicked");
    EXPECT_EQ(ticked->text(), "0 of 3 tables ticked");

    // Space over a selection of two ticks both; again unticks both.
    QItemSelectionModel* selection = tree()->selectionModel();
    selection->select(tableNode(0), QItemSelectionModel::ClearAndSelect);
    selection->select(tableNode(2), QItemSelectionModel::Select);
    selection->setCurrentIndex(tableNode(2), QItemSelectionModel::NoUpdate);
    QTest::keyClick(tree(), Qt::Key_Space);
    EXPECT_EQ(modelTicks(), (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(ticked->text(), "2 of 3 tables ticked");
    QTest::keyClick(tree(), Qt::Key_Space);
    EXPECT_EQ(modelTicks(), (std::vector<int>{0, 0, 0}));

    // The filter narrows what is shown; ticks of hidden tables stay.
    clickCheckBox(2);  // gamma
    typeInto(edit("txtFilter"), "BET");
    ASSERT_EQ(tree()->model()->rowCount(captionNode()), 1);
    EXPECT_EQ(tableNode(0).data().toString(), "beta");
    clickCheckBox(0);
    EXPECT_EQ(modelTicks(), (std::vector<int>{0, 1, 1}));
    EXPECT_EQ(ticked->text(), "2 of 3 tables ticked");
    typeInto(edit("txtFilter"), "");
    ASSERT_EQ(tree()->model()->rowCount(captionNode()), 3);
    EXPECT_EQ(shownTicks(), (std::vector<int>{0, 1, 1}));
    QStringList order;
    for (int r = 0; r < 3; ++r) order << tableNode(r).data().toString();
    EXPECT_EQ(order, QStringList({"alpha", "beta", "gamma"}));
}

TEST_F(WindowTest, FocusGoesWhereTheNextStepIs) {
    openWindow();
    logOn(threeTableSource());
    EXPECT_EQ(window_->focusWidget(), tree());
    clickCheckBox(0);
    typeInto(edit("txtOutput"), QString::fromStdString((dir_ / "f.mdb").string()));
    QTest::mouseClick(button("btnExtract"), Qt::LeftButton);
    EXPECT_EQ(window_->focusWidget(), button("btnExtract"));
    QTest::mouseClick(button("btnLogOff"), Qt::LeftButton);
    EXPECT_EQ(window_->focusWidget(), child<QComboBox>("cmbODBC"));
}

TEST_F(WindowTest, BrowseChoosesTheOutputPath) {
    openWindow();
    const std::string out = (dir_ / "chosen.mdb").string();
    platform_.answers = {out};
    QTest::mouseClick(button("btnBrowse"), Qt::LeftButton);
    ASSERT_EQ(platform_.dialogs.size(), 1u);
    EXPECT_TRUE(platform_.dialogs[0].save);
    EXPECT_FALSE(platform_.dialogs[0].confirmOverwrite);  // Link replaces it anyway
    EXPECT_EQ(platform_.dialogs[0].initialDir, fs::path(ovd::app::defaultOutputPath()).parent_path().string());
    EXPECT_EQ(edit("txtOutput")->text().toStdString(), out);
    EXPECT_TRUE(button("btnExtract")->isEnabled());
    EXPECT_TRUE(window_->isWindowModified());
}

// ---- the Qt platform -----------------------------------------------------------

TEST(QtPlatform, FilterEntriesKeepTheirCaptions) {
    using ovd::gui::QtPlatform;
    EXPECT_EQ(QtPlatform::nameFilter("Orvanta Linker Files (*.ovd)", "*.ovd"), "Orvanta Linker Files (*.ovd)");
    EXPECT_EQ(QtPlatform::nameFilter("All Files(*.*)", "*.*"), "All Files(*.*)");
    EXPECT_EQ(QtPlatform::nameFilter("Text", "*.txt"), "Text (*.txt)");
}

// Answers the next modal window with `act` once it is up.
void whenModalShows(std::function<void(QWidget*)> act) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            act(modal);
        }
    });
    timer->start();
}

// A window start refused by a bad setting says why in a box: a launcher shows
// no standard error, so without it the program would just not appear.
TEST(QtPlatform, StartupRefusalIsShownInABox) {
    qtApp();
    const std::string why = ovd::definition::scrambleKeyFromSetting("abc").error.value();
    QString title, text;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    whenModalShows([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        format = box->textFormat();
        icon = box->icon();
        box->button(QMessageBox::Ok)->click();
    });
    ovd::gui::showRefusalBox(why);
    EXPECT_EQ(title, "Orvanta Linker");
    EXPECT_EQ(text.toStdString(), why);
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_EQ(icon, QMessageBox::Critical);
}

TEST(QtPlatform, BoxesAndChoosersCarryTheirSettings) {
    qtApp();
    ovd::gui::QtPlatform platform;

    struct Shown {
        QString title, text;
        int buttons = 0;
        Qt::TextFormat format = Qt::AutoText;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
    };
    auto showBox = [&](const std::string& text, const std::string& title, bool warning = false) {
        Shown shown;
        whenModalShows([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr);
            shown = {box->windowTitle(), box->text(), int(box->buttons().size()), box->textFormat(), box->icon()};
            box->button(QMessageBox::Ok)->click();
        });
        if (warning)
            platform.warningBox(text, title);
        else
            platform.messageBox(text, title);
        return shown;
    };
    const Shown about = showBox("line one\r\nline two", "Orvanta Linker");
    EXPECT_EQ(about.title, "Orvanta Linker");
    EXPECT_EQ(about.text, "line one\nline two");
    EXPECT_EQ(about.buttons, 1);
    EXPECT_EQ(about.icon, QMessageBox::NoIcon);
    // A refusal the user must act on (a read-only definition) carries the warning sign.
    const Shown readOnly = showBox("/x/d.ovd is read-only: the definition was not saved.", "Orvanta Linker", true);
    EXPECT_EQ(readOnly.icon, QMessageBox::Warning);
    EXPECT_EQ(readOnly.buttons, 1);
    // The refusal lists "<" and ">": shown as written, never as markup.
    const Shown refusal = showBox(ovd::link::prefixRefusalMessage(), "Orvanta Linker");
    EXPECT_EQ(refusal.format, Qt::PlainText);
    EXPECT_TRUE(refusal.text.contains("`<>\""));

    Platform::FileDialog d;
    d.save = true;
    d.title = "Open Orvanta Linker File *.ovd";
    d.filters = {{"Orvanta Linker Files (*.ovd)", "*.ovd"}, {"All Files(*.*)", "*.*"}};
    d.initialDir = fs::temp_directory_path().string();
    d.defaultSuffix = "ovd";
    QStringList filters;
    QString suffix, dirShown, chooserTitle;
    bool saving = false;
    whenModalShows([&](QWidget* w) {
        auto* chooser = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(chooser, nullptr);
        filters = chooser->nameFilters();
        suffix = chooser->defaultSuffix();
        dirShown = chooser->directory().absolutePath();
        chooserTitle = chooser->windowTitle();
        saving = chooser->acceptMode() == QFileDialog::AcceptSave;
        chooser->reject();
    });
    EXPECT_EQ(platform.askFile(d), "");  // cancelled
    EXPECT_EQ(filters, QStringList({"Orvanta Linker Files (*.ovd)", "All Files(*.*)"}));
    EXPECT_EQ(suffix, "ovd");
    EXPECT_EQ(dirShown, QDir(QString::fromStdString(d.initialDir)).absolutePath());
    EXPECT_EQ(chooserTitle, "Open Orvanta Linker File *.ovd");
    EXPECT_TRUE(saving);

    // Without a folder of its own the chooser starts where the user chose last
    // (kept in the user's settings, here a private folder), else at home.
    const fs::path settings = fs::temp_directory_path() / ("ovd-settings-" + std::to_string(::getpid()));
    const fs::path last = settings / "last";
    fs::create_directories(last);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(settings.string()));
    d.initialDir.clear();
    auto startsIn = [&] {
        QString shown;
        whenModalShows([&](QWidget* w) {
            auto* chooser = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(chooser, nullptr);
            shown = chooser->directory().absolutePath();
            chooser->reject();
        });
        platform.askFile(d);
        return shown.toStdString();
    };
    EXPECT_EQ(startsIn(), QDir::homePath().toStdString());
    QSettings(QSettings::NativeFormat, QSettings::UserScope, "ovdlink", "ovdlink")
        .setValue("dialogs/lastFolder", QString::fromStdString(last.string()));
    EXPECT_EQ(startsIn(), last.string());
    fs::remove_all(settings);
}

}  // namespace
