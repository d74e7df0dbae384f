#pragma once

// What the window's pages and panels need around them in a test: a stand-in
// for the main window that runs the capture road of the pipeline (fill the
// traces from the oscilloscope, build the decoders, decode), fake desktop
// services, and a fresh settings folder for the application object.

#include <QComboBox>
#include <QString>
#include <QStringList>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IMorvaneWindow.h"
#include "WindowFixture.h"
#include "app/AppFixture.h"
#include "cqlmzyvCaptureControls.h"
#include "cqlmzyvHelpViewer.h"
#include "cqlmzyvMorvaneApp.h"
#include "cqlmzyvQtText.h"
#include "cqlmzyvUiServices.h"

// Apart from the other window tests' fakes (the classes' names stay distinct at link time).
namespace panel_test {

class FakeHelpViewer : public cqlmzyvHelpViewer {
public:
    std::vector<std::string> pages;
    bool OpenPage(const cqlmString& path) override {
        pages.push_back(Utf8(path));
        return true;
    }
};

// The main window as the pages see it.
class FakeHost : public IMorvaneWindow {
public:
    struct Load {
        bool fromCapture;
        bool inMemory;
        bool matched; // some frame passed the filter
    };
    struct Panel {
        std::string title;
        std::string description;
    };

    std::unique_ptr<cqlmzyvMorvaneApp> app;
    bool filling = false;
    bool stop = false;
    std::vector<Load> loads;
    std::vector<Panel> panels;
    std::vector<std::string> fileNameLabels;
    int settingsFills = 0;
    int yReRanges = 0;
    int examplesHidden = 0;
    int scopeModelShown = 0;
    std::set<int> filterIds;                   // AnyEventMatchesFilter: a frame with one of these identifiers
    cqlmzyvCaptureControls* capture = nullptr; // its capture mode drives the filter-match step
    QStringList sounds;                        // played on a match
    std::function<void()> fillControls;        // the window's LoadSettingsIntoControls
    QComboBox channelLists[4];

    FakeHost() : app(std::make_unique<cqlmzyvMorvaneApp>()) {}

    cqlmzyvMorvaneApp* App() override { return app.get(); }
    bool& FillingFlag() override { return filling; }
    bool& StopRequest() override { return stop; }
    int CurrentPage() const override { return 1; }
    QComboBox* ChannelDecoderList(int channel) override {
        return channel >= 0 && channel < 4 ? &channelLists[channel] : nullptr;
    }
    void SelectComboByTag(int channel, int code) override {
        if (QComboBox* list = ChannelDecoderList(channel)) {
            const int i = list->findData(code);
            list->setCurrentIndex(i >= 0 ? i : 0);
        }
    }
    void BuildEventListColumns() override {}
    void ShowMessagePanel(const cqlmString& title, const cqlmString& description) override {
        panels.push_back({Utf8(title), Utf8(description)});
    }
    void LoadSettingsIntoControls() override {
        ++settingsFills;
        if (fillControls)
            fillControls();
    }
    void RequestYReRange(int) override { ++yReRanges; }
    void HideExamplesPanel() override { ++examplesHidden; }
    void SetFileNameLabel(const cqlmString& text) override { fileNameLabels.push_back(Utf8(text)); }
    void ShowScopeModel() override { ++scopeModelShown; }

    // The frame rows of channel k's decoder.
    std::vector<const cqlmzyvWaveFormAnalysisResult*> Frames(int channel) const {
        std::vector<const cqlmzyvWaveFormAnalysisResult*> rows;
        const cqlmzyvWaveFormAnalysis* d = app->ChannelDecoders.Item(channel);
        for (int i = 0; d != nullptr && i < d->Results.Count(); ++i)
            if (d->Results.Item(i)->Kind == cqlmzyvWaveFormAnalysisResult::KindFrame)
                rows.push_back(d->Results.Item(i));
        return rows;
    }
    int ErrorCount(int channel) const {
        int n = 0;
        for (const auto* r : Frames(channel))
            n += r->ErrorCount;
        return n;
    }

    bool AnyEventMatchesFilter() override {
        for (int k = 0; k < app->ChannelDecoders.Count(); ++k)
            for (const auto* r : Frames(k))
                if (filterIds.count(r->MessageId) != 0)
                    return true;
        return false;
    }

    // The capture and in-memory roads of the pipeline, without the charts and lists.
    void LoadAndProcessWaveform(const cqlmString&, int, bool fromCapture, bool inMemory) override {
        app->ChannelDecoders.DeleteAllObjects();
        if (fromCapture && !inMemory) {
            cqlmzyvPicoScope5000& scope = app->Scope;
            app->ChannelCount = scope.CapturedChannelCount;
            bool filled = false;
            for (int k = 0; k < scope.CapturedChannelCount; ++k) {
                cqlmzyvWaveForm* trace = app->Traces.Item(k);
                trace->StorageMode = cqlmzyvWaveForm::ModeSamples;
                trace->Points.Clear();
                filled = scope.FillWaveform(*trace, k);
            }
            if (!scope.IsStreaming())
                scope.FreeBuffers();
            if (!filled) {
                panels.push_back({"Problem with PicoScope", Utf8(scope.ErrorText)});
                loads.push_back({fromCapture, inMemory, false});
                return;
            }
        }
        app->CreateChannelAnalyses(false);
        for (int k = 0; k < app->ChannelDecoders.Count() && k < app->ChannelCount; ++k)
            app->ChannelDecoders.Item(k)->Decode(app->Traces.Item(k));
        loads.push_back({fromCapture, inMemory, AnyEventMatchesFilter()});
        // The filter-match step of a capture in Filter Match.
        if (fromCapture && capture != nullptr && capture->CaptureMode() == 2 && AnyEventMatchesFilter()) {
            if (app->WaveFilePlayOnMatch)
                sounds << ToQString(app->WaveFilePath);
            if ((app->AutoSave && !app->AutoSaveWaveform()) || !app->AutoRearm)
                stop = true;
        }
    }
};

// A fresh settings folder, the fake services and the host.
class PanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder.Path().empty());
        setenv("MORVANE_SETTINGS_DIR", folder.Path().c_str(), 1);
        cqlmzyvUiServices::Install(&services);
        cqlmzyvHelpViewer::Install(&help);
        host = std::make_unique<FakeHost>();
    }
    void TearDown() override {
        host.reset();
        cqlmzyvHelpViewer::Install(nullptr);
        cqlmzyvUiServices::Install(nullptr);
        unsetenv("MORVANE_SETTINGS_DIR");
    }

    cqlmzyvMorvaneApp& App() { return *host->app; }

    TempFolder folder;
    FakeUiServices services;
    FakeHelpViewer help;
    std::unique_ptr<FakeHost> host;
};

} // namespace panel_test

using panel_test::PanelTest;
