// Everything a user sees of the decode of the example files and of the real bus captures: every
// chart region (label, colour, start, end, band), every row of the event list with each of its
// cells and child rows, every scalar of the scalar list, and the row fields behind them. One
// digest per file is kept in fixtures/output-digests.txt; the test decodes each file again and
// compares, so that a change of how the output is stored cannot change what it shows. Beside it,
// fixtures/output-digest-parts.txt keeps a short digest of each run of regions and of each row,
// so that a file whose digest differs is reported with the first regions or row that differ.
//
// MORVANE_WRITE_DIGESTS=1 writes both files anew from this build's output; MORVANE_WRITE_DIGEST_PARTS=1
// writes the parts of the files whose digest is the one recorded. Either is run one test at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "EventNodeData.h"
#include "ExampleTable.h"
#include "app/AppFixture.h"
#include "cqlmzyvEventCells.h"
#include "cqlmzyvEventColumns.h"
#include "cqlmzyvMorvaneApp.h"
#include "cqlmzyvWaveFormAnalysisI2C.h"
#include "cqlmzyvWaveFormAnalysisSPI.h"
#include "decoders/can/test_can_sigrok.h"

namespace {

const std::string kDigestFile = std::string(MORVANE_SOURCE_DIR) + "/tests/ui/fixtures/output-digests.txt";
const std::string kPartsFile = std::string(MORVANE_SOURCE_DIR) + "/tests/ui/fixtures/output-digest-parts.txt";
const std::string kCaptures = std::string(MORVANE_SHARED_DIR) + "/captures/";

// FNV-1a over the bytes of everything fed to it.
class Digest {
public:
    void Bytes(const void* p, size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n; ++i)
            m_h = (m_h ^ b[i]) * 0x100000001B3ull;
    }
    template <class T> void Value(T v) { Bytes(&v, sizeof v); }
    void Text(const cqlmString& s) {
        const std::string u = s.ToUtf8();
        Value(uint32_t(u.size()));
        Bytes(u.data(), u.size());
    }
    void Text(const char* s) {
        if (s == nullptr) {
            Value(uint32_t(0xFFFFFFFF)); // no label at all, unlike an empty one
            return;
        }
        const size_t n = std::strlen(s);
        Value(uint32_t(n));
        Bytes(s, n);
    }
    std::string Hex() const {
        char out[20];
        std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(m_h));
        return out;
    }
    uint16_t Short() const { return uint16_t(m_h ^ m_h >> 16 ^ m_h >> 32 ^ m_h >> 48); }

private:
    uint64_t m_h = 0xCBF29CE484222325ull;
};

// Feeds a file's digest and the digest of the part being digested.
class Feed {
public:
    explicit Feed(Digest& whole) : m_whole(whole) {}
    template <class T> void Value(T v) {
        m_whole.Value(v);
        m_part.Value(v);
    }
    template <class T> void Text(const T& t) {
        m_whole.Text(t);
        m_part.Text(t);
    }
    // The part's digest, shortened; the next part begins.
    uint16_t EndPart() {
        const uint16_t d = m_part.Short();
        m_part = Digest();
        return d;
    }

private:
    Digest& m_whole;
    Digest m_part;
};

constexpr int kRegionsPerPart = 8;

// The short digests of a file's parts: each run of kRegionsPerPart regions over its channels in
// turn, and each row.
struct Parts {
    std::vector<uint16_t> regions, rows;
    bool operator==(const Parts&) const = default;

    std::string Line(const std::string& name) const {
        std::string line = name;
        for (const auto* list : {&regions, &rows}) {
            line += list == &regions ? " regions:" : " rows:";
            char hex[12];
            for (uint16_t d : *list) {
                std::snprintf(hex, sizeof hex, "%04x,", unsigned(d));
                line += hex;
            }
        }
        return line;
    }
    static Parts Parse(const std::string& line) {
        Parts p;
        std::istringstream in(line);
        std::string word;
        in >> word; // the name
        while (in >> word) {
            std::vector<uint16_t>& list = word.rfind("regions:", 0) == 0 ? p.regions : p.rows;
            std::istringstream digests(word.substr(word.find(':') + 1));
            for (std::string d; std::getline(digests, d, ',');)
                list.push_back(uint16_t(std::stoul(d, nullptr, 16)));
        }
        return p;
    }
};

