#include "cqlmzyvWaveFormAnalysisI2C.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "cqlmzyvCountSearch.h"
#include "cqlmzyvDecoderColours.h"
#include "cqlmzyvDecoderLabels.h"
#include "stSampleReader.h"
#include "stWideCompare.h"

namespace {

enum TransferState { Idle = 0, StartSeen = 1, WaitSclRise = 2, SclHigh = 3, AfterStop = 4 };

constexpr int kResultGrowthStep = 5000;
// A transfer row holds some six fields, more with repeated starts: slots for 16 at a time.
constexpr int kSubItemGrowthStep = 15;

// A byte region's label: a fixed head of nine characters ("Data:  0x", "Addr:  0x") and the byte's
// two upper-case hex digits, which each byte writes in place.
struct ByteLabel {
    char16_t text[12];
    explicit ByteLabel(const char16_t (&head)[10]) {
        std::copy(head, head + 9, text);
        text[9] = text[10] = u'0';
        text[11] = 0;
    }
    const char16_t* With(uint32_t value) {
        text[9] = u"0123456789ABCDEF"[(value >> 4) & 15];
        text[10] = u"0123456789ABCDEF"[value & 15];
        return text;
    }
    // The two digits alone.
    const char16_t* Digits() const { return text + 9; }
};

// One more identifier bit: first bit most significant with ordering 0,
// otherwise first bit least significant within `length` bits.
uint32_t TakeBit(uint32_t acc, int bit, int ordering, int length) {
    if (ordering == 0)
        return acc * 2u + uint32_t(bit);
    const int n = std::clamp(length, 1, 32);
    return (uint32_t(bit) << (n - 1)) | (acc >> 1);
}

// The polarity of the bus as the clock shows it. SDA changes while SCL is
// low (every data bit) and while SCL is high only for start and stop
// conditions, so the SCL level seen at most SDA changes is the clock's low
// level. Returns 1 when that level lies below the threshold (the bus rests
// high), -1 when above, 0 when SDA never changes.
int ClockPolarity(const cqlmzyvWaveForm& sda, const cqlmzyvWaveForm& scl, double th, double rearmA,
                  double rearmB) {
    const int count = std::min(sda.SampleCount(), scl.SampleCount());
    if (count == 0)
        return 0;
    int low = 0, high = 0;
    bool level = sda.ValueAt(0) > th;
    auto change = [&](int i) {
        level = !level;
        if (scl.ValueAt(i) <= th)
            low++;
        else
            high++;
    };
    if (sda.StorageMode == cqlmzyvWaveForm::ModeSamples) {
        // The changes found among the counts, from both comparisons' masks of each block of 64.
        const short* counts = sda.Samples.data;
        const stCountRange falls = CountsBelow(rearmB, sda.VoltsPerCount);
        const stCountRange rises = CountsAbove(rearmA, sda.VoltsPerCount);
        for (int base = 0; base < count; base += 64) {
            uint64_t fall = 0, rise = 0;
            if (count - base >= 64) {
                fall = CountMask64(counts + base, falls);
                rise = CountMask64(counts + base, rises);
            } else {
                for (int k = 0; k < count - base; k++) {
                    fall |= uint64_t(falls.Holds(counts[base + k])) << k;
                    rise |= uint64_t(rises.Holds(counts[base + k])) << k;
                }
            }
            uint64_t ahead = base == 0 ? ~uint64_t(1) : ~uint64_t(0); // the search starts at sample 1
            for (;;) {
                const uint64_t found = (level ? fall : rise) & ahead;
                if (found == 0)
                    break;
                const uint64_t first = found & (~found + 1);
                ahead &= ~(first | (first - 1));
                change(base + __builtin_ctzll(found));
            }
        }
    } else {
        for (int i = 1; i < count; i++) {
            const double v = sda.ValueAt(i);
            if (!(level ? !(v < rearmB) : !(v > rearmA)))
                change(i);
        }
    }
    if (low == high)
        return 0;
    return low > high ? 1 : -1;
}

// What one pass over both lines held as counts gives the decode before its walk: the clock's
// crossings as the pre-scan finds them (see cqlmzyvWaveFormAnalysis::TakePreScan) and, when asked
// for, the polarity ClockPolarity would tell, each line's counts read once.
struct LineScan {
    int crossings = 0;
    double shortest = 1e6;         // microseconds: the clock's shortest high pulse not begun at sample 0
    int smallest = 0, largest = 0; // of the clock's counts
    int polarity = 0;
};

// The masks ScanLines takes from a block of 64 counts of each line: the clock comparator's four
// and the data line's two (its falls and rises), one bit per count (bit k for count k; the bits
// from n on are clear), with the extremes of the clock's counts. Where every range runs from one
// end of a short's range (a positive scale), each count of a whole block is loaded once and each
// comparison is one signed comparison per lane; other blocks are compared count by count.
class LineMasks {
public:
    LineMasks(const stCountComparator& clock, stCountRange falls, stCountRange rises, bool wide)
        : m_clock(clock), m_falls(falls), m_rises(rises)
#if defined(MORVANE_WIDE_COMPARE)
          ,
          m_wideClock(clock)
#endif
    {
#if defined(__SSE2__)
        const stCountRange* up[3] = {&clock.Rising, &clock.RearmHigh, &rises};
        const stCountRange* down[3] = {&clock.Falling, &clock.RearmLow, &falls};
        m_oneSided = true;
        for (int k = 0; k < 3; k++) {
            m_oneSided = m_oneSided && (up[k]->Empty() || up[k]->High >= 32767) &&
                         (down[k]->Empty() || down[k]->Low <= -32768);
            // Outside a run up below its lower bound, outside a run down above its upper bound;
            // a run that holds no short keeps no bit.
            m_keepUp[k] = up[k]->Empty() || up[k]->Low > 32767 ? 0 : ~uint64_t(0);
            m_keepDown[k] = down[k]->Empty() || down[k]->High < -32768 ? 0 : ~uint64_t(0);
            m_up[k] = _mm_set1_epi16(static_cast<short>(std::clamp(up[k]->Low, -32768, 32767)));
            m_down[k] = _mm_set1_epi16(static_cast<short>(std::clamp(down[k]->High, -32768, 32767)));
        }
        // Equal thresholds: the clock's falling range holds exactly the counts its rising one
        // does not.
        m_complement = m_oneSided && !clock.Rising.Empty() && !clock.Falling.Empty() &&
                       clock.Falling.High + 1 == clock.Rising.Low;
        m_lo = _mm_set1_epi16(32767);
        m_hi = _mm_set1_epi16(-32768);
#endif
#if defined(MORVANE_WIDE_COMPARE)
        m_wide = wide && m_oneSided && WideCompareAvailable();
        m_dataUp = WideComparator::Bound(rises.Low);
        m_dataDown = WideComparator::Bound(falls.High);
        std::fill(m_wideLo, m_wideLo + 16, short(32767));
        std::fill(m_wideHi, m_wideHi + 16, short(-32768));
#else
        (void)wide;
#endif
    }

    stComparatorMasks clock;
    uint64_t falls = 0, rises = 0;

