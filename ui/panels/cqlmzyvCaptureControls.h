#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

#include "cqlmzyvNumberText.h"

class IMorvaneWindow;
class QAbstractButton;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTimer;
class QWidget;
class cqlmString;
class cqlmzyvNumberField;
class cqlmzyvMorvaneApp;
class cqlmzyvPicoScope5000;

// The oscilloscope's controls: the capture row (capture, stop and trigger
// buttons, the capture mode, progress and the blinking indicator) and the
// "Capture Setup" page with every editor of the oscilloscope settings and the
// capture settings. A 100 ms timer opens the unit after start-up; a 30 ms
// poll waits for a capture, hands it to the window's pipeline and arms the
// next one in the repeating modes.
//
// The window places CaptureRow() and SetupPage() where it wants them; both
// are deleted with the window, or with this object when never placed.
class cqlmzyvCaptureControls : public QObject {
    Q_OBJECT
public:
    // Capture lengths no unit can take: below the minimum, or more samples
    // per channel than any of them holds.
    static constexpr int64_t kMinCaptureLength = 100;
    static constexpr int64_t kMaxCaptureLength = 1000000000;
    static constexpr int kOpenIntervalMs = 100;
    static constexpr int kPollIntervalMs = 30;

    explicit cqlmzyvCaptureControls(IMorvaneWindow& host, QObject* parent = nullptr);
    ~cqlmzyvCaptureControls() override;

    QWidget* CaptureRow() const { return m_pnlScope; } // pnlScope
    QWidget* SetupPage() const { return m_setupPage; } // the "Capture Setup" page

    // Copies the capture settings into the controls (the window's fill,
    // inside its filling guard; sets the guard itself too).
    void LoadSettingsIntoControls();
    // The window has been shown: starts opening the unit when the driver
    // loads, and otherwise hides the capture row.
    void FormShow();
    // lstScopeModel shows the model of the settings.
    void ShowScopeModel();

    // Capture button (the remote start request comes here too).
    void cmdCaptureWaveFormClick();
    // A shortcut for the capture button (the window's F5): acts only while the
    // button is shown and enabled. True when it acted.
    bool PressCaptureButton();
    void cmdStopCaptureClick();
    void cmdTriggerClick();
    bool CaptureButtonEnabled() const;
    bool StopButtonEnabled() const;
    // 0 Single, 1 Multiple, 2 Filter Match.
    int CaptureMode() const;

    // Arms one capture from the controls, or rescans when the capture button offers it.
    bool StartCapture();
    // The sample count typed in lstCaptureLength, in 64 bits ("100 K", "16 M", "1 G").
    int64_t ParseCaptureLength() const;
    void RefreshCaptureSetup(bool showPeriod);
    void ShowSamplePeriod();
    void EnableCaptureControls();
    void FillTriggerSourceList();
    int ProbeFactor(int channel) const; // 1, 10 or 100

    // The timers' ticks.
    void tmrPicoscopeOpenTimer();
    void tmrPlotTimer();

protected:
    // Binds the oscilloscope driver (the application's LoadScopeDriver).
    virtual bool LoadScopeDriver();

private:
    IMorvaneWindow& m_host;
    QPointer<QWidget> m_pnlScope;
    QPointer<QWidget> m_setupPage;
    QTimer* m_tmrPicoscopeOpen = nullptr;
    QTimer* m_tmrPlot = nullptr;
    bool m_openStarted = false;
    int64_t m_captureStartMs = 0;
    int m_lastProgress = -1;

    // capture row
    QPushButton* m_cmdCaptureWaveForm = nullptr;
    QComboBox* m_lstCaptureType = nullptr;
    QPushButton* m_cmdStopCapture = nullptr;
    QPushButton* m_cmdTrigger = nullptr;
    QProgressBar* m_progressCapturing = nullptr;
    QLabel* m_lblCapturing = nullptr;
    QLabel* m_lblCaptureProblem = nullptr; // the last problem, seen from every page
    QFrame* m_shapeCapturing = nullptr;
    bool m_dottedPen = false;

