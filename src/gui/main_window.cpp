#include "gui/main_window.hpp"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QFileInfo>
#include <QTreeView>

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <iostream>

#include "app/frm_link.hpp"
#include "app/run_report.hpp"
#include "gui/control_descriptions.hpp"
#include "gui/status_line.hpp"
#include "gui/table_tree_model.hpp"

namespace ovd::gui {

namespace {

using app::Control;

// Window measures are kept in twips as designed and shown at 96 dpi.
int px(int twips) { return static_cast<int>(std::lround(twips / 15.0)); }

constexpr int kPrefixLimit = 50;  // characters in the change-key prefix
const char* const kTitle = "Brackenmoor Corporation - Orvanta Linker Utility";

QIcon makeIcon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Two drums (source and output) joined by a link.
    auto drum = [&](int x, int y, QColor colour) {
        p.setPen(QPen(colour.darker(160), 1.5));
        p.setBrush(colour);
        p.drawRoundedRect(QRectF(x, y, 12, 16), 5, 3);
        p.drawEllipse(QRectF(x, y, 12, 5));
    };
    drum(2, 4, QColor(70, 130, 200));
    drum(18, 12, QColor(220, 150, 50));
    p.setPen(QPen(QColor(60, 60, 60), 2));
    p.drawLine(QPointF(14, 12), QPointF(18, 20));
    return QIcon(pixmap);
}

}  // namespace

MainWindow::MainWindow(app::FrmLink& form, QWidget* parent) : QMainWindow(parent), form_(form) {
    setObjectName("frmLink");
    setWindowTitle(QString(kTitle) + "[*]");
    setWindowIcon(makeIcon());
    buildMenus();
    buildRecentMenu();
    setAcceptDrops(true);
    buildControls();
    buildStopButton();
    layOutControls();
    buildPreview();
    buildHelpAndViewExtras();
    // The scroll area around the form is no stop of its own in the Tab chain.
    scroll_->setFocusPolicy(Qt::NoFocus);
    describeControls(this);
    wire();
    shareFilterAndStatus();
    refreshTree(true);
    refresh();
    // The designed size first; centreOnScreen fits it to the screen.
    resize(defaultClientSize() + QSize(0, menuBar()->sizeHint().height()));
    qApp->installEventFilter(this);
}

MainWindow::~MainWindow() {
    if (qApp) qApp->removeEventFilter(this);
    form_.model().tableShown = nullptr;
}

void MainWindow::buildMenus() {
    QMenu* mnuFile = menuBar()->addMenu("&File");
    mnuFile->setObjectName("mnuFile");
    auto add = [&](QMenu* menu, const char* name, const QString& caption) {
        QAction* action = menu->addAction(caption);
        action->setObjectName(name);
        return action;
    };
    mnuNew = add(mnuFile, "mnuNew", "&New");
    mnuFileOpen = add(mnuFile, "mnuFileOpen", "&Open...");
    mnuFile->addSeparator()->setObjectName("mnublank1");
    mnuFileSave = add(mnuFile, "mnuFileSave", "&Save");
    mnuFileSaveAs = add(mnuFile, "mnuFileSaveAs", "Save &As");
    mnuFile->addSeparator()->setObjectName("mnuFileSpace2");
    mnuFileExit = add(mnuFile, "mnuFileExit", "E&xit");
    // The desktop's usual keys, shown beside the captions in the menu.
    mnuNew->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    mnuFileOpen->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    mnuFileSave->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    mnuFileSaveAs->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    mnuFileExit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    QMenu* mnuHelp = menuBar()->addMenu("&Help");
    mnuHelp->setObjectName("mnuHelp");
    mnuHelpAbout = add(mnuHelp, "mnuHelpAbout", "Help &About Orvanta Linker...");
    mnuHelpAboutQt = add(mnuHelp, "mnuHelpAboutQt", "About &Qt");

    actionFlags_ = {{Control::mnuNew, mnuNew},           {Control::mnuFileOpen, mnuFileOpen},
                    {Control::mnuFileSave, mnuFileSave}, {Control::mnuFileSaveAs, mnuFileSaveAs},
                    {Control::mnuFileExit, mnuFileExit}, {Control::mnuHelpAbout, mnuHelpAbout}};
}