    // The masks of clockCounts[0 .. n - 1] and dataCounts[0 .. n - 1] (n <= 64), the clock's
    // counts taken into its extremes.
    void Block(const short* clockCounts, const short* dataCounts, int n) {
#if defined(MORVANE_WIDE_COMPARE)
        if (m_wide && n == 64) {
            Wide(clockCounts, dataCounts);
            return;
        }
#endif
#if defined(__SSE2__)
        if (m_oneSided && n == 64) {
            m_complement ? Whole<true>(clockCounts, dataCounts) : Whole<false>(clockCounts, dataCounts);
            return;
        }
#endif
        const stCountComparator& c = m_clock;
        clock = stComparatorMasks();
        falls = rises = 0;
        for (int k = 0; k < n; k++) {
            const uint64_t bit = uint64_t(1) << k;
            const int v = clockCounts[k], w = dataCounts[k];
            clock.Rising |= c.Rising.Holds(v) ? bit : 0;
            clock.Falling |= c.Falling.Holds(v) ? bit : 0;
            clock.RearmLow |= c.RearmLow.Holds(v) ? bit : 0;
            clock.RearmHigh |= c.RearmHigh.Holds(v) ? bit : 0;
            falls |= m_falls.Holds(w) ? bit : 0;
            rises |= m_rises.Holds(w) ? bit : 0;
            m_smallest = std::min(m_smallest, v);
            m_largest = std::max(m_largest, v);
        }
    }

    // The smallest and largest of the clock's counts in the blocks so far (none: 32767, -32768).
    int Smallest() const {
        int smallest = m_smallest;
#if defined(__SSE2__)
        alignas(16) short l[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(l), m_lo);
        for (short v : l)
            smallest = std::min(smallest, int(v));
#endif
#if defined(MORVANE_WIDE_COMPARE)
        for (short v : m_wideLo)
            smallest = std::min(smallest, int(v));
#endif
        return smallest;
    }
    int Largest() const {
        int largest = m_largest;
#if defined(__SSE2__)
        alignas(16) short h[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(h), m_hi);
        for (short v : h)
            largest = std::max(largest, int(v));
#endif
#if defined(MORVANE_WIDE_COMPARE)
        for (short v : m_wideHi)
            largest = std::max(largest, int(v));
#endif
        return largest;
    }

private:
    stCountComparator m_clock;
    stCountRange m_falls, m_rises;
    int m_smallest = 32767, m_largest = -32768;
#if defined(__SSE2__)
    bool m_oneSided = false, m_complement = false;
    __m128i m_up[3], m_down[3];
    uint64_t m_keepUp[3], m_keepDown[3];
    __m128i m_lo, m_hi;
#endif
#if defined(MORVANE_WIDE_COMPARE)
    WideComparator m_wideClock;
    bool m_wide = false;
    short m_dataUp = 0, m_dataDown = 0;
    short m_wideLo[16], m_wideHi[16]; // the clock's extremes lane by lane, from the wide comparisons

    [[gnu::target("avx2")]] void Wide(const short* clockCounts, const short* dataCounts) {
        __m256i v[4];
        WideLoad(clockCounts, v);
        m_wideClock.Fill(v, clock);
        __m256i* l = reinterpret_cast<__m256i*>(m_wideLo);
        __m256i* h = reinterpret_cast<__m256i*>(m_wideHi);
        const __m256i smallest = _mm256_min_epi16(_mm256_min_epi16(v[0], v[1]), _mm256_min_epi16(v[2], v[3]));
        const __m256i largest = _mm256_max_epi16(_mm256_max_epi16(v[0], v[1]), _mm256_max_epi16(v[2], v[3]));
        _mm256_storeu_si256(l, _mm256_min_epi16(_mm256_loadu_si256(l), smallest));
        _mm256_storeu_si256(h, _mm256_max_epi16(_mm256_loadu_si256(h), largest));
        WideLoad(dataCounts, v);
        rises = ~WideBelow(v, m_dataUp) & m_keepUp[2];
        falls = ~WideAbove(v, m_dataDown) & m_keepDown[2];
    }
#endif
#if defined(__SSE2__)
    static __m128i Load(const short* c) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
    }
    // Sixteen bits from two sets of eight lanes of all-ones or zero.
    static uint64_t Bits(__m128i a, __m128i b) {
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(a, b)));
    }

    template <bool Complement> void Whole(const short* clockCounts, const short* dataCounts) {
        uint64_t out[6] = {};
        __m128i lo = m_lo, hi = m_hi;
        for (int k = 0; k < 4; k++) {
            const __m128i a = Load(clockCounts + 16 * k), b = Load(clockCounts + 16 * k + 8);
            const __m128i p = Load(dataCounts + 16 * k), q = Load(dataCounts + 16 * k + 8);
            lo = _mm_min_epi16(lo, _mm_min_epi16(a, b));
            hi = _mm_max_epi16(hi, _mm_max_epi16(a, b));
            const int shift = 16 * k;
            out[0] |= Bits(_mm_cmplt_epi16(a, m_up[0]), _mm_cmplt_epi16(b, m_up[0])) << shift;
            out[1] |= Bits(_mm_cmplt_epi16(a, m_up[1]), _mm_cmplt_epi16(b, m_up[1])) << shift;
            out[2] |= Bits(_mm_cmplt_epi16(p, m_up[2]), _mm_cmplt_epi16(q, m_up[2])) << shift;
            if (!Complement)
                out[3] |= Bits(_mm_cmpgt_epi16(a, m_down[0]), _mm_cmpgt_epi16(b, m_down[0])) << shift;
            out[4] |= Bits(_mm_cmpgt_epi16(a, m_down[1]), _mm_cmpgt_epi16(b, m_down[1])) << shift;
            out[5] |= Bits(_mm_cmpgt_epi16(p, m_down[2]), _mm_cmpgt_epi16(q, m_down[2])) << shift;
        }
        m_lo = lo;
        m_hi = hi;
        clock.Rising = ~out[0] & m_keepUp[0];
        clock.RearmHigh = ~out[1] & m_keepUp[1];
        rises = ~out[2] & m_keepUp[2];
        clock.Falling = Complement ? ~clock.Rising : ~out[3] & m_keepDown[0];
        clock.RearmLow = ~out[4] & m_keepDown[1];
        falls = ~out[5] & m_keepDown[2];
    }
#endif
};

