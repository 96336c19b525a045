// The program's one window: a view of the form model. Edits write the model's
// fields, clicks call the form's handlers, and the controls repaint from the
// model whenever it reports a change. Every control carries its model name as
// its object name (btnLogOn, txtOutput, PVTreeViewX1, mnuFileSave, ...).
#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/form_model.hpp"

class QAction;
class QComboBox;
class QDialog;
class QDockWidget;
class QLabel;
class QMenu;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTreeView;

namespace ovd::app { class FrmLink; }

namespace ovd::gui {

class PreviewPane;
class StatusLine;
class TableFilterModel;
class TableTreeModel;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(app::FrmLink& form, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Client area at the first size: the designed size, in pixels at 96 dpi,
    // or larger where the desktop's font needs it.
    QSize defaultClientSize() const;
    // The smallest client area that shows every control without scrolling:
    // the tree gives up height down to a few rows. Smaller still, the area
    // scrolls.
    QSize minimumClientSize() const;
    // Fits the window into the available area of its screen (never larger
    // than designed) and puts it in the middle.
    void centreOnScreen();

    // Rereads every field, flag and the tree from the model.
    void refresh();

    // The window's place, size and preview panel as the user left them last
    // time (main_window_help.cpp). False when none is kept, or the one kept
    // lies off every screen there is now: the caller centres the window.
    bool restorePlace();
    void savePlace();
    // Where Help > Manual looks for the manual, in turn, for a program in
    // programFolder; the first that exists ("" when none does).
    static QStringList manualCandidates(const QString& programFolder);
    static QString manualPath(const QString& programFolder);
    // The manual rendered in a window of its own; a box naming where it was
    // looked for when path is "" or cannot be read.
    void showManual(const QString& path);

    // Threads: the window, its controls and the form it shows belong to the
    // application's thread; only a Log On's connect runs elsewhere (FrmLink).

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildControls();
    void buildConnectionControls(QWidget* area);
    void buildTableControls(QWidget* area);
    void buildRunControls(QWidget* area);
    void linkCaptionsAndTabOrder();
    void buildMenus();
    void wire();
    void wireMenus();
    void shareFilterAndStatus();
    void layOutControls();  // main_window_layout.cpp
    void refreshTree(bool rebuilt);
    void refreshTitle();
    void refreshTicked();
    void applyLogOnRule();
    void showProgress(int done, int total);
    // The run's controls (main_window_run.cpp): Stop, the progress bar's
    // place beside the status line, and the report at a run's end.
    void buildStopButton();
    void fitProgressCaption(int total);
    // Recent definitions and dropped files (main_window_files.cpp).
    void buildRecentMenu();
    void refreshRecent();
    void openDefinitionFile(const QString& path);
    // A drag of one .ovd file over any part of the window: accepted, and
    // opened on the drop. False for anything else.
    bool handleDrop(QEvent* event);
    // The preview dock (main_window_preview.cpp).
    void buildPreview();
    void buildHelpAndViewExtras();
    void selectPreviewTable();
    void growForPreview();
    void refreshPreview();
    void refreshRunControls();
    void afterRun();
    void showRunReport();
    // Space on the tree: every selected table takes the opposite of the
    // current row's tick.
    void toggleSelectedTicks();
    void focusTree();
    // Exit and the close box: nothing unsaved, or the user said so.
    bool mayDropChanges();
    // Runs one of the form's handlers and repaints from the model afterwards.
    void run(void (app::FrmLink::*handler)(), bool rebuildsTree = false);
    void runAction(const std::function<void()>& action, bool rebuildsTree);
    void runLink();

    app::FrmLink& form_;
    TableTreeModel* treeModel_ = nullptr;
    TableFilterModel* filter_ = nullptr;

    QScrollArea* scroll_ = nullptr;
    QWidget* area_ = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QLineEdit* txtOVF = nullptr;
    QLineEdit* txtOutput = nullptr;
    QPushButton* btnBrowse = nullptr;
    QLineEdit* txtFilter = nullptr;
    QLabel* lblTicked = nullptr;
    QComboBox* cmbODBC = nullptr;
    QLineEdit* txtUsername = nullptr;
    QLineEdit* txtPassword = nullptr;
    QLineEdit* txtPrefix = nullptr;
    QPushButton* btnLogOn = nullptr;
    QPushButton* btnLogOff = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnSelectAll = nullptr;
    QPushButton* btnUnSelectAll = nullptr;
    QPushButton* btnExtract = nullptr;
    QTreeView* PVTreeViewX1 = nullptr;
    StatusLine* lblStatus = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* btnStop = nullptr;
    QPointer<QDialog> report_;
    PreviewPane* preview_ = nullptr;
    QDockWidget* dockPreview_ = nullptr;
    bool previewClosed_ = false;  // the user hid the preview: a selection does not open it again
    QElapsedTimer runClock_;

    QAction* mnuNew = nullptr;
    QAction* mnuFileOpen = nullptr;
    QAction* mnuFileSave = nullptr;
    QAction* mnuFileSaveAs = nullptr;
    QAction* mnuFileExit = nullptr;
    QAction* mnuHelpAbout = nullptr;
    QAction* mnuHelpAboutQt = nullptr;
    QMenu* mnuRecent_ = nullptr;
    QAction* mnuHelpManual_ = nullptr;
    QAction* mnuViewSortByName_ = nullptr;
    QPointer<QDialog> manual_;
    QLabel* lblFilter = nullptr;
    std::vector<std::string> shownRecent_;  // entries last put in the recent menu

    std::vector<std::pair<app::Control, QWidget*>> widgetFlags_;
    std::vector<std::pair<app::Control, QAction*>> actionFlags_;
    std::vector<std::string> shownList_;  // entries last put in cmbODBC's list

    bool updating_ = false;     // writing the controls from the model
    int busy_ = 0;              // handlers running (nested while events run)
    bool wasRunning_ = false;   // a link run was going on at the last repaint
    bool closePending_ = false; // close asked for while a handler ran
    bool unloaded_ = false;
    bool shownOnce_ = false;
    bool focusTreeOnLogOn_ = false;  // a Log On is pending; the tree gets the focus after it
};

}  // namespace ovd::gui
