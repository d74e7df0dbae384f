/*
 * Parses the filter line into parallel per-term arrays, tests frames against every term, and
 * drives next-event navigation. SetTexts stores the texts and marks them for a reparse.
 * ParseEventFilter splits the line on commas and fills FilterOperators, FilterColumns,
 * FilterPatterns, FilterColumnNames, FilterLow and FilterHigh, one entry per term. TermPasses
 * reads one column of a frame either as a number for the comparison operators or as text for a
 * wildcard pattern. FindMatchingEvent walks the rows sibling by sibling, wrapping around, until a
 * row passes.
 */
#include "cqlmzyvEventFilter.h"

#include "cqlmStringArray.h"
#include "cqlmzyvEventCells.h"
#include "cqlmzyvEventRows.h"
#include "cqlmzyvMorvaneApp.h"

namespace {

// Operators as typed, in the order they are tried, with their codes.
const struct {
    const char16_t* text;
    int code;
} kOperators[] = {
    {u"= ", cqlmzyvEventFilter::OpEqual},        {u"> ", cqlmzyvEventFilter::OpGreater},
    {u"< ", cqlmzyvEventFilter::OpLess},         {u"{}", cqlmzyvEventFilter::OpRange},
    {u">=", cqlmzyvEventFilter::OpGreaterEqual}, {u"<=", cqlmzyvEventFilter::OpLessEqual},
};

// Expects an upper-cased name; any header outside these five, TStart and TWidth included, is read
// as a decoder sub-item.
int ColumnCode(const cqlmString& upperName) {
    if (upperName == u"T-IFS")
        return cqlmzyvEventFilter::ColumnIFS;
    if (upperName == u"ERCNT")
        return cqlmzyvEventFilter::ColumnErrors;
    if (upperName == u"WRNCNT")
        return cqlmzyvEventFilter::ColumnWarnings;
    if (upperName == u"ID")
        return cqlmzyvEventFilter::ColumnId;
    if (upperName == u"NODE")
        return cqlmzyvEventFilter::ColumnNode;
    return cqlmzyvEventFilter::ColumnSubItem;
}

// A number as typed: hexadecimal when hex (every "$" dropped), else decimal.
double ReadNumber(const cqlmString& text, bool hex) {
    if (!hex)
        return text.ToDouble();
    cqlmString digits(text);
    digits.RemoveChar(u'$');
    // "$1F" loses its "$" and is read as the hexadecimal 1F.
    return digits.HexToUInt();
}

} // namespace

void cqlmzyvEventFilter::SetTexts(const cqlmString& filterText, const cqlmString& eventKindText) {
    m_filterText = filterText;
    m_eventKindText = eventKindText;
    FilterReparse = true;
}

bool cqlmzyvEventFilter::ParseCurrent() {
    return ParseEventFilter(m_filterText, m_eventKindText);
}

bool cqlmzyvEventFilter::InForceForPaint() {
    if (FilterReparse) {
        FilterReparse = false;
        FilterInForce = ParseCurrent();
    }
    return FilterInForce;
}

bool cqlmzyvEventFilter::ParseEventFilter(const cqlmString& filterText, const cqlmString& eventKindText) {
    cqlmString text(filterText);
    text.Trim();
    cqlmString lower(text);
    lower.ToLower();
    // An empty line or the "<filter>" placeholder yields no filter, and the old term arrays are
    // left as they were.
    if (text.IsEmpty() || lower == u"<filter>")
        return false;

    cqlmStringArray terms;
    terms.Split(text.c_str(), u",", false);
    const int n = terms.Count();
    FilterOperators.SetSize(n, false);
    FilterColumns.SetSize(n, false);
    FilterPatterns.SetSize(n, false);
    FilterColumnNames.SetSize(n, false);
    FilterLow.SetSize(n, false);
    FilterHigh.SetSize(n, false);
    FilterRowTexts.SetSize(n, false);
    if (FilterOperators.GetCount() != n || FilterColumns.GetCount() != n || FilterPatterns.GetCount() != n ||
        FilterColumnNames.GetCount() != n || FilterLow.GetCount() != n || FilterHigh.GetCount() != n ||
        FilterRowTexts.GetCount() != n) {
        // No memory for the terms: no filter rather than a partial one.
        FilterOperators.Clear();
        return false;
    }

    cqlmString column, value;
    for (int i = 0; i < n; ++i) {
        const cqlmString& term = *terms.Get(i);
        if (i == 0) {
            // The first term is all value; its column is the event kind.
            column = eventKindText == u"Frame or Symbol" ? cqlmString(u"ID") : eventKindText;
            value = term;
        } else {
            // Later terms are "column value": for "ErCnt > 0" the blank at 5 gives column "ErCnt"
            // and value "> 0". A term without a blank uses the whole term as both column and
            // value.
            const int blank = term.Find(0, u" ");
            column = term;
            value = term;
            if (blank >= 0) {
                column.Left(blank);
                value.Mid(blank + 1, value.Length() - blank - 1);
                if (blank + 1 >= term.Length())
                    value.Set(u"");
            }
        }
        column.ToUpper();

        int op = OpPattern;
        // An operator is only taken when something follows it; a value of two characters or fewer
        // is always a pattern.
        if (value.Length() > 2) {
            for (const auto& o : kOperators) {
                if (value.CompareAt(o.text, 0, true)) {
                    op = o.code;
                    break;
                }
            }
        }
        if (op != OpPattern) {
            // "= ", "> ", "< " are followed by the number; the two-character
            // operators by a blank and then the number.
            const int drop = op <= OpLess ? 2 : 3;
            value.Right(value.Length() > drop ? value.Length() - drop : 0);
        }

        FilterOperators.data[i] = op;
        FilterColumns.data[i] = ColumnCode(column);
        // Only sub-item terms keep their column name, which TermPasses uses to look up the
        // sub-item on each frame.
        FilterColumnNames.data[i] = FilterColumns.data[i] == ColumnSubItem ? column : cqlmString();
        FilterPatterns.data[i].Set(u"");
        FilterLow.data[i] = 0;
        FilterHigh.data[i] = 0;
        if (op == OpPattern) {
            FilterPatterns.data[i] = value;
            FilterPatterns.data[i].MakeWildcardPattern();
        } else if (FilterColumns.data[i] != ColumnNode) {
            ParseFilterValue(i, op, value);
        }
    }
    return true;
}