struct Summary {
    int regions = 0, rows = 0, frames = 0;
    Digest regionDigest, rowDigest;
    Parts parts;
    std::vector<int> channels; // those digested, in order
    std::string Line(const std::string& name) const {
        return name + " regions=" + std::to_string(regions) + " rows=" + std::to_string(rows) +
               " frames=" + std::to_string(frames) + " region-digest=" + regionDigest.Hex() +
               " row-digest=" + rowDigest.Hex();
    }
};

void DigestRegions(const cqlmzyvWaveFormAnalysis& d, Summary& s, Feed& h) {
    h.Value(d.RegionCount);
    for (int n = 0; n < d.RegionCount; ++n) {
        const cqlmzyvWaveFormAnalysisResultRegion* r = d.GetRegion(n);
        ASSERT_NE(r, nullptr) << "region " << n;
        h.Text(r->Label());
        h.Value(r->Colour());
        h.Value(r->StartTime());
        h.Value(r->EndTime());
        h.Value(r->BandLow());
        h.Value(r->BandHigh());
        if (++s.regions % kRegionsPerPart == 0)
            s.parts.regions.push_back(h.EndPart());
    }
}

// The rows of channel k as the event list and the scalar list show them, and their fields.
void DigestRows(const cqlmzyvMorvaneApp& app, const cqlmzyvEventColumns& columns, int k, Summary& s,
                Feed& h) {
    const cqlmzyvWaveFormAnalysis& d = *app.ChannelDecoders.Item(k);
    h.Value(d.Results.Count());
    cqlmString cell;
    for (int i = 0; i < d.Results.Count(); ++i, s.parts.rows.push_back(h.EndPart())) {
        const cqlmzyvWaveFormAnalysisResult& r = *d.Results.Item(i);
        ++s.rows;
        h.Value(r.Kind);
        h.Text(r.Key);
        if (r.Kind == cqlmzyvWaveFormAnalysisResult::KindScalar) {
            // The scalar list: prefix (the channel's letter), name, value.
            h.Value(char16_t(u'A' + k));
            h.Text(r.Name());
            h.Text(r.ValueText());
            continue;
        }
        if (r.Kind == cqlmzyvWaveFormAnalysisResult::KindFrame) {
            ++s.frames;
            const EventNodeData node{k, i, -1};
            for (int c = 0; c < columns.Count(); ++c) {
                cqlmzyvEventCells::CellText(app, columns, node, c, cell);
                h.Text(cell);
            }
            for (int child = 0; child < r.Errors.Count() + r.Warnings.Count(); ++child) {
                cqlmzyvEventCells::CellText(app, columns, EventNodeData{k, i, child}, 0, cell);
                h.Text(cell);
            }
        }
        for (double v : {r.StartTime, r.EndTime, r.ErrorStart, r.ErrorEnd, r.WarningStart, r.WarningEnd,
                         r.IdStart, r.IdEnd})
            h.Value(v);
        // The gap fields are shown (interframe time, its span on the chart) only for a row with a
        // frame before it.
        if (r.HasGap)
            for (double v : {r.GapLength, r.GapPreviousEnd, r.GapFrameStart})
                h.Value(v);
        h.Value(r.ErrorCount);
        h.Value(r.WarningCount);
        h.Value(r.Colour);
        h.Value(r.MessageId);
        h.Value(r.DatabaseIndex);
        h.Value(r.HasGap);
        h.Text(r.Name());
        h.Text(r.ValueText());
        for (int e = 0; e < r.Errors.Count(); ++e)
            h.Text(*r.Errors.Get(e));
        for (int w = 0; w < r.Warnings.Count(); ++w)
            h.Text(*r.Warnings.Get(w));
        h.Value(r.SubItems.Count());
        for (int f = 0; f < r.SubItems.Count(); ++f) {
            const cqlmzyvWaveFormAnalysisResultSubItem& sub = *r.SubItems.Item(f);
            h.Text(sub.Name());
            h.Text(sub.Key());
            h.Value(sub.Value);
            h.Text(sub.Text());
            h.Value(sub.StartTime);
            h.Value(sub.EndTime);
        }
    }
}

