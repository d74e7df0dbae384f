// Bit sampling of the CAN decoder: the decode and its walk over the samples one by one, the edges
// that resynchronise the bit clock, the start of a frame, the sampling of each bit with its
// stuffing, error flags and region, and the time of the next sample. The walk on counts from
// event to event, which takes the same bits, is in the count walk's source.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "cqlmwaveGenerateCANWaveform.h"
#include "cqlmzyvWaveFormAnalysisCAN.h"
#include "cqlmzyvWaveFormAnalysisCANInternal.h"
#include "stCountEdgeRun.h"

using namespace cqlmzyvCAN;

// ---- CRC registers -------------------------------------------------------------------------

void cqlmzyvWaveFormAnalysisCAN::Crc15Step(int bit) {
    Crc.Crc15 = Crc15Of(Crc.Crc15, bit);
}

void cqlmzyvWaveFormAnalysisCAN::Crc17Step(int bit) {
    Crc.Crc17 = Crc17Of(Crc.Crc17, bit);
}

void cqlmzyvWaveFormAnalysisCAN::Crc21Step(int bit) {
    Crc.Crc21 = Crc21Of(Crc.Crc21, bit);
}

// ---- bit sampling --------------------------------------------------------------------------

// The measurements of a dominant edge: the bit-rate tolerance's first and last edges, the start
// of the acknowledge.
void cqlmzyvWaveFormAnalysisCAN::MeasureEdge(double t) {
    if (m_measure.Window) {
        if (!m_measure.HaveFirstEdge) {
            m_measure.HaveFirstEdge = true;
            m_measure.FirstEdge = t;
            m_measure.BitsSinceFirstEdge = 0;
        } else {
            m_measure.HaveLastEdge = true;
            m_measure.LastEdge = t;
            m_measure.BitsAtLastEdge = m_measure.BitsSinceFirstEdge;
        }
    }
    if (m_measure.AckArmed && !m_measure.HaveAckStart) {
        m_measure.HaveAckStart = true;
        m_measure.AckStart = t;
    }
}

void cqlmzyvWaveFormAnalysisCAN::OnDominantEdge(double t) {
    // Resynchronisation: the bit is sampled half a bit time after its edge.
    m_nextSampleTime = t + 0.5 * BitTime;
    if (m_dataPhase.Holding) {
        // Measured when the held bits are decoded.
        if (static_cast<int>(m_dataPhase.Held.size()) < kMaxHeldEvents)
            m_dataPhase.Held.push_back({t, 0, 0, 0, 0, 0, true, true});
        if (m_dataPhase.WaitForEdge)
            FindReadings(t);
        return;
    }
    MeasureEdge(t);
}

void cqlmzyvWaveFormAnalysisCAN::OnRecessiveEdge(double t) {
    if (m_measure.AckArmed && m_measure.HaveAckStart && !m_measure.HaveAckEnd) {
        m_measure.HaveAckEnd = true;
        m_measure.AckEnd = t;
        m_measure.AckArmed = false;
    }
}

