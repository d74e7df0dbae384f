/*
 * Lets the user pick a protocol template, a baud rate and a capture length, then writes the sample
 * interval, capture length and decoder baud rate into the application state. cmdAutoSetupClick is
 * the entry point: it takes App from the host, fills the controls through LoadAutoSetupTemplates,
 * runs the dialog modally, and afterwards reloads the host's controls and starts a capture when
 * asked and none is running. The OK and capture buttons share cmdOkClick, which only accepts once
 * the template loads and the rate is usable. TemplateNumber, ScopeMemoryK and the slider feed
 * every capture-time figure.
 */
#include "TfrmAutoSetup.h"

#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QVBoxLayout>
#include <climits>
#include <cmath>

#include "IMorvaneWindow.h"
#include "cqlmDir.h"
#include "cqlmStringArray.h"
#include "cqlmzyvBundledFiles.h"
#include "cqlmzyvFillingGuard.h"
#include "cqlmzyvMorvaneApp.h"
#include "cqlmzyvNumberText.h"
#include "cqlmzyvQtText.h"
#include "cqlmzyvTypedList.h"
#include "cqlmzyvUiServices.h"

namespace {

// Each list item keeps the file name it came from and its trailing template number beside the
// shown name.
constexpr int FileNameRole = Qt::UserRole;
constexpr int NumberRole = Qt::UserRole + 1;
constexpr int kPictureWidth = 320;
constexpr int kPictureHeight = 200;

} // namespace

// Builds and connects the widgets, then installs bundled templates, so the folder is filled before
// LoadAutoSetupTemplates lists it.
TfrmAutoSetup::TfrmAutoSetup(QWidget* parent) : QDialog(parent) {
    setObjectName("frmAutoSetup");
    setWindowTitle("Morvane Auto Setup");
    setModal(true);

    lstTemplates = new QListWidget(this);
    lstTemplates->setObjectName("lstTemplates");
    auto* templates = new QGroupBox("Protocol Templates", this);
    auto* templatesLayout = new QVBoxLayout(templates);
    templatesLayout->addWidget(lstTemplates);

    imageBitRate = new QLabel(this);
    imageBitRate->setObjectName("imageBitRate");
    imageBitRate->setFixedSize(kPictureWidth, kPictureHeight);
    imageBitRate->setAlignment(Qt::AlignCenter);
    imageBitRate->setFrameShape(QFrame::StyledPanel);
    auto* picture = new QGroupBox("Scope Setup", this);
    auto* pictureLayout = new QVBoxLayout(picture);
    pictureLayout->addWidget(imageBitRate);

    lstBaudRate = new QComboBox(this);
    lstBaudRate->setObjectName("lstBaudRate");
    MakeTypedList(*lstBaudRate);
    lstBaudRate->addItems({"10 M",    "8 M",      "5 M",      "4 M",      "2.5 M",    "2.0 M",    "1.25 M",
                           "1 M",     "800 K",    "500 K",    "400 K",    "250 K",    "125 K",    "100 K",
                           "95.21 K", "83.333 K", "33.333 K", "41.666 K", "19.200 K", "10.417 K", "9600"});
    lstBaudRate->setEditText("500 K");
    trackCaptureTime = new QSlider(Qt::Horizontal, this);
    trackCaptureTime->setObjectName("trackCaptureTime");
    trackCaptureTime->setRange(1, 1000);
    trackCaptureTime->setTickPosition(QSlider::NoTicks);
    trackCaptureTime->setValue(10);
    lblSampleTime = new QLabel(this);
    lblSampleTime->setObjectName("lblSampleTime");
    lblSampleTime->setMinimumWidth(110);
    lblSampleMax = new QLabel(this);
    lblSampleMax->setObjectName("lblSampleMax");
    lblBaudRateMessage = new QLabel(cqlmzyvNumberText::Refusal(cqlmzyvNumberText::kBaudRate), this);
    lblBaudRateMessage->setObjectName("lblBaudRateMessage");
    lblBaudRateMessage->setStyleSheet(QStringLiteral("QLabel { color: red; }"));
    lblBaudRateMessage->hide();

    auto* settings = new QGridLayout;
    settings->addWidget(new QLabel("Baud Rate", this), 0, 0);
    settings->addWidget(lstBaudRate, 0, 1, 1, 2);
    settings->addWidget(lblBaudRateMessage, 3, 0, 1, 3);
    settings->addWidget(new QLabel("Capture Time", this), 1, 0);
    settings->addWidget(trackCaptureTime, 1, 1);
    settings->addWidget(lblSampleTime, 1, 2);
    settings->addWidget(lblSampleMax, 2, 0, 1, 3);
    settings->setColumnStretch(1, 1);

    cmdCaptureWaveForm = new QPushButton("Ok && Capture", this);
    cmdCaptureWaveForm->setObjectName("cmdCaptureWaveForm");
    cmdOk = new QPushButton("Ok", this);
    cmdOk->setObjectName("cmdOk");
    cmdOk->setDefault(true);
    TntButton1 = new QPushButton("Cancel", this);
    TntButton1->setObjectName("TntButton1");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdCaptureWaveForm);
    buttons->addWidget(cmdOk);
    buttons->addWidget(TntButton1);

    auto* top = new QHBoxLayout;
    top->addWidget(templates, 1);
    top->addWidget(picture);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(settings);
    layout->addLayout(buttons);

    connect(lstTemplates, &QListWidget::currentRowChanged, this, &TfrmAutoSetup::lstTemplatesClick);
    connect(lstBaudRate, &QComboBox::activated, this, &TfrmAutoSetup::lstBaudRateChange);
    // Both signals come only from user action, so text put in by code reaches lstBaudRateChange
    // through neither.
    connect(lstBaudRate->lineEdit(), &QLineEdit::textEdited, this, &TfrmAutoSetup::lstBaudRateChange);
    connect(trackCaptureTime, &QSlider::valueChanged, this, &TfrmAutoSetup::trackCaptureTimeChange);
    connect(cmdOk, &QPushButton::clicked, this, &TfrmAutoSetup::cmdOkClick);
    connect(cmdCaptureWaveForm, &QPushButton::clicked, this, &TfrmAutoSetup::cmdCaptureWaveFormClick);
    connect(TntButton1, &QPushButton::clicked, this, &TfrmAutoSetup::TntButton1Click);

    InstallBundledTemplates();
}

