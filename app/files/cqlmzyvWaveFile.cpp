#include "cqlmzyvWaveFile.h"

#include "cqlmFile.h"
#include "cqlmHugeBlocks.h"
#include "cqlmLittleEndian.h"
#include "cqlmParseFileString.h"
#include "cqlmXML.h"
#include "cqlmzyvWaveFileCipher.h"
#include "cqlmzyvWaveFileReasons.h"

#include <bit>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using LE = cqlmLittleEndian;
using Reasons = cqlmzyvWaveFileReasons;
using Trace = cqlmzyvWaveForm;

enum Version { V100 = 0, V200 = 1, V500 = 2, V600 = 3, VNone = -1 };

const char magic[4][cqlmzyvWaveFile::MagicBytes] = {"morvane100", "morvane200", "morvane500", "morvane600"};

constexpr size_t flushBytes = 1u << 20;       // output gathered before a write
constexpr uint32_t readChunkBytes = 1u << 21; // input read at once (at most)

int MatchMagic(const unsigned char* bytes) {
    for (int v = V100; v <= V600; ++v) {
        if (std::memcmp(bytes, magic[v], cqlmzyvWaveFile::MagicBytes) == 0)
            return v;
    }
    return VNone;
}

Trace* TraceAt(const stWaveFileState& s, int k) {
    return s.Traces != nullptr ? s.Traces->Item(k) : nullptr;
}

// The channels loops run over: the channel count, never beyond the traces held.
int UsedChannels(const stWaveFileState& s) {
    if (s.Traces == nullptr || s.ChannelCount == nullptr)
        return 0;
    int n = *s.ChannelCount;
    if (n > s.Traces->Count())
        n = s.Traces->Count();
    if (n > 4)
        n = 4;
    return n < 0 ? 0 : n;
}

std::vector<Trace*> StoredChannels(const stWaveFileState& s) {
    std::vector<Trace*> stored;
    for (int k = 0; k < UsedChannels(s); ++k) {
        if (Trace* t = TraceAt(s, k); t != nullptr && t->InUse)
            stored.push_back(t);
    }
    return stored;
}

float ToFloat(double v) {
    if (v > FLT_MAX && v != INFINITY)
        return FLT_MAX;
    if (v < -FLT_MAX && v != -INFINITY)
        return -FLT_MAX;
    return static_cast<float>(v);
}

constexpr auto WriteAll = &cqlmzyvWaveFileCipher::WriteAll;

// Where the binary reader takes its bytes from: a binary file, or a container deciphered as it
// is read (cqlmzyvWaveFileCipher::Reader), both with Read(buffer, n) of exactly n bytes, ReadDirect
// (the same, for a long run read into its place at once) and Seek.
class FileSource {
public:
    explicit FileSource(cqlmFile& file) : m_file(file) {}
    bool Read(void* buffer, uint32_t n) {
        uint32_t wanted = n;
        return m_file.Read(buffer, &wanted);
    }
    bool ReadDirect(void* buffer, uint32_t n) { return Read(buffer, n); }
    bool Seek(uint64_t offset) { return offset <= UINT32_MAX && m_file.Seek(static_cast<uint32_t>(offset)); }

private:
    cqlmFile& m_file;
};

// Sizes a staged channel that the reader then fills from start to end once: a large one in huge
// pages, so that filling it costs few page faults, and those faulted in (and cleared) by helper
// threads while the reader reads and deciphers the file.
template <class Array> bool SizeForFill(Array& channel, int count) {
    if (!channel.SetSize(count, false))
        return false;
    const size_t bytes = static_cast<size_t>(count) * sizeof *channel.data;
    cqlmHugeBlocks::AdviseHuge(channel.data, bytes);
    if (bytes >= 4 * cqlmHugeBlocks::PageBytes)
        cqlmHugeBlocks::Prepare(channel.data, bytes);
    return true;
}

template <class Source> bool ReadExact(Source& f, void* buffer, uint32_t n) {
    return f.Read(buffer, n);
}

// Where a writer's bytes go: straight into the file, or enciphered into a container.
using Output = std::function<bool(const unsigned char* data, size_t n)>;

