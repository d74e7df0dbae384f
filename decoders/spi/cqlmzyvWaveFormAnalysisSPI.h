#pragma once

#include <cstdint>

#include "cqlmDynamicArrayTemplate.h"
#include "cqlmString.h"
#include "cqlmzyvWaveForm.h"
#include "cqlmzyvWaveFormAnalysis.h"
#include "stDataTexts.h"
#include "stSplitWalk.h"

// One SPI data line (MOSI or MISO) from two traces: the data line, the trace
// Decode is given, and the serial clock, which ClockTrace points at and which
// is read at the same sample indexes. The data line is sampled at every
// sampling edge of the clock as SPIMode defines it; the bits make words of
// DataLengthBits bits in DataBitOrdering order. Chip select is not used: a
// frame ends once IdleBitCount bit times have passed since the start of its
// last word. The frame's first IDLengthBits bits form the row's message id.
class cqlmzyvWaveFormAnalysisSPI : public cqlmzyvWaveFormAnalysis {
public:
    static constexpr int MaxStoredWords = 65535;

    // The states of the clock: waiting for a sampling edge, for the level the clock leaves for the
    // next bit, and for its idle level after a frame.
    enum ClockState { SampleEdge = 0, Release = 1, WaitIdle = 2 };

    cqlmzyvWaveFormAnalysisSPI();
    ~cqlmzyvWaveFormAnalysisSPI() override;

    int ProtocolId() const override;
    void DefineColumns() override;
    void Decode(cqlmzyvWaveForm* trace) override;

    // Adds "Len", "Data" and "Data (ASCII)" over [start, end] to the current
    // row; nothing without a row or a word region.
    void AddDataSubItems(cqlmzyvWaveFormAnalysisResultRegion* lastWord, double start, double end);

    const cqlmzyvWaveForm* ClockTrace = nullptr; // serial clock; not owned, set before Decode
    // The clock's edge detector, kept here: the clock trace is only read, so
    // two data lines on one clock can be decoded side by side.
    stEdgeDetectorState ClockEdge;
    stDataTexts DataText;                                // scratch for the data texts of a row
    cqlmString RegionLabel;                              // scratch for building region labels
    cqlmzyvRegionLook BitLook0{'0'}, BitLook1{'1'};      // for the bits' regions
    cqlmzyvWaveFormAnalysisResult* CurrentRow = nullptr; // the row of the last frame output
    double FrameStartTime = 0; // microseconds, clock time of the pending frame's first bit
    double BandHeight = 1.5;   // volts
    int WordCount = 0;         // words of the pending frame (also those beyond MaxStoredWords)
    // Words of the pending frame; sized to MaxStoredWords by Decode.
    cqlmDynamicArrayTemplate<uint32_t> Words;

    // ---- a long clock walked in pieces at once (stSplitWalk.h) -------------------------------
    // A clock of counts is cut where it leaves its idle level after resting there for two bits
    // more than a frame's idle time leaves after its last word: the frame before has had its row,
    // and the walk waits for the next bit.
    using stCut = stIdleCut;
    stWalkCuts<stCut> Cuts;
    // What the last Decode did so: the pieces it cut the clock into (0: one walk), those whose
    // walks were joined, and whether a piece was walked again (for an error limit, or for a frame
    // without a whole word, whose row takes the last word before it).
    int PiecesCut = 0;
    int PiecesJoined = 0;
    bool PieceWalkedAgain = false;
    // The walk of a piece met a frame without a whole word before any word of its own.
    bool NeedsWalkBefore = false;

private:
    struct Frames; // the frames of one walk
    // The data line a walk reads at the sampling edges: its trace, the top of its band, and its
    // own sense and threshold.
    struct stDataLine {
        const cqlmzyvWaveForm* Trace;
        double Top;
        bool Inverted;
        double Threshold;
    };
    // Walks the clock in pieces when it is long enough and the decode allows it; false: not done.
    bool WalkInPieces(const stDataLine& data, const cqlmzyvWaveForm& clock, int count);
    // A piece's walk starts after frames (its rows measure gaps), with the last word region before
    // it (SpareRegion: another walk's, not known) and the end the next gap is measured from; a
    // walk leaves its last word region and that end here.
    bool m_framesBefore = false;
    cqlmzyvWaveFormAnalysisResultRegion* m_startLastWord = nullptr;
    double m_startPreviousEnd = 0;
    cqlmzyvWaveFormAnalysisResultRegion* m_lastWord = nullptr;
    double m_previousEnd = 0;

    template <bool Average, bool Skip, class Reader>
    void Walk(const stDataLine& data, const Reader& clockData, int count);
};
