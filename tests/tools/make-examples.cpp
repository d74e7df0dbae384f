// Writes the example waveforms of the examples panel into a folder: one
// enciphered waveform file per bus, carrying the decoder configurations and
// channel assignments that decode it at once. Every trace is synthetic,
// made from the CAN generator and the test trace builders with bus levels,
// rise times and noise; every random choice comes from a fixed seed, so the
// files are the same at every run.
//
// Usage: make-examples FOLDER
// Exit status 0 when every file was written, 1 otherwise, 2 on a bad command line.

#include "cqlmwaveGenerateCANWaveform.h"
#include "cqlmzyvMorvaneApp.h"
#include "foundation/TempFolder.h"
#include "traces/FlexRayLinTraces.h"
#include "traces/I2CSPIWaves.h"
#include "traces/UartJ1850Traces.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Config = cqlmzyvMorvaneDecoderTemplate;
using Gen = cqlmwaveGenerateCANWaveform;
using Counts = std::vector<int16_t>;

constexpr double kVoltsPerCount = 0.001; // every example stores millivolt counts

struct Channel {
    Counts counts;
    double stepUs; // microseconds per sample
};

// What one file holds besides the configurations: the traces and, per trace,
// its assignment code (an index of the application's configurations, or a
// negative channel code).
struct Example {
    std::vector<Channel> channels;
    std::vector<int> codes;
};

// Millivolt counts of a voltage trace.
template <class V> Counts ToCounts(const std::vector<V>& volts) {
    Counts out(volts.size());
    for (size_t i = 0; i < volts.size(); ++i)
        out[i] = static_cast<int16_t>(
            std::lround(std::clamp(static_cast<double>(volts[i]) * 1000.0, -32768.0, 32767.0)));
    return out;
}

// Fixed-seed choices; the engine's output is the same on every platform.
struct Dice {
    std::mt19937 engine;
    explicit Dice(uint32_t seed) : engine(seed) {}
    int Between(int lo, int hi) {
        return lo + static_cast<int>(engine() % static_cast<uint32_t>(hi - lo + 1));
    }
    uint8_t Byte() { return static_cast<uint8_t>(engine() & 0xFF); }
};

// A configuration of the given type with its defaults, added to the application's list;
// its index is the assignment code that names it.
Config& AddConfig(cqlmzyvMorvaneApp& app, int type, const char* name) {
    return *app.AddDecoder(type, cqlmString(name));
}

int LastConfig(cqlmzyvMorvaneApp& app) {
    return app.Configurations.Count() - 1;
}

void FixedRate(Config& c, double bitRate) {
    c.EnableAutoBaudRate = false;
    c.BaudRate = bitRate;
}

void ManualThreshold(Config& c, double threshold, double rearmHigh, double rearmLow) {
    c.EnableManualThreshold = true;
    c.ThresholdHigh = threshold;
    c.ThresholdLow = threshold;
    c.RearmA = rearmHigh;
    c.RearmB = rearmLow;
}

// ---------------------------------------------------------------- CAN

Gen::stMessage CanMessage(uint32_t id, const std::vector<uint8_t>& data, uint32_t bitRate) {
    Gen::stMessage m;
    m.Identifier = id;
    m.IsExtended = id > 0x7FF ? 1 : 0;
    m.DataLength = static_cast<uint8_t>(data.size());
    std::copy(data.begin(), data.end(), m.Data);
    m.FillAckBit = 1;
    m.BitRate = bitRate;
    return m;
}

