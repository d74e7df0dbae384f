// The settings around the window: what a template chosen in the auto-setup
// dialog may change, and a settings file that cannot be read or written.
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <csignal>
#include <filesystem>

#include "TcpTestClient.h"
#include "WindowFixture.h"

namespace {

const char* kHeader = "<?xml version=\"1.0\"?>\r\n";

} // namespace

class MainWindowSettings : public WindowTest {};

// A template that tries to open the command server to the network, itself and
// through a file it loads, merges its decoder when the user presses OK but
// leaves the server's switch, port and start-up flag, also in the settings
// file written at the close.
TEST_F(MainWindowSettings, ATemplateLeavesTheServersExposureAsItIs) {
    const std::string server = "<TCPIPServerAllowRemote>True</TCPIPServerAllowRemote>\r\n"
                               "<TCPIPServerPort>2999</TCPIPServerPort>\r\n"
                               "<RunTCPIPServerAtStart>True</RunTCPIPServerAtStart>\r\n";
    const std::string loaded = settings / "loaded.xml";
    TempFolder::WriteBytes(loaded, std::string(kHeader) + "<Morvane>\r\n" + server + "</Morvane>\r\n");
    std::filesystem::create_directories(settings / "autosetups");
    TempFolder::WriteBytes(settings / "autosetups/Open Server 1.xml",
                           std::string(kHeader) + "<Morvane>\r\n" + server + "<loadconfig>" + loaded +
                               "</loadconfig>\r\n<DecoderChA>1</DecoderChA>\r\n<MorvaneDecoders>\r\n"
                               "<MorvaneDecoder>\r\n\t<Description>Opener</Description>\r\n"
                               "</MorvaneDecoder>\r\n</MorvaneDecoders>\r\n</Morvane>\r\n");
    TfrmMorvaneMain& w = Start();
    auto* autoButton = Find<QPushButton>("cmdAutoSetup");
    ASSERT_NE(autoButton, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return autoButton->isVisible() && autoButton->isEnabled(); },
                                tcptest::kWaitMs));
    int shown = 0;
    services.onDialog = [&](QDialog& d) {
        ++shown;
        auto* list = d.findChild<QListWidget*>("lstTemplates");
        ASSERT_NE(list, nullptr);
        const auto found = list->findItems("Open Server", Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1);
        list->setCurrentItem(found.front());
        QTest::mouseClick(d.findChild<QPushButton*>("cmdOk"), Qt::LeftButton);
    };
    QTest::mouseClick(autoButton, Qt::LeftButton);
    ASSERT_EQ(shown, 1);

    cqlmzyvMorvaneApp& app = *w.App();
    ASSERT_EQ(app.Configurations.Count(), 13);
    EXPECT_EQ(app.Configurations.Item(12)->Description, cqlmString(u"Opener"));
    EXPECT_EQ(app.DecoderChA, 12);
    EXPECT_FALSE(app.TCPIPServerAllowRemote);
    EXPECT_EQ(app.TCPIPServerPort, 2301);
    EXPECT_FALSE(app.RunTCPIPServerAtStart);
    EXPECT_EQ(Find<QLineEdit>("txtPortNumber")->text(), "2301");
    EXPECT_FALSE(Find<QCheckBox>("chkServerRunAtStartup")->isChecked());
    // The server's controls, on their page.
    QWidget* serverGroup = Find<QWidget>("groupTCPServer");
    for (int i = 0; i < w.TntPageControl1->count(); ++i)
        if (w.TntPageControl1->widget(i)->isAncestorOf(serverGroup))
            w.TntPageControl1->setCurrentIndex(i);
    EXPECT_TRUE(Screenshot("template-leaves-server", ShowsWindow, {serverGroup}));

    w.close();
    const std::string saved = TempFolder::ReadBytes(settings / "morvane defaults.xml");
    EXPECT_NE(saved.find("<Morvane>"), std::string::npos);
    EXPECT_EQ(saved.find("TCPIPServer"), std::string::npos) << saved;
}