void cqlmzyvWaveFormAnalysisCAN::StartFrame(double t, double raw) {
    if (Rate.HighSpeedPending) {
        if (HighSpeedBitTime > 0 && std::isfinite(HighSpeedBitTime))
            BitTime = HighSpeedBitTime;
        Rate.HighSpeedMode = true;
        Rate.HighSpeedPending = false;
    } else if (Rate.NominalPending) {
        BitTime = Rate.NominalBitTime;
        Rate.HighSpeedMode = false;
        Rate.NominalPending = false;
    }
    Rate.FrameBitTime = BitTime;
    m_measure.MaxRaw = raw;
    m_measure.MinRaw = raw;
    m_measure.Window = false;
    m_measure.HaveFirstEdge = m_measure.HaveLastEdge = false;
    m_measure.BitsSinceFirstEdge = m_measure.BitsAtLastEdge = 0;
    m_measure.VoltsStarted = m_measure.VoltsMeasured = false;
    m_measure.AckArmed = false;
    m_measure.HaveAckStart = m_measure.HaveAckEnd = false;
    Frame.FD = false;
    Rate.SwitchToDataPending = Rate.InDataPhase = Rate.SwitchBackPending = false;
    m_dataPhase.Holding = m_dataPhase.WaitForEdge = m_dataPhase.DecideAtNextBit = Rate.SwitchBackDue = false;
    m_measure.HighVoltage = false;
    Stuffing.Dynamic = true;
    Stuffing.Fixed = false;
    Stuffing.TrailingTest = false;
    Rate.MeasuringBitTime = BitTime;

    cqlmzyvWaveFormAnalysisResultRegion* sof = AddRegion(
        u"SOF", kSilver, t, t + BitTime, static_cast<float>(raw), static_cast<float>(raw + QuarterSpan));
    m_nextSampleTime = sof->StartTime() + 1.5 * BitTime;
    Frame.Start = t;
    m_bitIndex = 0;
    Stuffing.ConsecutiveDominant = 1;
    Stuffing.ConsecutiveRecessive = 0;
    m_flag.DominantRun = 1;
    m_flag.RunStart = t;
    m_flag.RunRegions[0] = sof;
    Stuffing.FrameStuffBits = 0;
    Stuffing.FixedCounter = 4;
    m_flag.Seen = false;
    m_flag.FrameRecorded = false;

    Crc.Crc15 = 0;
    Crc.Crc17 = CANFDISO ? 0x10000 : 0;
    Crc.Crc21 = CANFDISO ? 0x100000 : 0;
    Crc15Step(0);
    Crc17Step(0);
    Crc21Step(0);
    m_top = TopInFrame;
}

// Classic: a decode without CAN FD, whose frames never hold their data phase back, switch their
// bit rate or stuff at fixed places; those tests are then left out.
template <bool Classic> void cqlmzyvWaveFormAnalysisCAN::SampleBit(double t, double v, double raw) {
    const bool dominant = Dominant(v);
    const bool complete = !Classic && m_dataPhase.Holding ? HoldDataPhaseBit(t, v, raw, dominant)
                                                          : DecodeBit<Classic>(t, v, raw, dominant);
    if (Classic)
        m_nextSampleTime += BitTime;
    else
        ScheduleNextSample(v, raw);
    if (complete)
        CompleteFrame();
}

template void cqlmzyvWaveFormAnalysisCAN::SampleBit<true>(double t, double v, double raw);
template void cqlmzyvWaveFormAnalysisCAN::SampleBit<false>(double t, double v, double raw);

// Stuffing: whether the bit is a stuff bit, and the bit counted into the runs of equal bits.
template <bool Classic> bool cqlmzyvWaveFormAnalysisCAN::TestStuffing(bool dominant) {
    bool stuff = false;
    if (!Classic && Stuffing.Fixed) {
        Stuffing.FixedCounter++;
        stuff = Stuffing.FixedCounter == 5;
    } else if ((Stuffing.Dynamic || Stuffing.TrailingTest) && !m_flag.Seen) {
        stuff = DynamicStuffBit(dominant, Stuffing.ConsecutiveDominant, Stuffing.ConsecutiveRecessive);
    }
    if (Stuffing.Dynamic)
        CountRun(dominant, Stuffing.ConsecutiveDominant, Stuffing.ConsecutiveRecessive);
    if (Stuffing.TrailingTest) {
        Stuffing.TrailingTest = false;
        Stuffing.ConsecutiveDominant = Stuffing.ConsecutiveRecessive = 0;
    }
    return stuff;
}

// The run of dominant bits, stuff bits included: a dominant bit that is no stuff bit and makes
// it longer than five is part of an error flag (true), which colours the run's first five bits too.
bool cqlmzyvWaveFormAnalysisCAN::TrackDominantRun(double t, bool dominant, bool stuff) {
    if (!dominant) {
        m_flag.DominantRun = 0;
        return false;
    }
    if (m_flag.DominantRun == 0)
        m_flag.RunStart = BitStart(t);
    m_flag.DominantRun++;
    if (stuff || m_flag.DominantRun <= 5)
        return false;
    m_flag.Seen = true;
    m_flag.FrameRecorded = false;
    Stuffing.Dynamic = false;
    Stuffing.Fixed = false;
    Stuffing.TrailingTest = false;
    if (m_flag.DominantRun == 6) {
        m_flag.Start = m_flag.RunStart;
        for (int k = 0; k < 5; k++)
            if (m_flag.RunRegions[k])
                m_flag.RunRegions[k]->SetColour(kRed);
    }
    return true;
}

