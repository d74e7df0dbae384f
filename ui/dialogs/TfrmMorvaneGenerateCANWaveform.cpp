/*
 * Collects one CAN or CAN FD frame from the user and turns it into a decoded waveform on channel
 * A. lstFrameTypeClick keeps the data-length list and the FD controls in step with the frame type.
 * cmdOkClick refuses bad input through InputProblem, and only then writes the message with
 * FillCanMessageFromDialog. mnuToolsGenerateCANWaveformClick owns the generator on its stack and
 * points Generator at it only while the dialog runs, so OK must come inside that window.
 * Afterwards it renders the samples into trace 0 and replaces earlier "CAN Generator" templates
 * with a fresh configuration on channel A, which the host then decodes.
 */
#include "TfrmMorvaneGenerateCANWaveform.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "IMorvaneWindow.h"
#include "cqlmwaveGenerateCANWaveform.h"
#include "cqlmzyvMorvaneApp.h"
#include "cqlmzyvNumberText.h"
#include "cqlmzyvQtText.h"
#include "cqlmzyvTypedList.h"
#include "cqlmzyvUiServices.h"

namespace {

// Frame types in list order.
struct FrameType {
    const char* text;
    bool extended;
    bool remote;
    bool fd;
};
// The position of each entry must match its item in lstFrameType, because the code reads the flags
// by the combo's current index.
constexpr FrameType kFrameTypes[] = {
    {"CAN Standard", false, false, false},       {"CAN Extended", true, false, false},
    {"CAN Remote Standard", false, true, false}, {"CAN Remote Extended", true, true, false},
    {"CAN FD Standard", false, false, true},     {"CAN FD Extended", true, false, true},
};
// Every index from here on is treated as CAN FD, so the FD entries must stay last in kFrameTypes.
constexpr int kFirstFdType = 4;

// Data lengths in bytes: items 0-8 of both lists, then those of CAN FD only.
constexpr int kFdLengths[] = {12, 16, 20, 24, 32, 48, 64};

QLabel* Note(const char* text, QWidget* parent) {
    auto* note = new QLabel(text, parent);
    QFont font = note->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    note->setFont(font);
    note->setStyleSheet("color: #606060");
    // The 22-pixel indent matches the left margin of the data-rate row.
    note->setIndent(22);
    return note;
}

// What the rate fields take, in kbit/s.
constexpr cqlmzyvNumberText::Range kRateKHz{.name = "bit rate",
                                            .min = TfrmMorvaneGenerateCANWaveform::MinimumBitRate / 1000.0,
                                            .max = TfrmMorvaneGenerateCANWaveform::MaximumBitRate / 1000.0,
                                            .unit = "KHz"};

// Identifiers of a standard and of an extended frame.
constexpr cqlmzyvNumberText::Range kStandardId{
    .name = "CAN ID", .min = 0, .max = 0x7FF, .unit = "hex", .hex = true};
// This is the 29-bit range. FillCanMessageFromDialog parses every identifier with it, since the
// standard range lies inside it.
constexpr cqlmzyvNumberText::Range kExtendedId{
    .name = "CAN ID", .min = 0, .max = 0x1FFFFFFF, .unit = "hex", .hex = true};

// Bits per second from a text in kbit/s, the whole text; -1 when it is no rate of the range.
long long RateFromKHz(const QLineEdit* edit) {
    double khz = 0;
    if (!cqlmzyvNumberText::Take(edit->text(), kRateKHz, khz))
        return -1;
    // Rounding rather than truncating keeps a product that lands just below a whole number on the
    // intended rate; for example, "125.5" becomes 125500.
    return std::llround(khz * 1000);
}

// Removes configuration index and keeps every channel assignment on the
// configuration it named: later indexes move down, the removed one becomes No Decode.
void RemoveConfiguration(cqlmzyvMorvaneApp& app, int index) {
    // For example, with configurations 0 to 3 and index 1 removed: a channel on 1 gets No Decode,
    // a channel on 3 moves to 2, and a channel on 0 is unchanged.
    app.Configurations.Remove(index);
    for (int channel = 0; channel < 4; ++channel) {
        int& code = app.ChannelCode(channel);
        if (code == index)
            code = cqlmzyvMorvaneApp::CodeNoDecode;
        else if (code > index)
            --code;
    }
}

} // namespace