// Builds the channel decoders from the application's assignments, decodes every captured
// channel as the pipeline does and digests what it shows.
void DecodeAndDigest(cqlmzyvMorvaneApp& app, Summary& s) {
    app.ApplyChannelMath();
    app.ChannelDecoders.DeleteAllObjects();
    ASSERT_TRUE(app.CreateChannelAnalyses(false));
    for (int k = 0; k < app.ChannelCount && k < app.ChannelDecoders.Count(); ++k) {
        cqlmzyvWaveForm* trace = app.Traces.Item(k);
        if (trace == nullptr || !trace->InUse)
            continue;
        cqlmzyvWaveFormAnalysis* d = app.ChannelDecoders.Item(k);
        const int clock = d->SPII2CClockChannel;
        if (auto* i2c = dynamic_cast<cqlmzyvWaveFormAnalysisI2C*>(d))
            i2c->ClockTrace = app.Traces.Item(clock);
        else if (auto* spi = dynamic_cast<cqlmzyvWaveFormAnalysisSPI*>(d))
            spi->ClockTrace = app.Traces.Item(clock);
        d->Decode(trace);
    }
    cqlmzyvEventColumns columns;
    columns.Build(app);
    Feed regions(s.regionDigest), rows(s.rowDigest);
    for (int k = 0; k < app.ChannelCount && k < app.ChannelDecoders.Count(); ++k) {
        const cqlmzyvWaveForm* trace = app.Traces.Item(k);
        if (trace == nullptr || !trace->InUse)
            continue;
        s.channels.push_back(k);
        DigestRegions(*app.ChannelDecoders.Item(k), s, regions);
        DigestRows(app, columns, k, s, rows);
    }
    if (s.regions % kRegionsPerPart != 0)
        s.parts.regions.push_back(regions.EndPart());
}

// ---- describing the first difference -------------------------------------------------------------

// The first index at which two lists of digests differ; -1 when they are the same.
int FirstDifference(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return int(i);
    return a.size() == b.size() ? -1 : int(n);
}

std::string Quoted(const cqlmString& text) {
    return "\"" + text.ToUtf8() + "\"";
}

std::string Number(double v) {
    char out[40];
    std::snprintf(out, sizeof out, "%.17g", v);
    return out;
}

// Region number n over the channels digested (each channel's regions in turn), as this build has it.
std::string DescribeRegion(const cqlmzyvMorvaneApp& app, const std::vector<int>& channels, int n) {
    for (int k : channels) {
        const cqlmzyvWaveFormAnalysis& d = *app.ChannelDecoders.Item(k);
        if (n >= d.RegionCount) {
            n -= d.RegionCount;
            continue;
        }
        const cqlmzyvWaveFormAnalysisResultRegion& r = *d.GetRegion(n);
        char colour[16];
        std::snprintf(colour, sizeof colour, "0x%06X", unsigned(r.Colour()));
        return std::string("channel ") + char('A' + k) + " region " + std::to_string(n) + ": label " +
               (r.Label() ? "\"" + std::string(r.Label()) + "\"" : std::string("none")) + ", colour " +
               colour + ", " + Number(r.StartTime()) + " .. " + Number(r.EndTime()) + " us, band " +
               Number(r.BandLow()) + " .. " + Number(r.BandHigh()) + " V";
    }
    return "none (past the last region)";
}

// Row number n over the channels digested, as the event list or the scalar list shows it.
std::string DescribeRow(cqlmzyvMorvaneApp& app, const std::vector<int>& channels, int n) {
    cqlmzyvEventColumns columns;
    columns.Build(app);
    for (int k : channels) {
        const cqlmzyvWaveFormAnalysis& d = *app.ChannelDecoders.Item(k);
        if (n >= d.Results.Count()) {
            n -= d.Results.Count();
            continue;
        }
        const cqlmzyvWaveFormAnalysisResult& r = *d.Results.Item(n);
        std::string out = std::string("channel ") + char('A' + k) + " row " + std::to_string(n) + " (kind " +
                          std::to_string(r.Kind) + ", key " + Quoted(r.Key) + "): " + Quoted(r.Name()) +
                          " = " + Quoted(r.ValueText()) + ", " + Number(r.StartTime) + " .. " +
                          Number(r.EndTime) + " us";
        cqlmString cell;
        if (r.Kind == cqlmzyvWaveFormAnalysisResult::KindFrame) {
            for (int c = 0; c < columns.Count(); ++c) {
                cqlmzyvEventCells::CellText(app, columns, EventNodeData{k, n, -1}, c, cell);
                out += "\n    cell " + Quoted(columns.Header(c)) + ": " + Quoted(cell);
            }
            for (int child = 0; child < r.Errors.Count() + r.Warnings.Count(); ++child) {
                cqlmzyvEventCells::CellText(app, columns, EventNodeData{k, n, child}, 0, cell);
                out += "\n    child row " + std::to_string(child) + ": " + Quoted(cell);
            }
        }
        for (int f = 0; f < r.SubItems.Count(); ++f) {
            const cqlmzyvWaveFormAnalysisResultSubItem& sub = *r.SubItems.Item(f);
            out += "\n    field " + Quoted(sub.Name()) + " (key " + Quoted(sub.Key()) +
                   "): " + Quoted(sub.Text()) + ", value " + Number(sub.Value) + ", " +
                   Number(sub.StartTime) + " .. " + Number(sub.EndTime) + " us";
        }
        return out;
    }
    return "none (past the last row)";
}

