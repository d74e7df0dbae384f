/*
 * Holds the shared machinery behind a waveform decoder: result rows (frames and named scalars),
 * the column table, the regions a decode marks on the trace, progress reports and the settings a
 * decode runs with. Regions go into large blocks taken from cqlmHugeBlocks and are numbered in
 * order; region n of the decoder's own lies in block n / RegionBlockSize. A decode calls
 * PrepareWalkRegions (or ResetRegions) before its first AddRegionSlow. Regions of parts handed to
 * AppendRegionsOf are numbered after the decoder's own, and GetRegion routes numbers from the
 * first part onward to the part that holds them. ReportProgress may also feed a progress counter
 * that several decoders share.
 */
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
#include "cqlmzyvWaveformDataBase.h"

// SpareRegion is bound to the tables' spare record. Every failing path of AddRegionSlow fills it
// and returns it, so a caller always gets a region it can write, and OutOfMemory tells the decode
// that it was lost.
cqlmzyvWaveFormAnalysis::cqlmzyvWaveFormAnalysis() : SpareRegion(RegionTables.Spare()) {}

cqlmzyvWaveFormAnalysis::~cqlmzyvWaveFormAnalysis() {
    // Gives back every region block and drops the parts, which free their own.
    FreeRegions();
}

int cqlmzyvWaveFormAnalysis::ProtocolId() const {
    return 16;
}

void cqlmzyvWaveFormAnalysis::DefineColumns() {
    // The base decoder declares no columns; it only empties the table.
    Columns.DeleteAllObjects();
}

void cqlmzyvWaveFormAnalysis::Decode(cqlmzyvWaveForm*) {}

// ---- result rows -------------------------------------------------------------

cqlmzyvWaveFormAnalysisResult* cqlmzyvWaveFormAnalysis::AppendResult() {
    // AppendResult and AddResult differ only in the list call they use; AppendScalar and AddScalar
    // follow the same split.
    return Results.AddNewUnchecked();
}

cqlmzyvWaveFormAnalysisResult* cqlmzyvWaveFormAnalysis::OpenFrameRow(const stFrameRowOpening& opening) {
    cqlmzyvWaveFormAnalysisResult* row = AppendResult();
    row->Kind = cqlmzyvWaveFormAnalysisResult::KindFrame;
    row->StartTime = opening.Start;
    row->EndTime = opening.End;
    row->HasGap = opening.FrameBefore;
    // The gap is measured only when a frame came before, since PreviousEnd is read only in that
    // case.
    if (opening.FrameBefore)
        row->MeasureGap(opening.PreviousEnd);
    return row;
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

// Compares the lower-cased name of each scalar row with the lower-cased wanted name, so
// "TotalErrors" matches "totalerrors". Rows are scanned in order and the first match wins. When
// nothing matches, out is left untouched and the result is false.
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
    // Only a "getscalar" read is answered. Any set, and any other command, returns false.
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

// Rebuilds the columns from the table. Rows marked SingleWireOnly are kept only when SingleWire is
// set, so SingleWire must already hold its final value when this runs.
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
// A block is whole huge pages, and the huge pages its address is aligned to are whole region
// pages, on which a region finds its tables.
static_assert(kPageBytes % cqlmHugeBlocks::PageBytes == 0 && cqlmHugeBlocks::PageBytes % kPageBytes == 0);
constexpr int kPerPage = cqlmzyvRegionTables::RegionsPerPage;
constexpr size_t kRegionBlockBytes = kPageBytes * cqlmzyvWaveFormAnalysis::RegionBlockPages;
// The block is written from start to end once, in huge pages: its first page is faulted in ahead
// of the first regions of a decode (a small decode needs no more), the rest once the first page
// is full. New memory for the blocks after is made ready ahead by the huge blocks themselves.
constexpr int kFirstPreparedPages = 1;
constexpr int kRestPreparedAt = kFirstPreparedPages * kPerPage; // the in-block index

} // namespace

// The list is grown first, so a failed Take can shrink it back to n. On success the in-block
// counter and the per-block flags start again for the new block.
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

