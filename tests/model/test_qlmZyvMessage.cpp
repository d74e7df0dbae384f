#include <gtest/gtest.h>

#include <cstring>

#include "_qlmZyvMessage.h"
#include "stZyvMessageI2CSPIFlexRayExtraData.h"

TEST(BusMessage, FieldsSitAtTheirOffsets) {
    _qlmZyvMessage m;
    std::memset(&m, 0, sizeof m);
    m.SetId(0x12345678);
    m.SetPayloadCount(0x01020304);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&m);
    const unsigned char id[4] = {0x78, 0x56, 0x34, 0x12}; // little-endian
    EXPECT_EQ(std::memcmp(b + 36, id, 4), 0);
    EXPECT_EQ(m.GetId(), 0x12345678u);
    const unsigned char count[4] = {0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(std::memcmp(b + 52, count, 4), 0);
    EXPECT_EQ(m.GetPayloadCount(), 0x01020304);
    // The payload is named by its index in the decoder's extra array: four
    // bytes at 56, and the record ends with four unused zero bytes.
    m.ExtraIndex = -1;
    const unsigned char none[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(b + 56, none, 8), 0);
}

TEST(BusMessage, ExtraDataCopiesItsBytes) {
    stZyvMessageI2CSPIFlexRayExtraData a;
    ASSERT_TRUE(a.Bytes.SetSize(3, false));
    a.Bytes.data[0] = 0x12;
    a.Bytes.data[1] = 0x34;
    a.Bytes.data[2] = 0xAB;
    stZyvMessageI2CSPIFlexRayExtraData b(a);
    ASSERT_EQ(b.Bytes.GetCount(), 3);
    EXPECT_NE(b.Bytes.data, a.Bytes.data);
    EXPECT_EQ(b.Bytes.data[2], 0xAB);
    stZyvMessageI2CSPIFlexRayExtraData empty;
    b = empty;
    EXPECT_EQ(b.Bytes.GetCount(), 0);
    stZyvMessageI2CSPIFlexRayExtraData& same = a;
    a = same; // assigning to itself keeps the bytes
    EXPECT_EQ(a.Bytes.GetCount(), 3);
}
