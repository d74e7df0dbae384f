// The overview and detail charts of the main window.

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <array>
#include <thread>

#include "TfrmMorvaneMain.h"
#include "cqlmzyvChartMath.h"
#include "cqlmzyvEventTreeModel.h"
#include "cqlmzyvMinMaxPyramid.h"
#include "cqlmzyvMorvaneApp.h"
#include "cqlmzyvPlot.h"
#include "cqlmzyvQtText.h"

namespace {

using View = cqlmzyvChartMath::View;

const QColor MarkGreen(0, 128, 0);
const QColor TriggerPurple(128, 0, 128);

// Decoder types 10, 12, 13 and 14 count as not decoding voltages, so DrawThresholdLimits draws no
// threshold limits for them and SetChannelYRanges ignores their manual voltage range.
bool DecodesVoltages(int type) {
    return type != 10 && type != 12 && type != 13 && type != 14;
}

} // namespace

// Must run after the panels, buttons, lstCursorMode and the show menu exist, since it parents the
// charts to pnlTop and pnlZoomPlot and connects to those controls.
void TfrmMorvaneMain::SetUpCharts() {
    plotSummary = new cqlmzyvPlot(cqlmzyvPlot::Kind::Overview, pnlTop);
    plotSummary->setObjectName("plotSummary");
    pnlTop->layout()->addWidget(plotSummary);
    iPlot1 = new cqlmzyvPlot(cqlmzyvPlot::Kind::Detail, pnlZoomPlot);
    iPlot1->setObjectName("iPlot1");
    // Inserted at index 1 of the zoom panel's horizontal layout with stretch 1, so the detail
    // chart takes the spare width of that row.
    static_cast<QHBoxLayout*>(pnlZoomPlot->layout())->insertWidget(1, iPlot1, 1);
    // Exactly four pyramids, one per trace slot; RebuildPyramids, PlotOverview and
    // UpdateDetailPlot index m_pyramids[k] for k below 4, so this must happen before any of them
    // run.
    for (int i = 0; i < 4; ++i)
        m_pyramids.push_back(std::make_unique<cqlmzyvMinMaxPyramid>());

    plotSummary->SetCursorVisible(true);
    plotSummary->SetCursorHintPosition(12.0);
    plotSummary->SetCursorHintFont(10, true);
    plotSummary->SetCursorPointerWidth(3);
    plotSummary->SetCursorHintHiddenOnRelease(true);
    // Cursor positions are percents of the chart width, so the overview window starts between 50%
    // and 60% of the visible range.
    plotSummary->SetCursorPositions(50, 60);
    // SetXRange takes a minimum and a span, so both charts start showing -100 to 100 until a load
    // sets their range.
    plotSummary->SetXRange(-100, 200);
    iPlot1->SetCursorVisible(true);
    iPlot1->SetCursorHintPosition(12.0);
    iPlot1->SetCursorHintFont(14, false);
    iPlot1->SetCursorPointerWidth(2);
    iPlot1->SetCursorHintHiddenOnRelease(false);
    iPlot1->SetXRange(-100, 200);
    iPlot1->SetXLabelFormatter([](double v) { return ToQString(cqlmzyvChartMath::DetailTimeLabel(v)); });
    iPlot1->SetYLabelFormatter([](double v) { return ToQString(cqlmzyvChartMath::DetailVoltageLabel(v)); });

    plotSummary->SetCursorHintText(
        [this] { return ToQString(cqlmzyvChartMath::OverviewCursorHint(plotSummary->CursorDeltaX())); });
    // The hint text depends on the cursor mode; it reads a decoder only when no load or save runs
    // and the mode's channel has one, and passes null otherwise.
    iPlot1->SetCursorHintText([this] {
        if (m_app == nullptr)
            return QString();
        const int channel = cqlmzyvChartMath::ModeChannel(CursorMode);
        // The decoders of a load still running are being filled on other threads.
        const cqlmzyvWaveFormAnalysis* decoder = !Busy() && channel < m_app->ChannelDecoders.Count()
                                                     ? m_app->ChannelDecoders.Item(channel)
                                                     : nullptr;
        return ToQString(cqlmzyvChartMath::DetailCursorHint(CursorMode, iPlot1->CursorDeltaX(),
                                                            iPlot1->CursorDeltaY(), iPlot1->CursorTime(0),
                                                            iPlot1->CursorTime(1), decoder));
    });

    // The window cursor moves the detail view; every change of the detail
    // view moves the window cursor back. Setting a value the chart already
    // holds raises nothing, so the pair settles.
    connect(plotSummary, &cqlmzyvPlot::cursorMoved, this, [this] {
        // The overview's two cursor pointers, as percents of its range, become the detail chart's
        // minimum and span.
        const View v =
            cqlmzyvChartMath::ViewFromCursor(plotSummary->XMin(), plotSummary->XSpan(),
                                             plotSummary->CursorPosition(0), plotSummary->CursorPosition(1));
        iPlot1->SetXRange(v.Min, v.Span);
    });
    connect(iPlot1, &cqlmzyvPlot::viewChanged, this, [this] { SyncOverviewCursor(); });
    connect(iPlot1, &cqlmzyvPlot::wheelOverDataView, this,
            [this](int delta, double percent, Qt::KeyboardModifiers mods) {
                View v{iPlot1->XMin(), iPlot1->XSpan()};
                // Ctrl is passed as a flag to Wheel; the detail view and the overview cursor
                // change only when Wheel reports that it changed the view.
                if (cqlmzyvChartMath::Wheel(v, delta, percent, mods & Qt::ControlModifier)) {
                    iPlot1->SetXRange(v.Min, v.Span);
                    SyncOverviewCursor();
                }
            });
    for (cqlmzyvPlot* chart : {plotSummary, iPlot1})
        connect(chart, &cqlmzyvPlot::dataViewDoubleClicked, this, [this](double t) {
            View v{iPlot1->XMin(), iPlot1->XSpan()};
            cqlmzyvChartMath::CentreOn(v, t);
            iPlot1->SetXRange(v.Min, v.Span);
            SyncOverviewCursor();
        });
    connect(iPlot1, &cqlmzyvPlot::dataCursorDoubleClicked, this, [this] { iPlot1DblClickDataCursor(); });
    connect(iPlot1, &cqlmzyvPlot::keyPressed, this, [this](int key, Qt::KeyboardModifiers) {
        // Space steps to the next event, like the Next Event button.
        if (key == Qt::Key_Space)
            cmdNextEventClick();
    });
    connect(iPlot1, &cqlmzyvPlot::zoomInClicked, this, [this] {
        View v{iPlot1->XMin(), iPlot1->XSpan()};
        cqlmzyvChartMath::ZoomIn(v);
        // No SyncOverviewCursor call here; the viewChanged connection above moves the overview
        // cursor after SetXRange.
        iPlot1->SetXRange(v.Min, v.Span);
    });
    connect(iPlot1, &cqlmzyvPlot::zoomOutClicked, this, [this] {
        View v{iPlot1->XMin(), iPlot1->XSpan()};
        cqlmzyvChartMath::ZoomOut(v);
        iPlot1->SetXRange(v.Min, v.Span);
    });

    connect(cmdPageLeft, &QPushButton::clicked, this, [this] { cmdPageLeftClick(); });
    connect(cmdPageRight, &QPushButton::clicked, this, [this] { cmdPageRightClick(); });
    connect(cmdSetTimeDiffA, &QPushButton::clicked, this, [this] { SetTimeMark(false); });
    connect(cmdSetTimeDiffB, &QPushButton::clicked, this, [this] { SetTimeMark(true); });
    connect(cmdClearTimeDiff, &QPushButton::clicked, this, [this] { cmdClearTimeDiffClick(); });
    connect(lstCursorMode, &QComboBox::activated, this, [this] {
        // Index -1 means an empty list, which leaves the cursor mode unchanged; the chart is still
        // replotted.
        if (lstCursorMode->currentIndex() >= 0)
            SetCursorMode(lstCursorMode->currentData().toInt());
        iPlot1->Replot();
    });
    connect(cmdShowStuff, &QPushButton::clicked, this, [this] { cmdShowStuffClick(); });
    connect(mnuShowDecoding, &QAction::triggered, this, [this] {
        ShowDecoding = !ShowDecoding;
        UpdateDetailPlot();
    });
    connect(mnuShowCursorHint, &QAction::triggered, this, [this] {
        ShowCursorHint = !ShowCursorHint;
        // With the hint turned off, the detail chart hides it when the pointer is released.
        iPlot1->SetCursorHintHiddenOnRelease(!ShowCursorHint);
    });
    // Starts the overview with its watermark and no time marks.
    ResetCursorAnnotations();
}

