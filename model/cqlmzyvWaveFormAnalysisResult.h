#pragma once

#include "cqlmCollectionTemplate.h"
#include "cqlmObjectPool.h"
#include "cqlmString.h"
#include "cqlmStringArray.h"
#include "cqlmzyvWaveFormAnalysisResultSubItem.h"

// One row of a decoder's output: a decoded frame (Kind 3) or a named scalar
// measurement (Kind 0). Times in microseconds; colours are 0x00BBGGRR. Rows
// come by the hundred thousand and live in a pool.
class cqlmzyvWaveFormAnalysisResult : public cqlmPooledObject<cqlmzyvWaveFormAnalysisResult> {
public:
    static constexpr int KindScalar = 0;
    static constexpr int KindNew = 1;
    static constexpr int KindFrame = 3;

    cqlmzyvWaveFormAnalysisResult() = default;
    virtual ~cqlmzyvWaveFormAnalysisResult() = default;

    int ErrorCount = 0;
    int WarningCount = 0;
    double ErrorStart = 0;
    double ErrorEnd = 0;
    double WarningStart = 0;
    double WarningEnd = 0;
    cqlmString Key;
    int Kind = KindNew;
    int Colour = 0xC0C0C0;
    cqlmString Name;      // a scalar's name, e.g. "FrameCount"
    cqlmString ValueText; // a scalar's formatted value
    double StartTime = 0;
    double EndTime = 0;
    int MessageId = 0;
    int DatabaseIndex = -1; // row of the message-name database, -1 = no match
    double IdStart = 0;     // span of the identifier field
    double IdEnd = 0;
    cqlmStringArray Errors;
    cqlmStringArray Warnings;
    bool HasGap = false;
    double GapLength = 0;
    double GapPreviousEnd = 0; // end time of the previous frame
    double GapFrameStart = 0;  // start time of this frame
    cqlmCollectionTemplate<cqlmzyvWaveFormAnalysisResultSubItem> SubItems;

    // New sub-item keyed with the next key number, without a uniqueness check.
    cqlmzyvWaveFormAnalysisResultSubItem* AppendSubItem();
    // New sub-item with a unique key, filled with the given values.
    cqlmzyvWaveFormAnalysisResultSubItem* AddSubItem(const char16_t* name, double start, double end,
                                                     double value, const cqlmString& text);
    // First sub-item whose name equals the text exactly, or none.
    cqlmzyvWaveFormAnalysisResultSubItem* FindSubItem(const char16_t* name) const;
    // First sub-item whose upper-cased name equals upperName, or none.
    cqlmzyvWaveFormAnalysisResultSubItem* FindSubItemNoCase(const char16_t* upperName) const;

    // Append a text; the first sets the span, later ones widen it.
    void AddError(double start, double end, const cqlmString& text);
    void AddWarning(double start, double end, const cqlmString& text);
};
