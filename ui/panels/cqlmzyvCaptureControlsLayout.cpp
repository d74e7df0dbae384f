// The capture controls' layout: the capture row, the "Capture Setup" page
// and the connections of its editors.
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include "IMorvaneWindow.h"
#include "cqlmzyvCaptureControls.h"
#include "cqlmzyvHelpButtons.h"
#include "cqlmzyvMorvaneApp.h"
#include "cqlmzyvTypedList.h"

namespace {

// Builds a label with an object name so that code elsewhere can find it by that name;
// BuildTriggerGroup looks up its trigger labels this way, so the names given here must stay the
// same as the names it searches for.
QLabel* Label(const char* name, const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    return l;
}

} // namespace

// Builds a named list for the page; an empty name leaves the object name for the caller to set, as
// BuildChannelGroups does for each channel.
QComboBox* cqlmzyvCaptureControls::MakeList(const char* name, const QStringList& items, bool editable,
                                            QWidget* parent) {
    auto* list = new QComboBox(parent);
    list->setObjectName(name);
    // Only editable lists are turned into typed lists, and that happens before the items are
    // added, so the preset choices go into a list that already accepts typed text.
    if (editable)
        MakeTypedList(*list);
    list->addItems(items);
    return list;
}

// Runs the handler only when the user picks an entry and only when there are settings to change;
// it does nothing while the window fills the controls or while App() is null.
void cqlmzyvCaptureControls::OnEdit(QComboBox* list,
                                    void (cqlmzyvCaptureControls::*handler)(cqlmzyvMorvaneApp&)) {
    auto run = [this, handler] {
        cqlmzyvMorvaneApp* app = App();
        if (app != nullptr && !m_host.FillingFlag())
            (this->*handler)(*app);
    };
    // activated is emitted for a choice the user makes in the list, not for a change made by code
    // such as setCurrentIndex or clear. The FillingFlag check covers any remaining fill path.
    connect(list, &QComboBox::activated, this, run);
}

void cqlmzyvCaptureControls::OnEdit(QLineEdit* edit,
                                    void (cqlmzyvCaptureControls::*handler)(cqlmzyvMorvaneApp&)) {
    // textEdited is emitted for typing, not for setText, so filling the edit from the settings
    // never writes the settings back.
    connect(edit, &QLineEdit::textEdited, this, [this, handler] {
        cqlmzyvMorvaneApp* app = App();
        if (app != nullptr && !m_host.FillingFlag())
            (this->*handler)(*app);
    });
}

void cqlmzyvCaptureControls::OnClick(QAbstractButton* button,
                                     void (cqlmzyvCaptureControls::*handler)(cqlmzyvMorvaneApp&)) {
    // clicked is emitted for a user click but not for setChecked, so checking a box or option
    // while filling does not call the handler. The FillingFlag check guards the rest.
    connect(button, &QAbstractButton::clicked, this, [this, handler] {
        cqlmzyvMorvaneApp* app = App();
        if (app != nullptr && !m_host.FillingFlag())
            (this->*handler)(*app);
    });
}

