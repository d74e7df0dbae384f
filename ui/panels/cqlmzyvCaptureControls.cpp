/*
 * Runs the host window's oscilloscope capture controls: editors that mirror the
 * cqlmzyvPicoScope5000 settings the app holds, opening of the unit, and the arm, poll and load
 * loop of a capture. LoadSettingsIntoControls copies settings into the controls under the host's
 * filling flag. Edits go back through cqlmzyvNumberField objects or through the Selected and
 * Clicked handlers, which take the app by reference. One timer opens the unit: its first tick
 * starts an asynchronous open and later ticks poll it until the button reads Capture. StartCapture
 * configures and arms the unit and starts a second timer, which shows progress and, once data is
 * ready, loads it and then rearms or finishes.
 */
#include "cqlmzyvCaptureControls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <climits>

#include "IMorvaneWindow.h"
#include "cqlmStringArray.h"
#include "cqlmzyvFillingGuard.h"
#include "cqlmzyvMorvaneApp.h"
#include "cqlmzyvNumberField.h"
#include "cqlmzyvQtText.h"
#include "cqlmzyvUiServices.h"

namespace {

using Scope = cqlmzyvPicoScope5000;

constexpr const char16_t* kProblem = u"Problem with PicoScope";
constexpr int kBlinkTicks = 10; // the indicator changes at every 11th poll

// Paces the capture indicator; shared by every window, as the indicator of one.
int g_blinkCounter = 0;

// Read from the steady clock, so elapsed capture time is not affected by changes to the wall
// clock.
int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The capture lengths the list offers, and how a stored length is shown.
struct LengthText {
    int samples;
    const char* text;
};
// CaptureLengthText looks up a stored length here by its exact sample count, and
// CaptureLengthChoices offers these texts in this order.
constexpr LengthText kLengths[] = {
    {100000, "100 K"},    {200000, "200 K"},    {500000, "500 K"},    {1000000, "1 M"},
    {5000000, "5 M"},     {10000000, "10 M"},   {16000000, "16 M"},   {20000000, "20 M"},
    {32000000, "32 M"},   {50000000, "50 M"},   {64000000, "64 M"},   {80000000, "80 M"},
    {100000000, "100 M"}, {128000000, "128 M"}, {200000000, "200 M"}, {500000000, "500 M"},
    {1000000000, "1 G"},
};

QString Number(double value) {
    cqlmString text;
    text = value;
    return ToQString(text);
}

QString Engineering(double value, const char16_t* pattern) {
    cqlmString text;
    text.FormatEngineering(value, cqlmString(pattern), cqlmString(u""), false);
    return ToQString(text);
}

// Whether the widget itself has been switched on, whatever its parents are.
bool OwnEnabled(const QWidget* w) {
    return w != nullptr && !w->testAttribute(Qt::WA_ForceDisabled);
}

void SelectByData(QComboBox* list, int code) {
    // A code that is not in the list leaves the current selection unchanged.
    const int i = list->findData(code);
    if (i >= 0)
        list->setCurrentIndex(i);
}

} // namespace

cqlmzyvCaptureControls::cqlmzyvCaptureControls(IMorvaneWindow& host, QObject* parent)
    : QObject(parent), m_host(host) {
    m_tmrPicoscopeOpen = new QTimer(this);
    m_tmrPicoscopeOpen->setObjectName("tmrPicoscopeOpen");
    m_tmrPicoscopeOpen->setInterval(kOpenIntervalMs);
    connect(m_tmrPicoscopeOpen, &QTimer::timeout, this, [this] { tmrPicoscopeOpenTimer(); });
    m_tmrPlot = new QTimer(this);
    m_tmrPlot->setObjectName("tmrPlot");
    m_tmrPlot->setInterval(kPollIntervalMs);
    connect(m_tmrPlot, &QTimer::timeout, this, [this] { tmrPlotTimer(); });
    BuildCaptureRow();
    BuildSetupPage();
    FillTriggerSourceList();
}

cqlmzyvCaptureControls::~cqlmzyvCaptureControls() {
    // Widgets the window never took are ours.
    if (m_pnlScope && m_pnlScope->parent() == nullptr)
        delete m_pnlScope.data();
    if (m_setupPage && m_setupPage->parent() == nullptr)
        delete m_setupPage.data();
}

cqlmzyvMorvaneApp* cqlmzyvCaptureControls::App() const {
    return m_host.App();
}

bool cqlmzyvCaptureControls::LoadScopeDriver() {
    cqlmzyvMorvaneApp* app = App();
    return app != nullptr && app->LoadScopeDriver();
}

