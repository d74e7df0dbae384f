/*
 * Writes, reads and gets or sets a decoder configuration by name, all driven by one table,
 * kFields. Each row of that table ties a child element name to a member pointer, a value kind and
 * the default that WriteXML leaves out. ReadXML passes every element it meets to GetSetValue,
 * which finds the row through FindField without regard to case. CopyToAnalysis turns the two rates
 * into bit times and copies the other settings one by one, and ApplyTypeDefaults refills the
 * settings for the current DecoderType.
 */
#include "cqlmzyvMorvaneDecoderTemplate.h"

#include <cmath>

#include "cqlmXML.h"
#include "cqlmzyvWaveFormAnalysis.h"
#include "cqlmzyvWaveformDefaults.h"

namespace {

using T = cqlmzyvMorvaneDecoderTemplate;

// Picks which member pointer of a Field is used and how its text is parsed; WholeDouble is written
// like Double but read through ToInt.
enum class Kind { Text, Int, Double, Bool, WholeDouble };

// One child of "MorvaneDecoder", in element order, with the default that is
// not written. WholeDouble is a double that is set from an integer text.
struct Field {
    const char16_t* name;
    Kind kind;
    // Exactly one of the four member pointers is set, the one that matches kind; the makers below
    // keep that rule, and each switch dereferences only that one.
    cqlmString T::*text;
    int T::*integer;
    double T::*real;
    bool T::*flag;
    double defaultValue; // for Int, Double, WholeDouble and Bool (0 / 1)
};

// Text fields carry no default value: WriteXML passes the empty string as theirs.
constexpr Field TextField(const char16_t* n, cqlmString T::*m) {
    return {n, Kind::Text, m, nullptr, nullptr, nullptr, 0};
}
constexpr Field IntField(const char16_t* n, int T::*m, int d) {
    return {n, Kind::Int, nullptr, m, nullptr, nullptr, double(d)};
}
constexpr Field DoubleField(const char16_t* n, double T::*m, double d, Kind k = Kind::Double) {
    return {n, k, nullptr, nullptr, m, nullptr, d};
}
constexpr Field BoolField(const char16_t* n, bool T::*m, bool d) {
    return {n, Kind::Bool, nullptr, nullptr, nullptr, m, d ? 1.0 : 0.0};
}

// Defaults here only decide what WriteXML leaves out. ReadXML sets only the elements that are
// present, so a missing one leaves the member as it was, not at this default. A name listed twice
// would only ever reach its first row, since FindField returns the first match.
const Field kFields[] = {
    TextField(u"Key", &T::Key),
    TextField(u"Description", &T::Description),
    IntField(u"DecoderType", &T::DecoderType, 0),
    DoubleField(u"BaudRate", &T::BaudRate, 0),
    DoubleField(u"ThresholdHigh", &T::ThresholdHigh, 0),
    DoubleField(u"ThresholdLow", &T::ThresholdLow, 0),
    DoubleField(u"RearmA", &T::RearmA, 0),
    DoubleField(u"RearmB", &T::RearmB, 0),
    BoolField(u"IsInverted", &T::IsInverted, false),
    DoubleField(u"IdleBitCount", &T::IdleBitCount, 0, Kind::WholeDouble),
    IntField(u"ErrorDecodeLimit", &T::ErrorDecodeLimit, 0),
    DoubleField(u"HighBaudRate", &T::HighBaudRate, 0),
    BoolField(u"EnableGMLANCANSwitch", &T::EnableGMLANCANSwitch, false),
    BoolField(u"EnableAutoBaudRate", &T::EnableAutoBaudRate, false),
    BoolField(u"EnableManualThreshold", &T::EnableManualThreshold, true),
    DoubleField(u"HighVoltageThreshold", &T::HighVoltageThreshold, 7.0),
    IntField(u"FlexRayChannel", &T::FlexRayChannel, 0),
    DoubleField(u"CANBitTolerance", &T::CANBitTolerance, 0.5),
    IntField(u"UARTStopBitCount", &T::UARTStopBitCount, 0),
    IntField(u"UARTParity", &T::UARTParity, 0),
    BoolField(u"EnableMovingAverageFilter", &T::EnableMovingAverageFilter, false),
    BoolField(u"EnableManualVoltage", &T::EnableManualVoltage, false),
    DoubleField(u"VoltageMin", &T::VoltageMin, 0),
    DoubleField(u"VoltageMax", &T::VoltageMax, 5.0),
    IntField(u"SPII2CClockChannel", &T::SPII2CClockChannel, 1),
    IntField(u"SPIChipSelectChannel", &T::SPIChipSelectChannel, 4),
    BoolField(u"SPIChipSelectActiveLow", &T::SPIChipSelectActiveLow, true),
    IntField(u"IDLengthBits", &T::IDLengthBits, 8),
    IntField(u"SPIMode", &T::SPIMode, 0),
    IntField(u"DataBitOrdering", &T::DataBitOrdering, 0),
    IntField(u"DataLengthBits", &T::DataLengthBits, 8),
    TextField(u"BasicDatabasePath", &T::BasicDatabasePath),
    BoolField(u"EnableCANFD", &T::EnableCANFD, false),
    BoolField(u"CANFDISOFormat", &T::CANFDISOFormat, true),
    DoubleField(u"CANFDDataPhaseBaud", &T::CANFDDataPhaseBaud, 0),
};

// NaN already fails rate > 0, and isfinite then removes positive infinity, leaving only finite
// positive rates.
bool UsableRate(double rate) {
    return rate > 0 && std::isfinite(rate);
}

// Compares lower-cased copies, so "baudrate" and "BAUDRATE" both find BaudRate; each call scans
// the whole table and lower-cases every entry name.
const Field* FindField(const cqlmString& name) {
    cqlmString wanted(name);
    wanted.ToLower();
    cqlmString candidate;
    for (const Field& f : kFields) {
        candidate = f.name;
        candidate.ToLower();
        if (candidate == wanted)
            return &f;
    }
    return nullptr;
}

} // namespace

