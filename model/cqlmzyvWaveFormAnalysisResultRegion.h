#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class cqlmzyvRegionTables;

// One chart annotation: a labelled box over [StartTime, EndTime] between the voltages BandLow and
// BandHigh, with a colour (0x00BBGGRR) and an optional 8-bit label.
//
// Regions come by the ten million (one per sampled bit), and nearly all of them repeat a handful
// of labels, widths, bands and colours, so a region is a record of 16 bytes: its start time, and
// the numbers of its label, width (EndTime - StartTime), band and colour in tables that the
// regions of one decoder share (cqlmzyvRegionTables). The values read back are exactly those
// stored; a region whose values do not fit the tables (a table full, a width that does not give
// the end time back exactly) keeps them whole in the tables' list of exceptions.
//
// Regions live in the region blocks of their decoder, which find the tables from the region's
// address, or are the decoder's spare region; they are made by the decoder and never copied.
class cqlmzyvWaveFormAnalysisResultRegion {
public:
    cqlmzyvWaveFormAnalysisResultRegion(const cqlmzyvWaveFormAnalysisResultRegion&) = delete;
    cqlmzyvWaveFormAnalysisResultRegion& operator=(const cqlmzyvWaveFormAnalysisResultRegion&) = delete;

    double StartTime() const;
    double EndTime() const;
    float BandLow() const;
    float BandHigh() const;
    int Colour() const;
    // The label, NUL-terminated, or none. It stays valid until the decoder's regions are reset.
    const char* Label() const;

    void SetColour(int colour);
    void SetEndTime(double end);
    // Replace the label with a copy of text (none for a null text). The text may be the region's
    // own label or a part of it.
    void SetLabel(const char* text);
    // Replace the label with the low byte of each character of text (none for a null text).
    void SetLabelFromWide(const char16_t* text);

private:
    friend class cqlmzyvRegionTables;
    cqlmzyvWaveFormAnalysisResultRegion() = default;

    static constexpr uint8_t kException = 1; // the values are exception m_label | m_width << 16
    static constexpr uint8_t kSpare = 2;     // the spare region: its values are the tables' own

    cqlmzyvRegionTables& Tables() const;
    uint32_t ExceptionIndex() const { return uint32_t(m_label) | uint32_t(m_width) << 16; }

    double m_start;   // microseconds (unused by the spare region, whose bytes name its tables)
    uint16_t m_label; // 0 none, else a label number
    uint16_t m_width; // width number
    uint16_t m_band;  // band number
    uint8_t m_colour; // colour number
    uint8_t m_flags;
};

static_assert(sizeof(cqlmzyvWaveFormAnalysisResultRegion) == 16);

// The tables of the labels, widths, bands and colours that the regions of one decoder use, the
// values of the regions that do not fit them, and the memory layout of the region blocks.
//
// A region block is a number of pages of PageBytes, aligned to PageBytes; the first record of
// each page holds the address of the tables, the others are regions. A region finds its tables
// from the start of the page it lies in.
class cqlmzyvRegionTables {
public:
    static constexpr std::size_t PageBytes = std::size_t(2) << 20;
    static constexpr int RegionsPerPage = int(PageBytes / sizeof(cqlmzyvWaveFormAnalysisResultRegion)) - 1;

    cqlmzyvRegionTables();
    cqlmzyvRegionTables(const cqlmzyvRegionTables&) = delete;
    cqlmzyvRegionTables& operator=(const cqlmzyvRegionTables&) = delete;

    // Forgets every label, width, band, colour and exception (the regions that use them go too).
    void Clear();

    // Writes the header of a page of a region block: from now on the page's regions use these tables.
    void ClaimPage(void* page) { std::memcpy(page, &m_self, sizeof m_self); }
    // Region number k of a block of pages: the record after the header of its page.
    static cqlmzyvWaveFormAnalysisResultRegion* InBlock(void* block, int k) {
        return reinterpret_cast<cqlmzyvWaveFormAnalysisResultRegion*>(
                   static_cast<char*>(block) + std::size_t(k / RegionsPerPage) * PageBytes) +
               1 + k % RegionsPerPage;
    }

    // Fills region r with the values given, the label narrowed to its low bytes.
    void Set(cqlmzyvWaveFormAnalysisResultRegion& r, const char16_t* label, int colour, double start,
             double end, float bandLow, float bandHigh) {
        r.m_flags = 0;
        r.m_start = start;
        const uint16_t label16 = WideLabelNumber(label);
        const uint16_t width = WidthNumber(start, end);
        const uint16_t band = BandNumber(bandLow, bandHigh);
        const uint8_t colour8 = ColourNumber(colour);
        if ((label16 == kFull) | (width == kFull) | (band == kFull) | (colour8 == kFullColour)) {
            SetException(r, label, colour, end, bandLow, bandHigh);
            return;
        }
        r.m_label = label16;
        r.m_width = width;
        r.m_band = band;
        r.m_colour = colour8;
    }

    // The spare region: a region of its own, outside the blocks, whose values these tables keep.
    cqlmzyvWaveFormAnalysisResultRegion& Spare() { return m_spareRegion; }

    // Numbers of labels, widths, bands, colours and exceptions held (for tests).
    int LabelCount() const { return int(m_labels.size()); }
    int ExceptionCount() const { return int(m_exceptions.size()); }

private:
    friend class cqlmzyvWaveFormAnalysisResultRegion;