// Output gathered in a large buffer and written in pieces.
class Sink {
public:
    explicit Sink(cqlmFile& file)
        : Sink([&file](const unsigned char* data, size_t n) { return WriteAll(file, data, n); }) {}
    explicit Sink(Output out) : m_out(std::move(out)) {}
    // Room for n more bytes, which the caller fills.
    unsigned char* Grow(size_t n) {
        if (n > m_capacity - m_size) {
            const size_t capacity = std::max(m_size + n, flushBytes + 256);
            auto fresh = std::make_unique<unsigned char[]>(capacity);
            if (m_size > 0)
                std::memcpy(fresh.get(), m_buffer.get(), m_size);
            m_buffer = std::move(fresh);
            m_capacity = capacity;
        }
        unsigned char* at = m_buffer.get() + m_size;
        m_size += n;
        return at;
    }
    void Text(const char* text, size_t n) { std::memcpy(Grow(n), text, n); }
    void Text(const std::string& text) { Text(text.data(), text.size()); }
    void Number(double v) {
        char digits[40];
        const auto r = std::to_chars(digits, digits + sizeof digits, v, std::chars_format::general, 16);
        Text(digits, static_cast<size_t>(r.ptr - digits));
    }
    bool MaybeFlush() { return m_size < flushBytes || Flush(); }
    bool Flush() {
        const bool ok = m_out(m_buffer.get(), m_size);
        m_size = 0;
        return ok;
    }

private:
    Output m_out;
    std::unique_ptr<unsigned char[]> m_buffer;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

// Tells the state's progress callback how far a write of the rows [from, to)
// has come, and that it ended, whichever way.
class WriteProgress {
public:
    WriteProgress(const stWaveFileState& s, int from, int to)
        : m_callback(s.Progress != nullptr && *s.Progress ? s.Progress : nullptr), m_from(from), m_to(to) {}
    ~WriteProgress() {
        if (m_callback != nullptr)
            (*m_callback)(0, 100);
    }
    WriteProgress(const WriteProgress&) = delete;
    WriteProgress& operator=(const WriteProgress&) = delete;

