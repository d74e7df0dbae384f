#include <QFrame>
#include <QLabel>

#include "UiTraces.h"
#include "WindowFixture.h"
#include "cqlmzyvMorvaneApp.h"

using namespace uitraces;

class MainWindowFiles : public WindowTest {
protected:
    std::string PanelTitle() { return Find<QLabel>("lblErrorMessage")->text().toStdString(); }
    std::string PanelText() { return Find<QLabel>("lblErrorDescription")->text().toStdString(); }
    bool PanelShown() { return !Find<QFrame>("pnlMessage")->isHidden(); }

    // Picks the file in the open dialog of the Open button, as the user does.
    void Open(const std::string& path) {
        services.openFile = QString::fromStdString(path);
        QTest::mouseClick(window->cmdOpenWaveform, Qt::LeftButton);
    }
    bool Save(const std::string& path) {
        return window->App()->SaveWaveform(cqlmString(path.c_str()), 0, 0, true, false, false, 0, false);
    }
    // Channel A with CAN frames decoded, channel B with one frame not decoded.
    void TwoChannels(cqlmzyvMorvaneApp& app) {
        FillCanChannel(app, 0, {CanFrame(0x123, {1, 2}), CanFrame(0x456, {3}), CanFrame(0x7FF, {})});
        FillCanChannel(app, 1, {CanFrame(0x100, {4})});
        EqualLengths(app, 2);
        app.ChannelCount = 2;
        app.DecoderChA = AddCanConfiguration(app, u"CAN test");
        app.DecoderChB = -10;
    }
};

// A message database in UTF-16 with its byte-order mark names the frames its rows name and no
// others; one without the mark is no text, and the message panel names it.
TEST_F(MainWindowFiles, DatabasesInUtf16NameTheirRowsOrAreNamedAsUnread) {
    TfrmMorvaneMain& w = Start();
    cqlmzyvMorvaneApp& app = *w.App();
    TwoChannels(app);
    const std::u16string text = u"Id,Mask,Name,Node\r\n456,7FF,Lights,Body\r\n";
    auto utf16 = [&text](bool mark) {
        std::string bytes = mark ? "\xFF\xFE" : "";
        for (char16_t c : text)
            bytes += std::string{static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
        return bytes;
    };
    TempFolder::WriteBytes(settings / "marked.mrdb", utf16(true));
    TempFolder::WriteBytes(settings / "unmarked.mrdb", utf16(false));
    cqlmzyvMorvaneDecoderTemplate& can = *app.Configurations.Item(app.DecoderChA);
    can.BasicDatabasePath = u"marked.mrdb";
    ASSERT_TRUE(Save(settings / "marked.mrvx"));
    can.BasicDatabasePath = u"unmarked.mrdb";
    ASSERT_TRUE(Save(settings / "unmarked.mrvx"));

    const struct {
        const char* file;
        const char* panel; // "" = hidden
        int named;         // the frame the database names; -1 = none
    } cases[] = {
        {"marked.mrvx", "", 1},
        {"unmarked.mrvx", "is not text: it holds NUL bytes (a UTF-16 file needs its byte-order mark).", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Open(settings / c.file);
        EXPECT_EQ(PanelShown(), *c.panel != 0) << PanelText();
        if (*c.panel != 0) {
            EXPECT_EQ(PanelTitle(), "Could not read the message database");
            EXPECT_EQ(PanelText(),
                      "The message database " + app.SettingsFolder.ToUtf8() + "unmarked.mrdb " + c.panel);
            EXPECT_TRUE(Screenshot("unread-database", ShowsRows, {Find<QLabel>("lblErrorDescription")}));
        }
        const cqlmzyvWaveFormAnalysis& decoder = *app.ChannelDecoders.Item(0);
        ASSERT_EQ(decoder.FrameCount, 3);
        int frame = 0;
        for (int i = 0; i < decoder.Results.Count(); ++i) {
            const cqlmzyvWaveFormAnalysisResult& row = *decoder.Results.Item(i);
            if (row.Kind != cqlmzyvWaveFormAnalysisResult::KindFrame)
                continue;
            EXPECT_EQ(row.DatabaseIndex, frame == c.named ? 0 : -1) << frame;
            ++frame;
        }
        EXPECT_EQ(frame, 3);
    }
}
