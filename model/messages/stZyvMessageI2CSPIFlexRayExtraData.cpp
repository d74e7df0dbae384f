/*
 * Copy assignment for a message's payload bytes: the destination is resized to the source's count
 * and the bytes are copied.
 */
#include "stZyvMessageI2CSPIFlexRayExtraData.h"

#include <cstring>

stZyvMessageI2CSPIFlexRayExtraData&
stZyvMessageI2CSPIFlexRayExtraData::operator=(const stZyvMessageI2CSPIFlexRayExtraData& other) {
    // Self-assignment copies nothing, and an empty source only resizes, because the copy runs only
    // for a positive count.
    if (this != &other && Bytes.SetSize(other.Bytes.count, false) && other.Bytes.count > 0)
        std::memcpy(Bytes.data, other.Bytes.data, size_t(other.Bytes.count));
    return *this;
}
