#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "cqlmHugeBlocks.h"

class cqlmzyvRegionTables;
class cqlmzyvRegionLooks;
class cqlmzyvRegionLook;

// One chart annotation: a labelled box over [StartTime, EndTime] between the voltages BandLow and
// BandHigh, with a colour (0x00BBGGRR) and an optional 8-bit label.
//
// Regions come by the ten million (one per sampled bit), and nearly all of them lie on the
// sample grid of their trace and repeat a handful of labels, bands and colours. Such a region is
// a record of 8 bytes: the number i of a sample, and the number of a look in tables that the
// regions of one decoder share (cqlmzyvRegionTables). A look holds the sample interval, the
// offsets of start and end from sample i's time, the label, the band and the colour; the start is
// rebuilt as i x interval + start offset, the way a decoder computes it from a sample time, and
// only a region whose start and end come back exactly so takes a look. The others are kept in
// the tables as whole records, and the values read back are always exactly those stored.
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
    void SetLabelText(const std::string& text, bool hasLabel);

    // m_look: a look number below kWhole; kWhole + n: whole record n (m_sample unused); the spare
    // region has kSpare and the high bits of its tables' address, m_sample the low ones
    // (cqlmzyvRegionTables::MarkSpare).
    static constexpr uint32_t kWhole = 0x80000000u;
    static constexpr uint32_t kSpare = 0xC0000000u;

    bool IsSpare() const { return (m_look & kSpare) == kSpare; }
    // The tables of the spare region from its record, or of a region of a block from its page.
    cqlmzyvRegionTables& Tables() const;
    // Both numbers in one store of the record.
    void Place(uint32_t sample, uint32_t look) {
        static_assert(offsetof(cqlmzyvWaveFormAnalysisResultRegion, m_sample) == 0 &&
                      offsetof(cqlmzyvWaveFormAnalysisResultRegion, m_look) == 4);
        const uint64_t record = uint64_t(look) << 32 | sample;
        std::memcpy(static_cast<void*>(this), &record, sizeof record);
    }

    uint32_t m_sample;
    uint32_t m_look;
};

static_assert(sizeof(cqlmzyvWaveFormAnalysisResultRegion) == 8);

// What a decoder keeps for a kind of region it adds over and over, above all a bit's region: the
// looks met last for one-character labels, each with what shows cheaply whether a region's start
// and end are those of the look at some sample of the tables' grid. The tables fill it and check
// it is theirs and current before each use; the records never depend on it, so a stale or foreign
// one costs only the ordinary way.
class cqlmzyvRegionLooks {
public:
    cqlmzyvRegionLooks() = default;
    cqlmzyvRegionLooks(const cqlmzyvRegionLooks&) = delete;
    cqlmzyvRegionLooks& operator=(const cqlmzyvRegionLooks&) = delete;

private:
    friend class cqlmzyvRegionTables;
    static constexpr int kWays = 16;
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu; // no character has this label key
    struct Way {
        uint64_t band;        // the bits of band low (high half) and band high
        double startFromZero; // origin + start offset: finds the sample
        double startOffset;
        double endOffset;
        int colour;
        uint32_t look;
        uint32_t label; // the label's one character, or kEmpty
    };
    static int WayOf(char16_t c, int colour) {
        return int((c ^ (uint32_t(colour) * 0x9E3779B1u >> 24)) & (kWays - 1));
    }
    uint64_t m_epoch = 0; // the tables' epoch the ways were filled in; 0 for none
    Way m_way[kWays];
};

// What a decoder keeps for one kind of region it adds over and over, of a label of one character
// fixed for the handle (a "0" or a "1" bit): the look met last for that label, with its colour,
// band and offsets from the tables' grid. A region of that colour and band whose start and end
// are those of the look at some sample takes the look with no label, hash or table read. The
// tables fill it and check it is theirs and current; a stale or foreign one costs only the
// ordinary way.
class cqlmzyvRegionLook {
public:
    // label: the character of the regions' label, not a NUL.
    explicit cqlmzyvRegionLook(char label) : m_label{char16_t(static_cast<unsigned char>(label)), 0} {}
    cqlmzyvRegionLook(const cqlmzyvRegionLook&) = delete;
    cqlmzyvRegionLook& operator=(const cqlmzyvRegionLook&) = delete;
    const char16_t* Label() const { return m_label; }

private:
    friend class cqlmzyvRegionTables;
    uint64_t m_epoch = 0; // the tables' epoch the look was taken in; 0 for none
    uint64_t m_band = 0;  // the bits of band low (high half) and band high
    double m_startFromZero = 0;
    double m_startOffset = 0;
    double m_endOffset = 0;
    int m_colour = 0;
    uint32_t m_look = 0;
    char16_t m_label[2];
};

