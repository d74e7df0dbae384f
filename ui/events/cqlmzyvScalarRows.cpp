/*
 * Collects the scalar results of the decoders of channels A to D into three parallel string lists.
 * When more than one channel is in use, group records also mark where each channel's run starts
 * and how long it is. TopRow, ChildRow, CellText and ImageIndex read those lists through
 * EventNodeData records. In these, Index is either a list entry or, for a group row, minus the
 * channel number minus one.
 */
#include "cqlmzyvScalarRows.h"

#include "cqlmzyvMorvaneApp.h"

void cqlmzyvScalarRows::Clear() {
    Grouped = false;
    Groups.clear();
    ScalarPrefixes.Clear();
    ScalarNames.Clear();
    ScalarValues.Clear();
}

void cqlmzyvScalarRows::Build(const cqlmzyvMorvaneApp& app) {
    Clear();
    // Grouping follows the channel count, not the channels actually in use, so a single channel in
    // use out of two still gets a group row.
    Grouped = app.ChannelCount > 1;
    static const char16_t* const letters[4] = {u"A", u"B", u"C", u"D"};
    // Covers at most four channels, and never goes past the decoder list.
    for (int k = 0; k < app.ChannelCount && k < 4 && k < app.ChannelDecoders.Count(); ++k) {
        const cqlmzyvWaveForm* trace = app.Traces.Item(k);
        if (trace == nullptr || !trace->InUse)
            continue;
        const cqlmzyvWaveFormAnalysis* d = app.ChannelDecoders.Item(k);
        const char16_t* prefix = app.ChannelCount == 1 ? u"A" : letters[k];
        for (int i = 0; i < d->Results.Count(); ++i) {
            const cqlmzyvWaveFormAnalysisResult* r = d->Results.Item(i);
            if (r->Kind != cqlmzyvWaveFormAnalysisResult::KindScalar)
                continue;
            // A group opens at a channel's first scalar, so a channel with no scalars gets no
            // group row.
            if (Grouped && (Groups.empty() || Groups.back().Channel != k))
                Groups.push_back({k, ScalarNames.Count(), 0});
            ScalarPrefixes.Add(prefix);
            ScalarNames.Add(r->Name());
            ScalarValues.Add(r->ValueText());
            if (Grouped)
                Groups.back().Count++;
        }
    }
}

EventNodeData cqlmzyvScalarRows::TopRow(int i) const {
    // Group row i is encoded as Index -(channel + 1): channel A gives -1 and D gives -4. An i out
    // of range gives Index 0.
    if (Grouped)
        return {0, i >= 0 && i < static_cast<int>(Groups.size()) ? -(Groups[i].Channel + 1) : 0, -1};
    return {0, i, -1};
}

EventNodeData cqlmzyvScalarRows::ChildRow(int group, int j) const {
    // Index -100 is outside both the entry range and the group range, so CellText leaves it empty
    // and ImageIndex returns -1.
    if (!Grouped || group < 0 || group >= static_cast<int>(Groups.size()))
        return {0, -100, -1};
    return {0, Groups[group].First + j, -1};
}

void cqlmzyvScalarRows::CellText(const EventNodeData& row, int column, const cqlmString& groupText,
                                 cqlmString& out) const {
    out.Set(u"");
    // An entry index shows its name in column 0 and its value in column 1. Indexes -1 to -4 are
    // group rows, with text in column 0 only; anything else stays empty.
    if (row.Index >= 0 && row.Index < ScalarNames.Count() && row.Index < ScalarValues.Count()) {
        if (column == 0)
            out = *ScalarNames.Get(row.Index);
        else if (column == 1)
            out = *ScalarValues.Get(row.Index);
    } else if (row.Index >= -4 && row.Index <= -1 && column == 0) {
        out = groupText;
    }
}

int cqlmzyvScalarRows::ImageIndex(const EventNodeData& row, int column) {
    static const int images[4] = {4, 5, 25, 26};
    if (column != 0 || row.Index > -1 || row.Index < -4)
        return -1;
    // Example: Index -3 (channel C) picks images[2], which is 25.
    return images[-row.Index - 1];
}
