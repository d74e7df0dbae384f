#pragma once

// Traces and lookups for the CAN decoder tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cqlmwaveGenerateCANWaveform.h"
#include "cqlmzyvMorvaneDecoderTemplate.h"
#include "cqlmzyvWaveForm.h"
#include "cqlmzyvWaveFormAnalysisCAN.h"

namespace cantest {

using Gen = cqlmwaveGenerateCANWaveform;
using Row = cqlmzyvWaveFormAnalysisResult;

inline std::string Utf8(const cqlmString& s) {
    return s.ToUtf8();
}

// 16-bit counts at a fixed step, built bit by bit. Dominant bits get `dominant` counts,
// recessive ones `recessive`.
struct Trace {
    std::vector<short> counts;
    double step = 0.2; // microseconds per sample
    double voltsPerCount = 0.001;
    short dominant = 5000;
    short recessive = 0;

    void Idle(int samples) { counts.insert(counts.end(), static_cast<size_t>(samples), recessive); }
    void Bit(int value, int samples) {
        counts.insert(counts.end(), static_cast<size_t>(samples), value ? recessive : dominant);
    }
    void Bits(const uint8_t* bits, int n, int samplesPerBit) {
        for (int i = 0; i < n; i++)
            Bit(bits[i], samplesPerBit);
    }
    void Bits(const Gen& g, int samplesPerBit) { Bits(g.Bits, g.BitCount, samplesPerBit); }
    void Bits(const std::string& bits, int samplesPerBit) {
        for (char c : bits)
            Bit(c == '1', samplesPerBit);
    }
    void Append(const Gen& g) {
        counts.insert(counts.end(), g.Samples.data, g.Samples.data + g.SampleCount);
        step = g.SampleInterval;
    }
    void LoadInto(cqlmzyvWaveForm& wave) const {
        wave.StorageMode = cqlmzyvWaveForm::ModeSamples;
        const int n = static_cast<int>(counts.size());
        ASSERT_TRUE(wave.LoadFromRingBuffer(counts.data(), 0, n, n, step, voltsPerCount));
    }
};

// A frame of the generator with its samples.
inline std::unique_ptr<Gen> Generate(const Gen::stMessage& m) {
    auto g = std::make_unique<Gen>();
    g->Message = m;
    g->BuildFrameBits();
    EXPECT_TRUE(g->RenderSamples());
    return g;
}

inline Gen::stMessage Message(uint32_t id, std::vector<uint8_t> data) {
    Gen::stMessage m;
    m.Identifier = id;
    m.DataLength = static_cast<uint8_t>(data.size());
    std::copy(data.begin(), data.end(), m.Data);
    m.FillAckBit = 1;
    return m;
}

// A configuration of the given type with its defaults, the nominal rate and CAN FD settings.
inline cqlmzyvMorvaneDecoderTemplate Config(int type, double bitRate, bool fd = false, bool iso = true,
                                            double dataRate = 500000) {
    cqlmzyvMorvaneDecoderTemplate c;
    c.DecoderType = type;
    c.ApplyTypeDefaults();
    c.EnableAutoBaudRate = false;
    c.BaudRate = bitRate;
    c.EnableCANFD = fd;
    c.CANFDISOFormat = iso;
    c.CANFDDataPhaseBaud = dataRate;
    return c;
}

// A decoder set up as the CAN generator's own configuration: DW CAN defaults, manual thresholds
// at 3.0 V, the nominal rate of the frame, CAN FD as the frame asks.
inline void Configure(cqlmzyvWaveFormAnalysisCAN& d, double bitRate, bool fd = false, bool iso = true,
                      double dataRate = 500000) {
    cqlmzyvMorvaneDecoderTemplate c = Config(0, bitRate, fd, iso, dataRate);
    c.ThresholdHigh = 3.0;
    c.ThresholdLow = 3.0;
    c.RearmA = 3.2;
    c.RearmB = 2.8;
    c.EnableManualThreshold = true;
    c.CopyToAnalysis(d);
}

// DW CAN with its automatic thresholds.
inline void ConfigureAuto(cqlmzyvWaveFormAnalysisCAN& d, double bitRate, bool fd = false,
                          double dataRate = 500000) {
    Config(0, bitRate, fd, true, dataRate).CopyToAnalysis(d);
}

// SW CAN with its defaults (33.3 kbit/s, high speed 83.3 kbit/s, switching on), single-wire as the
// decoder factory makes it.
inline void ConfigureSingleWire(cqlmzyvWaveFormAnalysisCAN& d) {
    cqlmzyvMorvaneDecoderTemplate c;
    c.DecoderType = 2;
    c.ApplyTypeDefaults();
    c.CopyToAnalysis(d);
    d.SingleWire = true;
}

inline void Configure(cqlmzyvWaveFormAnalysisCAN& d, const Gen::stMessage& m) {
    Configure(d, m.BitRate, m.IsCANFD == 1, m.UseISO == 1, m.BitRateData);
}

struct Decoded {
    cqlmzyvWaveForm wave;
    cqlmzyvWaveFormAnalysisCAN decoder;

