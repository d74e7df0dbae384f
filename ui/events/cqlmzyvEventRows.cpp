/*
 * Builds the rows of the event list from the frames of the captured channels' decoders, in
 * start-time order. Build counts frames, collects them as classDataPoint records, sorts them, then
 * stores channel and result index per row. Index then computes the node count (frames plus their
 * error and warning children) and a running maximum of end times. FollowRow binary-searches that
 * running maximum to follow a time to a row.
 */
#include "cqlmzyvEventRows.h"

#include <limits>

#include "classDataPoint.h"
#include "cqlmzyvMorvaneApp.h"

namespace {

// The decoders whose frames the list shows: those of the captured channels.
template <class F> void ForEachListedDecoder(const cqlmzyvMorvaneApp& app, F f) {
    // Bounded by both the channel count and the decoder count; channels whose trace is absent or
    // not in use are skipped.
    for (int k = 0; k < app.ChannelCount && k < app.ChannelDecoders.Count(); ++k) {
        const cqlmzyvWaveForm* trace = app.Traces.Item(k);
        if (trace != nullptr && trace->InUse)
            f(k, *app.ChannelDecoders.Item(k));
    }
}

} // namespace

bool cqlmzyvEventRows::Build(const cqlmzyvMorvaneApp& app) {
    Clear();
    long long total = 0;
    ForEachListedDecoder(app, [&](int, const cqlmzyvWaveFormAnalysis& d) {
        for (int i = 0; i < d.Results.Count(); ++i)
            total += d.Results.Item(i)->Kind == cqlmzyvWaveFormAnalysisResult::KindFrame;
    });
    // Rows are indexed by int, so a total above its maximum fails the build rather than wrapping.
    if (total > std::numeric_limits<int>::max())
        return false;
    const int count = static_cast<int>(total);
    cqlmDynamicArrayTemplate<classDataPoint> buffer;
    if (!buffer.SetSize(count, false))
        return false;
    int n = 0;
    ForEachListedDecoder(app, [&](int k, const cqlmzyvWaveFormAnalysis& d) {
        for (int i = 0; i < d.Results.Count(); ++i) {
            const cqlmzyvWaveFormAnalysisResult* r = d.Results.Item(i);
            if (r->Kind == cqlmzyvWaveFormAnalysisResult::KindFrame)
                buffer.data[n++] = {r->StartTime, k, i};
        }
    });
    // One decoder's frames are in time order already.
    if (count > 0 && app.ChannelCount > 1)
        SortDataPoints(buffer.data, 0, count - 1);
    if (!m_rows.SetSize(count, false))
        return false;
    for (int i = 0; i < count; ++i)
        m_rows.data[i] = {buffer.data[i].Channel, buffer.data[i].Index, -1};
    buffer.Clear();
    m_count = count;
    Index(app);
    // Index leaves m_endMax short when its allocation fails; the rows are then cleared and the
    // build fails.
    if (count > 0 && m_endMax.GetCount() != count) {
        Clear();
        return false;
    }
    return true;
}

bool cqlmzyvEventRows::Assign(const cqlmzyvMorvaneApp& app, const EventNodeData* rows, int count) {
    Clear();
    if (count <= 0)
        return true;
    if (!m_rows.SetSize(count, false))
        return false;
    for (int i = 0; i < count; ++i)
        m_rows.data[i] = rows[i];
    m_count = count;
    Index(app);
    if (m_endMax.GetCount() != count) {
        Clear();
        return false;
    }
    return true;
}

void cqlmzyvEventRows::Clear() {
    m_rows.Clear();
    m_endMax.Clear();
    m_count = 0;
    m_nodeCount = 0;
}

int cqlmzyvEventRows::ChildCount(const cqlmzyvMorvaneApp& app, const EventNodeData& row) {
    const cqlmzyvWaveFormAnalysisResult* r = row.Frame(app);
    return r == nullptr ? 0 : r->Errors.Count() + r->Warnings.Count();
}

void cqlmzyvEventRows::Index(const cqlmzyvMorvaneApp& app) {
    // Nodes start as one per row; each valid frame adds its errors and warnings as child nodes.
    m_nodeCount = m_count;
    if (!m_endMax.SetSize(m_count, false))
        return;
    double largest = -std::numeric_limits<double>::infinity();
    for (int i = 0; i < m_count; ++i) {
        if (const cqlmzyvWaveFormAnalysisResult* r = m_rows.data[i].Frame(app)) {
            m_nodeCount += r->Errors.Count() + r->Warnings.Count();
            if (r->EndTime > largest)
                largest = r->EndTime;
        }
        // Rows without a frame repeat the previous maximum, so the array never decreases. For end
        // times 5, 3 and 8 it holds 5, 5, 8, which is what FollowRow's binary search needs.
        m_endMax.data[i] = largest;
    }
}

int cqlmzyvEventRows::FollowRow(const cqlmzyvMorvaneApp& app, double t) const {
    if (app.ChannelDecoders.IsEmpty() || m_count == 0 || m_endMax.GetCount() != m_count)
        return -1;
    // First row whose running maximum reaches t: the first valid row ending
    // at or after t.
    int lo = 0, hi = m_count;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        // With maxima 5, 5, 8 and t 6, lo ends at 2.
        if (t <= m_endMax.data[mid])
            hi = mid;
        else
            lo = mid + 1;
    }
    if (lo == m_count)
        return -1;
    // From the row before lo, walks back to the nearest row that has a frame; with lo 0 there is
    // none and -1 is returned.
    for (int i = lo - 1; i >= 0; --i) {
        if (m_rows.data[i].Frame(app) != nullptr)
            return i;
    }
    return -1;
}
