/*
 * Supplies a reference from sigrok for the CAN tests. ReadZip unpacks the session archive with
 * zlib. ReadSigrokChannel takes one probe's bit from the sample words, as the metadata describes
 * them, and DifferentialCounts turns those levels into a count trace with long idle runs
 * shortened. ReadSigrokFrames parses the text listing into identifier, DLC and data. Failures show
 * up as a false return or an empty result.
 */
#pragma once

// Reads the logic samples of a sigrok session file (.sr, a zip archive of a "metadata" text and
// "logic-1-N" sample chunks) and the frames that sigrok's CAN decoder listed beside it.

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace cantest {

// An empty file succeeds with empty out; only a path that cannot be opened fails.
inline bool ReadWholeFile(const std::string& path, std::string& out) {
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    std::ostringstream ss;
    ss << f.rdbuf();
    out = ss.str();
    return true;
}

// Reads 1 to 4 bytes little-endian, with no bounds check, so callers must keep at + bytes within
// s. For example, bytes 50 4B 05 06 read as 0x06054B50.
inline uint32_t Le(const std::string& s, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; i--)
        v = (v << 8) | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
    return v;
}

// Every stored or deflated member of a zip archive, by name.
inline bool ReadZip(const std::string& path, std::map<std::string, std::string>& members) {
    std::string z;
    if (!ReadWholeFile(path, z) || z.size() < 22)
        return false;
    // Scans backward for the end-of-central-directory signature, starting at the last offset where
    // the record's 22-byte fixed part fits, so the match nearest the end is taken.
    size_t eocd = std::string::npos;
    for (size_t i = z.size() - 22 + 1; i-- > 0;) {
        if (Le(z, i, 4) == 0x06054b50) {
            eocd = i;
            break;
        }
    }
    if (eocd == std::string::npos)
        return false;
    // The total entry count sits at offset 10 of that record and the central directory's start at
    // offset 16.
    const uint32_t entries = Le(z, eocd + 10, 2);
    size_t at = Le(z, eocd + 16, 4);
    for (uint32_t e = 0; e < entries; e++) {
        // Each central header has a 46-byte fixed part, then name, extra and comment; the offsets
        // read below are fields of that fixed part.
        if (at + 46 > z.size() || Le(z, at, 4) != 0x02014b50)
            return false;
        const uint32_t method = Le(z, at + 10, 2);
        const uint32_t packed = Le(z, at + 20, 4);
        const uint32_t size = Le(z, at + 24, 4);
        const uint32_t nameLength = Le(z, at + 28, 2);
        const uint32_t extraLength = Le(z, at + 30, 2);
        const uint32_t commentLength = Le(z, at + 32, 2);
        const uint32_t local = Le(z, at + 42, 4);
        const std::string name = z.substr(at + 46, nameLength);
        at += 46 + nameLength + extraLength + commentLength;
        // The local header has a 30-byte fixed part; its own name and extra lengths, at 26 and 28,
        // locate the data, since they can differ from the central header's.
        if (local + 30 > z.size() || Le(z, local, 4) != 0x04034b50)
            return false;
        const size_t data = local + 30 + Le(z, local + 26, 2) + Le(z, local + 28, 2);
        if (data + packed > z.size())
            return false;
        // Only stored (0) and deflated (8) members are read; any other method fails the whole
        // read, and members read before it stay in the map.
        std::string out(size, '\0');
        if (method == 0) {
            out = z.substr(data, size);
        } else if (method == 8) {
            z_stream s{};
            // Negative window bits select raw deflate without a zlib header, as zip stores it. One
            // Z_FINISH call must end the stream and yield exactly the recorded size.
            if (inflateInit2(&s, -MAX_WBITS) != Z_OK)
                return false;
            s.next_in = reinterpret_cast<Bytef*>(&z[data]);
            s.avail_in = packed;
            s.next_out = reinterpret_cast<Bytef*>(out.data());
            s.avail_out = size;
            const int rc = inflate(&s, Z_FINISH);
            inflateEnd(&s);
            if (rc != Z_STREAM_END || s.total_out != size)
                return false;
        } else {
            return false;
        }
        // When a name appears twice, the later member replaces the earlier.
        members[name] = std::move(out);
    }
    return true;
}

struct LogicChannel {
    double sampleRate = 0;      // samples per second
    std::vector<uint8_t> level; // 0 or 1 per sample
};

