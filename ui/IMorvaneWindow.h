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
};
