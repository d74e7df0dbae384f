/*
 * Checks the pure view arithmetic behind the charts: paging, wheel and button zoom, panning,
 * centring, converting between the overview's window cursor in percent and the detail view, and
 * choosing sample and region index ranges. It also covers Y ranges and the texts of cursor hints
 * and axis labels. Each test builds a View of Min and Span, calls one cqlmzyvChartMath function
 * and compares the result, exactly or nearly, with numbers worked by hand. Tests share no state;
 * waveform and analysis objects are built locally in each.
 */
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>

#include "cqlmzyvChartMath.h"
#include "cqlmzyvWaveForm.h"
#include "cqlmzyvWaveFormAnalysis.h"

using View = cqlmzyvChartMath::View;

namespace {

// Converts the library's string type so that expected texts can be compared as UTF-8 std::string.
std::string U8(const cqlmString& s) {
    return s.ToUtf8();
}

// Prefix that the expected microsecond texts below carry before the unit.
const std::string kMicro = "\xC2\xB5"; // U+00B5 in UTF-8

} // namespace

// The trace runs from -10 to 1000. A page moves the view by one whole span and is clamped so that
// neither end leaves the trace. For {900, 80} a plain page would end at 1060, so Min becomes 1000
// - 80 = 920. For {30, 50} it would start at -20, so Min becomes -10.
TEST(ChartMath, PagingStopsExactlyAtTraceAsEnds) {
    struct Case {
        const char* name;
        bool right;
        View view;
        double expectedMin;
    } cases[] = {
        {"right in the middle", true, {100, 50}, 150},
        {"right near the end: window end on A's last time", true, {900, 80}, 920},
        {"right at the end stays", true, {920, 80}, 920},
        {"left in the middle", false, {500, 100}, 400},
        {"left near the start: window start on A's first time", false, {30, 50}, -10},
        {"left at the start stays", false, {-10, 50}, -10},
    };
    for (const Case& c : cases) {
        View v = c.view;
        if (c.right)
            cqlmzyvChartMath::PageRight(v, -10, 1000);
        else
            cqlmzyvChartMath::PageLeft(v, -10, 1000);
        EXPECT_DOUBLE_EQ(v.Min, c.expectedMin) << c.name;
        // Paging never changes the span, even when it is clamped.
        EXPECT_EQ(v.Span, c.view.Span) << c.name;
    }
}

// Wheel zoom scales the span by 0.8 for a positive step and 1.2 for a negative one; a zero delta
// is expected to act like a positive one. The time at the mouse's percent of the view stays put:
// at 50 percent of {1000, 400} that time is 1200, and the new span of 320 puts Min at 1200 - 160 =
// 1040.
TEST(ChartMath, WheelKeepsTheTimeUnderTheMouse) {
    struct Case {
        int delta;
        double percent;
        double spanFactor;
    } cases[] = {{120, 50, 0.8}, {-120, 50, 1.2}, {120, 10, 0.8}, {-120, 99.5, 1.2}, {0, 0, 0.8}};
    for (const Case& c : cases) {
        View v{1000, 400};
        // The time under the mouse before the zoom, where percent runs from 0 to 100 across the
        // view.
        const double under = v.Min + v.Span * c.percent * 0.01;
        ASSERT_TRUE(cqlmzyvChartMath::Wheel(v, c.delta, c.percent, false)) << c.percent;
        EXPECT_DOUBLE_EQ(v.Span, 400 * c.spanFactor) << c.delta << " at " << c.percent;
        // Recomputing the same percent on the new view must land on the same time.
        EXPECT_NEAR(v.Min + v.Span * c.percent * 0.01, under, 1e-9) << c.delta << " at " << c.percent;
    }
}