// Each pyramid is built on its own thread from the matching trace; only as many slots as there are
// traces, up to four, are rebuilt.
void TfrmMorvaneMain::RebuildPyramids() {
    if (m_app == nullptr)
        return;
    // One pyramid per trace, built side by side: each reads its own trace.
    std::vector<std::thread> builders;
    for (int k = 0; k < 4 && k < m_app->Traces.Count(); ++k) {
        cqlmzyvMinMaxPyramid* pyramid = m_pyramids[size_t(k)].get();
        const cqlmzyvWaveForm* trace = m_app->Traces.Item(k);
        builders.emplace_back([pyramid, trace] {
            if (!pyramid->Build(*trace))
                pyramid->Clear();
        });
    }
    // All threads are joined before returning, because they hold raw pointers to the pyramids and
    // traces; callers then see finished pyramids.
    for (auto& b : builders)
        b.join();
}

void TfrmMorvaneMain::PrepareTraceViews() {
    RebuildPyramids();
}

void TfrmMorvaneMain::PlotOverview() {
    if (m_app == nullptr)
        return;
    // Slots past the channel count stay null, so the chart gets no trace for them.
    std::array<const cqlmzyvWaveForm*, 4> traces{};
    std::array<const cqlmzyvMinMaxPyramid*, 4> pyramids{};
    for (int k = 0; k < m_app->ChannelCount && k < 4 && k < m_app->Traces.Count(); ++k) {
        traces[size_t(k)] = m_app->Traces.Item(k);
        pyramids[size_t(k)] = m_pyramids[size_t(k)].get();
    }
    plotSummary->BeginUpdate();
    plotSummary->ClearData();
    plotSummary->FillWholeTraces(traces, pyramids, plotSummary->ScreenWidth());
    // A new overview drops the T1/T2 marks and their flags, so SetTimeMark adds fresh marks, and
    // the trigger mark is drawn again after them.
    ResetCursorAnnotations();
    ShowTriggerMarkOverview();
    plotSummary->EndUpdate();
}