namespace {

QLabel* newLabel(QWidget* area, const char* name, const QString& caption) {
    auto* l = new QLabel(caption, area);
    l->setObjectName(name);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return l;
}

QLineEdit* newField(QWidget* area, const char* name) {
    auto* e = new QLineEdit(area);
    e->setObjectName(name);
    return e;
}

QPushButton* newButton(QWidget* area, const char* name, const QString& caption) {
    auto* b = new QPushButton(caption, area);
    b->setObjectName(name);
    // Enter on a focused button presses that button, as on any desktop.
    b->setAutoDefault(true);
    return b;
}

}  // namespace

void MainWindow::buildControls() {
    auto* area = new QWidget;
    area->setObjectName("clientArea");
    area_ = area;
    // On a screen too small even for the smallest layout, the form scrolls
    // rather than losing controls off the screen's edge.
    scroll_ = new QScrollArea;
    scroll_->setObjectName("clientScroll");
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setWidget(area);
    setCentralWidget(scroll_);

    buildConnectionControls(area);
    buildTableControls(area);
    buildRunControls(area);
    linkCaptionsAndTabOrder();

    widgetFlags_ = {{Control::btnLogOn, btnLogOn},       {Control::btnLogOff, btnLogOff},
                    {Control::btnExtract, btnExtract},   {Control::btnSelectAll, btnSelectAll},
                    {Control::btnUnSelectAll, btnUnSelectAll}, {Control::btnCancel, btnCancel},
                    {Control::cmbODBC, cmbODBC},         {Control::txtUsername, txtUsername},
                    {Control::txtPassword, txtPassword}, {Control::txtOutput, txtOutput},
                    {Control::txtOutput, btnBrowse},     {Control::txtPrefix, txtPrefix}};

}

// The definition file, the output file and the data source with its logon.
void MainWindow::buildConnectionControls(QWidget* area) {
    Label4 = newLabel(area, "Label4", "Link Definition File Specification:");
    txtOVF = newField(area, "txtOVF");
    // Display only: readable and selectable, never edited or tabbed into.
    txtOVF->setReadOnly(true);
    txtOVF->setFocusPolicy(Qt::NoFocus);
    {
        QPalette pal = txtOVF->palette();
        pal.setColor(QPalette::Base, pal.color(QPalette::Window));
        txtOVF->setPalette(pal);
    }
    Label5 = newLabel(area, "Label5", "Link &Output File Specification:");
    txtOutput = newField(area, "txtOutput");
    btnBrowse = newButton(area, "btnBrowse", "Browse...");
    Label1 = newLabel(area, "Label1", "ODBC &Data Source Name (DSN):");
    cmbODBC = new QComboBox(area);
    cmbODBC->setObjectName("cmbODBC");
    cmbODBC->setEditable(true);
    cmbODBC->setInsertPolicy(QComboBox::NoInsert);
    btnLogOn = newButton(area, "btnLogOn", "Log On");
    btnLogOn->setDefault(true);
    Label2 = newLabel(area, "Label2", "&Username:");
    txtUsername = newField(area, "txtUsername");
    btnLogOff = newButton(area, "btnLogOff", "Log Off");
    Label3 = newLabel(area, "Label3", "&Password:");
    txtPassword = newField(area, "txtPassword");
    txtPassword->setEchoMode(QLineEdit::Password);
    // "*" rather than the style's bullet, as the field is described.
    txtPassword->setStyleSheet("lineedit-password-character: 42");
}

// The table filter, the tree of tables and the change-key prefix.
void MainWindow::buildTableControls(QWidget* area) {
    txtFilter = newField(area, "txtFilter");
    txtFilter->setPlaceholderText("Filter tables");
    lblFilter = newLabel(area, "lblFilter", "F&ilter:");
    lblFilter->setBuddy(txtFilter);
    txtFilter->setClearButtonEnabled(true);
    lblTicked = new QLabel(area);
    lblTicked->setObjectName("lblTicked");
    lblTicked->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblTicked->setTextFormat(Qt::PlainText);

    PVTreeViewX1 = new QTreeView(area);
    PVTreeViewX1->setObjectName("PVTreeViewX1");
    treeModel_ = new TableTreeModel(form_.model().PVTreeViewX1, this);
    filter_ = new TableFilterModel(treeModel_, this);
    PVTreeViewX1->setModel(filter_);
    PVTreeViewX1->setHeaderHidden(true);
    PVTreeViewX1->setUniformRowHeights(true);  // keeps large trees fast to lay out
    PVTreeViewX1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    PVTreeViewX1->setEditTriggers(QAbstractItemView::NoEditTriggers);

    Label6 = newLabel(area, "Label6",
                      "Create an optional change tracking column for multi-company support using this &value:");
    txtPrefix = newField(area, "txtPrefix");
    txtPrefix->setMaxLength(kPrefixLimit);
}

