#include "cqlmzyvWaveFormAnalysisCAN.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "cqlmwaveGenerateCANWaveform.h"
#include "cqlmzyvCountSearch.h"
#include "cqlmzyvDecoderLabels.h"
#include "cqlmzyvWaveformDataBase.h"
#include "stCountEdgeRun.h"

namespace {

constexpr int kSilver = 0xC0C0C0;
constexpr int kDarkBlue = 0xC00000;
constexpr int kYellow = 0x00E0E0;
constexpr int kRed = 0x0000FF;
constexpr int kWhite = 0xFFFFFF;

// Frame rows come by the thousand: the row collection grows in large steps.
constexpr int kResultGrowthStep = 5000;
// A frame row holds at most some twenty-five fields: slots for 32 are enough.
constexpr int kSubItemGrowthStep = 31;

constexpr uint32_t kCrc15Mask = 0x7FFE;
constexpr uint32_t kCrc17Mask = 0x1FFFE;
constexpr uint32_t kCrc21Mask = 0x1FFFFE;

// Bit time used by the single-wire "HiSpd" verdict: at most this many microseconds is high speed.
constexpr double kHighSpeedBitTimeLimit = 20.0;

uint32_t CrcStep(uint32_t reg, int bit, uint32_t poly, int top, uint32_t mask) {
    const uint32_t feedback = ((reg >> top) ^ static_cast<uint32_t>(bit)) & 1u;
    reg = (reg << 1) & mask;
    return feedback ? reg ^ poly : reg;
}

// Dynamic stuffing: a bit is a stuff bit when five bits of the other level came before it; every
// bit, stuff bit or not, counts into the runs of equal bits.
bool DynamicStuffBit(bool dominant, int consecutiveDominant, int consecutiveRecessive) {
    return dominant ? consecutiveRecessive >= 5 : consecutiveDominant >= 5;
}

void CountRun(bool dominant, int& consecutiveDominant, int& consecutiveRecessive) {
    if (dominant) {
        consecutiveDominant++;
        consecutiveRecessive = 0;
    } else {
        consecutiveRecessive++;
        consecutiveDominant = 0;
    }
}

cqlmString Text(const char16_t* text) {
    return cqlmString(text);
}

// Texts that the measurements of every frame use, made once.
struct FrameTexts {
    cqlmString decimals3{u"0.000"};
    cqlmString volts{u"V"};
    cqlmString bitsPerSecond{u"bps"};
    cqlmString seconds{u"s"};
    cqlmString yes{u"Y"};
    cqlmString no{u"N"};
    cqlmString zero{u"0"};
    cqlmString one{u"1"};
};

const FrameTexts& Fixed() {
    static const FrameTexts texts;
    return texts;
}

cqlmString Decimal(int value) {
    cqlmString s;
    s = value;
    return s;
}

// The decimal texts of the small numbers that fields carry (bits, lengths, counts), made once.
constexpr int kSmallNumbers = 256;

const cqlmString* SmallDecimals() {
    static const std::vector<cqlmString> texts = [] {
        std::vector<cqlmString> t(kSmallNumbers);
        for (int i = 0; i < kSmallNumbers; i++)
            t[static_cast<size_t>(i)] = i;
        return t;
    }();
    return texts.data();
}

// A field's sub-item with its number as text.
void AddNumberSubItem(cqlmzyvWaveFormAnalysisResult* row, const char16_t* name, double start, double end,
                      int value) {
    if (value >= 0 && value < kSmallNumbers)
        row->AddSubItem(name, start, end, value, SmallDecimals()[value]);
    else
        row->AddSubItem(name, start, end, value, Decimal(value));
}

} // namespace

cqlmzyvWaveFormAnalysisCAN::cqlmzyvWaveFormAnalysisCAN() {
    Results.SetGrowthStep(kResultGrowthStep);
    BitTime = 2.0; // 500 kbit/s
    CurrentFrame = nullptr;
    RTRRegion = nullptr;
    SingleWire = false;
    AckMeasureArmed = false;
    FDFrame = false;
}

cqlmzyvWaveFormAnalysisCAN::~cqlmzyvWaveFormAnalysisCAN() = default;

int cqlmzyvWaveFormAnalysisCAN::ProtocolId() const {
    return 1;
}

void cqlmzyvWaveFormAnalysisCAN::DefineColumns() {
    static const stColumnDefinition columns[] = {
        {u"RTR", u"CAN Remote Transmit Request", 40, false},
        {u"IDE", u"CAN Identifier Extension Bit", 40, false},
        {u"EDL", u"CAN FD Extended Data Length Bit", 40, false},
        {u"RB0", u"CAN Reserved Bit Zero", 40, false},
        {u"RB1", u"CAN Reserved Bit One", 40, false},
        {u"BRS", u"CAN FD Bit Rate Switch Bit", 40, false},
        {u"ESI", u"CAN FD Error State Indicator Bit", 40, false},
        {u"HiV", u"Single Wire CAN High Voltage Message", 40, true},
        {u"HiVAck", u"Single Wire CAN High Voltage Ack Bit", 65, true},
        {u"HiSpd", u"Single Wire CAN High Speed Mode Bit Rate", 55, true},
        {u"SRR", u"CAN Substitute Remote Request", 40, false},
        {u"Len", u"Length", 40, false},
        {u"CRCDel", u"CAN CRC Delimiter", 60, false},
        {u"Ack", u"CAN Ack Slot", 60, false},
        {u"AckDel", u"CAN Ack Delimter", 60, false},
        {u"CRC", u"CRC Checksum", 80, false},
        {u"Stuffs", u"CAN Stuff Bits", 60, false},
        {u"SBCnt", u"CANFD Stuff Bit Count", 60, false},
        {u"Prty", u"CANFD Stuff Bits Partiy", 60, false},
        {u"ErFrm", u"Error Frame Count", 60, false},
        {u"Data", u"CAN Data Section", 500, false},
        {u"BitTol", u"CAN Bitrate Tolerance", 60, false},
        {u"MinV", u"Minimum Frame Voltage", 100, false},
        {u"MaxV", u"Maximum Frame Voltage", 100, false},
        {u"AckSkew", u"CAN Acknowledgement Bit Skew", 80, false},
        {u"AckWidth", u"CAN Acknowledgement Bit Width", 80, false},
        {u"DataPercent", u"Percentage of Time Used For Data", 80, false},
        {u"DataRate", u"Effective Data Rate", 80, false},
    };
    DeclareColumns(columns);
}

// ---- CRC and stuff-count arithmetic ----------------------------------------------------------

void cqlmzyvWaveFormAnalysisCAN::Crc15Step(int bit) {
    Crc15 = CrcStep(Crc15, bit, cqlmwaveGenerateCANWaveform::kCrc15Poly, 14, kCrc15Mask);
}

