#include "cqlmwaveGenerateCANWaveform.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kFDLengths[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};

} // namespace

cqlmwaveGenerateCANWaveform::cqlmwaveGenerateCANWaveform() {
    std::memset(Bits, 0, sizeof(Bits));
}

cqlmwaveGenerateCANWaveform::~cqlmwaveGenerateCANWaveform() {
    Samples.Clear();
}

int cqlmwaveGenerateCANWaveform::FDLengthToDLC(int length) {
    for (int dlc = 0; dlc < 16; dlc++) {
        if (kFDLengths[dlc] >= length)
            return dlc;
    }
    return 15;
}

int cqlmwaveGenerateCANWaveform::DLCToFDLength(int dlc) {
    return kFDLengths[dlc & 15];
}

void cqlmwaveGenerateCANWaveform::AppendBit(int value) {
    if (BitCount < kMaxBits)
        Bits[BitCount++] = static_cast<uint8_t>(value ? 1 : 0);
}

void cqlmwaveGenerateCANWaveform::AppendIdentifier() {
    const uint32_t id = Message.Identifier;
    if (Message.IsExtended == 1) {
        for (int b = 28; b >= 18; b--)
            AppendBit((id >> b) & 1);
        AppendBit(1); // SRR
        AppendBit(1); // IDE
        for (int b = 17; b >= 0; b--)
            AppendBit((id >> b) & 1);
    } else {
        for (int b = 10; b >= 0; b--)
            AppendBit((id >> b) & 1);
    }
}

void cqlmwaveGenerateCANWaveform::BuildFrameBits() {
    BitCount = 0;
    ESIIndex = 0;
    AfterCRCIndex = 0;
    CRCFieldStart = 0;
    if (!IsFDFrame())
        BuildClassicBits();
    else
        BuildFDBits();

    AppendBit(1);                               // CRC delimiter
    AppendBit(Message.FillAckBit == 1 ? 0 : 1); // ACK slot
    AppendBit(1);                               // ACK delimiter
    for (int i = 0; i < 7 + 3; i++)
        AppendBit(1); // end of frame and intermission
}

// SOF to the CRC of a classic frame, stuffed.
void cqlmwaveGenerateCANWaveform::BuildClassicBits() {
    Message.DataLength = std::min<uint8_t>(Message.DataLength, 8);
    const bool remote = Message.IsRemote == 1;
    AppendBit(0); // SOF
    AppendIdentifier();
    AppendBit(remote ? 1 : 0); // RTR
    AppendBit(0);              // IDE (standard) or r1 (extended)
    AppendBit(0);              // r0
    for (int b = 3; b >= 0; b--)
        AppendBit((Message.DataLength >> b) & 1);
    if (!remote) {
        for (int i = 0; i < Message.DataLength; i++)
            for (int b = 7; b >= 0; b--)
                AppendBit((Message.Data[i] >> b) & 1);
    }
    AppendCrc15();
    InsertStuffBits();
}

// SOF to the CRC of a CAN FD frame, with its stuff count and fixed stuff bits.
void cqlmwaveGenerateCANWaveform::BuildFDBits() {
    const bool extended = Message.IsExtended == 1;
    // CAN FD has no remote frames: the remote flag is ignored and the data is always sent,
    // as the DLC announces it.
    const int dlc = FDLengthToDLC(Message.DataLength);
    Message.DataLength = static_cast<uint8_t>(DLCToFDLength(dlc));
    AppendBit(0); // SOF
    AppendIdentifier();
    if (extended) {
        AppendBit(0); // RRS
    } else {
        AppendBit(0); // RRS
        AppendBit(0); // IDE
    }
    AppendBit(1); // FDF
    AppendBit(0); // res
    AppendBit(Message.BRS == 1 ? 1 : 0);
    ESIIndex = BitCount;
    AppendBit(Message.ESI == 1 ? 0 : 1);
    for (int b = 3; b >= 0; b--)
        AppendBit((dlc >> b) & 1);
    for (int i = 0; i < Message.DataLength; i++)
        for (int b = 7; b >= 0; b--)
            AppendBit((Message.Data[i] >> b) & 1);
    const int stuffCount = InsertStuffBits();
    CRCFieldStart = BitCount;
    if (Message.UseISO == 1) {
        int gray = 0, parity = 0;
        StuffCountCode(stuffCount, gray, parity);
        AppendBit((gray >> 2) & 1);
        AppendBit((gray >> 1) & 1);
        AppendBit(gray & 1);
        AppendBit(parity);
    }
    if (Message.DataLength <= 16)
        AppendCrc17();
    else
        AppendCrc21();
    InsertFixedStuffBits();
    AfterCRCIndex = BitCount;
}

