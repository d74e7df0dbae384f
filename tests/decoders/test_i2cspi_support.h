#pragma once

// Signal sources for the I2C and SPI decoder tests: the synthetic two-line
// waveforms of I2CSPIWaves.h, and the real logic-analyser captures read
// through sigrok-cli (or straight out of the .sr zip archive for the analog
// channels).

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "cqlmzyvMorvaneDecoderTemplate.h"
#include "cqlmzyvWaveForm.h"
#include "cqlmzyvWaveFormAnalysis.h"

#include "../traces/I2CSPIWaves.h"

namespace i2cspi_test {

inline bool FileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

inline bool ToolAvailable(const char* tool) {
    std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// The shared folder beside the checkout; the environment variable of the
// same name points elsewhere (a worktree that has none beside it).
inline std::string CapturePath(const std::string& rel) {
    const char* env = std::getenv("MORVANE_SHARED_DIR");
    return std::string(env && *env ? env : MORVANE_SHARED_DIR) + "/captures/" + rel;
}

// Single-quotes a path for the shell.
inline std::string ShellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

inline bool RunCapture(const std::string& cmd, std::string& out) {
    out.clear();
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr)
        return false;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    return ::pclose(p) == 0;
}

// The logic channels of a sigrok session: one word per sample, channel k at
// bit k (in the order sigrok-cli --show lists the logic channels).
struct LogicCapture {
    double sampleRate = 0; // Hz
    std::vector<std::string> channels;
    std::vector<uint16_t> samples;

    int Bit(const std::string& name) const {
        for (size_t k = 0; k < channels.size(); ++k)
            if (channels[k] == name)
                return static_cast<int>(k);
        return -1;
    }
    std::vector<uint8_t> Line(const std::string& name) const {
        const int b = Bit(name);
        std::vector<uint8_t> v(samples.size());
        for (size_t i = 0; i < samples.size(); ++i)
            v[i] = static_cast<uint8_t>((samples[i] >> b) & 1);
        return v;
    }
};

inline bool ReadSigrokLogic(const std::string& path, LogicCapture& cap) {
    std::string show;
    if (!RunCapture("sigrok-cli -i " + ShellQuote(path) + " --show 2>/dev/null", show))
        return false;
    int unit = 1;
    std::istringstream in(show);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Samplerate: ", 0) == 0)
            cap.sampleRate = std::atof(line.c_str() + 12);
        else if (line.rfind("Logic unitsize: ", 0) == 0)
            unit = std::atoi(line.c_str() + 16);
        else if (line.rfind("- ", 0) == 0 && line.size() > 9 &&
                 line.compare(line.size() - 7, 7, ": logic") == 0)
            cap.channels.push_back(line.substr(2, line.size() - 9));
    }
    if (cap.sampleRate <= 0 || (unit != 1 && unit != 2))
        return false;
    // The samples straight from the archive's "logic-1-<n>" chunks: sigrok-cli's
    // binary output of a session that also holds analog channels is not the
    // logic data alone.
    std::string raw, chunk;
    for (int n = 1; ToolAvailable("unzip"); ++n) {
        if (!RunCapture("unzip -p " + ShellQuote(path) + " logic-1-" + std::to_string(n) + " 2>/dev/null",
                        chunk) ||
            chunk.empty())
            break;
        raw += chunk;
    }
    if (raw.empty() && !RunCapture("sigrok-cli -i " + ShellQuote(path) + " -O binary 2>/dev/null", raw))
        return false;
    cap.samples.resize(raw.size() / unit);
    for (size_t i = 0; i < cap.samples.size(); ++i) {
        uint16_t v = static_cast<uint8_t>(raw[i * unit]);
        if (unit == 2)
            v |= static_cast<uint16_t>(static_cast<uint8_t>(raw[i * unit + 1]) << 8);
        cap.samples[i] = v;
    }
    return !cap.samples.empty();
}

// An analog channel stored in the session archive as chunks of 32-bit
// little-endian floats named "analog-1-<channel>-<n>".
inline bool ReadSigrokAnalog(const std::string& path, int channel, std::vector<float>& out) {
    out.clear();
    for (int n = 1;; ++n) {
        std::string raw;
        std::string member = "analog-1-" + std::to_string(channel) + "-" + std::to_string(n);
        if (!RunCapture("unzip -p " + ShellQuote(path) + " " + member + " 2>/dev/null", raw) || raw.empty())
            break;
        const size_t base = out.size();
        out.resize(base + raw.size() / 4);
        for (size_t i = 0; i < raw.size() / 4; ++i) {
            uint32_t w = 0;
            for (int b = 0; b < 4; ++b)
                w |= static_cast<uint32_t>(static_cast<uint8_t>(raw[i * 4 + b])) << (8 * b);
            float f;
            static_assert(sizeof f == sizeof w);
            __builtin_memcpy(&f, &w, sizeof f);
            out[base + i] = f;
        }
    }
    return !out.empty();
}

inline std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// ---- reading a decoder's output ------------------------------------------------

inline std::string Narrow(const cqlmString& s) {
    return s.ToUtf8();
}

