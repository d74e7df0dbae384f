#pragma once

#include <QAbstractItemModel>
#include <QFont>
#include <QPointer>

#include "cqlmzyvEventColumns.h"
#include "cqlmzyvEventFilter.h"
#include "cqlmzyvEventRows.h"

class QItemSelectionModel;
class QTreeView;
class cqlmzyvMorvaneApp;

// The event list (treeEventList): the frame rows at the top level, each with
// its error texts and then its warning texts as children. Only the frame
// rows are stored; children, texts, pictures, colours and fonts are computed
// when the view asks, so millions of rows cost one record each.
//
// A child's index carries its frame row number + 1 as internal id; a frame
// row's is 0.
class cqlmzyvEventTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit cqlmzyvEventTreeModel(QObject* parent = nullptr);
    ~cqlmzyvEventTreeModel() override;

    // The application whose channel decoders the rows read. Null (the window
    // is closing): no rows.
    void SetApp(cqlmzyvMorvaneApp* app);

    // Rebuilds the columns (and the event kinds: Columns().EventKinds,
    // Columns().SelectedEvent) from the current channel assignments.
    void BuildColumns();
    // Rebuilds the rows from the channel decoders. False, with an empty
    // list, when the sort buffer cannot be had.
    bool BuildRows();
    // Rows given directly, in this order.
    bool AssignRows(const EventNodeData* rows, int count);
    // Empties the list; to be called whenever the channel decoders go.
    void ClearRows();
    // Every visible cell is asked again (filter, view or selection changed):
    // cellsChanged asks the views to repaint. A dataChanged over every row
    // would cost the view time in proportion to the rows.
    void Invalidate();

    // The filter line and event kind typed now; the rows are repainted.
    void SetFilterTexts(const cqlmString& filterText, const cqlmString& eventKindText);
    // The detail chart's X axis (microseconds): frames lying wholly within
    // [minimum, minimum + span] are shown bold.
    void SetDetailView(double minimum, double span);
    // The view's selection: selected rows are shown underlined.
    void SetSelectionModel(QItemSelectionModel* selection);
    // The font of the view, for the bold and underlined rows.
    void SetBaseFont(const QFont& font) { m_font = font; }
    // Gives the view's header sections the columns' widths.
    void ApplyColumnWidths(QTreeView& view) const;

    QModelIndex IndexOf(const cqlmzyvEventPosition& position, int column = 0) const;
    cqlmzyvEventPosition PositionOf(const QModelIndex& index) const;
    // The record of the row at index (the parent's frame with Child set for a
    // child); Channel -1 for an invalid index.
    EventNodeData NodeAt(const QModelIndex& index) const;
    // The first selected row in list order; Row -1 when none.
    cqlmzyvEventPosition FirstSelected() const;

    // The row to focus when the detail chart's right edge is at t
    // (microseconds); invalid when the focus stays.
    QModelIndex FollowIndex(double t) const;
    // Next or previous event passing the filter from the first selected row.
    // False when there is nothing to select; else reached is to be selected
    // (and focused when focus is set).
    bool FindMatchingEvent(bool backwards, QModelIndex& reached, bool& focus);
    // The exported list with the filter typed now; progress as cqlmzyvEventCells takes it.
    void FilteredEventListText(const cqlmString& separator, cqlmString& out,
                               const std::function<int(int, int)>& progress = nullptr);

    const cqlmzyvEventColumns& Columns() const { return m_columns; }
    const cqlmzyvEventRows& Rows() const { return m_rows; }
    cqlmzyvEventFilter& Filter() const { return m_filter; }
    cqlmzyvMorvaneApp* App() const { return m_app; }

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    void cellsChanged();

private:
    cqlmzyvMorvaneApp* m_app = nullptr;
    cqlmzyvEventColumns m_columns;
    cqlmzyvEventRows m_rows;
    // The paint parses the filter when its texts changed.
    mutable cqlmzyvEventFilter m_filter;
    QPointer<QItemSelectionModel> m_selection;
    QFont m_font;
    double m_viewMinimum = 0;
    double m_viewSpan = 0;
};