// One frame of the CAN generator as level runs: the generator's own samples (its bit times,
// stuffing and CRC, the bit-rate switch of a CAN FD frame) from the start of frame to the
// acknowledge slot, dominant at `dominant` volts and the acknowledge bit, which the receivers
// drive, at `ack` volts; the line rests at the builder's idle level, the recessive one.
// Followed by gapBits nominal bit times of idle.
void AppendCanFrame(flexlin::LineBuilder& line, const Gen::stMessage& m, double dominant, int gapBits,
                    double ack = -1) {
    Gen g;
    g.Message = m;
    g.BuildFrameBits();
    if (!g.RenderSamples())
        return;
    int first = 0, last = g.SampleCount - 1;
    while (first < g.SampleCount && g.Samples.data[first] == 0)
        ++first;
    while (last > first && g.Samples.data[last] == 0)
        --last;
    for (int i = first; i <= last;) {
        const bool dom = g.Samples.data[i] != 0;
        int j = i;
        while (j <= last && (g.Samples.data[j] != 0) == dom)
            ++j;
        // The last dominant run is the acknowledge bit: the CRC delimiter before it is recessive.
        const double volts = !dom ? line.IdleVolts() : j > last && ack >= 0 ? ack : dominant;
        line.Hold(volts, (j - i) * g.SampleInterval);
        i = j;
    }
    // Acknowledge delimiter, end of frame and intermission follow as idle.
    line.Idle((11 + gapBits) * 1e6 / m.BitRate);
}

Channel RenderLine(const flexlin::LineBuilder& line, double stepUs, double riseUs, double noiseVolts,
                   uint32_t seed) {
    flexlin::RenderOptions opt;
    opt.timeStepUs = stepUs;
    opt.voltsPerCount = kVoltsPerCount;
    opt.riseTimeUs = riseUs;
    opt.noiseVolts = noiseVolts;
    opt.noiseSeed = seed;
    return {flexlin::Render(line, opt), stepUs};
}

// Classic CAN at 500 kbit/s as a differential probe sees it: 0 V recessive, 2 V dominant.
// Periodic messages of an engine and body network, an extended-identifier frame and a
// diagnostic request with its answer.
Example MakeCan(cqlmzyvMorvaneApp& app) {
    Config& c = AddConfig(app, Config::TypeDWCAN, "CAN 500k");
    FixedRate(c, 500000);
    ManualThreshold(c, 1.0, 1.4, 0.6);
    Dice dice(500);
    flexlin::LineBuilder line(0.0);
    line.Idle(40);
    int rpm = 800 * 4;
    for (int cycle = 0; cycle < 8; ++cycle) {
        rpm += 350;
        const uint8_t counter = static_cast<uint8_t>(cycle & 0x0F);
        std::vector<Gen::stMessage> burst = {
            CanMessage(0x0C9,
                       {static_cast<uint8_t>(rpm >> 8), static_cast<uint8_t>(rpm), 0x00, counter, 0x1F, 0x00,
                        0x00, 0x4A},
                       500000),
            CanMessage(0x1A0, {0x40, static_cast<uint8_t>(0x10 + cycle), 0x00, 0x00}, 500000),
            CanMessage(0x1F5, {0x0F, 0x0F, 0x00, 0x01, 0x00, 0x00, 0x04, static_cast<uint8_t>(cycle * 3)},
                       500000),
            CanMessage(0x2C4,
                       {static_cast<uint8_t>(0x50 + cycle), 0x27, dice.Byte(), dice.Byte(), 0x00, 0x00},
                       500000),
            CanMessage(0x3E9,
                       {0x00, static_cast<uint8_t>(cycle * 11), 0x00, static_cast<uint8_t>(cycle * 11)},
                       500000),
        };
        if (cycle % 2 == 0)
            burst.push_back(CanMessage(
                0x18FEF100, {0xFF, static_cast<uint8_t>(0x20 + cycle), 0x1C, 0xFF, 0xFF, 0x00, 0xC3, 0xFF},
                500000));
        if (cycle == 5) {
            burst.push_back(CanMessage(0x7E0, {0x02, 0x01, 0x0C, 0x55, 0x55, 0x55, 0x55, 0x55}, 500000));
            burst.push_back(CanMessage(0x7E8,
                                       {0x04, 0x41, 0x0C, static_cast<uint8_t>(rpm >> 8),
                                        static_cast<uint8_t>(rpm), 0xAA, 0xAA, 0xAA},
                                       500000));
        }
        for (const Gen::stMessage& m : burst)
            AppendCanFrame(line, m, 2.0, dice.Between(4, 40));
        line.Idle(dice.Between(600, 1200)); // until the next cycle
    }
    return {{RenderLine(line, 0.1, 0.12, 0.06, 5001)}, {LastConfig(app)}};
}

