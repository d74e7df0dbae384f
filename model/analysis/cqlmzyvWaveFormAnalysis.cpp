#include "cqlmzyvWaveFormAnalysis.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "cqlmHugeBlocks.h"
#include "cqlmParallel.h"
#include "cqlmzyvCountSearch.h"
#include "cqlmzyvWaveformDataBase.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(MORVANE_NO_WIDE_COMPARE)
#include <immintrin.h>
#define MORVANE_WIDE_PRESCAN 1
#endif

cqlmzyvWaveFormAnalysis::cqlmzyvWaveFormAnalysis() : SpareRegion(RegionTables.Spare()) {}

cqlmzyvWaveFormAnalysis::~cqlmzyvWaveFormAnalysis() {
    FreeRegions();
}

int cqlmzyvWaveFormAnalysis::ProtocolId() const {
    return 16;
}

void cqlmzyvWaveFormAnalysis::DefineColumns() {
    Columns.DeleteAllObjects();
}

void cqlmzyvWaveFormAnalysis::Decode(cqlmzyvWaveForm*) {}

// ---- result rows -------------------------------------------------------------

cqlmzyvWaveFormAnalysisResult* cqlmzyvWaveFormAnalysis::AppendResult() {
    return Results.AddNewUnchecked();
}

cqlmzyvWaveFormAnalysisResult* cqlmzyvWaveFormAnalysis::AddResult() {
    return Results.AddNew();
}

namespace {

cqlmzyvWaveFormAnalysisResult* MakeScalar(cqlmzyvWaveFormAnalysisResult* r, const char16_t* name,
                                          const cqlmString& valueText) {
    r->Kind = cqlmzyvWaveFormAnalysisResult::KindScalar;
    r->SetName(name);
    r->SetValueText(valueText);
    return r;
}

} // namespace

cqlmzyvWaveFormAnalysisResult* cqlmzyvWaveFormAnalysis::AddScalar(const char16_t* name,
                                                                  const cqlmString& valueText) {
    return MakeScalar(AddResult(), name, valueText);
}

cqlmzyvWaveFormAnalysisResult* cqlmzyvWaveFormAnalysis::AppendScalar(const char16_t* name,
                                                                     const cqlmString& valueText) {
    return MakeScalar(AppendResult(), name, valueText);
}

bool cqlmzyvWaveFormAnalysis::GetScalar(const cqlmString& name, cqlmString& out) const {
    cqlmString wanted(name);
    wanted.ToLower();
    cqlmString rowName;
    for (int i = 0; i < Results.Count(); i++) {
        const cqlmzyvWaveFormAnalysisResult* r = Results.Item(i);
        if (r->Kind != cqlmzyvWaveFormAnalysisResult::KindScalar)
            continue;
        rowName = r->Name();
        rowName.ToLower();
        if (rowName == wanted) {
            out = r->ValueText();
            return true;
        }
    }
    return false;
}

bool cqlmzyvWaveFormAnalysis::HandleCommand(const cqlmString& name, const cqlmString& value, cqlmString& out,
                                            bool set) {
    cqlmString lower(name);
    lower.ToLower();
    if (lower == u"getscalar" && !set)
        return GetScalar(value, out);
    return false;
}

// ---- columns -------------------------------------------------------------------

cqlmzyvWaveFormAnalysisColumn* cqlmzyvWaveFormAnalysis::AddColumn() {
    return Columns.AddNew();
}

cqlmzyvWaveFormAnalysisColumn* cqlmzyvWaveFormAnalysis::AddColumn(const char16_t* longName,
                                                                  const char16_t* shortName, int width) {
    cqlmzyvWaveFormAnalysisColumn* c = AddColumn();
    c->LongName = longName;
    c->ShortName = shortName;
    c->Width = width;
    return c;
}

void cqlmzyvWaveFormAnalysis::DeclareColumns(const stColumnDefinition* table, int count) {
    Columns.DeleteAllObjects();
    for (int i = 0; i < count; i++) {
        if (!table[i].SingleWireOnly || SingleWire)
            AddColumn(table[i].LongName, table[i].ShortName, table[i].Width);
    }
}

// ---- regions -------------------------------------------------------------------------------

namespace {

constexpr size_t kPageBytes = cqlmzyvRegionTables::PageBytes;
static_assert(kPageBytes % cqlmHugeBlocks::PageBytes == 0);
constexpr int kPerPage = cqlmzyvRegionTables::RegionsPerPage;
constexpr size_t kRegionBlockBytes = kPageBytes * cqlmzyvWaveFormAnalysis::RegionBlockPages;
// The block is written from start to end once, in huge pages: its first page is faulted in ahead
// of the first regions of a decode (a small decode needs no more), the rest once the first page
// is full. New memory for the blocks after is made ready ahead by the huge blocks themselves.
constexpr int kFirstPreparedPages = 1;
constexpr int kRestPreparedAt = kFirstPreparedPages * kPerPage; // the in-block index

} // namespace

bool cqlmzyvWaveFormAnalysis::AllocateRegionBlock() {
    int n = RegionBlocks.GetCount();
    if (!RegionBlocks.SetSize(n + 1, true))
        return false;
    void* block = cqlmHugeBlocks::Take(kRegionBlockBytes);
    cqlmHugeBlocks::Prepare(block, kFirstPreparedPages * kPageBytes);
    if (block == nullptr) {
        RegionBlocks.SetSize(n, true);
        return false;
    }
    RegionBlocks.data[n] = block;
    RegionIndexInBlock = 0;
    m_regionRestPrepared = false;
    m_regionFastSpan = 0; // the block's first page is claimed on the long way
    return true;
}

void cqlmzyvWaveFormAnalysis::PrepareNextRegionBlock() {
    // A decode that has filled the block's first page is likely to fill the rest: it is faulted
    // in while it does.
    m_regionRestPrepared = true;
    char* block = static_cast<char*>(RegionBlocks.data[RegionBlocks.GetCount() - 1]);
    cqlmHugeBlocks::Prepare(block + kFirstPreparedPages * kPageBytes,
                            kRegionBlockBytes - kFirstPreparedPages * kPageBytes);
}

void cqlmzyvWaveFormAnalysis::FreeRegions() {
    m_regionParts.clear(); // the parts free their own
    for (int b = 0; b < RegionBlocks.GetCount(); b++)
        cqlmHugeBlocks::Give(RegionBlocks.data[b], kRegionBlockBytes);
    m_regionRestPrepared = false;
    m_regionFastSpan = 0;
    RegionBlocks.Clear();
    RegionTables.Clear();
    RegionCount = 0;
    RegionIndexInBlock = 0;
}