// Strips spaces, tabs and carriage returns at both ends, so " 1 MHz\r" becomes "1 MHz"; an
// all-blank string becomes empty.
inline std::string Trimmed(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r");
    const size_t b = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// The samples of the logic channel called probeName.
inline bool ReadSigrokChannel(const std::string& path, const std::string& probeName, LogicChannel& out) {
    std::map<std::string, std::string> members;
    if (!ReadZip(path, members) || !members.count("metadata"))
        return false;
    std::istringstream meta(members["metadata"]);
    std::string line, capture = "logic-1";
    // bit stays -1 until a probe line names probeName, and that makes the read fail.
    int unit = 1, bit = -1;
    while (std::getline(meta, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = Trimmed(line.substr(0, eq));
        const std::string value = Trimmed(line.substr(eq + 1));
        // The number is read first and then scaled by its suffix: "1 MHz" gives 1e6, "500 kHz"
        // gives 5e5, and a bare number counts as hertz.
        if (key == "samplerate") {
            double rate = std::strtod(value.c_str(), nullptr);
            if (value.find("MHz") != std::string::npos)
                rate *= 1e6;
            else if (value.find("kHz") != std::string::npos)
                rate *= 1e3;
            out.sampleRate = rate;
        } else if (key == "unitsize") {
            unit = std::atoi(value.c_str());
        } else if (key == "capturefile") {
            capture = value;
        } else if (key.rfind("probe", 0) == 0 && value == probeName) {
            bit = std::atoi(key.c_str() + 5) - 1;
        }
    }
    // A unit is limited to 4 bytes because Le assembles each sample word into 32 bits.
    if (bit < 0 || unit < 1 || unit > 4 || out.sampleRate <= 0)
        return false;
    std::string raw;
    // Takes either one member named capture or its chunks capture-1, capture-2 and so on, joined
    // until the first missing number.
    if (members.count(capture)) {
        raw = members[capture];
    } else {
        for (int chunk = 1; members.count(capture + "-" + std::to_string(chunk)); chunk++)
            raw += members[capture + "-" + std::to_string(chunk)];
    }
    // Trailing bytes that do not fill a unit are dropped. Each level is bit `bit` of a unit-byte
    // little-endian word; with unit 2 and bit 9, that is bit 1 of the second byte.
    const size_t n = raw.size() / static_cast<size_t>(unit);
    out.level.resize(n);
    for (size_t i = 0; i < n; i++)
        out.level[i] = static_cast<uint8_t>((Le(raw, i * static_cast<size_t>(unit), unit) >> bit) & 1);
    return n > 0;
}

// The receive line as counts of 1 mV of a differential voltage, 2 V while dominant (line low);
// idle stretches beyond keep samples are cut.
inline std::vector<short> DifferentialCounts(const LogicChannel& logic, size_t keep) {
    // run counts consecutive recessive samples, and only the first keep of each run are kept. With
    // keep 3, levels 1 1 1 1 1 0 give 0 0 0 2000. No times are kept, so everything after a
    // shortened stretch moves earlier.
    std::vector<short> samples;
    size_t run = 0;
    for (uint8_t level : logic.level) {
        run = level ? run + 1 : 0;
        if (run <= keep)
            samples.push_back(level ? 0 : 2000);
    }
    return samples;
}

struct SigrokFrame {
    uint32_t id = 0;
    // dlc stays -1 until a DLC line is read.
    int dlc = -1;
    std::vector<int> data;
};

// The frames of sigrok's "can=fields" listing: identifier, DLC and data bytes.
inline std::vector<SigrokFrame> ReadSigrokFrames(const std::string& path) {
    std::vector<SigrokFrame> frames;
    std::string text;
    if (!ReadWholeFile(path, text))
        return frames;
    std::istringstream in(text);
    std::string line;
    // Parses the value after the second label. For "x: Identifier: 291" it finds the ": " after
    // "Identifier" and reads 291; base 0 also accepts 0x-prefixed hex.
    auto number = [](const std::string& l) {
        const size_t colon = l.find(": ", l.find(':') + 1);
        return std::strtoul(l.c_str() + colon + 2, nullptr, 0);
    };
    while (std::getline(in, line)) {
        // Lines before the first start of frame are ignored; each start opens a new frame that the
        // later lines fill.
        if (line.find("Start of frame") != std::string::npos)
            frames.emplace_back();
        else if (frames.empty())
            continue;
        else if (line.find(": Identifier:") != std::string::npos ||
                 line.find("Full Identifier:") != std::string::npos)
            frames.back().id = static_cast<uint32_t>(number(line));
        else if (line.find("Data length code:") != std::string::npos)
            frames.back().dlc = static_cast<int>(number(line));
        else if (line.find("Data byte") != std::string::npos)
            frames.back().data.push_back(
                static_cast<int>(std::strtoul(line.c_str() + line.rfind("0x"), nullptr, 16)));
    }
    return frames;
}

} // namespace cantest
