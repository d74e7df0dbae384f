/*
 * Moves the host window's detail view from three sources: a 100 ms auto-scroll timer that steps it
 * by bit times of a channel decoder or by events, a 50 ms timer that polls the 3-D knob for pan,
 * zoom, pointer, mark and cursor-mode input, and wheel events filtered from a watched overview
 * widget. Nearly every path ends in the host's SetDetailView or event stepping, followed by
 * SyncOverviewCursor. A rate typed into lstAutoScrollRate reaches AutoScrollRate only through the
 * number field, and the timer reads it at each tick. AutoScrollCounter, KnobLatch and the wheel
 * remainder carry state from one tick or event to the next.
 */
#include "cqlmzyvAutoScroll.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cstdlib>

#include "IMorvaneWindow.h"
#include "cqlmzyvMorvaneApp.h"
#include "cqlmzyvNumberField.h"
#include "cqlmzyvTypedList.h"

namespace {

// The knob's picture: a puck seen from above, with its six-axis cross.
QPixmap KnobPicture() {
    QPixmap picture(22, 22);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(40, 40, 40), 1.5));
    p.setBrush(QColor(120, 130, 150));
    p.drawEllipse(QRectF(2, 2, 18, 18));
    p.setBrush(QColor(190, 200, 215));
    p.drawEllipse(QRectF(6, 6, 10, 10));
    p.setPen(QPen(QColor(30, 30, 30), 1.2));
    p.drawLine(QPointF(11, 7.5), QPointF(11, 14.5));
    p.drawLine(QPointF(7.5, 11), QPointF(14.5, 11));
    return picture;
}

// The part of a knob deflection beyond its dead band, 0 within it.
int BeyondDeadBand(int value, int band) {
    if (value > band)
        return value - band;
    if (value < -band)
        return value + band;
    return 0;
}

} // namespace