void cqlmzyvWaveFormAnalysisCAN::Crc17Step(int bit) {
    Crc17 = CrcStep(Crc17, bit, cqlmwaveGenerateCANWaveform::kCrc17Poly, 16, kCrc17Mask);
}

void cqlmzyvWaveFormAnalysisCAN::Crc21Step(int bit) {
    Crc21 = CrcStep(Crc21, bit, cqlmwaveGenerateCANWaveform::kCrc21Poly, 20, kCrc21Mask);
}

int cqlmzyvWaveFormAnalysisCAN::GrayToStuffCount(int grayCode) {
    int g = grayCode & 7;
    return g ^ (g >> 1) ^ (g >> 2);
}

int cqlmzyvWaveFormAnalysisCAN::StuffCountParity(int grayCode) {
    return GrayToStuffCount(grayCode) & 1;
}

// ---- regions and sub-items -------------------------------------------------------------------

cqlmzyvWaveFormAnalysisResultRegion* cqlmzyvWaveFormAnalysisCAN::FieldRegion(const cqlmString& label,
                                                                             double start, double t) {
    return AddRegion(label, kDarkBlue, start, FieldEnd(t), static_cast<float>(m_bandBase + QuarterSpan),
                     static_cast<float>(m_bandBase + 2 * QuarterSpan));
}

cqlmzyvWaveFormAnalysisResultRegion* cqlmzyvWaveFormAnalysisCAN::FieldRegion(const char16_t* label,
                                                                             double start, double t) {
    return AddRegion(label, kDarkBlue, start, FieldEnd(t), static_cast<float>(m_bandBase + QuarterSpan),
                     static_cast<float>(m_bandBase + 2 * QuarterSpan));
}

void cqlmzyvWaveFormAnalysisCAN::FailRegion(cqlmzyvWaveFormAnalysisResultRegion* region,
                                            const char16_t* text) {
    region->SetColour(kRed);
    if (CurrentFrame)
        CurrentFrame->AddError(region->StartTime(), region->EndTime(), Text(text));
}

void cqlmzyvWaveFormAnalysisCAN::BitSubItem(const char16_t* name,
                                            const cqlmzyvWaveFormAnalysisResultRegion* region, double value) {
    if (CurrentFrame)
        AddNumberSubItem(CurrentFrame, name, region->StartTime(), region->EndTime(), static_cast<int>(value));
}

void cqlmzyvWaveFormAnalysisCAN::TextSubItem(const char16_t* name, double start, double end, double value,
                                             const char16_t* text) {
    if (CurrentFrame)
        CurrentFrame->AddSubItem(name, start, end, value, Text(text));
}

void cqlmzyvWaveFormAnalysisCAN::StartFixedStuffing() {
    FixedStuffing = true;
    ConsecutiveDominant = 0;
    ConsecutiveRecessive = 0;
}

// ---- field state machine ---------------------------------------------------------------------

