#pragma once

#include <vector>

#include "cqlmString.h"

class cqlmzyvMorvaneApp;

// The items of the cursor measurement list: text and measurement code.
class cqlmzyvCursorModeList {
public:
    struct Item {
        cqlmString Text;
        int Code = 0; // low 16 bits the measurement, high bits the channel
    };

    // "Delta Time" 0, "Delta Volts" 1, "Frequency" 2, then for every captured
    // channel k "Delta Bits Ch", "Volts Ch" and "Bus Use Ch" with the channel
    // letter, codes (k << 16) | 3, | 4, | 5. Returns the item to select: the
    // previous selection when it is still an item, else 0.
    static int FillCursorModeList(const cqlmzyvMorvaneApp& app, int previousSelection,
                                  std::vector<Item>& items);
};
