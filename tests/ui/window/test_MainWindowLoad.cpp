/*
 * Tests of how the main window loads a waveform and reports each way it can fail. The three panel
 * helpers read the message panel's widgets by name, so every check sees what the user sees. CanOnA
 * fills channel A with three CAN frames and points channel A's decoder at a new CAN configuration.
 * Each test sets the app's traces and configurations first, then calls LoadAndProcessWaveform; the
 * calls with an empty path decode the traces already set. Tests that change a channel queue
 * answers in `services` before triggering the action, because the action asks for its number
 * during the trigger.
 */
#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <algorithm>
#include <vector>

#include "UiTraces.h"
#include "WindowFixture.h"
#include "cqlmzyvMorvaneApp.h"

using namespace uitraces;

class MainWindowLoad : public WindowTest {
protected:
    // Hidden is checked rather than visible, so the answer does not depend on whether the window
    // itself is on screen.
    QString PanelTitle() { return Find<QLabel>("lblErrorMessage")->text(); }
    QString PanelText() { return Find<QLabel>("lblErrorDescription")->text(); }
    bool PanelShown() { return !Find<QFrame>("pnlMessage")->isHidden(); }

    // Channel A with a few CAN frames, decoded by a fixed-rate configuration.
    void CanOnA(cqlmzyvMorvaneApp& app) {
        // The last frame carries no data bytes, and 0x7FF is the largest 11-bit identifier; later
        // tests expect a FrameCount of 3 from these three frames.
        FillCanChannel(app, 0, {CanFrame(0x123, {1, 2, 3}), CanFrame(0x456, {4, 5}), CanFrame(0x7FF, {})});
        app.ChannelCount = 1;
        // The configuration's index becomes channel A's decoder, as
        // Configurations.Item(app.DecoderChA) below relies on.
        app.DecoderChA = AddCanConfiguration(app, u"CAN test");
    }
};

TEST_F(MainWindowLoad, FailuresShowTheirMessageAndKeepNothingStale) {
    TfrmMorvaneMain& w = Start();
    cqlmzyvMorvaneApp& app = *w.App();

    // A file that is not there.
    const std::string missing = settings / "missing.mrvx";
    // The panel text joins the path with the system's reason for the failed open.
    w.LoadAndProcessWaveform(cqlmString(missing.c_str()), 0, false, false);
    EXPECT_TRUE(PanelShown());
    EXPECT_EQ(PanelTitle(), "Could not open File");
    EXPECT_EQ(PanelText(), QString("Could not open file with path: ") + QString::fromStdString(missing) +
                               "\nIt cannot be opened: No such file or directory.");
    // A failed open leaves no decoder from any earlier load.
    EXPECT_EQ(app.ChannelDecoders.Count(), 0);

    // A file that is no waveform.
    const std::string garbage = settings / "garbage.mrvx";
    TempFolder::WriteBytes(garbage, "this is not a waveform file at all, just text");
    w.LoadAndProcessWaveform(cqlmString(garbage.c_str()), 0, false, false);
    EXPECT_EQ(PanelTitle(), "Could not open File");

    // Nothing in trace A.
    for (int k = 0; k < 4; ++k)
        app.Traces.Item(k)->Points.Clear(), app.Traces.Item(k)->StorageMode = cqlmzyvWaveForm::ModePoints;
    app.ChannelCount = 1;
    w.LoadAndProcessWaveform(cqlmString(), 0, false, true);
    EXPECT_EQ(PanelTitle(), "Waveform load failure");
    EXPECT_EQ(PanelText(), "This waveform contains no points.");
    EXPECT_EQ(app.ChannelDecoders.Count(), 0);

    // A good load hides the panel again.
    CanOnA(app);
    // After the two failed loads, this one must hide the panel and build one decoder.
    w.LoadAndProcessWaveform(cqlmString(), 0, false, true);
    EXPECT_FALSE(PanelShown());
    ASSERT_EQ(app.ChannelDecoders.Count(), 1);
    EXPECT_EQ(app.ChannelDecoders.Item(0)->FrameCount, 3);
    // The progress bar shown during the load is hidden again at its end.
    EXPECT_TRUE(Find<QProgressBar>("progressBar")->isHidden());
}