    // Row i is the next to be written.
    void At(int i) const {
        if (m_callback != nullptr && m_to > m_from)
            (*m_callback)(1, static_cast<int>(int64_t(i - m_from) * 100 / (m_to - m_from)));
    }

private:
    const std::function<int(int, int)>* m_callback;
    int m_from, m_to;
};

constexpr uint32_t directPieceBytes = 1u << 24; // read at once into an array while progress is reported

// A source that tells the state's progress callback how much of its bytes
// have been read, and that the read ended, whichever way.
template <class Source> class ReportingSource {
public:
    ReportingSource(Source& f, uint64_t size, const stWaveFileState& s)
        : m_f(f), m_size(size), m_callback(s.Progress != nullptr && *s.Progress ? s.Progress : nullptr) {}
    ~ReportingSource() {
        if (m_callback != nullptr)
            (*m_callback)(0, 100);
    }
    ReportingSource(const ReportingSource&) = delete;
    ReportingSource& operator=(const ReportingSource&) = delete;

    bool Read(void* buffer, uint32_t n) { return Report(n) && m_f.Read(buffer, n); }
    // With a callback, in pieces, so that one channel's samples read at once report too.
    bool ReadDirect(void* buffer, uint32_t n) {
        const uint32_t piece = m_callback != nullptr ? directPieceBytes : n;
        unsigned char* at = static_cast<unsigned char*>(buffer);
        for (uint32_t done = 0; done < n;) {
            const uint32_t m = std::min(piece, n - done);
            if (!Report(m) || !m_f.ReadDirect(at + done, m))
                return false;
            done += m;
        }
        return true;
    }
    bool Seek(uint64_t offset) {
        m_position = offset;
        return m_f.Seek(offset);
    }

private:
    // Reports a new percent before the next n bytes are read.
    bool Report(uint32_t n) {
        if (m_callback != nullptr && m_size > 0) {
            const int percent = static_cast<int>(std::min<uint64_t>(m_position, m_size) * 100 / m_size);
            if (percent != m_percent)
                (*m_callback)(1, m_percent = percent);
        }
        m_position += n;
        return true;
    }

    Source& m_f;
    uint64_t m_size;
    const std::function<int(int, int)>* m_callback;
    uint64_t m_position = 0;
    int m_percent = -1;
};

// CSV rows written between two progress reports.
constexpr int progressRows = 1 << 16;

bool AppendChannelDecoders(const stWaveFileState& s, std::vector<unsigned char>& out) {
    cqlmXML xml;
    xml.stream.diskMode = false;
    for (int k = 0; k < UsedChannels(s); ++k) {
        const Trace* t = TraceAt(s, k);
        if (t == nullptr || !t->InUse)
            continue;
        int code = s.Assignments[k] != nullptr ? *s.Assignments[k] : cqlmzyvWaveFile::NoDecode;
        const cqlmzyvMorvaneDecoderTemplate* config =
            code >= 0 && s.Decoders != nullptr ? s.Decoders->Item(code) : nullptr;
        if (code >= 0 && config == nullptr)
            code = cqlmzyvWaveFile::NoDecode; // names no configuration
        LE::AppendInt32(out, code);
        if (config == nullptr)
            continue;
        xml.stream.position = 0;
        config->WriteXML(xml);
        if (xml.WriteFailed() || xml.stream.position > static_cast<uint64_t>(INT32_MAX))
            return false;
        const uint32_t length = static_cast<uint32_t>(xml.stream.position);
        LE::AppendInt32(out, static_cast<int32_t>(length));
        LE::AppendBytes(out, xml.stream.memoryBuffer.data, length);
    }
    return true;
}

// Version 500 for trace A in point storage, else version 600; with a key, the container of it.
bool WriteBinaryRange(stWaveFileState& s, const cqlmString& path, int from, int to,
                      const unsigned char* key = nullptr) {
    const Trace* a = TraceAt(s, 0);
    const std::vector<Trace*> stored = StoredChannels(s);
    const int n = static_cast<int>(stored.size());
    const bool points = a->StorageMode == Trace::ModePoints;
    if (!points && to > from) {
        for (const Trace* t : stored) {
            if (t->StorageMode != Trace::ModeSamples)
                return false; // only 16-bit samples can be stored as such
        }
    }

    std::vector<unsigned char> head;
    LE::AppendBytes(head, magic[points ? V500 : V600], cqlmzyvWaveFile::MagicBytes);
    LE::AppendInt32(head, n);
    if (!points) {
        for (const Trace* t : stored) {
            LE::AppendDouble(head, t->TimeStep);
            LE::AppendDouble(head, t->VoltsPerCount);
        }
    }
    const size_t offsetField = head.size();
    LE::AppendInt32(head, 0);
    LE::AppendInt32(head, s.TriggerValid != nullptr ? *s.TriggerValid : 0);
    LE::AppendInt32(head, 0); // reserved
    LE::AppendDouble(head, s.TriggerTime != nullptr ? *s.TriggerTime : 0.0);
    if (!AppendChannelDecoders(s, head) || head.size() > static_cast<size_t>(INT32_MAX))
        return false;
    LE::PutInt32(head.data() + offsetField, static_cast<int32_t>(head.size()));
    const uint64_t unit = points ? 8 + 4 * static_cast<uint64_t>(n) : 2 * static_cast<uint64_t>(n);
    const uint64_t length = head.size() + unit * static_cast<uint64_t>(to - from);
    if (key != nullptr && length > cqlmzyvWaveFileCipher::Writer::MaxLength)
        return false; // the container's length field cannot hold it

    cqlmFile f;
    if (!f.Open(path, true, true))
        return false;
    std::optional<cqlmzyvWaveFileCipher::Writer> container;
    if (key != nullptr)
        container.emplace(f, length, key);
    Sink sink([&](const unsigned char* data, size_t bytes) {
        return container ? container->Write(data, bytes) : WriteAll(f, data, bytes);
    });
    std::memcpy(sink.Grow(head.size()), head.data(), head.size());
    bool ok = true;
    const WriteProgress progress(s, from, to);
    // The records in runs of about a flush each.
    const int run = static_cast<int>(std::max<uint64_t>(1, flushBytes / unit));
    for (int i = from; ok && i < to; i += run) {
        progress.At(i);
        const int m = std::min(run, to - i);
        unsigned char* p = sink.Grow(unit * static_cast<size_t>(m));
        if (points) {
            for (int j = i; j < i + m; ++j, p += unit) {
                LE::PutDouble(p, a->TimeAt(j));
                for (int c = 0; c < n; ++c)
                    LE::PutFloat(p + 8 + 4 * c, ToFloat(stored[c]->ValueAt(j)));
            }
        } else {
            for (int c = 0; c < n; ++c) {
                const short* samples = stored[c]->Samples.data;
                for (int j = 0; j < m; ++j)
                    LE::Put16(p + unit * j + 2 * c, static_cast<uint16_t>(samples[i + j]));
            }
        }
        ok = sink.MaybeFlush();
    }
    ok = sink.Flush() && ok;
    if (container)
        ok = container->Finish() && ok;
    return f.Close() && ok;
}

bool WriteCSVRange(stWaveFileState& s, const cqlmString& path, int from, int to, bool tab, bool seconds,
                   double offset, bool noHeader) {
    const Trace* a = TraceAt(s, 0);
    const int count = UsedChannels(s);
    const char sep = tab ? '\t' : ',';
    std::vector<int> stored;
    for (int k = 0; k < count; ++k) {
        if (TraceAt(s, k)->InUse)
            stored.push_back(k);
    }

    cqlmFile f;
    if (!f.Open(path, true, true))
        return false;
    Sink sink(f);
    if (!noHeader) {
        std::string names = "Time", units = seconds ? "(s)" : "(\xB5s)";
        names += sep;
        units += sep;
        for (int k : stored) {
            names += "Channel ";
            names += static_cast<char>('A' + k);
            units += "(V)";
            if (k != count - 1) {
                names += sep;
                units += sep;
            }
        }
        sink.Text(names + "\r\n" + units + "\r\n\r\n");
    }
    bool ok = true;
    const WriteProgress progress(s, from, to);
    for (int i = from; ok && i < to; ++i) {
        if ((i - from) % progressRows == 0)
            progress.At(i);
        double t = a->TimeAt(i);
        if (seconds)
            t *= 1e-6;
        sink.Number(t + offset);
        sink.Text(&sep, 1);
        for (int k : stored) {
            sink.Number(TraceAt(s, k)->ValueAt(i));
            if (k != count - 1)
                sink.Text(&sep, 1);
        }
        sink.Text("\r\n", 2);
        ok = sink.MaybeFlush();
    }
    ok = sink.Flush() && ok;
    return f.Close() && ok;
}

// A file read completely, before anything is taken over.
struct Staged {
    int version = VNone;
    int channels = 0;
    cqlmDynamicArrayTemplate<stWaveformPoint> points[4];
    cqlmDynamicArrayTemplate<short> samples[4];
    double timeStep[4] = {};
    double voltsPerCount[4] = {};
    int triggerValid = 0;
    double triggerTime = 0;
    int codes[4] = {};
    std::unique_ptr<cqlmzyvMorvaneDecoderTemplate> configs[4];
    uint64_t samplesRead = 0;
    uint64_t samplesMeant = 0; // as many as the file's length gives, or its header names
    std::string problem;       // why the file is refused
    bool enciphered = false;   // read through a container, under a key that may not be its own
};

// Bounds no capture comes near: a time step from a picosecond to a thousand seconds (in
// microseconds), a scale from a picovolt to a kilovolt per count.
constexpr double MinTimeStep = 1e-6, MaxTimeStep = 1e9;
constexpr double MinVoltsPerCount = 1e-12, MaxVoltsPerCount = 1e3;

// The time step and scale of channel k (16-bit versions); false, with the reason, for one no
// capture can have.
bool CheckScales(Staged& st, int k) {
    st.problem = Reasons::OutOfBounds("time step", k, st.timeStep[k], MinTimeStep, MaxTimeStep, "\u00b5s");
    if (st.problem.empty())
        st.problem = Reasons::OutOfBounds("volts per count", k, st.voltsPerCount[k], MinVoltsPerCount,
                                          MaxVoltsPerCount, "V");
    return st.problem.empty();
}

// A trigger time the capture has must be a time.
bool CheckTrigger(Staged& st) {
    if (st.triggerValid == 0 || std::isfinite(st.triggerTime))
        return true;
    st.problem = Reasons::Formatted("The trigger time is %g \u00b5s.", st.triggerTime);
    return false;
}

// Refuses a header that names more samples than the file holds.
bool CheckCount(Staged& st, uint64_t named, uint64_t held) {
    if (named <= held)
        return true;
    st.problem =
        Reasons::Formatted("The file is cut short: its header names %llu samples, it holds %llu.",
                           static_cast<unsigned long long>(named), static_cast<unsigned long long>(held));
    return false;
}

// Refuses the file for the reason given; false.
bool Refuse(Staged& st, std::string why) {
    st.problem = std::move(why);
    return false;
}

bool EndsInHeader(Staged& st) {
    return Refuse(st, "The file ends inside its header.");
}

constexpr const char* kReadFailed = "The file could not be read to its end.";

bool ReadFailed(Staged& st) {
    return Refuse(st, kReadFailed);
}

bool NoMemoryFor(Staged& st, uint64_t count) {
    return Refuse(st, Reasons::Formatted("There is not enough memory for %llu samples per channel.",
                                         static_cast<unsigned long long>(count)));
}

template <class Source> bool ParseDecoderBlocks(Source& f, uint64_t& position, uint64_t size, Staged& st) {
    for (int k = 0; k < st.channels; ++k) {
        const std::string inChannel = Reasons::Formatted("the decoder configuration of channel %c", 'A' + k);
        unsigned char field[4];
        if (size - position < 4 || !ReadExact(f, field, 4))
            return Refuse(st, "The file ends inside " + inChannel + ".");
        position += 4;
        st.codes[k] = LE::GetInt32(field);
        if (st.codes[k] < 0)
            continue;
        if (size - position < 4 || !ReadExact(f, field, 4))
            return Refuse(st, "The file ends inside " + inChannel + ".");
        position += 4;
        const int32_t length = LE::GetInt32(field);
        if (length < 0 || static_cast<uint64_t>(length) > size - position)
            return Refuse(
                st, Reasons::Formatted("The header gives %s a length of %d bytes; %llu bytes of the file "
                                       "follow.",
                                       inChannel.c_str(), length,
                                       static_cast<unsigned long long>(size - position)));
        cqlmXML xml;
        xml.stream.diskMode = false;
        if (!xml.stream.memoryBuffer.SetSize(length, false))
            return Refuse(st, "There is not enough memory for " + inChannel + ".");
        if (!ReadExact(f, xml.stream.memoryBuffer.data, static_cast<uint32_t>(length)) || !xml.ReloadBuffer())
            return ReadFailed(st);
        position += static_cast<uint64_t>(length);
        st.configs[k] = std::make_unique<cqlmzyvMorvaneDecoderTemplate>();
        st.configs[k]->ReadXML(xml);
    }
    return true;
}

void CommitDecoders(stWaveFileState& s, Staged& st) {
    if (s.Decoders != nullptr) {
        // The configurations an earlier file, template or generator run left.
        for (int i = s.Decoders->Count() - 1; i >= 0; --i) {
            if (s.Decoders->Item(i)->IsTemplate)
                s.Decoders->Remove(i);
        }
    }
    for (int*& code : s.Assignments) {
        if (code != nullptr)
            *code = cqlmzyvWaveFile::NoDecode;
    }
    for (int k = 0; k < st.channels; ++k) {
        int code = st.codes[k];
        if (code >= 0) {
            code = cqlmzyvWaveFile::NoDecode;
            if (s.Decoders != nullptr && st.configs[k]) {
                st.configs[k]->IsTemplate = true;
                s.Decoders->AddItem(st.configs[k].release());
                code = s.Decoders->Count() - 1;
            }
        }
        if (s.Assignments[k] != nullptr)
            *s.Assignments[k] = code;
    }
}

void CommitTraces(stWaveFileState& s, Staged& st) {
    cqlmCollectionTemplate<Trace>& traces = *s.Traces;
    if (traces.Count() != 4) {
        traces.DeleteAllObjects();
        for (int k = 0; k < 4; ++k)
            traces.AddNew();
    }
    // The open road prepares trace A for point storage.
    Trace* a = traces.Item(0);
    a->StorageMode = Trace::ModePoints;
    a->Samples.Clear();
    for (int k = 0; k < 4; ++k) {
        Trace* t = traces.Item(k);
        if (st.version == V500) {
            t->StorageMode = Trace::ModePoints;
            t->Samples.Clear();
        }
        if (k < st.channels) {
            if (st.version == V100 || st.version == V500) {
                t->StorageMode = Trace::ModePoints;
                t->Points = std::move(st.points[k]);
            } else {
                t->StorageMode = Trace::ModeSamples;
                t->Points.Clear();
                t->Samples = std::move(st.samples[k]);
                t->TimeStep = st.timeStep[k];
                t->VoltsPerCount = st.voltsPerCount[k];
            }
        }
        t->InvalidateStatistics();
    }
    if (s.ChannelCount != nullptr)
        *s.ChannelCount = st.channels;
    if (st.version == V500 || st.version == V600) {
        if (s.TriggerValid != nullptr)
            *s.TriggerValid = st.triggerValid;
        if (s.TriggerTime != nullptr)
            *s.TriggerTime = st.triggerTime;
        CommitDecoders(s, st);
    }
}

template <class Source> bool ReadPointRecords(Source& f, Staged& st, int count) {
    const int n = st.channels;
    const uint32_t record = 8 + 4 * static_cast<uint32_t>(n);
    const int chunk = static_cast<int>(readChunkBytes / record);
    std::vector<unsigned char> buffer(static_cast<size_t>(record) * (count < chunk ? count : chunk));
    for (int done = 0; done < count;) {
        const int m = count - done < chunk ? count - done : chunk;
        if (!ReadExact(f, buffer.data(), record * static_cast<uint32_t>(m)))
            return false;
        const unsigned char* p = buffer.data();
        for (int j = 0; j < m; ++j, p += record) {
            const double time = LE::GetDouble(p);
            for (int k = 0; k < n; ++k) {
                stWaveformPoint& point = st.points[k].data[done + j];
                point.Time = time;
                point.Value = LE::GetFloat(p + 8 + 4 * k);
                point.Reserved = 0;
            }
        }
        done += m;
    }
    return true;
}

// Stores the m little-endian samples that lie stride bytes apart from p. Kept out of line: inlined
// into the reader, the loop reloads its stride from the stack at every sample.
[[gnu::noinline]] void TakeEveryNth(const unsigned char* p, size_t stride, short* target, int m) {
    for (int j = 0; j < m; ++j, p += stride)
        target[j] = LE::GetInt16(p);
}

// Sample-major 16-bit data: sample 0 of every channel, then sample 1, ...
template <class Source> bool ReadInterleavedSamples(Source& f, Staged& st, int count) {
    const int n = st.channels;
    if constexpr (std::endian::native == std::endian::little) {
        // One channel's samples are the array's bytes as they are: read into it at once.
        if (n == 1)
            return f.ReadDirect(st.samples[0].data, 2 * static_cast<uint32_t>(count));
    }
    const int chunk = 262144; // samples per channel and read
    std::vector<unsigned char> buffer(2 * static_cast<size_t>(n) * (count < chunk ? count : chunk));
    for (int done = 0; done < count;) {
        const int m = count - done < chunk ? count - done : chunk;
        if (!ReadExact(f, buffer.data(), 2 * static_cast<uint32_t>(n) * static_cast<uint32_t>(m)))
            return false;
        // One channel at a time, each a run of stores.
        for (int k = 0; k < n; ++k)
            TakeEveryNth(buffer.data() + 2 * k, 2 * static_cast<size_t>(n), st.samples[k].data + done, m);
        done += m;
    }
    return true;
}

template <class Source> bool ReadChannelSamples(Source& f, short* target, int count) {
    const int chunk = 200000;
    std::vector<unsigned char> buffer(2 * static_cast<size_t>(count < chunk ? count : chunk));
    for (int done = 0; done < count;) {
        const int m = count - done < chunk ? count - done : chunk;
        if (!ReadExact(f, buffer.data(), 2 * static_cast<uint32_t>(m)))
            return false;
        for (int j = 0; j < m; ++j)
            target[done + j] = LE::GetInt16(buffer.data() + 2 * j);
        done += m;
    }
    return true;
}

// A sample count the header names; false, with the reason, for a negative one.
bool CheckNamedCount(Staged& st, int32_t count) {
    return count >= 0 || Refuse(st, Reasons::Formatted("The header names %d samples.", count));
}

template <class Source> bool ReadVersion100(Source& f, uint64_t size, Staged& st) {
    unsigned char field[4];
    if (size < 24 || !ReadExact(f, field, 4))
        return EndsInHeader(st);
    const int32_t count = LE::GetInt32(field);
    const uint64_t record = 8 + 4 * static_cast<uint64_t>(st.channels);
    if (!CheckNamedCount(st, count) || !CheckCount(st, static_cast<uint64_t>(count), (size - 24) / record))
        return false;
    for (int k = 0; k < st.channels; ++k) {
        if (!SizeForFill(st.points[k], count))
            return NoMemoryFor(st, static_cast<uint64_t>(count));
    }
    return ReadPointRecords(f, st, count) || ReadFailed(st);
}

template <class Source> bool ReadVersion200(Source& f, uint64_t size, Staged& st) {
    unsigned char field[16];
    if (size < 24 || !ReadExact(f, field, 4))
        return EndsInHeader(st);
    const int32_t count = LE::GetInt32(field);
    // Each channel's block: time step, scale, samples.
    const uint64_t perChannel = (size - 24) / static_cast<uint64_t>(st.channels);
    if (!CheckNamedCount(st, count) ||
        !CheckCount(st, static_cast<uint64_t>(count), perChannel < 16 ? 0 : (perChannel - 16) / 2))
        return false;
    for (int k = 0; k < st.channels; ++k) {
        if (!ReadExact(f, field, 16))
            return ReadFailed(st);
        st.timeStep[k] = LE::GetDouble(field);
        st.voltsPerCount[k] = LE::GetDouble(field + 8);
        if (!CheckScales(st, k))
            return false;
        if (!SizeForFill(st.samples[k], count))
            return NoMemoryFor(st, static_cast<uint64_t>(count));
        if (!ReadChannelSamples(f, st.samples[k].data, count))
            return ReadFailed(st);
    }
    return true;
}

// Versions 500 and 600: data offset, trigger record, decoder blocks, samples. declared is the
// length the file was written with, beyond size when it lost its end.
template <class Source> bool ReadVersion500Or600(Source& f, uint64_t size, uint64_t declared, Staged& st) {
    const int n = st.channels;
    uint64_t position = 20;
    unsigned char field[16];
    if (st.version == V600) {
        if (size - position < 16 * static_cast<uint64_t>(n))
            return EndsInHeader(st);
        for (int k = 0; k < n; ++k) {
            if (!ReadExact(f, field, 16))
                return ReadFailed(st);
            st.timeStep[k] = LE::GetDouble(field);
            st.voltsPerCount[k] = LE::GetDouble(field + 8);
            if (!CheckScales(st, k))
                return false;
        }
        position += 16 * static_cast<uint64_t>(n);
    }
    if (size - position < 4 + cqlmzyvWaveFile::TriggerRecordBytes)
        return EndsInHeader(st);
    if (!ReadExact(f, field, 4))
        return ReadFailed(st);
    const int32_t dataOffset = LE::GetInt32(field);
    if (!ReadExact(f, field, 16))
        return ReadFailed(st);
    st.triggerValid = LE::GetInt32(field);
    st.triggerTime = LE::GetDouble(field + 8);
    if (!CheckTrigger(st))
        return false;
    position += 4 + cqlmzyvWaveFile::TriggerRecordBytes;
    if (!ParseDecoderBlocks(f, position, size, st))
        return false;
    // The samples start after the decoder blocks and within the file.
    if (dataOffset < 0 || static_cast<uint64_t>(dataOffset) < position ||
        static_cast<uint64_t>(dataOffset) > size)
        return Refuse(st,
                      Reasons::Formatted("The header places the samples at byte %d; they must lie after the "
                                         "header's %llu bytes and within the file's %llu.",
                                         dataOffset, static_cast<unsigned long long>(position),
                                         static_cast<unsigned long long>(size)));
    const uint64_t unit =
        st.version == V500 ? 8 + 4 * static_cast<uint64_t>(n) : 2 * static_cast<uint64_t>(n);
    const uint64_t count = (size - static_cast<uint64_t>(dataOffset)) / unit;
    if (count > static_cast<uint64_t>(INT_MAX))
        return Refuse(
            st, Reasons::Formatted("The file holds %llu samples per channel, more than the %d a channel "
                                   "can hold.",
                                   static_cast<unsigned long long>(count), INT_MAX));
    if (!f.Seek(static_cast<uint64_t>(dataOffset)))
        return ReadFailed(st);
    // A part of a sample at the end counts as one meant.
    st.samplesRead = count;
    st.samplesMeant = (std::max(declared, size) - static_cast<uint64_t>(dataOffset) + unit - 1) / unit;
    for (int k = 0; k < n; ++k) {
        const bool sized = st.version == V500 ? SizeForFill(st.points[k], static_cast<int>(count))
                                              : SizeForFill(st.samples[k], static_cast<int>(count));
        if (!sized)
            return NoMemoryFor(st, count);
    }
    const bool read = st.version == V500 ? ReadPointRecords(f, st, static_cast<int>(count))
                                         : ReadInterleavedSamples(f, st, static_cast<int>(count));
    return read || ReadFailed(st);
}

const unsigned char* KeyOf(const stWaveFileState& s) {
    return s.Key != nullptr ? s.Key : cqlmzyvWaveFileCipher::DefaultKey;
}

// Tells the reader's caller why a file was refused, or that it opened cut short.
void Report(const Staged& st, bool ok, cqlmString* note) {
    if (note == nullptr)
        return;
    *note = cqlmString();
    if (!ok)
        note->SetFromUtf8(st.problem.empty() ? "The file could not be read." : st.problem.c_str());
    else if (st.samplesRead < st.samplesMeant)
        note->SetFromUtf8(Reasons::Formatted("The file is cut short: read %llu of %llu samples.",
                                             static_cast<unsigned long long>(st.samplesRead),
                                             static_cast<unsigned long long>(st.samplesMeant))
                              .c_str());
}

// Puts why into the caller's note, when it asked for one.
void Tell(cqlmString* note, const std::string& why) {
    if (note != nullptr)
        note->SetFromUtf8(why.c_str());
}

// The first 20 bytes: the version's magic and the channel count; false, with the reason, for a
// file they do not make a waveform file of.
template <class Source> bool ReadHead(Source& f, uint64_t size, Staged& st) {
    unsigned char head[20];
    if (size == 0)
        return Refuse(st, "The file is empty.");
    if (size < 20)
        return Refuse(st,
                      Reasons::Formatted("The file is %llu bytes long, shorter than a waveform file's header "
                                         "of 20 bytes.",
                                         static_cast<unsigned long long>(size)));
    if (!ReadExact(f, head, 20))
        return ReadFailed(st);
    st.version = MatchMagic(head);
    if (st.version == VNone)
        return Refuse(st, "The file is not a waveform file: it does not begin with the mark of one of its "
                          "versions (morvane100, morvane200, morvane500 or morvane600).");
    st.channels = LE::GetInt32(head + cqlmzyvWaveFile::MagicBytes);
    if (st.channels < 1 || st.channels > 4)
        return Refuse(st, Reasons::Formatted(
                              "The header names %d channels; a waveform file holds 1 to 4%s.", st.channels,
                              st.enciphered ? " (a file enciphered under another key reads so)" : ""));
    return true;
}

// The binary reader on a binary file of size bytes, written as declared bytes; the state
// changes only when all of it was read.
template <class Source>
bool ReadBinaryFrom(stWaveFileState& state, Source& file, uint64_t size, uint64_t declared,
                    cqlmString* note) {
    ReportingSource<Source> f(file, size, state);
    Staged st;
    st.enciphered = std::is_same_v<Source, cqlmzyvWaveFileCipher::Reader>;
    if (!ReadHead(f, size, st)) {
        Report(st, false, note);
        return false;
    }
    bool ok = false;
    switch (st.version) {
    case V100:
        ok = ReadVersion100(f, size, st);
        break;
    case V200:
        ok = ReadVersion200(f, size, st);
        break;
    default:
        ok = ReadVersion500Or600(f, size, declared, st);
        break;
    }
    if (ok)
        CommitTraces(state, st);
    Report(st, ok, note);
    return ok;
}

} // namespace

