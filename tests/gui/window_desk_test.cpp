// What a desktop user expects of the window around the form: the manual on
// F1, the table filter on Ctrl+F and on its mnemonic, the tables in name
// order on request, the window's place and preview panel kept between runs
// and put back on a screen that exists, a status line and a progress caption
// that stay whole during a run of thousands of tables.
#include <QDialog>
#include <QDockWidget>
#include <QProgressBar>
#include <QScreen>
#include <QTextBrowser>

#include "window_fixture.hpp"

namespace {

class WindowDeskTest : public WindowTest {};

TEST_F(WindowDeskTest, F1OpensTheManualFoundBesideTheProgramOrInstalled) {
    // A build tree has it beside the program; an install under P has it in
    // P/share/doc/ovdlink, found from P/bin.
    const fs::path build = dir_ / "build", prefix = dir_ / "usr";
    fs::create_directories(build);
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "share/doc/ovdlink");
    std::ofstream(build / "README.md") << "# ovdlink\n\nThe *build* tree's manual.\n";
    std::ofstream(prefix / "share/doc/ovdlink/README.md") << "# ovdlink\n\nThe installed manual.\n";
    auto found = [](const fs::path& folder) {
        return MainWindow::manualPath(QString::fromStdString(folder.string())).toStdString();
    };
    EXPECT_EQ(found(build), (build / "README.md").string());
    EXPECT_EQ(found(prefix / "bin"), (prefix / "share/doc/ovdlink/README.md").string());
    // The project's own build tree carries the README beside its programs.
    EXPECT_EQ(found(OVD_BINARY_DIR_PATH), std::string(OVD_BINARY_DIR_PATH) + "/README.md");

    openWindow();
    EXPECT_EQ(action("mnuHelpManual")->shortcut(), QKeySequence(Qt::Key_F1));
    window_->showManual(QString::fromStdString((build / "README.md").string()));
    auto* manual = window_->findChild<QDialog*>("dlgManual");
    ASSERT_NE(manual, nullptr);
    EXPECT_TRUE(manual->isVisible());
    // Rendered, not shown as markup.
    const QString text = manual->findChild<QTextBrowser*>("txtManual")->toPlainText();
    EXPECT_TRUE(text.contains("The build tree's manual.")) << text.toStdString();
    EXPECT_FALSE(text.contains("*build*"));

    // Nowhere to be found: a box says where it was looked for.
    window_->showManual(QString());
    ASSERT_EQ(platform_.messages.size(), 1u);
    EXPECT_NE(platform_.messages[0].first.find("/usr/share/doc/ovdlink/README.md"), std::string::npos)
        << platform_.messages[0].first;
}

TEST_F(WindowDeskTest, CtrlFAndItsMnemonicReachTheFilter) {
    openWindow();
    logOn(threeTableSource());
    struct Key {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifier modifier;
    };
    for (const Key& k : {Key{"Ctrl+F", Qt::Key_F, Qt::ControlModifier}, Key{"Alt+I", Qt::Key_I, Qt::AltModifier}}) {
        SCOPED_TRACE(k.name);
        tree()->setFocus();
        QCoreApplication::processEvents();
        QTest::keyClick(QApplication::focusWidget(), k.key, k.modifier);
        EXPECT_EQ(QApplication::focusWidget(), edit("txtFilter"));
    }
}