// The first run of regions and the first row whose digests differ from those recorded, as this
// build shows them.
std::string DescribeDifference(cqlmzyvMorvaneApp& app, const Summary& s, const Parts& recorded) {
    std::string out;
    const int part = FirstDifference(s.parts.regions, recorded.regions);
    if (part >= 0) {
        const int from = part * kRegionsPerPart, to = std::min(from + kRegionsPerPart, s.regions);
        out += "the first difference in the regions lies in regions " + std::to_string(from) + " .. " +
               std::to_string(from + kRegionsPerPart - 1) + " (over the channels in turn); this build shows:";
        for (int n = from; n < std::max(to, from + 1); ++n)
            out += "\n  " + DescribeRegion(app, s.channels, n);
        out += "\n";
    }
    const int row = FirstDifference(s.parts.rows, recorded.rows);
    if (row >= 0)
        out += "the first row that differs is row " + std::to_string(row) +
               " (over the channels in turn); this build shows:\n  " + DescribeRow(app, s.channels, row) +
               "\n";
    return out.empty() ? "the parts recorded show no difference\n" : out;
}

// ---- the real captures ---------------------------------------------------------------------------

// One channel of a capture: a logic probe named by its sigrok name, or (probe empty) the first
// analog channel; the voltages that stand for a low and a high level.
struct Line {
    const char* probe;
    double low, high;
    int type; // decoder type of the channel's assignment
};

struct CaptureCase {
    const char* name;
    const char* path; // under the captures folder
    std::vector<Line> lines;
    int keepEvery; // keeps every n-th sample of a long capture
    void (*configure)(cqlmzyvMorvaneDecoderTemplate& c);
};

void Manual(cqlmzyvMorvaneDecoderTemplate& c, double threshold, double hysteresis) {
    c.EnableManualThreshold = true;
    c.ThresholdHigh = c.ThresholdLow = threshold;
    c.RearmA = threshold + hysteresis;
    c.RearmB = threshold - hysteresis;
}

void Can125k(cqlmzyvMorvaneDecoderTemplate& c) {
    c.EnableAutoBaudRate = false;
    c.BaudRate = 125000;
    Manual(c, 1.0, 0.1);
}
void CanFdBrs(cqlmzyvMorvaneDecoderTemplate& c) {
    c.EnableAutoBaudRate = false;
    c.BaudRate = 1000000;
    c.EnableCANFD = true;
    c.CANFDDataPhaseBaud = 2000000;
    Manual(c, 1.0, 0.1);
}
void CanFdNoBrs(cqlmzyvMorvaneDecoderTemplate& c) {
    c.EnableAutoBaudRate = false;
    c.BaudRate = 1000000;
    c.EnableCANFD = true;
    c.CANFDDataPhaseBaud = 1000000;
    Manual(c, 1.0, 0.1);
}
void FlexRay10M(cqlmzyvMorvaneDecoderTemplate& c) {
    c.EnableAutoBaudRate = false;
    c.BaudRate = 10000000;
    Manual(c, 2.5, 0.3);
}
void TypeDefaults(cqlmzyvMorvaneDecoderTemplate&) {}
void SpiMode1(cqlmzyvMorvaneDecoderTemplate& c) {
    c.SPIMode = 1;
    Manual(c, 1.65, 0.25);
}
void SpiMode3(cqlmzyvMorvaneDecoderTemplate& c) {
    c.SPIMode = 3;
    Manual(c, 1.65, 0.25);
}
void Uart115200(cqlmzyvMorvaneDecoderTemplate& c) {
    c.EnableAutoBaudRate = false;
    c.BaudRate = 115200;
    Manual(c, 1.65, 0.25);
}
void Uart4800(cqlmzyvMorvaneDecoderTemplate& c) {
    c.EnableAutoBaudRate = false;
    c.BaudRate = 4800;
    Manual(c, 1.65, 0.25);
}
void UartAnalog(cqlmzyvMorvaneDecoderTemplate& c) {
    c.EnableAutoBaudRate = false;
    c.BaudRate = 10700;
    c.UARTStopBitCount = 2;
}
void Vpw(cqlmzyvMorvaneDecoderTemplate& c) {
    Manual(c, 3.5, 0.5);
}