void cqlmzyvWaveFormAnalysis::ResetRegions() {
    // Regions of an earlier decode are dropped with their blocks, so region n
    // always lies in block n / RegionBlockSize.
    FreeRegions();
    AllocateRegionBlock();
}

cqlmzyvWaveFormAnalysisResultRegion* cqlmzyvWaveFormAnalysis::AddRegionSlow(const char16_t* label, int colour,
                                                                            double start, double end,
                                                                            float bandLow, float bandHigh) {
    m_regionFastSpan = 0;
    if (!m_regionParts.empty()) { // the regions of parts follow: none of this decoder's own can
        OutOfMemory = true;
        RegionTables.SetSpare(label, colour, start, end, bandLow, bandHigh);
        return &SpareRegion;
    }
    if (RegionIndexInBlock >= kRestPreparedAt && !m_regionRestPrepared && RegionBlocks.GetCount() > 0)
        PrepareNextRegionBlock();
    RegionCount++;
    RegionIndexInBlock++;
    if (RegionIndexInBlock >= RegionBlockSize && !AllocateRegionBlock()) {
        RegionCount--;
        RegionIndexInBlock--;
        OutOfMemory = true;
        RegionTables.SetSpare(label, colour, start, end, bandLow, bandHigh);
        return &SpareRegion;
    }
    const int n = RegionCount - 1;
    const int block = n / RegionBlockSize;
    if (n < 0 || block >= RegionBlocks.GetCount()) { // no block: ResetRegions was not called or failed
        RegionCount--;
        if (RegionIndexInBlock > 0)
            RegionIndexInBlock--;
        OutOfMemory = true;
        RegionTables.SetSpare(label, colour, start, end, bandLow, bandHigh);
        return &SpareRegion;
    }
    const int k = n % RegionBlockSize;
    char* base = static_cast<char*>(RegionBlocks.data[block]);
    if (k % kPerPage == 0) // the first region of a page: the page takes up the tables
        RegionTables.ClaimPage(base + size_t(k / kPerPage) * kPageBytes);
    cqlmzyvWaveFormAnalysisResultRegion* r = cqlmzyvRegionTables::InBlock(base, k);
    RegionTables.Set(*r, label, colour, start, end, bandLow, bandHigh);
    // The regions after this one that lie in the same page, before the point where the rest of
    // the block is prepared and before the block's last record, take the short way.
    int limit = std::min((k / kPerPage + 1) * kPerPage, RegionBlockSize - 1);
    if (!m_regionRestPrepared && k < kRestPreparedAt)
        limit = std::min(limit, kRestPreparedAt);
    if (k + 1 < limit && RegionIndexInBlock == k + 1) {
        m_regionFastFrom = unsigned(RegionCount);
        m_regionFastSpan = unsigned(limit - (k + 1));
        m_regionFastBase = reinterpret_cast<uintptr_t>(r + 1) -
                           uintptr_t(unsigned(RegionCount)) * sizeof(cqlmzyvWaveFormAnalysisResultRegion);
        m_regionFastBlockFirst = n - k;
    }
    return r;
}

cqlmzyvWaveFormAnalysisResultRegion* cqlmzyvWaveFormAnalysis::GetRegion(int n) const {
    if (n < 0 || n >= RegionCount)
        return nullptr;
    if (!m_regionParts.empty() && n >= m_regionParts.front().First)
        return GetPartRegion(n);
    int block = n / RegionBlockSize;
    if (block >= RegionBlocks.GetCount())
        return nullptr;
    return cqlmzyvRegionTables::InBlock(RegionBlocks.data[block], n % RegionBlockSize);
}

cqlmzyvWaveFormAnalysisResultRegion* cqlmzyvWaveFormAnalysis::GetPartRegion(int n) const {
    // The last part that starts at n or before.
    auto part = std::upper_bound(m_regionParts.begin(), m_regionParts.end(), n,
                                 [](int k, const stRegionPart& p) { return k < p.First; });
    --part;
    return part->Owner->GetRegion(n - part->First);
}

void cqlmzyvWaveFormAnalysis::AppendRegionsOf(std::unique_ptr<cqlmzyvWaveFormAnalysis> part) {
    if (!part)
        return;
    m_regionFastSpan = 0;
    const int first = RegionCount;
    RegionCount += part->RegionCount;
    m_regionParts.push_back({first, std::move(part)});
}

namespace {

template <class Time> int SearchRegions(const cqlmzyvWaveFormAnalysis& d, double t, Time time) {
    // Blocks are contiguous: when the last region has one, every region has.
    if (d.RegionCount == 0 || d.GetRegion(d.RegionCount - 1) == nullptr)
        return 0;
    return cqlmzyvWaveForm::ProbeSearch(d.RegionCount, t, [&](int n) { return time(*d.GetRegion(n)); });
}

} // namespace

int cqlmzyvWaveFormAnalysis::FindRegionByStart(double t) const {
    return SearchRegions(*this, t,
                         [](const cqlmzyvWaveFormAnalysisResultRegion& r) { return r.StartTime(); });
}

int cqlmzyvWaveFormAnalysis::FindRegionByEnd(double t) const {
    return SearchRegions(*this, t, [](const cqlmzyvWaveFormAnalysisResultRegion& r) { return r.EndTime(); });
}

// ---- progress and database ---------------------------------------------------------

void cqlmzyvWaveFormAnalysis::ReportProgress(int64_t current, int64_t total, bool active) {
    if (!active) {
        if (ProgressCallback)
            ProgressCallback(0, 0);
        return;
    }
    if (total <= 0)
        return;
    if (m_sharedProgress != nullptr)
        m_sharedProgress->Walked(*this, current);
    int percent = int(current * 100 / total);
    if (percent == LastProgressPercent)
        return;
    LastProgressPercent = percent;
    if (ProgressCallback)
        ProgressCallback(1, percent);
}

void cqlmzyvWaveFormAnalysis::cqlmSharedProgress::Walked(cqlmzyvWaveFormAnalysis& d, int64_t current) {
    const int64_t walked = m_walked.fetch_add(current - d.m_sharedFrom, std::memory_order_relaxed) +
                           (current - d.m_sharedFrom);
    d.m_sharedFrom = current;
    if (std::this_thread::get_id() != m_owner || m_total <= 0)
        return;
    const int percent = int(std::clamp<int64_t>(walked, 0, m_total) * 100 / m_total);
    if (percent == m_percent)
        return;
    m_percent = percent;
    if (m_callback)
        m_callback(1, percent);
}

int cqlmzyvWaveFormAnalysis::FindDatabaseItem(uint32_t id, const unsigned char* data) const {
    if (Database == nullptr)
        return -1;
    return Database->FindItem(id, data);
}

// ---- decode skeleton -----------------------------------------------------------

