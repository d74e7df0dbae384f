#include "cqlmzyvWaveFormAnalysisResultRegion.h"

#include <cstring>

cqlmzyvWaveFormAnalysisResultRegion::~cqlmzyvWaveFormAnalysisResultRegion() {
    FreeLabel();
}

void cqlmzyvWaveFormAnalysisResultRegion::FreeLabel() {
    delete[] Label;
    Label = nullptr;
}

void cqlmzyvWaveFormAnalysisResultRegion::SetLabel(const char* text) {
    FreeLabel();
    if (text == nullptr)
        return;
    size_t n = std::strlen(text);
    Label = new char[n + 1];
    std::memcpy(Label, text, n + 1);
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
