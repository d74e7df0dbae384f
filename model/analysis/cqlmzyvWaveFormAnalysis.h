#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "_qlmZyvMessage.h"
#include "cqlmCollectionTemplate.h"
#include "cqlmDynamicArrayTemplate.h"
#include "cqlmString.h"
#include "cqlmzyvCrossingLog.h"
#include "cqlmzyvWaveForm.h"
#include "cqlmzyvWaveFormAnalysisColumn.h"
#include "cqlmzyvWaveFormAnalysisResult.h"
#include "cqlmzyvWaveFormAnalysisResultRegion.h"
#include "stCountComparator.h"
#include "stCountScan.h"
#include "stDecodeTuning.h"
#include "stEdgeDetectorState.h"
#include "stZyvMessageI2CSPIFlexRayExtraData.h"

class cqlmzyvWaveformDataBase;

// Progress of a long operation: state 1 with a percent while running, state 0
// with 0 when inactive. The return value is not used by the decoders.
using MorvaneProgressCallback = std::function<int(int state, int percent)>;

// Base class of every bus decoder: the settings a decoder configuration copies
// in, the thresholds and bit time, the output (result rows, list columns,
// chart regions) and the operations every decoder's Decode is built from.
//
// Every Decode follows the same skeleton:
//   1. its own set-up;  2. ResetRegions (before the first region);
//   3. ApplyAutomaticThresholds when AutoThreshold is set;
//   4. PreScan;  5. stop when it counted at most one crossing;
//   6. BeginWalk and clearing of the decoder's own counters;
//   7. for each sample: WalkSample (edge detection, progress, stop test), then
//      the decoder's own logic; ErrorTotal grows by each closed frame's errors;
//   8. summary rows and end-of-trace warnings, RecomputeErrorTotal;
//   9. AddBusUtilization.
class cqlmzyvWaveFormAnalysis {
public:
    static constexpr int RegionBlockSize = 500000;
    static constexpr int RegionBlockPages =
        (RegionBlockSize + cqlmzyvRegionTables::RegionsPerPage - 1) / cqlmzyvRegionTables::RegionsPerPage;

    cqlmzyvWaveFormAnalysis();

    // Protocol number written into exported bus messages.
    virtual int ProtocolId() const;
    // Clears Columns and declares the decoder's list columns (the base: none).
    virtual void DefineColumns();
    virtual ~cqlmzyvWaveFormAnalysis();
    // Decodes one trace into rows and regions (the base: nothing).
    virtual void Decode(cqlmzyvWaveForm* trace);

    cqlmzyvWaveFormAnalysis(const cqlmzyvWaveFormAnalysis&) = delete;
    cqlmzyvWaveFormAnalysis& operator=(const cqlmzyvWaveFormAnalysis&) = delete;

    // ---- fields ------------------------------------------------------------
    int LastProgressPercent = 0;
    // What the regions share: their labels, widths, bands and colours (see the region's class).
    cqlmzyvRegionTables RegionTables;
    cqlmzyvWaveFormAnalysisResultRegion& SpareRegion; // handed out when region memory runs out
    int RegionIndexInBlock = 0;
    // Owned blocks of RegionBlockSize regions, each RegionBlockPages pages (cqlmzyvRegionTables).
    cqlmDynamicArrayTemplate<void*> RegionBlocks;

    stEdgeDetectorState Edge; // for decoders that keep their detector state here

    cqlmString Key;
    bool HalveEstimate = false; // halve the pre-scan's estimate (I2C, SPI)

    bool ManualVoltage = false; // chart axis range VoltageMin..VoltageMax
    double VoltageMin = 0;
    double VoltageMax = 5.0;

    cqlmzyvWaveformDataBase* Database = nullptr; // not owned

    int MessageCount = 0;
    cqlmDynamicArrayTemplate<_qlmZyvMessage> Messages;
    cqlmDynamicArrayTemplate<stZyvMessageI2CSPIFlexRayExtraData> MessageExtra;

    cqlmCollectionTemplate<cqlmzyvWaveFormAnalysisResult> Results;
    cqlmCollectionTemplate<cqlmzyvWaveFormAnalysisColumn> Columns;

