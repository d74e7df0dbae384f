/*
 * Checks how the application turns each channel's assignment code into a decoder object, and what
 * it does to traces and configurations around that. CreateChannelAnalyses reads DecoderChA to
 * DecoderChD: codes 0 to 11 select one of the twelve default configurations, whose protocol fixes
 * the decoder class and whose settings are copied in, while other codes yield the base analysis
 * class and some are rewritten to -10. ApplyChannelMath and UndoChannelMath combine trace pairs
 * for codes -13 and -14, and RemoveConfiguration renumbers the codes.
 */
#include <algorithm>
#include <climits>
#include <random>
#include <typeinfo>
#include <vector>

#include "AppFixture.h"
#include "cqlmwaveGenerateCANWaveform.h"

#include "cqlmzyvWaveFormAnalysisCAN.h"
#include "cqlmzyvWaveFormAnalysisFlexRayDecode.h"
#include "cqlmzyvWaveFormAnalysisI2C.h"
#include "cqlmzyvWaveFormAnalysisJ1850PWM.h"
#include "cqlmzyvWaveFormAnalysisLIN.h"
#include "cqlmzyvWaveFormAnalysisSPI.h"
#include "cqlmzyvWaveFormAnalysisUART.h"
#include "cqlmzyvWaveFormJ1850VPW.h"

namespace {

// One code for channel A with the decoder class, rewritten code and flags CreateChannelAnalyses
// must give. Codes 12, 25 and INT_MAX lie past the twelve configurations and become -10; -10, -12,
// -13, -14, -7 and -99 are kept; only codes 10 and 11 expect HalveEstimate.
struct FactoryCase {
    int code;                   // assignment code of channel A
    const std::type_info& type; // class of the decoder made
    int codeAfter;              // the assignment code afterwards
    bool singleWire;
    bool halve;
};

// With the twelve default configurations.
const FactoryCase factoryCases[] = {
    {0, typeid(cqlmzyvWaveFormAnalysisCAN), 0, false, false},
    {3, typeid(cqlmzyvWaveFormAnalysisCAN), 3, false, false},
    {4, typeid(cqlmzyvWaveFormAnalysisCAN), 4, false, false}, // FT CAN
    {5, typeid(cqlmzyvWaveFormAnalysisCAN), 5, true, false},  // SW CAN
    {6, typeid(cqlmzyvWaveFormAnalysisFlexRayDecode), 6, false, false},
    {7, typeid(cqlmzyvWaveFormAnalysisLIN), 7, false, false},
    {8, typeid(cqlmzyvWaveFormJ1850VPW), 8, false, false},
    {9, typeid(cqlmzyvWaveFormAnalysisUART), 9, false, false},
    {10, typeid(cqlmzyvWaveFormAnalysisI2C), 10, false, true},
    {11, typeid(cqlmzyvWaveFormAnalysisSPI), 11, false, true},
    {12, typeid(cqlmzyvWaveFormAnalysis), -10, false, false},
    {25, typeid(cqlmzyvWaveFormAnalysis), -10, false, false},
    {INT_MAX, typeid(cqlmzyvWaveFormAnalysis), -10, false, false},
    {-10, typeid(cqlmzyvWaveFormAnalysis), -10, false, false},
    {-12, typeid(cqlmzyvWaveFormAnalysis), -12, false, false},
    {-13, typeid(cqlmzyvWaveFormAnalysis), -13, false, false},
    {-14, typeid(cqlmzyvWaveFormAnalysis), -14, false, false},
    {-7, typeid(cqlmzyvWaveFormAnalysis), -7, false, false},
    {-99, typeid(cqlmzyvWaveFormAnalysis), -99, false, false},
    // Codes naming a decoder type have no configuration: No Decode.
    {-1, typeid(cqlmzyvWaveFormAnalysis), -10, false, false},
    {-2, typeid(cqlmzyvWaveFormAnalysis), -10, false, false},
    {-9, typeid(cqlmzyvWaveFormAnalysis), -10, false, false},
    {-15, typeid(cqlmzyvWaveFormAnalysis), -10, false, false},
    {-16, typeid(cqlmzyvWaveFormAnalysis), -10, false, false},
    {INT_MIN, typeid(cqlmzyvWaveFormAnalysis), -10, false, false},
};

} // namespace

