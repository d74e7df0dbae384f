// Entry points of the oscilloscope driver library and of the maker's wrapper
// library, called only through one table of function pointers.
//
// The table is filled by dlsym from the vendor's driver library, or from the
// simulated driver beside the executable; tests install a table of their own.
// Every driver operation takes the unit handle first and returns 0 on success.
#pragma once

#include <cstdint>

#ifndef MORVANE_CALL
// Calling convention of the exported driver and device functions.
#define MORVANE_CALL
#endif

using PicoStatus = uint32_t;

// Status codes the engine and the simulated driver rely on.
constexpr PicoStatus kPicoOk = 0;
constexpr PicoStatus kPicoNotFound = 3;      // no unit answered
constexpr PicoStatus kPicoNotResponding = 7; // the unit is gone
constexpr PicoStatus kPicoInvalidParameter = 13;
constexpr PicoStatus kPicoNoEntryPoint = 0x7FFF0001; // the bound library lacks the function

// Unit description record of the wrapper's GetSpecifications: 58 bytes,
// little-endian, fields packed without gaps.
#pragma pack(push, 1)
struct stPicoUnitSpecification {
    int16_t ChannelCount;
    char ModelName[32];
    int32_t MemoryKSamples; // memory in units of 1024 samples
    int32_t Reserved1;
    int32_t MaxSampleRateKSps; // kilo-samples per second
    int16_t Reserved2;
    int16_t Reserved3;
    int32_t Reserved4;
    int32_t Reserved5;
};
#pragma pack(pop)
static_assert(sizeof(stPicoUnitSpecification) == 58, "the wrapper's unit record is 58 packed bytes");

// One trigger channel's thresholds, in ADC counts.
struct stPicoTriggerChannelProperties {
    int16_t ThresholdUpper;
    int16_t ThresholdLower;
    uint16_t Hysteresis;
    int32_t Channel;       // 0-3 channels A-D, 4 external, 5 auxiliary
    int32_t ThresholdMode; // 0 level
};

// Trigger condition states.
constexpr int32_t kPicoConditionDontCare = 0;
constexpr int32_t kPicoConditionTrue = 1;
constexpr int32_t kPicoConditionFalse = 2;

struct stPicoTriggerConditions {
    int32_t ChannelA;
    int32_t ChannelB;
    int32_t ChannelC;
    int32_t ChannelD;
    int32_t External;
    int32_t Aux;
    int32_t PulseWidthQualifier;
};

struct stPicoPwqConditions {
    int32_t ChannelA;
    int32_t ChannelB;
    int32_t ChannelC;
    int32_t ChannelD;
    int32_t External;
    int32_t Aux;
};

// Trigger directions and pulse-width types.
constexpr int32_t kPicoDirectionRising = 2;
constexpr int32_t kPicoDirectionFalling = 3;
constexpr int32_t kPicoPulseWidthGreaterThan = 2;

// Time-unit codes of trigger offsets and streaming intervals.
constexpr int32_t kPicoUnitFs = 0;
constexpr int32_t kPicoUnitPs = 1;
constexpr int32_t kPicoUnitNs = 2;
constexpr int32_t kPicoUnitUs = 3;
constexpr int32_t kPicoUnitMs = 4;
constexpr int32_t kPicoUnitS = 5;

// Unit-information code of the model name.
constexpr uint32_t kPicoInfoVariant = 3;

// Full-scale ADC count and the input ranges: range index to full-scale volts.
constexpr int32_t kPicoMaxCount = 32512;
constexpr int kPicoRangeCount = 12;
inline double PicoRangeToVolts(int index) {
    static constexpr double volts[kPicoRangeCount] = {0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50};
    return index >= 0 && index < kPicoRangeCount ? volts[index] : 1.0;
}

// Timebase of a sample interval: 1 ns is timebase 0, 2 ns timebase 1, 4 ns
// timebase 2, and n x 8 ns timebase n + 2. The value is rounded by a billionth
// before it is truncated, so 104 ns (14.999999999999998 in binary) gives 15.
// False for an interval that is not a positive number.
inline bool PicoIntervalToTimebase(double intervalUs, uint32_t& timebase) {
    const double t = intervalUs * 0.000001 * 125000000 + 2;
    if (!(intervalUs > 0) || !(t < 4294967295.0)) {
        if (intervalUs > 0) { // finite and huge, or infinite: the slowest timebase there is
            timebase = 0xFFFFFFFFu;
            return true;
        }
        return false;
    }
    constexpr double kTolerance = 1e-9;
    if (t > 2.125 - kTolerance && t < 2.125 + kTolerance)
        timebase = 0;
    else if (t > 2.25 - kTolerance && t < 2.25 + kTolerance)
        timebase = 1;
    else
        timebase = static_cast<uint32_t>(t + kTolerance);
    return true;
}

// Sample interval of a timebase in nanoseconds (the inverse of the above).
inline double PicoTimebaseToNs(uint32_t timebase) {
    if (timebase < 3)
        return double(1u << timebase);
    return double(timebase - 2) * 8.0;
}