// Faults in the rest of the newest block, past its first prepared page. AllocateRegionBlock clears
// the flag, so this runs at most once per block.
void cqlmzyvWaveFormAnalysis::PrepareNextRegionBlock() {
    // A decode that has filled the block's first page is likely to fill the rest: it is faulted
    // in while it does.
    m_regionRestPrepared = true;
    char* block = static_cast<char*>(RegionBlocks.data[RegionBlocks.GetCount() - 1]);
    cqlmHugeBlocks::Prepare(block + kFirstPreparedPages * kPageBytes,
                            kRegionBlockBytes - kFirstPreparedPages * kPageBytes);
}

void cqlmzyvWaveFormAnalysis::FreeRegions() {
    // Parts go first because RegionCount also counts their regions.
    m_regionParts.clear(); // the parts free their own
    for (int b = 0; b < RegionBlocks.GetCount(); b++)
        cqlmHugeBlocks::Give(RegionBlocks.data[b], kRegionBlockBytes);
    m_regionRestPrepared = false;
    // The fast span is zeroed because its base points into a block that has just been given back.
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
    // If taking the block fails, no block is held and AddRegionSlow hands out the spare.
    AllocateRegionBlock();
}

cqlmzyvWaveFormAnalysisResultRegion* cqlmzyvWaveFormAnalysis::AddRegionSlow(const char16_t* label, int colour,
                                                                            double start, double end,
                                                                            float bandLow, float bandHigh) {
    // Zeroed first, so every return, including the spare, leaves the short way closed; only the
    // end of the method opens it again.
    m_regionFastSpan = 0;
    // Parts cover the numbers from RegionCount onward, so a region of the decoder's own added now
    // would take a number that GetRegion routes to a part.
    if (!m_regionParts.empty()) { // the regions of parts follow: none of this decoder's own can
        OutOfMemory = true;
        RegionTables.SetSpare(label, colour, start, end, bandLow, bandHigh);
        return &SpareRegion;
    }
    // Once the in-block index passes the first prepared page, the rest of the block is faulted in.
    if (RegionIndexInBlock >= kRestPreparedAt && !m_regionRestPrepared && RegionBlocks.GetCount() > 0)
        PrepareNextRegionBlock();
    RegionCount++;
    RegionIndexInBlock++;
    // The next block is taken as soon as the current one fills. If that fails, both counters roll
    // back and the region goes to the spare, so the block's last record stays unused.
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
    // While the rest of the block is still unprepared, the span stops at kRestPreparedAt. The long
    // way then runs there and triggers PrepareNextRegionBlock.
    if (!m_regionRestPrepared && k < kRestPreparedAt)
        limit = std::min(limit, kRestPreparedAt);
    // The base is the address of record r+1 minus RegionCount records, so region m in the span
    // lies at base + m * size. For example, with 4 regions per page and the rest already prepared,
    // k = 0 gives limit 4 and a span of 3, covering regions RegionCount to RegionCount+2. The
    // limit never reaches the block's last record, whose storing must take the next block on the
    // long way.
    if (k + 1 < limit && RegionIndexInBlock == k + 1) {
        m_regionFastFrom = unsigned(RegionCount);
        m_regionFastSpan = unsigned(limit - (k + 1));
        m_regionFastBase = reinterpret_cast<uintptr_t>(r + 1) -
                           uintptr_t(unsigned(RegionCount)) * sizeof(cqlmzyvWaveFormAnalysisResultRegion);
        m_regionFastBlockFirst = n - k;
    }
    return r;
}

// Returns null for a number out of range, or for one whose block is missing.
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

// upper_bound finds the first part starting after n, and the step back gives the last part
// starting at n or before. The step stays in range because GetRegion calls this only when n >=
// front().First. For example, with parts at 10 and 25, n = 30 asks the second part for its region
// 5.
cqlmzyvWaveFormAnalysisResultRegion* cqlmzyvWaveFormAnalysis::GetPartRegion(int n) const {
    // The last part that starts at n or before.
    auto part = std::upper_bound(m_regionParts.begin(), m_regionParts.end(), n,
                                 [](int k, const stRegionPart& p) { return k < p.First; });
    --part;
    return part->Owner->GetRegion(n - part->First);
}