// Builds the capture row as a frame with no parent; per the header, the window takes it when
// placed, or this object deletes it when it was never placed.
void cqlmzyvCaptureControls::BuildCaptureRow() {
    m_pnlScope = new QFrame();
    m_pnlScope->setObjectName("pnlScope");
    auto* row = new QHBoxLayout(m_pnlScope);
    row->setContentsMargins(2, 2, 2, 2);

    m_cmdCaptureWaveForm = new QPushButton(QStringLiteral("Capture"), m_pnlScope);
    m_cmdCaptureWaveForm->setObjectName("cmdCaptureWaveForm");
    // The capture, stop and trigger buttons start disabled. Other code enables them once the unit
    // can capture.
    m_cmdCaptureWaveForm->setEnabled(false);
    m_lstCaptureType = MakeList("lstCaptureType", {"Single", "Multiple", "Filter Match"}, false, m_pnlScope);
    m_cmdStopCapture = new QPushButton(QStringLiteral("Stop"), m_pnlScope);
    m_cmdStopCapture->setObjectName("cmdStopCapture");
    m_cmdStopCapture->setEnabled(false);
    m_cmdTrigger = new QPushButton(QStringLiteral("Trigger"), m_pnlScope);
    m_cmdTrigger->setObjectName("cmdTrigger");
    m_cmdTrigger->setEnabled(false);
    // The trigger button is also hidden, so until something shows it, it takes no room in the row.
    m_cmdTrigger->hide();
    m_progressCapturing = new QProgressBar(m_pnlScope);
    m_progressCapturing->setObjectName("progressCapturing");
    // The progress bar runs from 0 to 100, so each value set on it is a percentage.
    m_progressCapturing->setRange(0, 100);
    m_progressCapturing->setValue(0);
    m_lblCapturing = Label("lblCapturing", QStringLiteral("Capturing..."), m_pnlScope);
    m_lblCapturing->hide();
    m_lblCaptureProblem = Label("lblCaptureProblem", QString(), m_pnlScope);
    m_lblCaptureProblem->setStyleSheet(QStringLiteral("QLabel { color: #b00000; }"));
    // The problem label is dark red and starts hidden; it holds the last capture problem so that
    // it can be seen from every page.
    m_lblCaptureProblem->hide();
    m_shapeCapturing = new QFrame(m_pnlScope);
    m_shapeCapturing->setObjectName("shapeCapturing");
    // A fixed 16 by 16 frame with a dashed blue border and no fill serves as the capturing
    // indicator. It starts hidden.
    m_shapeCapturing->setFixedSize(16, 16);
    m_shapeCapturing->setStyleSheet(
        QStringLiteral("QFrame { border: 2px dashed blue; background: transparent; }"));
    m_shapeCapturing->hide();
    auto* autoSetup = new QPushButton(QStringLiteral("Auto"), m_pnlScope);
    autoSetup->setObjectName("cmdAutoSetup");

    row->addWidget(m_cmdCaptureWaveForm);
    row->addWidget(m_lstCaptureType);
    row->addWidget(m_cmdStopCapture);
    row->addWidget(m_cmdTrigger);
    // A stretch factor of 1 gives the progress bar all the spare width of the row; every other
    // widget keeps its size hint.
    row->addWidget(m_progressCapturing, 1);
    row->addWidget(m_shapeCapturing);
    row->addWidget(m_lblCapturing);
    row->addWidget(m_lblCaptureProblem);
    row->addWidget(autoSetup);

    connect(m_cmdCaptureWaveForm, &QPushButton::clicked, this, [this] { cmdCaptureWaveFormClick(); });
    connect(m_cmdStopCapture, &QPushButton::clicked, this, [this] { cmdStopCaptureClick(); });
    connect(m_cmdTrigger, &QPushButton::clicked, this, [this] { cmdTriggerClick(); });
    connect(autoSetup, &QPushButton::clicked, this, [this] {
        // The auto-setup dialog opens only when there are settings (App() is not null); otherwise
        // the click does nothing.
        if (App() != nullptr)
            m_host.ShowAutoSetupDialog();
    });
    // The capture mode list goes through OnEdit, so a mode set while the window fills the controls
    // does not call CaptureTypeSelected.
    OnEdit(m_lstCaptureType, &cqlmzyvCaptureControls::CaptureTypeSelected);
}

// Builds the setup page as a widget with no parent. The header states that the window takes it
// when placed, or this object deletes it when it was never placed.
void cqlmzyvCaptureControls::BuildSetupPage() {
    m_setupPage = new QWidget();
    m_setupPage->setObjectName("pnlCaptureSetup");
    QWidget* page = m_setupPage;
    auto* grid = new QGridLayout(page);
    // The oscilloscope and trigger groups sit side by side in row 0. The channel groups, the
    // filter-match group and the help row each span both columns below them.
    grid->addWidget(BuildScopeGroup(page), 0, 0);
    grid->addWidget(BuildTriggerGroup(page), 0, 1);
    grid->addWidget(BuildChannelGroups(page), 1, 0, 1, 2);
    grid->addWidget(BuildFilterMatchGroup(page), 2, 0, 1, 2);
    auto* help = new QHBoxLayout();
    help->addStretch(1);
    help->addWidget(cqlmzyvHelpButtons::Make(m_host, QStringLiteral("cmdHelpCaptureSetup"), page));
    grid->addLayout(help, 3, 0, 1, 2);
    // The stretch goes to row 4, which is empty, so every group is pushed to the top of the page
    // instead of being spread apart.
    grid->setRowStretch(4, 1);
    // Connecting comes last because ConnectSetupEditors and BindNumberFields use the lists and
    // edits that the group builders have just created. Called any earlier, they would see null
    // pointers.
    ConnectSetupEditors();
}