void cqlmzyvWaveFormAnalysis::ApplyAutomaticThresholds(const cqlmzyvWaveForm& trace) {
    double lo = trace.GetMinValue();
    double span = trace.GetMaxValue() - lo;
    double mid = lo + span * 0.5;
    ThresholdRising = ThresholdFalling = mid;
    RearmA = mid + span * 0.1;
    RearmB = mid - span * 0.1;
    Inverted = mid - trace.GetMeanValue() <= 0;
}

void cqlmzyvWaveFormAnalysis::BeginWalk() {
    OutOfMemory = false;
    ErrorTotal = 0;
    FrameCount = 0;
}

bool cqlmzyvWaveFormAnalysis::CanJump(const cqlmzyvWaveForm& trace) const {
    const double scale = trace.VoltsPerCount, step = trace.TimeStep;
    return trace.StorageMode == cqlmzyvWaveForm::ModeSamples && !MovingAverage && scale > 0 &&
           std::isfinite(scale) && step > 0 && std::isfinite(step);
}

void cqlmzyvWaveFormAnalysis::RecomputeErrorTotal() {
    int total = 0;
    for (int i = 0; i < Results.Count(); i++) {
        const cqlmzyvWaveFormAnalysisResult* r = Results.Item(i);
        if (r->Kind == cqlmzyvWaveFormAnalysisResult::KindFrame)
            total += r->ErrorCount;
    }
    ErrorTotal = total;
}

void cqlmzyvWaveFormAnalysis::AddTotalErrors() {
    RecomputeErrorTotal();
    cqlmString text;
    text = ErrorTotal;
    if (ErrorLimitReached())
        text += u" (error limit)";
    AddScalar(u"TotalErrors", text);
}

// ---- pre-scan and bit rate -------------------------------------------------------------

namespace {

struct PreScanState {
    int smallest = 0, largest = 0; // of the counts, on a trace of counts with samples
    int crossings = 0;
    bool low = true;
    bool latched = false;
    double shortest = 1e6; // microseconds
    double riseTime = 0;
    bool riseAtStart = false; // the current high pulse began at sample 0
};

// One pass of the pre-scan comparator; value(i) and time(i) read the trace.
template <class Value, class Time>
void ScanCrossings(PreScanState& s, int n, double rising, double falling, double rearmA, double rearmB,
                   Value value, Time time) {
    // The state in locals, and the comparator without branches: only a crossing branches.
    bool low = s.low;
    bool latched = s.latched;
    for (int i = 0; i < n; i++) {
        const bool wasLow = low;
        if (!cqlmzyvWaveFormAnalysis::CompareEdge(low, latched, value(i), rising, falling, rearmA, rearmB))
            continue;
        if (wasLow) {
            s.riseTime = time(i);
            s.riseAtStart = i == 0;
        } else {
            // A pulse that was already high at the first sample is cut short
            // by the start of the capture and says nothing about the bit rate.
            double pulse = time(i) - s.riseTime;
            if (!s.riseAtStart && pulse < s.shortest)
                s.shortest = pulse;
        }
        s.crossings++;
    }
    s.low = low;
    s.latched = latched;
}

// CountExtremes for the pre-scan's long spans: 32 counts a step, in two pairs of lanes, which
// pass a span in a quarter of the steps; the rest, fewer than 32 counts, as CountExtremes does.
stCountExtremes SpanExtremes(const short* c, int from, int to) {
#if defined(__SSE2__)
    if (to - from >= 32) {
        auto load = [c](int at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + at)); };
        __m128i lo0 = load(from), hi0 = lo0, lo1 = load(from + 8), hi1 = lo1;
        int i = from;
        for (; i + 32 <= to; i += 32) {
            const __m128i a = load(i), b = load(i + 8), d = load(i + 16), e = load(i + 24);
            lo0 = _mm_min_epi16(lo0, _mm_min_epi16(a, d));
            hi0 = _mm_max_epi16(hi0, _mm_max_epi16(a, d));
            lo1 = _mm_min_epi16(lo1, _mm_min_epi16(b, e));
            hi1 = _mm_max_epi16(hi1, _mm_max_epi16(b, e));
        }
        alignas(16) short l[8], h[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(l), _mm_min_epi16(lo0, lo1));
        _mm_store_si128(reinterpret_cast<__m128i*>(h), _mm_max_epi16(hi0, hi1));
        stCountExtremes e = i < to ? CountExtremes(c, i, to) : stCountExtremes{l[0], h[0]};
        for (int k = 0; k < 8; k++) {
            e.Smallest = std::min(e.Smallest, int(l[k]));
            e.Largest = std::max(e.Largest, int(h[k]));
        }
        return e;
    }
#endif
    return CountExtremes(c, from, to);
}

// The masks of a pre-scan's blocks of 64 counts, with the extremes of the counts compared folded
// in as they pass. Block fills the masks of counts[0 .. 63] and tells whether the block is settled:
// every count re-arms one level or the other (none lies between the re-arm levels), so that the
// rising mask is the upper re-arm's and the falling mask the lower re-arm's and the complement of
// the rising one. Eight counts a step; the comparisons the pre-scan needs first are the re-arms.
class stNarrowScanBlocks {
public:
    explicit stNarrowScanBlocks(const stCountComparator& c) : m_lanes(c), m_beyond(m_lanes.RearmsBeyond()) {
#if defined(__SSE2__)
        m_low = _mm_set1_epi16(static_cast<short>(std::clamp(c.RearmLow.High, -32768, 32767)));
        m_high = _mm_set1_epi16(static_cast<short>(std::clamp(c.RearmHigh.Low, -32768, 32767)));
        m_smallest = _mm_set1_epi16(32767);
        m_largest = _mm_set1_epi16(-32768);
#endif
    }

    bool Block(const short* counts, stComparatorMasks& m) {
#if defined(__SSE2__)
        if (m_beyond) {
            uint64_t lo = 0, hi = 0; // counts above the lower re-arm level, below the upper one
            __m128i smallest = m_smallest, largest = m_largest;
#pragma GCC unroll 4
            for (int k = 0; k < 4; k++) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + 16 * k));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + 16 * k + 8));
                lo |= LaneBits(_mm_cmpgt_epi16(a, m_low), _mm_cmpgt_epi16(b, m_low)) << (16 * k);
                hi |= LaneBits(_mm_cmplt_epi16(a, m_high), _mm_cmplt_epi16(b, m_high)) << (16 * k);
                smallest = _mm_min_epi16(smallest, _mm_min_epi16(a, b));
                largest = _mm_max_epi16(largest, _mm_max_epi16(a, b));
            }
            m_smallest = smallest;
            m_largest = largest;
            if ((lo & hi) == 0) {
                m.RearmLow = m.Falling = ~lo;
                m.RearmHigh = m.Rising = ~hi;
                return true;
            }
            m = m_lanes.WholeBlock(counts);
            return false;
        }
        __m128i smallest = m_smallest, largest = m_largest;
        for (int k = 0; k < 64; k += 8) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + k));
            smallest = _mm_min_epi16(smallest, a);
            largest = _mm_max_epi16(largest, a);
        }
        m_smallest = smallest;
        m_largest = largest;
        m = m_lanes.WholeBlock(counts);
        return false;
