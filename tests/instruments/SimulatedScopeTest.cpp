// Captures through the simulated driver library beside the executable: the
// engine and the simulated unit together, threads and all.
#include "cqlmzyvPicoScope5000.h"
#include "cqlmzyvWaveForm.h"
#include "decoders/can/test_can_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

const cqlmString& BinFolder() {
    static const cqlmString folder(MORVANE_BINARY_DIR "/bin/");
    return folder;
}

std::string Text(const cqlmString& s) {
    return s.ToUtf8();
}

class SimulatedScopeTest : public ::testing::Test {
protected:
    cqlmzyvPicoScope5000 scope;

    void SetUp() override {
        scope.ScopeDriverLibrary =
            "libnot-an-oscilloscope-driver.so"; // not installed: the simulated driver serves
        ASSERT_TRUE(scope.LoadDriver(BinFolder()));
        ASSERT_TRUE(scope.HasWrapper());
        ASSERT_TRUE(scope.OpenUnitAsync());
        bool complete = false;
        int polls = 0;
        while (!complete && polls < 100) {
            ASSERT_TRUE(scope.OpenUnitProgress(complete)) << Text(scope.ErrorText);
            ++polls;
        }
        ASSERT_TRUE(complete);
        EXPECT_GT(polls, 1); // opening takes a few polls
        EXPECT_EQ(Text(scope.ModelName), "SIM5000");
        EXPECT_EQ(scope.MaxChannels, 4);
    }

