// The road of every waveform: load, channel math, decoders, decode, lists and
// charts.

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "TfrmMorvaneMain.h"
#include "cqlmzyvDecoderSetupPage.h"
#include "cqlmzyvEventTreeModel.h"
#include "cqlmzyvFillingGuard.h"
#include "cqlmzyvMorvaneApp.h"
#include "cqlmzyvQtText.h"
#include "cqlmzyvWaveFormAnalysisI2C.h"
#include "cqlmzyvWaveFormAnalysisSPI.h"
#include "cqlmzyvWaveformDataBase.h"

namespace {

// The decoders of the last load, deleted on threads of their own while the next file is read:
// a decode of millions of rows takes a while to give back. Done (joined) when the object ends
// or Finish is called.
class DecoderDisposal {
public:
    // Takes every decoder out of decoders; with parallel, each is deleted on its own thread,
    // else all of them here and now.
    DecoderDisposal(cqlmCollectionTemplate<cqlmzyvWaveFormAnalysis>& decoders, bool parallel) {
        std::vector<cqlmzyvWaveFormAnalysis*> old;
        while (decoders.Count() > 0)
            old.push_back(decoders.Detach(decoders.Count() - 1));
        decoders.DeleteAllObjects(); // what else it holds is reset as before
        for (cqlmzyvWaveFormAnalysis* d : old) {
            if (parallel) {
                try {
                    m_threads.emplace_back([d] { delete d; });
                    continue;
                } catch (...) {
                    // no thread to be had: deleted here
                }
            }
            delete d;
        }
    }
    ~DecoderDisposal() { Finish(); }
    DecoderDisposal(const DecoderDisposal&) = delete;
    DecoderDisposal& operator=(const DecoderDisposal&) = delete;

    void Finish() {
        for (std::thread& t : m_threads)
            t.join();
        m_threads.clear();
    }

private:
    std::vector<std::thread> m_threads;
};

bool IsCaptured(cqlmzyvMorvaneApp& app, int channel) {
    const cqlmzyvWaveForm* trace = app.Traces.Item(channel);
    return trace != nullptr && trace->InUse;
}

// Why each message database the decoders were given could not be read, one line each.
cqlmString UnreadDatabases(cqlmzyvMorvaneApp& app) {
    cqlmString unread;
    std::vector<const cqlmzyvWaveformDataBase*> named;
    for (int k = 0; k < app.ChannelDecoders.Count(); ++k) {
        const cqlmzyvWaveformDataBase* db = app.ChannelDecoders.Item(k)->Database;
        if (db == nullptr || db->LoadError.IsEmpty() ||
            std::find(named.begin(), named.end(), db) != named.end())
            continue;
        named.push_back(db);
        if (!unread.IsEmpty())
            unread += u"\n";
        unread += db->LoadError;
    }
    return unread;
}

// The channels whose decode the error limit stopped while CAN FD was on without a
// data-phase rate: every frame that switches rate is then read at the nominal one.
cqlmString ChannelsWithoutDataRate(cqlmzyvMorvaneApp& app) {
    cqlmString names;
    for (int k = 0; k < app.ChannelDecoders.Count() && k < 4; ++k) {
        const cqlmzyvWaveFormAnalysis* d = app.ChannelDecoders.Item(k);
        const bool rateUnset = !(d->CANFDDataPhaseBaud > 0) || !std::isfinite(d->CANFDDataPhaseBaud);
        if (!d->CANFD || !rateUnset || !d->ErrorLimitReached())
            continue;
        if (!names.IsEmpty())
            names += u", ";
        const char16_t channel[] = {u'C', u'h', u' ', static_cast<char16_t>(u'A' + k), 0};
        names += channel;
    }
    return names;
}

} // namespace

void TfrmMorvaneMain::ShowMessagePanel(const cqlmString& title, const cqlmString& description) {
    ShowMessagePanelText(title, description);
    m_messageShown = true;
}

void TfrmMorvaneMain::ShowMessagePanelText(const cqlmString& title, const cqlmString& description) {
    lblErrorMessage->setText(ToQString(title));
    lblErrorDescription->setText(ToQString(description));
    pnlMessage->show();
    // On a page that scrolls the panel lies below the charts: bring it into sight once the
    // page has made room for it.
    QTimer::singleShot(0, this, [this] {
        if (auto* page = findChild<QScrollArea*>(QStringLiteral("scrollWaveForm"));
            page && pnlMessage->isVisible())
            page->ensureWidgetVisible(pnlMessage, 0, 0);
    });
}

