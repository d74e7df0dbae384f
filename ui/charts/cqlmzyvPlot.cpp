#include "cqlmzyvPlot.h"

#include <QAction>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <qcustomplot.h>

#include "cqlmzyvChartMath.h"
#include "cqlmzyvCursorLayer.h"
#include "cqlmzyvRegionLayer.h"
#include "cqlmzyvUiServices.h"
#include "cqlmzyvWaveForm.h"

namespace {

const QColor kChannelColours[cqlmzyvPlot::ChannelCount] = {QColor(0, 0, 255), QColor(210, 0, 0),
                                                           QColor(0, 64, 0), QColor(225, 193, 11)};
const char* const kRegionLayer = "regions";
const char* const kCursorLayer = "cursor";
// Pixels either side of a pointer that still grab it.
constexpr int kGrabDistance = 6;

// Tick labels through a caller's formatter. Tick values that are zero but for
// rounding (a step times an index) are shown as zero, not as atto-units.
class cqlmzyvFormattedTicker : public QCPAxisTicker {
public:
    explicit cqlmzyvFormattedTicker(std::function<QString(double)> format) : m_format(std::move(format)) {}

protected:
    QVector<double> createTickVector(double tickStep, const QCPRange& range) override {
        QVector<double> ticks = QCPAxisTicker::createTickVector(tickStep, range);
        for (double& t : ticks)
            if (std::fabs(t) < tickStep * 1e-9)
                t = 0;
        return ticks;
    }
    QString getTickLabel(double tick, const QLocale& locale, QChar formatChar, int precision) override {
        return m_format ? m_format(tick) : QCPAxisTicker::getTickLabel(tick, locale, formatChar, precision);
    }

private:
    std::function<QString(double)> m_format;
};

QString ToQString(const cqlmString& s) {
    return QString::fromUtf16(s.c_str());
}

// Small toolbar pictures drawn here, so that they look the same on every desktop.
QIcon MakeIcon(int kind) {
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(60, 60, 60);
    if (kind == 2) { // a picture
        p.setPen(QPen(ink, 2.5));
        p.setBrush(QColor(235, 245, 255));
        p.drawRoundedRect(QRectF(3, 6, 26, 20), 2, 2);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(60, 140, 60));
        QPainterPath hill;
        hill.moveTo(5, 24);
        hill.lineTo(13, 14);
        hill.lineTo(19, 20);
        hill.lineTo(22, 17);
        hill.lineTo(27, 24);
        hill.closeSubpath();
        p.drawPath(hill);
        p.setBrush(QColor(240, 180, 0));
        p.drawEllipse(QPointF(22, 11), 2.5, 2.5);
        return QIcon(pm);
    }
    p.setPen(QPen(ink, 3));
    p.setBrush(QColor(245, 250, 255));
    p.drawEllipse(QPointF(13, 13), 9, 9);
    p.setPen(QPen(ink, 4.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(20, 20), QPointF(28, 28));
    p.setPen(QPen(ink, 2.5));
    p.drawLine(QPointF(8.5, 13), QPointF(17.5, 13));
    if (kind == 0)
        p.drawLine(QPointF(13, 8.5), QPointF(13, 17.5));
    return QIcon(pm);
}

} // namespace

