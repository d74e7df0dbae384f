/*
 * Drives a PicoScope unit through a bound stPicoDriverTable, using the Ex entry points when
 * IsModel7 holds. All settings live in one key table that serves XML saving, loading and get/set
 * by name. A unit is used in order: LoadDriver or SetDriverTable, OpenUnitAsync, OpenUnitProgress
 * until complete, Configure, StartCapture, IsDataReady polled until true, FillWaveform per
 * channel, then Stop or Close. A block capture is finished in the driver's BlockReady callback,
 * which works under m_CallbackLock only while m_Armed is set and reports through the atomic flags
 * m_DataReady and m_CaptureFailed. Streaming copies each arriving block into two alternating
 * halves, one filled while the other is read.
 */
#include "cqlmzyvPicoScope5000.h"

#include "cqlmStringArray.h"
#include "cqlmXML.h"
#include "cqlmzyvPicoDriverLibrary.h"
#include "cqlmzyvWaveForm.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>
#include <vector>

namespace {

// Used both when a buffer cannot be allocated and when FillWaveform finds no samples for a
// channel.
constexpr const char16_t* kNoMemory = u"Not Enough Memory available for waveform buffers.";
// Indexed by channel number 0 to 3 to name the channel in error text.
constexpr const char16_t* kChannelLetters[cqlmzyvPicoScope5000::kChannels] = {u"A", u"B", u"C", u"D"};

// Calls a table entry; an entry the library lacks counts as a failed call.
template <class F, class... A> PicoStatus Call(F f, A... args) {
    // A null entry returns kPicoNoEntryPoint instead of being called, so every status check below
    // also covers an export the library lacks.
    return f ? f(args...) : kPicoNoEntryPoint;
}

// A level in volts as trigger counts, kept within the converter's range.
int16_t ToCounts(double volts, double voltsPerCount, int16_t low) {
    // Truncates toward zero, then clamps to low and kPicoMaxCount. With 0.0001 V per count, 2.4 V
    // gives 24000 before the clamp and -0.00017 V gives -1; an infinite quotient lands on a bound.
    const double counts = volts / voltsPerCount;
    // NaN, as from 0/0, is mapped to 0 here because std::clamp would pass it through unchanged.
    if (std::isnan(counts))
        return 0;
    return static_cast<int16_t>(std::clamp(std::trunc(counts), double(low), double(kPicoMaxCount)));
}

cqlmString Engineering(double value) {
    cqlmString text;
    // Uses the pattern "0.0" with no unit suffix; it formats the limits quoted in CheckSettings'
    // error text.
    text.FormatEngineering(value, cqlmString(u"0.0"), cqlmString(u""), false);
    return text;
}

int TruncateToInt(double value) {
    // Zero, negatives and NaN give 0, values at or above INT_MAX saturate, and the rest truncate,
    // so 6000.9 gives 6000.
    if (!(value > 0))
        return 0;
    return value >= double(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                            : static_cast<int>(value);
}

} // namespace

// ScopeDriverLibrary starts at the same default the settings table declares, so SaveSettings
// leaves it out until it is changed.
cqlmzyvPicoScope5000::cqlmzyvPicoScope5000() : ScopeDriverLibrary(kDefaultDriverLibrary) {}

cqlmzyvPicoScope5000::~cqlmzyvPicoScope5000() {
    // Close ends the worker and stops, disarms and closes the unit before the members go, so a
    // late BlockReady finds nothing armed.
    Close();
}

// ---------------------------------------------------------------- tables

int cqlmzyvPicoScope5000::ModelNumber(int modelIndex) {
    // Indices 4 and 5 share 4200, and OpenUnitProgress tells them apart by hardware mode. An index
    // outside 0 to 7 gives 0, which OpenUnitAsync takes as no model to preload.
    static constexpr int numbers[kModelCount] = {2000, 3000, 3100, 4000, 4200, 4200, 5000, 6000};
    return modelIndex >= 0 && modelIndex < kModelCount ? numbers[modelIndex] : 0;
}

double cqlmzyvPicoScope5000::RangeToVolts(int range) {
    return PicoRangeToVolts(range);
}

void cqlmzyvPicoScope5000::FillRangeList(int probeFactor, cqlmStringArray& list) {
    // The rows serve probe factors 1, 10 and 100, and each row is the one above it times ten.
    static constexpr const char16_t* texts[3][kPicoRangeCount] = {
        {u"+/- 10 mV", u"+/- 20 mV", u"+/- 50 mV", u"+/- 100 mV", u"+/- 200 mV", u"+/- 500 mV", u"+/- 1 V",
         u"+/- 2 V", u"+/- 5 V", u"+/- 10 V", u"+/- 20 V", u"+/- 50 V"},
        {u"+/- 100 mV", u"+/- 200 mV", u"+/- 500 mV", u"+/- 1 V", u"+/- 2 V", u"+/- 5 V", u"+/- 10 V",
         u"+/- 20 V", u"+/- 50 V", u"+/- 100 V", u"+/- 200 V", u"+/- 500 V"},
        {u"+/- 1 V", u"+/- 2 V", u"+/- 5 V", u"+/- 10 V", u"+/- 20 V", u"+/- 50 V", u"+/- 100 V",
         u"+/- 200 V", u"+/- 500 V", u"+/- 1000 V", u"+/- 2000 V", u"+/- 5000 V"}};
    list.Clear();
    // Any other probe factor leaves the list empty.
    const int column = probeFactor == 1 ? 0 : probeFactor == 10 ? 1 : probeFactor == 100 ? 2 : -1;
    if (column < 0)
        return;
    for (int i = 0; i < kPicoRangeCount; ++i) {
        cqlmString item(texts[column][i]);
        // The tag is the range index, the value VoltageRangeA to D hold, so a chosen item maps
        // straight back to a setting.
        item.SetTag(i);
        list.Add(item);
    }
}

// ---------------------------------------------------------------- settings

namespace {

// One setting: its key, where it lives and the default the writer leaves out.
struct stScopeSetting {
    // The builder functions set exactly one of the member pointers below. Readers test Int, Double
    // and Bool in that order and treat anything else as Text.
    const char16_t* Key;
    int cqlmzyvPicoScope5000::*Int = nullptr;
    double cqlmzyvPicoScope5000::*Double = nullptr;
    bool cqlmzyvPicoScope5000::*Bool = nullptr;
    cqlmString cqlmzyvPicoScope5000::*Text = nullptr;
    int IntDefault = 0;
    double DoubleDefault = 0;
    bool BoolDefault = false;
    const char16_t* TextDefault = nullptr;
    // Refuses checks this flag to block writes from origins that MaySetCodeSettings rejects.
    bool NamesCode = false; // names code to load
};

using S = cqlmzyvPicoScope5000;

stScopeSetting IntSetting(const char16_t* key, int S::*field, int defaultValue) {
    // Brace initialisation sets only Key, so every other member keeps its default until the
    // builder sets one pointer and its default.
    stScopeSetting s{key};
    s.Int = field;
    s.IntDefault = defaultValue;
    return s;
}
stScopeSetting DoubleSetting(const char16_t* key, double S::*field, double defaultValue) {
    stScopeSetting s{key};
    s.Double = field;
    s.DoubleDefault = defaultValue;
    return s;
}
stScopeSetting BoolSetting(const char16_t* key, bool S::*field, bool defaultValue) {
    stScopeSetting s{key};
    s.Bool = field;
    s.BoolDefault = defaultValue;
    return s;
}
stScopeSetting TextSetting(const char16_t* key, cqlmString S::*field, const char16_t* defaultValue) {
    stScopeSetting s{key};
    s.Text = field;
    s.TextDefault = defaultValue;
    return s;
}

stScopeSetting CodeSetting(const char16_t* key, cqlmString S::*field, const char16_t* defaultValue) {
    // A text setting that Refuses also guards, since its value names a library to load.
    stScopeSetting s = TextSetting(key, field, defaultValue);
    s.NamesCode = true;
    return s;
}

// In the order the settings element lists them.
const std::vector<stScopeSetting>& ScopeSettings() {
    // Built once on first use. The vector order is the order SaveSettings writes and the order
    // GetSetValue searches.
    static const std::vector<stScopeSetting> settings = {
        IntSetting(u"CaptureType", &S::CaptureType, 0),
        DoubleSetting(u"ProbeAFactor", &S::ProbeAFactor, 1.0),
        DoubleSetting(u"ProbeBFactor", &S::ProbeBFactor, 1.0),
        DoubleSetting(u"ProbeCFactor", &S::ProbeCFactor, 1.0),
        DoubleSetting(u"ProbeDFactor", &S::ProbeDFactor, 1.0),
        IntSetting(u"VoltageRangeA", &S::VoltageRangeA, 8),
        IntSetting(u"VoltageRangeB", &S::VoltageRangeB, 8),
        IntSetting(u"VoltageRangeC", &S::VoltageRangeC, 8),
        IntSetting(u"VoltageRangeD", &S::VoltageRangeD, 8),
        IntSetting(u"ScopeModelType", &S::ScopeModelType, 6),
        IntSetting(u"CouplingA", &S::CouplingA, 0),
        IntSetting(u"CouplingB", &S::CouplingB, 0),
        IntSetting(u"CouplingC", &S::CouplingC, 0),
        IntSetting(u"CouplingD", &S::CouplingD, 0),
        IntSetting(u"TriggerSource", &S::TriggerSource, 0),
        DoubleSetting(u"TriggerVoltage", &S::TriggerVoltage, 2.4),
        IntSetting(u"TriggerDirection", &S::TriggerDirection, 1),
        DoubleSetting(u"TriggerHystersis", &S::TriggerHystersis, 0.1),
        DoubleSetting(u"TriggerPercentage", &S::TriggerPercentage, 20.0),
        DoubleSetting(u"SampleRateMicroSecondsPerSample", &S::SampleRateMicroSecondsPerSample, 0.008),
        IntSetting(u"CaptureLengthSamples", &S::CaptureLengthSamples, 100000),
        IntSetting(u"CaptureRepeatMode", &S::CaptureRepeatMode, 0),
        IntSetting(u"TriggerSpecialType", &S::TriggerSpecialType, 0),
        IntSetting(u"TriggerTimeOutMs", &S::TriggerTimeOutMs, 5000),
        DoubleSetting(u"SpecialTriggerBitRate", &S::SpecialTriggerBitRate, 500.0),
        BoolSetting(u"SampleRateFrequencySpec", &S::SampleRateFrequencySpec, true),
        CodeSetting(u"ScopeDriverLibrary", &S::ScopeDriverLibrary, S::kDefaultDriverLibrary),
    };
    return settings;
}

// `lower` is already lower-case; the keys are ASCII.
bool SameKey(const cqlmString& lower, const char16_t* key) {
    // Both strings are walked together, folding only ASCII upper case in the key, so "capturetype"
    // matches "CaptureType".
    const char16_t* a = lower.c_str();
    for (; *a && *key; ++a, ++key) {
        const char16_t k = (*key >= u'A' && *key <= u'Z') ? char16_t(*key + 32) : *key;
        if (*a != k)
            return false;
    }
    // Both must end together, so a name that is a prefix of a key, or the other way round, does
    // not match.
    return *a == 0 && *key == 0;
}

} // namespace

bool cqlmzyvPicoScope5000::SaveSettings(cqlmXML& xml) {
    // Each value goes to the writer with its default, which the writer leaves out when they are
    // equal; the method has no failing path.
    xml.BeginElement(u"MorvaneScope");
    for (const stScopeSetting& s : ScopeSettings()) {
        if (s.Int)
            xml.WriteInt(s.Key, this->*s.Int, s.IntDefault);
        else if (s.Double)
            xml.WriteDouble(s.Key, this->*s.Double, s.DoubleDefault);
        else if (s.Bool)
            xml.WriteBool(s.Key, this->*s.Bool, s.BoolDefault);
        else
            xml.WriteString(s.Key, this->*s.Text, s.TextDefault);
    }
    xml.EndElement();
    return true;
}

void cqlmzyvPicoScope5000::LoadSettings(cqlmXML& xml, cqlmzyvSettingOrigin origin) {
    cqlmXML::TokenType type;
    cqlmString name, value, out;
    // Reads until the MorvaneScope end tag or the end of input. Each element goes through
    // GetSetValue as a write with the given origin, so unknown names and refused settings are
    // skipped silently.
    while (xml.ReadNextToken(type, name, value)) {
        if (type == cqlmXML::EndTag && name == u"MorvaneScope")
            break;
        if (type == cqlmXML::Element)
            GetSetValue(name, value, out, true, origin);
    }
}

bool cqlmzyvPicoScope5000::Refuses(const cqlmString& lowerName, bool set, cqlmzyvSettingOrigin origin) {
    // Reads are never refused, nor is any write from an origin that MaySetCodeSettings allows;
    // otherwise only settings marked NamesCode are refused.
    if (!set || MaySetCodeSettings(origin))
        return false;
    for (const stScopeSetting& s : ScopeSettings())
        if (s.NamesCode && SameKey(lowerName, s.Key))
            return true;
    return false;
}

bool cqlmzyvPicoScope5000::GetSetValue(cqlmString& name, const cqlmString& value, cqlmString& out, bool set,
                                       cqlmzyvSettingOrigin origin) {
    // Lower-cases the caller's string in place, because SameKey needs the name in lower case.
    name.ToLower();
    // A refused write returns false just as an unknown name does, and leaves the member untouched.
    if (Refuses(name, set, origin))
        return false;
    for (const stScopeSetting& s : ScopeSettings()) {
        if (!SameKey(name, s.Key))
            continue;
        if (set) {
            if (s.Int)
                this->*s.Int = value.ToInt();
            else if (s.Double)
                this->*s.Double = value.ToDouble();
            else if (s.Bool)
                this->*s.Bool = value.ToBool();
            else
                this->*s.Text = value;
        } else {
            // Relies on cqlmString's assignment from int, double and bool for the text of each
            // type.
            if (s.Int)
                out = this->*s.Int;
            else if (s.Double)
                out = this->*s.Double;
            else if (s.Bool)
                out = this->*s.Bool;
            else
                out = this->*s.Text;
        }
        // The first key that matches ends the search; with no match the method returns false and
        // leaves out unchanged.
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- binding

bool cqlmzyvPicoScope5000::SetDriverTable(const stPicoDriverTable& table) {
    // A new table is refused while a unit is open or the worker runs, since the handle and any
    // pending callback belong to the old library.
    if (IsUnitOpen() || m_Worker.joinable())
        return false;
    Disarm(); // no callback of the old table works on
    m_Driver = table;
    // A table without the required driver entries still replaces the old one, but it leaves the
    // object unloaded; the wrapper counts only on top of a driver.
    m_DriverLoaded = table.HasDriver();
    m_WrapperLoaded = m_DriverLoaded && table.HasWrapper();
    // A unit opened before this point must be opened again with the new table before Configure
    // accepts it.
    m_OpenComplete = false;
    return m_DriverLoaded;
}

bool cqlmzyvPicoScope5000::LoadDriver(const cqlmString& folder) {
    // A loaded driver is kept even if ScopeDriverLibrary has changed since it was loaded;
    // SetDriverTable swaps the table while nothing is open.
    if (m_DriverLoaded)
        return true;
    stPicoDriverTable table;
    // folder must end with a separator. BindDriver leaves the table empty on failure, so nothing
    // partial reaches SetDriverTable.
    if (!cqlmzyvPicoDriverLibrary::BindDriver(folder.ToUtf8(), ScopeDriverLibrary.ToUtf8(), table))
        return false;
    return SetDriverTable(table);
}

bool cqlmzyvPicoScope5000::Fail(const char16_t* text) {
    // Lets each failure path set the message and return false in one statement.
    ErrorText = text;
    return false;
}

// ---------------------------------------------------------------- opening

bool cqlmzyvPicoScope5000::OpenUnitAsync() {
    if (!m_DriverLoaded)
        return false;
    // Cleared at once, so Configure refuses until OpenUnitProgress reports a finished open.
    m_OpenComplete = false;
    // The wrapper's LoadPicoScope is given the model number first, when the model index is known
    // and the wrapper provides that entry.
    if (ModelNumber(ScopeModelType) != 0 && m_Driver.LoadPicoScope)
        m_Driver.LoadPicoScope(ModelNumber(ScopeModelType), 0);
    int16_t count = 0;
    int8_t serials[100] = {};
    int16_t serialLength = 0;
    Call(m_Driver.ps5000EnumerateUnits, &count, serials, &serialLength);
    int16_t status = 0;
    // IsModel7 picks the Ex entry. Success rests on the call's result alone.
    const PicoStatus result =
        IsModel7() ? Call(m_Driver.ps5000OpenUnitAsyncEx, &status, static_cast<int8_t*>(nullptr))
                   : Call(m_Driver.ps5000OpenUnitAsync, &status);
    if (result != kPicoOk)
        return Fail(u"OpenUnitAsync function failed");
    return true;
}

bool cqlmzyvPicoScope5000::OpenUnitProgress(bool& complete) {
    if (!m_DriverLoaded)
        return false;
    int16_t progress = 0;
    int16_t done = 0;
    // The progress call also fills UnitHandle, which every later driver call uses.
    if (Call(m_Driver.ps5000OpenUnitProgress, &UnitHandle, &progress, &done) != kPicoOk)
        return Fail(u"ps5000OpenUnitProgress function failed");
    // Model indices 4 and 5, both 4200, select hardware modes 0 and 1. This runs on every poll,
    // before the open is known to be finished.
    if ((ScopeModelType == 4 || ScopeModelType == 5) &&
        Call(m_Driver.ps5000SetHWMode, UnitHandle, ScopeModelType == 4 ? 0 : 1) != kPicoOk)
        return Fail(u"ps5000SetHWMode function failed");
    // Any done value other than 1 means the unit is still opening; returning true with complete
    // false tells the caller to poll again.
    if (done != 1) {
        complete = false;
        return true;
    }
    complete = true;
    // A finished open without a positive handle returns false without setting ErrorText.
    if (UnitHandle <= 0)
        return false;
    if (m_WrapperLoaded) {
        stPicoUnitSpecification specification;
        // Zeroed so that a name the wrapper leaves short is still terminated; the last byte is
        // also forced to zero below.
        std::memset(&specification, 0, sizeof(specification));
        if (m_Driver.GetSpecifications(UnitHandle, &specification) != 0)
            return Fail(u"GetSpecifications function failed");
        specification.ModelName[sizeof(specification.ModelName) - 1] = 0;
        ModelName = specification.ModelName;
        MaxChannels = specification.ChannelCount;
        // MemoryKSamples counts units of 1024 samples, so 128 gives 131072. The product is taken
        // in 64 bits and clamped to the int range.
        MaxSamples = static_cast<int>(std::clamp<int64_t>(int64_t(specification.MemoryKSamples) * 1024, 0,
                                                          std::numeric_limits<int>::max()));
        MaxSampleRateKSps = specification.MaxSampleRateKSps;
    } else {
        // Without the wrapper only the model name is read. MaxChannels, MaxSamples and
        // MaxSampleRateKSps keep the values they already held, and CheckSettings judges against
        // those.
        int8_t text[1024] = {};
        int16_t required = 0;
        if (Call(m_Driver.ps5000GetUnitInfo, UnitHandle, text, int16_t(1024), &required, kPicoInfoVariant) !=
            kPicoOk)
            return Fail(u"ps5000GetUnitInfo function failed");
        // Forces termination, in case the driver fills all 1024 bytes.
        text[sizeof(text) - 1] = 0;
        ModelName = reinterpret_cast<const char*>(text);
    }
    // Configure is possible only from here on.
    m_OpenComplete = true;
    return true;
}

// ---------------------------------------------------------------- configuring

bool cqlmzyvPicoScope5000::Configure(int sampleCount, double triggerVolts, double hysteresisVolts,
                                     bool risingEdge, double sampleIntervalUs, int probeFactorA,
                                     int probeFactorB, double pulseWidthUs) {
    // Settings the unit cannot take are refused before anything changes.
    if (!CheckSettings(sampleCount, sampleIntervalUs))
        return false;
    // An unopened unit returns false without setting ErrorText. CheckSettings has already run, so
    // a bad setting is still reported.
    if (!m_OpenComplete || !m_DriverLoaded)
        return false;
    // A capture still armed would write into the buffers about to change.
    Disarm();
    // CaptureType 0 captures channel A alone and 3 captures A to D; CheckSettings has already held
    // it to 0 to 3.
    const int n = CaptureType + 1;
    // The order matters: SizeBuffers sets SampleCount, which SetTimebase passes to the driver, and
    // SetTimebase sets SamplePeriod, which SetTriggerConditions needs for pulse widths.
    if (!SizeBuffers(sampleCount, n) || !SetChannels(n) || !SetTimebase(n, sampleIntervalUs))
        return false;
    // The scale of each channel, with its own probe.
    VoltsPerCount[0] = RangeToVolts(VoltageRangeA) / kPicoMaxCount * probeFactorA;
    VoltsPerCount[1] = RangeToVolts(VoltageRangeB) / kPicoMaxCount * probeFactorB;
    // Channels C and D take their probes from the stored settings rather than from the arguments.
    VoltsPerCount[2] = RangeToVolts(VoltageRangeC) / kPicoMaxCount * ProbeCFactor;
    VoltsPerCount[3] = RangeToVolts(VoltageRangeD) / kPicoMaxCount * ProbeDFactor;
    const int32_t direction = risingEdge ? kPicoDirectionRising : kPicoDirectionFalling;
    // The levels need the VoltsPerCount values set just above. SetTriggerLevels resets
    // AutoTriggerMs from TriggerTimeOutMs, and SetTriggerConditions zeroes it when there is no
    // source, so the growth below starts afresh. That growth uses the stored
    // SampleRateMicroSecondsPerSample: 1000000 samples at 1 us add 1000 ms to 5000, while 100000
    // at 0.008 us add 0.8 ms, which truncates to nothing.
    if (!SetTriggerLevels(triggerVolts, hysteresisVolts) || !SetTriggerDirections(direction) ||
        !SetTriggerConditions(direction, pulseWidthUs) || !SetDataBuffers(n))
        return false;
    // The auto-trigger time grows by the capture's own duration in ms.
    AutoTriggerMs = TruncateToInt(double(AutoTriggerMs) +
                                  std::trunc(double(SampleCount) * SampleRateMicroSecondsPerSample * 0.001));
    // Returns true at once when the worker is already running from an earlier Configure.
    return StartWorkerThread();
}

// The channels, trigger source and sample count, then the rate, the channel count and the memory
// per channel against what the unit reported.
bool cqlmzyvPicoScope5000::CheckSettings(int sampleCount, double sampleIntervalUs) {
    // Fails on the first problem found and leaves its message in ErrorText.
    if (CaptureType < 0 || CaptureType > 3)
        return Fail(u"The capture type must be 0 (Ch A) to 3 (Ch A, B, C, D)");
    const int n = CaptureType + 1;
    const int ranges[kChannels] = {VoltageRangeA, VoltageRangeB, VoltageRangeC, VoltageRangeD};
    // Only the ranges of captured channels are checked.
    for (int k = 0; k < n; ++k) {
        if (ranges[k] < 0 || ranges[k] >= kPicoRangeCount) {
            ErrorText = u"The voltage range of Channel ";
            ErrorText += kChannelLetters[k];
            ErrorText += u" must be 0 to 11";
            return false;
        }
    }
    if (TriggerSource < 0 || TriggerSource > 6)
        return Fail(u"The trigger source must be 0 (Ch A) to 6 (None)");
    if (sampleCount < 1)
        return Fail(u"The sample count must be 1 or more");

    // 1000 over the rate in kS/s gives the shortest interval in microseconds, so 125000 kS/s gives
    // 0.008 us. A rate of 0 makes the limit infinite, so every interval fails.
    const double minimumIntervalUs = 1000.0 / MaxSampleRateKSps;
    // Written as a negated comparison so that a NaN interval fails too.
    if (!(sampleIntervalUs >= minimumIntervalUs)) {
        ErrorText = u"The sample rate is too high for the PicoScope ";
        ErrorText += ModelName;
        ErrorText += u" ( The max sample rate is ";
        ErrorText += Engineering(double(MaxSampleRateKSps) * 1000);
        ErrorText += u" )";
        return false;
    }
    if (n > MaxChannels) {
        ErrorText = u"There are too many channels setup for the PicoScope ";
        ErrorText += ModelName;
        ErrorText += u" ( The max number of channels is ";
        ErrorText += MaxChannels;
        ErrorText += u" )";
        return false;
    }
    // Memory is shared among the captured channels using integer division: 131072 samples over 2
    // channels allow 65536 each, so a count of 100000 fails.
    if (MaxSamples / n < sampleCount) {
        ErrorText = u"Sample size too large for the PicoScope ";
        ErrorText += ModelName;
        ErrorText += u" ( The max number of samples for ";
        ErrorText += n;
        ErrorText += u" channel(s)  is ";
        ErrorText += Engineering(MaxSamples / n);
        ErrorText += u" )";
        return false;
    }
    return true;
}

// The buffers of the n channels captured (the others freed), and the streaming halves.
bool cqlmzyvPicoScope5000::SizeBuffers(int sampleCount, int n) {
    // SampleCount changes before any allocation, so a failure leaves it at the new value with the
    // buffers only partly sized.
    SampleCount = sampleCount;
    for (int k = 0; k < kChannels; ++k) {
        // Channels beyond n are freed, and a buffer that is already the right size is kept as it
        // is.
        if (k >= n) {
            Buffer[k].Clear();
        } else if (Buffer[k].GetCount() != SampleCount && !Buffer[k].SetSize(SampleCount, false)) {
            return Fail(kNoMemory);
        }
    }
    if (m_Streaming) {
        // Streaming restarts with half 0 filling and both halves empty, each half as long as one
        // full capture.
        HalfZeroFilling = true;
        HalfWriteIndex[0] = HalfWriteIndex[1] = 0;
        for (int h = 0; h < 2; ++h)
            if (!HalfA[h].SetSize(SampleCount, false) || !HalfB[h].SetSize(SampleCount, false))
                return Fail(kNoMemory);
    }
    return true;
}

// No equivalent-time sampling, then every channel the unit has: the first n on, with their
// coupling and range, the rest off.
bool cqlmzyvPicoScope5000::SetChannels(int n) {
    // Equivalent-time sampling is switched off before the channels are set.
    const PicoStatus ets = IsModel7() ? Call(m_Driver.ps5000SetEtsEx, UnitHandle, 0, int16_t(0), int16_t(0),
                                             static_cast<int32_t*>(nullptr))
                                      : Call(m_Driver.ps5000SetEts, UnitHandle, 0, int16_t(0), int16_t(0),
                                             static_cast<int32_t*>(nullptr));
    if (ets != kPicoOk)
        return Fail(u"ps5000SetEts function failed");
    static constexpr const char16_t* channelFailures[kChannels] = {
        u"ps5000SetChannel function failed for Channel A ", u"ps5000SetChannel function failed for Channel B",
        u"ps5000SetChannel function failed for Channel C", u"ps5000SetChannel function failed for Channel D"};
    const int ranges[kChannels] = {VoltageRangeA, VoltageRangeB, VoltageRangeC, VoltageRangeD};
    const int couplings[kChannels] = {CouplingA, CouplingB, CouplingC, CouplingD};
    for (int k = 0; k < kChannels; ++k) {
        // Channel A is always set. Later channels stop at the count the unit reported, so
        // MaxChannels 2 sets only A and B.
        if (k > 0 && MaxChannels <= k)
            break;
        const int16_t enabled = k < n ? 1 : 0;
        // A coupling setting of 0 is passed as 1, and any other setting as 0.
        const int16_t dc = couplings[k] == 0 ? 1 : 0;
        const PicoStatus result =
            IsModel7()
                ? Call(m_Driver.ps5000SetChannelEx, UnitHandle, int32_t(k), enabled, dc, ranges[k], 0, 0)
                : Call(m_Driver.ps5000SetChannel, UnitHandle, int32_t(k), enabled, dc, ranges[k]);
        if (result != kPicoOk)
            return Fail(channelFailures[k]);
    }
    return true;
}

// The timebase of the sample interval, and the sample period the unit reports for it.
bool cqlmzyvPicoScope5000::SetTimebase(int n, double sampleIntervalUs) {
    // Without the wrapper, PicoIntervalToTimebase turns the interval into a timebase. Timebase 0
    // is allowed for one channel only.
    if (!m_WrapperLoaded) {
        if (!PicoIntervalToTimebase(sampleIntervalUs, Timebase))
            return Fail(u"ps5000GetTimebase function failed");
        if (Timebase == 0 && n > 1)
            return Fail(u"1GHZ sampling not supportted for both channels");
    } else {
        const std::string model = ModelName.ToUtf8();
        // The wrapper takes the model name and the interval in nanoseconds, so 0.008 us becomes 8.
        if (m_Driver.CalcTimebase(model.c_str(), 1, sampleIntervalUs * 1000, &Timebase) != 0)
            return Fail(u"CalcTimebase function failed");
    }
    int32_t intervalNs = 0;
    int32_t maxSamples = 0;
    // Either way, the driver confirms the timebase for SampleCount samples and reports the
    // interval it will actually use.
    const PicoStatus timebase =
        IsModel7() ? Call(m_Driver.ps5000GetTimebaseEx, UnitHandle, Timebase, int32_t(SampleCount),
                          &intervalNs, int16_t(0), &maxSamples, uint16_t(0))
                   : Call(m_Driver.ps5000GetTimebase, UnitHandle, Timebase, int32_t(SampleCount), &intervalNs,
                          int16_t(0), &maxSamples, uint16_t(0));
    if (timebase != kPicoOk)
        return Fail(u"ps5000GetTimebase function failed");
    // The reported interval, not the requested one, becomes SamplePeriod: 8 ns gives 0.008 us.
    SamplePeriod = intervalNs * 0.001;
    return true;
}

// The trigger source's threshold and hysteresis in its own counts (the external and auxiliary
// inputs span 20 V), and the auto-trigger time.
bool cqlmzyvPicoScope5000::SetTriggerLevels(double triggerVolts, double hysteresisVolts) {
    const int source = TriggerSource;
    // Sources 0 to 3 are channels with their own scale, while 4 and 5 use a fixed 20 V over
    // kPicoMaxCount. CheckSettings has limited TriggerSource to 0 to 6, so the index is in range.
    const double sourceVoltsPerCount = source < 4 ? VoltsPerCount[source] : 20.0 / kPicoMaxCount;
    stPicoTriggerChannelProperties properties{};
    // The upper and lower thresholds are the same count, and the hysteresis cannot go below 0.
    properties.ThresholdUpper = ToCounts(triggerVolts, sourceVoltsPerCount, -kPicoMaxCount);
    properties.ThresholdLower = properties.ThresholdUpper;
    properties.Hysteresis = static_cast<uint16_t>(ToCounts(hysteresisVolts, sourceVoltsPerCount, 0));
    properties.Channel = source == 6 ? 4 : source;
    properties.ThresholdMode = 0;
    // Reset from the stored timeout on every Configure, so the capture-length growth applied later
    // does not accumulate.
    AutoTriggerMs = TriggerTimeOutMs;
    // Source 6 means no trigger: nothing is sent to the driver and the call succeeds.
    if (source != 6 && Call(m_Driver.ps5000SetTriggerChannelProperties, UnitHandle, &properties, int16_t(1),
                            int16_t(0), int32_t(AutoTriggerMs)) != kPicoOk)
        return Fail(u"Could not set trigger channel properties");
    return true;
}

// The trigger source's direction; every other input rising.
bool cqlmzyvPicoScope5000::SetTriggerDirections(int32_t direction) {
    const int source = TriggerSource;
    // With no trigger source, no directions are sent at all.
    if (source > 5)
        return true;
    int32_t d[6] = {kPicoDirectionRising, kPicoDirectionRising, kPicoDirectionRising,
                    kPicoDirectionRising, kPicoDirectionRising, kPicoDirectionRising};
    // Only the source gets the requested direction; indices 4 and 5 are the external and auxiliary
    // inputs.
    d[source] = direction;
    const PicoStatus result = IsModel7() ? Call(m_Driver.ps5000SetTriggerChannelDirectionsEx, UnitHandle,
                                                d[0], d[1], d[2], d[3], d[4], d[5])
                                         : Call(m_Driver.ps5000SetTriggerChannelDirections, UnitHandle, d[0],
                                                d[1], d[2], d[3], d[4], d[5]);
    if (result != kPicoOk)
        return Fail(u"ps5000SetTriggerChannelDirections function failed.");
    return true;
}

// The trigger conditions: the source, or with the pulse-width trigger the qualifier on the source
// (pulses longer than pulseWidthUs); with no source none, and no auto-trigger time.
bool cqlmzyvPicoScope5000::SetTriggerConditions(int32_t direction, double pulseWidthUs) {
    const int source = TriggerSource;
    stPicoTriggerConditions conditions{};
    // The pulse-width trigger applies only with a real source, so TriggerSpecialType 1 with source
    // 6 falls to the no-trigger branch.
    if (TriggerSpecialType == 1 && source != 6) {
        // The width in samples is the pulse width over the confirmed SamplePeriod, so 10 us at
        // 0.008 us gives 1250. Zero or NaN widths give 0, and widths beyond the 32-bit range
        // saturate.
        const double width = SamplePeriod > 0 ? pulseWidthUs / SamplePeriod : 0;
        const uint32_t widthSamples = !(width > 0)            ? 0u
                                      : width >= 4294967295.0 ? 0xFFFFFFFFu
                                                              : static_cast<uint32_t>(width);
        stPicoPwqConditions pwq{};
        int32_t* pwqSource[6] = {&pwq.ChannelA, &pwq.ChannelB, &pwq.ChannelC,
                                 &pwq.ChannelD, &pwq.External, &pwq.Aux};
        *pwqSource[source] = kPicoConditionTrue;
        const PicoStatus result =
            IsModel7() ? Call(m_Driver.ps5000SetPulseWidthQualifierEx, UnitHandle, &pwq, int16_t(1),
                              direction, widthSamples, uint32_t(0), kPicoPulseWidthGreaterThan)
                       : Call(m_Driver.ps5000SetPulseWidthQualifier, UnitHandle, &pwq, int16_t(1), direction,
                              widthSamples, uint32_t(0), kPicoPulseWidthGreaterThan);
        if (result != kPicoOk)
            return Fail(u"Could not set pulse width trigger qualifier");
        // The conditions then require only the qualifier, which is itself tied to the source.
        conditions.PulseWidthQualifier = kPicoConditionTrue;
    } else if (source != 6) {
        int32_t* conditionSource[6] = {&conditions.ChannelA, &conditions.ChannelB, &conditions.ChannelC,
                                       &conditions.ChannelD, &conditions.External, &conditions.Aux};
        *conditionSource[source] = kPicoConditionTrue;
    } else {
        // With no source the conditions go out all zero and AutoTriggerMs becomes 0, so
        // Configure's later growth starts from 0.
        AutoTriggerMs = 0;
    }
    // Sent in every case, so conditions from an earlier Configure are replaced.
    if (Call(m_Driver.ps5000SetTriggerChannelConditions, UnitHandle, &conditions, int16_t(1)) != kPicoOk)
        return Fail(u"Could not set trigger condition");
    return true;
}

// The buffers of the n channels captured, handed to the driver.
bool cqlmzyvPicoScope5000::SetDataBuffers(int n) {
    static constexpr const char16_t* bufferFailures[kChannels] = {
        u"ps5000SetDataBuffer function failed: Channel A", u"ps5000SetDataBuffer function failed: Channel B",
        u"ps5000SetDataBuffer function failed: Channel C", u"ps5000SetDataBuffer function failed: Channel D"};
    // Counts only the channels registered successfully; StartCapture re-registers just these.
    CapturedChannelCount = 0;
    for (int k = 0; k < n; ++k) {
        const PicoStatus result = IsModel7() ? Call(m_Driver.ps5000SetDataBufferEx, UnitHandle, int32_t(k),
                                                    Buffer[k].data, int32_t(SampleCount), 0)
                                             : Call(m_Driver.ps5000SetDataBuffer, UnitHandle, int32_t(k),
                                                    Buffer[k].data, int32_t(SampleCount));
        if (result != kPicoOk)
            return Fail(bufferFailures[k]);
        ++CapturedChannelCount;
    }
    return true;
}

// The worker thread, started once; false when the system cannot start it.
bool cqlmzyvPicoScope5000::StartWorkerThread() {
    // One thread serves all captures, so a later Configure finds it running and leaves it alone.
    if (m_Worker.joinable())
        return true;
    {
        std::lock_guard<std::mutex> lock(m_EventLock);
        // Set before the thread exists, so WorkerThread never starts by seeing a stop request.
        m_Running = true;
        m_EventSignalled = false;
    }
    try {
        m_Worker = std::thread(&cqlmzyvPicoScope5000::WorkerThread, this);
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> lock(m_EventLock);
        m_Running = false;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- capturing

bool cqlmzyvPicoScope5000::StartCapture(bool& disconnected) {
    disconnected = false;
    if (!m_DriverLoaded)
        return false;
    // Cleared before the capture starts, so a result from the previous capture is never taken for
    // this one.
    m_DataReady.store(false, std::memory_order_relaxed);
    m_CaptureFailed.store(false, std::memory_order_relaxed);
    // The pre-trigger part is TriggerPercentage of the capture: 100000 samples at 20 give 20000
    // before the trigger and 80000 after. NaN gives 0, and the count is held within 0 to
    // SampleCount.
    const double pre = std::trunc(double(SampleCount) * TriggerPercentage * 0.01);
    PreTriggerSamples = std::isnan(pre) ? 0 : static_cast<int>(std::clamp(pre, 0.0, double(SampleCount)));
    const int post = SampleCount - PreTriggerSamples;

    if (m_Streaming) {
        // The period came from whole nanoseconds; it is rounded back before the truncation
        // (4007 ns is 4.007 us, times 1000 gives 4006.9999999999995).
        uint32_t intervalNs =
            static_cast<uint32_t>(std::clamp(std::floor(SamplePeriod * 1000 + 1e-6), 0.0, 4294967295.0));
        // The driver streams into the buffers registered in Configure, and StreamingReady copies
        // from those buffers into the halves.
        if (Call(m_Driver.ps5000RunStreaming, UnitHandle, &intervalNs, kPicoUnitNs,
                 uint32_t(PreTriggerSamples), uint32_t(post), int16_t(0), uint32_t(1),
                 uint32_t(SampleCount)) != kPicoOk)
            return Fail(u"ps5000RunStreaming function failed");
        // Marks the driver buffers as in use, so FreeBuffers leaves them.
        m_StreamRunning = true;
        return true;
    }

    // Buffers released after the last capture are made again and handed to
    // the driver anew, so that it never writes into freed memory.
    static constexpr const char16_t* bufferFailures[kChannels] = {
        u"ps5000SetDataBuffer function failed: Channel A", u"ps5000SetDataBuffer function failed: Channel B",
        u"ps5000SetDataBuffer function failed: Channel C", u"ps5000SetDataBuffer function failed: Channel D"};
    // Only buffers whose size changed, such as those FreeBuffers cleared, are made again and
    // registered anew; the others keep their earlier registration.
    for (int k = 0; k < CapturedChannelCount; ++k) {
        if (Buffer[k].GetCount() == SampleCount)
            continue;
        if (!Buffer[k].SetSize(SampleCount, false))
            return Fail(kNoMemory);
        const PicoStatus result = IsModel7() ? Call(m_Driver.ps5000SetDataBufferEx, UnitHandle, int32_t(k),
                                                    Buffer[k].data, int32_t(SampleCount), 0)
                                             : Call(m_Driver.ps5000SetDataBuffer, UnitHandle, int32_t(k),
                                                    Buffer[k].data, int32_t(SampleCount));
        if (result != kPicoOk)
            return Fail(bufferFailures[k]);
    }

    {
        // The capture's parameters are copied for the callback under the lock, so FetchBlock works
        // from this snapshot even if the members change before the block arrives.
        std::lock_guard<std::mutex> lock(m_CallbackLock);
        m_Armed = true;
        m_CallbackError.Truncate(0);
        m_ArmedCapture.Handle = UnitHandle;
        m_ArmedCapture.Model7 = IsModel7();
        m_ArmedCapture.TriggerNone = TriggerSource == 6;
        m_ArmedCapture.SampleCount = SampleCount;
        m_ArmedCapture.PreTriggerSamples = PreTriggerSamples;
        m_ArmedCapture.SamplePeriod = SamplePeriod;
    }
    int32_t timeIndisposedMs = 0;
    PicoStatus result;
    if (IsModel7()) {
        // The early run is replaced by the second at once; should it finish first (a unit
        // already triggered) its call-back carries no object, so that it cannot take the
        // capture with the wrong pre-trigger length.
        const int early = PreTriggerSamples - 200;
        // The early run asks for 200 fewer pre-trigger samples than the real run, and its callback
        // parameter is null, so BlockReady ignores it.
        Call(m_Driver.ps5000RunBlockEx, UnitHandle, int32_t(early), int32_t(SampleCount - early), Timebase,
             int16_t(1), &timeIndisposedMs, uint16_t(0), &BlockReady, static_cast<void*>(nullptr));
        result =
            Call(m_Driver.ps5000RunBlockEx, UnitHandle, int32_t(PreTriggerSamples), int32_t(post), Timebase,
                 int16_t(1), &timeIndisposedMs, uint16_t(0), &BlockReady, static_cast<void*>(this));
    } else {
        // Other models run a single block, and BlockReady receives this object as its parameter.
        result =
            Call(m_Driver.ps5000RunBlock, UnitHandle, int32_t(PreTriggerSamples), int32_t(post), Timebase,
                 int16_t(1), &timeIndisposedMs, uint16_t(0), &BlockReady, static_cast<void*>(this));
    }
    if (result == kPicoOk)
        return true;
    // Disarmed so that a callback arriving despite the failure leaves the buffers alone.
    Disarm();
    // kPicoNotResponding is reported separately so the caller can reattach and rescan rather than
    // retry.
    if (result == kPicoNotResponding) {
        disconnected = true;
        return Fail(u"The Oscilliscope is no longer connected - please reattach and rescan");
    }
    return Fail(u"ps5000RunBlock run block function failed");
}

void MORVANE_CALL cqlmzyvPicoScope5000::BlockReady(int16_t, PicoStatus status, void* parameter) {
    // A null parameter, as the first of the two Ex runs passes, is ignored.
    if (parameter)
        static_cast<cqlmzyvPicoScope5000*>(parameter)->FetchBlock(status);
}

void cqlmzyvPicoScope5000::FetchBlock(PicoStatus status) {
    // The lock is held for the whole fetch, so Disarm and FreeBuffers wait until the buffers are
    // no longer being written.
    std::lock_guard<std::mutex> lock(m_CallbackLock);
    // A capture that was stopped, closed or never armed leaves the buffers alone.
    if (!m_Armed)
        return;
    // Cleared first, so each arming yields at most one fetch.
    m_Armed = false;
    const stArmedCapture& c = m_ArmedCapture;
    if (status != kPicoOk) {
        m_CallbackError = u"PicoScope capture failed.";
        m_CaptureFailed.store(true, std::memory_order_release);
        return;
    }
    // Without a trigger there is no offset, and the trigger time is marked invalid.
    if (!c.TriggerNone) {
        int64_t offset = 0;
        int32_t unit = kPicoUnitNs;
        const PicoStatus result =
            c.Model7 ? Call(m_Driver.ps5000GetTriggerTimeOffset64Ex, c.Handle, &offset, &unit, uint16_t(0))
                     : Call(m_Driver.ps5000GetTriggerTimeOffset64, c.Handle, &offset, &unit, uint16_t(0));
        if (result != kPicoOk)
            m_CallbackError = u"PicoScope GetTriggerTime function failed.";
        // These factors turn the offset's unit code into microseconds, and an unknown code leaves
        // the offset as it is. Code 2 multiplies by 0.001, so an offset of 500 becomes 0.5 us.
        static constexpr double toMicroseconds[6] = {0.000000001, 0.000001, 0.001, 1, 1000, 1000000};
        const double offsetUs = double(offset) * (unit >= 0 && unit <= 5 ? toMicroseconds[unit] : 1.0);
        // Gives the trigger's time from the start of the capture: 20000 pre-trigger samples at
        // 0.008 us make 160 us, and subtracting a 0.5 us offset gives 159.5 us. A failed offset
        // read records its error but does not stop the fetch.
        m_CallbackTriggerTime = c.PreTriggerSamples * c.SamplePeriod - offsetUs;
        m_CallbackTriggerTimeValid = 1;
    } else {
        m_CallbackTriggerTimeValid = 0;
    }
    // count goes in as the number of samples wanted; the values land in the buffers registered
    // with the driver.
    uint32_t count = static_cast<uint32_t>(c.SampleCount);
    int16_t overflow = 0;
    const PicoStatus result = c.Model7 ? Call(m_Driver.ps5000GetValuesEx, c.Handle, uint32_t(0), &count,
                                              uint32_t(0), int32_t(0), uint16_t(0), &overflow)
                                       : Call(m_Driver.ps5000GetValues, c.Handle, uint32_t(0), &count,
                                              uint32_t(0), int32_t(0), uint16_t(0), &overflow);
    if (result != kPicoOk) {
        m_CallbackError = u"PicoScope GetValues function failed.";
        m_CaptureFailed.store(true, std::memory_order_release);
        return;
    }
    // This release pairs with the acquire in IsDataReady, so the poller sees the buffers and the
    // trigger time written before it.
    m_DataReady.store(true, std::memory_order_release);
}

bool cqlmzyvPicoScope5000::SettleHalves() {
    // Half 0 fills while HalfZeroFilling is set, and half 1 fills otherwise.
    const int current = HalfZeroFilling ? 0 : 1;
    if (HalfWriteIndex[current] < SampleCount)
        return true;
    if (HalfWriteIndex[1 - current] != 0)
        return false; // both halves full: the completed one has not been taken yet
    // The filling half is full and FillWaveform has reset the other half's index to 0, so the
    // halves swap and the full one is offered. With SampleCount 1000 and half 0 at 1000, half 1
    // starts filling and FillWaveform reads half 0.
    HalfZeroFilling = !HalfZeroFilling;
    m_DataReady.store(true, std::memory_order_release);
    return true;
}

void MORVANE_CALL cqlmzyvPicoScope5000::StreamingReady(int16_t, int32_t sampleCount, uint32_t startIndex,
                                                       int16_t, uint32_t, int16_t, int16_t, void* parameter) {
    auto* self = static_cast<cqlmzyvPicoScope5000*>(parameter);
    // There is nothing to copy without the object, without samples or without a configured
    // capture.
    if (!self || sampleCount <= 0 || self->SampleCount <= 0)
        return;
    const cqlmDynamicArrayTemplate<short>& a = self->Buffer[0];
    const cqlmDynamicArrayTemplate<short>& b = self->Buffer[1];
    // never read beyond what the driver's buffer holds
    if (int64_t(startIndex) >= a.GetCount())
        return;
    // The count is cut to what Buffer[0] holds from startIndex onward.
    int remaining = static_cast<int>(std::min<int64_t>(sampleCount, a.GetCount() - int64_t(startIndex)));
    // Channel B is copied only when its buffer holds the whole range; otherwise half B keeps its
    // older samples.
    const bool withB = int64_t(startIndex) + remaining <= b.GetCount();
    int from = static_cast<int>(startIndex);
    while (remaining > 0) {
        if (!self->SettleHalves())
            return; // the consumer is late: these samples are dropped rather than overrunning a half
        const int h = self->HalfZeroFilling ? 0 : 1;
        // Halves not sized for SampleCount, as when Configure ran without streaming, stop the
        // copy.
        if (self->HalfA[h].GetCount() < self->SampleCount || self->HalfB[h].GetCount() < self->SampleCount)
            return;
        const int w = self->HalfWriteIndex[h];
        // A block is split where a half fills: with SampleCount 1000, a half at 900 and 250
        // samples arriving, 100 finish this half and the remaining 150 go to the next half after
        // the swap.
        const int k = std::min(remaining, self->SampleCount - w);
        std::copy(a.data + from, a.data + from + k, self->HalfA[h].data + w);
        if (withB)
            std::copy(b.data + from, b.data + from + k, self->HalfB[h].data + w);
        self->HalfWriteIndex[h] = w + k;
        from += k;
        remaining -= k;
        // Swaps as soon as the half fills, so the next chunk lands in the fresh half.
        if (self->HalfWriteIndex[h] == self->SampleCount)
            self->SettleHalves();
    }
}

bool cqlmzyvPicoScope5000::IsDataReady() {
    if (m_Streaming) {
        // A half read since the last call may let the halves swap before new data arrive.
        SettleHalves();
        // The driver delivers what has arrived through StreamingReady, with this object as the
        // parameter.
        if (Call(m_Driver.ps5000GetStreamingLatestValues, UnitHandle, &StreamingReady,
                 static_cast<void*>(this)) != kPicoOk)
            return Fail(u"ps5000GetStreamingLatestValues  function failed");
        return m_DataReady.load(std::memory_order_acquire);
    }
    // A failed block capture shows its callback message and reads as not ready.
    if (m_CaptureFailed.load(std::memory_order_acquire)) {
        ErrorText = m_CallbackError;
        return false;
    }
    if (!m_DataReady.load(std::memory_order_acquire))
        return false;
    // The trigger time is copied only once the data are ready, so it always belongs to the fetched
    // block.
    TriggerTime = m_CallbackTriggerTime;
    TriggerTimeValid = m_CallbackTriggerTimeValid;
    // An error from the trigger-time read is shown even though the data are ready.
    if (!m_CallbackError.IsEmpty())
        ErrorText = m_CallbackError;
    return true;
}

bool cqlmzyvPicoScope5000::FillWaveform(cqlmzyvWaveForm& trace, int channel) {
    const cqlmDynamicArrayTemplate<short>* source = nullptr;
    double scale = 0;
    int half = -1;
    if (m_Streaming) {
        // The half not being filled is read, so while half 0 fills, half 1 is read. Channel 0
        // reads half A, and any other channel reads half B with channel B's scale.
        half = HalfZeroFilling ? 1 : 0;
        source = channel == 0 ? &HalfA[half] : &HalfB[half];
        scale = VoltsPerCount[channel == 0 ? 0 : 1];
    } else if (channel >= 0 && channel < kChannels) {
        source = &Buffer[channel];
        scale = VoltsPerCount[channel];
    }
    // a channel that was not captured has no samples to give
    if (!source || SampleCount <= 0 || source->GetCount() < SampleCount)
        return Fail(kNoMemory);
    // SamplePeriod and the channel's volts per count go to the trace together with the samples.
    const bool loaded =
        trace.LoadFromRingBuffer(source->data, 0, SampleCount, SampleCount, SamplePeriod, scale);
    if (half >= 0) {
        // Emptying the half lets SettleHalves swap into it again. This happens even when loading
        // failed, so those samples are dropped.
        HalfWriteIndex[half] = 0;
        m_DataReady.store(false, std::memory_order_relaxed);
    }
    if (!loaded)
        return Fail(kNoMemory);
    return true;
}

void cqlmzyvPicoScope5000::FreeBuffers() {
    // Buffers the driver may still write into are kept.
    if (m_StreamRunning)
        return;
    // The lock waits out a FetchBlock that is still writing. An armed capture keeps its buffers,
    // and StartCapture makes cleared buffers again.
    std::lock_guard<std::mutex> lock(m_CallbackLock);
    if (m_Armed)
        return;
    for (auto& buffer : Buffer)
        buffer.Clear();
}

// ---------------------------------------------------------------- stopping

void cqlmzyvPicoScope5000::Disarm() {
    // Waits for a callback that is running, and turns away any later one.
    std::lock_guard<std::mutex> lock(m_CallbackLock);
    m_Armed = false;
}

void cqlmzyvPicoScope5000::EndWorkerThread() {
    // Nothing is done when no thread is running.
    if (!m_Worker.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_EventLock);
        // Both flags change under the lock before the notify, so the worker cannot miss the
        // wake-up.
        m_Running = false;
        m_EventSignalled = true;
    }
    m_Event.notify_all();
    // Blocks until the worker returns.
    m_Worker.join();
}

int cqlmzyvPicoScope5000::WorkerThread(cqlmzyvPicoScope5000* scope) {
    std::unique_lock<std::mutex> lock(scope->m_EventLock);
    for (;;) {
        // The predicate guards against spurious wake-ups. The thread only waits, and it ends once
        // m_Running is false.
        scope->m_Event.wait(lock, [scope] { return scope->m_EventSignalled; });
        scope->m_EventSignalled = false;
        if (!scope->m_Running)
            return 1;
    }
}

bool cqlmzyvPicoScope5000::Stop() {
    // The unit stays open; only the capture, any armed callback, streaming and the worker are
    // ended.
    if (IsUnitOpen())
        Call(m_Driver.ps5000Stop, UnitHandle);
    Disarm();
    m_StreamRunning = false;
    EndWorkerThread();
    return true;
}

bool cqlmzyvPicoScope5000::Close() {
    // The worker ends first, and the stop, disarm and close then follow in that order.
    EndWorkerThread();
    if (IsUnitOpen()) {
        // The driver stops first and a callback still running ends before
        // the unit goes and the buffers may be released.
        Call(m_Driver.ps5000Stop, UnitHandle);
        Disarm();
        Call(m_Driver.ps5000CloseUnit, UnitHandle);
    } else {
        Disarm();
    }
    m_StreamRunning = false;
    m_OpenComplete = false;
    // Handle 0 marks that no unit is open, and with m_OpenComplete false, Configure refuses until
    // the next open.
    UnitHandle = 0;
    return true;
}
