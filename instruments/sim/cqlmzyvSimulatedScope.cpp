/*
 * Simulates a scope unit behind the driver's entry points, as one process-wide object whose
 * channel settings, trigger programming, virtual bus position and capture state are all guarded by
 * m_Lock. Opening completes only after a number of progress polls. Channel, trigger and buffer
 * calls store what they are given, and the capture calls read those values back. RunBlock searches
 * the simulated traffic for a trigger, advances the bus and starts a thread that waits out the
 * capture time and then calls the ready callback, after which GetValues fills the registered
 * buffers. Streaming works out from wall-clock time how many samples are due and hands them out in
 * ring pieces, and StopLocked ends both kinds of capture for Stop, CloseUnit, RunBlock and the
 * destructor.
 */
#include "cqlmzyvSimulatedScope.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace {

// Caps how far FindTrigger scans; RunBlock uses the smaller of this and one longest traffic period
// plus two samples.
constexpr uint64_t kMaxTriggerSearch = 50000000; // samples examined for a trigger before giving up

// Only kPicoConditionTrue counts as set; any other state means the source takes no part in the
// trigger.
bool Condition(int32_t state) {
    return state == kPicoConditionTrue;
}

// Reports the needed length, terminator included, even when there is no output buffer, and
// truncates to outLength-1 characters. For example "SIM0001" needs 8, and with outLength 4 it
// writes "SIM" followed by a zero.
void CopyText(const char* text, int8_t* out, int16_t outLength, int16_t* required) {
    const size_t length = std::strlen(text);
    if (required)
        *required = static_cast<int16_t>(length + 1);
    if (!out || outLength <= 0)
        return;
    const size_t n = std::min(length, static_cast<size_t>(outLength - 1));
    std::memcpy(out, text, n);
    out[n] = 0;
}

} // namespace

cqlmzyvSimulatedScope::cqlmzyvSimulatedScope() = default;

// Stops streaming and cancels or joins the capture thread, so no callback runs after the object is
// gone.
cqlmzyvSimulatedScope::~cqlmzyvSimulatedScope() {
    std::unique_lock<std::mutex> lock(m_Lock);
    StopLocked(lock);
}

// The single simulated unit is a function-local static built on first use, and every driver entry
// point shares it.
cqlmzyvSimulatedScope& cqlmzyvSimulatedScope::Instance() {
    static cqlmzyvSimulatedScope unit;
    return unit;
}

// The unit's memory is divided among the enabled channels, so this count sets the per-channel
// limit in GetTimebase and RunBlock.
int cqlmzyvSimulatedScope::EnabledChannels() const {
    int n = 0;
    for (const Channel& c : m_Channel)
        n += c.Enabled ? 1 : 0;
    return n;
}

double cqlmzyvSimulatedScope::TimebaseNs(uint32_t timebase) {
    return PicoTimebaseToNs(timebase);
}

// Always reports one unit. *serialLength goes in as the buffer size and comes back as the needed
// length.
PicoStatus cqlmzyvSimulatedScope::EnumerateUnits(int16_t* count, int8_t* serials, int16_t* serialLength) {
    if (count)
        *count = 1;
    if (serialLength) {
        int16_t required = 0;
        CopyText("SIM0001", serials, *serialLength, &required);
        *serialLength = required;
    }
    return kPicoOk;
}

// A status of 1 only means that opening has begun. The unit becomes usable after OpenUnitProgress
// has been polled kOpenPolls times.
PicoStatus cqlmzyvSimulatedScope::OpenUnitAsync(int16_t* status) {
    if (!status)
        return kPicoInvalidParameter;
    std::unique_lock<std::mutex> lock(m_Lock);
    // Reopening (a rescan) stops any capture or stream before the new open starts.
    if (m_Open) {
        // opening again (a rescan) starts from a closed unit
        StopLocked(lock);
        m_Open = false;
    }
    m_Opening = true;
    m_OpenPolls = 0;
    *status = 1;
    return kPicoOk;
}