cqlmzyvPlot::cqlmzyvPlot(Kind kind, QWidget* parent) : QWidget(parent), m_kind(kind) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_toolBar = new QToolBar(this);
    m_toolBar->setOrientation(Qt::Horizontal);
    m_toolBar->setIconSize(QSize(16, 16));
    m_toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_toolBar->setMovable(false);
    if (kind == Kind::Detail) {
        QAction* in = m_toolBar->addAction(MakeIcon(0), "Zoom In Time Axis");
        QAction* out = m_toolBar->addAction(MakeIcon(1), "Zoom Out Time Axis");
        in->setObjectName("actZoomIn");
        out->setObjectName("actZoomOut");
        connect(in, &QAction::triggered, this, &cqlmzyvPlot::zoomInClicked);
        connect(out, &QAction::triggered, this, &cqlmzyvPlot::zoomOutClicked);
    }
    QAction* save = m_toolBar->addAction(MakeIcon(2), "Save As Picture");
    save->setObjectName("actSaveAsPicture");
    connect(save, &QAction::triggered, this, &cqlmzyvPlot::SaveAsPictureClicked);
    layout->addWidget(m_toolBar);
    m_toolBar->setVisible(kind == Kind::Detail);

    m_plot = new QCustomPlot(this);
    m_plot->setFocusPolicy(Qt::StrongFocus);
    m_plot->setInteractions(QCP::Interactions()); // the user edits nothing; the window moves the view
    m_plot->setPlottingHints(QCP::phFastPolylines | QCP::phCacheLabels);
    m_plot->installEventFilter(this);
    layout->addWidget(m_plot, 1);

    m_plot->addLayer(kRegionLayer, m_plot->layer("main"), QCustomPlot::limAbove);
    m_plot->addLayer(kCursorLayer, m_plot->layer("overlay"), QCustomPlot::limAbove);
    m_plot->layer(kCursorLayer)->setMode(QCPLayer::lmBuffered);
    m_plot->setCurrentLayer("main");

    if (kind == Kind::Detail)
        BuildDetail();
    else
        BuildOverview();

    m_cursor = new cqlmzyvCursorLayer(m_plot, kCursorLayer, [this] { return DataViewRect(); });
    m_cursor->Shade = kind == Kind::Overview;
    m_cursor->HintHiddenOnRelease = kind == Kind::Overview;

    connect(m_plot, &QCustomPlot::mousePress, this, [this](QMouseEvent* e) {
        emit mousePressed(e->pos());
        if (e->button() != Qt::LeftButton)
            return;
        m_dragPointer = PointerAt(e->pos());
        if (m_dragPointer >= 0) {
            m_cursor->Dragging = true;
            m_plot->layer(kCursorLayer)->replot();
        }
    });
    connect(m_plot, &QCustomPlot::mouseMove, this, [this](QMouseEvent* e) {
        if (m_dragPointer < 0)
            return;
        const double p = std::clamp(PercentAt(e->pos()), 0.0, 100.0);
        if (p == m_cursor->Position[m_dragPointer])
            return;
        m_cursor->Position[m_dragPointer] = p;
        m_plot->layer(kCursorLayer)->replot();
        emit cursorMoved(m_dragPointer);
    });
    connect(m_plot, &QCustomPlot::mouseRelease, this, [this](QMouseEvent*) {
        if (m_dragPointer < 0)
            return;
        m_dragPointer = -1;
        m_cursor->Dragging = false;
        m_plot->layer(kCursorLayer)->replot();
    });
    connect(m_plot, &QCustomPlot::mouseDoubleClick, this, [this](QMouseEvent* e) {
        if (PointerAt(e->pos()) >= 0 || (m_cursor->Shown && m_cursor->HintRect().contains(e->pos()))) {
            emit dataCursorDoubleClicked();
            return;
        }
        if (DataViewRect().contains(e->pos()))
            emit dataViewDoubleClicked(cqlmzyvChartMath::PointerTime(XMin(), XSpan(), PercentAt(e->pos())));
    });
    connect(m_plot, &QCustomPlot::mouseWheel, this, [this](QWheelEvent* e) {
        emit wheelOverDataView(e->angleDelta().y(), PercentAt(e->position().toPoint()), e->modifiers());
        e->accept();
    });

    SetXRange(-100, 200);
}

cqlmzyvPlot::~cqlmzyvPlot() {
    // Axis rects taken out of the layout go back in, so that the chart deletes
    // them with everything else, in its own order.
    QCPLayoutGrid* grid = m_plot->plotLayout();
    for (QCPAxisRect* r : m_rects)
        if (r != nullptr && r->layout() == nullptr)
            grid->addElement(grid->rowCount(), 0, r);
    for (cqlmzyvRegionLayer*& l : m_regions) {
        delete l;
        l = nullptr;
    }
    delete m_cursor;
    m_cursor = nullptr;
}

void cqlmzyvPlot::SetupAxisRect(QCPAxisRect* rect) {
    rect->setMarginGroup(QCP::msLeft | QCP::msRight, m_marginGroup);
    for (QCPAxis* a : {rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atLeft)}) {
        a->setBasePen(QPen(QColor(110, 110, 110)));
        a->setTickPen(QPen(QColor(110, 110, 110)));
        a->setSubTickPen(QPen(QColor(150, 150, 150)));
        a->setTickLabelColor(QColor(50, 50, 50));
        QFont f = m_plot->font();
        f.setPointSizeF(8);
        a->setTickLabelFont(f);
        a->setLabelFont(f);
        a->setLabelColor(QColor(50, 50, 50));
        a->grid()->setPen(QPen(QColor(228, 228, 228), 1, Qt::SolidLine));
        a->grid()->setZeroLinePen(Qt::NoPen);
        a->setPadding(2);
        a->setLabelPadding(2);
    }
    rect->axis(QCPAxis::atLeft)->ticker()->setTickCount(4);
}

