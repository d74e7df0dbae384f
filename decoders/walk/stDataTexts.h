#pragma once

#include <cstdint>
#include <string>

// The "Data" and "Data (ASCII)" texts of a frame's stored words: each word in upper-case hex of at
// least two digits followed by a space, and each word's low 16 bits as one character (a zero ends
// the text, as it ends any text handed on by its start). The buffers are kept from frame to frame,
// so that a frame's texts need no allocation once they have grown.
struct stDataTexts {
    std::u16string Hex, Ascii;

    template <class Word> void Set(const Word* words, int n) {
        static constexpr char16_t digits[] = u"0123456789ABCDEF";
        const size_t count = n > 0 ? size_t(n) : 0;
        Hex.resize(count * 9); // eight digits and a space at most
        Ascii.resize(count);
        char16_t* h = Hex.data();
        for (size_t k = 0; k < count; k++) {
            uint32_t v = static_cast<uint32_t>(words[k]);
            Ascii[k] = char16_t(v & 0xFFFF);
            int shift = 4;
            while (shift < 28 && (v >> (shift + 4)) != 0)
                shift += 4;
            for (; shift >= 0; shift -= 4)
                *h++ = digits[(v >> shift) & 15];
            *h++ = u' ';
        }
        Hex.resize(size_t(h - Hex.data()));
    }
};