LineScan ScanLines(const cqlmzyvWaveFormAnalysis& d, const cqlmzyvWaveForm& sda, const cqlmzyvWaveForm& scl,
                   bool polarity, bool wide) {
    LineScan out;
    const short* clock = scl.Samples.data;
    const short* data = sda.Samples.data;
    const int n = scl.SampleCount();
    const double step = scl.TimeStep;
    // The pre-scan's comparator on the clock, from a low, unlatched start.
    const stCountComparator comparator(d.ThresholdRising, d.ThresholdFalling, d.RearmA, d.RearmB,
                                       scl.VoltsPerCount);
    bool low = true, latched = false;
    // The last rise (a pulse begun at sample 0 is not measured) and the fewest samples between a
    // rise and its fall so far: only a pulse no longer than that can be the shortest in time.
    int riseAt = 0, fewest = n;
    // ClockPolarity's search for the data line's changes, over the samples both lines have.
    const double th = d.ThresholdFalling;
    const int changesUntil = polarity ? std::min(sda.SampleCount(), n) : 0;
    const stCountRange falls = CountsBelow(d.RearmB, sda.VoltsPerCount);
    const stCountRange rises = CountsAbove(d.RearmA, sda.VoltsPerCount);
    const stCountRange clockAbove = CountsAbove(th, scl.VoltsPerCount);
    bool level = changesUntil > 0 && data[0] * sda.VoltsPerCount > th;
    int atLow = 0, atHigh = 0;
    LineMasks masks(comparator, falls, rises, wide);
    for (int base = 0; base < n; base += 64) {
        const int m = std::min(64, n - base);
        // Where the data line has no block here, the clock's counts stand in for its counts;
        // their masks are then not used.
        const int dataHere = std::min(m, changesUntil - base);
        masks.Block(clock + base, dataHere == m ? data + base : clock + base, m);
        const stComparatorMasks& cm = masks.clock;
        // The clock's edges in the block, a rise and a fall by turns.
        StepComparatorBlock(
            cm, low, latched,
            [&](int at) {
                riseAt = base + at;
                out.crossings++;
            },
            [&](int at) {
                const int i = base + at;
                // A pulse that was already high at the first sample is cut short by the start of
                // the capture and says nothing about the bit rate.
                if (riseAt != 0 && i - riseAt <= fewest) {
                    fewest = i - riseAt;
                    const double pulse = i * step - riseAt * step;
                    if (pulse < out.shortest)
                        out.shortest = pulse;
                }
                out.crossings++;
            });
        if (base >= changesUntil)
            continue;
        uint64_t fall = masks.falls, rise = masks.rises;
        if (dataHere < m) {
            fall = rise = 0;
            for (int j = 0; j < dataHere; j++) {
                fall |= uint64_t(falls.Holds(data[base + j])) << j;
                rise |= uint64_t(rises.Holds(data[base + j])) << j;
            }
        }
        uint64_t still = base == 0 ? ~uint64_t(1) : ~uint64_t(0); // the search starts at sample 1
        for (;;) {
            const uint64_t found = (level ? fall : rise) & still;
            if (found == 0)
                break;
            const uint64_t first = found & (~found + 1);
            still &= ~(first | (first - 1));
            level = !level;
            if (clockAbove.Holds(clock[base + __builtin_ctzll(found)]))
                atHigh++;
            else
                atLow++;
        }
    }
    if (n > 0) {
        out.smallest = masks.Smallest();
        out.largest = masks.Largest();
    }
    out.polarity = atLow == atHigh ? 0 : atLow > atHigh ? 1 : -1;
    return out;
}

} // namespace

cqlmzyvWaveFormAnalysisI2C::cqlmzyvWaveFormAnalysisI2C() {
    // Transfer rows come by the hundred thousand: the row collection grows in large steps.
    Results.SetGrowthStep(kResultGrowthStep);
}

cqlmzyvWaveFormAnalysisI2C::~cqlmzyvWaveFormAnalysisI2C() = default;

int cqlmzyvWaveFormAnalysisI2C::ProtocolId() const {
    return 21;
}

void cqlmzyvWaveFormAnalysisI2C::DefineColumns() {
    static const stColumnDefinition columns[] = {
        {u"AddrLen", u"I2C Address Length", 70},
        {u"R/W", u"I2C Read Write", 60},
        {u"Address", u"I2C Address", 70},
        {u"Len", u"Length of data", 80},
        {u"Data", u"Data", 500},
    };
    DeclareColumns(columns);
}

void cqlmzyvWaveFormAnalysisI2C::AddDataSubItems(cqlmzyvWaveFormAnalysisResultRegion* lastByte, double start,
                                                 double end) {
    if (CurrentRow == nullptr || lastByte == nullptr)
        return;
    FrameCount++;
    const int shown = std::min(DataCount, std::min(MaxStoredBytes, DataBytes.GetCount()));
    stRegionLabel length;
    length.Decimal(DataCount);
    CurrentRow->AddSubItem(u"Len", start, end, DataCount, length.Text());
    if (DataCount > shown)
        CurrentRow->AddWarning(start, end, u"Message Length Warning (truncated)");

    DataText.Set(DataBytes.data, shown);
    CurrentRow->AddSubItem(u"Data", start, end, DataCount, DataText.Hex.c_str());
    CurrentRow->AddSubItem(u"Data (ASCII)", start, end, DataCount, DataText.Ascii.c_str());
}

// The transfers of one walk: their working state, and what each event of the bus does to it.
struct cqlmzyvWaveFormAnalysisI2C::Transfer {
    cqlmzyvWaveFormAnalysisI2C& d;
    const float bitLow, bitHigh, byteLow, byteHigh, nameLow, nameHigh;
    const double th;
    const bool inv;
    const double hb;

    int state = Idle;
    int bitCount = 0; // bits of the current byte; 9 is the acknowledge bit
    uint32_t acc = 0; // byte accumulator
    int lastBit = 0;  // last sampled bit
    double lastBitTime = 0;
    double byteStart = 0;
    uint32_t id = 0; // identifier accumulator
    int idBits = 0;
    double firstIdTime = 0, lastIdTime = 0;
    double lastDataEnd = 0;
    bool tenBit = false;
    uint32_t highAddress = 0;
    cqlmzyvWaveFormAnalysisResultSubItem* tenBitAddress = nullptr;
    cqlmzyvWaveFormAnalysisResultRegion* region = nullptr;   // the current region
    cqlmzyvWaveFormAnalysisResultRegion* lastByte = nullptr; // the last byte region
    double previousEnd = 0;
    bool reading = false; // the read/write bit of the current address phase was 1
    // The identifier as it stood before the last sampled bit: the clock
    // pulse that carries a stop or repeated start is not a data bit.
    uint32_t idBefore = 0;
    int idBitsBefore = 0;
    double firstIdTimeBefore = 0, lastIdTimeBefore = 0;
    // A master's not-acknowledge of a byte it read ends the read normally when
    // a stop or repeated start follows; the verdict waits for that.
    bool nackPending = false;
    cqlmzyvWaveFormAnalysisResultRegion* nackRegion = nullptr;
    double nackStart = 0, nackEnd = 0;
    ByteLabel dataLabel{u"Data:  0x"}, addressLabel{u"Addr:  0x"};
    // The bits of a byte up to which NextBit takes a bit inline, as the state stands: none while
    // an identifier is gathered, the first alone while a not-acknowledge is pending, else those
    // before the address's last bit or the data byte's.
    int plainBits = 0;
    void CountPlainBits() {
        plainBits = d.PhaseCount > 0 && idBits < d.IDLengthBits ? 0
                    : nackPending                               ? 1
                    : d.PhaseCount == 0                         ? 6
                                                                : 7;
    }