// ISO CAN FD with bit-rate switching, 500 kbit/s nominal and 2 Mbit/s data: frames of every
// payload length from 8 to 64 bytes, mixed with classic frames and CAN FD frames without the
// switch, on a differential probe.
Example MakeCanFd(cqlmzyvMorvaneApp& app) {
    Config& c = AddConfig(app, Config::TypeDWCAN, "CAN FD 500k/2M");
    FixedRate(c, 500000);
    ManualThreshold(c, 1.0, 1.4, 0.6);
    c.EnableCANFD = true;
    c.CANFDISOFormat = true;
    c.CANFDDataPhaseBaud = 2000000;
    Dice dice(2000);
    flexlin::LineBuilder line(0.0);
    line.Idle(20);
    const int lengths[] = {8, 12, 16, 20, 24, 32, 48, 64};
    for (int k = 0; k < 24; ++k) {
        std::vector<uint8_t> data;
        Gen::stMessage m;
        if (k % 4 == 3) {
            for (int b = 0; b < 8; ++b)
                data.push_back(dice.Byte());
            m = CanMessage(0x100 + static_cast<uint32_t>(k), data, 500000);
        } else {
            const int n = lengths[k % 8];
            for (int b = 0; b < n; ++b)
                data.push_back(static_cast<uint8_t>(b == 0 ? k : dice.Byte()));
            m = CanMessage(k % 6 == 1 ? 0x1BADC0DEu + static_cast<uint32_t>(k)
                                      : 0x0A0u + static_cast<uint32_t>(k),
                           data, 500000);
            m.IsCANFD = 1;
            m.UseISO = 1;
            m.BRS = k % 5 == 2 ? 0 : 1;
            m.ESI = 1; // error active
            m.BitRateData = m.BRS ? 2000000 : 500000;
        }
        AppendCanFrame(line, m, 2.0, dice.Between(3, 30));
    }
    line.Idle(40);
    return {{RenderLine(line, 0.025, 0.04, 0.05, 2001)}, {LastConfig(app)}};
}

// Single-wire CAN at 33.3 kbit/s: 0 V recessive, 4 V dominant; a high-voltage wake-up at 12 V
// first, then normal traffic, the switch into high-speed mode (83.3 kbit/s) for a burst of
// programming frames, and back.
Example MakeSingleWireCan(cqlmzyvMorvaneApp& app) {
    AddConfig(app, Config::TypeSWCAN, "SWCAN 33.3k");
    Dice dice(33);
    flexlin::LineBuilder line(0.0);
    line.Idle(300);
    const uint32_t normal = 33333, high = 83333;
    AppendCanFrame(line, CanMessage(0x100, {}, normal), 12.0, 30, 4.0);
    auto traffic = [&](int frames) {
        const uint32_t ids[] = {0x0C1, 0x1E5, 0x3C9, 0x4E1, 0x621};
        for (int k = 0; k < frames; ++k) {
            std::vector<uint8_t> data;
            const int n = dice.Between(1, 8);
            for (int b = 0; b < n; ++b)
                data.push_back(dice.Byte());
            AppendCanFrame(line, CanMessage(ids[k % 5], data, normal), 4.0, dice.Between(5, 25));
        }
    };
    traffic(8);
    AppendCanFrame(line, CanMessage(0x101, {0xFE, 0x02, 0xA5, 0x02}, normal), 4.0, 20); // arm
    AppendCanFrame(line, CanMessage(0x101, {0xFE, 0x02, 0xA5, 0x03}, normal), 4.0, 20); // switch
    for (int k = 0; k < 8; ++k) {
        std::vector<uint8_t> block = {static_cast<uint8_t>(0x20 + k)};
        for (int b = 0; b < 7; ++b)
            block.push_back(dice.Byte());
        AppendCanFrame(line, CanMessage(0x241, block, high), 4.0, 10);
    }
    AppendCanFrame(line, CanMessage(0x101, {0xFE, 0x01, 0x20}, high), 4.0, 20); // back
    traffic(6);
    line.Idle(300);
    return {{RenderLine(line, 0.5, 2.0, 0.08, 3301)}, {LastConfig(app)}};
}

// ---------------------------------------------------------------- LIN

