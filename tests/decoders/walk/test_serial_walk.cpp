// The UART, LIN and J1850 decoders walk a trace of counts by jumping to the samples their state
// looks at, and a trace of points sample by sample. Both forms of the same line must decode to
// exactly the same rows, fields, regions, progress reports and detector state, whatever the line
// does: slow noisy edges near the thresholds, thresholds the wrong way round, an inverted line,
// breaks, timeouts and gaps that end exactly on a sample, a trace cut at an edge, the error limit
// stopping the walk.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cqlmzyvWaveFormAnalysisJ1850PWM.h"
#include "cqlmzyvWaveFormAnalysisLIN.h"
#include "cqlmzyvWaveFormAnalysisUART.h"
#include "cqlmzyvWaveFormJ1850VPW.h"
#include "decoders/test_flexray_lin_trace.h"
#include "decoders/walk/test_walk_equivalence.h"

using namespace flexlin;

namespace {

constexpr double kScale = 1.0 / 1024; // volts per count: the points hold the volts exactly

template <class Decoder> struct Case {
    const char* name;
    double stepUs;
    void (*build)(LineBuilder&, RenderOptions&);
    void (*configure)(Decoder&);
    bool frames = true;                           // the decode finds frames
    void (*touch)(std::vector<short>&) = nullptr; // changes to the rendered counts
};

// The case's line as counts (opt tells the step and scale).
template <class Decoder>
std::vector<short> CaseCounts(const Case<Decoder>& c, double idleVolts, RenderOptions& opt) {
    LineBuilder line(idleVolts);
    opt.timeStepUs = c.stepUs;
    opt.voltsPerCount = kScale;
    c.build(line, opt);
    std::vector<short> counts = Render(line, opt);
    if (c.touch)
        c.touch(counts);
    return counts;
}

template <class Decoder, size_t N> void ExpectSameDecodes(const Case<Decoder> (&cases)[N], double idleVolts) {
    for (const Case<Decoder>& c : cases) {
        SCOPED_TRACE(c.name);
        RenderOptions opt;
        const std::vector<short> counts = CaseCounts(c, idleVolts, opt);
        Decoder stepping;
        const auto [jumped, stepped] =
            walktest::DecodeBothForms(counts, opt.timeStepUs, opt.voltsPerCount, c.configure, stepping);
        EXPECT_EQ(walktest::FirstDifference(jumped, stepped), "");
        if (c.frames) {
            EXPECT_GT(stepping.RegionCount, 100);
        }
    }
}

// Cuts the trace right after the last change from above to below the level in its last part.
void CutAtFallingEdge(std::vector<short>& c, double volts) {
    const short level = static_cast<short>(volts / kScale);
    size_t k = c.size() - 1;
    while (k > c.size() / 2 && !(c[k] < level && c[k - 1] >= level))
        k--;
    c.resize(k + 1);
}

uint32_t Next(uint32_t& r) {
    return (r = r * 1103515245u + 12345u) >> 8;
}

// ---- UART: 8 us bits, 5 V idle, 0 V start level -----------------------------------------------

constexpr double kUartBit = 8.0;

void UartChar(LineBuilder& l, uint32_t value, double high, double low, int parity = 0, bool stopLow = false) {
    l.Hold(low, kUartBit);
    for (int k = 0; k < 8; k++)
        l.Hold((value >> k) & 1 ? high : low, kUartBit);
    if (parity > 0)
        l.Hold(parity == 2 ? low : high, kUartBit); // 2: a parity bit that is wrong for even bytes
    l.Hold(stopLow ? low : high, kUartBit);
}

void UartMessages(LineBuilder& l, unsigned seed, int count, double high = 5, double low = 0, int parity = 0) {
    uint32_t r = seed;
    l.Hold(high, 200);
    for (int m = 0; m < count; m++) {
        const int n = 1 + static_cast<int>(Next(r) % 6);
        for (int k = 0; k < n; k++) {
            const uint32_t v = Next(r) & 0xFE; // even bytes: parity 1 (odd count of ones) varies
            UartChar(l, v, high, low, parity == 0 ? 0 : 1 + static_cast<int>(Next(r) % 2));
            l.Hold(high, kUartBit * (Next(r) % 3)); // short pauses inside a message
        }
        // Idle gaps around IdleBitCount bit times, some exactly that.
        l.Hold(high, kUartBit * (8 + Next(r) % 5));
    }
}

void Uart(cqlmzyvWaveFormAnalysisUART& d) {
    walktest::ManualThresholds(d, 2.5, 2.5, 3.0, 2.0);
    d.BitTime = kUartBit;
    d.IdleBitCount = 10;
    d.DataBitOrdering = 1;
    d.UARTStopBitCount = 1;
    d.ErrorLimit = 0;
}

const Case<cqlmzyvWaveFormAnalysisUART> kUartCases[] = {
    {"messages with gaps that end exactly on a sample", 0.5,
     [](LineBuilder& l, RenderOptions&) { UartMessages(l, 1, 40); }, Uart},
    {"slow noisy edges near the thresholds", 0.5,
     [](LineBuilder& l, RenderOptions& o) {
         UartMessages(l, 2, 40);
         o.riseTimeUs = 2.0;
         o.noiseVolts = 0.7;
     },
     [](cqlmzyvWaveFormAnalysisUART& d) {
         Uart(d);
         walktest::ManualThresholds(d, 2.75, 2.25, 3.25, 1.75);
     }},
    {"thresholds the wrong way round", 0.5,
     [](LineBuilder& l, RenderOptions& o) {
         UartMessages(l, 3, 30);
         o.riseTimeUs = 1.0;
         o.noiseVolts = 0.4;
     },
     [](cqlmzyvWaveFormAnalysisUART& d) {
         Uart(d);
         walktest::ManualThresholds(d, 2.0, 3.0, 3.5, 1.5);
     }},
    {"breaks and stop bits held low", 0.5,
     [](LineBuilder& l, RenderOptions&) {
         UartMessages(l, 4, 10);
         UartChar(l, 0x41, 5, 0, 0, true);
         l.Hold(0, 20 * kUartBit);
         l.Hold(5, 30 * kUartBit);
         UartChar(l, 0x42, 5, 0);
         UartChar(l, 0x00, 5, 0, 0, true);
         l.Hold(5, 3 * kUartBit);
         UartMessages(l, 5, 10);
     },
     Uart},
    {"parity errors up to the error limit", 0.5,
     [](LineBuilder& l, RenderOptions&) { UartMessages(l, 6, 40, 5, 0, 1); },
     [](cqlmzyvWaveFormAnalysisUART& d) {
         Uart(d);
         d.UARTParity = 1;
         d.ErrorLimit = 4;
     }},
    {"inverted line with automatic thresholds", 0.5,
     [](LineBuilder& l, RenderOptions& o) {
         l = LineBuilder(0);
         UartMessages(l, 7, 30, 0, 5);
         o.noiseVolts = 0.3;
     },
     [](cqlmzyvWaveFormAnalysisUART& d) {
         Uart(d);
         d.AutoThreshold = true;
     }},
    {"ends inside a character, cut at an edge", 0.5,
     [](LineBuilder& l, RenderOptions&) {
         UartMessages(l, 8, 20);
         UartChar(l, 0x5A, 5, 0);
         UartChar(l, 0xA5, 5, 0);
     },
     Uart, true, [](std::vector<short>& c) { CutAtFallingEdge(c, 2.5); }},
};

// ---- LIN: 19200 bit/s, 12 V idle ---------------------------------------------------------------

void LinFrames(LineBuilder& l, const LinLevels& lv, unsigned seed, int count, bool corrupt = false) {
    uint32_t r = seed;
    l.Idle(30 * lv.bitUs);
    for (int k = 0; k < count; k++) {
        LinFrame f;
        f.pid = LinProtectedId(static_cast<int>(Next(r) % 64));
        f.data.assign(Next(r) % 9, 0);
        for (int& b : f.data)
            b = static_cast<int>(Next(r) & 0xFF);
        f.response = Next(r) % 5 != 0; // some headers no slave answers
        f.responseSpaceBits = Next(r) % 4;
        f.interByteBits = Next(r) % 3 == 0 ? 1 : 0;
        if (corrupt && Next(r) % 2)
            f.checksum = 0x33;
        AppendLinFrame(l, f, lv);
        l.Idle((5 + Next(r) % 40) * lv.bitUs);
    }
}

void Lin(cqlmzyvWaveFormAnalysisLIN& d) {
    walktest::ManualThresholds(d, 6.5, 6.5, 8.0, 5.0);
    d.BitTime = 1e6 / 19200;
    d.ErrorLimit = 0;
}

const Case<cqlmzyvWaveFormAnalysisLIN> kLinCases[] = {
    {"frames, headers without response", 1.0,
     [](LineBuilder& l, RenderOptions&) { LinFrames(l, LinLevels{}, 1, 40); }, Lin},
    {"slow noisy edges near the thresholds", 0.5,
     [](LineBuilder& l, RenderOptions& o) {
         LinFrames(l, LinLevels{}, 2, 30);
         o.riseTimeUs = 5;
         o.noiseVolts = 2.0;
     },
     [](cqlmzyvWaveFormAnalysisLIN& d) {
         Lin(d);
         walktest::ManualThresholds(d, 7.5, 5.5, 9.0, 4.0);
     }},
    {"checksum errors up to the error limit", 1.0,
     [](LineBuilder& l, RenderOptions&) { LinFrames(l, LinLevels{}, 3, 40, true); },
     [](cqlmzyvWaveFormAnalysisLIN& d) {
         Lin(d);
         d.ErrorLimit = 5;
     }},
    {"starts inside traffic, thresholds the wrong way round", 1.0,
     [](LineBuilder& l, RenderOptions& o) {
         LinLevels lv;
         AppendLinByte(l, 0x12, lv);
         l.Hold(lv.low, 3 * lv.bitUs);
         LinFrames(l, lv, 4, 25);
         o.noiseVolts = 1.0;
     },
     [](cqlmzyvWaveFormAnalysisLIN& d) {
         Lin(d);
         walktest::ManualThresholds(d, 5.5, 7.5, 9.0, 4.0);
     }},
    {"inverted line with automatic thresholds, cut at an edge", 1.0,
     [](LineBuilder& l, RenderOptions&) {
         LinLevels lv;
         lv.high = 1.0;
         lv.low = 12.0;
         l = LineBuilder(lv.high);
         LinFrames(l, lv, 5, 25);
         LinFrame f;
         AppendLinFrame(l, f, lv);
     },
     [](cqlmzyvWaveFormAnalysisLIN& d) {
         Lin(d);
         d.AutoThreshold = true;
     },
     true,
     [](std::vector<short>& c) {
         // The inverted line's start level is high: cut after a rise through the middle.
         const short level = static_cast<short>(6.5 / kScale);
         size_t k = c.size() - 1;
         while (!(c[k] > level && c[k - 1] <= level))
             k--;
         c.resize(k + 1);
     }},
};

// ---- J1850 VPW: 0 V passive, 7 V active ---------------------------------------------------------

// Symbols of a frame: SOF, then alternating passive and active symbols of 64 and 128 us, an end
// of data and, for some frames, an in-frame response; bad flips a bit of the last byte.
void VpwFrames(LineBuilder& l, unsigned seed, int count, double active = 7, double passive = 0) {
    uint32_t r = seed;
    l.Hold(passive, 500);
    for (int k = 0; k < count; k++) {
        const int kind = static_cast<int>(Next(r) % 8);
        l.Hold(active, kind == 0 ? 300 : 200); // kind 0: a break
        if (kind == 0) {
            l.Hold(passive, 400);
            continue;
        }
        bool high = false;
        const int bytes = 1 + static_cast<int>(Next(r) % 6);
        for (int b = 0; b < bytes; b++) {
            const uint32_t v = Next(r) & 0xFF;
            for (int bit = 7; bit >= 0; bit--) {
                const bool one = (v >> bit) & 1;
                l.Hold(high ? active : passive, (high ? !one : one) ? 128 : 64);
                high = !high;
            }
        }
        if (kind == 1) {
            // Held active for too long: no edge ends the frame.
            l.Hold(active, 400);
        } else if (kind == 2) {
            l.Hold(passive, 200); // end of data
            l.Hold(active, 128);  // normalisation bit
            high = false;
            for (int bit = 7; bit >= 0; bit--) {
                l.Hold(high ? active : passive, 64 + 64 * static_cast<int>(Next(r) % 2));
                high = !high;
            }
        }
        // End of frame: at least 280 us passive, some exactly the timeout.
        l.Hold(passive, Next(r) % 3 == 0 ? 280 : 300 + Next(r) % 200);
    }
}

void Vpw(cqlmzyvWaveFormJ1850VPW& d) {
    walktest::ManualThresholds(d, 3.5, 3.5, 4.5, 2.5);
    d.BitTime = 1e6 / 10417;
    d.ErrorLimit = 0;
}

const Case<cqlmzyvWaveFormJ1850VPW> kVpwCases[] = {
    {"frames, breaks, responses and timeouts on exact samples", 1.0,
     [](LineBuilder& l, RenderOptions&) { VpwFrames(l, 1, 60); }, Vpw},
    {"slow noisy edges near the thresholds", 0.5,
     [](LineBuilder& l, RenderOptions& o) {
         VpwFrames(l, 2, 50);
         o.riseTimeUs = 6;
         o.noiseVolts = 1.5;
     },
     [](cqlmzyvWaveFormJ1850VPW& d) {
         Vpw(d);
         walktest::ManualThresholds(d, 4.0, 3.0, 5.0, 2.0);
     }},
    {"CRC errors up to the error limit", 1.0, [](LineBuilder& l, RenderOptions&) { VpwFrames(l, 3, 60); },
     [](cqlmzyvWaveFormJ1850VPW& d) {
         Vpw(d);
         d.ErrorLimit = 6;
     }},
    {"inverted line, thresholds the wrong way round, cut at an edge", 1.0,
     [](LineBuilder& l, RenderOptions& o) {
         l = LineBuilder(7);
         VpwFrames(l, 4, 40, 0, 7);
         o.noiseVolts = 0.8;
     },
     [](cqlmzyvWaveFormJ1850VPW& d) {
         Vpw(d);
         d.Inverted = true;
         walktest::ManualThresholds(d, 3.0, 4.0, 5.0, 2.0);
     },
     true, [](std::vector<short>& c) { CutAtFallingEdge(c, 3.5); }},
};

// ---- J1850 PWM: 24 us bits, 0 V passive, 7 V active ----------------------------------------------

void PwmFrames(LineBuilder& l, unsigned seed, int count, double active = 7, double passive = 0) {
    uint32_t r = seed;
    l.Hold(passive, 200);
    for (int k = 0; k < count; k++) {
        l.Hold(active, 32);
        l.Hold(passive, Next(r) % 6 == 0 ? 48 : 16); // a start of frame cut off by a long gap
        const int bytes = 1 + static_cast<int>(Next(r) % 7);
        for (int b = 0; b < bytes; b++) {
            const uint32_t v = Next(r) & 0xFF;
            for (int bit = 7; bit >= 0; bit--) {
                const bool one = (v >> bit) & 1;
                l.Hold(active, one ? 8 : 16);
                l.Hold(passive, one ? 16 : 8);
            }
        }
        l.Hold(passive, Next(r) % 3 == 0 ? 48 : 60 + Next(r) % 100); // some end exactly at the gap
    }
}

void Pwm(cqlmzyvWaveFormAnalysisJ1850PWM& d) {
    walktest::ManualThresholds(d, 3.5, 3.5, 4.5, 2.5);
    d.BitTime = 24;
    d.ErrorLimit = 0;
}

const Case<cqlmzyvWaveFormAnalysisJ1850PWM> kPwmCases[] = {
    {"frames with gaps that end exactly on a sample", 0.25,
     [](LineBuilder& l, RenderOptions&) { PwmFrames(l, 1, 60); }, Pwm},
    {"slow noisy edges at the threshold", 0.25,
     [](LineBuilder& l, RenderOptions& o) {
         PwmFrames(l, 2, 60);
         o.riseTimeUs = 2;
         o.noiseVolts = 1.0;
     },
     Pwm},
    {"inverted line, cut at an edge", 0.25,
     [](LineBuilder& l, RenderOptions&) {
         l = LineBuilder(7);
         PwmFrames(l, 3, 50, 0, 7);
     },
     [](cqlmzyvWaveFormAnalysisJ1850PWM& d) {
         Pwm(d);
         d.Inverted = true;
     },
     true, [](std::vector<short>& c) { CutAtFallingEdge(c, 3.5); }},
};

} // namespace

