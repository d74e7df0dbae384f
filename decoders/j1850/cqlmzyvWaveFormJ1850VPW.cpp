#include "cqlmzyvWaveFormJ1850VPW.h"

#include <algorithm>
#include <string>

#include "cqlmzyvDecoderColours.h"
#include "cqlmzyvDecoderLabels.h"
#include "stCountJump.h"
#include "stTimeIndex.h"

namespace {

// Symbol limits in microseconds, independent of the configured bit rate.
constexpr double ShortSymbolMax = 96.0;
constexpr double LongSymbolMax = 163.0;
constexpr double BreakMin = 280.0;
constexpr double FrameTimeout = 280.0;
constexpr double InterFrameSpace = 20.0;

// Frame rows come by the thousand: the row collection grows in large steps.
constexpr int kResultGrowthStep = 5000;
} // namespace

cqlmzyvWaveFormJ1850VPW::cqlmzyvWaveFormJ1850VPW() {
    Results.SetGrowthStep(kResultGrowthStep);
}

cqlmzyvWaveFormJ1850VPW::~cqlmzyvWaveFormJ1850VPW() = default;

int cqlmzyvWaveFormJ1850VPW::ProtocolId() const {
    return 3;
}

void cqlmzyvWaveFormJ1850VPW::DefineColumns() {
    static const stColumnDefinition columns[] = {
        {u"SOF", u"J1850 Start of Frame (SOF) Time in Microseconds", 70},
        {u"Len", u"Frame Length", 40},
        {u"CRC", u"CRC", 80},
        {u"IFR", u"In-Frame Response Data", 40},
        {u"Data", u"Data", 500},
    };
    DeclareColumns(columns);
}

void cqlmzyvWaveFormJ1850VPW::OutputFrame(cqlmzyvWaveFormAnalysisResultRegion* ifrRegion,
                                          cqlmzyvWaveFormAnalysisResultRegion* dataRegion, double frameStart,
                                          double frameEnd) {
    cqlmzyvWaveFormAnalysisResult* row = CurrentRow;
    if (row == nullptr || dataRegion == nullptr || ByteIndex > MaxFrameBytes)
        return;
    // Header and data bytes; the byte after them is the CRC.
    const int n = ByteIndex - IfrByteCount - 1;
    FrameCount++;

    const uint32_t id = IDLengthBits == 8 ? ByteAt(0) : (ByteAt(0) << 16) + (ByteAt(1) << 8) + ByteAt(2);
    row->MessageId = static_cast<int>(id);

    cqlmString text;
    text = n;
    row->AddSubItem(u"Len", frameStart, frameEnd, n, text);

    m_dataText.Set(FrameBytes, n);
    row->AddSubItem(u"Data", frameStart, frameEnd, n, m_dataText.Hex.c_str());

    const uint32_t crc = ByteAt(n);
    cqlmString hex;
    hex.SetHex(crc);
    text = u"CRC: 0x";
    text += hex;
    dataRegion->SetLabelFromWide(text.c_str());
    const bool ok = CrcRegister == CrcResidue;
    text = hex;
    text += ok ? u" (ok)" : u" (err)";
    row->AddSubItem(u"CRC", frameStart, frameEnd, crc, text);
    if (!ok) {
        row->AddError(frameStart, frameEnd, u"CRC Error");
        dataRegion->SetColour(kRed);
    }

    if (IfrByteCount > 0) {
        const uint32_t last = ByteAt(ByteIndex - 1);
        hex.SetHex(last);
        row->AddSubItem(u"IFR", frameStart, frameEnd, last, hex);
        if (ifrRegion != nullptr) {
            text = u"IFR: 0x";
            text += hex;
            ifrRegion->SetLabelFromWide(text.c_str());
        }
    }

    unsigned char first[8];
    for (int k = 0; k < 8; k++)
        first[k] = static_cast<unsigned char>(ByteAt(k));
    row->DatabaseIndex = FindDatabaseItem(id, first);
}

// What the pulse walk keeps from sample to sample.
struct cqlmzyvWaveFormJ1850VPW::stPulseWalk {
    PulseState State = PulseState::Idle;
    double LastEdge = 0, FrameStart = 0, ByteStart = 0;
    int BitCount = 0;
    uint32_t Bits = 0;
    bool EndOfData = false, InFrameResponse = false, FrameOpen = false;
    cqlmzyvWaveFormAnalysisResultRegion* DataRegion = nullptr; // the last data byte
    cqlmzyvWaveFormAnalysisResultRegion* IfrRegion = nullptr;  // the last in-frame response byte
    cqlmzyvWaveFormAnalysisResultRegion* LastRegion = nullptr;
    cqlmzyvWaveFormAnalysisResultRegion* SofRegion = nullptr;
    double LastFrameEnd = 0;
    float PulseLow = 0, PulseHigh = 0, ByteHigh = 0, NameHigh = 0; // the chart bands
};

