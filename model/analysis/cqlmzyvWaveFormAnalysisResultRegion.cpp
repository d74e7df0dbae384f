/*
 * Keeps each region as two 32-bit fields whose values live in shared tables. If m_look is below
 * kWhole, it numbers a shared look (interval, origin, start and end offsets, packed band, colour,
 * label number), and the region's times come from its sample number through that look. Otherwise
 * it numbers a Whole record whose width, band, colour and label are small numbers into interned
 * tables, or which points to an Exception holding full values when a value cannot be numbered.
 * Setters first try to stay on a look that reproduces the time bit for bit, and make the region
 * whole only when that fails or the look table is full. Epochs, recent-value pairs, a two-way look
 * cache and a label memo speed up repeated values; Clear resets them all and hands out new epochs.
 */
#include "cqlmzyvWaveFormAnalysisResultRegion.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstdint>

namespace {

// A number no tables had before: what keeps the handles of decoders to the tables and the state
// they were filled from.
uint64_t NewEpoch() {
    // The counter is atomic and shared by every table, so two tables never get the same epoch.
    // Because it is pre-incremented, the first value returned is 1.
    static std::atomic<uint64_t> epochs{0};
    return ++epochs;
}

} // namespace

// ---- a region's values ----------------------------------------------------------------------

cqlmzyvRegionTables& cqlmzyvWaveFormAnalysisResultRegion::Tables() const {
    // A spare region carries the tables' own address (see MarkSpare); any other region is resolved
    // through OfPage.
    return IsSpare() ? cqlmzyvRegionTables::OfSpare(*this) : cqlmzyvRegionTables::OfPage(*this);
}

double cqlmzyvWaveFormAnalysisResultRegion::StartTime() const {
    cqlmzyvRegionTables& t = Tables();
    // Here m_look is an index into m_looks, and the time is derived from this region's sample
    // number and the look's offset.
    if (m_look < kWhole) {
        const cqlmzyvRegionTables::Look& look = t.m_looks[m_look];
        return cqlmzyvRegionTables::LookTime(look, m_sample, look.startOffset);
    }
    const cqlmzyvRegionTables::Whole& w = t.WholeOf(*this);
    // A spare whole keeps its start in m_spare, not in the Whole record.
    if (w.flags & cqlmzyvRegionTables::Whole::kSpare)
        return t.m_spare.start;
    return w.start;
}

double cqlmzyvWaveFormAnalysisResultRegion::EndTime() const {
    cqlmzyvRegionTables& t = Tables();
    if (m_look < kWhole) {
        const cqlmzyvRegionTables::Look& look = t.m_looks[m_look];
        return cqlmzyvRegionTables::LookTime(look, m_sample, look.endOffset);
    }
    return t.WholeEnd(t.WholeOf(*this));
}

float cqlmzyvWaveFormAnalysisResultRegion::BandLow() const {
    cqlmzyvRegionTables& t = Tables();
    // The band is packed with the low edge's float bits in the upper 32 bits and the high edge's
    // in the lower 32, as SetSlow builds it.
    if (m_look < kWhole)
        return cqlmzyvRegionTables::FloatOf(uint32_t(t.m_looks[m_look].band >> 32));
    return t.WholeBandLow(t.WholeOf(*this));
}

float cqlmzyvWaveFormAnalysisResultRegion::BandHigh() const {
    cqlmzyvRegionTables& t = Tables();
    if (m_look < kWhole)
        return cqlmzyvRegionTables::FloatOf(uint32_t(t.m_looks[m_look].band));
    return t.WholeBandHigh(t.WholeOf(*this));
}

int cqlmzyvWaveFormAnalysisResultRegion::Colour() const {
    cqlmzyvRegionTables& t = Tables();
    if (m_look < kWhole)
        return t.m_looks[m_look].colour;
    return t.WholeColour(t.WholeOf(*this));
}

const char* cqlmzyvWaveFormAnalysisResultRegion::Label() const {
    cqlmzyvRegionTables& t = Tables();
    if (m_look < kWhole)
        return t.LabelText(t.m_looks[m_look].label);
    return t.WholeLabel(t.WholeOf(*this));
}

void cqlmzyvWaveFormAnalysisResultRegion::SetColour(int colour) {
    cqlmzyvRegionTables& t = Tables();
    if (m_look < kWhole) {
        // A look is shared by every region that uses it, so it is changed on a copy and the region
        // is re-pointed by UseLook. Editing m_looks in place would recolour all of those regions.
        cqlmzyvRegionTables::Look look = t.m_looks[m_look];
        look.colour = colour;
        t.UseLook(*this, look);
        return;
    }
    t.WholeSetColour(t.WholeOf(*this), colour);
}

void cqlmzyvWaveFormAnalysisResultRegion::SetEndTime(double end) {
    cqlmzyvRegionTables& t = Tables();
    if (m_look < kWhole) {
        cqlmzyvRegionTables::Look look = t.m_looks[m_look];
        // The new end offset is measured from the sample's own time, not from the start, matching
        // how LookTime adds an offset.
        const double time = cqlmzyvRegionTables::LookTime(look, m_sample, 0);
        look.endOffset = end - time;
        // Rounding can keep the offset from giving the end back exactly. In that case the region
        // becomes whole from its unchanged look, and the end is then set on the Whole.
        if (cqlmzyvRegionTables::Bits(cqlmzyvRegionTables::LookTime(look, m_sample, look.endOffset)) ==
            cqlmzyvRegionTables::Bits(end)) {
            t.UseLook(*this, look);
            return;
        }
        t.MakeWhole(*this, t.m_looks[m_look]);
    }
    t.WholeSetEnd(t.WholeOf(*this), end);
}

