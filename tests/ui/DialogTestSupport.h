#pragma once

// What the dialog tests share: a settings folder of their own, desktop
// services that never wait, and a window stand-in that loads and decodes
// through the application object the way the processing road does.

#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QString>
#include <QWidget>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IMorvaneWindow.h"
#include "ScriptedDialog.h"
#include "cqlmzyvMorvaneApp.h"
#include "cqlmzyvUiServices.h"
#include "cqlmzyvWaveFormAnalysisI2C.h"
#include "cqlmzyvWaveFormAnalysisSPI.h"
#include "foundation/TempFolder.h"

// Shown by GoogleTest instead of the string's bytes.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

// The window tests have fakes of their own; these are kept apart from them.
namespace dialog_test {

inline std::string Utf8(const cqlmString& s) {
    return s.ToUtf8();
}

// Records what the window asks of the desktop; a dialog is handed to
// OnDialog, which fills it in and closes it, instead of waiting.
class FakeUiServices : public cqlmzyvUiServices {
public:
    struct Message {
        QString text, caption;
        Icon icon;
    };
    // Messages are kept in call order, so a test can check the last one with back().
    std::vector<Message> messages;
    std::vector<QString> urls;
    // When this is empty, RunScriptedDialog cancels the dialog at once and ExecDialog returns
    // Rejected.
    std::function<void(QDialog&)> onDialog;
    int dialogsShown = 0;
    // OpenUrl returns this value, so a test can make opening a link fail.
    bool urlResult = true;

    void ShowMessage(const QString& text, const QString& caption, Icon icon) override {
        messages.push_back({text, caption, icon});
    }
    // Questions are always answered No, and both file pickers return an empty string, the same as
    // a cancelled dialog.
    bool AskYesNo(const QString&, const QString&) override { return false; }
    QString GetOpenFileName(const QString&, const QString&, const QString&) override { return QString(); }
    QString GetSaveFileName(const QString&, const QString&, const QString&) override { return QString(); }
    bool OpenUrl(const QString& url) override {
        urls.push_back(url);
        return urlResult;
    }
    void PlaySound(const QString&) override {}
    // The count goes up even without a script, so a test can tell that a dialog was shown and
    // cancelled.
    int ExecDialog(QDialog& dialog) override {
        ++dialogsShown;
        return RunScriptedDialog(dialog, onDialog);
    }
};

// The main window as the dialogs see it.
class FakeHost : public IMorvaneWindow {
public:
    // One entry is kept per load call, failed ones included; loaded is the outcome at the time the
    // entry was pushed.
    struct Load {
        std::string path;
        int importType;
        bool fromCapture;
        bool inMemory;
        bool loaded;
    };
    struct Panel {
        std::string title, description;
    };

    // Exactly four lists are made, matching the 0..3 range that ChannelDecoderList accepts.
    FakeHost() : app(std::make_unique<cqlmzyvMorvaneApp>()) {
        for (auto& list : lists)
            list = std::make_unique<QComboBox>();
    }

    cqlmzyvMorvaneApp* App() override { return app.get(); }
    bool& FillingFlag() override { return filling; }
    void LoadAndProcessWaveform(const cqlmString& path, int importType, bool fromCapture,
                                bool inMemory) override;
    void LoadSettingsIntoControls() override { ++settingsCopies; }
    void BuildEventListColumns() override { ++columnBuilds; }
    void SelectComboByTag(int, int) override {}
    // A channel outside 0..3 gives null rather than indexing past the array.
    QComboBox* ChannelDecoderList(int channel) override {
        return channel >= 0 && channel < 4 ? lists[channel].get() : nullptr;
    }
    bool AnyEventMatchesFilter() override { return true; }
    bool& StopRequest() override { return stop; }
    void ShowMessagePanel(const cqlmString& title, const cqlmString& description) override {
        panels.push_back({Utf8(title), Utf8(description)});
    }
    int CurrentPage() const override { return 0; }