// With Ctrl held, the wheel pans by a tenth of the span, 40 for a span of 400, and back again.
// Percents outside the half-open range from 0 to below 100, including 100 itself and NaN, return
// false and leave the view alone.
TEST(ChartMath, WheelWithCtrlPansAndOutsideTheViewIsIgnored) {
    View v{1000, 400};
    ASSERT_TRUE(cqlmzyvChartMath::Wheel(v, 120, 30, true));
    EXPECT_EQ(v, (View{1040, 400}));
    ASSERT_TRUE(cqlmzyvChartMath::Wheel(v, -120, 30, true));
    EXPECT_EQ(v, (View{1000, 400}));
    for (double p : {-0.01, 100.0, 250.0, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_FALSE(cqlmzyvChartMath::Wheel(v, 120, p, false)) << p;
        EXPECT_EQ(v, (View{1000, 400})) << p;
    }
}

// The overview wheel uses the same 0.8 and 1.2 factors but zooms about the view's centre, 1200
// here: a span of 400 becomes 320, then 384.
TEST(ChartMath, OverviewWheelZoomsAboutTheCentre) {
    View v{1000, 400};
    cqlmzyvChartMath::OverviewWheel(v, 120, false);
    EXPECT_DOUBLE_EQ(v.Span, 320);
    EXPECT_DOUBLE_EQ(v.Min + v.Span / 2, 1200);
    cqlmzyvChartMath::OverviewWheel(v, -120, false);
    EXPECT_DOUBLE_EQ(v.Span, 384);
    EXPECT_DOUBLE_EQ(v.Min + v.Span / 2, 1200);
}

// Zoom In multiplies the span by 0.6 and Zoom Out by 1.4, both about the centre. A span of 1000
// becomes 600, then 840, and the centre stays at -250 + 500 = 250 throughout.
TEST(ChartMath, ZoomButtonsKeepTheCentreAndNeverReachAZeroSpan) {
    View v{-250, 1000};
    cqlmzyvChartMath::ZoomIn(v);
    EXPECT_DOUBLE_EQ(v.Span, 600);
    EXPECT_DOUBLE_EQ(v.Min + v.Span / 2, 250);
    cqlmzyvChartMath::ZoomOut(v);
    EXPECT_DOUBLE_EQ(v.Span, 840);
    EXPECT_DOUBLE_EQ(v.Min + v.Span / 2, 250);

    // Zooming in without end stops at the minimum span, centre still in place.
    for (int i = 0; i < 200; i++)
        cqlmzyvChartMath::ZoomIn(v);
    // Repeated zoom-ins would shrink the span towards nothing; it is held at MinimumSpan instead.
    EXPECT_GE(v.Span, cqlmzyvChartMath::MinimumSpan);
    // The span must still be large enough to change Min when added to it, and not be lost to
    // rounding.
    EXPECT_GT(v.Min + v.Span, v.Min);
    EXPECT_NEAR(v.Min + v.Span / 2, 250, 1e-9);
    // Wheel zoom at an off-centre percent must respect the same floor.
    for (int i = 0; i < 200; i++)
        ASSERT_TRUE(cqlmzyvChartMath::Wheel(v, 120, 37, false));
    EXPECT_GE(v.Span, cqlmzyvChartMath::MinimumSpan);
}

// The frame gets a view 1.3 times its width with 15 percent margins. The frame 100..200 gives a
// span of 130 and a Min of 85. The pointers then land at (100 - 85) / 130 and (200 - 85) / 130 of
// the view, in percent.
TEST(ChartMath, CentreOnSpanShowsItWithMarginsAndSurvivesZeroWidth) {
    View v{0, 10};
    double p1 = -1, p2 = -1;
    ASSERT_TRUE(cqlmzyvChartMath::CentreOnSpan(100, 200, v, p1, p2));
    EXPECT_DOUBLE_EQ(v.Min, 85);
    EXPECT_DOUBLE_EQ(v.Span, 130);
    EXPECT_NEAR(p1, 15 / 1.3, 1e-9);
    EXPECT_NEAR(p2, 115 / 1.3, 1e-9);

    // A frame of zero width (start = end) gets the minimum span about its time.
    ASSERT_TRUE(cqlmzyvChartMath::CentreOnSpan(500, 500, v, p1, p2));
    EXPECT_GE(v.Span, cqlmzyvChartMath::MinimumSpan);
    EXPECT_NEAR(v.Min + v.Span / 2, 500, 1e-9);
    // A zero-width frame must not divide by zero; both pointers fall on the centre, at 50 percent.
    EXPECT_TRUE(std::isfinite(p1) && std::isfinite(p2));
    EXPECT_NEAR(p1, 50, 1e-6);
    EXPECT_NEAR(p2, 50, 1e-6);

    // No span recorded: nothing changes.
    View before = v;
    // A start or end of 0 counts as unrecorded: the call returns false and the view stays as it
    // was.
    EXPECT_FALSE(cqlmzyvChartMath::CentreOnSpan(0, 200, v, p1, p2));
    EXPECT_FALSE(cqlmzyvChartMath::CentreOnSpan(100, 0, v, p1, p2));
    EXPECT_EQ(v, before);
}

// Pointers are percents of an overview that starts at -100 and spans 1000. The view {150, 250}
// gives (150 + 100) / 1000 = 25 and (400 + 100) / 1000 = 50, and ViewFromCursor turns these back
// into the view.
TEST(ChartMath, WindowCursorAndDetailViewConvertBothWays) {
    double p1, p2;
    cqlmzyvChartMath::CursorFromView(-100, 1000, View{150, 250}, p1, p2);
    EXPECT_DOUBLE_EQ(p1, 25);
    EXPECT_DOUBLE_EQ(p2, 50);
    EXPECT_EQ(cqlmzyvChartMath::ViewFromCursor(-100, 1000, p1, p2), (View{150, 250}));
    // Pointers in either order give the same view.
    EXPECT_EQ(cqlmzyvChartMath::ViewFromCursor(-100, 1000, p2, p1), (View{150, 250}));
    // Pointers on top of each other: a minimum span, not zero.
    EXPECT_GE(cqlmzyvChartMath::ViewFromCursor(-100, 1000, 40, 40).Span, cqlmzyvChartMath::MinimumSpan);
    // An overview without a span puts the pointers at the ends.
    cqlmzyvChartMath::CursorFromView(0, 0, View{150, 250}, p1, p2);
    // A zero overview span cannot be divided by, so the pointers go to 0 and 100.
    EXPECT_EQ(p1, 0);
    EXPECT_EQ(p2, 100);
}

// Centring keeps the span and puts the clicked time in the middle: 1000 - 200 / 2 = 900.
TEST(ChartMath, DoubleClickCentresTheView) {
    View v{0, 200};
    cqlmzyvChartMath::CentreOn(v, 1000);
    EXPECT_EQ(v, (View{900, 200}));
}

TEST(ChartMath, SampleAndRegionRangesOfAView) {
    cqlmzyvWaveForm t;
    t.StorageMode = cqlmzyvWaveForm::ModeSamples;
    t.TimeStep = 1;
    // Both outputs start at -5, so the checks prove that each one is written.
    int start = -5, end = -5;
    cqlmzyvChartMath::SampleRange(t, 10, 20, start, end); // empty trace: -1 counts as 0
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 0);
    ASSERT_TRUE(t.ResizeSamples(1000));
    // With a TimeStep of 1, sample indices equal times, so times 100..250 give indices 100..250.
    cqlmzyvChartMath::SampleRange(t, 100, 250, start, end);
    EXPECT_EQ(start, 100);
    EXPECT_EQ(end, 250);

    cqlmzyvWaveFormAnalysis d;
    d.ResetRegions();
    // One hundred regions, one every 20 with a width of 10, covering 0 to 1990.
    for (int k = 0; k < 100; k++)
        d.AddRegion(u"x", 0, 20.0 * k, 20.0 * k + 10, 5, 6);
    int first = -1, last = -1;
    // View [1000, 1100]: regions from 950 to 1150 are visited.
    cqlmzyvChartMath::RegionRange(d, View{1000, 100}, first, last);
    EXPECT_LE(d.GetRegion(first)->EndTime(), 950 + 20);
    EXPECT_GE(d.GetRegion(first)->EndTime(), 950 - 20);
    EXPECT_LE(d.GetRegion(last)->StartTime(), 1150 + 20);
    EXPECT_GE(d.GetRegion(last)->StartTime(), 1150 - 20);
}

