/*
 * Drives cqlmzyvPlot widgets as the main window would. Each plot is shown at a fixed size and
 * painted once, so pixel geometry is real. It is then fed ranges, traces, regions, limits, marks
 * and cursors, and checked through QCustomPlot's layout, items and graphs, or through real mouse,
 * wheel and key events. The overview's window cursor and the detail view are wired to each other
 * with cqlmzyvChartMath conversions, to show that the two settle without a signal loop.
 * FakeServices answers the cqlmzyvUiServices dialogs, counts the messages shown, and is installed
 * only around the picture-saving checks. BusTrace builds noisy 0..5 V bus signals for the fills
 * and the screenshot.
 */
#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <qcustomplot.h>
#include <random>

#include "cqlmzyvChartMath.h"
#include "cqlmzyvPlot.h"
#include "cqlmzyvUiServices.h"
#include "cqlmzyvWaveForm.h"
#include "cqlmzyvWaveFormAnalysis.h"

namespace {

using Visible = std::array<bool, cqlmzyvPlot::ChannelCount>;

// Save dialogs return SavePath, every yes/no question is answered no, and each message shown is
// counted.
class FakeServices : public cqlmzyvUiServices {
public:
    QString SavePath;
    int Messages = 0;
    void ShowMessage(const QString&, const QString&, Icon) override { Messages++; }
    bool AskYesNo(const QString&, const QString&) override { return false; }
    QString GetOpenFileName(const QString&, const QString&, const QString&) override { return {}; }
    QString GetSaveFileName(const QString&, const QString&, const QString&) override { return SavePath; }
    bool OpenUrl(const QString&) override { return false; }
    void PlaySound(const QString&) override {}
};

// A shown chart of a fixed size, laid out and painted once.
std::unique_ptr<cqlmzyvPlot> ShownPlot(cqlmzyvPlot::Kind kind, QSize size = QSize(900, 500)) {
    auto p = std::make_unique<cqlmzyvPlot>(kind);
    p->resize(size);
    p->show();
    // Replot lays the chart out, so that DataViewRect and coordinate conversions give real pixels.
    p->Replot();
    return p;
}

// A 0..5 V bus trace of 16-bit samples: bits of bitTime microseconds from a
// fixed pattern, with finite edges and a little noise.
void BusTrace(cqlmzyvWaveForm& t, int n, double step, double bitTime, unsigned seed) {
    t.StorageMode = cqlmzyvWaveForm::ModeSamples;
    t.TimeStep = step;
    // 5 V is 20000 counts.
    t.VoltsPerCount = 5.0 / 20000;
    ASSERT_TRUE(t.ResizeSamples(n));
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 0.04);
    double v = 5;
    for (int i = 0; i < n; i++) {
        const int bit = int(i * step / bitTime);
        // A bit is low only when a fixed integer mix of its index and the seed is divisible by 3
        // and the bit index is not a multiple of 13.
        const bool high = ((bit * 2654435761u + seed) >> 7) % 3 != 0 || bit % 13 == 0;
        v += ((high ? 5.0 : 0.0) - v) * 0.35; // an edge of a few samples
        // Gaussian noise with a standard deviation of 0.04 V is added before rounding to counts.
        t.Samples.data[i] = short(std::lround((v + noise(rng)) / t.VoltsPerCount));
    }
    // The samples were written directly, so cached statistics are dropped.
    t.InvalidateStatistics();
}

} // namespace

