// Exports of the simulated oscilloscope driver library: the driver's entry
// points and the wrapper's, all served by one simulated unit.
#include "cqlmzyvSimulatedScope.h"

#include <type_traits>

// Gives each export C linkage, so dlsym finds it under its plain name, and default visibility, so
// it stays exported when the library is built with hidden symbols by default; the attribute syntax
// is the GCC and Clang form.
#define MORVANE_SIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// Every export forwards to the one object Instance() returns, so all callers and handles share the
// state of a single simulated unit.
cqlmzyvSimulatedScope& Unit() {
    return cqlmzyvSimulatedScope::Instance();
}
} // namespace

// The three pointers are passed on untouched; enumeration does not need the unit to be open.
MORVANE_SIM_EXPORT PicoStatus MORVANE_CALL ps5000EnumerateUnits(int16_t* count, int8_t* serials,
                                                                int16_t* serialLength) {
    return Unit().EnumerateUnits(count, serials, serialLength);
}

// The caller then polls ps5000OpenUnitProgress until it reports completion.
MORVANE_SIM_EXPORT PicoStatus MORVANE_CALL ps5000OpenUnitAsync(int16_t* status) {
    return Unit().OpenUnitAsync(status);
}

// The serial argument is dropped, so any serial opens the same unit as ps5000OpenUnitAsync.
MORVANE_SIM_EXPORT PicoStatus MORVANE_CALL ps5000OpenUnitAsyncEx(int16_t* status, int8_t*) {
    return Unit().OpenUnitAsync(status);
}

// Pass-through of the polling step that follows an asynchronous open; the handle it yields is the
// one every later call must pass.
MORVANE_SIM_EXPORT PicoStatus MORVANE_CALL ps5000OpenUnitProgress(int16_t* handle, int16_t* progress,
                                                                  int16_t* complete) {
    return Unit().OpenUnitProgress(handle, progress, complete);
}

MORVANE_SIM_EXPORT PicoStatus MORVANE_CALL ps5000SetHWMode(int16_t handle, int32_t mode) {
    return Unit().SetHWMode(handle, mode);
}

MORVANE_SIM_EXPORT PicoStatus MORVANE_CALL ps5000GetUnitInfo(int16_t handle, int8_t* text, int16_t textLength,
                                                             int16_t* requiredLength, uint32_t info) {
    return Unit().GetUnitInfo(handle, text, textLength, requiredLength, info);
}

// Cycles, interleave and the samplePicoseconds pointer are dropped, so that pointer is never
// written and the caller's value stays as it was.
MORVANE_SIM_EXPORT PicoStatus MORVANE_CALL ps5000SetEts(int16_t handle, int32_t mode, int16_t, int16_t,
                                                        int32_t*) {
    return Unit().SetEts(handle, mode);
}

// Same forwarding as ps5000SetEts; the Ex form has an identical table type.
MORVANE_SIM_EXPORT PicoStatus MORVANE_CALL ps5000SetEtsEx(int16_t handle, int32_t mode, int16_t, int16_t,
                                                          int32_t*) {
    return Unit().SetEts(handle, mode);
}

MORVANE_SIM_EXPORT PicoStatus MORVANE_CALL ps5000SetChannel(int16_t handle, int32_t channel, int16_t enabled,
                                                            int16_t dc, int32_t range) {
    return Unit().SetChannel(handle, channel, enabled, dc, range);
}

// The two reserved arguments are dropped, so this behaves exactly like ps5000SetChannel.
MORVANE_SIM_EXPORT PicoStatus MORVANE_CALL ps5000SetChannelEx(int16_t handle, int32_t channel,
                                                              int16_t enabled, int16_t dc, int32_t range,
                                                              int32_t, int32_t) {
    return Unit().SetChannel(handle, channel, enabled, dc, range);
}

// Oversample and segment are not passed on, so every segment index and oversample factor gets the
// same interval and maximum sample count.
MORVANE_SIM_EXPORT PicoStatus MORVANE_CALL ps5000GetTimebase(int16_t handle, uint32_t timebase,
                                                             int32_t sampleCount, int32_t* intervalNs,
                                                             int16_t, int32_t* maxSamples, uint16_t) {
    return Unit().GetTimebase(handle, timebase, sampleCount, intervalNs, maxSamples);
}

MORVANE_SIM_EXPORT PicoStatus MORVANE_CALL ps5000GetTimebaseEx(int16_t handle, uint32_t timebase,
                                                               int32_t sampleCount, int32_t* intervalNs,
                                                               int16_t, int32_t* maxSamples, uint16_t) {
    return Unit().GetTimebase(handle, timebase, sampleCount, intervalNs, maxSamples);
}

