// The capture engine against a fake driver table that records every call.
#include "FakePicoDriver.h"
#include "cqlmzyvPicoScope5000.h"
#include "cqlmzyvWaveForm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

// Fixes the byte size of the unit specification record at compile time, so a change to its fields
// or packing stops the build instead of letting the record be read at the wrong offsets.
static_assert(sizeof(stPicoUnitSpecification) == 58);

namespace {

// Converts to UTF-8 so gtest can compare the scope's texts with string literals and print them on
// a mismatch.
std::string Text(const cqlmString& s) {
    return s.ToUtf8();
}

// Each test gets a fresh fake driver and a fresh scope; the fake logs every entry call by name
// with its integer arguments, and its Results map forces a status for a named entry.
class CaptureTest : public ::testing::Test {
protected:
    FakePicoDriver fake;
    cqlmzyvPicoScope5000 scope;

    // Binds the fake and opens the unit through the progress polls.
    void Open(bool wrapper = false) {
        // Table(true) adds the wrapper entries. An ASSERT failing here only leaves this helper, so
        // callers that go on after Open may report further failures.
        ASSERT_TRUE(scope.SetDriverTable(fake.Table(wrapper)));
        ASSERT_TRUE(scope.OpenUnitAsync());
        bool complete = false;
        for (int i = 0; i < 10 && !complete; ++i)
            ASSERT_TRUE(scope.OpenUnitProgress(complete));
        ASSERT_TRUE(complete);
        ASSERT_TRUE(scope.IsOpenComplete());
        // Drops the opening calls so each test's call counts and CallsNamed indexes start with its
        // own steps.
        fake.ClearCalls();
    }
    // Passes a fixed hysteresis of 0.1 V and probe factors of 1 for A and B; the default interval
    // is 0.008 us, which is 8 ns.
    bool Configure(int count = 1000, double volts = 2.4, double interval = 0.008, double pulseWidth = 12.0,
                   bool rising = true) {
        return scope.Configure(count, volts, 0.1, rising, interval, 1, 1, pulseWidth);
    }
    bool Arm() {
        bool disconnected = false;
        return scope.StartCapture(disconnected);
    }
    // Fires the completion the way the driver would, with the handle and the parameter registered
    // by the last run; the ASSERT makes sure some run registered a callback.
    void CallBack(PicoStatus status) {
        ASSERT_NE(fake.Ready, nullptr);
        fake.Ready(fake.Handle, status, fake.ReadyParameter);
    }
};

TEST_F(CaptureTest, OpeningReadsTheUnitDescription) {
    // Without the wrapper only the model name comes from the unit.
    Open(false);
    EXPECT_EQ(Text(scope.ModelName), "5203");
    EXPECT_EQ(scope.MaxChannels, 2);

    // With it, the whole record: memory in units of 1024 samples.
    FakePicoDriver other;
    cqlmzyvPicoScope5000 wrapped;
    // Model index 4 makes the open ask the wrapper for model 4200, the same number ModelNumber(4)
    // gives in the settings tests.
    wrapped.ScopeModelType = 4;
    ASSERT_TRUE(wrapped.SetDriverTable(other.Table(true)));
    ASSERT_TRUE(wrapped.OpenUnitAsync());
    ASSERT_EQ(other.CallsNamed("LoadPicoScope").at(0).Args, (std::vector<int64_t>{4200, 0}));
    bool complete = false;
    // The fake completes on its second poll here, so the first reports progress without
    // completion.
    ASSERT_TRUE(wrapped.OpenUnitProgress(complete));
    EXPECT_FALSE(complete);
    ASSERT_TRUE(wrapped.OpenUnitProgress(complete));
    EXPECT_TRUE(complete);
    EXPECT_EQ(Text(wrapped.ModelName), "5444B");
    EXPECT_EQ(wrapped.MaxChannels, 4);
    // The record counts memory in units of 1024 samples, so 1024 such units give 1024 * 1024 =
    // 1048576 samples.
    EXPECT_EQ(wrapped.MaxSamples, 1024 * 1024);
    EXPECT_EQ(wrapped.MaxSampleRateKSps, 1000000);
    // model 4 sets hardware mode 0 at every poll
    ASSERT_EQ(other.Count("ps5000SetHWMode"), 2u);
    EXPECT_EQ(other.CallsNamed("ps5000SetHWMode")[0].Args[1], 0);
}

TEST_F(CaptureTest, OpeningFailures) {
    ASSERT_TRUE(scope.SetDriverTable(fake.Table(false)));
    // A nonzero status from the open entry is taken as failure and named in ErrorText.
    fake.Results["ps5000OpenUnitAsync"] = 3;
    EXPECT_FALSE(scope.OpenUnitAsync());
    EXPECT_EQ(Text(scope.ErrorText), "OpenUnitAsync function failed");

    fake.Results["ps5000OpenUnitProgress"] = 3;
    bool complete = true;
    EXPECT_FALSE(scope.OpenUnitProgress(complete));
    EXPECT_EQ(Text(scope.ErrorText), "ps5000OpenUnitProgress function failed");

    // a unit that completes without a valid handle is not open
    fake.Results.clear();
    fake.Handle = 0;
    // Makes the very next poll report completion, so the zero handle is what decides the result.
    fake.PollsUntilComplete = 1;
    EXPECT_FALSE(scope.OpenUnitProgress(complete));
    EXPECT_TRUE(complete);
    EXPECT_FALSE(scope.IsOpenComplete());
}

TEST_F(CaptureTest, MissingEntriesAreNeverCalled) {
    stPicoDriverTable table = fake.Table(false);
    table.ps5000GetValues = nullptr;
    // A table missing a required entry is refused, and nothing is bound: every later step fails
    // before reaching the fake, which the empty call log shows.
    EXPECT_FALSE(scope.SetDriverTable(table));
    EXPECT_FALSE(scope.OpenUnitAsync());
    bool complete = false;
    EXPECT_FALSE(scope.OpenUnitProgress(complete));
    bool disconnected = false;
    EXPECT_FALSE(scope.StartCapture(disconnected));
    EXPECT_TRUE(fake.Calls.empty());

    // An optional entry that is missing fails its step with the step's text.
    table = fake.Table(false);
    table.ps5000SetHWMode = nullptr;
    ASSERT_TRUE(scope.SetDriverTable(table));
    // Model 5 needs the hardware-mode entry while opening, so a table accepted without it fails
    // only at the poll.
    scope.ScopeModelType = 5;
    ASSERT_TRUE(scope.OpenUnitAsync());
    EXPECT_FALSE(scope.OpenUnitProgress(complete));
    EXPECT_EQ(Text(scope.ErrorText), "ps5000SetHWMode function failed");
}

// One row of the timebase table: a requested interval in microseconds and capture type, and the
// timebase the scope must hand to GetTimebase.
struct TimebaseCase {
    double IntervalUs;
    int CaptureType;
    int64_t Timebase; // -1: refused
};

TEST_F(CaptureTest, TimebaseTable) {
    // Below 8 ns the timebase is log2 of the nanoseconds (4 ns gives 2); from 8 ns on it is ns / 8
    // + 2, so 104 ns gives 13 + 2 = 15 and 200 ns gives 27. 1 ns is allowed for capture type 0
    // only.
    const TimebaseCase cases[] = {
        {0.001, 0, 0}, {0.001, 1, -1}, {0.002, 0, 1},  {0.002, 1, 1}, {0.004, 0, 2},
        {0.008, 0, 3}, {0.016, 0, 4},  {0.104, 0, 15}, {0.2, 1, 27},
    };
    Open();
    for (const TimebaseCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.IntervalUs << " us, capture type " << c.CaptureType);
        fake.ClearCalls();
        scope.CaptureType = c.CaptureType;
        if (c.Timebase < 0) {
            EXPECT_FALSE(Configure(1000, 2.4, c.IntervalUs));
            EXPECT_EQ(Text(scope.ErrorText), "1GHZ sampling not supportted for both channels");
            continue;
        }
        ASSERT_TRUE(Configure(1000, 2.4, c.IntervalUs));
        // Args[1] of GetTimebase is the timebase, and the same value is kept in scope.Timebase.
        EXPECT_EQ(fake.CallsNamed("ps5000GetTimebase").at(0).Args[1], c.Timebase);
        EXPECT_EQ(scope.Timebase, uint32_t(c.Timebase));
    }
    EXPECT_DOUBLE_EQ(scope.SamplePeriod, 0.008); // the unit's 8 ns, not the requested interval
}