// Each call made while opening counts one poll. On the kOpenPolls-th poll the unit opens and every
// channel returns to its defaults. Progress is a percentage, so if kOpenPolls were 4, the second
// poll would report 50.
PicoStatus cqlmzyvSimulatedScope::OpenUnitProgress(int16_t* handle, int16_t* progress, int16_t* complete) {
    if (!handle || !progress || !complete)
        return kPicoInvalidParameter;
    std::lock_guard<std::mutex> lock(m_Lock);
    // Polling without first calling OpenUnitAsync reports the unit as not found.
    if (!m_Opening && !m_Open)
        return kPicoNotFound;
    if (m_Opening && ++m_OpenPolls >= kOpenPolls) {
        m_Opening = false;
        m_Open = true;
        for (Channel& c : m_Channel)
            c = Channel();
    }
    *handle = m_Open ? kHandle : 0;
    *progress = static_cast<int16_t>(m_Open ? 100 : m_OpenPolls * 100 / kOpenPolls);
    *complete = m_Open ? 1 : 0;
    return kPicoOk;
}

PicoStatus cqlmzyvSimulatedScope::SetHWMode(int16_t handle, int32_t) {
    std::lock_guard<std::mutex> lock(m_Lock);
    // Unlike the other setters, this one is accepted while the unit is still opening, before a
    // valid handle exists.
    return ValidHandle(handle) || m_Opening ? kPicoOk : kPicoInvalidParameter;
}

PicoStatus cqlmzyvSimulatedScope::GetUnitInfo(int16_t handle, int8_t* text, int16_t textLength,
                                              int16_t* requiredLength, uint32_t info) {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!ValidHandle(handle))
        return kPicoInvalidParameter;
    // Only the variant query returns the model name; every other info code gets "1.0".
    CopyText(info == kPicoInfoVariant ? kModelName : "1.0", text, textLength, requiredLength);
    return kPicoOk;
}

PicoStatus cqlmzyvSimulatedScope::SetEts(int16_t handle, int32_t) {
    std::lock_guard<std::mutex> lock(m_Lock);
    return ValidHandle(handle) ? kPicoOk : kPicoInvalidParameter;
}

PicoStatus cqlmzyvSimulatedScope::SetChannel(int16_t handle, int32_t channel, int16_t enabled, int16_t dc,
                                             int32_t range) {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!ValidHandle(handle) || channel < 0 || channel >= kChannels || range < 0 || range >= kPicoRangeCount)
        return kPicoInvalidParameter;
    Channel& c = m_Channel[channel];
    c.Enabled = enabled != 0;
    c.Dc = dc != 0;
    c.Range = range;
    return kPicoOk;
}

// Rejects timebase 0 when more than one channel is enabled, intervals that do not fit in int32
// nanoseconds, and sample counts larger than the per-channel memory. Enabling two channels halves
// that memory. maxSamples is clamped to int32.
PicoStatus cqlmzyvSimulatedScope::GetTimebase(int16_t handle, uint32_t timebase, int32_t sampleCount,
                                              int32_t* intervalNs, int32_t* maxSamples) {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!ValidHandle(handle))
        return kPicoInvalidParameter;
    const double ns = TimebaseNs(timebase);
    if ((timebase == 0 && EnabledChannels() > 1) || ns > 2147483647.0)
        return kPicoInvalidParameter;
    const int64_t memory = int64_t(kMemoryKSamples) * 1024 / std::max(1, EnabledChannels());
    if (sampleCount > memory)
        return kPicoInvalidParameter;
    if (intervalNs)
        *intervalNs = static_cast<int32_t>(ns);
    if (maxSamples)
        *maxSamples = static_cast<int32_t>(std::min<int64_t>(memory, 2147483647));
    return kPicoOk;
}

PicoStatus cqlmzyvSimulatedScope::SetTriggerChannelProperties(
    int16_t handle, const stPicoTriggerChannelProperties* properties, int16_t count, int32_t autoTriggerMs) {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!ValidHandle(handle) || count < 0 || (count > 0 && !properties))
        return kPicoInvalidParameter;
    // Only the first property is kept. A count of 0 clears it, and FindTrigger then never fires.
    m_HasTriggerProperties = count > 0;
    if (m_HasTriggerProperties)
        m_TriggerProperties = properties[0];
    m_AutoTriggerMs = autoTriggerMs;
    return kPicoOk;
}

