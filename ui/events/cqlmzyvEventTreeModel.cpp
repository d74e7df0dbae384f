/*
 * Presents the stored frame rows as a two-level Qt tree. index, parent and rowCount encode the
 * levels in the internal id: 0 for a frame row, and frame row + 1 for a child. data asks
 * cqlmzyvEventCells for texts and pictures each time it is called. Row and column rebuilds are
 * wrapped in model resets because every index the views hold goes stale; filter, view and
 * selection changes only emit cellsChanged. SetApp must come before any build, since every row and
 * cell lookup needs the application, and data returns nothing while it is null.
 */
#include "cqlmzyvEventTreeModel.h"

#include <QColor>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTreeView>
#include <algorithm>

#include "cqlmzyvEventCells.h"
#include "cqlmzyvImages.h"
#include "cqlmzyvMorvaneApp.h"

namespace {

QString ToQString(const cqlmString& s) {
    return QString::fromUtf16(s.c_str());
}

bool IsControl(QChar c) {
    return c.unicode() < 0x20 || c.unicode() == 0x7F;
}

// A cell's text on one line: control characters (the CR LF that ends a UART
// line) are shown as escapes, so that every row keeps one height. The
// exported texts keep them as they are.
QString OneLine(const cqlmString& s) {
    QString text = ToQString(s);
    // A text with no control character is returned as converted, skipping the rebuild below.
    if (std::none_of(text.cbegin(), text.cend(), IsControl))
        return text;
    QString shown;
    // Reserves room for the text plus a few escapes; each escape turns one character into two or
    // four.
    shown.reserve(text.size() + 8);
    for (QChar c : text) {
        switch (c.unicode()) {
        case '\r':
            shown += QLatin1String("\\r");
            break;
        case '\n':
            shown += QLatin1String("\\n");
            break;
        case '\t':
            shown += QLatin1String("\\t");
            break;
        default:
            // Any other control becomes \x and two upper-case hex digits, so 0x1B shows as \x1B
            // and DEL (0x7F) as \x7F.
            if (IsControl(c))
                shown += QLatin1String("\\x") +
                         QString::number(c.unicode(), 16).rightJustified(2, QLatin1Char('0')).toUpper();
            else
                shown += c;
        }
    }
    return shown;
}

} // namespace

cqlmzyvEventTreeModel::cqlmzyvEventTreeModel(QObject* parent) : QAbstractItemModel(parent) {
    // Reset leaves no columns, so index returns nothing and the table is empty until BuildColumns
    // runs.
    m_columns.Reset();
}

cqlmzyvEventTreeModel::~cqlmzyvEventTreeModel() = default;

void cqlmzyvEventTreeModel::SetApp(cqlmzyvMorvaneApp* app) {
    // The rows name decoders of the application they were built from.
    if (app == m_app)
        return;
    // The reset makes the views drop every index before the rows are emptied for the new
    // application.
    beginResetModel();
    m_app = app;
    m_rows.Clear();
    endResetModel();
}

void cqlmzyvEventTreeModel::BuildColumns() {
    // The rows stay: they name frames, not columns. With as many columns as
    // before only the headers and cells change, and the view keeps its
    // selection and expanded rows.
    cqlmzyvEventColumns built;
    if (m_app != nullptr)
        built.Build(*m_app);
    else
        built.Reset();
    if (built.Count() == m_columns.Count()) {
        m_columns = std::move(built);
        // With no columns there is no section range to announce, because headerDataChanged needs
        // first <= last.
        if (m_columns.Count() > 0)
            emit headerDataChanged(Qt::Horizontal, 0, m_columns.Count() - 1);
        Invalidate();
        return;
    }
    // A different column count changes the structure, so the model is reset and the views rebuild
    // from nothing.
    beginResetModel();
    m_columns = std::move(built);
    endResetModel();
}

bool cqlmzyvEventTreeModel::BuildRows() {
    beginResetModel();
    // Without an application the list is just emptied, and that counts as success.
    const bool ok = m_app != nullptr ? m_rows.Build(*m_app) : (m_rows.Clear(), true);
    endResetModel();
    return ok;
}

bool cqlmzyvEventTreeModel::AssignRows(const EventNodeData* rows, int count) {
    beginResetModel();
    // Without an application nothing can be assigned: this succeeds only when no rows were given
    // (count 0 or below).
    const bool ok = m_app != nullptr ? m_rows.Assign(*m_app, rows, count) : (m_rows.Clear(), count <= 0);
    endResetModel();
    return ok;
}

