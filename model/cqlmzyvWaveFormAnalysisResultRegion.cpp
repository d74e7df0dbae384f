#include "cqlmzyvWaveFormAnalysisResultRegion.h"

#include <cstring>

void cqlmzyvWaveFormAnalysisResultRegion::SetLabel(const char* text) {
    if (text == nullptr) {
        FreeLabel();
        return;
    }
    // The new copy is made before the old label goes, as text may lie in it.
    const std::size_t n = std::strlen(text);
    char* storage = LabelStorage(n);
    std::memmove(storage, text, n + 1);
    AdoptLabel(storage);
}

void cqlmzyvWaveFormAnalysisResultRegion::SetLongLabelFromWide(const char16_t* text) {
    if (text == nullptr) {
        FreeLabel();
        return;
    }
    std::size_t n = 0;
    while (text[n] != 0)
        n++;
    char* storage = LabelStorage(n);
    for (std::size_t k = 0; k < n; k++)
        storage[k] = char(text[k] & 0xFF);
    storage[n] = 0;
    AdoptLabel(storage);
}
