/*
 * Checks the application object that the AppTest fixture builds. The first test covers the values
 * it holds right after construction. The second covers when GetLastWaveformName reports a name:
 * only when LastWaveformPath names an existing file, and never a folder. The third covers where
 * help topics go: to whatever viewer cqlmzyvHelpViewer::Install last set, or nowhere when none is
 * installed. The last covers loading the scope driver from the executable's folder.
 */
#include <algorithm>
#include <filesystem>
#include <string>

#include "AppFixture.h"
#include "cqlmDir.h"
#include "cqlmzyvHelpViewer.h"

namespace {

// Appends each opened path and a ';' to one string, so one comparison checks both which pages
// arrived and how many.
class FakeHelpViewer : public cqlmzyvHelpViewer {
public:
    bool OpenPage(const cqlmString& path) override {
        pages += path.ToUtf8() + ";";
        return true;
    }
    std::string pages;
};

} // namespace

TEST_F(AppTest, ConstructionGivesTheInitialValues) {
    EXPECT_EQ(app->Traces.Count(), 4);
    EXPECT_EQ(app->ChannelCount, 4);
    EXPECT_EQ(app->TCPIPServerPort, 2301);
    EXPECT_EQ(Utf8(app->WaveFilePath), "c:\\ding.wav");
    EXPECT_EQ(Utf8(app->DefaultEventFilter), "<Filter>");
    EXPECT_EQ(app->AutoSetupLastTimeLength, 0.01);
    EXPECT_TRUE(app->ShowStartupWizard);
    EXPECT_TRUE(app->AutoSelectSampleRateForBaud);
    EXPECT_FALSE(app->hascaptureddata || app->isrunning || app->StartRequest || app->StopRequest ||
                 app->RefreshRequest || app->ChannelMathApplied);
    EXPECT_EQ(app->Server.App, app.get());
    EXPECT_EQ(app->Server.Started.load(), 0);
    const uint8_t key[16] = {0xe7, 0xc0, 0x3b, 0x58, 0xfa, 0x4d, 0x92, 0xe6,
                             0xb1, 0x3c, 0x8f, 0x05, 0xd7, 0xa4, 0x6e, 0x9b};
    EXPECT_TRUE(std::equal(key, key + 16, app->WaveFileKey));
    EXPECT_EQ(Utf8(app->SettingsFolder), folder.Path() + "/");
}

TEST_F(AppTest, LastWaveformNameOnlyForAFileThatExists) {
    cqlmString name(u"unchanged");
    EXPECT_FALSE(app->GetLastWaveformName(name));
    const std::string path = folder / "trace1.mrvx";
    app->LastWaveformPath.SetFromUtf8(path.c_str());
    // The path is set but no file exists yet, so the call fails and leaves the name as it was.
    EXPECT_FALSE(app->GetLastWaveformName(name));
    EXPECT_EQ(Utf8(name), "unchanged");
    TempFolder::WriteBytes(path, "x");
    EXPECT_TRUE(app->GetLastWaveformName(name));
    // The name is the file name without its folder and ".mrvx" extension.
    EXPECT_EQ(Utf8(name), "trace1");
    app->LastWaveformPath.SetFromUtf8(folder.Path().c_str()); // a folder is no waveform
    EXPECT_FALSE(app->GetLastWaveformName(name));
}

TEST_F(AppTest, HelpPagesGoToTheInstalledViewer) {
    // Installing nullptr before and after keeps the global viewer from pointing at the stack
    // object once the test ends.
    cqlmzyvHelpViewer::Install(nullptr);
    app->ShowHelpTopic(cqlmString("index.html")); // nothing installed: nothing happens
    FakeHelpViewer viewer;
    cqlmzyvHelpViewer::Install(&viewer);
    app->ShowHelpTopic(cqlmString("setup.html"));
    cqlmzyvHelpViewer::Install(nullptr);
    cqlmString exe;
    ASSERT_TRUE(cqlmDir::GetApplicationFolder(exe));
    // Only the second topic arrives, as the application folder followed by "help/" and the topic,
    // so the folder string must already end with a separator.
    EXPECT_EQ(viewer.pages, Utf8(exe) + "help/setup.html;");
}

TEST_F(AppTest, ScopeDriverLoadsTheSimulatedUnitBesideTheExecutable) {
    cqlmString exe;
    ASSERT_TRUE(cqlmDir::GetApplicationFolder(exe));
    // Precondition: the simulated unit library is built next to the test executable.
    ASSERT_TRUE(std::filesystem::exists(Utf8(exe) + "libqlmpicosim.so"));
    EXPECT_TRUE(app->LoadScopeDriver());
    EXPECT_TRUE(app->Scope.IsDriverLoaded());
}
