/*
 * Tests the import-type dialog that chooses between the app's own waveform reader and installed
 * import plug-ins. InstallPlugins copies built plug-in libraries into the test folder's import
 * directory, where the app finds them, and ChooseImportType returns the chosen type and its file
 * filter. One test then writes a generated CAN frame as a text waveform and loads it through the
 * chosen text plug-in, checking that it decodes. A separate test checks how plug-in filter strings
 * become Qt file filters.
 */
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "DialogTestSupport.h"
#include "TfrmImportData.h"
#include "cqlmwaveGenerateCANWaveform.h"

using namespace dialog_test;

namespace {

std::string Plugin(const std::string& name) {
    // Built plug-ins are looked up as lib<name>.so under the build's bin directory.
    return std::string(MORVANE_BINARY_DIR) + "/bin/lib" + name + ".so";
}

class ImportDataTest : public DialogTest {
protected:
    void InstallPlugins(std::initializer_list<const char*> names) {
        std::filesystem::create_directories(folder / "import");
        // overwrite_existing lets a test install a plug-in that is already present without
        // failing.
        for (const char* name : names)
            std::filesystem::copy_file(Plugin(name), folder / ("import/lib" + std::string(name) + ".so"),
                                       std::filesystem::copy_options::overwrite_existing);
    }
    TfrmImportData dialog;
};

} // namespace

TEST_F(ImportDataTest, WithoutPluginsTheOwnReaderIsUsedUnasked) {
    // Starts at -5 so the test shows ChooseImportType writes the type.
    int type = -5;
    QString filter;
    ASSERT_TRUE(dialog.ChooseImportType(*host->app, type, filter));
    EXPECT_EQ(type, 0);
    EXPECT_EQ(filter, "Waveform File (*.mrvx)");
    // With no plug-ins there is nothing to choose, so no dialog is shown at all.
    EXPECT_EQ(services.dialogsShown, 0);
}

// The text plug-in listed after the own reader and another plug-in opens a
// text waveform of a generated CAN frame, which then decodes.
TEST_F(ImportDataTest, ItemOrderFollowsTheImportTypesAndTheTextPluginOpensItsFile) {
    InstallPlugins({"morvane_textimport", "morvane_testplugin_info"});
    services.onDialog = [&](QDialog& d) {
        auto* list = Child<QListWidget>(d, "lstImportTypes");
        ASSERT_EQ(list->count(), 3);
        EXPECT_EQ(list->item(0)->text(), "Morvane waveform (*.mrvx)");
        // The info test plug-in reports a description of 1023 'd' characters, listed in full.
        EXPECT_EQ(list->item(1)->text(), QString(1023, 'd'));
        EXPECT_EQ(list->item(2)->text(), "Morvane text waveform");
        list->setCurrentRow(2);
        QTest::mouseClick(Child<QPushButton>(d, "cmdOpen"), Qt::LeftButton);
    };
    int type = 0;
    QString filter;
    ASSERT_TRUE(dialog.ChooseImportType(*host->app, type, filter));
    // The row chosen is the import type returned, so row 2 gives type 2.
    EXPECT_EQ(type, 2);
    EXPECT_EQ(dialog.ImportType, 2);
    EXPECT_EQ(filter, "Text waveform (*.txt)");

    cqlmwaveGenerateCANWaveform generator;
    generator.Message.Identifier = 0x1A5;
    generator.Message.FillAckBit = 1;
    generator.BuildFrameBits();
    ASSERT_TRUE(generator.RenderSamples());
    const std::string path = folder / "frame.txt";
    {
        std::ofstream out(path);
        // One header line, then one "time,value" line per sample, each sample multiplied by the
        // generator's Scale.
        out << "# time (us), A (V)\n";
        for (int i = 0; i < generator.SampleCount; ++i)
            out << i * generator.SampleInterval << "," << generator.Samples.data[i] * generator.Scale << "\n";
    }
    // Configuration 0 is named "DWCAN" in this fixture; channel A must decode CAN for the frame
    // check below.
    host->app->DecoderChA = 0; // "DWCAN"
    host->LoadAndProcessWaveform(cqlmString(path.c_str()), type, false, false);
    ASSERT_EQ(host->loads.size(), 1u);
    EXPECT_TRUE(host->loads[0].loaded);
    EXPECT_TRUE(host->panels.empty());
    EXPECT_EQ(host->app->Traces.Item(0)->SampleCount(), generator.SampleCount);
    const auto frames = host->Frames(0);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]->MessageId, 0x1A5);
    EXPECT_EQ(frames[0]->ErrorCount, 0);

    // The choice stays selected for the next showing; a double click chooses too.
    services.onDialog = [&](QDialog& d) {
        auto* list = Child<QListWidget>(d, "lstImportTypes");
        EXPECT_EQ(list->currentRow(), 2);
        // Double-clicking an item chooses it and closes the dialog without pressing Open.
        dialog.lstImportTypesDblClick(list->item(0));
    };
    ASSERT_TRUE(dialog.ChooseImportType(*host->app, type, filter));
    EXPECT_EQ(type, 0);
    EXPECT_EQ(filter, "Waveform File (*.mrvx)");
}

TEST_F(ImportDataTest, OpenWithNothingSelectedKeepsTheDialogAndTheLastChoice) {
    InstallPlugins({"morvane_textimport"});
    // A previous choice of type 1 that a failed showing must not change.
    dialog.ImportType = 1;
    bool stayedOpen = false;
    services.onDialog = [&](QDialog& d) {
        auto* list = Child<QListWidget>(d, "lstImportTypes");
        list->clearSelection();
        QTest::mouseClick(Child<QPushButton>(d, "cmdOpen"), Qt::LeftButton);
        stayedOpen = d.isVisible();
        QTest::mouseClick(Child<QPushButton>(d, "cmdCancel"), Qt::LeftButton);
    };
    int type = 7;
    QString filter = "untouched";
    // Open with nothing selected keeps the dialog shown; Cancel then returns false and leaves both
    // outputs as they were.
    EXPECT_FALSE(dialog.ChooseImportType(*host->app, type, filter));
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(dialog.ImportType, 1);
    EXPECT_FALSE(dialog.ImportTypeChosen);
    EXPECT_EQ(type, 7);
    EXPECT_EQ(filter, "untouched");
}

TEST(ImportDataFilters, PluginFiltersBecomeQtFilters) {
    const struct {
        const char* plugin;
        const char* qt;
    } cases[] = {
        {"Text waveform (*.txt)|*.txt", "Text waveform (*.txt)"},
        {"Scope CSV|*.csv;*.txt", "Scope CSV (*.csv *.txt)"},
        {"First|*.a|Second (old)|*.b", "First (*.a);;Second (*.b)"},
        {"No pattern", ""},
        {"|*.x", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TfrmImportData::ToQtFilter(c.plugin), QString(c.qt)) << c.plugin;
}

TEST_F(ImportDataTest, Screenshot) {
    InstallPlugins({"morvane_textimport"});
    // The plug-in scan fills ImportPluginDescriptions, so it must run before FillImportTypes.
    host->app->ScanImportPlugins();
    dialog.FillImportTypes(host->app->ImportPluginDescriptions);
    Screenshot(dialog, "import-data");
}