TEST_F(MainWindowLoad, TwoTraceDecoderWithoutItsClockEndsTheLoad) {
    TfrmMorvaneMain& w = Start();
    cqlmzyvMorvaneApp& app = *w.App();
    CanOnA(app);
    // Bus code 15 is paired with the name I2C and 16 with SPI; the expected texts are built from
    // the same choice.
    for (int bus : {15, 16}) {
        cqlmzyvMorvaneDecoderTemplate* c = app.AddDecoder(bus, cqlmString(bus == 15 ? u"I2C" : u"SPI"));
        // With ChannelCount set to 1 below, only A is captured, so the clock on B is missing.
        c->SPII2CClockChannel = 1; // B, which is not captured
        // AddDecoder appends, so the new configuration has the last index.
        app.DecoderChA = app.Configurations.Count() - 1;
        app.ChannelCount = 1;
        w.LoadAndProcessWaveform(cqlmString(), 0, false, true);
        const QString busName = bus == 15 ? "I2C" : "SPI";
        EXPECT_EQ(PanelTitle(), QString("The %1 decoder Clock channel is not captured").arg(busName));
        EXPECT_EQ(PanelText(),
                  QString("For %1 decoding you need to acquire the clock channel specified in the "
                          "decoder setup.")
                      .arg(busName));
        EXPECT_TRUE(PanelShown());
    }
}

