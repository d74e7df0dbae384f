#pragma once

#include "EventNodeData.h"

class cqlmString;
class cqlmzyvMorvaneApp;

// The time spans that centre the charts on an event or on one field of it.
class cqlmzyvEventSpans {
public:
    // The detail chart's X range and the two cursor pointers (percent of the
    // view) for a span: the span plus 15 % of it on either side.
    struct View {
        double Minimum = 0;
        double Span = 0;
        double Pointer1 = 0;
        double Pointer2 = 0;
    };

    // The whole frame of a frame row [start, end]; false for a child row or a
    // row without a frame.
    static bool FrameSpan(const cqlmzyvMorvaneApp& app, const EventNodeData& row, double& a, double& b);
    // The span chosen by the header of a clicked column ("T-IFS" the gap,
    // "ErCnt" the errors, "WrnCnt" the warnings, "ID" the identifier, any
    // other the sub-item of that name), the whole frame where the field is
    // not there; ordered a <= b. False as FrameSpan.
    static bool ColumnSpan(const cqlmzyvMorvaneApp& app, const EventNodeData& row, const cqlmString& header,
                           double& a, double& b);
    // The view for [a, b]; false (nothing to do) when a or b is 0.
    static bool CentreView(double a, double b, View& view);
};
