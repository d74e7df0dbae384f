// The SPI decoder on real captures, checked against sigrok's SPI decoder
// output stored beside each capture.

#include <gtest/gtest.h>
#include <unistd.h>

#include "cqlmzyvMorvaneDecoderTemplate.h"
#include "cqlmzyvWaveFormAnalysisSPI.h"
#include <fstream>
#include <random>
#include <sstream>

#include "decoders/test_i2cspi_support.h"

using namespace i2cspi_test;

namespace {

// The reference was made with "-A spi=mosi-data:miso-data": for every word
// sigrok writes the MISO value, then the MOSI value.
void SigrokWords(const std::string& path, std::string& mosi, std::string& miso) {
    // Only lines starting with the decoder's 7-character prefix are kept, and substr(7) strips
    // that prefix.
    std::vector<std::string> words;
    for (const std::string& line : ReadLines(path))
        if (line.rfind("spi-1: ", 0) == 0)
            words.push_back(line.substr(7));
    // Words pair up as MISO then MOSI; the k + 1 bound drops a trailing unpaired word.
    for (size_t k = 0; k + 1 < words.size(); k += 2) {
        miso += words[k] + " ";
        mosi += words[k + 1] + " ";
    }
}

// Totals over every frame row of one decode.
struct Decoded {
    std::string data; // every row's "Data", in order
    std::vector<int> lengths;
    int errors = 0, warnings = 0;
};

// With manual set, thresholds at mid-level by hand instead of automatic ones
// (a line that never moves has no levels of its own).
Decoded DecodeLine(const LogicCapture& cap, const std::string& clock, const std::string& line, int mode,
                   bool manual = false) {
    // Microseconds per sample, from the sample rate in Hz: at 1 MHz the step is 1.
    const double step = 1e6 / cap.sampleRate;
    cqlmzyvWaveForm data, clk;
    FillPoints(data, ToVolts(cap.Line(line), 0.05, 3.3, 0.4, 0.03, 5), step);
    FillPoints(clk, ToVolts(cap.Line(clock), 0.05, 3.3, 0.4, 0.03, 6), step);
    cqlmzyvWaveFormAnalysisSPI d;
    Configure(d, cqlmzyvMorvaneDecoderTemplate::TypeSPI);
    d.SPIMode = mode;
    if (manual) {
        d.AutoThreshold = false;
        d.ThresholdRising = d.ThresholdFalling = 1.65;
        // The re-arm levels are placed either side of the 1.65 V threshold, at 1.9 and 1.4 V.
        d.RearmA = 1.9;
        d.RearmB = 1.4;
    }
    d.ClockTrace = &clk;
    d.Decode(&data);
    Decoded out;
    // Data is concatenated across rows, so it compares with sigrok's flat word list however the
    // frames split; lengths keep the split.
    for (auto* r : FrameRows(d)) {
        out.data += Sub(r, u"Data");
        out.lengths.push_back(int(SubValue(r, u"Len")));
        out.errors += r->ErrorCount;
        out.warnings += r->WarningCount;
    }
    return out;
}

// Capture tests skip rather than fail when the file or sigrok-cli is absent.
bool HaveCapture(const std::string& path) {
    return FileExists(path) && ToolAvailable("sigrok-cli");
}

} // namespace

TEST(SPICaptures, ModeOneTwoFrames) {
    const std::string path = CapturePath("spi/allmodes/spi_0x5a6b_cpol0_cpha1_trigger_none_ok.sr");
    if (!HaveCapture(path))
        GTEST_SKIP() << "capture or sigrok-cli missing: " << path;
    LogicCapture cap;
    ASSERT_TRUE(ReadSigrokLogic(path, cap));
    std::string mosi, miso;
    SigrokWords(path + ".sigrok.txt", mosi, miso);
    // The reference is checked before the decoder is compared against it.
    ASSERT_EQ(mosi, "6B 5A 6B 5A ");
    ASSERT_EQ(miso, "00 00 00 00 ");

    const Decoded m = DecodeLine(cap, "CLK", "MOSI", 1);
    EXPECT_EQ(m.data, mosi);
    // Two frames of two bytes (chip select rises between them); the second
    // lasts to the end of the capture.
    EXPECT_EQ(m.lengths, (std::vector<int>{2, 2}));
    EXPECT_EQ(m.errors, 0);
    // The cut end of that second frame is the single warning expected.
    EXPECT_EQ(m.warnings, 1);
    // MISO never leaves 0 V in this capture.
    const Decoded s = DecodeLine(cap, "CLK", "MISO", 1, true);
    EXPECT_EQ(s.data, miso);
    EXPECT_EQ(s.lengths, (std::vector<int>{2, 2}));
}