// ChannelYRange leaves room below and above the trace. For 0..5, a range of 5, Min is 0 - 0.5 x 5
// = -2.5 and the span is 2.5 x 5 = 12.5, so the axis tops out at 10. Without rerange, it returns
// true only when the current axis fails to cover -2.5..10. In every case, min and span are filled
// with the computed range. A flat trace is given a range of 1 V.
TEST(ChartMath, YRangesOfTheCharts) {
    struct Case {
        double lo, hi;
        bool rerange;
        double axisMin, axisSpan;
        bool set;
        double min, span;
    } cases[] = {
        {0, 5, true, -2.5, 12.5, true, -2.5, 12.5}, // requested: always set
        {0, 5, false, -3, 20, false, -2.5, 12.5},   // the axis holds it already
        {0, 5, false, -2, 20, true, -2.5, 12.5},    // axis minimum too high
        {0, 5, false, -3, 10, true, -2.5, 12.5},    // axis span too small
        {2, 2, false, 0, 0, true, 1.5, 2.5},        // flat trace: one volt of room, never a zero span
    };
    for (const Case& c : cases) {
        double min, span;
        EXPECT_EQ(cqlmzyvChartMath::ChannelYRange(c.lo, c.hi, c.rerange, c.axisMin, c.axisSpan, min, span),
                  c.set)
            << c.lo << ".." << c.hi << " axis " << c.axisMin << "+" << c.axisSpan;
        EXPECT_DOUBLE_EQ(min, c.min);
        EXPECT_DOUBLE_EQ(span, c.span);
    }

    // Overview: minimum met so far, span from each channel's maximum at that minimum.
    cqlmzyvWaveForm a, b;
    // Channel a runs from 1 to 4 and b from -1 to 2; the null middle entry is skipped.
    a.Points.SetSize(2, false);
    a.Points.data[0] = {0, 1.0f, 0};
    a.Points.data[1] = {1, 4.0f, 0};
    b.Points.SetSize(2, false);
    b.Points.data[0] = {0, -1.0f, 0};
    b.Points.data[1] = {1, 2.0f, 0};
    const cqlmzyvWaveForm* traces[] = {&a, nullptr, &b};
    double min, span;
    cqlmzyvChartMath::OverviewYRange(traces, 3, min, span);
    EXPECT_DOUBLE_EQ(min, -1);
    EXPECT_DOUBLE_EQ(span, 4.5); // max((4 - 1) x 1.5, (2 - -1) x 1.5)
    const cqlmzyvWaveForm* none[] = {nullptr};
    // Even with no trace at all, the span still comes out positive.
    cqlmzyvChartMath::OverviewYRange(none, 1, min, span);
    EXPECT_GT(span, 0);
}