#else
        const stCountExtremes e = CountExtremes(counts, 0, 64);
        m_smallestCount = std::min(m_smallestCount, e.Smallest);
        m_largestCount = std::max(m_largestCount, e.Largest);
        m = m_lanes.Masks(counts, 64);
        return false;
#endif
    }

    // The extremes of the counts of the blocks passed, folded into smallest and largest.
    void FoldExtremes(int& smallest, int& largest) const {
#if defined(__SSE2__)
        alignas(16) short l[8], h[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(l), m_smallest);
        _mm_store_si128(reinterpret_cast<__m128i*>(h), m_largest);
        for (int k = 0; k < 8; k++) {
            smallest = std::min(smallest, int(l[k]));
            largest = std::max(largest, int(h[k]));
        }
#else
        smallest = std::min(smallest, m_smallestCount);
        largest = std::max(largest, m_largestCount);
#endif
    }

private:
    stComparatorLanes m_lanes;
    bool m_beyond;
#if defined(__SSE2__)
    __m128i m_low, m_high, m_smallest, m_largest;

    static uint64_t LaneBits(__m128i a, __m128i b) {
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(a, b)));
    }
#else
    int m_smallestCount = 32767, m_largestCount = -32768;
#endif
};

#if defined(MORVANE_WIDE_PRESCAN)
// The same sixteen counts a step, on processors with AVX2 (asked at run time).
class stWideScanBlocks {
public:
    [[gnu::target("avx2")]] explicit stWideScanBlocks(const stCountComparator& c)
        : m_lanes(c), m_beyond(m_lanes.RearmsBeyond()) {
        m_keep[0] = c.Rising.Empty() ? 0 : ~uint64_t(0);
        m_keep[1] = c.Falling.Empty() ? 0 : ~uint64_t(0);
        m_rising = _mm256_set1_epi16(Bound(c.Rising.Low));
        m_falling = _mm256_set1_epi16(Bound(c.Falling.High));
        m_low = _mm256_set1_epi16(Bound(c.RearmLow.High));
        m_high = _mm256_set1_epi16(Bound(c.RearmHigh.Low));
        m_smallest = _mm256_set1_epi16(32767);
        m_largest = _mm256_set1_epi16(-32768);
    }

    [[gnu::target("avx2")]] bool Block(const short* counts, stComparatorMasks& m) {
        if (!m_beyond) {
            m = m_lanes.WholeBlock(counts);
            Fold(Load(counts, 0), Load(counts, 16), Load(counts, 32), Load(counts, 48));
            return false;
        }
        // Counts 0-7 with 16-23 and 8-15 with 24-31 (the same for the next 32), so that packing
        // two comparisons puts the counts' bytes in order.
        const __m256i x0 = Load(counts, 0), y0 = Load(counts, 16), x1 = Load(counts, 32), y1 = Load(counts, 48);
        Fold(x0, y0, x1, y1);
        const __m256i v0 = _mm256_permute2x128_si256(x0, y0, 0x20), v1 = _mm256_permute2x128_si256(x0, y0, 0x31);
        const __m256i v2 = _mm256_permute2x128_si256(x1, y1, 0x20), v3 = _mm256_permute2x128_si256(x1, y1, 0x31);
        const uint64_t lo = Bits(_mm256_cmpgt_epi16(v0, m_low), _mm256_cmpgt_epi16(v1, m_low),
                                 _mm256_cmpgt_epi16(v2, m_low), _mm256_cmpgt_epi16(v3, m_low));
        const uint64_t hi = Bits(_mm256_cmpgt_epi16(m_high, v0), _mm256_cmpgt_epi16(m_high, v1),
                                 _mm256_cmpgt_epi16(m_high, v2), _mm256_cmpgt_epi16(m_high, v3));
        m.RearmLow = ~lo;
        m.RearmHigh = ~hi;
        if ((lo & hi) == 0) {
            m.Falling = m.RearmLow;
            m.Rising = m.RearmHigh;
            return true;
        }
        const uint64_t r = Bits(_mm256_cmpgt_epi16(m_rising, v0), _mm256_cmpgt_epi16(m_rising, v1),
                                _mm256_cmpgt_epi16(m_rising, v2), _mm256_cmpgt_epi16(m_rising, v3));
        const uint64_t f = Bits(_mm256_cmpgt_epi16(v0, m_falling), _mm256_cmpgt_epi16(v1, m_falling),
                                _mm256_cmpgt_epi16(v2, m_falling), _mm256_cmpgt_epi16(v3, m_falling));
        m.Rising = ~r & m_keep[0];
        m.Falling = ~f & m_keep[1];
        return false;
    }

    [[gnu::target("avx2")]] void FoldExtremes(int& smallest, int& largest) const {
        alignas(32) short l[16], h[16];
        _mm256_store_si256(reinterpret_cast<__m256i*>(l), m_smallest);
        _mm256_store_si256(reinterpret_cast<__m256i*>(h), m_largest);
        for (int k = 0; k < 16; k++) {
            smallest = std::min(smallest, int(l[k]));
            largest = std::max(largest, int(h[k]));
        }
    }

private:
    stComparatorLanes m_lanes;
    bool m_beyond;
    uint64_t m_keep[2];
    __m256i m_rising, m_falling, m_low, m_high, m_smallest, m_largest;

    static short Bound(int count) { return static_cast<short>(std::clamp(count, -32768, 32767)); }
    [[gnu::target("avx2")]] static __m256i Load(const short* counts, int at) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(counts + at));
    }
    [[gnu::target("avx2")]] void Fold(__m256i a, __m256i b, __m256i c, __m256i d) {
        m_smallest = _mm256_min_epi16(m_smallest, _mm256_min_epi16(_mm256_min_epi16(a, b), _mm256_min_epi16(c, d)));
        m_largest = _mm256_max_epi16(m_largest, _mm256_max_epi16(_mm256_max_epi16(a, b), _mm256_max_epi16(c, d)));
    }
    // 64 bits from four sets of sixteen lanes of all-ones or zero, loaded as above.
    [[gnu::target("avx2")]] static uint64_t Bits(__m256i a, __m256i b, __m256i c, __m256i d) {
        const uint64_t low = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_packs_epi16(a, b)));
        const uint64_t high = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_packs_epi16(c, d)));
        return low | high << 32;
    }
};