// The bit's region, kept for the run it belongs to.
void cqlmzyvWaveFormAnalysisCAN::AddBitRegion(double t, bool dominant, const char16_t* label, int colour) {
    const double start = BitStart(t), end = BitEnd(t);
    const float bandLow = static_cast<float>(m_measure.MaxRaw);
    const float bandHigh = static_cast<float>(m_measure.MaxRaw + QuarterSpan);
    const bool dataBit = label[1] == 0 && (label[0] == u'0' || label[0] == u'1');
    cqlmzyvRegionLook& look = label[0] == u'1' ? m_bitLook1 : m_bitLook0;
    cqlmzyvWaveFormAnalysisResultRegion* region;
    if (!dataBit)
        region = AddRegion(m_bitLooks, label, colour, start, end, bandLow, bandHigh);
    else if (m_bitSample >= 0) // taken at a sample of counts: the region tables look it up by it
        region = AddRegion(look, uint32_t(m_bitSample), colour, start, end, bandLow, bandHigh);
    else
        region = AddRegion(look, colour, start, end, bandLow, bandHigh);
    // The regions of a dominant run's first five bits, which an error flag colours.
    if (dominant && m_flag.DominantRun <= 5)
        m_flag.RunRegions[m_flag.DominantRun - 1] = region;
}

// A bit that is no stuff bit: an error frame's first recessive bit, the field state machine and
// the CRCs; true when the frame is complete.
template <bool Classic> bool cqlmzyvWaveFormAnalysisCAN::FeedDataBit(double t, double v, bool dominant) {
    const int bit = dominant ? 0 : 1;
    if (m_flag.Seen && !m_flag.FrameRecorded && bit) {
        m_flag.FrameRecorded = true;
        Frame.State = FieldErrorDelimiter;
        Frame.StartBit = m_bitIndex;
        Frame.EndBit = m_bitIndex + 10;
        m_totals.ErrorFrames++;
        if (CurrentFrame)
            CurrentFrame->AddError(m_flag.Start, BitEnd(t), Text(u"Error Frame"));
    }
    const bool complete = DecodeField(m_bitIndex, bit, m_measure.MaxRaw, t, v);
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
    if (m_measure.HaveFirstEdge)
        m_measure.BitsSinceFirstEdge++;
    if (m_measure.HaveFirstEdge && !m_measure.VoltsStarted) {
        m_measure.VoltsStarted = true;
        m_measure.MaxV = m_measure.MinV = raw;
    }
    const bool stuff = TestStuffing<Classic>(dominant);
    if (Stuffing.Dynamic && m_measure.MaxRaw > HighVoltageThreshold)
        m_measure.HighVoltage = true;

    const char16_t* label = dominant ? u"0" : u"1";
    int colour = kSilver;
    if (stuff) {
        label = u"S";
        colour = kYellow;
        Stuffing.FrameStuffBits++;
        if (!Classic && Stuffing.Fixed) {
            Stuffing.FixedCounter = 0;
        } else if (!Classic && CANFD) {
            Crc17Step(dominant ? 0 : 1);
            Crc21Step(dominant ? 0 : 1);
        }
    }
    if (TrackDominantRun(t, dominant, stuff)) {
        label = u"E";
        colour = kRed;
    }
    AddBitRegion(t, dominant, label, colour);
    return !stuff && FeedDataBit<Classic>(t, v, dominant);
}

// The same for the held-back bits of a data phase, which are decoded once a reading decides.
bool cqlmzyvWaveFormAnalysisCAN::DecodeHeldBit(double t, double v, double raw, bool dominant) {
    return DecodeBit<false>(t, v, raw, dominant);
}