extern "C" {
typedef void(MORVANE_CALL* PicoBlockReady)(int16_t handle, PicoStatus status, void* parameter);
typedef void(MORVANE_CALL* PicoStreamingReady)(int16_t handle, int32_t sampleCount, uint32_t startIndex,
                                               int16_t overflow, uint32_t triggerAt, int16_t triggered,
                                               int16_t autoStop, void* parameter);
}

// The names of the table's entries, one X(name) each. Required entries must be
// exported by a driver library before it is used; optional ones (the variants
// of the model with its own forms, the hardware mode, unit enumeration and the
// three wrapper functions) may be missing and are never called when null.
#define MORVANE_PICO_REQUIRED_ENTRIES(X)                                                                     \
    X(ps5000OpenUnitAsync)                                                                                   \
    X(ps5000OpenUnitProgress)                                                                                \
    X(ps5000GetUnitInfo)                                                                                     \
    X(ps5000SetEts)                                                                                          \
    X(ps5000SetChannel)                                                                                      \
    X(ps5000GetTimebase)                                                                                     \
    X(ps5000SetTriggerChannelProperties)                                                                     \
    X(ps5000SetTriggerChannelDirections)                                                                     \
    X(ps5000SetPulseWidthQualifier)                                                                          \
    X(ps5000SetTriggerChannelConditions)                                                                     \
    X(ps5000SetDataBuffer)                                                                                   \
    X(ps5000RunBlock)                                                                                        \
    X(ps5000RunStreaming)                                                                                    \
    X(ps5000GetStreamingLatestValues)                                                                        \
    X(ps5000GetTriggerTimeOffset64)                                                                          \
    X(ps5000GetValues)                                                                                       \
    X(ps5000Stop)                                                                                            \
    X(ps5000CloseUnit)

#define MORVANE_PICO_OPTIONAL_DRIVER_ENTRIES(X)                                                              \
    X(ps5000EnumerateUnits)                                                                                  \
    X(ps5000SetHWMode)                                                                                       \
    X(ps5000OpenUnitAsyncEx)                                                                                 \
    X(ps5000SetEtsEx)                                                                                        \
    X(ps5000SetChannelEx)                                                                                    \
    X(ps5000GetTimebaseEx)                                                                                   \
    X(ps5000SetTriggerChannelDirectionsEx)                                                                   \
    X(ps5000SetPulseWidthQualifierEx)                                                                        \
    X(ps5000SetDataBufferEx)                                                                                 \
    X(ps5000RunBlockEx)                                                                                      \
    X(ps5000GetTriggerTimeOffset64Ex)                                                                        \
    X(ps5000GetValuesEx)

#define MORVANE_PICO_WRAPPER_ENTRIES(X)                                                                      \
    X(LoadPicoScope)                                                                                         \
    X(GetSpecifications)                                                                                     \
    X(CalcTimebase)

#define MORVANE_PICO_ALL_ENTRIES(X)                                                                          \
    MORVANE_PICO_REQUIRED_ENTRIES(X) MORVANE_PICO_OPTIONAL_DRIVER_ENTRIES(X) MORVANE_PICO_WRAPPER_ENTRIES(X)