void cqlmzyvWaveFormJ1850VPW::Decode(cqlmzyvWaveForm* trace) {
    if (trace == nullptr)
        return;
    if (AutoThreshold)
        ApplyAutomaticThresholds(*trace);
    PreScan(*trace);
    ResetRegions();
    ErrorTotal = 0;
    ByteIndex = 0;
    BreakCount = 0;
    CurrentRow = nullptr;
    if (CrossingCount < 2)
        return;
    BeginWalk();
    BandHeight = 1.5;
    const double top = trace->GetMaxValue();
    stPulseWalk w;
    w.PulseLow = static_cast<float>(top);
    w.PulseHigh = static_cast<float>(top + 2 * BandHeight);
    w.ByteHigh = static_cast<float>(top + 4 * BandHeight);
    w.NameHigh = static_cast<float>(top + 5 * BandHeight);
    Walk(*trace, w);

    if (w.FrameOpen && CurrentRow != nullptr) {
        CurrentRow->AddWarning(w.LastRegion->StartTime(), w.LastRegion->EndTime(),
                               u"Partial Frame Decode Warning");
        CloseEmptyRow(w);
    }

    RecomputeErrorTotal();
    cqlmString text;
    text = FrameCount;
    AddScalar(u"FrameCount", text);
    text = BreakCount;
    AddScalar(u"BreakCount", text);
    text = ErrorTotal;
    AddScalar(u"TotalErrors", text);
    AddBusUtilization(*trace);
}

// The sample walk: every pulse between two edges is a symbol.
void cqlmzyvWaveFormJ1850VPW::Walk(cqlmzyvWaveForm& trace, stPulseWalk& w) {
    const double level = ThresholdFalling;
    const bool inverted = Inverted;
    const int count = trace.SampleCount();
    // On a trace of counts the walk goes straight to the samples the state looks at: the edges,
    // the end of a symbol's time without an edge and the progress reports.
    const stCountJump jump(*this, trace);
    stTimeoutIndex timeoutEnd{jump.Step, true};
    for (int i = 0; i < count; i++) {
        i = jump.Next(*this, i, true, [&] {
            const bool inSymbol = w.State == PulseState::Passive || w.State == PulseState::Active;
            return inSymbol ? timeoutEnd.At(w.LastEdge, FrameTimeout, count) : count;
        });
        if (!WalkSample(trace, i, count, false))
            break;
        const double t = Edge.Time;
        const double v = Edge.Value;
        const bool edge = Edge.EdgeFound;
        const double width = t - w.LastEdge;
        // The line at or on the passive side of the threshold (low on a bus that is not inverted),
        // and at or on the active side.
        const bool passiveLevel = inverted ? v >= level : v <= level;
        const bool activeLevel = inverted ? v <= level : v >= level;

        switch (w.State) {
        case PulseState::Idle:
            if (edge && !passiveLevel)
                StartOfFrame(w, t);
            break;
        case PulseState::StartOfFrame:
            if (edge && passiveLevel)
                EndOfStartPulse(w, t, width);
            break;
        case PulseState::Passive:
        case PulseState::Active: {
            const bool active = w.State == PulseState::Active;
            const bool symbolEnds = edge && (active ? passiveLevel : activeLevel);
            if (symbolEnds)
                Symbol(w, t, width, active);
            else if (width > FrameTimeout)
                EndOfFrame(w, t, active); // no edge for too long
            break;
        }
        }
    }
}

// The row of a frame that ends without a complete byte spans its pulses.
void cqlmzyvWaveFormJ1850VPW::CloseEmptyRow(const stPulseWalk& w) {
    if (CurrentRow != nullptr)
        CurrentRow->EndTime = w.LastEdge;
}

void cqlmzyvWaveFormJ1850VPW::Output(stPulseWalk& w, double frameEnd) {
    const int before = FrameCount;
    OutputFrame(w.IfrRegion, w.DataRegion, w.FrameStart, frameEnd);
    if (FrameCount != before)
        w.LastFrameEnd = frameEnd;
}

// An edge to the active level at time t in the idle state: a new frame row.
void cqlmzyvWaveFormJ1850VPW::StartOfFrame(stPulseWalk& w, double t) {
    w.SofRegion = w.LastRegion = AddRegion(u"SOF", kYellow, t, t, w.PulseLow, w.PulseHigh);
    SofTime = w.FrameStart = w.ByteStart = w.LastEdge = t;
    w.BitCount = 0;
    w.Bits = 0;
    w.EndOfData = w.InFrameResponse = false;
    w.FrameOpen = true;
    ByteIndex = 0;
    IfrByteCount = 0;
    CrcRegister = 0xFF;
    w.DataRegion = w.IfrRegion = nullptr;
    if (CurrentRow != nullptr)
        ErrorTotal += CurrentRow->ErrorCount;
    cqlmzyvWaveFormAnalysisResult* row = OpenFrameRow({.Start = t,
                                                       .End = t - 0.5 * BitTime, // set when the frame ends
                                                       .FrameBefore = FrameCount >= 1,
                                                       .PreviousEnd = w.LastFrameEnd});
    row->MessageId = 1;
    CurrentRow = row;
    w.State = PulseState::StartOfFrame;
}