constexpr int kDW = cqlmzyvMorvaneDecoderTemplate::TypeDWCAN;
constexpr int kShown = cqlmzyvMorvaneDecoderTemplate::TypeNoDecode;

const CaptureCase kCaptureCases[] = {
    {"can-classic-222",
     "can/microchip_mcp2515dm-bm/mcp2515dm-bm-125kbits_msg_222_5bytes.sr",
     {{"CAN_RX", 2.0, 0.0, kDW}},
     1,
     Can125k},
    {"can-extended-11223344",
     "can/microchip_mcp2515dm-bm/mcp2515dm-bm-125kbits_extmsg_11223344_7bytes.sr",
     {{"CAN_RX", 2.0, 0.0, kDW}},
     1,
     Can125k},
    {"can-fd-std-brs-8",
     "can/can_fd/arbitrary_traffic/can_fd_std_brs_8.sr",
     {{"CAN_L", 2.0, 0.0, kDW}},
     1,
     CanFdBrs},
    {"can-fd-ext-64",
     "can/can_fd/arbitrary_traffic/can_fd_ext_without_brs_64.sr",
     {{"CAN_L", 2.0, 0.0, kDW}},
     1,
     CanFdNoBrs},
    {"flexray-one-cycle",
     "flexray/arbitrary_traffic/flexray_2s16_0d_one_cycle.sr",
     {{"A", 0.0, 5.0, cqlmzyvMorvaneDecoderTemplate::TypeFlexRay}},
     1,
     FlexRay10M},
    {"i2c-ad5258",
     "i2c/potentiometer/analog_devices_ad5258/ad5258_read_32_write_63_read_63.sr",
     {{"SDA", 0.0, 3.3, cqlmzyvMorvaneDecoderTemplate::TypeI2C}, {"SCL", 0.0, 3.3, kShown}},
     1,
     TypeDefaults},
    {"i2c-ad5258-restart",
     "i2c/potentiometer/analog_devices_ad5258/ad5258_read_32_write_63_read_63_directly_restart.sr",
     {{"SDA", 0.0, 3.3, cqlmzyvMorvaneDecoderTemplate::TypeI2C}, {"SCL", 0.0, 3.3, kShown}},
     1,
     TypeDefaults},
    {"i2c-24lc64",
     "i2c/eeprom_24xx/microchip_24lc64/sainsmart_dds120_powerup_scl_analog.sr",
     {{"SDA", 0.0, 3.3, cqlmzyvMorvaneDecoderTemplate::TypeI2C}, {"SCL", 0.0, 3.3, kShown}},
     1,
     TypeDefaults},
    {"spi-5a6b-mode1",
     "spi/allmodes/spi_0x5a6b_cpol0_cpha1_trigger_none_ok.sr",
     {{"MOSI", 0.0, 3.3, cqlmzyvMorvaneDecoderTemplate::TypeSPI},
      {"CLK", 0.0, 3.3, kShown},
      {"MISO", 0.0, 3.3, cqlmzyvMorvaneDecoderTemplate::TypeSPI},
      {"CS#", 0.0, 3.3, kShown}},
     1,
     SpiMode1},
    {"spi-adxl345",
     "spi/adxl345/adxl345_registers.sr",
     {{"1", 0.0, 3.3, cqlmzyvMorvaneDecoderTemplate::TypeSPI},
      {"0", 0.0, 3.3, kShown},
      {"2", 0.0, 3.3, cqlmzyvMorvaneDecoderTemplate::TypeSPI},
      {"3", 0.0, 3.3, kShown}},
     1,
     SpiMode3},
    {"uart-hello-115200",
     "uart/hello_world/8n1/hello_world_8n1_115200.sr",
     {{"TX", 0.0, 3.3, cqlmzyvMorvaneDecoderTemplate::TypeUART}},
     1,
     Uart115200},
    {"uart-4800-frame-errors",
     "uart/errors/ampel64_4800_8n1_frame_errors.sr",
     {{"TX", 0.0, 3.3, cqlmzyvMorvaneDecoderTemplate::TypeUART}},
     1,
     Uart4800},
    {"uart-analog-10700",
     "uart/from_analog/uart_analog_10700_8n2.sr",
     {{"", 0.0, 0.0, cqlmzyvMorvaneDecoderTemplate::TypeUART}},
     8,
     UartAnalog},
    {"j1850-vpw-bench",
     "sae-j1850/vpw/P01_bench_by_itself/P01_bench_by_itself.sr",
     {{"D0", 0.0, 7.0, cqlmzyvMorvaneDecoderTemplate::TypeJ1850VPW}},
     16,
     Vpw},
};

