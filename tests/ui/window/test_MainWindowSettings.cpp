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
#include <sys/resource.h>

#include "TcpTestClient.h"
#include "WindowFixture.h"

namespace {

const char* kHeader = "<?xml version=\"1.0\"?>\r\n";

} // namespace

class MainWindowSettings : public WindowTest {
protected:
    // Closes the window as the user does, or as SIGTERM does.
    void CloseWindow(TfrmMorvaneMain& w, bool bySignal) {
        if (!bySignal) {
            w.close();
            return;
        }
        cqlmzyvApplication& program = *cqlmzyvApplication::Instance();
        ASSERT_TRUE(program.CloseOnSignals(&w));
        ASSERT_EQ(::raise(SIGTERM), 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return w.isHidden() && w.App() == nullptr; }, tcptest::kWaitMs));
        program.StopClosingOnSignals();
    }

    // Presses "Auto", chooses the template and presses OK in the dialog.
    void MergeTemplate(const QString& name) {
        auto* autoButton = Find<QPushButton>("cmdAutoSetup");
        ASSERT_NE(autoButton, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return autoButton->isVisible() && autoButton->isEnabled(); },
                                    tcptest::kWaitMs));
        int shown = 0;
        services.onDialog = [&](QDialog& d) {
            ++shown;
            auto* list = d.findChild<QListWidget*>("lstTemplates");
            ASSERT_NE(list, nullptr);
            const auto found = list->findItems(name, Qt::MatchExactly);
            ASSERT_EQ(found.size(), 1);
            list->setCurrentItem(found.front());
            QTest::mouseClick(d.findChild<QPushButton*>("cmdOk"), Qt::LeftButton);
            dialogStayedOpen = d.isVisible();
        };
        QTest::mouseClick(autoButton, Qt::LeftButton);
        ASSERT_EQ(shown, 1);
    }
    bool dialogStayedOpen = false; // after OK in the last MergeTemplate
};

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
    MergeTemplate("Open Server");
    ASSERT_FALSE(HasFatalFailure());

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
            CloseWindow(w, bySignal);
            EXPECT_EQ(TempFolder::ReadBytes(aside), bytes);
            EXPECT_EQ(TempFolder::ReadBytes(path).rfind(kHeader, 0), 0u);
            EXPECT_TRUE(services.messages.empty());
        }
    }
}

// A settings file written on one line is read at the start, and the
// settings saved at the close, by the user or on SIGTERM, are the same as
// those saved from the file with its lines.
TEST_F(MainWindowSettings, ASettingsFileOnOneLineIsReadAndItsSettingsKept) {
    const std::string lines =
        std::string(kHeader) +
        "<Morvane>\r\n<AutoSavePath>/data/mine</AutoSavePath>\r\n<DecoderChB>1</DecoderChB>\r\n"
        "<MorvaneDecoders>\r\n<MorvaneDecoder>\r\n<Description>Mine</Description>\r\n"
        "</MorvaneDecoder>\r\n<MorvaneDecoder>\r\n<Description>Yours</Description>\r\n"
        "</MorvaneDecoder>\r\n</MorvaneDecoders>\r\n</Morvane>\r\n";
    std::string oneLine = lines;
    std::erase_if(oneLine, [](char c) { return c == '\r' || c == '\n'; });
    const std::string path = settings / "morvane defaults.xml";
    TempFolder::WriteBytes(path, lines);
    CloseWindow(Start(), false);
    const std::string expected = TempFolder::ReadBytes(path);
    ASSERT_NE(expected.find("Yours"), std::string::npos) << expected;
    for (const bool bySignal : {false, true}) {
        SCOPED_TRACE(bySignal ? "SIGTERM" : "closed");
        TempFolder::WriteBytes(path, oneLine);
        TfrmMorvaneMain& w = Start();
        EXPECT_TRUE(Find<QFrame>("pnlMessage")->isHidden());
        EXPECT_EQ(Find<QLineEdit>("txtSaveFileName")->text(), "/data/mine");
        ASSERT_EQ(w.App()->Configurations.Count(), 2);
        CloseWindow(w, bySignal);
        EXPECT_EQ(TempFolder::ReadBytes(path), expected);
        EXPECT_FALSE(std::filesystem::exists(path + ".unreadable"));
    }
}