// Takes ownership of the part and ignores null. The part's regions are numbered from the current
// RegionCount, using its count at this moment. After this, AddRegionSlow only returns the spare.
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
    // An inactive report tells the callback (0, 0) and nothing else.
    if (!active) {
        if (ProgressCallback)
            ProgressCallback(0, 0);
        return;
    }
    // A total of zero or less is dropped before the division below.
    if (total <= 0)
        return;
    if (m_sharedProgress != nullptr)
        m_sharedProgress->Walked(*this, current);
    // For example, current 250 of total 1000 gives 25. The callback runs only when the whole
    // percent changes.
    int percent = int(current * 100 / total);
    if (percent == LastProgressPercent)
        return;
    LastProgressPercent = percent;
    if (ProgressCallback)
        ProgressCallback(1, percent);
}

// Adds to the shared counter only what this decoder walked since its last report: m_sharedFrom 100
// and current 160 add 60. Every thread adds its share, but only the owning thread computes the
// percent and calls back, clamped to 0 through 100.
void cqlmzyvWaveFormAnalysis::cqlmSharedProgress::Walked(cqlmzyvWaveFormAnalysis& d, int64_t current) {
    const int64_t walked =
        m_walked.fetch_add(current - d.m_sharedFrom, std::memory_order_relaxed) + (current - d.m_sharedFrom);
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
    // -1 when no database is set.
    if (Database == nullptr)
        return -1;
    return Database->FindItem(id, data);
}

// ---- decode skeleton -----------------------------------------------------------

void cqlmzyvWaveFormAnalysis::ApplyAutomaticThresholds(const cqlmzyvWaveForm& trace) {
    // For example, min 0 and max 5 give both thresholds 2.5 and rearm levels 3.0 and 2.0. Inverted
    // is set when the mean is at or above the midpoint.
    double lo = trace.GetMinValue();
    double span = trace.GetMaxValue() - lo;
    double mid = lo + span * 0.5;
    ThresholdRising = ThresholdFalling = mid;
    RearmA = mid + span * 0.1;
    RearmB = mid - span * 0.1;
    Inverted = mid - trace.GetMeanValue() <= 0;
}

void cqlmzyvWaveFormAnalysis::BeginWalk() {
    // Clears the state of each walk, so a decoder can walk again.
    OutOfMemory = false;
    ErrorTotal = 0;
    FrameCount = 0;
}

bool cqlmzyvWaveFormAnalysis::CanJump(const cqlmzyvWaveForm& trace) const {
    // Jumping needs stored samples, no moving average, no plain walk, and a finite positive scale
    // and time step. Each granted call adds 1 to JumpsGranted.
    const double scale = trace.VoltsPerCount, step = trace.TimeStep;
    const bool can = trace.StorageMode == cqlmzyvWaveForm::ModeSamples && !MovingAverage && !PlainWalk &&
                     scale > 0 && std::isfinite(scale) && step > 0 && std::isfinite(step);
    JumpsGranted += can;
    return can;
}

void cqlmzyvWaveFormAnalysis::RecomputeErrorTotal() {
    // Only frame rows carry errors into the total; scalars and other kinds are skipped.
    int total = 0;
    for (int i = 0; i < Results.Count(); i++) {
        const cqlmzyvWaveFormAnalysisResult* r = Results.Item(i);
        if (r->Kind == cqlmzyvWaveFormAnalysisResult::KindFrame)
            total += r->ErrorCount;
    }
    ErrorTotal = total;
}

void cqlmzyvWaveFormAnalysis::AddTotalErrors() {
    // The total is recomputed from the rows first, so it also reflects frames changed after the
    // walk. The row is added with AddScalar, so GetScalar finds it as "TotalErrors".
    RecomputeErrorTotal();
    cqlmString text;
    text = ErrorTotal;
    if (ErrorLimitReached())
        text += u" (error limit)";
    AddScalar(u"TotalErrors", text);
}

void cqlmzyvWaveFormAnalysis::TakeSettingsOf(const cqlmzyvWaveFormAnalysis& from) {
    // Copies only settings. Results, columns and regions of the source are not touched, and
    // Database is copied as a pointer.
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
    PlainWalk = from.PlainWalk;
    Tuning = from.Tuning;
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
    // The regions are reset before the grid is set, because the grid goes into RegionTables, which
    // ResetRegions clears.
    ResetRegions();
    SetRegionGrid(trace);
}

void cqlmzyvWaveFormAnalysis::SetRegionGrid(const cqlmzyvWaveForm& trace) {
    double origin;
    // SampleGrid returns the interval and writes the origin through its argument.
    const double interval = trace.SampleGrid(origin);
    RegionTables.SetSampleGrid(interval, origin);
}
