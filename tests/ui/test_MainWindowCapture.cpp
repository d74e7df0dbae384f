// The whole window with the simulated unit: a capture decoded into the event
// list, and a script over TCP that drives it.
#include <QPushButton>
#include <QTreeView>

#include "TcpTestClient.h"
#include "WindowFixture.h"
#include "cqlmzyvEventTreeModel.h"
#include "cqlmzyvMorvaneApp.h"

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