void cqlmzyvPlot::BuildOverview() {
    m_marginGroup = new QCPMarginGroup(m_plot);
    QCPAxisRect* rect = m_plot->axisRect();
    SetupAxisRect(rect);
    rect->setAutoMargins(QCP::msLeft | QCP::msRight | QCP::msBottom);
    rect->setMargins(QMargins(0, 4, 0, 0));
    for (int i = 0; i < ChannelCount; i++) {
        m_rects[i] = rect;
        m_graphs[i] = m_plot->addGraph(rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atLeft));
        m_graphs[i]->setName(ChannelName(i));
        m_graphs[i]->setPen(QPen(kChannelColours[i], 1));
        m_graphs[i]->setAntialiased(false);
        m_regions[i] = new cqlmzyvRegionLayer(rect, kRegionLayer, MaxRegionsPerChannel);
    }
    rect->axis(QCPAxis::atBottom)->ticker()->setTickCount(8);
    rect->axis(QCPAxis::atLeft)->ticker()->setTickCount(2);
    SetYRange(0, 0, 5);
}

void cqlmzyvPlot::BuildDetail() {
    m_marginGroup = new QCPMarginGroup(m_plot);
    m_plot->plotLayout()->setRowSpacing(0);
    // Room above the top axis for the upper half of its highest label.
    m_plot->plotLayout()->setAutoMargins(QCP::msNone);
    m_plot->plotLayout()->setMargins(QMargins(0, 2, 0, 0));
    for (int i = 0; i < ChannelCount; i++) {
        QCPAxisRect* rect = i == 0 ? m_plot->axisRect() : new QCPAxisRect(m_plot);
        m_rects[i] = rect;
        SetupAxisRect(rect);
        QCPAxis* y = rect->axis(QCPAxis::atLeft);
        y->setLabel("Voltage");
        y->setLabelColor(kChannelColours[i].darker(i == 3 ? 130 : 100));
        m_graphs[i] = m_plot->addGraph(rect->axis(QCPAxis::atBottom), y);
        m_graphs[i]->setName(ChannelName(i));
        m_graphs[i]->setPen(QPen(kChannelColours[i], 1));
        m_graphs[i]->setAntialiased(false);
        m_regions[i] = new cqlmzyvRegionLayer(rect, kRegionLayer, MaxRegionsPerChannel);
        SetYRange(i, 0, 5);
    }
    SetXLabelFormatter([](double v) { return ToQString(cqlmzyvChartMath::DetailTimeLabel(v)); });
    SetYLabelFormatter([](double v) { return ToQString(cqlmzyvChartMath::DetailVoltageLabel(v)); });
    ApplyLayout();
}

void cqlmzyvPlot::ApplyLayout() {
    if (m_kind != Kind::Detail)
        return;
    QCPLayoutGrid* grid = m_plot->plotLayout();
    for (QCPAxisRect* r : m_rects)
        if (r->layout() != nullptr)
            grid->take(r);
    grid->simplify();

    // Top row first: the band that starts highest.
    const int overhang = LabelOverhang();
    std::vector<int> order;
    for (int i = 0; i < ChannelCount; i++)
        if (m_visible[i])
            order.push_back(i);
    std::stable_sort(order.begin(), order.end(),
                     [this](int a, int b) { return m_bandStart[a] > m_bandStart[b]; });
    if (order.empty())
        order.push_back(0); // an empty chart still shows its axes
    for (std::size_t row = 0; row < order.size(); row++) {
        const int ch = order[row];
        QCPAxisRect* rect = m_rects[ch];
        grid->addElement(int(row), 0, rect);
        const bool bottom = row + 1 == order.size();
        QCPAxis* x = rect->axis(QCPAxis::atBottom);
        x->setTickLabels(bottom);
        x->setLabel(bottom ? "Time (uS)" : QString());
        rect->setAutoMargins(bottom ? QCP::msLeft | QCP::msRight | QCP::msBottom
                                    : QCP::msLeft | QCP::msRight);
        // The labels at an axis's ends reach half their height past it: the
        // gap between two stacked axes holds both halves.
        rect->setMargins(QMargins(0, overhang, 0, overhang));
        rect->setMinimumSize(50, 2 * overhang);
    }
    m_rows = order;
    FitStackedTicks();
    for (int i = 0; i < ChannelCount; i++) {
        const bool shown = std::find(order.begin(), order.end(), i) != order.end();
        m_rects[i]->setVisible(shown);
        m_graphs[i]->setVisible(m_visible[i]);
        if (m_limits[i].Band != nullptr) {
            m_limits[i].Band->setVisible(m_visible[i]);
            m_limits[i].Line->setVisible(m_visible[i]);
        }
    }
    Changed();
}

