// The field state machine of the CAN decoder: every data bit of a frame (never a stuff bit)
// goes to the field it belongs to, which draws its region, adds its sub-items and checks it.

#include <algorithm>
#include <limits>

#include "cqlmwaveGenerateCANWaveform.h"
#include "cqlmzyvWaveFormAnalysisCAN.h"
#include "cqlmzyvWaveFormAnalysisCANInternal.h"
#include "stRegionLabel.h"

using namespace cqlmzyvCAN;

namespace {

// The widths of a frame's fields in bits that are not stuff bits, as the frame sends them after
// the SOF.
constexpr int kIdBits = 11;          // the base identifier
constexpr int kSrrIdeBits = 2;       // an extended frame's SRR and IDE
constexpr int kIdExtensionBits = 18; // the rest of an extended identifier
// The single bits from the identifier to the DLC: RTR, IDE and r0 after a base identifier, RTR,
// r1 and r0 after an extended one; in CAN FD RRS, IDE, FDF, res, BRS and ESI, or RRS, FDF, res,
// BRS and ESI.
constexpr int kClassicBaseControlBits = 3;
constexpr int kClassicExtendedControlBits = 3;
constexpr int kFDBaseControlBits = 6;
constexpr int kFDExtendedControlBits = 5;
constexpr int kDlcBits = 4;
constexpr int kStuffCountBits = 3; // the Gray-coded stuff count, which its parity bit follows
constexpr int kCrc15Bits = 15, kCrc17Bits = 17, kCrc21Bits = 21;
constexpr int kMaxCrc17DataBytes = 16; // a CAN FD frame of more data bytes sends CRC-21
constexpr int kDelimiterAckBits = 3;   // the CRC delimiter, the ACK slot and the ACK delimiter
constexpr int kEofBits = 7;
constexpr int kIfsBits = 3;
constexpr int kErrorDelimiterBits = 8; // the recessive bit that ends the flag, then seven more

} // namespace

// ---- stuff-count arithmetic ------------------------------------------------------------------

int cqlmzyvWaveFormAnalysisCAN::GrayToStuffCount(int grayCode) {
    int g = grayCode & 7;
    return g ^ (g >> 1) ^ (g >> 2);
}

int cqlmzyvWaveFormAnalysisCAN::StuffCountParity(int grayCode) {
    return GrayToStuffCount(grayCode) & 1;
}

// ---- regions and sub-items -------------------------------------------------------------------

template <class Label>
cqlmzyvWaveFormAnalysisResultRegion* cqlmzyvWaveFormAnalysisCAN::FieldRegion(Label&& label, double start,
                                                                             double t) {
    m_fieldStart = start;
    m_fieldEnd = BitEnd(t);
    m_fieldRegion =
        AddRegion(label, kDarkBlue, start, m_fieldEnd, static_cast<float>(m_bandBase + QuarterSpan),
                  static_cast<float>(m_bandBase + 2 * QuarterSpan));
    return m_fieldRegion;
}

template <class Make>
cqlmzyvWaveFormAnalysisResultRegion*
cqlmzyvWaveFormAnalysisCAN::FieldRegion(uint64_t key, Make make, double start, double t, bool alone) {
    cqlmzyvRegionTables::NumberedLabel label = RegionTables.KeptLabel(FieldLabels().Numbers, key, make);
    label.alone = alone;
    if (label.number == cqlmzyvRegionTables::NoLabelNumber) // no room for another label: it is kept as text
        return FieldRegion(make(), start, t);
    return FieldRegion(label, start, t);
}

cqlmzyvWaveFormAnalysisResultRegion* cqlmzyvWaveFormAnalysisCAN::CrcRegion(uint32_t crc, double start,
                                                                           double t) {
    // Most CRCs are met once: the label is written in place, and only when it is not kept.
    stRegionLabel text(u"CRC: ");
    bool written = false;
    auto make = [&] {
        if (!written)
            text.Hex(crc);
        written = true;
        return text.Text();
    };
    const uint16_t n = RegionTables.LabelNumber(FieldLabels().Crcs, crc, make);
    if (n == cqlmzyvRegionTables::NoLabelNumber) // no room for another label: it is kept as text
        return FieldRegion(make(), start, t);
    return FieldRegion(cqlmzyvRegionTables::NumberedLabel{n, nullptr, true}, start, t);
}