// ---------------------------------------------------------------- filling from the settings

QStringList cqlmzyvCaptureControls::CaptureLengthChoices() {
    QStringList texts;
    for (const LengthText& l : kLengths)
        texts << QString::fromLatin1(l.text);
    return texts;
}

void cqlmzyvCaptureControls::ShowScopeModel() {
    if (cqlmzyvMorvaneApp* app = App()) {
        const cqlmzyvFillingGuard guard(m_host.FillingFlag());
        // The guard raises the host's filling flag while the index is set; number fields check
        // that flag before they store a value.
        m_lstScopeModel->setCurrentIndex(app->Scope.ScopeModelType);
    }
}

void cqlmzyvCaptureControls::LoadSettingsIntoControls() {
    cqlmzyvMorvaneApp* app = App();
    if (app == nullptr)
        return;
    // Every control below is set under the filling flag, so the number fields' writable test fails
    // and no shown value is stored back while settings load.
    const cqlmzyvFillingGuard guard(m_host.FillingFlag());
    const Scope& s = app->Scope;
    m_lstCaptureType->setCurrentIndex(s.CaptureRepeatMode);
    // A source code that is not in the list selects item 0 instead of leaving no selection.
    m_lstTriggerSource->setCurrentIndex(std::max(0, m_lstTriggerSource->findData(s.TriggerSource)));
    m_lstSpecialTriggerType->setCurrentIndex(s.TriggerSpecialType);
    m_lstTrigDirection->setCurrentIndex(s.TriggerDirection);
    for (cqlmzyvNumberField* f : m_numberFields)
        f->Show();
    m_lblScopeMessage->hide();
    m_lblTriggerMessage->hide();

    m_chkWaveFile->setChecked(app->WaveFilePlayOnMatch);
    m_txtWaveFile->setText(ToQString(app->WaveFilePath));
    m_chkAutoSave->setChecked(app->AutoSave);
    m_chkAutoRearm->setChecked(app->AutoRearm);
    m_txtSaveFileName->setText(ToQString(app->AutoSavePath));

    const double probes[4] = {s.ProbeAFactor, s.ProbeBFactor, s.ProbeCFactor, s.ProbeDFactor};
    for (int k = 0; k < 4; ++k) {
        // Truncated to a whole factor; one the list does not offer shows the first item.
        const double p = probes[k];
        // Example: 10.5 selects item 1 (10x) and 100 selects item 2, while 50 or 1 selects item 0.
        const int index = p >= 10 && p < 11 ? 1 : p >= 100 && p < 101 ? 2 : 0;
        m_lstProbe[k]->setCurrentIndex(index);
    }
    m_lstCaptureChannels->setCurrentIndex(s.CaptureType);
    const int couplings[4] = {s.CouplingA, s.CouplingB, s.CouplingC, s.CouplingD};
    for (int k = 0; k < 4; ++k)
        m_lstCoupling[k]->setCurrentIndex(couplings[k]);

    // The probe lists are set before this refresh because the range lists it rebuilds depend on
    // each channel's probe factor; the stored ranges are selected only afterwards.
    RefreshCaptureSetup(true);
    m_optSampleRatePeriod->setChecked(!s.SampleRateFrequencySpec);
    m_optSampleRateRate->setChecked(s.SampleRateFrequencySpec);
    const int ranges[4] = {s.VoltageRangeA, s.VoltageRangeB, s.VoltageRangeC, s.VoltageRangeD};
    for (int k = 0; k < 4; ++k)
        SelectByData(m_lstRange[k], ranges[k]);
    m_chkStreaming->setChecked(s.IsStreaming());
    // Runs after the period and rate radios and the check boxes are set, because it reads them.
    EnableCaptureControls();
    m_lstScopeModel->setCurrentIndex(s.ScopeModelType);
}

// ---------------------------------------------------------------- number editors

QString cqlmzyvCaptureControls::CaptureLengthText(int samples) {
    for (const LengthText& l : kLengths)
        if (l.samples == samples)
            return QString::fromLatin1(l.text);
    // A length that is not in the table shows as plain digits, for example 3000000.
    return QString::number(samples);
}