TfrmMorvaneMain::LongWork::LongWork(TfrmMorvaneMain& window, bool& flag) : m_window(window), m_flag(flag) {
    m_flag = true;
    m_window.m_paintClock.invalidate(); // the first progress paints at once
}

TfrmMorvaneMain::LongWork::~LongWork() {
    m_flag = false;
    if (m_window.m_closePending && !m_window.Busy()) {
        m_window.m_closePending = false;
        QTimer::singleShot(0, &m_window, [w = &m_window] { w->close(); });
    }
}

int TfrmMorvaneMain::DecoderProgress(int state, int percent) {
    if (state == 1) {
        if (progressBar->isHidden())
            progressBar->show();
        if (progressBar->value() != percent)
            progressBar->setValue(percent);
        LetWindowPaint();
    } else if (!progressBar->isHidden()) {
        progressBar->hide();
    }
    return 1;
}

void TfrmMorvaneMain::LetWindowPaint() {
    // Only long work holds back the timers that must not run inside it, and
    // only the GUI thread may run events.
    if (!Busy() || QThread::currentThread() != thread())
        return;
    if (m_paintClock.isValid() && m_paintClock.elapsed() < PaintIntervalMs)
        return;
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers);
    m_paintClock.start();
}

void TfrmMorvaneMain::SetProgressText(const QString& what) {
    progressBar->setFormat(what + QStringLiteral(" %p%"));
}

void TfrmMorvaneMain::LoadAndProcessWaveform(const cqlmString& path, int importType, bool fromCapture,
                                             bool inMemory) {
    if (m_app == nullptr || Busy())
        return;
    const LongWork loading(*this, m_loading);
    cqlmzyvMorvaneApp& app = *m_app;

    // 1
    pnlExamples->hide();
    cmdOpenLastWaveform->hide();
    m_messageShown = false;
    if (TntPageControl1->currentIndex() != 1)
        DecoderSetupSelectionCleared();

    // 2: the rows of the lists name decoders that are about to go.
    ClearEventLists();
    DecoderDisposal disposal(app.ChannelDecoders, m_parallelDecode);

    // 3: the source
    bool ok = false;
    if (!fromCapture && !inMemory) {
        // A file that cannot be read leaves the name and path of the waveform still shown.
        const QString shownName = lblFileName->text();
        const cqlmString pathBefore = app.LastWaveformPath, nameBefore = app.LastOpenedName;
        SetStatus("Loading...");
        SetProgressText(QStringLiteral("Loading"));
        RepaintNow();
        cmdReLoad->show();
        const int channelsBefore = app.ChannelCount;
        app.ChannelCount = 1;
        app.LastWaveformPath = path;
        cqlmString error, note;
        if (importType == 0) {
            app.FileProgress = ProgressCallback();
            ok = app.OpenWaveformFile(path, &note);
            app.FileProgress = nullptr;
            error = cqlmString(u"Could not open file with path: ") + path;
            if (!ok && !note.IsEmpty())
                error += cqlmString(u"\n") + note;
            if (!ok)
                app.ChannelCount = channelsBefore; // a refused file leaves the traces as they were
        } else {
            ok = app.ImportWithPlugin(path, importType - 1, ProgressCallback(), error);
        }
        if (!ok) {
            ShowMessagePanel(cqlmString(u"Could not open File"), error);
            SetStatus(shownName);
            app.LastWaveformPath = pathBefore;
            app.LastOpenedName = nameBefore;
        } else
            LoadSettingsIntoControls();
        if (ok && !note.IsEmpty())
            ShowMessagePanel(cqlmString(u"Waveform file cut short"), note);
        m_yRangeRequest[0] = m_yRangeRequest[1] = true;
    } else if (fromCapture && !inMemory) {
        cmdReLoad->show();
        ok = FillFromCapture();
    } else {
        ok = true;
        m_yRangeRequest[0] = m_yRangeRequest[1] = true;
    }

    // The memory of the old decoders serves the new ones.
    disposal.Finish();

    // 4
    cqlmzyvWaveForm* traceA = app.Traces.Item(0);
    if (traceA == nullptr || traceA->SampleCount() == 0) {
        if (ok)
            ShowMessagePanel(cqlmString(u"Waveform load failure"),
                             cqlmString(u"This waveform contains no points."));
        ok = false;
    }

    // 5
    PrepareTraceViews();
    PlotOverview();
    app.ApplyChannelMath();
    FillCursorModeList();
    if (ok && m_app != nullptr) {
        // 6
        app.CreateChannelAnalyses(false);
        if (const cqlmString unread = UnreadDatabases(app); !unread.IsEmpty())
            ShowMessagePanel(cqlmString(u"Could not read the message database"), unread);
        SetStatus("Processing...");
        SetProgressText(QStringLiteral("Decoding"));
        RepaintNow();
        const int channelCount = app.ChannelCount < 4 ? app.ChannelCount : 4;
        // 7
        const bool decoded = DecodeChannels(channelCount);
        if (m_afterDecode)
            m_afterDecode(app);
        if (decoded) {
            // 8
            if (fromCapture && !inMemory)
                FilterMatchAfterCapture();
            // 9
            if (app.AnyErrorLimitReached()) {
                cqlmString text(u"The decoder attempted to decode this waveform but the number of "
                                u"errors exceeded the error limit and stopped.");
                if (const cqlmString channels = ChannelsWithoutDataRate(app); !channels.IsEmpty())
                    text +=
                        cqlmString(u"\nCAN FD is on without a CAN FD Data Phase Baud Rate (") + channels +
                        cqlmString(u"): give it one of 1 to 1000000000 bit/s on the Decoder Templates page.");
                ShowMessagePanel(cqlmString(u"Warning: Error Limit Exceeded"), text);
            }
            // 10
            if (app.AnyDecoderOutOfMemory()) {
                ShowMessagePanel(cqlmString(u"Not enough Memory"),
                                 cqlmString(u"The decoder attempted to get more memory and there wasn't any "
                                            u"available."));
                SetStatus("Memory Error, Reduce Capture Size.");
                app.ChannelDecoders.DeleteAllObjects();
                app.CreateChannelAnalyses(false);
            } else {
                // 11
                DisplayResults(channelCount);
            }
        }
    }

    // 12: always, whichever way the load ended.
    if (progressBar->isVisible())
        progressBar->hide();
    RepaintNow();
    if (!m_messageShown)
        pnlMessage->hide();
}