void TfrmMorvaneMain::ClearDetailChart() {
    // The channel math may have changed traces A and C since the overview.
    if (m_app != nullptr && m_app->ChannelMathApplied)
        RebuildPyramids();
    iPlot1->ClearData();
    iPlot1->RemoveAllAnnotations();
}

// Every old limit is removed first, so a channel that is now unused or not a voltage decoder loses
// its lines.
void TfrmMorvaneMain::DrawThresholdLimits() {
    iPlot1->RemoveAllLimits();
    if (m_app == nullptr)
        return;
    // The loop also stops at the decoder count, since Item(k) is dereferenced below without a null
    // check.
    for (int k = 0; k < m_app->ChannelCount && k < 4 && k < m_app->ChannelDecoders.Count(); ++k) {
        const cqlmzyvWaveForm* trace = m_app->Traces.Item(k);
        if (trace == nullptr || !trace->InUse || !DecodesVoltages(m_app->GetChannelDecoderType(k)))
            continue;
        const cqlmzyvWaveFormAnalysis& d = *m_app->ChannelDecoders.Item(k);
        iPlot1->AddThresholdLimits(k, d.RearmA, d.RearmB, d.ThresholdRising);
    }
}

void TfrmMorvaneMain::LayoutStackedAxes() {
    if (m_app == nullptr)
        return;
    std::array<bool, 4> visible{};
    // Slots past the channel or trace count stay false, so their axes are laid out as hidden.
    for (int k = 0; k < 4 && k < m_app->ChannelCount && k < m_app->Traces.Count(); ++k)
        visible[size_t(k)] = m_app->Traces.Item(k)->InUse;
    iPlot1->LayoutStackedAxes(visible);
}

// For each used channel, a manual voltage range set on a voltage decoder wins; otherwise
// cqlmzyvChartMath::ChannelYRange decides from the trace's minimum and maximum, the re-range
// request and the current range whether to set a new one.
void TfrmMorvaneMain::SetChannelYRanges() {
    if (m_app == nullptr)
        return;
    for (int k = 0; k < 4 && k < m_app->ChannelCount && k < m_app->Traces.Count(); ++k) {
        const cqlmzyvWaveForm& trace = *m_app->Traces.Item(k);
        if (!trace.InUse)
            continue;
        const cqlmzyvWaveFormAnalysis* d =
            k < m_app->ChannelDecoders.Count() ? m_app->ChannelDecoders.Item(k) : nullptr;
        if (d != nullptr && DecodesVoltages(m_app->GetChannelDecoderType(k)) && d->ManualVoltage) {
            // Range given as minimum and span: VoltageMin -1 and VoltageMax 5 give -1 with span 6.
            iPlot1->SetYRange(k, d->VoltageMin, d->VoltageMax - d->VoltageMin);
            continue;
        }
        double min = 0, span = 0;
        if (cqlmzyvChartMath::ChannelYRange(trace.GetMinValue(), trace.GetMaxValue(), m_yRangeRequest[k],
                                            iPlot1->YMin(k), iPlot1->YSpan(k), min, span))
            iPlot1->SetYRange(k, min, span);
        // The request is cleared only on the automatic path; a channel with a manual range keeps
        // its request flag.
        m_yRangeRequest[k] = false;
    }
}