void cqlmzyvEventTreeModel::ClearRows() {
    beginResetModel();
    m_rows.Clear();
    endResetModel();
}

void cqlmzyvEventTreeModel::Invalidate() {
    emit cellsChanged();
}

void cqlmzyvEventTreeModel::SetFilterTexts(const cqlmString& filterText, const cqlmString& eventKindText) {
    m_filter.SetTexts(filterText, eventKindText);
    Invalidate();
}

void cqlmzyvEventTreeModel::SetDetailView(double minimum, double span) {
    m_viewMinimum = minimum;
    m_viewSpan = span;
}

void cqlmzyvEventTreeModel::SetSelectionModel(QItemSelectionModel* selection) {
    m_selection = selection;
}

void cqlmzyvEventTreeModel::ApplyColumnWidths(QTreeView& view) const {
    for (int c = 0; c < m_columns.Count(); ++c)
        view.header()->resizeSection(c, m_columns.Columns[c].Width);
}

QModelIndex cqlmzyvEventTreeModel::IndexOf(const cqlmzyvEventPosition& position, int column) const {
    // A row outside the list gives an invalid index. Child -1 means the frame row itself; any
    // other Child is passed on as a row under the frame row's index.
    if (position.Row < 0 || position.Row >= m_rows.Count())
        return QModelIndex();
    if (position.Child < 0)
        return index(position.Row, column);
    return index(position.Child, column, index(position.Row, 0));
}

cqlmzyvEventPosition cqlmzyvEventTreeModel::PositionOf(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this)
        return {};
    // A frame row's position is its own row number. A child's internal id minus 1 is its frame
    // row: id 8 at row 2 gives {7, 2}, child 2 of frame row 7. Indexes from another model give the
    // default position.
    if (index.internalId() == 0)
        return {index.row(), -1};
    return {static_cast<int>(index.internalId() - 1), index.row()};
}

EventNodeData cqlmzyvEventTreeModel::NodeAt(const QModelIndex& index) const {
    const cqlmzyvEventPosition p = PositionOf(index);
    // A position outside the rows gives a record whose Channel is -1, which data treats as nothing
    // to show.
    if (p.Row < 0 || p.Row >= m_rows.Count())
        return {-1, 0, -1};
    // A child shares its frame's record; only Child tells the two apart, being -1 for the frame
    // row.
    EventNodeData node = m_rows.Row(p.Row);
    node.Child = p.Child;
    return node;
}

cqlmzyvEventPosition cqlmzyvEventTreeModel::FirstSelected() const {
    cqlmzyvEventPosition first;
    if (m_selection == nullptr)
        return first;
    // Any position beats one with Row -1 (none found yet). Otherwise the order is by row, then by
    // child, so a frame row (Child -1) comes before its children.
    auto before = [](const cqlmzyvEventPosition& a, const cqlmzyvEventPosition& b) {
        return b.Row < 0 || a.Row < b.Row || (a.Row == b.Row && a.Child < b.Child);
    };
    // Only each range's top-left is checked: a selection range is a rectangle under one parent, so
    // its top-left is its first row.
    for (const QItemSelectionRange& range : m_selection->selection()) {
        const cqlmzyvEventPosition p = PositionOf(range.topLeft());
        if (p.Row >= 0 && before(p, first))
            first = p;
    }
    return first;
}

QModelIndex cqlmzyvEventTreeModel::FollowIndex(double t) const {
    if (m_app == nullptr)
        return QModelIndex();
    // FollowRow's -1 becomes an invalid index through IndexOf's range check.
    return IndexOf({m_rows.FollowRow(*m_app, t), -1});
}

bool cqlmzyvEventTreeModel::FindMatchingEvent(bool backwards, QModelIndex& reached, bool& focus) {
    if (m_app == nullptr)
        return false;
    cqlmzyvEventPosition to;
    // The search starts from the first selected row; the filter fills in the target and whether it
    // gets focus.
    if (!m_filter.FindMatchingEvent(*m_app, m_rows, FirstSelected(), backwards, to, focus))
        return false;
    reached = IndexOf(to);
    // Also returns false when the position reached lies outside the current rows.
    return reached.isValid();
}

void cqlmzyvEventTreeModel::FilteredEventListText(const cqlmString& separator, cqlmString& out,
                                                  const std::function<int(int, int)>& progress) {
    // The output is emptied first, so without an application the result is an empty text.
    out.Set(u"");
    if (m_app != nullptr)
        cqlmzyvEventCells::FilteredEventListText(*m_app, m_rows, m_columns, m_filter, separator, out,
                                                 progress);
}