void cqlmzyvWaveFormAnalysisResultRegion::SetLabel(const char* text) {
    cqlmzyvRegionTables& t = Tables();
    if (m_look < kWhole) {
        // The common case, a region of a look taking a label the tables can number: the label's
        // bytes are read before anything changes, so no copy is needed.
        const uint16_t n = text == nullptr ? 0 : t.LabelNumber(std::string_view(text));
        // kFull means the label table is full, so the label cannot go into a look.
        if (n != cqlmzyvRegionTables::kFull) {
            cqlmzyvRegionTables::Look look = t.m_looks[m_look];
            look.label = n;
            t.UseLook(*this, look);
            return;
        }
    }
    // The text may lie in this region's own label: it is copied before anything changes.
    SetLabelText(text != nullptr ? std::string(text) : std::string(), text != nullptr);
}

void cqlmzyvWaveFormAnalysisResultRegion::SetLabelFromWide(const char16_t* text) {
    if (m_look < kWhole) {
        cqlmzyvRegionTables& t = Tables();
        // On this path the label is numbered straight from the wide text, without first building a
        // narrow copy.
        const uint16_t n = t.WideNumber(text);
        if (n != cqlmzyvRegionTables::kFull) {
            cqlmzyvRegionTables::Look look = t.m_looks[m_look];
            look.label = n;
            t.UseLook(*this, look);
            return;
        }
    }
    std::string narrow;
    for (std::size_t k = 0; text != nullptr && text[k] != 0; k++)
        narrow += char(text[k] & 0xFF);
    SetLabelText(narrow, text != nullptr);
}

// The long way of both label setters: a label the tables cannot number makes the region whole.
void cqlmzyvWaveFormAnalysisResultRegion::SetLabelText(const std::string& text, bool hasLabel) {
    cqlmzyvRegionTables& t = Tables();
    // With hasLabel false the number is 0, meaning no label.
    const uint16_t n = t.LabelNumber(text, hasLabel);
    if (m_look < kWhole) {
        if (n != cqlmzyvRegionTables::kFull) {
            cqlmzyvRegionTables::Look look = t.m_looks[m_look];
            look.label = n;
            t.UseLook(*this, look);
            return;
        }
        // The region becomes whole with its look's current values. WholeSetLabelNumber then stores
        // the number, or, for kFull, moves the text into an Exception.
        t.MakeWhole(*this, t.m_looks[m_look]);
    }
    t.WholeSetLabelNumber(t.WholeOf(*this), n, text, hasLabel);
}

// ---- the tables -----------------------------------------------------------------------------

cqlmzyvRegionTables::cqlmzyvRegionTables() : m_self(this) {
    // One-character labels need no table entry: number 1 + byte points to m_oneCharLabels[byte], a
    // NUL-terminated one-byte string.
    for (int c = 0; c < 256; c++) {
        m_oneCharLabels[c][0] = char(c);
        m_oneCharLabels[c][1] = 0;
    }
    Clear();
    // All values of the spare whole are read from m_spare, because its flags carry kSpare.
    m_spareWhole = Whole{0, 0, 0, 0, 0, Whole::kSpare};
    MarkSpare(m_spareRegion);
}

void cqlmzyvRegionTables::MarkSpare(Region& r) const {
    static_assert(sizeof(uintptr_t) == 8 && sizeof(Region::m_sample) == 4 && sizeof(Region::m_look) == 4,
                  "the address is split over the record's two 32-bit fields");
    // The address is split across the record: the low 32 bits go in m_sample, and the high 32 bits
    // go in m_look together with the kSpare bits. The kSpare bits must therefore be clear in the
    // address's high half. OfSpare joins the halves back.
    const uintptr_t address = reinterpret_cast<uintptr_t>(this);
    assert((uint32_t(address >> 32) & Region::kSpare) == 0);
    r.m_sample = uint32_t(address);
    r.m_look = Region::kSpare | uint32_t(address >> 32);
    assert(&OfSpare(r) == this);
}

void cqlmzyvRegionTables::SetSampleGrid(double interval, double origin) {
    const double before = m_interval, beforeOrigin = m_origin;
    // The interval must be positive and finite, and so must its reciprocal; a tiny interval whose
    // reciprocal overflows is rejected. Any rejected grid becomes interval 0, where FindSample
    // always fails and regions are kept whole.
    if (interval > 0 && std::isfinite(interval) && std::isfinite(1.0 / interval)) {
        m_interval = interval;
        m_inverseInterval = 1.0 / interval;
        // A non-finite origin falls back to 0.
        m_origin = std::isfinite(origin) ? origin : 0;
    } else {
        m_interval = m_inverseInterval = m_origin = 0;
    }
    // The cache holds looks of the interval it was filled at.
    if (Bits(before) != Bits(m_interval) || Bits(beforeOrigin) != Bits(m_origin))
        ForgetLooks();
}

