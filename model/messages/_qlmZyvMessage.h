#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// A decoded frame as a fixed 64-byte bus message record, the form the
// bus-traffic export reads. Zero-fill a record before building it: every byte
// not named here stays 0.
struct _qlmZyvMessage {
    uint32_t Status;               // 0x04000000 always; 0x1 errors, 0x4 extended id, 0x8 remote frame
    uint32_t Reserved4;            //
    int64_t TimeStamp;             // end time of the frame in units of 25 ns
    uint32_t TickCount;            // millisecond tick count at conversion
    uint32_t Reserved20;           //
    uint8_t Marker;                // 0x89
    uint8_t Reserved25[3];         //
    uint8_t Protocol;              // the decoder's protocol number
    uint8_t Reserved29[2];         //
    uint8_t HeaderLength;          // header bytes held at offset 36
    uint8_t DataLength;            // data bytes of the message (at most 8 of them in Data)
    uint8_t Reserved33[3];         //
    uint8_t Header[4];             // identifier word (little-endian) or up to four header bytes
    uint8_t Data[8];               //
    uint8_t FlexRayHeaderCrcHigh;  // header CRC bits 10..8
    uint8_t FlexRayHeaderCrcLow;   // header CRC bits 7..0
    uint8_t FlexRayFrameLength[2]; //
    // Offsets 52-55: the FlexRay frame CRC (low byte first) and transmission
    // start sequence length, or for SPI and I2C the payload byte count.
    uint8_t FlexRayFrameCrc[3];
    uint8_t FlexRayTssLength;
    // Index of the message's element in the decoder's extra-data array, which
    // holds all its payload bytes; -1 when it has none. An index rather than
    // an address, so that the record keeps its 64 bytes and stays valid when
    // the arrays move.
    int32_t ExtraIndex;
    uint32_t Reserved60;

    uint32_t GetId() const {
        return uint32_t(Header[0]) | uint32_t(Header[1]) << 8 | uint32_t(Header[2]) << 16 |
               uint32_t(Header[3]) << 24;
    }
    void SetId(uint32_t id) {
        for (int k = 0; k < 4; k++)
            Header[k] = uint8_t(id >> (8 * k));
    }
    int32_t GetPayloadCount() const {
        int32_t n;
        std::memcpy(&n, FlexRayFrameCrc, sizeof n);
        return n;
    }
    void SetPayloadCount(int32_t n) { std::memcpy(FlexRayFrameCrc, &n, sizeof n); }
};

static_assert(sizeof(_qlmZyvMessage) == 64, "_qlmZyvMessage must be 64 bytes");
static_assert(offsetof(_qlmZyvMessage, TimeStamp) == 8 && offsetof(_qlmZyvMessage, TickCount) == 16 &&
                  offsetof(_qlmZyvMessage, Marker) == 24 && offsetof(_qlmZyvMessage, Protocol) == 28 &&
                  offsetof(_qlmZyvMessage, HeaderLength) == 31 &&
                  offsetof(_qlmZyvMessage, DataLength) == 32 && offsetof(_qlmZyvMessage, Header) == 36 &&
                  offsetof(_qlmZyvMessage, Data) == 40 &&
                  offsetof(_qlmZyvMessage, FlexRayHeaderCrcHigh) == 48 &&
                  offsetof(_qlmZyvMessage, FlexRayFrameLength) == 50 &&
                  offsetof(_qlmZyvMessage, FlexRayFrameCrc) == 52 &&
                  offsetof(_qlmZyvMessage, FlexRayTssLength) == 55 &&
                  offsetof(_qlmZyvMessage, ExtraIndex) == 56,
              "_qlmZyvMessage layout");
