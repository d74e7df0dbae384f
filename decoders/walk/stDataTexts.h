#pragma once

#include <cstdint>
#include <string>

#include "cqlmHexDigits.h"
#include "cqlmzyvWaveFormAnalysisResult.h"

// What a frame's data sub-items show, all from Start to End: "Len" holds Count, the words the
// frame carried; "Data" and the ASCII item (named Ascii) show the first Shown of them, those
// stored, and hold DataValue. Fewer shown than carried adds "Message Length Warning (truncated)".
struct stDataSubItems {
    double Start = 0, End = 0;
    int Count = 0;
    int Shown = 0;
    int DataValue = 0;
    const char16_t* Ascii = u"Data (ASCII)";
    bool ZeroAddsNothing = false; // a zero word adds no character to the ASCII text (else ends it)
};

// The "Data" and "Data (ASCII)" texts of a frame's stored words: each word in upper-case hex of at
// least two digits followed by a space, and each word's low 16 bits as one character (a zero ends
// the text, as it ends any text handed on by its start). The buffers are kept from frame to frame,
// so that a frame's texts need no allocation once they have grown.
struct stDataTexts {
    std::u16string Hex, Ascii;

    template <class Word> void Set(const Word* words, int n) {
        const size_t count = n > 0 ? size_t(n) : 0;
        Hex.resize(count * 9); // eight digits and a space at most
        Ascii.resize(count);
        char16_t* h = Hex.data();
        for (size_t k = 0; k < count; k++) {
            const uint32_t v = static_cast<uint32_t>(words[k]);
            Ascii[k] = char16_t(v & 0xFFFF);
            h = cqlmHexDigits::Write(h, v, 2);
            *h++ = u' ';
        }
        Hex.resize(size_t(h - Hex.data()));
    }

    // The "Len", "Data" and ASCII sub-items of a frame whose stored words are words, on row.
    template <class Word>
    void AddSubItems(cqlmzyvWaveFormAnalysisResult& row, const Word* words, const stDataSubItems& items) {
        row.AddNumberSubItem(u"Len", items.Start, items.End, items.Count);
        if (items.Count > items.Shown)
            row.AddWarning(items.Start, items.End, u"Message Length Warning (truncated)");
        Set(words, items.Shown);
        if (items.ZeroAddsNothing)
            std::erase(Ascii, u'\0');
        row.AddSubItem(u"Data", items.Start, items.End, items.DataValue, Hex.c_str());
        row.AddSubItem(items.Ascii, items.Start, items.End, items.DataValue, Ascii.c_str());
    }
};
