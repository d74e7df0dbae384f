// Charts and lists of the main window.

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <qcustomplot.h>

#include "TfrmAutoSetup.h"
#include "TfrmImportData.h"
#include "TfrmMorvaneMain.h"
#include "cqlmzyvAutoScroll.h"
#include "cqlmzyvCaptureControls.h"
#include "cqlmzyvCursorModeList.h"
#include "cqlmzyvDecoderSetupPage.h"
#include "cqlmzyvEventSpans.h"
#include "cqlmzyvEventTreeModel.h"
#include "cqlmzyvFillingGuard.h"
#include "cqlmzyvImages.h"
#include "cqlmzyvMorvaneApp.h"
#include "cqlmzyvPlot.h"
#include "cqlmzyvQtText.h"
#include "cqlmzyvScalarTreeModel.h"
#include "cqlmzyvUiServices.h"

// The interval of trace A is multiplied by 1e-6 before formatting, so a stored interval of 2 is
// shown as 2e-6 seconds, in engineering form with two decimals and the unit s.
void TfrmMorvaneMain::ShowSampleInterval() {
    // With no trace at all the label keeps whatever text it had.
    if (m_app == nullptr || m_app->Traces.Count() == 0)
        return;
    cqlmString text;
    text.FormatEngineering(m_app->Traces.Item(0)->GetSampleInterval() * 1e-6, cqlmString(u"0.00"),
                           cqlmString(u"s"), false);
    lblPeriod->setText(ToQString(text));
}

// ---- pages of other parts of the window
void TfrmMorvaneMain::DecoderSetupSelectionCleared() {
    DecoderSetup->ClearSelection();
}

// FilterMatchAfterCapture acts only when this returns 2.
int TfrmMorvaneMain::CaptureModeIndex() const {
    return Capture->CaptureMode();
}

void TfrmMorvaneMain::PlayMatchSound() {
    if (m_app != nullptr)
        cqlmzyvUiServices::Get().PlaySound(ToQString(m_app->WaveFilePath));
}

void TfrmMorvaneMain::StartCaptureFromKey() {
    Capture->PressCaptureButton();
}

// Only channels 0 to 3 have a request flag; any other value is ignored, with nothing reported.
void TfrmMorvaneMain::RequestYReRange(int channel) {
    if (channel >= 0 && channel < 4)
        m_yRangeRequest[channel] = true;
}

void TfrmMorvaneMain::HideExamplesPanel() {
    pnlExamples->hide();
}

void TfrmMorvaneMain::SetFileNameLabel(const cqlmString& text) {
    lblFileName->setText(ToQString(text));
}

void TfrmMorvaneMain::ShowScopeModel() {
    Capture->ShowScopeModel();
}

void TfrmMorvaneMain::ShowAutoSetupDialog() {
    if (m_app != nullptr)
        frmAutoSetup->cmdAutoSetupClick(*this);
}
// Without an app this returns false without asking. Otherwise it returns the dialog's answer.
// LoadAndProcessWaveform reads importType 0 as the native open and any n above 0 as plugin n - 1.
bool TfrmMorvaneMain::ChooseImportType(int& importType, QString& filter) {
    return m_app != nullptr && frmImportData->ChooseImportType(*m_app, importType, filter);
}

void TfrmMorvaneMain::FillAutoScrollTypeList() {
    if (AutoScroll != nullptr)
        AutoScroll->FillAutoScrollTypeList();
}

void TfrmMorvaneMain::StartCapture() {
    Capture->cmdCaptureWaveFormClick();
}

void TfrmMorvaneMain::ShowReloadButton() {
    cmdReLoad->show();
}

// ---------------------------------------------------------------- lists

QIcon TfrmMorvaneMain::ImageIcon(int index) {
    return cqlmzyvImages::Icon(index);
}

// The chart of plotSummary must already exist here, as its wheel events are watched from this
// point on.
void TfrmMorvaneMain::SetUpAutoScroll() {
    AutoScroll = new cqlmzyvAutoScroll(*this, pnlEventList);
    pnlAutoScrollSlot->addWidget(AutoScroll->Panel());
    // The chart inside plotSummary takes every wheel event for itself, so the
    // turn is caught on its way there.
    AutoScroll->WatchOverviewWheel(plotSummary->Chart());
}