// LIN at 19200 bit/s on a 12 V supply (dominant about 1 V): a master schedule of unconditional
// frames answered by its slaves, and a diagnostic request and response with classic checksums.
Example MakeLin(cqlmzyvMorvaneApp& app) {
    Config& c = AddConfig(app, Config::TypeLIN, "LIN 19200");
    FixedRate(c, 19200);
    Dice dice(19200);
    flexlin::LinLevels lv;
    lv.high = 12.0;
    lv.low = 0.9;
    lv.bitUs = 1e6 / 19200.0;
    flexlin::LineBuilder line(lv.high);
    line.Idle(3000);
    struct Slot {
        int id;
        int length;
    };
    const Slot schedule[] = {{0x10, 2}, {0x11, 4}, {0x20, 8}, {0x21, 2}, {0x30, 8}};
    for (int round = 0; round < 5; ++round) {
        for (const Slot& s : schedule) {
            flexlin::LinFrame f;
            f.pid = flexlin::LinProtectedId(s.id);
            f.data.clear();
            for (int b = 0; b < s.length; ++b)
                f.data.push_back(b == 0 ? round * 0x11 : dice.Byte());
            f.responseSpaceBits = dice.Between(1, 4);
            f.interByteBits = dice.Between(0, 1) * 0.5;
            flexlin::AppendLinFrame(line, f, lv);
            line.Idle(dice.Between(12, 30) * lv.bitUs);
        }
    }
    flexlin::LinFrame request;
    request.pid = flexlin::LinProtectedId(0x3C);
    request.data = {0x0A, 0x06, 0xB2, 0x00, 0xFF, 0x7F, 0xFF, 0xFF};
    request.checksum = -2;
    flexlin::AppendLinFrame(line, request, lv);
    line.Idle(20 * lv.bitUs);
    flexlin::LinFrame response;
    response.pid = flexlin::LinProtectedId(0x3D);
    response.data = {0x0A, 0x06, 0xF2, 0x47, 0x00, 0x12, 0x34, 0xFF};
    response.checksum = -2;
    response.responseSpaceBits = 3;
    flexlin::AppendLinFrame(line, response, lv);
    line.Idle(15000); // the decoder closes a frame after a response timeout without a break
    return {{RenderLine(line, 2.0, 6.0, 0.15, 1901)}, {LastConfig(app)}};
}

// ---------------------------------------------------------------- FlexRay

// FlexRay at 10 Mbit/s on the BP line (idle 2.5 V, Data_1 3.5 V, Data_0 1.5 V): four
// communication cycles of a static segment with ten slots (two sync and startup frames
// among them) and a dynamic segment with a frame in every other cycle.
Example MakeFlexRay(cqlmzyvMorvaneApp& app) {
    Config& c = AddConfig(app, Config::TypeFlexRay, "FlexRay 10M");
    FixedRate(c, 10000000);
    ManualThreshold(c, 2.0, 2.2, 1.8);
    Dice dice(10);
    flexlin::FlexRayLevels lv;
    lv.high = 3.5;
    lv.low = 1.5;
    lv.idle = 2.5;
    lv.bitUs = 0.1;
    flexlin::LineBuilder line(lv.idle);
    const double slotUs = 40;
    line.Idle(20);
    for (uint32_t cycle = 0; cycle < 4; ++cycle) {
        for (uint32_t slot = 1; slot <= 10; ++slot) {
            flexlin::FlexRayFrame f;
            f.id = slot;
            f.cycle = cycle;
            f.sync = f.startup = slot <= 2 ? 1 : 0;
            f.words.clear();
            const int words = slot % 3 == 0 ? 4 : 8;
            for (int w = 0; w < words; ++w)
                f.words.push_back(
                    static_cast<uint16_t>(w == 0 ? (slot << 8) | cycle : (dice.Byte() << 8) | dice.Byte()));
            const double start = line.Duration();
            flexlin::AppendFlexRayFrame(line, f, lv);
            line.Idle(slotUs - (line.Duration() - start));
        }
        if (cycle % 2 == 1) {
            flexlin::FlexRayFrame f;
            f.id = 40 + cycle;
            f.cycle = cycle;
            f.words = {0x0102, 0x0304, static_cast<uint16_t>(cycle)};
            f.dtsLowBits = 3;
            flexlin::AppendFlexRayFrame(line, f, lv);
        }
        line.Idle(60); // rest of the dynamic segment, symbol window and network idle time
    }
    return {{RenderLine(line, 0.01, 0.02, 0.04, 1001)}, {LastConfig(app)}};
}

