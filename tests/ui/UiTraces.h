#pragma once

#include <algorithm>
#include <vector>

#include "cqlmwaveGenerateCANWaveform.h"
#include "cqlmzyvMorvaneApp.h"

// Traces for the window tests, made with the project's CAN generator.
namespace uitraces {

using Gen = cqlmwaveGenerateCANWaveform;

inline Gen::stMessage CanFrame(uint32_t id, std::vector<uint8_t> data, uint32_t bitRate = 500000) {
    Gen::stMessage m;
    m.Identifier = id;
    m.DataLength = static_cast<uint8_t>(data.size());
    for (size_t i = 0; i < data.size() && i < 64; ++i)
        m.Data[i] = data[i];
    m.FillAckBit = 1;
    m.BitRate = bitRate;
    m.BitRateData = bitRate;
    return m;
}

// Channel k holds the frames one after another, each with the generator's
// idle bits around it, as counts of 1 mV; offsetBits shifts the whole
// channel by that many idle bits at the start.
inline void FillCanChannel(cqlmzyvMorvaneApp& app, int k, const std::vector<Gen::stMessage>& frames,
                           int offsetBits = 0) {
    std::vector<short> counts(static_cast<size_t>(offsetBits) * Gen::kSamplesPerBit, 0);
    double step = 0;
    for (const Gen::stMessage& m : frames) {
        Gen g;
        g.Message = m;
        g.BuildFrameBits();
        if (!g.RenderSamples())
            continue;
        counts.insert(counts.end(), g.Samples.data, g.Samples.data + g.SampleCount);
        step = g.SampleInterval;
    }
    cqlmzyvWaveForm& t = *app.Traces.Item(k);
    t.StorageMode = cqlmzyvWaveForm::ModeSamples;
    t.TimeStep = step;
    t.VoltsPerCount = 0.001;
    t.Samples.SetSize(static_cast<int>(counts.size()), false);
    for (size_t i = 0; i < counts.size(); ++i)
        t.Samples.data[i] = counts[i];
    t.InUse = true;
    t.InvalidateStatistics();
}

// Channels 0 .. count - 1 padded with their last level to the longest one,
// as a capture gives them.
inline void EqualLengths(cqlmzyvMorvaneApp& app, int count) {
    int longest = 0;
    for (int k = 0; k < count; ++k)
        longest = std::max(longest, app.Traces.Item(k)->SampleCount());
    for (int k = 0; k < count; ++k) {
        cqlmzyvWaveForm& t = *app.Traces.Item(k);
        const int n = t.SampleCount();
        if (n == longest || t.StorageMode != cqlmzyvWaveForm::ModeSamples)
            continue;
        const short last = n > 0 ? t.Samples.data[n - 1] : 0;
        t.Samples.SetSize(longest, true);
        for (int i = n; i < longest; ++i)
            t.Samples.data[i] = last;
        t.InvalidateStatistics();
    }
}

// A DW CAN configuration at a fixed rate with thresholds for 0/5 V levels;
// returns its index (the assignment code).
inline int AddCanConfiguration(cqlmzyvMorvaneApp& app, const char16_t* name, double bitRate = 500000) {
    cqlmzyvMorvaneDecoderTemplate* c = app.AddDecoder(0, cqlmString(name));
    c->EnableAutoBaudRate = false;
    c->BaudRate = bitRate;
    c->ThresholdHigh = 3.0;
    c->ThresholdLow = 3.0;
    c->RearmA = 3.2;
    c->RearmB = 2.8;
    c->EnableManualThreshold = true;
    return app.Configurations.Count() - 1;
}

} // namespace uitraces
