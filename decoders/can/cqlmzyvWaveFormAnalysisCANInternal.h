#pragma once

// What the sources of the CAN decoder share among themselves: the CRC step, the stuffing rule and
// the texts that every frame uses. Not for use outside the decoder.

#include <cstdint>
#include <cstring>
#include <vector>

#include "cqlmString.h"
#include "cqlmwaveGenerateCANWaveform.h"
#include "cqlmzyvDecoderColours.h"
#include "cqlmzyvWaveFormAnalysisCAN.h"
#include "stRegionLabel.h"

namespace cqlmzyvCAN {

// The CRC registers after one more bit.
inline uint32_t Crc15Of(uint32_t reg, int bit) {
    return cqlmwaveGenerateCANWaveform::CrcStep(reg, bit, cqlmwaveGenerateCANWaveform::kCrc15Poly, 15);
}

inline uint32_t Crc17Of(uint32_t reg, int bit) {
    return cqlmwaveGenerateCANWaveform::CrcStep(reg, bit, cqlmwaveGenerateCANWaveform::kCrc17Poly, 17);
}

inline uint32_t Crc21Of(uint32_t reg, int bit) {
    return cqlmwaveGenerateCANWaveform::CrcStep(reg, bit, cqlmwaveGenerateCANWaveform::kCrc21Poly, 21);
}

// The stuff count an ISO CAN FD frame should send, from the stuff bits before it: the dynamic
// ones modulo 8, the fixed stuff bit in front of the stuff count left out.
inline int SentStuffCount(int stuffBitsBefore) {
    return ((stuffBitsBefore - 1) % 8 + 8) % 8;
}

// Dynamic stuffing: a bit is a stuff bit when five bits of the other level came before it; every
// bit, stuff bit or not, counts into the runs of equal bits.
inline bool DynamicStuffBit(bool dominant, int consecutiveDominant, int consecutiveRecessive) {
    return dominant ? consecutiveRecessive >= 5 : consecutiveDominant >= 5;
}

inline void CountRun(bool dominant, int& consecutiveDominant, int& consecutiveRecessive) {
    if (dominant) {
        consecutiveDominant++;
        consecutiveRecessive = 0;
    } else {
        consecutiveRecessive++;
        consecutiveDominant = 0;
    }
}

// A frame's extremes with one sample: written as selections, which compile without branches; a
// sample that is not a number changes nothing.
inline void TrackExtremes(double raw, double& maximum, double& minimum) {
    maximum = raw > maximum ? raw : maximum;
    minimum = raw < minimum ? raw : minimum;
}

inline cqlmString Text(const char16_t* text) {
    return cqlmString(text);
}

inline cqlmString Decimal(int value) {
    cqlmString s;
    s = value;
    return s;
}

// Texts that the measurements of every frame use, made once.
struct FrameTexts {
    cqlmString decimals3{u"0.000"};
    cqlmString volts{u"V"};
    cqlmString bitsPerSecond{u"bps"};
    cqlmString seconds{u"s"};
    cqlmzyvFieldText yes{u"Y"};
    cqlmzyvFieldText no{u"N"};
    cqlmzyvFieldText zero{u"0"};
    cqlmzyvFieldText one{u"1"};
};

inline const FrameTexts& Fixed() {
    static const FrameTexts texts;
    return texts;
}

// The names of the frame fields, looked up once.
struct FieldNames {
    cqlmzyvFieldName ide{u"IDE"};
    cqlmzyvFieldName rtr{u"RTR"};
    cqlmzyvFieldName srr{u"SRR"};
    cqlmzyvFieldName rb0{u"RB0"};
    cqlmzyvFieldName rb1{u"RB1"};
    cqlmzyvFieldName edl{u"EDL"};
    cqlmzyvFieldName brs{u"BRS"};
    cqlmzyvFieldName esi{u"ESI"};
    cqlmzyvFieldName length{u"Len"};
    cqlmzyvFieldName data{u"Data"};
    cqlmzyvFieldName stuffCount{u"SBCnt"};
    cqlmzyvFieldName parity{u"Prty"};
    cqlmzyvFieldName crc{u"CRC"};
    cqlmzyvFieldName crcDelimiter{u"CRCDel"};
    cqlmzyvFieldName ackDelimiter{u"AckDel"};
    cqlmzyvFieldName ack{u"Ack"};
    cqlmzyvFieldName stuffs{u"Stuffs"};
    cqlmzyvFieldName highVoltage{u"HiV"};
    cqlmzyvFieldName highSpeed{u"HiSpd"};
    cqlmzyvFieldName errorFrame{u"ErFrm"};
    cqlmzyvFieldName maxV{u"MaxV"};
    cqlmzyvFieldName minV{u"MinV"};
    cqlmzyvFieldName bitTolerance{u"BitTol"};
    cqlmzyvFieldName dataPercent{u"DataPercent"};
    cqlmzyvFieldName dataRate{u"DataRate"};
    cqlmzyvFieldName ackWidth{u"AckWidth"};
    cqlmzyvFieldName ackSkew{u"AckSkew"};
};

inline const FieldNames& Names() {
    static const FieldNames names;
    return names;
}

} // namespace cqlmzyvCAN