void cqlmzyvCaptureControls::AddNumberField(NumberField field) {
    cqlmzyvNumberField::Setup setup;
    setup.list = qobject_cast<QComboBox*>(field.editor);
    // The editor is either a combo box, whose line edit is used, or a bare line edit; the other
    // pointer stays null.
    setup.edit = setup.list != nullptr ? setup.list->lineEdit() : qobject_cast<QLineEdit*>(field.editor);
    setup.range = field.range;
    setup.message = field.message;
    // Storing is allowed only when there is an app and no fill is running, so Show calls, which
    // raise the flag, never write back.
    setup.writable = [this] { return App() != nullptr && !m_host.FillingFlag(); };
    setup.store = [this, store = std::move(field.store)](double value) { store(*App(), value); };
    setup.show = [this, show = std::move(field.show)] {
        if (const cqlmzyvMorvaneApp* app = App()) {
            const cqlmzyvFillingGuard guard(m_host.FillingFlag());
            show(app->Scope);
        }
    };
    // A field with no tooltip gets the part of its refusal text after the first ": ", so the
    // allowed range can be read before any entry is refused.
    if (field.editor->toolTip().isEmpty())
        field.editor->setToolTip(cqlmzyvNumberText::Refusal(field.range).section(QStringLiteral(": "), 1));
    m_numberFields.push_back(new cqlmzyvNumberField(std::move(setup), this));
}

void cqlmzyvCaptureControls::BindNumberFields() {
    using Range = cqlmzyvNumberText::Range;
    using A = cqlmzyvMorvaneApp;
    // Trigger levels within what the largest input range shows through a 100x probe.
    constexpr double kMaxVolts = 5000;
    constexpr double kMaxPeriodUs = 1e7;
    constexpr double kMaxRate = 1e10;
    constexpr double kMaxBitRateK = 1e6;
    QLabel* trigger = m_lblTriggerMessage;
    QLabel* scope = m_lblScopeMessage;
    AddNumberField({m_lstTriggerVoltage,
                    Range{.name = "level", .min = -kMaxVolts, .max = kMaxVolts, .unit = "V"}, trigger,
                    [](A& a, double v) { a.Scope.TriggerVoltage = v; },
                    [this](const Scope& s) { m_lstTriggerVoltage->setEditText(Number(s.TriggerVoltage)); }});
    AddNumberField({m_lstHystersis, Range{.name = "hysteresis", .min = 0, .max = kMaxVolts, .unit = "V"},
                    trigger, [](A& a, double v) { a.Scope.TriggerHystersis = v; },
                    [this](const Scope& s) { m_lstHystersis->setEditText(Number(s.TriggerHystersis)); }});
    AddNumberField(
        {m_lstTriggerPercentage,
         Range{.name = "pre-trigger", .min = 0, .max = 100, .unit = "%", .belowMax = true}, trigger,
         [](A& a, double v) { a.Scope.TriggerPercentage = v; },
         [this](const Scope& s) { m_lstTriggerPercentage->setEditText(Number(s.TriggerPercentage)); }});
    AddNumberField({m_lstTriggerTimeout,
                    Range{.name = "time-out",
                          .min = 0,
                          .max = INT_MAX,
                          .unit = "ms",
                          .whole = true,
                          .zeroText = "Infinite"},
                    trigger, [](A& a, double v) { a.Scope.TriggerTimeOutMs = static_cast<int>(v); },
                    [this](const Scope& s) {
                        // A time-out of 0 shows as Infinite instead of a number.
                        m_lstTriggerTimeout->setEditText(s.TriggerTimeOutMs == 0
                                                             ? QStringLiteral("Infinite")
                                                             : QString::number(s.TriggerTimeOutMs));
                    }});
    AddNumberField(
        {m_txtTriggerBitRate, Range{.name = "bit rate", .min = 0, .max = kMaxBitRateK, .unit = "kbit/s"},
         trigger, [](A& a, double v) { a.Scope.SpecialTriggerBitRate = v; },
         [this](const Scope& s) { m_txtTriggerBitRate->setText(Number(s.SpecialTriggerBitRate)); }});
    AddNumberField({m_lstSampleRate,
                    Range{.name = "sample period", .min = 0, .max = kMaxPeriodUs, .unit = "microseconds"},
                    scope,
                    [this](A& a, double v) {
                        a.Scope.SampleRateMicroSecondsPerSample = v;
                        // Storing the period refreshes the total time, the capture-type texts and
                        // the other of the two sample views.
                        RefreshCaptureSetup(false);
                    },
                    [this](const Scope& s) {
                        m_lstSampleRate->setEditText(Number(s.SampleRateMicroSecondsPerSample));
                    }});
    AddNumberField({m_lstSampleRateHz,
                    Range{.name = "sample rate",
                          .min = 0,
                          .max = kMaxRate,
                          .unit = "samples/s",
                          .letters = cqlmzyvNumberText::KiloMegaGiga},
                    scope,
                    [this](A& a, double v) {
                        // Converts samples per second to microseconds per sample: 2,000,000 gives
                        // 0.5. A rate of 0 is stored as 0 instead of being divided by.
                        a.Scope.SampleRateMicroSecondsPerSample = v == 0 ? 0 : 1e6 / v;
                        RefreshCaptureSetup(false);
                    },
                    [this](const Scope& s) {
                        // A period of 0 has no rate, so 0 is shown here; ShowSamplePeriod would
                        // leave the old text.
                        if (s.SampleRateMicroSecondsPerSample == 0)
                            m_lstSampleRateHz->setEditText(QStringLiteral("0"));
                        else
                            ShowSamplePeriod();
                    }});
    AddNumberField({m_lstCaptureLength,
                    Range{.name = "capture length",
                          .min = 1, // StartCapture says what a unit cannot take
                          .max = double(kMaxCaptureLength),
                          .unit = "samples",
                          .letters = cqlmzyvNumberText::KiloMegaGiga,
                          .whole = true},
                    scope,
                    [this](A& a, double v) {
                        a.Scope.CaptureLengthSamples = static_cast<int>(v);
                        RefreshCaptureSetup(false);
                    },
                    [this](const Scope& s) {
                        m_lstCaptureLength->setEditText(CaptureLengthText(s.CaptureLengthSamples));
                    }});
}

