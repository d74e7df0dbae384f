#pragma once

#include "cqlmString.h"

class cqlmzyvWaveForm;
class cqlmzyvWaveFormAnalysis;

// The arithmetic of the two charts, kept apart from the widgets so that it is
// tested without a window: the detail view (a time window in microseconds)
// moved by the window cursor, the wheel, paging, double-clicks and the zoom
// buttons; the window cursor's pointers from the view; the sample and region
// index ranges a refresh draws; and the texts of the hints, axis labels and
// the time-mark difference.
//
// A view never gets a span below MinimumSpan (nor one that is not a number):
// every step that would shrink it to zero or less stops there, so that nothing
// later divides by a zero span.
class cqlmzyvChartMath {
public:
    // Microseconds: one picosecond, far below any sample interval.
    static constexpr double MinimumSpan = 1e-6;

    struct View {
        double Min = 0;  // microseconds
        double Span = 0; // microseconds, >= MinimumSpan once it went through this class
        bool operator==(const View&) const = default;
    };

    // The span kept at least MinimumSpan, and large enough that min + span
    // still differs from min at the given time.
    static double ClampSpan(double span, double around);

    // Window cursor from the detail view: pointer percents of the overview's
    // X span. An overview without a positive span gives 0 and 100.
    static void CursorFromView(double overviewMin, double overviewSpan, const View& detail, double& pointer1,
                               double& pointer2);
    // Detail view from the window cursor's pointers, in either order.
    static View ViewFromCursor(double overviewMin, double overviewSpan, double pointer1, double pointer2);
    // Time of a pointer at percent position of an axis.
    static double PointerTime(double axisMin, double axisSpan, double percent) {
        return percent * axisSpan * 0.01 + axisMin;
    }

    // Wheel over the detail data view at percent across it. False (view
    // unchanged) unless 0 <= percent < 100. Ctrl pans by a tenth of the span;
    // otherwise a forward turn shrinks the span to 0.8 and a backward turn
    // grows it to 1.2, the time under the mouse staying in place.
    static bool Wheel(View& view, int delta, double percent, bool ctrl);
    // Wheel over the overview: the same steps about the detail view's centre.
    static void OverviewWheel(View& view, int delta, bool ctrl);

    // Paging by one span, stopping with the window's end at trace A's last
    // time (right) or its start at A's first time (left).
    static void PageRight(View& view, double aMinTime, double aMaxTime);
    static void PageLeft(View& view, double aMinTime, double aMaxTime);

    // Double-click: the view centred on time t, span kept.
    static void CentreOn(View& view, double t);

    // Zoom buttons: span x 0.6 (in) or x 1.4 (out), the view's centre kept.
    static void ZoomIn(View& view);
    static void ZoomOut(View& view);

    // The view showing [a, b] with 15 % of its width on each side, and the
    // detail cursor's pointers (percent of the new view) at a and b. False,
    // nothing set, when a or b is 0 (no span recorded). A width below the
    // minimum is widened about its centre.
    static bool CentreOnSpan(double a, double b, View& view, double& pointer1, double& pointer2);

    // Sample indices [start, end] of trace A that cover [lo, hi]; -1 from the
    // search counts as 0. start > end means nothing to draw.
    static void SampleRange(const cqlmzyvWaveForm& traceA, double lo, double hi, int& start, int& end);
    // Region indices first..last of a decoder worth visiting for a detail view:
    // the regions met from half a span before it to half a span after it.
    static void RegionRange(const cqlmzyvWaveFormAnalysis& decoder, const View& view, int& first, int& last);

    // Y range of the overview over its traces (null entries skipped): the
    // smallest value met so far as the minimum and the largest of
    // (maximum - that minimum) x 1.5 as the span. A flat or empty set of
    // traces gets a span of 1 V.
    static void OverviewYRange(const cqlmzyvWaveForm* const traces[], int count, double& min, double& span);
    // Y range of one detail channel from its trace's extremes: the trace in
    // the lower part of the axis, room above for the decoded-bit bands. True
    // when the axis (axisMin, axisSpan) is to be set to (min, span): always on
    // a requested re-range, else only when the axis does not hold it already.
    static bool ChannelYRange(double traceMin, double traceMax, bool rerange, double axisMin, double axisSpan,
                              double& min, double& span);

    // Cursor modes: 0 delta time, 1 delta volts, 2 frequency; for channel c
    // (0 = A) c x 65536 + 3 delta bits, + 4 volts, + 5 bus use.
    static int ModeKind(int mode) { return mode & 0xFFFF; }
    static int ModeChannel(int mode) { return (mode >> 16) & 0xFFFF; }

    // The detail cursor's hint for a mode: dx the pointers' time difference
    // (microseconds), dy the Y measurement (volts), t1 and t2 the pointers'
    // times; decoder is the mode channel's decoder (may be null). Empty for a
    // mode that is none of the above.
    static cqlmString DetailCursorHint(int mode, double dx, double dy, double t1, double t2,
                                       const cqlmzyvWaveFormAnalysis* decoder);
    // The overview cursor's hint: the detail window's width.
    static cqlmString OverviewCursorHint(double dx);
    // The A-to-B time difference, or "Not Set" unless both marks are set.
    static cqlmString TimeDifferenceText(bool aSet, double aTime, bool bSet, double bTime);

    // Detail chart axis labels: microseconds shown in seconds, volts.
    static cqlmString DetailTimeLabel(double microseconds);
    static cqlmString DetailVoltageLabel(double volts);
};