bool cqlmzyvWaveFormAnalysisCAN::DecodeField(int bitIndex, int bit, double bandBase, double t, double v) {
    m_bandBase = bandBase;
    const double bitStart = t - 0.5 * BitTime;

    if (bitIndex == 0) {
        cqlmzyvWaveFormAnalysisResult* previous = CurrentFrame;
        if (previous)
            ErrorTotal += previous->ErrorCount;
        CurrentFrame = AppendResult();
        CurrentFrame->SubItems.SetGrowthStep(kSubItemGrowthStep);
        CurrentFrame->Kind = cqlmzyvWaveFormAnalysisResult::KindFrame;
        CurrentFrame->StartTime = FrameStartTime;
        if (previous) {
            CurrentFrame->GapPreviousEnd = previous->EndTime;
            CurrentFrame->GapFrameStart = FrameStartTime;
            CurrentFrame->GapLength = FrameStartTime - previous->EndTime;
            CurrentFrame->HasGap = true;
        }
        FrameInProgress = true;
        FieldState = FieldIdentifier;
        FieldStartBit = 0;
        FieldAccumulator = 0;
        FrameEndBit = 44;
        Identifier = 0;
        DataLength = 0;
        DataBytesStored = 0;
        DataBytesRemaining = 0;
        RemoteBit = 0;
        SRRBit = 0;
        IDEBit = 0;
        RTRRegion = nullptr;
    }
    cqlmzyvWaveFormAnalysisResult* row = CurrentFrame;
    row->EndTime = t;

    const int k = bitIndex - FieldStartBit;
    auto accumulate = [&](int width) {
        if (k >= 0 && k < width && bit)
            FieldAccumulator |= 1u << (width - 1 - k);
    };

    switch (FieldState) {
    case FieldIdentifier:
        if (k == 0) {
            FieldAccumulator = 0;
            row->IdStart = bitStart;
        }
        accumulate(11);
        if (k == 10) {
            Identifier = FieldAccumulator;
            row->MessageId = static_cast<int>(Identifier);
            row->IdEnd = FieldEnd(t);
            FieldRegion(stRegionLabel(u"ID: ").Hex(Identifier).Text(), FrameStartTime + BitTime, t);
            FieldStartBit += 11;
            FieldState = FieldRtrIde;
        }
        break;

    case FieldRtrIde:
        if (k == 0) {
            RTRRegion = FieldRegion(u"RTR", bitStart, t);
            RemoteBit = bit;
        } else if (k == 1) {
            cqlmzyvWaveFormAnalysisResultRegion* r = FieldRegion(u"IDE", bitStart, t);
            BitSubItem(u"IDE", r, bit);
            IDEBit = bit;
            if (bit == 0) {
                if (RTRRegion)
                    BitSubItem(u"RTR", RTRRegion, RemoteBit);
            } else {
                SRRBit = RemoteBit;
                if (RTRRegion) {
                    RTRRegion->SetLabel("SRR");
                    BitSubItem(u"SRR", RTRRegion, SRRBit);
                    if (SRRBit == 0)
                        FailRegion(RTRRegion, u"SRR = 0 Error");
                }
                FieldStartBit += 2;
                FieldState = FieldExtendedId;
                FieldAccumulator = 0;
            }
        } else if (k == 2) {
            const char16_t* name = CANFD ? u"EDL" : u"RB0";
            cqlmzyvWaveFormAnalysisResultRegion* r = FieldRegion(name, bitStart, t);
            BitSubItem(name, r, bit);
            FDFrame = false;
            if (CANFD && bit == 1) {
                FDFrame = true;
                FieldStartBit += 3;
                FieldState = FieldFDControl;
            } else {
                if (!CANFD && bit == 1)
                    FailRegion(r, u"RB0 = 1 Error");
                FieldStartBit += 3;
                FieldState = FieldDLC;
            }
        }
        break;

    case FieldExtendedId:
        if (k == 0)
            FieldStartTime = bitStart;
        accumulate(18);
        if (k == 17) {
            Identifier = (Identifier << 18) + FieldAccumulator;
            row->MessageId = static_cast<int>(Identifier);
            FieldRegion(stRegionLabel(u"XTD ID: ").Hex(Identifier).Text(), FieldStartTime, t);
            FieldStartBit += 18;
            FieldState = FieldAfterExtendedId;
        }
        break;

    case FieldAfterExtendedId:
        if (k == 0) {
            cqlmzyvWaveFormAnalysisResultRegion* r = FieldRegion(CANFD ? u"RB1" : u"RTR", bitStart, t);
            BitSubItem(u"RTR", r, bit);
            RemoteBit = bit;
        } else if (k == 1) {
            const char16_t* name = CANFD ? u"EDL" : u"RB1";
            cqlmzyvWaveFormAnalysisResultRegion* r = FieldRegion(name, bitStart, t);
            BitSubItem(name, r, bit);
            FDFrame = false;
            if (CANFD && bit == 1) {
                FDFrame = true;
                FieldStartBit += 2;
                FieldState = FieldFDControl;
            } else if (!CANFD && bit == 1) {
                FailRegion(r, u"RB0 = 1 Error");
            }
        } else if (k == 2) {
            cqlmzyvWaveFormAnalysisResultRegion* r = FieldRegion(u"RB0", bitStart, t);
            BitSubItem(u"RB0", r, bit);
            if (bit == 1)
                FailRegion(r, u"RB0 = 1 Error");
            FieldStartBit += 3;
            FieldState = FieldDLC;
        }
        break;

    case FieldFDControl:
        if (k == 0) {
            BitSubItem(u"RB0", FieldRegion(u"RB0", bitStart, t), bit);
        } else if (k == 1) {
            BitSubItem(u"BRS", FieldRegion(u"BRS", bitStart, t), bit);
            if (bit == 1)
                SwitchToDataPending = true;
        } else if (k == 2) {
            BitSubItem(u"ESI", FieldRegion(u"ESI", bitStart, t), bit);
            FieldStartBit += 3;
            FieldState = FieldDLC;
        }
        break;

    case FieldDLC:
        if (k == 0) {
            DLCStartTime = bitStart;
            FieldAccumulator = 0;
        }
        accumulate(4);
        if (k == 3) {
            const int dlc = static_cast<int>(FieldAccumulator);
            cqlmzyvWaveFormAnalysisResultRegion* r =
                FieldRegion(stRegionLabel(u"DLC: ").Decimal(dlc).Text(), DLCStartTime, t);
            int length = dlc;
            if (dlc > 8) {
                if (FDFrame) {
                    length = cqlmwaveGenerateCANWaveform::DLCToFDLength(dlc);
                    BitSubItem(u"Len", r, length);
                } else {
                    BitSubItem(u"Len", r, dlc);
                    length = 8;
                    FailRegion(r, u"DLC > 8 Error");
                }
            } else {
                BitSubItem(u"Len", r, dlc);
            }
            FieldStartBit += 4;
            DataBytesStored = 0;
            DataBytesRemaining = length;
            DataLength = length;
            // CAN FD frames have no remote form: only a classic RTR bit drops the data field.
            const bool remote = !FDFrame && RemoteBit == 1;
            if (length == 0 || remote) {
                FieldState = FieldCRC;
                if (FDFrame) {
                    StartFixedStuffing();
                    if (CANFDISO)
                        FieldState = FieldStuffCount;
                }
            } else {
                FieldState = FieldData;
            }
            const int n = length;
            if (!FDFrame) {
                FrameEndBit = (IDEBit ? 65 : 45) + 8 * n;
                if (remote)
                    FrameEndBit -= 8 * n;
            } else {
                FrameEndBit = (IDEBit ? 67 : 48) + 8 * n + (n <= 16 ? 2 : 6) + (CANFDISO ? 4 : 0);
            }
        }
        break;

    case FieldData:
        if (k == 0) {
            FieldStartTime = bitStart;
            FieldAccumulator = 0;
            if (DataBytesStored == 0)
                DataStartTime = bitStart;
            MeasureWindow = true;
        }
        accumulate(8);
        if (k == 7) {
            const int number = DataBytesStored + 1;
            FieldRegion(stRegionLabel(u"Byte").Decimal(number).Add(u": ").Hex(FieldAccumulator).Text(),
                        FieldStartTime, t);
            if (DataBytesStored < 255)
                DataBytes[DataBytesStored++] = FieldAccumulator;
            FieldStartBit += 8;
            DataBytesRemaining--;
            if (DataBytesRemaining <= 0) {
                // Two hexadecimal digits and a blank per byte.
                char16_t data[3 * 255 + 1];
                for (int i = 0; i < DataBytesStored; i++) {
                    data[3 * i] = u"0123456789ABCDEF"[(DataBytes[i] >> 4) & 15];
                    data[3 * i + 1] = u"0123456789ABCDEF"[DataBytes[i] & 15];
                    data[3 * i + 2] = u' ';
                }
                data[3 * DataBytesStored] = 0;
                Scratch = data;
                if (CurrentFrame)
                    CurrentFrame->AddSubItem(u"Data", DataStartTime, FieldEnd(t), 0, Scratch);
                FieldState = FieldCRC;
                if (FDFrame) {
                    StartFixedStuffing();
                    if (CANFDISO)
                        FieldState = FieldStuffCount;
                }
            }
        }
        break;

    case FieldStuffCount:
        if (k == 0) {
            FieldStartTime = bitStart;
            FieldAccumulator = 0;
        }
        accumulate(3);
        if (k == 2) {
            const int gray = static_cast<int>(FieldAccumulator);
            const int count = GrayToStuffCount(gray);
            ExpectedStuffParity = StuffCountParity(gray);
            cqlmzyvWaveFormAnalysisResultRegion* r =
                FieldRegion(stRegionLabel(u"SBCnt: ").Decimal(count).Text(), FieldStartTime, t);
            BitSubItem(u"SBCnt", r, count);
            // The fixed stuff bit in front of the stuff count is not counted.
            if (((FrameStuffBits - 1) % 8 + 8) % 8 != count)
                FailRegion(r, u"ISO CAN FD = Stuff Bit Counter Error");
        } else if (k == 3) {
            cqlmzyvWaveFormAnalysisResultRegion* r = FieldRegion(u"P", bitStart, t);
            BitSubItem(u"Prty", r, bit);
            if (bit != ExpectedStuffParity)
                FailRegion(r, u"ISO CAN FD = Stuff Bit Counter Parity Error");
            FieldStartBit += 4;
            FieldState = FieldCRC;
        }
        break;

    case FieldCRC: {
        if (k == 0) {
            FieldStartTime = bitStart;
            FieldAccumulator = 0;
            if (!FDFrame) {
                CrcSnapshot = Crc15;
                CrcLengthMinus1 = 14;
            } else if (DataLength <= 16) {
                CrcSnapshot = Crc17;
                CrcLengthMinus1 = 16;
            } else {
                CrcSnapshot = Crc21;
                CrcLengthMinus1 = 20;
            }
        }
        const int width = CrcLengthMinus1 + 1;
        accumulate(width);
        if (k == CrcLengthMinus1) {
            MeasureWindow = false;
            cqlmzyvWaveFormAnalysisResultRegion* r =
                FieldRegion(stRegionLabel(u"CRC: ").Hex(FieldAccumulator).Text(), FieldStartTime, t);
            const bool ok = FieldAccumulator == CrcSnapshot;
            Scratch = stRegionLabel().Hex(FieldAccumulator).Add(ok ? u" (ok)" : u" (err)").Text();
            if (CurrentFrame)
                CurrentFrame->AddSubItem(u"CRC", r->StartTime(), r->EndTime(), FieldAccumulator, Scratch);
            if (!ok)
                FailRegion(r, u"CRC Error");
            FieldStartBit += width;
            FieldState = FieldDelimiters;
            // Stuffing ends with the CRC sequence: a classic frame still tests the next bit once,
            // CAN FD's fixed stuffing simply stops.
            DynamicStuffing = false;
            TrailingStuffTest = !FixedStuffing;
            FixedStuffing = false;
            if (InDataPhase)
                SwitchBackPending = true;
        }
        break;
    }

    case FieldDelimiters:
        if (k == 0) {
            cqlmzyvWaveFormAnalysisResultRegion* r = FieldRegion(u"CRC DL", bitStart, t);
            // After a rate switch the delimiter runs at the data bit time up to its sample point
            // and at the nominal one after it: a nominal and a data bit less the BRS bit.
            if (m_switchBackDue) {
                const double length = m_frameBitTime + BitTime - m_frameBrsLength;
                r->SetEndTime(bitStart + std::clamp(length, 0.5 * BitTime, m_frameBitTime + 0.5 * BitTime));
            }
            BitSubItem(u"CRCDel", r, bit);
            ExpectedAckTime = r->EndTime();
            if (bit == 0)
                FailRegion(r, u"CRC Del = 0 Form Error");
            AckMeasureArmed = true;
        } else if (k == 1) {
            cqlmzyvWaveFormAnalysisResultRegion* r = FieldRegion(u"ACK", bitStart, t);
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
            BitSubItem(u"Ack", r, bit);
        } else if (k == 2) {
            cqlmzyvWaveFormAnalysisResultRegion* r = FieldRegion(u"ACK DL", bitStart, t);
            BitSubItem(u"AckDel", r, bit);
            if (bit == 0 && !FDFrame)
                FailRegion(r, u"ACK Del = 0 Form Error");
            FieldStartBit += 3;
            FieldState = FieldEOF;
        }
        break;

    case FieldEOF:
        if (k == 0) {
            FieldStartTime = bitStart;
            FieldAccumulator = 0;
        }
        accumulate(7);
        if (k == 6) {
            cqlmzyvWaveFormAnalysisResultRegion* r = FieldRegion(u"EOF", FieldStartTime, t);
            if (FieldAccumulator != 0x7F)
                FailRegion(r, u"EOF = 0 Form Error");
            FieldStartBit += 7;
            FieldState = FieldIFS;
        }
        break;

    case FieldIFS:
        if (k == 0) {
            FieldStartTime = bitStart;
            FieldAccumulator = 0;
        }
        accumulate(3);
        if (k == 2) {
            cqlmzyvWaveFormAnalysisResultRegion* r = FieldRegion(u"IFS", FieldStartTime, t);
            if (FieldAccumulator != 7)
                FailRegion(r, u"IFS = 0 Form Error");
            row->EndTime = FieldEnd(t);
            FieldStartBit += 3;
        }
        break;

    case FieldErrorDelimiter:
        if (k == 1) {
            FieldAccumulator = 0;
            FieldStartTime = t - 1.5 * BitTime;
        }
        if (k >= 1 && k <= 7 && bit)
            FieldAccumulator |= 1u << (7 - k);
        if (k == 7) {
            cqlmzyvWaveFormAnalysisResultRegion* r = FieldRegion(u"Err DL", FieldStartTime, t);
            if (FieldAccumulator != 0x7F)
                FailRegion(r, u"EOF = 0 Form Error");
            FieldStartBit += 8;
            FieldState = FieldIFS;
        }
        break;

    default:
        break;
    }

    return bitIndex >= FrameEndBit;
}

