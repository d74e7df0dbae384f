#include "cqlmzyvWaveFormAnalysisJ1850PWM.h"

#include <algorithm>
#include <cstdint>

#include "cqlmzyvDecoderLabels.h"
#include "stDecoderWalk.h"
#include "stSampleReader.h"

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

constexpr int FrameColour = cqlmzyvRgb(224, 224, 0);
constexpr int BitColour = cqlmzyvRgb(192, 192, 192);
constexpr int ByteColour = cqlmzyvRgb(0, 0, 192);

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
    const float pulseLow = static_cast<float>(top);
    const float pulseHigh = static_cast<float>(top + 2 * BandHeight);
    const float byteHigh = static_cast<float>(top + 4 * BandHeight);
    const double level = ThresholdFalling;
    const bool inverted = Inverted;
    // A passive gap this long returns to idle; the start of a frame's bits
    // must come sooner.
    const double idleGap = 2 * BitTime;

    int state = Idle;
    int bitCount = 0;
    uint32_t bits = 0;
    double byteStart = 0, bitStart = 0, passiveStart = 0;
    cqlmzyvWaveFormAnalysisResultRegion* sofRegion = nullptr;
    cqlmzyvWaveFormAnalysisResultRegion* bitRegion = nullptr;
    cqlmzyvWaveFormAnalysisResultRegion* byteRegion = nullptr; // the byte that ended with the last bit
    cqlmString hex;

    const int count = trace->SampleCount();
    // On a trace of counts the walk goes straight to the samples the state looks at: where the
    // line changes to the level the state waits for, the end of a passive gap, and the progress
    // reports.
    const stCountSampleReader reader(*trace);
    const bool jump = trace->StorageMode == cqlmzyvWaveForm::ModeSamples && reader.Searchable();
    const double scale = jump ? reader.Scale : 1.0, step = reader.Step;
    const stCountRange activeCounts = inverted ? CountsBelow(level, scale) : CountsAbove(level, scale);
    const stCountRange returnCounts =
        inverted ? CountsAtOrBelow(level, scale) : CountsAtOrAbove(level, scale);
    stTimeoutIndex gapEnd{step, false};
    for (int i = 0; i < count; i++) {
        if (jump && !(ErrorLimitReached() || OutOfMemory)) {
            int bound = NextVisit(i, count);
            if (state == AfterStart || state == BitPassive)
                bound = std::min(bound, std::max(i, gapEnd.At(passiveStart, idleGap, count)));
            if (state == StartPulse || state == BitActive)
                bound = FindCount<true>(reader.Counts, i, bound, activeCounts, count);
            else
                bound = FindCountInRange(reader.Counts, i, bound,
                                         state == BitPassive ? returnCounts : activeCounts, count);
            i = std::max(i, bound);
        }
        if ((i & 4095) == 0)
            ReportProgress(i, count, true);
        if (ErrorLimitReached() || OutOfMemory)
            break;
        const double t = trace->TimeAt(i);
        const double v = trace->ValueAt(i);
        const bool active = inverted ? v < level : v > level;

        switch (state) {
        case Idle:
            if (active) {
                sofRegion = AddRegion(u"SOF", FrameColour, t, t + BitTime, pulseLow, pulseHigh);
                bitCount = 0;
                bits = 0;
                state = StartPulse;
            }
            break;
        case StartPulse:
            if (!active) {
                passiveStart = t;
                state = AfterStart;
            }
            break;
        case AfterStart:
            if (active) {
                sofRegion->SetEndTime(t);
                byteStart = bitStart = t;
                state = BitActive;
            } else if (t - passiveStart >= idleGap) {
                state = Idle;
            }
            break;
        case BitActive:
            if (!active) {
                // The bit is decided, and counted, when its active part ends.
                const bool one = t - bitStart <= OneBitMaxActive;
                bits = bits * 2 + (one ? 1u : 0u);
                bitRegion = AddRegion(one ? u"1" : u"0", BitColour, bitStart, t, pulseLow, pulseHigh);
                passiveStart = t;
                state = BitPassive;
                byteRegion = nullptr;
                if (++bitCount == 8) {
                    cqlmzyvFormatByteLabel(RegionLabel, hex, ByteIndex, bits & 0xFF);
                    byteRegion = AddRegion(RegionLabel, ByteColour, byteStart, t, pulseHigh, byteHigh);
                    ByteIndex++;
                    bitCount = 0;
                }
            }
            break;
        case BitPassive:
            if (inverted ? v <= level : v >= level) {
                // The bit period runs from one active edge to the next.
                bitRegion->SetEndTime(t);
                if (byteRegion != nullptr)
                    byteRegion->SetEndTime(t);
                byteRegion = nullptr;
                if (bitCount == 0)
                    byteStart = t;
                bitStart = t;
                state = BitActive;
            } else if (t - passiveStart >= idleGap) {
                state = Idle;
            }
            break;
        }
    }

    AddBusUtilization(*trace);
}
