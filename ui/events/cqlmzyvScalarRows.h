#pragma once

#include <vector>

#include "EventNodeData.h"
#include "cqlmString.h"
#include "cqlmStringArray.h"

class cqlmzyvMorvaneApp;

// The rows of the scalar list: the named measurements of every captured
// channel's decoder, under one group row per channel when more than one
// channel is in use, else at the top level.
class cqlmzyvScalarRows {
public:
    struct Group {
        int Channel = 0; // 0 = A
        int First = 0;   // first entry of the scalar lists
        int Count = 0;
    };

    // Fills the three lists and the groups from the decoders' scalar rows.
    void Build(const cqlmzyvMorvaneApp& app);
    void Clear();

    // Top-level rows: the groups, or the scalars when not grouped.
    int TopCount() const { return Grouped ? static_cast<int>(Groups.size()) : ScalarNames.Count(); }
    // The record of top-level row i, and of child j of group row i.
    EventNodeData TopRow(int i) const;
    EventNodeData ChildRow(int group, int j) const;

    // The cell text; a group row shows groupText (the text of that channel's
    // decoder choice) in column 0.
    void CellText(const EventNodeData& row, int column, const cqlmString& groupText, cqlmString& out) const;
    // Column 0 of a group row: 4, 5, 25, 26 for channel A .. D; -1 otherwise.
    static int ImageIndex(const EventNodeData& row, int column);

    bool Grouped = false;
    std::vector<Group> Groups;
    cqlmStringArray ScalarPrefixes; // channel letter of each entry
    cqlmStringArray ScalarNames;
    cqlmStringArray ScalarValues;
};