QModelIndex cqlmzyvEventTreeModel::index(int row, int column, const QModelIndex& parent) const {
    // Column bounds are checked first, so no index exists at all while no columns are built.
    if (row < 0 || column < 0 || column >= m_columns.Count())
        return QModelIndex();
    if (!parent.isValid())
        return row < m_rows.Count() ? createIndex(row, column, quintptr(0)) : QModelIndex();
    // Only frame rows have children, so a parent that is itself a child (id != 0), or a frame row
    // past the list, yields no index.
    if (parent.internalId() != 0 || parent.row() >= m_rows.Count())
        return QModelIndex();
    // Example: child 3 of frame row 5 gets id 6, which parent() turns back into row 5.
    return createIndex(row, column, quintptr(parent.row()) + 1);
}

QModelIndex cqlmzyvEventTreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == 0)
        return QModelIndex();
    // The parent is rebuilt in column 0, the only column for which rowCount counts children.
    return createIndex(static_cast<int>(child.internalId() - 1), 0, quintptr(0));
}

int cqlmzyvEventTreeModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid())
        return m_rows.Count();
    // Children hang only off column 0 of a frame row, so the view shows one expand arrow per row.
    if (parent.column() != 0 || parent.internalId() != 0 || m_app == nullptr ||
        parent.row() >= m_rows.Count())
        return 0;
    // The count is taken from the frame's errors and warnings on every call and is never stored.
    return cqlmzyvEventRows::ChildCount(*m_app, m_rows.Row(parent.row()));
}

int cqlmzyvEventTreeModel::columnCount(const QModelIndex&) const {
    return m_columns.Count();
}

bool cqlmzyvEventTreeModel::hasChildren(const QModelIndex& parent) const {
    // This goes through rowCount, so a frame with no error or warning text shows no expand arrow.
    return rowCount(parent) > 0;
}

Qt::ItemFlags cqlmzyvEventTreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QVariant cqlmzyvEventTreeModel::data(const QModelIndex& index, int role) const {
    if (m_app == nullptr || !index.isValid())
        return QVariant();
    const EventNodeData node = NodeAt(index);
    if (node.Channel < 0)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: {
        // A child row's text is shown across the row; its tooltip holds it whole too.
        if (role == Qt::ToolTipRole && node.Child < 0)
            return QVariant();
        cqlmString text;
        cqlmzyvEventCells::CellText(*m_app, m_columns, node, index.column(), text);
        return OneLine(text);
    }
    case Qt::DecorationRole: {
        const int image = cqlmzyvEventCells::ImageIndex(*m_app, node, index.column());
        return image >= 0 ? QVariant(cqlmzyvImages::Icon(image)) : QVariant();
    }
    case Qt::ForegroundRole: {
        const cqlmzyvWaveFormAnalysisResult* frame = node.Frame(*m_app);
        // The row is greyed only while the filter is in force for painting and the frame fails it;
        // rows without a frame keep the default colour.
        if (frame != nullptr && m_filter.InForceForPaint() &&
            !m_filter.EventMatchesFilter(*m_app, *frame, node.Channel))
            return QColor(192, 192, 192);
        return QVariant();
    }
    case Qt::FontRole: {
        const cqlmzyvWaveFormAnalysisResult* frame = node.Frame(*m_app);
        if (frame == nullptr)
            return QVariant();
        // Example: a view from 100 to 150 makes a frame from 120 to 140 bold, but not one from 140
        // to 160.
        const bool inView = m_viewMinimum <= frame->StartTime && frame->EndTime <= m_viewMinimum + m_viewSpan;
        const bool selected = m_selection != nullptr && m_selection->isSelected(index);
        // When the row is neither bold nor underlined, the view's own font is used and no QFont is
        // built.
        if (!inView && !selected)
            return QVariant();
        // Starting from the base font given by SetBaseFont keeps its family and size; only bold
        // and underline change.
        QFont font = m_font;
        font.setBold(inView);
        font.setUnderline(selected);
        return font;
    }
    default:
        return QVariant();
    }
}

QVariant cqlmzyvEventTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= m_columns.Count())
        return QVariant();
    // The display text is the column's header and the tooltip is its hint.
    if (role == Qt::DisplayRole)
        return ToQString(m_columns.Columns[section].Header);
    if (role == Qt::ToolTipRole)
        return ToQString(m_columns.Columns[section].Hint);
    return QVariant();
}
