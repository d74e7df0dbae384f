/*
 * Checks the CSV that cqlmzyvWaveFile::SaveWaveform writes from a WaveFileFixture, byte for byte.
 * SaveCSV saves into a temporary folder and reads the file back. The one test changes the
 * fixture's channels between saves to cover header lines, separators, a seconds axis with an
 * offset, a sample range and a sampled time axis.
 */
#include "WaveFileFixture.h"
#include "cqlmzyvWaveFile.h"
#include "foundation/TempFolder.h"
#include "foundation/Utf16.h"

#include <gtest/gtest.h>

namespace {

// The file is read back as raw bytes, so the \r\n line ends are compared exactly.
std::string SaveCSV(WaveFileFixture& f, bool tab, bool seconds, double offset, bool noHeader, int from = 0,
                    int to = 0, bool whole = true) {
    TempFolder dir;
    const std::string path = dir / "trace.csv";
    EXPECT_TRUE(
        cqlmzyvWaveFile::SaveWaveform(f.state, Utf16(path), from, to, whole, tab, seconds, offset, noHeader));
    return TempFolder::ReadBytes(path);
}

} // namespace

TEST(cqlmzyvWaveFileCSV, HeaderRowsAndSeparators) {
    WaveFileFixture f;
    f.SetPoints(0, {0, 250, 500}, {1.5f, -0.25f, 3});
    // Counts times the 0.01 scale give the second column: 100 becomes 1 and -3 becomes -0.03.
    f.SetSamples(1, 250, 0.01, {100, -3, 5});
    f.Trace(2).InUse = false;
    f.Trace(3).InUse = false;
    // Channel count 4 with only A and B captured: every line ends with a separator.
    EXPECT_EQ(SaveCSV(f, false, false, 0, false), "Time,Channel A,Channel B,\r\n"
                                                  "(\xB5s),(V),(V),\r\n"
                                                  "\r\n"
                                                  "0,1.5,1,\r\n"
                                                  "250,-0.25,-0.03,\r\n"
                                                  "500,3,0.05,\r\n");
    f.channelCount = 2;
    EXPECT_EQ(SaveCSV(f, true, false, 0, true), "0\t1.5\t1\r\n250\t-0.25\t-0.03\r\n500\t3\t0.05\r\n");
    // Seconds with an offset in seconds; the unit line says so.
    EXPECT_EQ(SaveCSV(f, false, true, 0.5, false, 1, 2, false), "Time,Channel A,Channel B\r\n"
                                                                "(s),(V),(V)\r\n"
                                                                "\r\n"
                                                                "0.50025,-0.25,-0.03\r\n");
    // A time axis of 16-bit samples.
    f.SetSamples(0, 0.1, 0.5, {2, 4});
    f.channelCount = 1;
    // Channel 0 now has samples 0.1 apart, scaled by 0.5. Times 0 and 0.1 plus the offset 10 give
    // 10 and 10.1, and counts 2 and 4 give 1 and 2.
    EXPECT_EQ(SaveCSV(f, false, false, 10, true), "10,1\r\n10.1,2\r\n");
}
