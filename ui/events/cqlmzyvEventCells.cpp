/*
 * Builds the text and image of each event-list cell, and the text export of the whole list, from
 * the frames that the application's channel decoders hold. Every entry point first resolves a row
 * to its frame and decoder through EventNodeData::Frame and gives an empty text when that fails.
 * The on-screen cells format times through FormatListTime and add database names. The export
 * instead writes raw numbers, maps each header once to an ExportColumn and runs the rows through
 * the event filter. DatabaseRecord is shared with the filter code for ID and Node lookups.
 */
#include "cqlmzyvEventCells.h"

#include <string>
#include <vector>

#include "cqlmzyvEventColumns.h"
#include "cqlmzyvEventFilter.h"
#include "cqlmzyvEventRows.h"
#include "cqlmzyvMorvaneApp.h"
#include "cqlmzyvWaveFormAnalysisFlexRayDecode.h"

namespace {

// FlexRay reports its wakeup and collision-avoidance symbols as rows with
// these ids, beyond the 11-bit frame ids; other buses may use the same
// numbers for ordinary frames.
const char16_t* FlexRaySymbolName(const cqlmzyvWaveFormAnalysis& decoder,
                                  const cqlmzyvWaveFormAnalysisResult& frame) {
    // The cast is the bus test: for any other decoder type this returns null, so ids 0x800 and
    // 0x801 are shown as ordinary hex ids.
    if (dynamic_cast<const cqlmzyvWaveFormAnalysisFlexRayDecode*>(&decoder) == nullptr)
        return nullptr;
    if (frame.MessageId == 0x800)
        return u"Wakeup";
    if (frame.MessageId == 0x801)
        return u"Collision Avoidance Symbol (CAS)";
    return nullptr;
}

// The list passes false so a zero count shows as 0; the export passes true so a zero count leaves
// its cell empty.
void SetCount(cqlmString& out, int count, bool emptyWhenZero) {
    if (emptyWhenZero && count == 0)
        out.Set(u"");
    else
        out = count;
}

} // namespace

const cqlmzyvMorvaneBasicDBItem*
cqlmzyvEventCells::DatabaseRecord(const cqlmzyvWaveFormAnalysis& decoder,
                                  const cqlmzyvWaveFormAnalysisResult& frame) {
    // A negative index means the frame has no record; the upper bound guards a database that holds
    // fewer rows than the index.
    if (decoder.Database == nullptr || frame.DatabaseIndex < 0 ||
        frame.DatabaseIndex >= decoder.Database->GetCount())
        return nullptr;
    return &decoder.Database->Rows.data[frame.DatabaseIndex];
}

void cqlmzyvEventCells::FormatListTime(double microseconds, cqlmString& out) {
    static const cqlmString pattern(u"0.000");
    static const cqlmString unit(u"s");
    // Scales microseconds to seconds before formatting, e.g. 1500 becomes 0.0015 with the unit s.
    out.FormatEngineering(microseconds * 1e-6, pattern, unit, false);
}

void cqlmzyvEventCells::CellText(const cqlmzyvMorvaneApp& app, const cqlmzyvEventColumns& columns,
                                 const EventNodeData& row, int column, cqlmString& out) {
    // Cleared first so every early return below leaves an empty cell.
    out.Set(u"");
    const cqlmzyvWaveFormAnalysis* decoder = nullptr;
    // Frame also fills decoder; the code below dereferences decoder only once r is non-null.
    const cqlmzyvWaveFormAnalysisResult* r = row.Frame(app, &decoder);
    if (r == nullptr || column < 0)
        return;
    // Child rows only fill column 0: the frame's errors come first, then its warnings. With 2
    // errors and 3 warnings, Child 3 shows warning 1; a Child past both lists stays empty.
    if (row.IsChild()) {
        if (column != 0)
            return;
        const int errors = r->Errors.Count();
        if (row.Child < errors) {
            out = *r->Errors.Get(row.Child);
        } else if (row.Child - errors < r->Warnings.Count()) {
            out = *r->Warnings.Get(row.Child - errors);
        }
        return;
    }
    switch (column) {
    case 0:
        FormatListTime(r->StartTime, out);
        return;
    case 1:
        FormatListTime(r->EndTime - r->StartTime, out);
        return;
    case 2:
        // Frames without a gap leave the T-IFS cell empty.
        if (r->HasGap)
            FormatListTime(r->GapLength, out);
        return;
    case 3:
        SetCount(out, r->ErrorCount, false);
        return;
    case 4:
        SetCount(out, r->WarningCount, false);
        return;
    case 5: {
        // FlexRay symbols show their name instead of an id.
        if (const char16_t* symbol = FlexRaySymbolName(*decoder, *r)) {
            out.Set(symbol);
            return;
        }
        cqlmString hex;
        hex.SetHex(static_cast<uint32_t>(r->MessageId));
        // With a database record the cell reads "Name (hex)"; without one, just the hex id.
        if (const cqlmzyvMorvaneBasicDBItem* record = DatabaseRecord(*decoder, *r)) {
            out = record->Name;
            out += u" (";
            out += hex;
            out += u")";
        } else {
            out = hex;
        }
        return;
    }
    case 6:
        if (const cqlmzyvMorvaneBasicDBItem* record = DatabaseRecord(*decoder, *r))
            out = record->Node;
        return;
    default:
        // Columns past the fixed seven are decoder columns: the header is looked up as a sub-item
        // name of the frame, and a frame without that sub-item leaves the cell empty.
        if (column < columns.Count()) {
            if (const cqlmzyvWaveFormAnalysisResultSubItem* s =
                    r->FindSubItem(columns.Columns[column].Header.c_str()))
                s->GetText(out);
        }
        return;
    }
}

