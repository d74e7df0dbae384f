// The end of a CAN frame: its measurements, its message name from the database and the GMLAN
// bit-rate switching; and the summary rows that close the decode.

#include <cmath>
#include <initializer_list>

#include "cqlmzyvWaveFormAnalysisCAN.h"
#include "cqlmzyvWaveFormAnalysisCANInternal.h"
#include "cqlmzyvWaveformDataBase.h"

using namespace cqlmzyvCAN;

namespace {

// Bit time used by the single-wire "HiSpd" verdict: at most this many microseconds is high speed.
constexpr double kHighSpeedBitTimeLimit = 20.0;

} // namespace

void cqlmzyvWaveFormAnalysisCAN::CompleteFrame() {
    FrameInProgress = false;
    if (InDataPhase) {
        BitTime = m_frameBitTime;
        InDataPhase = false;
    }
    m_switchBackDue = false;
    AddFrameMeasurements();
    ApplyGMLANRule();
    m_errorFlag = false;
    m_errorFrameRecorded = false;
    m_top = TopWaitForSOF;
}

void cqlmzyvWaveFormAnalysisCAN::AddFrameMeasurements() {
    cqlmzyvWaveFormAnalysisResult* row = CurrentFrame;
    if (!row)
        return;
    const double start = row->StartTime;
    const double end = row->EndTime;
    const FrameTexts& fixed = Fixed();
    const FieldNames& names = Names();
    if (!m_measurementTexts)
        m_measurementTexts = std::make_unique<stMeasurementTexts>();

    unsigned char data[8] = {};
    for (int i = 0; i < 8 && i < DataBytesStored; i++)
        data[i] = static_cast<unsigned char>(DataBytes[i]);
    row->DatabaseIndex = FindDatabaseItem(Identifier, data);

    row->AddNumberSubItem(names.stuffs, start, end, FrameStuffBits);
    FrameCount++;

    if (SingleWire) {
        row->AddSubItem(names.highVoltage, start, end, m_highVoltageFrame ? 1 : 0,
                        m_highVoltageFrame ? fixed.yes : fixed.no);
        const bool highSpeed = BitTime <= kHighSpeedBitTimeLimit;
        row->AddSubItem(names.highSpeed, start, end, highSpeed ? 1 : 0, highSpeed ? fixed.yes : fixed.no);
    }

    if (m_errorFlag)
        row->AddSubItem(names.errorFrame, m_errorFlagStart, end, 1, fixed.one);
    else
        row->AddSubItem(names.errorFrame, start, end, 0, fixed.zero);

    AddFrameVoltages(row);
    AddFrameTimings(row);

    if (row->DatabaseIndex >= 0)
        AddDatabaseRegion(row);
}

// The frame's extremes, and those over all frames.
void cqlmzyvWaveFormAnalysisCAN::AddFrameVoltages(cqlmzyvWaveFormAnalysisResult* row) {
    stMeasurementTexts& texts = *m_measurementTexts;
    const FieldNames& names = Names();
    const double start = row->StartTime;
    const double end = row->EndTime;
    // A frame whose data and CRC fields saw no edge is measured over all its samples.
    const double maxV = m_voltsStarted ? m_frameMaxV : m_frameMaxRaw;
    const double minV = m_voltsStarted ? m_frameMinV : m_frameMinRaw;
    row->AddSubItem(names.maxV, start, end, maxV, texts.Text(texts.Volts, maxV));
    row->AddSubItem(names.minV, start, end, minV, texts.Text(texts.Volts, minV));
    if (!m_anyFrameVolts) {
        m_anyFrameVolts = true;
        m_maxFrameV = maxV;
        m_minFrameV = minV;
    } else {
        if (maxV > m_maxFrameV)
            m_maxFrameV = maxV;
        if (minV < m_minFrameV)
            m_minFrameV = minV;
    }
}