bool WidePreScanAvailable() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}
#endif

// A pass of the pre-scan comparator over part of a trace of counts: what it starts from, and
// what it leaves.
struct stCountScan {
    bool low = true;
    bool latched = false;
    // The last rise (0 before the first); a fall after one at or past firstTimed times a pulse.
    int riseAt = 0;
    int firstTimed = 1;
    int lastEdge = -1; // the last edge, for the crossing log's distances
    int firstEdge = -1; // the first edge of the pass, -1 for none
    int crossings = 0;
    double shortest = 1e6; // microseconds
    int smallest = 0, largest = 0; // of the counts passed, when there are any
};

// The same on a trace of counts, 64 samples at a time: the comparator's four
// comparisons become bit masks of the block, and its state moves from one set
// bit to the next; the samples of the last, partial block are compared one by one.
// The pass reads counts from to to - 1 of c from the state in s, and leaves its own there.
// Keep: the crossings go into log as well, after s.lastEdge.
template <bool Keep, class Blocks>
[[gnu::always_inline]] inline void ScanCountBlocks(stCountScan& s, const short* c, int from, int to, double scale,
                                                   double step, bool timedBySamples, double rising, double falling,
                                                   double rearmA, double rearmB, cqlmzyvCrossingLog& log,
                                                   Blocks& blocks, const stCountComparator& comparator) {
    cqlmzyvCrossingLog::Writer writer(log, s.lastEdge);
    bool low = s.low;
    bool latched = s.latched;
    int crossings = 0;
    // The shortest high pulse, not one begun at sample 0 (cut short by the start of the capture,
    // it says nothing about the bit rate). On a grid of positive step a pulse of more samples is
    // the longer in time, whatever the rounding: only the pulses of the fewest samples so far are
    // timed.
    double shortest = s.shortest;
    int riseAt = s.riseAt, fewest = INT_MAX, firstEdge = -1;
    const int firstTimed = s.firstTimed;
    auto rise = [&](int at) {
        if (Keep)
            writer.Add(at);
        if (crossings++ == 0)
            firstEdge = at;
        riseAt = at;
    };
    auto fall = [&](int at) {
        if (Keep)
            writer.Add(at);
        if (crossings++ == 0)
            firstEdge = at;
        if (riseAt >= firstTimed && (at - riseAt <= fewest || !timedBySamples)) {
            fewest = at - riseAt;
            const double pulse = at * step - riseAt * step;
            if (pulse < shortest)
                shortest = pulse;
        }
    };
    // A stretch none of whose counts lies in the one range the comparator waits for (its
    // re-arm level while latched, else the crossing) changes nothing: long idle stretches are
    // passed by their extremes alone. A stretch is looked at so only after a block without an
    // edge: on a busy bus the blocks' masks are taken straight away. Every count is either in a
    // stretch looked at, a block compared or the rest after the last block, so the extremes of
    // these are the trace's.
    constexpr int kStretch = 512;
    int i = from, busyUntil = from;
    int smallest = to > from ? c[from] : 0, largest = smallest;
    bool quiet = true; // the last block compared had no edge
    for (; i + 64 <= to; i += 64) {
        if (quiet && i >= busyUntil && i + kStretch <= to) {
            const stCountRange& waited = latched ? (low ? comparator.RearmLow : comparator.RearmHigh)
                                                 : (low ? comparator.Rising : comparator.Falling);
            const stCountExtremes e = SpanExtremes(c, i, i + kStretch);
            smallest = std::min(smallest, e.Smallest);
            largest = std::max(largest, e.Largest);
            if (waited.Empty() || e.Largest < waited.Low || e.Smallest > waited.High) {
                i += kStretch - 64;
                continue;
            }
            busyUntil = i + kStretch;
        }
        stComparatorMasks m;
        if (blocks.Block(c + i, m)) {
            // A settled block: each count re-arms the level it stands for, so the comparator
            // reports an edge at each change between the two kinds of count, as long as no
            // run of one kind is a single count long (after an edge the next count re-arms).
            // Taken as the sample before the block, the comparator's level stands for a count
            // of its kind, and a latch for a change there.
            const uint64_t high = m.Rising;
            const uint64_t changes = high ^ (high << 1 | uint64_t(!low));
            if ((changes & (changes << 1 | uint64_t(latched))) == 0) {
                uint64_t e = changes;
                quiet = e == 0;
                const int base = i;
                auto next = [&e, base] {
                    const int at = base + __builtin_ctzll(e);
                    e &= e - 1;
                    return at;
                };
                // Edges alternate, the first a rise from the low level.
                if (low) {
                    while (e != 0) {
                        rise(next());
                        if (e == 0)
                            break;
                        fall(next());
                    }
                } else {
                    while (e != 0) {
                        fall(next());
                        if (e == 0)
                            break;
                        rise(next());
                    }
                }
                low = (high >> 63) == 0;
                latched = (changes >> 63) != 0;
                continue;
            }
        }
        const int before = crossings;
        StepComparatorBlock(
            m, low, latched, [&](int at) { rise(i + at); }, [&](int at) { fall(i + at); });
        quiet = crossings == before;
    }
    blocks.FoldExtremes(smallest, largest);
    if (i < to) {
        const stCountExtremes e = CountExtremes(c, i, to);
        smallest = std::min(smallest, e.Smallest);
        largest = std::max(largest, e.Largest);
    }
    if (to > from) {
        s.smallest = smallest;
        s.largest = largest;
    }
    for (; i < to; i++) {
        const bool wasLow = low;
        if (!cqlmzyvWaveFormAnalysis::CompareEdge(low, latched, c[i] * scale, rising, falling, rearmA,
                                                  rearmB))
            continue;
        if (wasLow)
            rise(i);
        else
            fall(i);
    }
    s.low = low;
    s.latched = latched;
    s.riseAt = riseAt;
    s.crossings += crossings;
    s.shortest = shortest;
    s.firstEdge = firstEdge;
    if (Keep) {
        s.lastEdge = writer.Last();
        writer.Leave();
    }
}

// Flattened: the blocks' steps are taken inline.
template <bool Keep>
[[gnu::flatten]] void ScanNarrow(stCountScan& s, const short* c, int from, int to, double scale, double step,
                                 bool timedBySamples, double rising, double falling, double rearmA, double rearmB,
                                 cqlmzyvCrossingLog& log, const stCountComparator& comparator) {
    stNarrowScanBlocks blocks(comparator);
    ScanCountBlocks<Keep>(s, c, from, to, scale, step, timedBySamples, rising, falling, rearmA, rearmB, log, blocks,
                          comparator);
}