// ---------------------------------------------------------------- I2C and SPI

// An I2C EEPROM at 100 kHz on a 3.3 V bus with pull-up rise times: page writes, random reads
// (address written, repeated start, data read, the last byte not acknowledged) and current
// address reads. SDA on channel A, SCL on channel B.
Example MakeI2C(cqlmzyvMorvaneApp& app) {
    Config& c = AddConfig(app, Config::TypeI2C, "I2C EEPROM");
    c.SPII2CClockChannel = 1;
    Dice dice(24);
    const int h = 25; // samples per half clock period: 100 kHz at 0.2 us
    i2cspi_test::I2CWave w(h);
    w.Idle(400);
    const uint8_t device = 0x50;
    auto address = [&](int cell) {
        w.Byte(static_cast<uint8_t>(cell >> 8), 0);
        w.Byte(static_cast<uint8_t>(cell), 0);
    };
    // What the reads return is what the page write before them stored.
    std::vector<uint8_t> page;
    for (int k = 0; k < 24; ++k) {
        const int cell = 0x0100 + 16 * (k / 3);
        w.Start();
        if (k % 3 == 2) { // current address read: the two cells after the random read
            w.Byte(static_cast<uint8_t>((device << 1) | 1), 0);
            w.Byte(page[6], 0);
            w.Byte(page[7], 1);
        } else {
            w.Byte(static_cast<uint8_t>(device << 1), 0);
            address(cell);
            if (k % 3 == 0) { // page write
                page.clear();
                for (int b = 0; b < 8; ++b) {
                    page.push_back(dice.Byte());
                    w.Byte(page.back(), 0);
                }
            } else { // random read, the last byte not acknowledged
                w.RepeatedStart();
                w.Byte(static_cast<uint8_t>((device << 1) | 1), 0);
                for (int b = 0; b < 6; ++b)
                    w.Byte(page[static_cast<size_t>(b)], b == 5 ? 1 : 0);
            }
        }
        w.Stop();
        w.Idle(dice.Between(300, 1500));
    }
    const double stepUs = 0.2;
    Channel sda{ToCounts(i2cspi_test::ToVolts(w.data, 0.08, 3.3, 2.0, 0.015, 241)), stepUs};
    Channel scl{ToCounts(i2cspi_test::ToVolts(w.clk, 0.08, 3.3, 2.0, 0.015, 242)), stepUs};
    return {{sda, scl}, {LastConfig(app), cqlmzyvMorvaneApp::CodeNoDecode}};
}

// SPI mode 0 at 1 MHz on 3.3 V logic: register reads and writes of a sensor, MOSI on channel A,
// SCK on B, MISO on C, chip select on D. Both data lines have their own decoder on the same
// clock; the chip select is shown only.
Example MakeSpi(cqlmzyvMorvaneApp& app) {
    Config& mosi = AddConfig(app, Config::TypeSPI, "SPI MOSI");
    mosi.SPII2CClockChannel = 1;
    Config& miso = AddConfig(app, Config::TypeSPI, "SPI MISO");
    miso.SPII2CClockChannel = 1;
    const int mosiCode = LastConfig(app) - 1, misoCode = LastConfig(app);
    Dice dice(1000);
    const int h = 10; // samples per half clock period: 1 MHz at 0.05 us
    i2cspi_test::SPIWave out(0, h), in(0, h);
    std::vector<uint8_t> select;
    auto idle = [&](int n) {
        out.Idle(n, 0);
        in.Idle(n, 0);
        select.insert(select.end(), static_cast<size_t>(n), 1);
    };
    auto word = [&](uint8_t sent, uint8_t answer) {
        const size_t before = out.Size();
        out.Word(sent, 8);
        in.Word(answer, 8);
        select.insert(select.end(), out.Size() - before, 0);
    };
    idle(600);
    for (int k = 0; k < 20; ++k) {
        const size_t before = out.Size();
        out.Idle(2 * h, 0); // chip select leads the clock
        in.Idle(2 * h, 0);
        select.insert(select.end(), out.Size() - before, 0);
        const uint8_t reg = static_cast<uint8_t>(0x20 + (k % 8));
        const bool read = k % 2 == 1;
        word(static_cast<uint8_t>(reg | (read ? 0x80 : 0x00)), 0xFF);
        const int n = read ? 6 : 2;
        for (int b = 0; b < n; ++b)
            word(read ? 0x00 : dice.Byte(), read ? dice.Byte() : 0xFF);
        idle(dice.Between(600, 2400));
    }
    const double stepUs = 0.05;
    auto volts = [](const std::vector<uint8_t>& levels, unsigned seed) {
        return ToCounts(i2cspi_test::ToVolts(levels, 0.0, 3.3, 0.8, 0.02, seed));
    };
    return {{{volts(out.data, 161), stepUs},
             {volts(out.clk, 162), stepUs},
             {volts(in.data, 163), stepUs},
             {volts(select, 164), stepUs}},
            {mosiCode, cqlmzyvMorvaneApp::CodeNoDecode, misoCode, cqlmzyvMorvaneApp::CodeNoDecode}};
}

