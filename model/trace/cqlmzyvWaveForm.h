#pragma once

#include <atomic>
#include <mutex>

#include "cqlmCollectionTemplate.h"
#include "cqlmDynamicArrayTemplate.h"
#include "cqlmString.h"
#include "stEdgeDetectorState.h"
#include "stWaveformPoint.h"

// One channel's voltage trace: times in microseconds, values in volts. Stored
// either as points (time and value each) or as signed 16-bit counts with a
// fixed time step and a volts-per-count scale. The statistics are computed on
// first use and cached until InvalidateStatistics. The getters may be called
// from several threads at once (decoders sharing a clock trace read it side by
// side); changing the samples and InvalidateStatistics may not.
class cqlmzyvWaveForm {
public:
    static constexpr int ModePoints = 0;  // Points holds the samples
    static constexpr int ModeSamples = 1; // Samples holds the counts; time of sample i = i x TimeStep

    cqlmzyvWaveForm();
    ~cqlmzyvWaveForm();
    cqlmzyvWaveForm(const cqlmzyvWaveForm&) = delete;
    cqlmzyvWaveForm& operator=(const cqlmzyvWaveForm&) = delete;

    int StorageMode = ModePoints; // any other value: the trace counts as empty

    stEdgeDetectorState Edge; // for decoders that keep their detector state in the trace

    cqlmString Name; // the trace's key in the application's trace collection

    double TimeStep = 0;      // microseconds per sample (counts form)
    double VoltsPerCount = 0; // volts per count (counts form)

    cqlmDynamicArrayTemplate<short> Samples;
    cqlmDynamicArrayTemplate<stWaveformPoint> Points;

    bool InUse = true; // the channel is shown, decoded and saved only when set

    int SampleCount() const {
        if (StorageMode == ModeSamples)
            return Samples.GetCount();
        if (StorageMode == ModePoints)
            return Points.GetCount();
        return 0;
    }
    double TimeAt(int i) const { return StorageMode == ModeSamples ? i * TimeStep : Points.data[i].Time; }
    double ValueAt(int i) const {
        return StorageMode == ModeSamples ? Samples.data[i] * VoltsPerCount : double(Points.data[i].Value);
    }

    // Each returns 0 for a trace without samples.
    double GetMaxTime() const;
    double GetMinTime() const;
    double GetMaxValue() const;
    double GetMinValue() const;
    double GetMeanValue() const;

    // Time of sample 1 minus time of sample 0; 0 with fewer than 2 samples.
    double GetSampleInterval() const;
    // The time grid the samples lie on: its interval, 0 for none, with the time of sample 0 in
    // origin. Counts lie on theirs; points only when they are evenly spaced, each within a few
    // parts in 10^12 of the times spanned (as times written or read back as text are).
    double SampleGrid(double& origin) const;

    void InvalidateStatistics();

    // The smallest and largest count of all samples of a trace of counts, found by a pass that
    // read every sample anyway (a decoder's pre-scan): sets the value extremes GetMinValue and
    // GetMaxValue give where they are not known yet, so that no pass of their own is needed.
    void NoteCountExtremes(int smallest, int largest) const;

    // Binary search over the sample times: an exact time gives its sample,
    // any other the index probed last (a neighbour); -1 for an empty trace.
    int FindIndexAtTime(double t) const;

    // Writes a min/max pair per bucket of samples [from, to) into target, in
    // the target's own storage form; a trailing partial bucket is dropped.
    // False, with nothing written, when buckets < 1, target is this trace,
    // its storage form is neither of the two or it cannot be sized.
    bool DecimateMinMax(cqlmzyvWaveForm& target, int from, int to, int buckets) const;

    // Fills the trace with count samples of a ring of 16-bit counts, reading
    // from index start and wrapping at ringLength. Refused (false, nothing
    // changed) when the ring is empty or missing, start lies outside it or
    // count is negative.
    bool LoadFromRingBuffer(const short* ring, int start, int ringLength, int count, double timeStep,
                            double voltsPerCount);

    // Binary search over count ascending times timeOf(0 .. count - 1): an
    // exact time gives its index, any other the index probed last; -1 when
    // count is 0.
    template <class TimeOf> static int ProbeSearch(int count, double t, TimeOf timeOf) {
        int lo = 0, hi = count - 1, mid = -1;
        while (lo <= hi) {
            mid = lo + (hi - lo) / 2;
            double tm = timeOf(mid);
            if (tm > t)
                hi = mid - 1;
            else if (tm == t)
                return mid;
            else
                lo = mid + 1;
        }
        return mid;
    }

    // Makes the array of the current storage form hold n samples (contents not
    // kept); false when the form is neither of the two or allocation fails.
    bool ResizeSamples(int n);

private:
    // Cached statistics; whoever changes the samples calls InvalidateStatistics.
    // A flag is set (release) only after its value is stored, and the first
    // reader to find it clear fills it under StatisticsLock.
    mutable std::atomic<bool> MeanValid{false};
    mutable std::atomic<bool> MaxValueValid{false};
    mutable std::atomic<bool> MinValueValid{false};
    mutable double MeanValue = 0;
    mutable double MaxValue = 0;
    mutable double MinValue = 0;
    mutable std::atomic<bool> MaxTimeValid{false};
    mutable std::atomic<bool> MinTimeValid{false};
    mutable double MaxTime = 0;
    mutable double MinTime = 0;
    mutable std::mutex StatisticsLock;

    // The value that valid vouches for, filled by fill(value) when it is not.
    template <class Fill> double Cached(std::atomic<bool>& valid, double& value, Fill fill) const;

    // Smallest and largest time of all samples; 0 and 0 without samples.
    void TimeRange(double& lo, double& hi) const;
    // Smallest and largest value of samples [first, first + n); 0 and 0 for none.
    void ValueRange(int first, int n, double& lo, double& hi) const;
};

// A trace's collection key is its name.
template <> struct cqlmCollectionKey<cqlmzyvWaveForm> {
    static cqlmString& Of(cqlmzyvWaveForm& item) { return item.Name; }
};