// The status line, the progress of a run and the buttons under the tree.
void MainWindow::buildRunControls(QWidget* area) {
    lblStatus = new StatusLine(area);
    lblStatus->setObjectName("lblStatus");
    lblStatus->setFrameStyle(QFrame::Box | QFrame::Plain);
    lblStatus->setLineWidth(1);
    lblStatus->setIndent(3);
    progress_ = new QProgressBar(area);
    progress_->setObjectName("progressLink");
    progress_->setTextVisible(true);
    progress_->setFormat("%v / %m");
    progress_->hide();

    btnCancel = newButton(area, "btnCancel", "Cancel");
    btnSelectAll = newButton(area, "btnSelectAll", "Select All");
    btnUnSelectAll = newButton(area, "btnUnSelectAll", "Unselect All");
    btnExtract = newButton(area, "btnExtract", "Link");
}

void MainWindow::linkCaptionsAndTabOrder() {
    // Alt and the underlined letter jump to the field.
    Label5->setBuddy(txtOutput);
    Label1->setBuddy(cmbODBC);
    Label2->setBuddy(txtUsername);
    Label3->setBuddy(txtPassword);
    Label6->setBuddy(txtPrefix);

    QWidget::setTabOrder(txtOutput, btnBrowse);
    QWidget::setTabOrder(btnBrowse, cmbODBC);
    QWidget::setTabOrder(cmbODBC, txtUsername);
    QWidget::setTabOrder(txtUsername, txtPassword);
    QWidget::setTabOrder(txtPassword, btnLogOn);
    QWidget::setTabOrder(btnLogOn, btnLogOff);
    QWidget::setTabOrder(btnLogOff, txtPrefix);
    QWidget::setTabOrder(txtPrefix, txtFilter);
    QWidget::setTabOrder(txtFilter, PVTreeViewX1);
    QWidget::setTabOrder(PVTreeViewX1, btnCancel);
    QWidget::setTabOrder(btnCancel, btnSelectAll);
    QWidget::setTabOrder(btnSelectAll, btnUnSelectAll);
    QWidget::setTabOrder(btnUnSelectAll, btnExtract);
}