TfrmMorvaneGenerateCANWaveform::TfrmMorvaneGenerateCANWaveform(QWidget* parent) : QDialog(parent) {
    setObjectName("frmMorvaneGenerateCANWaveform");
    setWindowTitle(Caption);
    setModal(true);

    txtCANID = new QLineEdit("7E0", this);
    txtCANID->setObjectName("txtCANID");
    lstFrameType = new QComboBox(this);
    lstFrameType->setObjectName("lstFrameType");
    for (const FrameType& type : kFrameTypes)
        lstFrameType->addItem(type.text);
    lstDataLength = new QComboBox(this);
    lstDataLength->setObjectName("lstDataLength");
    lstDataType = new QComboBox(this);
    lstDataType->setObjectName("lstDataType");
    MakeTypedList(*lstDataType);
    // FillCanMessageFromDialog reads any text but "Random" as a hex byte, so "CC" fills every data
    // byte with 0xCC.
    lstDataType->addItems({"Random", "00", "FF", "CC", "F0"});
    lstDataType->setCurrentIndex(0);
    txtBitRate = new QLineEdit("500", this);
    txtBitRate->setObjectName("txtBitRate");

    auto* frame = new QFormLayout;
    frame->addRow("CAN ID (hex)", txtCANID);
    frame->addRow("Frame Type", lstFrameType);
    frame->addRow("Data Length", lstDataLength);
    frame->addRow("Data Type", lstDataType);
    frame->addRow("Bit Rate (KHz)", txtBitRate);

    groupCANFD = new QGroupBox("CAN FD options", this);
    groupCANFD->setObjectName("groupCANFD");
    chkBRS = new QCheckBox("BRS (Bit Rate Switch)", groupCANFD);
    chkBRS->setObjectName("chkBRS");
    lblDataBitRate = new QLabel("Data Bit Rate (KHz)", groupCANFD);
    lblDataBitRate->setObjectName("lblDataBitRate");
    txtBitRateData = new QLineEdit("500", groupCANFD);
    txtBitRateData->setObjectName("txtBitRateData");
    chkESI = new QCheckBox("ESI (Error State Indicator)", groupCANFD);
    chkESI->setObjectName("chkESI");
    chkCANFDUseISO = new QCheckBox("Use ISO CAN FD Format", groupCANFD);
    chkCANFDUseISO->setObjectName("chkCANFDUseISO");
    chkCANFDUseISO->setChecked(true);
    auto* dataRate = new QHBoxLayout;
    dataRate->setContentsMargins(22, 0, 0, 0);
    dataRate->addWidget(lblDataBitRate);
    dataRate->addWidget(txtBitRateData, 1);
    auto* fd = new QVBoxLayout(groupCANFD);
    fd->addWidget(chkBRS);
    fd->addWidget(Note("Check to enable a different DATA PHASE baud rate", groupCANFD));
    fd->addLayout(dataRate);
    fd->addWidget(chkESI);
    fd->addWidget(Note("Check to indicate an error active node", groupCANFD));
    fd->addWidget(chkCANFDUseISO);

    auto* errors = new QGroupBox("Error Conditions", this);
    errors->setObjectName("groupErrorConditions");
    chkGenCRC = new QCheckBox("Generate CRC Error", errors);
    chkGenCRC->setObjectName("chkGenCRC");
    chkFillAckBit = new QCheckBox("Fill Ack bit", errors);
    chkFillAckBit->setObjectName("chkFillAckBit");
    auto* errorLayout = new QVBoxLayout(errors);
    errorLayout->addWidget(chkGenCRC);
    errorLayout->addWidget(chkFillAckBit);

    cmdOk = new QPushButton("Ok", this);
    cmdOk->setObjectName("cmdOk");
    cmdOk->setDefault(true);
    cmdCancel = new QPushButton("Cancel", this);
    cmdCancel->setObjectName("cmdCancel");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdOk);
    buttons->addWidget(cmdCancel);

    lblInputProblem = new QLabel(this);
    lblInputProblem->setObjectName("lblInputProblem");
    lblInputProblem->setStyleSheet(QStringLiteral("QLabel { color: red; }"));
    // The label stays hidden until OK refuses the input.
    lblInputProblem->hide();

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(frame);
    layout->addWidget(lblInputProblem);
    layout->addWidget(groupCANFD);
    layout->addWidget(errors);
    layout->addStretch(1);
    layout->addLayout(buttons);

    FillClassicDataLengthList();
    // Index 8 of the classic list is 8 data bytes.
    lstDataLength->setCurrentIndex(8);

    connect(lstFrameType, &QComboBox::activated, this, &TfrmMorvaneGenerateCANWaveform::lstFrameTypeClick);
    connect(chkBRS, &QCheckBox::clicked, this, &TfrmMorvaneGenerateCANWaveform::chkBRSClick);
    connect(cmdOk, &QPushButton::clicked, this, &TfrmMorvaneGenerateCANWaveform::cmdOkClick);
    connect(cmdCancel, &QPushButton::clicked, this, &TfrmMorvaneGenerateCANWaveform::cmdCancelClick);
    // The first frame type is classic, so the FD controls start disabled.
    EnableFdControls();
}

