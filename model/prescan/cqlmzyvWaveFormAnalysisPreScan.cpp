// The decoder base's pre-scan, bit-rate snap and bus-utilisation rows.

#include <algorithm>
#include <cmath>

#include "cqlmHugeBlocks.h"
#include "cqlmParallel.h"
#include "cqlmzyvWaveFormAnalysis.h"
#include "stCountScan.h"

namespace {

// The pre-scan's comparator over a trace of points, one point at a time.
cqlmzyvWaveFormAnalysis::stPreScanFindings ScanPoints(const stWaveformPoint* p, int n,
                                                      const stComparatorLevels& v) {
    cqlmzyvWaveFormAnalysis::stPreScanFindings found;
    bool low = true, latched = false;
    double riseTime = 0;
    bool riseAtStart = false; // the current high pulse began at sample 0
    for (int i = 0; i < n; i++) {
        const bool wasLow = low;
        if (!cqlmzyvWaveFormAnalysis::CompareEdge(low, latched, double(p[i].Value), v))
            continue;
        if (wasLow) {
            riseTime = p[i].Time;
            riseAtStart = i == 0;
        } else {
            // A pulse already high at the first sample is cut short by the start of the capture
            // and says nothing about the bit rate.
            const double pulse = p[i].Time - riseTime;
            if (!riseAtStart && pulse < found.Shortest)
                found.Shortest = pulse;
        }
        found.Crossings++;
    }
    return found;
}

cqlmString RateText(double rate) {
    cqlmString text;
    text.FormatEngineering(rate, u"0.0", u"bps", false);
    return text;
}

} // namespace

int cqlmzyvWaveFormAnalysis::PreScan(const cqlmzyvWaveForm& trace) {
    SetRegionGrid(trace); // regions are made from sample times: their records name the sample
    const stComparatorLevels levels = ComparatorLevels();
    if (trace.StorageMode == cqlmzyvWaveForm::ModeSamples) {
        stCountScanner scan(trace, levels);
        scan.split = Tuning.PreScan;
        if (!KeepCrossings)
            Crossings.Release();
        stCountScan s;
        ScanCounts(s, scan, Crossings, KeepCrossings);
        return FinishPreScan(trace, {s.crossings, s.shortest, s.smallest, s.largest});
    }
    Crossings.Release();
    return FinishPreScan(trace, ScanPoints(trace.Points.data, trace.SampleCount(), levels));
}

int cqlmzyvWaveFormAnalysis::FinishPreScan(const cqlmzyvWaveForm& trace, const stPreScanFindings& found) {
    const int crossings = found.Crossings;
    CrossingCount = crossings;
    // The crossings foretell the size of the decode: a decode of millions of them has the memory
    // of its regions, rows and tables made ready ahead from its first block on.
    constexpr std::size_t kBytesPerCrossing = 16; // taken by the decoders, from 7 (SPI) to 41 (CAN)
    cqlmHugeBlocks::Expect(std::size_t(std::max(crossings, 0)) * kBytesPerCrossing);
    PreScanShortestPulse = found.Shortest;
    PreScanSmallestCount = 1;
    PreScanLargestCount = 0;
    if (trace.StorageMode == cqlmzyvWaveForm::ModeSamples && trace.SampleCount() > 0) {
        trace.NoteCountExtremes(found.Smallest, found.Largest);
        PreScanSmallestCount = found.Smallest;
        PreScanLargestCount = found.Largest;
    }

    cqlmString text;
    text = crossings;
    AppendScalar(u"ThresholdCount", text);

    if (crossings > 1) {
        double rate = found.Shortest > 0 ? 1.0 / (1e-6 * found.Shortest) : 0;
        if (HalveEstimate)
            rate *= 0.5;
        AppendScalar(u"EstBitRate", RateText(rate));
        if (AutoBaud) {
            SnapToStandardBitRate(rate);
            AppendScalar(u"DetectedBitRate", RateText(BitTime > 0 ? 1.0 / (1e-6 * BitTime) : 0));
        }
    }
    SamplesPerBitBitTime = BitTime;
    return CrossingCount;
}

void cqlmzyvWaveFormAnalysis::SnapToStandardBitRate(double estimate) {
    static const double rates[] = {10000000, 8000000, 5000000, 4000000, 2500000, 2000000, 1250000,
                                   1000000,  800000,  500000,  400000,  250000,  125000,  100000,
                                   95210,    83333,   33333,   41666,   19200,   10417,   9600};
    double chosen = rates[0];
    double distance = rates[0] - estimate; // signed: an estimate above the top rate keeps it
    for (double rate : rates) {
        double d = std::fabs(rate - estimate);
        if (d < distance) {
            distance = d;
            chosen = rate;
        }
    }
    BitTime = 1e6 / chosen;
}

void cqlmzyvWaveFormAnalysis::AddBusUtilization(const cqlmzyvWaveForm& trace) {
    double interval = trace.GetSampleInterval();

    double covered = 0;
    for (int i = 0; i < Results.Count(); i++) {
        const cqlmzyvWaveFormAnalysisResult* r = Results.Item(i);
        covered += r->EndTime - r->StartTime;
    }
    int n = trace.SampleCount();
    double duration = n > 0 ? trace.TimeAt(n - 1) - trace.TimeAt(0) : 0;
    double load = duration != 0 ? covered / duration * 100 : 0;
    cqlmString text;
    text.FormatDoubleLike(load, u"0.0");
    text += u" %";
    AddScalar(u"BusUtilization", text);

    // Without a sample interval the samples per bit are unknown: 0.
    double perBit = interval != 0 ? SamplesPerBitBitTime / interval : 0;
    text.FormatDoubleLike(perBit, u"0.00");
    if (perBit < 8)
        text += u" (Low Warning)";
    AddScalar(u"SamplesPerBit", text);
}

double cqlmzyvWaveFormAnalysis::GetBusLoad(double t1, double t2) const {
    double sum = 0;
    for (int i = 0; i < Results.Count(); i++) {
        const cqlmzyvWaveFormAnalysisResult* r = Results.Item(i);
        if (r->Kind != cqlmzyvWaveFormAnalysisResult::KindFrame)
            continue;
        if ((r->StartTime <= t1 && r->EndTime <= t1) || (r->StartTime >= t2 && r->EndTime >= t2))
            continue;
        sum += std::fmin(r->EndTime, t2) - std::fmax(r->StartTime, t1);
    }
    return t2 == t1 ? 0 : sum / (t2 - t1) * 100;
}
