#pragma once

#include <QElapsedTimer>
#include <QIcon>
#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

#include "IMorvaneWindow.h"
#include "cqlmString.h"
#include "cqlmStringArray.h"

class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTimer;
class QToolButton;
class QTreeView;
class QTreeWidget;
class QVBoxLayout;
class QWidget;
class cqlmzyvMorvaneApp;
class cqlmzyvEventTreeModel;
class cqlmzyvAutoScroll;
class cqlmzyvCaptureControls;
class cqlmzyvDecoderSetupPage;
class cqlmzyvServerControls;
class TfrmImportData;
class TfrmAutoSetup;
class TfrmMorvaneGenerateCANWaveform;
class cqlmzyvPlot;
class cqlmzyvMinMaxPyramid;
class cqlmzyvScalarTreeModel;

// The main window: traces, decoded events, measurements and every command of
// the program. Widgets carry their component names as object names.
class TfrmMorvaneMain : public QMainWindow, public IMorvaneWindow {
    Q_OBJECT
public:
    // args: the program's arguments after its own name; joined with blanks
    // they name a waveform file to open at the first activation.
    explicit TfrmMorvaneMain(const QStringList& args = {}, QWidget* parent = nullptr);
    ~TfrmMorvaneMain() override;

    // The program: the Qt application, the window and the message loop.
    static int RunProgram(int argc, char** argv);

    // ---- IMorvaneWindow
    cqlmzyvMorvaneApp* App() override { return m_app; }
    bool& FillingFlag() override { return m_filling; }
    void LoadAndProcessWaveform(const cqlmString& path, int importType, bool fromCapture,
                                bool inMemory) override;
    void LoadSettingsIntoControls() override;
    void BuildEventListColumns() override;
    void SelectComboByTag(int channel, int code) override;
    QComboBox* ChannelDecoderList(int channel) override;
    bool AnyEventMatchesFilter() override;
    bool& StopRequest() override { return m_stopRequest; }
    void ShowMessagePanel(const cqlmString& title, const cqlmString& description) override;
    int CurrentPage() const override;
    bool Busy() const override { return m_loading || m_saving; }
    double DetailViewMin() const override;
    double DetailViewSpan() const override;
    void NextEvent() override { cmdNextEventClick(); }
    void PreviousEvent() override { cmdPrevEventClick(); }
    void SetTimeMarkA() override { SetTimeMark(false); }
    void SetTimeMarkB() override { SetTimeMark(true); }
    void StepCursorMode() override { iPlot1DblClickDataCursor(); }
    double DetailCursorPointer(int pointer) const override;
    void SetDetailCursorPointer(int pointer, double percent) override;
    double TraceAMinTime() const override { return AMinTime; }
    double TraceAMaxTime() const override { return AMaxTime; }
    void StartCapture() override;
    void RefreshDecoderLists() override;
    void ShowReloadButton() override;
    void RequestYReRange(int channel) override;
    void HideExamplesPanel() override;
    void SetFileNameLabel(const cqlmString& text) override;
    void ShowScopeModel() override;
    void FillAutoScrollTypeList() override;
    void ShowAutoSetupDialog() override;

    // The message panel without marking it as shown during this load.
    void ShowMessagePanelText(const cqlmString& title, const cqlmString& description);

    // The command-line file still waiting to be opened.
    const cqlmString& CommandLinePath() const { return m_commandLinePath; }

    // Progress of the decoders, import plug-ins and file writers: state 1
    // working with a percent, anything else finished. Shows the bar and lets
    // the window paint (LetWindowPaint).
    int DecoderProgress(int state, int percent);
    // DecoderProgress as the callback the decoders, plug-ins and waveform files take.
    std::function<int(int, int)> ProgressCallback() {
        return [this](int state, int percent) { return DecoderProgress(state, percent); };
    }

    // ---- file commands
    void cmdOpenWaveformClick();
    void cmdReLoadClick();
    void cmdOpenLastWaveformClick();
    void cmdShowExamplesClick();
    void TntButton1Click();
    void FillExamplesList();
    void cmdOpenExampleClick();
    void mnuSaveBveilBufferClick();
    void mnuSaveFilteredEventListClick();
    void SaveRawWaveform(bool zoomed);
    void ModifyChannel(int channel, int how); // how: 0 change, 1 multiply, 2 offset
    void TntLabel23Click();
    // The filtered event list as text: header and rows separated by LF; progress
    // is told how many of the rows have been gone through.
    void FilteredEventListText(cqlmString& out, const cqlmString& separator,
                               const std::function<int(int, int)>& progress = nullptr);

    // ---- the channel decoder lists
    void lstDecodingChannelSelect(int channel);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildWindow();
    void ReleaseApp();
    void ScrollPage(QWidget* tab, const char* name, QWidget* content);
    void FitToScreen();
    QWidget* BuildToolRow();
    QWidget* BuildEventPanel();
    void BuildExamplesPanel();
    void BuildMessagePanel();
    void BuildMenus();

