#pragma once

#include "cqlmDynamicArrayTemplate.h"
#include "cqlmString.h"
#include "cqlmzyvPicoScope.h"
#include "cqlmzyvSettingOrigin.h"
#include "stPicoDriverTable.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class cqlmStringArray;
class cqlmXML;
class cqlmzyvWaveForm;

// The PicoScope driver object: the capture and trigger settings, and the
// capture engine that opens the unit, programs channels, timebase and
// trigger, runs block or streaming captures and hands each channel's samples
// to a trace.
//
// Threads: the GUI thread calls every operation. A block capture completes
// on the driver's own thread, which runs BlockReady: it fetches the samples
// into the channel buffers and then publishes the data-ready flag (release);
// the GUI thread reads the buffers only after it has seen the flag (acquire).
// Streaming callbacks run inside IsDataReady on the GUI thread. The worker
// thread only waits until Stop or Close tells it to end.
class cqlmzyvPicoScope5000 : public cqlmzyvPicoScope {
public:
    static constexpr int kChannels = 4;

    cqlmzyvPicoScope5000();
    ~cqlmzyvPicoScope5000() override;
    cqlmzyvPicoScope5000(const cqlmzyvPicoScope5000&) = delete;
    cqlmzyvPicoScope5000& operator=(const cqlmzyvPicoScope5000&) = delete;

    // --- settings (each is also its XML key and its get/set name)
    int CaptureType = 0; // 0 channel A, 1 A and B, 2 A to C, 3 A to D
    double ProbeAFactor = 1.0;
    double ProbeBFactor = 1.0;
    double ProbeCFactor = 1.0;
    double ProbeDFactor = 1.0;
    int VoltageRangeA = 8; // input-range index 0-11; 8 is +/- 5 V
    int VoltageRangeB = 8;
    int VoltageRangeC = 8;
    int VoltageRangeD = 8;
    int ScopeModelType = 6; // model index 0-7
    int CouplingA = 0;      // 0 DC, any other value AC
    int CouplingB = 0;
    int CouplingC = 0;
    int CouplingD = 0;
    int TriggerSource = 0; // 0-3 channels A-D, 4 external, 5 auxiliary, 6 none
    double TriggerVoltage = 2.4;
    int TriggerDirection = 1; // 0 rising, 1 falling
    double TriggerHystersis = 0.1;
    double TriggerPercentage = 20.0; // part of the capture before the trigger point
    double SampleRateMicroSecondsPerSample = 0.008;
    int CaptureLengthSamples = 100000;
    int CaptureRepeatMode = 0;            // 0 single, 1 multiple, 2 filter match
    int TriggerSpecialType = 0;           // 0 none, 1 pulse width ("CAN Error Frame")
    int TriggerTimeOutMs = 5000;          // auto-trigger time
    double SpecialTriggerBitRate = 500.0; // kbit/s
    bool SampleRateFrequencySpec = true;
    // The vendor's driver library: a path, or a name the system's library search finds.
    // Empty, or not installed, selects the simulated driver. Code to load: set
    // only from the settings file of the start (see MaySetCodeSettings).
    cqlmString ScopeDriverLibrary;
    static constexpr const char16_t* kDefaultDriverLibrary = u"libps5000.so";

    // --- the model table and the input ranges
    static constexpr int kModelCount = 8;
    // Model number handed to the wrapper's model loader; 0 outside 0-7.
    static int ModelNumber(int modelIndex);
    // Full-scale volts of an input-range index; 1.0 outside 0-11.
    static double RangeToVolts(int range);
    // The twelve range texts for probe factor 1, 10 or 100, tagged 0-11; empty for any other factor.
    static void FillRangeList(int probeFactor, cqlmStringArray& list);

    // --- settings storage and access by name
    bool SaveSettings(cqlmXML& xml);
    // The leaves of the element, each set as coming from `origin`.
    void LoadSettings(cqlmXML& xml, cqlmzyvSettingOrigin origin);
    // Lower-cases `name` in place. Set mode parses `value`; get mode writes `out`. False for an unknown
    // name, and for a set that `origin` may not make (see Refuses), which changes nothing.
    bool GetSetValue(cqlmString& name, const cqlmString& value, cqlmString& out, bool set,
                     cqlmzyvSettingOrigin origin);
    // A set of the setting `lowerName` from `origin` is refused: it names code to load.
    static bool Refuses(const cqlmString& lowerName, bool set, cqlmzyvSettingOrigin origin);

    // --- binding the driver
    // Installs a driver table (tests install their own). Fails, leaving the
    // engine unbound, while a unit is open. True when it holds every required entry.
    bool SetDriverTable(const stPicoDriverTable& table);
    // Binds the vendor library named by ScopeDriverLibrary, else the simulated
    // driver, from `folder` (the executable's, ending with a separator). True
    // when the engine can be used; a bound engine stays as it is.
    bool LoadDriver(const cqlmString& folder);
    bool IsDriverLoaded() const { return m_DriverLoaded; }
    bool HasWrapper() const { return m_WrapperLoaded; }
    bool IsOpenComplete() const { return m_OpenComplete; }