TEST_F(CaptureTest, WrapperCalculatesTheTimebase) {
    Open(true);
    ASSERT_TRUE(Configure(1000, 2.4, 0.104));
    const FakePicoCall calc = fake.CallsNamed("CalcTimebase").at(0);
    // The interval goes to the wrapper in picoseconds, 0.104 us being 104000 ps.
    EXPECT_EQ(calc.Args, (std::vector<int64_t>{5, 1, 104000})); // "5444B", 1, 104 ns
    // 77 is what the fake's CalcTimebase returns, so the wrapper's result, not the table above,
    // reaches GetTimebase.
    EXPECT_EQ(fake.CallsNamed("ps5000GetTimebase").at(0).Args[1], 77);
    fake.Results["CalcTimebase"] = 1;
    EXPECT_FALSE(Configure());
    EXPECT_EQ(Text(scope.ErrorText), "CalcTimebase function failed");
}

TEST_F(CaptureTest, ConfigureChecksTheUnitLimits) {
    // Capture type 2 takes channels A, B and C, three channels against the default maximum of 2;
    // this is refused even before a unit is open.
    scope.CaptureType = 2;
    EXPECT_FALSE(Configure());
    EXPECT_EQ(Text(scope.ErrorText),
              "There are too many channels setup for the PicoScope  ( The max number of channels is 2 )");

    Open();
    scope.CaptureType = 1;
    // The sample memory is shared by the captured channels: 3000000 over 2 channels allows 1500000
    // each, so 1500001 is refused.
    scope.MaxSamples = 3000000;
    EXPECT_FALSE(Configure(1500001));
    EXPECT_EQ(Text(scope.ErrorText), "Sample size too large for the PicoScope 5203 ( The max number of "
                                     "samples for 2 channel(s)  is 1.5 M )");
    // A 0.004 us interval is 4 ns, 250 M samples per second, above the 125000 kSps limit.
    scope.MaxSampleRateKSps = 125000;
    EXPECT_FALSE(Configure(1000, 2.4, 0.004));
    EXPECT_EQ(Text(scope.ErrorText),
              "The sample rate is too high for the PicoScope 5203 ( The max sample rate is 125.0 M )");
    EXPECT_FALSE(Configure(1000, 2.4, std::nan("")));
    // Every limit and the NaN interval are checked before any driver entry is called.
    EXPECT_TRUE(fake.Calls.empty());
}