// The same for a label text of any length fixed for the handle (a field's "ACK DL"), which stays
// in place as long as the handle is used: a constant text (NUL-terminated, narrowed to its low
// bytes; null for none).
class cqlmzyvRegionLabelLook : public cqlmzyvRegionLook {
public:
    explicit cqlmzyvRegionLabelLook(const char16_t* text) : cqlmzyvRegionLook('\0'), m_text(text) {}
    const char16_t* Label() const { return m_text; }

private:
    friend class cqlmzyvRegionTables;
    const char16_t* m_text;
};

// A handle of either kind.
template <class Handle>
concept cqlmzyvRegionHandle = std::is_base_of_v<cqlmzyvRegionLook, Handle>;

// What a decoder keeps for the labels it makes from a kind of field and a value ("DLC: 8",
// "Byte3: 5A", or a fixed "ACK DL"): the number its tables gave the label of each key met lately,
// so that a label met again is neither written nor narrowed nor hashed. The tables fill it and
// check it is theirs and current; a stale or foreign one is emptied before use.
class cqlmzyvRegionLabels {
public:
    // Room for 2^bits labels (bits from 4 to 20). The keys of kind 0 below that many take a place
    // each; the others are spread over the same places.
    explicit cqlmzyvRegionLabels(int bits = 12) : m_mask((1u << std::clamp(bits, 4, 20)) - 1) {}
    cqlmzyvRegionLabels(const cqlmzyvRegionLabels&) = delete;
    cqlmzyvRegionLabels& operator=(const cqlmzyvRegionLabels&) = delete;

    // The key of a label: its kind (below 2^15) and the value it shows. One key, one text.
    static constexpr uint64_t Key(unsigned kind, uint32_t value) { return uint64_t(kind) << 32 | value; }

private:
    friend class cqlmzyvRegionTables;
    static constexpr uint64_t kUsed = uint64_t(1) << 63;
    uint32_t IndexOf(uint64_t key) const {
        return uint32_t(key ^ (key >> 32) * 0x9E3779B97F4A7C15ull) & m_mask;
    }
    struct Entry {
        uint64_t tag;  // kUsed | key << 16 | label number; 0 for none
        uint32_t look; // the look a region of the label took last; 0 for none
    };
    uint32_t m_mask;
    uint64_t m_epoch = 0; // the tables' label epoch the entries were filled in
    std::unique_ptr<Entry[]> m_entries;
};

// The looks, labels, widths, bands and colours that the regions of one decoder use, the regions
// kept whole, and the memory layout of the region blocks.
//
// A region block is a number of pages of PageBytes, aligned to PageBytes; the first record of
// each page holds the address of the tables, the others are regions. A region finds its tables
// from the start of the page it lies in.
//
// A region kept whole holds its start time and the numbers of its label, width (EndTime -
// StartTime), band and colour; when its values do not fit those tables (a table full, a width
// that does not give the end time back exactly) it keeps them whole in a list of exceptions.
class cqlmzyvRegionTables {
public:
    static constexpr std::size_t PageBytes = std::size_t(2) << 20;
    static constexpr int RegionsPerPage = int(PageBytes / sizeof(cqlmzyvWaveFormAnalysisResultRegion)) - 1;

    cqlmzyvRegionTables();
    cqlmzyvRegionTables(const cqlmzyvRegionTables&) = delete;
    cqlmzyvRegionTables& operator=(const cqlmzyvRegionTables&) = delete;

    // Forgets every look, label, width, band, colour and whole region (the regions that use them go
    // too). The sample interval stays.
    void Clear();
    // The grid of the samples whose times regions are made from: origin + i x interval
    // (microseconds); regions near those times are looked for there. An interval of 0 when the
    // trace has none, and every region is then kept whole.
    void SetSampleGrid(double interval, double origin);