// ---- updates ----------------------------------------------------------------

void cqlmzyvPlot::Changed() {
    if (m_updateDepth > 0)
        m_dirty = true;
    else
        m_plot->replot(QCustomPlot::rpQueuedReplot);
}

void cqlmzyvPlot::BeginUpdate() {
    m_updateDepth++;
}

void cqlmzyvPlot::EndUpdate() {
    if (m_updateDepth == 0)
        return;
    if (--m_updateDepth == 0) {
        m_dirty = false;
        m_plot->replot();
    }
}

void cqlmzyvPlot::Replot() {
    m_dirty = false;
    m_plot->replot();
}

// ---- channels ---------------------------------------------------------------

QColor cqlmzyvPlot::ChannelColour(int channel) const {
    return kChannelColours[channel];
}

QString cqlmzyvPlot::ChannelName(int channel) const {
    return QString("Channel %1").arg(channel + 1);
}

void cqlmzyvPlot::ClearData() {
    for (int i = 0; i < ChannelCount; i++) {
        m_graphs[i]->data()->clear();
        UpdateMarkers(i);
    }
    Changed();
}

void cqlmzyvPlot::SetChannelData(int channel, const std::vector<stChartPoint>& points) {
    if (channel < 0 || channel >= ChannelCount)
        return;
    QVector<QCPGraphData> data(qsizetype(points.size()));
    for (std::size_t i = 0; i < points.size(); i++)
        data[qsizetype(i)] = QCPGraphData(points[i].Time, points[i].Value);
    m_graphs[channel]->data()->set(data, true);
    UpdateMarkers(channel);
    Changed();
}

int cqlmzyvPlot::ChannelPointCount(int channel) const {
    return m_graphs[channel]->data()->size();
}

void cqlmzyvPlot::UpdateMarkers(int channel) {
    // Radius 2: markers show single samples while they can be told apart.
    const bool markers = m_kind == Kind::Detail && ChannelPointCount(channel) <= MarkerPointLimit;
    m_graphs[channel]->setScatterStyle(markers ? QCPScatterStyle(QCPScatterStyle::ssDisc, 4)
                                               : QCPScatterStyle(QCPScatterStyle::ssNone));
}

double cqlmzyvPlot::ChannelValueAt(int channel, double t) const {
    const QSharedPointer<QCPGraphDataContainer> data = m_graphs[channel]->data();
    if (data->isEmpty())
        return 0;
    auto it = std::lower_bound(data->constBegin(), data->constEnd(), t,
                               [](const QCPGraphData& d, double key) { return d.key < key; });
    if (it == data->constEnd())
        return (it - 1)->value;
    if (it == data->constBegin() || it->key == t)
        return it->value;
    const QCPGraphData& b = *it;
    const QCPGraphData& a = *(it - 1);
    return a.value + (b.value - a.value) * (t - a.key) / (b.key - a.key);
}

void cqlmzyvPlot::PlotTraceRange(int channel, const cqlmzyvWaveForm& trace,
                                 const cqlmzyvMinMaxPyramid* pyramid, int start, int end, int columns) {
    static const cqlmzyvMinMaxPyramid direct; // built for nothing: reads the samples
    (pyramid != nullptr ? pyramid : &direct)->ColumnPoints(trace, start, end, columns, m_scratch);
    SetChannelData(channel, m_scratch);
}

void cqlmzyvPlot::FillDetailWindow(const std::array<const cqlmzyvWaveForm*, ChannelCount>& traces,
                                   const std::array<const cqlmzyvMinMaxPyramid*, ChannelCount>& pyramids,
                                   int columns) {
    BeginUpdate();
    ClearData();
    if (traces[0] != nullptr) {
        const double lo = XMin() - 0.1 * XSpan(), hi = XMin() + 1.1 * XSpan();
        int start, end;
        cqlmzyvChartMath::SampleRange(*traces[0], lo, hi, start, end);
        for (int i = 0; i < ChannelCount; i++)
            if (traces[i] != nullptr && traces[i]->InUse)
                PlotTraceRange(i, *traces[i], pyramids[i], start, end, columns);
    }
    EndUpdate();
}