// ---------------------------------------------------------------- UART and J1850

// UART at 115200 bit/s, 8N1 on 3.3 V logic: the console of a device starting up, one line per
// message.
Example MakeUart(cqlmzyvMorvaneApp& app) {
    Config& c = AddConfig(app, Config::TypeUART, "UART 115200");
    FixedRate(c, 115200);
    ManualThreshold(c, 1.65, 2.0, 1.3);
    uj_test::LevelBuilder b;
    b.lowVolts = 0.05;
    b.highVolts = 3.3;
    b.riseUs = 0.25;
    b.noiseVolts = 0.04;
    uj_test::UartFormat f;
    f.bitUs = 1e6 / 115200;
    const char* lines[] = {
        "U-Boot 2023.04 (Mar 14 2024)\r\n",
        "DRAM:  512 MiB\r\n",
        "MMC:   mmc@1c0f000: 0\r\n",
        "Loading Environment from FAT... OK\r\n",
        "Hit any key to stop autoboot:  0\r\n",
        "Starting kernel ...\r\n",
        "[    0.000000] Booting Linux on physical CPU 0x0\r\n",
        "[    0.412233] can: controller area network core\r\n",
        "[    0.418901] NET: Registered PF_CAN protocol family\r\n",
        "[    1.204577] mcp251xfd spi0.0 can0: MCP2518FD rev0.0\r\n",
        "[    2.881022] random: crng init done\r\n",
        "Welcome to the gateway\r\n",
        "gateway login: ",
        "root\r\n",
        "Password: \r\n",
        "# ip link set can0 up type can bitrate 500000\r\n",
        "# candump can0\r\n",
        "  can0  0C9   [8]  0E 74 00 05 1F 00 00 4A\r\n",
        "  can0  1A0   [4]  40 15 00 00\r\n",
        "  can0  3E9   [4]  00 37 00 37\r\n",
        "^C\r\n",
        "# uptime\r\n",
        " 00:01:12 up 1 min,  load average: 0.08, 0.03, 0.01\r\n",
        "# ",
    };
    uj_test::UartIdle(b, f, 40);
    unsigned gap = 7;
    for (const char* text : lines) {
        uj_test::UartText(b, f, text);
        gap = gap * 31 % 97;
        uj_test::UartIdle(b, f, 20 + gap * 3);
    }
    const double stepUs = 0.5;
    return {{{ToCounts(b.Render(stepUs)), stepUs}}, {LastConfig(app)}};
}

