/*
 * Computes chart view changes and hint texts without any widget. Every step that sets a new span
 * passes it through ClampSpan, so later divisions by the span stay finite. Pointer percents and
 * views convert both ways through PointerTime and CursorFromView. The range helpers map a view to
 * sample or region indices with the trace's and the decoder's own searches. The text helpers scale
 * microseconds by 1e-6 before formatting in seconds.
 */
#include "cqlmzyvChartMath.h"

#include <algorithm>
#include <cmath>

#include "cqlmzyvWaveForm.h"
#include "cqlmzyvWaveFormAnalysis.h"

// Example: with around at 1e9 microseconds the floor is max(1e-6, 1e-3) = 1e-3, so a span of 1e-5
// comes back as 1e-3.
double cqlmzyvChartMath::ClampSpan(double span, double around) {
    // Relative floor: well above the spacing of doubles near the view's times.
    double floor = std::max(MinimumSpan, std::fabs(around) * 1e-12);
    // An infinite or NaN time would make the relative floor meaningless, so only the absolute
    // minimum applies.
    if (!std::isfinite(around))
        floor = MinimumSpan;
    return span >= floor ? span : floor; // also catches a span that is not a number
}

void cqlmzyvChartMath::CursorFromView(double overviewMin, double overviewSpan, const View& detail,
                                      double& pointer1, double& pointer2) {
    // Written as !(x > 0) so that a NaN span takes this branch too.
    if (!(overviewSpan > 0)) {
        pointer1 = 0;
        pointer2 = 100;
        return;
    }
    // Example: an overview of 0 + 1000 with a detail view of Min 200, Span 100 gives pointers 20
    // and 30.
    pointer1 = (detail.Min - overviewMin) * 100 / overviewSpan;
    pointer2 = (detail.Min + detail.Span - overviewMin) * 100 / overviewSpan;
}

cqlmzyvChartMath::View cqlmzyvChartMath::ViewFromCursor(double overviewMin, double overviewSpan,
                                                        double pointer1, double pointer2) {
    double t1 = PointerTime(overviewMin, overviewSpan, pointer1);
    double t2 = PointerTime(overviewMin, overviewSpan, pointer2);
    View v;
    // Pointers may come in either order: 30 and 10 over 0 + 1000 give Min 100 and Span 200.
    if (t1 < t2) {
        v.Min = t1;
        v.Span = t2 - t1;
    } else {
        v.Min = t2;
        v.Span = t1 - t2;
    }
    v.Span = ClampSpan(v.Span, v.Min);
    return v;
}

bool cqlmzyvChartMath::Wheel(View& view, int delta, double percent, bool ctrl) {
    // The negated form also rejects a NaN percent.
    if (!(percent >= 0 && percent < 100))
        return false;
    const double m = view.Min, s = view.Span;
    if (ctrl) {
        view.Min = delta >= 0 ? m + 0.1 * s : m - 0.1 * s;
        return true;
    }
    // Example: for a view of 0 + 100 and percent 25, t is 25. A forward turn gives span 80 and Min
    // 25 - 20 = 5, so time 25 still sits at 25 % of the view.
    const double t = s * percent * 0.01 + m; // the time under the mouse
    double s2 = delta >= 0 ? s - 0.2 * s : s + 0.2 * s;
    s2 = ClampSpan(s2, t);
    view.Span = s2;
    view.Min = t - s2 * percent * 0.01;
    return true;
}

void cqlmzyvChartMath::OverviewWheel(View& view, int delta, bool ctrl) {
    const double m = view.Min, s = view.Span;
    if (ctrl) {
        view.Min = delta >= 0 ? m + 0.1 * s : m - 0.1 * s;
        return;
    }
    const double centre = m + 0.5 * s;
    const double s2 = ClampSpan(delta >= 0 ? s - 0.2 * s : s + 0.2 * s, centre);
    view.Span = s2;
    view.Min = centre - 0.5 * s2;
}