// Rows go out in table order, each with its default, which the writer uses to skip unchanged
// values; a Bool default of 1.0 means true.
void cqlmzyvMorvaneDecoderTemplate::WriteXML(cqlmXML& xml) const {
    xml.BeginElement(u"MorvaneDecoder");
    for (const Field& f : kFields) {
        switch (f.kind) {
        case Kind::Text:
            xml.WriteString(f.name, this->*f.text, u"");
            break;
        case Kind::Int:
            xml.WriteInt(f.name, this->*f.integer, int(f.defaultValue));
            break;
        case Kind::Double:
        case Kind::WholeDouble:
            xml.WriteDouble(f.name, this->*f.real, f.defaultValue);
            break;
        case Kind::Bool:
            xml.WriteBool(f.name, this->*f.flag, f.defaultValue != 0);
            break;
        }
    }
    xml.EndElement();
}

// Any Element token, at any depth, is offered to GetSetValue as a setting, and a false return for
// an unknown name is ignored. Reading ends at the MorvaneDecoder end tag or when no token is left.
void cqlmzyvMorvaneDecoderTemplate::ReadXML(cqlmXML& xml) {
    cqlmXML::TokenType type;
    cqlmString name, value, out;
    while (xml.ReadNextToken(type, name, value)) {
        if (type == cqlmXML::EndTag && name == u"MorvaneDecoder")
            break;
        if (type == cqlmXML::Element)
            GetSetValue(name, value, out, true);
    }
}

// With set false, value is ignored and out receives the field. With set true, out is untouched,
// and a malformed number is stored as whatever the cqlmString conversion returns.
bool cqlmzyvMorvaneDecoderTemplate::GetSetValue(const cqlmString& name, const cqlmString& value,
                                                cqlmString& out, bool set) {
    const Field* f = FindField(name);
    if (f == nullptr)
        return false;
    switch (f->kind) {
    case Kind::Text:
        if (set)
            this->*f->text = value;
        else
            out = this->*f->text;
        break;
    case Kind::Int:
        if (set)
            this->*f->integer = value.ToInt();
        else
            out = this->*f->integer;
        break;
    case Kind::Double:
        if (set)
            this->*f->real = value.ToDouble();
        else
            out = this->*f->real;
        break;
    // Parsed as an integer and then widened, so IdleBitCount only ever receives a whole number
    // from text.
    case Kind::WholeDouble:
        if (set)
            this->*f->real = value.ToInt();
        else
            out = this->*f->real;
        break;
    case Kind::Bool:
        if (set)
            this->*f->flag = value.ToBool();
        else
            out = this->*f->flag;
        break;
    }
    return true;
}