void cqlmzyvRegionTables::ForgetLooks() {
    // The handles of decoders hold looks of this grid too: a new epoch leaves them all behind.
    m_epoch = NewEpoch();
    // Every cache way is reset to look number 0, which is never given to a region.
    const CachedLook none{0, std::nan(""), std::nan(""), std::nan(""), 0, 0, kFull};
    for (LookWays& c : m_lookCache)
        c.way[0] = c.way[1] = none;
}

void cqlmzyvRegionTables::Clear() {
    // Look 0 matches nothing: its label number is none that a region can have.
    m_looks.assign(1, Look{std::nan(""), 0, 0, 0, 0, kFull, 0});
    m_looks.shrink_to_fit();
    // The slot count is a power of two, because lookups use size − 1 as a mask.
    m_lookSlots.assign(1024, 0);
    ForgetLooks();
    m_offsetCount = 0;
    // With pages filled at −1, the served count is negative and clamps to 0, so only kFreeLooks
    // looks are allowed until pages are counted.
    m_pagesFilled = -1;
    m_wholes.clear();
    m_wholeCount = 0;

    // The label slots keep the size the labels of the decode before grew them to: a decode
    // like the last one places its labels without growing them again.
    m_labelSlots.assign(std::max<std::size_t>(m_labelSlots.size(), 1024), LabelSlot{});
    m_labelEpoch = NewEpoch(); // the label numbers decoders keep are given up
    for (LabelMemo& m : m_labelMemo)
        m = LabelMemo{{0, 0, 0}, ~0u, 0};
    m_labels.clear();
    m_widthNumbers.clear();
    m_widths.clear();
    m_bandNumbers.clear();
    m_bands.clear();
    m_colours.clear();
    m_exceptions.clear();
    m_exceptions.shrink_to_fit();
    // Both values remembered last are real entries, so that no value can match them falsely.
    m_recentWidths = Recent{{1, 1}, {kFull, kFull}};
    m_recentWidths.Push(Bits(0.0), WidthNumber(0, 0));
    m_recentBands = Recent{{1, 1}, {kFull, kFull}};
    m_recentBands.Push(0, BandNumber(0, 0));
    m_recentColours = Recent{{1, 1}, {kFull, kFull}};
    m_recentColours.Push(0, ColourNumber(0));
}

// ---- looks ----------------------------------------------------------------------------------

void cqlmzyvRegionTables::SetSlow(Region& r, const char16_t* label, uint16_t labelNumber, int colour,
                                  double start, double end, float bandLow, float bandHigh) {
    // This is the general setter. A region gets a look only if its label is numbered, a sample and
    // offset reproduce its start, the end offset reproduces its end bit for bit, and the look
    // table has room. Anything else goes to a new Whole.
    uint32_t sample;
    double offset;
    if (labelNumber != kFull && FindSample(start, end, sample, offset)) {
        Look look{m_interval, offset,      0,       uint64_t(Bits(bandLow)) << 32 | Bits(bandHigh),
                  colour,     labelNumber, m_origin};
        // The end offset is measured from the sample's time, so start and end are both sample time
        // plus an offset.
        look.endOffset = end - LookTime(look, sample, 0);
        if (Bits(LookTime(look, sample, look.endOffset)) == Bits(end)) {
            const uint32_t n = LookNumber(look);
            // A look number of 0 means LookNumber refused to add another look.
            if (n != 0) {
                Remember(look, n);
                r.m_sample = sample;
                r.m_look = n;
                return;
            }
        }
    }
    SetWhole(NewWhole(r), label, labelNumber, colour, start, end, bandLow, bandHigh);
}

void cqlmzyvRegionTables::SetAndKeep(cqlmzyvRegionLooks& looks, Region& r, const char16_t* label, int colour,
                                     double start, double end, float bandLow, float bandHigh) {
    Set(r, label, colour, start, end, bandLow, bandHigh);
    // Look numbers held under an older epoch may belong to cleared tables, so every way of the
    // handle is emptied.
    if (looks.m_epoch != m_epoch) {
        for (cqlmzyvRegionLooks::Way& w : looks.m_way)
            w.label = cqlmzyvRegionLooks::kEmpty;
        looks.m_epoch = m_epoch;
    }
    // Only a look of a one-character label on the tables' grid: the handle's test is made there.
    if (r.m_look >= Region::kWhole || label == nullptr || (label[0] & 0xFF) == 0 || label[1] != 0 ||
        m_interval == 0)
        return;
    const Look& look = m_looks[r.m_look];
    if (Bits(look.interval) != Bits(m_interval) || Bits(look.origin) != Bits(m_origin))
        return;
    // The start on the grid's zero (origin + start offset) is stored ready-made for the handle.
    looks.m_way[cqlmzyvRegionLooks::WayOf(label[0], colour)] = cqlmzyvRegionLooks::Way{
        look.band, m_origin + look.startOffset, look.startOffset, look.endOffset, look.colour, r.m_look,
        label[0]};
}

[[gnu::always_inline]] inline void cqlmzyvRegionTables::Keep(cqlmzyvRegionLook& look, uint32_t n) {
    const Look& l = m_looks[n];
    // The epoch is copied along, so a later ForgetLooks or Clear makes this handle stale.
    look.m_epoch = m_epoch;
    look.m_band = l.band;
    look.m_startFromZero = m_origin + l.startOffset;
    look.m_startOffset = l.startOffset;
    look.m_endOffset = l.endOffset;
    look.m_colour = l.colour;
    look.m_look = n;
}