// The bit-rate tolerance, the share and rate of the data, and the acknowledge pulse.
void cqlmzyvWaveFormAnalysisCAN::AddFrameTimings(cqlmzyvWaveFormAnalysisResult* row) {
    stMeasurementTexts& texts = *m_measurementTexts;
    const FieldNames& names = Names();
    const double start = row->StartTime;
    const double end = row->EndTime;
    if (m_haveLastEdge && m_bitsAtLastEdge >= 20 && MeasuringBitTime > 0) {
        const double n = m_bitsAtLastEdge;
        const double tolerance = (n - (m_lastEdge - m_firstEdge) / MeasuringBitTime) / n * 100.0;
        row->AddSubItem(names.bitTolerance, m_firstEdge, m_lastEdge, tolerance,
                        texts.Text(texts.Decimals, tolerance));
        if (std::fabs(tolerance) > CANBitTolerance)
            row->AddError(m_firstEdge, m_lastEdge, Text(u"Bit Tolerance Limit Error"));
    }

    if (end != start) {
        // A frame that switched its bit rate carries its data at the data-phase bit time.
        const double percent = DataLength * MeasuringBitTime * 8 / (end - start) * 100.0;
        row->AddSubItem(names.dataPercent, start, end, percent, texts.Text(texts.Decimals, percent));
        const double rate = DataLength * 8 / (end - start) * 1e6;
        row->AddSubItem(names.dataRate, start, end, rate, texts.Text(texts.BitsPerSecond, rate));
    }

    if (m_haveAckStart && m_haveAckEnd) {
        const double width = (m_ackEnd - m_ackStart) * 1e-6;
        row->AddSubItem(names.ackWidth, m_ackStart, m_ackEnd, width, texts.Text(texts.Seconds, width));
        const double skew = (m_ackStart - ExpectedAckTime) * 1e-6;
        row->AddSubItem(names.ackSkew, ExpectedAckTime - BitTime, ExpectedAckTime + BitTime, skew,
                        texts.Text(texts.Seconds, skew));
    }
}

void cqlmzyvWaveFormAnalysisCAN::AddDatabaseRegion(cqlmzyvWaveFormAnalysisResult* row) {
    if (!Database || row->DatabaseIndex >= Database->GetCount())
        return;
    const cqlmzyvMorvaneBasicDBItem& item = Database->Rows.data[row->DatabaseIndex];
    RegionLabel = item.Node;
    RegionLabel += u": ";
    RegionLabel += item.Name;
    AddRegion(RegionLabel, kWhite, row->StartTime, row->EndTime,
              static_cast<float>(m_frameMaxRaw + 2 * QuarterSpan),
              static_cast<float>(m_frameMaxRaw + 3 * QuarterSpan));
}

void cqlmzyvWaveFormAnalysisCAN::ApplyGMLANRule() {
    if (!GMLANSwitching || Identifier != 0x101)
        return;
    auto dataIs = [&](std::initializer_list<uint32_t> bytes) {
        if (DataBytesStored < static_cast<int>(bytes.size()))
            return false;
        int i = 0;
        for (uint32_t b : bytes)
            if (DataBytes[i++] != b)
                return false;
        return true;
    };
    if (m_highSpeedMode) {
        if (dataIs({0xFE, 0x01, 0x20}))
            m_nominalPending = true;
    } else if (dataIs({0xFE, 0x02, 0xA5, 0x02})) {
        m_highSpeedArmed = true;
    } else if (dataIs({0xFE, 0x02, 0xA5, 0x01})) {
        m_highSpeedArmed = false;
    } else if (dataIs({0xFE, 0x02, 0xA5, 0x03}) && m_highSpeedArmed) {
        m_highSpeedPending = true;
    }
}

// ---- summary rows ----------------------------------------------------------------------------

void cqlmzyvWaveFormAnalysisCAN::AddSummaryRows(const cqlmzyvWaveForm& trace) {
    cqlmString text;
    AddScalar(u"FrameCount", Decimal(FrameCount));
    AddTotalErrors();

    // Mean over the samples taken while no frame was in progress.
    const double idleMean = m_idleCount > 0 ? m_idleSum / static_cast<double>(m_idleCount) : 0;
    text.FormatEngineering(idleMean, Text(u"0.000"), Text(u"V"), false);
    AddScalar(u"IdleBusMeanV", text);
    text.FormatEngineering(m_maxFrameV, Text(u"0.000"), Text(u"V"), false);
    AddScalar(u"MaxFrameV", text);
    text.FormatEngineering(m_minFrameV, Text(u"0.000"), Text(u"V"), false);
    AddScalar(u"MinFrameV", text);
    AddScalar(u"ErrorFrameCount", Decimal(m_errorFrameCount));

    AddBusUtilization(trace);

    if (SingleWire) {
        const double interval = trace.GetSampleInterval();
        const double perBit = interval > 0 ? HighSpeedBitTime / interval : 0;
        text.FormatDoubleLike(perBit, Text(u"0.00"));
        if (perBit < 8)
            text += u" (Low Warning)";
        AddScalar(u"SamplesPerBitHS", text);
    }
}
