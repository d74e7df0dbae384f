#pragma once

#include "_qlmZyvMessage.h"

#include <cstddef>

// One bus message of the merged export, keyed by its time in seconds.
class classSortableMessage {
public:
    double Key;             // time stamp x 2.5e-8
    _qlmZyvMessage Message; // a copy of the decoder's record
};

static_assert(sizeof(classSortableMessage) == 72 && offsetof(classSortableMessage, Message) == 8,
              "classSortableMessage layout");