PicoStatus cqlmzyvSimulatedScope::SetTriggerChannelDirections(int16_t handle, const int32_t directions[6]) {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!ValidHandle(handle))
        return kPicoInvalidParameter;
    // Exactly six entries are read, indexed like the trigger sources A-D, external and auxiliary.
    std::copy(directions, directions + 6, m_Directions);
    return kPicoOk;
}

PicoStatus cqlmzyvSimulatedScope::SetPulseWidthQualifier(int16_t handle,
                                                         const stPicoPwqConditions* conditions, int16_t count,
                                                         int32_t direction, uint32_t lower, int32_t) {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!ValidHandle(handle) || count < 0 || (count > 0 && !conditions))
        return kPicoInvalidParameter;
    // Only the first condition, the direction and the lower limit are kept; the last parameter is
    // ignored. FindTrigger compares the lower limit against a pulse length counted in samples.
    m_PwqConditions = count > 0 ? conditions[0] : stPicoPwqConditions{};
    m_PwqDirection = direction;
    m_PwqLower = lower;
    return kPicoOk;
}

PicoStatus cqlmzyvSimulatedScope::SetTriggerChannelConditions(int16_t handle,
                                                              const stPicoTriggerConditions* conditions,
                                                              int16_t count) {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!ValidHandle(handle) || count < 0 || (count > 0 && !conditions))
        return kPicoInvalidParameter;
    m_Conditions = count > 0 ? conditions[0] : stPicoTriggerConditions{};
    return kPicoOk;
}

PicoStatus cqlmzyvSimulatedScope::SetDataBuffer(int16_t handle, int32_t channel, int16_t* buffer,
                                                int32_t length) {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!ValidHandle(handle) || channel < 0 || channel >= kChannels || length < 0)
        return kPicoInvalidParameter;
    m_Channel[channel].Buffer = buffer;
    // A null buffer records length 0. GetValues then skips that channel, and RunStreaming rejects
    // it if the channel is enabled.
    m_Channel[channel].Length = buffer ? length : 0;
    return kPicoOk;
}

// Rounds volts / range full-scale * kPicoMaxCount, so 2.5 V on a 5 V range gives half of
// kPicoMaxCount. AC coupling first subtracts the channel's mean. Out-of-range values saturate and
// set `clipped`, which this function never clears.
int16_t cqlmzyvSimulatedScope::CountAt(int channel, uint64_t index, double intervalNs, bool& clipped) const {
    const Channel& c = m_Channel[channel];
    double volts = m_Traffic.VoltsAt(channel, index, intervalNs);
    if (!c.Dc)
        volts -= m_Traffic.MeanVolts(channel);
    const double counts = std::round(volts / PicoRangeToVolts(c.Range) * kPicoMaxCount);
    if (counts > kPicoMaxCount || counts < -kPicoMaxCount) {
        clipped = true;
        return static_cast<int16_t>(counts > 0 ? kPicoMaxCount : -kPicoMaxCount);
    }
    return static_cast<int16_t>(counts);
}