// The oscilloscope and how it samples.
QGroupBox* cqlmzyvCaptureControls::BuildScopeGroup(QWidget* page) {
    auto* scope = new QGroupBox(QStringLiteral("Oscilloscope "), page);
    auto* scopeForm = new QFormLayout(scope);
    m_lstScopeModel = MakeList(
        "lstScopeModel", {"2000", "3000", "3000ab", "4000", "AnalogBoardHS", "AnalogBoard", "5000", "6000"},
        false, scope);
    scopeForm->addRow(QStringLiteral("Model"), m_lstScopeModel);
    m_lstCaptureChannels =
        MakeList("lstCaptureChannels", {"Ch A", "Ch A, B", "Ch A, B, C", "Ch A, B, C, D"}, false, scope);
    scopeForm->addRow(QStringLiteral("Channels"), m_lstCaptureChannels);
    // The capture length list is editable, so a typed count such as "16 M" is accepted as well as
    // the preset choices.
    m_lstCaptureLength = MakeList("lstCaptureLength", CaptureLengthChoices(), true, scope);
    // The tooltip takes its bounds from the class constants, so it reads "100 to 1000000000" and
    // follows any change to kMinCaptureLength or kMaxCaptureLength.
    m_lstCaptureLength->setToolTip(
        QStringLiteral("Samples per channel, %1 to %2; K, M and G multiply by 1000, "
                       "1000000 and 1000000000")
            .arg(kMinCaptureLength)
            .arg(kMaxCaptureLength));
    scopeForm->addRow(QStringLiteral("Capture Length (samples)"), m_lstCaptureLength);
    m_chkStreaming = new QCheckBox(QStringLiteral("Streaming (channels A and B)"), scope);
    m_chkStreaming->setObjectName("chkStreaming");
    scopeForm->addRow(m_chkStreaming);
    m_optSampleRateRate = new QRadioButton(QStringLiteral("Samples Per Second"), scope);
    m_optSampleRateRate->setObjectName("optSampleRateRate");
    // Both radio buttons share the group box as parent, so Qt makes them exclusive; the rate
    // option starts checked and the period option starts unchecked.
    m_optSampleRateRate->setChecked(true);
    m_optSampleRatePeriod = new QRadioButton(QStringLiteral("Microsecond Per Sample"), scope);
    m_optSampleRatePeriod->setObjectName("optSampleRatePeriod");
    m_lstSampleRateHz = MakeList("lstSampleRateHz",
                                 {"100 K", "250 K", "500 K", "1 M", "2 M", "5 M", "10 M", "20 M", "50 M",
                                  "80 M", "100 M", "125 M", "250 M", "500 M", "1 G"},
                                 true, scope);
    m_lstSampleRate = MakeList("lstSampleRate", {"0.008", "0.010", "0.1", "0.2", "1", "3"}, true, scope);
    // Each radio button gets the list it selects on the same row: samples per second with
    // lstSampleRateHz, microseconds per sample with lstSampleRate.
    scopeForm->addRow(m_optSampleRateRate, m_lstSampleRateHz);
    scopeForm->addRow(m_optSampleRatePeriod, m_lstSampleRate);
    m_lblTotalTime = Label("lblTotalTime", QString(), scope);
    scopeForm->addRow(QStringLiteral("Capture Time"), m_lblTotalTime);
    m_lblScopeMaxSamples = Label("lblScopeMaxSamples", QString(), scope);
    scopeForm->addRow(m_lblScopeMaxSamples);
    m_lblScopeMessage = Label("lblScopeMessage", QString(), scope);
    m_lblScopeMessage->setStyleSheet(QStringLiteral("QLabel { color: red; }"));
    // The scope message label is red and starts hidden. It is shown only to report a refused
    // number in this group.
    m_lblScopeMessage->hide();
    scopeForm->addRow(m_lblScopeMessage);
    return scope;
}

