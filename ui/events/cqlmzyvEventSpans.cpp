/*
 * Turns an event row into the time span the charts centre on, and that span into the detail
 * chart's view. FrameSpan is the base: ColumnSpan starts from the whole frame and narrows it to
 * the clicked field when the frame has one. CentreView then widens the result by 15 % on each side
 * and puts the two pointers at its ends.
 */
#include "cqlmzyvEventSpans.h"

#include <utility>

#include "cqlmzyvMorvaneApp.h"

bool cqlmzyvEventSpans::FrameSpan(const cqlmzyvMorvaneApp& app, const EventNodeData& row, double& a,
                                  double& b) {
    const cqlmzyvWaveFormAnalysisResult* r = row.Frame(app);
    if (r == nullptr || row.IsChild())
        return false;
    a = r->StartTime;
    b = r->EndTime;
    return true;
}

bool cqlmzyvEventSpans::ColumnSpan(const cqlmzyvMorvaneApp& app, const EventNodeData& row,
                                   const cqlmString& header, double& a, double& b) {
    if (!FrameSpan(app, row, a, b))
        return false;
    const cqlmzyvWaveFormAnalysisResult* r = row.Frame(app);
    if (header == u"T-IFS") {
        if (r->HasGap)
            a = r->GapPreviousEnd, b = r->GapFrameStart;
    } else if (header == u"ErCnt") {
        if (r->ErrorCount != 0)
            a = r->ErrorStart, b = r->ErrorEnd;
    } else if (header == u"WrnCnt") {
        if (r->WarningCount != 0)
            a = r->WarningStart, b = r->WarningEnd;
    } else if (header == u"ID") {
        a = r->IdStart, b = r->IdEnd;
    } else if (const cqlmzyvWaveFormAnalysisResultSubItem* s = r->FindSubItem(header.c_str())) {
        a = s->StartTime, b = s->EndTime;
    }
    // A field whose end lies before its start is returned in order, so CentreView always gets a
    // width of 0 or more.
    if (b < a)
        std::swap(a, b);
    return true;
}

bool cqlmzyvEventSpans::CentreView(double a, double b, View& view) {
    if (a == 0 || b == 0)
        return false;
    const double w = b - a;
    // Example: a = 100 and b = 200 give w = 100, Minimum 85 and Span 130, so the pointers land at
    // 15 and (200 - 85) * 100 / 130 ≈ 88.5 percent. When a == b, Span is 0 and both pointers are
    // set to 0 instead of dividing.
    view.Minimum = a - 0.15 * w;
    view.Span = 1.3 * w;
    view.Pointer1 = view.Span != 0 ? (a - view.Minimum) * 100 / view.Span : 0;
    view.Pointer2 = view.Span != 0 ? (b - view.Minimum) * 100 / view.Span : 0;
    return true;
}