TEST(UartWalk, CountsAndPointsDecodeIdentically) {
    ExpectSameDecodes(kUartCases, 5.0);
}

TEST(LinWalk, CountsAndPointsDecodeIdentically) {
    ExpectSameDecodes(kLinCases, LinLevels{}.high);
}

TEST(J1850VpwWalk, CountsAndPointsDecodeIdentically) {
    ExpectSameDecodes(kVpwCases, 0.0);
}

TEST(J1850PwmWalk, CountsAndPointsDecodeIdentically) {
    ExpectSameDecodes(kPwmCases, 0.0);
}

// A trace cut into pieces that are walked at once decodes to what one walk makes of it, wherever
// the cuts fall and with the error limit ending the walk in any piece. With an idle gap of four
// bits, most gaps between the cases' messages allow a cut.
TEST(UartWalk, PiecesDecodeAsOneWalk) {
    walktest::PieceJoins joins;
    for (const Case<cqlmzyvWaveFormAnalysisUART>& c : kUartCases) {
        RenderOptions opt;
        const std::vector<short> counts = CaseCounts(c, 5.0, opt);
        cqlmzyvWaveForm trace;
        walktest::LoadCounts(trace, counts, opt.timeStepUs, opt.voltsPerCount);
        joins += walktest::PiecesDecodeAsOneWalk<cqlmzyvWaveFormAnalysisUART>(
            c.name, static_cast<int>(counts.size()), walktest::EverySplit({0, 1, 3, 7}, {3, 8}),
            [&](cqlmzyvWaveFormAnalysisUART& d, const walktest::PieceSplit& s) {
                c.configure(d);
                d.IdleBitCount = 4;
                s.SetLimit(d);
                d.Decode(&trace);
                return walktest::Dump(d) + walktest::Keys(d);
            });
    }
    EXPECT_GT(joins.joined, 50);
    EXPECT_GT(joins.walkedAgain, 0);
}