    // Writes the header of a page of a region block: from now on the page's regions use these tables.
    void ClaimPage(void* page) {
        assert(reinterpret_cast<uintptr_t>(page) % PageBytes == 0);
        std::memcpy(page, &m_self, sizeof m_self);
        m_pagesFilled++;
    }
    // The tables of region r of a block: those whose address the header of r's page holds.
    static cqlmzyvRegionTables& OfPage(const cqlmzyvWaveFormAnalysisResultRegion& r) {
        static_assert((PageBytes & (PageBytes - 1)) == 0, "a region finds its page by masking its address");
        static_assert(sizeof(cqlmzyvRegionTables*) <= sizeof(cqlmzyvWaveFormAnalysisResultRegion),
                      "a page's header takes the place of its first record");
        const uintptr_t page = reinterpret_cast<uintptr_t>(&r) & ~uintptr_t(PageBytes - 1);
        assert(reinterpret_cast<uintptr_t>(&r) - page >= sizeof(cqlmzyvWaveFormAnalysisResultRegion));
        cqlmzyvRegionTables* tables;
        std::memcpy(&tables, reinterpret_cast<const void*>(page), sizeof tables);
        assert(tables != nullptr && tables->m_self == tables);
        return *tables;
    }
    // Region number k of a block of pages: the record after the header of its page.
    static cqlmzyvWaveFormAnalysisResultRegion* InBlock(void* block, int k) {
        return reinterpret_cast<cqlmzyvWaveFormAnalysisResultRegion*>(
                   static_cast<char*>(block) + std::size_t(k / RegionsPerPage) * PageBytes) +
               1 + k % RegionsPerPage;
    }

    // Fills region r with the values given, the label narrowed to its low bytes.
    void Set(cqlmzyvWaveFormAnalysisResultRegion& r, const char16_t* label, int colour, double start,
             double end, float bandLow, float bandHigh) {
        // The common case: one of the two looks met last for regions of this label, colour and
        // band, at another sample. The cache holds what the test needs, so that it reads no look.
        SetNumbered(r, label, WideNumber(label), colour, start, end, bandLow, bandHigh);
    }
    // The same with the label's number (kFull when the tables have none for it; label is then
    // kept whole as text).
    void SetNumbered(cqlmzyvWaveFormAnalysisResultRegion& r, const char16_t* label, uint16_t labelNumber,
                     int colour, double start, double end, float bandLow, float bandHigh) {
        const uint64_t band = uint64_t(Bits(bandLow)) << 32 | Bits(bandHigh);
        const LookWays& ways = m_lookCache[CacheIndex(labelNumber, colour, band)];
        for (const CachedLook& c : ways.way) {
            if (c.band != band || c.colour != colour || c.label != labelNumber)
                continue;
            if (!NearestSample(start, end, c.startFromZero, c.startOffset, c.endOffset, r.m_sample))
                continue;
            r.m_look = c.look;
            return;
        }
        SetSlow(r, label, labelNumber, colour, start, end, bandLow, bandHigh);
    }