    void FormShow();
    void FormActivate();
    void PlaceExamplesPanel();
    void SetStatus(const QString& text);
    void RepaintNow();
    // Runs the events that keep the window painted (paints, exposes, resizes,
    // timers) at most every PaintIntervalMs; the user's input and the sockets
    // wait for the end of the work.
    void LetWindowPaint();
    // What the progress bar says the work is doing, before its percent.
    void SetProgressText(const QString& what);
    // Runs a save as long work with the application object's file progress shown: the
    // window paints meanwhile. save gives whether it wrote its file.
    bool SaveWithProgress(const std::function<bool()>& save);

    // Marks long work as running for its whole length, whichever way it
    // ends; a close asked for meanwhile follows its end.
    class LongWork {
    public:
        LongWork(TfrmMorvaneMain& window, bool& flag);
        ~LongWork();
        LongWork(const LongWork&) = delete;
        LongWork& operator=(const LongWork&) = delete;

    private:
        TfrmMorvaneMain& m_window;
        bool& m_flag;
    };
    static constexpr int PaintIntervalMs = 40;

    // ---- pipeline steps
    bool DecodeChannels(int channelCount);
    void DisplayResults(int channelCount);
    void ClearEventLists();
    void PlotOverview();
    void ShowSampleInterval();
    void DrawThresholdLimits();
    void LayoutStackedAxes();
    void SetChannelYRanges();
    void FillCursorModeList();
    void PrepareTraceViews();
    void ClearDetailChart();
    bool FillFromCapture();
    void DecodeInParallel(const std::vector<int>& channels);
    void FilterMatchAfterCapture();
    bool BuildEventRows(int channelCount);
    void ShowListsAfterLoad();
    void SetUpLists();
    void SetUpCharts();
    void SetUpAutoScroll();
    void RebuildPyramids();

    // ---- what the capture, setup and dialog pages provide
    void DecoderSetupSelectionCleared();
    int CaptureModeIndex() const;
    void PlayMatchSound();
    void StartCaptureFromKey();
    bool ChooseImportType(int& importType, QString& filter);

public:
    // ---- charts and lists
    void UpdateDetailPlot();
    void SyncOverviewCursor() override;
    void DetailView(double& min, double& span) const;
    void SetDetailView(double min, double span) override;
    void SetDetailCursorPointers(double pointer1, double pointer2);
    void cmdNextEventClick();
    void cmdPrevEventClick();
    void treeEventListDblClick();
    void treeEventListColumnClick(int column);
    void FollowPlotInEventTree(double t);
    void RepaintEventTree();
    void lstFilterChange();
    void lstEventsSelect();
    void SetCursorMode(int code);
    void ShowTimeDifference();
    void ResetCursorAnnotations();
    void ShowTriggerMarkOverview();
    void ShowTriggerMarkDetail();
    void SetTimeMark(bool markB);
    void cmdClearTimeDiffClick();
    void cmdPageLeftClick();
    void cmdPageRightClick();
    void cmdShowStuffClick();
    void iPlot1DblClickDataCursor();
    // Centres both charts on [a, b] (microseconds).
    void CentreChartsOnSpan(double a, double b);
    static QIcon ImageIcon(int index);
    // Decode the channels one after another instead of side by side.
    void SetParallelDecode(bool parallel) { m_parallelDecode = parallel; }
    // Runs after the decoders of a load, before their results are looked at
    // (tests use it to stand for a decoder that ran out of memory).
    void SetAfterDecodeHook(std::function<void(cqlmzyvMorvaneApp&)> hook) { m_afterDecode = std::move(hook); }

private:
    bool m_parallelDecode = true;
    std::vector<std::unique_ptr<cqlmzyvMinMaxPyramid>> m_pyramids; // one per trace, built per load
    std::function<void(cqlmzyvMorvaneApp&)> m_afterDecode;

    cqlmzyvMorvaneApp* m_app = nullptr;
    cqlmString m_commandLinePath;
    bool m_filling = false;
    bool m_stopRequest = false;
    bool m_messageShown = false;
    bool m_yRangeRequest[4] = {false, false, false, false};
    bool m_firstActivation = true;
    bool m_loading = false;
    bool m_saving = false;
    bool m_closePending = false; // a close arrived during long work
    QElapsedTimer m_paintClock;  // since the window last painted during long work
    bool m_shown = false;

public:
    bool ShowDecoding = true;
    bool ShowCursorHint = true;
    int CursorMode = 0;
    double AMaxTime = 0;
    double AMinTime = 0;
    bool MarkASet = false;
    bool MarkBSet = false;
    double MarkATime = 0;
    double MarkBTime = 0;
    int MarkAIndex = -1; // the mark's number on the overview
    int MarkBIndex = -1;
    cqlmzyvEventTreeModel* EventModel = nullptr;   // rows of treeEventList
    cqlmzyvScalarTreeModel* ScalarModel = nullptr; // rows of treeScalars