// Both models take this window as parent. This must run before ClearEventLists, BuildEventRows or
// any list handler, since they use EventModel and ScalarModel without checking for null.
void TfrmMorvaneMain::SetUpLists() {
    EventModel = new cqlmzyvEventTreeModel(this);
    EventModel->setObjectName("EventModel");
    treeEventList->setModel(EventModel);
    // The view makes its selection model only in setModel, so the event model can be handed it
    // only after that call.
    EventModel->SetSelectionModel(treeEventList->selectionModel());
    EventModel->SetBaseFont(treeEventList->font());
    // A change of cell content only repaints the viewport; rows and selection stay as they are.
    connect(EventModel, &cqlmzyvEventTreeModel::cellsChanged, treeEventList->viewport(),
            qOverload<>(&QWidget::update));
    ScalarModel = new cqlmzyvScalarTreeModel(this);
    treeScalars->setModel(ScalarModel);
    // Each scalar group is headed by the text of its channel's decoder list; a channel outside 0
    // to 3 gives an empty heading.
    ScalarModel->SetGroupTextSource([this](int channel) {
        QComboBox* list = ChannelDecoderList(channel);
        return list != nullptr ? list->currentText() : QString();
    });
    ScalarModel->ApplyColumnWidths(*treeScalars);

    connect(treeEventList, &QTreeView::doubleClicked, this, [this] { treeEventListDblClick(); });
    treeEventList->header()->setSectionsClickable(true);
    connect(treeEventList->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { treeEventListColumnClick(column); });
    // Expanding or collapsing a row makes it the selected one.
    auto selectRow = [this](const QModelIndex& index) {
        treeEventList->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect |
                                                           QItemSelectionModel::Rows);
    };
    // The same lambda serves expanded and collapsed, so either one replaces the selection with
    // that whole row.
    connect(treeEventList, &QTreeView::expanded, this, selectRow);
    // An error or warning text spans its row, as it has no other cells.
    connect(treeEventList, &QTreeView::expanded, this, [this](const QModelIndex& frame) {
        // Every child row of the expanded frame is spanned, whatever it holds.
        for (int child = 0; child < EventModel->rowCount(frame); ++child)
            treeEventList->setFirstColumnSpanned(child, frame, true);
    });
    connect(treeEventList, &QTreeView::collapsed, this, selectRow);
    connect(treeEventList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { RepaintEventTree(); });

    connect(lstFilter, &QComboBox::editTextChanged, this, [this] { lstFilterChange(); });
    connect(lstEvents, &QComboBox::activated, this, [this] { lstEventsSelect(); });
    connect(cmdNextEvent, &QPushButton::clicked, this, [this] { cmdNextEventClick(); });
    connect(cmdPrevEvent, &QPushButton::clicked, this, [this] { cmdPrevEventClick(); });
}

// LoadAndProcessWaveform calls this before it hands the old decoders to the disposal, so no row or
// region is left pointing into them.
void TfrmMorvaneMain::ClearEventLists() {
    // The detail chart draws regions straight from the decoders.
    iPlot1->ClearRegions();
    EventModel->ClearRows();
    ScalarModel->ClearRows();
}

// Only the event model's result is returned. A false here makes DisplayResults report the sort
// buffer failure, even when the scalar rows were built.
bool TfrmMorvaneMain::BuildEventRows(int) {
    EventModel->SetApp(m_app);
    const bool built = EventModel->BuildRows();
    if (m_app != nullptr)
        ScalarModel->BuildRows(*m_app);
    return built;
}

void TfrmMorvaneMain::ShowListsAfterLoad() {
    // 11.10
    const bool any = EventModel->rowCount() > 0;
    // The event panel shows only when at least one event row exists.
    pnlEventList->setVisible(any);
    if (any) {
        const QModelIndex first = EventModel->index(0, 0);
        // The first row becomes current and selected, then the charts centre on its frame just as
        // a double-click would.
        treeEventList->selectionModel()->setCurrentIndex(first, QItemSelectionModel::ClearAndSelect |
                                                                    QItemSelectionModel::Rows);
        treeEventListDblClick();
    }
    // 11.11
    UpdateDetailPlot();
    for (const QModelIndex& group : ScalarModel->GroupIndexes())
        treeScalars->expand(group);
    // Grouped names sit one indentation further right: the column widens to them.
    ScalarModel->ApplyColumnWidths(*treeScalars);
    QHeaderView* header = treeScalars->header();
    // The column only ever widens: it takes the larger of its present size and the content's hint.
    header->resizeSection(0,
                          std::max(header->sectionSize(0),
                                   static_cast<const QAbstractItemView*>(treeScalars)->sizeHintForColumn(0)));
    // The scalar panel is hidden when the decode produced no scalar values.
    pnlScalars->setVisible(ScalarModel->Rows().ScalarValues.Count() > 0);
}

