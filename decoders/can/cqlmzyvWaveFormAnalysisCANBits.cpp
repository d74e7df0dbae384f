// Bit sampling of the CAN decoder: the decode and its walks over the samples (sample by sample,
// and on counts from event to event), the edges that resynchronise the bit clock, the start of a
// frame, the sampling of each bit with its stuffing, error flags and region, and the time of the
// next sample. The decode and the walks share one source so that the walks' loops compile into
// the decode.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "cqlmwaveGenerateCANWaveform.h"
#include "cqlmzyvCountSearch.h"
#include "cqlmzyvWaveFormAnalysisCAN.h"
#include "cqlmzyvWaveFormAnalysisCANInternal.h"
#include "stCountEdgeRun.h"

using namespace cqlmzyvCAN;

// ---- CRC registers -------------------------------------------------------------------------

void cqlmzyvWaveFormAnalysisCAN::Crc15Step(int bit) {
    Crc15 = CrcStep(Crc15, bit, cqlmwaveGenerateCANWaveform::kCrc15Poly, 14, kCrc15Mask);
}

void cqlmzyvWaveFormAnalysisCAN::Crc17Step(int bit) {
    Crc17 = CrcStep(Crc17, bit, cqlmwaveGenerateCANWaveform::kCrc17Poly, 16, kCrc17Mask);
}

void cqlmzyvWaveFormAnalysisCAN::Crc21Step(int bit) {
    Crc21 = CrcStep(Crc21, bit, cqlmwaveGenerateCANWaveform::kCrc21Poly, 20, kCrc21Mask);
}

// ---- bit sampling --------------------------------------------------------------------------

// The measurements of a dominant edge: the bit-rate tolerance's first and last edges, the start
// of the acknowledge.
void cqlmzyvWaveFormAnalysisCAN::MeasureEdge(double t) {
    if (MeasureWindow) {
        if (!m_haveFirstEdge) {
            m_haveFirstEdge = true;
            m_firstEdge = t;
            m_bitsSinceFirstEdge = 0;
        } else {
            m_haveLastEdge = true;
            m_lastEdge = t;
            m_bitsAtLastEdge = m_bitsSinceFirstEdge;
        }
    }
    if (AckMeasureArmed && !m_haveAckStart) {
        m_haveAckStart = true;
        m_ackStart = t;
    }
}

void cqlmzyvWaveFormAnalysisCAN::OnDominantEdge(double t) {
    // Resynchronisation: the bit is sampled half a bit time after its edge.
    m_nextSampleTime = t + 0.5 * BitTime;
    if (m_holdDataPhase) {
        // Measured when the held bits are decoded.
        if (static_cast<int>(m_held.size()) < kMaxHeldEvents)
            m_held.push_back({t, 0, 0, 0, 0, 0, true, true});
        if (m_waitForDataEdge)
            FindReadings(t);
        return;
    }
    MeasureDominantEdge(t);
}

void cqlmzyvWaveFormAnalysisCAN::MeasureDominantEdge(double t) {
    MeasureEdge(t);
}

void cqlmzyvWaveFormAnalysisCAN::OnRecessiveEdge(double t) {
    if (AckMeasureArmed && m_haveAckStart && !m_haveAckEnd) {
        m_haveAckEnd = true;
        m_ackEnd = t;
        AckMeasureArmed = false;
    }
}

void cqlmzyvWaveFormAnalysisCAN::StartFrame(double t, double raw) {
    if (m_highSpeedPending) {
        if (HighSpeedBitTime > 0 && std::isfinite(HighSpeedBitTime))
            BitTime = HighSpeedBitTime;
        m_highSpeedMode = true;
        m_highSpeedPending = false;
    } else if (m_nominalPending) {
        BitTime = m_nominalBitTime;
        m_highSpeedMode = false;
        m_nominalPending = false;
    }
    m_frameBitTime = BitTime;
    m_frameMaxRaw = raw;
    m_frameMinRaw = raw;
    MeasureWindow = false;
    m_haveFirstEdge = m_haveLastEdge = false;
    m_bitsSinceFirstEdge = m_bitsAtLastEdge = 0;
    m_voltsStarted = m_voltsMeasured = false;
    AckMeasureArmed = false;
    m_haveAckStart = m_haveAckEnd = false;
    FDFrame = false;
    SwitchToDataPending = InDataPhase = SwitchBackPending = false;
    m_holdDataPhase = m_waitForDataEdge = m_decideAtNextBit = m_switchBackDue = false;
    m_highVoltageFrame = false;
    DynamicStuffing = true;
    FixedStuffing = false;
    TrailingStuffTest = false;
    MeasuringBitTime = BitTime;

    cqlmzyvWaveFormAnalysisResultRegion* sof = AddRegion(
        u"SOF", kSilver, t, t + BitTime, static_cast<float>(raw), static_cast<float>(raw + QuarterSpan));
    m_nextSampleTime = sof->StartTime() + 1.5 * BitTime;
    FrameStartTime = t;
    m_bitIndex = 0;
    ConsecutiveDominant = 1;
    ConsecutiveRecessive = 0;
    m_dominantRun = 1;
    m_runStarts[0] = t;
    m_runRegions[0] = sof;
    FrameStuffBits = 0;
    m_fixedStuffCounter = 4;
    m_errorFlag = false;
    m_errorFrameRecorded = false;

    Crc15 = 0;
    Crc17 = CANFDISO ? 0x10000 : 0;
    Crc21 = CANFDISO ? 0x100000 : 0;
    Crc15Step(0);
    Crc17Step(0);
    Crc21Step(0);
    m_top = TopInFrame;
}

