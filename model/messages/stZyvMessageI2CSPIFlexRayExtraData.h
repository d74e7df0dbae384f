#pragma once

#include "cqlmDynamicArrayTemplate.h"

// The payload bytes of one bus message that carries more than eight of them
// (FlexRay, SPI, I2C). Copying copies the bytes.
class stZyvMessageI2CSPIFlexRayExtraData {
public:
    stZyvMessageI2CSPIFlexRayExtraData() = default;
    stZyvMessageI2CSPIFlexRayExtraData(const stZyvMessageI2CSPIFlexRayExtraData& other) { *this = other; }
    stZyvMessageI2CSPIFlexRayExtraData& operator=(const stZyvMessageI2CSPIFlexRayExtraData& other);
    virtual ~stZyvMessageI2CSPIFlexRayExtraData() = default;

    cqlmDynamicArrayTemplate<unsigned char> Bytes;
};
