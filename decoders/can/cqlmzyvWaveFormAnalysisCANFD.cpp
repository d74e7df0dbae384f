// The data phase of a CAN FD frame that switches its bit rate: its bits are held back until one
// reading of where its first data bits lie checks (see the decoder's header), then decoded.

#include <algorithm>
#include <cmath>

#include "cqlmwaveGenerateCANWaveform.h"
#include "cqlmzyvWaveFormAnalysisCAN.h"
#include "cqlmzyvWaveFormAnalysisCANInternal.h"

using namespace cqlmzyvCAN;

namespace {

// Nominal sample points, and the data sample points of the switch, that a BRS bit may come from.
constexpr double kLowestSamplePoint = 0.5;
constexpr double kHighestSamplePoint = 0.9;
// The BRS bit length assumed before a frame has shown it: both sample points at 75 %.
constexpr double kAssumedSamplePoint = 0.75;
// Slack for where the edges' samples fall, in data bits.
constexpr double kEdgeSlack = 0.25;

// The longest BRS bit that the sample points give, with the slack.
double LongestBrsBit(double nominal, double data) {
    return kHighestSamplePoint * nominal + (1 - kLowestSamplePoint) * data + kEdgeSlack * data;
}

} // namespace

// One sampled level of the data phase as this reading takes it: the stuffing, the fields from
// ESI to the CRC and the CRC registers follow DecodeBit and DecodeField.
void cqlmzyvWaveFormAnalysisCAN::stDataPhaseReading::Feed(int bit) {
    if (Field == Done)
        return;
    bool stuff;
    if (Fixed) {
        FixedCounter++;
        stuff = FixedCounter == 5;
    } else {
        stuff = DynamicStuffBit(bit == 0, ConsecutiveDominant, ConsecutiveRecessive);
    }
    CountRun(bit == 0, ConsecutiveDominant, ConsecutiveRecessive);
    if (stuff) {
        StuffBits++;
        if (Fixed) {
            // A fixed stuff bit is the complement of the bit before it.
            Broken |= bit == PreviousBit;
            FixedCounter = 0;
        } else {
            Crc17 = Crc17Of(Crc17, bit);
            Crc21 = Crc21Of(Crc21, bit);
        }
        PreviousBit = bit;
        return;
    }
    TakeFieldBit(bit);
    Crc17 = Crc17Of(Crc17, bit);
    Crc21 = Crc21Of(Crc21, bit);
    PreviousBit = bit;
}

// A bit that is no stuff bit, into the field it belongs to.
void cqlmzyvWaveFormAnalysisCAN::stDataPhaseReading::TakeFieldBit(int bit) {
    switch (Field) {
    case ESI:
        Field = DLC;
        Position = 0;
        Accumulator = 0;
        break;
    case DLC:
        Accumulator = Accumulator << 1 | static_cast<uint32_t>(bit);
        if (++Position == 4) {
            Length = cqlmwaveGenerateCANWaveform::DLCToFDLength(static_cast<int>(Accumulator));
            BitsLeft = 8 * Length;
            if (Length == 0)
                StartFixed();
            else
                Field = Data;
        }
        break;
    case Data:
        if (--BitsLeft == 0)
            StartFixed();
        break;
    case StuffCount:
        TakeStuffCountBit(bit);
        break;
    case CRC:
        TakeCrcBit(bit);
        break;
    default:
        break;
    }
}

// After the data field: fixed stuffing, and the stuff count first in the ISO form.
void cqlmzyvWaveFormAnalysisCAN::stDataPhaseReading::StartFixed() {
    Fixed = true;
    ConsecutiveDominant = ConsecutiveRecessive = 0;
    Field = Iso ? StuffCount : CRC;
    Position = 0;
}

void cqlmzyvWaveFormAnalysisCAN::stDataPhaseReading::TakeStuffCountBit(int bit) {
    if (Position < 3) {
        Accumulator = (Position == 0 ? 0 : Accumulator << 1) | static_cast<uint32_t>(bit);
        if (Position == 2) {
            const int gray = static_cast<int>(Accumulator);
            Parity = StuffCountParity(gray);
            Broken |= SentStuffCount(StuffBits) != GrayToStuffCount(gray);
        }
        Position++;
    } else {
        Broken |= bit != Parity;
        Field = CRC;
        Position = 0;
    }
}

void cqlmzyvWaveFormAnalysisCAN::stDataPhaseReading::TakeCrcBit(int bit) {
    if (Position == 0) {
        CrcWidth = Length <= 16 ? 17 : 21;
        CrcSnapshot = Length <= 16 ? Crc17 : Crc21;
        Accumulator = 0;
    }
    Accumulator = Accumulator << 1 | static_cast<uint32_t>(bit);
    if (++Position == CrcWidth) {
        Verdict = Broken ? Malformed : Accumulator == CrcSnapshot ? Good : BadCrc;
        Field = Done;
    }
}