// The samples of the first analog channel of a sigrok session (float32 chunks "analog-1-1-N").
bool ReadAnalog(const std::string& path, std::vector<float>& out, double& rate) {
    std::map<std::string, std::string> members;
    if (!cantest::ReadZip(path, members) || !members.count("metadata"))
        return false;
    std::istringstream meta(members["metadata"]);
    rate = 0;
    for (std::string l; std::getline(meta, l);) {
        if (l.rfind("samplerate=", 0) == 0) {
            rate = std::strtod(l.c_str() + 11, nullptr);
            if (l.find("MHz") != std::string::npos)
                rate *= 1e6;
            else if (l.find("kHz") != std::string::npos)
                rate *= 1e3;
        }
    }
    for (int chunk = 1; members.count("analog-1-1-" + std::to_string(chunk)); ++chunk) {
        const std::string& raw = members["analog-1-1-" + std::to_string(chunk)];
        const size_t n = raw.size() / sizeof(float);
        const size_t at = out.size();
        out.resize(at + n);
        std::memcpy(out.data() + at, raw.data(), n * sizeof(float));
    }
    return rate > 0 && !out.empty();
}

// Loads the capture's lines into the application's traces (counts of 1 mV) and assigns each
// channel a configuration of its type. False when the capture is not there.
bool LoadCapture(cqlmzyvMorvaneApp& app, const CaptureCase& c) {
    const std::string path = kCaptures + c.path;
    for (size_t k = 0; k < c.lines.size(); ++k) {
        const Line& line = c.lines[k];
        std::vector<short> counts;
        double rate = 0;
        if (line.probe[0] == '\0') {
            std::vector<float> volts;
            if (!ReadAnalog(path, volts, rate))
                return false;
            for (size_t i = 0; i < volts.size(); i += size_t(c.keepEvery))
                counts.push_back(static_cast<short>(volts[i] * 1000.0f));
        } else {
            cantest::LogicChannel logic;
            if (!cantest::ReadSigrokChannel(path, line.probe, logic))
                return false;
            rate = logic.sampleRate;
            for (size_t i = 0; i < logic.level.size(); i += size_t(c.keepEvery))
                counts.push_back(static_cast<short>((logic.level[i] ? line.high : line.low) * 1000.0));
        }
        cqlmzyvWaveForm& t = *app.Traces.Item(int(k));
        if (!t.LoadFromRingBuffer(counts.data(), 0, int(counts.size()), int(counts.size()),
                                  1e6 * c.keepEvery / rate, 0.001))
            return false;
        cqlmzyvMorvaneDecoderTemplate* config = app.AddDecoder(line.type, cqlmString(u"Digest"));
        config->DecoderType = line.type;
        c.configure(*config);
        config->SPII2CClockChannel = 1;
        app.ChannelCode(int(k)) = app.Configurations.Count() - 1;
    }
    app.ChannelCount = int(c.lines.size());
    return true;
}

// ---- the expected digests ------------------------------------------------------------------------