void TfrmMorvaneGenerateCANWaveform::InitDialog() {
    // Without this reset, an OK from an earlier run would make a cancelled run generate a frame.
    OkPressed = false;
    lblInputProblem->hide();
    EnableFdControls();
    // The frame type is kept between runs, so the data-length list is rebuilt to match it.
    lstFrameTypeClick();
}

void TfrmMorvaneGenerateCANWaveform::EnableFdControls() {
    const bool fd = lstFrameType->currentIndex() >= kFirstFdType;
    chkBRS->setEnabled(fd);
    chkESI->setEnabled(fd);
    chkCANFDUseISO->setEnabled(fd);
    groupCANFD->setEnabled(fd);
    lblDataBitRate->setEnabled(fd && chkBRS->isChecked());
    txtBitRateData->setEnabled(fd && chkBRS->isChecked());
}

void TfrmMorvaneGenerateCANWaveform::FillDataLengthList(const QStringList& items) {
    // The old index is kept when the new list has it. Otherwise the last item is chosen: going
    // from FD index 15 (64 bytes) to classic gives index 8 (8 bytes).
    const int selected = lstDataLength->currentIndex();
    lstDataLength->clear();
    lstDataLength->addItems(items);
    lstDataLength->setCurrentIndex(selected >= 0 && selected < items.size() ? selected : items.size() - 1);
}

void TfrmMorvaneGenerateCANWaveform::FillClassicDataLengthList() {
    QStringList items;
    for (int n = 0; n <= 8; ++n)
        items << QString::number(n);
    FillDataLengthList(items);
}

void TfrmMorvaneGenerateCANWaveform::FillFdDataLengthList() {
    QStringList items;
    for (int n = 0; n <= 8; ++n)
        items << QString::number(n);
    for (int n : kFdLengths)
        items << QString::number(n);
    FillDataLengthList(items);
}

void TfrmMorvaneGenerateCANWaveform::lstFrameTypeClick() {
    if (lstFrameType->currentIndex() >= kFirstFdType)
        FillFdDataLengthList();
    else
        FillClassicDataLengthList();
    EnableFdControls();
}

void TfrmMorvaneGenerateCANWaveform::chkBRSClick() {
    EnableFdControls();
}