    Transfer(cqlmzyvWaveFormAnalysisI2C& decoder, double top)
        : d(decoder), bitLow(float(top)), bitHigh(float(top + 2 * decoder.BandHeight)), byteLow(bitHigh),
          byteHigh(float(top + 4 * decoder.BandHeight)), nameLow(byteHigh),
          nameHigh(float(top + 5 * decoder.BandHeight)), th(decoder.ThresholdFalling), inv(decoder.Inverted),
          hb(0.5 * decoder.BitTime) {
        CountPlainBits();
    }

    // Sample i at time t (clock time tc): sda the data line's detector value, scl the raw clock
    // sample, and whether either detector reported an edge there.
    void Sample(int i, double t, double tc, double sda, double scl, bool sdaEdge, bool sclEdge) {
        switch (state) {
        case Idle:
            // A start condition: SDA falls while SCL is high. An SDA fall
            // with SCL low (a bus powering up, a glitch) starts nothing.
            if (sdaEdge && (inv ? sda < th : sda > th) && (inv ? scl >= th : scl <= th))
                Start(t);
            break;
        case StartSeen:
            if (sclEdge && (inv ? scl <= th : scl >= th)) {
                region->SetEndTime(tc);
                byteStart = lastBitTime = tc;
                state = SclHigh; // SCL is low: Wait SCL rise from the next sample
            }
            break;
        case WaitSclRise:
            if (sclEdge && (inv ? scl >= th : scl <= th))
                NextBit((inv ? sda > th : sda < th) ? 1 : 0, t, i);
            break;
        case SclHigh:
            if (inv ? scl <= th : scl >= th)
                state = WaitSclRise;
            else if (sdaEdge && (inv ? sda > th : sda < th) && lastBit == 0)
                Stop(t);
            else if (sdaEdge && (inv ? sda < th : sda > th))
                RepeatedStart(t);
            break;
        case AfterStop:
            if (inv ? sda > th : sda < th)
                state = Idle;
            break;
        }
        CountPlainBits();
    }

    void FailPendingNack() {
        if (nackPending && d.CurrentRow != nullptr)
            d.CurrentRow->AddError(nackStart, nackEnd, u"Ack Error");
        nackPending = false;
    }

    void AcceptPendingNack() {
        if (nackPending && nackRegion != nullptr) {
            nackRegion->SetLabel("Nack");
            nackRegion->SetColour(kDarkBlue);
        }
        nackPending = false;
    }

    // A stop or repeated start ends the address phase or byte under way: a pending
    // not-acknowledge was the end of a read, and the clock pulse that carries the condition,
    // sampled as a bit, is no data bit.
    void EndPhase() {
        AcceptPendingNack();
        if (bitCount == 1) {
            id = idBefore;
            idBits = idBitsBefore;
            firstIdTime = firstIdTimeBefore;
            lastIdTime = lastIdTimeBefore;
        }
        region->SetColour(kYellow);
    }

    void Start(double t);
    void Bit(int bit, double t, int sample);
    // The same, most bits of a byte taken inline: those that complete nothing, fail no pending
    // not-acknowledge and join no identifier.
    [[gnu::always_inline]] void NextBit(int bit, double t, int sample) {
        const int n = bitCount + 1;
        if (n > plainBits) {
            Bit(bit, t, sample);
            return;
        }
        acc = acc * 2u + uint32_t(bit);
        region = d.AddRegion(d.BitLooks[bit], uint32_t(sample), kSilver, t - hb, t + hb, bitLow, bitHigh);
        lastBit = bit;
        lastBitTime = t;
        state = SclHigh;
        bitCount = n;
        if (n == 1) {
            idBefore = id;
            idBitsBefore = idBits;
            firstIdTimeBefore = firstIdTime;
            lastIdTimeBefore = lastIdTime;
        }
    }
    void Address();
    void ReadWrite(int bit, double t);
    void DataByte();
    void Acknowledge(int bit, double t);
    void Stop(double t);
    void RepeatedStart(double t);
};

// A start condition at time t: a new transfer row.
void cqlmzyvWaveFormAnalysisI2C::Transfer::Start(double t) {
    region = d.AddRegion(u"S", kYellow, t - hb, t + hb, bitLow, bitHigh);
    d.StartTime = t;
    acc = 0;
    bitCount = 0;
    d.PhaseCount = 0;
    d.DataCount = 0;
    tenBit = false;
    tenBitAddress = nullptr;
    reading = false;
    cqlmzyvWaveFormAnalysisResult*& row = d.CurrentRow;
    if (row != nullptr) {
        d.ErrorTotal += row->ErrorCount;
        previousEnd = row->EndTime;
    }
    row = d.AppendResult();
    row->SubItems.SetGrowthStep(kSubItemGrowthStep);
    row->Kind = cqlmzyvWaveFormAnalysisResult::KindFrame;
    row->StartTime = row->EndTime = t;
    row->MessageId = 0;
    row->IdStart = row->IdEnd = t;
    row->GapPreviousEnd = previousEnd;
    row->GapFrameStart = t;
    row->GapLength = t - previousEnd;
    row->HasGap = d.FrameCount >= 1 || d.m_framesBefore;
    state = StartSeen;
}

// A bit sampled at an SCL rising edge at sample sample, time t, and what it completes.
void cqlmzyvWaveFormAnalysisI2C::Transfer::Bit(int bit, double t, int sample) {
    acc = acc * 2u + uint32_t(bit);
    // The read/write and acknowledge bits are drawn as conditions.
    const bool condition = bitCount == 8 || (d.PhaseCount == 0 && bitCount == 7);
    cqlmzyvRegionLook& look = d.BitLooks[2 * int(condition) + bit];
    region =
        d.AddRegion(look, uint32_t(sample), condition ? kYellow : kSilver, t - hb, t + hb, bitLow, bitHigh);
    lastBit = bit;
    lastBitTime = t;
    state = SclHigh;
    bitCount++;
    if (nackPending && bitCount >= 2)
        FailPendingNack(); // the byte goes on after the not-acknowledge

    if (bitCount == 1) {
        // What EndPhase goes back to, should this bit turn out to carry a stop or repeated start.
        idBefore = id;
        idBitsBefore = idBits;
        firstIdTimeBefore = firstIdTime;
        lastIdTimeBefore = lastIdTime;
    }
    if (d.PhaseCount > 0 && bitCount != 9 && idBits < d.IDLengthBits) {
        id = TakeBit(id, bit, d.DataBitOrdering, d.DataLengthBits);
        if (idBits == 0)
            firstIdTime = t;
        lastIdTime = t;
        idBits++;
    }

    if (d.PhaseCount == 0 && bitCount == 7)
        Address();
    else if (d.PhaseCount == 0 && bitCount == 8)
        ReadWrite(bit, t);
    else if (d.PhaseCount > 0 && bitCount == 8)
        DataByte();
    else if (bitCount == 9)
        Acknowledge(bit, t);
    CountPlainBits();
}