QGroupBox* cqlmzyvCaptureControls::BuildTriggerGroup(QWidget* page) {
    auto* trigger = new QGroupBox(QStringLiteral("Trigger "), page);
    auto* triggerForm = new QFormLayout(trigger);
    // The source list starts empty; FillTriggerSourceList fills it, with each entry's index as its
    // data.
    m_lstTriggerSource = MakeList("lstTriggerSource", {}, false, trigger);
    triggerForm->addRow(Label("lblTrigSource", QStringLiteral("Source"), trigger), m_lstTriggerSource);
    m_lstTriggerVoltage = MakeList("lstTriggerVoltage",
                                   {"4.0", "3.5", "3.0", "2.5", "2.0", "1.5", "1.0", "0.5"}, true, trigger);
    // The editable trigger lists start with a typed text of their own, 3.5 V for the level and 0.2
    // V for the hysteresis, rather than their first preset choice.
    m_lstTriggerVoltage->setEditText(QStringLiteral("3.5"));
    triggerForm->addRow(Label("lblTrigVolts", QStringLiteral("Level (V)"), trigger), m_lstTriggerVoltage);
    m_lstHystersis = MakeList("lstHystersis", {"0.05", "0.1", "0.2", "0.3", "0.5"}, true, trigger);
    m_lstHystersis->setEditText(QStringLiteral("0.2"));
    triggerForm->addRow(Label("lblTrigHysteresis", QStringLiteral("Hysteresis (V)"), trigger),
                        m_lstHystersis);
    m_lstTrigDirection = MakeList("lstTrigDirection", {"Rising", "Falling"}, false, trigger);
    triggerForm->addRow(Label("lblTrigDir", QStringLiteral("Direction"), trigger), m_lstTrigDirection);
    m_lstTriggerPercentage = MakeList("lstTriggerPercentage",
                                      {"10", "20", "30", "40", "50", "60", "70", "80", "90"}, true, trigger);
    m_lstTriggerPercentage->setToolTip(
        QStringLiteral("Part of the capture before the trigger, 0 to below 100 %"));
    triggerForm->addRow(Label("lblTrigPreTrigger", QStringLiteral("Pre-Trigger (%)"), trigger),
                        m_lstTriggerPercentage);
    m_lstTriggerTimeout =
        MakeList("lstTriggerTimeout", {"500", "1000", "5000", "10000", "Infinite"}, true, trigger);
    triggerForm->addRow(Label("lblTrigTimeOut", QStringLiteral("Time-Out (ms)"), trigger),
                        m_lstTriggerTimeout);
    m_lstSpecialTriggerType = MakeList("lstSpecialTriggerType", {"None", "CAN Error Frame"}, false, trigger);
    triggerForm->addRow(Label("lblTrigSpecialTrigger", QStringLiteral("Special Trigger"), trigger),
                        m_lstSpecialTriggerType);
    // The bit rate edit starts at "500", read in KHz according to its label. It stays out of
    // m_triggerControls together with its label.
    m_txtTriggerBitRate = new QLineEdit(QStringLiteral("500"), trigger);
    m_txtTriggerBitRate->setObjectName("txtTriggerBitRate");
    m_lblSpecialTriggerBitRate = Label("lblSpecialTriggerBitRate", QStringLiteral("Bit Rate (KHz)"), trigger);
    triggerForm->addRow(m_lblSpecialTriggerBitRate, m_txtTriggerBitRate);
    m_lblTriggerMessage = Label("lblTriggerMessage", QString(), trigger);
    m_lblTriggerMessage->setStyleSheet(QStringLiteral("QLabel { color: red; }"));
    m_lblTriggerMessage->hide();
    triggerForm->addRow(m_lblTriggerMessage);
    // The trigger labels are found by the object names that Label gave them. If a name here does
    // not match one given above, findChild returns null and the vector stores a null pointer.
    for (const char* name : {"lblTrigSource", "lblTrigVolts", "lblTrigTimeOut", "lblTrigHysteresis",
                             "lblTrigDir", "lblTrigSpecialTrigger", "lblTrigPreTrigger"})
        m_triggerControls.push_back(trigger->findChild<QWidget*>(QLatin1String(name)));
    // The lists follow the labels; the source list, the bit rate edit and its label are left out,
    // so code that works on m_triggerControls as a group leaves the source selection alone.
    m_triggerControls.insert(m_triggerControls.end(),
                             {m_lstTriggerVoltage, m_lstTriggerTimeout, m_lstTrigDirection, m_lstHystersis,
                              m_lstSpecialTriggerType, m_lstTriggerPercentage});
    return trigger;
}