    int RegionCount = 0;
    int FrameCount = 0; // frames counted in this decode

    double CANBitTolerance = 0.5; // percent
    int UARTStopBitCount = 0;
    int UARTParity = 0;

    int CrossingCount = 0; // threshold crossings found by the last PreScan
    // The smallest and largest count of the trace of counts the last PreScan read (none, with
    // the smallest above the largest, for a trace of points or without samples).
    int PreScanSmallestCount = 1, PreScanLargestCount = 0;
    // The shortest high pulse the last PreScan timed, in microseconds (1e6 when none).
    double PreScanShortestPulse = 1e6;
    // With KeepCrossings, the edges the last PreScan's comparator found on a trace of counts, for
    // a walk that follows them (stCountEdgeRun); otherwise, and for a trace of points, none.
    bool KeepCrossings = false;
    cqlmzyvCrossingLog Crossings;
    // How PreScan and the walk in pieces share a long trace out among the processors.
    stDecodeTuning Tuning;
    bool SingleWire = false;

    double BitTime = 1e6 / 9600;   // microseconds
    double ThresholdRising = 3.0;  // volts
    double ThresholdFalling = 3.0; // volts
    double RearmA = 3.2;           // volts, re-arms the high level
    double RearmB = 2.8;           // volts, re-arms the low level
    stComparatorLevels ComparatorLevels() const {
        return {ThresholdRising, ThresholdFalling, RearmA, RearmB};
    }

    bool MovingAverage = false;
    bool AutoThreshold = false;
    bool AutoBaud = false;

    double IdleBitCount = 10;

    bool GMLANSwitching = false;
    bool CANFD = false;
    bool CANFDISO = true;
    double CANFDDataPhaseBaud = 0; // bits per second

    double HighSpeedBitTime = 12.0; // microseconds
    bool Inverted = false;
    int ErrorLimit = 0; // a limit <= 0 means no limit
    bool OutOfMemory = false;
    double HighVoltageThreshold = 7.0;
    double SamplesPerBitBitTime = 0; // the bit time at the end of the pre-scan

    int FlexRayChannel = 0;
    int IDLengthBits = 8;
    int SPIMode = 0;
    int DataBitOrdering = 0;
    int DataLengthBits = 8;

    cqlmString DatabasePath;

    int SPII2CClockChannel = 1;
    int SPIChipSelectChannel = 4;
    bool SPIChipSelectActiveLow = true;

    int ErrorTotal = 0; // sum of the error counts of the frame rows so far

    MorvaneProgressCallback ProgressCallback;

    // ---- result rows -----------------------------------------------------
    // New row keyed with the next key number, no uniqueness check (frame rows).
    cqlmzyvWaveFormAnalysisResult* AppendResult();
    // A frame row to open: from Start to End (what is seen so far; closing the frame sets the real
    // end). FrameBefore: a frame ended at PreviousEnd before this one, in this walk or in the part
    // of the trace before it, and the time between is the row's gap. A row with no frame before
    // it has no gap, and its gap fields stay empty.
    struct stFrameRowOpening {
        double Start = 0;
        double End = 0;
        bool FrameBefore = false;
        double PreviousEnd = 0;
    };
    // A new frame row (AppendResult, Kind frame) opened so, with its gap measured.
    cqlmzyvWaveFormAnalysisResult* OpenFrameRow(const stFrameRowOpening& opening);
    // New row with a key made unique (summary rows).
    cqlmzyvWaveFormAnalysisResult* AddResult();
    // A summary scalar row (AddResult, Kind 0) with its name and value text.
    cqlmzyvWaveFormAnalysisResult* AddScalar(const char16_t* name, const cqlmString& valueText);
    // Value text of the first scalar row whose name equals name, case ignored.
    bool GetScalar(const cqlmString& name, cqlmString& out) const;
    // Command hook: only "getscalar" in get mode is known.
    bool HandleCommand(const cqlmString& name, const cqlmString& value, cqlmString& out, bool set);

