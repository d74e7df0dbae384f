/*
 * Holds the event list's column set: seven fixed columns followed by the columns that the channel
 * decoders declare, plus the event kinds offered for filtering and navigation. Build makes a fresh
 * set of column decoders, merges their columns and derives the event kinds from the headers. It
 * then deletes those decoders again.
 */
#include "cqlmzyvEventColumns.h"

#include "cqlmzyvMorvaneApp.h"

void cqlmzyvEventColumns::AddFixedColumns() {
    static const struct {
        const char16_t* header;
        int width;
        const char16_t* hint;
    } fixed[FixedColumnCount] = {
        {u"TStart", 130, u"Time Event Started"},        {u"TWidth", 100, u"Time Width of Event"},
        {u"T-IFS", 100, u"Time Interframe Separation"}, {u"ErCnt", 50, u"Error Count for event"},
        {u"WrnCnt", 60, u"Warning Count for event"},    {u"ID", 220, u"ID or Description for event"},
        {u"Node", 80, u"Node From Database"},
    };
    // Clearing first makes this the start of every rebuild; decoder columns are appended after it.
    Columns.clear();
    for (const auto& f : fixed)
        Columns.push_back({cqlmString(f.header), f.width, cqlmString(f.hint)});
}

void cqlmzyvEventColumns::Reset() {
    AddFixedColumns();
    EventKinds.Clear();
    SelectedEvent = 0;
}

int cqlmzyvEventColumns::Find(const cqlmString& header) const {
    for (int i = 0; i < Count(); ++i) {
        if (Columns[i].Header == header)
            return i;
    }
    return -1;
}

void cqlmzyvEventColumns::AddDecoderColumns(const cqlmCollectionTemplate<cqlmzyvWaveFormAnalysis>& decoders) {
    for (int d = 0; d < decoders.Count(); ++d) {
        cqlmzyvWaveFormAnalysis* decoder = decoders.Item(d);
        decoder->DefineColumns();
        for (int c = 0; c < decoder->Columns.Count(); ++c) {
            const cqlmzyvWaveFormAnalysisColumn* column = decoder->Columns.Item(c);
            // Only later decoders are checked for duplicates, so the first decoder's columns are
            // all added, even one whose name matches a fixed header.
            if (d > 0 && Find(column->ShortName) >= 0)
                continue;
            Columns.push_back({column->ShortName, column->Width, column->LongName});
        }
    }
}

void cqlmzyvEventColumns::Build(cqlmzyvMorvaneApp& app) {
    // The column set is made only here and emptied after every build; a set
    // left behind would otherwise add its columns a second time.
    app.ColumnDecoders.DeleteAllObjects();
    app.CreateChannelAnalyses(true);
    AddFixedColumns();
    AddDecoderColumns(app.ColumnDecoders);
    EventKinds.Clear();
    EventKinds.Add(u"Frame or Symbol");
    // Starts at index 2, skipping TStart and TWidth, so the kinds are "Frame or Symbol" followed
    // by T-IFS and every header after it.
    for (int i = 2; i < Count(); ++i)
        EventKinds.Add(Columns[i].Header);
    // A DefaultEvent outside the kinds list falls back to 0, "Frame or Symbol".
    SelectedEvent = app.DefaultEvent >= 0 && app.DefaultEvent < EventKinds.Count() ? app.DefaultEvent : 0;
    app.ColumnDecoders.DeleteAllObjects();
}
