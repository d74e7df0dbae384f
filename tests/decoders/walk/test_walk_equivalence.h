#pragma once

// For the tests that decode a trace of counts, walked by jumping between events, and the same
// samples as points, walked sample by sample: everything a decode leaves behind as text, and the
// two forms of one trace.

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "cqlmzyvWaveForm.h"
#include "cqlmzyvWaveFormAnalysis.h"
#include "stSplitWalk.h"

namespace walktest {

// Exact text of a double.
inline std::string Hex(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%a", v);
    return buf;
}

inline std::string Text(const cqlmString& s) {
    return s.ToUtf8();
}

inline std::string Texts(const cqlmzyvWaveFormAnalysisResultTexts& a) {
    std::string out;
    for (int i = 0; i < a.Count(); i++)
        out += " [" + Text(*a.Get(i)) + "]";
    return out;
}

// Where a walk stopped, and the detector's state there.
inline std::string DumpEdge(const stEdgeDetectorState& e) {
    return "edge " + Hex(e.Time) + " " + Hex(e.Value) + " " + Hex(e.RawValue) + " " +
           std::to_string(e.EdgeFound) + std::to_string(e.Latched) + std::to_string(e.LevelLow) + "\n";
}

// Rows with their fields, errors and warnings, the regions (unless left out), the counters and
// the detector.
inline std::string Dump(const cqlmzyvWaveFormAnalysis& d, bool regions = true) {
    std::string out;
    for (int i = 0; i < d.Results.Count(); i++) {
        const cqlmzyvWaveFormAnalysisResult* r = d.Results.Item(i);
        out += "row " + std::to_string(r->Kind) + " " + Text(r->Name()) + "=" + Text(r->ValueText()) + " " +
               Hex(r->StartTime) + " " + Hex(r->EndTime) + " id " + std::to_string(r->MessageId) + " " +
               Hex(r->IdStart) + " " + Hex(r->IdEnd) + " db " + std::to_string(r->DatabaseIndex) + " gap " +
               std::to_string(r->HasGap) + " " + Hex(r->GapLength) + " " + Hex(r->GapPreviousEnd) + " " +
               Hex(r->GapFrameStart) + "\n";
        out += "  errors " + std::to_string(r->ErrorCount) + " " + Hex(r->ErrorStart) + " " +
               Hex(r->ErrorEnd) + Texts(r->Errors) + "\n";
        out += "  warnings " + std::to_string(r->WarningCount) + " " + Hex(r->WarningStart) + " " +
               Hex(r->WarningEnd) + Texts(r->Warnings) + "\n";
        for (int k = 0; k < r->SubItems.Count(); k++) {
            const cqlmzyvWaveFormAnalysisResultSubItem* s = r->SubItems.Item(k);
            out += "  " + Text(s->Name()) + "=" + Text(s->Text()) + " " + Hex(s->Value) + " " +
                   Hex(s->StartTime) + " " + Hex(s->EndTime) + "\n";
        }
    }
    for (int i = 0; regions && i < d.RegionCount; i++) {
        const cqlmzyvWaveFormAnalysisResultRegion* g = d.GetRegion(i);
        out += "region " + std::string(g->Label() ? g->Label() : "<none>") + " " +
               std::to_string(g->Colour()) + " " + Hex(g->StartTime()) + " " + Hex(g->EndTime()) + " " +
               Hex(g->BandLow()) + " " + Hex(g->BandHigh()) + "\n";
    }
    out += "frames " + std::to_string(d.FrameCount) + " errors " + std::to_string(d.ErrorTotal) + " memory " +
           std::to_string(d.OutOfMemory) + " progress " + std::to_string(d.LastProgressPercent) + "\n";
    out += DumpEdge(d.Edge);
    return out;
}

// The rows' keys, which the dump leaves out.
inline std::string Keys(const cqlmzyvWaveFormAnalysis& d) {
    std::string out;
    for (int i = 0; i < d.Results.Count(); i++)
        out += Text(d.Results.Item(i)->Key) + " ";
    return out;
}

// The split of long walks into pieces while a test runs, put back after it.
struct SplitSet {
    stWalkSplit was = WalkSplit();
    explicit SplitSet(const stWalkSplit& split) { SetWalkSplit(split); }
    ~SplitSet() { SetWalkSplit(was); }
    SplitSet(const SplitSet&) = delete;
    SplitSet& operator=(const SplitSet&) = delete;
};

// The counts as a trace of counts.
inline void LoadCounts(cqlmzyvWaveForm& wave, const std::vector<short>& counts, double step,
                       double voltsPerCount) {
    wave.StorageMode = cqlmzyvWaveForm::ModeSamples;
    wave.LoadFromRingBuffer(counts.data(), 0, static_cast<int>(counts.size()),
                            static_cast<int>(counts.size()), step, voltsPerCount);
}

// The same samples as points: the times the counts form computes, and volts that a float holds
// exactly (with a power-of-two scale).
inline bool LoadPoints(cqlmzyvWaveForm& wave, const std::vector<short>& counts, double step,
                       double voltsPerCount) {
    const int n = static_cast<int>(counts.size());
    wave.StorageMode = cqlmzyvWaveForm::ModePoints;
    if (!wave.Points.SetSize(n, false))
        return false;
    for (int i = 0; i < n; i++)
        wave.Points.data[i] = {i * step, static_cast<float>(counts[i] * voltsPerCount), 0};
    wave.InvalidateStatistics();
    return true;
}

// Progress reports as text, for a decoder's ProgressCallback.
struct ProgressLog {
    std::string text;
    MorvaneProgressCallback Callback() {
        return [this](int state, int percent) {
            text += std::to_string(state) + ":" + std::to_string(percent) + " ";
            return 0;
        };
    }
};

// Decodes trace (with clock as the decoder's clock trace, when given) and gives everything the
// decode leaves behind: the dump, the clock's detector state and the progress reports.
template <class Decoder>
std::string DecodeAndDump(Decoder& d, cqlmzyvWaveForm& trace, cqlmzyvWaveForm* clock) {
    ProgressLog progress;
    d.ProgressCallback = progress.Callback();
    if constexpr (requires { d.ClockTrace; })
        d.ClockTrace = clock;
    d.Decode(&trace);
    d.ProgressCallback = nullptr;
    std::string clockEdge;
    if constexpr (requires { d.ClockEdge; })
        if (clock != nullptr)
            clockEdge = "clock " + DumpEdge(d.ClockEdge);
    return Dump(d) + clockEdge + "progress " + progress.text;
}

// The counts decoded as a trace of counts by jumping and as points by stepping, each decoder set up
// by configure first: the two dumps. The stepping decoder is left for the caller to look at.
template <class Decoder, class Configure>
std::pair<std::string, std::string> DecodeBothForms(const std::vector<short>& counts, double step,
                                                    double voltsPerCount, Configure configure,
                                                    Decoder& stepping) {
    cqlmzyvWaveForm asCounts, asPoints;
    LoadCounts(asCounts, counts, step, voltsPerCount);
    if (!LoadPoints(asPoints, counts, step, voltsPerCount))
        return {"points could not be made", ""};
    Decoder jumping;
    configure(jumping);
    configure(stepping);
    std::string jumped = DecodeAndDump(jumping, asCounts, nullptr);
    return {jumped, DecodeAndDump(stepping, asPoints, nullptr)};
}

// Manual thresholds: rising and falling with their re-arm levels.
inline void ManualThresholds(cqlmzyvWaveFormAnalysis& d, double rising, double falling, double rearmA,
                             double rearmB) {
    d.AutoThreshold = false;
    d.ThresholdRising = rising;
    d.ThresholdFalling = falling;
    d.RearmA = rearmA;
    d.RearmB = rearmB;
}

} // namespace walktest
