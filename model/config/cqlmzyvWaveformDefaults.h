/*
 * Declares the per-type default getters that ApplyTypeDefaults reads one by one. The getters
 * declared without a body read tables in the matching source; the inline ones return a constant
 * whatever the type, so their parameter goes unnamed. The class has no data members, so any fresh
 * instance gives the same answers as any other.
 */
#pragma once

// The settings that suit each decoder type (a DecoderType number): one getter
// per setting of the configuration's settings body. Holds no state.
class cqlmzyvWaveformDefaults {
public:
    cqlmzyvWaveformDefaults() = default;
    virtual ~cqlmzyvWaveformDefaults() = default;

    double GetBaudRate(int type) const;
    double GetThresholdHigh(int type) const;
    double GetThresholdLow(int type) const;
    double GetRearmA(int type) const;
    double GetRearmB(int type) const;
    double GetVoltageMax(int type) const;
    int GetIdleBitCount(int type) const;
    double GetHighBaudRate(int type) const;
    bool GetEnableAutoBaudRate(int type) const;
    bool GetEnableManualThreshold(int type) const;
    bool GetEnableGMLANCANSwitch(int type) const;
    double GetCANBitTolerance(int type) const;
    int GetDataBitOrdering(int type) const;

    // The same for every type.
    bool GetIsInverted(int) const { return false; }
    // A limit of 50; the settings body reads 0 or less as no limit, so this default does cap
    // errors.
    int GetErrorDecodeLimit(int) const { return 50; }
    double GetHighVoltageThreshold(int) const { return 7.0; }
    int GetFlexRayChannel(int) const { return 2; }
    int GetIDLengthBits(int) const { return 8; }
    int GetSPIMode(int) const { return 0; }
    int GetDataLengthBits(int) const { return 8; }
    int GetUARTStopBitCount(int) const { return 0; }
    int GetUARTParity(int) const { return 0; }
    bool GetEnableMovingAverageFilter(int) const { return false; }
    bool GetEnableManualVoltage(int) const { return false; }
    double GetVoltageMin(int) const { return 0; }
    int GetSPII2CClockChannel(int) const { return 1; }
    int GetSPIChipSelectChannel(int) const { return 2; }
    bool GetSPIChipSelectActiveLow(int) const { return true; }
    bool GetEnableCANFD(int) const { return false; }
    bool GetCANFDISOFormat(int) const { return true; }
    // A rate in bits per second, which CopyToAnalysis passes on unconverted.
    double GetCANFDDataPhaseBaud(int) const { return 500000; }
};