TEST_F(CaptureTest, AbsurdSettingsAreRefused) {
    Open();
    const struct {
        int CaptureType, RangeB, Source;
        const char* Text;
    } cases[] = {
        {4, 8, 0, "The capture type must be 0 (Ch A) to 3 (Ch A, B, C, D)"},
        {-1, 8, 0, "The capture type must be 0 (Ch A) to 3 (Ch A, B, C, D)"},
        {1, 12, 0, "The voltage range of Channel B must be 0 to 11"},
        {1, -1, 0, "The voltage range of Channel B must be 0 to 11"},
        {0, 8, 7, "The trigger source must be 0 (Ch A) to 6 (None)"},
    };
    for (const auto& c : cases) {
        scope.CaptureType = c.CaptureType;
        scope.VoltageRangeB = c.RangeB;
        scope.TriggerSource = c.Source;
        EXPECT_FALSE(Configure());
        EXPECT_EQ(Text(scope.ErrorText), c.Text);
    }
    // Refused settings never reach the driver either.
    EXPECT_TRUE(fake.Calls.empty());
    // A range only matters on a channel that is captured.
    scope.CaptureType = 0;
    scope.TriggerSource = 0;
    EXPECT_TRUE(Configure());
}

TEST_F(CaptureTest, AbsurdCountsAreKeptInRange) {
    Open();
    // A count of 0 is refused outright, while the trigger percentage below is clamped instead.
    EXPECT_FALSE(Configure(0));
    EXPECT_EQ(Text(scope.ErrorText), "The sample count must be 1 or more");
    ASSERT_TRUE(Configure(1000));
    const struct {
        double Percentage;
        int64_t Pre, Post;
    } cases[] = {{150, 1000, 0}, {-10, 0, 1000}, {std::nan(""), 0, 1000}, {7, 70, 930}};
    for (const auto& c : cases) {
        fake.ClearCalls();
        scope.TriggerPercentage = c.Percentage;
        // Arming reuses the count of the last Configure, so only the percentage changes between
        // rows.
        ASSERT_TRUE(Arm());
        const auto run = fake.CallsNamed("ps5000RunBlock").at(0).Args;
        EXPECT_EQ(run[1], c.Pre);
        EXPECT_EQ(run[2], c.Post);
    }
}

