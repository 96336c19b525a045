// The window tests' fixture: a Qt application on the offscreen platform, a
// stand-in platform that never waits for a user, a three-table SQLite source,
// and helpers that act on the window as a user does.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QSettings>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTimer>
#include <QElapsedTimer>
#include <QThread>
#include <QTreeView>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/frm_link.hpp"
#include "app/globals.hpp"
#include "definition/scramble.hpp"
#include "gui/main_window.hpp"
#include "gui/qt_platform.hpp"
#include "gui/status_line.hpp"
#include "gui/window_entry.hpp"
#include "link/link_run.hpp"
#include "support/odbc_fixture.hpp"


namespace {

namespace fs = std::filesystem;
using ovd::app::FrmLink;
using ovd::app::Platform;
using ovd::gui::MainWindow;

// Built once per process on the first call and never deleted. The argument count and vector are
// static because QApplication keeps references to them for its whole life, and the platform
// variable must be set before construction, when Qt reads it.
QApplication& qtApp() {
    static int argc = 1;
    static char name[] = "gui_window_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        // The offscreen platform needs no display. The final 1 overwrites any value already in the
        // environment, so every test process gets the same platform.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Three tables of their own in one SQLite source, made once per process.
const std::string& threeTableSource() {
    // The lambda runs only on the first call, so the DSN is added once. Each later call returns
    // the same name without touching the ODBC configuration again.
    static const std::string dsn = [] {
        ovd::testsupport::OdbcConfig::get().addSqliteDsn(
            "GuiThree",
            "CREATE TABLE alpha (id INTEGER PRIMARY KEY, name TEXT);"
            "INSERT INTO alpha VALUES (1, 'one'), (2, 'two');"
            "CREATE TABLE beta (code TEXT PRIMARY KEY, qty INTEGER);"
            "INSERT INTO beta VALUES ('b1', 5);"
            "CREATE TABLE gamma (n INTEGER);");
        return std::string("GuiThree");
    }();
    return dsn;
}

// Lets the window's events run until done() holds (true) or the time given
// has passed (false): for what the window finishes later, never a measure of
// how long it took.
inline bool waitFor(const std::function<bool()>& done, int milliseconds = 60000) {
    // With the default of 60000, a condition that never holds gives up after about a minute.
    QElapsedTimer timer;
    timer.start();
    // Each pass runs pending events for at most 20 ms, then sleeps 5 ms so the loop does not spin
    // while other threads work.
    while (!done() && timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    // done() is checked once more, so a condition that became true during the last pass still
    // counts as success.
    return done();
}

// Every box and question is recorded and answered from fields the test sets beforehand, so no call
// blocks on a user.
class StandInPlatform : public Platform {
public:
    std::vector<std::pair<std::string, std::string>> messages;  // text, title
    std::vector<FileDialog> dialogs;
    std::deque<std::string> answers;  // what the chooser returns, in turn ("" = cancel)
    std::function<void()> duringEvents;
    std::function<void()> beforeEnd;

    void messageBox(const std::string& text, const std::string& title) override {
        messages.emplace_back(text, title);
    }
    std::string askFile(const FileDialog& dialog) override {
        // The dialog is recorded before the answer is taken, so a test can check what was asked
        // even when the call cancels.
        dialogs.push_back(dialog);
        if (answers.empty()) return {};
        std::string answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void processEvents() override {
        // Lets a test act in the middle of a long operation that yields through this call, before
        // Qt's own events run.
        if (duringEvents) duringEvents();
        QCoreApplication::processEvents();
    }
    std::vector<std::string> unsavedAsked;
    // By default, unsaved changes are thrown away, so closing or replacing a definition goes ahead
    // without asking.
    UnsavedAnswer unsavedAnswer = UnsavedAnswer::Discard;
    UnsavedAnswer askUnsaved(const std::string& text, bool) override {
        unsavedAsked.push_back(text);
        return unsavedAnswer;
    }
    std::vector<std::string> yesNoAsked;
    bool yesNoAnswer = false;
    bool askYesNo(const std::string& text, const std::string&) override {
        yesNoAsked.push_back(text);
        return yesNoAnswer;
    }
    // With deferring set, work handed aside waits until runDeferred, as a
    // connect or a run would that waits for its server.
    bool deferring = false;
    std::deque<std::pair<std::function<void()>, std::function<void()>>> deferred;
    void runAside(std::function<void()> work, std::function<void()> done) override {
        // Without deferring, the base Platform decides how work and its completion run.
        if (!deferring) return Platform::runAside(std::move(work), std::move(done));
        deferred.emplace_back(std::move(work), std::move(done));
    }
    void runDeferred() {
        // Pairs run in the order they were handed aside, each work() before its done(), on the
        // calling thread. The emptiness check repeats on each pass, so work queued by a done()
        // also runs.
        while (!deferred.empty()) {
            auto [work, done] = std::move(deferred.front());
            deferred.pop_front();
            work();
            done();
        }
    }
    // beforeEnd lets a test look at state just before the process goes. std::_Exit skips atexit
    // handlers and stream flushing, so every C stream is flushed first.
    [[noreturn]] void endProcess(int status) override {
        if (beforeEnd) beforeEnd();
        std::fflush(nullptr);
        std::_Exit(status);
    }
};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The ODBC configuration must exist before the three-table source registers its DSN in it.
        ovd::testsupport::OdbcConfig::get();
        threeTableSource();
        qtApp();
        // The folder is keyed by process id and test name, so neither parallel processes nor tests
        // share files. It is removed first to clear what an earlier aborted run left.
        dir_ = fs::temp_directory_path() /
               ("ovd-gui-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The user's settings (remembered folder, recent definitions) of
        // this test alone.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString((dir_ / "settings").string()));
        // These globals are process-wide, so each test resets the error log path and the
        // definition file. The scramble key is built only once.
        ovd::app::strErrorLogFile = (dir_ / "OVD_Error.txt").string();
        ovd::app::strDefinitionFile.clear();
        if (ovd::definition::strScrambleKey.empty()) ovd::definition::BuildScrambleKey();
    }
    void TearDown() override {
        // The window is built on *form_, so it goes before the form. The folder goes last, after
        // both have released their files.
        window_.reset();
        form_.reset();
        fs::remove_all(dir_);
    }

    void openWindow() {
        form_ = std::make_unique<FrmLink>(platform_);
        // Form_Load runs before the window is built on the form. processEvents after show lets
        // layout and first paint settle before any test acts.
        form_->Form_Load();
        window_ = std::make_unique<MainWindow>(*form_);
        window_->show();
        QCoreApplication::processEvents();
    }

    template <class T>
    T* child(const char* name) {
        T* found = window_->findChild<T*>(name);
        // ADD_FAILURE marks the test failed but lets it go on, so the returned pointer may be
        // null.
        if (!found) ADD_FAILURE() << "no control " << name;
        return found;
    }
    QPushButton* button(const char* name) { return child<QPushButton>(name); }
    QLineEdit* edit(const char* name) { return child<QLineEdit>(name); }
    QAction* action(const char* name) { return child<QAction>(name); }
    QTreeView* tree() { return child<QTreeView>("PVTreeViewX1"); }
    QString status() { return child<QLabel>("lblStatus")->text(); }

    // A link run started from the window has ended.
    void waitForRun() {}

    // Typing as a user does: focus, select what is there, type over it.
    void typeInto(QWidget* field, const QString& text) {
        field->setFocus();
        // Ctrl+A selects what the field holds, so typed text replaces it. Empty text deletes the
        // selection instead.
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        if (text.isEmpty())
            QTest::keyClick(field, Qt::Key_Delete);
        else
            QTest::keyClicks(field, text);
    }
    void chooseSource(const std::string& dsn) {
        // The source box is an editable combo, so keystrokes go to its line edit.
        typeInto(child<QComboBox>("cmbODBC")->lineEdit(), QString::fromStdString(dsn));
    }
    void logOn(const std::string& dsn) {
        chooseSource(dsn);
        QTest::mouseClick(button("btnLogOn"), Qt::LeftButton);
    }

    QModelIndex captionNode() {
        // Table nodes are children of the first child of the first top-level row. tableNode(r) is
        // the r-th of them.
        return tree()->model()->index(0, 0, tree()->model()->index(0, 0));
    }
    QModelIndex tableNode(int row) { return tree()->model()->index(row, 0, captionNode()); }
    // Ticks or unticks a table node with the mouse, on its check box.
    void clickCheckBox(int row) {
        QTreeView* view = tree();
        const QModelIndex index = tableNode(row);
        view->scrollTo(index);
        // A style option is built the way the view paints a checkable item. This lets the current
        // style report where the indicator is drawn, so the click hits the box under any style.
        QStyleOptionViewItem option;
        option.initFrom(view);
        option.rect = view->visualRect(index);
        option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
        const QRect box = view->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, view);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, box.center());
    }
    // Selects a table node with the mouse, on its name (not its check box).
    void selectTableRow(int row) {
        QTreeView* view = tree();
        const QModelIndex index = tableNode(row);
        view->scrollTo(index);
        const QRect rect = view->visualRect(index);
        // Clicks 4 pixels inside the right edge of the row's rectangle, at its vertical centre.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(rect.right() - 4, rect.center().y()));
    }
    std::vector<int> modelTicks() {
        std::vector<int> ticks;
        // Walks every node of the form's model, not only the rows under the caption node.
        form_->model().PVTreeViewX1.walk([&](const auto& node) { ticks.push_back(node.checkBoxState); });
        return ticks;
    }
    std::vector<int> shownTicks() {
        std::vector<int> ticks;
        for (int r = 0; r < tree()->model()->rowCount(captionNode()); ++r)
            ticks.push_back(tableNode(r).data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked);
        return ticks;
    }

    // The enabled flags as the controls show them, in the columns of the rules.
    std::string flags() {
        // Builds a string such as "LogOn=1 LogOff=0 …" from each control's enabled flag. Controls
        // that share a column, such as the two select buttons, write their digits side by side
        // without a space.
        auto on = [](bool b) { return b ? '1' : '0'; };
        std::string s;
        s += "LogOn="; s += on(button("btnLogOn")->isEnabled());
        s += " LogOff="; s += on(button("btnLogOff")->isEnabled());
        s += " Link="; s += on(button("btnExtract")->isEnabled());
        s += " Select="; s += on(button("btnSelectAll")->isEnabled());
        s += on(button("btnUnSelectAll")->isEnabled());
        s += " Logon fields="; s += on(child<QComboBox>("cmbODBC")->isEnabled());
        s += on(edit("txtUsername")->isEnabled());
        s += on(edit("txtPassword")->isEnabled());
        s += " Output="; s += on(edit("txtOutput")->isEnabled());
        s += " Save="; s += on(action("mnuFileSave")->isEnabled());
        s += on(action("mnuFileSaveAs")->isEnabled());
        return s;
    }

    StandInPlatform platform_;
    std::unique_ptr<FrmLink> form_;
    std::unique_ptr<MainWindow> window_;
    fs::path dir_;
};

// kLoggedOff and kAfterLogOff are the same string: Log Off returns every control to its state
// before Log On. Logged on, the three logon fields are disabled and both save actions are enabled.
const char* const kLoggedOff = "LogOn=1 LogOff=0 Link=0 Select=00 Logon fields=111 Output=1 Save=00";
const char* const kLoggedOn = "LogOn=0 LogOff=1 Link=1 Select=11 Logon fields=000 Output=1 Save=11";
const char* const kAfterLogOff = "LogOn=1 LogOff=0 Link=0 Select=00 Logon fields=111 Output=1 Save=00";

}  // namespace
