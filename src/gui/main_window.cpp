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
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTreeView>

#include <cmath>
#include <exception>
#include <functional>
#include <iostream>

#include "app/frm_link.hpp"
#include "gui/table_tree_model.hpp"

namespace ovd::gui {

namespace {

using app::Control;

// Window measures are kept in twips as designed and shown at 96 dpi.
int px(int twips) { return static_cast<int>(std::lround(twips / 15.0)); }

constexpr int kClientWidth = 8460;
constexpr int kClientHeight = 8475;
constexpr int kPrefixLimit = 50;  // characters in the change-key prefix

// How a control follows the window when it grows beyond its default size.
enum Follow : unsigned {
    Fixed = 0,
    GrowX = 1,       // takes the extra width
    GrowY = 2,       // takes the extra height
    MoveX = 4,       // keeps its distance to the right edge
    MoveY = 8,       // keeps its distance to the bottom edge
    SpreadX = 16,    // bottom buttons: spread evenly between the edges
};

struct Place {
    QWidget* widget;
    int left, top, width, height;  // twips at the default size
    unsigned follow;
};

// The client area: lays its children out whenever it is resized.
class FormArea : public QWidget {
public:
    std::function<void()> onResize;
    QSize sizeHint() const override { return MainWindow::defaultClientSize(); }
    QSize minimumSizeHint() const override { return MainWindow::defaultClientSize(); }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (onResize) onResize();
    }
};

// Captions that do not fit their designed width at the desktop's font get a
// smaller font rather than losing their start; captions of one column share
// one size so they read as a set.
void fitCaptions(std::initializer_list<QLabel*> labels, int width) {
    QFont font = (*labels.begin())->font();
    const qreal floor = 6.0;
    auto fits = [&] {
        const QFontMetricsF metrics(font);
        for (QLabel* l : labels)
            if (metrics.horizontalAdvance(l->text()) > width - 2) return false;
        return true;
    };
    while (!fits() && font.pointSizeF() > floor)
        font.setPointSizeF(std::max(floor, font.pointSizeF() - 0.5));
    for (QLabel* l : labels) l->setFont(font);
}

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

QSize MainWindow::defaultClientSize() { return {px(kClientWidth), px(kClientHeight)}; }

MainWindow::MainWindow(app::FrmLink& form, QWidget* parent) : QMainWindow(parent), form_(form) {
    setObjectName("frmLink");
    setWindowTitle("Brackenmoor Corporation - Orvanta Linker Utility");
    setWindowIcon(makeIcon());
    buildMenus();
    buildControls();
    wire();
    refreshTree(true);
    refresh();
    resize(sizeHint());
    qApp->installEventFilter(this);
}

MainWindow::~MainWindow() {
    if (qApp) qApp->removeEventFilter(this);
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
    QMenu* mnuHelp = menuBar()->addMenu("&Help");
    mnuHelp->setObjectName("mnuHelp");
    mnuHelpAbout = add(mnuHelp, "mnuHelpAbout", "Help &About Orvanta Linker...");

    actionFlags_ = {{Control::mnuNew, mnuNew},           {Control::mnuFileOpen, mnuFileOpen},
                    {Control::mnuFileSave, mnuFileSave}, {Control::mnuFileSaveAs, mnuFileSaveAs},
                    {Control::mnuFileExit, mnuFileExit}, {Control::mnuHelpAbout, mnuHelpAbout}};
}

void MainWindow::buildControls() {
    auto* area = new FormArea;
    area->setObjectName("clientArea");
    area_ = area;
    setCentralWidget(area);

    auto label = [&](const char* name, const QString& caption) {
        auto* l = new QLabel(caption, area);
        l->setObjectName(name);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return l;
    };
    auto field = [&](const char* name) {
        auto* e = new QLineEdit(area);
        e->setObjectName(name);
        return e;
    };
    auto button = [&](const char* name, const QString& caption) {
        auto* b = new QPushButton(caption, area);
        b->setObjectName(name);
        // Enter on a focused button presses that button, as on any desktop.
        b->setAutoDefault(true);
        return b;
    };

    Label4 = label("Label4", "Link Definition File Specification:");
    txtOVF = field("txtOVF");
    // Display only: readable and selectable, never edited or tabbed into.
    txtOVF->setReadOnly(true);
    txtOVF->setFocusPolicy(Qt::NoFocus);
    {
        QPalette pal = txtOVF->palette();
        pal.setColor(QPalette::Base, pal.color(QPalette::Window));
        txtOVF->setPalette(pal);
    }
    Label5 = label("Label5", "Link Output File Specification:");
    txtOutput = field("txtOutput");
    Label1 = label("Label1", "ODBC Data Source Name (DSN):");
    cmbODBC = new QComboBox(area);
    cmbODBC->setObjectName("cmbODBC");
    cmbODBC->setEditable(true);
    cmbODBC->setInsertPolicy(QComboBox::NoInsert);
    btnLogOn = button("btnLogOn", "Log On");
    btnLogOn->setDefault(true);
    Label2 = label("Label2", "Username:");
    txtUsername = field("txtUsername");
    btnLogOff = button("btnLogOff", "Log Off");
    Label3 = label("Label3", "Password:");
    txtPassword = field("txtPassword");
    txtPassword->setEchoMode(QLineEdit::Password);
    // "*" rather than the style's bullet, as the field is described.
    txtPassword->setStyleSheet("lineedit-password-character: 42");

    PVTreeViewX1 = new QTreeView(area);
    PVTreeViewX1->setObjectName("PVTreeViewX1");
    treeModel_ = new TableTreeModel(form_.model().PVTreeViewX1, this);
    PVTreeViewX1->setModel(treeModel_);
    PVTreeViewX1->setHeaderHidden(true);
    PVTreeViewX1->setUniformRowHeights(true);  // keeps large trees fast to lay out
    PVTreeViewX1->setSelectionMode(QAbstractItemView::SingleSelection);
    PVTreeViewX1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    {
        QFont bold = PVTreeViewX1->font();
        bold.setBold(true);
        PVTreeViewX1->setFont(bold);
    }

    Label6 = label("Label6",
                   "Create an optional change tracking column for multi-company support using this value:");
    txtPrefix = field("txtPrefix");
    txtPrefix->setMaxLength(kPrefixLimit);

    lblStatus = new QLabel(area);
    lblStatus->setObjectName("lblStatus");
    lblStatus->setFrameStyle(QFrame::Box | QFrame::Plain);
    lblStatus->setLineWidth(1);
    lblStatus->setIndent(3);
    lblStatus->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lblStatus->setTextFormat(Qt::PlainText);
    progress_ = new QProgressBar(area);
    progress_->setObjectName("progressLink");
    progress_->setTextVisible(true);
    progress_->setFormat("%v / %m");
    progress_->hide();

    btnCancel = button("btnCancel", "Cancel");
    btnSelectAll = button("btnSelectAll", "Select All");
    btnUnSelectAll = button("btnUnSelectAll", "Unselect All");
    btnExtract = button("btnExtract", "Link");

    for (QLabel* l : {Label1, Label2, Label3, Label4, Label5, lblStatus}) l->setTextFormat(Qt::PlainText);
    fitCaptions({Label1, Label2, Label3, Label4, Label5}, px(2535));
    fitCaptions({Label6}, px(6135));

    QWidget::setTabOrder(txtOutput, cmbODBC);
    QWidget::setTabOrder(cmbODBC, txtUsername);
    QWidget::setTabOrder(txtUsername, txtPassword);
    QWidget::setTabOrder(txtPassword, btnLogOn);
    QWidget::setTabOrder(btnLogOn, btnLogOff);
    QWidget::setTabOrder(btnLogOff, txtPrefix);
    QWidget::setTabOrder(txtPrefix, PVTreeViewX1);
    QWidget::setTabOrder(PVTreeViewX1, btnCancel);
    QWidget::setTabOrder(btnCancel, btnSelectAll);
    QWidget::setTabOrder(btnSelectAll, btnUnSelectAll);
    QWidget::setTabOrder(btnUnSelectAll, btnExtract);

    widgetFlags_ = {{Control::btnLogOn, btnLogOn},       {Control::btnLogOff, btnLogOff},
                    {Control::btnExtract, btnExtract},   {Control::btnSelectAll, btnSelectAll},
                    {Control::btnUnSelectAll, btnUnSelectAll}, {Control::btnCancel, btnCancel},
                    {Control::cmbODBC, cmbODBC},         {Control::txtUsername, txtUsername},
                    {Control::txtPassword, txtPassword}, {Control::txtOutput, txtOutput},
                    {Control::txtPrefix, txtPrefix}};

    area->onResize = [this] { placeControls(); };
    placeControls();
}

void MainWindow::placeControls() {
    const QSize base = defaultClientSize();
    const int dx = std::max(0, area_->width() - base.width());
    const int dy = std::max(0, area_->height() - base.height());
    const Place places[] = {
        {Label4, 240, 165, 2535, 300, Fixed},
        {txtOVF, 2880, 120, 5535, 300, GrowX},
        {Label5, 240, 525, 2535, 300, Fixed},
        {txtOutput, 2880, 480, 5535, 300, GrowX},
        {Label1, 240, 1080, 2535, 300, Fixed},
        {cmbODBC, 2880, 1080, 4215, 315, GrowX},
        {btnLogOn, 7200, 1035, 1215, 495, MoveX},
        {Label2, 240, 1485, 2535, 300, Fixed},
        {txtUsername, 2880, 1440, 4215, 300, GrowX},
        {btnLogOff, 7200, 1635, 1215, 495, MoveX},
        {Label3, 240, 1845, 2535, 300, Fixed},
        {txtPassword, 2880, 1800, 4215, 300, GrowX},
        {PVTreeViewX1, 120, 2280, 8175, 4575, GrowX | GrowY},
        {Label6, 120, 7005, 6135, 300, GrowX | MoveY},
        {txtPrefix, 6480, 6960, 1815, 300, MoveX | MoveY},
        {lblStatus, 120, 7390, 8175, 375, GrowX | MoveY},
        {btnCancel, 120, 7920, 1335, 375, SpreadX | MoveY},
        {btnSelectAll, 2280, 7920, 1335, 375, SpreadX | MoveY},
        {btnUnSelectAll, 4680, 7920, 1335, 375, SpreadX | MoveY},
        {btnExtract, 6960, 7920, 1335, 375, SpreadX | MoveY},
    };
    const int firstLeft = px(120), lastLeft = px(6960);
    for (const Place& p : places) {
        QRect r(px(p.left), px(p.top), px(p.width), px(p.height));
        if (p.follow & GrowX) r.setWidth(r.width() + dx);
        if (p.follow & GrowY) r.setHeight(r.height() + dy);
        if (p.follow & MoveX) r.moveLeft(r.left() + dx);
        if (p.follow & MoveY) r.moveTop(r.top() + dy);
        if (p.follow & SpreadX)
            r.moveLeft(r.left() + dx * (r.left() - firstLeft) / (lastLeft - firstLeft));
        p.widget->setGeometry(r);
    }
    // During a link run the progress bar takes the right end of the status line.
    if (progress_->isVisibleTo(area_)) {
        QRect status = lblStatus->geometry();
        const int barWidth = px(1200);
        progress_->setGeometry(status.right() - barWidth + 1, status.top(), barWidth, status.height());
        status.setWidth(status.width() - barWidth - px(60));
        lblStatus->setGeometry(status);
    }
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

    connect(txtOutput, &QLineEdit::textEdited, this, [this](const QString& text) {
        form_.model().setTxtOutput(text.toStdString());
        refresh();
    });
    connect(cmbODBC, &QComboBox::editTextChanged, this, [this](const QString& text) {
        if (!updating_) form_.model().cmbODBC = text.toStdString();
    });
    connect(txtUsername, &QLineEdit::textEdited, this,
            [this](const QString& text) { form_.model().txtUsername = text.toStdString(); });
    connect(txtPassword, &QLineEdit::textEdited, this,
            [this](const QString& text) { form_.model().txtPassword = text.toStdString(); });
    connect(txtPrefix, &QLineEdit::textEdited, this,
            [this](const QString& text) { form_.model().txtPrefix = text.toStdString(); });

    using F = app::FrmLink;
    connect(btnLogOn, &QPushButton::clicked, this, [this] { run(&F::btnLogOn_Click, true); });
    connect(btnLogOff, &QPushButton::clicked, this, [this] { run(&F::btnLogOff_Click, true); });
    connect(btnSelectAll, &QPushButton::clicked, this, [this] { run(&F::btnSelectAll_Click); });
    connect(btnUnSelectAll, &QPushButton::clicked, this, [this] { run(&F::btnUnSelectAll_Click); });
    connect(btnExtract, &QPushButton::clicked, this, [this] { runLink(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { run(&F::btnCancel_Click); });
    connect(mnuNew, &QAction::triggered, this, [this] { run(&F::mnuNew_Click); });
    connect(mnuFileOpen, &QAction::triggered, this, [this] { run(&F::mnuFileOpen_Click, true); });
    connect(mnuFileSave, &QAction::triggered, this, [this] { run(&F::mnuFileSave_Click); });
    connect(mnuFileSaveAs, &QAction::triggered, this, [this] { run(&F::mnuFileSaveAs_click); });
    connect(mnuFileExit, &QAction::triggered, this, [this] { run(&F::mnuFileExit_Click); });
    connect(mnuHelpAbout, &QAction::triggered, this, [this] { run(&F::mnuHelpAbout_Click); });
}

void MainWindow::run(void (app::FrmLink::*handler)(), bool rebuildsTree) {
    ++busy_;
    try {
        (form_.*handler)();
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
    // The run walks the tree and uses the connection while it lets events
    // through; Log On, Open and closing the window would rebuild or drop both
    // under it, so they wait until the run returns.
    linking_ = true;
    refresh();
    run(&app::FrmLink::btnExtract_Click);
    linking_ = false;
    showProgress(0, 0);
    refresh();
}

void MainWindow::refresh() {
    const app::FormModel& m = form_.model();
    updating_ = true;
    auto setText = [](QLineEdit* edit, const std::string& text) {
        const QString q = QString::fromStdString(text);
        if (edit->text() != q) edit->setText(q);
    };
    setText(txtOVF, m.txtOVF);
    txtOVF->setToolTip(txtOVF->text());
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
    const QString status = QString::fromStdString(m.lblStatus);
    if (lblStatus->text() != status) lblStatus->setText(status);

    for (const auto& [control, widget] : widgetFlags_) widget->setEnabled(m.enabled(control));
    for (const auto& [control, action] : actionFlags_) action->setEnabled(m.enabled(control));
    if (linking_) {
        btnLogOn->setEnabled(false);
        mnuFileOpen->setEnabled(false);
    }
    refreshTree(false);
    updating_ = false;
}

void MainWindow::refreshTree(bool rebuilt) {
    if (rebuilt || treeModel_->shapeChanged()) {
        treeModel_->reload();
        // After Log On the data-source node and the caption node stand open.
        if (treeModel_->sourceIndex().isValid()) {
            PVTreeViewX1->expand(treeModel_->sourceIndex());
            PVTreeViewX1->expand(treeModel_->captionIndex());
        }
    } else {
        treeModel_->refreshData();
    }
}

void MainWindow::showProgress(int done, int total) {
    const bool running = total > 0;
    if (running) {
        progress_->setRange(0, total);
        progress_->setValue(std::clamp(done, 0, total));
    }
    if (progress_->isVisibleTo(area_) != running) {
        progress_->setVisible(running);
        placeControls();
    }
}

void MainWindow::centreOnScreen() {
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect avail = screen->availableGeometry();
    QRect frame = frameGeometry();
    frame.moveCenter(avail.center());
    move(frame.topLeft());
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!shownOnce_) {
        shownOnce_ = true;
        txtOutput->setFocus(Qt::OtherFocusReason);
    }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    // Only keys typed in this window: boxes, choosers, menus and the data
    // source list's drop-down are windows of their own.
    if (widget->window() != this) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const auto mods = key->modifiers() & ~Qt::KeypadModifier;
    if (mods != Qt::NoModifier) return false;
    if (key->key() == Qt::Key_Escape) {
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
        // it has returned, so nothing is torn down under it.
        closePending_ = true;
        event->ignore();
        return;
    }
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
