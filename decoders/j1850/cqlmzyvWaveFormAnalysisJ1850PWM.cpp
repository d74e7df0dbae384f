#include "cqlmzyvWaveFormAnalysisJ1850PWM.h"

#include <algorithm>
#include <cstdint>

#include "cqlmzyvDecoderColours.h"
#include "cqlmzyvDecoderLabels.h"
#include "stCountRange.h"
#include "stSampleReader.h"
#include "stTimeIndex.h"

namespace {

// Machine states, numbered as the bus timing goes.
enum PwmState {
    Idle = 0,       // waiting for a start of frame
    StartPulse = 1, // active part of the start of frame
    AfterStart = 2, // passive part of the start of frame
    BitPassive = 3, // passive part of a bit
    BitActive = 4,  // active part of a bit
};

constexpr double OneBitMaxActive = 12.0; // microseconds

} // namespace

cqlmzyvWaveFormAnalysisJ1850PWM::cqlmzyvWaveFormAnalysisJ1850PWM() = default;

cqlmzyvWaveFormAnalysisJ1850PWM::~cqlmzyvWaveFormAnalysisJ1850PWM() = default;

int cqlmzyvWaveFormAnalysisJ1850PWM::ProtocolId() const {
    return 4;
}

void cqlmzyvWaveFormAnalysisJ1850PWM::DefineColumns() {
    static const stColumnDefinition columns[] = {
        {u"Brk (bits)", u"LIN Sync Break In Bits", 70},
        {u"Sync", u"LIN Sync Waveform", 60},
        {u"TSlvRsp", u"LIN Slave Response Time", 70},
        {u"THeader", u"LIN Header Time", 80},
        {u"TResponse", u"LIN Slave Response Time", 80},
        {u"TMaxUtil", u"LIN TMax Utilization", 80},
        {u"Len", u"LIN Frame Length", 40},
        {u"ChkSum", u"LIN Check Sum", 80},
        {u"Data", u"Data", 500},
    };
    DeclareColumns(columns);
}

// What the walk keeps from sample to sample.
struct cqlmzyvWaveFormAnalysisJ1850PWM::stPwmWalk {
    int State = Idle;
    int BitCount = 0;
    uint32_t Bits = 0;
    double ByteStart = 0, BitStart = 0, PassiveStart = 0;
    cqlmzyvWaveFormAnalysisResultRegion* SofRegion = nullptr;
    cqlmzyvWaveFormAnalysisResultRegion* BitRegion = nullptr;
    cqlmzyvWaveFormAnalysisResultRegion* ByteRegion = nullptr; // the byte that ended with the last bit
    float PulseLow = 0, PulseHigh = 0, ByteHigh = 0;           // the chart bands
};

void cqlmzyvWaveFormAnalysisJ1850PWM::Decode(cqlmzyvWaveForm* trace) {
    if (trace == nullptr)
        return;
    if (AutoThreshold)
        ApplyAutomaticThresholds(*trace);
    PreScan(*trace);
    ResetRegions();
    ErrorTotal = 0;
    ByteIndex = 0;
    if (CrossingCount < 2)
        return;
    BeginWalk();
    BandHeight = 1.5;
    const double top = trace->GetMaxValue();
    stPwmWalk w;
    w.PulseLow = static_cast<float>(top);
    w.PulseHigh = static_cast<float>(top + 2 * BandHeight);
    w.ByteHigh = static_cast<float>(top + 4 * BandHeight);
    Walk(*trace, w);
    AddBusUtilization(*trace);
}

namespace {

// The fast path on a trace of counts: the walk goes straight to where the line changes to the
// level its state waits for, the end of a passive gap, or the next progress report.
struct stPwmJump {
    bool On;
    const short* Counts;
    int Count;
    stCountRange Active;   // the line at the active level
    stCountRange Returned; // back at it after a bit's passive part (equality counts)
    stTimeoutIndex GapEnd;

    // The walk reads the samples themselves, so a moving average does not keep it from jumping;
    // the decoder's PlainWalk does, and a jump granted is counted as CanJump counts it.
    stPwmJump(const cqlmzyvWaveFormAnalysis& d, const cqlmzyvWaveForm& trace, double level, bool inverted)
        : Count(trace.SampleCount()), GapEnd{trace.TimeStep, false} {
        const stCountSampleReader reader(trace);
        On = trace.StorageMode == cqlmzyvWaveForm::ModeSamples && reader.Searchable() && !d.PlainWalk;
        d.JumpsGranted += On;
        Counts = reader.Counts;
        const double scale = On ? reader.Scale : 1.0;
        Active = inverted ? CountsBelow(level, scale) : CountsAbove(level, scale);
        Returned = inverted ? CountsAtOrBelow(level, scale) : CountsAtOrAbove(level, scale);
    }