    // A label these tables have numbered: a region given it reads no text. A label kept by a
    // decoder also holds the place of the look that a region of it took last.
    // A label whose regions seldom share a look (a checksum's, a region at a time off the grid)
    // is marked alone: its regions are kept whole at once, with no look looked for.
    struct NumberedLabel {
        uint16_t number;
        uint32_t* look = nullptr;
        bool alone = false;
    };
    // What LabelNumber gives when the tables have no room for another label.
    static constexpr uint16_t NoLabelNumber = 0xFFFF;
    // The number of the label of key that labels keeps, else of the text make() returns (NUL-
    // terminated, narrowed to its low bytes; null for none), which labels then keeps for key;
    // NoLabelNumber when the tables have no room for it.
    template <class Make> uint16_t LabelNumber(cqlmzyvRegionLabels& labels, uint64_t key, Make make) {
        return KeptLabel(labels, key, make).number;
    }
    // The same, with the place of the look its regions took last.
    template <class Make> NumberedLabel KeptLabel(cqlmzyvRegionLabels& labels, uint64_t key, Make make) {
        if (labels.m_epoch != m_labelEpoch)
            Renew(labels);
        cqlmzyvRegionLabels::Entry& entry = labels.m_entries[labels.IndexOf(key)];
        const uint64_t tag = cqlmzyvRegionLabels::kUsed | key << 16;
        if (((entry.tag ^ tag) >> 16) == 0)
            return NumberedLabel{uint16_t(entry.tag), &entry.look};
        const uint16_t n = WideNumber(make());
        if (n == kFull)
            return NumberedLabel{n};
        entry = cqlmzyvRegionLabels::Entry{tag | n, 0};
        return NumberedLabel{n, &entry.look};
    }
    // The number of a label given as text, as above, for a label seldom met again.
    uint16_t LabelNumber(const char16_t* text) { return WideNumber(text); }
    // Fills region r as Set does, with a label numbered by LabelNumber.
    // A region of the look its label took last takes it with a few comparisons and one look read.
    void Set(cqlmzyvWaveFormAnalysisResultRegion& r, NumberedLabel label, int colour, double start,
             double end, float bandLow, float bandHigh) {
        if (label.alone) {
            SetWhole(NewWhole(r), nullptr, label.number, colour, start, end, bandLow, bandHigh);
            return;
        }
        if (label.look != nullptr && *label.look != 0) {
            // Looks go only with the labels, so a kept look is one of the tables'.
            const Look& l = m_looks[*label.look];
            if (l.band == (uint64_t(Bits(bandLow)) << 32 | Bits(bandHigh)) && l.colour == colour &&
                l.label == label.number && Bits(l.interval) == Bits(m_interval) &&
                Bits(l.origin) == Bits(m_origin) &&
                NearestSample(start, end, m_origin + l.startOffset, l.startOffset, l.endOffset, r.m_sample)) {
                r.m_look = *label.look;
                return;
            }
        }
        SetNumbered(r, nullptr, label.number, colour, start, end, bandLow, bandHigh);
        if (label.look != nullptr && r.m_look < cqlmzyvWaveFormAnalysisResultRegion::kWhole)
            *label.look = r.m_look;
    }
    // The text of a numbered label, widened from its bytes into scratch; null for none.
    const char16_t* WideText(NumberedLabel label, std::u16string& scratch) const;

    // The same, for a region a decoder adds over and over: a region of a look that looks holds
    // for this label, colour and band is filled with neither hashing nor label tables; any other
    // takes the way above, and its look is kept in looks for the next.
    [[gnu::always_inline]] void Set(cqlmzyvRegionLooks& looks, cqlmzyvWaveFormAnalysisResultRegion& r,
                                    const char16_t* label, int colour, double start, double end,
                                    float bandLow, float bandHigh) {
        if (label != nullptr && looks.m_epoch == m_epoch) {
            const char16_t c = label[0];
            const cqlmzyvRegionLooks::Way& w = looks.m_way[cqlmzyvRegionLooks::WayOf(c, colour)];
            const uint64_t band = uint64_t(Bits(bandLow)) << 32 | Bits(bandHigh);
            // A way holds a look of the tables' grid.
            if (w.label == c && w.band == band && w.colour == colour && label[1] == 0 &&
                NearestSample(start, end, w.startFromZero, w.startOffset, w.endOffset, r.m_sample)) {
                r.m_look = w.look;
                return;
            }
        }
        SetAndKeep(looks, r, label, colour, start, end, bandLow, bandHigh);
    }

    // The same through a handle of one label: the colour and band are compared with its look's,
    // then start and end with those of the look at the nearest sample.
    template <cqlmzyvRegionHandle Handle>
    [[gnu::always_inline]] void Set(Handle& look, cqlmzyvWaveFormAnalysisResultRegion& r, int colour,
                                    double start, double end, float bandLow, float bandHigh) {
        const uint64_t band = uint64_t(Bits(bandLow)) << 32 | Bits(bandHigh);
        if (look.m_epoch == m_epoch && look.m_band == band && look.m_colour == colour &&
            NearestSample(start, end, look.m_startFromZero, look.m_startOffset, look.m_endOffset,
                          r.m_sample)) {
            r.m_look = look.m_look;
            return;
        }
        SetAndKeep(look, r, colour, start, end, bandLow, bandHigh);
    }
    // The same when the decoder knows the sample the region is made at: sample's time of the grid
    // plus the look's offsets must give start and end back exactly.
    template <cqlmzyvRegionHandle Handle>
    [[gnu::always_inline]] void Set(Handle& look, cqlmzyvWaveFormAnalysisResultRegion& r, uint32_t sample,
                                    int colour, double start, double end, float bandLow, float bandHigh) {
        const uint64_t band = uint64_t(Bits(bandLow)) << 32 | Bits(bandHigh);
        if (look.m_epoch == m_epoch && look.m_band == band && look.m_colour == colour &&
            sample <= 4294967293u &&
            GivesBack(double(sample), start, end, look.m_startOffset, look.m_endOffset)) {
            r.Place(sample, look.m_look);
            return;
        }
        SetAndKeep(look, r, colour, start, end, bandLow, bandHigh);
    }
    // The spare region: a region of its own, outside the blocks, whose values these tables keep.
    cqlmzyvWaveFormAnalysisResultRegion& Spare() { return m_spareRegion; }
    // The tables of the spare region r, from the address MarkSpare split over its record.
    static cqlmzyvRegionTables& OfSpare(const cqlmzyvWaveFormAnalysisResultRegion& r) {
        assert(r.IsSpare());
        const uintptr_t address = uintptr_t(r.m_look & ~Region::kSpare) << 32 | r.m_sample;
        auto* tables = reinterpret_cast<cqlmzyvRegionTables*>(address);
        assert(&tables->m_spareRegion == &r);
        return *tables;
    }
    // Gives the spare region these values, the label narrowed to its low bytes.
    void SetSpare(const char16_t* label, int colour, double start, double end, float bandLow,
                  float bandHigh) {
        SetWhole(m_spareWhole, label, kFull, colour, start, end, bandLow, bandHigh);
    }