#if defined(MORVANE_WIDE_PRESCAN)
template <bool Keep>
[[gnu::target("avx2"), gnu::flatten]] void ScanWide(stCountScan& s, const short* c, int from, int to, double scale,
                                                    double step, bool timedBySamples, double rising,
                                                    double falling, double rearmA, double rearmB,
                                                    cqlmzyvCrossingLog& log, const stCountComparator& comparator) {
    stWideScanBlocks blocks(comparator);
    ScanCountBlocks<Keep>(s, c, from, to, scale, step, timedBySamples, rising, falling, rearmA, rearmB, log, blocks,
                          comparator);
}
#endif

// The pre-scan comparator's levels over one trace of counts, and the way its passes are taken.
struct stCountScanner {
    const short* c;
    int n;
    double scale, step;
    bool timedBySamples;
    double rising, falling, rearmA, rearmB;
    stCountComparator comparator;
    bool wide;

    stCountScanner(const short* counts, int count, double k, double s, double r, double f, double a, double b,
                   bool wideScan)
        : c(counts), n(count), scale(k), step(s), timedBySamples(s > 0 && std::isfinite(s * count)), rising(r),
          falling(f), rearmA(a), rearmB(b), comparator(r, f, a, b, k), wide(wideScan) {
#if defined(MORVANE_WIDE_PRESCAN)
        wide = wide && WidePreScanAvailable();
#else
        wide = false;
#endif
    }

    template <bool Keep> void Scan(stCountScan& s, int from, int to, cqlmzyvCrossingLog& log) const {
#if defined(MORVANE_WIDE_PRESCAN)
        if (wide) {
            ScanWide<Keep>(s, c, from, to, scale, step, timedBySamples, rising, falling, rearmA, rearmB, log,
                           comparator);
            return;
        }
#endif
        ScanNarrow<Keep>(s, c, from, to, scale, step, timedBySamples, rising, falling, rearmA, rearmB, log,
                         comparator);
    }
};

// The time grid a trace's samples lie on: its interval, 0 for none, and the time of its sample
// 0. Counts lie on theirs; points only when they are evenly spaced, each within a few parts in
// 10^12 of the times spanned (as times written or read back as text are).
double SampleGrid(const cqlmzyvWaveForm& trace, double& origin) {
    origin = 0;
    if (trace.StorageMode == cqlmzyvWaveForm::ModeSamples)
        return trace.TimeStep;
    const int n = trace.SampleCount();
    if (trace.StorageMode != cqlmzyvWaveForm::ModePoints || n < 2)
        return 0;
    const stWaveformPoint* p = trace.Points.data;
    const double first = p[0].Time, last = p[n - 1].Time;
    const double tolerance = 1e-12 * (std::fabs(first) + std::fabs(last));
    // The mean step, or one within a few units in its last place that gives the times back
    // exactly as first + i x step (the times were made so).
    const double mean = (last - first) / double(n - 1);
    if (!(mean > 0) || !std::isfinite(mean) || !(tolerance < 0.001 * mean))
        return 0;
    const auto exact = [&](double s) {
        for (int i : {1, n / 3, n / 2, n - 1})
            if (first + double(i) * s != p[i].Time)
                return false;
        return true;
    };
    double step = mean;
    double below = mean, above = mean;
    for (int k = 0; k <= 4 && !exact(step); k++) {
        below = std::nextafter(below, 0.0);
        above = std::nextafter(above, 2 * mean);
        step = exact(below) ? below : exact(above) ? above : mean;
    }
    for (int i = 0; i < n; i++)
        if (!(std::fabs(p[i].Time - (first + double(i) * step)) <= tolerance))
            return 0;
    origin = first;
    return step;
}

cqlmString RateText(double rate) {
    cqlmString text;
    text.FormatEngineering(rate, u"0.0", u"bps", false);
    return text;
}

} // namespace

