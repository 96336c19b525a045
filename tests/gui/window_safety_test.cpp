// The window never loses a change and sets no small traps: New, Open, Cancel
// and Esc ask before dropping edits, a file that is no definition never
// becomes the current one, a failed Save As keeps the current file, Select
// All acts on the tables shown, the Tab chain has no invisible stop, every
// button has its own keyboard letter, every control a name and a tooltip,
// and a long status text is one click away in full.
#include <QAccessible>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QUrl>
#include <QScrollArea>

#include "window_fixture.hpp"

namespace {

using Answer = Platform::UnsavedAnswer;

class WindowChangesTest : public WindowTest {
protected:
    // A saved definition of the three-table source, open in the window, with
    // one more tick that is not saved yet.
    std::string openWithAnUnsavedTick() {
        openWindow();
        logOn(threeTableSource());
        clickCheckBox(0);
        const std::string path = (dir_ / "current.ovd").string();
        platform_.answers = {path};
        action("mnuFileSaveAs")->trigger();
        EXPECT_FALSE(form_->model().modified);
        clickCheckBox(1);
        EXPECT_TRUE(form_->model().modified);
        return path;
    }
    std::string fileText(const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

class WindowTrapsTest : public WindowTest {};

struct DropCase {
    const char* name;
    const char* key;    // the menu command, by its object name
    Answer answer;
    bool proceeds;      // New cleared the file, or Open asked for a file
    bool saved;         // the unsaved tick reached the file
};

void PrintTo(const DropCase& c, std::ostream* os) { *os << c.name; }

class NewAndOpenAsk : public WindowChangesTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(NewAndOpenAsk, BeforeDroppingUnsavedChanges) {
    const DropCase& c = GetParam();
    const std::string path = openWithAnUnsavedTick();
    const size_t dialogsBefore = platform_.dialogs.size();
    platform_.unsavedAnswer = c.answer;
    // By the keys, as the issue was seen: Ctrl+N, Ctrl+O.
    QTest::keyClick(tree(), std::string(c.key) == "mnuNew" ? Qt::Key_N : Qt::Key_O, Qt::ControlModifier);
    ASSERT_EQ(platform_.unsavedAsked.size(), 1u);
    EXPECT_NE(platform_.unsavedAsked[0].find(path), std::string::npos) << platform_.unsavedAsked[0];
    if (std::string(c.key) == "mnuNew")
        EXPECT_EQ(edit("txtOVF")->text().isEmpty(), c.proceeds);
    else
        EXPECT_EQ(platform_.dialogs.size() > dialogsBefore, c.proceeds);  // the chooser opened
    EXPECT_EQ(fileText(path).find("\r\nbeta\r\n") != std::string::npos, c.saved);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, NewAndOpenAsk,
    ::testing::Values(DropCase{"NewCancelled", "mnuNew", Answer::Cancel, false, false},
                      DropCase{"NewDiscarding", "mnuNew", Answer::Discard, true, false},
                      DropCase{"NewSavingFirst", "mnuNew", Answer::Save, true, true},
                      DropCase{"OpenCancelled", "mnuFileOpen", Answer::Cancel, false, false},
                      DropCase{"OpenDiscarding", "mnuFileOpen", Answer::Discard, true, false},
                      DropCase{"OpenSavingFirst", "mnuFileOpen", Answer::Save, true, true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(WindowChangesTest, CancelAndEscAskFirstAndEscInTheFilterClearsIt) {
    openWithAnUnsavedTick();
    platform_.unsavedAnswer = Answer::Cancel;  // the user keeps the window
    QTest::keyClick(edit("txtPrefix"), Qt::Key_Escape);
    QTest::mouseClick(button("btnCancel"), Qt::LeftButton);
    EXPECT_EQ(platform_.unsavedAsked.size(), 2u);
    EXPECT_TRUE(window_->isVisible());

    // Esc in a filter with text clears it, and nothing is asked.
    typeInto(edit("txtFilter"), "gam");
    ASSERT_EQ(tree()->model()->rowCount(captionNode()), 1);
    QTest::keyClick(edit("txtFilter"), Qt::Key_Escape);
    EXPECT_EQ(edit("txtFilter")->text(), "");
    EXPECT_EQ(tree()->model()->rowCount(captionNode()), 3);
    EXPECT_EQ(platform_.unsavedAsked.size(), 2u);
    // Once empty, Esc there is Cancel again.
    QTest::keyClick(edit("txtFilter"), Qt::Key_Escape);
    EXPECT_EQ(platform_.unsavedAsked.size(), 3u);
}

struct NotADefinition {
    const char* name;
    std::string bytes;     // written to the chosen file (none for "missing")
    const char* reason;    // part of the message
};

void PrintTo(const NotADefinition& c, std::ostream* os) { *os << c.name; }

class OpenRefuses : public WindowChangesTest, public ::testing::WithParamInterface<NotADefinition> {};

TEST_P(OpenRefuses, AFileThatIsNoDefinitionAndKeepsTheCurrentOne) {
    const std::string current = openWithAnUnsavedTick();
    platform_.unsavedAnswer = Answer::Discard;
    const std::string other = (dir_ / "other.ovd").string();
    if (std::string(GetParam().name) != "Missing") {
        std::ofstream out(other, std::ios::binary);
        out << GetParam().bytes;
    }
    const QString titleBefore = window_->windowTitle();
    const QString outputBefore = edit("txtOutput")->text();
    platform_.answers = {other};
    action("mnuFileOpen")->trigger();

    ASSERT_EQ(platform_.messages.size(), 1u);
    EXPECT_NE(platform_.messages[0].first.find(other), std::string::npos);
    EXPECT_NE(platform_.messages[0].first.find(GetParam().reason), std::string::npos) << platform_.messages[0].first;
    EXPECT_EQ(window_->windowTitle(), titleBefore);
    EXPECT_EQ(edit("txtOVF")->text().toStdString(), current);
    EXPECT_EQ(edit("txtOutput")->text(), outputBefore);
    EXPECT_EQ(ovd::app::strDefinitionFile, current);
    EXPECT_TRUE(button("btnLogOff")->isEnabled());  // still logged on to the same source
}

INSTANTIATE_TEST_SUITE_P(
    Files, OpenRefuses,
    ::testing::Values(NotADefinition{"Binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "not a text file"},
                      NotADefinition{"TextWithoutItsLines", "just some notes\r\nabout tables\r\n", "\"dsn=\""},
                      NotADefinition{"NoOutputLine", "dsn=x\r\nusername=\r\npassword=\r\n", "\"output=\""},
                      NotADefinition{"Empty", "", "empty"},
                      NotADefinition{"Missing", "", "No such file"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(WindowChangesTest, FailedSaveAsKeepsTheCurrentFile) {
    const std::string current = openWithAnUnsavedTick();
    const std::string nowhere = (dir_ / "no/such/folder/new.ovd").string();
    platform_.answers = {nowhere};
    action("mnuFileSaveAs")->trigger();
    EXPECT_NE(status().toStdString().find("Unable to save " + nowhere), std::string::npos) << status().toStdString();
    EXPECT_EQ(ovd::app::strDefinitionFile, current);
    EXPECT_EQ(edit("txtOVF")->text().toStdString(), current);
    EXPECT_TRUE(window_->windowTitle().startsWith("current.ovd"));
    EXPECT_TRUE(form_->model().modified);
    // Save still writes the current file.
    action("mnuFileSave")->trigger();
    EXPECT_NE(fileText(current).find("\r\nbeta\r\n"), std::string::npos);
}

TEST_F(WindowChangesTest, SelectAllAndUnselectAllActOnTheTablesShown) {
    openWindow();
    logOn(threeTableSource());
    typeInto(edit("txtFilter"), "a");  // alpha, beta, gamma all hold an "a"
    typeInto(edit("txtFilter"), "mm");  // gamma alone
    ASSERT_EQ(tree()->model()->rowCount(captionNode()), 1);
    QTest::mouseClick(button("btnSelectAll"), Qt::LeftButton);
    EXPECT_EQ(modelTicks(), (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(child<QLabel>("lblTicked")->text(), "1 of 3 tables ticked");

    typeInto(edit("txtFilter"), "");
    QTest::mouseClick(button("btnSelectAll"), Qt::LeftButton);
    EXPECT_EQ(modelTicks(), (std::vector<int>{1, 1, 1}));
    typeInto(edit("txtFilter"), "ALP");
    QTest::mouseClick(button("btnUnSelectAll"), Qt::LeftButton);
    EXPECT_EQ(modelTicks(), (std::vector<int>{0, 1, 1}));

    // Link links what is ticked, shown or not: the filter only narrows the view.
    typeInto(edit("txtFilter"), "gamma");
    QTest::mouseClick(button("btnUnSelectAll"), Qt::LeftButton);
    typeInto(edit("txtOutput"), QString::fromStdString((dir_ / "shown.mdb").string()));
    QTest::mouseClick(button("btnExtract"), Qt::LeftButton);
    waitForRun();
    EXPECT_TRUE(form_->lastRun().outputReplaced);
    EXPECT_EQ(modelTicks(), (std::vector<int>{0, 1, 0}));
}

TEST_F(WindowTrapsTest, TabChainHasNoInvisibleStopAndEveryButtonItsOwnLetter) {
    openWindow();
    logOn(threeTableSource());
    clickCheckBox(0);
    // From Link the next Tab goes round to the output field: nothing between.
    button("btnExtract")->setFocus();
    QTest::keyClick(button("btnExtract"), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), edit("txtOutput"));
    // Once a selected table opened the preview, Tab goes through the
    // preview's controls on its way round.
    selectTableRow(1);
    ASSERT_TRUE(waitFor([&] { return child<QWidget>("dockPreview")->isVisible(); }));
    button("btnExtract")->setFocus();
    for (const char* next : {"tblPreviewColumns", "tblPreviewRows", "btnRowCount", "txtOutput"}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_NE(QApplication::focusWidget(), nullptr) << next;
        EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), next);
    }
    EXPECT_EQ(child<QScrollArea>("clientScroll")->focusPolicy(), Qt::NoFocus);

    // Letters: one per control, none shared with a field's label or a menu.
    QString letters = "odupvfwh";
    for (QPushButton* b : window_->findChildren<QPushButton*>()) {
        if (b->window() != window_.get()) continue;
        const qsizetype amp = b->text().indexOf('&');
        ASSERT_GE(amp, 0) << b->objectName().toStdString();
        const QChar letter = b->text().at(amp + 1).toLower();
        EXPECT_FALSE(letters.contains(letter)) << b->objectName().toStdString() << " " << letter.toLatin1();
        letters += letter;
    }
    // Alt and the letter press the button (the press shows for a moment first).
    QTest::keyClick(edit("txtPrefix"), Qt::Key_A, Qt::AltModifier);  // Select All
    EXPECT_TRUE(waitFor([&] { return modelTicks() == std::vector<int>{1, 1, 1}; }));
    QTest::keyClick(edit("txtPrefix"), Qt::Key_N, Qt::AltModifier);  // Unselect All
    EXPECT_TRUE(waitFor([&] { return modelTicks() == std::vector<int>{0, 0, 0}; }));
}

TEST_F(WindowTrapsTest, EveryControlHasAnAccessibleNameAndATooltip) {
    openWindow();
    // Every control of ours (the toolkit names its inner parts qt_...), the
    // preview's and the run's included: a control added later without a name
    // shows up here. Captions of fields are read through their field (buddy).
    std::string unnamed, untipped;
    QStringList names;
    int seen = 0;
    for (QWidget* w : window_->findChildren<QWidget*>()) {
        const QString name = w->objectName();
        if (name.isEmpty() || name.startsWith("qt_")) continue;
        const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                             qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractItemView*>(w) ||
                             qobject_cast<QProgressBar*>(w) || (qobject_cast<QLabel*>(w) && name.startsWith("lbl"));
        if (!control) continue;
        ++seen;
        if (w->accessibleName().isEmpty()) unnamed += name.toStdString() + " ";
        if (w->toolTip().isEmpty()) untipped += name.toStdString() + " ";
        EXPECT_FALSE(names.contains(w->accessibleName())) << name.toStdString();
        names << w->accessibleName();
    }
    EXPECT_GE(seen, 24);
    EXPECT_EQ(unnamed, "");
    EXPECT_EQ(untipped, "");
}

TEST_F(WindowTrapsTest, LongStatusShowsItsStartAndTheWholeTextOnAClick) {
    openWindow();
    auto* line = child<ovd::gui::StatusLine>("lblStatus");
    const QString reason = "[unixODBC][Driver] the part that matters comes last: could not connect, error 2002";
    const QString text = "Log on failed: " + QString(200, 'x') + " " + reason;
    line->setStatus(text);
    ASSERT_TRUE(line->isCut());
    EXPECT_TRUE(line->shownText().startsWith("Log on failed: xxx"));
    EXPECT_EQ(line->toolTip(), text);
    EXPECT_EQ(line->accessibleDescription(), text);
    EXPECT_NE(line->focusPolicy(), Qt::NoFocus);  // reachable by keyboard while cut
    QTest::mouseClick(line, Qt::LeftButton);
    ASSERT_EQ(platform_.messages.size(), 1u);
    EXPECT_EQ(platform_.messages[0].first, text.toStdString());
    line->setFocus();
    QTest::keyClick(line, Qt::Key_Return);
    EXPECT_EQ(platform_.messages.size(), 2u);

    // A short text is shown whole and is no Tab stop; a click shows nothing.
    line->setStatus("Link complete.");
    EXPECT_FALSE(line->isCut());
    EXPECT_EQ(line->shownText(), "Link complete.");
    EXPECT_EQ(line->focusPolicy(), Qt::NoFocus);
    QTest::mouseClick(line, Qt::LeftButton);
    EXPECT_EQ(platform_.messages.size(), 2u);
}

}  // namespace

namespace {

TEST_F(WindowChangesTest, RecentDefinitionsAndADroppedFileOpenAsOpenDoes) {
    const std::string current = openWithAnUnsavedTick();
    const std::string second = (dir_ / "second.ovd").string();
    platform_.answers = {second};
    action("mnuFileSaveAs")->trigger();
    auto recentEntries = [this] {
        QStringList texts;
        for (QAction* a : child<QMenu>("mnuRecent")->actions()) texts << a->text();
        return texts;
    };
    EXPECT_EQ(recentEntries(), QStringList({"&1 second.ovd", "&2 current.ovd"}));

    // Kept between runs: a new window reads them back.
    window_.reset();
    form_ = std::make_unique<FrmLink>(platform_);
    form_->Form_Load();
    window_ = std::make_unique<MainWindow>(*form_);
    window_->show();
    EXPECT_EQ(recentEntries(), QStringList({"&1 second.ovd", "&2 current.ovd"}));
    EXPECT_EQ(action("mnuRecent2")->toolTip().toStdString(), current);

    // An entry opens its file, asking first about unsaved changes.
    platform_.answers.clear();
    action("mnuRecent1")->trigger();
    ASSERT_TRUE(waitFor([&] { return !form_->logOnPending(); }));
    EXPECT_EQ(edit("txtOVF")->text().toStdString(), second);
    clickCheckBox(0);
    platform_.unsavedAnswer = Answer::Cancel;
    action("mnuRecent2")->trigger();
    EXPECT_EQ(platform_.unsavedAsked.size(), 1u);
    EXPECT_EQ(edit("txtOVF")->text().toStdString(), second);
    platform_.unsavedAnswer = Answer::Discard;
    action("mnuRecent2")->trigger();
    EXPECT_EQ(edit("txtOVF")->text().toStdString(), current);
    EXPECT_EQ(recentEntries(), QStringList({"&1 current.ovd", "&2 second.ovd"}));

    // A .ovd dropped on any part of the window opens it; the field it lands
    // on does not take its name as text.
    auto drop = [&](QWidget* target, const std::string& path) {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
        mime.setText(QString::fromStdString(path));
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(target, &enter);
        QDropEvent dropped(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(target, &dropped);
        return enter.isAccepted();
    };
    const QString outputBefore = edit("txtOutput")->text();
    EXPECT_TRUE(drop(edit("txtOutput"), second));
    EXPECT_EQ(edit("txtOVF")->text().toStdString(), second);
    EXPECT_EQ(edit("txtOutput")->text(), outputBefore);
    // Another kind of file is not taken as a definition.
    const std::string notes = (dir_ / "notes.txt").string();
    std::ofstream(notes) << "notes";
    EXPECT_FALSE(drop(tree()->viewport(), notes));
    EXPECT_EQ(edit("txtOVF")->text().toStdString(), second);
}

// File > New, File > Open, the recent entries, their shortcuts and a dropped
// file are one command and shut together while a connect waits or a run goes
// on: nothing may put another definition over the source or tables in use.
TEST_F(WindowChangesTest, UnderAConnectOrARunEveryWayIntoOpenIsShut) {
    const std::string current = openWithAnUnsavedTick();
    platform_.unsavedAnswer = Answer::Discard;
    QTest::mouseClick(button("btnLogOff"), Qt::LeftButton);
    auto dropAccepted = [&] {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(current))});
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(tree()->viewport(), &enter);
        return enter.isAccepted();
    };
    auto expectShut = [&](bool shut) {
        EXPECT_EQ(action("mnuNew")->isEnabled(), !shut);
        EXPECT_EQ(action("mnuFileOpen")->isEnabled(), !shut);
        EXPECT_EQ(child<QMenu>("mnuRecent")->isEnabled(), !shut);
        EXPECT_EQ(dropAccepted(), !shut);
        if (!shut) return;
        QTest::keyClick(window_.get(), Qt::Key_O, Qt::ControlModifier);
        QTest::keyClick(window_.get(), Qt::Key_N, Qt::ControlModifier);
        EXPECT_TRUE(platform_.dialogs.empty());
        EXPECT_TRUE(platform_.unsavedAsked.empty());
    };
    platform_.dialogs.clear();
    platform_.unsavedAsked.clear();
    platform_.deferring = true;
    QTest::mouseClick(button("btnLogOn"), Qt::LeftButton);
    ASSERT_EQ(form_->state(), ovd::app::FormState::LoggingOn);
    {
        SCOPED_TRACE("a connect that waits");
        expectShut(true);
    }
    platform_.runDeferred();
    QCoreApplication::processEvents();
    ASSERT_EQ(form_->state(), ovd::app::FormState::LoggedOn);
    expectShut(false);
    clickCheckBox(2);
    typeInto(edit("txtOutput"), QString::fromStdString((dir_ / "run.mdb").string()));
    QTest::mouseClick(button("btnExtract"), Qt::LeftButton);
    ASSERT_EQ(form_->state(), ovd::app::FormState::Linking);
    {
        SCOPED_TRACE("a run");
        expectShut(true);
        EXPECT_TRUE(button("btnStop")->isEnabled());
        EXPECT_FALSE(button("btnSelectAll")->isEnabled());
    }
    platform_.runDeferred();
    QCoreApplication::processEvents();
    EXPECT_TRUE(form_->lastRun().outputReplaced);
    expectShut(false);
}

}  // namespace
