// The end of a CAN frame: its measurements, its message name from the database and the GMLAN
// bit-rate switching; and the summary rows that close the decode.

#include <cmath>
#include <initializer_list>

#include "cqlmzyvDecoderLabels.h"
#include "cqlmzyvWaveFormAnalysisCAN.h"
#include "cqlmzyvWaveFormAnalysisCANInternal.h"
#include "cqlmzyvWaveformDataBase.h"

using namespace cqlmzyvCAN;

namespace {

// Bit time used by the single-wire "HiSpd" verdict: at most this many microseconds is high speed.
constexpr double kHighSpeedBitTimeLimit = 20.0;

} // namespace

// Closes the frame just decoded. The bit time goes back to the frame's nominal one before the
// measurements, so the HiSpd verdict and the AckSkew window use the nominal bit time and not the
// data-phase one. ApplyGMLANRule runs after the measurements and only sets rate flags.
void cqlmzyvWaveFormAnalysisCAN::CompleteFrame() {
    FrameInProgress = false;
    if (Rate.InDataPhase) {
        BitTime = Rate.FrameBitTime;
        Rate.InDataPhase = false;
    }
    Rate.SwitchBackDue = false;
    AddFrameMeasurements();
    ApplyGMLANRule();
    // The error flag is cleared only here, after AddFrameMeasurements has read it for the ErFrm
    // sub-item. Clearing it earlier would report every error frame as 0.
    m_flag.Seen = false;
    m_flag.FrameRecorded = false;
    m_top = TopWaitForSOF;
}

// Does nothing without a current row, and FrameCount then stays unchanged. The texts cache is
// created on first use, and AddFrameVoltages and AddFrameTimings dereference it, so they must run
// after it exists.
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

    // The database key is at most the first eight data bytes, zero-padded. A three-byte frame is
    // looked up with bytes 3 to 7 as zero.
    unsigned char data[8] = {};
    for (int i = 0; i < 8 && i < Frame.DataBytesStored; i++)
        data[i] = static_cast<unsigned char>(Frame.DataBytes[i]);
    row->DatabaseIndex = FindDatabaseItem(Frame.Identifier, data);

    row->AddNumberSubItem(names.stuffs, start, end, Stuffing.FrameStuffBits);
    FrameCount++;

    if (SingleWire) {
        row->AddSubItem(names.highVoltage, start, end, m_measure.HighVoltage ? 1 : 0,
                        m_measure.HighVoltage ? fixed.yes : fixed.no);
        // The limit is inclusive. A 2 µs bit time gives Y, and a 30 µs bit time gives N.
        const bool highSpeed = BitTime <= kHighSpeedBitTimeLimit;
        row->AddSubItem(names.highSpeed, start, end, highSpeed ? 1 : 0, highSpeed ? fixed.yes : fixed.no);
    }

    // An error frame's sub-item starts where its flag began, not at the frame start.
    if (m_flag.Seen)
        row->AddSubItem(names.errorFrame, m_flag.Start, end, 1, fixed.one);
    else
        row->AddSubItem(names.errorFrame, start, end, 0, fixed.zero);

    AddFrameVoltages(row);
    AddFrameTimings(row);

    // A negative index means the database had no entry, so no name region is drawn.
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
    const double maxV = m_measure.VoltsStarted ? m_measure.MaxV : m_measure.MaxRaw;
    const double minV = m_measure.VoltsStarted ? m_measure.MinV : m_measure.MinRaw;
    row->AddSubItem(names.maxV, start, end, maxV, texts.Text(texts.Volts, maxV));
    row->AddSubItem(names.minV, start, end, minV, texts.Text(texts.Volts, minV));
    // The first frame with voltages seeds both totals; later frames only widen them.
    if (!m_totals.AnyFrameVolts) {
        m_totals.AnyFrameVolts = true;
        m_totals.MaxFrameV = maxV;
        m_totals.MinFrameV = minV;
    } else {
        if (maxV > m_totals.MaxFrameV)
            m_totals.MaxFrameV = maxV;
        if (minV < m_totals.MinFrameV)
            m_totals.MinFrameV = minV;
    }
}

