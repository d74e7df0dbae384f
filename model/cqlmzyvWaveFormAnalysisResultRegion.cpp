#include "cqlmzyvWaveFormAnalysisResultRegion.h"

#include <cstring>

cqlmzyvWaveFormAnalysisResultRegion::~cqlmzyvWaveFormAnalysisResultRegion() {
    FreeLabel();
}

void cqlmzyvWaveFormAnalysisResultRegion::FreeLabel() {
    delete[] Label;
    Label = nullptr;
}

// The text may be (part of) the current label: copy it before freeing that.
void cqlmzyvWaveFormAnalysisResultRegion::SetLabel(const char* text) {
    char* copy = nullptr;
    if (text != nullptr) {
        size_t n = std::strlen(text);
        copy = new char[n + 1];
        std::memcpy(copy, text, n + 1);
    }
    FreeLabel();
    Label = copy;
}

void cqlmzyvWaveFormAnalysisResultRegion::SetLabelFromWide(const char16_t* text) {
    FreeLabel();
    if (text == nullptr)
        return;
    size_t n = 0;
    while (text[n] != 0)
        n++;
    Label = new char[n + 1];
    for (size_t k = 0; k < n; k++)
        Label[k] = char(text[k] & 0xFF);
    Label[n] = 0;
}
