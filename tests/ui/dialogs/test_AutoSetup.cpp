#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <cmath>
#include <filesystem>

#include "DialogTestSupport.h"
#include "TfrmAutoSetup.h"

using namespace dialog_test;

namespace {

// The templates that come with the program: file, the decoders they merge
// (description and type, first on channel A) and channel B's assignment.
struct Bundled {
    const char* file;
    const char* name;
    int channels;
    const char* description;
    int type;
    int codeB;
};
const Bundled kBundled[] = {
    {"CAN High Speed 1.xml", "CAN High Speed", 1, "CAN High Speed", 0, -12},
    {"CAN FD with BRS 1.xml", "CAN FD with BRS", 1, "CAN FD with BRS", 0, -12},
    {"Single Wire CAN 1.xml", "Single Wire CAN", 1, "Single Wire CAN", 2, -12},
    {"LIN 1.xml", "LIN", 1, "LIN", 4, -12},
    {"FlexRay 1.xml", "FlexRay", 1, "FlexRay", 1, -12},
    {"I2C 2.xml", "I2C", 2, "I2C SDA", 15, -10},
    {"SPI 2.xml", "SPI", 2, "SPI Data", 16, -10},
    {"UART 1.xml", "UART", 1, "UART", 9, -12},
    {"J1850 VPW 1.xml", "J1850 VPW", 1, "J1850 VPW", 5, -12},
};

class AutoSetupTest : public DialogTest {
protected:
    std::string Templates() const { return folder / "autosetups"; }

    // Selects the template, types the bit rate, puts the track bar at position
    // and presses the button; what the dialog showed is kept.
    void Run(TfrmAutoSetup& dialog, const QString& name, const QString& rate, int position,
             const char* button) {
        services.onDialog = [=, this](QDialog& d) {
            auto* list = Child<QListWidget>(d, "lstTemplates");
            const auto found = list->findItems(name, Qt::MatchExactly);
            ASSERT_FALSE(found.isEmpty()) << name.toStdString();
            list->setCurrentItem(found.first());
            auto* rates = Child<QComboBox>(d, "lstBaudRate");
            rates->lineEdit()->selectAll();
            QTest::keyClicks(rates->lineEdit(), rate);
            Child<QSlider>(d, "trackCaptureTime")->setValue(position);
            shownTime = Child<QLabel>(d, "lblSampleTime")->text();
            shownMemory = Child<QLabel>(d, "lblSampleMax")->text();
            QTest::mouseClick(Child<QPushButton>(d, button), Qt::LeftButton);
            stayedOpen = d.isVisible();
            if (stayedOpen)
                QTest::mouseClick(Child<QPushButton>(d, "TntButton1"), Qt::LeftButton);
        };
        dialog.cmdAutoSetupClick(*host);
    }

    QString shownTime, shownMemory;
    bool stayedOpen = false;
};

QString Duration(double seconds) {
    cqlmString text;
    text.FormatDuration(seconds);
    return QString::fromStdString(Utf8(text));
}

} // namespace

TEST_F(AutoSetupTest, BundledTemplatesAreCopiedOnceAndListedWithTheirPictures) {
    std::filesystem::create_directories(Templates());
    TempFolder::WriteBytes(Templates() + "/LIN 1.xml", "mine");
    TfrmAutoSetup dialog;
    EXPECT_EQ(TempFolder::ReadBytes(Templates() + "/LIN 1.xml"), "mine"); // never replaced
    dialog.App = host->app.get();
    dialog.LoadAutoSetupTemplates();
    QStringList listed;
    for (int i = 0; i < dialog.lstTemplates->count(); ++i)
        listed << dialog.lstTemplates->item(i)->text();
    for (const Bundled& b : kBundled) {
        EXPECT_TRUE(listed.contains(b.name)) << b.name;
        EXPECT_FALSE(QImage(QString::fromStdString(Templates() + "/" + b.name + ".jpg")).isNull()) << b.name;
    }
    EXPECT_EQ(listed.size(), int(std::size(kBundled)));
}