cqlmzyvRegionLabelLook& cqlmzyvWaveFormAnalysisCAN::FixedLook(int fixed) {
    return FieldLabels().FixedLooks[fixed];
}

// A field region's start and end: those kept for the region made last (not the spare, which
// every region that finds no memory shares), else the region's own.
double cqlmzyvWaveFormAnalysisCAN::FieldStart(const cqlmzyvWaveFormAnalysisResultRegion* region) const {
    return region == m_fieldRegion && region != &SpareRegion ? m_fieldStart : region->StartTime();
}

double cqlmzyvWaveFormAnalysisCAN::FieldEnd(const cqlmzyvWaveFormAnalysisResultRegion* region) const {
    return region == m_fieldRegion && region != &SpareRegion ? m_fieldEnd : region->EndTime();
}

void cqlmzyvWaveFormAnalysisCAN::FailRegion(cqlmzyvWaveFormAnalysisResultRegion* region,
                                            const char16_t* text) {
    region->SetColour(kRed);
    if (CurrentFrame)
        CurrentFrame->AddError(region->StartTime(), region->EndTime(), Text(text));
}

void cqlmzyvWaveFormAnalysisCAN::BitSubItem(cqlmzyvFieldName name,
                                            const cqlmzyvWaveFormAnalysisResultRegion* region, double value) {
    BitSubItem(name, FieldStart(region), FieldEnd(region), value);
}

void cqlmzyvWaveFormAnalysisCAN::BitSubItem(cqlmzyvFieldName name, double start, double end, double value) {
    if (CurrentFrame)
        CurrentFrame->AddNumberSubItem(name, start, end, static_cast<int>(value));
}

void cqlmzyvWaveFormAnalysisCAN::TextSubItem(const char16_t* name, double start, double end, double value,
                                             const char16_t* text) {
    if (CurrentFrame)
        CurrentFrame->AddSubItem(name, start, end, value, text);
}

void cqlmzyvWaveFormAnalysisCAN::StartFixedStuffing() {
    Stuffing.Fixed = true;
    Stuffing.ConsecutiveDominant = 0;
    Stuffing.ConsecutiveRecessive = 0;
}

// ---- the state machine -----------------------------------------------------------------------

bool cqlmzyvWaveFormAnalysisCAN::DecodeField(int bitIndex, int bit, double bandBase, double t, double v) {
    m_bandBase = bandBase;
    if (bitIndex == 0)
        OpenFrameRow();
    CurrentFrame->EndTime = t;

    const int k = bitIndex - Frame.StartBit;
    switch (Frame.State) {
    case FieldIdentifier:
        IdentifierBit(k, bit, t);
        break;
    case FieldRtrIde:
        RtrIdeBit(k, bit, t);
        break;
    case FieldExtendedId:
        ExtendedIdBit(k, bit, t);
        break;
    case FieldAfterExtendedId:
        AfterExtendedIdBit(k, bit, t);
        break;
    case FieldFDControl:
        FDControlBit(k, bit, t);
        break;
    case FieldDLC:
        DLCBit(k, bit, t);
        break;
    case FieldData:
        DataBit(k, bit, t);
        break;
    case FieldStuffCount:
        StuffCountBit(k, bit, t);
        break;
    case FieldCRC:
        CRCBit(k, bit, t);
        break;
    case FieldDelimiters:
        DelimiterBit(k, bit, t, v);
        break;
    case FieldEOF:
        EOFBit(k, bit, t);
        break;
    case FieldIFS:
        IFSBit(k, bit, t);
        break;
    case FieldErrorDelimiter:
        ErrorDelimiterBit(k, bit, t);
        break;
    default:
        break;
    }
    return bitIndex >= Frame.EndBit;
}