// Classic: a decode without CAN FD, whose frames never hold their data phase back, switch their
// bit rate or stuff at fixed places; those tests are then left out.
template <bool Classic> void cqlmzyvWaveFormAnalysisCAN::SampleBit(double t, double v, double raw) {
    const bool dominant = Inverted ? v < ThresholdRising : v > ThresholdRising;
    const bool complete = !Classic && m_holdDataPhase ? HoldDataPhaseBit(t, v, raw, dominant)
                                                      : DecodeBit<Classic>(t, v, raw, dominant);
    if (Classic)
        m_nextSampleTime += BitTime;
    else
        ScheduleNextSample(v, raw);
    if (complete)
        CompleteFrame();
}

// Stuffing: whether the bit is a stuff bit, and the bit counted into the runs of equal bits.
template <bool Classic> bool cqlmzyvWaveFormAnalysisCAN::TestStuffing(bool dominant) {
    bool stuff = false;
    if (!Classic && FixedStuffing) {
        m_fixedStuffCounter++;
        stuff = m_fixedStuffCounter == 5;
    } else if ((DynamicStuffing || TrailingStuffTest) && !m_errorFlag) {
        stuff = DynamicStuffBit(dominant, ConsecutiveDominant, ConsecutiveRecessive);
    }
    if (DynamicStuffing)
        CountRun(dominant, ConsecutiveDominant, ConsecutiveRecessive);
    if (TrailingStuffTest) {
        TrailingStuffTest = false;
        ConsecutiveDominant = ConsecutiveRecessive = 0;
    }
    return stuff;
}

// The run of dominant bits, stuff bits included: a dominant bit that is no stuff bit and makes
// it longer than five is part of an error flag, which colours the run's first five bits too.
void cqlmzyvWaveFormAnalysisCAN::TrackDominantRun(double t, bool dominant, bool stuff, const char16_t*& label,
                                                  int& colour) {
    if (!dominant) {
        m_dominantRun = 0;
        return;
    }
    if (m_dominantRun == 0)
        m_runStarts[0] = t - 0.5 * BitTime;
    m_dominantRun++;
    if (stuff || m_dominantRun <= 5)
        return;
    label = u"E";
    colour = kRed;
    m_errorFlag = true;
    m_errorFrameRecorded = false;
    DynamicStuffing = false;
    FixedStuffing = false;
    TrailingStuffTest = false;
    if (m_dominantRun == 6) {
        m_errorFlagStart = m_runStarts[0];
        for (int k = 0; k < 5; k++)
            if (m_runRegions[k])
                m_runRegions[k]->SetColour(kRed);
    }
}

// The regions of a dominant run's first five bits, which an error flag colours when the run
// reaches six bits (TrackDominantRun); run is the run's length with the bit. A recessive bit
// ends the run, and those of the next are written over before they are read; a bit past the
// fifth is never coloured so. Written as a selection, which compiles without a branch.
void cqlmzyvWaveFormAnalysisCAN::KeepRunRegion(bool dominant, int run,
                                               cqlmzyvWaveFormAnalysisResultRegion* region) {
    const int slot = std::clamp(run - 1, 0, 4);
    m_runRegions[slot] = dominant && run <= 5 ? region : m_runRegions[slot];
}

// The bit's region, kept for the run it belongs to.
void cqlmzyvWaveFormAnalysisCAN::AddBitRegion(double t, bool dominant, const char16_t* label, int colour) {
    const float bandLow = static_cast<float>(m_frameMaxRaw);
    const float bandHigh = static_cast<float>(m_frameMaxRaw + QuarterSpan);
    cqlmzyvWaveFormAnalysisResultRegion* region =
        label[1] == 0 && (label[0] == u'0' || label[0] == u'1')
            ? m_bitSample >= 0 ? AddRegion(label[0] == u'1' ? m_bitLook1 : m_bitLook0, uint32_t(m_bitSample),
                                           colour, t - 0.5 * BitTime, t + 0.5 * BitTime, bandLow, bandHigh)
                               : AddRegion(label[0] == u'1' ? m_bitLook1 : m_bitLook0, colour,
                                           t - 0.5 * BitTime, t + 0.5 * BitTime, bandLow, bandHigh)
            : AddRegion(m_bitLooks, label, colour, t - 0.5 * BitTime, t + 0.5 * BitTime, bandLow, bandHigh);
    KeepRunRegion(dominant, m_dominantRun, region);
}