bool TfrmMorvaneMain::FillFromCapture() {
    cqlmzyvMorvaneApp& app = *m_app;
    cqlmzyvPicoScope5000& scope = app.Scope;
    app.ChannelCount = scope.CapturedChannelCount;
    bool ok = app.ChannelCount > 0;
    for (int k = 0; k < app.ChannelCount && k < app.Traces.Count(); ++k) {
        cqlmzyvWaveForm& trace = *app.Traces.Item(k);
        trace.StorageMode = cqlmzyvWaveForm::ModeSamples;
        trace.Points.Clear();
        // Every captured channel must fill, not only the last one.
        if (!scope.FillWaveform(trace, k))
            ok = false;
    }
    if (!scope.IsStreaming())
        scope.FreeBuffers();
    // Marked as shown, or the end of the load would hide it at once.
    if (!ok)
        ShowMessagePanel(cqlmString(u"Problem with PicoScope"), scope.ErrorText);
    return ok;
}

bool TfrmMorvaneMain::DecodeChannels(int channelCount) {
    cqlmzyvMorvaneApp& app = *m_app;
    std::vector<int> todo;
    bool clockMissing = false;
    for (int k = 0; k < channelCount && k < app.ChannelDecoders.Count(); ++k) {
        if (!IsCaptured(app, k))
            continue;
        cqlmzyvWaveFormAnalysis* decoder = app.ChannelDecoders.Item(k);
        if (auto* i2c = dynamic_cast<cqlmzyvWaveFormAnalysisI2C*>(decoder)) {
            const int clock = decoder->SPII2CClockChannel;
            if (clock < 0 || clock >= app.Traces.Count() || !IsCaptured(app, clock)) {
                ShowMessagePanel(
                    cqlmString(u"The I2C decoder Clock channel is not captured"),
                    cqlmString(u"For I2C decoding you need to acquire the clock channel specified in "
                               u"the decoder setup."));
                clockMissing = true;
                break;
            }
            i2c->ClockTrace = app.Traces.Item(clock);
        } else if (auto* spi = dynamic_cast<cqlmzyvWaveFormAnalysisSPI*>(decoder)) {
            const int clock = decoder->SPII2CClockChannel;
            if (clock < 0 || clock >= app.Traces.Count() || !IsCaptured(app, clock)) {
                ShowMessagePanel(
                    cqlmString(u"The SPI decoder Clock channel is not captured"),
                    cqlmString(u"For SPI decoding you need to acquire the clock channel specified in "
                               u"the decoder setup."));
                clockMissing = true;
                break;
            }
            spi->ClockTrace = app.Traces.Item(clock);
        }
        todo.push_back(k);
    }
    DecodeInParallel(todo);
    return !clockMissing;
}