// ---------------------------------------------------------------- derived displays

int cqlmzyvCaptureControls::ProbeFactor(int channel) const {
    // A channel outside 0 to 3 counts as a 1x probe.
    if (channel < 0 || channel > 3)
        return 1;
    switch (m_lstProbe[channel]->currentIndex()) {
    case 1:
        return 10;
    case 2:
        return 100;
    default:
        return 1;
    }
}

int64_t cqlmzyvCaptureControls::ParseCaptureLength() const {
    double n = 0;
    // Reads the text as currently shown, which may still be in the middle of typing, not the
    // stored length; text that does not parse gives 0.
    if (!cqlmzyvNumberText::Parse(m_lstCaptureLength->currentText(), cqlmzyvNumberText::KiloMegaGiga, n))
        return 0;
    // The clamp keeps the conversion to int64_t within range for very large or very negative
    // entries.
    return static_cast<int64_t>(std::clamp(n, -9e18, 9e18));
}

void cqlmzyvCaptureControls::RefreshCaptureSetup(bool showPeriod) {
    cqlmzyvMorvaneApp* app = App();
    if (app == nullptr)
        return;
    const cqlmzyvFillingGuard guard(m_host.FillingFlag());
    const double period = app->Scope.SampleRateMicroSecondsPerSample;
    QString time = QStringLiteral("Invalid");
    if (period != 0) {
        cqlmString duration;
        // Samples × microseconds per sample × 1e-6 gives seconds: 5 M samples at 0.5 µs is 2.5 s.
        duration.FormatDuration(double(ParseCaptureLength()) * 1e-6 * period);
        time = ToQString(duration);
    }
    m_lblTotalTime->setText(time);
    const char* modes[3] = {"Single (", "Multiple (", "Filter Match ("};
    // The first three capture-type items carry the total time in their text.
    for (int i = 0; i < 3; ++i)
        m_lstCaptureType->setItemText(i, QString::fromLatin1(modes[i]) + time + QStringLiteral(")"));

    for (int k = 0; k < 4; ++k) {
        cqlmStringArray texts;
        // Each channel's range list is rebuilt for its probe factor, and each range's tag is kept
        // as the item data that SelectByData matches.
        Scope::FillRangeList(ProbeFactor(k), texts);
        QComboBox* list = m_lstRange[k];
        const int selected = list->currentIndex();
        list->clear();
        for (int i = 0; i < texts.Count(); ++i)
            list->addItem(ToQString(*texts.Get(i)), texts.Get(i)->Tag());
        // The old index is kept when the new list is long enough; otherwise nothing is selected.
        list->setCurrentIndex(selected < list->count() ? selected : -1);
    }

    // With the period option chosen the user edits the period, so only the rate view is refreshed,
    // and the reverse happens with the rate option; showPeriod refreshes both.
    if (showPeriod || !m_optSampleRatePeriod->isChecked())
        m_lstSampleRate->setEditText(Number(period));
    if (showPeriod || m_optSampleRatePeriod->isChecked())
        ShowSamplePeriod();
}