// A bit that is no stuff bit: an error frame's first recessive bit, the field state machine and
// the CRCs; true when the frame is complete.
template <bool Classic> bool cqlmzyvWaveFormAnalysisCAN::FeedDataBit(double t, double v, bool dominant) {
    const int bit = dominant ? 0 : 1;
    if (m_errorFlag && !m_errorFrameRecorded && bit) {
        m_errorFrameRecorded = true;
        FieldState = FieldErrorDelimiter;
        FieldStartBit = m_bitIndex;
        FrameEndBit = m_bitIndex + 10;
        m_errorFrameCount++;
        if (CurrentFrame)
            CurrentFrame->AddError(m_errorFlagStart, t + 0.5 * BitTime, Text(u"Error Frame"));
    }
    const bool complete = DecodeField(m_bitIndex, bit, m_frameMaxRaw, t, v);
    Crc15Step(bit);
    m_bitIndex++;
    if (!Classic && CANFD) {
        Crc17Step(bit);
        Crc21Step(bit);
    }
    return complete;
}

// One sampled bit: stuffing, error flags, its region, the field state machine and the CRCs; true
// when the frame is complete.
template <bool Classic>
bool cqlmzyvWaveFormAnalysisCAN::DecodeBit(double t, double v, double raw, bool dominant) {
    if (m_haveFirstEdge)
        m_bitsSinceFirstEdge++;
    if (m_haveFirstEdge && !m_voltsStarted) {
        m_voltsStarted = true;
        m_frameMaxV = m_frameMinV = raw;
    }
    const bool stuff = TestStuffing<Classic>(dominant);
    if (DynamicStuffing && m_frameMaxRaw > HighVoltageThreshold)
        m_highVoltageFrame = true;

    const char16_t* label = dominant ? u"0" : u"1";
    int colour = kSilver;
    if (stuff) {
        label = u"S";
        colour = kYellow;
        FrameStuffBits++;
        if (!Classic && FixedStuffing) {
            m_fixedStuffCounter = 0;
        } else if (!Classic && CANFD) {
            Crc17Step(dominant ? 0 : 1);
            Crc21Step(dominant ? 0 : 1);
        }
    }
    TrackDominantRun(t, dominant, stuff, label, colour);
    AddBitRegion(t, dominant, label, colour);
    return !stuff && FeedDataBit<Classic>(t, v, dominant);
}

// The same for the held-back bits of a data phase, which are decoded once a reading decides.
bool cqlmzyvWaveFormAnalysisCAN::DecodeHeldBit(double t, double v, double raw, bool dominant) {
    return DecodeBit<false>(t, v, raw, dominant);
}

// When the next bit is due, from the time the bit just taken was due.
void cqlmzyvWaveFormAnalysisCAN::ScheduleNextSample(double v, double raw) {
    if (SwitchToDataPending) {
        SwitchToDataPending = false;
        if (CANFDDataPhaseBaud > 0 && std::isfinite(CANFDDataPhaseBaud)) {
            HoldDataPhase(v, raw);
            return;
        }
        MeasuringBitTime = BitTime;
        m_nextSampleTime += BitTime;
    } else if (SwitchBackPending) {
        // The CRC delimiter is a data-phase bit up to its sample point, where the controllers
        // switch back: it is sampled one data bit after the last CRC bit.
        SwitchBackPending = false;
        // A frame whose CRC checks shows the bus's BRS bit length; a CRC error puts it in doubt,
        // and the next frame's readings are checked again.
        if (FieldAccumulator != CrcSnapshot) {
            m_brsLengthKnown = false;
        } else if (m_frameBrsMeasured) {
            m_brsLength = m_frameBrsLength;
            m_brsLengthKnown = true;
        }
        m_switchBackDue = true;
        m_nextSampleTime += BitTime;
    } else if (m_switchBackDue) {
        // The rest of the CRC delimiter and the ACK slot run at the nominal bit time. One nominal
        // bit after the delimiter's sample lies inside the ACK slot whatever the sample points
        // (a delimiter lasts from 0.5 data bits + 0.1 nominal bits up to a nominal bit); an
        // acknowledging edge resynchronises before it.
        m_switchBackDue = false;
        BitTime = m_frameBitTime;
        InDataPhase = false;
        m_nextSampleTime += BitTime;
    } else {
        m_nextSampleTime += BitTime;
    }
}

// ---- the walk over the samples ---------------------------------------------------------------