// ---- bit sampling --------------------------------------------------------------------------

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
    m_dominantRunStart = t;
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

void cqlmzyvWaveFormAnalysisCAN::SampleBit(double t, double v, double raw) {
    const bool dominant = Inverted ? v < ThresholdRising : v > ThresholdRising;
    const bool complete =
        m_holdDataPhase ? HoldDataPhaseBit(t, v, raw, dominant) : DecodeBit(t, v, raw, dominant);
    ScheduleNextSample(v, raw);
    if (complete)
        CompleteFrame();
}

// One sampled bit: stuffing, error flags, its region, the field state machine and the CRCs; true
// when the frame is complete.
bool cqlmzyvWaveFormAnalysisCAN::DecodeBit(double t, double v, double raw, bool dominant) {
    const int bit = dominant ? 0 : 1;
    const double bitTime = BitTime;

    if (m_haveFirstEdge)
        m_bitsSinceFirstEdge++;
    if (m_haveFirstEdge && !m_voltsStarted) {
        m_voltsStarted = true;
        m_frameMaxV = m_frameMinV = raw;
    }

    bool stuff = false;
    if (FixedStuffing) {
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

    if (DynamicStuffing && m_frameMaxRaw > HighVoltageThreshold)
        m_highVoltageFrame = true;

    const char16_t* label = dominant ? u"0" : u"1";
    int colour = kSilver;
    if (stuff) {
        label = u"S";
        colour = kYellow;
        FrameStuffBits++;
        if (FixedStuffing)
            m_fixedStuffCounter = 0;
        else if (CANFD) {
            Crc17Step(bit);
            Crc21Step(bit);
        }
    }
    if (dominant) {
        if (m_dominantRun == 0)
            m_dominantRunStart = t - 0.5 * bitTime;
        m_dominantRun++;
        if (!stuff && m_dominantRun > 5) {
            label = u"E";
            colour = kRed;
            m_errorFlag = true;
            m_errorFrameRecorded = false;
            DynamicStuffing = false;
            FixedStuffing = false;
            TrailingStuffTest = false;
            if (m_dominantRun == 6) {
                m_errorFlagStart = m_dominantRunStart;
                for (cqlmzyvWaveFormAnalysisResultRegion* r : m_runRegions)
                    if (r)
                        r->SetColour(kRed);
            }
        }
    } else {
        m_dominantRun = 0;
    }

    const float bandLow = static_cast<float>(m_frameMaxRaw);
    cqlmzyvWaveFormAnalysisResultRegion* region =
        AddRegion(label, colour, t - 0.5 * bitTime, t + 0.5 * bitTime, bandLow,
                  static_cast<float>(m_frameMaxRaw + QuarterSpan));
    if (dominant) {
        if (m_dominantRun <= 5) {
            m_runRegions[m_dominantRun - 1] = region;
        } else {
            for (int i = 0; i < 4; i++)
                m_runRegions[i] = m_runRegions[i + 1];
            m_runRegions[4] = region;
        }
    } else {
        for (cqlmzyvWaveFormAnalysisResultRegion*& r : m_runRegions)
            r = nullptr;
    }

    bool complete = false;
    if (!stuff) {
        if (!dominant && m_errorFlag && !m_errorFrameRecorded) {
            m_errorFrameRecorded = true;
            FieldState = FieldErrorDelimiter;
            FieldStartBit = m_bitIndex;
            FrameEndBit = m_bitIndex + 10;
            m_errorFrameCount++;
            if (CurrentFrame)
                CurrentFrame->AddError(m_errorFlagStart, t + 0.5 * bitTime, Text(u"Error Frame"));
        }
        complete = DecodeField(m_bitIndex, bit, m_frameMaxRaw, t, v);
        Crc15Step(bit);
        if (CANFD) {
            Crc17Step(bit);
            Crc21Step(bit);
        }
        m_bitIndex++;
    }
    return complete;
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

// ---- holding back the data phase ---------------------------------------------------------------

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

uint32_t Crc17Of(uint32_t reg, int bit) {
    return CrcStep(reg, bit, cqlmwaveGenerateCANWaveform::kCrc17Poly, 16, kCrc17Mask);
}

uint32_t Crc21Of(uint32_t reg, int bit) {
    return CrcStep(reg, bit, cqlmwaveGenerateCANWaveform::kCrc21Poly, 20, kCrc21Mask);
}

} // namespace

// One sampled level of the data phase as this reading takes it: the stuffing, the fields from
// ESI to the CRC and the CRC registers follow DecodeBit and DecodeField.
void cqlmzyvWaveFormAnalysisCAN::stDataPhaseReading::Feed(int bit) {
    enum { ESI, DLC, Data, StuffCount, CRC, Done };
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
    auto startFixed = [this] {
        Fixed = true;
        ConsecutiveDominant = ConsecutiveRecessive = 0;
        Field = Iso ? StuffCount : CRC;
        Position = 0;
    };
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
                startFixed();
            else
                Field = Data;
        }
        break;
    case Data:
        if (--BitsLeft == 0)
            startFixed();
        break;
    case StuffCount:
        if (Position < 3) {
            Accumulator = (Position == 0 ? 0 : Accumulator << 1) | static_cast<uint32_t>(bit);
            if (Position == 2) {
                const int gray = static_cast<int>(Accumulator);
                Parity = StuffCountParity(gray);
                Broken |= ((StuffBits - 1) % 8 + 8) % 8 != GrayToStuffCount(gray);
            }
            Position++;
        } else {
            Broken |= bit != Parity;
            Field = CRC;
            Position = 0;
        }
        break;
    case CRC:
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
        break;
    default:
        break;
    }
    Crc17 = Crc17Of(Crc17, bit);
    Crc21 = Crc21Of(Crc21, bit);
    PreviousBit = bit;
}