// The auxiliary-output flag is dropped; the table type's non-const pointer converts implicitly to
// the const pointer the scope takes.
MORVANE_SIM_EXPORT PicoStatus MORVANE_CALL
ps5000SetTriggerChannelProperties(int16_t handle, stPicoTriggerChannelProperties* properties, int16_t count,
                                  int16_t, int32_t autoTriggerMs) {
    return Unit().SetTriggerChannelProperties(handle, properties, count, autoTriggerMs);
}

MORVANE_SIM_EXPORT PicoStatus MORVANE_CALL ps5000SetTriggerChannelDirections(int16_t handle, int32_t a,
                                                                             int32_t b, int32_t c, int32_t d,
                                                                             int32_t external, int32_t aux) {
    // Gathers the six separate arguments in the order A, B, C, D, external, aux, the same order as
    // the scope's six-entry direction array; the array lives only for this call.
    const int32_t directions[6] = {a, b, c, d, external, aux};
    return Unit().SetTriggerChannelDirections(handle, directions);
}

MORVANE_SIM_EXPORT PicoStatus MORVANE_CALL ps5000SetTriggerChannelDirectionsEx(int16_t handle, int32_t a,
                                                                               int32_t b, int32_t c,
                                                                               int32_t d, int32_t external,
                                                                               int32_t aux) {
    const int32_t directions[6] = {a, b, c, d, external, aux};
    return Unit().SetTriggerChannelDirections(handle, directions);
}

// The upper pulse-width bound is not passed on, so only the lower bound reaches the scope.
MORVANE_SIM_EXPORT PicoStatus MORVANE_CALL ps5000SetPulseWidthQualifier(int16_t handle,
                                                                        stPicoPwqConditions* conditions,
                                                                        int16_t count, int32_t direction,
                                                                        uint32_t lower, uint32_t,
                                                                        int32_t type) {
    return Unit().SetPulseWidthQualifier(handle, conditions, count, direction, lower, type);
}

// Identical to ps5000SetPulseWidthQualifier, including the dropped upper bound.
MORVANE_SIM_EXPORT PicoStatus MORVANE_CALL ps5000SetPulseWidthQualifierEx(int16_t handle,
                                                                          stPicoPwqConditions* conditions,
                                                                          int16_t count, int32_t direction,
                                                                          uint32_t lower, uint32_t,
                                                                          int32_t type) {
    return Unit().SetPulseWidthQualifier(handle, conditions, count, direction, lower, type);
}

MORVANE_SIM_EXPORT PicoStatus MORVANE_CALL
ps5000SetTriggerChannelConditions(int16_t handle, stPicoTriggerConditions* conditions, int16_t count) {
    return Unit().SetTriggerChannelConditions(handle, conditions, count);
}

// The caller's buffer and its length go to the scope as a pointer and a count.
MORVANE_SIM_EXPORT PicoStatus MORVANE_CALL ps5000SetDataBuffer(int16_t handle, int32_t channel,
                                                               int16_t* buffer, int32_t length) {
    return Unit().SetDataBuffer(handle, channel, buffer, length);
}

// The reserved argument is dropped; otherwise this is ps5000SetDataBuffer.
MORVANE_SIM_EXPORT PicoStatus MORVANE_CALL ps5000SetDataBufferEx(int16_t handle, int32_t channel,
                                                                 int16_t* buffer, int32_t length, int32_t) {
    return Unit().SetDataBuffer(handle, channel, buffer, length);
}

// Oversample and segment are dropped; ready and parameter pass through unchanged for the capture
// to call back when it finishes.
MORVANE_SIM_EXPORT PicoStatus MORVANE_CALL ps5000RunBlock(int16_t handle, int32_t preTrigger,
                                                          int32_t postTrigger, uint32_t timebase, int16_t,
                                                          int32_t* timeIndisposedMs, uint16_t,
                                                          PicoBlockReady ready, void* parameter) {
    return Unit().RunBlock(handle, preTrigger, postTrigger, timebase, timeIndisposedMs, ready, parameter);
}

// Same as ps5000RunBlock; the two have one table type.
MORVANE_SIM_EXPORT PicoStatus MORVANE_CALL ps5000RunBlockEx(int16_t handle, int32_t preTrigger,
                                                            int32_t postTrigger, uint32_t timebase, int16_t,
                                                            int32_t* timeIndisposedMs, uint16_t,
                                                            PicoBlockReady ready, void* parameter) {
    return Unit().RunBlock(handle, preTrigger, postTrigger, timebase, timeIndisposedMs, ready, parameter);
}