// Only a look of the handle's label (number label) on the tables' grid: the handle's test is
// made there.
[[gnu::always_inline]] inline void cqlmzyvRegionTables::KeepOnGrid(cqlmzyvRegionLook& look, const Region& r,
                                                                   uint32_t label) {
    if (r.m_look >= Region::kWhole || m_interval == 0)
        return;
    const Look& l = m_looks[r.m_look];
    if (Bits(l.interval) != Bits(m_interval) || Bits(l.origin) != Bits(m_origin) || l.label != label)
        return;
    Keep(look, r.m_look);
}

void cqlmzyvRegionTables::SetAndKeep(cqlmzyvRegionLook& look, Region& r, int colour, double start, double end,
                                     float bandLow, float bandHigh) {
    Set(r, look.m_label, colour, start, end, bandLow, bandHigh);
    // 1 + the first character is the number LabelNumber gives a one-character label, so the handle
    // is kept only when the region took that label.
    KeepOnGrid(look, r, 1u + look.m_label[0]);
}

void cqlmzyvRegionTables::SetAndKeep(cqlmzyvRegionLabelLook& look, Region& r, int colour, double start,
                                     double end, float bandLow, float bandHigh) {
    const uint16_t label = WideNumber(look.m_text);
    SetNumbered(r, look.m_text, label, colour, start, end, bandLow, bandHigh);
    KeepOnGrid(look, r, label);
}

bool cqlmzyvRegionTables::FindSample(double start, double end, uint32_t& sample, double& offset) {
    if (m_interval == 0)
        return false;
    for (int k = 0; k < m_offsetCount; k++) {
        // The offsets form a move-to-front list: rotate brings the one found to the front, so the
        // most recently matched offset is tried first.
        if (SampleOf(start, m_offsets[k], sample)) {
            offset = m_offsets[k];
            std::rotate(m_offsets, m_offsets + k, m_offsets + k + 1);
            return true;
        }
    }
    // A new offset: from the sample nearest the middle of the region (a bit's region is centred
    // on the sample it was taken at), else the one nearest its start.
    const double guesses[2] = {end > start ? start + (end - start) * 0.5 : start, start};
    for (double guess : guesses) {
        const double x = (guess - m_origin) * m_inverseInterval;
        // The negated test also rejects NaN and keeps the rounded value within uint32_t.
        if (!(x >= 0 && x < 4294967294.0))
            continue;
        const uint32_t n = uint32_t(x + 0.5);
        double t = double(n) * m_interval;
        if (m_origin != 0)
            t = m_origin + t;
        const double o = start - t;
        // The offset is accepted only if the sample time plus the offset gives the start back
        // exactly.
        if (Bits(t + o) != Bits(start))
            continue;
        // Once the list holds kOffsets entries, the shift drops the last, least recently used
        // offset.
        if (m_offsetCount < kOffsets)
            m_offsetCount++;
        std::copy_backward(m_offsets, m_offsets + m_offsetCount - 1, m_offsets + m_offsetCount);
        m_offsets[0] = o;
        sample = n;
        offset = o;
        return true;
    }
    return false;
}