    double DetailViewMin() const override { return viewMin; }
    double DetailViewSpan() const override { return viewSpan; }
    void SetDetailView(double min, double span) override {
        viewMin = min;
        viewSpan = span;
    }
    void SyncOverviewCursor() override { ++syncs; }
    void NextEvent() override { ++nextEvents; }
    void PreviousEvent() override { ++previousEvents; }
    void SetTimeMarkA() override { ++marksA; }
    void SetTimeMarkB() override { ++marksB; }
    void StepCursorMode() override { ++cursorModeSteps; }
    // Pointer 2 maps to slot 1 and every other number to slot 0, so pointers 0 and 1 share a
    // value; the initial values are 50 and 60.
    double DetailCursorPointer(int pointer) const override { return pointers[pointer == 2 ? 1 : 0]; }
    void SetDetailCursorPointer(int pointer, double percent) override {
        pointers[pointer == 2 ? 1 : 0] = percent;
    }
    double TraceAMinTime() const override { return traceAMin; }
    double TraceAMaxTime() const override { return traceAMax; }
    void StartCapture() override { ++captures; }
    void RefreshDecoderLists() override { ++decoderListRefreshes; }
    void ShowReloadButton() override { ++reloadButtonShown; }

    // Frame rows of channel k's decoder.
    std::vector<const cqlmzyvWaveFormAnalysisResult*> Frames(int channel) const;