void cqlmzyvEventFilter::ParseFilterValue(int term, int op, const cqlmString& value) {
    if (term < 0 || term >= FilterLow.GetCount() || term >= FilterHigh.GetCount())
        return;
    // One "$" anywhere makes every number of the value hexadecimal, so "$10-$20" reads both bounds
    // as hex.
    const bool hex = value.Find(0, u"$") >= 0;
    FilterLow.data[term] = ReadNumber(value, hex);
    if (op != OpRange)
        return;
    cqlmStringArray parts;
    // For "3-7" the split gives low 3 and high 7, and the range includes both bounds.
    parts.Split(value.c_str(), u"-", false);
    if (parts.Count() == 2) {
        FilterLow.data[term] = ReadNumber(*parts.Get(0), hex);
        FilterHigh.data[term] = ReadNumber(*parts.Get(1), hex);
    } else {
        // A range that is not two numbers (one number, a negative bound)
        // matches the one number read.
        FilterHigh.data[term] = FilterLow.data[term];
    }
}

bool cqlmzyvEventFilter::CompareFilterValue(int term, int op, double x) const {
    const double low = FilterLow.data[term];
    switch (op) {
    case OpEqual:
        return x == low;
    case OpGreater:
        return x > low;
    case OpLess:
        return x < low;
    case OpGreaterEqual:
        return x >= low;
    case OpLessEqual:
        return x <= low;
    case OpRange:
        return low <= x && x <= FilterHigh.data[term];
    default:
        return false;
    }
}

bool cqlmzyvEventFilter::TermPasses(int term, const cqlmzyvWaveFormAnalysisResult& frame,
                                    const cqlmzyvMorvaneApp& app, int channel) {
    const int op = FilterOperators.data[term];
    const bool pattern = op == OpPattern;
    // The row's text for a pattern term is built in this per-term scratch string, overwriting its
    // previous contents.
    cqlmString& text = FilterRowTexts.data[term];
    double x = 0;
    switch (FilterColumns.data[term]) {
    case ColumnIFS:
        // A frame without a gap fails every T-IFS term, whether pattern or number.
        if (!frame.HasGap)
            return false;
        x = frame.GapLength;
        if (pattern)
            cqlmzyvEventCells::FormatListTime(frame.GapLength, text);
        break;
    case ColumnErrors:
        x = frame.ErrorCount;
        if (pattern)
            text = frame.ErrorCount;
        break;
    case ColumnWarnings:
        x = frame.WarningCount;
        if (pattern)
            text = frame.WarningCount;
        break;
    case ColumnId: {
        // Numeric id terms compare the id as unsigned. A pattern term matches against the hex id
        // followed by a blank and the database name when the decoder of that channel has one.
        x = static_cast<uint32_t>(frame.MessageId);
        if (pattern) {
            text.SetHex(static_cast<uint32_t>(frame.MessageId));
            const cqlmzyvWaveFormAnalysis* decoder = app.ChannelDecoders.Item(channel);
            if (const cqlmzyvMorvaneBasicDBItem* record =
                    decoder ? cqlmzyvEventCells::DatabaseRecord(*decoder, frame) : nullptr) {
                text += u" ";
                text += record->Name;
            }
        }
        break;
    }
    case ColumnNode: {
        if (!pattern)
            return false; // a node has no number
        const cqlmzyvWaveFormAnalysis* decoder = app.ChannelDecoders.Item(channel);
        const cqlmzyvMorvaneBasicDBItem* record =
            decoder ? cqlmzyvEventCells::DatabaseRecord(*decoder, frame) : nullptr;
        if (record)
            text = record->Node;
        else
            text.Set(u"");
        break;
    }
    default: {
        const cqlmzyvWaveFormAnalysisResultSubItem* s =
            frame.FindSubItemNoCase(FilterColumnNames.data[term].c_str());
        // A frame without the named sub-item fails the term.
        if (s == nullptr)
            return false;
        x = s->Value;
        if (pattern)
            s->GetText(text);
        break;
    }
    }
    if (!pattern)
        return CompareFilterValue(term, op, x);
    return text.WildcardMatch(FilterPatterns.data[term]);
}