TEST_F(CaptureTest, ChannelsAndScales) {
    // The wrapper's record reports four channels, which lets capture type 3 pass the channel
    // limit.
    Open(true); // four channels
    scope.CaptureType = 3;
    scope.VoltageRangeA = 8;
    scope.VoltageRangeB = 7;
    scope.VoltageRangeC = 6;
    scope.VoltageRangeD = 5;
    scope.CouplingB = 1;
    scope.ProbeAFactor = 1; // the A and B factors come with the call
    scope.ProbeCFactor = 10;
    scope.ProbeDFactor = 100;
    ASSERT_TRUE(scope.Configure(1000, 2.4, 0.1, true, 0.008, 10, 1, 0));
    const auto channels = fake.CallsNamed("ps5000SetChannel");
    ASSERT_EQ(channels.size(), 4u);
    // SetChannel's arguments are the handle, the channel index, the enabled flag, a coupling value
    // and the range index.
    EXPECT_EQ(channels[0].Args, (std::vector<int64_t>{1, 0, 1, 1, 8}));
    EXPECT_EQ(channels[1].Args, (std::vector<int64_t>{1, 1, 1, 0, 7}));
    // Volts per count are the range's full-scale volts over 32512 counts, times the probe factor:
    // range 8 is 5 V and A's factor from the call is 10.
    EXPECT_DOUBLE_EQ(scope.VoltsPerCount[0], 5.0 / 32512 * 10);
    EXPECT_DOUBLE_EQ(scope.VoltsPerCount[1], 2.0 / 32512);
    EXPECT_DOUBLE_EQ(scope.VoltsPerCount[2], 1.0 / 32512 * 10);
    EXPECT_DOUBLE_EQ(scope.VoltsPerCount[3], 0.5 / 32512 * 100);
    EXPECT_EQ(scope.CapturedChannelCount, 4);
    EXPECT_EQ(fake.Count("ps5000SetDataBuffer"), 4u);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(scope.Buffer[k].GetCount(), 1000);

    // fewer channels: the others are programmed off and their buffers emptied
    scope.CaptureType = 0;
    fake.ClearCalls();
    ASSERT_TRUE(Configure());
    EXPECT_EQ(fake.CallsNamed("ps5000SetChannel")[3].Args[2], 0);
    EXPECT_EQ(scope.Buffer[3].GetCount(), 0);
    EXPECT_EQ(scope.CapturedChannelCount, 1);
}

TEST_F(CaptureTest, TriggerProgrammingPerSource) {
    Open(true);
    scope.CaptureType = 3;
    for (int source = 0; source <= 6; ++source) {
        SCOPED_TRACE(testing::Message() << "source " << source);
        fake.ClearCalls();
        // Reset so a source that sets no conditions leaves all of them at their cleared values.
        fake.Conditions = {};
        scope.TriggerSource = source;
        // Pulse width 0 and a falling edge, so the trigger source gets the falling direction and
        // the others rising.
        ASSERT_TRUE(Configure(100000, 2.4, 0.008, 0, false));
        const int32_t conditions[6] = {fake.Conditions.ChannelA, fake.Conditions.ChannelB,
                                       fake.Conditions.ChannelC, fake.Conditions.ChannelD,
                                       fake.Conditions.External, fake.Conditions.Aux};
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(conditions[k], k == source ? kPicoConditionTrue : kPicoConditionDontCare);
        EXPECT_EQ(fake.Conditions.PulseWidthQualifier, kPicoConditionDontCare);
        if (source == 6) {
            EXPECT_EQ(fake.Count("ps5000SetTriggerChannelProperties"), 0u);
            EXPECT_EQ(fake.Count("ps5000SetTriggerChannelDirections"), 0u);
            EXPECT_EQ(scope.AutoTriggerMs, 0); // 100000 x 8 ns is 0.8 ms, truncated
            continue;
        }
        // With a source, the trigger properties name that channel and carry the 5000 ms timeout,
        // which also becomes AutoTriggerMs.
        EXPECT_EQ(fake.Properties.Channel, source);
        EXPECT_EQ(fake.CallsNamed("ps5000SetTriggerChannelProperties").at(0).Args,
                  (std::vector<int64_t>{1, 1, 0, 5000}));
        const auto directions = fake.CallsNamed("ps5000SetTriggerChannelDirections").at(0).Args;
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(directions[1 + k], k == source ? kPicoDirectionFalling : kPicoDirectionRising);
        EXPECT_EQ(scope.AutoTriggerMs, 5000);
    }
}

TEST_F(CaptureTest, PulseWidthQualifierWatchesTheSource) {
    Open(true);
    scope.CaptureType = 3;
    // Special trigger type 1 adds a pulse-width qualifier tied to the trigger source.
    scope.TriggerSpecialType = 1;
    for (int source = 0; source <= 5; ++source) {
        SCOPED_TRACE(testing::Message() << "source " << source);
        fake.ClearCalls();
        scope.TriggerSource = source;
        ASSERT_TRUE(Configure(1000, 2.4, 0.008, 12.0));
        const int32_t pwq[6] = {fake.Pwq.ChannelA, fake.Pwq.ChannelB, fake.Pwq.ChannelC,
                                fake.Pwq.ChannelD, fake.Pwq.External, fake.Pwq.Aux};
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(pwq[k], k == source ? kPicoConditionTrue : kPicoConditionDontCare);
        // six bit times at 500 kbit/s: 12 us at 8 ns per sample
        EXPECT_EQ(fake.CallsNamed("ps5000SetPulseWidthQualifier").at(0).Args,
                  (std::vector<int64_t>{1, 1, kPicoDirectionRising, 1500, 0, kPicoPulseWidthGreaterThan}));
        // The trigger conditions then wait on the qualifier rather than on channel A directly.
        EXPECT_EQ(fake.Conditions.PulseWidthQualifier, kPicoConditionTrue);
        EXPECT_EQ(fake.Conditions.ChannelA, kPicoConditionDontCare);
    }
    // with no trigger source there is no qualifier
    scope.TriggerSource = 6;
    fake.ClearCalls();
    ASSERT_TRUE(Configure());
    EXPECT_EQ(fake.Count("ps5000SetPulseWidthQualifier"), 0u);
}