// With ChannelCount 1 only channel A gets a decoder, and the collection is emptied each round so
// Item(0) is the one just made; typeid on the dereferenced pointer gives its dynamic class.
TEST_F(AppTest, AssignmentCodesMakeTheirDecoderClasses) {
    app->ChannelCount = 1;
    for (const FactoryCase& c : factoryCases) {
        app->ChannelDecoders.DeleteAllObjects();
        app->DecoderChA = c.code;
        app->CreateChannelAnalyses(false);
        ASSERT_EQ(app->ChannelDecoders.Count(), 1);
        cqlmzyvWaveFormAnalysis* d = app->ChannelDecoders.Item(0);
        EXPECT_EQ(typeid(*d), c.type) << "code " << c.code;
        EXPECT_EQ(app->DecoderChA, c.codeAfter) << "code " << c.code;
        EXPECT_EQ(d->SingleWire, c.singleWire) << "code " << c.code;
        EXPECT_EQ(d->HalveEstimate, c.halve) << "code " << c.code;
    }
}

// Worked results: configuration 6 on A gives 1, code -13 on B gives 13, code 40 on C and code -1
// on D both give 10, and indices 7 and -1 fall back to channel A.
TEST_F(AppTest, TypeNumbersOfChannels) {
    app->DecoderChA = 6;
    app->DecoderChB = -13;
    app->DecoderChC = 40;
    app->DecoderChD = -1;
    EXPECT_EQ(app->GetChannelDecoderType(0), 1);
    EXPECT_EQ(app->GetChannelDecoderType(1), 13);
    EXPECT_EQ(app->GetChannelDecoderType(2), 10);
    EXPECT_EQ(app->GetChannelDecoderType(3), 10);
    EXPECT_EQ(app->GetChannelDecoderType(7), 1); // any other index reads A
    EXPECT_EQ(app->GetChannelDecoderType(-1), 1);
    EXPECT_EQ(app->DecoderChC, 40); // a query changes nothing
}

// Channels A and D both name configuration 0, so both receive its limit of 7, and its 250000 baud
// shows as a BitTime of 4.0 on A; B with -10 keeps 0 and C's LIN configuration 7 keeps 50.
TEST_F(AppTest, ConfigurationIsCopiedIntoTheDecoder) {
    cqlmzyvMorvaneDecoderTemplate* c = app->Configurations.Item(0);
    c->BaudRate = 250000;
    c->ErrorDecodeLimit = 7;
    c->ThresholdHigh = 1.75;
    app->ChannelCount = 4;
    app->DecoderChB = -10;
    app->DecoderChC = 7;
    app->DecoderChD = 0;
    app->CreateChannelAnalyses(false);
    ASSERT_EQ(app->ChannelDecoders.Count(), 4);
    EXPECT_DOUBLE_EQ(app->ChannelDecoders.Item(0)->BitTime, 4.0);
    EXPECT_EQ(app->ChannelDecoders.Item(0)->ErrorLimit, 7);
    EXPECT_EQ(app->ChannelDecoders.Item(0)->ThresholdRising, 1.75);
    EXPECT_EQ(app->ChannelDecoders.Item(3)->ErrorLimit, 7);
    EXPECT_EQ(app->ChannelDecoders.Item(1)->ErrorLimit, 0);  // No Decode takes no configuration
    EXPECT_EQ(app->ChannelDecoders.Item(2)->ErrorLimit, 50); // LIN defaults

    // The column set is a separate collection; more channels than traces are never made.
    app->ChannelCount = 9;
    // The true argument fills ColumnDecoders instead, and asking for nine channels still yields
    // four, one per trace.
    app->CreateChannelAnalyses(true);
    EXPECT_EQ(app->ColumnDecoders.Count(), 4);
    EXPECT_EQ(app->ChannelDecoders.Count(), 4);
}

// The two files differ only in letter case. Configurations 0 and 1 name the same path and share
// one database object, configuration 2 gets its own, and channel D with -10 still receives one, so
// three are held. The names file has one record after its header, so GetCount is 1.
TEST_F(AppTest, DecodersShareDatabasesByExactPath) {
    TempFolder::WriteBytes(folder / "names.mrdb", "id,mask,name,node\r\n7DF,7FF,Request,Tester\r\n");
    TempFolder::WriteBytes(folder / "NAMES.mrdb", "id,mask,name,node\r\n");
    app->Configurations.Item(0)->BasicDatabasePath = u"names.mrdb";
    app->Configurations.Item(1)->BasicDatabasePath = u"names.mrdb";
    app->Configurations.Item(2)->BasicDatabasePath = u"NAMES.mrdb";
    app->DecoderChA = 0;
    app->DecoderChB = 1;
    app->DecoderChC = 2;
    app->DecoderChD = -10;
    app->CreateChannelAnalyses(false);
    cqlmzyvWaveformDataBase* a = app->ChannelDecoders.Item(0)->Database;
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(app->ChannelDecoders.Item(1)->Database, a);
    EXPECT_NE(app->ChannelDecoders.Item(2)->Database, a);
    EXPECT_NE(app->ChannelDecoders.Item(3)->Database, nullptr);
    EXPECT_EQ(a->GetCount(), 1);
    EXPECT_EQ(app->Databases.Count(), 3);

    // Databases are read once: a later decode reuses them.
    app->ChannelDecoders.DeleteAllObjects();
    app->CreateChannelAnalyses(false);
    EXPECT_EQ(app->Databases.Count(), 3);
    EXPECT_EQ(app->ChannelDecoders.Item(1)->Database, a);
}

