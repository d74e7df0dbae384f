#pragma once

#include <memory>

#include "cqlmCollectionTemplate.h"
#include "cqlmObjectPool.h"
#include "cqlmString.h"
#include "cqlmzyvWaveFormAnalysisResultSubItem.h"

// The error or warning texts of a row, in the order they were added. Most rows have none, so
// an empty list holds no memory.
class cqlmzyvWaveFormAnalysisResultTexts {
public:
    cqlmzyvWaveFormAnalysisResultTexts() = default;
    ~cqlmzyvWaveFormAnalysisResultTexts() { delete[] m_items; }
    cqlmzyvWaveFormAnalysisResultTexts(const cqlmzyvWaveFormAnalysisResultTexts&) = delete;
    cqlmzyvWaveFormAnalysisResultTexts& operator=(const cqlmzyvWaveFormAnalysisResultTexts&) = delete;

    int Count() const { return m_count; }
    // The text at index, which must be below Count().
    cqlmString* Get(int index) { return &m_items[index]; }
    const cqlmString* Get(int index) const { return &m_items[index]; }
    void Add(const cqlmString& text);

private:
    cqlmString* m_items = nullptr;
    int m_count = 0;
    int m_capacity = 0;
};

// One row of a decoder's output: a decoded frame (Kind 3) or a named scalar
// measurement (Kind 0). Times in microseconds; colours are 0x00BBGGRR. Rows
// come by the hundred thousand and live in a pool; the texts only a scalar has are held
// apart, so that a frame row does not carry them.
class cqlmzyvWaveFormAnalysisResult : public cqlmPooledObject<cqlmzyvWaveFormAnalysisResult> {
public:
    static constexpr int KindScalar = 0;
    static constexpr int KindNew = 1;
    static constexpr int KindFrame = 3;

    cqlmzyvWaveFormAnalysisResult() = default;
    cqlmzyvWaveFormAnalysisResult(const cqlmzyvWaveFormAnalysisResult&) = delete;
    cqlmzyvWaveFormAnalysisResult& operator=(const cqlmzyvWaveFormAnalysisResult&) = delete;

    int ErrorCount = 0;
    int WarningCount = 0;
    double ErrorStart = 0;
    double ErrorEnd = 0;
    double WarningStart = 0;
    double WarningEnd = 0;
    cqlmString Key;
    int Kind = KindNew;
    int Colour = 0xC0C0C0;
    // A scalar's name, e.g. "FrameCount", and its formatted value; empty texts for a frame.
    const cqlmString& Name() const { return m_scalar ? m_scalar->name : cqlmString::Empty(); }
    const cqlmString& ValueText() const { return m_scalar ? m_scalar->valueText : cqlmString::Empty(); }
    void SetName(const char16_t* name) { Scalar().name = name; }
    void SetName(const cqlmString& name) { Scalar().name = name; }
    void SetValueText(const cqlmString& valueText) { Scalar().valueText = valueText; }
    double StartTime = 0;
    double EndTime = 0;
    int MessageId = 0;
    int DatabaseIndex = -1; // row of the message-name database, -1 = no match
    double IdStart = 0;     // span of the identifier field
    double IdEnd = 0;
    cqlmzyvWaveFormAnalysisResultTexts Errors;
    cqlmzyvWaveFormAnalysisResultTexts Warnings;
    bool HasGap = false;
    double GapLength = 0;
    double GapPreviousEnd = 0; // end time of the previous frame
    double GapFrameStart = 0;  // start time of this frame
    cqlmzyvWaveFormAnalysisResultSubItems SubItems;
    // The gap fields of the idle time from previousEnd to StartTime (HasGap is left as it is).
    void MeasureGap(double previousEnd) {
        GapPreviousEnd = previousEnd;
        GapFrameStart = StartTime;
        GapLength = StartTime - previousEnd;
    }

    // New sub-item keyed with the next key number, without a uniqueness check.
    cqlmzyvWaveFormAnalysisResultSubItem* AppendSubItem();
    // New sub-item with a unique key, filled with the given values.
    cqlmzyvWaveFormAnalysisResultSubItem* AddSubItem(const char16_t* name, double start, double end,
                                                     double value, const cqlmString& text);
    cqlmzyvWaveFormAnalysisResultSubItem* AddSubItem(const char16_t* name, double start, double end,
                                                     double value, const char16_t* text);
    cqlmzyvWaveFormAnalysisResultSubItem* AddSubItem(const char16_t* name, double start, double end,
                                                     double value, const cqlmzyvFieldText& text);
    cqlmzyvWaveFormAnalysisResultSubItem* AddSubItem(cqlmzyvFieldName name, double start, double end,
                                                     double value, const cqlmString& text);
    cqlmzyvWaveFormAnalysisResultSubItem* AddSubItem(cqlmzyvFieldName name, double start, double end,
                                                     double value, const cqlmzyvFieldText& text) {
        cqlmzyvWaveFormAnalysisResultSubItem* s = NewSubItem(name.Number(), start, end, value);
        s->SetText(text);
        return s;
    }
    // New sub-item whose value is the number and whose text is its decimal text.
    cqlmzyvWaveFormAnalysisResultSubItem* AddNumberSubItem(const char16_t* name, double start, double end,
                                                           int value);
    cqlmzyvWaveFormAnalysisResultSubItem* AddNumberSubItem(cqlmzyvFieldName name, double start, double end,
                                                           int value) {
        cqlmzyvWaveFormAnalysisResultSubItem* s = NewSubItem(name.Number(), start, end, value);
        s->SetDecimalText(value);
        return s;
    }
    // New sub-item whose text is that of the bytes (SetByteText).
    cqlmzyvWaveFormAnalysisResultSubItem* AddByteSubItem(cqlmzyvFieldName name, double start, double end,
                                                         double value, const std::uint32_t* bytes,
                                                         int count) {
        cqlmzyvWaveFormAnalysisResultSubItem* s = NewSubItem(name.Number(), start, end, value);
        s->SetByteText(bytes, count);
        return s;
    }
    // First sub-item whose name equals the text exactly, or none.
    cqlmzyvWaveFormAnalysisResultSubItem* FindSubItem(const char16_t* name) const;
    // First sub-item whose upper-cased name equals upperName, or none.
    cqlmzyvWaveFormAnalysisResultSubItem* FindSubItemNoCase(const char16_t* upperName) const;

    // Append a text; the first sets the span, later ones widen it.
    void AddError(double start, double end, const cqlmString& text);
    void AddWarning(double start, double end, const cqlmString& text);

private:
    cqlmzyvWaveFormAnalysisResultSubItem* NewSubItem(cqlmzyvFieldStore::NameNumber name, double start,
                                                     double end, double value) {
        return SubItems.AddNew(name, start, end, value);
    }

    struct ScalarTexts {
        cqlmString name;
        cqlmString valueText;
    };
    ScalarTexts& Scalar();

    std::unique_ptr<ScalarTexts> m_scalar;
};