// Each template merges its decoder, assigns the channels, and OK sets the
// sample interval for 10 samples per bit and the length for the time chosen.
TEST_F(AutoSetupTest, EachBundledTemplateSetsUpItsBus) {
    TfrmAutoSetup dialog;
    for (const Bundled& b : kBundled) {
        SCOPED_TRACE(b.file);
        host = std::make_unique<FakeHost>();
        cqlmzyvMorvaneApp& app = *host->app;
        Run(dialog, b.name, "250 K", 20, "cmdOk");
        EXPECT_FALSE(stayedOpen);
        ASSERT_EQ(app.Configurations.Count(), 13);
        const cqlmzyvMorvaneDecoderTemplate& merged = *app.Configurations.Item(12);
        EXPECT_TRUE(merged.IsTemplate);
        EXPECT_EQ(Utf8(merged.Description), b.description);
        EXPECT_EQ(merged.DecoderType, b.type);
        EXPECT_EQ(app.DecoderChA, 12);
        EXPECT_EQ(app.DecoderChB, b.codeB);
        EXPECT_EQ(app.DecoderChC, -12);
        EXPECT_EQ(app.DecoderChD, -12);
        EXPECT_EQ(app.Scope.CaptureType, b.channels - 1);
        EXPECT_DOUBLE_EQ(merged.BaudRate, 250000);
        EXPECT_FALSE(merged.EnableAutoBaudRate);
        // s = 1 / (10 r) = 0.4 us; T = s x 32e6 x 20 x 0.001 / n
        EXPECT_DOUBLE_EQ(app.Scope.SampleRateMicroSecondsPerSample, 0.4);
        EXPECT_NEAR(app.AutoSetupLastTimeLength, 0.4e-6 * 32e6 * 20 * 0.001 / b.channels, 1e-12);
        EXPECT_EQ(app.Scope.CaptureLengthSamples, 20 * 32000 / b.channels);
        EXPECT_EQ(shownTime, Duration(0.4e-6 * 32e6 * 20 * 0.001 / b.channels));
        EXPECT_EQ(shownMemory, "Unknown Scope - Assuming 32 Million Sample Memory");
        EXPECT_EQ(Utf8(app.AutoSetupLastTemplate), b.name);
        EXPECT_EQ(Utf8(app.AutoSetupLastBaudRate), "250 K");
        EXPECT_EQ(host->settingsCopies, 1);
        EXPECT_EQ(host->captures, 0);
    }
}

TEST_F(AutoSetupTest, FormulasOfTheBitRateAndTheCaptureTime) {
    TfrmAutoSetup dialog;
    const struct {
        const char* text;
        double rate;
    } cases[] = {
        {"500 K", 500000}, {"95.21 K", 95210}, {"9600", 9600}, {"10 M", 1e7}, {"1 M", 1e6}, {"2.0 M", 2e6},
        {"k500", 0},       {"M", 0},           {"2,5 M", 0},   {"500 KX", 0}, {"0", 0},     {"-5", 0},
    };
    for (const auto& c : cases) {
        dialog.lstBaudRate->setEditText(c.text);
        EXPECT_DOUBLE_EQ(dialog.ParseBaudRate(), c.rate) << c.text;
    }
    // The worked case: 500 K, position 10, two channels, no oscilloscope.
    Run(dialog, "I2C", "500 K", 10, "cmdOk");
    EXPECT_EQ(shownTime, Duration(0.032));
    EXPECT_DOUBLE_EQ(host->app->Scope.SampleRateMicroSecondsPerSample, 0.2);
    EXPECT_EQ(host->app->Scope.CaptureLengthSamples, 160000);
    EXPECT_NEAR(host->app->AutoSetupLastTimeLength, 0.032, 1e-15);

    // The next showing brings the same choices back.
    services.onDialog = [&](QDialog& d) {
        EXPECT_EQ(Child<QListWidget>(d, "lstTemplates")->currentItem()->text(), "I2C");
        EXPECT_EQ(Child<QComboBox>(d, "lstBaudRate")->currentText(), "500 K");
    };
    dialog.cmdAutoSetupClick(*host);
    EXPECT_EQ(host->settingsCopies, 2); // Cancel copies the settings in too
    EXPECT_EQ(host->app->Configurations.Count(), 13);
}

