// The example waveforms of the source tree: each opens through the open road, carries the
// configurations and assignments that decode it, and decodes to the frames of the table
// without an error.
#include "AppFixture.h"
#include "ExampleTable.h"
#include "cqlmDir.h"
#include "cqlmStringArray.h"
#include "cqlmzyvWaveFormAnalysisI2C.h"
#include "cqlmzyvWaveFormAnalysisSPI.h"

#include <cctype>
#include <set>

namespace {

const std::string kExamplesFolder = std::string(MORVANE_SOURCE_DIR) + "/examples/";

// The clock trace of a two-trace decoder, as the pipeline gives it.
template <class T> void GiveClock(cqlmzyvMorvaneApp& app, cqlmzyvWaveFormAnalysis& decoder) {
    if (T* twoTrace = dynamic_cast<T*>(&decoder)) {
        cqlmzyvWaveForm* clock = app.Traces.Item(decoder.SPII2CClockChannel);
        ASSERT_TRUE(clock != nullptr && clock->InUse) << "clock channel " << decoder.SPII2CClockChannel;
        twoTrace->ClockTrace = clock;
    }
}

class ExampleTest : public AppTest, public ::testing::WithParamInterface<ExampleFile> {};

TEST_P(ExampleTest, OpensAndDecodesWithItsOwnAssignments) {
    const ExampleFile& e = GetParam();
    const std::string path = kExamplesFolder + e.file;
    cqlmString target;
    target.SetFromUtf8(path.c_str());
    app->ChannelCount = 1;
    ASSERT_TRUE(app->OpenWaveformFile(target)) << path;
    ASSERT_EQ(app->ChannelCount, e.channels);
    // The file's configurations come in as templates, so they never reach the user's settings.
    for (int k = 0; k < e.channels; ++k) {
        const int code = app->ChannelCode(k);
        if (code >= 0) {
            ASSERT_LT(code, app->Configurations.Count()) << "channel " << k;
            EXPECT_TRUE(app->Configurations.Item(code)->IsTemplate) << "channel " << k;
        }
    }

    app->ApplyChannelMath();
    app->ChannelDecoders.DeleteAllObjects();
    app->CreateChannelAnalyses(false);
    ASSERT_EQ(app->ChannelDecoders.Count(), e.channels);
    int frames = 0;
    for (int k = 0; k < e.channels; ++k) {
        EXPECT_EQ(app->GetChannelDecoderType(k), e.types[k]) << "channel " << k;
        cqlmzyvWaveForm* trace = app->Traces.Item(k);
        ASSERT_TRUE(trace->InUse) << "channel " << k;
        EXPECT_GT(trace->SampleCount(), 10000) << "channel " << k;
        cqlmzyvWaveFormAnalysis& decoder = *app->ChannelDecoders.Item(k);
        GiveClock<cqlmzyvWaveFormAnalysisI2C>(*app, decoder);
        GiveClock<cqlmzyvWaveFormAnalysisSPI>(*app, decoder);
        decoder.Decode(trace);
        for (int i = 0; i < decoder.Results.Count(); ++i) {
            const cqlmzyvWaveFormAnalysisResult& row = *decoder.Results.Item(i);
            if (row.Kind != cqlmzyvWaveFormAnalysisResult::KindFrame)
                continue;
            ++frames;
            EXPECT_EQ(row.Errors.Count(), 0)
                << "channel " << k << " frame at " << row.StartTime << " us: " << Utf8(*row.Errors.Get(0));
        }
    }
    EXPECT_EQ(frames, e.frames);
    EXPECT_FALSE(app->AnyErrorLimitReached());
    EXPECT_FALSE(app->AnyDecoderOutOfMemory());
}

std::string TestName(const ::testing::TestParamInfo<ExampleFile>& info) {
    std::string name;
    for (const char* c = info.param.file; *c != '\0' && *c != '.'; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c)))
            name += *c;
    return name;
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleTest, ::testing::ValuesIn(kExampleFiles), TestName);

// The examples panel lists the folder, so the table must name every file in it.
TEST(ExampleFolder, HoldsExactlyTheFilesOfTheTable) {
    cqlmString folder;
    folder.SetFromUtf8(kExamplesFolder.c_str());
    cqlmStringArray names;
    ASSERT_TRUE(cqlmDir::GetFileList(folder, cqlmString(u"*.mrvx"), names));
    std::set<std::string> listed, expected;
    for (int i = 0; i < names.Count(); ++i)
        listed.insert(Utf8(*names.Get(i)));
    for (const ExampleFile& e : kExampleFiles)
        expected.insert(e.file);
    EXPECT_EQ(listed, expected);
}

} // namespace
