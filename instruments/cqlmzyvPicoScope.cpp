/*
 * Base capture engine that holds nothing and accepts every capture.
 */
#include "cqlmzyvPicoScope.h"

cqlmzyvPicoScope::cqlmzyvPicoScope() = default;

cqlmzyvPicoScope::~cqlmzyvPicoScope() = default;

bool cqlmzyvPicoScope::Configure(int, double, double, bool, double, int, int, double) {
    return true;
}