// The address, or the first byte of a 10-bit address.
void cqlmzyvWaveFormAnalysisI2C::Transfer::Address() {
    const uint32_t a = acc & 0xFF;
    const double start = byteStart - hb, end = lastBitTime + hb;
    cqlmzyvWaveFormAnalysisResultRegion* r =
        d.AddRegion(addressLabel.With(a), kDarkBlue, start, end, byteLow, byteHigh);
    cqlmzyvWaveFormAnalysisResultSubItem* address = nullptr;
    cqlmzyvWaveFormAnalysisResultSubItem* length = nullptr;
    if (d.CurrentRow != nullptr) {
        address = d.CurrentRow->AddSubItem(u"Address", start, end, a, addressLabel.Digits());
        length = d.CurrentRow->AddSubItem(u"AddrLen", start, end, 7, u"7");
    }
    if ((a & 0x7C) == 0x78) {
        tenBit = true;
        highAddress = (a & 3) * 256;
        tenBitAddress = address;
        if (length != nullptr) {
            length->Value = 10;
            length->SetText(u"10");
        }
        r->SetLabel("Addr: 10Bit");
    } else {
        tenBit = false;
        tenBitAddress = nullptr;
    }
    lastByte = r;
    acc = 0;
    byteStart = lastBitTime;
}

// The read/write bit at time t.
void cqlmzyvWaveFormAnalysisI2C::Transfer::ReadWrite(int bit, double t) {
    const char16_t* text = bit ? u"RD" : u"WR";
    d.AddRegion(text, kDarkBlue, t - hb, t + hb, byteLow, byteHigh);
    if (d.CurrentRow != nullptr)
        d.CurrentRow->AddSubItem(u"R/W", byteStart - hb, lastBitTime + hb, bit, text);
    reading = bit == 1;
    // A 10-bit address header with the read bit is never followed
    // by the address's second byte: the device was addressed before.
    if (reading)
        tenBit = false;
    d.PhaseCount++;
    acc = 0;
    byteStart = lastBitTime;
}

// A data byte, or the second byte of a 10-bit address.
void cqlmzyvWaveFormAnalysisI2C::Transfer::DataByte() {
    const uint32_t v = acc & 0xFF;
    cqlmzyvWaveFormAnalysisResultRegion* r =
        d.AddRegion(dataLabel.With(v), kDarkBlue, byteStart - hb, lastBitTime + hb, byteLow, byteHigh);
    d.PhaseCount++;
    if (d.CurrentRow != nullptr && d.DataCount < d.DataBytes.GetCount())
        d.DataBytes.data[d.DataCount] = uint8_t(v);
    if (tenBit) {
        // The second byte completes a 10-bit address.
        tenBit = false;
        const uint32_t address = highAddress | v;
        cqlmString hex;
        hex.SetHex(address);
        d.RegionLabel = u"Addr: ";
        d.RegionLabel += u" 0x";
        d.RegionLabel += hex;
        r->SetLabelFromWide(d.RegionLabel.c_str());
        if (tenBitAddress != nullptr) {
            tenBitAddress->Value = address;
            tenBitAddress->SetText(hex);
        }
    }
    d.DataCount++;
    lastByte = r;
    acc = 0;
    lastDataEnd = byteStart = lastBitTime;
}

// The acknowledge bit at time t.
void cqlmzyvWaveFormAnalysisI2C::Transfer::Acknowledge(int bit, double t) {
    if (bit) {
        cqlmzyvWaveFormAnalysisResultRegion* r = d.AddRegion(u"Err", kRed, t - hb, t + hb, byteLow, byteHigh);
        if (reading && d.PhaseCount >= 2) {
            nackPending = true;
            nackRegion = r;
            nackStart = byteStart;
            nackEnd = lastBitTime;
        } else if (d.CurrentRow != nullptr) {
            d.CurrentRow->AddError(byteStart, lastBitTime, u"Ack Error");
        }
    } else {
        d.AddRegion(u"Ack", kDarkBlue, t - hb, t + hb, byteLow, byteHigh);
    }
    d.PhaseCount++;
    acc = 0;
    byteStart = lastBitTime;
    bitCount = 0;
}

// A stop condition at time t: the transfer row is completed.
void cqlmzyvWaveFormAnalysisI2C::Transfer::Stop(double t) {
    EndPhase();
    region = d.AddRegion(u"Stop", kDarkBlue, byteStart - hb, lastBitTime + hb, byteLow, byteHigh);
    acc = 0;
    byteStart = lastBitTime;
    bitCount = 0;
    state = AfterStop;
    cqlmzyvWaveFormAnalysisResult* row = d.CurrentRow;
    if (row == nullptr)
        return;
    row->MessageId = int(id);
    unsigned char data[8] = {};
    for (int k = 0; k < 8 && k < d.DataCount && k < d.DataBytes.GetCount(); k++)
        data[k] = d.DataBytes.data[k];
    const int match = d.FindDatabaseItem(id, data);
    row->DatabaseIndex = match;
    row->EndTime = t;
    if (idBits > 0) {
        row->IdStart = firstIdTime - hb;
        row->IdEnd = lastIdTime + hb;
    }
    d.AddDataSubItems(lastByte, idBits > 0 ? firstIdTime : row->StartTime, d.DataCount > 0 ? lastDataEnd : t);
    id = 0;
    idBits = 0;
    if (cqlmzyvFormatNameLabel(d.RegionLabel, d.Database, match))
        d.AddRegion(d.RegionLabel, kWhite, row->StartTime, row->EndTime, nameLow, nameHigh);
}

// A repeated start at time t: a new address phase within the same transfer.
void cqlmzyvWaveFormAnalysisI2C::Transfer::RepeatedStart(double t) {
    EndPhase();
    region = d.AddRegion(u"S", kYellow, t - hb, t + hb, bitLow, bitHigh);
    acc = 0;
    bitCount = 0;
    d.PhaseCount = 0;
    tenBit = false;
    tenBitAddress = nullptr;
    reading = false;
    state = StartSeen;
}

namespace {

// One line's edge detector during a walk, its level, latch and last edge flag in locals.
template <bool Average, class Reader> struct WalkLine {
    const Reader& r;
    bool low, latched, lastEdge;
    WalkLine(const Reader& reader, const stEdgeDetectorState& s)
        : r(reader), low(s.LevelLow), latched(s.Latched), lastEdge(s.EdgeFound) {}
    double Compared(int i, double raw) const {
        return ComparedValue(
            Average, [this](int j) { return r.Value(j); }, i, raw);
    }
    // The detector's state at sample i given back to s.
    void GiveBack(stEdgeDetectorState& s, int i, bool edge) const {
        const double raw = r.Value(i);
        s.Set(r.Time(i), raw, Compared(i, raw), edge, low, latched);
    }
};

// Both lines' comparator masks of whole blocks of 64 counts, taken inline in the bit runs, where
// every range of both comparators runs from one end of a short's range (a positive scale).
// Other blocks and ranges are left to the lines' edge cursors.
class BlockPair {
public:
    BlockPair(const stCountComparator& sda, const stCountComparator& scl, const short* sdaCounts,
              const short* sclCounts, int count, bool wide)
        : m_sdaLanes(sda), m_sclLanes(scl),
#if defined(MORVANE_WIDE_COMPARE)
          m_sdaWide(sda), m_sclWide(scl), m_wide(wide && WideCompareAvailable()),
#endif
          m_sdaCounts(sdaCounts), m_sclCounts(sclCounts),
          m_whole(m_sdaLanes.OneSided() && m_sclLanes.OneSided() ? count & ~63 : 0) {
        (void)wide;
    }