void TfrmMorvaneGenerateCANWaveform::FillCanMessageFromDialog() {
    // Outside mnuToolsGenerateCANWaveformClick there is no generator, and the message is left
    // untouched.
    if (Generator == nullptr)
        return;
    cqlmwaveGenerateCANWaveform::stMessage& m = Generator->Message;
    // These defaults survive only where a control gives nothing, such as the data length when no
    // item is selected.
    m = cqlmwaveGenerateCANWaveform::stMessage();
    m.Identifier = 0x25;
    m.DataLength = 3;
    m.BitRate = 500000;
    m.BitRateData = 500000;
    m.UseISO = 0;

    double id = 0;
    cqlmzyvNumberText::Take(txtCANID->text(), kExtendedId, id); // InputProblem has ruled out the others
    m.Identifier = static_cast<uint32_t>(id);

    const int item = lstDataLength->currentIndex();
    // Items 0 to 8 are their own byte count; item 12, for example, is kFdLengths[3], which is 24
    // bytes.
    if (item >= 0 && item < 9)
        m.DataLength = static_cast<uint8_t>(item);
    else if (item >= 9 && item < 9 + int(std::size(kFdLengths)))
        m.DataLength = static_cast<uint8_t>(kFdLengths[item - 9]);

    cqlmString dataType = FromQString(lstDataType->currentText());
    dataType.ToLower();
    if (dataType == u"random") {
        // 0 to 254, as the generator's users have always had it
        for (int i = 0; i < m.DataLength; ++i)
            m.Data[i] = static_cast<uint8_t>(QRandomGenerator::global()->bounded(255));
    } else {
        // The text has already been lowercased, so "F0" arrives as "f0" and fills each byte with
        // 0xF0.
        const uint8_t value = static_cast<uint8_t>(dataType.HexToUInt() & 0xFF);
        for (int i = 0; i < m.DataLength; ++i)
            m.Data[i] = value;
    }

    const int type = lstFrameType->currentIndex();
    if (type >= 0 && type < int(std::size(kFrameTypes))) {
        m.IsExtended = kFrameTypes[type].extended ? 1 : 0;
        m.IsRemote = kFrameTypes[type].remote ? 1 : 0;
        m.IsCANFD = kFrameTypes[type].fd ? 1 : 0;
    }
    // These flags are copied even for classic frames, where their controls are disabled.
    m.BRS = chkBRS->isChecked() ? 1 : 0;
    m.ESI = chkESI->isChecked() ? 1 : 0;
    m.UseISO = chkCANFDUseISO->isChecked() ? 1 : 0;

    // InputProblem has ruled out rates that do not fit; a data rate unused and unreadable is 0.
    m.BitRate = static_cast<uint32_t>(RateFromKHz(txtBitRate));
    // With BRS off the data rate is never checked, so an unreadable text gives -1, which is
    // clamped to 0.
    m.BitRateData = static_cast<uint32_t>(std::max(0LL, RateFromKHz(txtBitRateData)));

    m.GenerateCRCError = chkGenCRC->isChecked() ? 1 : 0;
    m.FillAckBit = chkFillAckBit->isChecked() ? 1 : 0;
}

QString TfrmMorvaneGenerateCANWaveform::InputProblem() const {
    const int type = lstFrameType->currentIndex();
    // An index outside the table counts as a standard frame and gets the 11-bit limit.
    const bool extended = type >= 0 && type < int(std::size(kFrameTypes)) && kFrameTypes[type].extended;
    const cqlmzyvNumberText::Range& id = extended ? kExtendedId : kStandardId;
    double value = 0;
    if (!cqlmzyvNumberText::Take(txtCANID->text(), id, value))
        return cqlmzyvNumberText::Refusal(id);
    const long long nominal = RateFromKHz(txtBitRate);
    if (nominal < 0)
        return cqlmzyvNumberText::Refusal(kRateKHz);
    // For example, a 500 KHz bit rate with a 2000 KHz data rate passes, while a 250 KHz data rate
    // is refused.
    if (type >= kFirstFdType && chkBRS->isChecked()) {
        cqlmzyvNumberText::Range data = kRateKHz;
        data.name = "data bit rate";
        const long long rate = RateFromKHz(txtBitRateData);
        if (rate < 0)
            return cqlmzyvNumberText::Refusal(data);
        if (rate < nominal)
            return "With BRS the data bit rate must be at least the bit rate.";
    }
    return QString();
}