int cqlmwaveGenerateCANWaveform::InsertStuffBits() {
    uint8_t out[kMaxBits];
    int n = 0;
    int stuffed = 0;
    const int esiSource = ESIIndex;
    // A stuff bit is due when the last five bits written are equal.
    auto due = [&]() {
        if (n < 5)
            return false;
        const uint8_t v = out[n - 1];
        return out[n - 2] == v && out[n - 3] == v && out[n - 4] == v && out[n - 5] == v;
    };
    for (int j = 0; j < BitCount && n < kMaxBits; j++) {
        if (due()) {
            out[n] = static_cast<uint8_t>(out[n - 1] ^ 1);
            n++;
            stuffed++;
            // Every stuff bit in front of the ESI bit moves it one place on.
            if (IsFDFrame() && j <= esiSource)
                ESIIndex++;
            if (n >= kMaxBits)
                break;
        }
        out[n++] = Bits[j];
    }
    // A classic CRC that ends on five equal bits is followed by one more stuff bit; in CAN FD the
    // fixed stuff bit that opens the CRC field takes its place.
    if (!IsFDFrame() && n < kMaxBits && due()) {
        out[n] = static_cast<uint8_t>(out[n - 1] ^ 1);
        n++;
        stuffed++;
    }
    std::memcpy(Bits, out, static_cast<size_t>(n));
    BitCount = n;
    return stuffed;
}

void cqlmwaveGenerateCANWaveform::InsertFixedStuffBits() {
    uint8_t out[kMaxBits];
    const int start = std::clamp(CRCFieldStart, 0, BitCount);
    int n = start;
    std::memcpy(out, Bits, static_cast<size_t>(start));
    for (int j = start; j < BitCount && n < kMaxBits; j++) {
        if ((j - start) % 4 == 0) {
            out[n] = static_cast<uint8_t>(n > 0 ? out[n - 1] ^ 1 : 1);
            n++;
            if (n >= kMaxBits)
                break;
        }
        out[n++] = Bits[j];
    }
    std::memcpy(Bits, out, static_cast<size_t>(n));
    BitCount = n;
}

void cqlmwaveGenerateCANWaveform::StuffCountCode(int count, int& grayCode, int& parity) {
    const int c = ((count % 8) + 8) % 8;
    grayCode = c ^ (c >> 1);
    parity = ((grayCode >> 2) ^ (grayCode >> 1) ^ grayCode) & 1;
}

uint32_t cqlmwaveGenerateCANWaveform::ComputeCrc(const uint8_t* bits, int count, uint32_t poly, int width,
                                                 uint32_t init) {
    uint32_t reg = init;
    for (int i = 0; i < count; i++)
        reg = CrcStep(reg, bits[i], poly, width);
    return reg;
}

void cqlmwaveGenerateCANWaveform::AppendCrc(uint32_t poly, int width, uint32_t init) {
    uint32_t crc = ComputeCrc(Bits, BitCount, poly, width, init);
    if (Message.GenerateCRCError == 1)
        crc = ~crc;
    for (int b = width - 1; b >= 0; b--)
        AppendBit((crc >> b) & 1);
}

void cqlmwaveGenerateCANWaveform::AppendCrc15() {
    AppendCrc(kCrc15Poly, 15, 0);
}

void cqlmwaveGenerateCANWaveform::AppendCrc17() {
    AppendCrc(kCrc17Poly, 17, Message.UseISO == 1 ? 0x10000 : 0);
}

void cqlmwaveGenerateCANWaveform::AppendCrc21() {
    AppendCrc(kCrc21Poly, 21, Message.UseISO == 1 ? 0x100000 : 0);
}

bool cqlmwaveGenerateCANWaveform::RenderSamples() {
    const bool brs = IsBRSFrame();
    const int64_t nominal = Message.BitRate;
    const int64_t data = Message.BitRateData;
    if (nominal == 0 || (brs && data == 0))
        return false;
    // Samples per nominal bit; the data phase of a BRS frame always has kSamplesPerBit.
    const int64_t s = brs ? kSamplesPerBit * data / nominal : kSamplesPerBit;
    if (s == 0)
        return false;

    auto bitSamples = [&](int i) -> int64_t {
        if (!brs)
            return s;
        if (i == ESIIndex - 1) // BRS: half a nominal bit, then half a data bit
            return s / 2 + kSamplesPerBit / 2;
        if (i >= ESIIndex && i < AfterCRCIndex)
            return kSamplesPerBit;
        return s;
    };
    int64_t frame = 0;
    for (int i = 0; i < BitCount; i++)
        frame += bitSamples(i);
    // At least kIdleBits nominal bit times of idle before and after the frame.
    const int64_t total = std::max(s * (BitCount + 2 * kIdleBits), frame + 2 * kIdleBits * s);
    if (total > kMaxSamples)
        return false;

    if (!Samples.SetSize(static_cast<int>(total), false)) {
        SampleCount = 0; // the old samples are gone with the failed resize
        return false;
    }
    short* out = Samples.data;
    std::fill(out, out + total, short(0));
    int64_t pos = kIdleBits * s;
    for (int i = 0; i < BitCount; i++) {
        const int64_t n = bitSamples(i);
        if (Bits[i] == 0)
            std::fill(out + pos, out + pos + n, kDominantCounts);
        pos += n;
    }

    const double rate = static_cast<double>(brs ? data : nominal);
    SampleInterval = 1000000.0 / (rate * kSamplesPerBit);
    Scale = 0.001;
    SampleCount = static_cast<int>(total);
    return true;
}