    static constexpr uint16_t kFull = 0xFFFF;
    static constexpr uint8_t kFullColour = 0xFF;
    // Label numbers: 0 none, 1 + c the one-character label c (c not 0), then the table's labels.
    static constexpr int kFirstTableLabel = 257;
    static constexpr int kMaxTableLabels = 0xFFFF - kFirstTableLabel;

    // The values of a region kept whole.
    struct Exception {
        double start = 0; // the spare region's only; a region in a block keeps its own
        double end = 0;
        float bandLow = 0, bandHigh = 0;
        int colour = 0;
        bool hasLabel = false;
        std::string label;
    };

    uint16_t WideLabelNumber(const char16_t* text) {
        if (text == nullptr)
            return 0;
        const unsigned c = text[0] & 0xFF;
        if (c != 0 && text[1] == 0)
            return uint16_t(1 + c);
        std::size_t n = 0;
        while (text[n] != 0)
            n++;
        m_scratch.resize(n);
        for (std::size_t k = 0; k < n; k++)
            m_scratch[k] = char(text[k] & 0xFF);
        return TableLabelNumber(m_scratch);
    }
    uint16_t TableLabelNumber(std::string_view text);

    // A table's last two keys and their numbers, the most recent first.
    struct Recent {
        uint64_t key[2];
        uint16_t number[2];
        // The number of k when it is one of the two (which then comes first), else kFull.
        uint16_t Find(uint64_t k) {
            if (k == key[0])
                return number[0];
            if (k != key[1])
                return kFull;
            std::swap(key[0], key[1]);
            std::swap(number[0], number[1]);
            return number[0];
        }
        void Push(uint64_t k, uint16_t n) {
            key[1] = key[0];
            number[1] = number[0];
            key[0] = k;
            number[0] = n;
        }
    };
    // The number of key in numbers; a new one, count, with add() called, when it has none; kFull
    // when the table is full.
    template <class Add>
    static uint16_t Intern(std::unordered_map<uint64_t, uint16_t>& numbers, uint64_t key, std::size_t count,
                           Add add) {
        const auto found = numbers.find(key);
        if (found != numbers.end())
            return found->second;
        if (count >= kFull)
            return kFull;
        add();
        numbers.emplace(key, uint16_t(count));
        return uint16_t(count);
    }

    uint16_t WidthNumber(double start, double end) {
        const double w = end - start;
        const uint64_t bits = Bits(w);
        if (bits == m_recentWidths.key[0] && Bits(start + w) == Bits(end))
            return m_recentWidths.number[0];
        return WidthNumberSlow(start, end, w, bits);
    }
    uint16_t WidthNumberSlow(double start, double end, double w, uint64_t bits);

    uint16_t BandNumber(float low, float high) {
        const uint64_t key = uint64_t(Bits(low)) << 32 | Bits(high);
        const uint16_t n = m_recentBands.Find(key);
        return n != kFull ? n : BandNumberSlow(low, high, key);
    }
    uint16_t BandNumberSlow(float low, float high, uint64_t key);

    uint8_t ColourNumber(int colour) {
        const uint16_t n = m_recentColours.Find(uint32_t(colour));
        return n != kFull ? uint8_t(n) : ColourNumberSlow(colour);
    }
    uint8_t ColourNumberSlow(int colour);

    static uint64_t Bits(double v) {
        uint64_t b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    }
    static uint32_t Bits(float v) {
        uint32_t b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    }

    // Makes r an exception with these values (its start stays in the region).
    void SetException(cqlmzyvWaveFormAnalysisResultRegion& r, const char16_t* label, int colour, double end,
                      float bandLow, float bandHigh);
    // Makes r an exception holding the values it has now; returns it.
    Exception& MakeException(cqlmzyvWaveFormAnalysisResultRegion& r);
    Exception& ExceptionOf(const cqlmzyvWaveFormAnalysisResultRegion& r);
    const char* LabelText(uint16_t number) const;

    cqlmzyvRegionTables* m_self; // what the page headers hold

    // Labels of more than one character (or of a NUL), each held once; a deque keeps them in place.
    std::deque<std::string> m_labels;
    // Open addressing over the labels: the hash of a label, its number (0 for a free slot) and,
    // for a label of up to ShortLabel bytes, its text, so that a lookup reads only its slots.
    static constexpr int ShortLabel = 18;
    struct LabelSlot {
        uint64_t hash;
        uint32_t number;
        uint8_t length; // ShortLabel + 1 for a longer label
        char text[ShortLabel + 1];
    };
    static_assert(sizeof(LabelSlot) == 32);
    std::vector<LabelSlot> m_labelSlots; // a power of two, at most half in use
    static uint64_t LabelHash(std::string_view text);
    std::string m_scratch;
    char m_oneCharLabels[256][2];

    std::vector<double> m_widths;
    std::unordered_map<uint64_t, uint16_t> m_widthNumbers;
    Recent m_recentWidths;

    std::vector<float> m_bands; // low and high of each band
    std::unordered_map<uint64_t, uint16_t> m_bandNumbers;
    Recent m_recentBands;

    std::vector<int> m_colours;
    Recent m_recentColours;

    std::vector<Exception> m_exceptions;

    Exception m_spare;
    cqlmzyvWaveFormAnalysisResultRegion m_spareRegion;
};