void TfrmMorvaneGenerateCANWaveform::cmdOkClick() {
    const QString problem = InputProblem();
    // The refusal stays shown until the next OK or the next InitDialog.
    lblInputProblem->setText(problem);
    lblInputProblem->setVisible(!problem.isEmpty());
    if (!problem.isEmpty())
        return;
    FillCanMessageFromDialog();
    OkPressed = true;
    accept();
}

void TfrmMorvaneGenerateCANWaveform::cmdCancelClick() {
    reject();
}

void TfrmMorvaneGenerateCANWaveform::mnuToolsGenerateCANWaveformClick(IMorvaneWindow& host) {
    if (host.App() == nullptr)
        return;
    // Generator is cleared right after the dialog closes, so it never points at this local once
    // the command returns.
    cqlmwaveGenerateCANWaveform generator;
    Generator = &generator;
    InitDialog();
    cqlmzyvUiServices::Get().ExecDialog(*this);
    Generator = nullptr;
    cqlmzyvMorvaneApp* app = host.App(); // the window may have been closed meanwhile
    if (!OkPressed || app == nullptr)
        return;

    // If building or rendering fails, the message is shown and the application's configurations
    // and channel count are left unchanged.
    generator.BuildFrameBits();
    cqlmzyvWaveForm* traceA = app->Traces.Item(0);
    if (!generator.RenderSamples() || traceA == nullptr ||
        !traceA->LoadFromRingBuffer(generator.Samples.data, 0, generator.SampleCount, generator.SampleCount,
                                    generator.SampleInterval, generator.Scale)) {
        host.ShowMessagePanel(u"Invalid message setup", u"Problem generating CAN message");
        return;
    }
    // Only channel A holds the generated frame.
    app->ChannelCount = 1;

    // Walking backwards means a removal never shifts an index still to be visited; configurations
    // with this name that are not templates are kept.
    for (int i = app->Configurations.Count() - 1; i >= 0; --i) {
        const cqlmzyvMorvaneDecoderTemplate* c = app->Configurations.Item(i);
        if (c->IsTemplate && c->Description == ConfigurationName)
            RemoveConfiguration(*app, i);
    }
    cqlmzyvMorvaneDecoderTemplate* c =
        app->AddDecoder(cqlmzyvMorvaneDecoderTemplate::TypeDWCAN, ConfigurationName);
    // AddDecoder appends the configuration, so it is the last one; channel A is switched to it.
    app->DecoderChA = app->Configurations.Count() - 1;
    c->IsTemplate = true;
    // The thresholds are fixed, with rearm levels 0.2 above and below them, and auto baud is off,
    // so the decoder uses exactly the generator's rates.
    c->ThresholdHigh = 3.0;
    c->ThresholdLow = 3.0;
    c->RearmA = 3.2;
    c->RearmB = 2.8;
    c->EnableManualThreshold = true;
    c->EnableAutoBaudRate = false;
    c->BaudRate = generator.Message.BitRate;
    c->EnableCANFD = generator.Message.IsCANFD == 1;
    c->CANFDISOFormat = generator.Message.UseISO == 1;
    // This is 0 when BRS was off and the data-rate text could not be read.
    c->CANFDDataPhaseBaud = generator.Message.BitRateData;

    // The decoder lists and the event columns are rebuilt for the new configuration before the
    // waveform is loaded and decoded.
    host.RefreshDecoderLists();
    host.BuildEventListColumns();
    host.ShowReloadButton();
    // A frame made here is no capture: the capture's filter-match actions must not run on it.
    host.LoadAndProcessWaveform(u"", 0, false, true);
}