// With an oscilloscope open the memory is the unit's, the track bar opens at
// the last capture time, and the time shown is computed with that memory.
TEST_F(AutoSetupTest, AnOpenOscilloscopeGivesItsMemory) {
    cqlmzyvPicoScope5000& scope = host->app->Scope;
    scope.ScopeDriverLibrary = "libnot-an-oscilloscope-driver.so"; // the simulated unit serves
    ASSERT_TRUE(host->app->LoadScopeDriver());
    ASSERT_TRUE(scope.OpenUnitAsync());
    bool complete = false;
    for (int polls = 0; !complete && polls < 100; ++polls)
        ASSERT_TRUE(scope.OpenUnitProgress(complete));
    ASSERT_TRUE(scope.IsOpenComplete());
    scope.MaxSamples = 128000000;

    TfrmAutoSetup dialog;
    dialog.App = host->app.get();
    host->app->AutoSetupLastTemplate = u"SPI";
    host->app->AutoSetupLastBaudRate = u"500 K";
    const struct {
        double last;
        int position;
    } cases[] = {{0.1, 7}, {0.01, 1}, {20.0, 1000}, {0.2, 15}, {12.0, 937}};
    for (const auto& c : cases) {
        host->app->AutoSetupLastTimeLength = c.last;
        dialog.LoadAutoSetupTemplates();
        EXPECT_EQ(dialog.trackCaptureTime->value(), c.position) << c.last;
        EXPECT_EQ(dialog.ScopeMemoryK, 128000);
        EXPECT_EQ(dialog.lblSampleTime->text(), Duration(0.2e-6 * 128e6 * c.position * 0.001 / 2));
        EXPECT_TRUE(dialog.cmdCaptureWaveForm->isEnabled());
    }
    EXPECT_EQ(dialog.lblSampleMax->text(),
              "PicoScope Model " + QString::fromStdString(Utf8(scope.ModelName)) + ": 128 MSamples");

    // "Ok && Capture" captures once; not while a capture runs.
    Run(dialog, "SPI", "500 K", 100, "cmdCaptureWaveForm");
    EXPECT_EQ(host->captures, 1);
    EXPECT_EQ(scope.CaptureLengthSamples, 100 * 128000 / 2);
    host->app->isrunning = true;
    Run(dialog, "SPI", "500 K", 100, "cmdCaptureWaveForm");
    EXPECT_EQ(host->captures, 1);
    EXPECT_FALSE(dialog.CaptureAfterOk);
    host->app->isrunning = false;
    scope.Close();
}

// A bit rate that reads as 0 leaves the dialog open with the template merged
// and the oscilloscope as it was, and forgets the capture that was asked for.
TEST_F(AutoSetupTest, ABitRateOfZeroCapturesNothingLater) {
    TfrmAutoSetup dialog;
    cqlmzyvMorvaneApp& app = *host->app;
    const double interval = app.Scope.SampleRateMicroSecondsPerSample;
    const int length = app.Scope.CaptureLengthSamples;
    services.onDialog = [&](QDialog& d) {
        auto* rates = Child<QComboBox>(d, "lstBaudRate");
        rates->setEditText("0");
        dialog.cmdCaptureWaveFormClick(); // as the button does when a unit is open
        EXPECT_TRUE(d.isVisible());
        EXPECT_FALSE(dialog.CaptureAfterOk);
        EXPECT_EQ(app.Configurations.Count(), 13); // merged already
        rates->setEditText("125 K");
        QTest::mouseClick(Child<QPushButton>(d, "cmdOk"), Qt::LeftButton);
        EXPECT_FALSE(d.isVisible());
    };
    dialog.cmdAutoSetupClick(*host);
    EXPECT_EQ(host->captures, 0);
    EXPECT_EQ(app.Configurations.Count(), 13); // the second merge replaced the first
    EXPECT_DOUBLE_EQ(app.Scope.SampleRateMicroSecondsPerSample, 0.8);
    EXPECT_NE(app.Scope.CaptureLengthSamples, length);
    EXPECT_NE(app.Scope.SampleRateMicroSecondsPerSample, interval);
}

