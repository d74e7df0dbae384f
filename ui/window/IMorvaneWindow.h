#pragma once

class cqlmString;
class cqlmzyvMorvaneApp;
class QComboBox;
class QProgressBar;
class QWidget;

// What the pages and panels of the main window ask of the window itself.
class IMorvaneWindow {
public:
    virtual ~IMorvaneWindow() = default;

    // The application object; null once the window has agreed to close, and
    // every handler then returns without acting.
    virtual cqlmzyvMorvaneApp* App() = 0;
    // True while the settings are being copied into the controls: editors
    // write nothing back then.
    virtual bool& FillingFlag() = 0;
    virtual void LoadAndProcessWaveform(const cqlmString& path, int importType, bool fromCapture,
                                        bool inMemory) = 0;
    virtual void LoadSettingsIntoControls() = 0;
    virtual void BuildEventListColumns() = 0;
    // Channel 0..3: selects the item of that channel's decoder list whose
    // assignment code is code, or item 0.
    virtual void SelectComboByTag(int channel, int code) = 0;
    // lstDecodingChannelA .. lstDecodingChannelD; null for another channel.
    virtual QComboBox* ChannelDecoderList(int channel) = 0;
    // Some frame of some channel passes the filter typed now.
    virtual bool AnyEventMatchesFilter() = 0;
    // Ends repeated captures.
    virtual bool& StopRequest() = 0;
    virtual void ShowMessagePanel(const cqlmString& title, const cqlmString& description) = 0;
    // Index of the page shown: 0 waveform, 1 decoder setup, 2 capture setup.
    virtual int CurrentPage() const = 0;
    // Long work (a load or a save) runs and lets the window paint meanwhile:
    // timers that would run commands, start a load or read the decoders wait
    // for its end.
    virtual bool Busy() const { return false; }

    // ---- for the dialogs, auto-scroll and the knob; the window overrides them

    // Detail view of iPlot1: first time shown and its width, microseconds.
    virtual double DetailViewMin() const { return 0; }
    virtual double DetailViewSpan() const { return 0; }
    // Moves the detail view; the caller then runs SyncOverviewCursor.
    virtual void SetDetailView(double /*min*/, double /*span*/) {}
    // Puts the window cursor at the detail view's bounds and re-arms the deferred refresh.
    virtual void SyncOverviewCursor() {}
    // The next and previous event buttons (">>" and "<<").
    virtual void NextEvent() {}
    virtual void PreviousEvent() {}
    // The mark buttons: mark A at the detail cursor's pointer 1, mark B at its pointer 2.
    virtual void SetTimeMarkA() {}
    virtual void SetTimeMarkB() {}
    // Steps lstCursorMode to its next item (the first after the last), applies it and repaints iPlot1.
    virtual void StepCursorMode() {}
    // Pointer 1 or 2 of the detail data cursor, in percent of the detail view's span.
    virtual double DetailCursorPointer(int /*pointer*/) const { return 0; }
    virtual void SetDetailCursorPointer(int /*pointer*/, double /*percent*/) {}
    // First and last time of trace A as the last load stored them, microseconds.
    virtual double TraceAMinTime() const { return 0; }
    virtual double TraceAMaxTime() const { return 0; }
    // Starts a capture as the capture button does.
    virtual void StartCapture() {}
    // Refills the decoder setup list and the four channel decoder lists from the configurations.
    virtual void RefreshDecoderLists() {}
    // Shows cmdReLoad ("Refresh with New Decoder").
    virtual void ShowReloadButton() {}

    // ---- for the decoder setup page and the capture and server controls

    // Asks the next decode to fit channel 0..3's detail axis to its trace again.
    virtual void RequestYReRange(int /*channel*/) {}
    // Hides the examples panel laid over the waveform page.
    virtual void HideExamplesPanel() {}
    // Shows a text in the status label lblFileName.
    virtual void SetFileNameLabel(const cqlmString& /*text*/) {}
    // Shows the oscilloscope model of the settings in lstScopeModel (the capture controls' ShowScopeModel).
    virtual void ShowScopeModel() {}
    // Refills the auto-scroll type list after the decoder lists have changed.
    virtual void FillAutoScrollTypeList() {}
    // Opens the auto-setup dialog (the capture row's "Auto" button).
    virtual void ShowAutoSetupDialog() {}
};