void cqlmzyvChartMath::PageRight(View& view, double /*aMinTime*/, double aMaxTime) {
    const double candidate = view.Min + view.Span;
    // Example: Min 0, Span 100, aMaxTime 250. The first page gives Min 100. The next candidate,
    // 200, would end at 300, so Min becomes 150.
    view.Min = candidate + view.Span < aMaxTime ? candidate : aMaxTime - view.Span;
}

void cqlmzyvChartMath::PageLeft(View& view, double aMinTime, double /*aMaxTime*/) {
    const double candidate = view.Min - view.Span;
    // The left page stops with the view's start at aMinTime.
    view.Min = candidate < aMinTime ? aMinTime : candidate;
}

void cqlmzyvChartMath::CentreOn(View& view, double t) {
    view.Min = t - 0.5 * view.Span;
}

namespace {

// Example: a view of 0 + 100 zoomed in by 0.6 gets Span 60 and Min 20, keeping its centre at 50.
void ZoomAboutCentre(cqlmzyvChartMath::View& view, double factor) {
    const double centre = view.Min + 0.5 * view.Span;
    view.Span = cqlmzyvChartMath::ClampSpan(view.Span * factor, centre);
    view.Min = centre - 0.5 * view.Span;
}

} // namespace

void cqlmzyvChartMath::ZoomIn(View& view) {
    ZoomAboutCentre(view, 0.6);
}
void cqlmzyvChartMath::ZoomOut(View& view) {
    ZoomAboutCentre(view, 1.4);
}

bool cqlmzyvChartMath::CentreOnSpan(double a, double b, View& view, double& pointer1, double& pointer2) {
    if (a == 0 || b == 0)
        return false;
    double w = b - a;
    const double centre = a + 0.5 * w;
    const double span = ClampSpan(1.3 * w, centre);
    // Example: a = 100 and b = 200 give w 100, span 130, Min 150 - 65 = 85, and pointers of about
    // 11.5 and 88.5. When b < a, w is negative, the clamp lifts span to its floor, and w = span /
    // 1.3 makes Min = centre - span / 2.
    if (span > 1.3 * w) // too narrow (or reversed): widen about the centre
        w = span / 1.3;
    view.Span = span;
    view.Min = centre - 0.65 * w;
    pointer1 = (a - view.Min) * 100 / view.Span;
    pointer2 = (b - view.Min) * 100 / view.Span;
    return true;
}

void cqlmzyvChartMath::SampleRange(const cqlmzyvWaveForm& traceA, double lo, double hi, int& start,
                                   int& end) {
    // Both indices come from the trace's own time search, and a result of -1 is raised to 0.
    end = std::max(traceA.FindIndexAtTime(hi), 0);
    start = std::max(traceA.FindIndexAtTime(lo), 0);
}

void cqlmzyvChartMath::RegionRange(const cqlmzyvWaveFormAnalysis& decoder, const View& view, int& first,
                                   int& last) {
    // Example: Min 1000 and Span 200 search from 900 to 1300, so regions that straddle the view's
    // edges are visited.
    const double lo = view.Min - 0.5 * view.Span;
    const double hi = view.Min + 1.5 * view.Span;
    last = std::max(decoder.FindRegionByStart(hi), 0);
    first = std::max(decoder.FindRegionByEnd(lo), 0);
}

void cqlmzyvChartMath::OverviewYRange(const cqlmzyvWaveForm* const traces[], int count, double& min,
                                      double& span) {
    bool any = false;
    double m = 0, s = 0;
    // Example: one trace from -1 to 3 V gives min -1 and span (3 - (-1)) x 1.5 = 6. Each span term
    // uses the minimum reached so far, so a later trace with a lower minimum does not widen the
    // earlier terms.
    for (int k = 0; k < count; k++) {
        const cqlmzyvWaveForm* t = traces[k];
        if (t == nullptr || t->SampleCount() == 0)
            continue;
        const double lo = t->GetMinValue();
        if (!any || lo < m)
            m = lo;
        any = true;
        s = std::max(s, (t->GetMaxValue() - m) * 1.5);
    }
    min = m;
    // With no usable trace s stays 0, so the span falls back to 1 and min stays 0.
    span = s > 0 ? s : 1.0;
}