void cqlmzyvCaptureControls::ShowSamplePeriod() {
    cqlmzyvMorvaneApp* app = App();
    if (app == nullptr)
        return;
    const double period = app->Scope.SampleRateMicroSecondsPerSample;
    // Shows the rate, not the period: 0.5 µs per sample gives 2,000,000 samples/s, formatted with
    // the pattern 0.00; a period of 0 leaves the text unchanged.
    if (period != 0)
        m_lstSampleRateHz->setEditText(Engineering(1 / period * 1e6, u"0.00"));
}

void cqlmzyvCaptureControls::EnableCaptureControls() {
    const bool rate = m_optSampleRateRate->isChecked();
    m_lstSampleRateHz->setEnabled(rate);
    m_lstSampleRate->setEnabled(!rate);
    const int n = m_lstCaptureChannels->currentIndex();
    // Group 0 is never switched here; channel-count index n enables groups 1 to n, so index 1
    // enables only group 1 beyond the first.
    for (int k = 1; k < 4; ++k)
        m_groupChannel[k]->setEnabled(n >= k);

    const bool special = m_lstSpecialTriggerType->currentIndex() == 1;
    // With no trigger source selected, the trigger controls follow whether special type 1 is
    // chosen; with a source selected, code 6 switches them off and any other code switches them
    // on.
    bool triggerOn = special;
    if (m_lstTriggerSource->currentIndex() >= 0) {
        const bool none = m_lstTriggerSource->currentData().toInt() == 6;
        m_lblSpecialTriggerBitRate->setEnabled(!none && special);
        m_txtTriggerBitRate->setEnabled(!none && special);
        triggerOn = !none;
    }
    for (QWidget* w : m_triggerControls)
        w->setEnabled(triggerOn);

    const bool wave = m_chkWaveFile->isChecked();
    m_txtWaveFile->setEnabled(wave);
    m_cmdOpenWaveFile->setEnabled(wave);
    const bool save = m_chkAutoSave->isChecked();
    m_txtSaveFileName->setEnabled(save);
    m_cmdBrowseSaveFileAuto->setEnabled(save);
    m_lblAutoSaveFileName->setEnabled(save);
}

// ---------------------------------------------------------------- capture

int cqlmzyvCaptureControls::CaptureMode() const {
    return m_lstCaptureType->currentIndex();
}

// Reads the button's own enabled flag, so a disabled parent page does not make it report false.
bool cqlmzyvCaptureControls::CaptureButtonEnabled() const {
    return OwnEnabled(m_cmdCaptureWaveForm);
}

bool cqlmzyvCaptureControls::StopButtonEnabled() const {
    return OwnEnabled(m_cmdStopCapture);
}

void cqlmzyvCaptureControls::Problem(const cqlmString& text) {
    m_host.ShowMessagePanel(cqlmString(kProblem), text);
    // The message panel lies on the waveform page; the capture row is seen from every page.
    m_lblCaptureProblem->setText(QString::fromUtf16(kProblem) + QStringLiteral(" - ") + ToQString(text));
    m_lblCaptureProblem->show();
}

int64_t cqlmzyvCaptureControls::MaxCaptureLength() const {
    const cqlmzyvMorvaneApp* app = App();
    // Until the unit has finished opening and reported a positive maximum, only kMaxCaptureLength
    // applies.
    if (app != nullptr && app->Scope.IsOpenComplete() && app->Scope.MaxSamples > 0)
        return std::min<int64_t>(kMaxCaptureLength, app->Scope.MaxSamples);
    return kMaxCaptureLength;
}

void cqlmzyvCaptureControls::FormShow() {
    if (App() == nullptr)
        return;
    // Without a driver the whole capture row is hidden; with one, the open timer's first tick
    // starts opening the unit.
    if (LoadScopeDriver()) {
        m_tmrPicoscopeOpen->start();
        m_cmdCaptureWaveForm->setText(QStringLiteral("Scanning"));
    } else if (m_pnlScope) {
        m_pnlScope->hide();
    }
}

void cqlmzyvCaptureControls::cmdCaptureWaveFormClick() {
    if (App() == nullptr)
        return;
    // Requested for every channel before the editors commit, whether or not the capture then
    // starts.
    for (int k = 0; k < 4; ++k)
        m_host.RequestYReRange(k);
    // A value typed but not finished is taken first; one refused arms nothing.
    for (cqlmzyvNumberField* f : m_numberFields)
        if (!f->Commit())
            return;
    StartCapture();
}

