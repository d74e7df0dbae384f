/*
 * Stores regions compactly: each keeps its start inline, plus small numbers into shared tables of
 * widths, bands, colours and labels that the getters resolve. A setter first tries to intern the
 * new value. When a table is full, or a width would not give the end back exactly, MakeException
 * moves the region's values into an exception record. A region finds its tables through the start
 * of its aligned block; the single spare region keeps their address in its start field and its
 * values in m_spare.
 */
#include "cqlmzyvWaveFormAnalysisResultRegion.h"

#include <algorithm>
#include <cstdint>

// ---- a region's values ----------------------------------------------------------------------

cqlmzyvRegionTables& cqlmzyvWaveFormAnalysisResultRegion::Tables() const {
    // A spare region keeps the tables' address in the bytes of m_start. Any other region lies in a
    // block aligned to PageBytes whose first bytes hold that address, reached by clearing the low
    // bits of the region's own address.
    cqlmzyvRegionTables* tables;
    if (m_flags & kSpare) {
        std::memcpy(&tables, &m_start, sizeof tables);
    } else {
        const auto page = reinterpret_cast<uintptr_t>(this) & ~uintptr_t(cqlmzyvRegionTables::PageBytes - 1);
        std::memcpy(&tables, reinterpret_cast<const void*>(page), sizeof tables);
    }
    return *tables;
}

// A spare region's m_start holds the tables' address, so its start time comes from m_spare;
// exception regions still keep their start inline.
double cqlmzyvWaveFormAnalysisResultRegion::StartTime() const {
    if (m_flags & kSpare)
        return Tables().m_spare.start;
    return m_start;
}

double cqlmzyvWaveFormAnalysisResultRegion::EndTime() const {
    if (m_flags & (kException | kSpare))
        return Tables().ExceptionOf(*this).end;
    // Start plus the interned width; WidthNumberSlow interns a width only when this sum gives the
    // stored end back bit for bit.
    return m_start + Tables().m_widths[m_width];
}

float cqlmzyvWaveFormAnalysisResultRegion::BandLow() const {
    if (m_flags & (kException | kSpare))
        return Tables().ExceptionOf(*this).bandLow;
    return Tables().m_bands[2 * std::size_t(m_band)];
}

float cqlmzyvWaveFormAnalysisResultRegion::BandHigh() const {
    if (m_flags & (kException | kSpare))
        return Tables().ExceptionOf(*this).bandHigh;
    return Tables().m_bands[2 * std::size_t(m_band) + 1];
}

int cqlmzyvWaveFormAnalysisResultRegion::Colour() const {
    if (m_flags & (kException | kSpare))
        return Tables().ExceptionOf(*this).colour;
    return Tables().m_colours[m_colour];
}

const char* cqlmzyvWaveFormAnalysisResultRegion::Label() const {
    if (m_flags & (kException | kSpare)) {
        const cqlmzyvRegionTables::Exception& e = Tables().ExceptionOf(*this);
        return e.hasLabel ? e.label.c_str() : nullptr;
    }
    return Tables().LabelText(m_label);
}

// A region already in an exception keeps writing there; a compact one moves to an exception only
// when the colour table is full.
void cqlmzyvWaveFormAnalysisResultRegion::SetColour(int colour) {
    cqlmzyvRegionTables& t = Tables();
    if (!(m_flags & (kException | kSpare))) {
        const uint8_t n = t.ColourNumber(colour);
        if (n != cqlmzyvRegionTables::kFullColour) {
            m_colour = n;
            return;
        }
    }
    t.MakeException(*this).colour = colour;
}

void cqlmzyvWaveFormAnalysisResultRegion::SetEndTime(double end) {
    cqlmzyvRegionTables& t = Tables();
    if (!(m_flags & (kException | kSpare))) {
        // kFull means no number was free or the width would not give this end back exactly; either
        // way the end goes to an exception.
        const uint16_t n = t.WidthNumber(m_start, end);
        if (n != cqlmzyvRegionTables::kFull) {
            m_width = n;
            return;
        }
    }
    t.MakeException(*this).end = end;
}

void cqlmzyvWaveFormAnalysisResultRegion::SetLabel(const char* text) {
    cqlmzyvRegionTables& t = Tables();
    // The text may lie in this region's own label: it is copied before anything changes.
    std::string copy = text != nullptr ? std::string(text) : std::string();
    if (!(m_flags & (kException | kSpare))) {
        uint16_t n = 0;
        if (text != nullptr)
            n = copy.size() == 1 && copy[0] != 0 ? uint16_t(1 + static_cast<unsigned char>(copy[0]))
                                                 : t.TableLabelNumber(copy);
        if (n != cqlmzyvRegionTables::kFull) {
            m_label = n;
            return;
        }
    }
    // Reached for a region already in an exception, or when the label table is full.
    cqlmzyvRegionTables::Exception& e = t.MakeException(*this);
    e.hasLabel = text != nullptr;
    e.label = std::move(copy);
}