// Channel B with -10 is given errors above its limit and out of memory, yet neither query reports
// it; for channel A an ErrorTotal equal to ErrorLimit already counts as reached.
TEST_F(AppTest, ErrorLimitAndOutOfMemoryIgnoreChannelsThatDoNotDecode) {
    app->ChannelCount = 2;
    app->DecoderChA = 0;
    app->DecoderChB = -10;
    app->CreateChannelAnalyses(false);
    EXPECT_FALSE(app->AnyErrorLimitReached());
    EXPECT_FALSE(app->AnyDecoderOutOfMemory());
    cqlmzyvWaveFormAnalysis* b = app->ChannelDecoders.Item(1);
    b->ErrorLimit = 1;
    b->ErrorTotal = 5;
    b->OutOfMemory = true;
    EXPECT_FALSE(app->AnyErrorLimitReached());
    EXPECT_FALSE(app->AnyDecoderOutOfMemory());
    cqlmzyvWaveFormAnalysis* a = app->ChannelDecoders.Item(0);
    a->ErrorTotal = a->ErrorLimit; // 50 from the defaults
    EXPECT_TRUE(app->AnyErrorLimitReached());
    a->ErrorTotal = 0;
    a->OutOfMemory = true;
    EXPECT_TRUE(app->AnyDecoderOutOfMemory());
    // A limit of 0 means no limit, so it is never reached.
    a->ErrorLimit = 0;
    EXPECT_FALSE(app->AnyErrorLimitReached());
}

namespace {

// Puts a trace into sample storage with a time step of 0.008 and the given volts per count, then
// copies the values in; an ASSERT in this void helper returns only from the helper, and the
// calling test carries on.
void FillSamples(cqlmzyvWaveForm& trace, const std::vector<short>& values, double voltsPerCount) {
    trace.StorageMode = cqlmzyvWaveForm::ModeSamples;
    trace.TimeStep = 0.008;
    trace.VoltsPerCount = voltsPerCount;
    ASSERT_TRUE(trace.ResizeSamples(static_cast<int>(values.size())));
    for (size_t i = 0; i < values.size(); ++i)
        trace.Samples.data[i] = values[i];
}

std::vector<short> SamplesOf(const cqlmzyvWaveForm& trace) {
    return std::vector<short>(trace.Samples.data, trace.Samples.data + trace.Samples.count);
}

} // namespace

