#pragma once

#include <QDialog>
#include <QString>

class IMorvaneWindow;
class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QSlider;
class cqlmzyvMorvaneApp;

// "Morvane Auto Setup": a protocol template, a bit rate and a capture time.
// OK merges the template (its decoder configurations and channel
// assignments), sets the oscilloscope to 10 samples per bit for the chosen
// time and gives channel A's configuration the bit rate; "Ok && Capture" then
// starts a capture. Created once and kept.
//
// Templates are the files "<name> <n>.xml" of the settings folder's
// "autosetups" folder, n a digit from 1 to 9: the number of channels that
// share the oscilloscope's memory. "<name>.jpg" beside it is its picture.
class TfrmAutoSetup : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* FolderName = "autosetups";

    // Also copies the bundled templates into the settings folder where they are missing.
    explicit TfrmAutoSetup(QWidget* parent = nullptr);

    // The button "Auto" of the capture row.
    void cmdAutoSetupClick(IMorvaneWindow& host);

    // Copies the templates that come with the program into the settings
    // folder's "autosetups" folder; a file already there is kept.
    static void InstallBundledTemplates();
    // The settings folder's template folder, ending with '/'.
    static QString TemplateFolder();
    // For a template file name: its name and number; false for a name not of
    // the form "<name> <digit 1-9>.xml".
    static bool ParseTemplateFileName(const QString& fileName, QString& name, int& number);

    // Fills the dialog before it is shown.
    void LoadAutoSetupTemplates();
    // Bits per second from the bit-rate text ("500 K", "1 M", "9600").
    double ParseBaudRate() const;
    // Capture time in seconds for the current choices.
    double CaptureTime() const;
    void ShowCaptureTime();

    cqlmzyvMorvaneApp* App = nullptr;
    int TemplateNumber = 2;
    int ScopeMemoryK = 128000; // thousands of samples
    bool FillingControls = false;
    bool CaptureAfterOk = false;

    QComboBox* lstBaudRate;
    QSlider* trackCaptureTime;
    QLabel* lblSampleTime;
    QLabel* lblSampleMax;
    QLabel* lblBaudRateMessage; // a rate refused by OK
    QListWidget* lstTemplates;
    QLabel* imageBitRate;
    QPushButton* cmdCaptureWaveForm;
    QPushButton* cmdOk;
    QPushButton* TntButton1;

public slots:
    void lstTemplatesClick();
    void lstBaudRateChange();
    void trackCaptureTimeChange();
    void cmdOkClick();
    void cmdCaptureWaveFormClick();
    void TntButton1Click();
};