void cqlmzyvWaveFormAnalysisResultRegion::SetLabelFromWide(const char16_t* text) {
    cqlmzyvRegionTables& t = Tables();
    if (!(m_flags & (kException | kSpare))) {
        const uint16_t n = t.WideLabelNumber(text);
        if (n != cqlmzyvRegionTables::kFull) {
            m_label = n;
            return;
        }
    }
    cqlmzyvRegionTables::Exception& e = t.MakeException(*this);
    e.hasLabel = text != nullptr;
    e.label.clear();
    for (std::size_t k = 0; text != nullptr && text[k] != 0; k++)
        e.label += char(text[k] & 0xFF);
}

// ---- the tables -----------------------------------------------------------------------------

cqlmzyvRegionTables::cqlmzyvRegionTables() : m_self(this) {
    for (int c = 0; c < 256; c++) {
        m_oneCharLabels[c][0] = char(c);
        m_oneCharLabels[c][1] = 0;
    }
    Clear();
    m_spareRegion.m_flags = cqlmzyvWaveFormAnalysisResultRegion::kSpare;
    m_spareRegion.m_label = m_spareRegion.m_width = m_spareRegion.m_band = 0;
    m_spareRegion.m_colour = 0;
    // The spare region's start bytes hold this object's address, which Tables() reads back when
    // kSpare is set.
    std::memcpy(&m_spareRegion.m_start, &m_self, sizeof m_self);
}

void cqlmzyvRegionTables::Clear() {
    // 1024 slots, a power of two as the probe mask needs; number 0 marks an empty slot. Regions
    // numbered before a Clear no longer read their old values.
    m_labelSlots.assign(1024, LabelSlot{});
    m_labels.clear();
    m_widthNumbers.clear();
    m_widths.clear();
    m_bandNumbers.clear();
    m_bands.clear();
    m_colours.clear();
    m_exceptions.clear();
    m_exceptions.shrink_to_fit();
    // The values remembered last are real entries, so that no value can match them falsely.
    m_recentWidths = Recent{{1, 1}, {0, 0}}; // no width has these bits: the first takes the long way
    // With the tables empty, these calls give zero the first entry of the width, band and colour
    // tables.
    WidthNumberSlow(0, 0, 0, Bits(0.0));
    m_recentWidths.Push(Bits(0.0), 0);
    m_recentBands = Recent{{1, 1}, {0, 0}};
    BandNumberSlow(0, 0, 0);
    m_recentBands.Push(0, 0);
    m_recentColours = Recent{{1, 1}, {0, 0}};
    ColourNumberSlow(0);
    m_recentColours.Push(0, 0);
}

uint64_t cqlmzyvRegionTables::LabelHash(std::string_view text) {
    // Eight bytes at a time, each word mixed in by a multiplication.
    uint64_t h = 0x9E3779B97F4A7C15ull ^ text.size();
    std::size_t k = 0;
    for (; k + 8 <= text.size(); k += 8) {
        uint64_t w;
        std::memcpy(&w, text.data() + k, 8);
        h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    uint64_t w = 0;
    std::memcpy(&w, text.data() + k, text.size() - k);
    h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 29);
}

uint16_t cqlmzyvRegionTables::TableLabelNumber(std::string_view text) {
    const uint64_t hash = LabelHash(text);
    std::size_t mask = m_labelSlots.size() - 1;
    std::size_t at = std::size_t(hash) & mask;
    // Linear probing stops at the first empty slot; the table is kept at most half full, so an
    // empty slot always exists.
    for (;; at = (at + 1) & mask) {
        const LabelSlot& slot = m_labelSlots[at];
        if (slot.number == 0)
            break;
        if (slot.hash != hash)
            continue;
        // The hash is compared first. Short labels are then compared with the bytes kept in the
        // slot, and longer ones (length marked ShortLabel + 1) with the stored string.
        if (slot.length <= ShortLabel
                ? slot.length == text.size() && std::memcmp(slot.text, text.data(), text.size()) == 0
                : m_labels[slot.number - kFirstTableLabel] == text)
            return uint16_t(slot.number);
    }
    if (int(m_labels.size()) >= kMaxTableLabels)
        return kFull;
    const uint16_t n = uint16_t(kFirstTableLabel + m_labels.size());
    m_labels.emplace_back(text);
    LabelSlot& slot = m_labelSlots[at];
    slot.hash = hash;
    slot.number = n;
    slot.length = uint8_t(text.size() <= ShortLabel ? text.size() : ShortLabel + 1);
    if (text.size() <= ShortLabel)
        std::memcpy(slot.text, text.data(), text.size());
    // Grows once past half full: with 1024 slots, the 513th label makes 1026 > 1024, and the table
    // doubles to 2048. Entries are placed again from their stored hashes, so no text is hashed
    // twice.
    if (2 * m_labels.size() > m_labelSlots.size()) {
        // Twice the slots, the labels placed again.
        std::vector<LabelSlot> old(2 * m_labelSlots.size(), LabelSlot{});
        old.swap(m_labelSlots);
        mask = m_labelSlots.size() - 1;
        for (const LabelSlot& slot : old) {
            if (slot.number == 0)
                continue;
            std::size_t to = std::size_t(slot.hash) & mask;
            while (m_labelSlots[to].number != 0)
                to = (to + 1) & mask;
            m_labelSlots[to] = slot;
        }
    }
    return n;
}

