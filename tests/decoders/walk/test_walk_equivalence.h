#pragma once

// For the tests that decode a trace of counts, walked by jumping between events, and the same
// samples as points, walked sample by sample: everything a decode leaves behind as text, and the
// two forms of one trace; and the check that a trace walked in pieces decodes as one walk.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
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

// The first line where two dumps differ, with its number and both lines; empty when they are the
// same.
inline std::string FirstDifference(const std::string& a, const std::string& b) {
    size_t at = 0;
    for (int line = 1;; line++) {
        const size_t ea = a.find('\n', at), eb = b.find('\n', at);
        const std::string la = a.substr(at, ea - at), lb = b.substr(at, eb - at);
        if (la != lb)
            return "line " + std::to_string(line) + ": [" + la + "] against [" + lb + "]";
        if (ea == std::string::npos || eb == std::string::npos)
            return ea == eb ? "" : "line " + std::to_string(line) + ": one dump ends";
        at = ea + 1;
    }
}

// One cut of a trace into pieces: the error limit (0: the case's own, -1: none), the pieces, and
// for a decoder that reads them the idle bits before the first frame (0: the case's own).
struct PieceSplit {
    int limit;
    int pieces;
    int idleBits = 0;

    // The error limit set on d, after the case's own set-up.
    void SetLimit(cqlmzyvWaveFormAnalysis& d) const {
        if (limit != 0)
            d.ErrorLimit = std::max(limit, 0);
    }
    std::string Text() const {
        return "error limit " + std::to_string(limit) + ", " + std::to_string(pieces) + " pieces" +
               (idleBits > 0 ? ", idle bits " + std::to_string(idleBits) : "");
    }
};

// Every error limit with every count of pieces.
inline std::vector<PieceSplit> EverySplit(std::initializer_list<int> limits,
                                          std::initializer_list<int> pieces) {
    std::vector<PieceSplit> splits;
    for (int limit : limits)
        for (int n : pieces)
            splits.push_back({limit, n});
    return splits;
}

// What the walks in pieces came to over a test's decodes: the pieces joined, the decodes in which a
// piece was walked again (for the error limit or what only the walk before tells), and those the
// decoder would not cut.
struct PieceJoins {
    int joined = 0, walkedAgain = 0, oneWalk = 0;
    PieceJoins& operator+=(const PieceJoins& o) {
        joined += o.joined;
        walkedAgain += o.walkedAgain;
        oneWalk += o.oneWalk;
        return *this;
    }
};

// A trace of samples samples, cut into pieces that are walked one after the other on the decoding
// thread or at once on threads of their own, decodes to what one walk makes of it, for every
// split: decode(d, split) sets d up (the split's error limit among the rest), decodes and gives
// everything the decode leaves behind (Dump and Keys at least). The same decoders then decode
// again, keeping the rows of the decode before, and still agree.
template <class Decoder, class Decode>
PieceJoins PiecesDecodeAsOneWalk(const std::string& name, int samples, const std::vector<PieceSplit>& splits,
                                 Decode decode) {
    PieceJoins joins;
    for (const PieceSplit& s : splits) {
        SCOPED_TRACE(name + ", " + s.Text());
        const stWalkSplit one{1, 0, 1000, 1};
        auto run = [&](Decoder& d, const stWalkSplit& split) {
            d.Tuning.Walk = split;
            return decode(d, s);
        };
        for (const int threads : {1, 2}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            const stWalkSplit cut{threads, 0, std::max(samples / s.pieces, 200), 1, s.pieces};
            Decoder whole, pieces;
            const std::string once = run(whole, one);
            EXPECT_EQ(FirstDifference(run(pieces, cut), once), "");
            EXPECT_EQ(whole.PiecesCut, 0);
            joins.joined += pieces.PiecesJoined;
            joins.walkedAgain += pieces.PieceWalkedAgain;
            joins.oneWalk += pieces.PiecesCut == 0;
            const std::string again = run(whole, one);
            EXPECT_EQ(FirstDifference(run(pieces, cut), again), "");
        }
    }
    return joins;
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