    // Whether the blocks from base hold both lines' masks, taken if not in hand yet.
    bool Block(int base) {
        if (base >= m_whole)
            return false;
        if (base != m_base) {
            m_base = base;
#if defined(MORVANE_WIDE_COMPARE)
            if (m_wide) {
                Wide(base);
                return true;
            }
#endif
            sda = m_sdaLanes.WholeBlock(m_sdaCounts + base);
            scl = m_sclLanes.WholeBlock(m_sclCounts + base);
        }
        return true;
    }
    stComparatorMasks sda, scl;

private:
    stComparatorLanes m_sdaLanes, m_sclLanes;
#if defined(MORVANE_WIDE_COMPARE)
    WideComparator m_sdaWide, m_sclWide;
    bool m_wide;

    [[gnu::target("avx2")]] void Wide(int base) {
        __m256i v[4];
        WideLoad(m_sdaCounts + base, v);
        m_sdaWide.Fill(v, sda);
        WideLoad(m_sclCounts + base, v);
        m_sclWide.Fill(v, scl);
    }
#endif
    const short *m_sdaCounts, *m_sclCounts;
    int m_whole; // the counts in whole blocks where both comparisons are one-sided, else 0
    int m_base = -1;
};

// On traces of counts with positive scales, the samples at which nothing can happen need not be
// visited one by one: while no stop is due, the walk may go straight to the next edge on either
// line, progress report or level the state waits for. Both lines' edges and levels are searched
// a block of counts at a time, as the walk asks a few samples on, many times within a block.
class I2CJumps {
public:
    I2CJumps(const cqlmzyvWaveFormAnalysis& d, const short* sda, double sdaScale, const short* scl,
             double sclScale, int count, bool wide)
        : m_sdaEdges(Comparator(d, sdaScale), sda, count), m_sclEdges(Comparator(d, sclScale), scl, count),
          m_pair(Comparator(d, sdaScale), Comparator(d, sclScale), sda, scl, count, wide),
          // The levels the states wait for: SCL high (at or past the threshold), SDA low.
          m_sclHigh(d.Inverted ? CountsAtOrBelow(d.ThresholdFalling, sclScale)
                               : CountsAtOrAbove(d.ThresholdFalling, sclScale),
                    scl, count),
          m_sdaLow(d.Inverted ? CountsAbove(d.ThresholdFalling, sdaScale)
                              : CountsBelow(d.ThresholdFalling, sdaScale),
                   sda, count),
          m_count(count) {
        // The clock's high level is usually the very range of one of its comparisons (its
        // threshold between two counts); its mask then comes with the comparator's.
        const stCountComparator c = Comparator(d, sclScale);
        const stCountRange high = d.Inverted ? CountsAtOrBelow(d.ThresholdFalling, sclScale)
                                             : CountsAtOrAbove(d.ThresholdFalling, sclScale);
        const stCountRange& same = d.Inverted ? c.Falling : c.Rising;
        m_highInMasks = high.Low == same.Low && high.High == same.High ? (d.Inverted ? 2 : 1) : 0;
        const double th = d.ThresholdFalling;
        m_bitClock = d.Inverted ? CountsAtOrAbove(th, sclScale) : CountsAtOrBelow(th, sclScale);
        m_bitOne = d.Inverted ? CountsAbove(th, sdaScale) : CountsBelow(th, sdaScale);
    }

    // From sample i in transfer state state, the first sample the walk must visit; both lines'
    // detectors are carried to just before it.
    template <class Line> int Pass(int i, int state, Line& sda, Line& scl) {
        // The next progress report, then the level the state waits for.
        int bound = static_cast<int>(std::min<int64_t>(m_count, (int64_t(i) + 4095) & ~int64_t(4095)));
        if (state == SclHigh)
            bound = m_sclHigh.Find(i, bound);
        else if (state == AfterStop)
            bound = m_sdaLow.Find(i, bound);
        // The next edge on the line the state looks at; the detector of a line whose edges the
        // state does not look at takes them on the way by itself.
        const bool dataEdges = state == Idle || state == SclHigh;
        const bool clockEdges = state == StartSeen || state == WaitSclRise;
        int stop = bound;
        if (dataEdges)
            stop = m_sdaEdges.NextEdge(i, bound, sda.low, sda.latched);
        else if (clockEdges)
            stop = m_sclEdges.NextEdge(i, bound, scl.low, scl.latched);
        if (stop > i) {
            sda.lastEdge = !dataEdges && m_sdaEdges.PassEdges(i, stop, sda.low, sda.latched);
            scl.lastEdge = !clockEdges && m_sclEdges.PassEdges(i, stop, scl.low, scl.latched);
        }
        return stop > i ? stop : i;
    }