// SAE J1850 VPW at 10.4 kbit/s, 0 V passive and 7 V active with shaped edges: an OBD scan
// tool asking a powertrain module for a list of parameters, and its answers.
Example MakeJ1850(cqlmzyvMorvaneApp& app) {
    AddConfig(app, Config::TypeJ1850VPW, "J1850 VPW");
    uj_test::LevelBuilder b;
    b.lowVolts = 0.0;
    b.highVolts = 7.0;
    b.riseUs = 12.0;
    b.noiseVolts = 0.08;
    b.Level(false, 1000);
    struct Pid {
        uint8_t pid;
        std::vector<uint8_t> value;
    };
    const Pid pids[] = {{0x00, {0xBE, 0x1F, 0xB8, 0x13}},
                        {0x01, {0x00, 0x07, 0x65, 0x00}},
                        {0x04, {0x3A}},
                        {0x05, {0x7B}},
                        {0x0B, {0x21}},
                        {0x0C, {0x0C, 0x8C}},
                        {0x0D, {0x00}},
                        {0x0E, {0x8C}},
                        {0x0F, {0x44}},
                        {0x10, {0x01, 0x9A}},
                        {0x11, {0x26}},
                        {0x0C, {0x0D, 0x20}}};
    for (const Pid& p : pids) {
        uj_test::VpwFrame(b, {0x68, 0x6A, 0xF1, 0x01, p.pid});
        b.Level(false, 2500);
        std::vector<uint8_t> answer = {0x48, 0x6B, 0x10, 0x41, p.pid};
        answer.insert(answer.end(), p.value.begin(), p.value.end());
        uj_test::VpwFrame(b, answer);
        b.Level(false, 9000);
    }
    const double stepUs = 2.0;
    return {{{ToCounts(b.Render(stepUs)), stepUs}}, {LastConfig(app)}};
}

// ---------------------------------------------------------------- writing

struct Maker {
    const char* file;
    Example (*make)(cqlmzyvMorvaneApp&);
};

const Maker kExamples[] = {
    {"CAN 500k.mrvx", MakeCan},
    {"CAN FD 500k-2M BRS.mrvx", MakeCanFd},
    {"Single-Wire CAN.mrvx", MakeSingleWireCan},
    {"LIN 19200.mrvx", MakeLin},
    {"FlexRay 10M.mrvx", MakeFlexRay},
    {"I2C EEPROM.mrvx", MakeI2C},
    {"SPI.mrvx", MakeSpi},
    {"UART 115200.mrvx", MakeUart},
    {"J1850 VPW.mrvx", MakeJ1850},
};

// Puts the example's traces and assignments into the application object and saves them as
// the open road reads them back.
bool Write(cqlmzyvMorvaneApp& app, const Example& e, const std::string& path) {
    const int n = static_cast<int>(e.channels.size());
    if (n < 1 || n > 4 || static_cast<int>(e.codes.size()) != n)
        return false;
    for (int k = 0; k < 4; ++k) {
        cqlmzyvWaveForm& trace = *app.Traces.Item(k);
        trace.StorageMode = cqlmzyvWaveForm::ModeSamples;
        trace.InUse = k < n;
        app.ChannelCode(k) = k < n ? e.codes[static_cast<size_t>(k)] : cqlmzyvMorvaneApp::CodeDisabled;
        if (k >= n)
            continue;
        const Channel& ch = e.channels[static_cast<size_t>(k)];
        // The file stores every channel at trace A's sample count.
        if (ch.counts.size() != e.channels[0].counts.size() || ch.counts.empty())
            return false;
        const int count = static_cast<int>(ch.counts.size());
        if (!trace.LoadFromRingBuffer(ch.counts.data(), 0, count, count, ch.stepUs, kVoltsPerCount))
            return false;
    }
    app.ChannelCount = n;
    cqlmString target;
    target.SetFromUtf8(path.c_str());
    return app.SaveWaveform(target, 0, 0, true, false, false, 0, false);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-examples FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    TempFolder settings;
    if (settings.Path().empty()) {
        std::fprintf(stderr, "Could not create a settings folder\n");
        return 1;
    }
    setenv("MORVANE_SETTINGS_DIR", settings.Path().c_str(), 1);
    int failed = 0;
    for (const Maker& m : kExamples) {
        auto app = std::make_unique<cqlmzyvMorvaneApp>();
        app->Configurations.DeleteAllObjects();
        const Example e = m.make(*app);
        const std::string path = folder + "/" + m.file;
        if (!Write(*app, e, path)) {
            std::fprintf(stderr, "Could not write %s\n", path.c_str());
            ++failed;
        } else {
            std::printf("%s: %zu channel(s), %zu samples\n", path.c_str(), e.channels.size(),
                        e.channels[0].counts.size());
        }
    }
    return failed == 0 ? 0 : 1;
}
