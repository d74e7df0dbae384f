#pragma once

#include <cstddef>
#include <cstdint>

// One point of a trace in the point storage form. Import plug-ins write arrays
// of exactly this layout, so its size and field offsets are fixed.
struct stWaveformPoint {
    double Time;       // microseconds
    float Value;       // volts
    uint32_t Reserved; // always written as 0
};

static_assert(sizeof(stWaveformPoint) == 16, "stWaveformPoint must be 16 bytes");
static_assert(offsetof(stWaveformPoint, Time) == 0 && offsetof(stWaveformPoint, Value) == 8 &&
                  offsetof(stWaveformPoint, Reserved) == 12,
              "stWaveformPoint layout");
