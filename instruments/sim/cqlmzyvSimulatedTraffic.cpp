#include "cqlmzyvSimulatedTraffic.h"

#include "cqlmwaveGenerateCANWaveform.h"

#include <cmath>

namespace {

constexpr uint32_t kBitRate = 500000; // nominal bit rate of every simulated bus

uint64_t Mix(uint64_t x) {
    // splitmix64 finaliser: a cheap, well-spread hash of the sample position
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// One frame of channel `channel`'s traffic, rendered by the test-waveform
// generator as dominant flags with idle bus before and after it. Returns the
// time per flag in nanoseconds.
double RenderFrame(int channel, int frame, std::vector<uint8_t>& dominant) {
    cqlmwaveGenerateCANWaveform generator;
    cqlmwaveGenerateCANWaveform::stMessage& m = generator.Message;
    m.Identifier = 0x100u * static_cast<uint32_t>(channel + 1) + static_cast<uint32_t>(frame);
    m.DataLength = static_cast<uint8_t>(1 + frame % 8);
    for (int i = 0; i < m.DataLength; ++i)
        m.Data[i] = static_cast<uint8_t>(frame * 37 + i * 11 + channel);
    m.FillAckBit = 1; // a receiver acknowledges every frame
    m.BitRate = kBitRate;
    m.BitRateData = kBitRate;
    generator.BuildFrameBits();
    dominant.clear();
    if (!generator.RenderSamples())
        return 1.0;
    dominant.resize(static_cast<size_t>(generator.SampleCount));
    for (int i = 0; i < generator.SampleCount; ++i)
        dominant[static_cast<size_t>(i)] = generator.Samples[i] != 0 ? 1 : 0;
    return generator.SampleInterval * 1000.0;
}

} // namespace

cqlmzyvSimulatedTraffic::cqlmzyvSimulatedTraffic() {
    for (int c = 0; c < kChannels; ++c)
        BuildPattern(c, m_Pattern[c]);
}

cqlmzyvSimulatedTraffic::~cqlmzyvSimulatedTraffic() = default;

void cqlmzyvSimulatedTraffic::BuildPattern(int channel, Pattern& pattern) {
    std::vector<uint8_t> frame;
    pattern.Dominant.clear();
    for (int f = 0; f < kFramesPerPeriod; ++f) {
        pattern.StepNs = RenderFrame(channel, f, frame);
        pattern.Dominant.insert(pattern.Dominant.end(), frame.begin(), frame.end());
    }
    size_t dominantSteps = 0;
    for (uint8_t d : pattern.Dominant)
        dominantSteps += d;
    const double share =
        pattern.Dominant.empty() ? 0 : double(dominantSteps) / double(pattern.Dominant.size());
    pattern.MeanVolts = kRecessiveVolts + share * (kDominantVolts - kRecessiveVolts);
}

double cqlmzyvSimulatedTraffic::VoltsAt(int channel, uint64_t index, double intervalNs) const {
    if (channel < 0 || channel >= kChannels)
        return 0.0;
    const Pattern& p = m_Pattern[channel];
    if (p.Dominant.empty())
        return kRecessiveVolts;
    const double t = double(index) * intervalNs;
    const uint64_t step = static_cast<uint64_t>(t / p.StepNs) % p.Dominant.size();
    const double level = p.Dominant[step] ? kDominantVolts : kRecessiveVolts;
    // Sum of four uniform values: close enough to Gaussian noise, and cheap.
    const uint64_t h = Mix(index * 4 + static_cast<uint64_t>(channel));
    double sum = 0;
    for (int k = 0; k < 4; ++k)
        sum += double((h >> (16 * k)) & 0xFFFF) / 65535.0 - 0.5;
    return level + sum * kNoiseVolts * std::sqrt(3.0);
}

double cqlmzyvSimulatedTraffic::MeanVolts(int channel) const {
    return channel >= 0 && channel < kChannels ? m_Pattern[channel].MeanVolts : 0.0;
}

double cqlmzyvSimulatedTraffic::PeriodNs(int channel) const {
    if (channel < 0 || channel >= kChannels)
        return 0.0;
    return double(m_Pattern[channel].Dominant.size()) * m_Pattern[channel].StepNs;
}