    // The bits of an address phase or byte under way, from sample i on, without a visit per
    // sample: while SCL is high the state waits for its low level (an SDA edge before it, which may
    // be a stop or a repeated start, is left to the visit), and while SCL is low for its rising
    // edge, where SDA gives the bit. Both detectors' edges are worked out for the rest of each block
    // of 64 samples at once from the lines' masks (what they report does not depend on the
    // transfer's state), up to the next progress report. Returns the sample at which the walk goes
    // on (i when there is nothing to do here); both detectors and their last edge flags are carried
    // to just before it. A bit that runs out of memory ends the run after its sample, as the visit
    // to that sample would.
    template <class Transfer, class Reader, class Line>
    int Bits(int i, Transfer& x, const Reader& data, const Reader& clockData, Line& sda, Line& scl) {
        // A multiple of 64 or the end of the trace.
        const int bound = static_cast<int>(std::min<int64_t>(m_count, (int64_t(i) + 4095) & ~int64_t(4095)));
        while (i < bound) {
            const int base = i & ~63;
            const int next = bound - base < 64 ? bound : base + 64;
            const bool pair = m_pair.Block(base);
            const stComparatorMasks& ms = pair ? m_pair.sda : m_sdaEdges.BlockMasks(base);
            const stComparatorMasks& mc = pair ? m_pair.scl : m_sclEdges.BlockMasks(base);
            const uint64_t level = m_highInMasks == 1   ? mc.Rising
                                   : m_highInMasks == 2 ? mc.Falling
                                                        : m_sclHigh.BlockMask(base);
            // The samples from i to before next, one bit each, and both lines' edges there; the
            // detectors are left as they are after next - 1.
            const uint64_t from = ~uint64_t(0) << (i - base);
            const uint64_t span = next - base < 64 ? from & ~(~uint64_t(0) << (next - base)) : from;
            const bool sdaLow = sda.low, sdaLatched = sda.latched, sclLow = scl.low, sclLatched = scl.latched;
            const uint64_t sdaEdges = stEdgeCursor::EdgesIn(ms, span, sda.low, sda.latched);
            const uint64_t sclEdges = stEdgeCursor::EdgesIn(mc, span, scl.low, scl.latched);
            // The run ends before sample p (i <= p <= next): the detectors and flags as they are there.
            auto leave = [&](int p) {
                if (p < next) {
                    sda.low = sdaLow;
                    sda.latched = sdaLatched;
                    scl.low = sclLow;
                    scl.latched = sclLatched;
                    const uint64_t passed = from & ~(~uint64_t(0) << (p - base));
                    stEdgeCursor::EdgesIn(ms, passed, sda.low, sda.latched);
                    stEdgeCursor::EdgesIn(mc, passed, scl.low, scl.latched);
                }
                if (p > i) {
                    sda.lastEdge = (sdaEdges >> (p - 1 - base)) & 1;
                    scl.lastEdge = (sclEdges >> (p - 1 - base)) & 1;
                }
                return p;
            };
            uint64_t ahead = span;
            while (ahead != 0) {
                if (x.state == SclHigh) {
                    const uint64_t l = level & ahead;
                    const uint64_t at = l & (~l + 1); // the first sample at the level, if any
                    const uint64_t before = at == 0 ? ahead : ahead & (at - 1);
                    // An SDA edge while SCL is high: the visit to it tells what it is.
                    if ((sdaEdges & before) != 0)
                        return leave(base + __builtin_ctzll(sdaEdges & before));
                    ahead &= ~(before | at);
                    if (at != 0)
                        x.state = WaitSclRise;
                    continue;
                }
                if (x.state != WaitSclRise)
                    return leave(base + __builtin_ctzll(ahead));
                const uint64_t edges = sclEdges & ahead;
                if (edges == 0)
                    break;
                const uint64_t e = edges & (~edges + 1);
                ahead &= ~(e | (e - 1));
                const int at = base + __builtin_ctzll(e);
                // As the visit's tests of the clock's and the data line's values, on their counts.
                if (!m_bitClock.Holds(clockData.Counts[at]))
                    continue;
                // The bit without a branch: data bits come at random.
                const int k = data.Counts[at];
                x.NextBit(int(k >= m_bitOne.Low) & int(k <= m_bitOne.High), data.Time(at), at);
                if (x.d.OutOfMemory)
                    return leave(at + 1);
            }
            i = leave(next);
        }
        return i;
    }

private:
    stEdgeCursor m_sdaEdges, m_sclEdges;
    BlockPair m_pair; // both lines' masks for the bits of a byte
    stRangeCursor m_sclHigh, m_sdaLow;
    int m_count;
    int m_highInMasks = 0; // 1: the clock's high level is its rising range, 2: its falling one
    // The clock's counts at which a clock edge samples a bit, and the data line's counts of a 1.
    stCountRange m_bitClock, m_bitOne;

    static stCountComparator Comparator(const cqlmzyvWaveFormAnalysis& d, double scale) {
        return stCountComparator(d.ThresholdRising, d.ThresholdFalling, d.RearmA, d.RearmB, scale);
    }
};

} // namespace

// The sample walk: both edge detectors (in locals, given back to Edge and ClockEdge at every
// progress report and where the walk ends) and the transfer states. Both traces are only read, so
// decoders sharing one clock may walk it side by side. With Skip the samples at which nothing can
// happen are jumped over (I2CJumps).
template <bool Average, bool Skip, class Reader>
void cqlmzyvWaveFormAnalysisI2C::Walk(const Reader& data, const Reader& clockData, int count, double top) {
    Transfer x(*this, top);
    WalkLine<Average, Reader> sda(data, Edge), scl(clockData, ClockEdge);
    [[maybe_unused]] const int searched = Skip ? count : 0;
    [[maybe_unused]] I2CJumps jumps(*this, data.Counts, Skip ? data.Scale : 1.0, clockData.Counts,
                                    Skip ? clockData.Scale : 1.0, searched, WideCompare);
    int i = 0;
    if constexpr (Skip) {
        if (Cuts.Start >= 0) {
            // A piece's walk starts at its cut, idle after a stop that followed a transfer with a byte.
            i = (*Cuts.List)[Cuts.Start].Sample;
            x.state = Idle;
            x.lastByte = &SpareRegion;
        }
    }
    for (; i < count; i++) {
        if constexpr (Skip) {
            if ((x.state == SclHigh || x.state == WaitSclRise) && !(ErrorLimitReached() || OutOfMemory)) {
                i = jumps.Bits(i, x, data, clockData, sda, scl);
                if (i == count)
                    break;
            }
            if (!(ErrorLimitReached() || OutOfMemory)) {
                i = jumps.Pass(i, x.state, sda, scl);
                if (i == count)
                    break;
                // Idle after a stop, the transfer's state reset, both comparators as the piece from
                // the cut has them: the walk from there is that piece's.
                if (i >= Cuts.NextSample && Cuts.HandsOverAt(i, [&](const stCut& cut) {
                        return x.state == Idle && x.bitCount == 0 && x.acc == 0 && x.lastBit == 0 &&
                               x.id == 0 && x.idBits == 0 && !x.nackPending && x.lastByte != nullptr &&
                               (FrameCount >= 1 || m_framesBefore) && sda.low == cut.Low &&
                               sda.latched == cut.Latched && scl.low == cut.ClockLow &&
                               scl.latched == cut.ClockLatched;
                    })) [[unlikely]]
                    return;
            }
        }
        // As WalkSample on the data line (detector, progress every 4096 samples, stop test),
        // then the clock's detector.
        const double sdaValue = sda.Compared(i, data.Value(i));
        const bool sdaEdge = CompareEdge(sda.low, sda.latched, sdaValue);
        sda.lastEdge = sdaEdge;
        if ((i & 4095) == 0) {
            sda.GiveBack(Edge, i, sdaEdge);
            if (i > 0)
                scl.GiveBack(ClockEdge, i - 1, scl.lastEdge);
            ReportProgress(i, count, true);
        }
        if (ErrorLimitReached() || OutOfMemory)
            break;
        const double sclRaw = clockData.Value(i);
        const bool sclEdge = CompareEdge(scl.low, scl.latched, scl.Compared(i, sclRaw));
        scl.lastEdge = sclEdge;
        x.Sample(i, data.Time(i), clockData.Time(i), sdaValue, sclRaw, sdaEdge, sclEdge);
    }
    if (i < count) {
        // Stopped at sample i, before the clock's detector saw it.
        sda.GiveBack(Edge, i, sda.lastEdge);
        if (i > 0)
            scl.GiveBack(ClockEdge, i - 1, scl.lastEdge);
    } else if (count > 0) {
        sda.GiveBack(Edge, count - 1, sda.lastEdge);
        scl.GiveBack(ClockEdge, count - 1, scl.lastEdge);
    }
    // A not-acknowledge that no stop or repeated start followed stays an error.
    x.FailPendingNack();
}

