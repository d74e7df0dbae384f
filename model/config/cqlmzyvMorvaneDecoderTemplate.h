#pragma once

#include "cqlmString.h"
#include "waveformThresholdDefaults.h"

class cqlmXML;
class cqlmzyvWaveFormAnalysis;

// One decoder configuration as the user edits, saves and assigns it: a name,
// a decoder type and the settings body. Stored as the XML element
// "MorvaneDecoder"; copied into a decoder by CopyToAnalysis.
class cqlmzyvMorvaneDecoderTemplate : public waveformThresholdDefaults {
public:
    // DecoderType numbers.
    static constexpr int TypeDWCAN = 0;
    static constexpr int TypeFlexRay = 1;
    static constexpr int TypeSWCAN = 2;
    static constexpr int TypeFTCAN = 3;
    static constexpr int TypeLIN = 4;
    static constexpr int TypeJ1850VPW = 5;
    static constexpr int TypeJ1850PWM = 6;
    static constexpr int TypeKLine = 7;
    static constexpr int TypeJ1708 = 8;
    static constexpr int TypeUART = 9;
    static constexpr int TypeNoDecode = 10;
    static constexpr int TypeI2C = 15;
    static constexpr int TypeSPI = 16;

    cqlmzyvMorvaneDecoderTemplate() = default;
    ~cqlmzyvMorvaneDecoderTemplate() override = default;

    cqlmString Key;
    cqlmString Description;
    bool IsTemplate =
        false; // from a waveform file, an auto-setup or the CAN generator; never saved in the settings
    int DecoderType = TypeDWCAN;

    // Writes the element "MorvaneDecoder"; values equal to their defaults are skipped.
    void WriteXML(cqlmXML& xml) const;
    // Reads leaf elements up to the end tag "MorvaneDecoder" (or the end of
    // the input) and sets each known one; unknown names are ignored.
    void ReadXML(cqlmXML& xml);
    // Gets (into out) or sets (from value) the field named name, case
    // ignored; false for an unknown name.
    bool GetSetValue(const cqlmString& name, const cqlmString& value, cqlmString& out, bool set);
    void CopyToAnalysis(cqlmzyvWaveFormAnalysis& decoder) const;
    // Resets the settings body to the values that suit DecoderType; Key,
    // Description, DecoderType, BasicDatabasePath and IsTemplate stay.
    void ApplyTypeDefaults();
};