// Returns the absolute bus index of the trigger sample, or -1 when no edge lies in `limit` samples
// from `from`.
int64_t cqlmzyvSimulatedScope::FindTrigger(uint64_t from, uint64_t limit, double intervalNs) const {
    // The trigger channel: the pulse-width qualifier's when it takes part, else the one whose condition is
    // set.
    int channel = -1;
    // When the pulse-width qualifier takes part, its own conditions pick the channel and its own
    // direction applies. In both cases the lowest-numbered source wins (A before B, and so on).
    bool pwq = Condition(m_Conditions.PulseWidthQualifier);
    if (pwq) {
        const int32_t q[6] = {m_PwqConditions.ChannelA, m_PwqConditions.ChannelB, m_PwqConditions.ChannelC,
                              m_PwqConditions.ChannelD, m_PwqConditions.External, m_PwqConditions.Aux};
        for (int i = 0; i < 6 && channel < 0; ++i)
            if (Condition(q[i]))
                channel = i;
    } else {
        const int32_t q[6] = {m_Conditions.ChannelA, m_Conditions.ChannelB, m_Conditions.ChannelC,
                              m_Conditions.ChannelD, m_Conditions.External, m_Conditions.Aux};
        for (int i = 0; i < 6 && channel < 0; ++i)
            if (Condition(q[i]))
                channel = i;
    }
    // The external and auxiliary inputs carry no signal; an unset threshold never fires.
    if (channel < 0 || channel >= kChannels || !m_HasTriggerProperties ||
        m_TriggerProperties.Channel != channel)
        return -1;
    // Only the upper threshold is used, with no hysteresis band.
    const int threshold = m_TriggerProperties.ThresholdUpper;
    const bool rising = (pwq ? m_PwqDirection : m_Directions[channel]) == kPicoDirectionRising;
    bool clipped = false;
    // Seeding with the sample before `from` lets an edge at `from` itself fire. When `from` is 0,
    // sample 0 is compared with itself, so no edge can be found there.
    int prev = CountAt(channel, from > 0 ? from - 1 : 0, intervalNs, clipped);
    int64_t pulseStart = -1;
    for (uint64_t i = 0; i < limit; ++i) {
        const int cur = CountAt(channel, from + i, intervalNs, clipped);
        // Crossings are asymmetric: with threshold 100, 99 to 100 is up, but 100 to 101 is not.
        const bool up = prev < threshold && cur >= threshold;
        const bool down = prev > threshold && cur <= threshold;
        prev = cur;
        if (!pwq) {
            if (rising ? up : down)
                return static_cast<int64_t>(from + i);
            continue;
        }
        // Pulse-width qualified: a pulse begun by an edge of the programmed direction fires
        // at its end when it lasted longer than the qualifier's lower limit.
        if (rising ? up : down) {
            // Every new start edge restarts the pulse, so only the latest start counts.
            pulseStart = static_cast<int64_t>(i);
        } else if (pulseStart >= 0 && (rising ? down : up)) {
            // The width is counted in samples. With lower 10, a pulse starting at i=5 and ending
            // at i=16 is 11 wide and fires at from+16. If it ended at i=15 it would be 10 wide,
            // would not fire, and the pulse would be forgotten.
            if (static_cast<uint64_t>(static_cast<int64_t>(i) - pulseStart) > m_PwqLower)
                return static_cast<int64_t>(from + i);
            pulseStart = -1;
        }
    }
    return -1;
}