uint64_t cqlmzyvRegionTables::LookHash(const Look& look) {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (uint64_t w : {Bits(look.interval), Bits(look.origin), Bits(look.startOffset), Bits(look.endOffset),
                       look.band, uint64_t(uint32_t(look.colour)) << 16 | look.label}) {
        h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    return h;
}

uint32_t cqlmzyvRegionTables::LookNumber(const Look& look) {
    const auto same = [](const Look& a, const Look& b) {
        return Bits(a.interval) == Bits(b.interval) && Bits(a.origin) == Bits(b.origin) &&
               Bits(a.startOffset) == Bits(b.startOffset) && Bits(a.endOffset) == Bits(b.endOffset) &&
               a.band == b.band && a.colour == b.colour && a.label == b.label;
    };
    // The table uses open addressing with linear probing; slot value 0 marks an empty slot.
    std::size_t mask = m_lookSlots.size() - 1;
    std::size_t at = std::size_t(LookHash(look)) & mask;
    for (; m_lookSlots[at] != 0; at = (at + 1) & mask)
        if (same(m_looks[m_lookSlots[at]], look))
            return m_lookSlots[at];
    // A look costs more than the regions it would spare keeping whole when it serves fewer
    // than four or so: beyond a first few, there may be one for each eight regions in the pages
    // filled that are not kept whole.
    const int64_t served = int64_t(m_pagesFilled) * RegionsPerPage - int64_t(m_wholeCount);
    // If S regions in the filled pages are not kept whole, at most kFreeLooks + S/8 looks are
    // allowed, and never more than kMaxLooks. Past either limit, 0 is returned and the caller
    // keeps the region whole.
    if (m_looks.size() > kMaxLooks ||
        m_looks.size() > kFreeLooks + std::size_t(std::max<int64_t>(served, 0) / 8))
        return 0;
    const uint32_t n = uint32_t(m_looks.size());
    m_looks.push_back(look);
    m_lookSlots[at] = n;
    // The slot table is kept at most half full; when it grows, every look from 1 up is placed
    // again under the new mask.
    if (2 * m_looks.size() > m_lookSlots.size()) {
        // Twice the slots, the looks placed again.
        m_lookSlots.assign(2 * m_lookSlots.size(), 0);
        mask = m_lookSlots.size() - 1;
        for (uint32_t k = 1; k < m_looks.size(); k++) {
            std::size_t to = std::size_t(LookHash(m_looks[k])) & mask;
            while (m_lookSlots[to] != 0)
                to = (to + 1) & mask;
            m_lookSlots[to] = k;
        }
    }
    return n;
}

void cqlmzyvRegionTables::Remember(const Look& look, uint32_t n) {
    // Only looks of the tables' interval: the cache tests a region at that interval.
    if (Bits(look.interval) != Bits(m_interval) || Bits(look.origin) != Bits(m_origin) || m_interval == 0)
        return;
    LookWays& cache = m_lookCache[CacheIndex(look.label, look.colour, look.band)];
    // Way 0 holds the newest look and way 1 the one before it. Meeting the newest again changes
    // nothing.
    if (cache.way[0].look != n) {
        cache.way[1] = cache.way[0];
        cache.way[0] = CachedLook{
            look.band, m_origin + look.startOffset, look.startOffset, look.endOffset, look.colour, n,
            look.label};
    }
}

void cqlmzyvRegionTables::UseLook(Region& r, const Look& look) {
    // A look met lately is taken from the cache; any other from the table, and remembered.
    if (Bits(look.interval) == Bits(m_interval) && Bits(look.origin) == Bits(m_origin)) {
        const LookWays& cache = m_lookCache[CacheIndex(look.label, look.colour, look.band)];
        for (const CachedLook& c : cache.way) {
            // Interval and origin were already checked, so the remaining fields decide whether
            // this is the same look.
            if (c.band == look.band && c.colour == look.colour && c.label == look.label &&
                Bits(c.startOffset) == Bits(look.startOffset) && Bits(c.endOffset) == Bits(look.endOffset)) {
                r.m_look = c.look;
                return;
            }
        }
    }
    const uint32_t n = LookNumber(look);
    if (n != 0)
        Remember(look, n);
    if (n != 0)
        r.m_look = n;
    else // no room for another look: the region is kept whole with the values of this one
        MakeWhole(r, look);
}

cqlmzyvRegionTables::Whole& cqlmzyvRegionTables::MakeWhole(Region& r, Look look) {
    // The sample is read first because NewWhole overwrites the region's fields.
    const uint32_t sample = r.m_sample;
    Whole& w = NewWhole(r);
    w.flags = 0;
    w.start = LookTime(look, sample, look.startOffset);
    const double end = LookTime(look, sample, look.endOffset);
    const float low = FloatOf(uint32_t(look.band >> 32)), high = FloatOf(uint32_t(look.band));
    w.label = look.label;
    w.width = WidthNumber(w.start, end);
    w.band = BandNumber(low, high);
    w.colour = ColourNumber(look.colour);
    // If width, band or colour cannot be numbered, all values go into an Exception. The label is
    // saved first because the Whole's numbers are zeroed before MakeException copies from them.
    if (w.width == kFull || w.band == kFull || w.colour == kFullColour) {
        const uint16_t label = look.label;
        w.label = w.width = w.band = w.colour = 0;
        Exception& e = MakeException(w);
        e.end = end;
        e.bandLow = low;
        e.bandHigh = high;
        e.colour = look.colour;
        e.hasLabel = LabelBytes(label, e.label);
    }
    return w;
}

// ---- whole regions --------------------------------------------------------------------------

cqlmzyvRegionTables::Whole& cqlmzyvRegionTables::NewWhole(Region& r) {
    if (m_wholeCount >= kMaxWholes) {
        // Beyond a thousand million regions kept whole: the region shares the spare one's values.
        r.m_sample = m_spareRegion.m_sample;
        r.m_look = m_spareRegion.m_look;
        return m_spareWhole;
    }
    const uint32_t n = m_wholeCount++;
    // Records are numbered one by one, so a new chunk is needed exactly when the chunk index
    // reaches the number of chunks.
    const std::size_t chunk = n >> kWholeChunkBits;
    // A chunk is left as it comes (its pages untouched until its records are used): each record is
    // cleared when it is taken.
    if (chunk == m_wholes.size())
        m_wholes.push_back(std::make_unique_for_overwrite<Whole[]>(std::size_t(1) << kWholeChunkBits));
    // m_sample is left unchanged; only m_look now names the Whole.
    r.m_look = Region::kWhole | n;
    Whole& w = m_wholes[chunk][n & ((1u << kWholeChunkBits) - 1)];
    w = Whole{};
    return w;
}

cqlmzyvRegionTables::Whole& cqlmzyvRegionTables::WholeOf(const Region& r) {
    // Every kSpare bit must be set, as MarkSpare sets them.
    if ((r.m_look & Region::kSpare) == Region::kSpare)
        return m_spareWhole;
    const uint32_t n = r.m_look & ~Region::kWhole;
    // An index past the count, as in a region set before Clear reset the count, reads the spare
    // whole.
    if (n >= m_wholeCount)
        return m_spareWhole;
    return m_wholes[n >> kWholeChunkBits][n & ((1u << kWholeChunkBits) - 1)];
}

void cqlmzyvRegionTables::SetWhole(Whole& w, const char16_t* label, uint16_t labelNumber, int colour,
                                   double start, double end, float bandLow, float bandHigh) {
    // Only the kSpare flag survives, so a reused record drops any old exception flag.
    w.flags &= Whole::kSpare;
    w.start = start;
    const uint16_t width = WidthNumber(start, end);
    const uint16_t band = BandNumber(bandLow, bandHigh);
    const uint8_t colour8 = ColourNumber(colour);
    if (!(w.flags & Whole::kSpare) && labelNumber != kFull && width != kFull && band != kFull &&
        colour8 != kFullColour) {
        w.label = labelNumber;
        w.width = width;
        w.band = band;
        w.colour = colour8;
        return;
    }
    Exception* e;
    if (w.flags & Whole::kSpare) {
        e = &m_spare;
        e->start = start;
    } else {
        const uint32_t n = uint32_t(m_exceptions.size());
        m_exceptions.emplace_back();
        e = &m_exceptions.back();
        w.flags = Whole::kException;
        // The exception index is split with its low 16 bits in label and its high 16 bits in
        // width. For example, 70000 is stored as label 4464 and width 1.
        w.label = uint16_t(n);
        w.width = uint16_t(n >> 16);
    }
    e->end = end;
    e->bandLow = bandLow;
    e->bandHigh = bandHigh;
    e->colour = colour;
    // A numbered label's bytes come from the tables; otherwise the wide text is narrowed to the
    // low byte of each character.
    if (labelNumber != kFull) { // the text of the number: the label narrowed
        e->hasLabel = LabelBytes(labelNumber, e->label);
        return;
    }
    e->hasLabel = label != nullptr;
    e->label.clear();
    for (std::size_t k = 0; label != nullptr && label[k] != 0; k++)
        e->label += char(label[k] & 0xFF);
}

double cqlmzyvRegionTables::WholeEnd(Whole& w) {
    if (w.flags & (Whole::kException | Whole::kSpare))
        return ExceptionOf(w).end;
    // A plain whole keeps only its start; the end is the start plus the interned width.
    return w.start + m_widths[w.width];
}

float cqlmzyvRegionTables::WholeBandLow(Whole& w) {
    if (w.flags & (Whole::kException | Whole::kSpare))
        return ExceptionOf(w).bandLow;
    return m_bands[2 * std::size_t(w.band)];
}

float cqlmzyvRegionTables::WholeBandHigh(Whole& w) {
    if (w.flags & (Whole::kException | Whole::kSpare))
        return ExceptionOf(w).bandHigh;
    return m_bands[2 * std::size_t(w.band) + 1];
}

int cqlmzyvRegionTables::WholeColour(Whole& w) {
    if (w.flags & (Whole::kException | Whole::kSpare))
        return ExceptionOf(w).colour;
    return m_colours[w.colour];
}

const char* cqlmzyvRegionTables::WholeLabel(Whole& w) {
    if (w.flags & (Whole::kException | Whole::kSpare)) {
        const Exception& e = ExceptionOf(w);
        return e.hasLabel ? e.label.c_str() : nullptr;
    }
    return LabelText(w.label);
}

void cqlmzyvRegionTables::WholeSetColour(Whole& w, int colour) {
    if (!(w.flags & (Whole::kException | Whole::kSpare))) {
        const uint8_t n = ColourNumber(colour);
        if (n != kFullColour) {
            w.colour = n;
            return;
        }
    }
    // A colour that cannot be numbered turns the whole into an exception. MakeException copies the
    // current values first, so the other values are kept.
    MakeException(w).colour = colour;
}

void cqlmzyvRegionTables::WholeSetEnd(Whole& w, double end) {
    if (!(w.flags & (Whole::kException | Whole::kSpare))) {
        const uint16_t n = WidthNumber(w.start, end);
        if (n != kFull) {
            w.width = n;
            return;
        }
    }
    MakeException(w).end = end;
}

void cqlmzyvRegionTables::WholeSetLabelNumber(Whole& w, uint16_t number, const std::string& text,
                                              bool hasLabel) {
    if (!(w.flags & (Whole::kException | Whole::kSpare)) && number != kFull) {
        w.label = number;
        return;
    }
    Exception& e = MakeException(w);
    e.hasLabel = hasLabel;
    e.label = text;
}

uint16_t cqlmzyvRegionTables::LabelNumber(const std::string& text, bool hasLabel) {
    return hasLabel ? LabelNumber(std::string_view(text)) : 0;
}

uint16_t cqlmzyvRegionTables::LabelNumber(std::string_view text) {
    // A single non-NUL byte gives 1 + byte, for example "A" (0x41) gives 66. An empty text or a
    // lone NUL goes to the table.
    if (text.size() == 1 && text[0] != 0)
        return uint16_t(1 + static_cast<unsigned char>(text[0]));
    return TableLabelNumber(text);
}

// ---- labels, widths, bands, colours ---------------------------------------------------------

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
    // The tail of fewer than eight bytes is copied into a zeroed word.
    std::memcpy(&w, text.data() + k, text.size() - k);
    h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 29);
}

