#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "cqlmString.h"
#include "cqlmzyvWaveFormAnalysis.h"
#include "stSplitWalk.h"
#include "stWalkDetector.h"

// Decoder of CAN traces: dual-wire (type 0), single-wire with high-voltage and high-speed features
// (type 2, SingleWire set) and fault-tolerant (type 3). Classic frames with 11- and 29-bit
// identifiers, CAN FD in ISO and non-ISO form with bit-rate switching, and error frames. Bit values
// follow the bus: dominant is 0, recessive 1.
class cqlmzyvWaveFormAnalysisCAN : public cqlmzyvWaveFormAnalysis {
public:
    // Field states of the frame.
    enum {
        FieldIdentifier = 0,
        FieldRtrIde = 1,
        FieldDLC = 2,
        FieldData = 3,
        FieldCRC = 4,
        FieldDelimiters = 5,
        FieldEOF = 6,
        FieldIFS = 7,
        FieldExtendedId = 8,
        FieldAfterExtendedId = 9,
        FieldErrorDelimiter = 10,
        FieldFDControl = 11,
        FieldStuffCount = 12,
    };

    cqlmzyvWaveFormAnalysisCAN();
    int ProtocolId() const override;
    void DefineColumns() override;
    ~cqlmzyvWaveFormAnalysisCAN() override;
    void Decode(cqlmzyvWaveForm* trace) override;

    // Feeds one data bit (never a stuff bit) into the frame's field state machine; true when the
    // bit index has reached the end of the frame.
    bool DecodeField(int bitIndex, int bit, double bandBase, double t, double v);

    void Crc15Step(int bit);
    void Crc17Step(int bit);
    void Crc21Step(int bit);
    static int GrayToStuffCount(int grayCode);
    static int StuffCountParity(int grayCode);

    // ---- the frame being decoded ---------------------------------------------------------------
    cqlmzyvWaveFormAnalysisResult* CurrentFrame = nullptr; // its row
    bool FrameInProgress = false;

    // The frame's fields as the state machine reads them; bit indices count the bits after the
    // SOF that are not stuff bits, the identifier's first being bit 0; times are in microseconds.
    struct stFrameFields {
        int State = FieldIdentifier;
        int StartBit = 0; // the index of the current field's first bit
        int EndBit = 0;   // the index of the frame's last bit (its last IFS bit)
        uint32_t Accumulator = 0;
        uint32_t Identifier = 0;
        int RemoteBit = 0; // the RTR bit, or the bit in its place
        int SRRBit = 0;
        int IDEBit = 0;
        bool FD = false; // FDF (EDL) recessive
        cqlmzyvWaveFormAnalysisResultRegion* RTRRegion = nullptr;
        double RTRStart = 0, RTREnd = 0; // RTRRegion's times
        int DataBytesRemaining = 0;
        int DataBytesStored = 0;
        uint32_t DataBytes[255] = {};
        int DataLength = 0; // bytes, after the CAN FD length mapping
        double Start = 0;   // the SOF edge
        double FieldStart = 0;
        double DLCStart = 0;
        double DataStart = 0;
        double ExpectedAck = 0; // the end of the CRC delimiter
    };
    stFrameFields Frame;

    // The CRC registers, fed from the SOF on, and the one the CRC field is checked against.
    struct stCrcRegisters {
        uint32_t Crc15 = 0;
        uint32_t Crc17 = 0;
        uint32_t Crc21 = 0;
        uint32_t Snapshot = 0; // taken at the CRC field's first bit
    };
    stCrcRegisters Crc;

    // Bit stuffing: dynamic from the SOF to the end of the CRC sequence (CAN FD: to the stuff
    // count), fixed over the CAN FD CRC field.
    struct stStuffing {
        bool Dynamic = false;
        bool Fixed = false;
        // A classic CRC that ends on five equal bits is followed by one stuff bit: the bit after
        // the CRC is tested once more, then stuffing ends.
        bool TrailingTest = false;
        int ConsecutiveDominant = 0;
        int ConsecutiveRecessive = 0;
        int FixedCounter = 4;   // bits since the last fixed stuff bit
        int FrameStuffBits = 0; // dynamic and fixed
        int ExpectedParity = 0; // of the ISO stuff count
    };
    stStuffing Stuffing;