// Templates that would delete, change or replace the user's configurations,
// or load other files, merged through the auto-setup dialog: only the
// template's own decoder is added, and the user's configurations stay, in the
// window and after a restart. A template cannot name a driver library either.
TEST_F(MainWindowSettings, ATemplateAddsToTheUsersConfigurationsAndDeletesNone) {
    const std::string path = settings / "morvane defaults.xml";
    const std::string preset = settings / "autosetups/Hostile 1.xml";
    const std::string other = settings / "other.xml";
    TempFolder::WriteBytes(other, std::string(kHeader) +
                                      "<Morvane>\r\n<AutoSavePath>/other</AutoSavePath>\r\n"
                                      "</Morvane>\r\n");
    const std::string mine = std::string(kHeader) +
                             "<Morvane>\r\n<MorvaneDecoders>\r\n<MorvaneDecoder>\r\n"
                             "<Description>Mine</Description>\r\n</MorvaneDecoder>\r\n</MorvaneDecoders>\r\n"
                             "</Morvane>\r\n";
    const std::string leaves[] = {
        "<loadconfig>" + preset + "</loadconfig>",
        "<loadconfig>" + other + "</loadconfig>",
        "<de.deleteallobjects>1</de.deleteallobjects>",
        "<de.remove>0</de.remove>",
        "<de(0).description>Gone</de(0).description>",
        "<de.additem>1</de.additem>",
        "<MorvaneScope><ScopeDriverLibrary>/tmp/libx.so</ScopeDriverLibrary></MorvaneScope>",
    };
    std::filesystem::create_directories(settings / "autosetups");
    for (const std::string& leaf : leaves) {
        SCOPED_TRACE(leaf);
        TempFolder::WriteBytes(path, mine);
        TempFolder::WriteBytes(preset, std::string(kHeader) + "<Morvane>\r\n" + leaf +
                                           "\r\n<DecoderChA>1</DecoderChA>\r\n<MorvaneDecoders>\r\n"
                                           "<MorvaneDecoder>\r\n<Description>Merged</Description>\r\n"
                                           "</MorvaneDecoder>\r\n</MorvaneDecoders>\r\n</Morvane>\r\n");
        TfrmMorvaneMain& w = Start();
        MergeTemplate("Hostile");
        ASSERT_FALSE(HasFatalFailure());
        cqlmzyvMorvaneApp& app = *w.App();
        ASSERT_EQ(app.Configurations.Count(), 2);
        EXPECT_EQ(app.Configurations.Item(0)->Description, cqlmString(u"Mine"));
        EXPECT_FALSE(app.Configurations.Item(0)->IsTemplate);
        EXPECT_EQ(app.Configurations.Item(1)->Description, cqlmString(u"Merged"));
        EXPECT_EQ(app.DecoderChA, 1);
        EXPECT_TRUE(app.AutoSavePath.IsEmpty());
        EXPECT_EQ(app.Scope.ScopeDriverLibrary, cqlmString(cqlmzyvPicoScope5000::kDefaultDriverLibrary));
        CloseWindow(w, false);

        cqlmzyvMorvaneApp& again = *Start().App();
        ASSERT_EQ(again.Configurations.Count(), 1);
        EXPECT_EQ(again.Configurations.Item(0)->Description, cqlmString(u"Mine"));
        CloseWindow(*window, false);
    }
}

// A template too large to be a settings file is refused when the user
// presses OK: a message says why, the dialog stays open and nothing changes.
TEST_F(MainWindowSettings, ATemplateTooLargeToReadIsRefusedWithAMessage) {
    std::filesystem::create_directories(settings / "autosetups");
    const std::string preset = settings / "autosetups/Huge 1.xml";
    const uint64_t size = (uint64_t(64) << 20) + 1;
    TempFolder::WriteBytes(preset, std::string(kHeader) +
                                       "<Morvane>\r\n<DecoderChA>1</DecoderChA>\r\n</Morvane>\r\n");
    std::filesystem::resize_file(preset, size);
    TfrmMorvaneMain& w = Start();
    const double interval = w.App()->Scope.SampleRateMicroSecondsPerSample;
    MergeTemplate("Huge");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(dialogStayedOpen);
    ASSERT_EQ(services.messages.size(), 1u);
    EXPECT_EQ(services.messages[0].text.toStdString(),
              "The file \"" + preset + "\" is not read: it holds " + std::to_string(size) +
                  " bytes, more than the 64 MiB a settings file can hold.");
    EXPECT_EQ(w.App()->Configurations.Count(), 12);
    EXPECT_EQ(w.App()->Scope.SampleRateMicroSecondsPerSample, interval);
    EXPECT_EQ(std::filesystem::file_size(preset), size);
}