// A settings file the program cannot read: the window says so in its message
// panel at the start, beside the examples, and the file's bytes survive under
// their new name when the window closes, by the user or on SIGTERM.
TEST_F(MainWindowSettings, AnUnreadableSettingsFileIsShownAtTheStartAndSurvivesTheEnd) {
    const std::string body = "<Morvane>\r\n<AutoSavePath>/data/mine</AutoSavePath>\r\n</Morvane>\r\n";
    const std::string unreadable[] = {
        "<?xml version='1.0'?>\r\n" + body,
        "\r\n" + std::string(kHeader) + body,
        std::string(kHeader) +
            "<Morvane>\r\n<!-- unfinished\r\n<AutoSavePath>/a</AutoSavePath>\r\n</Morvane>\r\n",
    };
    const std::string path = settings / "morvane defaults.xml";
    int copy = 0;
    for (const std::string& bytes : unreadable) {
        for (const bool bySignal : {false, true}) {
            SCOPED_TRACE(copy);
            const std::string aside = path + ".unreadable" + (copy > 0 ? "." + std::to_string(copy) : "");
            ++copy;
            TempFolder::WriteBytes(path, bytes);
            TfrmMorvaneMain& w = Start();
            QApplication::processEvents();
            auto* panel = Find<QFrame>("pnlMessage");
            auto* description = Find<QLabel>("lblErrorDescription");
            ASSERT_TRUE(panel->isVisible());
            EXPECT_NE(description->text().toStdString().find(aside), std::string::npos)
                << description->text().toStdString();
            auto* examples = Find<QFrame>("pnlExamples");
            EXPECT_TRUE(examples->isVisible());
            EXPECT_LE(examples->geometry().bottom(), panel->geometry().top());
            if (copy == 1) {
                EXPECT_TRUE(Screenshot("unreadable-settings", ShowsWindow,
                                       {Find<QLabel>("lblErrorMessage"), description}));
            }
            if (bySignal) {
                cqlmzyvApplication& program = *cqlmzyvApplication::Instance();
                ASSERT_TRUE(program.CloseOnSignals(&w));
                ASSERT_EQ(::raise(SIGTERM), 0);
                EXPECT_TRUE(
                    QTest::qWaitFor([&] { return w.isHidden() && w.App() == nullptr; }, tcptest::kWaitMs));
                program.StopClosingOnSignals();
            } else {
                w.close();
            }
            EXPECT_EQ(TempFolder::ReadBytes(aside), bytes);
            EXPECT_EQ(TempFolder::ReadBytes(path).rfind(kHeader, 0), 0u);
            EXPECT_TRUE(services.messages.empty());
        }
    }
}

// A settings file that cannot be written at the close, being write-protected
// or a folder, is reported, not passed over.
TEST_F(MainWindowSettings, ASettingsFileThatCannotBeWrittenIsReported) {
    const std::string path = settings / "morvane defaults.xml";
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "a folder" : "write-protected");
        services.messages.clear();
        TfrmMorvaneMain& w = Start();
        w.App()->AutoSavePath = u"/data/changed";
        std::filesystem::remove_all(path);
        if (folder) {
            std::filesystem::create_directory(path);
        } else {
            TempFolder::WriteBytes(path, std::string(kHeader) + "<Morvane>\r\n</Morvane>\r\n");
            std::filesystem::permissions(path, std::filesystem::perms::owner_read);
        }
        ::testing::internal::CaptureStderr();
        w.close();
        const std::string written = ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(services.messages.size(), 1u);
        EXPECT_NE(services.messages[0].text.toStdString().find(path), std::string::npos)
            << services.messages[0].text.toStdString();
        EXPECT_EQ(services.messages[0].icon, cqlmzyvUiServices::Icon::Warning);
        EXPECT_NE(written.find("Morvane: "), std::string::npos) << written;
        EXPECT_NE(written.find(path), std::string::npos) << written;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        std::filesystem::remove_all(path);
    }
}
