#pragma once

#include <cstdint>

#include "cqlmString.h"
#include "cqlmzyvWaveFormAnalysis.h"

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
};
