/*
 * Opens every example that ships with the program through the examples panel and checks it raises
 * no message, hides the panel and decodes the listed frame count and decoder types. A screenshot
 * of each opened example is also taken. A second test checks that startup keeps a user's own file
 * under an example's name while still supplying the other examples.
 */
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QTreeWidget>

#include "ExampleTable.h"
#include "WindowFixture.h"
#include "cqlmzyvEventTreeModel.h"
#include "cqlmzyvMorvaneApp.h"

using MainWindowExamples = WindowTest;

// Every example that comes with the program is listed, opens without a
// message and lists the frames of all its channels.
TEST_F(MainWindowExamples, EachExampleOpensAndListsItsFrames) {
    TfrmMorvaneMain& w = Start();
    auto* list = Find<QTreeWidget>("listExamples");
    // The list holds one entry per file in kExampleFiles.
    ASSERT_EQ(list->topLevelItemCount(), int(std::size(kExampleFiles)));
    for (const ExampleFile& example : kExampleFiles) {
        SCOPED_TRACE(example.file);
        // chopped(5) drops the ".mrvx" ending, leaving the caption shown in the list.
        const QString caption = QString::fromUtf8(example.file).chopped(5);
        const auto found = list->findItems(caption, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1);
        // Opening an example hides the panel, so each pass shows it again and looks the list up
        // anew.
        w.cmdShowExamplesClick();
        list = Find<QTreeWidget>("listExamples");
        list->setCurrentItem(list->findItems(caption, Qt::MatchExactly).front());
        QTest::mouseClick(Find<QPushButton>("cmdOpenExample"), Qt::LeftButton);
        EXPECT_TRUE(Find<QFrame>("pnlMessage")->isHidden())
            << Find<QLabel>("lblErrorMessage")->text().toStdString();
        EXPECT_TRUE(Find<QFrame>("pnlExamples")->isHidden());
        EXPECT_EQ(w.EventModel->rowCount(), example.frames);
        EXPECT_EQ(w.App()->LastImportType, 0);
        for (int k = 0; k < example.channels; ++k)
            EXPECT_EQ(w.App()->GetChannelDecoderType(k), example.types[k]) << "channel " << k;
        std::string name = example.file;
        // Blanks become underscores in the screenshot name, and substr drops the five-character
        // ending.
        for (char& c : name)
            if (c == ' ')
                c = '_';
        EXPECT_TRUE(
            Screenshot("example-" + name.substr(0, name.size() - 5), ShowsTraces | ShowsRegions | ShowsRows));
    }
}

// A user's file of an example's name stays as the user left it.
TEST_F(MainWindowExamples, UserFilesAreNeverReplaced) {
    std::filesystem::create_directories(settings / "examples");
    // The user's file is written before Start, which runs the example copying.
    TempFolder::WriteBytes(settings / "examples/CAN 500k.mrvx", "mine");
    Start();
    EXPECT_EQ(TempFolder::ReadBytes(settings / "examples/CAN 500k.mrvx"), "mine");
    // Other examples are still supplied alongside the kept file.
    EXPECT_TRUE(std::filesystem::exists(settings / "examples/LIN 19200.mrvx"));
}
