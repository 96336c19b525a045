// The preview dock: the table selected in the tree, its columns and first
// rows, and its row count on request. It opens beside the form the first
// time a table is selected (the form keeps its designed place) and the View
// menu shows or hides it.
#include <QDockWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTreeView>

#include <algorithm>
#include <cmath>

#include "app/frm_link.hpp"
#include "gui/main_window.hpp"
#include "gui/preview_pane.hpp"
#include "gui/table_tree_model.hpp"

namespace ovd::gui {

namespace {
constexpr int kPreviewWidth = 420;  // pixels the window grows by for the dock
int px(int twips) { return static_cast<int>(std::lround(twips / 15.0)); }
}  // namespace

void MainWindow::buildPreview() {
    preview_ = new PreviewPane;
    dockPreview_ = new QDockWidget("Preview", this);
    dockPreview_->setObjectName("dockPreview");
    dockPreview_->setWidget(preview_);
    dockPreview_->setAllowedAreas(Qt::RightDockWidgetArea | Qt::BottomDockWidgetArea);
    addDockWidget(Qt::RightDockWidgetArea, dockPreview_);
    dockPreview_->hide();

    // Between File and Help.
    auto* mnuView = new QMenu("Vie&w", this);
    mnuView->setObjectName("mnuView");
    menuBar()->insertMenu(menuBar()->actions().last(), mnuView);
    QAction* toggle = dockPreview_->toggleViewAction();
    toggle->setObjectName("mnuViewPreview");
    toggle->setText("&Preview");
    toggle->setShortcut(QKeySequence(Qt::Key_F3));
    mnuView->addAction(toggle);
    connect(toggle, &QAction::triggered, this, [this](bool on) {
        previewClosed_ = !on;
        if (on) growForPreview();
    });

    // Tab goes from Link through the preview and round to the output field.
    auto* columns = preview_->findChild<QWidget*>("tblPreviewColumns");
    auto* rows = preview_->findChild<QWidget*>("tblPreviewRows");
    QWidget::setTabOrder(btnExtract, columns);
    QWidget::setTabOrder(columns, rows);
    QWidget::setTabOrder(rows, preview_->rowCountButton());

    // Read from the event loop, once the tree has settled: a rebuilt tree
    // resets its current row from inside a repaint.
    connect(
        PVTreeViewX1->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { selectPreviewTable(); },
        Qt::QueuedConnection);
    connect(preview_->rowCountButton(), &QPushButton::clicked, this, [this] { run(&app::FrmLink::btnRowCount_Click); });
}

void MainWindow::selectPreviewTable() {
    const QModelIndex current = filter_->mapToSource(PVTreeViewX1->currentIndex());
    const int index = treeModel_->isTable(current) ? current.row() : -1;
    // The same table by its place, never by its name: two schemas may hold one name.
    const app::FormModel::Preview& shown = form_.model().preview;
    const bool same = index >= 0 && shown.phase != app::FormModel::Preview::Phase::None && shown.index == index;
    if (same) return;
    if (index >= 0 && !previewClosed_ && !dockPreview_->isVisible()) {
        dockPreview_->show();
        growForPreview();
    }
    runAction([this, index] { form_.selectTable(index); }, false);
}

void MainWindow::growForPreview() {
    // The window grows to the right by the dock's width as far as the screen
    // allows; past that the dock gets what the form can spare at its least
    // width, so the form does not scroll for the dock's sake.
    if (dockPreview_->isFloating() || isMaximized() || isFullScreen()) return;
    QScreen* screen = this->screen();
    if (!screen) return;
    const QRect avail = screen->availableGeometry();
    const int frame = frameGeometry().width() - geometry().width();
    const int wanted = std::min(width() + kPreviewWidth, avail.width() - frame);
    if (wanted > width()) {
        resize(wanted, height());
        if (frameGeometry().right() > avail.right())
            move(std::max(avail.left(), avail.right() - frameGeometry().width() + 1), y());
    }
    const int formWidth =
        std::max(minimumClientSize().width(), std::min(width() - kPreviewWidth, defaultClientSize().width()));
    const int spare = width() - formWidth - px(150);
    resizeDocks({dockPreview_}, {std::max(spare, dockPreview_->minimumSizeHint().width())}, Qt::Horizontal);
}

void MainWindow::refreshPreview() {
    if (preview_) preview_->showPreview(form_.model().preview);
}

}  // namespace ovd::gui