bool cqlmzyvCaptureControls::PressCaptureButton() {
    // Refuses while the capture row is hidden or the button is switched off, so this path cannot
    // arm a capture the button itself could not.
    if (App() == nullptr || !m_pnlScope || m_pnlScope->isHidden() || !CaptureButtonEnabled())
        return false;
    cmdCaptureWaveFormClick();
    return true;
}

void cqlmzyvCaptureControls::cmdStopCaptureClick() {
    if (App() == nullptr)
        return;
    // Only raises the host's flag; the plot timer acts on it at its next tick.
    m_host.StopRequest() = true;
}

void cqlmzyvCaptureControls::cmdTriggerClick() {
    if (cqlmzyvMorvaneApp* app = App())
        app->Scope.ForceTrigger();
}

bool cqlmzyvCaptureControls::StartCapture() {
    cqlmzyvMorvaneApp* app = App();
    if (app == nullptr)
        return false;
    m_host.HideExamplesPanel();
    m_lblCaptureProblem->hide();
    // The button text doubles as state: Rescan means the unit must be opened again before any
    // capture.
    if (m_cmdCaptureWaveForm->text() == QLatin1String("Rescan")) {
        m_cmdCaptureWaveForm->setEnabled(false);
        m_cmdCaptureWaveForm->setText(QStringLiteral("Scanning"));
        // Cleared so that the open timer's next tick starts a fresh asynchronous open.
        m_openStarted = false;
        if (LoadScopeDriver()) {
            m_tmrPicoscopeOpen->start();
            return true;
        }
        // Nothing can be captured without the driver: no capture row, as at start-up.
        Problem(cqlmString(u"The oscilloscope driver could not be loaded."));
        m_cmdCaptureWaveForm->setText(QStringLiteral("Rescan"));
        m_cmdCaptureWaveForm->setEnabled(true);
        if (m_pnlScope)
            m_pnlScope->hide();
        return false;
    }

    // The values the editors keep and show; a text still being typed is not one of them.
    Scope& scope = app->Scope;
    const int64_t count = scope.CaptureLengthSamples;
    const double triggerVolts = scope.TriggerVoltage;
    const double hysteresis = scope.TriggerHystersis;
    const bool rising = m_lstTrigDirection->currentIndex() == 0;
    const double period = scope.SampleRateMicroSecondsPerSample;
    const double bitRate = scope.SpecialTriggerBitRate; // kbit/s
    // A pulse longer than six bit times.
    const double pulseWidth = bitRate > 0 ? 1 / (bitRate * 1000) * 6 * 1e6 : bitRate;
    const int probeA = ProbeFactor(0);
    const int probeB = ProbeFactor(1);
    // Stamped before the length checks; tmrPlotTimer measures auto-trigger progress from it.
    m_captureStartMs = NowMs();

    const int64_t maximum = MaxCaptureLength();
    // The limits are checked before the unit is configured, so a refused length never reaches the
    // unit.
    if (count < kMinCaptureLength) {
        cqlmString text(u"Please enter a sample length ");
        text += static_cast<int>(kMinCaptureLength);
        text += u" or greater.";
        Problem(text);
        return false;
    }
    if (count > maximum) {
        cqlmString text(u"Please enter a sample length ");
        text += static_cast<int>(maximum);
        text += u" or smaller.";
        Problem(text);
        return false;
    }
    scope.SetStreaming(m_chkStreaming->isChecked());
    if (!scope.Configure(static_cast<int>(count), triggerVolts, hysteresis, rising, period, probeA, probeB,
                         pulseWidth)) {
        Problem(scope.ErrorText);
        return false;
    }
    bool disconnected = false;
    if (!scope.StartCapture(disconnected)) {
        // A lost unit turns the button into Rescan, so the next click reopens the unit instead of
        // arming it.
        if (disconnected) {
            m_cmdCaptureWaveForm->setText(QStringLiteral("Rescan"));
            m_cmdCaptureWaveForm->setEnabled(true);
        }
        Problem(scope.ErrorText);
        return false;
    }
    app->isrunning = true;
    // -1 matches no percentage, so the first tick always sets the progress bar.
    m_lastProgress = -1;
    m_tmrPlot->start();
    m_lblCapturing->setText(QStringLiteral("Waiting for Trigger and Capture"));
    m_lblCapturing->show();
    m_host.SetFileNameLabel(cqlmString());
    app->LastOpenedName.Truncate(0);
    m_cmdCaptureWaveForm->setEnabled(false);
    m_cmdStopCapture->setEnabled(true);
    m_cmdTrigger->setEnabled(true);
    m_chkStreaming->setEnabled(false);
    // Cleared only once the capture is armed, so an earlier stop request does not end this one.
    m_host.StopRequest() = false;
    return true;
}