void TfrmMorvaneMain::UpdateDetailPlot() {
    if (m_app == nullptr)
        return;
    // A load still filling the decoder list has fewer decoders than channels; the chart is left as
    // it is until the counts match.
    if (m_app->ChannelDecoders.Count() != m_app->ChannelCount)
        return;
    iPlot1->BeginUpdate();
    std::array<const cqlmzyvWaveForm*, 4> traces{};
    std::array<const cqlmzyvMinMaxPyramid*, 4> pyramids{};
    for (int k = 0; k < m_app->ChannelCount && k < 4 && k < m_app->Traces.Count(); ++k) {
        traces[size_t(k)] = m_app->Traces.Item(k);
        pyramids[size_t(k)] = m_pyramids[size_t(k)].get();
    }
    iPlot1->FillDetailWindow(traces, pyramids, iPlot1->ScreenWidth());
    // The event tree follows the right edge of the detail view, and the event model learns the
    // visible span before the tree repaints.
    FollowPlotInEventTree(iPlot1->XMax());
    RepaintEventTree();
    EventModel->SetDetailView(iPlot1->XMin(), iPlot1->XSpan());
    iPlot1->RemoveAllAnnotations();
    iPlot1->ClearRegions();
    if (ShowDecoding) {
        const View view{iPlot1->XMin(), iPlot1->XSpan()};
        for (int k = 0; k < m_app->ChannelCount && k < 4; ++k) {
            if (traces[size_t(k)] == nullptr || !traces[size_t(k)]->InUse)
                continue;
            const cqlmzyvWaveFormAnalysis* d = m_app->ChannelDecoders.Item(k);
            // first 0 and last -1 mean no regions if RegionRange leaves them unchanged.
            int first = 0, last = -1;
            cqlmzyvChartMath::RegionRange(*d, view, first, last);
            iPlot1->SetRegions(k, d, first, last);
        }
    }
    ShowTriggerMarkDetail();
    iPlot1->EndUpdate();
}

void TfrmMorvaneMain::SyncOverviewCursor() {
    double p1 = 0, p2 = 0;
    cqlmzyvChartMath::CursorFromView(plotSummary->XMin(), plotSummary->XSpan(),
                                     View{iPlot1->XMin(), iPlot1->XSpan()}, p1, p2);
    plotSummary->SetCursorPositions(p1, p2);
    // Many view changes within the timer's interval cost one refresh.
    if (!tmrAsyncPlotUpdate->isActive())
        tmrAsyncPlotUpdate->start();
}

void TfrmMorvaneMain::DetailView(double& min, double& span) const {
    min = iPlot1->XMin();
    span = iPlot1->XSpan();
}

void TfrmMorvaneMain::SetDetailView(double min, double span) {
    iPlot1->SetXRange(min, span);
}

void TfrmMorvaneMain::SetDetailCursorPointers(double pointer1, double pointer2) {
    iPlot1->SetCursorPositions(pointer1, pointer2);
}

void TfrmMorvaneMain::cmdPageLeftClick() {
    View v{iPlot1->XMin(), iPlot1->XSpan()};
    // PageLeft and PageRight keep the view within the time range of trace A.
    cqlmzyvChartMath::PageLeft(v, AMinTime, AMaxTime);
    iPlot1->SetXRange(v.Min, v.Span);
    SyncOverviewCursor();
}

void TfrmMorvaneMain::cmdPageRightClick() {
    View v{iPlot1->XMin(), iPlot1->XSpan()};
    cqlmzyvChartMath::PageRight(v, AMinTime, AMaxTime);
    iPlot1->SetXRange(v.Min, v.Span);
    SyncOverviewCursor();
}

