// The whole window with the simulated unit: a capture decoded into the event
// list, and a script over TCP that drives it.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>

#include "TcpTestClient.h"
#include "WindowFixture.h"
#include "cqlmzyvEventTreeModel.h"
#include "cqlmzyvMorvaneApp.h"
#include "cqlmzyvPlot.h"

class MainWindowCapture : public WindowTest {
protected:
    QPushButton* CaptureButton() { return Find<QPushButton>("cmdCaptureWaveForm"); }
    bool Idle() { return CaptureButton()->isEnabled() && !window->App()->isrunning; }

    TfrmMorvaneMain& StartWithUnit() {
        TfrmMorvaneMain& w = Start();
        cqlmzyvMorvaneApp& app = *w.App();
        // 10 MS/s on channel A, a trigger at 2 V that does not wait long.
        app.Scope.SampleRateMicroSecondsPerSample = 0.1;
        app.Scope.TriggerVoltage = 2.0;
        app.Scope.TriggerTimeOutMs = 1000;
        w.LoadSettingsIntoControls();
        EXPECT_TRUE(QTest::qWaitFor([&] { return CaptureButton()->isEnabled(); }, tcptest::kWaitMs));
        return w;
    }
};

TEST_F(MainWindowCapture, ARemoteScriptCapturesAndReadsTheFramesTheListShows) {
    TfrmMorvaneMain& w = StartWithUnit();
    cqlmzyvMorvaneApp& app = *w.App();
    app.TCPIPServerPort = tcptest::FreePort();
    QTest::mouseClick(Find<QPushButton>("cmdStartServer"), Qt::LeftButton);
    tcptest::Client client(app.TCPIPServerPort);
    ASSERT_TRUE(client.Connected());
    client.Send("decodercha 2\n");
    EXPECT_EQ(client.Reply(), "ok decodercha");
    client.Send("start\n");
    EXPECT_EQ(client.Reply(), "ok start");
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.EventModel->rowCount() > 0 && Idle(); }, tcptest::kWaitMs));
    ASSERT_EQ(app.ChannelDecoders.Count(), app.ChannelCount);
    const int frames = app.ChannelDecoders.Item(0)->FrameCount;
    EXPECT_GE(frames, 5);
    client.Send("an(0).getscalar? FrameCount\n");
    EXPECT_EQ(client.Reply(), "ok getscalar " + std::to_string(frames));
    // The list shows the unit's frames, none with an error (a frame cut by
    // the end of the capture is listed too, with a warning).
    int rows = 0;
    for (int r = 0; r < w.EventModel->rowCount(); ++r) {
        const EventNodeData node = w.EventModel->NodeAt(w.EventModel->index(r, 0));
        if (node.Channel != 0)
            continue;
        ++rows;
        EXPECT_EQ(node.Frame(app)->ErrorCount, 0) << "row " << r;
    }
    EXPECT_GE(rows, frames);
    EXPECT_LE(rows, frames + 2);
    EXPECT_TRUE(Screenshot("capture", ShowsTraces | ShowsRegions | ShowsRows));
}

// Filter Match through the window's own pipeline: F5 starts the captures,
// which repeat while no frame passes the filter; the first capture holding
// one plays the sound and, without auto-rearm, ends them. The capture's
// trigger time is marked on both charts.
TEST_F(MainWindowCapture, FilterMatchRepeatsUntilACaptureHoldsAPassingFrame) {
    TfrmMorvaneMain& w = StartWithUnit();
    cqlmzyvMorvaneApp& app = *w.App();
    app.Scope.CaptureLengthSamples = 20000; // short: not every capture holds every identifier
    app.WaveFilePlayOnMatch = true;
    app.WaveFilePath = "/sounds/bell.wav";
    app.AutoRearm = false;
    app.AutoSave = false;
    app.DecoderChA = 2;
    w.LoadSettingsIntoControls();
    auto* mode = Find<QComboBox>("lstCaptureType");
    mode->setFocus();
    QTest::keyClick(mode, Qt::Key_End);
    ASSERT_EQ(mode->currentIndex(), 2);
    EXPECT_EQ(app.Scope.CaptureRepeatMode, 2);
    auto typeFilter = [&](const char* text) {
        w.lstFilter->lineEdit()->selectAll();
        QTest::keyClicks(w.lstFilter->lineEdit(), text);
    };
    int loads = 0;
    // Counts only while the test runs: the window resets the model again as it goes.
    QObject counting;
    QObject::connect(w.EventModel, &QAbstractItemModel::modelReset, &counting, [&] { ++loads; });

    // An identifier the unit never sends: capture after capture, no sound.
    typeFilter("= $7FF");
    QTest::keyClick(w.treeEventList, Qt::Key_F5);
    EXPECT_FALSE(CaptureButton()->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return loads >= 6; }, tcptest::kWaitMs));
    EXPECT_FALSE(Idle());
    EXPECT_TRUE(services.playedSounds.isEmpty());
    QTest::mouseClick(Find<QPushButton>("cmdStopCapture"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Idle(); }, tcptest::kWaitMs));

    // One it sends: the captures end at the first that holds it.
    typeFilter("= $105");
    QTest::keyClick(w.treeEventList, Qt::Key_F5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Idle(); }, tcptest::kWaitMs));
    EXPECT_EQ(services.playedSounds, QStringList{"/sounds/bell.wav"});
    bool listed = false;
    for (int r = 0; r < w.EventModel->rowCount(); ++r)
        listed |= w.EventModel->index(r, 5).data().toString() == "105";
    EXPECT_TRUE(listed);

    ASSERT_EQ(app.Scope.TriggerTimeValid, 1);
    for (cqlmzyvPlot* chart : {w.plotSummary, w.iPlot1}) {
        int trig = -1;
        for (int i = 0; i < chart->MarkCount(); ++i)
            if (chart->MarkText(i) == "Trig")
                trig = i;
        ASSERT_GE(trig, 0) << chart->objectName().toStdString();
        EXPECT_NEAR(chart->MarkTime(trig), app.Scope.TriggerTime, 1e-9);
    }
    // Clearing the time marks keeps the trigger mark on the overview.
    QTest::mouseClick(Find<QPushButton>("cmdClearTimeDiff"), Qt::LeftButton);
    ASSERT_EQ(w.plotSummary->MarkCount(), 1);
    EXPECT_EQ(w.plotSummary->MarkText(0), "Trig");
    EXPECT_TRUE(Screenshot("filter-match", ShowsTraces | ShowsRegions | ShowsRows));
}
