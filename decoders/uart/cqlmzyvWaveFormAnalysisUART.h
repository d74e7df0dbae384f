#pragma once

#include <cstdint>

#include "cqlmString.h"
#include "cqlmzyvWaveFormAnalysis.h"
#include "stDataTexts.h"
#include "stSplitWalk.h"

// Asynchronous serial decoder: start bit, DataLengthBits data bits (most or
// least significant first, DataBitOrdering), an optional parity bit
// (UARTParity) and stop bits (UARTStopBitCount), each bit sampled in its
// middle from the falling edge of the start bit on. Characters that follow
// each other with less than IdleBitCount bit times of idle line form one
// message, which becomes one result row when the idle gap after it is seen.
// A character whose stop bit is missing runs on until the line returns to
// idle and is reported as a break.
class cqlmzyvWaveFormAnalysisUART : public cqlmzyvWaveFormAnalysis {
public:
    static constexpr int MaxMessageBytes = 65535;

    cqlmzyvWaveFormAnalysisUART();
    ~cqlmzyvWaveFormAnalysisUART() override;

    void DefineColumns() override;
    void Decode(cqlmzyvWaveForm* trace) override;

    // "Len", "Data" and "Data(ASCII)" of the current message on CurrentRow;
    // counts the frame. Nothing without a row or a region.
    void AddDataSubItems(cqlmzyvWaveFormAnalysisResultRegion* lastCharRegion, double start, double end);
    // 1 when an odd number of the low n bits of value are set.
    static int ParityOfBits(uint32_t value, int n);

    cqlmzyvWaveFormAnalysisResult* CurrentRow = nullptr; // row last made (message or break)
    cqlmString RegionLabel;
    double BandHeight = 1.5; // volts
    double StartBitTime = 0; // microseconds, of the last start bit
    int ByteCount = 0;       // characters received in the current message
    uint32_t MessageBytes[MaxMessageBytes];

    // ---- a long trace walked in pieces at once (stSplitWalk.h) -------------------------------
    // A trace of counts is cut at the edge of a start bit after a line idle for IdleBitCount bits
    // and four more: the message before has had its row, and the walk waits for a character.
    using stCut = stIdleCut;
    stWalkCuts<stCut> Cuts;
    // What the last Decode did so: the pieces it cut the trace into (0: one walk), those whose
    // walks were joined, and whether a piece was walked again for an error limit.
    int PiecesCut = 0;
    int PiecesJoined = 0;
    bool PieceWalkedAgain = false;

private:
    // Walks the trace in pieces when it is long enough and the decode allows it; false: not done.
    bool WalkInPieces(cqlmzyvWaveForm& trace);
    // What a walk sets up before its first sample, from the trace's start or from a cut; top: the
    // trace's highest value, which the chart bands stand on.
    void BeginDecodeWalk(double top);
    // The walk starts after a frame (a piece's walk: the rows before it are another's), whose end
    // m_previousEnd is told when the pieces are joined.
    bool m_framesBefore = false;
    // The message being received: what its row takes when the idle gap after it is seen.
    struct stMessage {
        double Start = 0; // whole microseconds
        uint32_t Id = 0;  // the identifier's bits so far
        int IdBits = 0;
        double IdEnd = 0;
        bool ParityError = false;
        cqlmzyvWaveFormAnalysisResultRegion* LastChar = nullptr; // region of its last character
        double LastCharStopEnd = 0;
    };

    // The character being received, and the settings of every character.
    struct stCharacter {
        int DataBits = 8;
        bool MsbFirst = false;
        int Parity = 0;
        int BitsPerChar = 10;  // data bits, parity bit, first stop bit
        double NextSample = 0; // the middle of the next bit
        int BitIndex = 0;
        uint32_t Acc = 0;
        double FirstDataStart = 0, LastDataEnd = 0;
    };

    // The walk, to the end of the trace or to where it hands over; at the end, the message still
    // being received gets its row.
    void Walk(cqlmzyvWaveForm& trace);
    bool CharacterBit(stCharacter& c, double t, uint32_t bit);
    void StartBit(double t);
    void IdentifierBit(uint32_t bit, bool msbFirst, double end);
    // True when the parity bit is wrong for UARTParity parity, p the parity of the data bits.
    static bool ParityWrong(int parity, uint32_t bit, int p);
    double StopBit(cqlmzyvWaveFormAnalysisResultRegion* region, double t);
    void CharacterComplete(uint32_t acc, double dataStart, double dataEnd, double stopEnd);
    void BreakRow(int bits, double t);
    // A frame row from start to end, its gap measured from the end of the previous one.
    cqlmzyvWaveFormAnalysisResult* NewRow(double start, double end);
    // The row of the message received so far, ending at end.
    cqlmzyvWaveFormAnalysisResult* MessageRow(double end);

    stMessage m_message;
    // What the message held before the current character began, so that a break's own bits do
    // not count towards the message before it.
    stMessage m_atCharacterStart;
    int m_idBitsWanted = 0;
    double m_previousEnd = 0; // end of the previous row, for the gaps
    cqlmzyvWaveFormAnalysisResultRegion* m_lastRegion = nullptr;
    float m_pulseLow = 0, m_pulseHigh = 0, m_byteHigh = 0, m_nameHigh = 0; // the chart bands
    cqlmString m_hex;
    stDataTexts m_dataText; // scratch for a message's data texts
};