PicoStatus cqlmzyvSimulatedScope::RunBlock(int16_t handle, int32_t preTrigger, int32_t postTrigger,
                                           uint32_t timebase, int32_t* timeIndisposedMs, PicoBlockReady ready,
                                           void* parameter) {
    std::unique_lock<std::mutex> lock(m_Lock);
    // A bad handle during opening is an invalid parameter; otherwise the unit is reported as not
    // responding.
    if (!ValidHandle(handle))
        return m_Opening ? kPicoInvalidParameter : kPicoNotResponding;
    if (m_Streaming || !ready)
        return kPicoInvalidParameter;
    if (m_CaptureRunning) {
        // a new run replaces the one still waiting, as on the unit
        StopLocked(lock);
    } else if (m_Capture.joinable()) {
        // the previous capture has called back; let its thread end
        std::thread old = std::move(m_Capture);
        // The old capture thread takes m_Lock after its callback, so the join happens unlocked.
        // When RunBlock is called from inside that callback, the thread is itself and is detached
        // instead.
        lock.unlock();
        if (old.get_id() == std::this_thread::get_id())
            old.detach();
        else
            old.join();
        lock.lock();
    }
    const int enabled = EnabledChannels();
    const int64_t total = int64_t(preTrigger) + int64_t(postTrigger);
    const int64_t memory = int64_t(kMemoryKSamples) * 1024 / std::max(1, enabled);
    const double intervalNs = TimebaseNs(timebase);
    if (preTrigger < 0 || postTrigger < 0 || total <= 0 || total > memory || enabled == 0 ||
        (timebase == 0 && enabled > 1))
        return kPicoInvalidParameter;

    // With no condition set, the capture starts at once at the current bus position.
    const bool triggerSet = Condition(m_Conditions.ChannelA) || Condition(m_Conditions.ChannelB) ||
                            Condition(m_Conditions.ChannelC) || Condition(m_Conditions.ChannelD) ||
                            Condition(m_Conditions.External) || Condition(m_Conditions.Aux) ||
                            Condition(m_Conditions.PulseWidthQualifier);
    // For example, 100000 samples at 8 ns wait 0.8 ms.
    double waitMs = double(total) * intervalNs * 1e-6; // the capture takes its own length in time
    bool waitForever = false;
    uint64_t start = m_BusPosition;
    if (triggerSet) {
        double periodNs = 0;
        for (int c = 0; c < kChannels; ++c)
            periodNs = std::max(periodNs, m_Traffic.PeriodNs(c));
        // The search begins preTrigger samples ahead, so start = at - preTrigger never falls
        // before the current bus position.
        const uint64_t limit = std::min<uint64_t>(kMaxTriggerSearch, uint64_t(periodNs / intervalNs) + 2);
        const int64_t at = FindTrigger(m_BusPosition + uint64_t(preTrigger), limit, intervalNs);
        if (at >= 0) {
            start = uint64_t(at) - uint64_t(preTrigger);
        } else if (m_AutoTriggerMs > 0) {
            // An untriggered capture completes after the auto-trigger time, added on top of its
            // own length.
            waitMs += m_AutoTriggerMs;
        } else {
            waitForever = true; // no trigger and no auto-trigger: waits until stopped
        }
    }
    m_CaptureStart = start;
    m_CaptureCount = static_cast<uint32_t>(total);
    m_IntervalNs = intervalNs;
    // the bus goes on: the next capture sees later traffic
    m_BusPosition = start + uint64_t(total) + uint64_t(total) / 3 + 977;
    if (timeIndisposedMs)
        *timeIndisposedMs = static_cast<int32_t>(std::min(waitMs, 2147483647.0));
    m_CaptureRunning = true;
    m_CaptureDone = false;
    // Clearing m_Cancel keeps an earlier stop from cancelling this new capture.
    m_Cancel = false;
    m_Capture =
        std::thread(&cqlmzyvSimulatedScope::CaptureThread, this, waitMs, waitForever, ready, parameter);
    return kPicoOk;
}

// Waits with m_Lock held but releases it for the callback, so the callback can call GetValues and
// other entry points that lock it.
void cqlmzyvSimulatedScope::CaptureThread(double waitMs, bool waitForever, PicoBlockReady ready,
                                          void* parameter) {
    std::unique_lock<std::mutex> lock(m_Lock);
    const auto cancelled = [this] { return m_Cancel; };
    if (waitForever) {
        m_Wake.wait(lock, cancelled);
    } else {
        // waitMs is capped at 1e12 so its conversion to microseconds stays within int64. The
        // predicate absorbs spurious wakeups and returns early on cancel.
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::microseconds(static_cast<int64_t>(std::min(waitMs, 1e12) * 1000.0));
        m_Wake.wait_until(lock, until, cancelled);
    }
    // A cancelled capture never calls back.
    if (m_Cancel) {
        m_CaptureRunning = false;
        return;
    }
    // Set before the callback so that GetValues and GetTriggerTimeOffset64, called from inside it,
    // succeed.
    m_CaptureDone = true;
    lock.unlock();
    ready(kHandle, kPicoOk, parameter);
    lock.lock();
    m_CaptureRunning = false;
}

PicoStatus cqlmzyvSimulatedScope::GetTriggerTimeOffset64(int16_t handle, int64_t* time, int32_t* timeUnits) {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!ValidHandle(handle) || !m_CaptureDone || !time || !timeUnits)
        return kPicoInvalidParameter;
    *time = 0; // the trigger point lies on the pre-trigger sample
    *timeUnits = kPicoUnitPs;
    return kPicoOk;
}