inline std::vector<cqlmzyvWaveFormAnalysisResult*> FrameRows(const cqlmzyvWaveFormAnalysis& d) {
    std::vector<cqlmzyvWaveFormAnalysisResult*> rows;
    for (int i = 0; i < d.Results.Count(); ++i)
        if (d.Results.Item(i)->Kind == cqlmzyvWaveFormAnalysisResult::KindFrame)
            rows.push_back(d.Results.Item(i));
    return rows;
}

inline std::vector<std::string> ScalarNames(const cqlmzyvWaveFormAnalysis& d) {
    std::vector<std::string> names;
    for (int i = 0; i < d.Results.Count(); ++i)
        if (d.Results.Item(i)->Kind == cqlmzyvWaveFormAnalysisResult::KindScalar)
            names.push_back(Narrow(d.Results.Item(i)->Name()));
    return names;
}

inline std::string Scalar(cqlmzyvWaveFormAnalysis& d, const char16_t* name) {
    cqlmString out;
    if (!d.GetScalar(cqlmString(name), out))
        return "<none>";
    return Narrow(out);
}

// Text of the first sub-item of that name, "<none>" when the row has none.
inline std::string Sub(const cqlmzyvWaveFormAnalysisResult* r, const char16_t* name) {
    const cqlmzyvWaveFormAnalysisResultSubItem* s = r->FindSubItem(name);
    return s ? Narrow(s->Text()) : std::string("<none>");
}

inline double SubValue(const cqlmzyvWaveFormAnalysisResult* r, const char16_t* name) {
    const cqlmzyvWaveFormAnalysisResultSubItem* s = r->FindSubItem(name);
    return s ? s->Value : -1;
}

inline std::vector<std::string> Texts(const cqlmzyvWaveFormAnalysisResultTexts& a) {
    std::vector<std::string> v;
    for (int i = 0; i < a.Count(); ++i)
        v.push_back(Narrow(*a.Get(i)));
    return v;
}

// Region labels, in the order they were added, of the regions whose band
// starts at bandLow (all regions when bandLow is negative).
inline std::vector<std::string> RegionLabels(const cqlmzyvWaveFormAnalysis& d, double bandLow = -1) {
    std::vector<std::string> v;
    for (int n = 0; n < d.RegionCount; ++n) {
        const cqlmzyvWaveFormAnalysisResultRegion* r = d.GetRegion(n);
        if (bandLow < 0 || std::fabs(r->BandLow() - bandLow) < 1e-4)
            v.push_back(r->Label() ? r->Label() : "");
    }
    return v;
}

inline const cqlmzyvWaveFormAnalysisResultRegion* FindRegion(const cqlmzyvWaveFormAnalysis& d,
                                                             const std::string& label, int nth = 0) {
    for (int n = 0; n < d.RegionCount; ++n) {
        const cqlmzyvWaveFormAnalysisResultRegion* r = d.GetRegion(n);
        if (r->Label() && label == r->Label() && nth-- == 0)
            return r;
    }
    return nullptr;
}

// Colour of the first region with that label, -1 when there is none.
inline int RegionColour(const cqlmzyvWaveFormAnalysis& d, const std::string& label) {
    const cqlmzyvWaveFormAnalysisResultRegion* r = FindRegion(d, label);
    return r ? r->Colour() : -1;
}

// An I2C bus written from a script of words: "S" a start, "Sr" a repeated start, "P" a stop
// followed by an idle bus, and two hex digits a byte acknowledged by the receiver.
inline void PlayI2C(I2CWave& w, const std::string& script) {
    std::istringstream in(script);
    for (std::string word; in >> word;) {
        if (word == "S")
            w.Start();
        else if (word == "Sr")
            w.RepeatedStart();
        else if (word == "P") {
            w.Stop();
            w.Idle(40);
        } else
            w.Byte(static_cast<uint8_t>(std::stoi(word, nullptr, 16)), 0);
    }
}

// The address phases of an I2C row, each as "address/length/direction" from its "Address" (its
// value in hex, "-" when the phase names none), "AddrLen" and "R/W" fields.
inline std::vector<std::string> AddressPhases(const cqlmzyvWaveFormAnalysisResult* r) {
    std::vector<std::string> phases;
    std::string address = "-", length = "-";
    for (int k = 0; k < r->SubItems.Count(); ++k) {
        const cqlmzyvWaveFormAnalysisResultSubItem* s = r->SubItems.Item(k);
        const std::string name = Narrow(s->Name());
        char hex[16];
        std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(s->Value));
        if (name == "Address")
            address = hex;
        else if (name == "AddrLen")
            length = Narrow(s->Text());
        else if (name == "R/W") {
            phases.push_back(address + "/" + length + "/" + Narrow(s->Text()));
            address = length = "-";
        }
    }
    return phases;
}

// A decoder configured the way the application makes one of this type.
inline void Configure(cqlmzyvWaveFormAnalysis& d, int type) {
    cqlmzyvMorvaneDecoderTemplate t;
    t.DecoderType = type;
    t.ApplyTypeDefaults();
    t.CopyToAnalysis(d);
    d.HalveEstimate = true;
}

} // namespace i2cspi_test
