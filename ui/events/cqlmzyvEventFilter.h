#pragma once

#include <cstdint>

#include "EventNodeData.h"
#include "cqlmDynamicArrayTemplate.h"
#include "cqlmString.h"

class cqlmzyvEventRows;
class cqlmzyvMorvaneApp;
class cqlmzyvWaveFormAnalysisResult;

// Where a row sits in the event list: a frame row (Child -1) or one of its
// children. Row -1: no row.
struct cqlmzyvEventPosition {
    int Row = -1;
    int Child = -1;
    bool operator==(const cqlmzyvEventPosition&) const = default;
};

// The event filter: a comma-separated conjunction of terms typed by the user,
// each testing one column of a frame by a number comparison or a wildcard
// pattern; the first term tests the column chosen as event kind.
class cqlmzyvEventFilter {
public:
    // Operator codes.
    static constexpr int OpPattern = 0;
    static constexpr int OpEqual = 1;
    static constexpr int OpGreater = 2;
    static constexpr int OpLess = 3;
    static constexpr int OpGreaterEqual = 4;
    static constexpr int OpLessEqual = 5;
    static constexpr int OpRange = 6;
    // Column codes.
    static constexpr int ColumnIFS = 0;
    static constexpr int ColumnErrors = 1;
    static constexpr int ColumnWarnings = 2;
    static constexpr int ColumnId = 3;
    static constexpr int ColumnNode = 4;
    static constexpr int ColumnSubItem = 5;

    // The texts the filter is parsed from: the filter line and the chosen
    // event kind. Setting them asks for a new parse before the next paint.
    void SetTexts(const cqlmString& filterText, const cqlmString& eventKindText);
    // ParseEventFilter of the texts held.
    bool ParseCurrent();
    // The parse the list paint does: when FilterReparse is set, clears it and
    // parses the texts held into FilterInForce. Returns FilterInForce.
    bool InForceForPaint();

    // Parses the filter line F with the event kind K. False, with the terms
    // of the last filter left as they are, when F holds no filter (empty or
    // "<filter>" in any case once trimmed).
    bool ParseEventFilter(const cqlmString& filterText, const cqlmString& eventKindText);
    // The number (or range) of term i from its value text: hexadecimal when
    // it holds a "$".
    void ParseFilterValue(int term, int op, const cqlmString& value);
    // Every term passes on the frame, read with the channel's decoder.
    bool EventMatchesFilter(const cqlmzyvMorvaneApp& app, const cqlmzyvWaveFormAnalysisResult& frame,
                            int channel);
    bool CompareFilterValue(int term, int op, double x) const;
    // The row's frame (the parent frame of a child row) passes; rows without
    // a frame pass.
    bool NodePassesFilter(const cqlmzyvMorvaneApp& app, const EventNodeData& row);
    // Some frame of some channel decoder passes the filter of the texts held;
    // true without decoders or without a filter.
    bool AnyEventMatchesFilter(const cqlmzyvMorvaneApp& app);

    // Next-event navigation from the selected row (Row -1: none) over the
    // rows: steps sibling by sibling, wrapping to the first (last) frame row,
    // to a row passing the filter of the texts held, at most as many steps as
    // the list has nodes. False when there is nothing to select (empty list).
    // focus tells whether the row reached is also to be focused (not when
    // nothing was selected and the first row was chosen).
    bool FindMatchingEvent(const cqlmzyvMorvaneApp& app, const cqlmzyvEventRows& rows,
                           const cqlmzyvEventPosition& selected, bool backwards,
                           cqlmzyvEventPosition& reached, bool& focus);

    int TermCount() const { return FilterOperators.GetCount(); }

    // The parsed terms, one entry each.
    cqlmDynamicArrayTemplate<int> FilterOperators;
    cqlmDynamicArrayTemplate<int> FilterColumns;
    cqlmDynamicArrayTemplate<cqlmString> FilterPatterns;
    cqlmDynamicArrayTemplate<cqlmString> FilterColumnNames; // upper case, decoder-column terms
    cqlmDynamicArrayTemplate<double> FilterLow;
    cqlmDynamicArrayTemplate<double> FilterHigh;
    cqlmDynamicArrayTemplate<cqlmString> FilterRowTexts; // scratch: the row's text being matched

    bool FilterReparse = true;  // the texts changed since the last paint's parse
    bool FilterInForce = false; // the last paint's parse found a filter

private:
    bool TermPasses(int term, const cqlmzyvWaveFormAnalysisResult& frame, const cqlmzyvMorvaneApp& app,
                    int channel);

    cqlmString m_filterText;
    cqlmString m_eventKindText;
};
