#pragma once

#include "cqlmString.h"
#include "cqlmzyvWaveFormAnalysis.h"

// SAE J1850 PWM annotator. Every bit period begins with an active edge; the
// width of the active part gives the bit (12 us or less a 1, wider a 0).
// Bits are grouped into bytes from each start of frame on and shown as chart
// regions only: no rows besides the pre-scan and bus-utilisation scalars.
// A passive gap of two bit times ends the frame.
class cqlmzyvWaveFormAnalysisJ1850PWM : public cqlmzyvWaveFormAnalysis {
public:
    cqlmzyvWaveFormAnalysisJ1850PWM();
    ~cqlmzyvWaveFormAnalysisJ1850PWM() override;

    int ProtocolId() const override;
    void DefineColumns() override;
    void Decode(cqlmzyvWaveForm* trace) override;

    cqlmString RegionLabel;
    double BandHeight = 1.5; // volts
    int ByteIndex = 0;       // bytes found in this decode

private:
    struct stPwmWalk;
    void Walk(cqlmzyvWaveForm& trace, stPwmWalk& w);
    void ActiveEnds(stPwmWalk& w, double t);
    void BitEnds(stPwmWalk& w, double t);

    cqlmString m_hex;
};