// Levels and hysteresis are scaled by 32512 over the source's full-scale volts and truncated
// toward zero, then clamped to the count range.
TEST_F(CaptureTest, ThresholdCounts) {
    Open();
    const struct {
        int Source, Range;
        double Volts, Hysteresis;
        int16_t Level;
        uint16_t Counts;
    } cases[] = {
        {0, 8, 2.4, 0.1, 15605, 650}, // 2.4 V and 0.1 V at +/- 5 V
        {0, 8, -2.4, 0.1, -15605, 650},
        {0, 0, 2.4, 0.1, 32512, 32512}, // far beyond +/- 10 mV: clamped, not wrapped
        {0, 0, -2.4, -0.1, -32512, 0},
        {4, 8, 2.4, 0.1, 3901, 162}, // external input: 20 V full scale
    };
    for (const auto& c : cases) {
        scope.TriggerSource = c.Source;
        scope.VoltageRangeA = c.Range;
        ASSERT_TRUE(scope.Configure(1000, c.Volts, c.Hysteresis, true, 0.008, 1, 1, 0));
        EXPECT_EQ(fake.Properties.ThresholdUpper, c.Level);
        EXPECT_EQ(fake.Properties.ThresholdLower, c.Level);
        EXPECT_EQ(fake.Properties.Hysteresis, c.Counts);
    }
}

TEST_F(CaptureTest, ConfigureFailuresNameTheirStep) {
    Open();
    scope.CaptureType = 1;
    const struct {
        const char* Entry;
        const char* Text;
    } cases[] = {
        {"ps5000SetEts", "ps5000SetEts function failed"},
        {"ps5000SetChannel", "ps5000SetChannel function failed for Channel A "},
        {"ps5000GetTimebase", "ps5000GetTimebase function failed"},
        {"ps5000SetTriggerChannelProperties", "Could not set trigger channel properties"},
        {"ps5000SetTriggerChannelDirections", "ps5000SetTriggerChannelDirections function failed."},
        {"ps5000SetTriggerChannelConditions", "Could not set trigger condition"},
        {"ps5000SetDataBuffer", "ps5000SetDataBuffer function failed: Channel A"},
    };
    for (const auto& c : cases) {
        // Only one entry fails per row, so the text shows which step stopped Configure.
        fake.Results.clear();
        fake.Results[c.Entry] = kPicoInvalidParameter;
        EXPECT_FALSE(Configure());
        EXPECT_EQ(Text(scope.ErrorText), c.Text);
    }
}

TEST_F(CaptureTest, BlockCaptureDeliversTheSamples) {
    Open();
    fake.TriggerOffset = 500;
    fake.TriggerUnit = kPicoUnitNs;
    ASSERT_TRUE(Configure(100000));
    ASSERT_TRUE(Arm());
    // 20000 of 100000 samples lie before the trigger, and RunBlock gets 20000 before and 80000
    // after with timebase 3, the 8 ns one.
    EXPECT_EQ(scope.PreTriggerSamples, 20000);
    EXPECT_EQ(fake.CallsNamed("ps5000RunBlock").at(0).Args,
              (std::vector<int64_t>{1, 20000, 80000, 3, 1, 1, 0}));
    EXPECT_FALSE(scope.IsDataReady());
    // the driver calls back from a thread of its own
    std::thread driver([this] { CallBack(kPicoOk); });
    driver.join();
    ASSERT_TRUE(scope.IsDataReady());
    EXPECT_EQ(scope.TriggerTimeValid, 1);
    // The trigger time is the pre-trigger span less the driver's offset: 20000 * 8 ns = 160 us,
    // minus 500 ns, is 159.5 us.
    EXPECT_NEAR(scope.TriggerTime, 159.5, 1e-9);
    cqlmzyvWaveForm trace;
    trace.StorageMode = cqlmzyvWaveForm::ModeSamples;
    ASSERT_TRUE(scope.FillWaveform(trace, 0));
    ASSERT_EQ(trace.SampleCount(), 100000);
    EXPECT_EQ(trace.Samples[99999], 100);
    EXPECT_DOUBLE_EQ(trace.TimeStep, 0.008);
    // Range 8 at probe factor 1: 5 V over 32512 counts.
    EXPECT_DOUBLE_EQ(trace.VoltsPerCount, 5.0 / 32512);
    // channel B was not captured
    EXPECT_FALSE(scope.FillWaveform(trace, 1));
    EXPECT_EQ(Text(scope.ErrorText), "Not Enough Memory available for waveform buffers.");
}