// The texts of the frame measurements for the values met last. The frames of one bus repeat
// their voltages, widths and rates, so most values are formatted once: a value's text is kept in
// a slot chosen by the value's bits, and made again only when another value has taken the slot.
struct cqlmzyvWaveFormAnalysisCAN::stMeasurementTexts {
    enum Kind { Volts, Decimals, BitsPerSecond, Seconds, Kinds };
    static constexpr int kSlotBits = 8;
    struct Slot {
        uint64_t Bits = 0;
        bool Used = false;
        cqlmzyvFieldText Text;
    };
    Slot Slots[Kinds][1 << kSlotBits];
    cqlmString Scratch;

    const cqlmzyvFieldText& Text(Kind kind, double value) {
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        Slot& slot = Slots[kind][(bits * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits)];
        if (!slot.Used || slot.Bits != bits) {
            slot.Used = true;
            slot.Bits = bits;
            Format(kind, value, Scratch);
            slot.Text.Set(Scratch);
        }
        return slot.Text;
    }

    static void Format(Kind kind, double value, cqlmString& text) {
        const cqlmzyvCAN::FrameTexts& fixed = cqlmzyvCAN::Fixed();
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

// The numbers the region tables gave the labels of the fields met, by the field's kind and value:
// a label is written and numbered the first time it is asked for, then given by its number.
struct cqlmzyvWaveFormAnalysisCAN::stFieldLabels {
    // The labels that every frame has take a place each (keys of kind 0): the base identifiers,
    // the first eight data bytes and the stuff counts (the DLCs and the fixed labels have handles
    // of their own, below).
    static constexpr uint32_t kIds = 0;         // "ID: 7FF"
    static constexpr uint32_t kBytes = 0x800;   // "Byte8: FF", (number - 1) << 8 | value
    static constexpr uint32_t kCounts = 0x1010; // "SBCnt: 7"
    static constexpr int kPlaces = 13;          // 2^13 places: all of the above, and room for the others
    // The fixed labels.
    enum Fixed {
        Rtr,
        Ide,
        Edl,
        Rb0,
        Rb1,
        Brs,
        Esi,
        Parity,
        CrcDelimiter,
        Ack,
        AckDelimiter,
        EndOfFrame,
        Intermission,
        ErrorDelimiter,
        kFixedCount
    };
    // The other kinds, spread over the places.
    enum Kind : unsigned { KindExtendedId = 1, KindByte = 2 };

    cqlmzyvRegionLabels Numbers{kPlaces};
    // The CRC labels ("CRC: 5A3"), by their value: a place for each CRC-15, so that a CRC met
    // again in a decode is neither written nor hashed; the longer CRCs share the places.
    static constexpr int kCrcPlaces = 15;
    cqlmzyvRegionLabels Crcs{kCrcPlaces};
    stRegionLabel Made; // the text of the label numbered last

    static const char16_t* FixedText(Fixed f) {
        static const char16_t* const texts[kFixedCount] = {u"RTR",    u"IDE", u"EDL", u"RB0",    u"RB1",
                                                           u"BRS",    u"ESI", u"P",   u"CRC DL", u"ACK",
                                                           u"ACK DL", u"EOF", u"IFS", u"Err DL"};
        return texts[f];
    }
    static const char16_t* DlcText(int dlc) {
        static const char16_t* const texts[16] = {
            u"DLC: 0", u"DLC: 1", u"DLC: 2",  u"DLC: 3",  u"DLC: 4",  u"DLC: 5",  u"DLC: 6",  u"DLC: 7",
            u"DLC: 8", u"DLC: 9", u"DLC: 10", u"DLC: 11", u"DLC: 12", u"DLC: 13", u"DLC: 14", u"DLC: 15"};
        return texts[dlc & 15];
    }
    // The looks the regions of the fixed labels and of the DLCs took last: every frame has them,
    // mostly at the same offsets from the bits' samples.
    cqlmzyvRegionLabelLook FixedLooks[kFixedCount] = {
        cqlmzyvRegionLabelLook{FixedText(Rtr)},          cqlmzyvRegionLabelLook{FixedText(Ide)},
        cqlmzyvRegionLabelLook{FixedText(Edl)},          cqlmzyvRegionLabelLook{FixedText(Rb0)},
        cqlmzyvRegionLabelLook{FixedText(Rb1)},          cqlmzyvRegionLabelLook{FixedText(Brs)},
        cqlmzyvRegionLabelLook{FixedText(Esi)},          cqlmzyvRegionLabelLook{FixedText(Parity)},
        cqlmzyvRegionLabelLook{FixedText(CrcDelimiter)}, cqlmzyvRegionLabelLook{FixedText(Ack)},
        cqlmzyvRegionLabelLook{FixedText(AckDelimiter)}, cqlmzyvRegionLabelLook{FixedText(EndOfFrame)},
        cqlmzyvRegionLabelLook{FixedText(Intermission)}, cqlmzyvRegionLabelLook{FixedText(ErrorDelimiter)}};
    cqlmzyvRegionLabelLook DlcLooks[16] = {
        cqlmzyvRegionLabelLook{DlcText(0)},  cqlmzyvRegionLabelLook{DlcText(1)},
        cqlmzyvRegionLabelLook{DlcText(2)},  cqlmzyvRegionLabelLook{DlcText(3)},
        cqlmzyvRegionLabelLook{DlcText(4)},  cqlmzyvRegionLabelLook{DlcText(5)},
        cqlmzyvRegionLabelLook{DlcText(6)},  cqlmzyvRegionLabelLook{DlcText(7)},
        cqlmzyvRegionLabelLook{DlcText(8)},  cqlmzyvRegionLabelLook{DlcText(9)},
        cqlmzyvRegionLabelLook{DlcText(10)}, cqlmzyvRegionLabelLook{DlcText(11)},
        cqlmzyvRegionLabelLook{DlcText(12)}, cqlmzyvRegionLabelLook{DlcText(13)},
        cqlmzyvRegionLabelLook{DlcText(14)}, cqlmzyvRegionLabelLook{DlcText(15)}};
    // The key of data byte number (from 1) of value.
    static uint64_t ByteKey(int number, uint32_t value) {
        if (number >= 1 && number <= 8 && value <= 255)
            return kBytes + (uint32_t(number - 1) << 8 | value);
        return cqlmzyvRegionLabels::Key(KindByte, uint32_t(number) << 8 | (value & 255));
    }
    // Keeps label as the text of the label numbered last.
    const char16_t* Keep(const stRegionLabel& label) {
        Made = label;
        return Made.Text();
    }
};