void cqlmzyvPlot::FillWholeTraces(const std::array<const cqlmzyvWaveForm*, ChannelCount>& traces,
                                  const std::array<const cqlmzyvMinMaxPyramid*, ChannelCount>& pyramids,
                                  int columns) {
    BeginUpdate();
    ClearData();
    for (int i = 0; i < ChannelCount; i++)
        if (traces[i] != nullptr)
            PlotTraceRange(i, *traces[i], pyramids[i], 0, traces[i]->SampleCount() - 1, columns);
    double ymin, yspan;
    cqlmzyvChartMath::OverviewYRange(traces.data(), ChannelCount, ymin, yspan);
    for (int i = 0; i < ChannelCount; i++)
        SetYRange(i, ymin, yspan);
    if (traces[0] != nullptr)
        SetXRange(traces[0]->GetMinTime(), traces[0]->GetMaxTime() - traces[0]->GetMinTime());
    EndUpdate();
}

// ---- axes -------------------------------------------------------------------

double cqlmzyvPlot::XMin() const {
    return m_xMin;
}

double cqlmzyvPlot::XSpan() const {
    return m_xSpan;
}

void cqlmzyvPlot::SetXRange(double min, double span) {
    if (!std::isfinite(min) || !std::isfinite(span) || !std::isfinite(min + span))
        return;
    span = cqlmzyvChartMath::ClampSpan(span, min);
    if (min == m_xMin && span == m_xSpan)
        return; // unchanged: no event, so that cursor and view settle
    m_xMin = min;
    m_xSpan = span;
    for (QCPAxisRect* r : m_rects)
        r->axis(QCPAxis::atBottom)->setRange(min, min + span);
    Changed();
    emit viewChanged(min, span);
}

double cqlmzyvPlot::YMin(int channel) const {
    return YAxisOf(channel)->range().lower;
}

double cqlmzyvPlot::YSpan(int channel) const {
    return YAxisOf(channel)->range().size();
}

void cqlmzyvPlot::SetYRange(int channel, double min, double span) {
    if (!std::isfinite(min) || !(span > 0) || !std::isfinite(span))
        return;
    YAxisOf(channel)->setRange(min, min + span);
    Changed();
}

QCPAxis* cqlmzyvPlot::XAxisOf(int channel) const {
    return m_rects[channel]->axis(QCPAxis::atBottom);
}
QCPAxis* cqlmzyvPlot::YAxisOf(int channel) const {
    return m_rects[channel]->axis(QCPAxis::atLeft);
}
QCPAxisRect* cqlmzyvPlot::AxisRectOf(int channel) const {
    return m_rects[channel];
}

QRect cqlmzyvPlot::DataViewRect() const {
    QRect all;
    for (QCPAxisRect* r : m_rects)
        if (r->visible() && r->layout() != nullptr)
            all = all.united(r->rect());
    return all;
}

int cqlmzyvPlot::ScreenWidth() const {
    const QScreen* s = screen();
    const int w = s != nullptr ? s->geometry().width() : 0;
    return w > 0 ? w : 1920;
}

void cqlmzyvPlot::LayoutStackedAxes(const std::array<bool, ChannelCount>& visible) {
    const int c = int(std::count(visible.begin(), visible.end(), true));
    std::array<double, ChannelCount> start{}, stop{};
    double p = 0;
    for (int i = 0; i < ChannelCount; i++)
        if (visible[i]) {
            start[i] = p;
            stop[i] = p + 100.0 / c;
            p += 100.0 / c;
        }
    SetAxisBands(visible, start, stop);
}

void cqlmzyvPlot::SetAxisBands(const std::array<bool, ChannelCount>& visible,
                               const std::array<double, ChannelCount>& start,
                               const std::array<double, ChannelCount>& stop) {
    m_visible = visible;
    m_bandStart = start;
    m_bandStop = stop;
    ApplyLayout();
}

void cqlmzyvPlot::SetLabelFormatter(int axisType, const std::function<QString(double)>& format) {
    for (QCPAxisRect* r : m_rects) {
        QCPAxis* a = r->axis(QCPAxis::AxisType(axisType));
        const int count = a->ticker()->tickCount();
        QSharedPointer<QCPAxisTicker> t(new cqlmzyvFormattedTicker(format));
        t->setTickCount(count);
        a->setTicker(t);
    }
    Changed();
}

void cqlmzyvPlot::SetXLabelFormatter(std::function<QString(double)> format) {
    SetLabelFormatter(QCPAxis::atBottom, format);
}

void cqlmzyvPlot::SetYLabelFormatter(std::function<QString(double)> format) {
    SetLabelFormatter(QCPAxis::atLeft, format);
}

// ---- data cursor ------------------------------------------------------------

void cqlmzyvPlot::SetCursorVisible(bool visible) {
    m_cursor->Shown = visible;
    CursorChanged();
}

double cqlmzyvPlot::CursorPosition(int pointer) const {
    return m_cursor->Position[pointer & 1];
}