// Probe, range and coupling of each channel.
QWidget* cqlmzyvCaptureControls::BuildChannelGroups(QWidget* page) {
    // Indexes 0 to 3 of "ABCD" give each channel its letter, which is used for the group title and
    // for the lists' object names, such as lstProbeCHB for channel B.
    const char* letters = "ABCD";
    auto* channels = new QWidget(page);
    auto* channelRow = new QHBoxLayout(channels);
    channelRow->setContentsMargins(0, 0, 0, 0);
    for (int k = 0; k < 4; ++k) {
        const QString letter = QString(QLatin1Char(letters[k]));
        auto* g = new QGroupBox(QStringLiteral("Channel %1 ").arg(letter), channels);
        g->setObjectName(QStringLiteral("groupChannel%1").arg(letter));
        auto* form = new QFormLayout(g);
        // The lists are created with an empty name and renamed right after, because each channel
        // needs its own name built with QString.
        m_lstProbe[k] = MakeList("", {"1X", "10X", "100X"}, false, g);
        m_lstProbe[k]->setObjectName(QStringLiteral("lstProbeCH%1").arg(letter));
        m_lstRange[k] = MakeList("", {}, false, g);
        m_lstRange[k]->setObjectName(QStringLiteral("lstRangeCH%1").arg(letter));
        m_lstCoupling[k] = MakeList("", {"DC", "AC"}, false, g);
        m_lstCoupling[k]->setObjectName(QStringLiteral("lstCouplingCH%1").arg(letter));
        form->addRow(QStringLiteral("Probe"), m_lstProbe[k]);
        form->addRow(QStringLiteral("Range"), m_lstRange[k]);
        form->addRow(QStringLiteral("Coupling"), m_lstCoupling[k]);
        m_groupChannel[k] = g;
        channelRow->addWidget(g);
        // Each list writes its own channel's field.
        connect(m_lstProbe[k], &QComboBox::activated, this, [this, k] {
            cqlmzyvMorvaneApp* app = App();
            if (app == nullptr || m_host.FillingFlag())
                return;
            // The array maps channel index k to that channel's probe field; for example, picking
            // "10X" on channel C stores ProbeFactor(2), which is 10, in ProbeCFactor.
            double* probes[4] = {&app->Scope.ProbeAFactor, &app->Scope.ProbeBFactor, &app->Scope.ProbeCFactor,
                                 &app->Scope.ProbeDFactor};
            *probes[k] = ProbeFactor(k);
            // The setup is refreshed with showPeriod false because the probe factor may change
            // what the page shows.
            RefreshCaptureSetup(false);
        });
        connect(m_lstRange[k], &QComboBox::activated, this, [this, k] {
            cqlmzyvMorvaneApp* app = App();
            // The range lists start empty, so when no entry is chosen (index below 0) no field is
            // written.
            if (app == nullptr || m_host.FillingFlag() || m_lstRange[k]->currentIndex() < 0)
                return;
            int* ranges[4] = {&app->Scope.VoltageRangeA, &app->Scope.VoltageRangeB, &app->Scope.VoltageRangeC,
                              &app->Scope.VoltageRangeD};
            *ranges[k] = m_lstRange[k]->currentData().toInt();
        });
        // The coupling stored is the list position itself, 0 for DC and 1 for AC, in the order of
        // the items added above.
        connect(m_lstCoupling[k], &QComboBox::activated, this, [this, k](int index) {
            cqlmzyvMorvaneApp* app = App();
            if (app == nullptr || m_host.FillingFlag())
                return;
            int* couplings[4] = {&app->Scope.CouplingA, &app->Scope.CouplingB, &app->Scope.CouplingC,
                                 &app->Scope.CouplingD};
            *couplings[k] = index;
        });
    }
    return channels;
}

