#pragma once

#include "cqlmzyvNumberText.h"

class cqlmzyvWaveForm;

// The changes of a channel's voltages that the Modify menu offers: a new
// peak, a factor or an offset for every sample.
namespace cqlmzyvChannelChange {

enum How { NewPeak = 0, Multiply = 1, Offset = 2 };

// No change takes a sample beyond this many volts either way, or beyond
// where the trace already reaches.
constexpr double LimitVolts = 10000;

// The values a change may take on this trace: its samples stay finite and
// within the limit, and a trace kept as 16-bit counts stays within them.
// The factor's and the offset's ranges hold the value that changes nothing.
cqlmzyvNumberText::Range RangeFor(const cqlmzyvWaveForm& trace, How how);

// Applies a value of that range. A factor of 0 clears the samples but keeps
// the scale of a trace in counts, so that a later offset still applies.
void Apply(cqlmzyvWaveForm& trace, How how, double value);

} // namespace cqlmzyvChannelChange