// Columns are rebuilt from the app's current decoder codes; lstDecodingChannelSelect calls this
// after each change of a channel's decoder.
void TfrmMorvaneMain::BuildEventListColumns() {
    if (m_app == nullptr)
        return;
    EventModel->SetApp(m_app);
    EventModel->BuildColumns();
    EventModel->ApplyColumnWidths(*treeEventList);
    const cqlmzyvEventColumns& columns = EventModel->Columns();
    {
        // While the guard holds m_filling, clear and addItem can fire activation signals that
        // lstEventsSelect then ignores.
        cqlmzyvFillingGuard filling(m_filling);
        lstEvents->clear();
        for (int i = 0; i < columns.EventKinds.Count(); ++i)
            lstEvents->addItem(ToQString(*columns.EventKinds.Get(i)));
        lstEvents->setCurrentIndex(columns.SelectedEvent);
    }
    // The filter is set again from the refilled list, as the selected event text may have changed.
    EventModel->SetFilterTexts(FromQString(lstFilter->currentText()), FromQString(lstEvents->currentText()));
    FillAutoScrollTypeList();
}

void TfrmMorvaneMain::FillCursorModeList() {
    if (m_app == nullptr)
        return;
    std::vector<cqlmzyvCursorModeList::Item> items;
    // The current index goes in so that the helper can choose which entry to select in the new
    // list; its return value is that index.
    const int selected =
        cqlmzyvCursorModeList::FillCursorModeList(*m_app, lstCursorMode->currentIndex(), items);
    cqlmzyvFillingGuard filling(m_filling);
    lstCursorMode->clear();
    for (const auto& item : items)
        lstCursorMode->addItem(ToQString(item.Text), item.Code);
    lstCursorMode->setCurrentIndex(selected);
}

void TfrmMorvaneMain::RepaintEventTree() {
    EventModel->Invalidate();
}

void TfrmMorvaneMain::FilteredEventListText(cqlmString& out, const cqlmString& separator,
                                            const std::function<int(int, int)>& progress) {
    // The filter texts are read from the two lists on each call, so the text covers exactly the
    // rows the lists filter for now.
    EventModel->SetFilterTexts(FromQString(lstFilter->currentText()), FromQString(lstEvents->currentText()));
    EventModel->FilteredEventListText(separator, out, progress);
}

bool TfrmMorvaneMain::AnyEventMatchesFilter() {
    // With no app this reports a match, so a capture in mode 2 goes on to play, save or stop.
    if (m_app == nullptr)
        return true;
    EventModel->SetFilterTexts(FromQString(lstFilter->currentText()), FromQString(lstEvents->currentText()));
    return EventModel->Filter().AnyEventMatchesFilter(*m_app);
}

void TfrmMorvaneMain::lstFilterChange() {
    if (m_filling || m_app == nullptr)
        return;
    const QString text = lstFilter->currentText();
    QPalette pal = lstFilter->palette();
    // The placeholder "<Filter>" is drawn grey and any other text black; the text also becomes the
    // app's default filter.
    pal.setColor(QPalette::Text, text == "<Filter>" ? QColor(0x80, 0x80, 0x80) : QColor(Qt::black));
    lstFilter->setPalette(pal);
    m_app->DefaultEventFilter = FromQString(text);
    EventModel->SetFilterTexts(FromQString(text), FromQString(lstEvents->currentText()));
    RepaintEventTree();
}

void TfrmMorvaneMain::lstEventsSelect() {
    if (m_filling || m_app == nullptr)
        return;
    // The chosen index is kept as the app's default event.
    m_app->DefaultEvent = lstEvents->currentIndex();
    EventModel->SetFilterTexts(FromQString(lstFilter->currentText()), FromQString(lstEvents->currentText()));
    RepaintEventTree();
}