    // setup page
    QComboBox* m_lstScopeModel = nullptr;
    QComboBox* m_lstCaptureChannels = nullptr;
    QComboBox* m_lstTriggerSource = nullptr;
    QComboBox* m_lstTriggerVoltage = nullptr;
    QComboBox* m_lstHystersis = nullptr;
    QComboBox* m_lstTrigDirection = nullptr;
    QComboBox* m_lstTriggerPercentage = nullptr;
    QComboBox* m_lstTriggerTimeout = nullptr;
    QComboBox* m_lstSpecialTriggerType = nullptr;
    QLineEdit* m_txtTriggerBitRate = nullptr;
    QLabel* m_lblSpecialTriggerBitRate = nullptr;
    QComboBox* m_lstSampleRate = nullptr;
    QComboBox* m_lstSampleRateHz = nullptr;
    QRadioButton* m_optSampleRateRate = nullptr;
    QRadioButton* m_optSampleRatePeriod = nullptr;
    QComboBox* m_lstCaptureLength = nullptr;
    QCheckBox* m_chkStreaming = nullptr;
    QComboBox* m_lstProbe[4] = {};
    QComboBox* m_lstRange[4] = {};
    QComboBox* m_lstCoupling[4] = {};
    QGroupBox* m_groupChannel[4] = {};
    std::vector<QWidget*> m_triggerControls; // the trigger's labels and lists, not its source list
    QCheckBox* m_chkWaveFile = nullptr;
    QLineEdit* m_txtWaveFile = nullptr;
    QPushButton* m_cmdOpenWaveFile = nullptr;
    QCheckBox* m_chkAutoSave = nullptr;
    QLineEdit* m_txtSaveFileName = nullptr;
    QPushButton* m_cmdBrowseSaveFileAuto = nullptr;
    QLabel* m_lblAutoSaveFileName = nullptr;
    QCheckBox* m_chkAutoRearm = nullptr;
    QLabel* m_lblScopeMaxSamples = nullptr;
    QLabel* m_lblTotalTime = nullptr;
    // Where a refused number is said, in the oscilloscope's and the trigger's group.
    QLabel* m_lblScopeMessage = nullptr;
    QLabel* m_lblTriggerMessage = nullptr;
    std::vector<cqlmzyvNumberField*> m_numberFields;

    // A number editor of the page: what it takes, where a refusal is said,
    // how a value taken is kept and how the value kept is shown.
    struct NumberField {
        QWidget* editor; // an editable list or an edit
        cqlmzyvNumberText::Range range;
        QLabel* message;
        std::function<void(cqlmzyvMorvaneApp&, double)> store;
        std::function<void(const cqlmzyvPicoScope5000&)> show;
    };
    void AddNumberField(NumberField field);
    void BindNumberFields();
    static QString CaptureLengthText(int samples);

    cqlmzyvMorvaneApp* App() const;
    void BuildCaptureRow();
    void BuildSetupPage();
    QGroupBox* BuildScopeGroup(QWidget* page);
    QGroupBox* BuildTriggerGroup(QWidget* page);
    QWidget* BuildChannelGroups(QWidget* page);
    QGroupBox* BuildFilterMatchGroup(QWidget* page);
    void ConnectSetupEditors();
    // The capture lengths the list offers ("100 K" ... "1 G").
    static QStringList CaptureLengthChoices();
    QComboBox* MakeList(const char* name, const QStringList& items, bool editable, QWidget* parent);
    // Connects a handler that runs only for the user, never while the window fills the controls.
    void OnEdit(QComboBox* list, void (cqlmzyvCaptureControls::*handler)(cqlmzyvMorvaneApp&));
    void OnEdit(QLineEdit* edit, void (cqlmzyvCaptureControls::*handler)(cqlmzyvMorvaneApp&));
    void OnClick(QAbstractButton* button, void (cqlmzyvCaptureControls::*handler)(cqlmzyvMorvaneApp&));
    void Problem(const cqlmString& text);
    void Finish();
    int64_t MaxCaptureLength() const;

    // editors
    void ScopeModelSelected(cqlmzyvMorvaneApp& app);
    void CaptureChannelsSelected(cqlmzyvMorvaneApp& app);
    void CaptureTypeSelected(cqlmzyvMorvaneApp& app);
    void TriggerSourceSelected(cqlmzyvMorvaneApp& app);
    void TriggerDirectionSelected(cqlmzyvMorvaneApp& app);
    void SpecialTriggerSelected(cqlmzyvMorvaneApp& app);
    void SampleRateOptionClicked(cqlmzyvMorvaneApp& app);
    void StreamingClicked(cqlmzyvMorvaneApp& app);
    void WaveFileClicked(cqlmzyvMorvaneApp& app);
    void WaveFilePathChanged(cqlmzyvMorvaneApp& app);
    void OpenWaveFileClicked(cqlmzyvMorvaneApp& app);
    void AutoSaveClicked(cqlmzyvMorvaneApp& app);
    void SaveFileNameChanged(cqlmzyvMorvaneApp& app);
    void BrowseSaveFileClicked(cqlmzyvMorvaneApp& app);
    void AutoRearmClicked(cqlmzyvMorvaneApp& app);
};