TEST_F(CaptureTest, FailedCompletionIsNotData) {
    Open();
    ASSERT_TRUE(Configure());
    ASSERT_TRUE(Arm());
    // A completion with a failing status marks the capture failed and fetches no samples.
    CallBack(kPicoNotResponding);
    EXPECT_FALSE(scope.IsDataReady());
    EXPECT_TRUE(scope.HasCaptureFailed());
    EXPECT_EQ(Text(scope.ErrorText), "PicoScope capture failed.");
    EXPECT_EQ(fake.Count("ps5000GetValues"), 0u);

    // the fetch's own failures
    ASSERT_TRUE(Arm());
    fake.Results["ps5000GetValues"] = kPicoInvalidParameter;
    CallBack(kPicoOk);
    EXPECT_FALSE(scope.IsDataReady());
    EXPECT_EQ(Text(scope.ErrorText), "PicoScope GetValues function failed.");

    // a failed trigger-time query still delivers the samples
    fake.Results.clear();
    fake.Results["ps5000GetTriggerTimeOffset64"] = kPicoInvalidParameter;
    ASSERT_TRUE(Arm());
    // Arming again clears the failed state of the earlier capture.
    EXPECT_FALSE(scope.HasCaptureFailed());
    CallBack(kPicoOk);
    EXPECT_TRUE(scope.IsDataReady());
    EXPECT_EQ(Text(scope.ErrorText), "PicoScope GetTriggerTime function failed.");
}

TEST_F(CaptureTest, NoTriggerSourceMeansNoTriggerTime) {
    Open();
    // Source 6 is no trigger, so there is no trigger point to ask the driver for.
    scope.TriggerSource = 6;
    ASSERT_TRUE(Configure());
    ASSERT_TRUE(Arm());
    CallBack(kPicoOk);
    ASSERT_TRUE(scope.IsDataReady());
    EXPECT_EQ(scope.TriggerTimeValid, 0);
    EXPECT_EQ(fake.Count("ps5000GetTriggerTimeOffset64"), 0u);
}

TEST_F(CaptureTest, SettingsEditedWhileArmedDoNotReachTheCallback) {
    Open();
    fake.TriggerOffset = 0;
    ASSERT_TRUE(Configure(1000));
    ASSERT_TRUE(Arm());
    // the capture controls' editors write settings at any time
    scope.TriggerSource = 6;
    scope.ScopeModelType = 7;
    std::thread driver([this] { CallBack(kPicoOk); });
    driver.join();
    ASSERT_TRUE(scope.IsDataReady());
    EXPECT_EQ(fake.Count("ps5000GetTriggerTimeOffset64"), 1u);
    EXPECT_EQ(fake.Count("ps5000GetValues"), 1u);
    EXPECT_EQ(scope.TriggerTimeValid, 1);
    // With offset 0 the trigger time is the pre-trigger span alone: 200 samples at 8 ns make 1.6
    // us.
    EXPECT_NEAR(scope.TriggerTime, 200 * 0.008, 1e-9);
}

TEST_F(CaptureTest, ConfiguringAgainDisarms) {
    Open();
    ASSERT_TRUE(Configure(1000));
    ASSERT_TRUE(Arm());
    // Reconfiguring drops the armed capture, so the pending completion fetches nothing into the
    // resized buffers.
    ASSERT_TRUE(Configure(2000)); // the buffers change size
    CallBack(kPicoOk);
    EXPECT_FALSE(scope.IsDataReady());
    EXPECT_EQ(fake.Count("ps5000GetValues"), 0u);
}

TEST_F(CaptureTest, RunBlockResults) {
    Open();
    ASSERT_TRUE(Configure());
    bool disconnected = false;
    fake.Results["ps5000RunBlock"] = kPicoNotResponding;
    EXPECT_FALSE(scope.StartCapture(disconnected));
    // Only the not-responding status sets the disconnected flag; other failures leave it false.
    EXPECT_TRUE(disconnected);
    EXPECT_EQ(Text(scope.ErrorText), "The Oscilliscope is no longer connected - please reattach and rescan");
    fake.Results["ps5000RunBlock"] = kPicoInvalidParameter;
    EXPECT_FALSE(scope.StartCapture(disconnected));
    EXPECT_FALSE(disconnected);
    EXPECT_EQ(Text(scope.ErrorText), "ps5000RunBlock run block function failed");
    // a completion after a refused run is not taken
    CallBack(kPicoOk);
    EXPECT_FALSE(scope.IsDataReady());
}