// After the BRS bit (v and raw its sample): the data bit time, the first data-phase sample where
// the assumed switch puts the middle of ESI, and the data-phase bits held back.
void cqlmzyvWaveFormAnalysisCAN::HoldDataPhase(double v, double raw) {
    const double nominal = BitTime;
    BitTime = 1e6 / CANFDDataPhaseBaud;
    Rate.InDataPhase = true;
    Rate.MeasuringBitTime = BitTime;
    // The BRS bit began half a nominal bit before its sample was due.
    m_dataPhase.BrsStart = m_nextSampleTime - 0.5 * nominal;
    const double assumed = kAssumedSamplePoint * nominal + (1 - kAssumedSamplePoint) * BitTime;
    m_dataPhase.FrameBrsLength = m_dataPhase.BusBrsLengthKnown ? m_dataPhase.BusBrsLength : assumed;
    m_dataPhase.FrameBrsMeasured = false;
    m_nextSampleTime = m_dataPhase.BrsStart + m_dataPhase.FrameBrsLength + 0.5 * BitTime;
    m_dataPhase.EdgeDeadline =
        m_dataPhase.BrsStart + LongestBrsBit(nominal, BitTime) + (kMaxReadings - 0.5) * BitTime;

    m_dataPhase.Holding = true;
    m_dataPhase.WaitForEdge = true;
    m_dataPhase.DecideAtNextBit = false;
    m_dataPhase.ReadingCount = 0;
    m_dataPhase.HeldDominantRun = 0;
    m_dataPhase.Held.clear();
    m_dataPhase.BrsValue = v;
    m_dataPhase.BrsRaw = raw;
    m_dataPhase.BrsMaxRaw = m_measure.MaxRaw;
    // The frame voltages start inside the data field, at a bit that the readings place
    // differently: until one decides, the extremes are taken between held bits.
    m_dataPhase.HeldVolts = !m_measure.VoltsStarted;
    if (m_dataPhase.HeldVolts) {
        m_dataPhase.SavedMaxV = m_measure.MaxV;
        m_dataPhase.SavedMinV = m_measure.MinV;
        m_measure.VoltsStarted = true;
        m_measure.MaxV = m_measure.MinV = raw;
    }
}

// At the first dominant edge after the BRS bit: the readings whose BRS bit would end k data bits
// before the edge, nearest the expected BRS bit length first.
void cqlmzyvWaveFormAnalysisCAN::FindReadings(double t) {
    m_dataPhase.WaitForEdge = false;
    m_dataPhase.FirstDataEdge = t;
    m_dataPhase.FirstPostEdgeEvent = static_cast<int>(m_dataPhase.Held.size()) - 1;
    const double nominal = Rate.FrameBitTime;
    const double data = BitTime;
    const double expected = m_dataPhase.BusBrsLengthKnown
                                ? m_dataPhase.BusBrsLength
                                : kAssumedSamplePoint * nominal + (1 - kAssumedSamplePoint) * data;
    const double lowest = kLowestSamplePoint * nominal + (1 - kHighestSamplePoint) * data - kEdgeSlack * data;
    const double highest = LongestBrsBit(nominal, data);
    const double lead = t - m_dataPhase.BrsStart;
    auto distance = [&](int k) { return std::fabs(lead - k * data - expected); };
    // Nearest first (insertion into the short list); the nearest of all when none is in range.
    int order[kMaxReadings];
    int n = 0;
    int nearest = 0;
    for (int k = 0; k < kMaxReadings; k++) {
        if (distance(k) < distance(nearest))
            nearest = k;
        const double length = lead - k * data;
        if (length < lowest || length > highest)
            continue;
        int at = n++;
        for (; at > 0 && distance(order[at - 1]) > distance(k); at--)
            order[at] = order[at - 1];
        order[at] = k;
    }
    if (n == 0)
        order[n++] = nearest;
    for (int r = 0; r < n; r++) {
        stDataPhaseReading& reading = m_dataPhase.Readings[r];
        reading = stDataPhaseReading();
        reading.LeadingBits = order[r];
        reading.BrsLength = lead - order[r] * data;
        reading.Alive = true;
        reading.Iso = CANFDISO;
        reading.Crc17 = Crc.Crc17;
        reading.Crc21 = Crc.Crc21;
        reading.ConsecutiveDominant = Stuffing.ConsecutiveDominant;
        reading.ConsecutiveRecessive = Stuffing.ConsecutiveRecessive;
        reading.StuffBits = Stuffing.FrameStuffBits;
        for (int k = 0; k < order[r]; k++)
            reading.Feed(1);
    }
    m_dataPhase.ReadingCount = n;
    // Once the bus has shown its BRS bit length, its frames are read at that length, as a
    // controller set to the bus's sample points reads them.
    m_dataPhase.DecideAtNextBit = n == 1 || m_dataPhase.BusBrsLengthKnown;
}

// The frame's extremes taken since the last held bit become that bit's.
void cqlmzyvWaveFormAnalysisCAN::CloseHeldSegment() {
    for (auto it = m_dataPhase.Held.rbegin(); it != m_dataPhase.Held.rend(); ++it) {
        if (!it->Edge) {
            it->SegmentMax = m_measure.MaxV;
            it->SegmentMin = m_measure.MinV;
            return;
        }
    }
}

