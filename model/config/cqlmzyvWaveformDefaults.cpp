/*
 * Keeps one array per type-dependent setting, indexed by the column that Column derives from a
 * DecoderType number, and answers each getter with a single array read. Types 0 to 9 each have a
 * column of their own; every other number, 15 and 16 included, shares the last one. Two getters
 * test the type directly, one of them in addition to its table.
 */
#include "cqlmzyvWaveformDefaults.h"

namespace {

// Columns: types 0 DW CAN, 1 FlexRay, 2 SW CAN, 3 FT CAN, 4 LIN, 5 J1850 VPW,
// 6 J1850 PWM, 7 K Line, 8 J1708, 9 UART, then every other type. The rates
// are kept exactly as configured, not as exact thirds.
constexpr int kColumns = 11;

// Keeps every read inside the eleven entries: 4 stays 4, while 10, 15, 16 and -1 all map to 10.
int Column(int type) {
    return type >= 0 && type < kColumns - 1 ? type : kColumns - 1;
}

constexpr double kBaudRate[kColumns] = {500000,    10000000, 33333.3333, 125000, 10417, 10417,
                                        41666.666, 10410,    9600,       9600,   9600};
// One list serves both the rising and the falling threshold getters, so the two come out equal for
// every type.
constexpr double kThreshold[kColumns] = {3.0, 2.25, 2.8, 3.0, 6.0, 3.0, 3.0, 6.0, 3.0, 3.0, 3.0};
constexpr double kRearmA[kColumns] = {3.2, 2.3, 3.2, 3.2, 8.0, 3.2, 3.2, 8.0, 3.2, 3.2, 3.0};
constexpr double kRearmB[kColumns] = {2.8, 2.2, 2.4, 2.8, 4.0, 2.8, 2.8, 6.0, 2.8, 2.8, 3.0};
constexpr double kVoltageMax[kColumns] = {5.0, 5.0, 20.0, 6.0, 20.0, 10.0, 6.0, 20.0, 6.0, 10.0, 20.0};
constexpr int kIdleBitCount[kColumns] = {9, 10, 9, 9, 10, 10, 10, 10, 10, 10, 10};
constexpr double kHighBaudRate[kColumns] = {83333.3333, 83333.3333,   83333.3333,   83333.3333,
                                            83333.3333, 41666.666666, 833333.33333, 83333.3333,
                                            83333.3333, 83333.3333,   83333.3333};
constexpr bool kAutoBaud[kColumns] = {true, true, false, true, true, false, false, true, false, true, false};
constexpr bool kManualThreshold[kColumns] = {false, false, true, false, true, true,
                                             true,  true,  true, false, false};
constexpr double kCANBitTolerance[kColumns] = {0.5, 0.5, 0.33, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5};
constexpr int kDataBitOrdering[kColumns] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0};

// Both numbers fall in column 10 with all the other unlisted types; only GetEnableAutoBaudRate
// tells them apart.
constexpr int kI2C = 15;
constexpr int kSPI = 16;

} // namespace

double cqlmzyvWaveformDefaults::GetBaudRate(int type) const {
    return kBaudRate[Column(type)];
}
double cqlmzyvWaveformDefaults::GetThresholdHigh(int type) const {
    return kThreshold[Column(type)];
}
double cqlmzyvWaveformDefaults::GetThresholdLow(int type) const {
    return kThreshold[Column(type)];
}
double cqlmzyvWaveformDefaults::GetRearmA(int type) const {
    return kRearmA[Column(type)];
}
double cqlmzyvWaveformDefaults::GetRearmB(int type) const {
    return kRearmB[Column(type)];
}
double cqlmzyvWaveformDefaults::GetVoltageMax(int type) const {
    return kVoltageMax[Column(type)];
}
int cqlmzyvWaveformDefaults::GetIdleBitCount(int type) const {
    return kIdleBitCount[Column(type)];
}
double cqlmzyvWaveformDefaults::GetHighBaudRate(int type) const {
    return kHighBaudRate[Column(type)];
}
bool cqlmzyvWaveformDefaults::GetEnableAutoBaudRate(int type) const {
    // I2C and SPI turn auto baud on although column 10 holds false: type 16 gives true, while type
    // 10 gives false.
    return type == kI2C || type == kSPI || kAutoBaud[Column(type)];
}
bool cqlmzyvWaveformDefaults::GetEnableManualThreshold(int type) const {
    return kManualThreshold[Column(type)];
}
bool cqlmzyvWaveformDefaults::GetEnableGMLANCANSwitch(int type) const {
    // Only type 2 enables it, and no table is read.
    return type == 2;
}
double cqlmzyvWaveformDefaults::GetCANBitTolerance(int type) const {
    return kCANBitTolerance[Column(type)];
}
int cqlmzyvWaveformDefaults::GetDataBitOrdering(int type) const {
    return kDataBitOrdering[Column(type)];
}