void cqlmzyvPlot::SetCursorPositions(double pointer1, double pointer2) {
    if (!std::isfinite(pointer1) || !std::isfinite(pointer2))
        return;
    if (pointer1 == m_cursor->Position[0] && pointer2 == m_cursor->Position[1])
        return;
    m_cursor->Position[0] = pointer1;
    m_cursor->Position[1] = pointer2;
    CursorChanged();
}

void cqlmzyvPlot::SetCursorPosition(int pointer, double percent) {
    if (pointer == 0)
        SetCursorPositions(percent, m_cursor->Position[1]);
    else
        SetCursorPositions(m_cursor->Position[0], percent);
}

double cqlmzyvPlot::CursorTime(int pointer) const {
    return cqlmzyvChartMath::PointerTime(XMin(), XSpan(), CursorPosition(pointer));
}

void cqlmzyvPlot::SetCursorChannel(int channel) {
    m_cursorChannel = std::clamp(channel, 0, ChannelCount - 1);
    CursorChanged();
}

void cqlmzyvPlot::SetCursorStyle(CursorStyle style) {
    m_cursorStyle = style;
    m_cursor->SinglePointer = style == CursorStyle::ValueY;
    CursorChanged();
}

double cqlmzyvPlot::CursorDeltaX() const {
    return CursorTime(1) - CursorTime(0);
}

double cqlmzyvPlot::CursorDeltaY() const {
    const double v1 = ChannelValueAt(m_cursorChannel, CursorTime(0));
    if (m_cursorStyle == CursorStyle::ValueY)
        return v1;
    return ChannelValueAt(m_cursorChannel, CursorTime(1)) - v1;
}

void cqlmzyvPlot::SetCursorHintText(std::function<QString()> text) {
    m_cursor->HintText = std::move(text);
    CursorChanged();
}

void cqlmzyvPlot::SetCursorHintPosition(double percentFromTop) {
    m_cursor->HintPosition = percentFromTop;
    CursorChanged();
}

void cqlmzyvPlot::SetCursorHintFont(int pointSize, bool bold) {
    m_cursor->HintFont.setPointSize(std::max(pointSize, 1));
    m_cursor->HintFont.setBold(bold);
    CursorChanged();
}

void cqlmzyvPlot::SetCursorPointerWidth(int pixels) {
    m_cursor->PointerWidth = std::max(pixels, 1);
    CursorChanged();
}

void cqlmzyvPlot::SetCursorHintHiddenOnRelease(bool hidden) {
    m_cursor->HintHiddenOnRelease = hidden;
    CursorChanged();
}

bool cqlmzyvPlot::CursorHintShown() const {
    return m_cursor->HintDrawn();
}

void cqlmzyvPlot::CursorChanged() {
    if (m_updateDepth > 0)
        m_dirty = true;
    else
        m_plot->layer(kCursorLayer)->replot();
}

int cqlmzyvPlot::PointerAt(const QPoint& pos) const {
    if (!m_cursor->Shown)
        return -1;
    const QRect view = DataViewRect();
    if (!view.adjusted(-kGrabDistance, 0, kGrabDistance, 0).contains(pos))
        return -1;
    int best = -1;
    double bestDistance = kGrabDistance + 0.5;
    for (int p = 0; p < (m_cursor->SinglePointer ? 1 : 2); p++) {
        const double d = std::fabs(m_cursor->PointerPixel(p) - pos.x());
        if (d < bestDistance) {
            best = p;
            bestDistance = d;
        }
    }
    return best;
}

double cqlmzyvPlot::PercentAt(const QPoint& pos) const {
    const QRect view = DataViewRect();
    if (view.width() <= 0)
        return -1;
    return (pos.x() - view.left()) * 100.0 / view.width();
}

// ---- regions ----------------------------------------------------------------

void cqlmzyvPlot::SetRegions(int channel, const cqlmzyvWaveFormAnalysis* decoder, int first, int last) {
    if (channel < 0 || channel >= ChannelCount)
        return;
    m_regions[channel]->SetSource(decoder, first, last);
    Changed();
}

void cqlmzyvPlot::ClearRegions() {
    for (cqlmzyvRegionLayer* l : m_regions)
        l->SetSource(nullptr, 0, -1);
    Changed();
}

int cqlmzyvPlot::DrawnRegionCount(int channel) const {
    return m_regions[channel]->DrawnCount();
}

// ---- limits -----------------------------------------------------------------

void cqlmzyvPlot::RemoveAllLimits() {
    for (Limits& l : m_limits) {
        if (l.Band != nullptr)
            m_plot->removeItem(l.Band);
        if (l.Line != nullptr)
            m_plot->removeItem(l.Line);
        l = Limits();
    }
    Changed();
}