TEST_F(WindowDeskTest, TablesListInTheSourcesOrderOrInNameOrder) {
    // SQLTables lists by name with upper case first: Gamma, alpha, beta.
    ovd::testsupport::OdbcConfig::get().addSqliteDsn(
        "GuiCases", "CREATE TABLE beta (n INTEGER); CREATE TABLE Gamma (n INTEGER); CREATE TABLE alpha (n INTEGER);");
    openWindow();
    logOn("GuiCases");
    auto shown = [this] {
        std::vector<std::string> names;
        for (int r = 0; r < tree()->model()->rowCount(captionNode()); ++r)
            names.push_back(tableNode(r).data().toString().toStdString());
        return names;
    };
    std::vector<std::string> source;
    form_->model().PVTreeViewX1.walk([&](const auto& node) { source.push_back(node.caption); });
    EXPECT_EQ(shown(), source);
    action("mnuViewSortByName")->trigger();
    EXPECT_EQ(shown(), (std::vector<std::string>{"alpha", "beta", "Gamma"}));
    // Ticks and the preview still reach the table named on the row.
    clickCheckBox(2);
    form_->model().PVTreeViewX1.walk([](const auto& node) { EXPECT_EQ(node.checkBoxState, node.caption == "Gamma"); });
    // Kept for the next window, and a new Log On keeps the order.
    QTest::mouseClick(button("btnLogOff"), Qt::LeftButton);
    logOn("GuiCases");
    EXPECT_EQ(shown(), (std::vector<std::string>{"alpha", "beta", "Gamma"}));
    window_.reset();
    window_ = std::make_unique<MainWindow>(*form_);
    window_->restorePlace();
    EXPECT_TRUE(action("mnuViewSortByName")->isChecked());
    EXPECT_EQ(shown(), (std::vector<std::string>{"alpha", "beta", "Gamma"}));
    action("mnuViewSortByName")->trigger();
    EXPECT_EQ(shown(), source);
}

TEST_F(WindowDeskTest, PlaceSizeAndPreviewPanelComeBackOnAScreenThatExists) {
    openWindow();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_FALSE(window_->restorePlace()) << "nothing kept yet: the caller centres the window";
    logOn(threeTableSource());
    selectTableRow(1);
    auto* dock = child<QDockWidget>("dockPreview");
    ASSERT_TRUE(waitFor([&] { return dock->isVisible(); }));
    window_->setGeometry(screen.left() + 40, screen.top() + 30, 1000, 620);
    window_->resizeDocks({dock}, {333}, Qt::Horizontal);
    QCoreApplication::processEvents();
    const QRect kept = window_->geometry();
    const int dockWidth = dock->width();
    EXPECT_TRUE(window_->close());

    window_ = std::make_unique<MainWindow>(*form_);
    EXPECT_TRUE(window_->restorePlace());
    window_->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(window_->geometry(), kept);
    dock = child<QDockWidget>("dockPreview");
    EXPECT_TRUE(dock->isVisible());
    EXPECT_EQ(dock->width(), dockWidth);

    // Left on a screen that is gone: the place is not taken back.
    window_->move(screen.right() + 5000, screen.bottom() + 5000);
    window_->savePlace();
    window_ = std::make_unique<MainWindow>(*form_);
    if (window_->restorePlace()) {
        EXPECT_TRUE(screen.intersects(window_->frameGeometry())) << "put back where no screen is";
    }
}

TEST_F(WindowDeskTest, StatusAndProgressStayWholeDuringARunOfThousandsOfTables) {
    openWindow();
    auto* line = child<ovd::gui::StatusLine>("lblStatus");
    // The run pads its table lines with blanks in front; they cost no room.
    form_->model().lblStatus = std::string(65, ' ') + "Linking Table: 554 customer_0554...";
    form_->model().progress(554, 3001);
    form_->model().notify();
    QCoreApplication::processEvents();
    EXPECT_FALSE(line->isCut()) << line->shownText().toStdString();
    EXPECT_EQ(line->shownText(), "Linking Table: 554 customer_0554...");
    auto* bar = child<QProgressBar>("progressLink");
    ASSERT_TRUE(bar->isVisible());
    const QString caption = bar->text();
    EXPECT_TRUE(caption.startsWith("554 of 3001 tables")) << caption.toStdString();
    const QString longest = "3001 of 3001 tables, 10:00:00, about 10:00:00 left";
    EXPECT_GT(bar->width(), bar->fontMetrics().horizontalAdvance(longest)) << "the caption is never cut";
    form_->model().progress(0, 0);
}

}  // namespace