    // Numbers of looks, labels, whole regions and exceptions held (for tests and measurements).
    int LookCount() const { return int(m_looks.size()) - 1; }
    int LabelCount() const { return int(m_labels.size()); }
    int WholeCount() const { return int(m_wholeCount); }
    int ExceptionCount() const { return int(m_exceptions.size()); }

private:
    friend class cqlmzyvWaveFormAnalysisResultRegion;
    using Region = cqlmzyvWaveFormAnalysisResultRegion;

    static constexpr uint16_t kFull = 0xFFFF;
    static constexpr uint8_t kFullColour = 0xFF;
    // Label numbers: 0 none, 1 + c the one-character label c (c not 0), then the table's labels.
    static constexpr int kFirstTableLabel = 257;
    static constexpr int kMaxTableLabels = 0xFFFF - kFirstTableLabel;
    // Looks beyond this many would cost more than the regions kept whole instead.
    static constexpr uint32_t kMaxLooks = 1u << 20;
    static constexpr std::size_t kFreeLooks = 8192;
    static constexpr uint32_t kMaxWholes = Region::kSpare - Region::kWhole;

    // What the regions of a look share. Look 0 is none: no region's values match it.
    struct Look {
        double interval;    // of the samples
        double startOffset; // start = sample time + startOffset
        double endOffset;   // end = sample time + endOffset
        uint64_t band;      // the bits of band low (high half) and band high
        int colour;
        uint16_t label; // a label number
        double origin;  // the time of sample 0
    };
    // The time of sample n of a look plus offset, computed as a decoder computes it.
    static double LookTime(const Look& look, uint32_t n, double offset) {
        double t = double(n) * look.interval;
        if (look.origin != 0)
            t = look.origin + t;
        return t + offset;
    }
    static constexpr double kRound = 6755399441055744.0; // 1.5 x 2^52
    // Whether sample n of the grid plus the offsets gives start and end back exactly. An origin of
    // zero adds nothing to a sample time, which is never below zero, so it is added always.
    bool GivesBack(double n, double start, double end, double startOffset, double endOffset) const {
        const double t = m_origin + n * m_interval;
        return Bits(t + startOffset) == Bits(start) && Bits(t + endOffset) == Bits(end);
    }
    // The sample of the grid nearest to start - startFromZero, when it gives start and end back
    // exactly with the offsets. It is rounded by adding 1.5 x 2^52: the sum's low bits are its number.
    bool NearestSample(double start, double end, double startFromZero, double startOffset, double endOffset,
                       uint32_t& sample) const {
        const double rounded = (start - startFromZero) * m_inverseInterval + kRound;
        const double n = rounded - kRound;
        if (!(n >= 0 && n <= 4294967293.0) || !GivesBack(n, start, end, startOffset, endOffset))
            return false;
        sample = uint32_t(Bits(rounded));
        return true;
    }
    // The sample of the tables' grid whose time plus offset gives time back exactly, if there is one.
    bool SampleOf(double time, double offset, uint32_t& n) const {
        const double x = (time - offset - m_origin) * m_inverseInterval;
        if (!(x >= 0 && x < 4294967294.0))
            return false;
        n = uint32_t(x + 0.5);
        double t = double(n) * m_interval;
        if (m_origin != 0)
            t = m_origin + t;
        return Bits(t + offset) == Bits(time);
    }