// Bit index 0: the frame's row, after the row of the frame before.
void cqlmzyvWaveFormAnalysisCAN::OpenFrameRow() {
    cqlmzyvWaveFormAnalysisResult* previous = CurrentFrame;
    if (previous)
        ErrorTotal += previous->ErrorCount;
    CurrentFrame =
        cqlmzyvWaveFormAnalysis::OpenFrameRow({.Start = Frame.Start,
                                               .FrameBefore = previous != nullptr,
                                               .PreviousEnd = previous != nullptr ? previous->EndTime : 0});
    FrameInProgress = true;
    Frame.State = FieldIdentifier;
    Frame.StartBit = 0;
    Frame.Accumulator = 0;
    Frame.EndBit = std::numeric_limits<int>::max(); // until the DLC tells
    Frame.Identifier = 0;
    Frame.DataLength = 0;
    Frame.DataBytesStored = 0;
    Frame.DataBytesRemaining = 0;
    Frame.RemoteBit = 0;
    Frame.SRRBit = 0;
    Frame.IDEBit = 0;
    Frame.RTRRegion = nullptr;
}

cqlmzyvWaveFormAnalysisCAN::stFieldLabels& cqlmzyvWaveFormAnalysisCAN::FieldLabels() {
    if (!m_fieldLabels) [[unlikely]]
        MakeFieldLabels();
    return *m_fieldLabels;
}

void cqlmzyvWaveFormAnalysisCAN::MakeFieldLabels() {
    m_fieldLabels = std::make_unique<stFieldLabels>();
}

// The first bit of a multi-bit field: the field starts half a bit before its sample.
void cqlmzyvWaveFormAnalysisCAN::StartField(double t) {
    Frame.FieldStart = BitStart(t);
    Frame.Accumulator = 0;
}

// ---- arbitration field -------------------------------------------------------------------------

void cqlmzyvWaveFormAnalysisCAN::IdentifierBit(int k, int bit, double t) {
    if (k == 0) {
        Frame.Accumulator = 0;
        CurrentFrame->IdStart = BitStart(t);
    }
    Accumulate(k, bit, kIdBits);
    if (k == kIdBits - 1) {
        Frame.Identifier = Frame.Accumulator;
        CurrentFrame->MessageId = static_cast<int>(Frame.Identifier);
        CurrentFrame->IdEnd = BitEnd(t);
        const uint32_t id = Frame.Identifier & 0x7FF;
        FieldRegion(
            stFieldLabels::kIds + id, [&] { return FieldLabels().Keep(stRegionLabel(u"ID: ").Hex(id)); },
            Frame.Start + BitTime, t, true); // from the start edge's time: off the sample grid
        Frame.StartBit += kIdBits;
        Frame.State = FieldRtrIde;
    }
}

// The RTR (or SRR) bit, IDE and, in a base frame, the bit after them: EDL or RB0.
void cqlmzyvWaveFormAnalysisCAN::RtrIdeBit(int k, int bit, double t) {
    if (k == 0) {
        Frame.RTRRegion = FieldRegion(FixedLook(stFieldLabels::Rtr), BitStart(t), t);
        Frame.RTRStart = m_fieldStart;
        Frame.RTREnd = m_fieldEnd;
        Frame.RemoteBit = bit;
    } else if (k == 1) {
        IdeBit(bit, t);
    } else if (k == 2) {
        cqlmzyvWaveFormAnalysisResultRegion* r =
            FieldRegion(FixedLook(CANFD ? stFieldLabels::Edl : stFieldLabels::Rb0), BitStart(t), t);
        BitSubItem(CANFD ? Names().edl : Names().rb0, r, bit);
        Frame.FD = false;
        if (CANFD && bit == 1) {
            Frame.FD = true;
            Frame.StartBit += 3;
            Frame.State = FieldFDControl;
        } else {
            if (!CANFD && bit == 1)
                FailRegion(r, u"RB0 = 1 Error");
            Frame.StartBit += 3;
            Frame.State = FieldDLC;
        }
    }
}

