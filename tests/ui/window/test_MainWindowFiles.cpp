#include <QFrame>
#include <QLabel>
#include <cmath>
#include <filesystem>
#include <sys/stat.h>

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

// A waveform file whose header no capture can have is refused with the field and its value in
// the message panel, and the waveform shown before stays, both channels of it; a file cut
// short opens with what it holds and the panel says how much of it was read.
TEST_F(MainWindowFiles, ImpossibleHeadersAreRefusedAndCutFilesSaySo) {
    TfrmMorvaneMain& w = Start();
    cqlmzyvMorvaneApp& app = *w.App();
    TwoChannels(app);
    const std::string good = settings / "good.mrvx";
    ASSERT_TRUE(Save(good));
    cqlmzyvWaveForm& a = *app.Traces.Item(0);
    cqlmzyvWaveForm& b = *app.Traces.Item(1);
    const double step = a.TimeStep;
    const int samples = a.SampleCount();
    const struct {
        const char* name;
        cqlmzyvWaveForm* trace;
        double step, scale;
        const char* reason;
    } cases[] = {
        {"step-nan.mrvx", &a, std::nan(""), 0.001,
         "The time step of channel A is nan \u00b5s; a capture's lies between 1e-06 and 1e+09 \u00b5s."},
        {"step-zero.mrvx", &b, 0.0, 0.001,
         "The time step of channel B is 0 \u00b5s; a capture's lies between 1e-06 and 1e+09 \u00b5s."},
        {"scale-huge.mrvx", &b, step, 1e300,
         "The volts per count of channel B is 1e+300 V; a capture's lies between 1e-12 and 1000 V."},
    };
    for (const auto& c : cases) {
        c.trace->TimeStep = c.step;
        c.trace->VoltsPerCount = c.scale;
        ASSERT_TRUE(Save(settings / c.name));
        c.trace->TimeStep = step;
        c.trace->VoltsPerCount = 0.001;
    }

    Open(good);
    ASSERT_FALSE(PanelShown()) << PanelText();
    ASSERT_EQ(app.ChannelCount, 2);
    ASSERT_EQ(app.ChannelDecoders.Item(0)->FrameCount, 3);
    const int overviewA = w.plotSummary->ChannelPointCount(0),
              overviewB = w.plotSummary->ChannelPointCount(1);
    ASSERT_GT(overviewB, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Open(settings / c.name);
        EXPECT_TRUE(PanelShown());
        EXPECT_EQ(PanelTitle(), "Could not open File");
        EXPECT_EQ(PanelText(), "Could not open file with path: " + settings / c.name + "\n" + c.reason);
        EXPECT_EQ(app.ChannelCount, 2);
        EXPECT_TRUE(
            Screenshot(std::string("refused-") + c.name, ShowsWindow, {Find<QLabel>("lblErrorDescription")}));
        EXPECT_EQ(app.Traces.Item(0)->SampleCount(), samples);
        EXPECT_EQ(app.Traces.Item(1)->TimeStep, step);
        EXPECT_EQ(w.plotSummary->ChannelPointCount(0), overviewA);
        EXPECT_EQ(w.plotSummary->ChannelPointCount(1), overviewB);
        // The name and path are still those of the waveform shown, also once it is decoded again.
        EXPECT_EQ(w.lblFileName->text(), "good");
        EXPECT_EQ(app.LastWaveformPath, cqlmString(good.c_str()));
        QTest::mouseClick(w.cmdReLoad, Qt::LeftButton);
        EXPECT_EQ(w.lblFileName->text(), "good");
    }

    // Cut at two thirds: the first frames decode, the panel tells what was read.
    const std::string bytes = TempFolder::ReadBytes(good);
    const std::string cut = settings / "cut.mrvx";
    TempFolder::WriteBytes(cut, bytes.substr(0, bytes.size() * 2 / 3));
    Open(cut);
    const int read = app.Traces.Item(0)->SampleCount();
    EXPECT_GT(read, samples / 2);
    EXPECT_LT(read, samples);
    EXPECT_TRUE(PanelShown());
    EXPECT_EQ(PanelTitle(), "Waveform file cut short");
    EXPECT_EQ(PanelText(), "The file is cut short: read " + std::to_string(read) + " of " +
                               std::to_string(samples) + " samples.");
    EXPECT_TRUE(Screenshot("cut-file", ShowsTraces, {Find<QLabel>("lblErrorDescription")}));
    EXPECT_EQ(app.Traces.Item(1)->SampleCount(), read);
    EXPECT_GE(app.ChannelDecoders.Item(0)->FrameCount, 1);
    EXPECT_EQ(w.lblFileName->text(), "cut");
}