int cqlmzyvEventCells::ImageIndex(const cqlmzyvMorvaneApp& app, const EventNodeData& row, int column) {
    if (column != 0)
        return -1;
    const cqlmzyvWaveFormAnalysisResult* r = row.Frame(app);
    // The image tables below have four entries, so channels above 3 get no image.
    if (r == nullptr || row.Channel > 3)
        return -1;
    if (row.IsChild())
        return ImageChildRow;
    static const int errors[4] = {17, 18, 22, 23};
    static const int warnings[4] = {19, 20, 25, 26};
    static const int clean[4] = {15, 16, 24, 21};
    // Errors take precedence: a frame with both errors and warnings gets the error image.
    if (r->ErrorCount > 0)
        return errors[row.Channel];
    if (r->WarningCount > 0)
        return warnings[row.Channel];
    return clean[row.Channel];
}

namespace {

// The exported columns by the names they answer to; any other name is a sub-item.
enum class ExportColumn { IFS, Start, Width, Errors, Warnings, Id, Node, SubItem };

// The match is exact and uses the fixed column headers, so a header of another case counts as a
// sub-item name.
ExportColumn ExportColumnOf(const cqlmString& name) {
    static const struct {
        const char16_t* name;
        ExportColumn column;
    } names[] = {{u"T-IFS", ExportColumn::IFS},       {u"TStart", ExportColumn::Start},
                 {u"TWidth", ExportColumn::Width},    {u"ErCnt", ExportColumn::Errors},
                 {u"WrnCnt", ExportColumn::Warnings}, {u"ID", ExportColumn::Id},
                 {u"Node", ExportColumn::Node}};
    for (const auto& n : names) {
        if (name == n.name)
            return n.column;
    }
    return ExportColumn::SubItem;
}

void ExportCell(ExportColumn column, const cqlmString& name, const cqlmzyvWaveFormAnalysis& decoder,
                const cqlmzyvWaveFormAnalysisResult& r, cqlmString& out) {
    out.Set(u"");
    switch (column) {
    case ExportColumn::IFS:
        if (r.HasGap)
            out = r.GapLength;
        return;
    case ExportColumn::Start:
        // The export writes raw microsecond values, not the list's engineering format.
        out = r.StartTime;
        return;
    case ExportColumn::Width:
        out = r.EndTime - r.StartTime;
        return;
    case ExportColumn::Errors:
        SetCount(out, r.ErrorCount, true);
        return;
    case ExportColumn::Warnings:
        SetCount(out, r.WarningCount, true);
        return;
    case ExportColumn::Id:
        // Unlike the list, the exported id is the bare hex value without the database name.
        out.SetHex(static_cast<uint32_t>(r.MessageId));
        return;
    case ExportColumn::Node:
        if (const cqlmzyvMorvaneBasicDBItem* record = cqlmzyvEventCells::DatabaseRecord(decoder, r))
            out = record->Node;
        return;
    case ExportColumn::SubItem:
        if (const cqlmzyvWaveFormAnalysisResultSubItem* s = r.FindSubItem(name.c_str()))
            s->GetText(out);
        return;
    }
}

} // namespace

void cqlmzyvEventCells::EventCellText(const cqlmzyvMorvaneApp& app, const cqlmString& name,
                                      const EventNodeData& row, cqlmString& out) {
    out.Set(u"");
    const cqlmzyvWaveFormAnalysis* decoder = nullptr;
    const cqlmzyvWaveFormAnalysisResult* r = row.Frame(app, &decoder);
    // A child row exports nothing, since its cells belong to its parent frame.
    if (r != nullptr && !row.IsChild())
        ExportCell(ExportColumnOf(name), name, *decoder, *r, out);
}

void cqlmzyvEventCells::FilteredEventListText(const cqlmzyvMorvaneApp& app, const cqlmzyvEventRows& rows,
                                              const cqlmzyvEventColumns& columns, cqlmzyvEventFilter& filter,
                                              const cqlmString& separator, cqlmString& out,
                                              const std::function<int(int, int)>& progress) {
    // Gathered in a growing buffer: the text's own growth step is made for
    // short texts, not for megabytes.
    std::u16string text;
    text.reserve(128000);
    for (int c = 0; c < columns.Count(); ++c) {
        if (c > 0)
            text += separator.c_str();
        text += columns.Columns[c].Header.c_str();
    }
    text += u'\n';
    // The filter is parsed once for the whole export; when it finds no filter, every row is
    // written.
    const bool inForce = filter.ParseCurrent();
    std::vector<ExportColumn> kinds;
    for (int c = 0; c < columns.Count(); ++c)
        kinds.push_back(ExportColumnOf(columns.Columns[c].Header));
    cqlmString cell;
    for (int i = 0; i < rows.Count(); ++i) {
        if (progress && i % 1024 == 0)
            progress(1, static_cast<int>(int64_t(i) * 100 / rows.Count()));
        const EventNodeData& row = rows.Row(i);
        if (inForce && !filter.NodePassesFilter(app, row))
            continue;
        const cqlmzyvWaveFormAnalysis* decoder = nullptr;
        const cqlmzyvWaveFormAnalysisResult* r = row.Frame(app, &decoder);
        for (int c = 0; c < columns.Count(); ++c) {
            if (c > 0)
                text += separator.c_str();
            // A row without a frame still gets its separators and line feed, but empty cells.
            if (r != nullptr) {
                ExportCell(kinds[c], columns.Columns[c].Header, *decoder, *r, cell);
                text += cell.c_str();
            }
        }
        text += u'\n';
    }
    out.Set(text.c_str());
}