// IDE: a base frame's bit before it was RTR, an extended frame's SRR.
void cqlmzyvWaveFormAnalysisCAN::IdeBit(int bit, double t) {
    cqlmzyvWaveFormAnalysisResultRegion* r = FieldRegion(FixedLook(stFieldLabels::Ide), BitStart(t), t);
    BitSubItem(Names().ide, r, bit);
    Frame.IDEBit = bit;
    // The RTR region's times as they were given, which it reads back; the spare region's are
    // those given last.
    const bool rtrKept = Frame.RTRRegion != &SpareRegion;
    if (bit == 0) {
        if (Frame.RTRRegion)
            BitSubItem(Names().rtr, rtrKept ? Frame.RTRStart : Frame.RTRRegion->StartTime(),
                       rtrKept ? Frame.RTREnd : Frame.RTRRegion->EndTime(), Frame.RemoteBit);
        return;
    }
    Frame.SRRBit = Frame.RemoteBit;
    if (Frame.RTRRegion) {
        Frame.RTRRegion->SetLabel("SRR");
        BitSubItem(Names().srr, rtrKept ? Frame.RTRStart : Frame.RTRRegion->StartTime(),
                   rtrKept ? Frame.RTREnd : Frame.RTRRegion->EndTime(), Frame.SRRBit);
        if (Frame.SRRBit == 0)
            FailRegion(Frame.RTRRegion, u"SRR = 0 Error");
    }
    Frame.StartBit += kSrrIdeBits;
    Frame.State = FieldExtendedId;
}

void cqlmzyvWaveFormAnalysisCAN::ExtendedIdBit(int k, int bit, double t) {
    if (k == 0) {
        StartField(t);
    }
    Accumulate(k, bit, kIdExtensionBits);
    if (k == kIdExtensionBits - 1) {
        Frame.Identifier = (Frame.Identifier << kIdExtensionBits) + Frame.Accumulator;
        CurrentFrame->MessageId = static_cast<int>(Frame.Identifier);
        const uint32_t id = Frame.Identifier;
        FieldRegion(
            cqlmzyvRegionLabels::Key(stFieldLabels::KindExtendedId, id),
            [&] { return FieldLabels().Keep(stRegionLabel(u"XTD ID: ").Hex(id)); }, Frame.FieldStart, t);
        Frame.StartBit += kIdExtensionBits;
        Frame.State = FieldAfterExtendedId;
    }
}

// ---- control field ---------------------------------------------------------------------------

// An extended frame's RTR (RB1 in CAN FD), then RB1 or EDL, then RB0.
void cqlmzyvWaveFormAnalysisCAN::AfterExtendedIdBit(int k, int bit, double t) {
    if (k == 0) {
        cqlmzyvWaveFormAnalysisResultRegion* r =
            FieldRegion(FixedLook(CANFD ? stFieldLabels::Rb1 : stFieldLabels::Rtr), BitStart(t), t);
        BitSubItem(Names().rtr, r, bit);
        Frame.RemoteBit = bit;
    } else if (k == 1) {
        cqlmzyvWaveFormAnalysisResultRegion* r =
            FieldRegion(FixedLook(CANFD ? stFieldLabels::Edl : stFieldLabels::Rb1), BitStart(t), t);
        BitSubItem(CANFD ? Names().edl : Names().rb1, r, bit);
        Frame.FD = false;
        if (CANFD && bit == 1) {
            Frame.FD = true;
            Frame.StartBit += 2;
            Frame.State = FieldFDControl;
        } else if (!CANFD && bit == 1) {
            FailRegion(r, u"RB0 = 1 Error");
        }
    } else if (k == 2) {
        cqlmzyvWaveFormAnalysisResultRegion* r = FieldRegion(FixedLook(stFieldLabels::Rb0), BitStart(t), t);
        BitSubItem(Names().rb0, r, bit);
        if (bit == 1)
            FailRegion(r, u"RB0 = 1 Error");
        Frame.StartBit += 3;
        Frame.State = FieldDLC;
    }
}

// The CAN FD frame's RB0, BRS and ESI.
void cqlmzyvWaveFormAnalysisCAN::FDControlBit(int k, int bit, double t) {
    if (k == 0) {
        BitSubItem(Names().rb0, FieldRegion(FixedLook(stFieldLabels::Rb0), BitStart(t), t), bit);
    } else if (k == 1) {
        BitSubItem(Names().brs, FieldRegion(FixedLook(stFieldLabels::Brs), BitStart(t), t), bit);
        if (bit == 1)
            Rate.SwitchToDataPending = true;
    } else if (k == 2) {
        BitSubItem(Names().esi, FieldRegion(FixedLook(stFieldLabels::Esi), BitStart(t), t), bit);
        Frame.StartBit += 3;
        Frame.State = FieldDLC;
    }
}

