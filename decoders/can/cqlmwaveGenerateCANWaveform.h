#pragma once

#include <cstdint>

#include "cqlmDynamicArrayTemplate.h"

// Synthesises the voltage waveform of one CAN or CAN FD frame: first the frame's bit sequence
// (BuildFrameBits), then 16-bit samples of it (RenderSamples). Bit values follow the bus: 0 is
// dominant, 1 recessive.
class cqlmwaveGenerateCANWaveform {
public:
    // The frame to generate. A flag counts as set when its byte is 1.
    struct stMessage {
        uint32_t Identifier = 0x25;
        uint8_t DataLength = 3; // data bytes, not the DLC code
        uint8_t Data[64] = {};
        uint8_t IsCANFD = 0;
        uint8_t GenerateCRCError = 0;
        uint8_t FillAckBit = 0;
        uint8_t BRS = 0;
        uint8_t ESI = 0; // set: error-active node, sent dominant
        uint8_t UseISO = 1;
        uint8_t IsRemote = 0;
        uint8_t IsExtended = 0;
        uint32_t BitRate = 500000;     // nominal, bit/s
        uint32_t BitRateData = 500000; // CAN FD data phase, bit/s
    };

    static constexpr int kMaxBits = 2560;
    static constexpr int kSamplesPerBit = 10;
    static constexpr int kIdleBits = 30;
    static constexpr short kDominantCounts = 5000;
    // Upper bound of a rendered frame; a rate pair that needs more renders nothing.
    static constexpr int64_t kMaxSamples = 1 << 27;

    cqlmwaveGenerateCANWaveform();
    virtual ~cqlmwaveGenerateCANWaveform();
    cqlmwaveGenerateCANWaveform(const cqlmwaveGenerateCANWaveform&) = delete;
    cqlmwaveGenerateCANWaveform& operator=(const cqlmwaveGenerateCANWaveform&) = delete;

    // Fills the bit buffer from Message. The data length is first brought into range: at most 8
    // for classic frames; for CAN FD frames at most 64, and a length between the valid CAN FD
    // lengths is raised to the next one (the extra bytes are sent from Data as they stand).
    void BuildFrameBits();
    // Fills Samples, SampleInterval, Scale and SampleCount from the bit buffer. False, with
    // nothing changed, when the rates give nothing to render (a rate of 0, or fewer than one
    // sample per nominal bit).
    bool RenderSamples();

    void AppendBit(int value);
    // Dynamic stuffing of the whole buffer; returns the number of stuff bits inserted.
    int InsertStuffBits();
    // CAN FD fixed stuff bits from CRCFieldStart on.
    void InsertFixedStuffBits();
    // ISO CAN FD stuff-count field: count modulo 8 as a 3-bit Gray code and its even parity.
    static void StuffCountCode(int count, int& grayCode, int& parity);
    void AppendCrc15();
    void AppendCrc17();
    void AppendCrc21();

    // CAN FD length in bytes to its DLC code (lengths that have no code give the code of the
    // next longer length), and back.
    static int FDLengthToDLC(int length);
    static int DLCToFDLength(int dlc);

    // One step of a CRC shift register whose top cell is bit (width - 1).
    static uint32_t CrcStep(uint32_t reg, int bit, uint32_t poly, int width) {
        const uint32_t feedback = ((reg >> (width - 1)) ^ static_cast<uint32_t>(bit)) & 1u;
        reg = (reg << 1) & ((1u << width) - 2u);
        return feedback ? reg ^ poly : reg;
    }
    static uint32_t ComputeCrc(const uint8_t* bits, int count, uint32_t poly, int width, uint32_t init);

    static constexpr uint32_t kCrc15Poly = 0x4599;
    static constexpr uint32_t kCrc17Poly = 0x1685B;
    static constexpr uint32_t kCrc21Poly = 0x102899;

    stMessage Message;

    uint8_t Bits[kMaxBits];
    int BitCount = 0;
    int ESIIndex = 0;      // position of the ESI bit in the sent sequence (CAN FD)
    int AfterCRCIndex = 0; // position just after the CRC field (CAN FD)
    int CRCFieldStart = 0; // first bit after the stuffed data (CAN FD)

    cqlmDynamicArrayTemplate<short> Samples;
    double SampleInterval = 0; // microseconds
    double Scale = 0.001;      // volts per count
    int SampleCount = 0;

private:
    void BuildClassicBits();
    void BuildFDBits();
    void AppendIdentifier();
    void AppendCrc(uint32_t poly, int width, uint32_t init);
    bool IsFDFrame() const { return Message.IsCANFD == 1; }
    bool IsBRSFrame() const { return IsFDFrame() && Message.BRS == 1; }
};