void cqlmzyvCaptureControls::Finish() {
    cqlmzyvMorvaneApp* app = App();
    if (app != nullptr) {
        app->isrunning = false;
        // A finished stream is stopped, so that the next capture finds the unit idle.
        if (app->Scope.IsStreaming())
            app->Scope.Stop();
    }
    m_tmrPlot->stop();
    m_lblCapturing->hide();
    m_cmdCaptureWaveForm->setEnabled(true);
    m_cmdStopCapture->setEnabled(false);
    m_cmdTrigger->setEnabled(false);
    m_shapeCapturing->hide();
    m_chkStreaming->setEnabled(true);
}

void cqlmzyvCaptureControls::tmrPlotTimer() {
    cqlmzyvMorvaneApp* app = App();
    if (app == nullptr) {
        m_tmrPlot->stop();
        return;
    }
    if (m_host.Busy())
        return; // a capture that is ready is loaded at a tick after the window's long work
    Scope& scope = app->Scope;
    const int64_t elapsed = NowMs() - m_captureStartMs;
    if (scope.AutoTriggerMs > 0) {
        // Example: 1500 ms into an auto-trigger time of 3000 ms gives 50; the value is capped at
        // 100 and the bar is set only when it changes.
        const int progress =
            static_cast<int>(std::clamp<int64_t>(elapsed * 100 / scope.AutoTriggerMs, 0, 100));
        if (progress != m_lastProgress) {
            m_lastProgress = progress;
            m_progressCapturing->setValue(progress);
        }
    }
    m_lblCapturing->show();
    if (++g_blinkCounter > kBlinkTicks) {
        g_blinkCounter = 0;
        m_shapeCapturing->show();
        m_dottedPen = !m_dottedPen;
        // Alternates the frame's border between dotted and dashed at each blink.
        m_shapeCapturing->setStyleSheet(m_dottedPen ? QStringLiteral("QFrame { border: 2px dotted blue; }")
                                                    : QStringLiteral("QFrame { border: 2px dashed blue; }"));
    }

    // A ready capture is checked first, so one that completes at the same tick as a stop request
    // is still loaded before Finish.
    if (scope.IsDataReady()) {
        app->hascaptureddata = true;
        m_lblCapturing->setText(QStringLiteral("Processing"));
        m_lblCapturing->repaint();
        m_host.LoadAndProcessWaveform(cqlmString(), 0, true, false);
        // The host may have no app after loading; the controls are then left as they are.
        if (m_host.App() == nullptr)
            return;
        const int mode = CaptureMode();
        // Only Multiple and Filter Match repeat, and only without a stop request; a stream keeps
        // running without being armed again, a block capture is rearmed, and a rearm that fails
        // ends the run.
        if ((mode != 1 && mode != 2) || m_host.StopRequest()) {
            Finish();
        } else if (!scope.IsStreaming() && !StartCapture()) {
            Finish();
        }
        return;
    }
    if (scope.HasCaptureFailed()) {
        // The capture ended without samples: nothing more will come.
        Problem(scope.ErrorText);
        Finish();
        return;
    }
    // Reached only while no data is ready and the capture has not failed.
    if (m_host.StopRequest()) {
        scope.Stop();
        Finish();
    }
}

// ---------------------------------------------------------------- opening the unit

void cqlmzyvCaptureControls::tmrPicoscopeOpenTimer() {
    cqlmzyvMorvaneApp* app = App();
    if (app == nullptr) {
        m_tmrPicoscopeOpen->stop();
        return;
    }
    Scope& scope = app->Scope;
    // The first tick only starts the open; a failure to start is reported, and later ticks still
    // poll the progress.
    if (!m_openStarted) {
        m_openStarted = true;
        if (!scope.OpenUnitAsync())
            Problem(scope.ErrorText);
        return;
    }
    bool complete = false;
    // A failed open stops the polling and offers Rescan, which opens the unit again through
    // StartCapture.
    if (!scope.OpenUnitProgress(complete)) {
        m_tmrPicoscopeOpen->stop();
        m_cmdCaptureWaveForm->setText(QStringLiteral("Rescan"));
        m_cmdCaptureWaveForm->setEnabled(true);
        return;
    }
    if (!complete)
        return;
    // MaxSampleRateKSps counts thousands of samples per second, hence the × 1000.
    m_lblScopeMaxSamples->setText(QStringLiteral("Max Samples (shared by all channels) : ") +
                                  Engineering(scope.MaxSamples, u"0.0") + QStringLiteral("  - Max Rate: ") +
                                  Engineering(double(scope.MaxSampleRateKSps) * 1000, u"0.0"));
    m_cmdCaptureWaveForm->setEnabled(true);
    m_tmrPicoscopeOpen->stop();
    m_cmdCaptureWaveForm->setText(QStringLiteral("Capture"));
}

