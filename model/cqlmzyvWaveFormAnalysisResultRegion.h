#pragma once

#include <cstddef>

// One chart annotation: a labelled box over [StartTime, EndTime] between the
// voltages BandLow and BandHigh. The label is an owned 8-bit copy. Regions come
// by the million and nearly all of them carry a few characters ("0", "S",
// "ID: 123"), so a short label is kept inside the region itself and only a
// longer one is allocated; Label points at whichever holds it.
class cqlmzyvWaveFormAnalysisResultRegion {
public:
    // Labels of up to this many characters live inside the region.
    static constexpr int InlineLabelLength = 11;

    cqlmzyvWaveFormAnalysisResultRegion() = default;
    ~cqlmzyvWaveFormAnalysisResultRegion() { FreeLabel(); } // not virtual: regions live in blocks
    // A copy would share or lose the label; regions stay where they were made.
    cqlmzyvWaveFormAnalysisResultRegion(const cqlmzyvWaveFormAnalysisResultRegion&) = delete;
    cqlmzyvWaveFormAnalysisResultRegion& operator=(const cqlmzyvWaveFormAnalysisResultRegion&) = delete;

    char* Label = nullptr; // owned, NUL-terminated; none until set
    int Colour = 0;        // 0x00BBGGRR

private:
    // Holds a short label; its contents mean nothing unless Label points here.
    // It fills the room the alignment of StartTime leaves anyway.
    char m_shortLabel[InlineLabelLength + 1];

public:
    double StartTime = 0; // microseconds
    double EndTime = 0;   // microseconds
    float BandLow = 0;    // volts
    float BandHigh = 0;   // volts

    // Sets every field, the label narrowed from text.
    void Set(const char16_t* text, int colour, double start, double end, float bandLow, float bandHigh) {
        SetLabelFromWide(text);
        Colour = colour;
        StartTime = start;
        EndTime = end;
        BandLow = bandLow;
        BandHigh = bandHigh;
    }

    // Replace the label with a copy of text (none for a null text). The text
    // may be the region's own label or a part of it.
    void SetLabel(const char* text);
    // Replace the label with the low byte of each character of text.
    void SetLabelFromWide(const char16_t* text) {
        if (text != nullptr) {
            // A short label, as nearly all are, is narrowed straight into the region.
            for (int k = 0; k <= InlineLabelLength; k++) {
                const char16_t c = text[k];
                m_shortLabel[k] = char(c & 0xFF);
                if (c == 0) {
                    AdoptLabel(m_shortLabel);
                    return;
                }
            }
        }
        SetLongLabelFromWide(text);
    }
    void FreeLabel() {
        if (Label != m_shortLabel)
            delete[] Label;
        Label = nullptr;
    }
    // True when the label is held inside the region rather than on the heap.
    bool LabelIsInline() const { return Label == m_shortLabel; }

private:
    // SetLabelFromWide for a null text or one longer than the inline buffer.
    void SetLongLabelFromWide(const char16_t* text);
    // Storage for a label of length characters: the inline buffer or a new
    // heap array. The current label is left as it is.
    char* LabelStorage(std::size_t length) {
        return length <= InlineLabelLength ? m_shortLabel : new char[length + 1];
    }
    // Makes storage the label, freeing a heap label it replaces.
    void AdoptLabel(char* storage) {
        if (Label != storage && Label != m_shortLabel)
            delete[] Label;
        Label = storage;
    }
};