    // The bit time in force: CAN FD's switch to the data-phase rate and back, and single-wire
    // CAN's switch to high speed (GMLAN) at the next SOF. Microseconds.
    struct stBitRate {
        bool SwitchToDataPending = false; // after the BRS bit
        bool InDataPhase = false;
        bool SwitchBackPending = false; // after the CRC field
        double MeasuringBitTime = 2;    // the bit time the tolerance measurement uses
        double NominalBitTime = 2;      // saved at the start of the decode
        double FrameBitTime = 2;        // the bit time at the frame's SOF
        bool HighSpeedMode = false;     // single-wire high-speed mode in force
        bool HighSpeedArmed = false;
        bool HighSpeedPending = false;
        bool NominalPending = false;
        bool SwitchBackDue = false; // the CRC delimiter is sampled: then the nominal bit time
    };
    stBitRate Rate;

    double QuarterSpan = 0; // volts: the height of one annotation band

    cqlmString Scratch;
    cqlmString RegionLabel;

    // ---- a long trace walked in pieces at once ------------------------------------------------
    // A classic decode of a long trace of counts is cut where the bus has been recessive for
    // ten bits or more, at the dominant edge that ends that stretch, and the pieces are walked on
    // several threads at once (cqlmParallel), each by a decoder of its own that starts there as a
    // decoder stands between frames. A decoder that comes to a cut standing just so hands over to
    // the decoder of the piece from there; one that does not walks on through it, and the decoder
    // of the piece after is not used. The pieces' rows, regions and measurements are then joined
    // in order as one walk would have made them: the first gap of a piece is measured from the
    // frame before, the idle sum added up in the same order, and a piece that an error limit
    // would have ended is walked again from its cut with the errors before it (stSplitWalk.h).
    // A cut: a dominant edge of the crossing log after ten recessive bits or more, with the
    // reader of the log before it, the edge before it, and the comparator's level and latch there.
    struct stCut {
        int Sample;
        int Previous;
        bool LowBefore;
        bool Latched;
        cqlmzyvCrossingLog::Reader Before;
    };
    stWalkCuts<stCut> Cuts;
    // What the last Decode did so: the pieces it cut the trace into (0: one walk), those whose
    // walks were joined, and whether a piece was walked again for an error limit.
    int PiecesCut = 0;
    int PiecesJoined = 0;
    bool PieceWalkedAgain = false;

private:
    enum { TopIdleSearch, TopWaitForSOF, TopInFrame };

    // Working values of one decode.
    int m_top = TopIdleSearch;
    double m_idleEnd = 0;
    double m_nextSampleTime = 0;
    int m_bitIndex = 0;
    cqlmzyvRegionLooks m_bitLooks;                      // for the bits' regions
    cqlmzyvRegionLook m_bitLook0{'0'}, m_bitLook1{'1'}; // for those of the data bits
    // The sample of the trace of counts that the bit being decoded was taken at, -1 when it is
    // not known (points, a held-back data phase); its region then need not find it.
    int m_bitSample = -1;

    // The run of dominant bits that an error flag is: six or more, stuff bits included.
    struct stErrorFlag {
        bool Seen = false;          // six or more dominant bits in this frame
        bool FrameRecorded = false; // the first recessive bit after the flag was seen
        double Start = 0;           // of the flag
        int DominantRun = 0;
        double RunStart = 0;
        // The regions of the run's first five bits, which the flag colours.
        cqlmzyvWaveFormAnalysisResultRegion* RunRegions[5] = {};
    };
    stErrorFlag m_flag;