PicoStatus cqlmzyvSimulatedScope::GetValues(int16_t handle, uint32_t start, uint32_t* sampleCount,
                                            int16_t* overflow) {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!ValidHandle(handle) || !m_CaptureDone || !sampleCount || start >= m_CaptureCount)
        return kPicoInvalidParameter;
    // The count is clipped to what remains after `start`, and each channel's count is clipped
    // again to its buffer length. Bit c of the overflow mask marks channel c clipped, so A and C
    // together give 5.
    const uint32_t n = std::min(*sampleCount, m_CaptureCount - start);
    int16_t clippedChannels = 0;
    for (int c = 0; c < kChannels; ++c) {
        Channel& ch = m_Channel[c];
        if (!ch.Enabled || !ch.Buffer)
            continue;
        const uint32_t m = std::min(n, static_cast<uint32_t>(ch.Length));
        bool clipped = false;
        for (uint32_t i = 0; i < m; ++i)
            ch.Buffer[i] = CountAt(c, m_CaptureStart + start + i, m_IntervalNs, clipped);
        if (clipped)
            clippedChannels = static_cast<int16_t>(clippedChannels | (1 << c));
    }
    *sampleCount = n;
    if (overflow)
        *overflow = clippedChannels;
    return kPicoOk;
}

PicoStatus cqlmzyvSimulatedScope::RunStreaming(int16_t handle, uint32_t* intervalNs, int32_t timeUnits,
                                               uint32_t overviewBufferSize) {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!ValidHandle(handle))
        return kPicoNotResponding;
    if (m_CaptureRunning || m_Streaming || !intervalNs || *intervalNs == 0 || overviewBufferSize == 0)
        return kPicoInvalidParameter;
    // Scales by the unit index: index 2 keeps nanoseconds as they are and index 3 multiplies by
    // 1000. Results under 1 ns are rejected below.
    static constexpr double kToNs[6] = {1e-6, 1e-3, 1, 1e3, 1e6, 1e9};
    if (timeUnits < 0 || timeUnits > 5)
        return kPicoInvalidParameter;
    const double ns = *intervalNs * kToNs[timeUnits];
    // The ring is the smallest of the overview size and every enabled buffer's length, so a write
    // never runs past any buffer.
    uint32_t ring = overviewBufferSize;
    for (const Channel& c : m_Channel)
        if (c.Enabled) {
            if (!c.Buffer || c.Length <= 0)
                return kPicoInvalidParameter;
            ring = std::min(ring, static_cast<uint32_t>(c.Length));
        }
    if (EnabledChannels() == 0 || ns < 1.0)
        return kPicoInvalidParameter;
    m_StreamIntervalNs = ns;
    m_StreamRing = ring;
    m_StreamRingPosition = 0;
    m_StreamDelivered = 0;
    // Streamed samples continue from the bus position, and wall-clock time from this moment
    // decides how many are due.
    m_StreamBase = m_BusPosition;
    m_StreamStart = std::chrono::steady_clock::now();
    m_Streaming = true;
    return kPicoOk;
}