// What a sample means to the frame decoder once the comparators have seen it: the edge
// handlers, then the top state. Returns what the walk does next with the sample.
int cqlmzyvWaveFormAnalysisCAN::OnSample(double t, double v, bool edge, bool ownLow) {
    if (edge) {
        // Dominant is the high level, or the low one on an inverted trace.
        if (!ownLow != Inverted)
            OnDominantEdge(t);
        else
            OnRecessiveEdge(t);
    }
    switch (m_top) {
    case TopIdleSearch:
        if (edge)
            m_idleEnd = t + IdleBitCount * BitTime;
        else if (t > m_idleEnd)
            m_top = TopWaitForSOF;
        return SampleNothing;
    case TopWaitForSOF:
        return edge && (Inverted ? v < ThresholdRising : v > ThresholdRising) ? SampleStartsFrame
                                                                              : SampleNothing;
    default:
        return t >= m_nextSampleTime ? SampleIsBit : SampleNothing;
    }
}

// The decoder's own comparator on v, and whether it saw an edge: once it agrees with the
// skeleton's detector it follows it.
bool cqlmzyvWaveFormAnalysisCAN::OwnEdge(stWalkComparators& c, bool detectorEdge, double v) {
    if (c.Together) {
        c.OwnLow = c.DetectorLow;
        c.OwnLatched = c.DetectorLatched;
        return detectorEdge;
    }
    return CompareEdge(c.OwnLow, c.OwnLatched, v);
}

// A sample that OnSample gave something to do: the start of a frame, or a bit.
void cqlmzyvWaveFormAnalysisCAN::TakeSample(int action, double t, double v, double raw) {
    if (action == SampleStartsFrame)
        StartFrame(t, raw);
    else
        SampleBit<false>(t, v, raw);
}

namespace {

// A frame's extremes with one sample: written as selections, which compile without branches; a
// sample that is not a number changes nothing.
inline void TrackExtremes(double raw, double& maximum, double& minimum) {
    maximum = raw > maximum ? raw : maximum;
    minimum = raw < minimum ? raw : minimum;
}

} // namespace

// The walk sample by sample: the skeleton's detector, progress, the stop test, the decoder's
// own comparator, the frame decoder, then the frame's extremes or the idle sum. The per-sample
// state lives in locals (the trace is read through time and value, which know its storage form);
// the member fields receive it before every call that reads them and give it back after. With
// UntilTogether it hands over to the walk on counts as soon as the two comparators agree (for
// the first sample on which they did), and returns the sample to go on from.
template <bool Average, bool UntilTogether, class Time, class Value>
int cqlmzyvWaveFormAnalysisCAN::WalkSamples(int count, Time time, Value value, stWalkComparators& c,
                                            bool& stopped) {
    bool lastEdge = Edge.EdgeFound;
    auto giveEdgeBack = [&](double t, double raw, double v, bool edge) {
        Edge.Set(t, raw, v, edge, c.DetectorLow, c.DetectorLatched);
    };
    auto compared = [&value](int i, double raw) { return ComparedValue(Average, value, i, raw); };
    double maxRaw = m_frameMaxRaw, minRaw = m_frameMinRaw, maxV = m_frameMaxV, minV = m_frameMinV;
    double idleSum = m_idleSum;
    int64_t idleCount = m_idleCount;
    auto handOver = [&] {
        m_frameMaxRaw = maxRaw, m_frameMinRaw = minRaw, m_frameMaxV = maxV, m_frameMinV = minV;
    };
    auto takeBack = [&] {
        maxRaw = m_frameMaxRaw, minRaw = m_frameMinRaw, maxV = m_frameMaxV, minV = m_frameMinV;
    };

    int i = 0;
    for (; i < count; i++) {
        if (UntilTogether && c.Together)
            break;
        const double t = time(i);
        const double raw = value(i);
        const double v = compared(i, raw);
        if (!c.Together)
            c.Together = c.OwnLow == c.DetectorLow && c.OwnLatched == c.DetectorLatched;
        const bool detectorEdge = CompareEdge(c.DetectorLow, c.DetectorLatched, v);
        lastEdge = detectorEdge;
        if ((i & 4095) == 0) {
            giveEdgeBack(t, raw, v, detectorEdge);
            ReportProgress(i, count, true);
        }
        if (ErrorLimitReached() || OutOfMemory) {
            giveEdgeBack(t, raw, v, detectorEdge);
            stopped = true;
            break;
        }
        const bool edge = OwnEdge(c, detectorEdge, v);
        const int action = OnSample(t, v, edge, c.OwnLow);
        if (action != SampleNothing) {
            handOver();
            TakeSample(action, t, v, raw);
            takeBack();
        }
        if (m_top == TopInFrame) {
            TrackExtremes(raw, maxRaw, minRaw);
            if (m_voltsStarted)
                TrackExtremes(raw, maxV, minV);
        } else {
            idleSum += raw;
            idleCount++;
        }
    }
    if (i == count && count > 0) {
        const double raw = value(count - 1);
        giveEdgeBack(time(count - 1), raw, compared(count - 1, raw), lastEdge);
    }
    handOver();
    m_idleSum = idleSum;
    m_idleCount = idleCount;
    return i;
}