namespace {

// The pre-scan's split: the threads of this machine (a few more give little, as the scan soon
// waits for memory), and traces long enough that the threads' start and the parts' joins cost
// little beside the scan.
std::atomic<int> gSplitThreads{std::min(cqlmParallel::ProcessorCount(), 8)};
std::atomic<int> gSplitLeast{1 << 20};
std::atomic<int> gSplitPart{1 << 18};

// A part of a trace of counts scanned, on a thread of its own, from a state the comparator may not
// be in there: low and unlatched. Its head is stepped block by block with its edges kept, the rest
// scanned as one pass does; once the state the comparator is really in at the part's start is
// known, the head is stepped from that state until the two agree, and from there on the part's
// edges are the comparator's.
struct stCountPart {
    int from = 0, headEnd = 0, to = 0;
    std::vector<int> head;  // the edges in [from, headEnd)
    bool headLow = true, headLatched = false; // the state at headEnd
    int smallest = 0, largest = 0;
    stCountScan rest; // the pass over [headEnd, to), its edges in log after the first
    cqlmzyvCrossingLog log;
};

template <class Edge>
void StepBlocks(const stComparatorLanes& lanes, const short* c, int from, int to, bool& low, bool& latched,
                Edge edge) {
    for (int i = from; i < to; i += 64)
        StepComparatorBlock(
            lanes.Masks(c + i, 64), low, latched, [&](int at) { edge(i + at); }, [&](int at) { edge(i + at); });
}

template <bool Keep>
void ScanPart(const stCountScanner& scan, const stComparatorLanes& lanes, stCountPart& p, size_t most) {
    p.head.clear();
    bool low = true, latched = false;
    StepBlocks(lanes, scan.c, p.from, p.headEnd, low, latched, [&p](int at) { p.head.push_back(at); });
    p.headLow = low;
    p.headLatched = latched;
    const stCountExtremes e = SpanExtremes(scan.c, p.from, p.headEnd);
    p.rest = stCountScan();
    p.rest.low = low;
    p.rest.latched = latched;
    // A pulse begun in the head is timed once the head's edges are known.
    p.rest.riseAt = p.rest.lastEdge = p.headEnd - 1;
    p.rest.firstTimed = p.headEnd;
    if (Keep) {
        p.log.LimitBytes(most);
        p.log.Begin(scan.c, scan.n, scan.comparator);
    }
    scan.Scan<Keep>(p.rest, p.headEnd, p.to, p.log);
    if (Keep)
        cqlmzyvCrossingLog::Writer(p.log, p.rest.lastEdge).End();
    p.smallest = e.Smallest;
    p.largest = e.Largest;
    if (p.to > p.headEnd) {
        p.smallest = std::min(p.smallest, p.rest.smallest);
        p.largest = std::max(p.largest, p.rest.largest);
    }
}

// The pre-scan of counts 0 .. n - 1 in parts on several threads, which leaves in s and log what
// one pass over them leaves.
template <bool Keep>
void ScanCountParts(stCountScan& s, const stCountScanner& scan, cqlmzyvCrossingLog& log, int parts, int threads) {
    const int n = scan.n;
    const int size = n / parts / 512 * 512;
    // Taken by a part's log, it fills up no sooner than the whole log would.
    const size_t most = cqlmzyvCrossingLog::MostBytes + cqlmzyvCrossingLog::PieceBytes;
    const stComparatorLanes lanes(scan.comparator);
    std::vector<stCountPart> part(static_cast<size_t>(parts));
    for (int k = 0; k < parts; k++) {
        stCountPart& p = part[size_t(k)];
        p.from = k * size;
        p.to = k + 1 < parts ? p.from + size : n;
        p.headEnd = p.from + std::min(4096, size / 2);
        p.head.reserve(size_t(p.headEnd - p.from));
    }
    cqlmParallel::Run(parts, threads, [&](int k) { ScanPart<Keep>(scan, lanes, part[size_t(k)], most); });
    if (Keep) {
        // The parts' edges are copied into the log on this thread: its new pages are faulted in
        // on all of them first.
        size_t bytes = 0;
        for (const stCountPart& p : part)
            bytes += p.log.UsedBytes();
        log.ReadyFor(bytes, threads);
    }

    // The parts joined in order. s holds the comparator's state at the start of the next part.
    const double step = scan.step;
    int smallest = part[0].smallest, largest = part[0].largest;
    auto edge = [&](int at) {
        if (Keep) {
            cqlmzyvCrossingLog::Writer writer(log, s.lastEdge);
            writer.Add(at);
            writer.Leave();
            s.lastEdge = at;
        }
        s.crossings++;
        if (s.low) {
            s.riseAt = at;
        } else if (s.riseAt != 0) {
            const double pulse = at * step - s.riseAt * step;
            if (pulse < s.shortest)
                s.shortest = pulse;
        }
        s.low = !s.low;
    };
    for (stCountPart& p : part) {
        smallest = std::min(smallest, p.smallest);
        largest = std::max(largest, p.largest);
        size_t h = 0;
        if (s.low != true || s.latched) {
            // Step the head from the real state, and (without its edges) from the part's, until the
            // two agree after a block.
            bool low = s.low, latched = s.latched, partLow = true, partLatched = false;
            int at = p.from;
            for (; at < p.headEnd && (low != partLow || latched != partLatched); at += 64) {
                StepBlocks(lanes, scan.c, at, at + 64, low, latched, edge);
                StepBlocks(lanes, scan.c, at, at + 64, partLow, partLatched, [](int) {});
            }
            s.latched = latched;
            if (low != partLow || latched != partLatched) {
                // They never agree in the head: the rest from the real state.
                scan.Scan<Keep>(s, p.headEnd, p.to, log);
                continue;
            }
            while (h < p.head.size() && p.head[h] < at)
                h++;
        }
        for (; h < p.head.size(); h++)
            edge(p.head[h]);
        s.low = p.headLow;
        s.latched = p.headLatched;
        const stCountScan& r = p.rest;
        if (r.firstEdge >= 0) {
            // The first edge of the rest is measured from the edge before, and may end a pulse
            // begun before the rest.
            edge(r.firstEdge);
            s.crossings += r.crossings - 1;
            if (r.shortest < s.shortest)
                s.shortest = r.shortest;
            if (r.riseAt >= p.headEnd)
                s.riseAt = r.riseAt;
            if (Keep) {
                cqlmzyvCrossingLog::Writer writer(log, s.lastEdge);
                writer.AddAllButFirst(p.log, r.lastEdge);
                writer.Leave();
                s.lastEdge = r.lastEdge;
            }
        }
        s.low = r.low;
        s.latched = r.latched;
    }
    s.smallest = smallest;
    s.largest = largest;
}

template <bool Keep>
void ScanCounts(stCountScan& s, const stCountScanner& scan, cqlmzyvCrossingLog& log) {
    if (Keep)
        log.Begin(scan.c, scan.n, scan.comparator);
    const cqlmzyvWaveFormAnalysis::stPreScanSplit split = cqlmzyvWaveFormAnalysis::PreScanSplit();
    const int least = std::max(split.PartSamples, 1024);
    const int parts = scan.n >= split.LeastSamples ? std::min(scan.n / least, 4 * split.Threads) : 1;
    if (split.Threads > 1 && parts > 1)
        ScanCountParts<Keep>(s, scan, log, parts, split.Threads);
    else
        scan.Scan<Keep>(s, 0, scan.n, log);
    if (Keep)
        cqlmzyvCrossingLog::Writer(log, s.lastEdge).End();
}

} // namespace

cqlmzyvWaveFormAnalysis::stPreScanSplit cqlmzyvWaveFormAnalysis::PreScanSplit() {
    return {gSplitThreads.load(std::memory_order_relaxed), gSplitLeast.load(std::memory_order_relaxed),
            gSplitPart.load(std::memory_order_relaxed)};
}

void cqlmzyvWaveFormAnalysis::SetPreScanSplit(const stPreScanSplit& split) {
    gSplitThreads.store(std::max(split.Threads, 1), std::memory_order_relaxed);
    gSplitLeast.store(split.LeastSamples, std::memory_order_relaxed);
    gSplitPart.store(split.PartSamples, std::memory_order_relaxed);
}

int cqlmzyvWaveFormAnalysis::PreScan(const cqlmzyvWaveForm& trace) {
    int n = trace.SampleCount();
    // Regions are made from sample times: their records name the sample.
    double origin;
    const double interval = SampleGrid(trace, origin);
    RegionTables.SetSampleGrid(interval, origin);
    if (trace.StorageMode == cqlmzyvWaveForm::ModeSamples) {
        stCountScan s;
        const stCountScanner scan(trace.Samples.data, n, trace.VoltsPerCount, trace.TimeStep, ThresholdRising,
                                  ThresholdFalling, RearmA, RearmB, WidePreScan);
        if (KeepCrossings) {
            ScanCounts<true>(s, scan, Crossings);
        } else {
            Crossings.Release();
            ScanCounts<false>(s, scan, Crossings);
        }
        return FinishPreScan(trace, s.crossings, s.shortest, s.smallest, s.largest);
    }
    PreScanState s;
    Crossings.Release();
    if (n > 0) {
        const stWaveformPoint* p = trace.Points.data;
        ScanCrossings(
            s, n, ThresholdRising, ThresholdFalling, RearmA, RearmB, [p](int i) { return double(p[i].Value); },
            [p](int i) { return p[i].Time; });
    }
    return FinishPreScan(trace, s.crossings, s.shortest, s.smallest, s.largest);
}

int cqlmzyvWaveFormAnalysis::TakePreScan(const cqlmzyvWaveForm& trace, int crossings, double shortest,
                                         int smallest, int largest) {
    Crossings.Release();
    double origin;
    const double interval = SampleGrid(trace, origin);
    RegionTables.SetSampleGrid(interval, origin);
    return FinishPreScan(trace, crossings, shortest, smallest, largest);
}