    std::unique_ptr<cqlmzyvMorvaneApp> app;
    std::unique_ptr<QComboBox> lists[4];
    bool filling = false;
    bool stop = false;
    std::vector<Load> loads;
    std::vector<Panel> panels;
    int settingsCopies = 0, columnBuilds = 0, decoderListRefreshes = 0, reloadButtonShown = 0, captures = 0;
    // traceAMin and traceAMax change only after a load that decodes to the end.
    double viewMin = 0, viewSpan = 100, traceAMin = 0, traceAMax = 1000;
    double pointers[2] = {50, 60};
    int syncs = 0, nextEvents = 0, previousEvents = 0, marksA = 0, marksB = 0, cursorModeSteps = 0;
};

inline void FakeHost::LoadAndProcessWaveform(const cqlmString& path, int importType, bool fromCapture,
                                             bool inMemory) {
    cqlmzyvMorvaneApp& a = *app;
    // Decoders are deleted before anything can fail, so a failed load leaves no decoders behind.
    a.ChannelDecoders.DeleteAllObjects();
    bool loaded = true;
    // Only a file load reads from disk, and it resets the session to one channel.
    if (!fromCapture && !inMemory) {
        a.ChannelCount = 1;
        a.LastWaveformPath = path;
        cqlmString error = u"Could not open file with path: ";
        error += path;
        // Import type 0 opens the native format; any other type picks plugin importType - 1, so
        // type 2 uses plugin 1. The plugin fills in the cleared error text.
        if (importType == 0) {
            loaded = a.OpenWaveformFile(path);
        } else {
            error = u"";
            loaded = a.ImportWithPlugin(path, importType - 1, MorvaneProgressCallback(), error);
        }
        if (!loaded)
            ShowMessagePanel(u"Could not open File", error);
    } else if (fromCapture && !inMemory) {
        loaded = false; // no oscilloscope here
    }
    cqlmzyvWaveForm* traceA = a.Traces.Item(0);
    // The empty check runs only when the load succeeded, so a failed load shows one panel, not
    // two.
    if (loaded && (traceA == nullptr || traceA->SampleCount() == 0)) {
        ShowMessagePanel(u"Waveform load failure", u"This waveform contains no points.");
        loaded = false;
    }
    // The entry is pushed before the decoders are built, so a missing clock channel further on
    // still leaves it recorded as loaded.
    loads.push_back({Utf8(path), importType, fromCapture, inMemory, loaded});
    if (!loaded)
        return;
    a.ApplyChannelMath();
    a.CreateChannelAnalyses(false);
    // Bounded by both counts, because CreateChannelAnalyses may make fewer decoders than there are
    // channels.
    for (int k = 0; k < a.ChannelCount && k < a.ChannelDecoders.Count(); ++k) {
        cqlmzyvWaveForm* trace = a.Traces.Item(k);
        if (trace == nullptr || !trace->InUse)
            continue;
        cqlmzyvWaveFormAnalysis* decoder = a.ChannelDecoders.Item(k);
        const cqlmzyvWaveForm** clock = nullptr;
        // I2C and SPI decoders need their clock trace set before Decode; the clock channel comes
        // from the decoder's SPII2CClockChannel.
        if (auto* i2c = dynamic_cast<cqlmzyvWaveFormAnalysisI2C*>(decoder))
            clock = &i2c->ClockTrace;
        else if (auto* spi = dynamic_cast<cqlmzyvWaveFormAnalysisSPI*>(decoder))
            clock = &spi->ClockTrace;
        if (clock != nullptr) {
            cqlmzyvWaveForm* c = a.Traces.Item(decoder->SPII2CClockChannel);
            if (c == nullptr || !c->InUse) {
                ShowMessagePanel(u"Clock channel is not captured", u"");
                // Returning here skips the remaining channels and leaves traceAMin and traceAMax
                // unchanged.
                return;
            }
            *clock = c;
        }
        decoder->Decode(trace);
    }
    // traceA is non-null here, because the empty check above cleared loaded otherwise.
    traceAMin = traceA->GetMinTime();
    traceAMax = traceA->GetMaxTime();
}

// Returns frame rows only, in result order; a channel without a decoder gives an empty list.
inline std::vector<const cqlmzyvWaveFormAnalysisResult*> FakeHost::Frames(int channel) const {
    std::vector<const cqlmzyvWaveFormAnalysisResult*> rows;
    const cqlmzyvWaveFormAnalysis* decoder = app->ChannelDecoders.Item(channel);
    if (decoder == nullptr)
        return rows;
    for (int i = 0; i < decoder->Results.Count(); ++i) {
        const cqlmzyvWaveFormAnalysisResult* r = decoder->Results.Item(i);
        if (r->Kind == cqlmzyvWaveFormAnalysisResult::KindFrame)
            rows.push_back(r);
    }
    return rows;
}

// A fresh settings folder, the fake services and the window stand-in.
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // ASSERT ends SetUp early, so no environment is changed when the folder could not be made.
        ASSERT_FALSE(folder.Path().empty());
        // Set before the host, and with it the application object, is made.
        setenv("MORVANE_SETTINGS_DIR", folder.Path().c_str(), 1);
        cqlmzyvUiServices::Install(&services);
        host = std::make_unique<FakeHost>();
    }
    void TearDown() override {
        // The host goes first, while the fake services are still installed for anything it does as
        // it is destroyed.
        host.reset();
        cqlmzyvUiServices::Install(nullptr);
        unsetenv("MORVANE_SETTINGS_DIR");
    }

    // A child of a dialog by its object name; the test fails without it.
    template <class T> static T* Child(QWidget& parent, const char* name) {
        // EXPECT rather than ASSERT, so the test carries on and the caller gets null.
        T* child = parent.findChild<T*>(name);
        EXPECT_NE(child, nullptr) << name;
        return child;
    }

    // Writes a picture of the widget to the build folder and checks that it shows something.
    static void Screenshot(QWidget& widget, const std::string& name) {
        // The widget is sized to its layout before it is grabbed, so the picture shows every
        // control.
        widget.adjustSize();
        widget.show();
        const QImage image = widget.grab().toImage();
        widget.hide();
        const QString path =
            QString(MORVANE_BINARY_DIR "/screenshot-") + QString::fromStdString(name) + ".png";
        EXPECT_TRUE(image.save(path)) << path.toStdString();
        // Not blank: more than a handful of colours.
        QList<QRgb> colours;
        // Every third pixel is sampled in both directions, and sampling stops at 16 distinct
        // colours; a 300 x 200 widget gives a grid of at most 100 x 67 samples.
        for (int y = 0; y < image.height() && colours.size() < 16; y += 3)
            for (int x = 0; x < image.width() && colours.size() < 16; x += 3)
                if (!colours.contains(image.pixel(x, y)))
                    colours.push_back(image.pixel(x, y));
        EXPECT_GE(colours.size(), 16) << name;
    }

    TempFolder folder;
    FakeUiServices services;
    std::unique_ptr<FakeHost> host;
};

} // namespace dialog_test