// What the walk on counts keeps: the trace, the comparator stepped from edge to edge, the
// blocks' extremes, the counts that change none of the frame's extremes and the sample indices
// of the times the frame decoder waits for.
struct cqlmzyvWaveFormAnalysisCAN::stCountWalk {
    const short* Counts;
    int Count;
    double Scale, Step, PerStep;
    double LastGuess; // Count - 1: the quotients below it are guessed
    stCountComparator Comparator;
    stCountEdgeRun Edges;
    stBlockExtremes Blocks;
    // The samples before TrackedTo are in the frame's extremes, or lie within Quiet: the counts
    // whose values lie within [QuietLow, QuietHigh], the extremes as they stood when it was
    // found. Extremes that only widen keep the promise.
    int TrackedTo = 0;
    double QuietLow = 0, QuietHigh = -1;
    stCountRange Quiet;
    // Every count of the trace lies within Quiet: no sample changes the extremes.
    bool AllQuiet = false;
    // The counts between the last few pairs of extremes asked: the frames of a bus narrow and
    // widen their extremes to the same few pairs again and again.
    struct stQuietKept {
        double Low = std::numeric_limits<double>::quiet_NaN(), High = Low;
        stCountRange Range;
    };
    stQuietKept QuietKept[4];
    int QuietNext = 0;
    stCountRange QuietBetween(double low, double high) {
        for (const stQuietKept& k : QuietKept)
            if (k.Low == low && k.High == high)
                return k.Range;
        stQuietKept& k = QuietKept[QuietNext];
        QuietNext = (QuietNext + 1) & 3;
        k = {low, high, CountsBetween(low, high, Scale)};
        return k.Range;
    }
    int SmallestCount, LargestCount; // of the whole trace
    // The first sample past the idle end, and at or past the next bit time, for the times asked.
    double IdleEnd = std::numeric_limits<double>::quiet_NaN();
    double BitTime = std::numeric_limits<double>::quiet_NaN();
    int IdleEndIndex = 0, BitIndex = 0;
    int LastVisit = -1;
    bool LastEdge = false;

    stCountWalk(const cqlmzyvWaveFormAnalysis& d, const short* counts, int count, double scale, double step,
                const cqlmzyvCrossingLog* log)
        : Counts(counts), Count(count), Scale(scale), Step(step), PerStep(1 / step), LastGuess(count - 1.0),
          Comparator(d.ThresholdRising, d.ThresholdFalling, d.RearmA, d.RearmB, scale),
          Edges(Comparator, counts, count, log), Blocks(counts, count), SmallestCount(d.PreScanSmallestCount),
          LargestCount(d.PreScanLargestCount) {}
    double Raw(int j) const { return Counts[j] * Scale; }
    // The first sample j at which j * Step reaches t (passes it, with Strictly); Count when none.
    template <bool Strictly> int IndexAt(double t) const {
        auto reached = [this, t](int j) { return Strictly ? j * Step > t : j * Step >= t; };
        const double guess = t * PerStep;
        if (guess >= 1 && guess < LastGuess) {
            // The quotient cut to a whole number is the sample before, or the one itself: the one
            // that reaches t where the one before does not.
            const int j = static_cast<int>(guess);
            if (reached(j)) {
                if (!reached(j - 1))
                    return j;
            } else if (reached(j + 1)) {
                return j + 1;
            }
        }
        return FirstIndexAtTime(t, Step, PerStep, Strictly, 0, Count);
    }
    int BitIndexAt(double t) {
        if (!(t == BitTime)) {
            BitTime = t;
            BitIndex = IndexAt<false>(t);
        }
        return BitIndex;
    }
    int IdleEndIndexAt(double t) {
        if (!(t == IdleEnd)) {
            IdleEnd = t;
            IdleEndIndex = IndexAt<true>(t);
        }
        return IdleEndIndex;
    }
};

// The walk on a trace of counts at a positive scale and step without moving average. Sample by
// sample until the skeleton's detector and the decoder's own comparator agree (the first
// samples), then from event to event: the next edge, the sample at which the next bit or the
// idle end is due, the next progress report. The samples between are passed in bulk: a frame's
// extremes from the blocks' extremes, the idle sum from the counts' sum. Every sample that the
// sample-by-sample walk treats differently from its neighbours is visited as it is there.
void cqlmzyvWaveFormAnalysisCAN::WalkCounts(const short* counts, int count, double scale, double step) {
    auto time = [step](int i) { return i * step; };
    auto value = [counts, scale](int i) { return counts[i] * scale; };
    stWalkComparators c{Edge.LevelLow, Edge.Latched};
    bool stopped = false;
    // A piece's walk starts at its cut, between frames, where the comparators agree.
    int i = Cuts.Start >= 0 ? (*Cuts.List)[Cuts.Start].Sample
                            : WalkSamples<false, true>(count, time, value, c, stopped);
    if (stopped || i >= count)
        return;
    stCountWalk w(*this, counts, count, scale, step, m_walkLog);
    if (Cuts.Start >= 0) {
        const stCut& cut = (*Cuts.List)[Cuts.Start];
        w.Edges.StartInLog(cut.Before, cut.Previous, cut.LowBefore);
    } else {
        w.Edges.Start(i, c.DetectorLow, c.DetectorLatched);
    }
    RefreshQuiet(w, i);
    for (;;) {
        if (ErrorLimitReached() || OutOfMemory) {
            // As the sample-by-sample walk, the sample after the one that stopped it is compared.
            VisitEdgeAndProgress(w, i);
            GiveEdgeBack(w, i, w.LastEdge);
            return;
        }
        const int j = NextEvent(w, i);
        PassSamples(w, i, j);
        if (j == count)
            break;
        if (j >= Cuts.NextSample &&
            Cuts.HandsOverAt(j, [&](const stCut& cut) { return StandsAsCut(w, j, cut); })) [[unlikely]]
            return;
        VisitEvent(w, j);
        i = j + 1;
        if (i == count)
            break;
        if (m_top == TopInFrame)
            i = CANFD ? WalkFrame<false>(w, i) : WalkFrame<true>(w, i);
    }
    GiveEdgeBack(w, count - 1, w.LastVisit == count - 1 && w.LastEdge);
}