// When the next bit is due, from the time the bit just taken was due.
void cqlmzyvWaveFormAnalysisCAN::ScheduleNextSample(double v, double raw) {
    if (Rate.SwitchToDataPending) {
        Rate.SwitchToDataPending = false;
        if (CANFDDataPhaseBaud > 0 && std::isfinite(CANFDDataPhaseBaud)) {
            HoldDataPhase(v, raw);
            return;
        }
        Rate.MeasuringBitTime = BitTime;
        m_nextSampleTime += BitTime;
    } else if (Rate.SwitchBackPending) {
        // The CRC delimiter is a data-phase bit up to its sample point, where the controllers
        // switch back: it is sampled one data bit after the last CRC bit.
        Rate.SwitchBackPending = false;
        // A frame whose CRC checks shows the bus's BRS bit length; a CRC error puts it in doubt,
        // and the next frame's readings are checked again.
        if (Frame.Accumulator != Crc.Snapshot) {
            m_dataPhase.BusBrsLengthKnown = false;
        } else if (m_dataPhase.FrameBrsMeasured) {
            m_dataPhase.BusBrsLength = m_dataPhase.FrameBrsLength;
            m_dataPhase.BusBrsLengthKnown = true;
        }
        Rate.SwitchBackDue = true;
        m_nextSampleTime += BitTime;
    } else if (Rate.SwitchBackDue) {
        // The rest of the CRC delimiter and the ACK slot run at the nominal bit time. One nominal
        // bit after the delimiter's sample lies inside the ACK slot whatever the sample points
        // (a delimiter lasts from 0.5 data bits + 0.1 nominal bits up to a nominal bit); an
        // acknowledging edge resynchronises before it.
        Rate.SwitchBackDue = false;
        BitTime = Rate.FrameBitTime;
        Rate.InDataPhase = false;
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
        return edge && Dominant(v) ? SampleStartsFrame : SampleNothing;
    default:
        return t >= m_nextSampleTime ? SampleIsBit : SampleNothing;
    }
}

