#pragma once

#include <QAbstractItemModel>
#include <functional>

#include "cqlmzyvScalarRows.h"

class QTreeView;
class cqlmzyvMorvaneApp;

// The scalar list (treeScalars): columns "Measurement" and "Value"; the
// measurements of each channel under a group row when more than one channel
// is in use. A child's index carries its group row number + 1 as internal id.
class cqlmzyvScalarTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    // The text of a channel's decoder choice (0 = A), shown on its group row.
    using GroupTextSource = std::function<QString(int channel)>;

    explicit cqlmzyvScalarTreeModel(QObject* parent = nullptr);
    ~cqlmzyvScalarTreeModel() override;

    void SetGroupTextSource(GroupTextSource source) { m_groupText = std::move(source); }
    // Refills the rows from the decoders of the captured channels.
    void BuildRows(const cqlmzyvMorvaneApp& app);
    void ClearRows();
    // Gives the view's header sections the columns' widths (140 and 100).
    void ApplyColumnWidths(QTreeView& view) const;
    // The group rows, to be expanded after a build.
    QModelIndexList GroupIndexes() const;

    const cqlmzyvScalarRows& Rows() const { return m_rows; }

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    EventNodeData NodeAt(const QModelIndex& index) const;

    cqlmzyvScalarRows m_rows;
    GroupTextSource m_groupText;
};
