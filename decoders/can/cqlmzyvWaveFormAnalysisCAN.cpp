#include "cqlmzyvWaveFormAnalysisCAN.h"

#include "cqlmzyvWaveFormAnalysisCANInternal.h" // the texts and labels, which the destructor frees

// The CAN decoder's set-up and columns. Its parts lie beside this file: the decode with its bit
// sampling and walks (CANBits), the field state machine (CANFields), the CAN FD data phase
// (CANFD), the frame measurements and summary rows (CANFrames), and the walk of a long trace
// split between several threads (CANSplitWalk).

namespace {

// Frame rows come by the thousand: the row collection grows in large steps.
constexpr int kResultGrowthStep = 5000;

} // namespace

cqlmzyvWaveFormAnalysisCAN::cqlmzyvWaveFormAnalysisCAN() {
    Results.SetGrowthStep(kResultGrowthStep);
    BitTime = 2.0; // 500 kbit/s
    CurrentFrame = nullptr;
    Frame.RTRRegion = nullptr;
    SingleWire = false;
    m_measure.AckArmed = false;
    Frame.FD = false;
    KeepCrossings = true; // the walk on counts follows them
}

cqlmzyvWaveFormAnalysisCAN::~cqlmzyvWaveFormAnalysisCAN() = default;

int cqlmzyvWaveFormAnalysisCAN::ProtocolId() const {
    return 1;
}

void cqlmzyvWaveFormAnalysisCAN::DefineColumns() {
    static const stColumnDefinition columns[] = {
        {u"RTR", u"CAN Remote Transmit Request", 40, false},
        {u"IDE", u"CAN Identifier Extension Bit", 40, false},
        {u"EDL", u"CAN FD Extended Data Length Bit", 40, false},
        {u"RB0", u"CAN Reserved Bit Zero", 40, false},
        {u"RB1", u"CAN Reserved Bit One", 40, false},
        {u"BRS", u"CAN FD Bit Rate Switch Bit", 40, false},
        {u"ESI", u"CAN FD Error State Indicator Bit", 40, false},
        {u"HiV", u"Single Wire CAN High Voltage Message", 40, true},
        {u"HiVAck", u"Single Wire CAN High Voltage Ack Bit", 65, true},
        {u"HiSpd", u"Single Wire CAN High Speed Mode Bit Rate", 55, true},
        {u"SRR", u"CAN Substitute Remote Request", 40, false},
        {u"Len", u"Length", 40, false},
        {u"CRCDel", u"CAN CRC Delimiter", 60, false},
        {u"Ack", u"CAN Ack Slot", 60, false},
        {u"AckDel", u"CAN Ack Delimter", 60, false},
        {u"CRC", u"CRC Checksum", 80, false},
        {u"Stuffs", u"CAN Stuff Bits", 60, false},
        {u"SBCnt", u"CANFD Stuff Bit Count", 60, false},
        {u"Prty", u"CANFD Stuff Bits Partiy", 60, false},
        {u"ErFrm", u"Error Frame Count", 60, false},
        {u"Data", u"CAN Data Section", 500, false},
        {u"BitTol", u"CAN Bitrate Tolerance", 60, false},
        {u"MinV", u"Minimum Frame Voltage", 100, false},
        {u"MaxV", u"Maximum Frame Voltage", 100, false},
        {u"AckSkew", u"CAN Acknowledgement Bit Skew", 80, false},
        {u"AckWidth", u"CAN Acknowledgement Bit Width", 80, false},
        {u"DataPercent", u"Percentage of Time Used For Data", 80, false},
        {u"DataRate", u"Effective Data Rate", 80, false},
    };
    DeclareColumns(columns);
}