    // From sample i, in state with its passive part begun at passiveStart: the next sample the walk
    // looks at; i itself when the trace cannot be walked so.
    int Next(int i, int state, double passiveStart, double idleGap) {
        if (!On)
            return i;
        const int count = Count;
        int bound = cqlmzyvWaveFormAnalysis::NextVisit(i, count);
        if (state == AfterStart || state == BitPassive)
            bound = std::min(bound, std::max(i, GapEnd.At(passiveStart, idleGap, count)));
        if (state == StartPulse || state == BitActive)
            bound = FindCount<true>(Counts, i, bound, Active, count);
        else
            bound = FindCountInRange(Counts, i, bound, state == BitPassive ? Returned : Active, count);
        return std::max(i, bound);
    }
};

} // namespace

// The sample walk, reading the samples themselves (no edge detector).
void cqlmzyvWaveFormAnalysisJ1850PWM::Walk(cqlmzyvWaveForm& trace, stPwmWalk& w) {
    const double level = ThresholdFalling;
    const bool inverted = Inverted;
    // A passive gap this long returns to idle; the start of a frame's bits
    // must come sooner.
    const double idleGap = 2 * BitTime;

    const int count = trace.SampleCount();
    stPwmJump jump(*this, trace, level, inverted);
    for (int i = 0; i < count; i++) {
        if (!(ErrorLimitReached() || OutOfMemory))
            i = jump.Next(i, w.State, w.PassiveStart, idleGap);
        if ((i & 4095) == 0)
            ReportProgress(i, count, true);
        if (ErrorLimitReached() || OutOfMemory)
            break;
        const double t = trace.TimeAt(i);
        const double v = trace.ValueAt(i);
        const bool active = inverted ? v < level : v > level;

        switch (w.State) {
        case Idle:
            if (active) {
                w.SofRegion = AddRegion(u"SOF", kYellow, t, t + BitTime, w.PulseLow, w.PulseHigh);
                w.BitCount = 0;
                w.Bits = 0;
                w.State = StartPulse;
            }
            break;
        case StartPulse:
            if (!active) {
                w.PassiveStart = t;
                w.State = AfterStart;
            }
            break;
        case AfterStart:
            if (active) {
                w.SofRegion->SetEndTime(t);
                w.ByteStart = w.BitStart = t;
                w.State = BitActive;
            } else if (t - w.PassiveStart >= idleGap) {
                w.State = Idle;
            }
            break;
        case BitActive:
            if (!active)
                ActiveEnds(w, t);
            break;
        case BitPassive:
            if (inverted ? v <= level : v >= level)
                BitEnds(w, t);
            else if (t - w.PassiveStart >= idleGap)
                w.State = Idle;
            break;
        }
    }
}

// The active part of a bit ends at t: the bit is decided, and counted; the eighth ends a byte.
void cqlmzyvWaveFormAnalysisJ1850PWM::ActiveEnds(stPwmWalk& w, double t) {
    const bool one = t - w.BitStart <= OneBitMaxActive;
    w.Bits = w.Bits * 2 + (one ? 1u : 0u);
    w.BitRegion = AddRegion(one ? u"1" : u"0", kSilver, w.BitStart, t, w.PulseLow, w.PulseHigh);
    w.PassiveStart = t;
    w.State = BitPassive;
    w.ByteRegion = nullptr;
    if (++w.BitCount == 8) {
        cqlmzyvFormatByteLabel(RegionLabel, m_hex, ByteIndex, w.Bits & 0xFF);
        w.ByteRegion = AddRegion(RegionLabel, kDarkBlue, w.ByteStart, t, w.PulseHigh, w.ByteHigh);
        ByteIndex++;
        w.BitCount = 0;
    }
}

// The next active edge at t ends the bit period, which runs from one active edge to the next.
void cqlmzyvWaveFormAnalysisJ1850PWM::BitEnds(stPwmWalk& w, double t) {
    w.BitRegion->SetEndTime(t);
    if (w.ByteRegion != nullptr)
        w.ByteRegion->SetEndTime(t);
    w.ByteRegion = nullptr;
    if (w.BitCount == 0)
        w.ByteStart = t;
    w.BitStart = t;
    w.State = BitActive;
}
