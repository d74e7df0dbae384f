#pragma once

#include <cstdint>

#include "cqlmString.h"
#include "cqlmzyvWaveFormAnalysis.h"
#include "stDataTexts.h"

class cqlmzyvWaveForm;

// LIN decoder: UART-style characters (start bit, eight data bits least significant first,
// stop bit) sampled at fixed times after each falling start edge. A low longer than a
// character is a break and begins a frame: sync byte, protected identifier, then the
// response (data bytes and checksum). Checks the LIN timing against the nominal times
// with a 40 % tolerance, the identifier parity and the classic and enhanced checksums.
class cqlmzyvWaveFormAnalysisLIN : public cqlmzyvWaveFormAnalysis {
public:
    // Response bytes kept per frame: a response of this many bytes (data and checksum)
    // is the longest that is still evaluated.
    static constexpr int MaxResponseBytes = 255;

    cqlmzyvWaveFormAnalysisLIN();
    ~cqlmzyvWaveFormAnalysisLIN() override;

    int ProtocolId() const override;
    void DefineColumns() override;
    void Decode(cqlmzyvWaveForm* trace) override;

    // Adds the response fields of the current frame row and checks its timing, length
    // and checksum; lastByte is the region of the checksum byte.
    void DecodeResponse(cqlmzyvWaveFormAnalysisResultRegion* lastByte, double responseStart, double frameEnd);
    // Checks the checksum byte against the classic and the enhanced checksum.
    void CheckChecksum(cqlmzyvWaveFormAnalysisResultRegion* checksumByte);
    // The protected identifier (parity bits 6 and 7) of a frame identifier 0-63; 0 for
    // any other value.
    static int ProtectedId(int id);
    // The LIN checksum of count bytes, the sum starting at start (0 for the classic
    // checksum, the protected identifier for the enhanced one).
    static int Checksum(int start, const uint32_t* bytes, int count);

private:
    cqlmzyvWaveFormAnalysisResultRegion* Walk(cqlmzyvWaveForm& tr);
    // A character as its stop bit finds it: the count of its bits sampled, the value of its data
    // bits and the times they ran from and to.
    struct stCharacter {
        int Bits;
        uint32_t Value;
        double Start, End;
    };
    cqlmzyvWaveFormAnalysisResultRegion* StopBit(cqlmzyvWaveFormAnalysisResultRegion* stop,
                                                 const stCharacter& c, int& byteIndex, double t);
    void CloseFrame();
    // The characters of a frame, each with its region in the byte band (returned).
    cqlmzyvWaveFormAnalysisResultRegion* SyncByte(uint32_t value, double byteStart, double byteEnd);
    cqlmzyvWaveFormAnalysisResultRegion* IdentifierByte(uint32_t value, double byteStart, double byteEnd);
    cqlmzyvWaveFormAnalysisResultRegion* ResponseByte(uint32_t value, int byteIndex, double byteStart,
                                                      double byteEnd);
    cqlmzyvWaveFormAnalysisResultRegion* Break(int bitCount, double t, double byteStart);
    void FormatSeconds(double microseconds);

    cqlmString m_regionLabel;
    cqlmString m_text;
    cqlmString m_number;
    stDataTexts m_dataText; // scratch for a frame's "Data" text
    cqlmzyvWaveFormAnalysisResult* m_currentFrame = nullptr;
    double m_startBitTime = 0;
    int m_responseBytesSeen = 0;
    bool m_syncSeen = false;
    double m_bandHeight = 1.5;
    double m_bandBase = 0; // the trace maximum the chart bands stand on
    double m_tolerance = 0.4;
    int m_responseLength = 0;
    uint32_t m_responseBytes[MaxResponseBytes] = {};

    // Frame state that the walk and the frame close share.
    cqlmzyvWaveFormAnalysisResultRegion* m_lastResponseRegion = nullptr;
    double m_responseStartTime = 0;
    double m_lastFrameEnd = 0;
    bool m_frameOpen = false;
    double m_breakByteStart = 0;         // the end of the break's start bit
    double m_headerEnd = 0;              // the end of the identifier's stop bit
    double m_timeout = 0;                // how long a frame may wait for its next character
    float m_byteLow = 0, m_byteHigh = 0; // the byte band
};