// What a capture that matches the filter does.
QGroupBox* cqlmzyvCaptureControls::BuildFilterMatchGroup(QWidget* page) {
    auto* match = new QGroupBox(QStringLiteral("Filter Match "), page);
    auto* matchGrid = new QGridLayout(match);
    m_chkWaveFile = new QCheckBox(QStringLiteral("Wave File"), match);
    m_chkWaveFile->setObjectName("chkWaveFile");
    m_txtWaveFile = new QLineEdit(match);
    m_txtWaveFile->setObjectName("txtWaveFile");
    m_cmdOpenWaveFile = new QPushButton(QStringLiteral("Browse..."), match);
    m_cmdOpenWaveFile->setObjectName("cmdOpenWaveFile");
    m_chkAutoSave = new QCheckBox(QStringLiteral("Auto Save"), match);
    m_chkAutoSave->setObjectName("chkAutoSave");
    m_lblAutoSaveFileName = Label("lblAutoSaveFileName", QStringLiteral("File Name"), match);
    m_txtSaveFileName = new QLineEdit(match);
    m_txtSaveFileName->setObjectName("txtSaveFileName");
    m_cmdBrowseSaveFileAuto = new QPushButton(QStringLiteral("Browse..."), match);
    m_cmdBrowseSaveFileAuto->setObjectName("cmdBrowseSaveFileAuto");
    m_chkAutoRearm = new QCheckBox(QStringLiteral("Auto Rearm"), match);
    m_chkAutoRearm->setObjectName("chkAutoRearm");
    // Wave file row 0, auto save check and file name label row 1, file name edit with its browse
    // button row 2, auto rearm row 3. The edits sit in column 1 and the buttons in column 2.
    matchGrid->addWidget(m_chkWaveFile, 0, 0);
    matchGrid->addWidget(m_txtWaveFile, 0, 1);
    matchGrid->addWidget(m_cmdOpenWaveFile, 0, 2);
    matchGrid->addWidget(m_chkAutoSave, 1, 0);
    matchGrid->addWidget(m_lblAutoSaveFileName, 1, 1);
    matchGrid->addWidget(m_txtSaveFileName, 2, 1);
    matchGrid->addWidget(m_cmdBrowseSaveFileAuto, 2, 2);
    matchGrid->addWidget(m_chkAutoRearm, 3, 0);
    return match;
}

void cqlmzyvCaptureControls::ConnectSetupEditors() {
    using C = cqlmzyvCaptureControls;
    OnEdit(m_lstScopeModel, &C::ScopeModelSelected);
    OnEdit(m_lstCaptureChannels, &C::CaptureChannelsSelected);
    OnEdit(m_lstTriggerSource, &C::TriggerSourceSelected);
    OnEdit(m_lstTrigDirection, &C::TriggerDirectionSelected);
    OnEdit(m_lstSpecialTriggerType, &C::SpecialTriggerSelected);
    // Both sample rate options call the same handler, so it must work out which option is now
    // checked rather than rely on the sender.
    OnClick(m_optSampleRateRate, &C::SampleRateOptionClicked);
    OnClick(m_optSampleRatePeriod, &C::SampleRateOptionClicked);
    OnClick(m_chkStreaming, &C::StreamingClicked);
    OnClick(m_chkWaveFile, &C::WaveFileClicked);
    OnEdit(m_txtWaveFile, &C::WaveFilePathChanged);
    OnClick(m_cmdOpenWaveFile, &C::OpenWaveFileClicked);
    OnClick(m_chkAutoSave, &C::AutoSaveClicked);
    OnEdit(m_txtSaveFileName, &C::SaveFileNameChanged);
    OnClick(m_cmdBrowseSaveFileAuto, &C::BrowseSaveFileClicked);
    OnClick(m_chkAutoRearm, &C::AutoRearmClicked);
    // The number fields are bound last, after the list and button handlers, once every editor they
    // use already exists.
    BindNumberFields();
}

// Rebuilds the source list from scratch: clear emits no activated, so TriggerSourceSelected does
// not run.
void cqlmzyvCaptureControls::FillTriggerSourceList() {
    m_lstTriggerSource->clear();
    const char* names[] = {"Ch A", "Ch B", "Ch C", "Ch D", "Ext", "Aux", "None"};
    // Each entry's data is its index, from 0 for "Ch A" to 6 for "None". So entry 4, "Ext",
    // carries 4, and the data always matches the position.
    for (int i = 0; i < 7; ++i)
        m_lstTriggerSource->addItem(QString::fromLatin1(names[i]), i);
}
