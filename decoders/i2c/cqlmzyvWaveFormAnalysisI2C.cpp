#include "cqlmzyvWaveFormAnalysisI2C.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "cqlmzyvDecoderColours.h"
#include "cqlmzyvDecoderLabels.h"
#include "stBlockEdges.h"
#include "stCountComparator.h"
#include "stI2CJumps.h"
#include "stRegionLabel.h"
#include "stSampleReader.h"
#include "stWalkDetector.h"

namespace {

constexpr int kResultGrowthStep = 5000;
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
        cqlmHexDigits::Write(text + 9, value & 0xFF, 2);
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

// The polarity of the bus as the clock shows it. SDA changes while SCL is low (every data bit)
// and while SCL is high only for start and stop conditions, so the SCL level seen at most SDA
// changes is the clock's low level. 1 when that level lies below the threshold (the bus rests
// high), -1 when above, 0 when SDA never changes. The changes are those of a comparator between
// the re-arm levels; the clock is compared with the falling threshold.
int ClockPolarity(const cqlmzyvWaveFormAnalysis& d, const cqlmzyvWaveForm& sda, const cqlmzyvWaveForm& scl) {
    const double threshold = d.ThresholdFalling, rearmA = d.RearmA, rearmB = d.RearmB;
    const int count = std::min(sda.SampleCount(), scl.SampleCount());
    if (count == 0)
        return 0;
    int clockBelow = 0, clockAbove = 0; // SDA changes seen with SCL below and above the threshold
    bool sdaHigh = sda.ValueAt(0) > threshold;
    auto change = [&](int i) {
        sdaHigh = !sdaHigh;
        if (scl.ValueAt(i) <= threshold)
            clockBelow++;
        else
            clockAbove++;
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
                const uint64_t found = (sdaHigh ? fall : rise) & ahead;
                if (found == 0)
                    break;
                change(base + TakeFirst(found, ahead));
            }
        }
    } else {
        for (int i = 1; i < count; i++) {
            const double v = sda.ValueAt(i);
            if (sdaHigh ? v < rearmB : v > rearmA)
                change(i);
        }
    }
    if (clockBelow == clockAbove)
        return 0;
    return clockBelow > clockAbove ? 1 : -1;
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
    DataText.AddSubItems(
        *CurrentRow, DataBytes.data,
        {.Start = start, .End = end, .Count = DataCount, .Shown = shown, .DataValue = DataCount});
}

// The transfers of one walk: their working state, and what each event of the bus does to it.
struct cqlmzyvWaveFormAnalysisI2C::Transfer {
    cqlmzyvWaveFormAnalysisI2C& d; // the decoder whose rows and regions the walk fills
    const float bitLow, bitHigh, byteLow, byteHigh, nameLow, nameHigh;
    const stLevels level;
    const double halfBit; // microseconds: a bit's region reaches this far either side of it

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
    // A 10-bit header (11110xx and the read/write bit) is under way: its first seven bits, its two
    // high address bits, the span of its seven bits, and the "Address" field a write's second byte
    // completes.
    bool tenBit = false;
    uint32_t header = 0, highAddress = 0;
    double headerStart = 0, headerEnd = 0;
    cqlmzyvWaveFormAnalysisResultSubItem* tenBitAddress = nullptr;
    // The 10-bit address last written in this transfer for each pair of high bits, -1 for none:
    // a read header after a repeated start carries no second byte and reads from that device.
    int writtenTenBit[4] = {-1, -1, -1, -1};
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

    Transfer(cqlmzyvWaveFormAnalysisI2C& decoder, double top)
        : d(decoder), bitLow(float(top)), bitHigh(float(top + 2 * decoder.BandHeight)), byteLow(bitHigh),
          byteHigh(float(top + 4 * decoder.BandHeight)), nameLow(byteHigh),
          nameHigh(float(top + 5 * decoder.BandHeight)), level(decoder.Levels()),
          halfBit(0.5 * decoder.BitTime) {}

    // What the lines show at sample Index: the data line's detector value Data at Time, the raw
    // clock sample Clock at ClockTime, and whether either detector reported an edge there.
    struct stLines {
        int Index;
        double Time, ClockTime;
        double Data, Clock;
        bool DataEdge, ClockEdge;
    };
    void Sample(const stLines& at) {
        const int i = at.Index;
        const double t = at.Time, tc = at.ClockTime, sda = at.Data, scl = at.Clock;
        const bool sdaEdge = at.DataEdge, sclEdge = at.ClockEdge;
        switch (state) {
        case Idle:
            // A start condition: SDA falls while SCL is high. An SDA fall
            // with SCL low (a bus powering up, a glitch) starts nothing.
            if (sdaEdge && level.Low(sda) && level.HighOrAt(scl))
                Start(t);
            break;
        case StartSeen:
            if (sclEdge && level.LowOrAt(scl)) {
                region->SetEndTime(tc);
                byteStart = lastBitTime = tc;
                state = SclHigh; // SCL is low: Wait SCL rise from the next sample
            }
            break;
        case WaitSclRise:
            if (sclEdge && level.HighOrAt(scl))
                Bit(level.High(sda) ? 1 : 0, t, i);
            break;
        case SclHigh:
            if (level.LowOrAt(scl))
                state = WaitSclRise;
            else if (sdaEdge && level.High(sda) && lastBit == 0)
                Stop(t);
            else if (sdaEdge && level.Low(sda))
                RepeatedStart(t);
            break;
        case AfterStop:
            if (level.High(sda))
                state = Idle;
            break;
        }
    }