void cqlmzyvWaveFormAnalysisCAN::DLCBit(int k, int bit, double t) {
    if (k == 0) {
        StartField(t);
        Frame.DLCStart = Frame.FieldStart;
    }
    Accumulate(k, bit, kDlcBits);
    if (k != kDlcBits - 1)
        return;
    const int dlc = static_cast<int>(Frame.Accumulator);
    cqlmzyvWaveFormAnalysisResultRegion* r = FieldRegion(FieldLabels().DlcLooks[dlc & 15], Frame.DLCStart, t);
    int length = dlc;
    if (dlc > 8) {
        if (Frame.FD) {
            length = cqlmwaveGenerateCANWaveform::DLCToFDLength(dlc);
            BitSubItem(Names().length, r, length);
        } else {
            BitSubItem(Names().length, r, dlc);
            length = 8;
            FailRegion(r, u"DLC > 8 Error");
        }
    } else {
        BitSubItem(Names().length, r, dlc);
    }
    Frame.StartBit += kDlcBits;
    Frame.DataBytesStored = 0;
    Frame.DataBytesRemaining = length;
    Frame.DataLength = length;
    // CAN FD frames have no remote form: only a classic RTR bit drops the data field.
    const bool remote = !Frame.FD && Frame.RemoteBit == 1;
    if (length == 0 || remote)
        EndDataField();
    else
        Frame.State = FieldData;
    SetFrameEnd(length, remote);
}

// The index of the frame's last IFS bit, for a data field of n bytes: one less than the count of
// its bits after the SOF that are not stuff bits.
void cqlmzyvWaveFormAnalysisCAN::SetFrameEnd(int n, bool remote) {
    int control;
    if (!Frame.FD)
        control = Frame.IDEBit ? kClassicExtendedControlBits : kClassicBaseControlBits;
    else
        control = Frame.IDEBit ? kFDExtendedControlBits : kFDBaseControlBits;
    const int arbitration = kIdBits + (Frame.IDEBit ? kSrrIdeBits + kIdExtensionBits : 0);
    const int data = remote ? 0 : 8 * n;
    const int stuffCount = Frame.FD && CANFDISO ? kStuffCountBits + 1 : 0;
    const int bits = arbitration + control + kDlcBits + data + stuffCount + CrcBits() + kDelimiterAckBits +
                     kEofBits + kIfsBits;
    Frame.EndBit = bits - 1;
}

// The CRC sequence's width: CRC-15 in a classic frame, CRC-17 or CRC-21 in CAN FD.
int cqlmzyvWaveFormAnalysisCAN::CrcBits() const {
    if (!Frame.FD)
        return kCrc15Bits;
    return Frame.DataLength <= kMaxCrc17DataBytes ? kCrc17Bits : kCrc21Bits;
}

// ---- data field ------------------------------------------------------------------------------

void cqlmzyvWaveFormAnalysisCAN::DataBit(int k, int bit, double t) {
    // Every byte's first bit opens the bit-rate measurement window; the first byte's starts the
    // data field.
    if (k == 0) {
        StartField(t);
        if (Frame.DataBytesStored == 0)
            Frame.DataStart = BitStart(t);
        m_measure.Window = true;
    }
    Accumulate(k, bit, 8);
    if (k != 7)
        return;
    const int number = Frame.DataBytesStored + 1;
    const uint32_t value = Frame.Accumulator;
    FieldRegion(
        stFieldLabels::ByteKey(number, value),
        [&] { return FieldLabels().Keep(stRegionLabel(u"Byte").Decimal(number).Add(u": ").Hex(value)); },
        Frame.FieldStart, t);
    if (Frame.DataBytesStored < 255)
        Frame.DataBytes[Frame.DataBytesStored++] = Frame.Accumulator;
    Frame.StartBit += 8;
    Frame.DataBytesRemaining--;
    if (Frame.DataBytesRemaining > 0)
        return;
    // Two hexadecimal digits and a blank per byte.
    if (CurrentFrame)
        CurrentFrame->AddByteSubItem(Names().data, Frame.DataStart, BitEnd(t), 0, Frame.DataBytes,
                                     Frame.DataBytesStored);
    EndDataField();
}