uint32_t cqlmzyvRegionTables::ShortLabelHash(const uint64_t (&word)[ShortLabel / 8], unsigned length) {
    // The words are mixed side by side, not one after the other.
    uint64_t h = word[0] * 0x9E3779B97F4A7C15ull ^ word[1] * 0xFF51AFD7ED558CCDull ^
                 word[2] * 0xC4CEB9FE1A85EC53ull ^ length;
    h = (h ^ h >> 32) * 0xD6E8FEB86659FD93ull;
    return uint32_t(h ^ h >> 32);
}

uint16_t cqlmzyvRegionTables::WideLabelNumber(const char16_t* text) {
    // Narrowed into bytes four characters a round.
    char bytes[ShortLabel] = {};
    unsigned n = 0;
    // The result n is the label's length, capped at ShortLabel; each character keeps only its low
    // byte.
    for (; n < unsigned(ShortLabel); n += 4) {
        if (text[n] == 0)
            break;
        bytes[n] = char(text[n]);
        if (text[n + 1] == 0) {
            n += 1;
            break;
        }
        bytes[n + 1] = char(text[n + 1]);
        if (text[n + 2] == 0) {
            n += 2;
            break;
        }
        bytes[n + 2] = char(text[n + 2]);
        if (text[n + 3] == 0) {
            n += 3;
            break;
        }
        bytes[n + 3] = char(text[n + 3]);
    }
    uint64_t word[ShortLabel / 8];
    std::memcpy(word, bytes, sizeof word);
    // Exactly ShortLabel characters were read and more follow, so the label does not fit the word
    // form.
    if (n == unsigned(ShortLabel) && text[n] != 0) {
        // A long label: narrowed whole.
        std::size_t length = n;
        while (text[length] != 0)
            length++;
        m_scratch.resize(length);
        for (std::size_t k = 0; k < length; k++)
            m_scratch[k] = char(text[k] & 0xFF);
        return TableLabelNumber(m_scratch);
    }
    // The memo is indexed by the text's address. A hit also needs the same bytes and length, so a
    // reused buffer holding new text misses.
    LabelMemo& m = m_labelMemo[(uintptr_t(text) >> 3 ^ uintptr_t(text) >> 9) & (kLabelMemo - 1)];
    if (m.length == n && m.word[0] == word[0] && m.word[1] == word[1] && m.word[2] == word[2])
        return m.number;
    const uint16_t number = ShortLabelNumber(word, n);
    // kFull is not memoised, so a later call tries again.
    if (number != kFull)
        m = LabelMemo{{word[0], word[1], word[2]}, n, number};
    return number;
}