void TfrmMorvaneMain::CentreChartsOnSpan(double a, double b) {
    cqlmzyvEventSpans::View view;
    // When CentreView refuses the span, the charts, cursors and tree stay as they were.
    if (!cqlmzyvEventSpans::CentreView(a, b, view))
        return;
    SetDetailView(view.Minimum, view.Span);
    SetDetailCursorPointers(view.Pointer1, view.Pointer2);
    SyncOverviewCursor();
    UpdateDetailPlot();
    // The detail plot was just redrawn here, so a timed update still pending is stopped.
    tmrAsyncPlotUpdate->stop();
}

// Centres both charts on the frame of the first selected row. Nothing happens without decoders,
// without a selection, or when no span is found for that node.
void TfrmMorvaneMain::treeEventListDblClick() {
    if (m_app == nullptr || m_app->ChannelDecoders.Count() == 0)
        return;
    const cqlmzyvEventPosition selected = EventModel->FirstSelected();
    if (selected.Row < 0)
        return;
    double a = 0, b = 0;
    if (cqlmzyvEventSpans::FrameSpan(*m_app, EventModel->NodeAt(EventModel->IndexOf(selected)), a, b))
        CentreChartsOnSpan(a, b);
}

void TfrmMorvaneMain::treeEventListColumnClick(int column) {
    if (m_app == nullptr || m_app->ChannelDecoders.Count() == 0)
        return;
    const cqlmzyvEventPosition selected = EventModel->FirstSelected();
    // The column is checked against the model's columns before its header is read, so a click on a
    // column beyond them does nothing.
    if (selected.Row < 0 || column < 0 || column >= EventModel->Columns().Count())
        return;
    double a = 0, b = 0;
    const cqlmString& header = EventModel->Columns().Columns[size_t(column)].Header;
    // The span is looked up by the column's header text inside the selected node.
    if (cqlmzyvEventSpans::ColumnSpan(*m_app, EventModel->NodeAt(EventModel->IndexOf(selected)), header, a,
                                      b))
        CentreChartsOnSpan(a, b);
}

// Makes the event at time t current and scrolls to it. NoUpdate leaves the selection itself as it
// was.
void TfrmMorvaneMain::FollowPlotInEventTree(double t) {
    if (m_app == nullptr || m_app->ChannelDecoders.Count() == 0)
        return;
    const QModelIndex row = EventModel->FollowIndex(t);
    if (!row.isValid())
        return;
    treeEventList->selectionModel()->setCurrentIndex(row, QItemSelectionModel::NoUpdate);
    treeEventList->scrollTo(row);
}

namespace {

// The filter texts are refreshed before the search, so the match follows the lists as they are
// now. When no event matches, the selection and charts stay put.
void MoveToEvent(TfrmMorvaneMain& w, bool backwards) {
    QModelIndex reached;
    bool focus = false;
    w.EventModel->SetFilterTexts(FromQString(w.lstFilter->currentText()),
                                 FromQString(w.lstEvents->currentText()));
    if (!w.EventModel->FindMatchingEvent(backwards, reached, focus))
        return;
    QItemSelectionModel* selection = w.treeEventList->selectionModel();
    selection->select(reached, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Current index and scroll follow the match only when the model asks for focus; otherwise only
    // the selection moves.
    if (focus) {
        selection->setCurrentIndex(reached, QItemSelectionModel::NoUpdate);
        w.treeEventList->scrollTo(reached);
    }
    // Event kind k above 0 centres on column k + 1, so kind 2 uses column 3; kind 0, or no kind
    // chosen, centres on the whole frame.
    if (w.lstEvents->currentIndex() > 0)
        w.treeEventListColumnClick(w.lstEvents->currentIndex() + 1);
    else
        w.treeEventListDblClick();
}

} // namespace

// Searches forwards from the selection.
void TfrmMorvaneMain::cmdNextEventClick() {
    if (m_app != nullptr)
        MoveToEvent(*this, false);
}

// Searches backwards from the selection.
void TfrmMorvaneMain::cmdPrevEventClick() {
    if (m_app != nullptr)
        MoveToEvent(*this, true);
}
