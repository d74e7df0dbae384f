// Long work in the window (a large text import, waveform file or CSV export): the
// window keeps painting and shows what it does and how far it has come, the
// command server's lines wait for its end, and the results are those of the
// work done without the window.
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "TcpTestClient.h"
#include "UiTraces.h"
#include "WindowFixture.h"
#include "cqlmzyvBusTraffic.h"
#include "cqlmzyvMorvaneApp.h"

namespace {

// What a timer saw of the window while its long work ran: its ticks, the
// paints of the window each tick asked for (as an expose does), and the
// progress bar's texts and positions.
class WorkWatch : public QObject {
public:
    explicit WorkWatch(TfrmMorvaneMain& window) : m_window(window) {
        m_window.installEventFilter(this);
        connect(&m_timer, &QTimer::timeout, this, [this] { Tick(); });
        m_timer.start(0); // at every pass of the event loop
    }
    ~WorkWatch() override { m_window.removeEventFilter(this); }

    int ticks = 0;
    int paints = 0;
    QSet<int> positions;
    QSet<QString> texts;
    std::function<void(int tick)> onTick; // runs at every tick inside the work, from 0

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &m_window && event->type() == QEvent::Paint && m_window.Busy() && m_asked) {
            ++paints;
            m_asked = false;
        }
        return false;
    }

private:
    void Tick() {
        if (!m_window.Busy())
            return;
        if (onTick)
            onTick(ticks);
        ++ticks;
        if (m_window.progressBar->isVisible()) {
            positions.insert(m_window.progressBar->value());
            texts.insert(m_window.progressBar->text());
        }
        m_window.update();
        m_asked = true;
    }

    TfrmMorvaneMain& m_window;
    QTimer m_timer;
    bool m_asked = false;
};

// The window painted, and the bar moved and said what it did: each text one
// of the steps with its percent, the first step among them.
void ExpectPaintedWithProgress(const WorkWatch& watch, const QStringList& steps) {
    EXPECT_GT(watch.ticks, 1);
    EXPECT_GT(watch.paints, 1);
    EXPECT_GT(watch.positions.size(), 1);
    bool first = false;
    for (const QString& text : watch.texts) {
        const QString step = text.section(' ', 0, 0);
        EXPECT_TRUE(steps.contains(step) && text.endsWith('%')) << text.toStdString();
        first = first || step == steps.front();
    }
    EXPECT_TRUE(first);
}

class MainWindowLongWork : public WindowTest {
protected:
    // Lines of the text waveform imported, samples of the trace exported and
    // of each of the file's four channels: about a second of work each.
    static constexpr int kLines = 1500000;
    static constexpr int kSamples = 1500000;
    static constexpr int kFileSamples = 5000000;
    // Frame rows of the event list exported.
    static constexpr int kFrames = 320000;

    // The example text plug-in in the settings folder's "import" folder.
    void InstallTextPlugin() {
        std::filesystem::create_directories(settings / "import");
        std::filesystem::copy_file(std::string(MORVANE_BINARY_DIR) + "/bin/libmorvane_textimport.so",
                                   settings / "import/libmorvane_textimport.so",
                                   std::filesystem::copy_options::overwrite_existing);
    }
    static double TimeOf(int i) { return i * 0.25; }
    static float VoltsOf(int i) { return static_cast<float>(i % 13) * 0.5f; }

    // Opens the file through "Open..." of the examples panel with the text plug-in chosen.
    void ImportAsUser(const std::string& path) {
        services.onDialog = [](QDialog& d) {
            auto* list = d.findChild<QListWidget*>("lstImportTypes");
            ASSERT_NE(list, nullptr);
            list->setCurrentRow(1);
            QTest::mouseClick(d.findChild<QPushButton*>("cmdOpen"), Qt::LeftButton);
        };
        services.openFile = QString::fromStdString(path);
        QTest::mouseClick(Find<QPushButton>("TntBitBtn1"), Qt::LeftButton);
    }

