#pragma once

#include "cqlmObjectPool.h"
#include "cqlmString.h"

// One named field of a result row; Name is the short name of one of the
// decoder's list columns. Fields come by the million and live in a pool.
class cqlmzyvWaveFormAnalysisResultSubItem : public cqlmPooledObject<cqlmzyvWaveFormAnalysisResultSubItem> {
public:
    cqlmzyvWaveFormAnalysisResultSubItem() = default;
    virtual ~cqlmzyvWaveFormAnalysisResultSubItem() = default;

    cqlmString Name;
    cqlmString Key;
    double Value = 0;
    cqlmString Text;
    double StartTime = 0; // microseconds
    double EndTime = 0;   // microseconds
};