    // The measurements of the frame (microseconds, volts).
    struct stFrameMeasurements {
        bool Window = false; // the data and CRC fields: the bit-rate tolerance's edges
        bool HaveFirstEdge = false;
        double FirstEdge = 0;
        bool HaveLastEdge = false;
        double LastEdge = 0;
        int BitsSinceFirstEdge = 0;
        int BitsAtLastEdge = 0;
        bool VoltsStarted = false; // from the first bit after the first edge
        bool VoltsMeasured = false;
        double MaxV = 0;
        double MinV = 0;
        double MaxRaw = 0; // over the whole frame
        double MinRaw = 0;
        bool HighVoltage = false; // single-wire high-voltage frame
        bool AckArmed = false;    // after the CRC delimiter
        bool HaveAckStart = false;
        double AckStart = 0;
        bool HaveAckEnd = false;
        double AckEnd = 0;
    };
    stFrameMeasurements m_measure;

    // Over the whole decode.
    struct stDecodeTotals {
        double IdleSum = 0; // of the raw values between frames
        int64_t IdleCount = 0;
        bool AnyFrameVolts = false;
        double MaxFrameV = 0;
        double MinFrameV = 0;
        int ErrorFrames = 0;
    };
    stDecodeTotals m_totals;

    void OnDominantEdge(double t);
    void OnRecessiveEdge(double t);
    void MeasureEdge(double t);
    void StartFrame(double t, double raw);
    template <bool Classic> void SampleBit(double t, double v, double raw);
    void CompleteFrame();
    void AddFrameMeasurements();
    void AddFrameVoltages(cqlmzyvWaveFormAnalysisResult* row);
    void AddFrameTimings(cqlmzyvWaveFormAnalysisResult* row);
    struct stMeasurementTexts;
    std::unique_ptr<stMeasurementTexts> m_measurementTexts;
    struct stFieldLabels;
    std::unique_ptr<stFieldLabels> m_fieldLabels;
    [[gnu::always_inline]] inline stFieldLabels& FieldLabels();
    void MakeFieldLabels();
    void ApplyGMLANRule();
    void AddDatabaseRegion(cqlmzyvWaveFormAnalysisResult* row);
    void AddSummaryRows(const cqlmzyvWaveForm& trace);

    // ---- the walk over the samples ---------------------------------------------------------
    // The skeleton's detector (Edge's level and latch, kept in locals) and the decoder's own
    // comparator, which starts at the low level; once their states agree they move together for
    // good.
    struct stWalkComparators {
        stWalkDetector Detector;
        bool OwnLow = true, OwnLatched = false, Together = false;
    };
    enum { SampleNothing, SampleStartsFrame, SampleIsBit };
    struct stCountWalk;
    int OnSample(double t, double v, bool edge, bool ownLow);
    bool OwnEdge(stWalkComparators& c, bool detectorEdge, double v);
    void TakeSample(int action, double t, double v, double raw);
    // Where a walk sample by sample ended: the sample to go on from, and whether it stopped at
    // the error limit or for want of memory.
    struct stWalkEnd {
        int Sample;
        bool Stopped;
    };
    // time(i) and value(i) read sample i of the trace; Average says whether the comparators see
    // the moving average.
    template <bool Average, bool UntilTogether, class Time, class Value>
    stWalkEnd WalkSamples(int count, Time time, Value value, stWalkComparators& c);
    void WalkCounts(const short* counts, int count, double scale, double step);
    struct stCountTrace {
        const short* Counts;
        int Count;
        double Scale, Step;
    };
    void WalkEvents(const stCountTrace& t, int i, const stWalkComparators& c);
    // Inlined, as the steps of every event in the count walk's source (the benchmark shows it).
    [[gnu::always_inline]] inline int NextEvent(stCountWalk& w, int i);
    [[gnu::always_inline]] inline void PassSamples(stCountWalk& w, int from, int to);
    void TrackFrameSpan(stCountWalk& w, int from, int to);
    [[gnu::always_inline]] inline void RefreshQuiet(stCountWalk& w, int i);
    [[gnu::always_inline]] inline void TrackFrameSample(double raw);
    [[gnu::always_inline]] inline bool VisitEdgeAndProgress(stCountWalk& w, int j);
    [[gnu::always_inline]] inline void VisitEvent(stCountWalk& w, int j);
    template <bool Classic> int WalkFrame(stCountWalk& w, int i);
    template <bool Classic> [[gnu::always_inline]] inline void VisitBit(stCountWalk& w, int j);
    void GiveEdgeBack(const stCountWalk& w, int j, bool edge);
    void WalkTrace(const cqlmzyvWaveForm& tr); // into Decode
    // What a walk sets up before its first sample, from the trace's start or from a cut.
    void BeginDecodeWalk(const cqlmzyvWaveForm& tr);

