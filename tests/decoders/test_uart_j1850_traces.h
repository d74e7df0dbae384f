#pragma once

// Decoder output readers and capture readers shared by the UART and J1850 decoder tests,
// over the trace builders of UartJ1850Traces.h.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "cqlmzyvWaveForm.h"
#include "cqlmzyvWaveFormAnalysis.h"

#include "../traces/UartJ1850Traces.h"

namespace uj_test {

// ---- reading a decoder's output ------------------------------------------

template <class Decoder> std::vector<cqlmzyvWaveFormAnalysisResult*> FrameRows(const Decoder& d) {
    std::vector<cqlmzyvWaveFormAnalysisResult*> rows;
    for (int i = 0; i < d.Results.Count(); ++i)
        if (d.Results.Item(i)->Kind == cqlmzyvWaveFormAnalysisResult::KindFrame)
            rows.push_back(d.Results.Item(i));
    return rows;
}

// Text of a sub-item, or "<none>".
inline std::string SubText(const cqlmzyvWaveFormAnalysisResult* row, const char16_t* name) {
    const cqlmzyvWaveFormAnalysisResultSubItem* s = row->FindSubItem(name);
    return s == nullptr ? "<none>" : s->Text().ToUtf8();
}

inline double SubValue(const cqlmzyvWaveFormAnalysisResult* row, const char16_t* name) {
    const cqlmzyvWaveFormAnalysisResultSubItem* s = row->FindSubItem(name);
    return s == nullptr ? -1 : s->Value;
}

// Value text of a scalar row, or "<none>".
template <class Decoder> std::string Scalar(const Decoder& d, const char16_t* name) {
    cqlmString out;
    return d.GetScalar(cqlmString(name), out) ? out.ToUtf8() : "<none>";
}

inline std::vector<std::string> Texts(const cqlmzyvWaveFormAnalysisResultTexts& a) {
    std::vector<std::string> out;
    for (int i = 0; i < a.Count(); ++i)
        out.push_back(a.Get(i)->ToUtf8());
    return out;
}

// Labels of the regions whose band starts at bandLow (all with a negative bandLow).
template <class Decoder> std::vector<std::string> RegionLabels(const Decoder& d, double bandLow = -1) {
    std::vector<std::string> out;
    for (int n = 0; n < d.RegionCount; ++n) {
        const cqlmzyvWaveFormAnalysisResultRegion* r = d.GetRegion(n);
        if (bandLow < 0 || std::fabs(r->BandLow() - bandLow) < 1e-3)
            out.push_back(r->Label() != nullptr ? r->Label() : "");
    }
    return out;
}

template <class Decoder>
const cqlmzyvWaveFormAnalysisResultRegion* FindRegion(const Decoder& d, const std::string& label,
                                                      int nth = 0) {
    for (int n = 0; n < d.RegionCount; ++n) {
        const cqlmzyvWaveFormAnalysisResultRegion* r = d.GetRegion(n);
        if (r->Label() != nullptr && label == r->Label() && nth-- == 0)
            return r;
    }
    return nullptr;
}

// ---- captures -----------------------------------------------------------

inline std::string CapturePath(const char* rel) {
    return std::string(MORVANE_SHARED_DIR) + "/captures/" + rel;
}

inline bool FileExists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

inline bool HaveSigrok() {
    return std::system("command -v sigrok-cli >/dev/null 2>&1") == 0;
}

// One logic channel of a sigrok session as the fraction of each run of
// `window` samples that is high: averaging stands in for an oscilloscope's
// limited bandwidth, so glitches far shorter than a sample are smoothed
// away as they would be on an analog trace. Empty when the file or
// sigrok-cli is missing.
inline std::vector<float> ReadLogicChannel(const std::string& path, int bit, int window = 1) {
    std::vector<float> out;
    if (!FileExists(path) || !HaveSigrok())
        return out;
    const std::string cmd = "sigrok-cli -i '" + path + "' -O binary 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return out;
    std::vector<unsigned char> buf(1 << 16);
    int inWindow = 0, high = 0;
    size_t got;
    while ((got = fread(buf.data(), 1, buf.size(), p)) > 0)
        for (size_t k = 0; k < got; ++k) {
            high += (buf[k] >> bit) & 1u;
            if (++inWindow == window) {
                out.push_back(static_cast<float>(high) / static_cast<float>(window));
                inWindow = high = 0;
            }
        }
    pclose(p);
    return out;
}

// Values of the first analog channel of a sigrok session, read from its
// WAV output (32-bit float samples), keeping every `keepEvery`-th sample.
inline std::vector<float> ReadAnalogChannel(const std::string& path, int keepEvery = 1) {
    std::vector<float> out;
    if (!FileExists(path) || !HaveSigrok())
        return out;
    const std::string cmd = "sigrok-cli -i '" + path + "' -O wav 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return out;
    std::vector<unsigned char> bytes;
    std::vector<unsigned char> buf(1 << 16);
    size_t got;
    while ((got = fread(buf.data(), 1, buf.size(), p)) > 0)
        bytes.insert(bytes.end(), buf.begin(), buf.begin() + static_cast<long>(got));
    pclose(p);
    // RIFF header, then chunks: "fmt " gives the channel count, "data" the
    // interleaved samples (its size field is not filled in by a pipe).
    size_t pos = 12;
    int channels = 1;
    while (pos + 8 <= bytes.size()) {
        uint32_t size;
        std::memcpy(&size, &bytes[pos + 4], 4);
        if (std::memcmp(&bytes[pos], "fmt ", 4) == 0 && pos + 12 <= bytes.size()) {
            channels = bytes[pos + 10] | (bytes[pos + 11] << 8);
        } else if (std::memcmp(&bytes[pos], "data", 4) == 0) {
            pos += 8;
            const size_t frame = 4u * static_cast<size_t>(channels < 1 ? 1 : channels);
            for (size_t k = 0; pos + frame <= bytes.size(); pos += frame, ++k)
                if (k % static_cast<size_t>(keepEvery) == 0) {
                    float v;
                    std::memcpy(&v, &bytes[pos], 4);
                    out.push_back(v);
                }
            break;
        }
        pos += 8 + size;
    }
    return out;
}

} // namespace uj_test