// After the data field (or in its place): the CRC, which in CAN FD has fixed stuff bits and, in
// the ISO form, the stuff count first.
void cqlmzyvWaveFormAnalysisCAN::EndDataField() {
    Frame.State = FieldCRC;
    if (Frame.FD) {
        StartFixedStuffing();
        if (CANFDISO) {
            Frame.State = FieldStuffCount;
        }
    }
}

// ---- CRC field -------------------------------------------------------------------------------

void cqlmzyvWaveFormAnalysisCAN::StuffCountBit(int k, int bit, double t) {
    if (k == 0) {
        StartField(t);
    }
    Accumulate(k, bit, kStuffCountBits);
    if (k == kStuffCountBits - 1) {
        const int gray = static_cast<int>(Frame.Accumulator);
        const int count = GrayToStuffCount(gray);
        Stuffing.ExpectedParity = StuffCountParity(gray);
        cqlmzyvWaveFormAnalysisResultRegion* r = FieldRegion(
            stFieldLabels::kCounts + uint32_t(count & 7),
            [&] { return FieldLabels().Keep(stRegionLabel(u"SBCnt: ").Decimal(count)); }, Frame.FieldStart,
            t);
        BitSubItem(Names().stuffCount, r, count);
        if (SentStuffCount(Stuffing.FrameStuffBits) != count)
            FailRegion(r, u"ISO CAN FD = Stuff Bit Counter Error");
    } else if (k == kStuffCountBits) {
        cqlmzyvWaveFormAnalysisResultRegion* r =
            FieldRegion(FixedLook(stFieldLabels::Parity), BitStart(t), t);
        BitSubItem(Names().parity, r, bit);
        if (bit != Stuffing.ExpectedParity)
            FailRegion(r, u"ISO CAN FD = Stuff Bit Counter Parity Error");
        Frame.StartBit += kStuffCountBits + 1;
        Frame.State = FieldCRC;
    }
}

void cqlmzyvWaveFormAnalysisCAN::CRCBit(int k, int bit, double t) {
    const int width = CrcBits();
    if (k == 0) {
        Crc.Snapshot = width == kCrc15Bits ? Crc.Crc15 : width == kCrc17Bits ? Crc.Crc17 : Crc.Crc21;
        StartField(t);
    }
    Accumulate(k, bit, width);
    if (k != width - 1)
        return;
    m_measure.Window = false;
    cqlmzyvWaveFormAnalysisResultRegion* r = CrcRegion(Frame.Accumulator, Frame.FieldStart, t);
    const bool ok = Frame.Accumulator == Crc.Snapshot;
    Scratch = stRegionLabel().Hex(Frame.Accumulator).Add(ok ? u" (ok)" : u" (err)").Text();
    if (CurrentFrame)
        CurrentFrame->AddSubItem(Names().crc, FieldStart(r), FieldEnd(r), Frame.Accumulator, Scratch);
    if (!ok)
        FailRegion(r, u"CRC Error");
    Frame.StartBit += width;
    Frame.State = FieldDelimiters;
    // Stuffing ends with the CRC sequence: a classic frame still tests the next bit once, CAN
    // FD's fixed stuffing simply stops.
    Stuffing.Dynamic = false;
    Stuffing.TrailingTest = !Stuffing.Fixed;
    Stuffing.Fixed = false;
    if (Rate.InDataPhase)
        Rate.SwitchBackPending = true;
}

// ---- delimiters, ACK and end of frame ----------------------------------------------------------

// The CRC delimiter, the ACK slot and the ACK delimiter.
void cqlmzyvWaveFormAnalysisCAN::DelimiterBit(int k, int bit, double t, double v) {
    if (k == 0) {
        CrcDelimiterBit(bit, t);
    } else if (k == 1) {
        AckBit(bit, t, v);
    } else if (k == 2) {
        cqlmzyvWaveFormAnalysisResultRegion* r =
            FieldRegion(FixedLook(stFieldLabels::AckDelimiter), BitStart(t), t);
        BitSubItem(Names().ackDelimiter, r, bit);
        if (bit == 0 && !Frame.FD)
            FailRegion(r, u"ACK Del = 0 Form Error");
        Frame.StartBit += kDelimiterAckBits;
        Frame.State = FieldEOF;
    }
}