// Each set of captured channels gets one visible axis rect per shown channel. Hidden channels keep
// their rect and graph but are made invisible. All rects share the X range, which is given as min
// and span, so 123 and 456 read back as lower and size.
TEST(Plot, StackedAxesForEachSetOfCapturedChannels) {
    auto plot = ShownPlot(cqlmzyvPlot::Kind::Detail);
    const Visible sets[] = {{true, false, false, false},
                            {true, true, false, false},
                            {true, false, true, true},
                            {false, true, false, false},
                            {true, true, true, true}};
    for (const Visible& v : sets) {
        plot->LayoutStackedAxes(v);
        plot->SetXRange(123, 456);
        plot->Replot();
        const int shown = int(std::count(v.begin(), v.end(), true));
        EXPECT_EQ(plot->Chart()->axisRects().size(), shown);
        int lastTop = -1, bottomChannel = -1;
        // Walking from channel D down to A, each shown rect's top pixel must grow, which puts
        // channel A at the bottom. The last shown channel visited is therefore the lowest one on
        // screen.
        for (int ch = cqlmzyvPlot::ChannelCount - 1; ch >= 0; ch--) {
            QCPAxisRect* r = plot->AxisRectOf(ch);
            EXPECT_EQ(r->visible(), v[ch]) << ch;
            EXPECT_EQ(plot->Chart()->graph(ch)->visible(), v[ch]) << ch;
            EXPECT_EQ(plot->XAxisOf(ch)->range().lower, 123) << ch;
            EXPECT_DOUBLE_EQ(plot->XAxisOf(ch)->range().size(), 456) << ch;
            if (!v[ch])
                continue;
            // Channel A lowest, each following channel above the one before;
            // the shown ones share the height.
            EXPECT_GT(r->top(), lastTop) << ch;
            lastTop = r->top();
            // Shown rects split the data view's height evenly, within 40 px for axis margins.
            EXPECT_NEAR(r->outerRect().height(), plot->DataViewRect().height() / double(shown), 40) << ch;
            bottomChannel = ch;
        }
        for (int ch = 0; ch < cqlmzyvPlot::ChannelCount; ch++)
            if (v[ch]) {
                // Only the bottom axis carries time tick labels and the axis label, and every
                // shown rect aligns with the data view's left edge.
                EXPECT_EQ(plot->XAxisOf(ch)->tickLabels(), ch == bottomChannel) << ch;
                EXPECT_EQ(plot->XAxisOf(ch)->label().isEmpty(), ch != bottomChannel) << ch;
                EXPECT_EQ(plot->AxisRectOf(ch)->left(), plot->DataViewRect().left()) << ch;
            }
    }
}

// The voltage labels of the stacked axes never touch, not even where two
// axes meet, at any height the window gives the chart.
TEST(Plot, StackedAxisLabelsNeverOverlap) {
    // Heights go down to 170 px, each tried with four axes and with two.
    const QSize sizes[] = {{1300, 560}, {1060, 230}, {900, 170}};
    const Visible sets[] = {{true, true, true, true}, {true, true, false, false}};
    for (const QSize& size : sizes)
        for (const Visible& v : sets) {
            SCOPED_TRACE(std::to_string(size.height()) + " px, " +
                         std::to_string(std::count(v.begin(), v.end(), true)) + " axes");
            auto plot = ShownPlot(cqlmzyvPlot::Kind::Detail, size);
            plot->LayoutStackedAxes(v);
            plot->Replot();
            std::vector<std::pair<double, double>> spans; // each label's top and bottom pixel
            for (int ch = 0; ch < cqlmzyvPlot::ChannelCount; ch++) {
                if (!v[ch])
                    continue;
                QCPAxis* y = plot->AxisRectOf(ch)->axis(QCPAxis::atLeft);
                // Each tick label is treated as a band one font height tall, centred on its tick's
                // pixel.
                const double half = QFontMetrics(y->tickLabelFont()).height() / 2.0;
                EXPECT_GE(y->tickVector().size(), 2) << ch;
                for (double tick : y->tickVector()) {
                    const double at = y->coordToPixel(tick);
                    spans.push_back({at - half, at + half});
                }
            }
            // After sorting by top, neighbouring bands may overlap by at most one pixel.
            std::sort(spans.begin(), spans.end());
            for (std::size_t i = 1; i < spans.size(); i++)
                EXPECT_LE(spans[i - 1].second, spans[i].first + 1) << "labels " << i - 1 << " and " << i;
        }
}