// The lines of a file of digests, by the name they start with.
std::map<std::string, std::string> ReadLines(const std::string& path) {
    std::map<std::string, std::string> lines;
    std::ifstream f(path);
    for (std::string l; std::getline(f, l);)
        if (!l.empty() && l[0] != '#')
            lines[l.substr(0, l.find(' '))] = l;
    return lines;
}

// Replaces the line of that name in a file of digests.
void WriteLine(const std::string& path, const std::string& heading, const std::string& name,
               const std::string& line) {
    std::map<std::string, std::string> lines = ReadLines(path);
    lines[name] = line;
    std::ofstream f(path, std::ios::trunc);
    f << heading << "\n";
    for (const auto& [key, l] : lines)
        f << l << "\n";
}

bool Set(const char* variable) {
    const char* v = std::getenv(variable);
    return v != nullptr && std::strcmp(v, "1") == 0;
}

const char kDigestHeading[] =
    "# What every example file and real capture decodes to (tests/ui/test_OutputDigest.cpp).";
const char kPartsHeading[] =
    "# The digests of output-digests.txt part by part: each run of 8 regions, each row.";

void Check(cqlmzyvMorvaneApp& app, const std::string& name, const Summary& s) {
    const std::string line = s.Line(name);
    std::map<std::string, std::string> expected = ReadLines(kDigestFile);
    if (Set("MORVANE_WRITE_DIGESTS")) {
        WriteLine(kDigestFile, kDigestHeading, name, line);
        WriteLine(kPartsFile, kPartsHeading, name, s.parts.Line(name));
        return;
    }
    ASSERT_TRUE(expected.count(name)) << "no digest recorded for " << name << "; this build gives:\n" << line;
    if (line == expected[name]) {
        if (Set("MORVANE_WRITE_DIGEST_PARTS"))
            WriteLine(kPartsFile, kPartsHeading, name, s.parts.Line(name));
        return;
    }
    const std::map<std::string, std::string> parts = ReadLines(kPartsFile);
    const std::string detail = parts.count(name) ? DescribeDifference(app, s, Parts::Parse(parts.at(name)))
                                                 : "no parts recorded for " + name + "\n";
    ADD_FAILURE() << name << " shows other than it showed before.\nrecorded:   " << expected[name]
                  << "\nthis build: " << line << "\n"
                  << detail;
}

class ExampleDigest : public AppTest, public ::testing::WithParamInterface<ExampleFile> {};

TEST_P(ExampleDigest, ShowsWhatItShowedBefore) {
    const std::string path = std::string(MORVANE_SOURCE_DIR) + "/examples/" + GetParam().file;
    cqlmString target;
    target.SetFromUtf8(path.c_str());
    app->ChannelCount = 1;
    ASSERT_TRUE(app->OpenWaveformFile(target)) << path;
    Summary s;
    DecodeAndDigest(*app, s);
    EXPECT_EQ(s.frames, GetParam().frames);
    std::string name = GetParam().file;
    for (char& ch : name)
        if (ch == ' ')
            ch = '_';
    Check(*app, "example:" + name, s);
}

std::string ExampleName(const ::testing::TestParamInfo<ExampleFile>& info) {
    std::string name;
    for (const char* c = info.param.file; *c != '\0' && *c != '.'; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c)))
            name += *c;
    return name;
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleDigest, ::testing::ValuesIn(kExampleFiles), ExampleName);

class CaptureDigest : public AppTest, public ::testing::WithParamInterface<CaptureCase> {};

TEST_P(CaptureDigest, ShowsWhatItShowedBefore) {
    const CaptureCase& c = GetParam();
    if (!LoadCapture(*app, c))
        GTEST_SKIP() << "capture not available: " << kCaptures + c.path;
    Summary s;
    DecodeAndDigest(*app, s);
    EXPECT_GT(s.frames, 0);
    Check(*app, std::string("capture:") + c.name, s);
}

std::string CaptureName(const ::testing::TestParamInfo<CaptureCase>& info) {
    std::string name;
    for (const char* c = info.param.name; *c != '\0'; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c)))
            name += *c;
    return name;
}

INSTANTIATE_TEST_SUITE_P(Captures, CaptureDigest, ::testing::ValuesIn(kCaptureCases), CaptureName);

} // namespace