    // ---- columns -----------------------------------------------------------
    cqlmzyvWaveFormAnalysisColumn* AddColumn();
    cqlmzyvWaveFormAnalysisColumn* AddColumn(const char16_t* longName, const char16_t* shortName, int width);
    // What every DefineColumns does: clears Columns, then declares the table's columns in order
    // (those marked single-wire only when SingleWire is set).
    void DeclareColumns(const stColumnDefinition* table, int count);
    template <int N> void DeclareColumns(const stColumnDefinition (&table)[N]) { DeclareColumns(table, N); }

    // ---- regions -----------------------------------------------------------
    bool AllocateRegionBlock();
    // Forgets every region and starts one fresh block; call once per decode.
    void ResetRegions();
    // Never none: when region memory runs out, sets OutOfMemory and returns SpareRegion, which
    // then holds the values given.
    cqlmzyvWaveFormAnalysisResultRegion* AddRegion(const char16_t* label, int colour, double start,
                                                   double end, float bandLow, float bandHigh) {
        // The common case, the next record of a page already in use, is done here; a new page,
        // the middle and the end of a block, a count changed elsewhere and a missing block take
        // the long way.
        cqlmzyvWaveFormAnalysisResultRegion* r = NextFastRegion();
        if (r == nullptr)
            return AddRegionSlow(label, colour, start, end, bandLow, bandHigh);
        RegionTables.Set(*r, label, colour, start, end, bandLow, bandHigh);
        return r;
    }
    // The same for a region of a kind the decoder adds over and over (a bit's, of a one-character
    // label), with the handle it keeps for that kind: the common case costs a few comparisons.
    [[gnu::always_inline]] cqlmzyvWaveFormAnalysisResultRegion* AddRegion(cqlmzyvRegionLooks& looks,
                                                                          const char16_t* label, int colour,
                                                                          double start, double end,
                                                                          float bandLow, float bandHigh) {
        cqlmzyvWaveFormAnalysisResultRegion* r = NextFastRegion();
        if (r == nullptr)
            return AddRegionSlow(label, colour, start, end, bandLow, bandHigh);
        RegionTables.Set(looks, *r, label, colour, start, end, bandLow, bandHigh);
        return r;
    }
    // The same with a handle of one label (a bit's "0" or "1"); the common case is a few
    // comparisons.
    template <cqlmzyvRegionHandle Handle>
    [[gnu::always_inline]] cqlmzyvWaveFormAnalysisResultRegion*
    AddRegion(Handle& look, int colour, double start, double end, float bandLow, float bandHigh) {
        cqlmzyvWaveFormAnalysisResultRegion* r = NextFastRegion();
        if (r == nullptr)
            return AddRegionSlow(look.Label(), colour, start, end, bandLow, bandHigh);
        RegionTables.Set(look, *r, colour, start, end, bandLow, bandHigh);
        return r;
    }
    // The same for a region made at sample number sample of the trace the pre-scan read (start
    // and end as the decoder computes them from that sample's time): the sample need not be found.
    template <cqlmzyvRegionHandle Handle>
    [[gnu::always_inline]] cqlmzyvWaveFormAnalysisResultRegion*
    AddRegion(Handle& look, uint32_t sample, int colour, double start, double end, float bandLow,
              float bandHigh) {
        cqlmzyvWaveFormAnalysisResultRegion* r = NextFastRegion();
        if (r == nullptr)
            return AddRegionSlow(look.Label(), colour, start, end, bandLow, bandHigh);
        RegionTables.Set(look, *r, sample, colour, start, end, bandLow, bandHigh);
        return r;
    }
    // The same with a label the tables have numbered (cqlmzyvRegionTables::LabelNumber): no text is read.
    cqlmzyvWaveFormAnalysisResultRegion* AddRegion(cqlmzyvRegionTables::NumberedLabel label, int colour,
                                                   double start, double end, float bandLow, float bandHigh) {
        cqlmzyvWaveFormAnalysisResultRegion* r = NextFastRegion();
        if (r == nullptr) {
            std::u16string text;
            return AddRegionSlow(RegionTables.WideText(label, text), colour, start, end, bandLow, bandHigh);
        }
        RegionTables.Set(*r, label, colour, start, end, bandLow, bandHigh);
        return r;
    }
    // The same with the label that labels keeps for key, which make() writes (a NUL-terminated
    // text) when it has none: a label met again is neither written nor read. alone: the label's
    // regions seldom share a look, and are kept whole at once.
    template <class Make>
    cqlmzyvWaveFormAnalysisResultRegion* AddRegion(cqlmzyvRegionLabels& labels, uint64_t key, Make make,
                                                   int colour, double start, double end, float bandLow,
                                                   float bandHigh, bool alone = false) {
        cqlmzyvRegionTables::NumberedLabel label = RegionTables.KeptLabel(labels, key, make);
        if (label.number == cqlmzyvRegionTables::NoLabelNumber) // no room for another label: kept as text
            return AddRegion(make(), colour, start, end, bandLow, bandHigh);
        label.alone = alone;
        return AddRegion(label, colour, start, end, bandLow, bandHigh);
    }
    // The same for a label seldom met again, given as text: its regions are kept whole at once.
    cqlmzyvWaveFormAnalysisResultRegion* AddAloneRegion(const char16_t* label, int colour, double start,
                                                        double end, float bandLow, float bandHigh) {
        const uint16_t n = RegionTables.LabelNumber(label);
        if (n == cqlmzyvRegionTables::NoLabelNumber)
            return AddRegion(label, colour, start, end, bandLow, bandHigh);
        return AddRegion(cqlmzyvRegionTables::NumberedLabel{n, nullptr, true}, colour, start, end, bandLow,
                         bandHigh);
    }
    cqlmzyvWaveFormAnalysisResultRegion* AddRegion(const cqlmString& label, int colour, double start,
                                                   double end, float bandLow, float bandHigh) {
        return AddRegion(label.c_str(), colour, start, end, bandLow, bandHigh);
    }
    // Region number n, or none when n is not below RegionCount.
    cqlmzyvWaveFormAnalysisResultRegion* GetRegion(int n) const;
    // The regions of part, a decoder that made them after this one's own (as the walk of the
    // next part of the same trace), come after those held: region RegionCount + k is part's
    // region k from now on. This decoder keeps part, and the tables its regions use, until its
    // regions are reset; it adds no region of its own after that (AddRegion then hands out the
    // spare region, out of memory).
    void AppendRegionsOf(std::unique_ptr<cqlmzyvWaveFormAnalysis> part);
    // Binary search by start (end) time: an exact match, else the number probed last; 0 without regions.
    int FindRegionByStart(double t) const;
    int FindRegionByEnd(double t) const;
    void FreeRegions();