// The start of frame pulse of the given width ends at t: a start of frame or a break.
void cqlmzyvWaveFormJ1850VPW::EndOfStartPulse(stPulseWalk& w, double t, double width) {
    cqlmzyvWaveFormAnalysisResultRegion* sof = w.SofRegion;
    sof->SetEndTime(t);
    cqlmString text;
    text.FormatDoubleLike(width, u"0.0");
    CurrentRow->AddSubItem(u"SOF", sof->StartTime(), sof->EndTime(), width, text);
    w.ByteStart = w.LastEdge = t;
    if (width < BreakMin) {
        w.State = PulseState::Passive;
        return;
    }
    sof->SetLabel("Break");
    BreakCount++;
    CurrentRow->AddWarning(sof->StartTime(), sof->EndTime(), u"J1850 Break");
    CurrentRow->EndTime = t; // the break's trailing edge
    w.FrameOpen = false;
    w.State = PulseState::Idle;
}

// No edge for longer than the time-out at t after an active or a passive pulse: the frame ends.
void cqlmzyvWaveFormJ1850VPW::EndOfFrame(stPulseWalk& w, double t, bool active) {
    w.FrameOpen = false;
    w.State = PulseState::Idle;
    if (w.DataRegion == nullptr || CurrentRow == nullptr) {
        CloseEmptyRow(w);
        return;
    }
    if (active) {
        // Held active: the frame ends with its last data byte.
        const double frameEnd = w.DataRegion->EndTime();
        Output(w, frameEnd);
        CurrentRow->EndTime = frameEnd;
        w.LastRegion = AddRegion(u"EOF", kSilver, w.LastEdge, t, w.PulseLow, w.PulseHigh);
        return;
    }
    const double frameEnd = t + InterFrameSpace;
    CurrentRow->EndTime = frameEnd;
    Output(w, frameEnd);
    AddRegion(u"EOF", kYellow, w.LastEdge, t, w.PulseLow, w.PulseHigh);
    w.LastRegion = AddRegion(u"IFS", kYellow, t, frameEnd, w.PulseLow, w.PulseHigh);
    if (cqlmzyvFormatNameLabel(RegionLabel, Database, CurrentRow->DatabaseIndex)) {
        w.LastRegion = AddRegion(RegionLabel, kWhite, CurrentRow->StartTime, CurrentRow->EndTime, w.ByteHigh,
                                 w.NameHigh);
    }
}

// An active (or passive) pulse of the given width ends at t: a bit, a normalisation bit or an
// end of data; after an active pulse the eighth bit completes a byte.
void cqlmzyvWaveFormJ1850VPW::Symbol(stPulseWalk& w, double t, double width, bool active) {
    const char16_t* label;
    int colour = kSilver;
    int bit = -1;
    if (width > LongSymbolMax) {
        label = u"EOD";
        colour = kYellow;
        w.EndOfData = true;
        if (!active)
            w.InFrameResponse = true;
    } else if (w.EndOfData) {
        label = u"NB";
        colour = kYellow;
        w.EndOfData = false;
        w.ByteStart = t;
    } else {
        const bool longSymbol = width > ShortSymbolMax;
        // passive: short 0, long 1; active: short 1, long 0
        bit = (longSymbol != active) ? 1 : 0;
        label = bit ? u"1" : u"0";
    }
    w.LastRegion = AddRegion(label, colour, w.LastEdge, t, w.PulseLow, w.PulseHigh);
    if (bit >= 0) {
        w.Bits = w.Bits * 2 + static_cast<uint32_t>(bit);
        if (!w.InFrameResponse)
            CrcStep(bit);
        w.BitCount++;
    }
    w.LastEdge = t;
    w.State = active ? PulseState::Passive : PulseState::Active;
    if (active && w.BitCount == 8)
        ByteComplete(w, t);
}

// The eighth bit of a byte ended at t.
void cqlmzyvWaveFormJ1850VPW::ByteComplete(stPulseWalk& w, double t) {
    const uint32_t value = w.Bits & 0xFF;
    cqlmzyvFormatByteLabel(RegionLabel, m_hex, ByteIndex, value);
    w.LastRegion = AddRegion(RegionLabel, kDarkBlue, w.ByteStart, t, w.PulseHigh, w.ByteHigh);
    if (ByteIndex < MaxFrameBytes)
        FrameBytes[ByteIndex] = value;
    ByteIndex++;
    if (w.InFrameResponse) {
        IfrByteCount++;
        w.IfrRegion = w.LastRegion;
    } else {
        w.DataRegion = w.LastRegion;
    }
    w.BitCount = 0;
    w.ByteStart = t;
}
