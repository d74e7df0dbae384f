// Data lines that share one clock line, opened in the window: the window decodes the channels on
// threads of their own at once, and every cell of the event and scalar lists must be what
// decoding them one after another gives. The thread sanitizer build runs these tests too.
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <filesystem>
#include <random>

#include "WindowFixture.h"
#include "cqlmzyvEventTreeModel.h"
#include "cqlmzyvMorvaneApp.h"
#include "cqlmzyvScalarTreeModel.h"
#include "traces/I2CSPIWaves.h"

namespace {

// Every cell of every row of a list, its child rows included, as one text.
void DumpRows(const QAbstractItemModel& model, const QModelIndex& parent, const std::string& indent,
              std::string& out) {
    for (int r = 0; r < model.rowCount(parent); ++r) {
        out += indent;
        for (int c = 0; c < model.columnCount(parent); ++c)
            out += model.index(r, c, parent).data().toString().toStdString() + "|";
        out += "\n";
        DumpRows(model, model.index(r, 0, parent), indent + "  ", out);
    }
}

std::string DumpLists(TfrmMorvaneMain& w) {
    std::string out;
    DumpRows(*w.EventModel, QModelIndex(), "", out);
    out += "----\n";
    DumpRows(*w.ScalarModel, QModelIndex(), "", out);
    return out;
}

// Frame rows of the event list per channel.
std::vector<int> RowsPerChannel(TfrmMorvaneMain& w) {
    std::vector<int> rows(4, 0);
    for (int r = 0; r < w.EventModel->rowCount(); ++r) {
        const int channel = w.EventModel->NodeAt(w.EventModel->index(r, 0)).Channel;
        if (channel >= 0 && channel < 4)
            ++rows[size_t(channel)];
    }
    return rows;
}

// Channel k as counts of 1 mV, one sample every stepUs.
void FillChannel(cqlmzyvMorvaneApp& app, int k, const std::vector<uint8_t>& levels, double stepUs,
                 unsigned seed) {
    cqlmzyvWaveForm& t = *app.Traces.Item(k);
    i2cspi_test::FillCounts(t, i2cspi_test::ToVolts(levels, 0.08, 3.3, 2.0, 0.015, seed), stepUs);
    t.InUse = true;
}

} // namespace

class MainWindowSharedClock : public WindowTest {
protected:
    // Opens an example through the examples panel, as a user does.
    void OpenExample(TfrmMorvaneMain& w, const char* caption) {
        w.cmdShowExamplesClick();
        auto* list = Find<QTreeWidget>("listExamples");
        const auto found = list->findItems(QString::fromUtf8(caption), Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1);
        list->setCurrentItem(found.front());
        QTest::mouseClick(Find<QPushButton>("cmdOpenExample"), Qt::LeftButton);
        EXPECT_TRUE(Find<QFrame>("pnlMessage")->isHidden())
            << Find<QLabel>("lblErrorMessage")->text().toStdString();
    }

    // Two I2C buses driven in step, SDA on channels A and C, their one SCL on B, saved as a file.
    std::string MakeI2cPairFile(cqlmzyvMorvaneApp& app) {
        std::mt19937 random(5);
        i2cspi_test::I2CWave a(25), c(25);
        a.Idle(400);
        c.Idle(400);
        for (int k = 0; k < 12; ++k) {
            const size_t n = 1 + random() % 6;
            std::vector<uint8_t> bytesA(n), bytesC(n);
            for (size_t i = 0; i < n; ++i) {
                bytesA[i] = uint8_t(random());
                bytesC[i] = uint8_t(random());
            }
            std::vector<int> acksC(n, 0);
            acksC.back() = 1;
            a.Transfer(uint8_t(0x50 + k % 3), false, bytesA, std::vector<int>(n, 0));
            c.Transfer(uint8_t(0x68), true, bytesC, acksC);
            a.Idle(300 + 40 * k);
            c.Idle(300 + 40 * k);
        }
        EXPECT_EQ(a.clk, c.clk);
        FillChannel(app, 0, a.data, 0.2, 1);
        FillChannel(app, 1, a.clk, 0.2, 2);
        FillChannel(app, 2, c.data, 0.2, 3);
        cqlmzyvMorvaneDecoderTemplate* config = app.AddDecoder(15, cqlmString(u"I2C pair"));
        config->SPII2CClockChannel = 1;
        const int code = app.Configurations.Count() - 1;
        app.DecoderChA = app.DecoderChC = code;
        app.DecoderChB = cqlmzyvMorvaneApp::CodeNoDecode;
        app.ChannelCount = 3;
        const std::string path = settings / "i2c pair.mrvx";
        EXPECT_TRUE(app.SaveWaveform(cqlmString(path.c_str()), 0, app.Traces.Item(0)->SampleCount() - 1, true,
                                     false, false, 0, false));
        return path;
    }
};

// The example's MOSI (A) and MISO (C) are both clocked by B.
TEST_F(MainWindowSharedClock, SpiExampleDecodedSideBySideListsWhatOneAfterAnotherLists) {
    TfrmMorvaneMain& w = Start();
    w.SetParallelDecode(false);
    OpenExample(w, "SPI");
    const std::string oneAfterAnother = DumpLists(w);
    const std::vector<int> rows = RowsPerChannel(w);
    EXPECT_EQ(rows[0], 20);
    EXPECT_EQ(rows[2], 20);
    EXPECT_EQ(rows[1] + rows[3], 0);

    w.SetParallelDecode(true);
    for (int round = 0; round < 3; ++round) {
        OpenExample(w, "SPI");
        EXPECT_EQ(DumpLists(w), oneAfterAnother) << "round " << round;
    }
    EXPECT_TRUE(Screenshot("shared-clock-spi"));
}

TEST_F(MainWindowSharedClock, I2cPairOnOneSclDecodedSideBySideListsWhatOneAfterAnotherLists) {
    TfrmMorvaneMain& w = Start();
    const std::string path = MakeI2cPairFile(*w.App());
    w.SetParallelDecode(false);
    w.LoadAndProcessWaveform(cqlmString(path.c_str()), 0, false, false);
    ASSERT_TRUE(Find<QFrame>("pnlMessage")->isHidden())
        << Find<QLabel>("lblErrorMessage")->text().toStdString();
    const std::string oneAfterAnother = DumpLists(w);
    const std::vector<int> rows = RowsPerChannel(w);
    EXPECT_EQ(rows[0], 12);
    EXPECT_EQ(rows[2], 12);
    EXPECT_EQ(rows[1], 0);

    w.SetParallelDecode(true);
    for (int round = 0; round < 3; ++round) {
        w.LoadAndProcessWaveform(cqlmString(path.c_str()), 0, false, false);
        EXPECT_EQ(DumpLists(w), oneAfterAnother) << "round " << round;
    }
    EXPECT_TRUE(Screenshot("shared-clock-i2c"));
}