int cqlmzyvWaveFile::CountCapturedChannels(const stWaveFileState& state) {
    return static_cast<int>(StoredChannels(state).size());
}

bool cqlmzyvWaveFile::ResolveRange(const stWaveFileState& state, int& from, int& to, bool whole) {
    const Trace* a = TraceAt(state, 0);
    if (a == nullptr)
        return false;
    const int count = a->SampleCount();
    if (whole) {
        from = 0;
        to = count;
    }
    if (from < 0 || to < from || to > count)
        return false;
    if (to > from) {
        for (const Trace* t : StoredChannels(state)) {
            if (t->SampleCount() < to)
                return false;
        }
    }
    return true;
}

bool cqlmzyvWaveFile::SaveWaveform(stWaveFileState& state, const cqlmString& path, int from, int to,
                                   bool whole, bool tabSeparator, bool seconds, double timeOffset,
                                   bool noHeader) {
    if (state.Traces == nullptr || state.Traces->IsEmpty() || !ResolveRange(state, from, to, whole))
        return false;
    const int length = path.Length();
    const char16_t* last4 = path.c_str() + (length >= 4 ? length - 4 : 0);
    if (cqlmString::Compare(last4, u"mrvs") == 0)
        return WriteBinaryRange(state, path, from, to);
    if (cqlmString::Compare(last4, u"mrvx") == 0)
        return WriteBinaryRange(state, path, from, to, KeyOf(state));
    return WriteCSVRange(state, path, from, to, tabSeparator, seconds, timeOffset, noHeader);
}