TEST_F(AutoSetupTest, TemplateFileNames) {
    const struct {
        const char* file;
        bool listed;
        const char* name;
        int number;
    } cases[] = {
        {"CAN High Speed 2.xml", true, "CAN High Speed", 2},
        {"X 2.XML", true, "X", 2},
        {"A  B 9.xml", true, "A  B", 9},
        {"X 0.xml", false, "", 0},
        {"X2.xml", false, "", 0},
        {"X 12.xml", false, "", 0},
        {" 3.xml", false, "", 0},
        {"X 3.xml.bak", false, "", 0},
    };
    for (const auto& c : cases) {
        QString name;
        int number = 0;
        EXPECT_EQ(TfrmAutoSetup::ParseTemplateFileName(c.file, name, number), c.listed) << c.file;
        if (c.listed) {
            EXPECT_EQ(name, c.name);
            EXPECT_EQ(number, c.number);
        }
    }
}

// A file whose name is written in capitals is merged by its own name; a name
// with the digit 0 is not listed.
TEST_F(AutoSetupTest, TheListedFileIsTheOneMerged) {
    TfrmAutoSetup dialog;
    std::filesystem::copy_file(Templates() + "/UART 1.xml", Templates() + "/Shouting 3.XML");
    std::filesystem::copy_file(Templates() + "/UART 1.xml", Templates() + "/Nothing 0.xml");
    dialog.App = host->app.get();
    dialog.LoadAutoSetupTemplates();
    EXPECT_TRUE(dialog.lstTemplates->findItems("Nothing", Qt::MatchExactly).isEmpty());
    Run(dialog, "Shouting", "9600", 30, "cmdOk");
    ASSERT_EQ(host->app->Configurations.Count(), 13);
    EXPECT_EQ(Utf8(host->app->Configurations.Item(12)->Description), "UART");
    EXPECT_EQ(host->app->Scope.CaptureLengthSamples, 30 * 32000 / 3);
    EXPECT_EQ(dialog.imageBitRate->text(), "No picture");
}

TEST_F(AutoSetupTest, Screenshot) {
    TfrmAutoSetup dialog;
    dialog.App = host->app.get();
    host->app->AutoSetupLastTemplate = u"I2C";
    dialog.LoadAutoSetupTemplates();
    Screenshot(dialog, "auto-setup");
}