// The bit-rate tolerance, the share and rate of the data, and the acknowledge pulse.
void cqlmzyvWaveFormAnalysisCAN::AddFrameTimings(cqlmzyvWaveFormAnalysisResult* row) {
    stMeasurementTexts& texts = *m_measurementTexts;
    const FieldNames& names = Names();
    const double start = row->StartTime;
    const double end = row->EndTime;
    // At least 20 bits must lie between the first and last measured edges. Example: n = 100 and
    // the edges are 198 µs apart at 2 µs per bit. That measures 99 bits, so (100 − 99) / 100 × 100
    // = 1 %. The result is positive when the bus runs faster than the set bit time.
    if (m_measure.HaveLastEdge && m_measure.BitsAtLastEdge >= 20 && Rate.MeasuringBitTime > 0) {
        const double n = m_measure.BitsAtLastEdge;
        const double tolerance =
            (n - (m_measure.LastEdge - m_measure.FirstEdge) / Rate.MeasuringBitTime) / n * 100.0;
        row->AddSubItem(names.bitTolerance, m_measure.FirstEdge, m_measure.LastEdge, tolerance,
                        texts.Text(texts.Decimals, tolerance));
        if (std::fabs(tolerance) > CANBitTolerance)
            row->AddError(m_measure.FirstEdge, m_measure.LastEdge, Text(u"Bit Tolerance Limit Error"));
    }

    // A zero-length frame is skipped to avoid dividing by zero. Example: 8 bytes at 2 µs per bit
    // over 222 µs give 8 × 2 × 8 / 222 × 100 ≈ 57.7 %. The data rate is 64 / 222 µs ≈ 288 kbit/s.
    if (end != start) {
        // A frame that switched its bit rate carries its data at the data-phase bit time.
        const double percent = Frame.DataLength * Rate.MeasuringBitTime * 8 / (end - start) * 100.0;
        row->AddSubItem(names.dataPercent, start, end, percent, texts.Text(texts.Decimals, percent));
        const double rate = Frame.DataLength * 8 / (end - start) * 1e6;
        row->AddSubItem(names.dataRate, start, end, rate, texts.Text(texts.BitsPerSecond, rate));
    }

    if (m_measure.HaveAckStart && m_measure.HaveAckEnd) {
        // Times are in microseconds, so the factor 1e-6 turns the width and skew into seconds. The
        // skew is positive when the acknowledging edge comes after the end of the CRC delimiter.
        // Its sub-item spans one bit time either side of that point.
        const double width = (m_measure.AckEnd - m_measure.AckStart) * 1e-6;
        row->AddSubItem(names.ackWidth, m_measure.AckStart, m_measure.AckEnd, width,
                        texts.Text(texts.Seconds, width));
        const double skew = (m_measure.AckStart - Frame.ExpectedAck) * 1e-6;
        row->AddSubItem(names.ackSkew, Frame.ExpectedAck - BitTime, Frame.ExpectedAck + BitTime, skew,
                        texts.Text(texts.Seconds, skew));
    }
}

void cqlmzyvWaveFormAnalysisCAN::AddDatabaseRegion(cqlmzyvWaveFormAnalysisResult* row) {
    // The message name is drawn in the band two to three quarter spans above the frame's highest
    // raw sample.
    if (!cqlmzyvFormatNameLabel(RegionLabel, Database, row->DatabaseIndex))
        return;
    AddRegion(RegionLabel, kWhite, row->StartTime, row->EndTime,
              static_cast<float>(m_measure.MaxRaw + 2 * QuarterSpan),
              static_cast<float>(m_measure.MaxRaw + 3 * QuarterSpan));
}

// Applies only to identifier 0x101 with switching on. In high-speed mode, only FE 01 20 asks for
// the nominal rate. Otherwise, FE 02 A5 02 arms and FE 02 A5 01 disarms. FE 02 A5 03 asks for high
// speed only when an earlier frame left it armed.
void cqlmzyvWaveFormAnalysisCAN::ApplyGMLANRule() {
    if (!GMLANSwitching || Frame.Identifier != 0x101)
        return;
    // Matches a prefix. Extra bytes after the pattern are ignored, and a frame with fewer bytes
    // never matches.
    auto dataIs = [&](std::initializer_list<uint32_t> bytes) {
        if (Frame.DataBytesStored < static_cast<int>(bytes.size()))
            return false;
        int i = 0;
        for (uint32_t b : bytes)
            if (Frame.DataBytes[i++] != b)
                return false;
        return true;
    };
    if (Rate.HighSpeedMode) {
        if (dataIs({0xFE, 0x01, 0x20}))
            Rate.NominalPending = true;
    } else if (dataIs({0xFE, 0x02, 0xA5, 0x02})) {
        Rate.HighSpeedArmed = true;
    } else if (dataIs({0xFE, 0x02, 0xA5, 0x01})) {
        Rate.HighSpeedArmed = false;
    } else if (dataIs({0xFE, 0x02, 0xA5, 0x03}) && Rate.HighSpeedArmed) {
        Rate.HighSpeedPending = true;
    }
}

// ---- summary rows ----------------------------------------------------------------------------

void cqlmzyvWaveFormAnalysisCAN::AddSummaryRows(const cqlmzyvWaveForm& trace) {
    cqlmString text;
    AddScalar(u"FrameCount", Decimal(FrameCount));
    AddTotalErrors();

    // Mean over the samples taken while no frame was in progress.
    const double idleMean =
        m_totals.IdleCount > 0 ? m_totals.IdleSum / static_cast<double>(m_totals.IdleCount) : 0;
    text.FormatEngineering(idleMean, Text(u"0.000"), Text(u"V"), false);
    AddScalar(u"IdleBusMeanV", text);
    text.FormatEngineering(m_totals.MaxFrameV, Text(u"0.000"), Text(u"V"), false);
    AddScalar(u"MaxFrameV", text);
    text.FormatEngineering(m_totals.MinFrameV, Text(u"0.000"), Text(u"V"), false);
    AddScalar(u"MinFrameV", text);
    AddScalar(u"ErrorFrameCount", Decimal(m_totals.ErrorFrames));

    AddBusUtilization(trace);

    if (SingleWire) {
        const double interval = trace.GetSampleInterval();
        // The ratio is 0 when the sample interval is not positive. Below 8 samples per high-speed
        // bit, the text is flagged; a ratio of 7.5 shows as "7.50 (Low Warning)".
        const double perBit = interval > 0 ? HighSpeedBitTime / interval : 0;
        text.FormatDoubleLike(perBit, Text(u"0.00"));
        if (perBit < 8)
            text += u" (Low Warning)";
        AddScalar(u"SamplesPerBitHS", text);
    }
}