bool cqlmzyvChartMath::ChannelYRange(double traceMin, double traceMax, bool rerange, double axisMin,
                                     double axisSpan, double& min, double& span) {
    double d = traceMax - traceMin;
    if (!(d > 0))
        d = 1.0; // a flat trace: one volt of room, never a zero span
    // Example: a trace from 0 to 5 V gives min -2.5 and span 12.5, so the trace fills 20 % to 60 %
    // of the axis and the top 40 % is free.
    min = traceMin - 0.5 * d;
    span = 2.5 * d;
    // Returns true unless the axis already starts at or below min and is at least span wide.
    return rerange || !(axisMin <= min && span <= axisSpan);
}

namespace {

cqlmString Engineering(double value, const char16_t* pattern, const char16_t* unit) {
    cqlmString s;
    s.FormatEngineering(value, cqlmString(pattern), cqlmString(unit), false);
    return s;
}

void AppendLetter(cqlmString& s, int channel) {
    const char16_t letter[2] = {char16_t(u'A' + channel), 0};
    s += letter;
}

} // namespace

cqlmString cqlmzyvChartMath::DetailCursorHint(int mode, double dx, double dy, double t1, double t2,
                                              const cqlmzyvWaveFormAnalysis* decoder) {
    // Example: mode (1 << 16) | 3 gives channel 1, letter B, and kind 3.
    const int c = ModeChannel(mode);
    cqlmString s;
    switch (ModeKind(mode)) {
    case 0:
        return Engineering(dx * 1e-6, u"0.000", u"s");
    case 1:
        return Engineering(dy, u"0.000", u"V");
    case 2: {
        // dx is the period in microseconds: 1000 gives f = 1e-3 s and a result of 1000 Hz.
        const double f = dx * 1e-6;
        if (f == 0)
            return cqlmString(u"Invalid");
        return Engineering(1 / f, u"0.000", u"Hz");
    }
    case 3:
        // Shows dx divided by BitTime, both in the same unit: 50 and 10 give 5 bits. Without a
        // decoder or a positive BitTime the number is left out and only the suffix appears.
        if (decoder != nullptr && decoder->BitTime > 0)
            s.FormatDoubleLike(dx / decoder->BitTime, cqlmString(u"0.000"));
        s += u" bits Ch";
        AppendLetter(s, c);
        return s;
    case 4:
        s = Engineering(dy, u"0.000", u"V");
        s += u" Ch";
        AppendLetter(s, c);
        return s;
    case 5:
        if (decoder != nullptr)
            s.FormatDoubleLike(decoder->GetBusLoad(std::min(t1, t2), std::max(t1, t2)), cqlmString(u"0.000"));
        s += u" Ch";
        AppendLetter(s, c);
        s += u" %";
        return s;
    default:
        return s;
    }
}

cqlmString cqlmzyvChartMath::OverviewCursorHint(double dx) {
    return Engineering(dx * 1e-6, u"0.000", u"s");
}

cqlmString cqlmzyvChartMath::TimeDifferenceText(bool aSet, double aTime, bool bSet, double bTime) {
    if (!aSet || !bSet)
        return cqlmString(u"Not Set");
    // B minus A: marks at 10 and 35 microseconds give 25e-6 s, shown with six decimals.
    return Engineering((bTime - aTime) * 1e-6, u"0.000000", u"s");
}

cqlmString cqlmzyvChartMath::DetailTimeLabel(double microseconds) {
    return Engineering(microseconds * 1e-6, u"0.000", u"s");
}

cqlmString cqlmzyvChartMath::DetailVoltageLabel(double volts) {
    return Engineering(volts, u"0.00", u"V");
}