// A message database in UTF-16 with its byte-order mark names the frames its rows name and no
// others; one without the mark is no text, and the message panel names it until the file is
// mended, when Refresh reads it again.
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
        const char* file;  // "" = the database given its mark, then Refresh
        const char* panel; // "" = hidden
        int named;         // the frame the database names; -1 = none
    } cases[] = {
        {"marked.mrvx", "", 1},
        {"unmarked.mrvx", "is not text: it holds NUL bytes (a UTF-16 file needs its byte-order mark).", -1},
        {"", "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        if (*c.file != 0) {
            Open(settings / c.file);
        } else {
            TempFolder::WriteBytes(settings / "unmarked.mrdb", utf16(true));
            QTest::mouseClick(w.cmdReLoad, Qt::LeftButton);
        }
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

// What stands at a waveform's path is refused with the reason in the message panel, whether the
// file comes from the Open button, the command line or Open Last; the waveform shown stays.
TEST_F(MainWindowFiles, EveryRefusedFileIsNamedWithItsReason) {
    const std::string folder = settings / "folder.mrvx", fifo = settings / "fifo.mrvx",
                      empty = settings / "empty.mrvx", loop = settings / "loop.mrvx";
    std::filesystem::create_directory(folder);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    TempFolder::WriteBytes(empty, "");
    std::filesystem::create_symlink(loop, loop);
    const struct {
        const char* road; // "open", "argv" or "last"
        std::string path;
        const char* reason;
    } cases[] = {
        {"open", folder, "It is a folder, not a file."},
        {"open", fifo,
         "It is not a regular file: a pipe, a device or a socket is not read as a waveform file."},
        {"open", empty, "The file is empty."},
        {"argv", folder, "It is a folder, not a file."},
        {"argv", loop, "It cannot be opened: Too many levels of symbolic links."},
        {"last", folder, "It is a folder, not a file."},
        {"last", fifo,
         "It is not a regular file: a pipe, a device or a socket is not read as a waveform file."},
        {"last", settings / "gone.mrvx", "It cannot be opened: No such file or directory."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.road) + " " + c.path);
        const std::string road = c.road;
        TfrmMorvaneMain& w =
            Start(road == "argv" ? QStringList{QString::fromStdString(c.path)} : QStringList{});
        cqlmzyvMorvaneApp& app = *w.App();
        if (road == "argv") {
            w.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
        } else {
            TwoChannels(app);
            const std::string good = settings / "good.mrvx";
            ASSERT_TRUE(Save(good));
            Open(good);
            ASSERT_FALSE(PanelShown()) << PanelText();
            if (road == "open") {
                Open(c.path);
            } else {
                app.LastWaveformPath = cqlmString(c.path.c_str());
                w.cmdOpenLastWaveform->show();
                QTest::mouseClick(w.cmdOpenLastWaveform, Qt::LeftButton);
            }
            EXPECT_EQ(app.Traces.Item(1)->SampleCount(), app.Traces.Item(0)->SampleCount());
            EXPECT_GT(app.Traces.Item(0)->SampleCount(), 0);
            EXPECT_EQ(app.ChannelCount, 2);
        }
        EXPECT_TRUE(PanelShown());
        EXPECT_EQ(PanelTitle(), "Could not open File");
        EXPECT_EQ(PanelText(), "Could not open file with path: " + c.path + "\n" + c.reason);
    }
    EXPECT_TRUE(Screenshot("refused-folder", ShowsWindow, {Find<QLabel>("lblErrorDescription")}));
}