    static short SampleOf(int i) { return static_cast<short>(i % 4001 - 2000); }

    // Channels 0 .. channels - 1 with `samples` 16-bit samples each, shown in the window.
    static void LongTraces(TfrmMorvaneMain& w, int channels, int samples) {
        cqlmzyvMorvaneApp& app = *w.App();
        for (int k = 0; k < channels; ++k) {
            cqlmzyvWaveForm& t = *app.Traces.Item(k);
            t.StorageMode = cqlmzyvWaveForm::ModeSamples;
            t.TimeStep = 0.125;
            t.VoltsPerCount = 0.001;
            EXPECT_TRUE(t.Samples.SetSize(samples, false));
            for (int i = 0; i < samples; ++i)
                t.Samples.data[i] = SampleOf(i);
            t.InUse = true;
            t.InvalidateStatistics();
        }
        app.ChannelCount = channels;
        w.LoadAndProcessWaveform(cqlmString(), 0, false, true);
    }
    // Channel A of kSamples shown in the window; gives what a CSV save of it writes without the window.
    std::string LongTraceOnA(TfrmMorvaneMain& w) {
        LongTraces(w, 1, kSamples);
        const std::string reference = settings / "reference.csv";
        EXPECT_TRUE(
            w.App()->SaveWaveform(cqlmString(reference.c_str()), 0, 0, true, false, false, 0.0, false));
        return Contents(reference);
    }
    std::string ExportPath() { return settings / "exported.csv"; }

    // Four channels of CAN frames without data, back to back, decoded in the
    // window: kFrames rows in the event list, about a second of CSV export.
    static void LongCanTraffic(TfrmMorvaneMain& w) {
        cqlmzyvMorvaneApp& app = *w.App();
        const int code = uitraces::AddCanConfiguration(app, u"Long traffic");
        for (int k = 0; k < 4; ++k) {
            std::vector<uitraces::Gen::stMessage> block;
            for (uint32_t id = 0; id < 16; ++id)
                block.push_back(uitraces::CanFrame(0x100 * (k + 1) + id, {}));
            uitraces::FillCanChannel(app, k, block);
            cqlmzyvWaveForm& t = *app.Traces.Item(k);
            const int blockSamples = t.SampleCount();
            const int blocks = kFrames / 4 / 16;
            t.Samples.SetSize(blockSamples * blocks, true);
            for (int b = 1; b < blocks; ++b)
                std::copy(t.Samples.data, t.Samples.data + blockSamples, t.Samples.data + b * blockSamples);
            t.InvalidateStatistics();
            app.ChannelCode(k) = code;
        }
        app.ChannelCount = 4;
        w.BuildEventListColumns();
        w.LoadAndProcessWaveform(cqlmString(), 0, false, true);
    }

    // An entry of the save popup ("Entire Raw Waveform..." unless told), chosen with the mouse.
    void ExportAsUser(TfrmMorvaneMain& w, const std::string& path, QAction* entry = nullptr) {
        services.saveFile = QString::fromStdString(path);
        QTest::mouseClick(Find<QPushButton>("cmdSaveBuffer"), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.popupSaveBuffer->isVisible(); }, 5000));
        QTest::mouseClick(w.popupSaveBuffer, Qt::LeftButton, Qt::NoModifier,
                          w.popupSaveBuffer->actionGeometry(entry ? entry : w.mnuSaveRawBuffer).center());
    }

    static std::string Contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // A picture of the window once it has done a third of its work, at the
    // scale the test runs at.
    static void Shoot(TfrmMorvaneMain& w, const char* name, bool& shot) {
        if (shot || !w.progressBar->isVisible() || w.progressBar->value() < 33)
            return;
        shot = true;
        const QString scale = QString::number(qRound(w.devicePixelRatioF() * 100));
        w.grab().save(QString(MORVANE_BINARY_DIR) + "/screenshot-" + name + "-" + scale + ".png");
    }
};

} // namespace

