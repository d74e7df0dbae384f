#pragma once

#include "cqlmString.h"

// One line of a decoder's table of list columns: the short name that the rows'
// sub-items carry, the header text and the width in pixels; a column marked
// single-wire is declared only by a decoder of a single-wire bus.
struct stColumnDefinition {
    const char16_t* ShortName;
    const char16_t* LongName;
    int Width;
    bool SingleWireOnly = false;
};

// One list column a decoder declares: the header text, the short name that
// the rows' sub-items carry, and the width in pixels.
class cqlmzyvWaveFormAnalysisColumn {
public:
    cqlmzyvWaveFormAnalysisColumn() = default;
    virtual ~cqlmzyvWaveFormAnalysisColumn() = default;

    cqlmString LongName;
    cqlmString ShortName;
    int Width = 0;
    cqlmString Key;
};
