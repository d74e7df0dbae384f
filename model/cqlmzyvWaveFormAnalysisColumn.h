#pragma once

#include "cqlmString.h"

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
