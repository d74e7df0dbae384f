#pragma once

// One chart annotation: a labelled box over [StartTime, EndTime] between the
// voltages BandLow and BandHigh. The label is an owned 8-bit copy.
class cqlmzyvWaveFormAnalysisResultRegion {
public:
    cqlmzyvWaveFormAnalysisResultRegion() = default;
    ~cqlmzyvWaveFormAnalysisResultRegion(); // not virtual: regions live by the half million in blocks
    cqlmzyvWaveFormAnalysisResultRegion(const cqlmzyvWaveFormAnalysisResultRegion&) = delete;
    cqlmzyvWaveFormAnalysisResultRegion& operator=(const cqlmzyvWaveFormAnalysisResultRegion&) = delete;

    char* Label = nullptr; // owned, NUL-terminated; none until set
    int Colour = 0;        // 0x00BBGGRR
    double StartTime = 0;  // microseconds
    double EndTime = 0;    // microseconds
    float BandLow = 0;     // volts
    float BandHigh = 0;    // volts

    // Replace the label with a copy of text (none for a null text).
    void SetLabel(const char* text);
    // Replace the label with the low byte of each character of text.
    void SetLabelFromWide(const char16_t* text);
    void FreeLabel();
};