uint16_t cqlmzyvRegionTables::TableLabelNumber(std::string_view text) {
    // Short texts use the same word form as WideLabelNumber, so a label gets the same number
    // whether it arrives narrow or wide.
    if (text.size() <= std::size_t(ShortLabel)) {
        uint64_t word[ShortLabel / 8] = {0, 0, 0};
        std::memcpy(word, text.data(), text.size());
        return ShortLabelNumber(word, unsigned(text.size()));
    }
    const uint32_t hash = uint32_t(LabelHash(text));
    const std::size_t mask = m_labelSlots.size() - 1;
    std::size_t at = hash & mask;
    for (;; at = (at + 1) & mask) {
        const LabelSlot& slot = m_labelSlots[at];
        if (slot.number == 0)
            break;
        // A length of ShortLabel + 1 marks the slot of a long label, keeping long and short labels
        // apart.
        if (slot.hash == hash && slot.length == ShortLabel + 1 &&
            m_labels[slot.number - kFirstTableLabel] == text)
            return slot.number;
    }
    if (int(m_labels.size()) >= kMaxTableLabels)
        return kFull;
    // Table numbers start at kFirstTableLabel, above the one-character numbers, and index m_labels
    // from there.
    const uint16_t n = uint16_t(kFirstTableLabel + m_labels.size());
    m_labels.emplace_back(text);
    PlaceLabel(LabelSlot{hash, n, uint8_t(ShortLabel + 1), 0, {0, 0, 0}});
    return n;
}

uint16_t cqlmzyvRegionTables::ShortLabelNumber(const uint64_t (&word)[ShortLabel / 8], unsigned length) {
    const uint32_t hash = ShortLabelHash(word, length);
    const std::size_t mask = m_labelSlots.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const LabelSlot& slot = m_labelSlots[at];
        if (slot.number == 0)
            break;
        if (slot.hash == hash && slot.length == length && slot.word[0] == word[0] &&
            slot.word[1] == word[1] && slot.word[2] == word[2])
            return slot.number;
    }
    if (int(m_labels.size()) >= kMaxTableLabels)
        return kFull;
    const uint16_t n = uint16_t(kFirstTableLabel + m_labels.size());
    char text[ShortLabel];
    std::memcpy(text, word, sizeof text);
    // The string is built with an explicit length, so any NUL bytes inside the label are kept.
    m_labels.emplace_back(text, length);
    PlaceLabel(LabelSlot{hash, n, uint8_t(length), 0, {word[0], word[1], word[2]}});
    return n;
}