void TfrmMorvaneMain::SetCursorMode(int code) {
    CursorMode = code;
    const int kind = cqlmzyvChartMath::ModeKind(code);
    // Kinds up to 2 use channel 0, with DeltaY for kind 1 and DeltaX otherwise; later kinds take
    // the mode's channel, masked to 0–3 (5 becomes 1), with ValueY for kind 4 and DeltaX
    // otherwise.
    if (kind <= 2) {
        iPlot1->SetCursorChannel(0);
        iPlot1->SetCursorStyle(kind == 1 ? cqlmzyvPlot::CursorStyle::DeltaY
                                         : cqlmzyvPlot::CursorStyle::DeltaX);
        return;
    }
    iPlot1->SetCursorChannel(cqlmzyvChartMath::ModeChannel(code) & 3);
    iPlot1->SetCursorStyle(kind == 4 ? cqlmzyvPlot::CursorStyle::ValueY : cqlmzyvPlot::CursorStyle::DeltaX);
}

void TfrmMorvaneMain::iPlot1DblClickDataCursor() {
    const int n = lstCursorMode->count();
    if (n == 0)
        return;
    // Cycles through the modes: with three entries, index 2 wraps to 0, and an index of -1 goes to
    // 0.
    lstCursorMode->setCurrentIndex((lstCursorMode->currentIndex() + 1) % n);
    SetCursorMode(lstCursorMode->currentData().toInt());
    iPlot1->Replot();
}

void TfrmMorvaneMain::ShowTimeDifference() {
    lblDeltaT->setText(
        ToQString(cqlmzyvChartMath::TimeDifferenceText(MarkASet, MarkATime, MarkBSet, MarkBTime)));
}

void TfrmMorvaneMain::ResetCursorAnnotations() {
    plotSummary->RemoveAllAnnotations();
    MarkASet = MarkBSet = false;
    // Index -1 makes SetTimeMark add a new mark instead of moving one.
    MarkAIndex = MarkBIndex = -1;
    plotSummary->AddWatermark("Morvane");
}

void TfrmMorvaneMain::ShowTriggerMarkOverview() {
    if (m_app != nullptr && m_app->Scope.TriggerTimeValid)
        plotSummary->AddMark(m_app->Scope.TriggerTime, "Trig", TriggerPurple, TriggerPurple);
}

void TfrmMorvaneMain::ShowTriggerMarkDetail() {
    if (m_app != nullptr && m_app->Scope.TriggerTimeValid)
        iPlot1->AddMark(m_app->Scope.TriggerTime, "Trig", TriggerPurple, TriggerPurple);
}

void TfrmMorvaneMain::SetTimeMark(bool markB) {
    // Mark A takes the detail chart's first pointer and mark B its second.
    const double t = iPlot1->CursorTime(markB ? 1 : 0);
    bool& set = markB ? MarkBSet : MarkASet;
    int& index = markB ? MarkBIndex : MarkAIndex;
    // A mark is added when it is not set or its stored index no longer names an overview mark, as
    // after PlotOverview cleared the annotations; otherwise the existing mark is moved.
    if (!set || index < 0 || index >= plotSummary->MarkCount())
        index = plotSummary->AddMark(t, markB ? "T2" : "T1", MarkGreen, MarkGreen);
    else
        plotSummary->MoveMark(index, t);
    set = true;
    (markB ? MarkBTime : MarkATime) = t;
    ShowTimeDifference();
}

void TfrmMorvaneMain::cmdClearTimeDiffClick() {
    // ResetCursorAnnotations also removes the trigger mark, so it is drawn again, and the time
    // difference is shown with both marks unset.
    ResetCursorAnnotations();
    ShowTriggerMarkOverview();
    ShowTimeDifference();
}

void TfrmMorvaneMain::cmdShowStuffClick() {
    // The check marks are set from the current flags before the menu opens, since each menu action
    // flips its flag rather than reading its checked state.
    mnuShowDecoding->setChecked(ShowDecoding);
    mnuShowCursorHint->setChecked(ShowCursorHint);
    popupShow->popup(
        pnlBookMarks->mapToGlobal(QPoint(cmdShowStuff->x(), cmdShowStuff->y() + cmdShowStuff->height() + 2)));
}

double TfrmMorvaneMain::DetailViewMin() const {
    return iPlot1->XMin();
}

double TfrmMorvaneMain::DetailViewSpan() const {
    return iPlot1->XSpan();
}

// Pointers are numbered 1 and 2 here and 0 and 1 on the chart.
double TfrmMorvaneMain::DetailCursorPointer(int pointer) const {
    // Any pointer number other than 1 or 2 reads as 0.
    return pointer == 1 || pointer == 2 ? iPlot1->CursorPosition(pointer - 1) : 0;
}

void TfrmMorvaneMain::SetDetailCursorPointer(int pointer, double percent) {
    // Pointer numbers other than 1 and 2 are ignored.
    if (pointer == 1 || pointer == 2)
        iPlot1->SetCursorPosition(pointer - 1, percent);
}