// Bit time is 1e6 / rate in microseconds: 500000 gives 2, and 9600 gives about 104.17. An unusable
// rate leaves BitTime as the analysis already had it.
void cqlmzyvMorvaneDecoderTemplate::CopyToAnalysis(cqlmzyvWaveFormAnalysis& d) const {
    // Only a real rate gives a bit time: a negative or infinite one (typed or
    // read from a file) would give the decoders a bit time they cannot walk.
    if (UsableRate(BaudRate))
        d.BitTime = 1 / BaudRate * 1e6;
    d.ThresholdRising = ThresholdHigh;
    d.ThresholdFalling = ThresholdLow;
    d.RearmA = RearmA;
    d.RearmB = RearmB;
    d.Inverted = IsInverted;
    d.IdleBitCount = IdleBitCount;
    d.ErrorLimit = ErrorDecodeLimit;
    d.GMLANSwitching = EnableGMLANCANSwitch;
    d.CANFD = EnableCANFD;
    d.CANFDISO = CANFDISOFormat;
    // Copied as a rate; unlike BaudRate and HighBaudRate, it is not turned into a bit time here.
    d.CANFDDataPhaseBaud = CANFDDataPhaseBaud;
    // 83333.3333 gives a HighSpeedBitTime of about 12.
    if (UsableRate(HighBaudRate))
        d.HighSpeedBitTime = 1 / HighBaudRate * 1e6;
    // The sense is inverted: manual threshold on means automatic threshold off.
    d.AutoThreshold = !EnableManualThreshold;
    d.AutoBaud = EnableAutoBaudRate;
    d.HighVoltageThreshold = HighVoltageThreshold;
    d.FlexRayChannel = FlexRayChannel;
    d.CANBitTolerance = CANBitTolerance;
    d.IDLengthBits = IDLengthBits;
    d.SPIMode = SPIMode;
    d.DataBitOrdering = DataBitOrdering;
    d.DataLengthBits = DataLengthBits;
    d.DatabasePath = BasicDatabasePath;
    d.MovingAverage = EnableMovingAverageFilter;
    d.UARTStopBitCount = UARTStopBitCount;
    d.UARTParity = UARTParity;
    d.ManualVoltage = EnableManualVoltage;
    d.VoltageMin = VoltageMin;
    d.VoltageMax = VoltageMax;
    d.SPII2CClockChannel = SPII2CClockChannel;
    d.SPIChipSelectChannel = SPIChipSelectChannel;
    d.SPIChipSelectActiveLow = SPIChipSelectActiveLow;
}

// Reads DecoderType as it stands, so set it first; the defaults object has no data, so a local one
// serves. Types outside 0 to 9 share one column of defaults, except in the getters that test the
// type itself.
void cqlmzyvMorvaneDecoderTemplate::ApplyTypeDefaults() {
    cqlmzyvWaveformDefaults d;
    const int t = DecoderType;
    BaudRate = d.GetBaudRate(t);
    ThresholdHigh = d.GetThresholdHigh(t);
    ThresholdLow = d.GetThresholdLow(t);
    RearmA = d.GetRearmA(t);
    RearmB = d.GetRearmB(t);
    IsInverted = d.GetIsInverted(t);
    IdleBitCount = d.GetIdleBitCount(t);
    ErrorDecodeLimit = d.GetErrorDecodeLimit(t);
    HighBaudRate = d.GetHighBaudRate(t);
    EnableGMLANCANSwitch = d.GetEnableGMLANCANSwitch(t);
    EnableAutoBaudRate = d.GetEnableAutoBaudRate(t);
    EnableManualThreshold = d.GetEnableManualThreshold(t);
    HighVoltageThreshold = d.GetHighVoltageThreshold(t);
    FlexRayChannel = d.GetFlexRayChannel(t);
    IDLengthBits = d.GetIDLengthBits(t);
    SPIMode = d.GetSPIMode(t);
    DataBitOrdering = d.GetDataBitOrdering(t);
    DataLengthBits = d.GetDataLengthBits(t);
    CANBitTolerance = d.GetCANBitTolerance(t);
    UARTStopBitCount = d.GetUARTStopBitCount(t);
    UARTParity = d.GetUARTParity(t);
    EnableMovingAverageFilter = d.GetEnableMovingAverageFilter(t);
    EnableManualVoltage = d.GetEnableManualVoltage(t);
    VoltageMin = d.GetVoltageMin(t);
    VoltageMax = d.GetVoltageMax(t);
    SPII2CClockChannel = d.GetSPII2CClockChannel(t);
    SPIChipSelectChannel = d.GetSPIChipSelectChannel(t);
    SPIChipSelectActiveLow = d.GetSPIChipSelectActiveLow(t);
    EnableCANFD = d.GetEnableCANFD(t);
    CANFDISOFormat = d.GetCANFDISOFormat(t);
    CANFDDataPhaseBaud = d.GetCANFDDataPhaseBaud(t);
}