// ---------------------------------------------------------------- editors

void cqlmzyvCaptureControls::ScopeModelSelected(cqlmzyvMorvaneApp& app) {
    // Each handler from here on writes one control's current state into the app's settings; those
    // that change which controls apply call EnableCaptureControls afterwards.
    app.Scope.ScopeModelType = m_lstScopeModel->currentIndex();
}

void cqlmzyvCaptureControls::CaptureChannelsSelected(cqlmzyvMorvaneApp& app) {
    app.Scope.CaptureType = m_lstCaptureChannels->currentIndex();
    EnableCaptureControls();
}

void cqlmzyvCaptureControls::CaptureTypeSelected(cqlmzyvMorvaneApp& app) {
    app.Scope.CaptureRepeatMode = m_lstCaptureType->currentIndex();
}

void cqlmzyvCaptureControls::TriggerSourceSelected(cqlmzyvMorvaneApp& app) {
    if (m_lstTriggerSource->currentIndex() < 0)
        return;
    app.Scope.TriggerSource = m_lstTriggerSource->currentData().toInt();
    EnableCaptureControls();
}

void cqlmzyvCaptureControls::TriggerDirectionSelected(cqlmzyvMorvaneApp& app) {
    app.Scope.TriggerDirection = m_lstTrigDirection->currentIndex();
}

void cqlmzyvCaptureControls::SpecialTriggerSelected(cqlmzyvMorvaneApp& app) {
    app.Scope.TriggerSpecialType = m_lstSpecialTriggerType->currentIndex();
    EnableCaptureControls();
}

void cqlmzyvCaptureControls::SampleRateOptionClicked(cqlmzyvMorvaneApp& app) {
    app.Scope.SampleRateFrequencySpec = m_optSampleRateRate->isChecked();
    EnableCaptureControls();
}

void cqlmzyvCaptureControls::StreamingClicked(cqlmzyvMorvaneApp& app) {
    // While a capture runs the setting is left unchanged; StartCapture also disables the check box
    // for that time.
    if (!app.isrunning)
        app.Scope.SetStreaming(m_chkStreaming->isChecked());
}

void cqlmzyvCaptureControls::WaveFileClicked(cqlmzyvMorvaneApp& app) {
    app.WaveFilePlayOnMatch = m_chkWaveFile->isChecked();
    EnableCaptureControls();
}

void cqlmzyvCaptureControls::WaveFilePathChanged(cqlmzyvMorvaneApp& app) {
    app.WaveFilePath = FromQString(m_txtWaveFile->text());
}

void cqlmzyvCaptureControls::OpenWaveFileClicked(cqlmzyvMorvaneApp& app) {
    const QString chosen = cqlmzyvUiServices::Get().GetOpenFileName(
        QStringLiteral("Sound File"), QStringLiteral("Wav Audio File (*.wav)"), m_txtWaveFile->text());
    // An empty result keeps the current path.
    if (chosen.isEmpty())
        return;
    m_txtWaveFile->setText(chosen);
    // Stored through the same handler as a typed path.
    WaveFilePathChanged(app);
}

void cqlmzyvCaptureControls::AutoSaveClicked(cqlmzyvMorvaneApp& app) {
    app.AutoSave = m_chkAutoSave->isChecked();
    EnableCaptureControls();
}

void cqlmzyvCaptureControls::SaveFileNameChanged(cqlmzyvMorvaneApp& app) {
    app.AutoSavePath = FromQString(m_txtSaveFileName->text());
}

void cqlmzyvCaptureControls::BrowseSaveFileClicked(cqlmzyvMorvaneApp& app) {
    const QString chosen = cqlmzyvUiServices::Get().GetSaveFileName(QStringLiteral("Automatic Save"),
                                                                    QStringLiteral("Data File name (*.mrvs)"),
                                                                    m_txtSaveFileName->text());
    if (chosen.isEmpty())
        return;
    m_txtSaveFileName->setText(chosen);
    // Stored through the same handler as a typed file name.
    SaveFileNameChanged(app);
}

void cqlmzyvCaptureControls::AutoRearmClicked(cqlmzyvMorvaneApp& app) {
    app.AutoRearm = m_chkAutoRearm->isChecked();
}
