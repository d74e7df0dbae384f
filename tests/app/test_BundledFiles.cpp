// Copying the files that come with the program into the settings folder.
#include "ExampleTable.h"
#include "cqlmzyvBundledFiles.h"
#include "foundation/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace {

namespace fs = std::filesystem;

cqlmString Folder(const std::string& path) {
    cqlmString s;
    s.SetFromUtf8((path + "/").c_str());
    return s;
}

// An installed root, a source root and a settings folder, each fresh.
class BundledFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        files.InstalledFolder = Folder(installed.Path());
        files.SourceFolder = Folder(source.Path());
    }
    static void Put(const TempFolder& root, const std::string& name, const std::string& bytes) {
        fs::create_directories((fs::path(root.Path()) / name).parent_path());
        TempFolder::WriteBytes(root / name, bytes);
    }
    std::string Settings(const std::string& name) const { return TempFolder::ReadBytes(settings / name); }
    bool Install() {
        return files.InstallMissing(cqlmString(u"examples"), cqlmString(u"*.mrvx"), Folder(settings.Path()));
    }

    TempFolder installed, source, settings;
    cqlmzyvBundledFiles files;
};

TEST_F(BundledFilesTest, CopiesTheMatchingFilesIntoAFolderItMakes) {
    fs::create_directory(installed / "examples");
    Put(installed, "examples/CAN.mrvx", std::string("can\0bytes", 9));
    Put(installed, "examples/B.MRVX", "upper-case extension");
    Put(installed, "examples/notes.txt", "not an example");
    ASSERT_TRUE(Install()) << files.Error.ToUtf8();
    EXPECT_EQ(files.Copied, 2);
    EXPECT_EQ(files.Skipped, 0);
    EXPECT_EQ(Settings("examples/CAN.mrvx"), std::string("can\0bytes", 9));
    EXPECT_EQ(Settings("examples/B.MRVX"), "upper-case extension");
    EXPECT_FALSE(fs::exists(settings / "examples/notes.txt"));
    // Nothing but the copies is left behind in the target folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(settings / "examples"), fs::directory_iterator()), 2);
}

TEST_F(BundledFilesTest, NeverReplacesAFileTheUserHas) {
    fs::create_directory(installed / "examples");
    Put(installed, "examples/a.mrvx", "bundled a");
    Put(installed, "examples/b.mrvx", "bundled b");
    Put(installed, "examples/c.mrvx", "bundled c");
    fs::create_directory(settings / "examples");
    TempFolder::WriteBytes(settings / "examples/a.mrvx", "the user's own a");
    fs::create_directory(settings / "examples/b.mrvx"); // a folder in the way is left alone too
    ASSERT_TRUE(Install()) << files.Error.ToUtf8();
    EXPECT_EQ(files.Copied, 1);
    EXPECT_EQ(files.Skipped, 2);
    EXPECT_EQ(Settings("examples/a.mrvx"), "the user's own a");
    EXPECT_TRUE(fs::is_directory(settings / "examples/b.mrvx"));
    EXPECT_EQ(Settings("examples/c.mrvx"), "bundled c");
    // A second start copies nothing.
    ASSERT_TRUE(Install());
    EXPECT_EQ(files.Copied, 0);
    EXPECT_EQ(files.Skipped, 3);
}

TEST_F(BundledFilesTest, TheInstalledFolderComesBeforeTheSourceTree) {
    fs::create_directory(source / "examples");
    Put(source, "examples/x.mrvx", "from the source tree");
    ASSERT_TRUE(Install());
    EXPECT_EQ(Settings("examples/x.mrvx"), "from the source tree");

    fs::remove(settings / "examples/x.mrvx");
    fs::create_directory(installed / "examples");
    Put(installed, "examples/x.mrvx", "installed");
    ASSERT_TRUE(Install());
    EXPECT_EQ(Settings("examples/x.mrvx"), "installed");
}

TEST_F(BundledFilesTest, FailuresAreReportedAndTouchNothing) {
    // No root holds the folder.
    EXPECT_FALSE(Install());
    EXPECT_FALSE(files.Error.IsEmpty());
    EXPECT_FALSE(fs::exists(settings / "examples"));

    // An empty bundled folder copies nothing and is no failure.
    fs::create_directory(source / "examples");
    EXPECT_TRUE(Install()) << files.Error.ToUtf8();
    EXPECT_EQ(files.Copied, 0);
    EXPECT_TRUE(files.Error.IsEmpty());

    // The target folder cannot be made: a file has its name, or the settings folder is gone.
    Put(source, "examples/x.mrvx", "x");
    fs::remove(settings / "examples");
    TempFolder::WriteBytes(settings / "examples", "a file");
    EXPECT_FALSE(Install());
    EXPECT_FALSE(files.Error.IsEmpty());
    EXPECT_EQ(TempFolder::ReadBytes(settings / "examples"), "a file");
    EXPECT_FALSE(files.InstallMissing(cqlmString(u"examples"), cqlmString(u"*.mrvx"),
                                      Folder(settings / "missing/deeper")));
    EXPECT_FALSE(fs::exists(settings / "missing"));
}

// The program as built: the examples of the source tree reach a fresh settings folder.
TEST(BundledExamples, ABuiltProgramCopiesEveryExample) {
    TempFolder settings;
    cqlmzyvBundledFiles files;
    ASSERT_TRUE(files.InstallMissing(cqlmString(u"examples"), cqlmString(u"*.mrvx"), Folder(settings.Path())))
        << files.Error.ToUtf8();
    std::set<std::string> copied, expected;
    for (const auto& e : fs::directory_iterator(settings / "examples"))
        copied.insert(e.path().filename().string());
    for (const ExampleFile& e : kExampleFiles) {
        expected.insert(e.file);
        EXPECT_EQ(TempFolder::ReadBytes(settings / "examples" + "/" + e.file),
                  TempFolder::ReadBytes(std::string(MORVANE_SOURCE_DIR) + "/examples/" + e.file))
            << e.file;
    }
    EXPECT_EQ(copied, expected);
}

} // namespace