// Pre-trigger, post-trigger, auto-stop and the downsampling ratio are dropped; only the interval
// pointer, its time unit and the overview buffer size reach the scope.
MORVANE_SIM_EXPORT PicoStatus MORVANE_CALL ps5000RunStreaming(int16_t handle, uint32_t* intervalNs,
                                                              int32_t timeUnits, uint32_t, uint32_t, int16_t,
                                                              uint32_t, uint32_t overviewBufferSize) {
    return Unit().RunStreaming(handle, intervalNs, timeUnits, overviewBufferSize);
}

// The scope hands the samples due since the previous poll to the ready callback.
MORVANE_SIM_EXPORT PicoStatus MORVANE_CALL ps5000GetStreamingLatestValues(int16_t handle,
                                                                          PicoStreamingReady ready,
                                                                          void* parameter) {
    return Unit().GetStreamingLatestValues(handle, ready, parameter);
}

// The segment argument is dropped, so every segment reports the same trigger offset.
MORVANE_SIM_EXPORT PicoStatus MORVANE_CALL ps5000GetTriggerTimeOffset64(int16_t handle, int64_t* time,
                                                                        int32_t* timeUnits, uint16_t) {
    return Unit().GetTriggerTimeOffset64(handle, time, timeUnits);
}

MORVANE_SIM_EXPORT PicoStatus MORVANE_CALL ps5000GetTriggerTimeOffset64Ex(int16_t handle, int64_t* time,
                                                                          int32_t* timeUnits, uint16_t) {
    return Unit().GetTriggerTimeOffset64(handle, time, timeUnits);
}

// Downsampling ratio, mode and segment are dropped, so every request is served as raw samples
// starting at start.
MORVANE_SIM_EXPORT PicoStatus MORVANE_CALL ps5000GetValues(int16_t handle, uint32_t start,
                                                           uint32_t* sampleCount, uint32_t, int32_t, uint16_t,
                                                           int16_t* overflow) {
    return Unit().GetValues(handle, start, sampleCount, overflow);
}

MORVANE_SIM_EXPORT PicoStatus MORVANE_CALL ps5000GetValuesEx(int16_t handle, uint32_t start,
                                                             uint32_t* sampleCount, uint32_t, int32_t,
                                                             uint16_t, int16_t* overflow) {
    return Unit().GetValues(handle, start, sampleCount, overflow);
}

// Forwards the stop request for whatever acquisition the shared unit is running.
MORVANE_SIM_EXPORT PicoStatus MORVANE_CALL ps5000Stop(int16_t handle) {
    return Unit().Stop(handle);
}

// Closing applies to the single shared unit; a later open goes through the same object again.
MORVANE_SIM_EXPORT PicoStatus MORVANE_CALL ps5000CloseUnit(int16_t handle) {
    return Unit().CloseUnit(handle);
}

// The model number and reserved argument are ignored and 0 is always returned, without touching
// the unit.
MORVANE_SIM_EXPORT int32_t MORVANE_CALL LoadPicoScope(int32_t, int32_t) {
    return 0;
}

// Fills the 58-byte packed record declared in the table header.
MORVANE_SIM_EXPORT int32_t MORVANE_CALL GetSpecifications(int16_t handle,
                                                          stPicoUnitSpecification* specification) {
    return Unit().GetSpecifications(handle, specification);
}

// The model name and reserved argument are dropped; the call goes to a static member, so it
// neither needs an open unit nor calls Instance().
MORVANE_SIM_EXPORT int32_t MORVANE_CALL CalcTimebase(const char*, int32_t, double intervalNs,
                                                     uint32_t* timebase) {
    return cqlmzyvSimulatedScope::CalcTimebase(intervalNs, timebase);
}

// Every export has exactly the type of its table entry.
#define MORVANE_SIM_CHECK_TYPE(name)                                                                         \
    static_assert(std::is_same_v<decltype(&name), name##_t>, #name " differs from its table entry");
// Expands to one static_assert per required, optional and wrapper entry. The build fails when any
// export's signature differs from its _t type, and also when an entry has no export here, because
// &name would then name nothing.
MORVANE_PICO_ALL_ENTRIES(MORVANE_SIM_CHECK_TYPE)
#undef MORVANE_SIM_CHECK_TYPE
