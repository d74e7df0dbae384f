/*
 * Creates and finds the named sub-items of one decoded row, and gathers its error and warning
 * texts into a list, a count and the time span they cover.
 */
#include "cqlmzyvWaveFormAnalysisResult.h"

cqlmzyvWaveFormAnalysisResultSubItem* cqlmzyvWaveFormAnalysisResult::AppendSubItem() {
    return SubItems.AddNewUnchecked();
}

cqlmzyvWaveFormAnalysisResultSubItem* cqlmzyvWaveFormAnalysisResult::AddSubItem(const char16_t* name,
                                                                                double start, double end,
                                                                                double value,
                                                                                const cqlmString& text) {
    cqlmzyvWaveFormAnalysisResultSubItem* s = SubItems.AddNew();
    s->Name = name;
    s->StartTime = start;
    s->EndTime = end;
    s->Value = value;
    s->Text = text;
    return s;
}

// Scans in insertion order, so when several sub-items share a name, the first one wins.
cqlmzyvWaveFormAnalysisResultSubItem* cqlmzyvWaveFormAnalysisResult::FindSubItem(const char16_t* name) const {
    for (int i = 0; i < SubItems.Count(); i++) {
        cqlmzyvWaveFormAnalysisResultSubItem* s = SubItems.Item(i);
        if (s->Name == name)
            return s;
    }
    return nullptr;
}

// Only the stored names are upper-cased; the argument is compared as given, so it must already be
// in upper case.
cqlmzyvWaveFormAnalysisResultSubItem*
cqlmzyvWaveFormAnalysisResult::FindSubItemNoCase(const char16_t* upperName) const {
    cqlmString upper;
    for (int i = 0; i < SubItems.Count(); i++) {
        cqlmzyvWaveFormAnalysisResultSubItem* s = SubItems.Item(i);
        upper = s->Name;
        upper.ToUpper();
        if (upper == upperName)
            return s;
    }
    return nullptr;
}

namespace {

// The text is always appended. count is the row's own counter, and the call that finds it at 0
// sets the span outright. For example, (5, 8) then (3, 6) leaves a span of 3 to 8 and a count of
// 2.
void AddSpanText(cqlmStringArray& texts, int& count, double& spanStart, double& spanEnd, double start,
                 double end, const cqlmString& text) {
    texts.Add(text);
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
    AddSpanText(Errors, ErrorCount, ErrorStart, ErrorEnd, start, end, text);
}

void cqlmzyvWaveFormAnalysisResult::AddWarning(double start, double end, const cqlmString& text) {
    AddSpanText(Warnings, WarningCount, WarningStart, WarningEnd, start, end, text);
}