    // ---- the walk in pieces --------------------------------------------------------------------
    // The cuts of a long trace into up to pieces pieces of at least least counts, each past its
    // share of the trace; none when there is no such place.
    std::vector<stCut> FindCuts(const cqlmzyvWaveForm& tr, int pieces, int least) const;
    // Walks tr in pieces when it is long enough and the decode allows it; false: not done.
    bool WalkInPieces(const cqlmzyvWaveForm& tr);
    // A decoder for a piece of tr from a cut on, with the settings of setup (this decoder's as
    // they stood before its walk), set up for its walk as this one was; the walk starts in the
    // crossing log at the cut.
    std::unique_ptr<cqlmzyvWaveFormAnalysisCAN> NewPiece(const cqlmzyvWaveForm& tr,
                                                         const cqlmzyvWaveFormAnalysisCAN& setup) const;
    // The counts and measurements of piece p added to this decoder's, as one walk adds them.
    void JoinPiece(const cqlmzyvWaveFormAnalysisCAN& p);
    // Whether the walk standing before the edge at sample j stands as a cut's does there: between
    // frames, waiting for a start of frame, at the comparator's level and latch of the cut.
    bool StandsAsCut(const stCountWalk& w, int j, const stCut& cut) const;
    const cqlmzyvCrossingLog* m_walkLog = &Crossings; // the crossing log the walk follows
    // A piece's walk keeps every addition to the idle sum, to be added to the sum of the walk
    // before it in the same order.
    bool m_keepIdle = false;
    std::vector<double> m_idleAdded;
    void AddIdle(double sum, int64_t samples) {
        m_totals.IdleSum += sum;
        m_totals.IdleCount += samples;
        if (m_keepIdle) [[unlikely]]
            m_idleAdded.push_back(sum);
    }