// AddThresholdLimits takes the band's top, the band's bottom and the line's value. Here these are
// 3.2, 2.8 and 3.0, offset by the channel index so that the channels differ. The line and the band
// must use their own channel's Y axis, and the line is clipped to that channel's rect, so limits
// stay within their own strip.
TEST(Plot, ThresholdLimitsSitOnTheirOwnChannelsAxis) {
    auto plot = ShownPlot(cqlmzyvPlot::Kind::Detail);
    for (int ch = 0; ch < cqlmzyvPlot::ChannelCount; ch++)
        plot->AddThresholdLimits(ch, 3.2 + ch, 2.8 + ch, 3.0 + ch);
    for (int ch = 0; ch < cqlmzyvPlot::ChannelCount; ch++) {
        QCPItemStraightLine* line = plot->LimitLineOf(ch);
        QCPItemRect* band = plot->LimitBandOf(ch);
        ASSERT_TRUE(line != nullptr && band != nullptr);
        EXPECT_EQ(line->point1->valueAxis(), plot->YAxisOf(ch)) << ch;
        EXPECT_EQ(line->point2->valueAxis(), plot->YAxisOf(ch)) << ch;
        EXPECT_EQ(band->topLeft->valueAxis(), plot->YAxisOf(ch)) << ch;
        EXPECT_EQ(line->clipAxisRect(), plot->AxisRectOf(ch)) << ch;
        EXPECT_DOUBLE_EQ(line->point1->coords().y(), 3.0 + ch);
        EXPECT_DOUBLE_EQ(band->topLeft->coords().y(), 3.2 + ch);
        EXPECT_DOUBLE_EQ(band->bottomRight->coords().y(), 2.8 + ch);
    }
    // Removing the limits also deletes their items from the chart.
    plot->RemoveAllLimits();
    EXPECT_EQ(plot->LimitLineOf(2), nullptr);
    EXPECT_EQ(plot->Chart()->itemCount(), 0);
}

// Sparse region k spans 20k to 20k + 10 us, so the view 15..55 overlaps only the regions at 20 and
// 40. Views before 0, or after the last region ends at 99990, overlap none. A view over all 5000
// regions draws MaxRegionsPerChannel of them. Dense regions lie 5 us apart, so 2000 of them fall
// in the half-span margin that RegionRange adds before the view. Drawing must skip those and still
// reach the limit with regions inside the view.
TEST(Plot, RegionsAreDrawnOnlyWhereTheyOverlapTheView) {
    auto plot = ShownPlot(cqlmzyvPlot::Kind::Detail);
    plot->LayoutStackedAxes({true, false, false, false});
    cqlmzyvWaveFormAnalysis sparse, dense;
    sparse.ResetRegions();
    for (int k = 0; k < 5000; k++) // region k from 20k to 20k + 10 us
        sparse.AddRegion(u"1", 0xC0C0C0, 20.0 * k, 20.0 * k + 10, 5.5f, 6.5f);
    dense.ResetRegions();
    for (int k = 0; k < 20000; k++) // 5 us apart
        dense.AddRegion(u"1", 0xC0C0C0, 5.0 * k, 5.0 * k + 4, 5.5f, 6.5f);
    struct Case {
        const char* name;
        const cqlmzyvWaveFormAnalysis* decoder;
        double min, span;
        int drawn;
    } cases[] = {
        {"two in view", &sparse, 15, 40, 2},
        {"before every region", &sparse, -500, 100, 0},
        {"after every region", &sparse, 200000, 100, 0},
        {"many in view: at most the limit", &sparse, 0, 100000, cqlmzyvPlot::MaxRegionsPerChannel},
        // 2000 regions in the half view before it: they do not use up the limit.
        {"many just before the view", &dense, 40000, 20000, cqlmzyvPlot::MaxRegionsPerChannel},
    };
    for (const Case& c : cases) {
        plot->SetXRange(c.min, c.span);
        int first, last;
        // The same range selection the window uses; SetRegions receives its first and last
        // indices.
        cqlmzyvChartMath::RegionRange(*c.decoder, {plot->XMin(), plot->XSpan()}, first, last);
        plot->SetRegions(0, c.decoder, first, last);
        plot->Replot();
        EXPECT_EQ(plot->DrawnRegionCount(0), c.drawn) << c.name;
    }
    // After ClearRegions, no region is drawn.
    plot->ClearRegions();
    plot->Replot();
    EXPECT_EQ(plot->DrawnRegionCount(0), 0);
}