TEST_F(AppTest, ChannelMathIsUndoneExactly) {
    std::mt19937 random(12345);
    // Values stay within plus or minus 16383, so any sum or difference of two fits in a short, at
    // most 32766, and no saturation spoils the exact undo.
    std::uniform_int_distribution<int> half(-16383, 16383);
    const double vpc = 5.0 / 32512;
    for (int code : {-13, -14}) {
        std::vector<short> a(10007), b(9000), c(5000), d(6000);
        for (auto* v : {&a, &b, &c, &d})
            for (short& s : *v)
                s = static_cast<short>(half(random));
        FillSamples(*app->Traces.Item(0), a, vpc);
        FillSamples(*app->Traces.Item(1), b, vpc);
        FillSamples(*app->Traces.Item(2), c, vpc);
        FillSamples(*app->Traces.Item(3), d, vpc);
        app->ChannelCount = 4;
        app->DecoderChB = code;
        // Channel D takes the other operation, so each round applies a difference on one pair and
        // a sum on the other; -13 subtracts B from A and -14 adds it.
        app->DecoderChD = code == -13 ? -14 : -13;
        ASSERT_TRUE(app->ApplyChannelMath());
        EXPECT_TRUE(app->ChannelMathApplied);
        EXPECT_FALSE(app->Traces.Item(1)->InUse);
        EXPECT_FALSE(app->Traces.Item(3)->InUse);
        const std::vector<short> combined = SamplesOf(*app->Traces.Item(0));
        for (size_t i = 0; i < b.size(); ++i)
            ASSERT_EQ(combined[i], code == -13 ? a[i] - b[i] : a[i] + b[i]) << i;
        for (size_t i = b.size(); i < a.size(); ++i)
            ASSERT_EQ(combined[i], a[i]); // beyond the partner's end
        EXPECT_DOUBLE_EQ(app->Traces.Item(0)->GetMaxValue(),
                         *std::max_element(combined.begin(), combined.end()) * vpc);

        ASSERT_TRUE(app->UndoChannelMath());
        EXPECT_EQ(SamplesOf(*app->Traces.Item(0)), a);
        EXPECT_EQ(SamplesOf(*app->Traces.Item(1)), b);
        EXPECT_EQ(SamplesOf(*app->Traces.Item(2)), c);
        EXPECT_TRUE(app->Traces.Item(1)->InUse);
        EXPECT_TRUE(app->Traces.Item(3)->InUse);
        EXPECT_FALSE(app->ChannelMathApplied);

        // An undo without an apply changes nothing.
        ASSERT_TRUE(app->UndoChannelMath());
        EXPECT_EQ(SamplesOf(*app->Traces.Item(0)), a);
    }
}

TEST_F(AppTest, ChannelMathEdgeCases) {
    const double vpc = 0.001;
    FillSamples(*app->Traces.Item(0), {30000, -30000, 100, 7}, vpc);
    FillSamples(*app->Traces.Item(1), {10000, 10000, 3, 0}, vpc);
    FillSamples(*app->Traces.Item(2), {1, 2}, vpc);
    FillSamples(*app->Traces.Item(3), {1, 2}, vpc);

    // The C/D pair needs four channels.
    app->ChannelCount = 2;
    app->DecoderChB = -10;
    app->DecoderChD = -14;
    app->ApplyChannelMath();
    EXPECT_FALSE(app->ChannelMathApplied);
    EXPECT_TRUE(app->Traces.Item(1)->InUse);
    EXPECT_FALSE(app->Traces.Item(2)->InUse);
    EXPECT_EQ(SamplesOf(*app->Traces.Item(2)), (std::vector<short>{1, 2}));

    // A sum beyond the 16-bit range saturates; a decoder is still made for B.
    app->DecoderChB = -14;
    app->ApplyChannelMath();
    // Worked sums: 30000 + 10000 saturates to 32767, -30000 + 10000 is -20000, 100 + 3 is 103 and
    // 7 + 0 is 7.
    EXPECT_EQ(SamplesOf(*app->Traces.Item(0)), (std::vector<short>{32767, -20000, 103, 7}));
    app->CreateChannelAnalyses(false);
    EXPECT_EQ(app->ChannelDecoders.Count(), 2);
    EXPECT_EQ(typeid(*app->ChannelDecoders.Item(1)), typeid(cqlmzyvWaveFormAnalysis));
    app->UndoChannelMath();
    // The undo subtracts the partner from the stored value, so the saturated first sample comes
    // back as 32767 - 10000 = 22767 rather than 30000, while the others return exactly.
    EXPECT_EQ(SamplesOf(*app->Traces.Item(0)), (std::vector<short>{22767, -30000, 100, 7}));

    // Partners of another scale are combined in volts and rounded to the target's counts.
    FillSamples(*app->Traces.Item(0), {1000, 1000}, 0.001);
    FillSamples(*app->Traces.Item(1), {3, -3}, 0.1);
    app->DecoderChB = -13;
    app->ApplyChannelMath();
    // A is 1000 × 0.001 = 1.0 V and B is ±3 × 0.1 = ±0.3 V, so A - B gives 0.7 V and 1.3 V, stored
    // as 700 and 1300 counts at A's 0.001.
    EXPECT_EQ(SamplesOf(*app->Traces.Item(0)), (std::vector<short>{700, 1300}));

    // Point storage holds the combined volts.
    cqlmzyvWaveForm& a = *app->Traces.Item(0);
    a.StorageMode = cqlmzyvWaveForm::ModePoints;
    ASSERT_TRUE(a.ResizeSamples(2));
    a.Points.data[0] = {0.0, 1.5f, 0};
    a.Points.data[1] = {1.0, -0.25f, 0};
    app->ApplyChannelMath();
    // The points 1.5 and -0.25 minus B's 0.3 and -0.3 volts give 1.2 and 0.05, and the undo
    // restores the originals.
    EXPECT_FLOAT_EQ(a.Points.data[0].Value, 1.2f);
    EXPECT_FLOAT_EQ(a.Points.data[1].Value, 0.05f);
    app->UndoChannelMath();
    EXPECT_FLOAT_EQ(a.Points.data[0].Value, 1.5f);
    EXPECT_FLOAT_EQ(a.Points.data[1].Value, -0.25f);

    // A trace without a scale cannot hold a result and stays as it is.
    FillSamples(*app->Traces.Item(0), {5, 6}, 0.0);
    // With VoltsPerCount 0 no volts can be turned back into counts, so the samples keep their
    // values.
    app->ApplyChannelMath();
    EXPECT_EQ(SamplesOf(*app->Traces.Item(0)), (std::vector<short>{5, 6}));
}