void MainWindow::wire() {
    app::FormModel& model = form_.model();
    QPointer<MainWindow> self(this);
    model.onChanged([self] {
        if (self) self->refresh();
    });
    model.onProgress([self](int done, int total) {
        if (self) self->showProgress(done, total);
    });

    // What the user types into a field that definition files keep marks the
    // definition as changed.
    auto edited = [this] {
        form_.model().modified = true;
        refreshTitle();
    };
    connect(txtOutput, &QLineEdit::textEdited, this, [this, edited](const QString& text) {
        form_.model().setTxtOutput(text.toStdString());
        edited();
        refresh();
    });
    connect(cmbODBC, &QComboBox::editTextChanged, this, [this, edited](const QString& text) {
        if (updating_) return;
        form_.model().cmbODBC = text.toStdString();
        edited();
        applyLogOnRule();
    });
    connect(txtUsername, &QLineEdit::textEdited, this, [this, edited](const QString& text) {
        form_.model().txtUsername = text.toStdString();
        edited();
    });
    connect(txtPassword, &QLineEdit::textEdited, this, [this, edited](const QString& text) {
        form_.model().txtPassword = text.toStdString();
        edited();
    });
    connect(txtPrefix, &QLineEdit::textEdited, this,
            [this](const QString& text) { form_.model().txtPrefix = text.toStdString(); });
    connect(txtFilter, &QLineEdit::textChanged, this, [this](const QString& text) {
        filter_->setFilterText(text.trimmed());
        PVTreeViewX1->expandAll();
    });
    connect(treeModel_, &TableTreeModel::tickChanged, this, [this, edited] {
        edited();
        refreshTicked();
    });

    using F = app::FrmLink;
    connect(btnLogOn, &QPushButton::clicked, this, [this] {
        run(&F::btnLogOn_Click, true);
        // The tree takes the focus once the tables are there.
        if (form_.logOnPending())
            focusTreeOnLogOn_ = true;
        else
            focusTree();
    });
    connect(btnLogOff, &QPushButton::clicked, this, [this] {
        run(&F::btnLogOff_Click, true);
        focusTreeOnLogOn_ = false;
        cmbODBC->setFocus(Qt::OtherFocusReason);
    });
    connect(btnSelectAll, &QPushButton::clicked, this, [this] { run(&F::btnSelectAll_Click); });
    connect(btnUnSelectAll, &QPushButton::clicked, this, [this] { run(&F::btnUnSelectAll_Click); });
    connect(btnExtract, &QPushButton::clicked, this, [this] { runLink(); });
    connect(btnBrowse, &QPushButton::clicked, this, [this] { run(&F::btnBrowse_Click); });
    // Cancel ends the program at once, but never over unsaved changes unasked.
    connect(btnCancel, &QPushButton::clicked, this, [this] {
        if (!mayDropChanges()) return;
        savePlace();  // Cancel ends the process at once
        run(&F::btnCancel_Click);
    });
    wireMenus();
}

void MainWindow::wireMenus() {
    using F = app::FrmLink;
    connect(mnuNew, &QAction::triggered, this, [this] { run(&F::mnuNew_Click); });
    connect(mnuFileOpen, &QAction::triggered, this, [this] { run(&F::mnuFileOpen_Click, true); });
    connect(mnuFileSave, &QAction::triggered, this, [this] { run(&F::mnuFileSave_Click); });
    connect(mnuFileSaveAs, &QAction::triggered, this, [this] { run(&F::mnuFileSaveAs_click); });
    connect(mnuFileExit, &QAction::triggered, this, [this] {
        if (!mayDropChanges()) return;
        savePlace();  // Exit ends the process at once
        run(&F::mnuFileExit_Click);
    });
    connect(mnuHelpAbout, &QAction::triggered, this, [this] { run(&F::mnuHelpAbout_Click); });
    connect(mnuHelpAboutQt, &QAction::triggered, this, [this] { QMessageBox::aboutQt(this, "About Qt"); });
}

void MainWindow::shareFilterAndStatus() {
    // Select All and Unselect All act on the rows the filter shows.
    QPointer<MainWindow> self(this);
    form_.model().tableShown = [self](const connection::TableNode& node) {
        return !self || self->filter_->accepts(QString::fromStdString(node.caption));
    };
    // A status text too long for its line is shown whole on request.
    connect(lblStatus, &StatusLine::wholeTextRequested, this,
            [this](const QString& text) { form_.platform().messageBox(text.toStdString(), app::kAppTitle); });
}

void MainWindow::run(void (app::FrmLink::*handler)(), bool rebuildsTree) {
    // std::invoke rather than (form_.*handler)(): GCC's vptr check misreads
    // a call through a pointer to member made inside a lambda.
    runAction([this, handler] { std::invoke(handler, form_); }, rebuildsTree);
}

void MainWindow::runAction(const std::function<void()>& action, bool rebuildsTree) {
    ++busy_;
    try {
        action();
    } catch (const std::exception& e) {
        // The handlers report their own failures; one that still escapes must
        // not take the window down with it.
        std::cerr << "ovdlink: " << e.what() << '\n';
    } catch (...) {
        std::cerr << "ovdlink: unexpected failure in a window handler\n";
    }
    --busy_;
    refreshTree(rebuildsTree);
    refresh();
    if (busy_ == 0 && closePending_) {
        closePending_ = false;
        close();
    }
}

void MainWindow::runLink() {
    // The run goes on aside; refresh() sees it end (afterRun).
    report_.clear();
    run(&app::FrmLink::btnExtract_Click);
}