// Function types, one per entry, named after it with the suffix _t.
extern "C" {
typedef PicoStatus(MORVANE_CALL* ps5000EnumerateUnits_t)(int16_t* count, int8_t* serials,
                                                         int16_t* serialLength);
typedef PicoStatus(MORVANE_CALL* ps5000OpenUnitAsync_t)(int16_t* status);
typedef PicoStatus(MORVANE_CALL* ps5000OpenUnitAsyncEx_t)(int16_t* status, int8_t* serial);
typedef PicoStatus(MORVANE_CALL* ps5000OpenUnitProgress_t)(int16_t* handle, int16_t* progress,
                                                           int16_t* complete);
typedef PicoStatus(MORVANE_CALL* ps5000SetHWMode_t)(int16_t handle, int32_t mode);
typedef PicoStatus(MORVANE_CALL* ps5000GetUnitInfo_t)(int16_t handle, int8_t* text, int16_t textLength,
                                                      int16_t* requiredLength, uint32_t info);
typedef PicoStatus(MORVANE_CALL* ps5000SetEts_t)(int16_t handle, int32_t mode, int16_t cycles,
                                                 int16_t interleave, int32_t* samplePicoseconds);
typedef ps5000SetEts_t ps5000SetEtsEx_t;
typedef PicoStatus(MORVANE_CALL* ps5000SetChannel_t)(int16_t handle, int32_t channel, int16_t enabled,
                                                     int16_t dc, int32_t range);
typedef PicoStatus(MORVANE_CALL* ps5000SetChannelEx_t)(int16_t handle, int32_t channel, int16_t enabled,
                                                       int16_t dc, int32_t range, int32_t reserved1,
                                                       int32_t reserved2);
typedef PicoStatus(MORVANE_CALL* ps5000GetTimebase_t)(int16_t handle, uint32_t timebase, int32_t sampleCount,
                                                      int32_t* intervalNs, int16_t oversample,
                                                      int32_t* maxSamples, uint16_t segment);
typedef ps5000GetTimebase_t ps5000GetTimebaseEx_t;
typedef PicoStatus(MORVANE_CALL* ps5000SetTriggerChannelProperties_t)(
    int16_t handle, stPicoTriggerChannelProperties* properties, int16_t count, int16_t auxOutputEnable,
    int32_t autoTriggerMs);
typedef PicoStatus(MORVANE_CALL* ps5000SetTriggerChannelDirections_t)(int16_t handle, int32_t a, int32_t b,
                                                                      int32_t c, int32_t d, int32_t external,
                                                                      int32_t aux);
typedef ps5000SetTriggerChannelDirections_t ps5000SetTriggerChannelDirectionsEx_t;
typedef PicoStatus(MORVANE_CALL* ps5000SetPulseWidthQualifier_t)(int16_t handle,
                                                                 stPicoPwqConditions* conditions,
                                                                 int16_t count, int32_t direction,
                                                                 uint32_t lower, uint32_t upper,
                                                                 int32_t type);
typedef ps5000SetPulseWidthQualifier_t ps5000SetPulseWidthQualifierEx_t;
typedef PicoStatus(MORVANE_CALL* ps5000SetTriggerChannelConditions_t)(int16_t handle,
                                                                      stPicoTriggerConditions* conditions,
                                                                      int16_t count);
typedef PicoStatus(MORVANE_CALL* ps5000SetDataBuffer_t)(int16_t handle, int32_t channel, int16_t* buffer,
                                                        int32_t length);
typedef PicoStatus(MORVANE_CALL* ps5000SetDataBufferEx_t)(int16_t handle, int32_t channel, int16_t* buffer,
                                                          int32_t length, int32_t reserved);
typedef PicoStatus(MORVANE_CALL* ps5000RunBlock_t)(int16_t handle, int32_t preTrigger, int32_t postTrigger,
                                                   uint32_t timebase, int16_t oversample,
                                                   int32_t* timeIndisposedMs, uint16_t segment,
                                                   PicoBlockReady ready, void* parameter);
typedef ps5000RunBlock_t ps5000RunBlockEx_t;
typedef PicoStatus(MORVANE_CALL* ps5000RunStreaming_t)(int16_t handle, uint32_t* intervalNs,
                                                       int32_t timeUnits, uint32_t preTrigger,
                                                       uint32_t postTrigger, int16_t autoStop,
                                                       uint32_t downSampleRatio, uint32_t overviewBufferSize);
typedef PicoStatus(MORVANE_CALL* ps5000GetStreamingLatestValues_t)(int16_t handle, PicoStreamingReady ready,
                                                                   void* parameter);
typedef PicoStatus(MORVANE_CALL* ps5000GetTriggerTimeOffset64_t)(int16_t handle, int64_t* time,
                                                                 int32_t* timeUnits, uint16_t segment);
typedef ps5000GetTriggerTimeOffset64_t ps5000GetTriggerTimeOffset64Ex_t;
typedef PicoStatus(MORVANE_CALL* ps5000GetValues_t)(int16_t handle, uint32_t start, uint32_t* sampleCount,
                                                    uint32_t downSampleRatio, int32_t downSampleMode,
                                                    uint16_t segment, int16_t* overflow);
typedef ps5000GetValues_t ps5000GetValuesEx_t;
typedef PicoStatus(MORVANE_CALL* ps5000Stop_t)(int16_t handle);
typedef PicoStatus(MORVANE_CALL* ps5000CloseUnit_t)(int16_t handle);

typedef int32_t(MORVANE_CALL* LoadPicoScope_t)(int32_t modelNumber, int32_t reserved);
typedef int32_t(MORVANE_CALL* GetSpecifications_t)(int16_t handle, stPicoUnitSpecification* specification);
typedef int32_t(MORVANE_CALL* CalcTimebase_t)(const char* modelName, int32_t reserved, double intervalNs,
                                              uint32_t* timebase);
}

// The table itself: one pointer per entry, null when not bound.
struct stPicoDriverTable {
#define MORVANE_PICO_TABLE_FIELD(name) name##_t name = nullptr;
    MORVANE_PICO_ALL_ENTRIES(MORVANE_PICO_TABLE_FIELD)
#undef MORVANE_PICO_TABLE_FIELD

    // True when every required driver entry is bound.
    bool HasDriver() const {
        bool all = true;
#define MORVANE_PICO_CHECK_FIELD(name) all = all && name != nullptr;
        MORVANE_PICO_REQUIRED_ENTRIES(MORVANE_PICO_CHECK_FIELD)
#undef MORVANE_PICO_CHECK_FIELD
        return all;
    }
    // True when the wrapper's unit description and timebase calculation are bound.
    bool HasWrapper() const {
        return GetSpecifications != nullptr && CalcTimebase != nullptr;
    }
};