    bool WaitForData(int timeoutMs = 10000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < until) {
            if (scope.IsDataReady())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
};

// The bus levels of a trace as sigrok's binary input: one byte per sample,
// bit 0 the CAN receive line (recessive high). Decoded with sigrok's CAN decoder.
std::string DecodeWithSigrok(const cqlmzyvWaveForm& trace, double thresholdVolts) {
    if (system("command -v sigrok-cli >/dev/null 2>&1") != 0)
        return "no sigrok-cli";
    char path[] = "/tmp/morvane-sim-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return "";
    // Start on an idle bus (eleven recessive bits), as a receiver joining it would.
    const int idle = int(11 * 2.0 / trace.TimeStep);
    int first = 0;
    for (int i = 0, run = 0; i < trace.SampleCount() && first == 0; ++i) {
        run = trace.ValueAt(i) < thresholdVolts ? run + 1 : 0;
        if (run >= idle)
            first = i;
    }
    std::string bytes;
    for (int i = first; i < trace.SampleCount(); ++i)
        bytes += trace.ValueAt(i) < thresholdVolts ? '\1' : '\0';
    const bool written = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    close(fd);
    std::string out;
    if (written) {
        const double rate = 1e6 / trace.TimeStep;
        const std::string command = std::string("sigrok-cli -i ") + path +
                                    " -I binary:numchannels=1:samplerate=" + std::to_string(int64_t(rate)) +
                                    " -P can:can_rx=0:nominal_bitrate=500000 -A can=id:warnings 2>&1";
        if (FILE* p = popen(command.c_str(), "r")) {
            char line[512];
            while (fgets(line, sizeof(line), p))
                out += line;
            pclose(p);
        }
    }
    unlink(path);
    return out;
}

TEST_F(SimulatedScopeTest, BlockCaptureDeliversDecodableCanTraffic) {
    scope.CaptureType = 1;
    scope.TriggerSource = 0;
    ASSERT_TRUE(scope.Configure(100000, 2.0, 0.1, true, 0.008, 1, 1, 0)) << Text(scope.ErrorText);
    EXPECT_DOUBLE_EQ(scope.SamplePeriod, 0.008);
    bool disconnected = true;
    ASSERT_TRUE(scope.StartCapture(disconnected)) << Text(scope.ErrorText);
    EXPECT_FALSE(disconnected);
    ASSERT_TRUE(WaitForData()) << Text(scope.ErrorText);
    EXPECT_EQ(scope.TriggerTimeValid, 1);
    EXPECT_NEAR(scope.TriggerTime, 20000 * 0.008, 1e-9);

    cqlmzyvWaveForm a, b;
    a.StorageMode = b.StorageMode = cqlmzyvWaveForm::ModeSamples;
    ASSERT_EQ(scope.CapturedChannelCount, 2);
    ASSERT_TRUE(scope.FillWaveform(a, 0));
    ASSERT_TRUE(scope.FillWaveform(b, 1));
    scope.FreeBuffers();
    ASSERT_EQ(a.SampleCount(), 100000);
    // recessive near 0 V, dominant near 4 V, noise of some tens of millivolts
    EXPECT_NEAR(a.GetMinValue(), 0.0, 0.3);
    EXPECT_NEAR(a.GetMaxValue(), 4.0, 0.3);
    // the trigger point: a rising crossing of 2 V on the pre-trigger sample
    EXPECT_LT(a.ValueAt(19999), 2.0);
    EXPECT_GE(a.ValueAt(20000), 2.0 - scope.VoltsPerCount[0]);

    const std::string decodedA = DecodeWithSigrok(a, 2.0);
    if (decodedA == "no sigrok-cli")
        GTEST_SKIP() << "sigrok-cli is not installed";
    // Channel A carries identifiers 0x100-0x107, channel B 0x200-0x207; no CRC or stuffing warnings.
    const std::regex id("Identifier: (\\d+) \\(0x([0-9a-f]+)\\)");
    std::set<std::string> ids;
    for (std::sregex_iterator it(decodedA.begin(), decodedA.end(), id), end; it != end; ++it)
        ids.insert((*it)[2]);
    EXPECT_GE(ids.size(), 2u) << decodedA;
    for (const std::string& i : ids)
        EXPECT_EQ(i.substr(0, 2), "10") << decodedA;
    EXPECT_EQ(decodedA.find("CRC"), std::string::npos) << decodedA;
    EXPECT_EQ(decodedA.find("stuff"), std::string::npos) << decodedA;
    EXPECT_NE(DecodeWithSigrok(b, 2.0).find("(0x20"), std::string::npos);

    // Again, as the repeating modes do: the next capture shows later traffic.
    ASSERT_TRUE(scope.StartCapture(disconnected)) << Text(scope.ErrorText);
    ASSERT_TRUE(WaitForData());
    cqlmzyvWaveForm again;
    ASSERT_TRUE(scope.FillWaveform(again, 0));
    EXPECT_TRUE(scope.Stop());
    EXPECT_TRUE(scope.Close());
}

// The capture's channel traces, decoded by our own CAN decoder with its automatic thresholds.
TEST_F(SimulatedScopeTest, CapturedTracesDecodeAsCan) {
    scope.CaptureType = 1;
    ASSERT_TRUE(scope.Configure(200000, 2.0, 0.1, true, 0.008, 1, 1, 0)) << Text(scope.ErrorText);
    bool disconnected = false;
    ASSERT_TRUE(scope.StartCapture(disconnected)) << Text(scope.ErrorText);
    ASSERT_TRUE(WaitForData()) << Text(scope.ErrorText);
    for (int channel = 0; channel < 2; ++channel) {
        SCOPED_TRACE(testing::Message() << "channel " << channel);
        cqlmzyvWaveForm trace;
        trace.StorageMode = cqlmzyvWaveForm::ModeSamples;
        ASSERT_TRUE(scope.FillWaveform(trace, channel));
        cqlmzyvWaveFormAnalysisCAN decoder;
        cantest::ConfigureAuto(decoder, 500000);
        decoder.Decode(&trace);
        int clean = 0, damaged = 0;
        for (int i = 0; i < decoder.Results.Count(); ++i) {
            const cantest::Row* row = decoder.Results.Item(i);
            if (row->Kind != cantest::Row::KindFrame)
                continue;
            if (row->Errors.Count() > 0) {
                ++damaged; // only a frame cut by the capture's start or end
                continue;
            }
            ++clean;
            const uint32_t base = 0x100u * uint32_t(channel + 1);
            EXPECT_GE(uint32_t(row->MessageId), base);
            EXPECT_LT(uint32_t(row->MessageId), base + 8);
        }
        // 1.6 ms of a 500 kbit/s bus with frames of about 160 bit times each
        EXPECT_GE(clean, 4);
        EXPECT_LE(damaged, 2);
    }
}

TEST_F(SimulatedScopeTest, ModelSevenArmsTwiceAndCapturesOnce) {
    scope.ScopeModelType = 7;
    ASSERT_TRUE(scope.Configure(50000, 2.0, 0.1, false, 0.008, 1, 1, 0)) << Text(scope.ErrorText);
    bool disconnected = false;
    ASSERT_TRUE(scope.StartCapture(disconnected)) << Text(scope.ErrorText);
    ASSERT_TRUE(WaitForData()) << Text(scope.ErrorText);
    cqlmzyvWaveForm a;
    ASSERT_TRUE(scope.FillWaveform(a, 0));
    // a falling crossing of 2 V on the pre-trigger sample of the second run
    EXPECT_GT(a.ValueAt(9999), 2.0);
    EXPECT_LE(a.ValueAt(10000), 2.0 + scope.VoltsPerCount[0]);
}

TEST_F(SimulatedScopeTest, StopEndsACaptureWaitingForItsTrigger) {
    scope.TriggerSource = 4; // the external input carries nothing
    scope.TriggerTimeOutMs = 0;
    ASSERT_TRUE(scope.Configure(10000, 2.0, 0.1, true, 0.008, 1, 1, 0)) << Text(scope.ErrorText);
    bool disconnected = false;
    ASSERT_TRUE(scope.StartCapture(disconnected));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(scope.IsDataReady());
    EXPECT_TRUE(scope.Stop());
    EXPECT_FALSE(scope.IsDataReady());
    // an auto-trigger time lets the capture finish without a trigger
    scope.TriggerTimeOutMs = 10;
    ASSERT_TRUE(scope.Configure(10000, 2.0, 0.1, true, 0.008, 1, 1, 0));
    ASSERT_TRUE(scope.StartCapture(disconnected));
    EXPECT_TRUE(WaitForData());
}

TEST_F(SimulatedScopeTest, StreamingCaptureFillsBothHalves) {
    scope.CaptureType = 1;
    scope.SetStreaming(true);
    // 2000 samples of 1 us: a half every 2 ms
    ASSERT_TRUE(scope.Configure(2000, 2.0, 0.1, true, 1.0, 1, 1, 0)) << Text(scope.ErrorText);
    bool disconnected = false;
    ASSERT_TRUE(scope.StartCapture(disconnected)) << Text(scope.ErrorText);
    for (int capture = 0; capture < 3; ++capture) {
        ASSERT_TRUE(WaitForData()) << Text(scope.ErrorText);
        cqlmzyvWaveForm a, b;
        ASSERT_TRUE(scope.FillWaveform(a, 0));
        ASSERT_TRUE(scope.FillWaveform(b, 1));
        ASSERT_EQ(a.SampleCount(), 2000);
        EXPECT_DOUBLE_EQ(a.GetSampleInterval(), 1.0);
        EXPECT_NEAR(a.GetMaxValue(), 4.0, 0.3);
        EXPECT_NEAR(b.GetMaxValue(), 4.0, 0.3);
    }
    EXPECT_TRUE(scope.Stop());
}

TEST(SimulatedDriverBinding, WithoutAnyLibraryNothingIsBound) {
    cqlmzyvPicoScope5000 scope;
    scope.ScopeDriverLibrary = "";
    EXPECT_FALSE(scope.LoadDriver(cqlmString("/nonexistent/")));
    EXPECT_FALSE(scope.IsDriverLoaded());
    EXPECT_FALSE(scope.OpenUnitAsync());
    bool disconnected = false;
    EXPECT_FALSE(scope.StartCapture(disconnected));
    EXPECT_FALSE(scope.IsDataReady());
}

} // namespace