bool MainWindow::mayDropChanges() {
    bool may = true;
    ++busy_;
    try {
        may = form_.mayDropChanges();
    } catch (const std::exception& e) {
        std::cerr << "ovdlink: " << e.what() << '\n';
    }
    --busy_;
    refresh();
    return may;
}

void MainWindow::focusTree() {
    focusTreeOnLogOn_ = false;
    if (!PVTreeViewX1->currentIndex().isValid() && filter_->rowCount() > 0)
        PVTreeViewX1->selectionModel()->setCurrentIndex(filter_->index(0, 0), QItemSelectionModel::NoUpdate);
    PVTreeViewX1->setFocus(Qt::OtherFocusReason);
}

void MainWindow::refresh() {
    const app::FormModel& m = form_.model();
    updating_ = true;
    auto setText = [](QLineEdit* edit, const std::string& text) {
        const QString q = QString::fromStdString(text);
        if (edit->text() != q) edit->setText(q);
    };
    setText(txtOVF, m.txtOVF);
    txtOVF->setToolTip(txtOVF->text().isEmpty() ? QStringLiteral("No definition file open yet") : txtOVF->text());
    setText(txtOutput, m.txtOutput());
    setText(txtUsername, m.txtUsername);
    setText(txtPassword, m.txtPassword);
    setText(txtPrefix, m.txtPrefix);
    if (m.cmbODBCList != shownList_) {
        shownList_ = m.cmbODBCList;
        cmbODBC->clear();
        QStringList items;
        items.reserve(static_cast<qsizetype>(shownList_.size()));
        for (const auto& name : shownList_) items << QString::fromStdString(name);
        cmbODBC->addItems(items);
        cmbODBC->setCurrentIndex(-1);
    }
    const QString source = QString::fromStdString(m.cmbODBC);
    if (cmbODBC->currentText() != source) cmbODBC->setEditText(source);
    lblStatus->setStatus(QString::fromStdString(m.lblStatus));

    // Every flag follows from what the form is doing (FormState).
    for (const auto& [control, widget] : widgetFlags_) widget->setEnabled(m.enabled(control));
    for (const auto& [control, action] : actionFlags_) action->setEnabled(m.enabled(control));
    const bool pending = form_.logOnPending();
    if (pending)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
    refreshTree(false);
    refreshTitle();
    refreshTicked();
    updating_ = false;
    if (!pending && focusTreeOnLogOn_) focusTree();
    refreshRunControls();
    refreshRecent();
    refreshPreview();
}

void MainWindow::applyLogOnRule() { btnLogOn->setEnabled(form_.model().enabled(Control::btnLogOn)); }

void MainWindow::refreshTitle() {
    const std::string& file = form_.model().txtOVF;
    const QString name = QFileInfo(QString::fromStdString(file)).fileName();
    const QString title = name.isEmpty() ? QString(kTitle) + "[*]" : name + "[*] - " + kTitle;
    if (windowTitle() != title) setWindowTitle(title);
    setWindowModified(form_.model().modified);
}

void MainWindow::refreshTicked() {
    const auto& tree = form_.model().PVTreeViewX1;
    size_t ticked = 0;
    tree.walk([&ticked](const auto& node) { ticked += node.checkBoxState == 1; });
    const QString text = tree.hasUpperNodes()
                             ? QString("%1 of %2 tables ticked").arg(ticked).arg(tree.size())
                             : QString();
    if (lblTicked->text() != text) lblTicked->setText(text);
}

