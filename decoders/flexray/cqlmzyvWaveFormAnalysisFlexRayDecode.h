#pragma once

#include <cstdint>
#include <utility>

#include "cqlmString.h"
#include "cqlmzyvWaveFormAnalysis.h"
#include "stSplitWalk.h"

struct stWalkDetector;
struct stCountSampleReader;

class cqlmzyvWaveForm;

// FlexRay decoder: samples the line at fixed times from the bit time, resynchronising on
// the falling edge of every byte start sequence; recognises TSS, FSS, BSS, FES, DTS, CID,
// CAS and wakeup symbols; decodes the header, the payload words and the frame CRC and
// checks both CRCs.
//
// Two files: the symbol machine and its walk over the samples (this class's .cpp, with the fast
// path on traces of counts at its end), and the field machine that the frame's data bits feed
// with the CRCs (cqlmzyvWaveFormAnalysisFlexRayFields.cpp).
class cqlmzyvWaveFormAnalysisFlexRayDecode : public cqlmzyvWaveFormAnalysis {
public:
    static constexpr uint32_t HeaderCrcInit = 0x1A;
    static constexpr uint32_t HeaderCrcPoly = 0x385;
    static constexpr uint32_t FrameCrcInitA = 0xFEDCBA;
    static constexpr uint32_t FrameCrcInitB = 0xABCDEF;
    static constexpr uint32_t FrameCrcPoly = 0x5D6DCB;
    static constexpr int MaxPayloadWords = 127;

    cqlmzyvWaveFormAnalysisFlexRayDecode();
    ~cqlmzyvWaveFormAnalysisFlexRayDecode() override;

    int ProtocolId() const override;
    void DefineColumns() override;
    void Decode(cqlmzyvWaveForm* trace) override;

    // Feeds one data bit of a frame (frame bit index, its value, the trace maximum the
    // bands stand on, its sample time) into the field machine.
    void DecodeFrameBit(int frameBit, int bit, double bandBase, double time);
    // One-bit steps of the header CRC register and of both frame CRC registers.
    void HeaderCrcStep(int bit) { m_headerCrc = HeaderCrcNext(m_headerCrc, bit); }
    void FrameCrcStep(int bit) {
        m_frameCrcA = FrameCrcNext(m_frameCrcA, bit);
        m_frameCrcB = FrameCrcNext(m_frameCrcB, bit);
    }

    // The same steps on a register of the caller's.
    static constexpr uint32_t HeaderCrcNext(uint32_t reg, int bit) {
        const uint32_t feedback = (static_cast<uint32_t>(bit) & 1u) ^ ((reg >> 10) & 1u);
        reg = (reg << 1) & 0x7FEu;
        return feedback ? reg ^ HeaderCrcPoly : reg;
    }
    static constexpr uint32_t FrameCrcNext(uint32_t reg, int bit) {
        const uint32_t feedback = (static_cast<uint32_t>(bit) & 1u) ^ ((reg >> 23) & 1u);
        reg = (reg << 1) & 0xFFFFFEu;
        return feedback ? reg ^ FrameCrcPoly : reg;
    }

    uint32_t HeaderCrcRegister() const { return m_headerCrc; }
    uint32_t FrameCrcRegisterA() const { return m_frameCrcA; }
    uint32_t FrameCrcRegisterB() const { return m_frameCrcB; }
    void ResetCrcRegisters();

    // ---- a long trace walked in pieces at once (stSplitWalk.h) -------------------------------
    // A trace of counts is cut at the low sample that starts a transmission start sequence after
    // a line idle for sixteen bits or more, where the walk stands idle waiting for the next one.
    using stCut = stIdleCut;
    stWalkCuts<stCut> Cuts;
    // What the last Decode did so: the pieces it cut the trace into (0: one walk), those whose
    // walks were joined, and whether a piece was walked again for an error limit.
    int PiecesCut = 0;
    int PiecesJoined = 0;
    bool PieceWalkedAgain = false;

private:
    // ---- the symbol machine (the .cpp) ---------------------------------------------------------
    struct stSymbolWalk;
    struct stSymbolSkip;
    // What a walk sets up before its first sample, from the trace's start or from a cut.
    void BeginDecodeWalk(double bandBase);
    // The sample walk, reading the counts through r on a trace of counts (none on one of points);
    // Skip: with the fast path.
    template <bool Average, bool Skip, class Time, class Value>
    void Walk(int n, Time time, Value value, const stCountSampleReader* r);
    // Walks tr in pieces when it is long enough and the decode allows it; false: not done.
    bool WalkInPieces(const cqlmzyvWaveForm& tr);
    bool WalkEnds() const { return ErrorLimitReached() || OutOfMemory; }
    template <bool Skip> void SymbolSample(stSymbolWalk& w, int i, const stComparedSample& at, bool edge);
    void BeginTss(stSymbolWalk& w, int i, double t, double raw);
    void EndTss(stSymbolWalk& w, double t);
    void BeginBss(stSymbolWalk& w, double start);
    void EndBss(stSymbolWalk& w, const char16_t* label, double end);
    void BssFalls(stSymbolWalk& w, double t);
    // sample: the number of the sample at t, when t is its time on the trace's grid; else -1.
    void SampleFrameBit(stSymbolWalk& w, double t, int bit, int sample);
    void CheckBss(stSymbolWalk& w, double t, bool high);
    template <bool Skip> void CidSample(stSymbolWalk& w, int i, const stComparedSample& at);
    template <bool Skip> void EndDts(stSymbolWalk& w, int i, double t, double raw);
    template <bool Skip> void BeginIdleMeasurement(stSymbolWalk& w, int i, double raw);
    void CloseFrame(const stSymbolWalk& w, double t);
    int m_wakeups = 0; // the wakeup and collision avoidance symbols of the walk