// The decoder's own comparator on v, and whether it saw an edge: once it agrees with the
// skeleton's detector it follows it.
bool cqlmzyvWaveFormAnalysisCAN::OwnEdge(stWalkComparators& c, bool detectorEdge, double v) {
    if (c.Together) {
        c.OwnLow = c.Detector.Low;
        c.OwnLatched = c.Detector.Latched;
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

// The walk sample by sample: the skeleton's detector, progress, the stop test, the decoder's
// own comparator, the frame decoder, then the frame's extremes or the idle sum. The per-sample
// state lives in locals (the trace is read through time and value, which know its storage form);
// the member fields receive it before every call that reads them and give it back after. With
// UntilTogether it hands over to the walk on counts as soon as the two comparators agree (for
// the first sample on which they did), and returns where it ended.
template <bool Average, bool UntilTogether, class Time, class Value>
cqlmzyvWaveFormAnalysisCAN::stWalkEnd
cqlmzyvWaveFormAnalysisCAN::WalkSamples(int count, Time time, Value value, stWalkComparators& c) {
    double maxRaw = m_measure.MaxRaw, minRaw = m_measure.MinRaw, maxV = m_measure.MaxV, minV = m_measure.MinV;
    double idleSum = m_totals.IdleSum;
    int64_t idleCount = m_totals.IdleCount;
    auto handOver = [&] {
        m_measure.MaxRaw = maxRaw, m_measure.MinRaw = minRaw, m_measure.MaxV = maxV, m_measure.MinV = minV;
    };
    auto takeBack = [&] {
        maxRaw = m_measure.MaxRaw, minRaw = m_measure.MinRaw, maxV = m_measure.MaxV, minV = m_measure.MinV;
    };

    stWalkDetector& detector = c.Detector;
    int i = 0;
    bool stopped = false;
    for (; i < count; i++) {
        if (UntilTogether && c.Together)
            break;
        const double raw = value(i);
        const stComparedSample at{time(i), raw, ComparedValue(Average, value, i, raw)};
        if (!c.Together)
            c.Together = c.OwnLow == detector.Low && c.OwnLatched == detector.Latched;
        if (!detector.Sample(*this, i, count, at)) {
            stopped = true;
            break;
        }
        const double t = at.Time, v = at.Value;
        const bool edge = OwnEdge(c, detector.LastEdge, v);
        const int action = OnSample(t, v, edge, c.OwnLow);
        if (action != SampleNothing) {
            handOver();
            TakeSample(action, t, v, raw);
            takeBack();
        }
        if (m_top == TopInFrame) {
            TrackExtremes(raw, maxRaw, minRaw);
            if (m_measure.VoltsStarted)
                TrackExtremes(raw, maxV, minV);
        } else {
            idleSum += raw;
            idleCount++;
        }
    }
    if (i == count && count > 0)
        detector.GiveBackLast<Average>(Edge, count, time, value);
    handOver();
    m_totals.IdleSum = idleSum;
    m_totals.IdleCount = idleCount;
    return {i, stopped};
}

// The walk on a trace of counts at a positive scale and step without moving average: sample by
// sample until the skeleton's detector and the decoder's own comparator agree (the first
// samples), then from event to event (WalkEvents).
void cqlmzyvWaveFormAnalysisCAN::WalkCounts(const short* counts, int count, double scale, double step) {
    auto time = [step](int i) { return i * step; };
    auto value = [counts, scale](int i) { return counts[i] * scale; };
    stWalkComparators c{stWalkDetector(Edge)};
    // A piece's walk starts at its cut, between frames, where the comparators agree.
    const stWalkEnd first = Cuts.Start >= 0 ? stWalkEnd{(*Cuts.List)[Cuts.Start].Sample, false}
                                            : WalkSamples<false, true>(count, time, value, c);
    if (!first.Stopped && first.Sample < count)
        WalkEvents({counts, count, scale, step}, first.Sample, c);
}

// The walk that suits the trace's storage form: on counts without moving average from event to
// event, otherwise sample by sample.
void cqlmzyvWaveFormAnalysisCAN::WalkTrace(const cqlmzyvWaveForm& tr) {
    const int count = tr.SampleCount();
    stWalkComparators c{stWalkDetector(Edge)};
    if (tr.StorageMode == cqlmzyvWaveForm::ModeSamples) {
        const short* counts = tr.Samples.data;
        const double step = tr.TimeStep;
        const double scale = tr.VoltsPerCount;
        auto time = [step](int i) { return i * step; };
        auto value = [counts, scale](int i) { return counts[i] * scale; };
        if (MovingAverage)
            WalkSamples<true, false>(count, time, value, c);
        else if (CanJump(tr))
            WalkCounts(counts, count, scale, step);
        else
            WalkSamples<false, false>(count, time, value, c);
    } else {
        const stWaveformPoint* points = tr.Points.data;
        auto time = [points](int i) { return points[i].Time; };
        auto value = [points](int i) { return double(points[i].Value); };
        if (MovingAverage)
            WalkSamples<true, false>(count, time, value, c);
        else
            WalkSamples<false, false>(count, time, value, c);
    }
}

// ---- the decode ------------------------------------------------------------------------------

void cqlmzyvWaveFormAnalysisCAN::BeginDecodeWalk(const cqlmzyvWaveForm& tr) {
    BeginWalk();
    FrameInProgress = false;
    FrameCount = 0;
    CurrentFrame = nullptr;
    m_totals.ErrorFrames = 0;
    m_totals.IdleSum = 0;
    m_totals.IdleCount = 0;
    m_idleAdded.clear();
    m_totals.AnyFrameVolts = false;
    m_totals.MaxFrameV = m_totals.MinFrameV = 0;
    Rate.HighSpeedMode = Rate.HighSpeedArmed = Rate.HighSpeedPending = Rate.NominalPending = false;
    m_flag.Seen = m_flag.FrameRecorded = false;
    m_dataPhase.Holding = Rate.SwitchBackDue = false;
    m_dataPhase.BusBrsLengthKnown = false;
    if (CANFD)
        m_dataPhase.Held.reserve(kMaxHeldEvents + 1); // a sample may follow the last edge kept
    QuarterSpan = (tr.GetMaxValue() - tr.GetMinValue()) * 0.25;
    Rate.NominalBitTime = BitTime;
    Rate.FrameBitTime = BitTime;
    Rate.MeasuringBitTime = BitTime;
}

void cqlmzyvWaveFormAnalysisCAN::Decode(cqlmzyvWaveForm* trace) {
    if (!trace)
        return;
    cqlmzyvWaveForm& tr = *trace;

    for (cqlmzyvWaveFormAnalysisResultRegion*& r : m_flag.RunRegions)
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