    // ---- controls, by their component names
    QWidget* pnlBarGraphMessage = nullptr;
    QLabel* lblFileName = nullptr;
    QProgressBar* progressBar = nullptr;
    QLabel* lblPeriod = nullptr;
    QVBoxLayout* pnlScopeSlot = nullptr; // the capture row goes here
    QTabWidget* TntPageControl1 = nullptr;
    QWidget* tabWaveForm = nullptr;
    QWidget* tabDecoderSetup = nullptr;
    QWidget* tabCaptureSetup = nullptr;
    QWidget* pnlBookMarks = nullptr;
    QPushButton* cmdOpenWaveform = nullptr;
    QPushButton* cmdReLoad = nullptr;
    QPushButton* cmdShowExamples = nullptr;
    QPushButton* cmdSaveBuffer = nullptr;
    QPushButton* cmdExportWaveForm = nullptr;
    QPushButton* cmdShowStuff = nullptr;
    QComboBox* lstDecodingChannel[4] = {nullptr, nullptr, nullptr, nullptr};
    QComboBox* lstCursorMode = nullptr;
    QPushButton* cmdSetTimeDiffA = nullptr;
    QPushButton* cmdSetTimeDiffB = nullptr;
    QPushButton* cmdClearTimeDiff = nullptr;
    QLabel* lblDeltaT = nullptr;
    QLabel* TntLabel23 = nullptr;
    QSplitter* splitCharts = nullptr;
    cqlmzyvPlot* plotSummary = nullptr;
    cqlmzyvPlot* iPlot1 = nullptr;
    QWidget* pnlTop = nullptr;
    QWidget* pnlZoomPlot = nullptr;
    QPushButton* cmdPageLeft = nullptr;
    QPushButton* cmdPageRight = nullptr;
    QWidget* pnlEventList = nullptr;
    QComboBox* lstEvents = nullptr;
    QComboBox* lstFilter = nullptr;
    QPushButton* cmdPrevEvent = nullptr;
    QPushButton* cmdNextEvent = nullptr;
    QVBoxLayout* pnlAutoScrollSlot = nullptr; // auto-scroll controls go here
    QTreeView* treeEventList = nullptr;
    QWidget* pnlScalars = nullptr;
    QTreeView* treeScalars = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QFrame* pnlMessage = nullptr;
    QLabel* lblErrorMessage = nullptr;
    QLabel* lblErrorDescription = nullptr;
    QPushButton* cmdMessage = nullptr;
    QFrame* pnlExamples = nullptr;
    QTreeWidget* listExamples = nullptr;
    QPushButton* cmdOpenExample = nullptr;
    QPushButton* TntBitBtn1 = nullptr;
    QPushButton* cmdOpenLastWaveform = nullptr;
    QPushButton* TntButton1 = nullptr;
    QMenu* popupTools = nullptr;
    QAction* mnuToolsGenerateCANWaveform = nullptr;
    QAction* mnuToolsExportThresholdedWaveform = nullptr;
    QMenu* mnuPopupChannel[4] = {nullptr, nullptr, nullptr, nullptr};
    QMenu* popupSaveBuffer = nullptr;
    QAction* mnuSaveBveilBuffer = nullptr;
    QAction* RawWaveformzoomedsubset1 = nullptr;
    QAction* mnuSaveRawBuffer = nullptr;
    QAction* mnuSaveFilteredEventList = nullptr;
    QMenu* popupShow = nullptr;
    QAction* mnuShowDecoding = nullptr;
    QAction* mnuShowCursorHint = nullptr;
    QWidget* groupBveilSettings = nullptr;
    QTimer* tmrAsyncPlotUpdate = nullptr;
    cqlmzyvAutoScroll* AutoScroll = nullptr;         // chkAutoScroll, lstBits, the knob
    cqlmzyvDecoderSetupPage* DecoderSetup = nullptr; // the "Decoder Templates" page
    cqlmzyvCaptureControls* Capture = nullptr;       // pnlScope and the "Capture Setup" page
    cqlmzyvServerControls* ServerControls = nullptr; // the "TCP Server " group, Timer1, Timer2
    QPushButton* cmdShowHelp = nullptr;
    QPushButton* cmdHelpAnalysis = nullptr;
    TfrmImportData* frmImportData = nullptr;
    TfrmAutoSetup* frmAutoSetup = nullptr;
    TfrmMorvaneGenerateCANWaveform* frmMorvaneGenerateCANWaveform = nullptr;
};
