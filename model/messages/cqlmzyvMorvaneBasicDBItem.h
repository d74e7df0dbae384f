#pragma once

#include <cstdint>

#include "cqlmString.h"

// One row of a message-name database: a frame matches when its identifier
// and its two data words, masked, equal the row's values. Data byte 0 sits
// in the most significant byte of the first data word.
class cqlmzyvMorvaneBasicDBItem {
public:
    uint32_t IdValue = 0;
    uint32_t IdMask = 0;
    uint32_t Data03Value = 0;
    uint32_t Data03Mask = 0;
    uint32_t Data47Value = 0;
    uint32_t Data47Mask = 0;
    cqlmString Name; // message name
    cqlmString Node; // sending node
};
