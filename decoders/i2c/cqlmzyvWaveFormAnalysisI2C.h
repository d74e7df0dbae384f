#pragma once

#include <cstdint>

#include "cqlmDynamicArrayTemplate.h"
#include "cqlmString.h"
#include "cqlmzyvWaveForm.h"
#include "cqlmzyvWaveFormAnalysis.h"
#include "stDataTexts.h"
#include "stSplitWalk.h"

// I2C transfers from two traces: the data line (SDA), the trace Decode is
// given, and the clock line (SCL), which ClockTrace points at and which is
// read at the same sample indexes. SDA is sampled at every SCL rising edge
// after a start condition; the bits make the address byte (7-bit address,
// or the first byte of a 10-bit one, and the read/write bit), data bytes and
// acknowledge bits. One frame row per transfer, from its start condition to
// its stop condition; a repeated start begins a new address phase within
// the same row. The first IDLengthBits data bits form the row's message id.
class cqlmzyvWaveFormAnalysisI2C : public cqlmzyvWaveFormAnalysis {
public:
    // Data bytes kept per transfer (a whole EEPROM page run or display block fits); a longer
    // transfer shows its first MaxStoredBytes with a warning.
    static constexpr int MaxStoredBytes = 65535;

    // The states of the walk through a transfer: waiting for a start condition, for the clock's
    // first fall after it, for the clock's rise that samples a bit, for the clock's fall after it
    // (or a stop or repeated start while it is high), and for the data line's rest after a stop.
    enum TransferState { Idle = 0, StartSeen = 1, WaitSclRise = 2, SclHigh = 3, AfterStop = 4 };

    // The bus's two levels against the one threshold both lines are compared with. The usual bus
    // rests high with its low level below the threshold (the decoder's Inverted); a bus resting
    // low reads the other way up. The "OrAt" tests take in a value on the threshold.
    struct stLevels {
        double Threshold;
        bool LowBelow;
        bool Low(double v) const { return LowBelow ? v < Threshold : v > Threshold; }
        bool High(double v) const { return LowBelow ? v > Threshold : v < Threshold; }
        bool LowOrAt(double v) const { return LowBelow ? v <= Threshold : v >= Threshold; }
        bool HighOrAt(double v) const { return LowBelow ? v >= Threshold : v <= Threshold; }
    };
    stLevels Levels() const { return {ThresholdFalling, Inverted}; }

    cqlmzyvWaveFormAnalysisI2C();
    ~cqlmzyvWaveFormAnalysisI2C() override;

    int ProtocolId() const override;
    void DefineColumns() override;
    void Decode(cqlmzyvWaveForm* trace) override;

    // Adds "Len" (every data byte counted), "Data" and "Data (ASCII)" (the
    // stored bytes) over [start, end] to the current row, and the warning
    // "Message Length Warning (truncated)" when bytes were not stored;
    // nothing without a row or a byte region.
    void AddDataSubItems(cqlmzyvWaveFormAnalysisResultRegion* lastByte, double start, double end);

    const cqlmzyvWaveForm* ClockTrace = nullptr; // SCL; not owned, set before Decode
    // SCL's edge detector, kept here: the clock trace is only read, so two
    // data lines on one SCL can be decoded side by side.
    stEdgeDetectorState ClockEdge;
    stDataTexts DataText;   // scratch for the data texts of a row
    cqlmString RegionLabel; // scratch for building region labels
    // For the bits' regions: "0" and "1" of data and address bits, then of read/write and
    // acknowledge bits, which are drawn in another colour.
    cqlmzyvRegionLook BitLooks[4] = {cqlmzyvRegionLook{'0'}, cqlmzyvRegionLook{'1'}, cqlmzyvRegionLook{'0'},
                                     cqlmzyvRegionLook{'1'}};
    cqlmzyvWaveFormAnalysisResult* CurrentRow = nullptr; // the transfer being decoded
    double StartTime = 0;                                // microseconds, of its start condition
    double BandHeight = 0.8;                             // volts
    // Grows at the read/write bit, at every data byte and at every
    // acknowledge bit; 0 while an address byte is being received.
    int PhaseCount = 0;
    int DataCount = 0; // data bytes of the current transfer (also those beyond MaxStoredBytes)
    // Byte values of the current transfer; sized to MaxStoredBytes by Decode.
    cqlmDynamicArrayTemplate<uint8_t> DataBytes;

    // ---- long traces walked in pieces at once (stSplitWalk.h) --------------------------------
    // Traces of counts are cut at the data line's edge from its resting level after both lines
    // have rested for three of the clock's shortest pulses: a walk through a transfer and its stop
    // stands idle there, waiting for a start condition. The cut holds both lines' comparators, each
    // as it stands after resting since the same sample.
    struct stCut {
        int Sample;
        bool Low, Latched;           // the data line's comparator before the cut
        bool ClockLow, ClockLatched; // the clock's
    };
    stWalkCuts<stCut> Cuts;
    // What the last Decode did so: the pieces it cut the lines into (0: one walk), those whose
    // walks were joined, and whether a piece was walked again for an error limit.
    int PiecesCut = 0;
    int PiecesJoined = 0;
    bool PieceWalkedAgain = false;

private:
    struct Transfer; // the transfers of one walk
    // Walks the lines in pieces when they are long enough and the decode allows it; false: not done.
    bool WalkInPieces(const cqlmzyvWaveForm& sda, const cqlmzyvWaveForm& scl, int count, double top);
    // The walk starts after a transfer with a byte (a piece's walk: the rows before it are
    // another's).
    bool m_framesBefore = false;
    template <bool Average, bool Skip, class Reader>
    void Walk(const Reader& data, const Reader& clockData, int count, double top);
};
