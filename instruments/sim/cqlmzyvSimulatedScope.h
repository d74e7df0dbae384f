// The simulated oscilloscope unit behind the simulated driver library. It
// behaves like a four-channel unit: opening takes a few progress polls, a
// block capture runs on its own thread for the capture's duration and then
// calls back, and streaming hands out the samples due since the last poll.
#pragma once

#include "../stPicoDriverTable.h"
#include "cqlmzyvSimulatedTraffic.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class cqlmzyvSimulatedScope {
public:
    static constexpr int kChannels = 4;
    static constexpr int16_t kHandle = 1;
    static constexpr int kOpenPolls = 3;
    static constexpr int32_t kMemoryKSamples = 131072; // 128 Mi samples shared by the enabled channels
    static constexpr int32_t kMaxRateKSps = 1000000;   // 1 GS/s, one channel only
    static constexpr const char* kModelName = "SIM5000";

    cqlmzyvSimulatedScope();
    virtual ~cqlmzyvSimulatedScope();

    static cqlmzyvSimulatedScope& Instance();

    PicoStatus EnumerateUnits(int16_t* count, int8_t* serials, int16_t* serialLength);
    PicoStatus OpenUnitAsync(int16_t* status);
    PicoStatus OpenUnitProgress(int16_t* handle, int16_t* progress, int16_t* complete);
    PicoStatus SetHWMode(int16_t handle, int32_t mode);
    PicoStatus GetUnitInfo(int16_t handle, int8_t* text, int16_t textLength, int16_t* requiredLength,
                           uint32_t info);
    PicoStatus SetEts(int16_t handle, int32_t mode);
    PicoStatus SetChannel(int16_t handle, int32_t channel, int16_t enabled, int16_t dc, int32_t range);
    PicoStatus GetTimebase(int16_t handle, uint32_t timebase, int32_t sampleCount, int32_t* intervalNs,
                           int32_t* maxSamples);
    PicoStatus SetTriggerChannelProperties(int16_t handle, const stPicoTriggerChannelProperties* properties,
                                           int16_t count, int32_t autoTriggerMs);
    PicoStatus SetTriggerChannelDirections(int16_t handle, const int32_t directions[6]);
    PicoStatus SetPulseWidthQualifier(int16_t handle, const stPicoPwqConditions* conditions, int16_t count,
                                      int32_t direction, uint32_t lower, int32_t type);
    PicoStatus SetTriggerChannelConditions(int16_t handle, const stPicoTriggerConditions* conditions,
                                           int16_t count);
    PicoStatus SetDataBuffer(int16_t handle, int32_t channel, int16_t* buffer, int32_t length);
    PicoStatus RunBlock(int16_t handle, int32_t preTrigger, int32_t postTrigger, uint32_t timebase,
                        int32_t* timeIndisposedMs, PicoBlockReady ready, void* parameter);
    PicoStatus RunStreaming(int16_t handle, uint32_t* intervalNs, int32_t timeUnits,
                            uint32_t overviewBufferSize);
    PicoStatus GetStreamingLatestValues(int16_t handle, PicoStreamingReady ready, void* parameter);
    PicoStatus GetTriggerTimeOffset64(int16_t handle, int64_t* time, int32_t* timeUnits);
    PicoStatus GetValues(int16_t handle, uint32_t start, uint32_t* sampleCount, int16_t* overflow);
    PicoStatus Stop(int16_t handle);
    PicoStatus CloseUnit(int16_t handle);

    // Wrapper functions.
    int32_t GetSpecifications(int16_t handle, stPicoUnitSpecification* specification);
    static int32_t CalcTimebase(double intervalNs, uint32_t* timebase);

private:
    struct Channel {
        bool Enabled = false;
        bool Dc = true;
        int32_t Range = 8;
        int16_t* Buffer = nullptr;
        int32_t Length = 0;
    };

    cqlmzyvSimulatedTraffic m_Traffic;
    std::mutex m_Lock;
    std::condition_variable m_Wake;
    std::thread m_Capture;

    bool m_Opening = false;
    bool m_Open = false;
    int m_OpenPolls = 0;
    Channel m_Channel[kChannels];

    // trigger programming
    stPicoTriggerChannelProperties m_TriggerProperties{};
    bool m_HasTriggerProperties = false;
    int32_t m_AutoTriggerMs = 0;
    int32_t m_Directions[6] = {2, 2, 2, 2, 2, 2};
    stPicoTriggerConditions m_Conditions{};
    stPicoPwqConditions m_PwqConditions{};
    int32_t m_PwqDirection = kPicoDirectionRising;
    uint32_t m_PwqLower = 0;

    // block capture: samples [m_CaptureStart, m_CaptureStart + m_CaptureCount) of the bus stream
    bool m_CaptureRunning = false;
    bool m_CaptureDone = false;
    bool m_Cancel = false;
    uint64_t m_CaptureStart = 0;
    uint32_t m_CaptureCount = 0;
    double m_IntervalNs = 0;
    uint64_t m_BusPosition = 0; // where the next capture starts looking, in samples of its interval

    // streaming
    bool m_Streaming = false;
    double m_StreamIntervalNs = 0;
    uint64_t m_StreamDelivered = 0;
    uint32_t m_StreamRing = 0;
    uint32_t m_StreamRingPosition = 0;
    uint64_t m_StreamBase = 0;
    std::chrono::steady_clock::time_point m_StreamStart;

    bool ValidHandle(int16_t handle) const { return m_Open && handle == kHandle; }
    int EnabledChannels() const;
    static double TimebaseNs(uint32_t timebase);
    int16_t CountAt(int channel, uint64_t index, double intervalNs, bool& clipped) const;
    // Index (from `from`) of the first sample at which the programmed trigger fires; -1 when none within
    // `limit`.
    int64_t FindTrigger(uint64_t from, uint64_t limit, double intervalNs) const;
    void StopLocked(std::unique_lock<std::mutex>& lock);
    void CaptureThread(double waitMs, bool waitForever, PicoBlockReady ready, void* parameter);
};
