#pragma once

// Base class of the oscilloscope drivers. It holds nothing; the capture
// engine of a unit family overrides Configure.
class cqlmzyvPicoScope {
public:
    cqlmzyvPicoScope();
    virtual ~cqlmzyvPicoScope();

    // Checks a capture against the unit and programs it; true in the base class.
    virtual bool Configure(int sampleCount, double triggerVolts, double hysteresisVolts, bool risingEdge,
                           double sampleIntervalUs, int probeFactorA, int probeFactorB, double pulseWidthUs);
};