cqlmzyvAutoScroll::cqlmzyvAutoScroll(IMorvaneWindow& host, QWidget* parent) : QObject(parent), m_host(host) {
    m_panel = new QWidget(parent);
    m_panel->setObjectName("pnlAutoScroll");
    chkAutoScroll = new QCheckBox("Autoscroll ", m_panel);
    chkAutoScroll->setObjectName("chkAutoScroll");
    chkAutoScroll->setToolTip("Enable Autoscroll");
    lstAutoScrollRate = new QComboBox(m_panel);
    lstAutoScrollRate->setObjectName("lstAutoScrollRate");
    lstAutoScrollRate->setToolTip("Autoscroll Units");
    MakeTypedList(*lstAutoScrollRate);
    lstAutoScrollRate->addItems({"50", "20", "10", "5", "2", "1", "0.5", "0.1", "-0.1", "-0.5", "-1", "-2",
                                 "-5", "-10", "-20", "-50"});
    // Matches AutoScrollRate's starting value of 1, so the shown rate and the stored rate agree
    // before any edit.
    lstAutoScrollRate->setEditText("1");
    lstAutoScrollRate->setMinimumContentsLength(4);
    lstBits = new QComboBox(m_panel);
    lstBits->setObjectName("lstBits");
    lstBits->setToolTip("Autoscroll type");
    lstBits->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    lblAutoScrollProblem = new QLabel(m_panel);
    lblAutoScrollProblem->setObjectName("lblAutoScrollProblem");
    lblAutoScrollProblem->setStyleSheet(QStringLiteral("QLabel { color: red; }"));
    lblAutoScrollProblem->hide();
    img3D = new QLabel(m_panel);
    img3D->setObjectName("img3D");
    img3D->setPixmap(KnobPicture());
    img3D->setToolTip("3-D knob");
    img3D->hide();

    // A refusal shows below the row, so the row never needs more width.
    auto* column = new QVBoxLayout(m_panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* layout = new QHBoxLayout();
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(chkAutoScroll);
    layout->addWidget(lstAutoScrollRate);
    layout->addWidget(lstBits);
    layout->addWidget(img3D);
    layout->addStretch(1);
    column->addLayout(layout);
    lblAutoScrollProblem->setWordWrap(true);
    column->addWidget(lblAutoScrollProblem);

    tmrAutoScroll = new QTimer(this);
    tmrAutoScroll->setObjectName("tmrAutoScroll");
    // The event-mode counting in tmrAutoScrollTimer counts these 100 ms ticks: a rate of 2 waits
    // 20 ticks.
    tmrAutoScroll->setInterval(100);
    tmrKnob = new QTimer(this);
    tmrKnob->setObjectName("tmrKnob");
    tmrKnob->setInterval(50);

    // The field refuses rates outside ±MaximumRate and puts the reason in lblAutoScrollProblem; a
    // refused text never reaches AutoScrollRate.
    static constexpr cqlmzyvNumberText::Range kRate{
        .name = "autoscroll rate", .min = -MaximumRate, .max = MaximumRate};
    m_rate = new cqlmzyvNumberField(
        {.edit = lstAutoScrollRate->lineEdit(),
         .list = lstAutoScrollRate,
         .range = kRate,
         .message = lblAutoScrollProblem,
         .writable = [] { return true; },
         .store = [this](double rate) { AutoScrollRate = rate; },
         .show = [this] { lstAutoScrollRate->setEditText(QString::number(AutoScrollRate, 'g', 12)); }},
        this);

    connect(chkAutoScroll, &QCheckBox::clicked, this, &cqlmzyvAutoScroll::chkAutoScrollClick);
    connect(tmrAutoScroll, &QTimer::timeout, this, &cqlmzyvAutoScroll::tmrAutoScrollTimer);
    connect(tmrKnob, &QTimer::timeout, this, &cqlmzyvAutoScroll::tmrKnobTimer);

    // Runs last, once lstBits exists, to give it its channel and Event items.
    FillAutoScrollTypeList();
}

void cqlmzyvAutoScroll::FillAutoScrollTypeList() {
    static const char* const prefixes[ChannelItems] = {"CHA BPS (", "CHB BPS (", "CHC BPS (", "CHD BPS ("};
    // clear() leaves the index at -1, so the choice is read first and put back afterwards; an
    // index that no longer exists, or -1 from an empty list, falls back to the first channel.
    const int selected = lstBits->currentIndex();
    lstBits->clear();
    for (int channel = 0; channel < ChannelItems; ++channel) {
        const QComboBox* decoders = m_host.ChannelDecoderList(channel);
        // A channel whose host list is null still gets an item, with empty brackets, so indexes 0
        // to 3 always remain the channels and 4 remains Event.
        lstBits->addItem(QString(prefixes[channel]) + (decoders ? decoders->currentText() : QString()) + ")");
    }
    lstBits->addItem("Event");
    lstBits->setCurrentIndex(selected >= 0 && selected < lstBits->count() ? selected : 0);
}

void cqlmzyvAutoScroll::chkAutoScrollClick() {
    // Restarting the count makes the first event step come a full period after the box is ticked.
    AutoScrollCounter = 0;
    if (!chkAutoScroll->isChecked())
        tmrAutoScroll->stop();
    else if (!tmrAutoScroll->isActive())
        tmrAutoScroll->start();
}

void cqlmzyvAutoScroll::StartKnob() {
    const cqlmzyvMorvaneApp* app = m_host.App();
    // Without an app or a present knob the timer is stopped, so tmrKnobTimer never polls an absent
    // device.
    if (app != nullptr && app->Knob.Present) {
        if (!tmrKnob->isActive())
            tmrKnob->start();
        img3D->show();
    } else {
        tmrKnob->stop();
        img3D->hide();
    }
}

void cqlmzyvAutoScroll::tmrAutoScrollTimer() {
    cqlmzyvMorvaneApp* app = m_host.App();
    if (app == nullptr || m_host.Busy())
        return;
    const int item = lstBits->currentIndex();
    const int decoders = app->ChannelDecoders.Count();
    // Items 1 to 3 use their own decoder only when more decoders than the index exist; otherwise,
    // and for item 0 or Event, decoder 0's bit time is used. Example: item 2 with 2 decoders falls
    // back to decoder 0.
    const int channel = item >= 1 && item <= 3 && decoders > item ? item : 0;
    const double rate = AutoScrollRate;
    // With no decoders nothing moves, Event mode included.
    if (decoders == 0)
        return;
    if (item >= 0 && item < ChannelItems) {
        const double m = m_host.DetailViewMin();
        const double s = m_host.DetailViewSpan();
        const double bit = app->ChannelDecoders.Item(channel)->BitTime;
        double min = m;
        if (rate > 0) {
            // Example: bit time 10, rate 1 and view start 100 give 110; once the view's end would
            // reach trace A's end, the view starts again at trace A's start.
            min = m + bit * rate;
            if (min + s >= m_host.TraceAMaxTime())
                min = m_host.TraceAMinTime(); // wraps to the start
        } else {
            // A negative rate moves back by bit × |rate|; a start at or before trace A's beginning
            // jumps to the last full view.
            const double candidate = m - bit * -rate;
            min = candidate > m_host.TraceAMinTime() ? candidate
                                                     : m_host.TraceAMaxTime() - s; // wraps to the end
        }
        m_host.SetDetailView(min, s);
    } else {
        // A positive rate r steps forward every r seconds; a negative one back at every tick.
        const double step = rate * 10;
        ++AutoScrollCounter;
        if (AutoScrollCounter >= step) {
            AutoScrollCounter = 0;
            if (step <= 0)
                m_host.PreviousEvent();
            else
                m_host.NextEvent();
        }
    }
    m_host.SyncOverviewCursor();
}

void cqlmzyvAutoScroll::ZoomAboutCentre(double span) {
    const double min = m_host.DetailViewMin();
    const double centre = min + m_host.DetailViewSpan() * 0.5;
    // Never a view of no width (or a negative one), however far the zoom goes.
    if (!(span >= MinimumSpan))
        span = MinimumSpan;
    m_host.SetDetailView(centre - span * 0.5, span);
}

void cqlmzyvAutoScroll::tmrKnobTimer() {
    cqlmzyvMorvaneApp* app = m_host.App();
    if (app == nullptr || !app->Knob.Present || m_host.Busy())
        return;
    cqlmzyv3DJoyStick& knob = app->Knob;
    knob.Poll();

    if (knob.Button1 > 0)
        m_host.PreviousEvent();
    else if (knob.Button2 > 0)
        m_host.NextEvent();

    if (const int d = BeyondDeadBand(knob.Axes[0], PanZoomDeadBand)) {
        const double span = m_host.DetailViewSpan();
        // An axis at 150 is 100 beyond the band and pans back by 5% of the span per tick; the
        // axis's sign picks the direction.
        m_host.SetDetailView(m_host.DetailViewMin() - span * 0.05 * d * 0.01, span);
        m_host.SyncOverviewCursor();
    }
    if (const int d = BeyondDeadBand(knob.Axes[1], PanZoomDeadBand)) {
        const double span = m_host.DetailViewSpan();
        // The same deflection of 100 widens the view by 4% per tick about its centre; a negative
        // deflection narrows it.
        ZoomAboutCentre(span + span * 0.02 * 2 * d * 0.01);
        m_host.SyncOverviewCursor();
    }
    // Axis 5 moves pointer 1, axis 4 pointer 2, faster the further it is pushed.
    for (int pointer = 1; pointer <= 2; ++pointer) {
        const int value = knob.Axes[pointer == 1 ? 5 : 4];
        if (const int d = BeyondDeadBand(value, PointerDeadBand)) {
            // Squared with the sign kept, for finer control near rest: axis 75 gives d 50 and q
            // 2500, and moves the pointer back by 0.075 per tick.
            const double q = value < 0 ? -double(d) * d : double(d) * d;
            m_host.SetDetailCursorPointer(pointer, m_host.DetailCursorPointer(pointer) - 3e-5 * q);
        }
    }
    // Repeats at every tick while the axis is held beyond the band: positive sets mark B, negative
    // sets mark A.
    if (knob.Axes[3] > MarkModeDeadBand)
        m_host.SetTimeMarkB();
    else if (knob.Axes[3] < -MarkModeDeadBand)
        m_host.SetTimeMarkA();

    // One push beyond the band steps the mode once; a knob seldom rests at
    // exactly 0, so anything within the pointers' dead band counts as rest.
    const int mode = knob.Axes[2];
    // Only the positive direction steps the mode; a negative push past the pointers' band changes
    // neither the mode nor the latch.
    if (mode > MarkModeDeadBand && !KnobLatch) {
        m_host.StepCursorMode();
        KnobLatch = true;
    } else if (std::abs(mode) <= PointerDeadBand) {
        KnobLatch = false;
    }
}

void cqlmzyvAutoScroll::plotSummaryMouseWheelDataView(int delta, bool ctrl) {
    const double m = m_host.DetailViewMin();
    const double s = m_host.DetailViewSpan();
    // Ctrl pans by a tenth of the span, forward for a positive notch; otherwise a positive notch
    // shows 80% of the span and a negative one 120%, both about the centre.
    if (ctrl)
        m_host.SetDetailView(delta >= 0 ? m + 0.1 * s : m - 0.1 * s, s);
    else
        ZoomAboutCentre(delta >= 0 ? s - 0.2 * s : s + 0.2 * s);
    m_host.SyncOverviewCursor();
}

bool cqlmzyvAutoScroll::OverviewWheel(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    if (delta == 0)
        return false;
    // A turn the other way drops what was summed the first way.
    if (m_wheelRest != 0 && (m_wheelRest > 0) != (delta > 0))
        m_wheelRest = 0;
    m_wheelRest += delta;
    const bool ctrl = event->modifiers().testFlag(Qt::ControlModifier);
    // Example: two events of 60 make one notch; one event of 300 makes two notches and keeps 60
    // for the next event.
    while (m_wheelRest >= WheelStep || m_wheelRest <= -WheelStep) {
        const int notch = m_wheelRest > 0 ? WheelStep : -WheelStep;
        m_wheelRest -= notch;
        plotSummaryMouseWheelDataView(notch, ctrl);
    }
    // A partial notch still counts as handled, so the watched widget gets no wheel event of its
    // own.
    return true;
}

void cqlmzyvAutoScroll::WatchOverviewWheel(QWidget* widget) {
    if (widget != nullptr)
        widget->installEventFilter(this);
}

bool cqlmzyvAutoScroll::eventFilter(QObject* watched, QEvent* event) {
    // Any other event, and a wheel turn with no vertical part, goes on to the watched widget as
    // usual.
    if (event->type() == QEvent::Wheel && OverviewWheel(static_cast<QWheelEvent*>(event)))
        return true;
    return QObject::eventFilter(watched, event);
}
