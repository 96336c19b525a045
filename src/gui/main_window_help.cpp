// What a desktop user expects around the form: the manual on F1, the table
// filter on Ctrl+F, the tables in name order on request, and the window's
// place, size and preview panel kept between runs.
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QTextBrowser>
#include <QTreeView>
#include <QVBoxLayout>

#include <cmath>

#include "app/frm_link.hpp"
#include "gui/main_window.hpp"
#include "gui/table_tree_model.hpp"

namespace ovd::gui {

namespace {

// Twips to pixels at 96 dpi, 15 twips to a pixel, rounded to the nearest: 450 gives 30, and 10500
// gives 700.
int px(int twips) { return static_cast<int>(std::lround(twips / 15.0)); }

// Each call opens the same per-user store, so the keys below that savePlace writes are the ones
// restorePlace reads back.
QSettings userSettings() { return QSettings(QSettings::NativeFormat, QSettings::UserScope, "ovdlink", "ovdlink"); }
const char* const kGeometryKey = "window/geometry";
const char* const kStateKey = "window/state";
const char* const kPreviewClosedKey = "window/previewClosed";
const char* const kSortKey = "view/tablesByName";

}  // namespace

// The order is the search order: manualPath takes the first that exists. With an empty
// programFolder only the system path is left. removeDuplicates drops a repeat, as when a program
// in /usr/bin cleans to the system path.
QStringList MainWindow::manualCandidates(const QString& programFolder) {
    QStringList candidates;
    if (!programFolder.isEmpty()) {
        // A build tree: the README beside the program.
        candidates << QDir(programFolder).filePath("README.md");
        // Installed under a prefix P: P/bin/ovdlink-gui, P/share/doc/ovdlink/README.md.
        candidates << QDir::cleanPath(programFolder + "/../share/doc/ovdlink/README.md");
    }
    candidates << QStringLiteral("/usr/share/doc/ovdlink/README.md");
    candidates.removeDuplicates();
    return candidates;
}

// Needs the candidate to be a regular file that can be read; a folder or an unreadable file is
// passed over.
QString MainWindow::manualPath(const QString& programFolder) {
    for (const QString& candidate : manualCandidates(programFolder))
        if (QFileInfo(candidate).isFile() && QFileInfo(candidate).isReadable()) return candidate;
    return {};
}

// Both menus are looked up by object name and used as found, so this must run after the Help menu
// and buildPreview's View menu exist.
void MainWindow::buildHelpAndViewExtras() {
    auto* mnuHelp = findChild<QMenu*>("mnuHelp");
    mnuHelpManual_ = new QAction("&Manual", this);
    mnuHelpManual_->setObjectName("mnuHelpManual");
    mnuHelpManual_->setShortcut(QKeySequence::HelpContents);  // F1
    mnuHelp->insertAction(mnuHelpAbout, mnuHelpManual_);
    connect(mnuHelpManual_, &QAction::triggered, this,
            [this] { showManual(manualPath(QCoreApplication::applicationDirPath())); });

    auto* mnuView = findChild<QMenu*>("mnuView");
    mnuView->addSeparator();
    QAction* filter = mnuView->addAction("&Filter Tables");
    filter->setObjectName("mnuViewFilter");
    filter->setShortcut(QKeySequence::Find);  // Ctrl+F
    connect(filter, &QAction::triggered, this, [this] {
        txtFilter->setFocus(Qt::ShortcutFocusReason);
        txtFilter->selectAll();
    });
    mnuViewSortByName_ = mnuView->addAction("Tables in &Name Order");
    mnuViewSortByName_->setObjectName("mnuViewSortByName");
    mnuViewSortByName_->setCheckable(true);
    // This also fires when restorePlace ticks the item, which writes the same value back to the
    // settings.
    connect(mnuViewSortByName_, &QAction::toggled, this, [this](bool byName) {
        // Column -1 gives back the source's own order.
        filter_->sort(byName ? 0 : -1, Qt::AscendingOrder);
        userSettings().setValue(kSortKey, byName);
    });
}

// An empty path or a failed open shows the whole search list for the program's folder, not only
// the path that was given.
void MainWindow::showManual(const QString& path) {
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        form_.platform().messageBox("The manual was not found. It is looked for in: " +
                                        manualCandidates(QCoreApplication::applicationDirPath())
                                            .join(", ")
                                            .toStdString(),
                                    app::kAppTitle);
        return;
    }
    // Only one manual window at a time. WA_DeleteOnClose deletes the old one, and that clears the
    // manual_ pointer.
    if (manual_) manual_->close();
    auto* dialog = new QDialog(this);
    manual_ = dialog;
    dialog->setObjectName("dlgManual");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle("Orvanta Linker Manual");
    auto* layout = new QVBoxLayout(dialog);
    auto* text = new QTextBrowser(dialog);
    text->setObjectName("txtManual");
    text->setOpenExternalLinks(true);
    text->setMarkdown(QString::fromUtf8(file.readAll()));
    text->setToolTip(path);
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    layout->addWidget(buttons);
    // 10500 x 9000 twips is 700 x 600 pixels.
    dialog->resize(px(10500), px(9000));
    dialog->show();
}

// The dock's place and size go in the state, and previewClosed_ keeps a hidden preview from
// reopening on the next selection.
void MainWindow::savePlace() {
    QSettings settings = userSettings();
    settings.setValue(kGeometryKey, saveGeometry());
    settings.setValue(kStateKey, saveState());
    settings.setValue(kPreviewClosedKey, previewClosed_);
}

bool MainWindow::restorePlace() {
    QSettings settings = userSettings();
    // The sort order and the preview flag are read first, so they apply even when this returns
    // false.
    mnuViewSortByName_->setChecked(settings.value(kSortKey, false).toBool());
    previewClosed_ = settings.value(kPreviewClosedKey, false).toBool();
    const QByteArray geometry = settings.value(kGeometryKey).toByteArray();
    // The dock state is restored only once a kept geometry has been applied.
    if (geometry.isEmpty() || !restoreGeometry(geometry)) return false;
    restoreState(settings.value(kStateKey).toByteArray());
    // A place on a screen that is gone (a laptop off its dock) is no place:
    // the title bar must lie on a screen that exists, else the window opens
    // centred on the current one.
    const QRect frame = frameGeometry();
    // A strip along the frame's top edge, full width and 450 twips (30 px) high, stands for the
    // title bar.
    const QRect titleBar(frame.topLeft(), QSize(frame.width(), std::max(1, px(450))));
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect seen = screen->availableGeometry().intersected(titleBar);
        // Enough of the strip must show to grab: a width of 100 px or the whole frame if it is
        // narrower. An 800 px window with only 60 px of strip on any screen fails.
        if (seen.width() >= std::min(frame.width(), px(1500)) && seen.height() > 0) return true;
    }
    return false;
}

}  // namespace ovd::gui
