// The settings around the window: what a template chosen in the auto-setup
// dialog may change.
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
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