    // ---- progress and database -------------------------------------------------
    void ReportProgress(int64_t current, int64_t total, bool active);
    // The progress of decoders that walk parts of one trace at once, each on some thread: the
    // samples they have walked in all, reported to one callback on one thread, that of the
    // decode that shares the trace out (its callback is its own: a window's progress bar is
    // drawn on the thread that decodes).
    class cqlmSharedProgress {
    public:
        cqlmSharedProgress(MorvaneProgressCallback callback, int64_t total)
            : m_callback(std::move(callback)), m_total(total), m_owner(std::this_thread::get_id()) {}
        // Decoder d, which walks a part from sample from on, reports to this.
        void Join(cqlmzyvWaveFormAnalysis& d, int64_t from) {
            d.m_sharedProgress = this;
            d.m_sharedFrom = from;
        }
        // d reports no more to this.
        void Leave(cqlmzyvWaveFormAnalysis& d) { d.m_sharedProgress = nullptr; }
        // The percent reported last, -1 for none.
        int Reported() const { return m_percent; }
        MorvaneProgressCallback& Callback() { return m_callback; }

    private:
        friend class cqlmzyvWaveFormAnalysis;
        void Walked(cqlmzyvWaveFormAnalysis& d, int64_t current);
        MorvaneProgressCallback m_callback;
        const int64_t m_total;
        const std::thread::id m_owner;
        std::atomic<int64_t> m_walked{0};
        int m_percent = -1; // the last percent reported (on the owner's thread only)
    };
    // For a decoder of the same kind that walks a part of a trace for decoder from: from's
    // settings (what a configuration sets, and what its last PreScan found); its progress and its
    // rows stay its own.
    void TakeSettingsOf(const cqlmzyvWaveFormAnalysis& from);
    // Then its regions, made on the sample grid of the trace as PreScan sets it, its first
    // region block ready.
    void PrepareWalkRegions(const cqlmzyvWaveForm& trace);
    // Index of the first database row matching id and data[0..7], or -1.
    int FindDatabaseItem(uint32_t id, const unsigned char* data) const;