TEST(SPICaptures, AccelerometerRegistersInModeThree) {
    const std::string path = CapturePath("spi/adxl345/adxl345_registers.sr");
    if (!HaveCapture(path))
        GTEST_SKIP() << "capture or sigrok-cli missing: " << path;
    LogicCapture cap;
    ASSERT_TRUE(ReadSigrokLogic(path, cap));
    std::string mosi, miso;
    SigrokWords(path + ".sigrok.txt", mosi, miso);
    ASSERT_EQ(mosi.substr(0, 12), "81 00 82 00 ");

    // Each chip-select period is one register read: command byte, data byte.
    int transfers = 0;
    // Channel 3 is the chip select. Each step from 1 to 0 starts one transfer, and each transfer
    // must come out as one two-word frame.
    const auto cs = cap.Line("3");
    for (size_t i = 1; i < cs.size(); i++)
        transfers += cs[i - 1] == 1 && cs[i] == 0;
    ASSERT_GT(transfers, 50);

    // Channel 0 is the clock and channel 1 is MOSI; channel 2, below, is MISO.
    const Decoded m = DecodeLine(cap, "0", "1", 3);
    EXPECT_EQ(m.data, mosi);
    EXPECT_EQ(m.lengths, std::vector<int>(size_t(transfers), 2));
    EXPECT_EQ(m.errors + m.warnings, 0);
    // MISO rests high between transfers; it is decoded with the polarity
    // configured, not one guessed from its mean.
    const Decoded s = DecodeLine(cap, "0", "2", 3);
    EXPECT_EQ(s.data, miso);
    EXPECT_EQ(s.lengths, std::vector<int>(size_t(transfers), 2));
}

TEST(SPICaptures, RandomTrafficAgainstSigrok) {
    if (!ToolAvailable("sigrok-cli"))
        GTEST_SKIP() << "sigrok-cli missing";
    // A fixed seed gives the same traffic on every run.
    std::mt19937 rng(77);
    for (int mode = 0; mode < 4; mode++) {
        for (int ordering : {0, 1}) {
            SPIWave w(mode, 4);
            w.Idle(50);
            int frames = 0;
            // Each frame has 1 to 6 random bytes, then 120 to 219 us of idle with the data resting
            // at a random level; frames counts them.
            for (int f = 0; f < 25; f++, frames++) {
                const int n = 1 + int(rng() % 6);
                for (int k = 0; k < n; k++)
                    w.Word(rng() & 0xFF, 8, ordering == 1);
                w.Idle(120 + int(rng() % 100), int(rng() & 1));
            }
            const std::string file =
                std::string(MORVANE_BINARY_DIR) + "/spi_random-" + std::to_string(getpid()) + ".bin";
            {
                std::ofstream out(file, std::ios::binary);
                for (size_t i = 0; i < w.Size(); i++)
                    out.put(char(w.clk[i] | (w.data[i] << 1)));
            }
            std::string text;
            // CPOL is mode >> 1 and CPHA is mode & 1: for example, mode 2 gives cpol=1, cpha=0.
            RunCapture("sigrok-cli -I binary:numchannels=2:samplerate=1000000 -i " + ShellQuote(file) +
                           " -P spi:clk=0:mosi=1:cpol=" + std::to_string(mode >> 1) + ":cpha=" +
                           std::to_string(mode & 1) + ":bitorder=" + (ordering ? "lsb-first" : "msb-first") +
                           " -A spi=mosi-data 2>/dev/null",
                       text);
            std::remove(file.c_str());
            std::string ref;
            std::istringstream lines(text);
            std::string line;
            while (std::getline(lines, line))
                if (line.rfind("spi-1: ", 0) == 0)
                    ref += line.substr(7) + " ";
            // At least 100 characters, about 34 words of three characters each, so an empty sigrok
            // run cannot pass.
            ASSERT_GT(ref.size(), 100u);

            cqlmzyvWaveForm data, clk;
            // sigrok read the ideal bits, while the decoder gets the same wave rendered through
            // ToVolts with slow edges and noise.
            FillPoints(data, ToVolts(w.data, 0.0, 3.3, 0.5, 0.04, 21), 1.0);
            FillPoints(clk, ToVolts(w.clk, 0.0, 3.3, 0.5, 0.04, 22), 1.0);
            cqlmzyvWaveFormAnalysisSPI d;
            Configure(d, cqlmzyvMorvaneDecoderTemplate::TypeSPI);
            d.SPIMode = mode;
            d.DataBitOrdering = ordering;
            d.ClockTrace = &clk;
            d.Decode(&data);
            std::string got;
            int errors = 0;
            for (auto* r : FrameRows(d)) {
                got += Sub(r, u"Data");
                errors += r->ErrorCount;
            }
            EXPECT_EQ(got, ref) << "mode " << mode << " ordering " << ordering;
            // Every built frame must come out as exactly one row.
            EXPECT_EQ(int(FrameRows(d).size()), frames) << "mode " << mode << " ordering " << ordering;
            EXPECT_EQ(errors, 0);
        }
    }
}
