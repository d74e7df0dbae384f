// Bus traffic seen by the simulated oscilloscope's inputs: a repeating
// sequence of CAN frames per channel, sampled at any interval, with noise.
#pragma once

#include <cstdint>
#include <vector>

class cqlmzyvSimulatedTraffic {
public:
    static constexpr int kChannels = 4;
    static constexpr int kFramesPerPeriod = 8;
    static constexpr double kDominantVolts = 4.0;
    static constexpr double kRecessiveVolts = 0.0;
    static constexpr double kNoiseVolts = 0.03; // standard deviation

    cqlmzyvSimulatedTraffic();
    virtual ~cqlmzyvSimulatedTraffic();

    // Voltage at the input of `channel` at sample `index` of a stream sampled
    // every `intervalNs` nanoseconds. Deterministic for equal arguments.
    double VoltsAt(int channel, uint64_t index, double intervalNs) const;
    // Mean voltage of the channel's traffic (what AC coupling removes).
    double MeanVolts(int channel) const;
    // Length of one repetition of the traffic in nanoseconds.
    double PeriodNs(int channel) const;

private:
    struct Pattern {
        std::vector<uint8_t> Dominant; // 1 where the bus is dominant, one entry per step
        double StepNs = 0;
        double MeanVolts = 0;
    };
    Pattern m_Pattern[kChannels];

    static void BuildPattern(int channel, Pattern& pattern);
};