    // --- capture
    bool OpenUnitAsync();
    bool OpenUnitProgress(bool& complete);
    bool Configure(int sampleCount, double triggerVolts, double hysteresisVolts, bool risingEdge,
                   double sampleIntervalUs, int probeFactorA, int probeFactorB, double pulseWidthUs) override;
    bool StartCapture(bool& disconnected);
    bool IsDataReady();
    // True once an armed block capture has ended without data (the error text tells why).
    bool HasCaptureFailed() const { return m_CaptureFailed.load(std::memory_order_acquire); }
    bool FillWaveform(cqlmzyvWaveForm& trace, int channel);
    void FreeBuffers();
    bool Stop();
    bool Close();
    bool ForceTrigger() { return true; }
    // Streaming instead of block capture; changed only while no capture runs.
    void SetStreaming(bool streaming) { m_Streaming = streaming; }
    bool IsStreaming() const { return m_Streaming; }
    bool HasWorkerThread() const { return m_Worker.joinable(); }

    // Driver callbacks; `parameter` is the object.
    static void MORVANE_CALL BlockReady(int16_t handle, PicoStatus status, void* parameter);
    static void MORVANE_CALL StreamingReady(int16_t handle, int32_t sampleCount, uint32_t startIndex,
                                            int16_t overflow, uint32_t triggerAt, int16_t triggered,
                                            int16_t autoStop, void* parameter);
    static int WorkerThread(cqlmzyvPicoScope5000* scope);

    // --- unit and capture state (read by the capture controls and the pipeline)
    cqlmString ModelName;
    int MaxChannels = 2;
    int MaxSamples = 32 * 1024 * 1024; // until a unit reports its memory
    int MaxSampleRateKSps = 5000000;
    int SampleCount = 204800; // samples per channel of the configured capture
    double SamplePeriod = 0;  // microseconds, as the unit reports it for the timebase
    uint32_t Timebase = 0;
    int PreTriggerSamples = 0;
    int16_t UnitHandle = 0;
    double VoltsPerCount[kChannels] = {0, 0, 0, 0};
    double TriggerTime = 0;   // microseconds from the first sample
    int TriggerTimeValid = 0; // 1 when TriggerTime belongs to the last capture
    int AutoTriggerMs = 0;    // also the expected longest capture time
    int CapturedChannelCount = 0;
    cqlmString ErrorText;

    // Channel buffers A-D; the driver writes captured samples into them.
    cqlmDynamicArrayTemplate<short> Buffer[kChannels];
    // Streaming halves of channels A and B; each holds a whole capture length.
    cqlmDynamicArrayTemplate<short> HalfA[2];
    cqlmDynamicArrayTemplate<short> HalfB[2];
    bool HalfZeroFilling = true; // the half being filled: true half 0, false half 1
    int HalfWriteIndex[2] = {0, 0};

private:
    stPicoDriverTable m_Driver;
    bool m_DriverLoaded = false;
    bool m_WrapperLoaded = false;
    bool m_OpenComplete = false;
    bool m_Streaming = false;
    bool m_StreamRunning = false;

    // Handed over from the driver's thread: the flags are stored with release
    // after the buffers and m_CallbackError are written.
    std::atomic<bool> m_DataReady{false};
    std::atomic<bool> m_CaptureFailed{false};
    cqlmString m_CallbackError;
    double m_CallbackTriggerTime = 0;
    int m_CallbackTriggerTimeValid = 0;
    // Held by BlockReady while it runs; Stop and Close take it to wait for a
    // running callback and to disarm, so that no later callback touches the buffers.
    std::mutex m_CallbackLock;
    bool m_Armed = false;
    // What the armed capture's callback works with, taken when it is armed,
    // so that settings edited meanwhile do not reach the driver's thread.
    struct stArmedCapture {
        int16_t Handle = 0;
        bool Model7 = false;
        bool TriggerNone = false;
        int SampleCount = 0;
        int PreTriggerSamples = 0;
        double SamplePeriod = 0;
    } m_ArmedCapture;

    // worker thread and its manual-reset event
    std::thread m_Worker;
    std::mutex m_EventLock;
    std::condition_variable m_Event;
    bool m_EventSignalled = false;
    bool m_Running = false;

    bool IsModel7() const { return ScopeModelType == 7; }
    bool IsUnitOpen() const { return m_OpenComplete && UnitHandle > 0; }
    bool Fail(const char16_t* text);
    // The steps of Configure, in order; each false with the error text set where it fails.
    bool CheckSettings(int sampleCount, double sampleIntervalUs);
    bool SizeBuffers(int sampleCount, int n);
    bool SetChannels(int n);
    bool SetTimebase(int n, double sampleIntervalUs);
    bool SetTriggerLevels(double triggerVolts, double hysteresisVolts);
    bool SetTriggerDirections(int32_t direction);
    bool SetTriggerConditions(int32_t direction, double pulseWidthUs);
    bool SetDataBuffers(int n);
    bool StartWorkerThread();
    void EndWorkerThread();
    void Disarm();
    void FetchBlock(PicoStatus status);
    // Moves filling to the free half when the current one is full; false when both are full.
    bool SettleHalves();
};