// The low 16 bits of mode pick the measure, and the bits above pick the channel, shown as ChA for
// 0 up to ChD for 3. Times are in microseconds and are shown in ms, us or ns with three decimals.
// Frequency is 1 / dx, so 100 us gives 10 kHz and a dx of 0 gives Invalid. Mode 3 divides dx by
// the decoder's BitTime, 35 / 10 = 3.5, and leaves the number out when there is no decoder or the
// BitTime is zero. In mode 5, the expected 25.000 equals the frame's 10 us over the pointers' 40
// us. Mode 6 yields an empty text.
TEST(ChartMath, CursorHintTexts) {
    cqlmzyvWaveFormAnalysis bits; // bit time 10 us; one frame from 10 to 20 us
    bits.BitTime = 10;
    cqlmzyvWaveFormAnalysisResult* frame = bits.AppendResult();
    frame->Kind = cqlmzyvWaveFormAnalysisResult::KindFrame;
    frame->StartTime = 10;
    frame->EndTime = 20;
    cqlmzyvWaveFormAnalysis noBitTime;
    noBitTime.BitTime = 0;

    struct Case {
        int mode;
        double dx, dy, t1, t2;
        const cqlmzyvWaveFormAnalysis* decoder;
        std::string text;
    } cases[] = {
        {0, 1500, 0, 0, 0, nullptr, "1.500 ms"},
        {0, 2.5, 0, 0, 0, nullptr, "2.500 " + kMicro + "s"},
        {0, -0.004, 0, 0, 0, nullptr, "-4.000 ns"},
        {1, 0, 0.0125, 0, 0, nullptr, "12.500 mV"},
        {1, 0, 0, 0, 0, nullptr, "0.000 V"},
        {2, 0, 0, 0, 0, nullptr, "Invalid"},
        {2, 100, 0, 0, 0, nullptr, "10.000 kHz"},
        {2, -100, 0, 0, 0, nullptr, "-10.000 kHz"},
        {(1 << 16) | 3, 35, 0, 0, 0, &bits, "3.500 bits ChB"},
        {(1 << 16) | 3, 35, 0, 0, 0, &noBitTime, " bits ChB"},
        {(3 << 16) | 3, 35, 0, 0, 0, nullptr, " bits ChD"},
        {(2 << 16) | 4, 0, 2.5, 0, 0, nullptr, "2.500 V ChC"},
        {(0 << 16) | 5, 0, 0, 0, 40, &bits, "25.000 ChA %"},
        {(0 << 16) | 5, 0, 0, 40, 0, &bits, "25.000 ChA %"}, // pointers in either order
        {(1 << 16) | 5, 0, 0, 0, 0, &bits, "0.000 ChB %"},   // both pointers at one time
        {6, 1, 1, 0, 0, &bits, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(U8(cqlmzyvChartMath::DetailCursorHint(c.mode, c.dx, c.dy, c.t1, c.t2, c.decoder)), c.text)
            << "mode " << c.mode;

    // The overview hint shows a single time and names no channel.
    EXPECT_EQ(U8(cqlmzyvChartMath::OverviewCursorHint(250)), "250.000 " + kMicro + "s");
}

TEST(ChartMath, TimeDifferenceAndAxisLabelTexts) {
    EXPECT_EQ(U8(cqlmzyvChartMath::TimeDifferenceText(false, 0, true, 5)), "Not Set");
    EXPECT_EQ(U8(cqlmzyvChartMath::TimeDifferenceText(true, 5, false, 0)), "Not Set");
    EXPECT_EQ(U8(cqlmzyvChartMath::TimeDifferenceText(true, 100, true, 350)), "250.000000 " + kMicro + "s");
    EXPECT_EQ(U8(cqlmzyvChartMath::TimeDifferenceText(true, 350, true, 100)), "-250.000000 " + kMicro + "s");
    EXPECT_EQ(U8(cqlmzyvChartMath::TimeDifferenceText(true, 7, true, 7)), "0.000000 s");

    EXPECT_EQ(U8(cqlmzyvChartMath::DetailTimeLabel(1500)), "1.500 ms");
    EXPECT_EQ(U8(cqlmzyvChartMath::DetailTimeLabel(0)), "0.000 s");
    EXPECT_EQ(U8(cqlmzyvChartMath::DetailTimeLabel(2e6)), "2.000 s");
    EXPECT_EQ(U8(cqlmzyvChartMath::DetailVoltageLabel(3.3)), "3.30 V");
    EXPECT_EQ(U8(cqlmzyvChartMath::DetailVoltageLabel(-0.25)), "-250.00 mV");
}