PicoStatus cqlmzyvSimulatedScope::GetStreamingLatestValues(int16_t handle, PicoStreamingReady ready,
                                                           void* parameter) {
    std::unique_lock<std::mutex> lock(m_Lock);
    if (!ValidHandle(handle) || !m_Streaming || !ready)
        return kPicoInvalidParameter;
    const double elapsedNs =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - m_StreamStart).count();
    const uint64_t produced = static_cast<uint64_t>(elapsedNs / m_StreamIntervalNs);
    uint64_t due = produced > m_StreamDelivered ? produced - m_StreamDelivered : 0;
    // For example, with a ring of 1000 and 1500 samples due, 500 are skipped and 1000 remain.
    if (due > m_StreamRing) {
        // the host fell behind by more than the buffer holds: the oldest samples are lost
        m_StreamDelivered += due - m_StreamRing;
        due = m_StreamRing;
    }
    // one contiguous piece of the ring per call, as the unit hands them out
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(due, m_StreamRing - m_StreamRingPosition));
    const uint32_t startIndex = m_StreamRingPosition;
    int16_t clippedChannels = 0;
    for (int c = 0; c < kChannels; ++c) {
        Channel& ch = m_Channel[c];
        if (!ch.Enabled || !ch.Buffer)
            continue;
        bool clipped = false;
        for (uint32_t i = 0; i < n; ++i)
            ch.Buffer[startIndex + i] =
                CountAt(c, m_StreamBase + m_StreamDelivered + i, m_StreamIntervalNs, clipped);
        if (clipped)
            clippedChannels = static_cast<int16_t>(clippedChannels | (1 << c));
    }
    m_StreamDelivered += n;
    m_StreamRingPosition = (m_StreamRingPosition + n) % m_StreamRing;
    // Unlocked before the callback so the callback may call into the driver again.
    lock.unlock();
    if (n > 0)
        ready(kHandle, static_cast<int32_t>(n), startIndex, clippedChannels, 0, 0, 0, parameter);
    return kPicoOk;
}

// Expects the lock held and returns with it held. A stopped stream leaves the bus where its
// delivery ended, so later captures see later traffic.
void cqlmzyvSimulatedScope::StopLocked(std::unique_lock<std::mutex>& lock) {
    if (m_Streaming) {
        m_BusPosition = m_StreamBase + m_StreamDelivered;
        m_Streaming = false;
    }
    if (!m_Capture.joinable())
        return;
    m_Cancel = true;
    m_Wake.notify_all();
    std::thread capture = std::move(m_Capture);
    // The capture thread needs m_Lock to finish, so the join runs unlocked; a call from inside its
    // own callback detaches instead.
    lock.unlock();
    // a capture that already calls back finishes its callback first
    if (capture.get_id() == std::this_thread::get_id())
        capture.detach();
    else
        capture.join();
    lock.lock();
    m_CaptureRunning = false;
}

PicoStatus cqlmzyvSimulatedScope::Stop(int16_t handle) {
    std::unique_lock<std::mutex> lock(m_Lock);
    if (!ValidHandle(handle))
        return kPicoInvalidParameter;
    StopLocked(lock);
    return kPicoOk;
}

// Stops any capture and resets open state, trigger properties, conditions and channels. The
// directions, pulse-width settings, auto-trigger time and bus position stay as they were.
PicoStatus cqlmzyvSimulatedScope::CloseUnit(int16_t handle) {
    std::unique_lock<std::mutex> lock(m_Lock);
    if (!ValidHandle(handle))
        return kPicoInvalidParameter;
    StopLocked(lock);
    m_Open = false;
    m_Opening = false;
    m_CaptureDone = false;
    m_HasTriggerProperties = false;
    m_Conditions = stPicoTriggerConditions{};
    for (Channel& c : m_Channel)
        c = Channel();
    return kPicoOk;
}

// Returns 0 on success and 1 on failure rather than a PicoStatus. Zero-filling first, then copying
// at most size-1 bytes, keeps the model name terminated.
int32_t cqlmzyvSimulatedScope::GetSpecifications(int16_t handle, stPicoUnitSpecification* specification) {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!ValidHandle(handle) || !specification)
        return 1;
    std::memset(specification, 0, sizeof(*specification));
    specification->ChannelCount = kChannels;
    std::strncpy(specification->ModelName, kModelName, sizeof(specification->ModelName) - 1);
    specification->MemoryKSamples = kMemoryKSamples;
    specification->MaxSampleRateKSps = kMaxRateKSps;
    return 0;
}

// Converts nanoseconds to microseconds for PicoIntervalToTimebase, so 8 ns is passed as 0.008.
// Returns 0 when the conversion succeeds and 1 otherwise.
int32_t cqlmzyvSimulatedScope::CalcTimebase(double intervalNs, uint32_t* timebase) {
    if (!timebase)
        return 1;
    return PicoIntervalToTimebase(intervalNs * 0.001, *timebase) ? 0 : 1;
}