// A template that cannot be read whole is refused when the user presses OK, nothing of it
// merged: a message names it and says why, the dialog stays open, and the user's own
// configurations are there after a restart.
TEST_F(MainWindowSettings, ATemplateThatCannotBeReadWholeMergesNothing) {
    std::filesystem::create_directories(settings / "autosetups");
    const std::string decoder =
        "<MorvaneDecoder>\r\n\t<Description>Theirs</Description>\r\n</MorvaneDecoder>\r\n";
    std::string many;
    for (int i = 0; i <= cqlmzyvMorvaneApp::MaxTemplateDecoders; ++i)
        many += decoder;
    const std::string start =
        std::string(kHeader) + "<Morvane>\r\n<DecoderChB>2</DecoderChB>\r\n<MorvaneDecoders>\r\n";
    const std::string end = "</MorvaneDecoders>\r\n</Morvane>\r\n";
    const struct {
        const char* name;
        std::string text;
        const char* why;
    } cases[] = {
        {"Cut", start + decoder + "<MorvaneDecoder>\r\n\t<Descr",
         "it ends inside a tag or an unfinished comment"},
        {"Garbled", start + decoder + "</MorvaneDecoder>\r\n" + end,
         "an element in it ends under another name than it began with"},
        {"Unended", start + decoder, "its \"Morvane\" element has no end"},
        {"Many", start + many + end, "it holds more than the 256 decoder configurations a template can hold"},
    };
    for (const auto& c : cases)
        TempFolder::WriteBytes(settings / ("autosetups/" + std::string(c.name) + " 1.xml"), c.text);
    Start();
    window->App()->AddDecoder(0, cqlmString(u"Mine"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        services.messages.clear();
        MergeTemplate(c.name);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(dialogStayedOpen);
        ASSERT_EQ(services.messages.size(), 1u);
        EXPECT_EQ(services.messages[0].text.toStdString(),
                  "The file \"" + settings / ("autosetups/" + std::string(c.name)) +
                      " 1.xml\" is not read: " + c.why + ".");
        EXPECT_EQ(window->App()->Configurations.Count(), 13);
        EXPECT_EQ(window->App()->DecoderChB, 0);
    }
    window.reset();
    Start();
    ASSERT_EQ(window->App()->Configurations.Count(), 13);
    EXPECT_EQ(window->App()->Configurations.Item(12)->Description, cqlmString(u"Mine"));
}

// A listed template that cannot be opened is named with the reason when the user presses OK:
// a name that is not valid UTF-8, and a file that is not XML; the dialog stays open.
TEST_F(MainWindowSettings, ATemplateThatCannotBeOpenedIsNamedWithItsReason) {
    std::filesystem::create_directories(settings / "autosetups");
    const std::string body =
        std::string(kHeader) + "<Morvane>\r\n<DecoderChB>2</DecoderChB>\r\n</Morvane>\r\n";
    TempFolder::WriteBytes(settings / "autosetups/Caf\xE9 1.xml", body);
    TempFolder::WriteBytes(settings / "autosetups/Plain 1.xml", "<?XML version=\"1.0\"?>\r\n<Morvane/>\r\n");
    const struct {
        QString item;
        std::string message;
    } cases[] = {
        {QString::fromUtf8("Caf\uFFFD"),
         "The file \"" + settings.Path() +
             "/autosetups/Caf\uFFFD 1.xml\" cannot be opened: "
             "its name is not valid UTF-8 (each \uFFFD stands for a byte that is not). "
             "Rename the file to use it."},
        {"Plain", "The file \"" + settings.Path() +
                      "/autosetups/Plain 1.xml\" could not be read. Not a valid XML file.  "
                      "Details: XML version string not correct."},
    };
    Start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item.toStdString());
        services.messages.clear();
        MergeTemplate(c.item);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(dialogStayedOpen);
        ASSERT_EQ(services.messages.size(), 1u);
        EXPECT_EQ(services.messages[0].text.toStdString(), c.message);
        EXPECT_EQ(window->App()->DecoderChB, 0);
    }
}

// A settings file damaged in the middle, its end still whole, is read as far as it goes and
// kept aside; the message panel says so at the start, and the file written at the close
// leaves the kept one as it was.
TEST_F(MainWindowSettings, ASettingsFileDamagedInTheMiddleIsKeptAndTold) {
    const std::string path = settings / "morvane defaults.xml";
    const std::string bytes =
        std::string(kHeader) +
        "<Morvane>\r\n<AutoSavePath>/data/mine</AutoSavePath>\r\n<MorvaneDecoders>\r\n<MorvaneDecoder>\r\n"
        "\t<Description>One</Description>\r\n</MorvaneDec\x7f\x01"
        "der>\r\n<MorvaneDecoder>\r\n\t<Description>Two</Description>\r\n</MorvaneDecoder>\r\n"
        "</MorvaneDecoders>\r\n</Morvane>\r\n";
    TempFolder::WriteBytes(path, bytes);
    Start();
    auto* panel = Find<QFrame>("pnlMessage");
    ASSERT_TRUE(panel->isVisible());
    EXPECT_EQ(Find<QLabel>("lblErrorMessage")->text(), "Settings file read in part");
    EXPECT_EQ(Find<QLabel>("lblErrorDescription")->text().toStdString(),
              "The settings file \"" + path +
                  "\" could be read only in part (an element in it ends under another name than it began "
                  "with); what was read is used. The file is kept as \"" +
                  path + ".unreadable\".");
    EXPECT_EQ(window->App()->AutoSavePath.ToUtf8(), "/data/mine");
    window.reset();
    EXPECT_EQ(TempFolder::ReadBytes(path + ".unreadable"), bytes);
    EXPECT_NE(TempFolder::ReadBytes(path).find("/data/mine"), std::string::npos);
}

