#pragma once

#include <vector>

#include "cqlmCollectionTemplate.h"
#include "cqlmString.h"
#include "cqlmStringArray.h"

class cqlmzyvMorvaneApp;
class cqlmzyvWaveFormAnalysis;

// The columns of the event list and the event kinds offered for the filter's
// first term and for navigation.
class cqlmzyvEventColumns {
public:
    struct Column {
        cqlmString Header;
        int Width = 0; // pixels
        cqlmString Hint;
    };
    // Columns before this one are the fixed ones; decoder columns follow.
    static constexpr int FixedColumnCount = 7;

    // The seven fixed columns, then the list columns that a fresh decoder of
    // every channel's current assignment declares: the first decoder's all,
    // each later decoder's only those whose short name is not a header yet.
    // The event kinds become "Frame or Symbol" and the headers from "T-IFS"
    // on; SelectedEvent the application's DefaultEvent when it names one of
    // them, else 0. The application's column decoders are made for this and
    // deleted again.
    void Build(cqlmzyvMorvaneApp& app);
    // Only the fixed columns; no event kinds.
    void Reset();
    // Appends the list columns the decoders declare (DefineColumns is called
    // on each): all of the first decoder's, of every later decoder only those
    // whose short name is no header yet.
    void AddDecoderColumns(const cqlmCollectionTemplate<cqlmzyvWaveFormAnalysis>& decoders);

    int Count() const { return static_cast<int>(Columns.size()); }
    // Header text of a column; empty for a number that names none.
    const cqlmString& Header(int column) const {
        return column >= 0 && column < Count() ? Columns[column].Header : cqlmString::Empty();
    }
    // Column number of the header text (exact), or -1.
    int Find(const cqlmString& header) const;

    std::vector<Column> Columns;
    cqlmStringArray EventKinds;
    int SelectedEvent = 0;

private:
    void AddFixedColumns();
};