    // ---- the fast path on a trace of counts (the .cpp's end) -----------------------------------
    int SkipAhead(stSymbolWalk& w, stSymbolSkip& s, stWalkDetector& detector, int i);
    int FrameRun(stSymbolWalk& w, stSymbolSkip& s, stWalkDetector& detector, int i);
    int JumpAhead(stSymbolWalk& w, stSymbolSkip& s, stWalkDetector& detector, int i);
    bool HandsOver(const stSymbolWalk& w, const stWalkDetector& detector, int i);
    static std::pair<double, double> SpanExtremes(const stSymbolWalk& w, int from, int to);

    // ---- the field machine (cqlmzyvWaveFormAnalysisFlexRayFields.cpp) --------------------------
    enum FieldState {
        FieldIndicators = 0,
        FieldFrameId = 1,
        FieldPayloadLength = 2,
        FieldHeaderCrc = 3,
        FieldCycleCount = 4,
        FieldPayload = 5,
        FieldFrameCrc = 6,
        FieldDone = 7
    };
    // Sets bit (width - 1 - i) of the accumulator for a 1; true at the field's last bit.
    bool CollectFieldBit(int i, int width, int bit);
    void NextField(int width, int state);
    // An indicator bit, and the last bit of each longer field, which ends at end.
    void IndicatorBit(int i, int bit, double start, double end);
    void EndFrameId(double end, cqlmzyvWaveFormAnalysisResult* row);
    // A field shown as a decimal number: the first of the labels kept for its values (LabelCount
    // of them), its region label's prefix and its sub-item's name.
    struct stDecimalField {
        uint32_t Labels;
        int LabelCount;
        const char16_t* Prefix;
        const char16_t* Name;
    };
    void DecimalField(const stDecimalField& field, double end, cqlmzyvWaveFormAnalysisResult* row);
    void EndPayloadLength(double end, cqlmzyvWaveFormAnalysisResult* row);
    void EndHeaderCrc(double end, cqlmzyvWaveFormAnalysisResult* row);
    void EndCycleCount(double end, cqlmzyvWaveFormAnalysisResult* row);
    void EndPayloadWord(double end, cqlmzyvWaveFormAnalysisResult* row);
    void EndFrameCrc(double end, cqlmzyvWaveFormAnalysisResult* row);
    // A region in the field band with the label given; one whose label is kept for key, which
    // make() writes when it is not yet numbered; one whose label is seldom met again.
    cqlmzyvWaveFormAnalysisResultRegion* AddFieldRegion(const char16_t* label, double start, double end);
    template <class Make>
    cqlmzyvWaveFormAnalysisResultRegion* AddFieldRegion(uint64_t key, Make make, double start, double end);
    cqlmzyvWaveFormAnalysisResultRegion* AddAloneFieldRegion(const char16_t* label, double start, double end);
    cqlmzyvRegionLabels m_fieldLabels{12}; // the indicators', identifiers', lengths' and counts'

    // Texts formatted once per distinct value and kept: the frames' voltage measurements and
    // transmission start sequence lengths repeat from frame to frame.
    struct stValueText {
        uint64_t key = 0;
        bool used = false;
        cqlmString text;
    };
    static constexpr int kValueTexts = 64;
    stValueText m_voltTexts[kValueTexts];
    stValueText m_tssTexts[kValueTexts];
    // The text of a voltage ("0.000" V, engineering form) and of a TSS length in bits ("0.0").
    const cqlmString& VoltText(double volts);
    const cqlmString& TssText(double bits);

    cqlmString m_regionLabel;
    cqlmString m_text; // scratch for sub-item texts
    cqlmString m_number;
    double m_bandHeight = 0.75;
    double m_bandBase = 0; // the trace maximum the chart bands stand on
    cqlmzyvWaveFormAnalysisResult* m_currentFrame = nullptr;
    bool m_frameOpen = false;
    double m_tssStartTime = 0;

    int m_fieldState = FieldIndicators;
    int m_fieldStartBit = 0;
    double m_fieldStartTime = 0;
    uint32_t m_accumulator = 0;
    int m_payloadLength = 0;
    int m_wordsRemaining = 0;
    int m_wordIndex = 0;
    double m_payloadStartTime = 0;
    uint32_t m_payloadWords[MaxPayloadWords] = {};

    uint32_t m_headerCrc = HeaderCrcInit;
    uint32_t m_frameCrcA = FrameCrcInitA;
    uint32_t m_frameCrcB = FrameCrcInitB;
    uint32_t m_frameCrcSnapshotA = 0;
    uint32_t m_frameCrcSnapshotB = 0;

    // The current symbol region (the CID region when a frame is closed).
    cqlmzyvWaveFormAnalysisResultRegion* m_symbolRegion = nullptr;
    cqlmzyvRegionLook m_bitLook0{'0'}, m_bitLook1{'1'}; // for the bits' regions
};