// A large text waveform imported through the plug-in: the window paints and
// shows the import's progress, a command sent meanwhile is answered once the
// import has ended, and every sample arrives as written.
TEST_F(MainWindowLongWork, TextImportPaintsShowsProgressAndHoldsCommandsBack) {
    InstallTextPlugin();
    const std::string path = settings / "long.txt";
    {
        std::ofstream out(path);
        out.precision(17);
        out << "# time (us), A (V)\n";
        for (int i = 0; i < kLines; ++i)
            out << TimeOf(i) << ',' << VoltsOf(i) << '\n';
    }
    TfrmMorvaneMain& w = Start();
    cqlmzyvMorvaneApp& app = *w.App();
    app.TCPIPServerPort = tcptest::FreePort();
    QTest::mouseClick(Find<QPushButton>("cmdStartServer"), Qt::LeftButton);
    tcptest::Client client(app.TCPIPServerPort);
    ASSERT_TRUE(client.Connected());

    WorkWatch watch(w);
    bool answeredDuringWork = false, shot = false;
    watch.onTick = [&](int tick) {
        if (tick == 0)
            client.Send("refreshgui\n");
        Shoot(w, "import", shot);
        answeredDuringWork = answeredDuringWork || client.HasInput();
    };
    ImportAsUser(path);
    // The command waited in its queue while the window worked, and is
    // answered after.
    EXPECT_FALSE(answeredDuringWork);
    EXPECT_EQ(client.Reply(), "ok refreshgui");

    ExpectPaintedWithProgress(watch, {"Loading", "Decoding"});
    EXPECT_TRUE(w.progressBar->isHidden());
    EXPECT_TRUE(w.pnlMessage->isHidden()) << w.lblErrorDescription->text().toStdString();
    const cqlmzyvWaveForm& a = *app.Traces.Item(0);
    ASSERT_EQ(a.SampleCount(), kLines);
    int wrong = 0;
    for (int i = 0; i < kLines; ++i)
        wrong += a.Points.data[i].Time != TimeOf(i) || a.Points.data[i].Value != VoltsOf(i);
    EXPECT_EQ(wrong, 0);
}

// A large waveform file opened with "Open...": the window paints and shows
// the read's progress, and the traces are those saved.
TEST_F(MainWindowLongWork, WaveformFileLoadPaintsAndShowsProgress) {
    TfrmMorvaneMain& w = Start();
    cqlmzyvMorvaneApp& app = *w.App();
    LongTraces(w, 4, kFileSamples);
    const std::string path = settings / "long.mrvx";
    ASSERT_TRUE(app.SaveWaveform(cqlmString(path.c_str()), 0, 0, true, false, false, 0.0, false));
    for (int k = 0; k < 4; ++k)
        app.Traces.Item(k)->Samples.Clear();

    WorkWatch watch(w);
    services.openFile = QString::fromStdString(path);
    QTest::mouseClick(Find<QPushButton>("cmdOpenWaveform"), Qt::LeftButton);
    ExpectPaintedWithProgress(watch, {"Loading", "Decoding"});
    EXPECT_TRUE(w.pnlMessage->isHidden()) << w.lblErrorDescription->text().toStdString();
    for (int k = 0; k < 4; ++k) {
        const cqlmzyvWaveForm& t = *app.Traces.Item(k);
        ASSERT_EQ(t.SampleCount(), kFileSamples);
        int wrong = 0;
        for (int i = 0; i < kFileSamples; ++i)
            wrong += t.Samples.data[i] != SampleOf(i);
        EXPECT_EQ(wrong, 0) << k;
    }
}