// After the BRS bit (v and raw its sample): the data bit time, the first data-phase sample where
// the assumed switch puts the middle of ESI, and the data-phase bits held back.
void cqlmzyvWaveFormAnalysisCAN::HoldDataPhase(double v, double raw) {
    const double nominal = BitTime;
    BitTime = 1e6 / CANFDDataPhaseBaud;
    InDataPhase = true;
    MeasuringBitTime = BitTime;
    // The BRS bit began half a nominal bit before its sample was due.
    m_brsStart = m_nextSampleTime - 0.5 * nominal;
    const double assumed = kAssumedSamplePoint * nominal + (1 - kAssumedSamplePoint) * BitTime;
    m_frameBrsLength = m_brsLengthKnown ? m_brsLength : assumed;
    m_frameBrsMeasured = false;
    m_nextSampleTime = m_brsStart + m_frameBrsLength + 0.5 * BitTime;
    m_dataEdgeDeadline = m_brsStart + LongestBrsBit(nominal, BitTime) + (kMaxReadings - 0.5) * BitTime;

    m_holdDataPhase = true;
    m_waitForDataEdge = true;
    m_decideAtNextBit = false;
    m_readingCount = 0;
    m_heldDominantRun = 0;
    m_held.clear();
    m_brsValue = v;
    m_brsRaw = raw;
    m_brsMaxRaw = m_frameMaxRaw;
    // The frame voltages start inside the data field, at a bit that the readings place
    // differently: until one decides, the extremes are taken between held bits.
    m_heldVolts = !m_voltsStarted;
    if (m_heldVolts) {
        m_savedMaxV = m_frameMaxV;
        m_savedMinV = m_frameMinV;
        m_voltsStarted = true;
        m_frameMaxV = m_frameMinV = raw;
    }
}

// At the first dominant edge after the BRS bit: the readings whose BRS bit would end k data bits
// before the edge, nearest the expected BRS bit length first.
void cqlmzyvWaveFormAnalysisCAN::FindReadings(double t) {
    m_waitForDataEdge = false;
    m_firstDataEdge = t;
    m_firstPostEdgeEvent = static_cast<int>(m_held.size()) - 1;
    const double nominal = m_frameBitTime;
    const double data = BitTime;
    const double expected =
        m_brsLengthKnown ? m_brsLength : kAssumedSamplePoint * nominal + (1 - kAssumedSamplePoint) * data;
    const double lowest = kLowestSamplePoint * nominal + (1 - kHighestSamplePoint) * data - kEdgeSlack * data;
    const double highest = LongestBrsBit(nominal, data);
    const double lead = t - m_brsStart;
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
        stDataPhaseReading& reading = m_readings[r];
        reading = stDataPhaseReading();
        reading.LeadingBits = order[r];
        reading.BrsLength = lead - order[r] * data;
        reading.Alive = true;
        reading.Iso = CANFDISO;
        reading.Crc17 = Crc17;
        reading.Crc21 = Crc21;
        reading.ConsecutiveDominant = ConsecutiveDominant;
        reading.ConsecutiveRecessive = ConsecutiveRecessive;
        reading.StuffBits = FrameStuffBits;
        for (int k = 0; k < order[r]; k++)
            reading.Feed(1);
    }
    m_readingCount = n;
    // Once the bus has shown its BRS bit length, its frames are read at that length, as a
    // controller set to the bus's sample points reads them.
    m_decideAtNextBit = n == 1 || m_brsLengthKnown;
}