void cqlmzyvWaveFormAnalysisI2C::Decode(cqlmzyvWaveForm* trace) {
    if (trace == nullptr)
        return;
    CurrentRow = nullptr;
    // With both lines held as counts at finite scales, one pass over them finds what the
    // pre-scan finds on the clock and the polarity.
    const bool counts = ClockTrace != nullptr && trace->StorageMode == cqlmzyvWaveForm::ModeSamples &&
                        ClockTrace->StorageMode == cqlmzyvWaveForm::ModeSamples &&
                        std::isfinite(trace->VoltsPerCount) && std::isfinite(ClockTrace->VoltsPerCount);
    if (AutoThreshold)
        ApplyAutomaticThresholds(*trace);
    LineScan scan;
    if (counts)
        scan = ScanLines(*this, *trace, *ClockTrace, AutoThreshold, WideCompare);
    if (AutoThreshold) {
        // The mean of SDA misjudges a bus that is busy most of the time (a
        // long read of zeros); the clock tells the polarity whenever SDA moves.
        const int polarity = counts ? scan.polarity
                             : ClockTrace
                                 ? ClockPolarity(*trace, *ClockTrace, ThresholdFalling, RearmA, RearmB)
                                 : 0;
        if (polarity != 0)
            Inverted = polarity > 0;
    }
    ErrorTotal = 0;
    PhaseCount = 0;
    DataCount = 0;
    PiecesCut = PiecesJoined = 0;
    PieceWalkedAgain = false;
    m_framesBefore = false;
    ResetRegions();
    if (ClockTrace == nullptr)
        return;
    const cqlmzyvWaveForm& clock = *ClockTrace;
    const int crossings = counts
                              ? TakePreScan(clock, {scan.crossings, scan.shortest, scan.smallest, scan.largest})
                              : PreScan(clock);
    if (crossings < 2)
        return;
    if (DataBytes.GetCount() != MaxStoredBytes && !DataBytes.SetSize(MaxStoredBytes, false)) {
        OutOfMemory = true;
        return;
    }

    BandHeight = 0.8;
    const double top = trace->GetMaxValue();
    BeginWalk();
    // Both comparators start afresh, so a trace decoded again gives the same result.
    Edge = stEdgeDetectorState();
    ClockEdge = stEdgeDetectorState();

    const int count = std::min(trace->SampleCount(), clock.SampleCount());
    if (trace->StorageMode == cqlmzyvWaveForm::ModeSamples &&
        clock.StorageMode == cqlmzyvWaveForm::ModeSamples) {
        const stCountSampleReader data(*trace), scl(clock);
        if (MovingAverage)
            Walk<true, false>(data, scl, count, top);
        else if (data.Searchable() && scl.Searchable()) {
            if (!WalkInPieces(*trace, clock, count, top))
                Walk<false, true>(data, scl, count, top);
        } else
            Walk<false, false>(data, scl, count, top);
    } else {
        const stSampleReader data{trace}, scl{&clock};
        if (MovingAverage)
            Walk<true, false>(data, scl, count, top);
        else
            Walk<false, false>(data, scl, count, top);
    }

    RecomputeErrorTotal();
    AddBusUtilization(*trace);
}

bool cqlmzyvWaveFormAnalysisI2C::WalkInPieces(const cqlmzyvWaveForm& sdaTrace,
                                              const cqlmzyvWaveForm& sclTrace, int count, double top) {
    if (Cuts.Start >= 0)
        return false;
    const stWalkSplit split = WalkSplit();
    const int pieces = SplitPieces(split, count, CrossingCount);
    if (pieces < 2)
        return false;
    // Both lines rest for three of the clock's shortest pulses before a start condition: longer than
    // both stay high together inside a transfer (a clock pulse on a data bit of 1), and than the
    // clock is high before a repeated start.
    const double gapSamples = std::ceil(3 * PreScanShortestPulse / sdaTrace.TimeStep);
    if (!(gapSamples >= 1 && gapSamples < count))
        return false;
    const int gap = static_cast<int>(gapSamples);
    const double sdaScale = sdaTrace.VoltsPerCount, sclScale = sclTrace.VoltsPerCount;
    const stCountComparator sdaComparator(ThresholdRising, ThresholdFalling, RearmA, RearmB, sdaScale);
    const stCountComparator sclComparator(ThresholdRising, ThresholdFalling, RearmA, RearmB, sclScale);
    // A line's edge from its resting level. The decoder's sense is that of a bus resting low:
    // Inverted for one resting high, whose comparators then rest high.
    const stCountRange sdaLeaving = Inverted ? sdaComparator.Falling : sdaComparator.Rising;
    const stCountRange sclLeaving = Inverted ? sclComparator.Falling : sclComparator.Rising;
    const short* sda = sdaTrace.Samples.data;
    const short* scl = sclTrace.Samples.data;
    std::vector<stCut> cuts;
    // The data line's edge where the clock has rested as long, up to the edge's sample.
    for (const stIdleCut& c : FindIdleCuts(
             sda, count, pieces, split.PieceSamples, gap, sdaLeaving, sdaComparator, !Inverted,
             [&](int at) { return FindCountInRange(scl, at - gap, at + 1, sclLeaving, count) == at + 1; })) {
        bool low = !Inverted, latched = true;
        sclComparator.Carry(scl, c.Sample - gap, c.Sample, low, latched, count);
        cuts.push_back({c.Sample, c.Low, c.Latched, low, latched});
    }
    const stCountSampleReader data(sdaTrace), clockData(sclTrace);
    // The settings the pieces start from, as they stand before this decoder's walk.
    cqlmzyvWaveFormAnalysisI2C setup;
    setup.TakeSettingsOf(*this);
    using Self = cqlmzyvWaveFormAnalysisI2C;
    return WalkSplitTrace<Self, stCut>({
        .Decoder = *this,
        .Cuts = cuts,
        .Count = count,
        .Threads = split.Threads,
        .NewPiece =
            [&](int k) {
                auto p = NewWalkPiece(setup, sdaTrace);
                p->ClockTrace = ClockTrace;
                p->WideCompare = WideCompare;
                p->BeginWalk();
                p->BandHeight = BandHeight;
                if (!p->DataBytes.SetSize(MaxStoredBytes, false))
                    p->OutOfMemory = true;
                p->m_framesBefore = true;
                p->Edge.LevelLow = cuts[k].Low;
                p->Edge.Latched = cuts[k].Latched;
                p->ClockEdge.LevelLow = cuts[k].ClockLow;
                p->ClockEdge.Latched = cuts[k].ClockLatched;
                return p;
            },
        .Walk =
            [&](Self& x) {
                if (!x.OutOfMemory)
                    x.Walk<false, true>(data, clockData, count, top);
            },
        .LastFrame = [](Self& x) -> cqlmzyvWaveFormAnalysisResult*& { return x.CurrentRow; },
        .StartAfter =
            [&](Self& p, cqlmzyvWaveFormAnalysisResult* last, int errors) {
                p.CurrentRow = last;
                p.ErrorTotal = ErrorsBeforeFrame(errors, last);
                p.m_framesBefore = FrameCount >= 1;
            },
        .Join =
            [&](Self& p, bool measureFirstGap, const cqlmzyvWaveFormAnalysisResult* last) {
                MeasureFirstGap(p, measureFirstGap, last);
                FrameCount += p.FrameCount;
                // Where the walk ends, as the last piece leaves it.
                ClockEdge = p.ClockEdge;
                PhaseCount = p.PhaseCount;
                DataCount = p.DataCount;
                if (p.CurrentRow != nullptr)
                    StartTime = p.StartTime;
            },
    });
}