// CAN FD switched on with no data-phase rate reads every rate-switching frame at the nominal
// rate until the error limit stops it: the warning says which channel lacks the rate.
TEST_F(MainWindowLoad, ErrorLimitNamesAChannelWithoutItsDataPhaseRate) {
    TfrmMorvaneMain& w = Start();
    cqlmzyvMorvaneApp& app = *w.App();
    std::vector<Gen::stMessage> frames;
    for (int i = 0; i < 6; ++i) {
        frames.push_back(CanFrame(0x100 + i, {1, 2, 3, 4, 5, 6, 7, 8}));
        // The chained assignment sets both IsCANFD and BRS to 1.
        frames.back().IsCANFD = frames.back().BRS = 1;
        frames.back().BitRateData = 2000000;
    }
    FillCanChannel(app, 0, frames);
    app.ChannelCount = 1;
    app.DecoderChA = AddCanConfiguration(app, u"CAN FD");
    cqlmzyvMorvaneDecoderTemplate& fd = *app.Configurations.Item(app.DecoderChA);
    // A limit of two errors ends the decode well before the six frames are read.
    fd.ErrorDecodeLimit = 2;
    fd.EnableCANFD = true;
    const std::string limit =
        "The decoder attempted to decode this waveform but the number of errors exceeded the "
        "error limit and stopped.";
    const struct {
        double rate;
        std::string panel; // "" = hidden
    } cases[] = {
        {0, limit + "\nCAN FD is on without a CAN FD Data Phase Baud Rate (Ch A): give it one of 1 to "
                    "1000000000 bit/s on the Decoder Templates page."},
        {2000000, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        // The rate 0 case lacks the data-phase rate; 2000000 matches each frame's BitRateData, so
        // every frame decodes.
        fd.CANFDDataPhaseBaud = c.rate;
        w.LoadAndProcessWaveform(cqlmString(), 0, false, true);
        EXPECT_EQ(PanelShown(), !c.panel.empty());
        if (!c.panel.empty()) {
            EXPECT_EQ(PanelTitle(), "Warning: Error Limit Exceeded");
            EXPECT_EQ(PanelText().toStdString(), c.panel);
        } else {
            // With the right rate there is no error and all six frames are counted.
            EXPECT_EQ(app.ChannelDecoders.Item(0)->FrameCount, 6);
        }
    }
}

TEST_F(MainWindowLoad, ErrorLimitWarnsAndTheLoadGoesOn) {
    TfrmMorvaneMain& w = Start();
    cqlmzyvMorvaneApp& app = *w.App();
    std::vector<Gen::stMessage> frames;
    for (int i = 0; i < 6; ++i) {
        frames.push_back(CanFrame(0x100 + i, {uint8_t(i)}));
        // Every frame carries a CRC error, so the limit of two is reached early.
        frames.back().GenerateCRCError = 1;
    }
    FillCanChannel(app, 0, frames);
    app.ChannelCount = 1;
    app.DecoderChA = AddCanConfiguration(app, u"CAN limited");
    app.Configurations.Item(app.DecoderChA)->ErrorDecodeLimit = 2;
    w.LoadAndProcessWaveform(cqlmString(), 0, false, true);
    EXPECT_EQ(PanelTitle(), "Warning: Error Limit Exceeded");
    EXPECT_EQ(PanelText(),
              "The decoder attempted to decode this waveform but the number of errors exceeded the "
              "error limit and stopped.");
    ASSERT_EQ(app.ChannelDecoders.Count(), 1);
    // The decode stopped early but kept the frames read before the stop: at least the two up to
    // the limit, and fewer than all six.
    EXPECT_GE(app.ChannelDecoders.Item(0)->FrameCount, 2);
    EXPECT_LT(app.ChannelDecoders.Item(0)->FrameCount, 6);
}

TEST_F(MainWindowLoad, CaptureWithoutDataAndDecoderOutOfMemory) {
    TfrmMorvaneMain& w = Start();
    cqlmzyvMorvaneApp& app = *w.App();
    CanOnA(app);
    // No capture has run: the unit has nothing to give.
    w.LoadAndProcessWaveform(cqlmString(), 0, true, false);
    EXPECT_TRUE(PanelShown());
    EXPECT_EQ(PanelTitle(), "Problem with PicoScope");
    EXPECT_EQ(app.ChannelDecoders.Count(), 0);

    // Channel A and its decoder are set again, so that the second load has frames to decode.
    CanOnA(app);
    // The hook runs after decoding and marks the first decoder out of memory, which sends the load
    // down its memory-error path.
    w.SetAfterDecodeHook([](cqlmzyvMorvaneApp& a) { a.ChannelDecoders.Item(0)->OutOfMemory = true; });
    w.LoadAndProcessWaveform(cqlmString(), 0, false, true);
    EXPECT_EQ(PanelTitle(), "Not enough Memory");
    EXPECT_EQ(PanelText(), "The decoder attempted to get more memory and there wasn't any available.");
    EXPECT_EQ(Find<QLabel>("lblFileName")->text(), "Memory Error, Reduce Capture Size.");
    // The decoders are there again, undecoded.
    ASSERT_EQ(app.ChannelDecoders.Count(), 1);
    // The decoders are rebuilt but hold no frames.
    EXPECT_EQ(app.ChannelDecoders.Item(0)->FrameCount, 0);
}

// A new peak that would flatten channel A is refused and asked again with its
// range; the channel keeps its samples, and a later change still works.
TEST_F(MainWindowLoad, APeakVoltageOfZeroIsRefusedAndTheChannelKept) {
    TfrmMorvaneMain& w = Start();
    cqlmzyvMorvaneApp& app = *w.App();
    CanOnA(app);
    w.LoadAndProcessWaveform(cqlmString(), 0, false, true);
    cqlmzyvWaveForm& a = *app.Traces.Item(0);
    // The peak is kept to show that the refused changes leave the samples as they were.
    const double peak = a.GetMaxValue();
    auto* change = w.findChild<QAction*>("mnuModifyA0");
    ASSERT_NE(change, nullptr);
    ASSERT_EQ(change->text(), "Modify Change Voltage ...");
    // Each queued number lies outside 0.001 to 10000 V and is asked for again; after the last one
    // the entry is cancelled.
    services.numbers = {0, -5, 99999999999};
    services.numberOk = false; // then the user cancels
    change->trigger();
    // Four prompts are expected: the first, then one more for each of the three refused numbers.
    ASSERT_EQ(services.numberLabels.size(), 4);
    EXPECT_FALSE(services.numberLabels[0].contains("Invalid"));
    for (int i = 1; i < 4; ++i)
        EXPECT_TRUE(services.numberLabels[i].endsWith("\nInvalid peak voltage: 0.001 to 10000 V")) << i;
    EXPECT_EQ(a.GetMaxValue(), peak);
    EXPECT_EQ(app.ChannelDecoders.Item(0)->FrameCount, 3);

    services.numberLabels.clear();
    // One refused 0 and then an accepted 6.0 give two prompts.
    services.numbers = {0};
    services.numberOk = true;
    services.number = 6.0;
    change->trigger();
    EXPECT_EQ(services.numberLabels.size(), 2);
    EXPECT_NEAR(a.GetMaxValue(), 6.0, 1e-2);
    services.number = 5.0;
    change->trigger();
    EXPECT_NEAR(a.GetMaxValue(), 5.0, 1e-2);
    // The changes decode the channel again, and the three frames are still found.
    EXPECT_EQ(app.ChannelDecoders.Item(0)->FrameCount, 3);
}

// Channel B shows A + B on channel A. A change of channel A that the user
// cancels, or that cannot apply, leaves channel A showing the sum as before.
TEST_F(MainWindowLoad, AModifyNotMadeLeavesTheChannelSumShown) {
    TfrmMorvaneMain& w = Start();
    cqlmzyvMorvaneApp& app = *w.App();
    CanOnA(app);
    FillCanChannel(app, 1, {CanFrame(0x100, {9})});
    app.ChannelCount = 2;
    app.DecoderChB = -14; // A + B
    w.LoadAndProcessWaveform(cqlmString(), 0, false, true);
    // The math must be applied before the cancelled change, or the check below would prove
    // nothing.
    ASSERT_TRUE(app.ChannelMathApplied);
    const cqlmzyvWaveForm& a = *app.Traces.Item(0);
    // The samples of A + B are copied before the change, so they can be compared element by
    // element after it.
    const std::vector<short> sum(a.Samples.data, a.Samples.data + a.SampleCount());
    auto* multiply = w.findChild<QAction*>("mnuModifyA1");
    ASSERT_NE(multiply, nullptr);
    services.numberOk = false;
    multiply->trigger();
    EXPECT_TRUE(app.ChannelMathApplied);
    // Trace B stays out of use after its sum is shown on A.
    EXPECT_FALSE(app.Traces.Item(1)->InUse);
    ASSERT_EQ(a.SampleCount(), static_cast<int>(sum.size()));
    EXPECT_TRUE(std::equal(sum.begin(), sum.end(), a.Samples.data)) << "channel A no longer holds A + B";
}

TEST_F(MainWindowLoad, ModifyToolsChangeTheChannelAndDecodeAgain) {
    TfrmMorvaneMain& w = Start();
    cqlmzyvMorvaneApp& app = *w.App();
    CanOnA(app);
    w.LoadAndProcessWaveform(cqlmString(), 0, false, true);
    cqlmzyvWaveForm& a = *app.Traces.Item(0);
    const double peak = a.GetMaxValue(), low = a.GetMinValue();
    services.number = 2.0;
    // A factor of 2 doubles the peak: a peak of 1.5 becomes 3.0.
    w.ModifyChannel(0, 1); // multiply
    EXPECT_NEAR(a.GetMaxValue(), 2 * peak, 1e-9);
    services.number = -1.0;
    w.ModifyChannel(0, 2); // offset
    // The offset of −1 applies after the doubling, so the minimum is 2·low − 1: a low of −0.5
    // becomes −2.
    EXPECT_NEAR(a.GetMinValue(), 2 * low - 1.0, 1e-3);
    services.number = 5.0;
    w.ModifyChannel(0, 0); // a new peak
    EXPECT_NEAR(a.GetMaxValue(), 5.0, 1e-2);
    // A cancelled entry changes nothing.
    services.numberOk = false;
    // The number is still 5.0, so an applied multiply would raise the peak to 25; the cancelled
    // entry keeps it at 5.0.
    w.ModifyChannel(0, 1);
    EXPECT_NEAR(a.GetMaxValue(), 5.0, 1e-2);
    // Decoded again after each change: the frames are still there.
    EXPECT_EQ(app.ChannelDecoders.Item(0)->FrameCount, 3);
}
