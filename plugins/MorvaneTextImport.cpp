// Example import plug-in: a text waveform, one sample per line,
//
//     # comment lines and empty lines are skipped
//     <time in microseconds>,<volts channel A>[,<volts B>[,<volts C>[,<volts D>]]]
//
// with '.' as the decimal mark. The first sample line fixes the channel count
// (1 to 4); every other line must have as many values, and the times may not
// go back. Fields are separated by ',', ';' or TABs, one of them throughout a
// line; blanks around them, a '+' before a number and a separator at the end
// of a line are allowed. A UTF-8 byte-order mark, and a title line before the
// first sample (one whose first field is not a number), are passed over.
//
// Only regular files are read, line by line, so that a pipe or a device
// cannot hold the window and a file that is not a waveform fails at its first
// bad line. Why an import failed is given by MorvaneImportGetError.

#include "MorvaneImportPlugin.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#define MORVANE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Longest line read, without its line end; a sample line needs far less.
constexpr size_t MaxLineBytes = 256;
// The most samples a channel can hold, each on a line of at most
// MaxLineBytes and its line end: no text waveform is larger.
constexpr long long MaxFileBytes = static_cast<long long>(INT_MAX) * (MaxLineBytes + 2);

// Lines read between two progress reports at the most.
constexpr long long ProgressLines = 1 << 16;

// Why the last import failed; empty after one that succeeded.
std::u16string lastError;