void cqlmzyvWaveFormAnalysis::TakeSettingsOf(const cqlmzyvWaveFormAnalysis& from) {
    HalveEstimate = from.HalveEstimate;
    ManualVoltage = from.ManualVoltage;
    VoltageMin = from.VoltageMin;
    VoltageMax = from.VoltageMax;
    Database = from.Database;
    CANBitTolerance = from.CANBitTolerance;
    UARTStopBitCount = from.UARTStopBitCount;
    UARTParity = from.UARTParity;
    CrossingCount = from.CrossingCount;
    PreScanSmallestCount = from.PreScanSmallestCount;
    PreScanLargestCount = from.PreScanLargestCount;
    PreScanShortestPulse = from.PreScanShortestPulse;
    WidePreScan = from.WidePreScan;
    SingleWire = from.SingleWire;
    BitTime = from.BitTime;
    ThresholdRising = from.ThresholdRising;
    ThresholdFalling = from.ThresholdFalling;
    RearmA = from.RearmA;
    RearmB = from.RearmB;
    MovingAverage = from.MovingAverage;
    AutoThreshold = from.AutoThreshold;
    AutoBaud = from.AutoBaud;
    IdleBitCount = from.IdleBitCount;
    GMLANSwitching = from.GMLANSwitching;
    CANFD = from.CANFD;
    CANFDISO = from.CANFDISO;
    CANFDDataPhaseBaud = from.CANFDDataPhaseBaud;
    HighSpeedBitTime = from.HighSpeedBitTime;
    Inverted = from.Inverted;
    ErrorLimit = from.ErrorLimit;
    HighVoltageThreshold = from.HighVoltageThreshold;
    SamplesPerBitBitTime = from.SamplesPerBitBitTime;
    FlexRayChannel = from.FlexRayChannel;
    IDLengthBits = from.IDLengthBits;
    SPIMode = from.SPIMode;
    DataBitOrdering = from.DataBitOrdering;
    DataLengthBits = from.DataLengthBits;
    DatabasePath = from.DatabasePath;
    SPII2CClockChannel = from.SPII2CClockChannel;
    SPIChipSelectChannel = from.SPIChipSelectChannel;
    SPIChipSelectActiveLow = from.SPIChipSelectActiveLow;
}

void cqlmzyvWaveFormAnalysis::PrepareWalkRegions(const cqlmzyvWaveForm& trace) {
    ResetRegions();
    double origin;
    const double interval = SampleGrid(trace, origin);
    RegionTables.SetSampleGrid(interval, origin);
}

int cqlmzyvWaveFormAnalysis::FinishPreScan(const cqlmzyvWaveForm& trace, int crossings, double shortest,
                                           int smallest, int largest) {
    CrossingCount = crossings;
    // The crossings foretell the size of the decode: a decode of millions of them has the memory
    // of its regions, rows and tables made ready ahead from its first block on.
    constexpr std::size_t kBytesPerCrossing = 16; // taken by the decoders, from 7 (SPI) to 41 (CAN)
    cqlmHugeBlocks::Expect(std::size_t(std::max(crossings, 0)) * kBytesPerCrossing);
    PreScanShortestPulse = shortest;
    PreScanSmallestCount = 1;
    PreScanLargestCount = 0;
    if (trace.StorageMode == cqlmzyvWaveForm::ModeSamples && trace.SampleCount() > 0) {
        trace.NoteCountExtremes(smallest, largest);
        PreScanSmallestCount = smallest;
        PreScanLargestCount = largest;
    }

    cqlmString text;
    text = crossings;
    AppendScalar(u"ThresholdCount", text);

    if (crossings > 1) {
        double rate = shortest > 0 ? 1.0 / (1e-6 * shortest) : 0;
        if (HalveEstimate)
            rate *= 0.5;
        AppendScalar(u"EstBitRate", RateText(rate));
        if (AutoBaud) {
            SnapToStandardBitRate(rate);
            AppendScalar(u"DetectedBitRate", RateText(BitTime > 0 ? 1.0 / (1e-6 * BitTime) : 0));
        }
    }
    SamplesPerBitBitTime = BitTime;
    return CrossingCount;
}

void cqlmzyvWaveFormAnalysis::SnapToStandardBitRate(double estimate) {
    static const double rates[] = {10000000, 8000000, 5000000, 4000000, 2500000, 2000000, 1250000,
                                   1000000,  800000,  500000,  400000,  250000,  125000,  100000,
                                   95210,    83333,   33333,   41666,   19200,   10417,   9600};
    double chosen = rates[0];
    double distance = rates[0] - estimate; // signed: an estimate above the top rate keeps it
    for (double rate : rates) {
        double d = std::fabs(rate - estimate);
        if (d < distance) {
            distance = d;
            chosen = rate;
        }
    }
    BitTime = 1e6 / chosen;
}

void cqlmzyvWaveFormAnalysis::AddBusUtilization(const cqlmzyvWaveForm& trace) {
    double interval = trace.GetSampleInterval();

    double covered = 0;
    for (int i = 0; i < Results.Count(); i++) {
        const cqlmzyvWaveFormAnalysisResult* r = Results.Item(i);
        covered += r->EndTime - r->StartTime;
    }
    int n = trace.SampleCount();
    double duration = n > 0 ? trace.TimeAt(n - 1) - trace.TimeAt(0) : 0;
    double load = duration != 0 ? covered / duration * 100 : 0;
    cqlmString text;
    text.FormatDoubleLike(load, u"0.0");
    text += u" %";
    AddScalar(u"BusUtilization", text);

    // Without a sample interval the samples per bit are unknown: 0.
    double perBit = interval != 0 ? SamplesPerBitBitTime / interval : 0;
    text.FormatDoubleLike(perBit, u"0.00");
    if (perBit < 8)
        text += u" (Low Warning)";
    AddScalar(u"SamplesPerBit", text);
}

double cqlmzyvWaveFormAnalysis::GetBusLoad(double t1, double t2) const {
    double sum = 0;
    for (int i = 0; i < Results.Count(); i++) {
        const cqlmzyvWaveFormAnalysisResult* r = Results.Item(i);
        if (r->Kind != cqlmzyvWaveFormAnalysisResult::KindFrame)
            continue;
        if ((r->StartTime <= t1 && r->EndTime <= t1) || (r->StartTime >= t2 && r->EndTime >= t2))
            continue;
        sum += std::fmin(r->EndTime, t2) - std::fmax(r->StartTime, t1);
    }
    return t2 == t1 ? 0 : sum / (t2 - t1) * 100;
}
