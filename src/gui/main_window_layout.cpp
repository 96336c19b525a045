// Where the controls stand: layouts, so every caption fits at the desktop's
// font and scale and nothing clips. The form opens at least at its designed
// size (8460 x 8475 twips, shown at 96 dpi); a larger font makes it larger.
// The tree takes the extra height and the fields the extra width; smaller
// than the layout's least size, the form scrolls.
#include <QBoxLayout>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeView>

#include <algorithm>
#include <cmath>

#include "gui/main_window.hpp"
#include "gui/status_line.hpp"

namespace ovd::gui {

namespace {

// Window measures are kept in twips as designed and shown at 96 dpi.
int px(int twips) { return static_cast<int>(std::lround(twips / 15.0)); }

constexpr int kClientWidth = 8460;
constexpr int kClientHeight = 8475;
constexpr int kTreeMinHeight = 1500;  // the least the tree keeps: a few rows

// At least the designed size, and tall enough for the font's lines.
void atLeast(QWidget* w, int twipsWide, int twipsHigh) {
    w->setMinimumWidth(px(twipsWide));
    w->setMinimumHeight(std::max(px(twipsHigh), w->fontMetrics().height() + 8));
}

// The form's layout. Its wrapped caption gives it a height for each width,
// which the scroll area would take as the height the form must have (the
// tree at its preferred height): the form asks for its least size instead,
// so the tree gives up height before the form scrolls.
class FormLayout : public QVBoxLayout {
public:
    using QVBoxLayout::QVBoxLayout;
    bool hasHeightForWidth() const override { return false; }
};

}  // namespace

QSize MainWindow::defaultClientSize() const {
    return area_->layout()->sizeHint().expandedTo(QSize(px(kClientWidth), px(kClientHeight)));
}

QSize MainWindow::minimumClientSize() const { return area_->layout()->minimumSize(); }

void MainWindow::layOutControls() {
    const int gap = px(60);
    // The files and the data source: captions, fields, and the buttons at the right.
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(px(105));
    grid->setVerticalSpacing(gap);
    grid->addWidget(Label4, 0, 0);
    grid->addWidget(txtOVF, 0, 1, 1, 2);
    grid->addWidget(Label5, 1, 0);
    grid->addWidget(txtOutput, 1, 1);
    grid->addWidget(btnBrowse, 1, 2);
    grid->setRowMinimumHeight(2, px(150));  // the data source stands apart
    grid->addWidget(Label1, 3, 0);
    grid->addWidget(cmbODBC, 3, 1);
    grid->addWidget(Label2, 4, 0);
    grid->addWidget(txtUsername, 4, 1);
    grid->addWidget(Label3, 5, 0);
    grid->addWidget(txtPassword, 5, 1);
    auto* logOn = new QVBoxLayout;
    logOn->setSpacing(gap);
    logOn->addWidget(btnLogOn);
    logOn->addWidget(btnLogOff);
    logOn->addStretch(1);
    grid->addLayout(logOn, 3, 2, 3, 1);
    grid->setColumnStretch(1, 1);
    for (QPushButton* b : {btnBrowse, btnLogOn, btnLogOff}) b->setMinimumWidth(px(1215));
    for (QPushButton* b : {btnLogOn, btnLogOff}) atLeast(b, 1215, 495);

    auto* filterRow = new QHBoxLayout;
    filterRow->addWidget(lblFilter);
    filterRow->addWidget(txtFilter, 1);
    filterRow->addWidget(lblTicked, 1);
    PVTreeViewX1->setMinimumHeight(px(kTreeMinHeight));

    // The long caption wraps rather than widening the window or clipping.
    Label6->setWordWrap(true);
    auto* prefixRow = new QHBoxLayout;
    prefixRow->addWidget(Label6, 1);
    prefixRow->addWidget(txtPrefix);
    txtPrefix->setMinimumWidth(px(1815));

    // The status line, and Stop at its right end while something runs. A
    // run's progress bar takes a line of its own under it (the tree gives
    // up the height), so neither the table being linked nor the time left
    // is cut.
    lblStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    atLeast(lblStatus, 0, 375);
    progress_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    progress_->setFixedHeight(lblStatus->minimumHeight());
    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(gap);
    statusRow->addWidget(lblStatus, 1);
    statusRow->addWidget(btnStop);
    atLeast(btnStop, 1000, 375);
    btnStop->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    btnStop->setFixedHeight(lblStatus->minimumHeight());

    // The buttons under the tree, spread between the edges.
    auto* buttonRow = new QHBoxLayout;
    for (QPushButton* b : {btnCancel, btnSelectAll, btnUnSelectAll, btnExtract}) {
        if (b != btnCancel) buttonRow->addStretch(1);
        atLeast(b, 1335, 375);
        buttonRow->addWidget(b);
    }

    auto* form = new FormLayout(area_);
    form->setContentsMargins(px(120), px(120), px(120), px(120));
    form->setSpacing(gap);
    form->addLayout(grid);
    form->addSpacing(px(120));
    form->addLayout(filterRow);
    form->addWidget(PVTreeViewX1, 1);
    form->addSpacing(gap);
    form->addLayout(prefixRow);
    form->addSpacing(gap);
    form->addLayout(statusRow);
    form->addWidget(progress_);
    form->addSpacing(gap);
    form->addLayout(buttonRow);
}

}  // namespace ovd::gui
