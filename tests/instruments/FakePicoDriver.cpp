/*
 * Stands in for the oscilloscope driver during capture-engine tests. Each free function below
 * records its entry name and arguments through Record on the current fake, writes back values the
 * test configured, and returns the status Record looks up. Table hands these functions to the
 * engine as its driver table. Construction makes a fake Current and destruction restores the
 * previous one, so fakes nest like a stack. One mutex guards Calls and the handshake by which
 * EnterGetValues holds a GetValues call until the test's WaitUntilHeld has seen it and Release
 * lets it go on.
 */
#include "FakePicoDriver.h"

#include <algorithm>
#include <cmath>
#include <cstring>

FakePicoDriver* FakePicoDriver::Current = nullptr;

namespace {

// Every entry reaches its fake through this, so a FakePicoDriver must be alive whenever the engine
// calls the table.
FakePicoDriver& F() {
    return *FakePicoDriver::Current;
}
int64_t P(const void* p) {
    return p ? 1 : 0;
} // pointers are recorded as present (1) or null (0)

// count and length are recorded as the values they point to, or -1 when null; nothing is written
// back, so the caller's count is left as it was.
PicoStatus EnumerateUnits(int16_t* count, int8_t* serials, int16_t* length) {
    return F().Record("ps5000EnumerateUnits", {count ? *count : -1, P(serials), length ? *length : -1});
}
// The status is written before Record, so it is set even when Results makes the call fail.
PicoStatus OpenUnitAsync(int16_t* status) {
    if (status)
        *status = 1;
    return F().Record("ps5000OpenUnitAsync", {P(status)});
}
PicoStatus OpenUnitAsyncEx(int16_t* status, int8_t* serial) {
    if (status)
        *status = 1;
    return F().Record("ps5000OpenUnitAsyncEx", {P(status), P(serial)});
}
PicoStatus OpenUnitProgress(int16_t* handle, int16_t* progress, int16_t* complete) {
    FakePicoDriver& f = F();
    // Polls are counted across every call on this fake. With PollsUntilComplete 2, the first call
    // reports handle 0, progress 50 and not complete; the second reports Handle, 100 and complete.
    // All three pointers must be non-null.
    const bool done = ++f.m_Polls >= f.PollsUntilComplete;
    *handle = done ? f.Handle : 0;
    *progress = done ? 100 : 50;
    *complete = done ? 1 : 0;
    return f.Record("ps5000OpenUnitProgress", {});
}
PicoStatus SetHWMode(int16_t handle, int32_t mode) {
    return F().Record("ps5000SetHWMode", {handle, mode});
}
PicoStatus GetUnitInfo(int16_t handle, int8_t* text, int16_t length, int16_t* required, uint32_t info) {
    const std::string& s = F().UnitInfo;
    if (text && length > 0) {
        // The text is cut to fit length with its terminator: UnitInfo "5203" and length 3 give
        // "52". required still reports the full size, 5. The same text comes back for any info
        // selector.
        const size_t n = std::min(s.size(), size_t(length - 1));
        std::memcpy(text, s.data(), n);
        text[n] = 0;
    }
    if (required)
        *required = int16_t(s.size() + 1);
    return F().Record("ps5000GetUnitInfo", {handle, length, info});
}
PicoStatus SetEts(int16_t handle, int32_t mode, int16_t cycles, int16_t interleave, int32_t* ps) {
    return F().Record("ps5000SetEts", {handle, mode, cycles, interleave, P(ps)});
}
PicoStatus SetEtsEx(int16_t handle, int32_t mode, int16_t cycles, int16_t interleave, int32_t* ps) {
    return F().Record("ps5000SetEtsEx", {handle, mode, cycles, interleave, P(ps)});
}
PicoStatus SetChannel(int16_t handle, int32_t channel, int16_t enabled, int16_t dc, int32_t range) {
    return F().Record("ps5000SetChannel", {handle, channel, enabled, dc, range});
}
PicoStatus SetChannelEx(int16_t handle, int32_t channel, int16_t enabled, int16_t dc, int32_t range,
                        int32_t r1, int32_t r2) {
    return F().Record("ps5000SetChannelEx", {handle, channel, enabled, dc, range, r1, r2});
}
PicoStatus GetTimebase(int16_t handle, uint32_t timebase, int32_t count, int32_t* intervalNs,
                       int16_t oversample, int32_t* maxSamples, uint16_t segment) {
    // The interval is IntervalNs whatever timebase is asked for, and maxSamples is always 1 << 24
    // (16777216).
    if (intervalNs)
        *intervalNs = F().IntervalNs;
    if (maxSamples)
        *maxSamples = 1 << 24;
    return F().Record("ps5000GetTimebase", {handle, timebase, count, oversample, segment});
}
PicoStatus GetTimebaseEx(int16_t handle, uint32_t timebase, int32_t count, int32_t* intervalNs,
                         int16_t oversample, int32_t* maxSamples, uint16_t segment) {
    if (intervalNs)
        *intervalNs = F().IntervalNs;
    if (maxSamples)
        *maxSamples = 1 << 24;
    return F().Record("ps5000GetTimebaseEx", {handle, timebase, count, oversample, segment});
}
PicoStatus SetTriggerChannelProperties(int16_t handle, stPicoTriggerChannelProperties* properties,
                                       int16_t count, int16_t aux, int32_t autoMs) {
    // Only the first element is kept, whatever count says; the same holds for the qualifier and
    // condition setters below.
    if (properties)
        F().Properties = *properties;
    return F().Record("ps5000SetTriggerChannelProperties", {handle, count, aux, autoMs});
}
PicoStatus SetTriggerChannelDirections(int16_t handle, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e,
                                       int32_t x) {
    return F().Record("ps5000SetTriggerChannelDirections", {handle, a, b, c, d, e, x});
}
PicoStatus SetTriggerChannelDirectionsEx(int16_t handle, int32_t a, int32_t b, int32_t c, int32_t d,
                                         int32_t e, int32_t x) {
    return F().Record("ps5000SetTriggerChannelDirectionsEx", {handle, a, b, c, d, e, x});
}
PicoStatus SetPulseWidthQualifier(int16_t handle, stPicoPwqConditions* conditions, int16_t count,
                                  int32_t direction, uint32_t lower, uint32_t upper, int32_t type) {
    if (conditions)
        F().Pwq = *conditions;
    return F().Record("ps5000SetPulseWidthQualifier", {handle, count, direction, lower, upper, type});
}
PicoStatus SetPulseWidthQualifierEx(int16_t handle, stPicoPwqConditions* conditions, int16_t count,
                                    int32_t direction, uint32_t lower, uint32_t upper, int32_t type) {
    if (conditions)
        F().Pwq = *conditions;
    return F().Record("ps5000SetPulseWidthQualifierEx", {handle, count, direction, lower, upper, type});
}
PicoStatus SetTriggerChannelConditions(int16_t handle, stPicoTriggerConditions* conditions, int16_t count) {
    if (conditions)
        F().Conditions = *conditions;
    return F().Record("ps5000SetTriggerChannelConditions", {handle, count});
}
PicoStatus SetDataBuffer(int16_t handle, int32_t channel, int16_t* buffer, int32_t length) {
    // Only channels 0 to 3 are stored; others are recorded but ignored. The pointer is kept, not
    // owned: later FillValues and streaming calls write through it, so the buffer must outlive
    // them.
    if (channel >= 0 && channel < 4) {
        F().Buffers[channel] = buffer;
        F().BufferLengths[channel] = length;
    }
    return F().Record("ps5000SetDataBuffer", {handle, channel, P(buffer), length});
}
PicoStatus SetDataBufferEx(int16_t handle, int32_t channel, int16_t* buffer, int32_t length,
                           int32_t reserved) {
    if (channel >= 0 && channel < 4) {
        F().Buffers[channel] = buffer;
        F().BufferLengths[channel] = length;
    }
    return F().Record("ps5000SetDataBufferEx", {handle, channel, P(buffer), length, reserved});
}
PicoStatus RunBlock(int16_t handle, int32_t pre, int32_t post, uint32_t timebase, int16_t oversample,
                    int32_t* indisposed, uint16_t segment, PicoBlockReady ready, void* parameter) {
    // The callback is stored, not called here; ReadyParameters keeps every run's parameter until
    // ClearCalls.
    F().Ready = ready;
    F().ReadyParameter = parameter;
    F().ReadyParameters.push_back(parameter);
    return F().Record("ps5000RunBlock", {handle, pre, post, timebase, oversample, P(indisposed), segment});
}
PicoStatus RunBlockEx(int16_t handle, int32_t pre, int32_t post, uint32_t timebase, int16_t oversample,
                      int32_t* indisposed, uint16_t segment, PicoBlockReady ready, void* parameter) {
    F().Ready = ready;
    F().ReadyParameter = parameter;
    F().ReadyParameters.push_back(parameter);
    return F().Record("ps5000RunBlockEx", {handle, pre, post, timebase, oversample, P(indisposed), segment});
}
PicoStatus RunStreaming(int16_t handle, uint32_t* interval, int32_t units, uint32_t pre, uint32_t post,
                        int16_t autoStop, uint32_t ratio, uint32_t overview) {
    // Each streaming run starts its ring at buffer index 0.
    F().StreamPosition = 0;
    return F().Record("ps5000RunStreaming",
                      {handle, interval ? *interval : -1, units, pre, post, autoStop, ratio, overview});
}
PicoStatus GetStreamingLatestValues(int16_t handle, PicoStreamingReady ready, void* parameter) {
    FakePicoDriver& f = F();
    const PicoStatus result = f.Record("ps5000GetStreamingLatestValues", {handle});
    // A failure set in Results, or no queued chunk, means no data and no callback, though the call
    // is still recorded.
    if (result != kPicoOk || f.StreamChunks.empty())
        return result;
    const int32_t n = f.StreamChunks.front();
    f.StreamChunks.erase(f.StreamChunks.begin());
    // The chunk lands in the driver's buffers at the ring position.
    const uint32_t start = f.StreamPosition;
    // Samples past a buffer's length are dropped, not wrapped. With length 10, position 8 and a
    // chunk of 5, channel A gets 8 and 9 at indices 8 and 9 and channel B gets 1008 and 1009.
    for (int32_t i = 0; i < n; ++i) {
        if (f.Buffers[0] && int32_t(start) + i < f.BufferLengths[0])
            f.Buffers[0][start + i] = int16_t(start + i);
        if (f.Buffers[1] && int32_t(start) + i < f.BufferLengths[1])
            f.Buffers[1][start + i] = int16_t(1000 + start + i);
    }
    // The ring position follows channel A's length only: in the example above it becomes (8 + 5) %
    // 10 = 3; with no channel A buffer it stays 0.
    f.StreamPosition = f.BufferLengths[0] > 0 ? (start + uint32_t(n)) % uint32_t(f.BufferLengths[0]) : 0;
    // The callback receives the chunk size and its start index; the remaining arguments are zero.
    ready(handle, n, start, 0, 0, 0, 0, parameter);
    return result;
}
// Both pointers must be non-null; they are written before Record, so even a failing call reports
// the configured offset and unit.
PicoStatus GetTriggerTimeOffset64(int16_t handle, int64_t* time, int32_t* units, uint16_t segment) {
    *time = F().TriggerOffset;
    *units = F().TriggerUnit;
    return F().Record("ps5000GetTriggerTimeOffset64", {handle, segment});
}
PicoStatus GetTriggerTimeOffset64Ex(int16_t handle, int64_t* time, int32_t* units, uint16_t segment) {
    *time = F().TriggerOffset;
    *units = F().TriggerUnit;
    return F().Record("ps5000GetTriggerTimeOffset64Ex", {handle, segment});
}
PicoStatus FillValues(const char* name, int16_t handle, uint32_t start, uint32_t* count, uint32_t ratio,
                      int32_t mode, uint16_t segment, int16_t* overflow) {
    FakePicoDriver& f = F();
    // A held call blocks before it is recorded, so it does not appear in Calls until Release.
    f.EnterGetValues();
    const PicoStatus result =
        f.Record(name, {handle, start, count ? *count : -1, ratio, mode, segment, P(overflow)});
    // On success each channel buffer gets FillValue in its first min(length, count) entries; start
    // is ignored. count 5 over a buffer of 3 fills 3.
    if (result == kPicoOk && count)
        for (int c = 0; c < 4; ++c)
            for (int32_t i = 0; f.Buffers[c] && i < f.BufferLengths[c] && uint32_t(i) < *count; ++i)
                f.Buffers[c][i] = f.FillValue[c];
    return result;
}
PicoStatus GetValues(int16_t handle, uint32_t start, uint32_t* count, uint32_t ratio, int32_t mode,
                     uint16_t segment, int16_t* overflow) {
    return FillValues("ps5000GetValues", handle, start, count, ratio, mode, segment, overflow);
}
PicoStatus GetValuesEx(int16_t handle, uint32_t start, uint32_t* count, uint32_t ratio, int32_t mode,
                       uint16_t segment, int16_t* overflow) {
    return FillValues("ps5000GetValuesEx", handle, start, count, ratio, mode, segment, overflow);
}
PicoStatus Stop(int16_t handle) {
    return F().Record("ps5000Stop", {handle});
}
PicoStatus CloseUnit(int16_t handle) {
    return F().Record("ps5000CloseUnit", {handle});
}

int32_t LoadPicoScope(int32_t model, int32_t reserved) {
    return int32_t(F().Record("LoadPicoScope", {model, reserved}));
}
int32_t GetSpecifications(int16_t handle, stPicoUnitSpecification* specification) {
    *specification = F().Specification;
    return int32_t(F().Record("GetSpecifications", {handle}));
}
// The timebase is always 77. The model name is recorded as its length and the interval in
// picoseconds, rounded: 8.0 ns gives 8000.
int32_t CalcTimebase(const char* model, int32_t reserved, double intervalNs, uint32_t* timebase) {
    *timebase = 77;
    return int32_t(F().Record(
        "CalcTimebase", {int64_t(std::strlen(model)), reserved, int64_t(std::llround(intervalNs * 1000))}));
}

} // namespace

