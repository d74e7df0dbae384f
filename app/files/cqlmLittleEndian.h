/*
 * Encodes and decodes little-endian integers and floating values byte by byte, so the result
 * depends neither on the host's byte order nor on alignment. The signed and floating forms
 * reinterpret bits and go through the unsigned ones. The append forms grow a vector and write at
 * its old end.
 */
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

// Little-endian fields, written and read one by one into byte buffers.
class cqlmLittleEndian {
public:
    virtual ~cqlmLittleEndian() = default;

    static void Put16(unsigned char* p, uint16_t v) {
        p[0] = static_cast<unsigned char>(v);
        p[1] = static_cast<unsigned char>(v >> 8);
    }
    // Byte i holds bits 8i to 8i+7, so 0x12345678 is written as 78 56 34 12.
    static void Put32(unsigned char* p, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            p[i] = static_cast<unsigned char>(v >> (8 * i));
    }
    static void Put64(unsigned char* p, uint64_t v) {
        for (int i = 0; i < 8; ++i)
            p[i] = static_cast<unsigned char>(v >> (8 * i));
    }
    static uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
    static uint32_t Get32(const unsigned char* p) {
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    static uint64_t Get64(const unsigned char* p) {
        return uint64_t(Get32(p)) | uint64_t(Get32(p + 4)) << 32;
    }

    static void PutInt32(unsigned char* p, int32_t v) { Put32(p, static_cast<uint32_t>(v)); }
    static void PutDouble(unsigned char* p, double v) { Put64(p, std::bit_cast<uint64_t>(v)); }
    static void PutFloat(unsigned char* p, float v) { Put32(p, std::bit_cast<uint32_t>(v)); }
    // The cast keeps the bits, so bytes FF FF FF FF read as -1.
    static int32_t GetInt32(const unsigned char* p) { return static_cast<int32_t>(Get32(p)); }
    static int16_t GetInt16(const unsigned char* p) { return static_cast<int16_t>(Get16(p)); }
    static double GetDouble(const unsigned char* p) { return std::bit_cast<double>(Get64(p)); }
    static float GetFloat(const unsigned char* p) { return std::bit_cast<float>(Get32(p)); }

    // Appending forms.
    static void AppendInt32(std::vector<unsigned char>& out, int32_t v) {
        const size_t at = out.size();
        out.resize(at + 4);
        PutInt32(out.data() + at, v);
    }
    static void AppendDouble(std::vector<unsigned char>& out, double v) {
        const size_t at = out.size();
        out.resize(at + 8);
        PutDouble(out.data() + at, v);
    }
    // For n of 0 the copy is skipped, so data is not touched.
    static void AppendBytes(std::vector<unsigned char>& out, const void* data, size_t n) {
        const size_t at = out.size();
        out.resize(at + n);
        if (n > 0)
            std::memcpy(out.data() + at, data, n);
    }
};
