/*
 * Shows a FormModel::Preview as a caption label, two read-only tables in a vertical splitter (the
 * columns with type and key position above, the first rows below) and a Count Rows line.
 * showPreview is the one entry point: it sets the caption from the phase, refills both tables only
 * when the content to show differs from shown_, and sets the count button and label from the
 * counting state. The constructor runs showPreview on a default-built preview, so the first state
 * comes through the same path as every later one.
 */
#include "gui/preview_pane.hpp"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

namespace ovd::gui {

namespace {

using Phase = app::FormModel::Preview::Phase;

// Read-only tables that select whole rows. Row height is the font height plus 6 pixels, so a
// 14-pixel font gives 20-pixel rows.
QTableWidget* newTable(QWidget* parent, const char* name) {
    auto* t = new QTableWidget(parent);
    t->setObjectName(name);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setWordWrap(false);
    // Tab leaves the table for the next control rather than walking its cells.
    t->setTabKeyNavigation(false);
    t->verticalHeader()->setDefaultSectionSize(t->fontMetrics().height() + 6);
    return t;
}

// Uses the locale's digit grouping and the singular only for exactly one. For example, count(1,
// "row", "rows") gives "1 row", 0 gives "0 rows", and 12345 gives "12,345 rows" in an English
// locale.
QString count(qlonglong n, const char* one, const char* many) {
    return QString("%L1 %2").arg(n).arg(n == 1 ? one : many);
}

// The tooltip repeats the text, so a cell the user has narrowed can still be read in full.
QTableWidgetItem* item(const QString& text) {
    auto* i = new QTableWidgetItem(text);
    i->setToolTip(text);
    return i;
}

}  // namespace

PreviewPane::PreviewPane(QWidget* parent) : QWidget(parent) {
    setObjectName("previewPane");
    lblPreview = new QLabel(this);
    lblPreview->setObjectName("lblPreview");
    lblPreview->setWordWrap(true);
    lblPreview->setTextFormat(Qt::PlainText);
    lblPreview->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* split = new QSplitter(Qt::Vertical, this);
    split->setObjectName("previewSplit");
    tblColumns = newTable(split, "tblPreviewColumns");
    tblColumns->setColumnCount(3);
    tblColumns->setHorizontalHeaderLabels({"Column", "Type", "Key"});
    tblColumns->horizontalHeader()->setStretchLastSection(true);
    tblColumns->verticalHeader()->hide();
    tblRows = newTable(split, "tblPreviewRows");
    split->addWidget(tblColumns);
    split->addWidget(tblRows);
    // Only the rows table, at index 1, gets a stretch factor, so extra height goes to the rows
    // rather than the columns list.
    split->setStretchFactor(1, 2);

    btnRowCount = new QPushButton("Count &Rows", this);
    btnRowCount->setObjectName("btnRowCount");
    btnRowCount->setAutoDefault(true);
    lblRowCount = new QLabel(this);
    lblRowCount->setObjectName("lblRowCount");
    lblRowCount->setTextFormat(Qt::PlainText);
    lblRowCount->setWordWrap(true);
    lblRowCount->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* countRow = new QHBoxLayout;
    countRow->addWidget(btnRowCount);
    countRow->addWidget(lblRowCount, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblPreview);
    layout->addWidget(split, 1);
    layout->addLayout(countRow);
    showPreview(app::FormModel::Preview{});
}

void PreviewPane::showPreview(const app::FormModel::Preview& preview) {
    const QString table = QString::fromStdString(preview.table);
    const auto& content = preview.content;
    switch (preview.phase) {
    case Phase::None: lblPreview->setText("Select a table in the tree to see its columns and first rows."); break;
    case Phase::Reading: lblPreview->setText(QString("Reading %1...").arg(table)); break;
    case Phase::Failed:
        lblPreview->setText(QString("Cannot show %1: %2").arg(table, QString::fromStdString(preview.error)));
        break;
    case Phase::Shown:
        // The row part is chosen in order. For example, 3 columns with 50 rows and moreRows set
        // gives "T: 3 columns; the first 50 rows". With one row and no more it gives "its one
        // row", and with no rows it gives "no rows".
        lblPreview->setText(QString("%1: %2; %3")
                                .arg(table, count(static_cast<qlonglong>(content.columns.size()), "column", "columns"),
                                     content.rows.empty()       ? QString("no rows")
                                     : content.moreRows         ? QString("the first %1 rows").arg(content.rows.size())
                                     : content.rows.size() == 1 ? QString("its one row")
                                                                : QString("all %1 rows").arg(content.rows.size())));
        break;
    }
    // Any phase other than Shown is compared with an empty preview, so Reading or Failed empties
    // the tables once and then leaves them alone.
    const connection::TablePreview& wanted = preview.phase == Phase::Shown ? content : connection::TablePreview{};
    // Repeated calls with unchanged content, such as those made while counting, skip the refill
    // and keep the tables' scroll and selection.
    if (!(wanted == shown_)) {
        shown_ = wanted;
        fillColumns(shown_);
        fillRows(shown_);
    }
    // The button is off while a count runs, so a second count cannot start on top of the first.
    btnRowCount->setEnabled(preview.phase == Phase::Shown && !preview.counting);
    // An active count takes precedence over an error, an error over a result, and with none of
    // these the label is blank.
    if (preview.counting) lblRowCount->setText("Counting...");
    else if (!preview.countError.empty())
        lblRowCount->setText("Cannot count: " + QString::fromStdString(preview.countError));
    else if (preview.rowCount) lblRowCount->setText(count(static_cast<qlonglong>(*preview.rowCount), "row", "rows"));
    else lblRowCount->clear();
}

void PreviewPane::fillColumns(const connection::TablePreview& content) {
    // setItem replaces whatever a cell held before, so resizing the row count and writing every
    // cell is a full refill.
    tblColumns->setRowCount(static_cast<int>(content.columns.size()));
    for (int r = 0; r < tblColumns->rowCount(); ++r) {
        const auto& c = content.columns[static_cast<size_t>(r)];
        tblColumns->setItem(r, 0, item(QString::fromStdString(c.name)));
        tblColumns->setItem(r, 1, item(QString::fromStdString(c.type)));
        // A keyPosition of 0 or less leaves the Key cell blank, while a keyPosition of 2 shows
        // "2".
        tblColumns->setItem(r, 2, item(c.keyPosition > 0 ? QString::number(c.keyPosition) : QString()));
    }
    tblColumns->resizeColumnsToContents();
}

void PreviewPane::fillRows(const connection::TablePreview& content) {
    // clear drops both the items and the header labels before the new column count and headers are
    // set.
    tblRows->clear();
    tblRows->setColumnCount(static_cast<int>(content.columns.size()));
    QStringList headers;
    for (const auto& c : content.columns) headers << QString::fromStdString(c.name);
    tblRows->setHorizontalHeaderLabels(headers);
    tblRows->setRowCount(static_cast<int>(content.rows.size()));
    for (int r = 0; r < tblRows->rowCount(); ++r) {
        const auto& row = content.rows[static_cast<size_t>(r)];
        // A row shorter than the column list leaves its trailing cells empty, and values past the
        // last column are not shown.
        for (int c = 0; c < tblRows->columnCount() && static_cast<size_t>(c) < row.size(); ++c) {
            const auto& value = row[static_cast<size_t>(c)];
            // A missing value gets the text NULL in italics and the placeholder colour.
            QTableWidgetItem* cell = item(value ? QString::fromStdString(*value) : QString("NULL"));
            if (!value) {
                // A null is not the text "NULL": it reads apart.
                QFont font = cell->font();
                font.setItalic(true);
                cell->setFont(font);
                cell->setForeground(tblRows->palette().color(QPalette::PlaceholderText));
            }
            tblRows->setItem(r, c, cell);
        }
    }
    tblRows->resizeColumnsToContents();
}

}  // namespace ovd::gui