    // A region kept whole.
    struct Whole {
        static constexpr uint8_t kException = 1; // the values are exception label | width << 16
        static constexpr uint8_t kSpare = 2;     // the spare region's: its values are the tables' own
        double start;                            // microseconds (unused by the spare region)
        uint16_t label;                          // 0 none, else a label number
        uint16_t width;                          // width number
        uint16_t band;                           // band number
        uint8_t colour;                          // colour number
        uint8_t flags;
        uint32_t ExceptionIndex() const { return uint32_t(label) | uint32_t(width) << 16; }
    };

    // The values of a region kept whole as they are.
    struct Exception {
        double start = 0; // the spare region's only; a region in a block keeps its own
        double end = 0;
        float bandLow = 0, bandHigh = 0;
        int colour = 0;
        bool hasLabel = false;
        std::string label;
    };

    void SetSlow(Region& r, const char16_t* label, uint16_t labelNumber, int colour, double start, double end,
                 float bandLow, float bandHigh);
    void SetAndKeep(cqlmzyvRegionLooks& looks, Region& r, const char16_t* label, int colour, double start,
                    double end, float bandLow, float bandHigh);
    void SetAndKeep(cqlmzyvRegionLook& look, Region& r, int colour, double start, double end, float bandLow,
                    float bandHigh);
    void SetAndKeep(cqlmzyvRegionLabelLook& look, Region& r, int colour, double start, double end,
                    float bandLow, float bandHigh);
    void KeepOnGrid(cqlmzyvRegionLook& look, const Region& r, uint32_t label);
    // Fills look with look number n of these tables (one of its label on the tables' grid).
    void Keep(cqlmzyvRegionLook& look, uint32_t n);
    // What ways of a cqlmzyvRegionLooks belong to: a number no other tables had, new whenever the
    // looks or the grid change.
    uint64_t m_epoch = 0;
    // The sample and start offset that give start back, with a look used lately or a new one.
    bool FindSample(double start, double end, uint32_t& sample, double& offset);
    // The number of this look, a new one if need be; 0 when there is no room.
    uint32_t LookNumber(const Look& look);
    static uint32_t CacheIndex(uint16_t label, int colour, uint64_t band) {
        const uint64_t h =
            band * 0x9E3779B97F4A7C15ull ^ (uint64_t(label) << 32 | uint32_t(colour)) * 0xFF51AFD7ED558CCDull;
        return uint32_t(h >> (64 - kCacheBits));
    }
    void Remember(const Look& look, uint32_t n);
    // Region r with look look, when a look is left for it; else r is made whole with these values.
    void UseLook(Region& r, const Look& look);
    // Makes r a whole region with the values of look at its sample; returns the whole record.
    Whole& MakeWhole(Region& r, Look look);

    // Whole regions.
    Whole& WholeOf(const Region& r);
    void SetWhole(Whole& w, const char16_t* label, uint16_t labelNumber, int colour, double start, double end,
                  float bandLow, float bandHigh);
    double WholeEnd(Whole& w);
    float WholeBandLow(Whole& w);
    float WholeBandHigh(Whole& w);
    int WholeColour(Whole& w);
    const char* WholeLabel(Whole& w);
    void WholeSetColour(Whole& w, int colour);
    void WholeSetEnd(Whole& w, double end);
    void WholeSetLabelNumber(Whole& w, uint16_t number, const std::string& text, bool hasLabel);

    // The number of a label given as wide text: 0 for none, kFull when the table is full.
    uint16_t WideNumber(const char16_t* label) {
        if (label == nullptr)
            return 0;
        const unsigned c = label[0] & 0xFF;
        return c != 0 && label[1] == 0 ? uint16_t(1 + c) : WideLabelNumber(label);
    }
    // Empties labels for these tables' labels of now.
    void Renew(cqlmzyvRegionLabels& labels) const;
    // What keeps a decoder's kept label numbers to the labels they were given for: a number no
    // other tables had, new whenever the labels are forgotten.
    uint64_t m_labelEpoch = 0;
    // The bytes of label number (not kFull) into text; false for none.
    bool LabelBytes(uint16_t number, std::string& text) const;
    // The number of a label of more than one character (or of a NUL).
    uint16_t WideLabelNumber(const char16_t* text);
    uint16_t TableLabelNumber(std::string_view text);
    uint16_t LabelNumber(const std::string& text, bool hasLabel);
    uint16_t LabelNumber(std::string_view text); // of a text that is there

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