void CopyText(char16_t* out, const char16_t* text, int chars) {
    int i = 0;
    for (; text[i] != 0 && i < chars - 1; ++i)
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

std::u16string Widen(std::string_view text) {
    return std::u16string(text.begin(), text.end());
}

std::u16string Number(double v) {
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    return Widen(std::string_view(buffer, static_cast<size_t>(r.ptr - buffer)));
}

std::u16string Number(long long v) {
    return Widen(std::to_string(v));
}

// A field as the message quotes it: printable ASCII, at most 20 characters.
std::u16string Quoted(std::string_view field) {
    std::u16string out = u"'";
    for (size_t i = 0; i < field.size() && i < 20; ++i)
        out += field[i] >= 0x20 && field[i] < 0x7F ? static_cast<char16_t>(field[i]) : u'?';
    if (field.size() > 20)
        out += u"...";
    return out + u"'";
}

// A line's value or separator problem; empty when the line is well formed.
struct LineError {
    std::u16string text;
    bool titleCandidate = false; // its first field is not a number at all
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool IsSeparator(char c) {
    return c == ',' || c == ';' || c == '\t';
}

std::u16string SeparatorName(char c) {
    return c == '\t' ? std::u16string(u"TAB") : std::u16string(1, static_cast<char16_t>(c));
}

// Past the blanks at p: spaces, and TABs unless they separate the fields.
size_t SkipBlanks(std::string_view line, size_t p, char separator) {
    while (p < line.size() && (line[p] == ' ' || (line[p] == '\t' && separator != '\t')))
        ++p;
    return p;
}

// The numbers of one line: fields separated by one kind of separator,
// blanks around them, a separator at the end allowed.
LineError ParseLine(std::string_view line, std::vector<double>& values) {
    values.clear();
    const size_t n = line.size();
    char separator = 0;
    size_t p = 0;
    for (;;) {
        const size_t start = SkipBlanks(line, p, separator);
        size_t digits = start;
        if (digits + 1 < n && line[digits] == '+' && line[digits + 1] != '-' && line[digits + 1] != '+')
            ++digits;
        double v = 0;
        const auto r = std::from_chars(line.data() + digits, line.data() + n, v);
        const size_t end = static_cast<size_t>(r.ptr - line.data());
        if (r.ec != std::errc() || (end < n && line[end] != ' ' && !IsSeparator(line[end]))) {
            size_t fieldEnd = start;
            while (fieldEnd < n && !IsSeparator(line[fieldEnd]))
                ++fieldEnd;
            if (fieldEnd == start)
                return {u"a value is missing", false};
            return {Quoted(line.substr(start, fieldEnd - start)) + u" is not a number", values.empty()};
        }
        if (!std::isfinite(v))
            return {Quoted(line.substr(start, end - start)) + u" is not a finite number", false};
        values.push_back(v);

        // Blanks, then a separator or the end of the line.
        size_t q = end;
        while (q < n && line[q] == ' ')
            ++q;
        const size_t past = SkipBlanks(line, q, separator);
        char found = 0;
        if (separator == '\t') {
            if (q == n)
                return {};
            found = line[q];
            p = q + 1;
        } else if (past == n) {
            return {};
        } else if (line[past] == ',' || line[past] == ';') {
            found = line[past];
            p = past + 1;
        } else if (separator == 0 && past > q) {
            found = '\t'; // TABs between two numbers separate them
            p = q + 1;
        } else {
            return {Quoted(line.substr(start, past - start + 1)) + u" is not a number", false};
        }
        if (separator == 0) {
            separator = found;
        } else if (found != separator) {
            std::u16string text = u"the line mixes the separators '" + SeparatorName(separator) + u"' and '" +
                                  SeparatorName(found) + u"'";
            if (found == ',' || separator == ',')
                text += u" (the decimal mark is '.', not ',')";
            return {text, false};
        }
        if (SkipBlanks(line, p, separator) == n)
            return {}; // a separator at the end of the line
    }
}

// The lines of a file descriptor, read piece by piece.
class LineReader {
public:
    explicit LineReader(int fd) : m_fd(fd) {}

    // The next line without its end: false at the end of the file or on a
    // read error (errno set, Failed true). A line longer than MaxLineBytes
    // comes back as its first MaxLineBytes + 1 bytes, with TooLong set, and
    // the rest is not read: the caller stops there.
    bool Next(std::string& line) {
        line.clear();
        m_tooLong = false;
        for (;;) {
            if (m_at == m_filled && !Fill())
                return !line.empty();
            const char* begin = m_buffer + m_at;
            const char* end = m_buffer + m_filled;
            const char* eol = begin;
            while (eol < end && *eol != '\n' && *eol != '\r')
                ++eol;
            const size_t n = static_cast<size_t>(eol - begin);
            if (line.size() + n > MaxLineBytes) {
                // Not read to its end: a file of one endless line would be read whole.
                const size_t taken = MaxLineBytes - line.size() + 1;
                line.append(begin, taken);
                m_at += taken;
                m_consumed += static_cast<long long>(taken);
                m_tooLong = true;
                return true;
            }
            line.append(begin, n);
            m_at += n;
            m_consumed += static_cast<long long>(n);
            if (eol < end) {
                ++m_at;
                ++m_consumed;
                return true;
            }
        }
    }
    bool TooLong() const { return m_tooLong; }
    bool Failed() const { return m_failed; }
    long long Consumed() const { return m_consumed; }

private:
    bool Fill() {
        ssize_t n;
        do {
            n = read(m_fd, m_buffer, sizeof m_buffer);
        } while (n < 0 && errno == EINTR);
        m_failed = n < 0;
        m_at = 0;
        m_filled = n > 0 ? static_cast<size_t>(n) : 0;
        return n > 0;
    }

    int m_fd;
    char m_buffer[65536];
    size_t m_at = 0, m_filled = 0;
    long long m_consumed = 0;
    bool m_tooLong = false;
    bool m_failed = false;
};

// One import: the file, the callbacks and the samples read so far.
class TextImport {
public:
    TextImport(const char16_t* path, MorvaneAllocateChannelSamplesFn allocate,
               MorvaneImportProgressFn progress, MorvaneSetChannelFormatFn setFormat)
        : m_path(path), m_allocate(allocate), m_progress(progress), m_setFormat(setFormat) {}
    ~TextImport() {
        if (m_fd >= 0)
            close(m_fd);
    }
    TextImport(const TextImport&) = delete;
    TextImport& operator=(const TextImport&) = delete;

    bool Run() {
        if (!Open())
            return false;
        const bool read = ReadSamples();
        if (m_progress != nullptr)
            m_progress(0, 0);
        if (!read)
            return false;
        if (m_count == 0)
            return Fail(u"it holds no sample lines");
        for (int k = 0; k < m_channels; ++k)
            if (m_allocate(k, m_count, 1) == nullptr)
                return Fail(u"there is no memory for its samples");
        return true;
    }

private:
    bool Fail(const std::u16string& reason) {
        lastError = u"The text waveform \"";
        lastError += m_path;
        lastError += u"\" could not be read: ";
        lastError += reason;
        lastError += u".";
        return false;
    }
    bool FailAt(long long line, const std::u16string& reason) {
        return Fail(u"line " + Number(line) + u": " + reason);
    }

    // Opens without waiting (a pipe would wait for a writer) and takes only a
    // regular file of a size a text waveform can have.
    bool Open() {
        m_fd = open(ToUtf8(m_path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (m_fd < 0)
            return Fail(Widen(std::strerror(errno)));
        struct stat st {};
        if (fstat(m_fd, &st) != 0)
            return Fail(Widen(std::strerror(errno)));
        if (S_ISFIFO(st.st_mode))
            return Fail(u"it is a pipe, not a file");
        if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
            return Fail(u"it is a device, not a file");
        if (S_ISDIR(st.st_mode))
            return Fail(u"it is a folder");
        if (!S_ISREG(st.st_mode))
            return Fail(u"it is not a regular file");
        if (st.st_size > MaxFileBytes)
            return Fail(u"it is larger than any text waveform (" +
                        Number(static_cast<long long>(st.st_size)) + u" bytes)");
        m_size = st.st_size;
        const int flags = fcntl(m_fd, F_GETFL);
        if (flags >= 0)
            fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK);
        return true;
    }

    bool ReadSamples() {
        LineReader reader(m_fd);
        std::string line;
        std::vector<double> values;
        long long number = 0;
        long long firstSampleLine = 0, lastSampleLine = 0;
        double lastTime = 0;
        int lastPercent = -1;
        while (reader.Next(line)) {
            ++number;
            std::string_view text(line);
            if (number == 1 && text.substr(0, 2) == "\xFF\xFE")
                return Fail(u"it is UTF-16 text; the plug-in reads ASCII or UTF-8 text");
            if (number == 1 && text.substr(0, 3) == "\xEF\xBB\xBF")
                text.remove_prefix(3);
            for (const char c : text)
                if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F)
                    return FailAt(number, u"it holds a byte that is not text (" +
                                              Number(static_cast<long long>(static_cast<unsigned char>(c))) +
                                              u"); this is not a text waveform");
            if (reader.TooLong())
                return FailAt(number, u"it is longer than " + Number(static_cast<long long>(MaxLineBytes)) +
                                          u" characters");
            while (!text.empty() && IsBlank(text.front()))
                text.remove_prefix(1);
            if (text.empty() || text.front() == '#')
                continue;
            const LineError error = ParseLine(text, values);
            if (!error.text.empty()) {
                // A first line of words is a title line.
                if (error.titleCandidate && firstSampleLine == 0 && !m_titleSkipped) {
                    m_titleSkipped = true;
                    continue;
                }
                return FailAt(number, error.text);
            }
            if (firstSampleLine == 0) {
                firstSampleLine = number;
                m_channels = static_cast<int>(values.size()) - 1;
                if (m_channels < 1 || m_channels > 4)
                    return FailAt(number, u"it holds " + Number(static_cast<long long>(values.size())) +
                                              u" values; a line holds a time and 1 to 4 voltages");
                if (m_setFormat(m_channels, MorvaneImportPoints, 0, 0) == 0)
                    return Fail(u"the channels could not be set up");
            } else if (static_cast<int>(values.size()) != m_channels + 1) {
                return FailAt(number, u"it holds " + Number(static_cast<long long>(values.size())) +
                                          u" values where line " + Number(firstSampleLine) + u" held " +
                                          Number(static_cast<long long>(m_channels + 1)));
            } else if (values[0] < lastTime) {
                return FailAt(number, u"its time " + Number(values[0]) + u" us comes before the time " +
                                          Number(lastTime) + u" us of line " + Number(lastSampleLine) +
                                          u"; the times may not go back");
            }
            lastTime = values[0];
            lastSampleLine = number;
            if (!Store(values))
                return false;
            // Reported at each new percent, and every ProgressLines lines
            // besides, so that the window keeps painting through a large file.
            const int percent = m_size > 0 ? static_cast<int>(100.0 * reader.Consumed() / m_size) : 0;
            if ((percent != lastPercent || number % ProgressLines == 0) && m_progress != nullptr)
                m_progress(1, percent);
            lastPercent = percent;
        }
        if (reader.Failed())
            return Fail(Widen(std::strerror(errno)));
        return true;
    }

    bool Store(const std::vector<double>& values) {
        if (m_count == m_capacity) {
            if (m_capacity == INT_MAX)
                return Fail(u"it holds more samples than a channel can");
            m_capacity = m_capacity == 0 ? 4096 : m_capacity > INT_MAX / 2 ? INT_MAX : m_capacity * 2;
            for (int k = 0; k < m_channels; ++k) {
                m_arrays[k] = static_cast<stWaveformPoint*>(m_allocate(k, m_capacity, 1));
                if (m_arrays[k] == nullptr)
                    return Fail(u"there is no memory for " + Number(static_cast<long long>(m_capacity)) +
                                u" samples");
            }
        }
        for (int k = 0; k < m_channels; ++k)
            m_arrays[k][m_count] = {values[0], ToVolts(values[k + 1]), 0};
        ++m_count;
        return true;
    }

    static float ToVolts(double v) {
        constexpr double largest = 3.4028234663852886e38;
        return static_cast<float>(v > largest ? largest : v < -largest ? -largest : v);
    }

    const char16_t* m_path;
    MorvaneAllocateChannelSamplesFn m_allocate;
    MorvaneImportProgressFn m_progress;
    MorvaneSetChannelFormatFn m_setFormat;
    int m_fd = -1;
    long long m_size = 0;
    bool m_titleSkipped = false;
    int m_channels = 0, m_count = 0, m_capacity = 0;
    stWaveformPoint* m_arrays[4] = {};
};

} // namespace

MORVANE_EXPORT int MORVANE_CALL MorvaneImportGetInfo(char16_t* description, char16_t* fileFilter, int*,
                                                     int*) {
    CopyText(description, u"Morvane text waveform", MorvaneImportInfoChars);
    CopyText(fileFilter, u"Text waveform (*.txt)|*.txt", MorvaneImportInfoChars);
    return 1;
}

MORVANE_EXPORT int MORVANE_CALL MorvaneImportData(const char16_t* filePath,
                                                  MorvaneAllocateChannelSamplesFn allocate,
                                                  MorvaneImportProgressFn progress,
                                                  MorvaneSetChannelFormatFn setFormat) {
    lastError.clear();
    if (filePath == nullptr || allocate == nullptr || setFormat == nullptr) {
        lastError = u"The text waveform plug-in was called without a file or its callbacks.";
        return 0;
    }
    TextImport import(filePath, allocate, progress, setFormat);
    return import.Run() ? 1 : 0;
}

MORVANE_EXPORT int MORVANE_CALL MorvaneImportGetError(char16_t* text, int chars) {
    if (text == nullptr || chars < 1 || lastError.empty())
        return 0;
    CopyText(text, lastError.c_str(), chars);
    return 1;
}