TEST(Plot, WindowCursorAndDetailViewSettleWithoutALoop) {
    auto overview = ShownPlot(cqlmzyvPlot::Kind::Overview, QSize(1000, 150));
    auto detail = ShownPlot(cqlmzyvPlot::Kind::Detail);
    // With the overview covering 0..1000, a pointer's percent is its time divided by 10.
    overview->SetXRange(0, 1000);
    overview->SetCursorVisible(true);
    int viewChanges = 0, cursorMoves = 0;
    // The window's wiring: each side follows the other.
    QObject::connect(detail.get(), &cqlmzyvPlot::viewChanged, [&](double min, double span) {
        viewChanges++;
        double p1, p2;
        cqlmzyvChartMath::CursorFromView(overview->XMin(), overview->XSpan(), {min, span}, p1, p2);
        // The counts below show that setting positions from code raises no cursorMoved. That is
        // what keeps the two handlers from feeding each other.
        overview->SetCursorPositions(p1, p2);
    });
    QObject::connect(overview.get(), &cqlmzyvPlot::cursorMoved, [&](int) {
        cursorMoves++;
        const cqlmzyvChartMath::View v = cqlmzyvChartMath::ViewFromCursor(
            overview->XMin(), overview->XSpan(), overview->CursorPosition(0), overview->CursorPosition(1));
        detail->SetXRange(v.Min, v.Span);
    });

    // The view 300..400, in an overview of 0..1000, puts the pointers at 30 and 40 percent.
    detail->SetXRange(300, 100);
    EXPECT_EQ(viewChanges, 1);
    EXPECT_EQ(cursorMoves, 0);
    EXPECT_DOUBLE_EQ(overview->CursorPosition(0), 30);
    EXPECT_DOUBLE_EQ(overview->CursorPosition(1), 40);
    detail->SetXRange(300, 100); // the same view again: nothing
    EXPECT_EQ(viewChanges, 1);

    // The user drags pointer 2 of the window cursor to the right.
    overview->Replot();
    QWidget* chart = overview->Chart();
    const QRect view = overview->DataViewRect();
    const int y = view.center().y();
    // Pointer 2 sits at 40 percent of the data view; the drag moves it 100 px to the right.
    const int x2 = int(view.left() + 0.40 * view.width());
    QTest::mousePress(chart, Qt::LeftButton, {}, QPoint(x2, y));
    QTest::mouseMove(chart, QPoint(x2 + 100, y));
    QTest::mouseRelease(chart, Qt::LeftButton, {}, QPoint(x2 + 100, y));
    EXPECT_EQ(cursorMoves, 1);
    // The drag moves the cursor once, which changes the detail view once. The SetCursorPositions
    // that follows raises no further cursorMoved.
    EXPECT_EQ(viewChanges, 2);
    EXPECT_NEAR(detail->XMin(), 300, 1e-9);
    // Pointer 1 is untouched, so Min stays at 300. The span grows by 100 px of overview time, 100
    // x 1000 / width.
    EXPECT_NEAR(detail->XSpan(), 100 + 100.0 * 1000 / view.width(), 1e-6);
    // Moving the cursor from the settled view changes nothing further.
    const double p2 = overview->CursorPosition(1);
    detail->SetXRange(detail->XMin(), detail->XSpan());
    EXPECT_EQ(viewChanges, 2);
    EXPECT_EQ(overview->CursorPosition(1), p2);
}

