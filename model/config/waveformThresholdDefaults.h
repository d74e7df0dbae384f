#pragma once

#include "cqlmString.h"

// The settings body of a decoder configuration: everything a decoder needs
// from it. Rates in bits per second, levels in volts.
class waveformThresholdDefaults {
public:
    waveformThresholdDefaults() = default;
    virtual ~waveformThresholdDefaults() = default;

    double BaudRate = 0;
    double ThresholdHigh = 0; // rising threshold
    double ThresholdLow = 0;  // falling threshold
    double RearmA = 0;
    double RearmB = 0;
    bool IsInverted = false;
    double IdleBitCount = 0;  // bits; whole numbers only
    int ErrorDecodeLimit = 0; // <= 0: no limit
    double HighBaudRate = 0;
    bool EnableGMLANCANSwitch = false;
    bool EnableAutoBaudRate = false;
    bool EnableManualThreshold = true;
    double HighVoltageThreshold = 7.0;
    int FlexRayChannel = 0;
    int IDLengthBits = 8;
    int SPIMode = 0;
    int DataBitOrdering = 0;
    int DataLengthBits = 8;
    cqlmString BasicDatabasePath;
    double CANBitTolerance = 0.5; // percent
    int UARTStopBitCount = 0;
    int UARTParity = 0;
    bool EnableMovingAverageFilter = false;
    bool EnableManualVoltage = false;
    double VoltageMin = 0;
    double VoltageMax = 5.0;
    int SPII2CClockChannel = 1;
    int SPIChipSelectChannel = 4;
    bool SPIChipSelectActiveLow = true;
    bool EnableCANFD = false;
    bool CANFDISOFormat = true;
    double CANFDDataPhaseBaud = 0;
};