void MainWindow::toggleSelectedTicks() {
    const QModelIndexList rows = PVTreeViewX1->selectionModel()->selectedRows();
    std::vector<QModelIndex> tables;
    for (const QModelIndex& row : rows) {
        const QModelIndex source = filter_->mapToSource(row);
        if (treeModel_->isTable(source)) tables.push_back(source);
    }
    const QModelIndex current = filter_->mapToSource(PVTreeViewX1->currentIndex());
    if (treeModel_->isTable(current) && std::find(tables.begin(), tables.end(), current) == tables.end())
        tables.push_back(current);
    if (tables.empty()) return;
    // The current row decides, as a single Space would for it alone.
    const QModelIndex lead = treeModel_->isTable(current) ? current : tables.front();
    const bool tick = lead.data(Qt::CheckStateRole).value<Qt::CheckState>() != Qt::Checked;
    for (const QModelIndex& index : tables)
        treeModel_->setData(index, tick ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
}

void MainWindow::refreshTree(bool rebuilt) {
    if (rebuilt || treeModel_->shapeChanged()) {
        treeModel_->reload();
        // After Log On the data-source node and the caption node stand open.
        if (treeModel_->sourceIndex().isValid()) {
            PVTreeViewX1->expand(filter_->mapFromSource(treeModel_->sourceIndex()));
            PVTreeViewX1->expand(filter_->mapFromSource(treeModel_->captionIndex()));
        }
    } else {
        treeModel_->refreshData();
    }
}

void MainWindow::showProgress(int done, int total) {
    const bool running = total > 0;
    if (running) {
        if (!progress_->isVisibleTo(area_)) runClock_.start();
        if (progress_->maximum() != total) fitProgressCaption(total);
        progress_->setRange(0, total);
        progress_->setValue(std::clamp(done, 0, total));
        progress_->setFormat(QString::fromStdString(app::progressCaption(done, total, runClock_.elapsed())));
    }
    if (progress_->isVisibleTo(area_) != running) progress_->setVisible(running);
}

void MainWindow::centreOnScreen() {
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect avail = screen->availableGeometry();
    // The frame is known only once a window manager has drawn it; until then
    // leave room for a usual title bar and border.
    QSize frameExtra = frameGeometry().size() - geometry().size();
    if (frameExtra.isNull()) frameExtra = QSize(px(150), px(600));
    const QSize designed = defaultClientSize() + QSize(0, menuBar()->sizeHint().height());
    const QSize fitted = designed.boundedTo(avail.size() - frameExtra).expandedTo(QSize(1, 1));
    if (size() != fitted) resize(fitted);
    QRect frame(QPoint(0, 0), fitted + frameExtra);
    frame.moveCenter(avail.center());
    move(QPoint(std::max(frame.left(), avail.left()), std::max(frame.top(), avail.top())));
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!shownOnce_) {
        shownOnce_ = true;
        txtOutput->setFocus(Qt::OtherFocusReason);
    }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if ((type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop) && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this)
        return handleDrop(event);
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    // Only keys typed in this window: boxes, choosers, menus and the data
    // source list's drop-down are windows of their own.
    if (widget->window() != this) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const auto mods = key->modifiers() & ~Qt::KeypadModifier;
    if (mods != Qt::NoModifier) return false;
    if (key->key() == Qt::Key_Space && (widget == PVTreeViewX1 || widget == PVTreeViewX1->viewport())) {
        toggleSelectedTicks();
        return true;
    }
    if (key->key() == Qt::Key_Escape) {
        // Esc in a filter that holds text takes the filter back first.
        if (widget == txtFilter && !txtFilter->text().isEmpty()) {
            txtFilter->clear();
            return true;
        }
        if (btnCancel->isEnabled()) btnCancel->click();
        return true;
    }
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        if (qobject_cast<QPushButton*>(widget)) return false;  // presses itself
        if (btnLogOn->isEnabled()) {
            btnLogOn->click();
            return true;
        }
    }
    return false;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (busy_ > 0) {
        // A handler is letting events through (Open, a link run): close once
        // it has returned, so nothing is torn down under it. A link run stops
        // after the table it is on and replaces nothing.
        if (form_.linkRunning() && !closePending_) form_.stopLinkRun("The window closes when the current table is done.");
        closePending_ = true;
        event->ignore();
        return;
    }
    if (!unloaded_ && !mayDropChanges()) {
        event->ignore();
        return;
    }
    // A run aside stops at once and replaces nothing; one already putting
    // its output in place closes the window when it is done (afterRun).
    if (form_.linkRunning() && !form_.stopLinkRun("The window closes: link stopped, output not replaced.")) {
        closePending_ = true;
        event->ignore();
        return;
    }
    savePlace();
    if (!unloaded_) {
        unloaded_ = true;
        ++busy_;
        try {
            form_.Form_Unload();
        } catch (const std::exception& e) {
            std::cerr << "ovdlink: " << e.what() << '\n';
        }
        --busy_;
        refresh();
    }
    event->accept();
}

}  // namespace ovd::gui