// A data-phase bit held back; true when the bits decided and the frame is complete with them.
bool cqlmzyvWaveFormAnalysisCAN::HoldDataPhaseBit(double t, double v, double raw, bool dominant) {
    // The extremes since the previous held bit belong to that bit; this bit's begin with it.
    if (m_dataPhase.HeldVolts) {
        CloseHeldSegment();
        m_measure.MaxV = m_measure.MinV = raw;
    }
    const bool full = static_cast<int>(m_dataPhase.Held.size()) >= kMaxHeldEvents - 1;
    m_dataPhase.Held.push_back({t, v, raw, m_measure.MaxRaw, raw, raw, false, dominant});
    if (full)
        return DecideDataPhase(FirstReading());

    if (m_dataPhase.WaitForEdge) {
        // A dominant level that came without an edge, or no edge where any reading puts one
        // (after the longest BRS bit and four recessive data bits): the bits are taken as sampled.
        if (dominant || t > m_dataPhase.EdgeDeadline)
            return DecideDataPhase(-1);
        return false;
    }
    if (m_dataPhase.DecideAtNextBit)
        return DecideDataPhase(0);

    // Six dominant bits make an error flag whatever the reading.
    m_dataPhase.HeldDominantRun = dominant ? m_dataPhase.HeldDominantRun + 1 : 0;
    if (m_dataPhase.HeldDominantRun >= 6)
        return DecideDataPhase(FirstReading());

    const int bit = dominant ? 0 : 1;
    int alive = 0;
    for (int r = 0; r < m_dataPhase.ReadingCount; r++) {
        stDataPhaseReading& reading = m_dataPhase.Readings[r];
        if (!reading.Alive)
            continue;
        reading.Feed(bit);
        if (reading.Verdict == stDataPhaseReading::Good)
            return DecideDataPhase(r);
        if (reading.Verdict != stDataPhaseReading::Reading)
            reading.Alive = false;
        else
            alive++;
    }
    if (alive > 1)
        return false;
    // The last reading left, or (every reading failing at once) the expected one.
    return DecideDataPhase(FirstReading());
}

// The reading still alive that lies nearest the expected BRS bit length (the expected one when
// none is); -1, the bits as sampled, before the first dominant edge.
int cqlmzyvWaveFormAnalysisCAN::FirstReading() const {
    if (m_dataPhase.WaitForEdge)
        return -1;
    for (int r = 0; r < m_dataPhase.ReadingCount; r++)
        if (m_dataPhase.Readings[r].Alive)
            return r;
    return 0;
}

// Decodes the held bits with reading r (-1: as they were sampled); true when the frame is complete.
bool cqlmzyvWaveFormAnalysisCAN::DecideDataPhase(int reading) {
    m_dataPhase.Holding = false;
    if (m_dataPhase.HeldVolts) {
        m_measure.VoltsStarted = false;
        m_measure.MaxV = m_dataPhase.SavedMaxV;
        m_measure.MinV = m_dataPhase.SavedMinV;
    }
    const double liveMaxRaw = m_measure.MaxRaw;
    bool complete = false;
    size_t first = 0;
    if (reading >= 0 && !m_dataPhase.WaitForEdge && reading < m_dataPhase.ReadingCount) {
        const stDataPhaseReading& chosen = m_dataPhase.Readings[reading];
        m_dataPhase.FrameBrsLength = chosen.BrsLength;
        m_dataPhase.FrameBrsMeasured = true;
        // The recessive bits before the first dominant edge, one data bit each up to it.
        m_measure.MaxRaw = m_dataPhase.BrsMaxRaw;
        const int k = chosen.LeadingBits;
        for (int j = 0; j < k && !complete; j++)
            complete = DecodeHeldBit(m_dataPhase.FirstDataEdge - (k - j - 0.5) * BitTime,
                                     m_dataPhase.BrsValue, m_dataPhase.BrsRaw, false);
        first = static_cast<size_t>(m_dataPhase.FirstPostEdgeEvent);
    }
    for (size_t e = first; e < m_dataPhase.Held.size() && !complete; e++) {
        const stHeldEvent& ev = m_dataPhase.Held[e];
        if (ev.Edge) {
            MeasureEdge(ev.Time);
            continue;
        }
        m_measure.MaxRaw = ev.FrameMaxRaw;
        complete = DecodeHeldBit(ev.Time, ev.Value, ev.Raw, ev.Dominant);
        // The samples after the last held bit are the walk's own again.
        if (m_dataPhase.HeldVolts && m_measure.VoltsStarted) {
            m_measure.MaxV = std::max(m_measure.MaxV, ev.SegmentMax);
            m_measure.MinV = std::min(m_measure.MinV, ev.SegmentMin);
        }
    }
    m_measure.MaxRaw = liveMaxRaw;
    m_dataPhase.Held.clear();
    return complete;
}

// The trace ended (or the walk stopped) with the data-phase bits held back.
void cqlmzyvWaveFormAnalysisCAN::ReleaseHeldDataPhase() {
    if (!m_dataPhase.Holding)
        return;
    if (m_dataPhase.HeldVolts)
        CloseHeldSegment();
    if (DecideDataPhase(FirstReading()))
        CompleteFrame();
}