    // ---- decode skeleton -----------------------------------------------------
    void ApplyAutomaticThresholds(const cqlmzyvWaveForm& trace);
    void BeginWalk();
    bool ErrorLimitReached() const { return ErrorLimit > 0 && ErrorTotal >= ErrorLimit; }
    // Edge detection for sample i, progress every 4096 samples, then the stop
    // test: false when the walk must end before the decoder looks at sample i.
    bool WalkSample(cqlmzyvWaveForm& trace, int i, int count, bool stateInTrace) {
        DetectEdge(trace, i, stateInTrace);
        if ((i & 4095) == 0)
            ReportProgress(i, count, true);
        return !(ErrorLimitReached() || OutOfMemory);
    }
    void RecomputeErrorTotal();
    // RecomputeErrorTotal, then the "TotalErrors" scalar, marked where the error limit ended the walk.
    void AddTotalErrors();

    // ---- walks that jump over samples ------------------------------------------
    // A walk of WalkSample calls with the detector in Edge may go straight from one sample it
    // must look at to the next on a trace of counts: the detector's comparisons hold for runs of
    // counts (stCountComparator.h), so the samples between are searched, not visited. True when
    // the trace holds counts at a positive, finite scale and step and the detector compares the
    // samples themselves (no moving average), and PlainWalk is off.
    bool CanJump(const cqlmzyvWaveForm& trace) const;
    // For benchmarks and tests: CanJump says no, so every walk goes sample by sample (and on one
    // thread, as the walks in pieces jump): the plain walk that a fast one is measured against.
    bool PlainWalk = false;
    // How often CanJump has said yes since the decoder was made: which walk a decode took.
    mutable int JumpsGranted = 0;
    // The first sample at or after i that such a walk visits whatever its state: the next one at
    // which progress is reported, or the last one (which holds the detector's final values).
    static int NextVisit(int i, int count) {
        return static_cast<int>(std::min<int64_t>(count - 1, (int64_t(i) + 4095) & ~int64_t(4095)));
    }