// End to end: a generated CAN frame with identifier 0x123 and the ack bit filled is loaded into
// trace 0, decoded by the decoder configuration 0 produces, and read back through getscalar as one
// frame with no errors.
TEST_F(AppTest, GeneratedFrameDecodesThroughTheFactoryAndAnswersByCommand) {
    cqlmwaveGenerateCANWaveform generator;
    generator.Message.Identifier = 0x123;
    generator.Message.FillAckBit = 1;
    generator.BuildFrameBits();
    ASSERT_TRUE(generator.RenderSamples());
    cqlmzyvWaveForm& a = *app->Traces.Item(0);
    a.StorageMode = cqlmzyvWaveForm::ModeSamples;
    ASSERT_TRUE(a.LoadFromRingBuffer(generator.Samples.data, 0, generator.SampleCount, generator.SampleCount,
                                     generator.SampleInterval, generator.Scale));
    app->ChannelCount = 1;
    app->DecoderChA = 0;
    app->ApplyChannelMath();
    app->CreateChannelAnalyses(false);
    ASSERT_EQ(app->ChannelDecoders.Count(), 1);
    app->ChannelDecoders.Item(0)->Decode(&a);
    EXPECT_EQ(Run("an(0).getscalar? FrameCount"), "ok getscalar 1");
    EXPECT_EQ(Run("an(0).getscalar? TotalErrors"), "ok getscalar 0");
    EXPECT_FALSE(app->AnyErrorLimitReached());
    EXPECT_FALSE(app->AnyDecoderOutOfMemory());
}

// Removing a configuration keeps every channel on the configuration it named:
// later ones move down with their configurations, the removed one's channels
// stop decoding, and the codes below 0 stay as they are.
TEST_F(AppTest, RemovingAConfigurationRenumbersTheAssignments) {
    struct Case {
        int removed;
        int before[4];
        int after[4];
    };
    const Case cases[] = {
        {3, {0, 3, 5, 11}, {0, -10, 4, 10}},
        {0, {0, -13, -12, 1}, {-10, -13, -12, 0}},
        {11, {11, -14, 10, -10}, {-10, -14, 10, -10}},
        {2, {1, 2, 3, 40}, {1, -10, 2, 39}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.removed);
        app->Configurations.DeleteAllObjects();
        app->CreateDefaultDecoders();
        for (int k = 0; k < 4; ++k)
            app->ChannelCode(k) = c.before[k];
        // Remembers the description after the removed entry, empty when the removed one is last,
        // to check that it moves into the freed slot.
        const cqlmString next = app->Configurations.Item(c.removed + 1) != nullptr
                                    ? app->Configurations.Item(c.removed + 1)->Description
                                    : cqlmString();
        // Worked first case: removing 3 leaves 0, turns 3 into -10, moves 5 to 4 and 11 to 10;
        // code 40 in the last case, past the list, still moves down to 39.
        ASSERT_TRUE(app->RemoveConfiguration(c.removed));
        ASSERT_EQ(app->Configurations.Count(), 11);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(app->ChannelCode(k), c.after[k]) << "channel " << k;
        if (!next.IsEmpty()) {
            EXPECT_EQ(Utf8(app->Configurations.Item(c.removed)->Description), Utf8(next));
        }
    }
    // After the last case eleven configurations remain, so index 11 is past the end and, like -1,
    // is refused without changing the count.
    EXPECT_FALSE(app->RemoveConfiguration(11));
    EXPECT_FALSE(app->RemoveConfiguration(-1));
    EXPECT_EQ(app->Configurations.Count(), 11);
}