// The specification is independent of UnitInfo, so the two may name different models.
FakePicoDriver::FakePicoDriver() : m_Previous(Current) {
    Current = this;
    Specification.ChannelCount = 4;
    std::strcpy(Specification.ModelName, "5444B");
    Specification.MemoryKSamples = 1024;
    Specification.MaxSampleRateKSps = 1000000;
}

FakePicoDriver::~FakePicoDriver() {
    Current = m_Previous;
}

stPicoDriverTable FakePicoDriver::Table(bool withWrapper) const {
    stPicoDriverTable t;
    t.ps5000EnumerateUnits = EnumerateUnits;
    t.ps5000OpenUnitAsync = OpenUnitAsync;
    t.ps5000OpenUnitAsyncEx = OpenUnitAsyncEx;
    t.ps5000OpenUnitProgress = OpenUnitProgress;
    t.ps5000SetHWMode = SetHWMode;
    t.ps5000GetUnitInfo = GetUnitInfo;
    t.ps5000SetEts = SetEts;
    t.ps5000SetEtsEx = SetEtsEx;
    t.ps5000SetChannel = SetChannel;
    t.ps5000SetChannelEx = SetChannelEx;
    t.ps5000GetTimebase = GetTimebase;
    t.ps5000GetTimebaseEx = GetTimebaseEx;
    t.ps5000SetTriggerChannelProperties = SetTriggerChannelProperties;
    t.ps5000SetTriggerChannelDirections = SetTriggerChannelDirections;
    t.ps5000SetTriggerChannelDirectionsEx = SetTriggerChannelDirectionsEx;
    t.ps5000SetPulseWidthQualifier = SetPulseWidthQualifier;
    t.ps5000SetPulseWidthQualifierEx = SetPulseWidthQualifierEx;
    t.ps5000SetTriggerChannelConditions = SetTriggerChannelConditions;
    t.ps5000SetDataBuffer = SetDataBuffer;
    t.ps5000SetDataBufferEx = SetDataBufferEx;
    t.ps5000RunBlock = RunBlock;
    t.ps5000RunBlockEx = RunBlockEx;
    t.ps5000RunStreaming = RunStreaming;
    t.ps5000GetStreamingLatestValues = GetStreamingLatestValues;
    t.ps5000GetTriggerTimeOffset64 = GetTriggerTimeOffset64;
    t.ps5000GetTriggerTimeOffset64Ex = GetTriggerTimeOffset64Ex;
    t.ps5000GetValues = GetValues;
    t.ps5000GetValuesEx = GetValuesEx;
    t.ps5000Stop = Stop;
    t.ps5000CloseUnit = CloseUnit;
    // Without the wrapper, the three wrapper entries are not assigned here.
    if (withWrapper) {
        t.LoadPicoScope = LoadPicoScope;
        t.GetSpecifications = GetSpecifications;
        t.CalcTimebase = CalcTimebase;
    }
    return t;
}