bool cqlmzyvWaveFile::WriteChannelDecoders(const stWaveFileState& state, cqlmFile& file) {
    std::vector<unsigned char> blocks;
    return AppendChannelDecoders(state, blocks) && WriteAll(file, blocks.data(), blocks.size());
}

bool cqlmzyvWaveFile::ReadChannelDecoders(stWaveFileState& state, cqlmFile& file) {
    Staged st;
    st.channels = UsedChannels(state);
    uint64_t position = file.Tell();
    FileSource source(file);
    if (!ParseDecoderBlocks(source, position, file.GetSize64(), st))
        return false;
    CommitDecoders(state, st);
    return true;
}

bool cqlmzyvWaveFile::ReadBinary(stWaveFileState& state, const cqlmString& path, cqlmString* note) {
    if (note != nullptr)
        *note = cqlmString();
    cqlmFile f;
    if (state.Traces == nullptr)
        return false;
    if (!f.Open(path, false, false)) {
        Tell(note, Reasons::OpenProblem(f.disk.LastError()));
        return false;
    }
    FileSource source(f);
    return ReadBinaryFrom(state, source, f.GetSize64(), f.GetSize64(), note);
}

bool cqlmzyvWaveFile::LoadWaveform(stWaveFileState& state, const cqlmString& path, cqlmString* note) {
    if (note != nullptr)
        *note = cqlmString();
    cqlmParseFileString parts(path);
    cqlmString extension = parts.extension;
    extension.ToLower();
    if (extension == u".mrvs")
        return ReadBinary(state, path, note);
    if (!(extension == u".mrvx")) {
        Tell(note, "Only files ending in .mrvx or .mrvs are waveform files.");
        return false;
    }
    if (state.Traces == nullptr)
        return false;
    // Deciphered as it is read: the same bytes as through a deciphered file.
    cqlmzyvWaveFileCipher::Reader binary;
    if (!binary.Open(path, KeyOf(state))) {
        if (binary.OpenError() != 0) {
            Tell(note, Reasons::OpenProblem(binary.OpenError()));
        } else if (binary.FileBytes() < cqlmzyvWaveFileCipher::HeaderBytes) {
            Staged st;
            ReadHead(binary, binary.FileBytes(), st); // says why it is too short, reading nothing
            Tell(note, st.problem);
        } else {
            Tell(note, kReadFailed);
        }
        return false;
    }
    return ReadBinaryFrom(state, binary, binary.Size(), binary.DeclaredSize(), note);
}