// Inside a frame, from sample i on: from bit sample to bit sample, through the edges between,
// as long as nothing but bits and edges is due. An edge before the next bit's sample is taken
// where it lies, without a visit: its sample goes into the frame's extremes with the samples
// before the bit, a dominant edge resynchronises the bit clock and is measured, a recessive one
// may end the acknowledge. Leaves, with the first sample not yet visited, at the frame's end,
// when the data phase is held back, when the walk must stop, and before the next progress
// report and the last sample, which the general walk visits.
// Classic: a decode without CAN FD (see SampleBit).
template <bool Classic> int cqlmzyvWaveFormAnalysisCAN::WalkFrame(stCountWalk& w, int i) {
    const int limit = static_cast<int>(std::min<int64_t>(w.Count - 1, (int64_t(i) + 4095) & ~4095));
    while (m_top == TopInFrame && !m_holdDataPhase && !(ErrorLimitReached() || OutOfMemory)) {
        int bit = std::max(i, w.BitIndexAt(m_nextSampleTime));
        int edge = w.Edges.Next();
        while (edge < bit && edge < limit) {
            const double t = edge * w.Step;
            // The comparator goes from the recessive level to the dominant one.
            const bool dominant = w.Edges.LowAfter() != Inverted;
            // A bit time too short to move the time makes the edge's sample a bit's: visited.
            if (dominant && t >= t + 0.5 * BitTime)
                break;
            w.Edges.TakeEdge();
            if (dominant) {
                // As OnDominantEdge: the data phase is not held back here.
                m_nextSampleTime = t + 0.5 * BitTime;
                MeasureEdge(t);
                bit = std::max(i, w.BitIndexAt(m_nextSampleTime));
            } else {
                OnRecessiveEdge(t);
            }
            edge = w.Edges.Next();
        }
        const int j = std::min(bit, edge);
        if (j >= limit)
            break;
        if (j > i && j > w.TrackedTo)
            TrackFrameSpan(w, std::max(i, w.TrackedTo), j);
        if (j == edge)
            VisitEvent(w, j);
        else
            VisitBit<Classic>(w, j);
        i = j + 1;
    }
    return i;
    return i;
}

// Sample j, a bit's sample inside a frame with no edge and no progress report there, as the
// general walk takes it. A classic bit moves the frame's extremes only where it starts the
// voltage measurement; a sample within the counts that change none of them is not taken.
template <bool Classic> void cqlmzyvWaveFormAnalysisCAN::VisitBit(stCountWalk& w, int j) {
    w.LastVisit = j;
    w.LastEdge = false;
    const double raw = w.Raw(j);
    const bool voltsStarted = m_voltsStarted;
    m_bitSample = j;
    SampleBit<Classic>(j * w.Step, raw, raw);
    m_bitSample = -1;
    if (!Classic || m_voltsStarted != voltsStarted)
        RefreshQuiet(w, j);
    if (m_top != TopInFrame) {
        AddIdle(raw, 1);
    } else if (j >= w.TrackedTo) {
        if (!(raw >= w.QuietLow && raw <= w.QuietHigh)) {
            TrackFrameSample(raw);
            RefreshQuiet(w, j + 1);
        }
        w.TrackedTo = std::max(w.TrackedTo, j + 1);
    }
}

// The first sample from i on that the walk must visit.
int cqlmzyvWaveFormAnalysisCAN::NextEvent(stCountWalk& w, int i) {
    int j =
        std::min(w.Edges.Next(), static_cast<int>(std::min<int64_t>(w.Count, (int64_t(i) + 4095) & ~4095)));
    if (m_top == TopInFrame)
        j = std::min(j, std::max(i, w.BitIndexAt(m_nextSampleTime)));
    else if (m_top == TopIdleSearch)
        j = std::min(j, std::max(i, w.IdleEndIndexAt(m_idleEnd)));
    return j;
}