// The chart leaves wheel, double-click, right-click and key handling to the window and only emits
// signals. The wheel signal carries the delta, the data-view percent and the modifiers; a double
// click carries the time.
TEST(Plot, MouseWheelDoubleClickAndKeysReachTheWindow) {
    auto plot = ShownPlot(cqlmzyvPlot::Kind::Detail);
    plot->SetXRange(1000, 400);
    QWidget* chart = plot->Chart();
    const QRect view = plot->DataViewRect();
    QSignalSpy wheel(plot.get(), &cqlmzyvPlot::wheelOverDataView);
    QSignalSpy dataView(plot.get(), &cqlmzyvPlot::dataViewDoubleClicked);
    QSignalSpy cursor(plot.get(), &cqlmzyvPlot::dataCursorDoubleClicked);
    QSignalSpy keys(plot.get(), &cqlmzyvPlot::keyPressed);
    QSignalSpy pressed(plot.get(), &cqlmzyvPlot::mousePressed);

    const QPointF middle(view.left() + view.width() / 2.0, view.center().y());
    // A Ctrl wheel step of -120 at the middle of the data view.
    QWheelEvent e(middle, chart->mapToGlobal(middle), QPoint(), QPoint(0, -120), Qt::NoButton,
                  Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(chart, &e);
    ASSERT_EQ(wheel.count(), 1);
    EXPECT_EQ(wheel[0][0].toInt(), -120);
    // The middle is 50 percent, allowed half a percent for pixel rounding.
    EXPECT_NEAR(wheel[0][1].toDouble(), 50, 0.5);
    EXPECT_EQ(wheel[0][2].value<Qt::KeyboardModifiers>(), Qt::ControlModifier);

    const QPoint quarter(int(view.left() + 0.25 * view.width()), view.center().y());
    QTest::mouseDClick(chart, Qt::LeftButton, {}, quarter);
    ASSERT_EQ(dataView.count(), 1);
    // A quarter of the way into {1000, 400} is 1000 + 0.25 x 400 = 1100, allowed one pixel's worth
    // of time.
    EXPECT_NEAR(dataView[0][0].toDouble(), 1100, 400.0 / view.width());
    QTest::mouseClick(chart, Qt::RightButton, {}, quarter);
    ASSERT_EQ(pressed.count(), 1);
    // mousePressed carries the widget pixel where the button went down.
    EXPECT_EQ(pressed[0][0].toPoint(), quarter);

    plot->SetCursorVisible(true);
    plot->SetCursorPositions(25, 60);
    plot->Replot();
    // Two pixels from the pointer at 25 percent, the double click goes to the cursor instead, so
    // dataViewDoubleClicked stays at one.
    QTest::mouseDClick(chart, Qt::LeftButton, {}, quarter + QPoint(2, 0));
    EXPECT_EQ(cursor.count(), 1);
    EXPECT_EQ(dataView.count(), 1);

    QTest::keyClick(chart, Qt::Key_Space);
    ASSERT_EQ(keys.count(), 1);
    EXPECT_EQ(keys[0][0].toInt(), int(Qt::Key_Space));
}

// On a 0..200 view, pointers at 25 and 75 percent sit on times 50 and 150, so the X delta is 100.
// On the ramp, where value = time / 100, the DeltaY style measures 1.5 - 0.5 = 1.0. The ValueY
// style gives 0.5, the ramp's value at the first pointer.
TEST(Plot, CursorMeasuresAndItsHintFollowsItsSettings) {
    auto plot = ShownPlot(cqlmzyvPlot::Kind::Overview, QSize(800, 200));
    plot->SetXRange(0, 200);
    // A ramp: value = time / 100 volts.
    std::vector<stChartPoint> ramp;
    for (int i = 0; i <= 200; i++)
        ramp.push_back({double(i), i / 100.0});
    plot->SetChannelData(1, ramp);
    plot->SetCursorVisible(true);
    plot->SetCursorPositions(25, 75);
    plot->SetCursorChannel(1);
    EXPECT_DOUBLE_EQ(plot->CursorDeltaX(), 100);
    plot->SetCursorStyle(cqlmzyvPlot::CursorStyle::DeltaY);
    EXPECT_NEAR(plot->CursorDeltaY(), 1.0, 1e-12);
    plot->SetCursorStyle(cqlmzyvPlot::CursorStyle::ValueY);
    EXPECT_NEAR(plot->CursorDeltaY(), 0.5, 1e-12);

    plot->SetCursorStyle(cqlmzyvPlot::CursorStyle::DeltaX);
    plot->SetCursorHintText([&] { return QString::number(plot->CursorDeltaX()); });
    plot->Replot();
    EXPECT_FALSE(plot->CursorHintShown()); // the overview shows its hint only while dragging
    const QRect view = plot->DataViewRect();
    const QPoint p1(int(view.left() + 0.25 * view.width()), view.center().y());
    // Pressing near pointer 1 starts a drag, which shows the hint until the button is released.
    QTest::mousePress(plot->Chart(), Qt::LeftButton, {}, p1);
    EXPECT_TRUE(plot->CursorHintShown());
    QTest::mouseRelease(plot->Chart(), Qt::LeftButton, {}, p1);
    EXPECT_FALSE(plot->CursorHintShown());
    // With hiding on release turned off, the hint stays up after a replot.
    plot->SetCursorHintHiddenOnRelease(false);
    plot->Replot();
    EXPECT_TRUE(plot->CursorHintShown());
    // An empty hint text keeps the hint hidden even where it would otherwise show.
    plot->SetCursorHintText([] { return QString(); });
    plot->Replot();
    EXPECT_FALSE(plot->CursorHintShown());
}

// Channel A holds 100000 samples of 0.1 us, that is 10000 us, while B holds only 30000, that is
// 3000 us; both share one time axis. Filling at 1000 columns must give columns without markers for
// the whole trace, and markers on A for narrow views. B must draw nothing beyond its own last
// sample.
TEST(Plot, DetailFillClampsEachChannelToItsOwnSamplesAndSwitchesMarkers) {
    cqlmzyvWaveForm a, b;
    BusTrace(a, 100000, 0.1, 10, 1);
    BusTrace(b, 30000, 0.1, 10, 2); // B ends long before A
    cqlmzyvMinMaxPyramid pa, pb;
    ASSERT_TRUE(pa.Build(a));
    ASSERT_TRUE(pb.Build(b));
    auto plot = ShownPlot(cqlmzyvPlot::Kind::Detail);
    plot->LayoutStackedAxes({true, true, false, false});
    struct Case {
        double min, span;
        bool markersA, bDrawn;
    } cases[] = {
        {0, 10000, false, true}, // whole trace: columns
        {2900, 50, true, true},  // 50 us (500 samples + margins) around the end of B
        {5000, 50, true, false}, // beyond B's samples: B draws nothing
        {9999, 2, true, false},  // a few samples at A's end
    };
    for (const Case& c : cases) {
        plot->SetXRange(c.min, c.span);
        plot->FillDetailWindow({&a, &b, nullptr, nullptr}, {&pa, &pb, nullptr, nullptr}, 1000);
        const int na = plot->ChannelPointCount(0), nb = plot->ChannelPointCount(1);
        EXPECT_GT(na, 0) << c.min;
        // At most two points per column, plus one.
        EXPECT_LE(na, 2 * 1000 + 1) << c.min;
        EXPECT_EQ(nb > 0, c.bDrawn) << c.min;
        EXPECT_EQ(plot->Chart()->graph(0)->scatterStyle().shape() != QCPScatterStyle::ssNone, c.markersA)
            << c.min;
        if (nb > 0) {
            // B's last drawn key must not pass the time of its last sample, whatever range A's
            // samples cover.
            auto last = plot->Chart()->graph(1)->data()->constEnd() - 1;
            EXPECT_LE(last->key, b.TimeAt(b.SampleCount() - 1)) << c.min;
        }
    }
    // A channel not in use is left empty.
    b.InUse = false;
    plot->FillDetailWindow({&a, &b, nullptr, nullptr}, {&pa, &pb, nullptr, nullptr}, 1000);
    EXPECT_EQ(plot->ChannelPointCount(1), 0);
}

// The overview's toolbar is hidden and holds only Save As Picture; the detail toolbar is shown and
// adds the two zoom buttons before it.
TEST(Plot, MarksWatermarkAndToolbar) {
    auto overview = ShownPlot(cqlmzyvPlot::Kind::Overview, QSize(800, 150));
    EXPECT_FALSE(overview->ToolBar()->isVisible());
    ASSERT_EQ(overview->ToolBar()->actions().size(), 1);
    EXPECT_EQ(overview->ToolBar()->actions()[0]->text(), QString("Save As Picture"));
    const int a = overview->AddMark(100, "T1", QColor(0, 128, 0), QColor(0, 128, 0));
    const int b = overview->AddMark(300, "T2", QColor(0, 128, 0), QColor(0, 128, 0));
    overview->MoveMark(a, 150);
    EXPECT_EQ(overview->MarkTime(a), 150);
    EXPECT_EQ(overview->MarkText(b), QString("T2"));
    overview->AddWatermark("Morvane");
    // Two marks and one watermark are expected to make five chart items.
    EXPECT_EQ(overview->Chart()->itemCount(), 5);
    // RemoveAllAnnotations clears the marks, their items and the watermark text.
    overview->RemoveAllAnnotations();
    EXPECT_EQ(overview->Chart()->itemCount(), 0);
    EXPECT_EQ(overview->MarkCount(), 0);
    EXPECT_TRUE(overview->WatermarkText().isEmpty());

    auto detail = ShownPlot(cqlmzyvPlot::Kind::Detail);
    EXPECT_TRUE(detail->ToolBar()->isVisible());
    QSignalSpy in(detail.get(), &cqlmzyvPlot::zoomInClicked), out(detail.get(), &cqlmzyvPlot::zoomOutClicked);
    QStringList hints;
    for (QAction* act : detail->ToolBar()->actions())
        hints << act->toolTip();
    EXPECT_EQ(hints, (QStringList{"Zoom In Time Axis", "Zoom Out Time Axis", "Save As Picture"}));
    const double min = detail->XMin(), span = detail->XSpan();
    // The zoom buttons only emit their signals and leave the range unchanged.
    detail->ToolBar()->actions()[0]->trigger();
    detail->ToolBar()->actions()[1]->trigger();
    EXPECT_EQ(in.count(), 1);
    EXPECT_EQ(out.count(), 1);
    EXPECT_EQ(detail->XMin(), min); // the buttons leave the zoom to the window
    EXPECT_EQ(detail->XSpan(), span);

    FakeServices fake;
    // Install routes dialogs and messages to the fake until Install(nullptr) at the end.
    cqlmzyvUiServices::Install(&fake);
    fake.SavePath = QString(MORVANE_BINARY_DIR) + "/chart-save-test.jpg";
    QFile::remove(fake.SavePath);
    // Saving with a path writes a picture that QImage can read back.
    detail->ToolBar()->actions()[2]->trigger();
    EXPECT_TRUE(QFileInfo(fake.SavePath).size() > 0);
    EXPECT_EQ(QImage(fake.SavePath).format() != QImage::Format_Invalid, true);
    fake.SavePath = QString(); // cancelled: nothing written, nothing said
    detail->ToolBar()->actions()[2]->trigger();
    fake.SavePath = "/nonexistent-folder/picture.png";
    // A folder that does not exist makes the save fail, and the failure is reported with one
    // message. The cancelled save before it added none.
    detail->ToolBar()->actions()[2]->trigger();
    EXPECT_EQ(fake.Messages, 1);
    cqlmzyvUiServices::Install(nullptr);
}

// A detail chart and an overview of two decoded bus channels, written to the
// build folder for a look and checked for being drawn at all.
TEST(Plot, ScreenshotOfDecodedChannels) {
    cqlmzyvWaveForm a, b;
    BusTrace(a, 50000, 0.1, 10, 1); // 5 ms at 10 MS/s, 100 kbit/s
    BusTrace(b, 50000, 0.1, 20, 7); // 50 kbit/s
    cqlmzyvMinMaxPyramid pa, pb;
    ASSERT_TRUE(pa.Build(a));
    ASSERT_TRUE(pb.Build(b));

    // Regions as the decoders lay them: bits in a band above the trace,
    // fields in a band above the bits.
    cqlmzyvWaveFormAnalysis da, db;
    // decorate cycles through eight fields, each with a width in bits. Every field gets one region
    // in the 6.8..7.8 V band; the CRC field, index 5, gets a second colour. Then every bit of the
    // field gets one region in the 5.6..6.6 V band. A bit's text is its level at the bit's middle,
    // 1 above 2.5 V. The exception is every 17th bit starting from bit 5, which is labelled S in
    // its own colour. The loop stops once a field would start at or past the trace's last time.
    auto decorate = [](cqlmzyvWaveFormAnalysis& d, const cqlmzyvWaveForm& t, double bitTime) {
        d.ResetRegions();
        const char16_t* fields[] = {u"SOF",       u"ID: 123", u"RTR", u"DLC: 8", u"Data: 55 AA 01 02",
                                    u"CRC: 1A2B", u"ACK",     u"EOF"};
        const int widths[] = {1, 11, 1, 4, 32, 15, 2, 7};
        double start = 0;
        int bit = 0;
        for (int f = 0; start < t.GetMaxTime(); f = (f + 1) % 8) {
            const double end = start + widths[f] * bitTime;
            d.AddRegion(fields[f], f == 5 ? 0x0000FF : 0xC00000, start, end, 6.8f, 7.8f);
            for (int k = 0; k < widths[f]; k++, bit++) {
                const double s = start + k * bitTime;
                // The sample index of the bit's middle is clamped to the last sample, for fields
                // that run past the end of the trace.
                const bool high =
                    t.ValueAt(std::min(t.SampleCount() - 1, int((s + bitTime / 2) / t.TimeStep))) > 2.5;
                d.AddRegion(bit % 17 == 5 ? u"S" : (high ? u"1" : u"0"), bit % 17 == 5 ? 0x00E0E0 : 0xC0C0C0,
                            s, s + bitTime, 5.6f, 6.6f);
            }
            start = end;
        }
    };
    decorate(da, a, 10);
    decorate(db, b, 20);

    auto detail = ShownPlot(cqlmzyvPlot::Kind::Detail, QSize(1400, 700));
    detail->BeginUpdate();
    detail->LayoutStackedAxes({true, true, false, false});
    const cqlmzyvWaveForm* traces[] = {&a, &b};
    for (int ch = 0; ch < 2; ch++) {
        double min, span;
        // rerange is true, so the axis arguments of 0 do not matter and the computed range is
        // always set.
        cqlmzyvChartMath::ChannelYRange(traces[ch]->GetMinValue(), traces[ch]->GetMaxValue(), true, 0, 0, min,
                                        span);
        detail->SetYRange(ch, min, span);
        detail->AddThresholdLimits(ch, 3.2, 2.8, 3.0);
    }
    // The view 180..600 us holds 42 bits of A and 21 of B, which is what the region counts below
    // rely on.
    detail->SetXRange(180, 420);
    detail->FillDetailWindow({&a, &b, nullptr, nullptr}, {&pa, &pb, nullptr, nullptr}, detail->ScreenWidth());
    const cqlmzyvWaveFormAnalysis* decoders[] = {&da, &db};
    for (int ch = 0; ch < 2; ch++) {
        int first, last;
        cqlmzyvChartMath::RegionRange(*decoders[ch], {detail->XMin(), detail->XSpan()}, first, last);
        detail->SetRegions(ch, decoders[ch], first, last);
    }
    detail->AddMark(250, "Trig", QColor(128, 0, 128), QColor(128, 0, 128));
    detail->SetCursorVisible(true);
    detail->SetCursorHintFont(14, false);
    detail->SetCursorPositions(30, 55);
    detail->SetCursorHintText([&] {
        return QString::fromUtf16(
            cqlmzyvChartMath::DetailCursorHint(0, detail->CursorDeltaX(), 0, 0, 0, nullptr).c_str());
    });
    detail->EndUpdate();
    EXPECT_GT(detail->DrawnRegionCount(0), 40);
    EXPECT_GT(detail->DrawnRegionCount(1), 20);

    auto overview = ShownPlot(cqlmzyvPlot::Kind::Overview, QSize(1400, 140));
    overview->FillWholeTraces({&a, &b, nullptr, nullptr}, {&pa, &pb, nullptr, nullptr},
                              overview->ScreenWidth());
    double p1, p2;
    // The overview's window cursor is placed over the detail's view with the same conversion the
    // window uses.
    cqlmzyvChartMath::CursorFromView(overview->XMin(), overview->XSpan(), {detail->XMin(), detail->XSpan()},
                                     p1, p2);
    overview->SetCursorVisible(true);
    overview->SetCursorPointerWidth(3);
    overview->SetCursorPositions(p1, p2);
    overview->AddWatermark("Morvane");
    overview->AddMark(1200, "T1", QColor(0, 128, 0), QColor(0, 128, 0));
    overview->AddMark(3400, "T2", QColor(0, 128, 0), QColor(0, 128, 0));
    overview->Replot();

    struct Shot {
        QWidget* widget;
        const char* file;
    } shots[] = {{detail.get(), "chart-detail.png"}, {overview.get(), "chart-overview.png"}};
    for (const Shot& s : shots) {
        // grab renders each widget as it is shown, and the picture is saved in the build folder
        // for inspection.
        const QImage img = s.widget->grab().toImage();
        const QString path = QDir(MORVANE_BINARY_DIR).filePath(s.file);
        ASSERT_TRUE(img.save(path)) << s.file;
        QSet<QRgb> colours;
        int blue = 0;
        // Every second pixel is sampled in each direction. A drawn chart must show more than 12
        // colours and over 50 pure blue pixels, which the failure message ties to channel A's
        // trace.
        for (int y = 0; y < img.height(); y += 2)
            for (int x = 0; x < img.width(); x += 2) {
                const QRgb c = img.pixel(x, y);
                colours.insert(c);
                blue += c == qRgb(0, 0, 255);
            }
        EXPECT_GT(colours.size(), 12) << s.file;
        EXPECT_GT(blue, 50) << s.file << ": channel A's trace";
    }
}