void TfrmMorvaneMain::DecodeInParallel(const std::vector<int>& channels) {
    cqlmzyvMorvaneApp& app = *m_app;
    if (channels.size() <= 1 || !m_parallelDecode) {
        for (int k : channels) {
            cqlmzyvWaveFormAnalysis* decoder = app.ChannelDecoders.Item(k);
            decoder->ProgressCallback = ProgressCallback();
            decoder->Decode(app.Traces.Item(k));
            decoder->ProgressCallback = nullptr;
        }
        return;
    }
    // The decoders are independent objects that only read the traces (a clock
    // trace shared by several data lines too: each decoder keeps the clock's
    // detector state itself, and a trace fills its statistics once, under its
    // own lock), so each runs on a thread of its own while this thread shows
    // their mean progress and paints.
    std::vector<std::atomic<int>> percents(channels.size());
    std::atomic<int> finished{0};
    std::vector<std::thread> workers;
    workers.reserve(channels.size());
    for (size_t n = 0; n < channels.size(); ++n) {
        percents[n].store(0);
        cqlmzyvWaveFormAnalysis* decoder = app.ChannelDecoders.Item(channels[n]);
        cqlmzyvWaveForm* trace = app.Traces.Item(channels[n]);
        std::atomic<int>* percent = &percents[n];
        decoder->ProgressCallback = [percent](int state, int value) {
            percent->store(state == 1 ? value : 100, std::memory_order_relaxed);
            return 1;
        };
        workers.emplace_back([decoder, trace, &finished] {
            decoder->Decode(trace);
            finished.fetch_add(1, std::memory_order_release);
        });
    }
    while (finished.load(std::memory_order_acquire) < int(channels.size())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        int sum = 0;
        for (auto& p : percents)
            sum += p.load(std::memory_order_relaxed);
        DecoderProgress(1, sum / int(channels.size()));
    }
    for (auto& w : workers)
        w.join();
    for (int k : channels)
        app.ChannelDecoders.Item(k)->ProgressCallback = nullptr;
}

void TfrmMorvaneMain::FilterMatchAfterCapture() {
    cqlmzyvMorvaneApp& app = *m_app;
    if (CaptureModeIndex() != 2 || !AnyEventMatchesFilter())
        return;
    if (app.WaveFilePlayOnMatch)
        PlayMatchSound();
    if (app.AutoSave && !app.AutoSaveWaveform())
        m_stopRequest = true;
    if (!app.AutoRearm)
        m_stopRequest = true;
}

void TfrmMorvaneMain::DisplayResults(int channelCount) {
    cqlmzyvMorvaneApp& app = *m_app;
    // 11.1
    SetStatus("Waveform Loaded, Plotting...");
    cqlmzyvWaveForm* traceA = app.Traces.Item(0);
    AMaxTime = traceA->GetMaxTime();
    AMinTime = traceA->GetMinTime();
    // 11.2
    ClearDetailChart();
    ShowSampleInterval();
    SetStatus("Waveform Plotted");
    // 11.3
    DrawThresholdLimits();
    LayoutStackedAxes();
    SetChannelYRanges();
    // 11.4
    SetStatus("Waveform Processed, plotting analysis...");
    // 11.5 - 11.9
    if (!BuildEventRows(channelCount))
        ShowMessagePanel(cqlmString(u"Memory Failure"), cqlmString(u"Could not create the sort buffer."));
    // 11.10 - 11.11
    ShowListsAfterLoad();
    // 11.12
    lblFileName->setText(ToQString(app.LastOpenedName));
}

void TfrmMorvaneMain::lstDecodingChannelSelect(int channel) {
    if (m_app == nullptr || m_filling || channel < 0 || channel > 3)
        return;
    QComboBox* list = lstDecodingChannel[channel];
    if (list->currentIndex() < 0)
        return;
    m_app->ChannelCode(channel) = list->currentData().toInt();
    BuildEventListColumns();
    // The scalars and the chart's regions stay until the next decode.
    EventModel->ClearRows();
}

QComboBox* TfrmMorvaneMain::ChannelDecoderList(int channel) {
    return channel >= 0 && channel < 4 ? lstDecodingChannel[channel] : nullptr;
}

void TfrmMorvaneMain::SelectComboByTag(int channel, int code) {
    QComboBox* list = ChannelDecoderList(channel);
    if (list == nullptr)
        return;
    const int found = list->findData(code);
    list->setCurrentIndex(found >= 0 ? found : (list->count() > 0 ? 0 : -1));
}

void TfrmMorvaneMain::RefreshDecoderLists() {
    if (m_app != nullptr)
        DecoderSetup->RefreshDecoderLists();
}