    // ---- the field state machine: one function per field -----------------------------------
    // Whether the bus is dominant at v: above the threshold, below it on an inverted trace.
    bool Dominant(double v) const { return Inverted ? v < ThresholdRising : v > ThresholdRising; }
    // The start and end of the bit sampled at t.
    double BitStart(double t) const { return t - 0.5 * BitTime; }
    double BitEnd(double t) const { return t + 0.5 * BitTime; }
    void OpenFrameRow();
    // Bit k of a field of width bits, most significant first, into the accumulator.
    void Accumulate(int k, int bit, int width) {
        if (k >= 0 && k < width && bit)
            Frame.Accumulator |= 1u << (width - 1 - k);
    }
    // Inlined, as the steps of every data bit in the field state machine's source (the benchmark
    // shows it).
    [[gnu::always_inline]] inline void StartField(double t);
    [[gnu::always_inline]] inline void IdentifierBit(int k, int bit, double t);
    [[gnu::always_inline]] inline void RtrIdeBit(int k, int bit, double t);
    [[gnu::always_inline]] inline void ExtendedIdBit(int k, int bit, double t);
    [[gnu::always_inline]] inline void AfterExtendedIdBit(int k, int bit, double t);
    [[gnu::always_inline]] inline void FDControlBit(int k, int bit, double t);
    [[gnu::always_inline]] inline void DLCBit(int k, int bit, double t);
    [[gnu::always_inline]] inline void DataBit(int k, int bit, double t);
    [[gnu::always_inline]] inline void StuffCountBit(int k, int bit, double t);
    [[gnu::always_inline]] inline void CRCBit(int k, int bit, double t);
    [[gnu::always_inline]] inline void DelimiterBit(int k, int bit, double t, double v);
    [[gnu::always_inline]] inline void EOFBit(int k, int bit, double t);
    [[gnu::always_inline]] inline void IFSBit(int k, int bit, double t);
    [[gnu::always_inline]] inline void ErrorDelimiterBit(int k, int bit, double t);
    // Once a frame.
    void IdeBit(int bit, double t);
    void SetFrameEnd(int n, bool remote);
    int CrcBits() const;
    void EndDataField();
    void CrcDelimiterBit(int bit, double t);
    void AckBit(int bit, double t, double v);
    // The region of the field from start to the end of the bit at t, its times kept beside it; the
    // label is a text, a numbered label or the look of a label the decoder keeps.
    template <class Label>
    cqlmzyvWaveFormAnalysisResultRegion* FieldRegion(Label&& label, double start, double t);
    // The same with the label kept for key, which make() writes when it is not yet numbered;
    // alone when the field's regions seldom share a look.
    template <class Make>
    cqlmzyvWaveFormAnalysisResultRegion* FieldRegion(uint64_t key, Make make, double start, double t,
                                                     bool alone = false);
    // The CRC field's region, of the CRC value crc: kept whole, as a region whose label is seldom
    // met again, its label kept by value.
    cqlmzyvWaveFormAnalysisResultRegion* CrcRegion(uint32_t crc, double start, double t);
    // The look of a fixed label (stFieldLabels::Fixed), for FieldRegion.
    cqlmzyvRegionLabelLook& FixedLook(int fixed);
    double FieldStart(const cqlmzyvWaveFormAnalysisResultRegion* region) const;
    double FieldEnd(const cqlmzyvWaveFormAnalysisResultRegion* region) const;
    cqlmzyvWaveFormAnalysisResultRegion* m_fieldRegion = nullptr; // the field region made last
    double m_fieldStart = 0, m_fieldEnd = 0;                      // and its times
    void FailRegion(cqlmzyvWaveFormAnalysisResultRegion* region, const char16_t* text);
    void BitSubItem(cqlmzyvFieldName name, const cqlmzyvWaveFormAnalysisResultRegion* region, double value);
    void BitSubItem(cqlmzyvFieldName name, double start, double end, double value);
    void TextSubItem(const char16_t* name, double start, double end, double value, const char16_t* text);
    void StartFixedStuffing();

    double m_bandBase = 0;