// A large CSV export of channel A: the window paints and shows the save's
// progress, and the file holds what the save writes without the window.
TEST_F(MainWindowLongWork, CsvExportPaintsShowsProgressAndWritesTheSameFile) {
    TfrmMorvaneMain& w = Start();
    const std::string expected = LongTraceOnA(w);
    EXPECT_GT(expected.size(), size_t(kSamples) * 10);

    WorkWatch watch(w);
    bool shot = false;
    watch.onTick = [&](int) { Shoot(w, "export", shot); };
    ExportAsUser(w, ExportPath());
    ExpectPaintedWithProgress(watch, {"Saving"});
    EXPECT_TRUE(w.progressBar->isHidden());
    EXPECT_TRUE(services.messages.empty());
    EXPECT_TRUE(Contents(ExportPath()) == expected);
}

// A close asked for while the window exports waits for the end of the
// export, which writes the whole file; then the window closes.
TEST_F(MainWindowLongWork, CloseDuringAnExportFollowsItsEnd) {
    TfrmMorvaneMain& w = Start();
    const std::string expected = LongTraceOnA(w);

    WorkWatch watch(w);
    watch.onTick = [&](int tick) {
        if (tick == 0)
            w.close();
    };
    ExportAsUser(w, ExportPath());
    ASSERT_GT(watch.ticks, 0);
    EXPECT_TRUE(Contents(ExportPath()) == expected);
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.App() == nullptr; }, 30000));
    EXPECT_FALSE(w.isVisible());
}

// A bus-traffic file without its second and third lines, the date and time of its save.
std::string WithoutSaveDateAndTime(const std::string& file) {
    const size_t date = file.find('\n') + 1;
    const size_t after = file.find('\n', file.find('\n', date) + 1) + 1;
    return file.substr(0, date) + file.substr(after);
}

// The event list of hundreds of thousands of frames saved with "Filtered Event
// List..." and the bus traffic with "Busveil Buffer...": the window paints and
// shows each save's progress, and the files hold what the window's list and a
// save without the window give, every row.
TEST_F(MainWindowLongWork, EventListAndBusTrafficExportsPaintShowProgressAndWriteEveryRow) {
    TfrmMorvaneMain& w = Start();
    LongCanTraffic(w);
    ASSERT_EQ(w.EventModel->rowCount(), kFrames);
    cqlmString text;
    w.FilteredEventListText(text, cqlmString(u","));
    std::string expected;
    for (const char16_t* c = text.c_str(); *c != 0; ++c)
        expected += static_cast<char>(*c & 0xFF);
    expected += "\r\n";
    ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), kFrames + 2);

    WorkWatch watch(w);
    bool shot = false;
    watch.onTick = [&](int) { Shoot(w, "eventlist", shot); };
    ExportAsUser(w, ExportPath(), w.mnuSaveFilteredEventList);
    ExpectPaintedWithProgress(watch, {"Saving"});
    EXPECT_TRUE(w.progressBar->isHidden());
    EXPECT_TRUE(services.messages.empty());
    EXPECT_TRUE(Contents(ExportPath()) == expected);

    cqlmzyvBusTraffic::SetTickSource([] { return uint32_t(1234); });
    const std::string reference = settings / "reference.csv";
    ASSERT_TRUE(w.App()->SaveBusTrafficFile(cqlmString(reference.c_str()), cqlmString()));
    const std::string traffic = WithoutSaveDateAndTime(Contents(reference));
    ASSERT_EQ(std::count(traffic.begin(), traffic.end(), '\n'), kFrames + 26);
    WorkWatch trafficWatch(w);
    ExportAsUser(w, ExportPath(), w.mnuSaveBveilBuffer);
    cqlmzyvBusTraffic::SetTickSource(nullptr);
    ExpectPaintedWithProgress(trafficWatch, {"Saving"});
    EXPECT_TRUE(w.progressBar->isHidden());
    EXPECT_TRUE(services.messages.empty());
    EXPECT_TRUE(WithoutSaveDateAndTime(Contents(ExportPath())) == traffic);
}