TEST_F(CaptureTest, ModelSevenUsesItsVariants) {
    scope.ScopeModelType = 7;
    Open();
    ASSERT_TRUE(Configure(100000));
    // A and B of a two-channel unit are programmed, A is captured
    const std::pair<const char*, size_t> variants[] = {{"ps5000SetEtsEx", 1},
                                                       {"ps5000SetChannelEx", 2},
                                                       {"ps5000GetTimebaseEx", 1},
                                                       {"ps5000SetTriggerChannelDirectionsEx", 1},
                                                       {"ps5000SetDataBufferEx", 1}};
    // A two-channel unit programs both A and B with the extended channel entry, while only A gets
    // a buffer.
    for (const auto& [entry, count] : variants)
        EXPECT_EQ(fake.Count(entry), count) << entry;
    EXPECT_EQ(fake.Count("ps5000SetChannel"), 0u);
    ASSERT_TRUE(Arm());
    const auto runs = fake.CallsNamed("ps5000RunBlockEx");
    // Model 7 runs the block twice; the second run uses the plain 20000 pre-trigger samples.
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].Args[1], 19800);
    EXPECT_EQ(runs[0].Args[2], 80200);
    EXPECT_EQ(runs[1].Args[1], 20000);
    // The early run may still call back before the second replaces it (a unit that has
    // already triggered): that must not take the capture.
    ASSERT_EQ(fake.ReadyParameters.size(), 2u);
    // The first run's callback parameter no longer matches the armed capture, so its completion
    // takes no data.
    fake.Ready(fake.Handle, kPicoOk, fake.ReadyParameters[0]);
    EXPECT_FALSE(scope.IsDataReady());
    EXPECT_EQ(fake.Count("ps5000GetValuesEx"), 0u);
    CallBack(kPicoOk);
    EXPECT_TRUE(scope.IsDataReady());
    EXPECT_EQ(fake.Count("ps5000GetValuesEx"), 1u);
    EXPECT_EQ(fake.Count("ps5000GetTriggerTimeOffset64Ex"), 1u);
}

TEST_F(CaptureTest, FreedBuffersAreHandedToTheDriverAgain) {
    Open();
    ASSERT_TRUE(Configure(5000));
    ASSERT_TRUE(Arm());
    CallBack(kPicoOk);
    ASSERT_TRUE(scope.IsDataReady());
    // The buffers of a finished capture may be released.
    scope.FreeBuffers();
    EXPECT_EQ(scope.Buffer[0].GetCount(), 0);
    // re-arming without Configure, as the repeating capture modes do
    fake.ClearCalls();
    ASSERT_TRUE(Arm());
    ASSERT_EQ(fake.Count("ps5000SetDataBuffer"), 1u);
    // Arming finds the buffer empty, sizes it again and registers the new storage with the driver.
    EXPECT_EQ(fake.Buffers[0], scope.Buffer[0].data);
    CallBack(kPicoOk); // the fake writes into the registered buffer
    ASSERT_TRUE(scope.IsDataReady());
    cqlmzyvWaveForm trace;
    ASSERT_TRUE(scope.FillWaveform(trace, 0));
    EXPECT_EQ(trace.SampleCount(), 5000);
}

TEST_F(CaptureTest, BuffersOfAnArmedCaptureAreKept) {
    Open();
    ASSERT_TRUE(Configure(5000));
    ASSERT_TRUE(Arm());
    // While a capture is armed the driver may still write into the buffers, so they are kept at
    // 5000 samples.
    scope.FreeBuffers();
    EXPECT_EQ(scope.Buffer[0].GetCount(), 5000);
}

TEST_F(CaptureTest, CloseWaitsForARunningCallback) {
    Open();
    ASSERT_TRUE(Configure(5000));
    ASSERT_TRUE(Arm());
    // Makes the fake's GetValues block until Release, holding the callback inside its fetch.
    fake.HoldGetValues = true;
    std::thread driver([this] { CallBack(kPicoOk); });
    fake.WaitUntilHeld();
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        scope.Close();
        closed = true;
    });
    // Waits up to 500 * 2 ms for Close to reach the driver's Stop, then gives it 20 ms more to
    // show it is still blocked.
    for (int i = 0; i < 500 && fake.Count("ps5000Stop") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(closed.load()); // stopped the driver, and waits for the callback
    fake.Release();
    driver.join();
    closer.join();
    EXPECT_TRUE(closed.load());
    const int stop = fake.IndexOf("ps5000Stop");
    const int close = fake.IndexOf("ps5000CloseUnit");
    ASSERT_GE(stop, 0);
    EXPECT_LT(stop, fake.IndexOf("ps5000GetValues")); // stopped before it waited
    // The unit is closed only after the running callback's fetch has ended.
    EXPECT_GT(close, fake.IndexOf("ps5000GetValues"));
    // a completion after the close touches nothing
    fake.HoldGetValues = false;
    fake.ClearCalls();
    CallBack(kPicoOk);
    EXPECT_EQ(fake.Count("ps5000GetValues"), 0u);
}