// A Results entry makes every call of that name return it while still being recorded; other names
// return kPicoOk.
PicoStatus FakePicoDriver::Record(const char* name, std::vector<int64_t> args) {
    std::lock_guard<std::mutex> lock(m_Lock);
    Calls.push_back({name, std::move(args)});
    const auto it = Results.find(name);
    return it == Results.end() ? kPicoOk : it->second;
}

// Copies are returned so a test can inspect them without holding the lock while engine threads
// keep recording.
std::vector<FakePicoCall> FakePicoDriver::CallsNamed(const std::string& name) const {
    std::lock_guard<std::mutex> lock(m_Lock);
    std::vector<FakePicoCall> out;
    for (const FakePicoCall& c : Calls)
        if (c.Name == name)
            out.push_back(c);
    return out;
}

int FakePicoDriver::IndexOf(const std::string& name) const {
    std::lock_guard<std::mutex> lock(m_Lock);
    for (size_t i = 0; i < Calls.size(); ++i)
        if (Calls[i].Name == name)
            return int(i);
    return -1;
}

// Only the call log and block-run parameters are cleared; polls, Results, buffers, chunks and the
// hold flags stay.
void FakePicoDriver::ClearCalls() {
    std::lock_guard<std::mutex> lock(m_Lock);
    Calls.clear();
    ReadyParameters.clear();
}

// m_Held and m_Released are never reset, so after one Release every later held GetValues passes
// straight through.
void FakePicoDriver::EnterGetValues() {
    std::unique_lock<std::mutex> lock(m_Lock);
    if (!HoldGetValues)
        return;
    m_Held = true;
    m_Changed.notify_all();
    m_Changed.wait(lock, [this] { return m_Released; });
}

// Returns at once if a GetValues call has already been held on this fake.
void FakePicoDriver::WaitUntilHeld() {
    std::unique_lock<std::mutex> lock(m_Lock);
    m_Changed.wait(lock, [this] { return m_Held; });
}

// Releasing before any call is held is allowed: the next held call then does not wait.
void FakePicoDriver::Release() {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Released = true;
    m_Changed.notify_all();
}
