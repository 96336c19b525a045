/*
 * Presents the form's table tree as a fixed three-level model: one source node at the root, one
 * caption node under it, and the tables under that. Each index carries its kind in internalId and
 * its position in row, so no pointer into the tree is kept. The structure the view is told about
 * (index, parent, rowCount) comes from the cached shape_, which only reload updates, while data
 * and setData read the live tree with bounds checks. TableFilterModel sits on top and hides table
 * rows whose caption lacks the filter text, always keeping the two upper nodes.
 */
#include "gui/table_tree_model.hpp"

#include <QFont>

namespace ovd::gui {

TableTreeModel::TableTreeModel(connection::TableTree& tree, QObject* parent)
    : QAbstractItemModel(parent), tree_(tree), shape_(currentShape()) {}

// Without upper nodes the table count is taken as 0, whatever the tree holds, because tables have
// no parent to hang from.
TableTreeModel::Shape TableTreeModel::currentShape() const {
    Shape s;
    s.upper = tree_.hasUpperNodes();
    s.tables = s.upper ? tree_.size() : 0;
    return s;
}

bool TableTreeModel::shapeChanged() const { return currentShape() != shape_; }

void TableTreeModel::reload() {
    beginResetModel();
    shape_ = currentShape();
    endResetModel();
}

void TableTreeModel::refreshData() {
    if (!shape_.upper) return;
    // Covers both upper nodes and every table row. For example, with 5 tables that is rows 0 to 4
    // under the caption node.
    emit dataChanged(sourceIndex(), sourceIndex());
    emit dataChanged(captionIndex(), captionIndex());
    if (shape_.tables > 0)
        emit dataChanged(index(0, 0, captionIndex()),
                         index(static_cast<int>(shape_.tables) - 1, 0, captionIndex()));
}

QModelIndex TableTreeModel::sourceIndex() const {
    return shape_.upper ? createIndex(0, 0, quintptr(Source)) : QModelIndex();
}

QModelIndex TableTreeModel::captionIndex() const {
    return shape_.upper ? createIndex(0, 0, quintptr(Caption)) : QModelIndex();
}

QModelIndex TableTreeModel::index(int row, int column, const QModelIndex& parent) const {
    // Any column other than 0, a negative row, or a tree without upper nodes has no index.
    if (column != 0 || row < 0 || !shape_.upper) return {};
    if (!parent.isValid()) return row == 0 ? sourceIndex() : QModelIndex();
    switch (parent.internalId()) {
        case Source: return row == 0 ? captionIndex() : QModelIndex();
        case Caption:
            // Table rows are checked against the cached count, not the live tree, so the view
            // never sees more rows than it was told about.
            return size_t(row) < shape_.tables ? createIndex(row, 0, quintptr(Table)) : QModelIndex();
        default: return {};
    }
}

QModelIndex TableTreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) return {};
    switch (child.internalId()) {
        // The source node's parent is the invisible root, returned as an invalid index by the
        // default case.
        case Caption: return sourceIndex();
        case Table: return captionIndex();
        default: return {};
    }
}

int TableTreeModel::rowCount(const QModelIndex& parent) const {
    if (!shape_.upper) return 0;
    // The root always has exactly one child, the source node.
    if (!parent.isValid()) return 1;
    switch (parent.internalId()) {
        case Source: return 1;
        case Caption: return static_cast<int>(shape_.tables);
        default: return 0;
    }
}

int TableTreeModel::columnCount(const QModelIndex&) const { return 1; }

namespace {
// The two upper nodes stand out; the tables read in the normal weight.
QVariant headingFont() {
    QFont font;
    font.setBold(true);
    return font;
}
}  // namespace

QVariant TableTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    // The tree may be rebuilt between a change and the view's next read; never
    // read past what is there now.
    const bool upper = tree_.hasUpperNodes();
    switch (index.internalId()) {
        case Source:
            // Captions are read only while the live tree still has its upper nodes. The bold font
            // is given in either case.
            if (role == Qt::DisplayRole && upper) return QString::fromStdString(tree_.sourceCaption());
            if (role == Qt::FontRole) return headingFont();
            return {};
        case Caption:
            if (role == Qt::DisplayRole && upper)
                return QString::fromStdString(tree_.captionNodeCaption());
            if (role == Qt::FontRole) return headingFont();
            return {};
        case Table: {
            const size_t row = static_cast<size_t>(index.row());
            // The view may ask for a row that the rebuilt tree no longer has, and that row gets no
            // data.
            if (row >= tree_.size()) return {};
            const auto& node = tree_.table(row);
            if (role == Qt::DisplayRole) return QString::fromStdString(node.caption);
            // Tables of one name in several schemas show alike; the tip says which.
            if (role == Qt::ToolTipRole && node.sourceName != node.caption)
                return QString::fromStdString(node.sourceName);
            if (role == Qt::CheckStateRole)
                return node.checkBoxState == 1 ? Qt::Checked : Qt::Unchecked;
            return {};
        }
        default: return {};
    }
}

bool TableTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // Only a table row's check state can be changed through the view.
    if (!index.isValid() || index.internalId() != Table || role != Qt::CheckStateRole) return false;
    const size_t row = static_cast<size_t>(index.row());
    if (row >= tree_.size()) return false;
    // Anything but Qt::Checked, Qt::PartiallyChecked included, is stored as 0.
    const bool ticked = value.value<Qt::CheckState>() == Qt::Checked;
    tree_.table(row).checkBoxState = ticked ? 1 : 0;
    // The view repaints the box first, then tickChanged tells listeners that the set of ticked
    // tables changed.
    emit dataChanged(index, index, {Qt::CheckStateRole});
    emit tickChanged();
    return true;
}

bool TableTreeModel::isTable(const QModelIndex& index) const {
    return index.isValid() && index.internalId() == Table;
}

TableFilterModel::TableFilterModel(TableTreeModel* tree, QObject* parent)
    : QSortFilterProxyModel(parent), tree_(tree) {
    // Refiltered only when the filter text changes: a tick or a repaint of a
    // tree of tens of thousands of tables must not filter it again.
    setDynamicSortFilter(false);
    // Name order, when asked for (View menu), is letter case aside; without
    // it the rows keep the source's order.
    setSortCaseSensitivity(Qt::CaseInsensitive);
    setSourceModel(tree);
}

void TableFilterModel::setFilterText(const QString& text) {
    // An unchanged text is ignored, so a large tree is not filtered again for nothing.
    if (text == text_) return;
    text_ = text;
    invalidateFilter();
}

bool TableFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    if (text_.isEmpty()) return true;
    const QModelIndex index = tree_->index(sourceRow, 0, sourceParent);
    // The source and caption nodes always pass, so the table rows that match keep a visible
    // parent.
    if (!tree_->isTable(index)) return true;
    // Matches against the caption as displayed, not sourceName. For example, the filter "ord"
    // keeps "Orders".
    return accepts(index.data(Qt::DisplayRole).toString());
}

bool TableFilterModel::accepts(const QString& tableName) const {
    return text_.isEmpty() || tableName.contains(text_, Qt::CaseInsensitive);
}

Qt::ItemFlags TableTreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Only tables are checkable and marked as leaves. The upper nodes are only enabled and
    // selectable.
    if (index.internalId() == Table) f |= Qt::ItemIsUserCheckable | Qt::ItemNeverHasChildren;
    return f;
}

}  // namespace ovd::gui