void cqlmzyvRegionTables::PlaceLabel(const LabelSlot& slot) {
    std::size_t mask = m_labelSlots.size() - 1;
    std::size_t at = slot.hash & mask;
    while (m_labelSlots[at].number != 0)
        at = (at + 1) & mask;
    m_labelSlots[at] = slot;
    // Long and short labels both count toward the load; the slot table doubles once it is more
    // than half full.
    if (2 * m_labels.size() > m_labelSlots.size()) {
        // Twice the slots, the labels placed again.
        Table<LabelSlot> old(2 * m_labelSlots.size(), LabelSlot{});
        old.swap(m_labelSlots);
        mask = m_labelSlots.size() - 1;
        for (const LabelSlot& s : old) {
            if (s.number == 0)
                continue;
            std::size_t to = s.hash & mask;
            while (m_labelSlots[to].number != 0)
                to = (to + 1) & mask;
            m_labelSlots[to] = s;
        }
    }
}

bool cqlmzyvRegionTables::LabelBytes(uint16_t number, std::string& text) const {
    text.clear();
    if (number >= kFirstTableLabel)
        text = m_labels[number - kFirstTableLabel]; // with any NUL it holds
    else if (number != 0)
        text.assign(1, m_oneCharLabels[number - 1][0]);
    // False is returned only for number 0, which means no label; an empty label still returns
    // true.
    return number != 0;
}

const char16_t* cqlmzyvRegionTables::WideText(NumberedLabel label, std::u16string& scratch) const {
    std::string bytes;
    if (!LabelBytes(label.number, bytes))
        return nullptr;
    // A NUL byte becomes a character whose low byte is NUL, so that the text narrows back whole.
    scratch.clear();
    for (char c : bytes)
        scratch += c == 0 ? char16_t(0x100) : char16_t(static_cast<unsigned char>(c));
    return scratch.c_str();
}

void cqlmzyvRegionTables::Renew(cqlmzyvRegionLabels& labels) const {
    const std::size_t n = std::size_t(labels.m_mask) + 1;
    if (!labels.m_entries)
        labels.m_entries = std::make_unique<cqlmzyvRegionLabels::Entry[]>(n);
    // Clearing every entry and stamping the current label epoch discards label numbers from before
    // a Clear.
    std::fill(labels.m_entries.get(), labels.m_entries.get() + n, cqlmzyvRegionLabels::Entry{0, 0});
    labels.m_epoch = m_labelEpoch;
}

const char* cqlmzyvRegionTables::LabelText(uint16_t number) const {
    if (number == 0)
        return nullptr;
    if (number < kFirstTableLabel)
        return m_oneCharLabels[number - 1];
    return m_labels[number - kFirstTableLabel].c_str();
}

uint16_t cqlmzyvRegionTables::WidthNumber(double start, double end) {
    const double w = end - start;
    // Only a width that gives the end back exactly can stand for it.
    if (Bits(start + w) != Bits(end))
        return kFull;
    const uint64_t bits = Bits(w);
    uint16_t n = m_recentWidths.Find(bits);
    if (n != kFull)
        return n;
    // Only a number the interning gave, not kFull, goes into the recent pair.
    n = Intern(m_widthNumbers, bits, m_widths.size(), [&] { m_widths.push_back(w); });
    if (n != kFull)
        m_recentWidths.Push(bits, n);
    return n;
}

uint16_t cqlmzyvRegionTables::BandNumber(float low, float high) {
    // The low edge goes in the high half of the key, the same packing looks use for band.
    const uint64_t key = uint64_t(Bits(low)) << 32 | Bits(high);
    uint16_t n = m_recentBands.Find(key);
    if (n != kFull)
        return n;
    n = Intern(m_bandNumbers, key, m_bands.size() / 2, [&] {
        m_bands.push_back(low);
        m_bands.push_back(high);
    });
    if (n != kFull)
        m_recentBands.Push(key, n);
    return n;
}

uint8_t cqlmzyvRegionTables::ColourNumber(int colour) {
    const uint16_t recent = m_recentColours.Find(uint32_t(colour));
    if (recent != kFull)
        return uint8_t(recent);
    // Colours are few: the table is searched.
    auto at = std::find(m_colours.begin(), m_colours.end(), colour);
    if (at == m_colours.end()) {
        // kFullColour is both the failure marker and the limit, so colours are numbered 0 to
        // kFullColour − 1.
        if (m_colours.size() >= kFullColour)
            return kFullColour;
        at = m_colours.insert(m_colours.end(), colour);
    }
    const uint8_t n = uint8_t(at - m_colours.begin());
    m_recentColours.Push(uint32_t(colour), n);
    return n;
}

cqlmzyvRegionTables::Exception& cqlmzyvRegionTables::ExceptionOf(const Whole& w) {
    if (w.flags & Whole::kSpare)
        return m_spare;
    return m_exceptions[w.ExceptionIndex()];
}

cqlmzyvRegionTables::Exception& cqlmzyvRegionTables::MakeException(Whole& w) {
    if (w.flags & (Whole::kException | Whole::kSpare))
        return ExceptionOf(w);
    // The current values are read before the flags and fields change. After the change, label and
    // width hold the exception index, and the getters would read the exception instead.
    Exception e;
    e.end = WholeEnd(w);
    e.bandLow = WholeBandLow(w);
    e.bandHigh = WholeBandHigh(w);
    e.colour = WholeColour(w);
    e.hasLabel = LabelBytes(w.label, e.label);
    const uint32_t n = uint32_t(m_exceptions.size());
    m_exceptions.push_back(std::move(e));
    w.flags = Whole::kException;
    w.label = uint16_t(n);
    w.width = uint16_t(n >> 16);
    return m_exceptions.back();
}