    // Idle after the stop of a transfer with a byte, nothing of it left over.
    bool RestsAfterTransfer() const {
        return state == Idle && bitCount == 0 && acc == 0 && lastBit == 0 && id == 0 && idBits == 0 &&
               !nackPending && lastByte != nullptr && (d.FrameCount >= 1 || d.m_framesBefore);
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
    void Address();
    void ReadWrite(int bit, double t);
    void TenBitHeaderFields();
    void DataByte();
    void Acknowledge(int bit, double t);
    void Stop(double t);
    void RepeatedStart(double t);
};

// A start condition at time t: a new transfer row.
void cqlmzyvWaveFormAnalysisI2C::Transfer::Start(double t) {
    region = d.AddRegion(u"S", kYellow, t - halfBit, t + halfBit, bitLow, bitHigh);
    d.StartTime = t;
    acc = 0;
    bitCount = 0;
    d.PhaseCount = 0;
    d.DataCount = 0;
    tenBit = false;
    tenBitAddress = nullptr;
    std::fill(std::begin(writtenTenBit), std::end(writtenTenBit), -1);
    reading = false;
    cqlmzyvWaveFormAnalysisResult*& row = d.CurrentRow;
    if (row != nullptr) {
        d.ErrorTotal += row->ErrorCount;
        previousEnd = row->EndTime;
    }
    row = d.OpenFrameRow({.Start = t,
                          .End = t,
                          .FrameBefore = d.FrameCount >= 1 || d.m_framesBefore,
                          .PreviousEnd = previousEnd});
    row->MessageId = 0;
    row->IdStart = row->IdEnd = t;
    state = StartSeen;
}

// A bit sampled at an SCL rising edge at sample sample, time t, and what it completes.
void cqlmzyvWaveFormAnalysisI2C::Transfer::Bit(int bit, double t, int sample) {
    acc = acc * 2u + uint32_t(bit);
    // The read/write and acknowledge bits are drawn as conditions.
    const bool condition = bitCount == 8 || (d.PhaseCount == 0 && bitCount == 7);
    cqlmzyvRegionLook& look = d.BitLooks[2 * int(condition) + bit];
    region = d.AddRegion(look, uint32_t(sample), condition ? kYellow : kSilver, t - halfBit, t + halfBit,
                         bitLow, bitHigh);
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
}

// The address, or the first byte of a 10-bit address.
void cqlmzyvWaveFormAnalysisI2C::Transfer::Address() {
    const uint32_t a = acc & 0xFF;
    const double start = byteStart - halfBit, end = lastBitTime + halfBit;
    cqlmzyvWaveFormAnalysisResultRegion* r =
        d.AddRegion(addressLabel.With(a), kDarkBlue, start, end, byteLow, byteHigh);
    tenBitAddress = nullptr;
    tenBit = (a & 0x7C) == 0x78;
    if (tenBit) {
        // The fields wait for the read/write bit, which tells whether a second byte follows.
        header = a;
        highAddress = (a & 3) * 256;
        headerStart = start;
        headerEnd = end;
        r->SetLabel("Addr: 10Bit");
    } else if (d.CurrentRow != nullptr) {
        d.CurrentRow->AddSubItem(u"Address", start, end, a, addressLabel.Digits());
        d.CurrentRow->AddSubItem(u"AddrLen", start, end, 7, u"7");
    }
    lastByte = r;
    acc = 0;
    byteStart = lastBitTime;
}

// The read/write bit at time t.
void cqlmzyvWaveFormAnalysisI2C::Transfer::ReadWrite(int bit, double t) {
    const char16_t* text = bit ? u"RD" : u"WR";
    d.AddRegion(text, kDarkBlue, t - halfBit, t + halfBit, byteLow, byteHigh);
    reading = bit == 1;
    if (tenBit)
        TenBitHeaderFields();
    if (d.CurrentRow != nullptr)
        d.CurrentRow->AddSubItem(u"R/W", byteStart - halfBit, lastBitTime + halfBit, bit, text);
    d.PhaseCount++;
    acc = 0;
    byteStart = lastBitTime;
}

// The fields of a 10-bit header, its read/write bit just sampled. A write header's address is
// completed by the byte that follows it. A read header carries no second byte: it reads from the
// device this transfer last wrote to with the same high bits, and names none when there was none.
void cqlmzyvWaveFormAnalysisI2C::Transfer::TenBitHeaderFields() {
    cqlmzyvWaveFormAnalysisResult* row = d.CurrentRow;
    const int written = writtenTenBit[highAddress >> 8];
    if (!reading) {
        if (row != nullptr)
            tenBitAddress =
                row->AddSubItem(u"Address", headerStart, headerEnd, header, addressLabel.Digits());
    } else {
        tenBit = false;
        if (row != nullptr && written >= 0) {
            cqlmString hex;
            hex.SetHex(uint32_t(written));
            row->AddSubItem(u"Address", headerStart, headerEnd, written, hex);
        }
    }
    if (row != nullptr)
        row->AddSubItem(u"AddrLen", headerStart, headerEnd, 10, u"10");
}

// A data byte, or the second byte of a 10-bit address.
void cqlmzyvWaveFormAnalysisI2C::Transfer::DataByte() {
    const uint32_t v = acc & 0xFF;
    cqlmzyvWaveFormAnalysisResultRegion* r = d.AddRegion(dataLabel.With(v), kDarkBlue, byteStart - halfBit,
                                                         lastBitTime + halfBit, byteLow, byteHigh);
    d.PhaseCount++;
    if (d.CurrentRow != nullptr && d.DataCount < d.DataBytes.GetCount())
        d.DataBytes.data[d.DataCount] = uint8_t(v);
    if (tenBit) {
        // The second byte completes a 10-bit address.
        tenBit = false;
        const uint32_t address = highAddress | v;
        writtenTenBit[highAddress >> 8] = int(address);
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
        cqlmzyvWaveFormAnalysisResultRegion* r =
            d.AddRegion(u"Err", kRed, t - halfBit, t + halfBit, byteLow, byteHigh);
        if (reading && d.PhaseCount >= 2) {
            nackPending = true;
            nackRegion = r;
            nackStart = byteStart;
            nackEnd = lastBitTime;
        } else if (d.CurrentRow != nullptr) {
            d.CurrentRow->AddError(byteStart, lastBitTime, u"Ack Error");
        }
    } else {
        d.AddRegion(u"Ack", kDarkBlue, t - halfBit, t + halfBit, byteLow, byteHigh);
    }
    d.PhaseCount++;
    acc = 0;
    byteStart = lastBitTime;
    bitCount = 0;
}

// A stop condition at time t: the transfer row is completed.
void cqlmzyvWaveFormAnalysisI2C::Transfer::Stop(double t) {
    EndPhase();
    region = d.AddRegion(u"Stop", kDarkBlue, byteStart - halfBit, lastBitTime + halfBit, byteLow, byteHigh);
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
        row->IdStart = firstIdTime - halfBit;
        row->IdEnd = lastIdTime + halfBit;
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
    region = d.AddRegion(u"S", kYellow, t - halfBit, t + halfBit, bitLow, bitHigh);
    acc = 0;
    bitCount = 0;
    d.PhaseCount = 0;
    tenBit = false;
    tenBitAddress = nullptr;
    reading = false;
    state = StartSeen;
}

namespace {

// One line's edge detector during a walk, read through r.
template <bool Average, class Reader> struct WalkLine : stWalkDetector {
    const Reader& r;
    WalkLine(const Reader& reader, const stEdgeDetectorState& s) : stWalkDetector(s), r(reader) {}
    double Compared(int i, double raw) const {
        return ComparedValue(
            Average, [this](int j) { return r.Value(j); }, i, raw);
    }
    // Sample i as the detector compares it.
    stComparedSample At(int i) const {
        const double raw = r.Value(i);
        return {r.Time(i), raw, Compared(i, raw)};
    }
    // The comparator alone on sample i, whose raw value is raw: true at an edge, kept as LastEdge.
    bool Compare(const cqlmzyvWaveFormAnalysis& d, int i, double raw) {
        LastEdge = d.CompareEdge(Low, Latched, Compared(i, raw));
        return LastEdge;
    }
    // The detector's state at sample i given back to s.
    void GiveBack(stEdgeDetectorState& s, int i, bool edge) const {
        stWalkDetector::GiveBack(s, At(i), edge);
    }
};

} // namespace

// The sample walk: both edge detectors (in locals, given back to Edge and ClockEdge at every
// progress report and where the walk ends) and the transfer states. Both traces are only read, so
// decoders sharing one clock may walk it side by side. With Skip, stI2CJumps passes the samples at
// which nothing can happen.
template <bool Average, bool Skip, class Reader>
void cqlmzyvWaveFormAnalysisI2C::Walk(const Reader& data, const Reader& clockData, int count, double top) {
    Transfer transfer(*this, top);
    WalkLine<Average, Reader> sda(data, Edge), scl(clockData, ClockEdge);
    [[maybe_unused]] auto jumps = [&] {
        if constexpr (Skip)
            return stI2CJumps(*this, data, clockData, count);
        else
            return 0;
    }();
    int i = 0;
    if constexpr (Skip) {
        if (Cuts.Start >= 0) {
            // A piece's walk starts at its cut, idle after a stop that followed a transfer with a byte.
            i = (*Cuts.List)[Cuts.Start].Sample;
            transfer.state = Idle;
            transfer.lastByte = &SpareRegion;
        }
    }
    for (; i < count; i++) {
        if constexpr (Skip) {
            if (!(ErrorLimitReached() || OutOfMemory)) {
                i = jumps.Advance(i, transfer, sda, scl);
                if (i == count)
                    break;
                // Idle after a stop, both comparators as the piece from the cut has them: the walk
                // from there is that piece's.
                if (!OutOfMemory && i >= Cuts.NextSample && Cuts.HandsOverAt(i, [&](const stCut& cut) {
                        return transfer.RestsAfterTransfer() && sda.Low == cut.Low &&
                               sda.Latched == cut.Latched && scl.Low == cut.ClockLow &&
                               scl.Latched == cut.ClockLatched;
                    })) [[unlikely]]
                    return;
            }
        }
        // The data line's detector step, with the progress report (the clock's detector given back
        // as it stands there) and the stop test; then the clock's detector.
        if ((i & 4095) == 0 && i > 0)
            scl.GiveBack(ClockEdge, i - 1, scl.LastEdge);
        const stComparedSample sdaAt = sda.At(i);
        if (!sda.Sample(*this, i, count, sdaAt))
            break;
        const double sclRaw = clockData.Value(i);
        const bool sclEdge = scl.Compare(*this, i, sclRaw);
        transfer.Sample({
            .Index = i,
            .Time = sdaAt.Time,
            .ClockTime = clockData.Time(i),
            .Data = sdaAt.Value,
            .Clock = sclRaw,
            .DataEdge = sda.LastEdge,
            .ClockEdge = sclEdge,
        });
    }
    if (i < count) {
        // Stopped at sample i, the data line's detector given back there, before the clock's
        // detector saw it.
        if (i > 0)
            scl.GiveBack(ClockEdge, i - 1, scl.LastEdge);
    } else if (count > 0) {
        sda.GiveBack(Edge, count - 1, sda.LastEdge);
        scl.GiveBack(ClockEdge, count - 1, scl.LastEdge);
    }
    // A not-acknowledge that no stop or repeated start followed stays an error.
    transfer.FailPendingNack();
}

void cqlmzyvWaveFormAnalysisI2C::Decode(cqlmzyvWaveForm* trace) {
    if (trace == nullptr)
        return;
    CurrentRow = nullptr;
    if (AutoThreshold) {
        ApplyAutomaticThresholds(*trace);
        // The mean of SDA misjudges a bus that is busy most of the time (a
        // long read of zeros); the clock tells the polarity whenever SDA moves.
        const int polarity = ClockTrace ? ClockPolarity(*this, *trace, *ClockTrace) : 0;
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
    if (PreScan(clock) < 2)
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
        else if (CanJump(*trace) && CanJump(clock)) {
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
    const stWalkSplit& split = Tuning.Walk;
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
    const stCountComparator sdaComparator(ComparatorLevels(), sdaScale);
    const stCountComparator sclComparator(ComparatorLevels(), sclScale);
    // A line's edge from its resting level: a bus resting high (the decoder's Inverted, the usual
    // one) leaves it by falling, and its comparators rest high.
    const bool restsHigh = Levels().LowBelow;
    const stCountRange sdaLeaving = restsHigh ? sdaComparator.Falling : sdaComparator.Rising;
    const stCountRange sclLeaving = restsHigh ? sclComparator.Falling : sclComparator.Rising;
    const short* sda = sdaTrace.Samples.data;
    const short* scl = sclTrace.Samples.data;
    std::vector<stCut> cuts;
    // The data line's edge where the clock has rested as long, up to the edge's sample.
    const stIdleCutSearch search{
        .Counts = sda,
        .Count = count,
        .Pieces = pieces,
        .Least = split.PieceSamples,
        .Gap = gap,
        .Range = sdaLeaving,
        .Comparator = sdaComparator,
        .IdleLow = !restsHigh,
    };
    const auto clockRested = [&](int at) {
        return FindCountInRange(scl, at - gap, at + 1, sclLeaving, count) == at + 1;
    };
    for (const stIdleCut& c : FindIdleCuts(search, clockRested)) {
        bool low = !restsHigh, latched = true;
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