// Each template decodes the example waveform of its bus as the example's own
// configuration does, at the bit rate that configuration decoded it with.
TEST_F(AutoSetupTest, EachTemplateDecodesTheExampleOfItsBus) {
    const struct {
        const char* example;
        const char* name;
    } cases[] = {
        {"CAN 500k.mrvx", "CAN High Speed"},
        {"CAN FD 500k-2M BRS.mrvx", "CAN FD with BRS"},
        {"Single-Wire CAN.mrvx", "Single Wire CAN"},
        {"LIN 19200.mrvx", "LIN"},
        {"FlexRay 10M.mrvx", "FlexRay"},
        {"I2C EEPROM.mrvx", "I2C"},
        {"SPI.mrvx", "SPI"},
        {"UART 115200.mrvx", "UART"},
        {"J1850 VPW.mrvx", "J1850 VPW"},
    };
    TfrmAutoSetup dialog;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.example);
        const std::string path = std::string(MORVANE_SOURCE_DIR "/examples/") + c.example;
        if (!std::filesystem::exists(path))
            GTEST_SKIP() << "no example " << path;
        host = std::make_unique<FakeHost>();
        cqlmzyvMorvaneApp& app = *host->app;
        host->LoadAndProcessWaveform(cqlmString(path.c_str()), 0, false, false);
        ASSERT_TRUE(host->loads.back().loaded);
        const auto own = host->Frames(0);
        ASSERT_FALSE(own.empty());
        int ownErrors = 0;
        for (const auto* f : own)
            ownErrors += f->ErrorCount;
        // The bit rate the example's decoder worked at (its own, or the one it measured).
        const double rate = 1e6 / app.ChannelDecoders.Item(0)->BitTime;

        Run(dialog, c.name, QString::number(rate, 'g', 12), 100, "cmdOk");
        ASSERT_EQ(Utf8(app.Configurations.Item(app.DecoderChA)->Description),
                  Utf8(app.Configurations.Item(app.Configurations.Count() - 1)->Description));
        app.UndoChannelMath();
        host->LoadAndProcessWaveform(u"", 0, false, true);
        const auto decoded = host->Frames(0);
        int errors = 0;
        for (const auto* f : decoded)
            errors += f->ErrorCount;
        EXPECT_EQ(decoded.size(), own.size());
        EXPECT_EQ(errors, ownErrors);
        EXPECT_EQ(errors, 0);
    }
}

// A rate the Decoder Templates page refuses is refused here too, never read in
// part: OK says the range, the dialog stays open and nothing takes a rate.
TEST_F(AutoSetupTest, ARateReadOnlyInPartIsRefusedWithItsRange) {
    TfrmAutoSetup dialog;
    cqlmzyvMorvaneApp& app = *host->app;
    const double interval = app.Scope.SampleRateMicroSecondsPerSample;
    const int length = app.Scope.CaptureLengthSamples;
    for (const char* text : {"2,5 M", "abc", "", "-5", "99999999999"}) {
        SCOPED_TRACE(text);
        QString message;
        services.onDialog = [&](QDialog& d) {
            auto* label = Child<QLabel>(d, "lblBaudRateMessage");
            EXPECT_FALSE(label->isVisible());
            auto* rates = Child<QComboBox>(d, "lstBaudRate");
            rates->lineEdit()->selectAll();
            QTest::keyClick(rates->lineEdit(), Qt::Key_Backspace);
            QTest::keyClicks(rates->lineEdit(), text);
            // No capture time of the text's first keys ("2" of "2,5 M") stays shown.
            EXPECT_EQ(Child<QLabel>(d, "lblSampleTime")->text(), "");
            QTest::mouseClick(Child<QPushButton>(d, "cmdOk"), Qt::LeftButton);
            EXPECT_TRUE(d.isVisible());
            message = label->isVisible() ? label->text() : QString();
            QTest::mouseClick(Child<QPushButton>(d, "TntButton1"), Qt::LeftButton);
        };
        dialog.cmdAutoSetupClick(*host);
        EXPECT_EQ(message, "Invalid baud rate: 1 to 1000000000 bit/s");
        EXPECT_EQ(app.Scope.SampleRateMicroSecondsPerSample, interval);
        EXPECT_EQ(app.Scope.CaptureLengthSamples, length);
    }
    // The same text the page takes is taken here: 2.5 M is 2500000 bit/s.
    Run(dialog, "CAN High Speed", "2.5 M", 10, "cmdOk");
    EXPECT_FALSE(stayedOpen);
    EXPECT_DOUBLE_EQ(app.Scope.SampleRateMicroSecondsPerSample, 0.04);
    EXPECT_EQ(app.Configurations.Item(app.DecoderChA)->BaudRate, 2.5e6);
}
