// CAN decode speed: a trace of 10^8 samples holding back-to-back 500 kbit/s frames at 10 samples
// per bit, decoded in full (bit and field regions, frame rows, measurements, summary rows).

#include <cstdint>
#include <vector>

#include "DecodeBench.h"
#include "cqlmwaveGenerateCANWaveform.h"
#include "cqlmzyvWaveFormAnalysisCAN.h"

namespace {

constexpr int kSamplesPerBit = 10;

// Classic frames of 8 data bytes with varying identifiers and data, SOF straight after the
// intermission of the frame before.
cqlmzyvWaveForm& Trace() {
    static cqlmzyvWaveForm* trace = [] {
        std::vector<short> counts;
        counts.reserve(decodebench::kSamples);
        counts.insert(counts.end(), 30 * kSamplesPerBit, short(0));
        uint32_t seed = 12345;
        cqlmwaveGenerateCANWaveform g;
        while (counts.size() < static_cast<size_t>(decodebench::kSamples)) {
            seed = seed * 1103515245u + 12345u;
            g.Message.Identifier = (seed >> 8) & 0x7FF;
            g.Message.DataLength = 8;
            for (int i = 0; i < 8; i++) {
                seed = seed * 1103515245u + 12345u;
                g.Message.Data[i] = static_cast<uint8_t>(seed >> 16);
            }
            g.Message.FillAckBit = 1;
            g.BuildFrameBits();
            for (int b = 0; b < g.BitCount; b++)
                counts.insert(counts.end(), kSamplesPerBit, g.Bits[b] ? short(0) : short(5000));
        }
        return decodebench::CountTrace(counts, 0.2, 0.001);
    }();
    return *trace;
}

// The bit time and levels of both traces: 500 kbit/s nominal on the generator's 0/5 V.
void SetUp(cqlmzyvWaveFormAnalysisCAN& d) {
    d.BitTime = 2.0;
    d.ThresholdRising = d.ThresholdFalling = 3.0;
    d.RearmA = 3.2;
    d.RearmB = 2.8;
    d.IdleBitCount = 9;
    d.ErrorLimit = 50;
}

const bool registered = decodebench::Register<cqlmzyvWaveFormAnalysisCAN>(
    "BM_Can", [] { Trace(); },
    [](cqlmzyvWaveFormAnalysisCAN& d) {
        SetUp(d);
        d.Decode(&Trace());
    });

} // namespace

namespace {

// CAN FD frames of 64 data bytes at 500 kbit/s with a 2 Mbit/s data phase, ESI dominant and
// recessive in turn: the data phase of every other frame is held back until its CRC decides
// which reading of its first data bits is right.
cqlmzyvWaveForm& FdTrace() {
    static cqlmzyvWaveForm* trace = [] {
        std::vector<short> counts;
        uint32_t seed = 54321;
        cqlmwaveGenerateCANWaveform g;
        for (int frame = 0; frame < 64; frame++) {
            g.Message = {};
            seed = seed * 1103515245u + 12345u;
            g.Message.Identifier = (seed >> 8) & 0x7FF;
            g.Message.DataLength = 64;
            for (int i = 0; i < 64; i++) {
                seed = seed * 1103515245u + 12345u;
                g.Message.Data[i] = static_cast<uint8_t>(seed >> 16);
            }
            g.Message.IsCANFD = 1;
            g.Message.UseISO = 1;
            g.Message.BRS = 1;
            g.Message.ESI = static_cast<uint8_t>(frame & 1);
            g.Message.BitRate = 500000;
            g.Message.BitRateData = 2000000;
            g.Message.FillAckBit = 1;
            g.BuildFrameBits();
            if (!g.RenderSamples())
                std::abort();
            counts.insert(counts.end(), g.Samples.data, g.Samples.data + g.SampleCount);
        }
        return decodebench::CountTrace(counts, g.SampleInterval, 0.001);
    }();
    return *trace;
}

const bool registeredFd = decodebench::Register<cqlmzyvWaveFormAnalysisCAN>(
    "BM_CanFd", [] { FdTrace(); },
    [](cqlmzyvWaveFormAnalysisCAN& d) {
        SetUp(d);
        d.CANFD = true;
        d.CANFDISO = true;
        d.CANFDDataPhaseBaud = 2000000;
        d.Decode(&FdTrace());
    });

} // namespace