    uint16_t WidthNumber(double start, double end);
    uint16_t BandNumber(float low, float high);
    uint8_t ColourNumber(int colour);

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
    static float FloatOf(uint32_t b) {
        float v;
        std::memcpy(&v, &b, sizeof v);
        return v;
    }

    // Marks r, these tables' spare region, with their address: the low 32 bits as its sample, the
    // high ones beside kSpare in its look, which a user-space address leaves clear.
    void MarkSpare(Region& r) const;

    // Makes w an exception holding the values it has now; returns it.
    Exception& MakeException(Whole& w);
    Exception& ExceptionOf(const Whole& w);
    const char* LabelText(uint16_t number) const;

    cqlmzyvRegionTables* m_self; // what the page headers hold

    double m_interval = 0;
    double m_inverseInterval = 0;
    double m_origin = 0;
    int m_pagesFilled = -1; // pages claimed before the last one

    // The tables that grow with a decode are large arrays, kept for the decoder after.
    template <class T> using Table = std::vector<T, cqlmHugeBlocks::ArrayAllocator<T>>;
    Table<Look> m_looks;
    Table<uint32_t> m_lookSlots; // open addressing over the looks: a power of two, 0 free
    static uint64_t LookHash(const Look& look);
    static constexpr int kCacheBits = 11; // enough for the byte and word labels of a decode
    // A look met lately, with what Set compares: its label, colour and band, and its offsets on
    // the tables' grid (startFromZero, origin + start offset, finds the sample). An empty way has
    // no look and NaN offsets.
    struct CachedLook {
        uint64_t band;
        double startFromZero;
        double startOffset;
        double endOffset;
        int colour;
        uint32_t look;
        uint16_t label;
    };
    struct LookWays {
        CachedLook way[2]; // the one met last first
    };
    LookWays m_lookCache[1 << kCacheBits];
    void ForgetLooks();
    // Start offsets found lately, the most recent first.
    static constexpr int kOffsets = 32;
    double m_offsets[kOffsets];
    int m_offsetCount = 0;

    // Whole regions in chunks that stay in place.
    static constexpr int kWholeChunkBits = 16;
    std::vector<std::unique_ptr<Whole[]>> m_wholes;
    uint32_t m_wholeCount = 0;
    Whole& NewWhole(Region& r);

    // Labels of more than one character (or of a NUL), each held once; a deque keeps them in place.
    std::deque<std::string> m_labels;
    // Open addressing over the labels: the hash of a label, its number (0 for a free slot) and,
    // for a label of up to ShortLabel bytes, its text padded with zeros, so that a lookup reads
    // only its slots.
    static constexpr int ShortLabel = 24;
    struct LabelSlot {
        uint32_t hash;
        uint16_t number;
        uint8_t length; // ShortLabel + 1 for a longer label
        uint8_t unused;
        uint64_t word[ShortLabel / 8];
    };
    static_assert(sizeof(LabelSlot) == 32);
    Table<LabelSlot> m_labelSlots; // a power of two, at most half in use
    static uint64_t LabelHash(std::string_view text);
    static uint32_t ShortLabelHash(const uint64_t (&word)[ShortLabel / 8], unsigned length);
    // The number of the label of length bytes (at most ShortLabel) held in word, padded with zeros.
    uint16_t ShortLabelNumber(const uint64_t (&word)[ShortLabel / 8], unsigned length);
    void PlaceLabel(const LabelSlot& slot);
    std::string m_scratch;
    // The labels narrowed last, by the address of the caller's text: a label given again from
    // the same place skips the table. An entry counts only when the text is the same.
    static constexpr int kLabelMemo = 64;
    struct LabelMemo {
        uint64_t word[ShortLabel / 8];
        uint32_t length; // ~0 for none
        uint16_t number;
    };
    LabelMemo m_labelMemo[kLabelMemo];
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
    Whole m_spareWhole;
    cqlmzyvWaveFormAnalysisResultRegion m_spareRegion;
};
