/*
 * Builds one row of decoder output. Error and warning texts go into arrays that grow on demand,
 * and the scalar name and value texts are allocated only when first set. Every sub-item overload
 * creates its sub-item through NewSubItem with a name number, span and value, then sets its text.
 * Name lookups walk the sub-item list from first to last. AddError and AddWarning share one helper
 * that appends the text and keeps a span covering all texts of that kind.
 */
#include "cqlmzyvWaveFormAnalysisResult.h"

void cqlmzyvWaveFormAnalysisResultTexts::Add(const cqlmString& text) {
    if (m_count == m_capacity) {
        // Capacity doubles from 1 (1, 2, 4, 8 …), so adding n texts copies fewer than 2n strings
        // in total.
        const int capacity = m_capacity == 0 ? 1 : m_capacity * 2;
        cqlmString* grown = new cqlmString[capacity];
        for (int i = 0; i < m_count; ++i)
            grown[i] = m_items[i];
        delete[] m_items;
        m_items = grown;
        m_capacity = capacity;
    }
    m_items[m_count++] = text;
}

cqlmzyvWaveFormAnalysisResult::ScalarTexts& cqlmzyvWaveFormAnalysisResult::Scalar() {
    // A frame row that never sets a name or value keeps m_scalar null, and Name() and ValueText()
    // then return the empty text.
    if (!m_scalar)
        m_scalar = std::make_unique<ScalarTexts>();
    return *m_scalar;
}

cqlmzyvWaveFormAnalysisResultSubItem* cqlmzyvWaveFormAnalysisResult::AppendSubItem() {
    return SubItems.AddNew();
}

cqlmzyvWaveFormAnalysisResultSubItem* cqlmzyvWaveFormAnalysisResult::AddSubItem(const char16_t* name,
                                                                                double start, double end,
                                                                                double value,
                                                                                const char16_t* text) {
    // Names given as text are interned into a field-store number on every call. This overload and
    // the next two differ only in which SetText overload they call.
    cqlmzyvWaveFormAnalysisResultSubItem* s = NewSubItem(cqlmzyvFieldStore::Intern(name), start, end, value);
    s->SetText(text);
    return s;
}

cqlmzyvWaveFormAnalysisResultSubItem* cqlmzyvWaveFormAnalysisResult::AddSubItem(const char16_t* name,
                                                                                double start, double end,
                                                                                double value,
                                                                                const cqlmString& text) {
    cqlmzyvWaveFormAnalysisResultSubItem* s = NewSubItem(cqlmzyvFieldStore::Intern(name), start, end, value);
    s->SetText(text);
    return s;
}

cqlmzyvWaveFormAnalysisResultSubItem*
cqlmzyvWaveFormAnalysisResult::AddSubItem(const char16_t* name, double start, double end, double value,
                                          const cqlmzyvFieldText& text) {
    cqlmzyvWaveFormAnalysisResultSubItem* s = NewSubItem(cqlmzyvFieldStore::Intern(name), start, end, value);
    s->SetText(text);
    return s;
}

cqlmzyvWaveFormAnalysisResultSubItem* cqlmzyvWaveFormAnalysisResult::AddSubItem(cqlmzyvFieldName name,
                                                                                double start, double end,
                                                                                double value,
                                                                                const cqlmString& text) {
    // A cqlmzyvFieldName already carries its number, so no interning is done here.
    cqlmzyvWaveFormAnalysisResultSubItem* s = NewSubItem(name.Number(), start, end, value);
    s->SetText(text);
    return s;
}

cqlmzyvWaveFormAnalysisResultSubItem*
cqlmzyvWaveFormAnalysisResult::AddNumberSubItem(const char16_t* name, double start, double end, int value) {
    // The int converts to the sub-item's double value, and the text is its decimal form.
    cqlmzyvWaveFormAnalysisResultSubItem* s = NewSubItem(cqlmzyvFieldStore::Intern(name), start, end, value);
    s->SetDecimalText(value);
    return s;
}

cqlmzyvWaveFormAnalysisResultSubItem* cqlmzyvWaveFormAnalysisResult::FindSubItem(const char16_t* name) const {
    // Returns the first match only; a later sub-item with the same name, as AppendSubItem can add,
    // is never found this way.
    for (cqlmzyvWaveFormAnalysisResultSubItem* s = SubItems.First(); s != nullptr; s = s->Next()) {
        if (s->NameIs(name))
            return s;
    }
    return nullptr;
}

cqlmzyvWaveFormAnalysisResultSubItem*
cqlmzyvWaveFormAnalysisResult::FindSubItemNoCase(const char16_t* upperName) const {
    for (cqlmzyvWaveFormAnalysisResultSubItem* s = SubItems.First(); s != nullptr; s = s->Next()) {
        // The caller must pass an already upper-cased name, since only UpperName() is compared.
        if (s->UpperName() == upperName)
            return s;
    }
    return nullptr;
}

namespace {

void AddSpanText(cqlmzyvWaveFormAnalysisResultTexts& texts, int& count, double& spanStart, double& spanEnd,
                 double start, double end, const cqlmString& text) {
    texts.Add(text);
    // The first text sets the span, ignoring the zeros the fields start with. For example, texts
    // at 5–7 and then 3–6 give a span of 3–7.
    if (count == 0) {
        spanStart = start;
        spanEnd = end;
    } else {
        if (start < spanStart)
            spanStart = start;
        if (end > spanEnd)
            spanEnd = end;
    }
    count++;
}

} // namespace

void cqlmzyvWaveFormAnalysisResult::AddError(double start, double end, const cqlmString& text) {
    // The error count, start and end are passed by reference, so the helper updates this row's
    // fields in place.
    AddSpanText(Errors, ErrorCount, ErrorStart, ErrorEnd, start, end, text);
}

void cqlmzyvWaveFormAnalysisResult::AddWarning(double start, double end, const cqlmString& text) {
    AddSpanText(Warnings, WarningCount, WarningStart, WarningEnd, start, end, text);
}
