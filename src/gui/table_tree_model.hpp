// Item model over the form's table tree, read in place: the view asks only for
// the rows it shows, so a tree of tens of thousands of tables costs no widget
// per node and loads at once.
#pragma once

#include <QAbstractItemModel>
#include <QSortFilterProxyModel>

#include "connection/table_tree.hpp"

namespace ovd::gui {

class TableTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit TableTreeModel(connection::TableTree& tree, QObject* parent = nullptr);

    // The tree was rebuilt (Log On, Log Off): forget every row and read again.
    void reload();
    // Same shape, new captions or check states: repaint what is shown.
    void refreshData();
    // True when the tree no longer has the shape last read.
    bool shapeChanged() const;

    QModelIndex sourceIndex() const;   // the data-source node
    QModelIndex captionIndex() const;  // the "Link Checked Tables" node

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Rows below the caption node are tables.
    bool isTable(const QModelIndex& index) const;

signals:
    // A check box was ticked or unticked through the view.
    void tickChanged();

private:
    enum Kind : quintptr { Source = 1, Caption = 2, Table = 3 };
    struct Shape {
        bool upper = false;
        size_t tables = 0;
        bool operator==(const Shape&) const = default;
    };
    Shape currentShape() const;

    connection::TableTree& tree_;
    Shape shape_;  // what the view was last told
};

// The tree as the window shows it: table rows whose name holds the filter
// text (letter case aside); the two upper nodes always. Ticks of hidden
// tables stay as they are, and the catalogue order is kept.
class TableFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit TableFilterModel(TableTreeModel* tree, QObject* parent = nullptr);
    void setFilterText(const QString& text);
    // The filter's rule for one table name: the rows shown are exactly these.
    bool accepts(const QString& tableName) const;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    TableTreeModel* tree_;
    QString text_;
};

}  // namespace ovd::gui
