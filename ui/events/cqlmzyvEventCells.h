#pragma once

#include <functional>

#include "EventNodeData.h"
#include "cqlmString.h"

class cqlmzyvEventColumns;
class cqlmzyvEventFilter;
class cqlmzyvEventRows;
class cqlmzyvMorvaneApp;
class cqlmzyvMorvaneBasicDBItem;
class cqlmzyvWaveFormAnalysis;
class cqlmzyvWaveFormAnalysisResult;

// Everything the event list shows or exports of a row, computed from the
// application's channel decoders when asked. A row that names no current
// decoder or no result row of it gives empty texts and no image.
class cqlmzyvEventCells {
public:
    // Image numbers of the window's image list.
    static constexpr int ImageChildRow = 1;
    static constexpr int ImageExampleFile = 14;

    // The text of a cell of the event list, column numbers as in columns.
    static void CellText(const cqlmzyvMorvaneApp& app, const cqlmzyvEventColumns& columns,
                         const EventNodeData& row, int column, cqlmString& out);
    // Image of the cell, or -1: column 0 only, by channel and by whether the
    // frame has errors, only warnings or neither; child rows the child image.
    static int ImageIndex(const cqlmzyvMorvaneApp& app, const EventNodeData& row, int column);

    // The cell of the exported list for the column named name: times in
    // microseconds as "%.16g", counts empty when 0, the id in plain
    // hexadecimal. Child rows and rows without a frame give an empty text.
    static void EventCellText(const cqlmzyvMorvaneApp& app, const cqlmString& name, const EventNodeData& row,
                              cqlmString& out);
    // The exported list: the headers, then every frame row that passes the
    // filter typed now (all of them without a filter), each line ended by a
    // line feed, cells separated by separator. progress, when given, is told
    // (1, percent) of the rows gone through every so many rows.
    static void FilteredEventListText(const cqlmzyvMorvaneApp& app, const cqlmzyvEventRows& rows,
                                      const cqlmzyvEventColumns& columns, cqlmzyvEventFilter& filter,
                                      const cqlmString& separator, cqlmString& out,
                                      const std::function<int(int, int)>& progress = nullptr);

    // The message-name record of a frame, or null when the frame has none or
    // its index lies outside the decoder's database.
    static const cqlmzyvMorvaneBasicDBItem* DatabaseRecord(const cqlmzyvWaveFormAnalysis& decoder,
                                                           const cqlmzyvWaveFormAnalysisResult& frame);
    // A time in microseconds as the list shows it: seconds in engineering
    // notation, "0.000" with short prefixes.
    static void FormatListTime(double microseconds, cqlmString& out);
};