void cqlmzyvPlot::AddThresholdLimits(int channel, double rearmA, double rearmB, double threshold) {
    if (channel < 0 || channel >= ChannelCount)
        return;
    Limits& l = m_limits[channel];
    if (l.Band != nullptr) {
        m_plot->removeItem(l.Band);
        m_plot->removeItem(l.Line);
    }
    QCPAxisRect* rect = m_rects[channel];
    QCPAxis* x = XAxisOf(channel);
    QCPAxis* y = YAxisOf(channel);
    auto place = [&](QCPItemPosition* p, double ratioX, double value) {
        p->setAxisRect(rect);
        p->setAxes(x, y);
        p->setTypeX(QCPItemPosition::ptAxisRectRatio); // the band spans the whole width
        p->setTypeY(QCPItemPosition::ptPlotCoords);
        p->setCoords(ratioX, value);
    };
    const QColor band(0xC0, 0xC0, 0xC0); // 0xC0C0C0
    const QColor line(0xC8, 0xFF, 0xC8); // 0xC8FFC8
    l.Band = new QCPItemRect(m_plot);
    l.Band->setLayer("grid");
    l.Band->setClipAxisRect(rect);
    place(l.Band->topLeft, 0, std::max(rearmA, rearmB));
    place(l.Band->bottomRight, 1, std::min(rearmA, rearmB));
    l.Band->setPen(QPen(band, 1));
    l.Band->setBrush(QBrush(band, Qt::BDiagPattern));
    l.Line = new QCPItemStraightLine(m_plot);
    l.Line->setLayer("grid");
    l.Line->setClipAxisRect(rect);
    place(l.Line->point1, 0, threshold);
    place(l.Line->point2, 1, threshold);
    l.Line->setPen(QPen(line.darker(115), 2, Qt::DashLine));
    l.Band->setVisible(m_visible[channel] || m_kind == Kind::Overview);
    l.Line->setVisible(m_visible[channel] || m_kind == Kind::Overview);
    Changed();
}

QCPItemRect* cqlmzyvPlot::LimitBandOf(int channel) const {
    return m_limits[channel].Band;
}
QCPItemStraightLine* cqlmzyvPlot::LimitLineOf(int channel) const {
    return m_limits[channel].Line;
}

// ---- annotations ------------------------------------------------------------

int cqlmzyvPlot::AddMark(double t, const QString& text, const QColor& lineColour, const QColor& textColour) {
    QCPAxisRect* rect = m_rects[0];
    Mark m;
    m.Line = new QCPItemLine(m_plot);
    m.Line->setClipAxisRect(rect);
    for (QCPItemPosition* p : {m.Line->start, m.Line->end}) {
        p->setAxisRect(rect);
        p->setAxes(XAxisOf(0), YAxisOf(0));
        p->setTypeX(QCPItemPosition::ptPlotCoords);
        p->setTypeY(QCPItemPosition::ptAxisRectRatio); // from the axis minimum to its maximum
    }
    m.Line->start->setCoords(t, 1);
    m.Line->end->setCoords(t, 0);
    m.Line->setPen(QPen(lineColour, 1));
    m.Label = new QCPItemText(m_plot);
    m.Label->setClipAxisRect(rect);
    m.Label->position->setAxisRect(rect);
    m.Label->position->setAxes(XAxisOf(0), YAxisOf(0));
    m.Label->position->setTypeX(QCPItemPosition::ptPlotCoords);
    m.Label->position->setTypeY(QCPItemPosition::ptAxisRectRatio);
    m.Label->position->setCoords(t, 0.15); // 85 % of the height, counted from the bottom
    m.Label->setPositionAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m.Label->setText(text);
    m.Label->setColor(textColour);
    QFont f = m_plot->font();
    f.setPointSizeF(8);
    f.setBold(true);
    m.Label->setFont(f);
    m.Label->setPadding(QMargins(3, 0, 3, 0));
    m_marks.push_back(m);
    Changed();
    return int(m_marks.size()) - 1;
}

void cqlmzyvPlot::MoveMark(int mark, double t) {
    if (mark < 0 || mark >= MarkCount())
        return;
    Mark& m = m_marks[std::size_t(mark)];
    m.Line->start->setCoords(t, 1);
    m.Line->end->setCoords(t, 0);
    m.Label->position->setCoords(t, 0.15);
    Changed();
}

double cqlmzyvPlot::MarkTime(int mark) const {
    return mark >= 0 && mark < MarkCount() ? m_marks[std::size_t(mark)].Line->start->coords().x() : 0;
}