    // ---- the data phase of a frame that switches its bit rate ----------------------------------
    //
    // A controller switches to the data bit time at the sample point of the BRS bit: the BRS bit
    // lasts up to that point and then a data-phase phase segment 2, and the data bits are
    // resynchronised on their recessive-to-dominant edges. Where the first data bits lie is not
    // shown by the trace up to the first dominant edge after the BRS bit: after a recessive ESI
    // the count k of recessive data bits before that edge (0 to 4) follows only from the sample
    // points, which the trace does not carry. The data-phase bits are therefore held back from
    // the field state machine; every k that sample points of 50 % to 90 % on either side allow is
    // read alongside (stDataPhaseReading), nearest the expected BRS bit length first. The first
    // reading whose fixed stuff bits, stuff count and CRC check decides; a failing reading drops
    // out, and the last one left decides. The BRS bit length of a frame whose CRC checks is then
    // the bus's: the frames after it are read at that length at their first dominant edge, until
    // one of them fails its CRC. Back to the nominal bit time at the sample point of the CRC
    // delimiter, which is sampled on the data-phase grid.
    struct stDataPhaseReading {
        enum { Reading, Good, BadCrc, Malformed };
        enum { ESI, DLC, Data, StuffCount, CRC, Done }; // the fields read
        int LeadingBits = 0;   // k: recessive data bits before the first dominant edge
        double BrsLength = 0;  // microseconds: the BRS bit length this k implies
        int Verdict = Reading; // Good, BadCrc or Malformed at the last CRC bit
        bool Alive = false;
        uint32_t Crc17 = 0, Crc21 = 0, CrcSnapshot = 0, Accumulator = 0;
        int ConsecutiveDominant = 0, ConsecutiveRecessive = 0, StuffBits = 0;
        bool Fixed = false, Iso = false, Broken = false;
        int FixedCounter = 4, PreviousBit = 1;
        int Field = 0, Position = 0, Length = 0, BitsLeft = 0, CrcWidth = 17, Parity = 0;
        void Feed(int bit);
        void TakeFieldBit(int bit);
        void StartFixed();
        void TakeStuffCountBit(int bit);
        void TakeCrcBit(int bit);
    };
    // One sample or dominant edge held back, in the order the walk met them.
    struct stHeldEvent {
        double Time, Value, Raw;
        double FrameMaxRaw;            // the frame's maximum raw value when the bit was sampled
        double SegmentMax, SegmentMin; // the samples from this bit's sample to the next one's
        bool Edge, Dominant;
    };
    static constexpr int kMaxReadings = 5;
    static constexpr int kMaxHeldEvents = 4096;

    struct stHeldDataPhase {
        bool Holding = false;         // the data-phase bits are held back
        bool WaitForEdge = false;     // no dominant edge since the BRS bit yet
        bool DecideAtNextBit = false; // a single reading is left: decided at the next bit
        bool HeldVolts = false;       // the frame voltages are taken per held bit
        double BrsStart = 0;          // microseconds
        double BrsValue = 0, BrsRaw = 0, BrsMaxRaw = 0;
        double FirstDataEdge = 0;
        double EdgeDeadline = 0; // no reading has its first dominant edge later
        double SavedMaxV = 0, SavedMinV = 0;
        double FrameBrsLength = 0;     // microseconds: the BRS bit of this frame, as read
        bool FrameBrsMeasured = false; // read from its first dominant edge, not assumed
        double BusBrsLength = 0;       // the BRS bit length of the last frame whose CRC checked
        bool BusBrsLengthKnown = false;
        int FirstPostEdgeEvent = 0;
        int HeldDominantRun = 0;
        int ReadingCount = 0;
        stDataPhaseReading Readings[kMaxReadings];
        std::vector<stHeldEvent> Held;
    };
    stHeldDataPhase m_dataPhase;

    // Inlined, as the steps of every bit in the bit sampling's source (the benchmark shows it).
    template <bool Classic>
    [[gnu::always_inline]] inline bool DecodeBit(double t, double v, double raw, bool dominant);
    template <bool Classic> [[gnu::always_inline]] inline bool TestStuffing(bool dominant);
    [[gnu::always_inline]] inline bool TrackDominantRun(double t, bool dominant, bool stuff);
    [[gnu::always_inline]] inline void AddBitRegion(double t, bool dominant, const char16_t* label,
                                                    int colour);
    template <bool Classic> [[gnu::always_inline]] inline bool FeedDataBit(double t, double v, bool dominant);
    // DecodeBit for the held-back bits, which the data phase's source decodes once a reading
    // decides: it cannot inline DecodeBit, which lives in the bit sampling's source.
    bool DecodeHeldBit(double t, double v, double raw, bool dominant);
    void ScheduleNextSample(double v, double raw);
    void HoldDataPhase(double v, double raw);
    void FindReadings(double t);
    void CloseHeldSegment();
    bool HoldDataPhaseBit(double t, double v, double raw, bool dominant);
    int FirstReading() const;
    bool DecideDataPhase(int reading);
    void ReleaseHeldDataPhase();
};
