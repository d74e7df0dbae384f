// Example import plug-in: a text waveform, one sample per line,
//
//     # comment lines and empty lines are skipped
//     <time in microseconds>,<volts channel A>[,<volts B>[,<volts C>[,<volts D>]]]
//
// with '.' as the decimal mark. The first sample line fixes the channel count
// (1 to 4); every other line must have as many values. Fields may be
// separated by ',', ';' or TABs, and blanks around them are ignored.

#include "MorvaneImportPlugin.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#define MORVANE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void CopyText(char16_t* out, const char16_t* text) {
    int i = 0;
    for (; text[i] != 0 && i < MorvaneImportInfoChars - 1; ++i)
        out[i] = text[i];
    out[i] = 0;
}

std::string ToUtf8(const char16_t* s) {
    std::string out;
    for (; *s != 0; ++s) {
        uint32_t c = *s;
        if (c >= 0xD800 && c < 0xDC00 && s[1] >= 0xDC00 && s[1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[1] - 0xDC00);
            ++s;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

bool ReadFile(const std::string& path, std::string& text) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, n);
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

float ToVolts(double v) {
    constexpr double largest = 3.4028234663852886e38;
    return static_cast<float>(v > largest ? largest : v < -largest ? -largest : v);
}

// The numbers of one line; false when a field is not a number.
bool ParseLine(const char* p, const char* end, std::vector<double>& values) {
    values.clear();
    for (;;) {
        while (p < end && (*p == ' ' || *p == '\t'))
            ++p;
        double v = 0;
        const auto r = std::from_chars(p, end, v);
        if (r.ec != std::errc())
            return false;
        values.push_back(v);
        p = r.ptr;
        while (p < end && *p == ' ')
            ++p;
        if (p == end)
            return true;
        if (*p != ',' && *p != ';' && *p != '\t')
            return false;
        ++p;
    }
}

} // namespace

MORVANE_EXPORT int MORVANE_CALL MorvaneImportGetInfo(char16_t* description, char16_t* fileFilter, int*,
                                                     int*) {
    CopyText(description, u"Morvane text waveform");
    CopyText(fileFilter, u"Text waveform (*.txt)|*.txt");
    return 1;
}

MORVANE_EXPORT int MORVANE_CALL MorvaneImportData(const char16_t* filePath,
                                                  MorvaneAllocateChannelSamplesFn allocate,
                                                  MorvaneImportProgressFn progress,
                                                  MorvaneSetChannelFormatFn setFormat) {
    std::string text;
    if (filePath == nullptr || !ReadFile(ToUtf8(filePath), text))
        return 0;
    int channels = 0, count = 0, capacity = 0, lastPercent = -1;
    stWaveformPoint* arrays[4] = {};
    std::vector<double> values;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const char* eol = p;
        while (eol < end && *eol != '\n' && *eol != '\r')
            ++eol;
        const char* first = p;
        while (first < eol && (*first == ' ' || *first == '\t'))
            ++first;
        if (first < eol && *first != '#') {
            if (!ParseLine(first, eol, values))
                return 0;
            if (channels == 0) {
                channels = static_cast<int>(values.size()) - 1;
                if (channels < 1 || channels > 4 || setFormat(channels, MorvaneImportPoints, 0, 0) == 0)
                    return 0;
            }
            if (static_cast<int>(values.size()) != channels + 1)
                return 0;
            if (count == capacity) {
                capacity = capacity == 0 ? 4096 : capacity * 2;
                for (int k = 0; k < channels; ++k) {
                    arrays[k] = static_cast<stWaveformPoint*>(allocate(k, capacity, 1));
                    if (arrays[k] == nullptr)
                        return 0;
                }
            }
            for (int k = 0; k < channels; ++k)
                arrays[k][count] = {values[0], ToVolts(values[k + 1]), 0};
            ++count;
        }
        p = eol < end ? eol + 1 : end;
        const int percent = static_cast<int>(100.0 * static_cast<double>(p - text.data()) / text.size());
        if (percent != lastPercent && progress != nullptr)
            progress(1, percent);
        lastPercent = percent;
    }
    if (progress != nullptr)
        progress(0, 0);
    if (count == 0)
        return 0;
    for (int k = 0; k < channels; ++k) {
        if (allocate(k, count, 1) == nullptr)
            return 0;
    }
    return 1;
}