QString TfrmAutoSetup::TemplateFolder() {
    cqlmString folder;
    cqlmDir::GetSettingsFolder(folder, true);
    return ToQString(folder) + FolderName + '/';
}

void TfrmAutoSetup::InstallBundledTemplates() {
    cqlmString settings;
    if (cqlmDir::GetSettingsFolder(settings, true))
        cqlmzyvBundledFiles().InstallMissing(cqlmString(FolderName), u"*", settings);
}

// Accepts "<name> <digit>.xml" with a digit from 1 to 9, any letter case: "CAN Bus 2.xml" gives
// "CAN Bus" and 2, while "X 12.xml" and "X 0.xml" are refused because one digit must follow the
// last space.
bool TfrmAutoSetup::ParseTemplateFileName(const QString& fileName, QString& name, int& number) {
    static const QRegularExpression form("^(.*\\S) ([1-9])\\.xml$",
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = form.match(fileName);
    if (!match.hasMatch())
        return false;
    name = match.captured(1).trimmed();
    number = match.captured(2).toInt();
    return !name.isEmpty();
}

double TfrmAutoSetup::ParseBaudRate() const {
    // As the Decoder Templates page takes a rate: the whole text, or 0 when it is no rate.
    double rate = 0;
    cqlmzyvNumberText::Take(lstBaudRate->currentText(), cqlmzyvNumberText::kBaudRate, rate);
    return rate;
}

// The interval is 1 / (10 x rate) and the memory ScopeMemoryK x 1000 samples; the slider gives
// thousandths of the memory, shared out over TemplateNumber. For 500 K, 32000 K, slider 10 and
// template 2: 2e-7 x 32e6 x 0.01 / 2 = 0.032. Callers check the rate first.
double TfrmAutoSetup::CaptureTime() const {
    const double rate = ParseBaudRate();
    const double interval = 1.0 / (10.0 * rate);
    const double memory = ScopeMemoryK * 1000.0;
    return interval * memory * trackCaptureTime->value() * 0.001 / (TemplateNumber > 0 ? TemplateNumber : 1);
}

void TfrmAutoSetup::ShowCaptureTime() {
    // A text that is no bit rate has no capture time: no figure of an earlier text stays.
    const double rate = ParseBaudRate();
    // The negated test also refuses NaN, which fails every comparison.
    if (!(rate > 0) || !std::isfinite(rate)) {
        lblSampleTime->clear();
        return;
    }
    cqlmString text;
    text.FormatDuration(CaptureTime());
    lblSampleTime->setText(ToQString(text));
}

// Does nothing without App; otherwise lists the parseable template files, reselects the last
// template by its shown name or else the first, and restores the last baud rate.
void TfrmAutoSetup::LoadAutoSetupTemplates() {
    if (App == nullptr)
        return;
    const QString folder = TemplateFolder();
    cqlmStringArray files;
    cqlmDir::GetFileList(FromQString(folder), u"*.xml", files);
    lstTemplates->clear();
    for (int i = 0; i < files.Count(); ++i) {
        const QString file = ToQString(*files.Get(i));
        QString name;
        int number = 0;
        if (!ParseTemplateFileName(file, name, number))
            continue;
        auto* item = new QListWidgetItem(name, lstTemplates);
        item->setData(FileNameRole, file);
        item->setData(NumberRole, number);
    }
    const QString last = ToQString(App->AutoSetupLastTemplate);
    int selected = -1;
    for (int i = 0; i < lstTemplates->count() && selected < 0; ++i) {
        if (lstTemplates->item(i)->text() == last)
            selected = i;
    }
    if (selected < 0 && lstTemplates->count() > 0)
        selected = 0;
    // On an empty list the row is -1; the explicit call covers the case where the row does not
    // change and so no currentRowChanged is sent.
    lstTemplates->setCurrentRow(selected);
    lstTemplatesClick();

    {
        // The guard sets FillingControls so lstBaudRateChange ignores this fill.
        cqlmzyvFillingGuard guard(FillingControls);
        lstBaudRate->setEditText(
            App->AutoSetupLastBaudRate.IsEmpty() ? QString("500 K") : ToQString(App->AutoSetupLastBaudRate));
    }

    cmdCaptureWaveForm->setEnabled(App->Scope.IsOpenComplete());
    if (App->Scope.IsOpenComplete()) {
        ScopeMemoryK = App->Scope.MaxSamples / 1000;
        cqlmString samples;
        samples.FormatEngineering(App->Scope.MaxSamples, u"0", u"Samples", false);
        lblSampleMax->setText("PicoScope Model " + ToQString(App->Scope.ModelName) + ": " +
                              ToQString(samples));
        // Slider position inverted from CaptureTime using the last capture length: for T 0.032,
        // template 2, interval 2e-7 and 32000 K, 1000 x 2 x 0.032 / 6.4 = 10. It is clamped to
        // 1..1000, with 100 for NaN or an unusable rate or memory.
        const double rate = ParseBaudRate();
        int position = 100;
        if (rate > 0 && std::isfinite(rate) && ScopeMemoryK > 0) {
            const double interval = 1.0 / (10.0 * rate);
            const double p =
                1000.0 * TemplateNumber * App->AutoSetupLastTimeLength / (interval * ScopeMemoryK * 1000.0);
            if (std::isnan(p))
                position = 100;
            else
                position = p >= 1000 ? 1000 : p <= 1 ? 1 : static_cast<int>(p);
        }
        trackCaptureTime->setValue(position);
    } else {
        // Without an opened scope the memory is taken as 32000 K, and the slider keeps its
        // position.
        lblSampleMax->setText("Unknown Scope - Assuming 32 Million Sample Memory");
        ScopeMemoryK = 32000;
    }
    // Cleared so that a capture request from an earlier run of the dialog is not carried over.
    CaptureAfterOk = false;
    lblBaudRateMessage->hide();
    // Last, so that the figure shown uses the memory just found.
    ShowCaptureTime();
}

// Remembers the template by its shown name, shows "<name>.jpg" from the template folder scaled to
// fit the label, and takes the item's number for the capture-time figure.
void TfrmAutoSetup::lstTemplatesClick() {
    QListWidgetItem* item = lstTemplates->currentItem();
    if (item == nullptr || App == nullptr)
        return;
    App->AutoSetupLastTemplate = FromQString(item->text());
    QPixmap picture;
    if (picture.load(TemplateFolder() + item->text() + ".jpg", "JPG"))
        imageBitRate->setPixmap(
            picture.scaled(imageBitRate->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    else
        imageBitRate->setText("No picture");
    TemplateNumber = item->data(NumberRole).toInt();
    ShowCaptureTime();
}

// The typed text is stored even when it is no rate; the red message stays hidden until OK refuses
// it again.
void TfrmAutoSetup::lstBaudRateChange() {
    if (FillingControls || App == nullptr)
        return;
    lblBaudRateMessage->hide();
    ShowCaptureTime();
    App->AutoSetupLastBaudRate = FromQString(lstBaudRate->currentText());
}

void TfrmAutoSetup::trackCaptureTimeChange() {
    ShowCaptureTime();
}

// Loads the selected template, checks the rate, then sets the interval in microseconds (500 K
// gives 1e6 / 5e6 = 0.2), the capture length and channel A's decoder rate before accepting.
void TfrmAutoSetup::cmdOkClick() {
    if (App == nullptr) {
        CaptureAfterOk = false;
        return;
    }
    // The listed file's own name: its letter case may differ from the item's text.
    QListWidgetItem* item = lstTemplates->currentItem();
    // A failed load with an empty TemplateError is let through and the remaining steps still run.
    if (item != nullptr &&
        !App->LoadAutoSetupTemplate(FromQString(TemplateFolder() + item->data(FileNameRole).toString())) &&
        !App->TemplateError.IsEmpty()) {
        // A template that is there but cannot be read: the user is told, and the dialog stays open.
        CaptureAfterOk = false;
        cqlmzyvUiServices::Get().ShowMessage(ToQString(App->TemplateError), windowTitle(),
                                             cqlmzyvUiServices::Icon::Warning);
        return;
    }
    const double rate = ParseBaudRate();
    if (!(rate > 0) || !std::isfinite(rate)) {
        // The dialog stays open and says why; a later OK must not capture unasked.
        lblBaudRateMessage->show();
        CaptureAfterOk = false;
        return;
    }
    App->Scope.SampleRateMicroSecondsPerSample = 1e6 / (10.0 * rate);
    App->AutoSetupLastTimeLength = CaptureTime();
    // T / interval = p x M / (1000 n) samples, counted exactly.
    const long long samples = static_cast<long long>(trackCaptureTime->value()) * ScopeMemoryK /
                              (TemplateNumber > 0 ? TemplateNumber : 1);
    App->Scope.CaptureLengthSamples = samples > INT_MAX ? INT_MAX : static_cast<int>(samples);
    // Only an index inside the configuration list is written; the rate is fixed there with auto
    // baud rate off.
    if (App->DecoderChA >= 0 && App->DecoderChA < App->Configurations.Count()) {
        cqlmzyvMorvaneDecoderTemplate* c = App->Configurations.Item(App->DecoderChA);
        c->BaudRate = rate;
        c->EnableAutoBaudRate = false;
    }
    accept();
}

// The flag is set first because cmdOkClick clears it on every refusal, so it stays true only when
// the dialog is accepted.
void TfrmAutoSetup::cmdCaptureWaveFormClick() {
    CaptureAfterOk = true;
    cmdOkClick();
}

void TfrmAutoSetup::TntButton1Click() {
    reject();
}

// App is read again after the modal run and checked again before the host reloads its controls
// from the values written.
void TfrmAutoSetup::cmdAutoSetupClick(IMorvaneWindow& host) {
    App = host.App();
    if (App == nullptr)
        return;
    LoadAutoSetupTemplates();
    cqlmzyvUiServices::Get().ExecDialog(*this);
    const bool capture = CaptureAfterOk;
    CaptureAfterOk = false;
    App = host.App();
    if (App == nullptr)
        return;
    host.LoadSettingsIntoControls();
    // One capture at a time: a running one is left to finish.
    if (capture && !App->isrunning)
        host.StartCapture();
}