// 0 is no label, numbers below kFirstTableLabel are one-character labels, and higher numbers are
// table entries; c_str ends a stored label at its first NUL.
const char* cqlmzyvRegionTables::LabelText(uint16_t number) const {
    if (number == 0)
        return nullptr;
    if (number < kFirstTableLabel)
        return m_oneCharLabels[number - 1];
    return m_labels[number - kFirstTableLabel].c_str();
}

uint16_t cqlmzyvRegionTables::WidthNumberSlow(double start, double end, double w, uint64_t bits) {
    // Only a width that gives the end back exactly can stand for it.
    if (Bits(start + w) != Bits(end))
        return kFull;
    // The recent cache is tried before the intern map; a kFull result is never cached, so the same
    // width is tried again on the next call.
    uint16_t n = m_recentWidths.Find(bits);
    if (n != kFull)
        return n;
    n = Intern(m_widthNumbers, bits, m_widths.size(), [&] { m_widths.push_back(w); });
    if (n != kFull)
        m_recentWidths.Push(bits, n);
    return n;
}

uint16_t cqlmzyvRegionTables::BandNumberSlow(float low, float high, uint64_t key) {
    const uint16_t n = Intern(m_bandNumbers, key, m_bands.size() / 2, [&] {
        m_bands.push_back(low);
        m_bands.push_back(high);
    });
    if (n != kFull)
        m_recentBands.Push(key, n);
    return n;
}

// Colour numbers are positions in m_colours, which only grows until Clear, so a number keeps its
// colour. Once the table holds kFullColour entries, a new colour gets kFullColour.
uint8_t cqlmzyvRegionTables::ColourNumberSlow(int colour) {
    // Colours are few: the table is searched.
    auto at = std::find(m_colours.begin(), m_colours.end(), colour);
    if (at == m_colours.end()) {
        if (m_colours.size() >= kFullColour)
            return kFullColour;
        at = m_colours.insert(m_colours.end(), colour);
    }
    const uint8_t n = uint8_t(at - m_colours.begin());
    m_recentColours.Push(uint32_t(colour), n);
    return n;
}

cqlmzyvRegionTables::Exception&
cqlmzyvRegionTables::ExceptionOf(const cqlmzyvWaveFormAnalysisResultRegion& r) {
    if (r.m_flags & cqlmzyvWaveFormAnalysisResultRegion::kSpare)
        return m_spare;
    return m_exceptions[r.ExceptionIndex()];
}

void cqlmzyvRegionTables::SetException(cqlmzyvWaveFormAnalysisResultRegion& r, const char16_t* label,
                                       int colour, double end, float bandLow, float bandHigh) {
    Exception* e;
    if (r.m_flags & cqlmzyvWaveFormAnalysisResultRegion::kSpare) {
        e = &m_spare;
    } else {
        // A non-spare region always gets a new record here. Its index is split over the label and
        // width fields, low 16 bits and high 16 bits: 70000 gives m_label 4464 and m_width 1.
        const uint32_t n = uint32_t(m_exceptions.size());
        m_exceptions.emplace_back();
        e = &m_exceptions.back();
        r.m_flags = cqlmzyvWaveFormAnalysisResultRegion::kException;
        r.m_label = uint16_t(n);
        r.m_width = uint16_t(n >> 16);
    }
    e->end = end;
    e->bandLow = bandLow;
    e->bandHigh = bandHigh;
    e->colour = colour;
    e->hasLabel = label != nullptr;
    e->label.clear();
    for (std::size_t k = 0; label != nullptr && label[k] != 0; k++)
        e->label += char(label[k] & 0xFF);
}

// Values are read through the accessors before the flags change, since afterwards the accessors
// would read the record being built.
cqlmzyvRegionTables::Exception& cqlmzyvRegionTables::MakeException(cqlmzyvWaveFormAnalysisResultRegion& r) {
    if (r.m_flags &
        (cqlmzyvWaveFormAnalysisResultRegion::kException | cqlmzyvWaveFormAnalysisResultRegion::kSpare))
        return ExceptionOf(r);
    Exception e;
    e.end = r.EndTime();
    e.bandLow = r.BandLow();
    e.bandHigh = r.BandHigh();
    e.colour = r.Colour();
    e.hasLabel = r.m_label != 0;
    if (r.m_label >= kFirstTableLabel)
        e.label = m_labels[r.m_label - kFirstTableLabel]; // with any NUL it holds
    else if (r.m_label != 0)
        e.label.assign(1, m_oneCharLabels[r.m_label - 1][0]);
    const uint32_t n = uint32_t(m_exceptions.size());
    // push_back may reallocate m_exceptions, so references from earlier ExceptionOf or
    // MakeException calls are invalid after it.
    m_exceptions.push_back(std::move(e));
    r.m_flags = cqlmzyvWaveFormAnalysisResultRegion::kException;
    r.m_label = uint16_t(n);
    r.m_width = uint16_t(n >> 16);
    return m_exceptions.back();
}