void cqlmzyvWaveFormAnalysisCAN::CrcDelimiterBit(int bit, double t) {
    const double bitStart = BitStart(t);
    cqlmzyvWaveFormAnalysisResultRegion* r = FieldRegion(FixedLook(stFieldLabels::CrcDelimiter), bitStart, t);
    // After a rate switch the delimiter runs at the data bit time up to its sample point and at
    // the nominal one after it: a nominal and a data bit less the BRS bit.
    if (Rate.SwitchBackDue) {
        const double length = Rate.FrameBitTime + BitTime - m_dataPhase.FrameBrsLength;
        r->SetEndTime(bitStart + std::clamp(length, 0.5 * BitTime, Rate.FrameBitTime + 0.5 * BitTime));
        m_fieldRegion = nullptr; // its times are read back from it
    }
    BitSubItem(Names().crcDelimiter, r, bit);
    Frame.ExpectedAck = FieldEnd(r);
    if (bit == 0)
        FailRegion(r, u"CRC Del = 0 Form Error");
    m_measure.AckArmed = true;
}

void cqlmzyvWaveFormAnalysisCAN::AckBit(int bit, double t, double v) {
    cqlmzyvWaveFormAnalysisResultRegion* r = FieldRegion(FixedLook(stFieldLabels::Ack), BitStart(t), t);
    if (SingleWire) {
        if (v > HighVoltageThreshold) {
            TextSubItem(u"HiVAck", r->StartTime(), r->EndTime(), 1, u"Y");
            if (CurrentFrame)
                CurrentFrame->AddWarning(r->StartTime(), r->EndTime(), Text(u"High Voltage Ack Bit"));
        } else {
            TextSubItem(u"HiVAck", r->StartTime(), r->EndTime(), 0, u"N");
        }
    }
    if (bit == 1)
        FailRegion(r, u"Ack Error");
    BitSubItem(Names().ack, r, bit);
}

void cqlmzyvWaveFormAnalysisCAN::EOFBit(int k, int bit, double t) {
    if (k == 0) {
        StartField(t);
    }
    Accumulate(k, bit, kEofBits);
    if (k == kEofBits - 1) {
        cqlmzyvWaveFormAnalysisResultRegion* r =
            FieldRegion(FixedLook(stFieldLabels::EndOfFrame), Frame.FieldStart, t);
        if (Frame.Accumulator != 0x7F)
            FailRegion(r, u"EOF = 0 Form Error");
        Frame.StartBit += kEofBits;
        Frame.State = FieldIFS;
    }
}

void cqlmzyvWaveFormAnalysisCAN::IFSBit(int k, int bit, double t) {
    if (k == 0) {
        StartField(t);
    }
    Accumulate(k, bit, kIfsBits);
    if (k == kIfsBits - 1) {
        cqlmzyvWaveFormAnalysisResultRegion* r =
            FieldRegion(FixedLook(stFieldLabels::Intermission), Frame.FieldStart, t);
        if (Frame.Accumulator != 7)
            FailRegion(r, u"IFS = 0 Form Error");
        CurrentFrame->EndTime = BitEnd(t);
        Frame.StartBit += kIfsBits;
    }
}

// The error delimiter after an error flag: its first bit is the recessive bit that ended the
// flag, the seven after it are the delimiter.
void cqlmzyvWaveFormAnalysisCAN::ErrorDelimiterBit(int k, int bit, double t) {
    if (k == 1) {
        Frame.Accumulator = 0;
        Frame.FieldStart = t - 1.5 * BitTime;
    }
    if (k >= 1 && k < kErrorDelimiterBits && bit)
        Frame.Accumulator |= 1u << (kErrorDelimiterBits - 1 - k);
    if (k == kErrorDelimiterBits - 1) {
        cqlmzyvWaveFormAnalysisResultRegion* r =
            FieldRegion(FixedLook(stFieldLabels::ErrorDelimiter), Frame.FieldStart, t);
        if (Frame.Accumulator != 0x7F)
            FailRegion(r, u"EOF = 0 Form Error");
        Frame.StartBit += kErrorDelimiterBits;
        Frame.State = FieldIFS;
    }
}