// The frame's extremes taken since the last held bit become that bit's.
void cqlmzyvWaveFormAnalysisCAN::CloseHeldSegment() {
    for (auto it = m_held.rbegin(); it != m_held.rend(); ++it) {
        if (!it->Edge) {
            it->SegmentMax = m_frameMaxV;
            it->SegmentMin = m_frameMinV;
            return;
        }
    }
}

// A data-phase bit held back; true when the bits decided and the frame is complete with them.
bool cqlmzyvWaveFormAnalysisCAN::HoldDataPhaseBit(double t, double v, double raw, bool dominant) {
    // The extremes since the previous held bit belong to that bit; this bit's begin with it.
    if (m_heldVolts) {
        CloseHeldSegment();
        m_frameMaxV = m_frameMinV = raw;
    }
    const bool full = static_cast<int>(m_held.size()) >= kMaxHeldEvents - 1;
    m_held.push_back({t, v, raw, m_frameMaxRaw, raw, raw, false, dominant});
    if (full)
        return DecideDataPhase(FirstReading());

    if (m_waitForDataEdge) {
        // A dominant level that came without an edge, or no edge where any reading puts one
        // (after the longest BRS bit and four recessive data bits): the bits are taken as sampled.
        if (dominant || t > m_dataEdgeDeadline)
            return DecideDataPhase(-1);
        return false;
    }
    if (m_decideAtNextBit)
        return DecideDataPhase(0);

    // Six dominant bits make an error flag whatever the reading.
    m_heldDominantRun = dominant ? m_heldDominantRun + 1 : 0;
    if (m_heldDominantRun >= 6)
        return DecideDataPhase(FirstReading());

    const int bit = dominant ? 0 : 1;
    int alive = 0;
    for (int r = 0; r < m_readingCount; r++) {
        stDataPhaseReading& reading = m_readings[r];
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
    if (m_waitForDataEdge)
        return -1;
    for (int r = 0; r < m_readingCount; r++)
        if (m_readings[r].Alive)
            return r;
    return 0;
}

// Decodes the held bits with reading r (-1: as they were sampled); true when the frame is complete.
bool cqlmzyvWaveFormAnalysisCAN::DecideDataPhase(int reading) {
    m_holdDataPhase = false;
    if (m_heldVolts) {
        m_voltsStarted = false;
        m_frameMaxV = m_savedMaxV;
        m_frameMinV = m_savedMinV;
    }
    const double liveMaxRaw = m_frameMaxRaw;
    bool complete = false;
    size_t first = 0;
    if (reading >= 0 && !m_waitForDataEdge && reading < m_readingCount) {
        const stDataPhaseReading& chosen = m_readings[reading];
        m_frameBrsLength = chosen.BrsLength;
        m_frameBrsMeasured = true;
        // The recessive bits before the first dominant edge, one data bit each up to it.
        m_frameMaxRaw = m_brsMaxRaw;
        const int k = chosen.LeadingBits;
        for (int j = 0; j < k && !complete; j++)
            complete = DecodeBit(m_firstDataEdge - (k - j - 0.5) * BitTime, m_brsValue, m_brsRaw, false);
        first = static_cast<size_t>(m_firstPostEdgeEvent);
    }
    for (size_t e = first; e < m_held.size() && !complete; e++) {
        const stHeldEvent& ev = m_held[e];
        if (ev.Edge) {
            MeasureDominantEdge(ev.Time);
            continue;
        }
        m_frameMaxRaw = ev.FrameMaxRaw;
        complete = DecodeBit(ev.Time, ev.Value, ev.Raw, ev.Dominant);
        // The samples after the last held bit are the walk's own again.
        if (m_heldVolts && m_voltsStarted) {
            m_frameMaxV = std::max(m_frameMaxV, ev.SegmentMax);
            m_frameMinV = std::min(m_frameMinV, ev.SegmentMin);
        }
    }
    m_frameMaxRaw = liveMaxRaw;
    m_held.clear();
    return complete;
}

// The trace ended (or the walk stopped) with the data-phase bits held back.
void cqlmzyvWaveFormAnalysisCAN::ReleaseHeldDataPhase() {
    if (!m_holdDataPhase)
        return;
    if (m_heldVolts)
        CloseHeldSegment();
    if (DecideDataPhase(FirstReading()))
        CompleteFrame();
}

// ---- end of a frame --------------------------------------------------------------------------

void cqlmzyvWaveFormAnalysisCAN::CompleteFrame() {
    FrameInProgress = false;
    if (InDataPhase) {
        BitTime = m_frameBitTime;
        InDataPhase = false;
    }
    m_switchBackDue = false;
    AddFrameMeasurements();
    ApplyGMLANRule();
    m_errorFlag = false;
    m_errorFrameRecorded = false;
    m_top = TopWaitForSOF;
}

// The texts of the frame measurements for the values met last. The frames of one bus repeat
// their voltages, widths and rates, so most values are formatted once: a value's text is kept in
// a slot chosen by the value's bits, and made again only when another value has taken the slot.
struct cqlmzyvWaveFormAnalysisCAN::stMeasurementTexts {
    enum Kind { Volts, Decimals, BitsPerSecond, Seconds, Kinds };
    static constexpr int kSlotBits = 5;
    struct Slot {
        uint64_t Bits = 0;
        bool Used = false;
        cqlmString Text;
    };
    Slot Slots[Kinds][1 << kSlotBits];

    const cqlmString& Text(Kind kind, double value) {
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        Slot& slot = Slots[kind][(bits * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits)];
        if (!slot.Used || slot.Bits != bits) {
            slot.Used = true;
            slot.Bits = bits;
            Format(kind, value, slot.Text);
        }
        return slot.Text;
    }

    static void Format(Kind kind, double value, cqlmString& text) {
        const FrameTexts& fixed = Fixed();
        switch (kind) {
        case Volts:
            text.FormatEngineering(value, fixed.decimals3, fixed.volts, false);
            break;
        case Decimals:
            text.FormatDoubleLike(value, fixed.decimals3);
            break;
        case BitsPerSecond:
            text.FormatEngineering(value, fixed.decimals3, fixed.bitsPerSecond, false);
            break;
        default:
            text.FormatEngineering(value, fixed.decimals3, fixed.seconds, false);
            break;
        }
    }
};

void cqlmzyvWaveFormAnalysisCAN::AddFrameMeasurements() {
    cqlmzyvWaveFormAnalysisResult* row = CurrentFrame;
    if (!row)
        return;
    const double start = row->StartTime;
    const double end = row->EndTime;
    const FrameTexts& fixed = Fixed();
    if (!m_measurementTexts)
        m_measurementTexts = std::make_unique<stMeasurementTexts>();
    stMeasurementTexts& texts = *m_measurementTexts;

    unsigned char data[8] = {};
    for (int i = 0; i < 8 && i < DataBytesStored; i++)
        data[i] = static_cast<unsigned char>(DataBytes[i]);
    row->DatabaseIndex = FindDatabaseItem(Identifier, data);

    AddNumberSubItem(row, u"Stuffs", start, end, FrameStuffBits);
    FrameCount++;

    if (SingleWire) {
        row->AddSubItem(u"HiV", start, end, m_highVoltageFrame ? 1 : 0,
                        m_highVoltageFrame ? fixed.yes : fixed.no);
        const bool highSpeed = BitTime <= kHighSpeedBitTimeLimit;
        row->AddSubItem(u"HiSpd", start, end, highSpeed ? 1 : 0, highSpeed ? fixed.yes : fixed.no);
    }

    if (m_errorFlag)
        row->AddSubItem(u"ErFrm", m_errorFlagStart, end, 1, fixed.one);
    else
        row->AddSubItem(u"ErFrm", start, end, 0, fixed.zero);

    // A frame whose data and CRC fields saw no edge is measured over all its samples.
    const double maxV = m_voltsStarted ? m_frameMaxV : m_frameMaxRaw;
    const double minV = m_voltsStarted ? m_frameMinV : m_frameMinRaw;
    row->AddSubItem(u"MaxV", start, end, maxV, texts.Text(texts.Volts, maxV));
    row->AddSubItem(u"MinV", start, end, minV, texts.Text(texts.Volts, minV));
    if (!m_anyFrameVolts) {
        m_anyFrameVolts = true;
        m_maxFrameV = maxV;
        m_minFrameV = minV;
    } else {
        if (maxV > m_maxFrameV)
            m_maxFrameV = maxV;
        if (minV < m_minFrameV)
            m_minFrameV = minV;
    }

    if (m_haveLastEdge && m_bitsAtLastEdge >= 20 && MeasuringBitTime > 0) {
        const double n = m_bitsAtLastEdge;
        const double tolerance = (n - (m_lastEdge - m_firstEdge) / MeasuringBitTime) / n * 100.0;
        row->AddSubItem(u"BitTol", m_firstEdge, m_lastEdge, tolerance, texts.Text(texts.Decimals, tolerance));
        if (std::fabs(tolerance) > CANBitTolerance)
            row->AddError(m_firstEdge, m_lastEdge, Text(u"Bit Tolerance Limit Error"));
    }

    if (end != start) {
        // A frame that switched its bit rate carries its data at the data-phase bit time.
        const double percent = DataLength * MeasuringBitTime * 8 / (end - start) * 100.0;
        row->AddSubItem(u"DataPercent", start, end, percent, texts.Text(texts.Decimals, percent));
        const double rate = DataLength * 8 / (end - start) * 1e6;
        row->AddSubItem(u"DataRate", start, end, rate, texts.Text(texts.BitsPerSecond, rate));
    }

    if (m_haveAckStart && m_haveAckEnd) {
        const double width = (m_ackEnd - m_ackStart) * 1e-6;
        row->AddSubItem(u"AckWidth", m_ackStart, m_ackEnd, width, texts.Text(texts.Seconds, width));
        const double skew = (m_ackStart - ExpectedAckTime) * 1e-6;
        row->AddSubItem(u"AckSkew", ExpectedAckTime - BitTime, ExpectedAckTime + BitTime, skew,
                        texts.Text(texts.Seconds, skew));
    }

    if (row->DatabaseIndex >= 0)
        AddDatabaseRegion(row);
}

void cqlmzyvWaveFormAnalysisCAN::AddDatabaseRegion(cqlmzyvWaveFormAnalysisResult* row) {
    if (!Database || row->DatabaseIndex >= Database->GetCount())
        return;
    const cqlmzyvMorvaneBasicDBItem& item = Database->Rows.data[row->DatabaseIndex];
    RegionLabel = item.Node;
    RegionLabel += u": ";
    RegionLabel += item.Name;
    AddRegion(RegionLabel, kWhite, row->StartTime, row->EndTime,
              static_cast<float>(m_frameMaxRaw + 2 * QuarterSpan),
              static_cast<float>(m_frameMaxRaw + 3 * QuarterSpan));
}

void cqlmzyvWaveFormAnalysisCAN::ApplyGMLANRule() {
    if (!GMLANSwitching || Identifier != 0x101)
        return;
    auto dataIs = [&](std::initializer_list<uint32_t> bytes) {
        if (DataBytesStored < static_cast<int>(bytes.size()))
            return false;
        int i = 0;
        for (uint32_t b : bytes)
            if (DataBytes[i++] != b)
                return false;
        return true;
    };
    if (m_highSpeedMode) {
        if (dataIs({0xFE, 0x01, 0x20}))
            m_nominalPending = true;
    } else if (dataIs({0xFE, 0x02, 0xA5, 0x02})) {
        m_highSpeedArmed = true;
    } else if (dataIs({0xFE, 0x02, 0xA5, 0x01})) {
        m_highSpeedArmed = false;
    } else if (dataIs({0xFE, 0x02, 0xA5, 0x03}) && m_highSpeedArmed) {
        m_highSpeedPending = true;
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
    auto compared = [&value](int i, double raw) {
        return Average && i >= 3 ? (value(i - 1) + raw + value(i - 2)) * (1.0 / 3.0) : raw;
    };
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
        bool edge = detectorEdge;
        if (c.Together) {
            c.OwnLow = c.DetectorLow;
            c.OwnLatched = c.DetectorLatched;
        } else {
            edge = CompareEdge(c.OwnLow, c.OwnLatched, v);
        }
        const int action = OnSample(t, v, edge, c.OwnLow);
        if (action != SampleNothing) {
            handOver();
            if (action == SampleStartsFrame)
                StartFrame(t, raw);
            else
                SampleBit(t, v, raw);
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
    stCountComparator Comparator;
    stCountEdgeRun Edges;
    stBlockExtremes Blocks;
    // The samples before TrackedTo are in the frame's extremes, or lie within Quiet: the counts
    // whose values lie within [QuietLow, QuietHigh], the extremes as they stood when it was
    // found. Extremes that only widen keep the promise.
    int TrackedTo = 0;
    double QuietLow = 0, QuietHigh = -1;
    stCountRange Quiet;
    // The first sample past the idle end, and at or past the next bit time, for the times asked.
    double IdleEnd = std::numeric_limits<double>::quiet_NaN();
    double BitTime = std::numeric_limits<double>::quiet_NaN();
    int IdleEndIndex = 0, BitIndex = 0;
    int LastVisit = -1;
    bool LastEdge = false;

    stCountWalk(const cqlmzyvWaveFormAnalysis& d, const short* counts, int count, double scale, double step)
        : Counts(counts), Count(count), Scale(scale), Step(step), PerStep(1 / step),
          Comparator(d.ThresholdRising, d.ThresholdFalling, d.RearmA, d.RearmB, scale),
          Edges(Comparator, counts, count), Blocks(counts, count) {}
    double Raw(int j) const { return Counts[j] * Scale; }

    // The first sample j at which j * Step reaches t (passes it, with Strictly); Count when none.
    template <bool Strictly> int IndexAt(double t) const {
        auto reached = [this, t](int j) { return Strictly ? j * Step > t : j * Step >= t; };
        const double guess = t * PerStep;
        if (guess >= 1 && guess < Count - 1) {
            // The quotient cut to a whole number is the sample before, or the one itself.
            int j = static_cast<int>(guess);
            j += !reached(j);
            if (reached(j) && !reached(j - 1))
                return j;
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
    int i = WalkSamples<false, true>(count, time, value, c, stopped);
    if (stopped || i >= count)
        return;
    stCountWalk w(*this, counts, count, scale, step);
    w.Edges.Start(i, c.DetectorLow, c.DetectorLatched);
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
        VisitEvent(w, j);
        i = j + 1;
        if (i == count)
            break;
    }
    GiveEdgeBack(w, count - 1, w.LastVisit == count - 1 && w.LastEdge);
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
        m_idleSum += static_cast<double>(CountSum(w.Counts, from, to)) * w.Scale;
        m_idleCount += to - from;
    } else if (to > w.TrackedTo) {
        TrackFrameSpan(w, std::max(from, w.TrackedTo), to);
    }
}

// The samples [from, to) of a frame into its extremes. Only a sample beyond them changes them:
// a block of counts that holds none is passed at once (and the rest of it with it), in the
// others those samples are looked for and taken one by one.
void cqlmzyvWaveFormAnalysisCAN::TrackFrameSpan(stCountWalk& w, int from, int to) {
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
    w.TrackedTo = from;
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
    w.Quiet = CountsBetween(low, high, w.Scale);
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
        if (action == SampleIsBit)
            SampleBit(t, raw, raw);
        else
            StartFrame(t, raw);
        RefreshQuiet(w, j);
    }
    if (m_top != TopInFrame) {
        m_idleSum += raw;
        m_idleCount++;
    } else if (j >= w.TrackedTo) {
        TrackFrameSample(raw);
        RefreshQuiet(w, j + 1);
        w.TrackedTo = j + 1;
    }
}

// The skeleton's detector after sample j, as the walk leaves it.
void cqlmzyvWaveFormAnalysisCAN::GiveEdgeBack(const stCountWalk& w, int j, bool edge) {
    Edge.Set(j * w.Step, w.Raw(j), w.Raw(j), edge, w.Edges.LowAfter(), w.Edges.LatchedAfter(j));
}

// ---- the decode ------------------------------------------------------------------------------

void cqlmzyvWaveFormAnalysisCAN::Decode(cqlmzyvWaveForm* trace) {
    if (!trace)
        return;
    cqlmzyvWaveForm& tr = *trace;

    for (cqlmzyvWaveFormAnalysisResultRegion*& r : m_runRegions)
        r = nullptr;
    ResetRegions();
    if (AutoThreshold)
        ApplyAutomaticThresholds(tr);
    PreScan(tr);
    if (CrossingCount <= 1)
        return;
    // A bit time that is not a positive number leaves nothing to sample.
    if (!(BitTime > 0) || !std::isfinite(BitTime))
        return;

    BeginWalk();
    FrameInProgress = false;
    FrameCount = 0;
    CurrentFrame = nullptr;
    m_errorFrameCount = 0;
    m_idleSum = 0;
    m_idleCount = 0;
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

    const int count = tr.SampleCount();
    m_idleEnd = (count > 0 ? tr.TimeAt(0) : 0) + IdleBitCount * BitTime;
    m_top = TopIdleSearch;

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

    ReleaseHeldDataPhase();
    if (FrameInProgress && CurrentFrame && RegionCount > 0) {
        const cqlmzyvWaveFormAnalysisResultRegion* last = GetRegion(RegionCount - 1);
        if (last)
            CurrentFrame->AddWarning(last->StartTime(), last->EndTime(),
                                     Text(u"Partial Frame Decode Warning"));
    }
    AddSummaryRows(tr);
}

void cqlmzyvWaveFormAnalysisCAN::AddSummaryRows(const cqlmzyvWaveForm& trace) {
    cqlmString text;
    AddScalar(u"FrameCount", Decimal(FrameCount));

    RecomputeErrorTotal();
    text = Decimal(ErrorTotal);
    if (ErrorLimitReached())
        text += u" (error limit)";
    AddScalar(u"TotalErrors", text);

    // Mean over the samples taken while no frame was in progress.
    const double idleMean = m_idleCount > 0 ? m_idleSum / static_cast<double>(m_idleCount) : 0;
    text.FormatEngineering(idleMean, Text(u"0.000"), Text(u"V"), false);
    AddScalar(u"IdleBusMeanV", text);
    text.FormatEngineering(m_maxFrameV, Text(u"0.000"), Text(u"V"), false);
    AddScalar(u"MaxFrameV", text);
    text.FormatEngineering(m_minFrameV, Text(u"0.000"), Text(u"V"), false);
    AddScalar(u"MinFrameV", text);
    AddScalar(u"ErrorFrameCount", Decimal(m_errorFrameCount));

    AddBusUtilization(trace);

    if (SingleWire) {
        const double interval = trace.GetSampleInterval();
        const double perBit = interval > 0 ? HighSpeedBitTime / interval : 0;
        text.FormatDoubleLike(perBit, Text(u"0.00"));
        if (perBit < 8)
            text += u" (Low Warning)";
        AddScalar(u"SamplesPerBitHS", text);
    }
}