TEST_F(CaptureTest, WorkerThreadLifecycle) {
    Open();
    // Opening alone starts no worker; Configure starts it, Stop and Close end it.
    EXPECT_FALSE(scope.HasWorkerThread());
    ASSERT_TRUE(Configure());
    EXPECT_TRUE(scope.HasWorkerThread());
    ASSERT_TRUE(Configure()); // one thread only
    EXPECT_TRUE(scope.Stop());
    EXPECT_FALSE(scope.HasWorkerThread());
    EXPECT_EQ(fake.Count("ps5000Stop"), 1u);
    ASSERT_TRUE(Configure()); // a new one after Stop
    EXPECT_TRUE(scope.HasWorkerThread());
    EXPECT_TRUE(scope.Close());
    EXPECT_FALSE(scope.HasWorkerThread());
    EXPECT_FALSE(scope.IsOpenComplete());
}

TEST_F(CaptureTest, StreamingHalfSwitch) {
    Open();
    scope.CaptureType = 1;
    scope.SetStreaming(true);
    // In streaming the count is the size of each of the two halves, here 10 samples per channel.
    ASSERT_TRUE(Configure(10));
    ASSERT_TRUE(Arm());
    EXPECT_EQ(fake.CallsNamed("ps5000RunStreaming").at(0).Args,
              (std::vector<int64_t>{1, 8, kPicoUnitNs, 2, 8, 0, 1, 10}));
    // Each IsDataReady fetches the next chunk size from this list into the half being filled.
    fake.StreamChunks = {6, 4, 4, 4, 2, 6, 4};
    EXPECT_FALSE(scope.IsDataReady()); // 6 samples in half 0
    EXPECT_TRUE(scope.IsDataReady());  // 4 more complete it
    EXPECT_EQ(fake.Count("ps5000GetStreamingLatestValues"), 2u);
    EXPECT_FALSE(scope.HalfZeroFilling);

    cqlmzyvWaveForm a, b;
    ASSERT_TRUE(scope.FillWaveform(a, 0));
    ASSERT_TRUE(scope.FillWaveform(b, 1));
    ASSERT_EQ(a.SampleCount(), 10);
    // The fake streams the sample index on A and 1000 plus the index on B, so sample 3 reads back
    // as 3 and 1003 counts.
    EXPECT_FLOAT_EQ(float(a.ValueAt(3) / scope.VoltsPerCount[0]), 3.0f);
    EXPECT_FLOAT_EQ(float(b.ValueAt(3) / scope.VoltsPerCount[1]), 1003.0f);
    EXPECT_FALSE(scope.IsDataReady()); // half 1 holds 4

    // A call that completes half 1 in the middle puts the rest into half 0, and flags data once.
    scope.HalfWriteIndex[1] = 8;
    EXPECT_TRUE(scope.IsDataReady()); // 4 samples: 2 complete half 1, 2 go to half 0
    EXPECT_TRUE(scope.HalfZeroFilling);
    EXPECT_EQ(scope.HalfWriteIndex[0], 2);
    // Nobody takes half 1: half 0 fills, and the next samples are dropped, not overrun.
    EXPECT_TRUE(scope.IsDataReady()); // 2 more
    // Half 0 reaches 4 + 6 = 10 while half 1 is still untaken; the next chunk has nowhere to go.
    EXPECT_TRUE(scope.IsDataReady()); // 6 more: half 0 is full as well
    EXPECT_TRUE(scope.IsDataReady()); // 4 dropped
    EXPECT_EQ(scope.HalfWriteIndex[0], 10);
    EXPECT_EQ(scope.HalfWriteIndex[1], 10);
    ASSERT_TRUE(scope.FillWaveform(a, 0)); // takes half 1
    EXPECT_EQ(scope.HalfWriteIndex[1], 0);
    // Once half 1 is taken the full half 0 is reported as completed and filling moves to half 1.
    EXPECT_TRUE(scope.IsDataReady()); // the full half 0 is now the completed one
    EXPECT_FALSE(scope.HalfZeroFilling);

    // an interval of whole nanoseconds reaches the driver whole
    fake.IntervalNs = 4007;
    ASSERT_TRUE(Configure(10, 2.4, 4.007));
    fake.ClearCalls();
    ASSERT_TRUE(Arm());
    // 4.007 us reaches the driver as 4007 ns, not a value off by one from floating-point rounding.
    EXPECT_EQ(fake.CallsNamed("ps5000RunStreaming").at(0).Args[1], 4007);

    fake.Results["ps5000GetStreamingLatestValues"] = kPicoInvalidParameter;
    // A failing fetch reports no data and names the entry.
    EXPECT_FALSE(scope.IsDataReady());
    EXPECT_EQ(Text(scope.ErrorText), "ps5000GetStreamingLatestValues  function failed");
}

} // namespace