bool cqlmzyvEventFilter::EventMatchesFilter(const cqlmzyvMorvaneApp& app,
                                            const cqlmzyvWaveFormAnalysisResult& frame, int channel) {
    const int n = TermCount();
    // Without parsed terms no frame passes.
    if (n == 0)
        return false;
    for (int i = 0; i < n; ++i) {
        if (!TermPasses(i, frame, app, channel))
            return false;
    }
    return true;
}

bool cqlmzyvEventFilter::NodePassesFilter(const cqlmzyvMorvaneApp& app, const EventNodeData& row) {
    const cqlmzyvWaveFormAnalysisResult* frame = row.Frame(app);
    // The filter is applied to the row's frame, which is the parent frame for child rows.
    return frame == nullptr || EventMatchesFilter(app, *frame, row.Channel);
}

bool cqlmzyvEventFilter::AnyEventMatchesFilter(const cqlmzyvMorvaneApp& app) {
    // With no decoders or no filter, this reports a match, so callers treat that case as
    // unfiltered.
    if (app.ChannelDecoders.IsEmpty() || !ParseCurrent())
        return true;
    for (int c = 0; c < app.ChannelDecoders.Count(); ++c) {
        const cqlmzyvWaveFormAnalysis* d = app.ChannelDecoders.Item(c);
        for (int i = 0; i < d->Results.Count(); ++i) {
            const cqlmzyvWaveFormAnalysisResult* r = d->Results.Item(i);
            // Only results of frame kind are tested; c is the channel, used for the database
            // lookup.
            if (r->Kind == cqlmzyvWaveFormAnalysisResult::KindFrame && EventMatchesFilter(app, *r, c))
                return true;
        }
    }
    return false;
}

bool cqlmzyvEventFilter::FindMatchingEvent(const cqlmzyvMorvaneApp& app, const cqlmzyvEventRows& rows,
                                           const cqlmzyvEventPosition& selected, bool backwards,
                                           cqlmzyvEventPosition& reached, bool& focus) {
    const bool inForce = ParseCurrent();
    const int count = rows.Count();
    // With no valid selection, the first row is chosen without focus, or false is returned when
    // the list is empty.
    if (selected.Row < 0 || selected.Row >= count) {
        if (count == 0)
            return false;
        reached = {0, -1};
        focus = false;
        return true;
    }
    focus = true;
    const int64_t nodes = rows.NodeCount();
    cqlmzyvEventPosition s = selected;
    // The loop is bounded by the node count, so it ends even when no row passes; reached is then
    // the last node stepped to.
    for (int64_t step = 0; step < nodes; ++step) {
        bool sibling;
        if (s.Child >= 0) {
            const int children = cqlmzyvEventRows::ChildCount(app, rows.Row(s.Row));
            // Among children the step stays within the frame's children; stepping past the last
            // child (or before the first) counts as no sibling.
            sibling = backwards ? s.Child > 0 && s.Child - 1 < children : s.Child + 1 < children;
            if (sibling)
                s.Child += backwards ? -1 : 1;
        } else {
            sibling = backwards ? s.Row > 0 : s.Row + 1 < count;
            if (sibling)
                s.Row += backwards ? -1 : 1;
        }
        if (!sibling) {
            if (nodes <= 1) {
                // Nowhere to go: the first row.
                reached = {0, -1};
                return true;
            }
            // With no sibling left, the walk wraps to the last frame row when going backwards, or
            // the first when going forward.
            s = {backwards ? count - 1 : 0, -1};
        }
        if (!inForce || NodePassesFilter(app, rows.Row(s.Row)))
            break;
    }
    reached = s;
    return true;
}
