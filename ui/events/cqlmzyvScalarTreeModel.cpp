/*
 * Exposes cqlmzyvScalarRows as a two-column Qt tree of measurements and values. index, parent and
 * rowCount give group rows internal id 0 and their children the group row + 1, but only while the
 * rows are grouped. NodeAt turns an index back into the record that CellText and ImageIndex read.
 * Rebuilding and clearing are wrapped in model resets, so the views drop all their indexes first.
 */
#include "cqlmzyvScalarTreeModel.h"

#include <QHeaderView>
#include <QTreeView>

#include "cqlmzyvImages.h"

namespace {

// Header names and starting widths of the two columns, in column order.
const struct {
    const char* header;
    int width;
} kColumns[2] = {{"Measurement", 140}, {"Value", 100}};

} // namespace

cqlmzyvScalarTreeModel::cqlmzyvScalarTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

cqlmzyvScalarTreeModel::~cqlmzyvScalarTreeModel() = default;

void cqlmzyvScalarTreeModel::BuildRows(const cqlmzyvMorvaneApp& app) {
    beginResetModel();
    m_rows.Build(app);
    endResetModel();
}

void cqlmzyvScalarTreeModel::ClearRows() {
    beginResetModel();
    m_rows.Clear();
    endResetModel();
}

void cqlmzyvScalarTreeModel::ApplyColumnWidths(QTreeView& view) const {
    for (int c = 0; c < 2; ++c)
        view.header()->resizeSection(c, kColumns[c].width);
}

QModelIndexList cqlmzyvScalarTreeModel::GroupIndexes() const {
    QModelIndexList groups;
    // An ungrouped list has no group rows to expand, so the returned list stays empty.
    if (m_rows.Grouped) {
        for (int i = 0; i < m_rows.TopCount(); ++i)
            groups.append(index(i, 0));
    }
    return groups;
}

QModelIndex cqlmzyvScalarTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column < 0 || column >= 2)
        return QModelIndex();
    if (!parent.isValid())
        return row < m_rows.TopCount() ? createIndex(row, column, quintptr(0)) : QModelIndex();
    // Children exist only under a group row of a grouped list, and there are only as many as the
    // group has scalars.
    if (!m_rows.Grouped || parent.internalId() != 0 ||
        parent.row() >= static_cast<int>(m_rows.Groups.size()) || row >= m_rows.Groups[parent.row()].Count)
        return QModelIndex();
    // Example: scalar 2 of group row 1 gets id 2.
    return createIndex(row, column, quintptr(parent.row()) + 1);
}

QModelIndex cqlmzyvScalarTreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == 0)
        return QModelIndex();
    // The group row is recreated in column 0, the column where rowCount counts children.
    return createIndex(static_cast<int>(child.internalId() - 1), 0, quintptr(0));
}

int cqlmzyvScalarTreeModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid())
        return m_rows.TopCount();
    if (!m_rows.Grouped || parent.column() != 0 || parent.internalId() != 0 ||
        parent.row() >= static_cast<int>(m_rows.Groups.size()))
        return 0;
    return m_rows.Groups[parent.row()].Count;
}

int cqlmzyvScalarTreeModel::columnCount(const QModelIndex&) const {
    return 2;
}

Qt::ItemFlags cqlmzyvScalarTreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

EventNodeData cqlmzyvScalarTreeModel::NodeAt(const QModelIndex& index) const {
    // Id 0 is a top-level row; otherwise id - 1 names the group and the index's row names the
    // entry within it.
    if (index.internalId() == 0)
        return m_rows.TopRow(index.row());
    return m_rows.ChildRow(static_cast<int>(index.internalId() - 1), index.row());
}

QVariant cqlmzyvScalarTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return QVariant();
    const EventNodeData node = NodeAt(index);
    if (role == Qt::DisplayRole) {
        cqlmString group;
        // Only column 0 of a group row asks the source, passing channel -Index - 1. Without a
        // source the group row's text is empty.
        if (node.Index < 0 && node.Index >= -4 && index.column() == 0 && m_groupText)
            group.SetFromUtf8(m_groupText(-node.Index - 1).toUtf8().constData());
        cqlmString text;
        m_rows.CellText(node, index.column(), group, text);
        return QString::fromUtf16(text.c_str());
    }
    if (role == Qt::DecorationRole) {
        const int image = cqlmzyvScalarRows::ImageIndex(node, index.column());
        return image >= 0 ? QVariant(cqlmzyvImages::Icon(image)) : QVariant();
    }
    return QVariant();
}

QVariant cqlmzyvScalarTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Headers have display text only, with no tooltips.
    if (orientation != Qt::Horizontal || section < 0 || section >= 2 || role != Qt::DisplayRole)
        return QVariant();
    return QString::fromLatin1(kColumns[section].header);
}
