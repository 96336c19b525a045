// The preview of the table selected in the tree: what it holds before it is
// linked. A view of FormModel::Preview; Count Rows asks the form for the
// row count. It sits in a dock beside the form, so the form keeps its place.
#pragma once

#include <QWidget>

#include "app/form_model.hpp"

class QLabel;
class QPushButton;
class QTableWidget;

namespace ovd::gui {

class PreviewPane : public QWidget {
    Q_OBJECT
public:
    explicit PreviewPane(QWidget* parent = nullptr);
    // Rereads the preview; the tables are filled again only when the table
    // or its content changed.
    void showPreview(const app::FormModel::Preview& preview);
    QPushButton* rowCountButton() const { return btnRowCount; }

private:
    void fillColumns(const connection::TablePreview& content);
    void fillRows(const connection::TablePreview& content);

    QLabel* lblPreview = nullptr;  // the table and what is shown of it, or why nothing is
    QTableWidget* tblColumns = nullptr;
    QTableWidget* tblRows = nullptr;
    QPushButton* btnRowCount = nullptr;
    QLabel* lblRowCount = nullptr;
    connection::TablePreview shown_;  // what the tables hold now
};

}  // namespace ovd::gui