// The samples [from, to), at none of which anything happens: into the frame's extremes, or the
// idle sum.
void cqlmzyvWaveFormAnalysisCAN::PassSamples(stCountWalk& w, int from, int to) {
    if (from >= to)
        return;
    if (m_top != TopInFrame) {
        AddIdle(static_cast<double>(CountSum(w.Counts, from, to)) * w.Scale, to - from);
    } else if (to > w.TrackedTo) {
        TrackFrameSpan(w, std::max(from, w.TrackedTo), to);
    }
}

// The samples [from, to) of a frame into its extremes. Only a sample beyond them changes them:
// a block of counts that holds none is passed at once (and the rest of it with it), in the
// others those samples are looked for and taken one by one. A span no longer than a block (the
// samples up to the next bit, mostly) is searched at once, without the blocks' extremes.
void cqlmzyvWaveFormAnalysisCAN::TrackFrameSpan(stCountWalk& w, int from, int to) {
    if (w.AllQuiet)
        from = std::max(from, w.Count);
    if (to - from <= 64) {
        for (int j = from;; j++) {
            j = FindCount<true>(w.Counts, j, to, w.Quiet, w.Count);
            if (j >= to)
                break;
            TrackFrameSample(w.Raw(j));
            RefreshQuiet(w, j + 1);
        }
        w.TrackedTo = std::max(w.TrackedTo, std::max(from, to));
        return;
    }
    while (from < to) {
        const int blockEnd = std::min((from & ~63) + 64, w.Count);
        if (w.Blocks.BlocksWithin(from, from + 1, w.Quiet)) {
            from = blockEnd;
            continue;
        }
        const int end = std::min(blockEnd, to);
        for (int j = from;; j++) {
            j = FindCount<true>(w.Counts, j, end, w.Quiet, w.Count);
            if (j == end)
                break;
            TrackFrameSample(w.Raw(j));
            RefreshQuiet(w, j + 1);
        }
        from = end;
    }
    w.TrackedTo = std::max(w.TrackedTo, from);
}

// The counts that change none of the frame's extremes, found again when the extremes have
// moved. Extremes that narrowed (a new frame, the start of the voltage measurement) break the
// promise for the samples from i on.
void cqlmzyvWaveFormAnalysisCAN::RefreshQuiet(stCountWalk& w, int i) {
    const double low = m_voltsStarted ? std::max(m_frameMinRaw, m_frameMinV) : m_frameMinRaw;
    const double high = m_voltsStarted ? std::min(m_frameMaxRaw, m_frameMaxV) : m_frameMaxRaw;
    if (low == w.QuietLow && high == w.QuietHigh)
        return;
    if (!(low <= w.QuietLow && high >= w.QuietHigh))
        w.TrackedTo = std::min(w.TrackedTo, i);
    w.QuietLow = low;
    w.QuietHigh = high;
    w.Quiet = w.QuietBetween(low, high);
    w.AllQuiet =
        w.SmallestCount <= w.LargestCount && w.Quiet.Low <= w.SmallestCount && w.Quiet.High >= w.LargestCount;
    // Then the promise holds for every sample up to the end, until the extremes narrow.
    if (w.AllQuiet)
        w.TrackedTo = w.Count;
}

void cqlmzyvWaveFormAnalysisCAN::TrackFrameSample(double raw) {
    TrackExtremes(raw, m_frameMaxRaw, m_frameMinRaw);
    if (m_voltsStarted)
        TrackExtremes(raw, m_frameMaxV, m_frameMinV);
}

// Sample j's comparison: an edge there is taken, and a progress report due there made. True
// when j holds an edge.
bool cqlmzyvWaveFormAnalysisCAN::VisitEdgeAndProgress(stCountWalk& w, int j) {
    const bool edge = j == w.Edges.Next();
    if (edge)
        w.Edges.TakeEdge();
    w.LastVisit = j;
    w.LastEdge = edge;
    if ((j & 4095) == 0) {
        GiveEdgeBack(w, j, edge);
        ReportProgress(j, w.Count, true);
    }
    return edge;
}

// Sample j as the sample-by-sample walk takes it.
void cqlmzyvWaveFormAnalysisCAN::VisitEvent(stCountWalk& w, int j) {
    const bool edge = VisitEdgeAndProgress(w, j);
    const double t = j * w.Step;
    const double raw = w.Raw(j);
    const int action = OnSample(t, raw, edge, w.Edges.LowAfter());
    if (action != SampleNothing) {
        TakeSample(action, t, raw, raw);
        RefreshQuiet(w, j);
    }
    if (m_top != TopInFrame) {
        AddIdle(raw, 1);
    } else if (j >= w.TrackedTo) {
        TrackFrameSample(raw);
        RefreshQuiet(w, j + 1);
        w.TrackedTo = std::max(w.TrackedTo, j + 1);
    }
}

// The skeleton's detector after sample j, as the walk leaves it.
void cqlmzyvWaveFormAnalysisCAN::GiveEdgeBack(const stCountWalk& w, int j, bool edge) {
    Edge.Set(j * w.Step, w.Raw(j), w.Raw(j), edge, w.Edges.LowAfter(), w.Edges.LatchedAfter(j));
}