    void Run(const Trace& t) {
        t.LoadInto(wave);
        decoder.Decode(&wave);
    }
    std::vector<Row*> Frames() const {
        std::vector<Row*> rows;
        for (int i = 0; i < decoder.Results.Count(); i++)
            if (decoder.Results.Item(i)->Kind == Row::KindFrame)
                rows.push_back(decoder.Results.Item(i));
        return rows;
    }
    std::string Scalar(const char16_t* name) const {
        cqlmString out;
        return decoder.GetScalar(cqlmString(name), out) ? Utf8(out) : std::string("<none>");
    }
    std::vector<std::string> ScalarNames() const {
        std::vector<std::string> names;
        for (int i = 0; i < decoder.Results.Count(); i++)
            if (decoder.Results.Item(i)->Kind == Row::KindScalar)
                names.push_back(Utf8(decoder.Results.Item(i)->Name()));
        return names;
    }
    std::vector<const cqlmzyvWaveFormAnalysisResultRegion*> Regions() const {
        std::vector<const cqlmzyvWaveFormAnalysisResultRegion*> out;
        for (int i = 0; i < decoder.RegionCount; i++)
            out.push_back(decoder.GetRegion(i));
        return out;
    }
    // Regions whose label is `label`, in time order.
    std::vector<const cqlmzyvWaveFormAnalysisResultRegion*> Regions(const std::string& label) const {
        std::vector<const cqlmzyvWaveFormAnalysisResultRegion*> out;
        for (const auto* r : Regions())
            if (r->Label() && label == r->Label())
                out.push_back(r);
        return out;
    }
};

inline std::vector<std::string> Errors(const Row* row) {
    std::vector<std::string> out;
    for (int i = 0; i < row->Errors.Count(); i++)
        out.push_back(Utf8(*row->Errors.Get(i)));
    return out;
}

inline std::vector<std::string> Warnings(const Row* row) {
    std::vector<std::string> out;
    for (int i = 0; i < row->Warnings.Count(); i++)
        out.push_back(Utf8(*row->Warnings.Get(i)));
    return out;
}

inline const cqlmzyvWaveFormAnalysisResultSubItem* Sub(const Row* row, const char16_t* name) {
    return row->FindSubItem(name);
}

inline std::string SubText(const Row* row, const char16_t* name) {
    const auto* s = row->FindSubItem(name);
    return s ? Utf8(s->Text()) : std::string("<none>");
}

inline double SubValue(const Row* row, const char16_t* name) {
    const auto* s = row->FindSubItem(name);
    return s ? s->Value : -12345.0;
}

// The data bytes of a row, read back from its "Data" text.
inline std::vector<int> DataOf(const Row* row) {
    std::vector<int> bytes;
    const std::string text = SubText(row, u"Data");
    if (text == "<none>")
        return bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 3)
        bytes.push_back(std::stoi(text.substr(i, 2), nullptr, 16));
    return bytes;
}

} // namespace cantest
