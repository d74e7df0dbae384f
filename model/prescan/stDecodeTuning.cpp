/*
 * Gives the number of threads a decode uses by default: one per processor, capped at eight.
 */
#include "stDecodeTuning.h"

#include <algorithm>

#include "cqlmParallel.h"

int DefaultDecodeThreads() {
    return std::min(cqlmParallel::ProcessorCount(), 8);
}