// The walk that suits the trace's storage form: on counts without moving average from event to
// event, otherwise sample by sample.
void cqlmzyvWaveFormAnalysisCAN::WalkTrace(const cqlmzyvWaveForm& tr) {
    const int count = tr.SampleCount();
    stWalkComparators c{Edge.LevelLow, Edge.Latched};
    bool stopped = false;
    if (tr.StorageMode == cqlmzyvWaveForm::ModeSamples) {
        const short* counts = tr.Samples.data;
        const double step = tr.TimeStep;
        const double scale = tr.VoltsPerCount;
        auto time = [step](int i) { return i * step; };
        auto value = [counts, scale](int i) { return counts[i] * scale; };
        if (MovingAverage)
            WalkSamples<true, false>(count, time, value, c, stopped);
        else if (CanJump(tr))
            WalkCounts(counts, count, scale, step);
        else
            WalkSamples<false, false>(count, time, value, c, stopped);
    } else {
        const stWaveformPoint* points = tr.Points.data;
        auto time = [points](int i) { return points[i].Time; };
        auto value = [points](int i) { return double(points[i].Value); };
        if (MovingAverage)
            WalkSamples<true, false>(count, time, value, c, stopped);
        else
            WalkSamples<false, false>(count, time, value, c, stopped);
    }
}

// ---- the decode ------------------------------------------------------------------------------

void cqlmzyvWaveFormAnalysisCAN::BeginDecodeWalk(const cqlmzyvWaveForm& tr) {
    BeginWalk();
    FrameInProgress = false;
    FrameCount = 0;
    CurrentFrame = nullptr;
    m_errorFrameCount = 0;
    m_idleSum = 0;
    m_idleCount = 0;
    m_idleAdded.clear();
    m_anyFrameVolts = false;
    m_maxFrameV = m_minFrameV = 0;
    m_highSpeedMode = m_highSpeedArmed = m_highSpeedPending = m_nominalPending = false;
    m_errorFlag = m_errorFrameRecorded = false;
    m_holdDataPhase = m_switchBackDue = false;
    m_brsLengthKnown = false;
    if (CANFD)
        m_held.reserve(kMaxHeldEvents + 1); // a sample may follow the last edge kept
    QuarterSpan = (tr.GetMaxValue() - tr.GetMinValue()) * 0.25;
    m_nominalBitTime = BitTime;
    m_frameBitTime = BitTime;
    MeasuringBitTime = BitTime;
}

// Between frames, waiting for a start of frame (no error flag, data phase or single-wire mode
// pending, at the nominal bit time), with the edge at j next and the comparator before it as the
// pre-scan's: from j on, the walk goes as that of a decoder that starts there so. The rows, the
// error total and the measurements over the decode are joined afterwards.
bool cqlmzyvWaveFormAnalysisCAN::StandsAsCut(const stCountWalk& w, int j, const stCut& cut) const {
    return m_top == TopWaitForSOF && !FrameInProgress && !m_errorFlag && !m_errorFrameRecorded &&
           !InDataPhase && !m_holdDataPhase && !m_switchBackDue && !m_highSpeedMode && !m_highSpeedArmed &&
           !m_highSpeedPending && !m_nominalPending && BitTime == m_nominalBitTime && w.Edges.Next() == j &&
           w.Edges.LowAfter() == cut.LowBefore && w.Edges.LatchedAfter(j - 1) == cut.Latched;
}

void cqlmzyvWaveFormAnalysisCAN::Decode(cqlmzyvWaveForm* trace) {
    if (!trace)
        return;
    cqlmzyvWaveForm& tr = *trace;

    for (cqlmzyvWaveFormAnalysisResultRegion*& r : m_runRegions)
        r = nullptr;
    PiecesCut = PiecesJoined = 0;
    PieceWalkedAgain = false;
    ResetRegions();
    m_fieldRegion = nullptr;
    if (AutoThreshold)
        ApplyAutomaticThresholds(tr);
    PreScan(tr);
    if (CrossingCount <= 1)
        return;
    // A bit time that is not a positive number leaves nothing to sample.
    if (!(BitTime > 0) || !std::isfinite(BitTime))
        return;

    BeginDecodeWalk(tr);
    m_idleEnd = (tr.SampleCount() > 0 ? tr.TimeAt(0) : 0) + IdleBitCount * BitTime;
    m_top = TopIdleSearch;
    if (!WalkInPieces(tr))
        WalkTrace(tr);

    ReleaseHeldDataPhase();
    if (FrameInProgress && CurrentFrame && RegionCount > 0) {
        const cqlmzyvWaveFormAnalysisResultRegion* last = GetRegion(RegionCount - 1);
        if (last)
            CurrentFrame->AddWarning(last->StartTime(), last->EndTime(),
                                     Text(u"Partial Frame Decode Warning"));
    }
    AddSummaryRows(tr);
}