// A waveform file named on the command line whose name is not valid UTF-8
// arrives as the program's arguments give it (U+FFFD for each such byte) and
// cannot be found by that name: the message panel says why.
TEST_F(MainWindowSettings, ACommandLineFileWhoseNameIsNotUtf8IsExplained) {
    const std::string bytes = settings / "caf\xE9.mrvs";
    TempFolder::WriteBytes(bytes, "not read");
    const QString arg = QString::fromLocal8Bit(QByteArray::fromStdString(bytes));
    ASSERT_TRUE(arg.contains(QChar(0xFFFD)));
    Start({arg});
    QApplication::processEvents();
    auto* panel = Find<QFrame>("pnlMessage");
    ASSERT_TRUE(panel->isVisible());
    EXPECT_EQ(Find<QLabel>("lblErrorMessage")->text(), "Could not open File");
    const QString description = Find<QLabel>("lblErrorDescription")->text();
    EXPECT_TRUE(description.contains(arg)) << description.toStdString();
    EXPECT_TRUE(description.contains("is not valid UTF-8")) << description.toStdString();
    EXPECT_TRUE(window->CommandLinePath().IsEmpty());
    EXPECT_TRUE(Screenshot("command-line-not-utf8", ShowsWindow,
                           {Find<QLabel>("lblErrorMessage"), Find<QLabel>("lblErrorDescription")}));
}

// A settings file that cannot be written at the close, being write-protected,
// a folder or on a full disk, is reported with the system's reason, not passed over.
TEST_F(MainWindowSettings, ASettingsFileThatCannotBeWrittenIsReported) {
    const std::string path = settings / "morvane defaults.xml";
    enum Kind { WriteProtected, Folder, DiskFull };
    const struct {
        Kind kind;
        const char* reason;
    } cases[] = {{WriteProtected, ": Permission denied."},
                 {Folder, ": Is a directory."},
                 {DiskFull, ": the file could not be written (File too large); the previous one is kept."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        services.messages.clear();
        TfrmMorvaneMain& w = Start();
        w.App()->AutoSavePath = u"/data/changed";
        std::filesystem::remove_all(path);
        if (c.kind == Folder) {
            std::filesystem::create_directory(path);
        } else if (c.kind == WriteProtected) {
            TempFolder::WriteBytes(path, std::string(kHeader) + "<Morvane>\r\n</Morvane>\r\n");
            std::filesystem::permissions(path, std::filesystem::perms::owner_read);
        }
        // Writes beyond a kilobyte fail, as on a full disk: the settings file
        // with its decoders is larger, the message written to standard error smaller.
        struct sigaction ignore {
        }, previous{};
        ignore.sa_handler = SIG_IGN;
        rlimit limit{}, tiny{};
        getrlimit(RLIMIT_FSIZE, &limit);
        tiny = limit;
        tiny.rlim_cur = 1024;
        if (c.kind == DiskFull) {
            sigaction(SIGXFSZ, &ignore, &previous);
            setrlimit(RLIMIT_FSIZE, &tiny);
        }
        ::testing::internal::CaptureStderr();
        w.close();
        const std::string written = ::testing::internal::GetCapturedStderr();
        if (c.kind == DiskFull) {
            setrlimit(RLIMIT_FSIZE, &limit);
            sigaction(SIGXFSZ, &previous, nullptr);
        }
        ASSERT_EQ(services.messages.size(), 1u);
        EXPECT_NE(services.messages[0].text.toStdString().find("Problem saving the settings file \"" + path +
                                                               "\"" + c.reason),
                  std::string::npos)
            << services.messages[0].text.toStdString();
        EXPECT_EQ(services.messages[0].icon, cqlmzyvUiServices::Icon::Warning);
        EXPECT_NE(written.find("Morvane: "), std::string::npos) << written;
        EXPECT_NE(written.find(path), std::string::npos) << written;
        std::error_code ignored;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path);
    }
}