QString cqlmzyvPlot::MarkText(int mark) const {
    return mark >= 0 && mark < MarkCount() ? m_marks[std::size_t(mark)].Label->text() : QString();
}

void cqlmzyvPlot::RemoveAllAnnotations() {
    for (Mark& m : m_marks) {
        m_plot->removeItem(m.Line);
        m_plot->removeItem(m.Label);
    }
    m_marks.clear();
    if (m_watermark != nullptr)
        m_plot->removeItem(m_watermark);
    m_watermark = nullptr;
    Changed();
}

void cqlmzyvPlot::AddWatermark(const QString& text) {
    if (m_watermark != nullptr)
        m_plot->removeItem(m_watermark);
    m_watermark = new QCPItemText(m_plot);
    m_watermark->setLayer("grid"); // below the traces
    m_watermark->setClipAxisRect(m_rects[0]);
    m_watermark->position->setAxisRect(m_rects[0]);
    m_watermark->position->setType(QCPItemPosition::ptAxisRectRatio);
    m_watermark->position->setCoords(0.5, 0.3); // 50 % across, 70 % up
    m_watermark->setText(text);
    m_watermark->setColor(QColor(208, 208, 208));
    QFont f = m_plot->font();
    f.setPointSize(14);
    m_watermark->setFont(f);
    Changed();
}

QString cqlmzyvPlot::WatermarkText() const {
    return m_watermark != nullptr ? m_watermark->text() : QString();
}

// ---- pictures ---------------------------------------------------------------

bool cqlmzyvPlot::SavePicture(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == "jpg" || suffix == "jpeg")
        return m_plot->saveJpg(path);
    return m_plot->savePng(suffix.isEmpty() ? path + ".png" : path);
}

void cqlmzyvPlot::SaveAsPictureClicked() {
    cqlmzyvUiServices& ui = cqlmzyvUiServices::Get();
    const QString path =
        ui.GetSaveFileName("Save As Picture", "PNG Image (*.png);;JPEG Image (*.jpg)", QString());
    if (path.isEmpty())
        return;
    if (!SavePicture(path))
        ui.ShowMessage("Could not save the picture to " + path, "Save As Picture",
                       cqlmzyvUiServices::Icon::Error);
}

int cqlmzyvPlot::LabelOverhang() const {
    return QFontMetrics(m_rects[0]->axis(QCPAxis::atLeft)->tickLabelFont()).height() / 2;
}

void cqlmzyvPlot::FitStackedTicks() {
    if (m_kind != Kind::Detail || m_rows.empty())
        return;
    // The stacked axes share the height by their bands, the time axis below
    // the lowest one apart; each gets as many labels as its share holds
    // without their touching, and its title only where that fits beside them.
    const QFontMetrics labels(m_rects[0]->axis(QCPAxis::atLeft)->tickLabelFont());
    const int overhang = LabelOverhang();
    const int rows = int(m_rows.size());
    int timeAxis = m_rects[m_rows.back()]->margins().bottom();
    if (timeAxis <= overhang) // not laid out yet
        timeAxis = 2 * labels.height() + 12;
    const int shared = m_plot->height() - timeAxis - overhang * (2 * rows - 1);
    double total = 0;
    for (int ch : m_rows)
        total += std::max(m_bandStop[ch] - m_bandStart[ch], 1.0);
    QList<double> stretch;
    for (int row = 0; row < rows; row++) {
        const int ch = m_rows[row];
        const double band = std::max(m_bandStop[ch] - m_bandStart[ch], 1.0);
        const double height = std::max(0, shared) * band / total;
        const bool bottom = row + 1 == rows;
        stretch.push_back(shared > 0 ? height + overhang * (bottom ? 1 : 2) + (bottom ? timeAxis : 0) : band);
        const int fit = int(height / (1.5 * labels.height()));
        QCPAxis* y = m_rects[ch]->axis(QCPAxis::atLeft);
        y->ticker()->setTickCount(std::clamp(fit - 1, 1, 4));
        const QString title = QStringLiteral("Voltage");
        y->setLabel(height >= QFontMetrics(y->labelFont()).horizontalAdvance(title) + 4 ? title : QString());
    }
    m_plot->plotLayout()->setRowStretchFactors(stretch);
}

bool cqlmzyvPlot::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_plot && event->type() == QEvent::Resize) {
        // Before the chart lays itself out again at its new size.
        FitStackedTicks();
    }
    if (watched == m_plot && event->type() == QEvent::KeyPress) {
        const auto* k = static_cast<QKeyEvent*>(event);
        emit keyPressed(k->key(), k->modifiers());
    }
    return QWidget::eventFilter(watched, event);
}
