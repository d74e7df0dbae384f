#pragma once

#include <cstdint>

#include "EventNodeData.h"
#include "cqlmDynamicArrayTemplate.h"

class cqlmzyvMorvaneApp;

// The frame rows of the event list: one record per decoded frame of every
// captured channel, in time order across the channels. Children (a frame's
// error and warning texts) are not stored; their count comes from the frame.
class cqlmzyvEventRows {
public:
    // Counts the frame rows of the decoders of all captured channels, fills
    // the sort buffer channel by channel, sorts it by start time when more
    // than one channel is in use and makes one row per record. False, with no
    // rows, when the sort buffer or the row array cannot be had.
    bool Build(const cqlmzyvMorvaneApp& app);
    // The rows given, in this order (a list made elsewhere, tests). False,
    // with no rows, when the memory cannot be had.
    bool Assign(const cqlmzyvMorvaneApp& app, const EventNodeData* rows, int count);
    void Clear();

    int Count() const { return m_count; }
    // Row i, 0 <= i < Count().
    const EventNodeData& Row(int i) const { return m_rows.data[i]; }
    // Rows and their children, as the tree counts its nodes.
    int64_t NodeCount() const { return m_nodeCount; }
    // Error texts then warning texts of the row's frame; 0 for a row without one.
    static int ChildCount(const cqlmzyvMorvaneApp& app, const EventNodeData& row);

    // The row the list follows the chart to at time t (microseconds): the
    // last row, among those with a valid frame, that comes before the first
    // one ending at or after t. -1 when the focus stays: no such first row
    // (every frame ends before t), or no valid row before it.
    int FollowRow(const cqlmzyvMorvaneApp& app, double t) const;

private:
    // Child count and running maximum of the end times, from the rows held.
    void Index(const cqlmzyvMorvaneApp& app);

    cqlmDynamicArrayTemplate<EventNodeData> m_rows;
    int m_count = 0;
    int64_t m_nodeCount = 0;
    // m_endMax[i]: the largest end time of the valid rows 0 .. i (-infinity
    // before the first one). Not decreasing, so the first row ending at or
    // after t is found by bisection.
    cqlmDynamicArrayTemplate<double> m_endMax;
};