    // ---- pre-scan and edges ------------------------------------------------
    // Hysteresis comparator for sample i; the state lives in the trace or here.
    void DetectEdge(cqlmzyvWaveForm& trace, int i, bool stateInTrace) {
        stEdgeDetectorState& s = stateInTrace ? trace.Edge : Edge;
        // Everything is read before the state is written, so that the stores
        // cannot force the compiler to read the levels and the trace again.
        const double t = trace.TimeAt(i);
        const double raw = trace.ValueAt(i);
        const double v = ComparedValue(
            MovingAverage, [&trace](int j) { return trace.ValueAt(j); }, i, raw);
        s.EdgeFound = CompareEdge(s.LevelLow, s.Latched, v);
        s.Time = t;
        s.RawValue = raw;
        s.Value = v;
    }
    // The comparator itself, on a level and latch the caller holds (a decoder's
    // walk may keep them in locals): true when value v makes an edge.
    bool CompareEdge(bool& levelLow, bool& latched, double v) const {
        return CompareEdge(levelLow, latched, v, ComparatorLevels());
    }
    // The same with the levels given.
    static bool CompareEdge(bool& levelLow, bool& latched, double v, const stComparatorLevels& levels) {
        const double rising = levels.Rising, falling = levels.Falling, rearmA = levels.RearmA,
                     rearmB = levels.RearmB;
        // Re-arm, then an unlatched detector reports the crossing of the
        // threshold of its level; written without branches, as edges come at
        // random. A value that is not a number passes no comparison.
        // (Bitwise operators, so that the compiler does not branch on the level.)
        const bool low = levelLow;
        const bool rearm = (low & (v < rearmB)) | (!low & (v > rearmA));
        const bool held = latched & !rearm;
        const bool cross = (low & (v > rising)) | (!low & (v < falling));
        const bool edge = !held & cross;
        levelLow = low != edge;
        latched = held || edge;
        return edge;
    }
    // One pass over the trace: crossing count, bit-rate estimate from the
    // shortest high pulse, the snapped bit time with AutoBaud. Returns CrossingCount.
    int PreScan(const cqlmzyvWaveForm& trace);
    // What a pass of the pre-scan comparator from a low, unlatched start finds: the crossings,
    // the shortest high pulse not begun at sample 0 in microseconds (1e6 when none), and on a
    // trace of counts the smallest and largest count.
    struct stPreScanFindings {
        int Crossings = 0;
        double Shortest = 1e6;
        int Smallest = 0, Largest = 0;
    };
    void SnapToStandardBitRate(double estimate);
    // Rows "BusUtilization" and "SamplesPerBit".
    void AddBusUtilization(const cqlmzyvWaveForm& trace);
    // Percentage of [t1, t2] covered by frame rows.
    double GetBusLoad(double t1, double t2) const;

private:
    // The decoders whose regions follow this one's own (AppendRegionsOf), each with the number of
    // its first region here; the regions before the first part's are this decoder's own.
    struct stRegionPart {
        int First;
        std::unique_ptr<cqlmzyvWaveFormAnalysis> Owner;
    };
    std::vector<stRegionPart> m_regionParts;
    cqlmzyvWaveFormAnalysisResultRegion* GetPartRegion(int n) const;
    // Where this decoder's progress goes besides its own callback, and the sample it reported last.
    cqlmSharedProgress* m_sharedProgress = nullptr;
    int64_t m_sharedFrom = 0;

    // The regions AddRegion may add without the long way: those numbered from m_regionFastFrom,
    // m_regionFastSpan of them, all in one page, region n at address m_regionFastBase + 8 n, the
    // first of its block numbered m_regionFastBlockFirst.
    uintptr_t m_regionFastBase = 0;
    unsigned m_regionFastFrom = 0;
    unsigned m_regionFastSpan = 0;
    int m_regionFastBlockFirst = 0;
    // The next region's record, counted, when it takes the short way; else none.
    [[gnu::always_inline]] cqlmzyvWaveFormAnalysisResultRegion* NextFastRegion() {
        const int n = RegionCount;
        if (unsigned(n) - m_regionFastFrom >= m_regionFastSpan)
            return nullptr;
        RegionCount = n + 1;
        RegionIndexInBlock = n + 1 - m_regionFastBlockFirst;
        auto* r = reinterpret_cast<cqlmzyvWaveFormAnalysisResultRegion*>(
            m_regionFastBase + uintptr_t(unsigned(n)) * sizeof(cqlmzyvWaveFormAnalysisResultRegion));
        // A record of a block is never at address 0: the callers' test for none folds away.
        if (r == nullptr)
            __builtin_unreachable();
        return r;
    }
    // Set when the second half of the last block and the next block have been prepared.
    bool m_regionRestPrepared = false;

    cqlmzyvWaveFormAnalysisResult* AppendScalar(const char16_t* name, const cqlmString& valueText);
    // The pre-scan's findings taken in: CrossingCount, the trace's extremes, the scalars and the
    // bit time; returns CrossingCount.
    int FinishPreScan(const cqlmzyvWaveForm& trace, const stPreScanFindings& found);
    // The regions' sample grid: that of trace, whose sample times the regions are made from.
    void SetRegionGrid(const cqlmzyvWaveForm& trace);
    void PrepareNextRegionBlock();
    cqlmzyvWaveFormAnalysisResultRegion* AddRegionSlow(const char16_t* label, int colour, double start,
                                                       double end, float bandLow, float bandHigh);
};
