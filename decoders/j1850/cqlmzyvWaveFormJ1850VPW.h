#pragma once

#include <cstdint>

#include "cqlmString.h"
#include "cqlmzyvWaveFormAnalysis.h"
#include "stDataTexts.h"

// SAE J1850 VPW decoder. Every pulse between two edges is a symbol whose
// duration, together with its level, gives a bit, a start of frame, an end
// of data or a normalisation bit. The limits are fixed in microseconds:
//   passive: <= 96 us a 0, <= 163 us a 1;  active: <= 96 us a 1, <= 163 us a 0;
//   anything longer is an end of data; a start of frame of 280 us or more is
//   a break, and 280 us without an edge ends the frame.
// Bytes are checked against the bus CRC-8 (polynomial 0x1D, preset 0xFF,
// transmitted complemented), whose residue over a good frame is 0xC4.
class cqlmzyvWaveFormJ1850VPW : public cqlmzyvWaveFormAnalysis {
public:
    static constexpr int MaxFrameBytes = 16000;
    static constexpr int CrcResidue = 0xC4;

    cqlmzyvWaveFormJ1850VPW();
    ~cqlmzyvWaveFormJ1850VPW() override;

    int ProtocolId() const override;
    void DefineColumns() override;
    void Decode(cqlmzyvWaveForm* trace) override;

    // Adds the fields of the frame that just ended to the current frame row.
    void OutputFrame(cqlmzyvWaveFormAnalysisResultRegion* ifrRegion,
                     cqlmzyvWaveFormAnalysisResultRegion* dataRegion, double frameStart, double frameEnd);
    // Feeds one bit (0 or 1), most significant first, into CrcRegister.
    void CrcStep(int bit) {
        const int feedback = (bit ^ (CrcRegister >> 7)) & 1;
        CrcRegister = (CrcRegister << 1) & 0xFE;
        if (feedback)
            CrcRegister ^= 0x1D;
    }

    cqlmzyvWaveFormAnalysisResult* CurrentRow = nullptr; // row of the frame being decoded
    cqlmString RegionLabel;
    double BandHeight = 1.5; // volts; regions stack above the trace in bands of this height
    double SofTime = 0;      // microseconds
    int ByteIndex = 0;       // bytes completed in the current frame, response bytes included
    uint32_t FrameBytes[MaxFrameBytes];
    int CrcRegister = 0xFF;
    int IfrByteCount = 0; // bytes completed after the end of data
    int BreakCount = 0;

private:
    enum class PulseState { Idle, StartOfFrame, Passive, Active };
    struct stPulseWalk;

    stDataTexts m_dataText; // scratch for a frame's "Data" text
    uint32_t ByteAt(int k) const { return k < ByteIndex && k < MaxFrameBytes ? FrameBytes[k] : 0; }
    void Walk(cqlmzyvWaveForm& trace, stPulseWalk& w);
    void CloseEmptyRow(const stPulseWalk& w);
    void Output(stPulseWalk& w, double frameEnd);
    void StartOfFrame(stPulseWalk& w, double t);
    void EndOfStartPulse(stPulseWalk& w, double t, double width);
    void EndOfFrame(stPulseWalk& w, double t, bool active);
    void Symbol(stPulseWalk& w, double t, double width, bool active);
    void ByteComplete(stPulseWalk& w, double t);

    cqlmString m_hex;
};
