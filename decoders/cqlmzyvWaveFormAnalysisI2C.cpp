#include "cqlmzyvWaveFormAnalysisI2C.h"

#include <algorithm>
#include <string>

#include "cqlmzyvCountSearch.h"
#include "cqlmzyvDecoderLabels.h"
#include "stSampleReader.h"

namespace {

enum TransferState { Idle = 0, StartSeen = 1, WaitSclRise = 2, SclHigh = 3, AfterStop = 4 };

// Window colour values, 0x00BBGGRR.
constexpr int ColourCondition = 0xE0E0; // start, stop, read/write and acknowledge bits
constexpr int ColourBit = 0xC0C0C0;
constexpr int ColourByte = 0xC00000;
constexpr int ColourMissingAck = 0xFF;
constexpr int ColourName = 0xFFFFFF;

constexpr int kResultGrowthStep = 5000;
// A transfer row holds some six fields, more with repeated starts: slots for 16 at a time.
constexpr int kSubItemGrowthStep = 15;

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
        // The changes found among the counts, eight at a time.
        const short* counts = sda.Samples.data;
        const stCountRange falls = CountsBelow(rearmB, sda.VoltsPerCount);
        const stCountRange rises = CountsAbove(rearmA, sda.VoltsPerCount);
        for (int i = 1;; i++) {
            i = FindCountInRange(counts, i, count, level ? falls : rises, count);
            if (i == count)
                break;
            change(i);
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
    cqlmString text;
    text = DataCount;
    CurrentRow->AddSubItem(u"Len", start, end, DataCount, text);
    if (DataCount > shown)
        CurrentRow->AddWarning(start, end, u"Message Length Warning (truncated)");

    std::u16string hex, ascii;
    hex.reserve(size_t(shown) * 3);
    ascii.reserve(size_t(shown));
    for (int k = 0; k < shown; k++) {
        text.SetHex2(DataBytes.data[k]);
        hex += text.c_str();
        hex += u' ';
        ascii += char16_t(DataBytes.data[k]);
    }
    text = hex.c_str();
    CurrentRow->AddSubItem(u"Data", start, end, DataCount, text);
    text = ascii.c_str();
    CurrentRow->AddSubItem(u"Data (ASCII)", start, end, DataCount, text);
}

// The sample walk: both edge detectors (in locals, given back to Edge and ClockEdge at every
// progress report and where the walk ends) and the transfer states. Both traces are only read, so
// decoders sharing one clock may walk it side by side.
//
// On traces of counts with positive scales (Skip), the samples at which nothing can happen are
// not visited one by one: while no stop is due, the walk goes straight to the next edge on either
// line, progress report or level the state waits for.
template <bool Average, bool Skip, class Reader>
void cqlmzyvWaveFormAnalysisI2C::Walk(const Reader& data, const Reader& clockData, int count, double top) {
    const float bitLow = float(top), bitHigh = float(top + 2 * BandHeight);
    const float byteLow = bitHigh, byteHigh = float(top + 4 * BandHeight);
    const float nameLow = byteHigh, nameHigh = float(top + 5 * BandHeight);
    const double th = ThresholdFalling;
    const bool inv = Inverted;
    const double hb = 0.5 * BitTime;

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

    auto failPendingNack = [&] {
        if (nackPending && CurrentRow != nullptr)
            CurrentRow->AddError(nackStart, nackEnd, u"Ack Error");
        nackPending = false;
    };
    auto acceptPendingNack = [&] {
        if (nackPending && nackRegion != nullptr) {
            nackRegion->SetLabel("Nack");
            nackRegion->SetColour(ColourByte);
        }
        nackPending = false;
    };
    // The clock pulse of a stop or repeated start was sampled as a bit.
    auto dropConditionBit = [&] {
        if (bitCount == 1) {
            id = idBefore;
            idBits = idBitsBefore;
            firstIdTime = firstIdTimeBefore;
            lastIdTime = lastIdTimeBefore;
        }
    };

    bool sdaLow = Edge.LevelLow, sdaLatched = Edge.Latched;
    bool sclLow = ClockEdge.LevelLow, sclLatched = ClockEdge.Latched;
    bool lastSdaEdge = Edge.EdgeFound, lastSclEdge = ClockEdge.EdgeFound;
    auto compared = [](const Reader& r, int i, double raw) {
        return Average && i >= 3 ? (r.Value(i - 1) + raw + r.Value(i - 2)) * (1.0 / 3.0) : raw;
    };
    // The detectors' state given back: the data line's at sample i, the clock's at sample j.
    auto giveDataBack = [&](int i, bool edge) {
        const double raw = data.Value(i);
        Edge.Time = data.Time(i);
        Edge.RawValue = raw;
        Edge.Value = compared(data, i, raw);
        Edge.EdgeFound = edge;
        Edge.LevelLow = sdaLow;
        Edge.Latched = sdaLatched;
    };
    auto giveClockBack = [&](int j, bool edge) {
        const double raw = clockData.Value(j);
        ClockEdge.Set(clockData.Time(j), raw, compared(clockData, j, raw), edge, sclLow, sclLatched);
    };

    [[maybe_unused]] const double sdaScale = Skip ? data.Scale : 1.0;
    [[maybe_unused]] const double sclScale = Skip ? clockData.Scale : 1.0;
    [[maybe_unused]] const stCountComparator sdaComparator(ThresholdRising, ThresholdFalling, RearmA, RearmB,
                                                           sdaScale);
    [[maybe_unused]] const stCountComparator sclComparator(ThresholdRising, ThresholdFalling, RearmA, RearmB,
                                                           sclScale);
    // The levels the states wait for: SCL high (at or past the threshold), SDA low.
    [[maybe_unused]] const stCountRange sclHigh =
        inv ? CountsAtOrBelow(th, sclScale) : CountsAtOrAbove(th, sclScale);
    [[maybe_unused]] const stCountRange sdaLowLevel =
        inv ? CountsAbove(th, sdaScale) : CountsBelow(th, sdaScale);
    // Both lines' edges, searched a block of counts at a time: the walk asks for the next edge
    // a few samples on, many times within a block.
    [[maybe_unused]] stEdgeCursor sdaEdges(sdaComparator, data.Counts, Skip ? count : 0);
    [[maybe_unused]] stEdgeCursor sclEdges(sclComparator, clockData.Counts, Skip ? count : 0);

    int i = 0;
    for (; i < count; i++) {
        if constexpr (Skip) {
            if (!(ErrorLimitReached() || OutOfMemory)) {
                // The next progress report, then the level the state waits for.
                int bound = static_cast<int>(std::min<int64_t>(count, (int64_t(i) + 4095) & ~int64_t(4095)));
                if (state == SclHigh)
                    bound = FindCountInRange(clockData.Counts, i, bound, sclHigh, count);
                else if (state == AfterStop)
                    bound = FindCountInRange(data.Counts, i, bound, sdaLowLevel, count);
                // The next edge on the line the state looks at; the detector of a line whose
                // edges the state does not look at takes them on the way by itself.
                const bool dataEdges = state == Idle || state == SclHigh;
                const bool clockEdges = state == StartSeen || state == WaitSclRise;
                int stop = bound;
                if (dataEdges)
                    stop = sdaEdges.NextEdge(i, bound, sdaLow, sdaLatched);
                else if (clockEdges)
                    stop = sclEdges.NextEdge(i, bound, sclLow, sclLatched);
                // Through [i, stop): true when the last sample makes an edge.
                auto passEdges = [&](stEdgeCursor& edges, const Reader& line, bool& low, bool& latched) {
                    bool last = false;
                    for (int j = i;; j++) {
                        j = edges.NextEdge(j, stop, low, latched);
                        if (j == stop)
                            break;
                        CompareEdge(low, latched, line.Value(j));
                        last = j == stop - 1;
                    }
                    return last;
                };
                if (stop > i) {
                    lastSdaEdge = !dataEdges && passEdges(sdaEdges, data, sdaLow, sdaLatched);
                    lastSclEdge = !clockEdges && passEdges(sclEdges, clockData, sclLow, sclLatched);
                    i = stop;
                    if (i == count)
                        break;
                }
            }
        }
        // As WalkSample on the data line (detector, progress every 4096 samples, stop test),
        // then the clock's detector.
        const double t = data.Time(i);
        const double sdaRaw = data.Value(i);
        const double sda = compared(data, i, sdaRaw);
        const bool sdaEdge = CompareEdge(sdaLow, sdaLatched, sda);
        lastSdaEdge = sdaEdge;
        if ((i & 4095) == 0) {
            giveDataBack(i, sdaEdge);
            if (i > 0)
                giveClockBack(i - 1, lastSclEdge);
            ReportProgress(i, count, true);
        }
        if (ErrorLimitReached() || OutOfMemory)
            break;
        const double tc = clockData.Time(i);
        const double scl = clockData.Value(i);
        const bool sclEdge = CompareEdge(sclLow, sclLatched, compared(clockData, i, scl));
        lastSclEdge = sclEdge;

        switch (state) {
        case Idle:
            // A start condition: SDA falls while SCL is high. An SDA fall
            // with SCL low (a bus powering up, a glitch) starts nothing.
            if (sdaEdge && (inv ? sda < th : sda > th) && (inv ? scl >= th : scl <= th)) {
                region = AddRegion(u"S", ColourCondition, t - hb, t + hb, bitLow, bitHigh);
                StartTime = t;
                acc = 0;
                bitCount = 0;
                PhaseCount = 0;
                DataCount = 0;
                tenBit = false;
                tenBitAddress = nullptr;
                reading = false;
                if (CurrentRow != nullptr) {
                    ErrorTotal += CurrentRow->ErrorCount;
                    previousEnd = CurrentRow->EndTime;
                }
                CurrentRow = AppendResult();
                CurrentRow->SubItems.SetGrowthStep(kSubItemGrowthStep);
                CurrentRow->Kind = cqlmzyvWaveFormAnalysisResult::KindFrame;
                CurrentRow->StartTime = CurrentRow->EndTime = t;
                CurrentRow->MessageId = 0;
                CurrentRow->IdStart = CurrentRow->IdEnd = t;
                CurrentRow->GapPreviousEnd = previousEnd;
                CurrentRow->GapFrameStart = t;
                CurrentRow->GapLength = t - previousEnd;
                CurrentRow->HasGap = FrameCount >= 1;
                state = StartSeen;
            }
            break;

        case StartSeen:
            if (sclEdge && (inv ? scl <= th : scl >= th)) {
                region->SetEndTime(tc);
                byteStart = lastBitTime = tc;
                state = SclHigh; // SCL is low: Wait SCL rise from the next sample
            }
            break;

        case WaitSclRise: {
            if (!(sclEdge && (inv ? scl >= th : scl <= th)))
                break;
            const int bit = (inv ? sda > th : sda < th) ? 1 : 0;
            acc = acc * 2u + uint32_t(bit);
            region = AddRegion(bit ? u"1" : u"0", ColourBit, t - hb, t + hb, bitLow, bitHigh);
            lastBit = bit;
            lastBitTime = t;
            state = SclHigh;
            bitCount++;
            if (nackPending && bitCount >= 2)
                failPendingNack(); // the byte goes on after the not-acknowledge

            idBefore = id;
            idBitsBefore = idBits;
            firstIdTimeBefore = firstIdTime;
            lastIdTimeBefore = lastIdTime;
            if (PhaseCount > 0 && bitCount != 9 && idBits < IDLengthBits) {
                id = TakeBit(id, bit, DataBitOrdering, DataLengthBits);
                if (idBits == 0)
                    firstIdTime = t;
                lastIdTime = t;
                idBits++;
            }

            if (PhaseCount == 0 && bitCount == 7) {
                // The address, or the first byte of a 10-bit address.
                const uint32_t a = acc & 0xFF;
                cqlmString hex;
                hex.SetHex2(a);
                stRegionLabel label(u"Addr: ");
                label.Add(u" 0x").Hex(a, 2);
                cqlmzyvWaveFormAnalysisResultRegion* r =
                    AddRegion(label.Text(), ColourByte, byteStart - hb, lastBitTime + hb, byteLow, byteHigh);
                cqlmzyvWaveFormAnalysisResultSubItem* address = nullptr;
                cqlmzyvWaveFormAnalysisResultSubItem* length = nullptr;
                if (CurrentRow != nullptr) {
                    address = CurrentRow->AddSubItem(u"Address", r->StartTime(), r->EndTime(), a, hex);
                    length =
                        CurrentRow->AddSubItem(u"AddrLen", r->StartTime(), r->EndTime(), 7, cqlmString(u"7"));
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
            } else if (PhaseCount == 0 && bitCount == 8) {
                // The read/write bit.
                region->SetColour(ColourCondition);
                AddRegion(bit ? u"RD" : u"WR", ColourByte, t - hb, t + hb, byteLow, byteHigh);
                if (CurrentRow != nullptr)
                    CurrentRow->AddSubItem(u"R/W", byteStart - hb, lastBitTime + hb, bit,
                                           cqlmString(bit ? u"RD" : u"WR"));
                reading = bit == 1;
                // A 10-bit address header with the read bit is never followed
                // by the address's second byte: the device was addressed before.
                if (reading)
                    tenBit = false;
                PhaseCount++;
                acc = 0;
                byteStart = lastBitTime;
            } else if (PhaseCount > 0 && bitCount == 8) {
                // A data byte.
                const uint32_t d = acc & 0xFF;
                stRegionLabel label(u"Data: ");
                label.Add(u" 0x").Hex(d, 2);
                cqlmzyvWaveFormAnalysisResultRegion* r =
                    AddRegion(label.Text(), ColourByte, byteStart - hb, lastBitTime + hb, byteLow, byteHigh);
                PhaseCount++;
                if (CurrentRow != nullptr && DataCount < DataBytes.GetCount())
                    DataBytes.data[DataCount] = uint8_t(d);
                if (tenBit) {
                    // The second byte completes a 10-bit address.
                    tenBit = false;
                    const uint32_t address = highAddress | d;
                    cqlmString hex;
                    hex.SetHex(address);
                    RegionLabel = u"Addr: ";
                    RegionLabel += u" 0x";
                    RegionLabel += hex;
                    r->SetLabelFromWide(RegionLabel.c_str());
                    if (tenBitAddress != nullptr) {
                        tenBitAddress->Value = address;
                        tenBitAddress->SetText(hex);
                    }
                }
                DataCount++;
                lastByte = r;
                acc = 0;
                lastDataEnd = byteStart = lastBitTime;
            } else if (bitCount == 9) {
                // The acknowledge bit.
                region->SetColour(ColourCondition);
                if (bit) {
                    cqlmzyvWaveFormAnalysisResultRegion* r =
                        AddRegion(u"Err", ColourMissingAck, t - hb, t + hb, byteLow, byteHigh);
                    if (reading && PhaseCount >= 2) {
                        nackPending = true;
                        nackRegion = r;
                        nackStart = byteStart;
                        nackEnd = lastBitTime;
                    } else if (CurrentRow != nullptr) {
                        CurrentRow->AddError(byteStart, lastBitTime, u"Ack Error");
                    }
                } else {
                    AddRegion(u"Ack", ColourByte, t - hb, t + hb, byteLow, byteHigh);
                }
                PhaseCount++;
                acc = 0;
                byteStart = lastBitTime;
                bitCount = 0;
            }
            break;
        }

        case SclHigh:
            if (inv ? scl <= th : scl >= th) {
                state = WaitSclRise;
            } else if (sdaEdge && (inv ? sda > th : sda < th) && lastBit == 0) {
                // Stop condition.
                acceptPendingNack();
                dropConditionBit();
                region->SetColour(ColourCondition);
                region = AddRegion(u"Stop", ColourByte, byteStart - hb, lastBitTime + hb, byteLow, byteHigh);
                acc = 0;
                byteStart = lastBitTime;
                bitCount = 0;
                state = AfterStop;
                if (CurrentRow != nullptr) {
                    CurrentRow->MessageId = int(id);
                    unsigned char data[8] = {};
                    for (int k = 0; k < 8 && k < DataCount && k < DataBytes.GetCount(); k++)
                        data[k] = DataBytes.data[k];
                    const int match = FindDatabaseItem(id, data);
                    CurrentRow->DatabaseIndex = match;
                    CurrentRow->EndTime = t;
                    if (idBits > 0) {
                        CurrentRow->IdStart = firstIdTime - hb;
                        CurrentRow->IdEnd = lastIdTime + hb;
                    }
                    AddDataSubItems(lastByte, idBits > 0 ? firstIdTime : CurrentRow->StartTime,
                                    DataCount > 0 ? lastDataEnd : t);
                    id = 0;
                    idBits = 0;
                    if (cqlmzyvFormatNameLabel(RegionLabel, Database, match))
                        AddRegion(RegionLabel, ColourName, CurrentRow->StartTime, CurrentRow->EndTime,
                                  nameLow, nameHigh);
                }
            } else if (sdaEdge && (inv ? sda < th : sda > th)) {
                // Repeated start: a new address phase within the same transfer.
                acceptPendingNack();
                dropConditionBit();
                region->SetColour(ColourCondition);
                region = AddRegion(u"S", ColourCondition, t - hb, t + hb, bitLow, bitHigh);
                acc = 0;
                bitCount = 0;
                PhaseCount = 0;
                tenBit = false;
                tenBitAddress = nullptr;
                reading = false;
                state = StartSeen;
            }
            break;

        case AfterStop:
            if (inv ? sda > th : sda < th)
                state = Idle;
            break;
        }
    }
    if (i < count) {
        // Stopped at sample i, before the clock's detector saw it.
        giveDataBack(i, lastSdaEdge);
        if (i > 0)
            giveClockBack(i - 1, lastSclEdge);
    } else if (count > 0) {
        giveDataBack(count - 1, lastSdaEdge);
        giveClockBack(count - 1, lastSclEdge);
    }
    // A not-acknowledge that no stop or repeated start followed stays an error.
    failPendingNack();
}

void cqlmzyvWaveFormAnalysisI2C::Decode(cqlmzyvWaveForm* trace) {
    if (trace == nullptr)
        return;
    CurrentRow = nullptr;
    if (AutoThreshold) {
        ApplyAutomaticThresholds(*trace);
        // The mean of SDA misjudges a bus that is busy most of the time (a
        // long read of zeros); the clock tells the polarity whenever SDA moves.
        const int polarity =
            ClockTrace ? ClockPolarity(*trace, *ClockTrace, ThresholdFalling, RearmA, RearmB) : 0;
        if (polarity != 0)
            Inverted = polarity > 0;
    }
    ErrorTotal = 0;
    PhaseCount = 0;
    DataCount = 0;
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
        else if (data.Searchable() && scl.Searchable())
            Walk<false, true>(data, scl, count, top);
        else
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
