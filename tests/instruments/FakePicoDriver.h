// A driver table whose entries record every call and its arguments, for the
// capture engine's tests. One fake unit at a time (FakePicoDriver::Current).
#pragma once

#include "stPicoDriverTable.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct FakePicoCall {
    std::string Name;
    std::vector<int64_t> Args;
};

class FakePicoDriver {
public:
    FakePicoDriver();  // becomes Current
    ~FakePicoDriver(); // the previous one is Current again

    static FakePicoDriver* Current;

    // The table: every driver entry, and the wrapper's when asked.
    stPicoDriverTable Table(bool withWrapper) const;

    // --- behaviour
    std::map<std::string, PicoStatus> Results; // result of an entry by name; 0 when absent
    int PollsUntilComplete = 2;
    int16_t Handle = 1;
    std::string UnitInfo = "5203";
    stPicoUnitSpecification Specification{};
    int32_t IntervalNs = 8;
    int64_t TriggerOffset = 0;
    int32_t TriggerUnit = kPicoUnitNs;
    short FillValue[4] = {100, 200, 300, 400}; // what GetValues writes into each channel's buffer
    // Chunks GetStreamingLatestValues hands out, one per call: samples of
    // channel A are start + i, of channel B 1000 + start + i.
    std::vector<int32_t> StreamChunks;
    // When set, GetValues waits until Release() is called.
    bool HoldGetValues = false;

    // --- what was seen
    std::vector<FakePicoCall> Calls;
    stPicoTriggerChannelProperties Properties{};
    stPicoTriggerConditions Conditions{};
    stPicoPwqConditions Pwq{};
    int16_t* Buffers[4] = {nullptr, nullptr, nullptr, nullptr};
    int32_t BufferLengths[4] = {0, 0, 0, 0};
    PicoBlockReady Ready = nullptr;
    void* ReadyParameter = nullptr;
    std::vector<void*> ReadyParameters; // the parameter of every block run, in order
    uint32_t StreamPosition = 0;

    std::vector<FakePicoCall> CallsNamed(const std::string& name) const;
    size_t Count(const std::string& name) const { return CallsNamed(name).size(); }
    // Index of the first call of `name` in Calls, or -1.
    int IndexOf(const std::string& name) const;
    void ClearCalls();

    // Held GetValues: waits until it is entered, and lets it go on.
    void WaitUntilHeld();
    void Release();

    PicoStatus Record(const char* name, std::vector<int64_t> args);
    void EnterGetValues();
    int m_Polls = 0;

private:
    FakePicoDriver* m_Previous;
    mutable std::mutex m_Lock;
    std::condition_variable m_Changed;
    bool m_Held = false;
    bool m_Released = false;
};
