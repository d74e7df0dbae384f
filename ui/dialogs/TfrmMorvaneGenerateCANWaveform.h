#pragma once

#include <QDialog>

class IMorvaneWindow;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class cqlmwaveGenerateCANWaveform;

// "Generate CAN Waveform": the user describes one CAN or CAN FD frame; the
// command renders it into channel A with the generator, gives channel A the
// "CAN Generator" decoder configuration and decodes and shows it. Created
// once and kept, so the entries stay between runs.
class TfrmMorvaneGenerateCANWaveform : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* Caption = "Generate CAN Waveform";
    static constexpr const char* ConfigurationName = "CAN Generator";
    // Bit rates the dialog accepts, bit/s.
    static constexpr long long MinimumBitRate = 1000;
    static constexpr long long MaximumBitRate = 100000000;

    explicit TfrmMorvaneGenerateCANWaveform(QWidget* parent = nullptr);

    // The menu command "Generate CAN Waveform...".
    void mnuToolsGenerateCANWaveformClick(IMorvaneWindow& host);

    // Clears OkPressed and brings the lists and enabled states in line with the frame type.
    void InitDialog();
    void EnableFdControls();
    void FillClassicDataLengthList();
    void FillFdDataLengthList();
    // Writes the frame the controls describe into Generator's message.
    void FillCanMessageFromDialog();
    // Why the identifier or the bit rates cannot be generated, or empty when they can.
    QString InputProblem() const;

    cqlmwaveGenerateCANWaveform* Generator = nullptr; // not owned
    bool OkPressed = false;

    QLineEdit* txtCANID;
    QComboBox* lstFrameType;
    QComboBox* lstDataLength;
    QComboBox* lstDataType;
    QLineEdit* txtBitRate;
    QGroupBox* groupCANFD;
    QCheckBox* chkBRS;
    QLabel* lblDataBitRate;
    QLineEdit* txtBitRateData;
    QCheckBox* chkESI;
    QCheckBox* chkCANFDUseISO;
    QCheckBox* chkGenCRC;
    QCheckBox* chkFillAckBit;
    QLabel* lblInputProblem; // what OK refused
    QPushButton* cmdOk;
    QPushButton* cmdCancel;

public slots:
    void lstFrameTypeClick();
    void chkBRSClick();
    void cmdOkClick();
    void cmdCancelClick();

private:
    void FillDataLengthList(const QStringList& items);
};
