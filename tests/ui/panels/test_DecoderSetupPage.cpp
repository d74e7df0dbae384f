// The decoder setup page on the default configurations of a fresh settings folder:
// 0 DWCAN, 1 DWCAN (Diff), 2 DWCAN (h), 3 DWCAN (l), 4 LSFTCAN, 5 SWCAN,
// 6 FlexRay, 7 LIN, 8 J1850 VPW, 9 UART, 10 I2C SDA, 11 SPI Data.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QTest>
#include <map>
#include <span>

#include "DecoderSettingNames.h"
#include "PanelTestHost.h"
#include "cqlmzyvDecoderSetupPage.h"
#include "cqlmzyvHelpButtons.h"

namespace {

using Snapshot = std::map<std::string, std::string>;

// Reads each setting by name through GetSetValue, with an empty second argument and false as the
// last, into a map from UTF-8 name to UTF-8 text, so two snapshots of one configuration compare as
// plain text; a name GetSetValue refuses fails the test but still gets an entry with whatever out
// holds.
Snapshot Fields(cqlmzyvMorvaneDecoderTemplate& c) {
    Snapshot s;
    // Every setting but the key, which is no editor's.
    for (const char16_t* name : std::span(kDecoderSettingNames).subspan(1)) {
        cqlmString out;
        EXPECT_TRUE(c.GetSetValue(cqlmString(name), cqlmString(), out, false)) << cqlmString(name).ToUtf8();
        s[cqlmString(name).ToUtf8()] = Utf8(out);
    }
    return s;
}

// Field name -> (before, after) of the fields that differ.
std::map<std::string, std::pair<std::string, std::string>> Changes(const Snapshot& a, const Snapshot& b) {
    std::map<std::string, std::pair<std::string, std::string>> d;
    // Walks only the names of a and looks each up in b with at, which would throw on a missing
    // name; both snapshots come from Fields over the same name list, so they share their keys.
    // Example: a BaudRate of "33333.3333" and b of "250000" give {BaudRate: ("33333.3333",
    // "250000")}, and equal fields give an empty map.
    for (const auto& [name, value] : a)
        if (b.at(name) != value)
            d[name] = {value, b.at(name)};
    return d;
}

// Each test gets a new page built on the PanelTest host, shown and filled with the decoder lists,
// so rows and editors exist before the first Select or Find.
class DecoderSetupTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        page = std::make_unique<cqlmzyvDecoderSetupPage>(*host);
        page->show();
        page->RefreshDecoderLists();
    }
    void TearDown() override {
        // The page is destroyed before the base teardown, the reverse of SetUp, because it was
        // constructed from *host.
        page.reset();
        PanelTest::TearDown();
    }

    // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
    // void; a missing widget is reported and nullptr is returned, so the caller fails on its first
    // use of it.
    template <class W> W* Find(const char* name) {
        W* w = page->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QListWidget* List() { return Find<QListWidget>("lstDecoderSetup"); }
    void Select(int row) { List()->setCurrentRow(row); }
    // Types into an edit or an editable list as a user does, replacing its text.
    void Type(const char* name, const QString& text) {
        QWidget* w = page->findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(w, nullptr) << name;
        QLineEdit* edit = qobject_cast<QLineEdit*>(w);
        if (auto* combo = qobject_cast<QComboBox*>(w))
            edit = combo->lineEdit();
        ASSERT_NE(edit, nullptr) << name;
        ASSERT_TRUE(edit->isEnabled()) << name;
        edit->selectAll();
        // keyClicks with an empty string types nothing, so an empty text is made by deleting the
        // selection with Backspace.
        if (text.isEmpty())
            QTest::keyClick(edit, Qt::Key_Backspace);
        else
            QTest::keyClicks(edit, text);
        // Return finishes the edit the way the user's Enter does, which is where the page takes or
        // refuses the text.
        QTest::keyClick(edit, Qt::Key_Return);
    }
    // Leaves an editor, as moving the focus elsewhere does.
    void Leave(const char* name) {
        QWidget* w = page->findChild<QWidget*>(QString::fromLatin1(name));
        QLineEdit* edit = qobject_cast<QLineEdit*>(w);
        if (auto* combo = qobject_cast<QComboBox*>(w))
            edit = combo->lineEdit();
        ASSERT_NE(edit, nullptr);
        // editingFinished is emitted by hand so the page's leave handler runs without depending on
        // which widget holds the window's focus.
        emit edit->editingFinished();
    }
    void Choose(const char* name, int index) {
        auto* list = Find<QComboBox>(name);
        ASSERT_TRUE(list->isEnabled()) << name;
        list->setCurrentIndex(index);
        // setCurrentIndex alone does not emit activated, which Qt sends only for user choices, so
        // it is emitted here to run the handler a user's pick would run.
        emit list->activated(index);
    }
    void Click(const char* name) {
        auto* box = Find<QAbstractButton>(name);
        ASSERT_TRUE(box->isEnabled()) << name;
        box->click();
    }
    QString ShownText(const char* name) {
        QWidget* w = page->findChild<QWidget*>(QString::fromLatin1(name));
        if (auto* combo = qobject_cast<QComboBox*>(w))
            return combo->currentText();
        // An editable combo's currentText is its edit text, so this gives what is on screen for
        // both kinds of editor.
        return qobject_cast<QLineEdit*>(w)->text();
    }
    cqlmzyvMorvaneDecoderTemplate& Config(int i) { return *App().Configurations.Item(i); }
    // Every editor of configuration i enabled, then shown.
    void EnableAllEditors(int i) {
        cqlmzyvMorvaneDecoderTemplate& c = Config(i);
        c.EnableAutoBaudRate = false;
        c.EnableManualThreshold = true;
        c.EnableManualVoltage = true;
        c.EnableGMLANCANSwitch = true;
        c.EnableCANFD = true;
        Select(i);
        page->lstDecoderSetupClick();
    }

    std::unique_ptr<cqlmzyvDecoderSetupPage> page;
};

} // namespace

TEST_F(DecoderSetupTest, EachEditorChangesExactlyItsField) {
    // Each case acts once on one editor of one configuration; value is the text the configuration
    // gives back by name, so "250 K" typed into lstBaudRate must come back as "250000" and "2.5 M"
    // as "2500000".
    enum Action { TypeText, ChooseItem, ClickBox };
    struct Case {
        int config;
        const char* control;
        Action action;
        const char* text; // typed
        int index;        // chosen
        const char* field;
        const char* value; // as the configuration gives it by name
    };
    const Case cases[] = {
        {0, "txtDescription", TypeText, "Body bus", 0, "Description", "Body bus"},
        {0, "lstBaudRate", TypeText, "250 K", 0, "BaudRate", "250000"},
        {0, "lstBaudRate", TypeText, "2.5 M", 0, "BaudRate", "2500000"},
        {0, "lstBaudRate", ChooseItem, nullptr, 14, "BaudRate", "95210"},
        {0, "lstCANFDBaudRate", TypeText, "4 M", 0, "CANFDDataPhaseBaud", "4000000"},
        {0, "chkAutoBaudRate", ClickBox, nullptr, 0, "EnableAutoBaudRate", "1"},
        {0, "txtTriggerPointHigh", TypeText, "2.75", 0, "ThresholdHigh", "2.75"},
        {0, "txtTriggerPointLow", TypeText, "-1.5", 0, "ThresholdLow", "-1.5"},
        {0, "txtRearmA", TypeText, "3.25", 0, "RearmA", "3.25"},
        {0, "txtRearmB", TypeText, "1e-1", 0, "RearmB", "0.1"},
        {0, "chkInverted", ClickBox, nullptr, 0, "IsInverted", "1"},
        {0, "chkManualThreshold", ClickBox, nullptr, 0, "EnableManualThreshold", "0"},
        {0, "txtIdleBitTimes", TypeText, "11", 0, "IdleBitCount", "11"},
        {0, "txtErrorDecodeLimit", TypeText, "25", 0, "ErrorDecodeLimit", "25"},
        {0, "chkUseFilter", ClickBox, nullptr, 0, "EnableMovingAverageFilter", "1"},
        {0, "chkManualVoltage", ClickBox, nullptr, 0, "EnableManualVoltage", "0"},
        {0, "txtVoltageRangeMin", TypeText, "-2", 0, "VoltageMin", "-2"},
        {0, "txtVoltageRangeMax", TypeText, "12.5", 0, "VoltageMax", "12.5"},
        {0, "txtBasicDatabase", TypeText, "cars.mrdb", 0, "BasicDatabasePath", "cars.mrdb"},
        {0, "txtBitToleranceMax", TypeText, "1.5", 0, "CANBitTolerance", "1.5"},
        {0, "chkEnableCANFD", ClickBox, nullptr, 0, "EnableCANFD", "0"},
        {0, "chkEnableISOCANFD", ClickBox, nullptr, 0, "CANFDISOFormat", "0"},
        {5, "chkGMAutoSwitch", ClickBox, nullptr, 0, "EnableGMLANCANSwitch", "0"},
        {5, "txtAutoSwitchRate", TypeText, "83333", 0, "HighBaudRate", "83333"},
        {5, "txtSWCANHighVoltageThreshold", TypeText, "8.5", 0, "HighVoltageThreshold", "8.5"},
        {6, "lstFlexRayChannel", ChooseItem, nullptr, 1, "FlexRayChannel", "1"},
        {9, "lstUARTParity", ChooseItem, nullptr, 3, "UARTParity", "3"},
        {9, "lstUARTStopBits", ChooseItem, nullptr, 2, "UARTStopBitCount", "2"},
        {11, "txtHeaderLengthBits", TypeText, "7", 0, "IDLengthBits", "7"},
        {11, "lstSPIBusMode", ChooseItem, nullptr, 2, "SPIMode", "2"},
        {11, "lstSPIBitOrder", ChooseItem, nullptr, 1, "DataBitOrdering", "1"},
        {11, "txtBitLength", TypeText, "12", 0, "DataLengthBits", "12"},
        {11, "lstSPII2CClock", ChooseItem, nullptr, 2, "SPII2CClockChannel", "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        EnableAllEditors(c.config);
        // Twelve snapshots, one per default configuration of a fresh settings folder, taken after
        // EnableAllEditors so its own flag changes are not counted as the edit's.
        Snapshot others[12];
        for (int i = 0; i < 12; ++i)
            others[i] = Fields(Config(i));
        switch (c.action) {
        case TypeText:
            Type(c.control, QString::fromUtf8(c.text));
            break;
        case ChooseItem:
            Choose(c.control, c.index);
            break;
        case ClickBox:
            Click(c.control);
            break;
        }
        for (int i = 0; i < 12; ++i) {
            const auto changes = Changes(others[i], Fields(Config(i)));
            // Every other configuration must be untouched, which catches an editor writing to a
            // configuration other than the one shown.
            if (i != c.config) {
                EXPECT_TRUE(changes.empty()) << "configuration " << i;
                continue;
            }
            // The ASSERT ends the whole test on the first case whose edit changes no field or
            // several, naming the first changed field; the check boxes that EnableAllEditors
            // turned on come back as "0" after one click.
            ASSERT_EQ(changes.size(), 1u) << (changes.empty() ? "" : changes.begin()->first);
            EXPECT_EQ(changes.begin()->first, c.field);
            EXPECT_EQ(changes.begin()->second.second, c.value);
        }
    }
}

TEST_F(DecoderSetupTest, ValuesTheFieldCannotHoldAreRefusedAndTheOldOneComesBack) {
    struct Case {
        int config;
        const char* control;
        const char* text;
        const char* message; // beside the editor
    };
    const char* baud = "Invalid baud rate: 1 to 1000000000 bit/s";
    const char* fd = "Invalid data phase baud rate: 1 to 1000000000 bit/s";
    const char* errors = "Invalid error limit: 0 to 2147483647 errors";
    const char* idle = "Invalid idle bits: 0 to 1000000 bit times";
    // Every case is typed into SWCAN or SPI Data, whose editors all sit in groups that are shown
    // for those types.
    const Case cases[] = {
        {5, "lstBaudRate", "-500 K", baud},
        {5, "lstBaudRate", "fast", baud},
        {5, "lstBaudRate", "500 X", baud},
        {5, "lstBaudRate", "0", baud},
        {5, "lstBaudRate", "-5", baud},
        {5, "lstBaudRate", "2,5 M", baud},
        {5, "lstCANFDBaudRate", "2 G", fd},
        {5, "lstCANFDBaudRate", "0", fd},
        {5, "txtTriggerPointHigh", "nan", "Invalid upper threshold: -10000 to 10000 V"},
        {5, "txtTriggerPointHigh", "1e999", "Invalid upper threshold: -10000 to 10000 V"},
        {5, "txtTriggerPointLow", "3.3.3", "Invalid lower threshold: -10000 to 10000 V"},
        {5, "txtRearmA", "", "Invalid rearm A: -10000 to 10000 V"},
        {5, "txtErrorDecodeLimit", "12x", errors},
        {5, "txtErrorDecodeLimit", "-1", errors},
        {5, "txtErrorDecodeLimit", "99999999999", errors},
        {5, "txtIdleBitTimes", "2.5", idle},
        {5, "txtIdleBitTimes", "-5", idle},
        {5, "txtBitToleranceMax", "51", "Invalid bit tolerance: 0 to 50 %"},
        {5, "txtVoltageRangeMax", "20000", "Invalid voltage maximum: -10000 to 10000 V"},
        {5, "txtAutoSwitchRate", "-1", "Invalid autoswitch baud rate: 1 to 1000000000 bit/s"},
        {11, "txtHeaderLengthBits", "99999999999", "Invalid header length: 0 to 32 bits"},
        {11, "txtBitLength", "0", "Invalid byte length: 1 to 32 bits"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.control) + " " + c.text);
        EnableAllEditors(c.config); // SWCAN and SPI: every group of these editors is shown
        auto* message = Find<QLabel>((std::string(c.control) + "Message").c_str());
        // For a control that appears in several cases this passes only if re-showing the
        // configuration in EnableAllEditors hides the message the previous case left visible.
        EXPECT_FALSE(message->isVisible());
        const Snapshot before = Fields(Config(c.config));
        const QString shown = ShownText(c.control);
        // Enter gives up the refused text and says why; leaving keeps it so.
        Type(c.control, QString::fromUtf8(c.text));
        Leave(c.control);
        // No field may differ after both Enter and the leave, so neither finish writes a refused
        // text or any part of it, such as the 2 of "2,5 M".
        EXPECT_TRUE(Changes(before, Fields(Config(c.config))).empty());
        // The editor must show again the exact text it had before typing, not a reformatted value.
        EXPECT_EQ(ShownText(c.control), shown);
        EXPECT_TRUE(message->isVisible());
        EXPECT_EQ(message->text().toStdString(), c.message);
    }
    // What was refused never reaches a decoder: channel A decodes SWCAN at its own rate.
    App().DecoderChA = 5;
    // CreateChannelAnalyses builds the decoder of channel A from configuration 5 after all the
    // refused texts above.
    App().CreateChannelAnalyses(false);
    // BitTime is compared with 1e6 divided by the stored rate, about 30 for 33333.3333 bit/s, so
    // the decoder works from the stored rate and not from any text typed.
    EXPECT_NEAR(App().ChannelDecoders.Item(0)->BitTime, 1e6 / Config(5).BaudRate, 1e-9);
    // SWCAN keeps its default rate of a fresh settings folder, untouched by all the refusals.
    EXPECT_EQ(Config(5).BaudRate, 33333.3333);
}

TEST_F(DecoderSetupTest, RatesAreShownAndReadWithTheirUnitLetters) {
    // Round multiples get a unit letter, 500000 as "500 K" and 1e7 as "10 M", while a rate that is
    // not one, such as 33333.3333, or 9600, is shown as a plain number; both rate editors format
    // alike.
    const std::pair<double, const char*> shown[] = {
        {100000, "100 K"}, {500000, "500 K"},          {1e6, "1 M"},
        {1e7, "10 M"},     {33333.3333, "33333.3333"}, {9600, "9600"},
    };
    for (const auto& [rate, text] : shown) {
        page->ShowBaudRateText(rate);
        EXPECT_EQ(ShownText("lstBaudRate").toStdString(), text);
        page->ShowCanFdBaudRateText(rate);
        EXPECT_EQ(ShownText("lstCANFDBaudRate").toStdString(), text);
    }
    // Parsing takes a lowercase k and spaces around the text: "33.333 k" reads as 33333 and " 1.25
    // M " as 1250000.
    const std::pair<const char*, double> parsed[] = {
        {"500 K", 500000}, {"2.5 M", 2.5e6}, {"9600", 9600}, {"33.333 k", 33333}, {" 1.25 M ", 1.25e6},
    };
    for (const auto& [text, rate] : parsed) {
        Find<QComboBox>("lstBaudRate")->setEditText(QString::fromLatin1(text));
        bool ok = false;
        EXPECT_DOUBLE_EQ(page->ParseBaudRate(&ok), rate) << text;
        EXPECT_TRUE(ok) << text;
    }
    Find<QComboBox>("lstBaudRate")->setEditText("K500");
    // ok starts true so its false here can only come from ParseBaudRate, which also gives 0 for a
    // unit letter before the number.
    bool ok = true;
    EXPECT_EQ(page->ParseBaudRate(&ok), 0);
    EXPECT_FALSE(ok);
}

TEST_F(DecoderSetupTest, ShowingAConfigurationShowsTheGroupsOfItsType) {
    // Each case lists the groups that must be shown for that configuration's type and every other
    // group must be hidden; LIN, configuration 7, shows none of the eight.
    const std::pair<int, std::set<std::string>> cases[] = {
        {10, {"groupID", "groupI2CSPIChannels"}},
        {11, {"groupSPI", "groupID", "groupBitOrg", "groupI2CSPIChannels"}},
        {8, {"groupID"}},
        {9, {"groupUART", "groupID", "groupBitOrg"}},
        {6, {"groupFlexRay"}},
        {5, {"groupSWCAN", "groupCAN"}},
        {0, {"groupCAN"}},
        {4, {"groupCAN"}},
        {7, {}},
    };
    const char* groups[] = {"groupSPI", "groupUART", "groupFlexRay", "groupSWCAN",
                            "groupCAN", "groupID",   "groupBitOrg",  "groupI2CSPIChannels"};
    for (const auto& [config, shown] : cases) {
        Select(config);
        for (const char* g : groups)
            EXPECT_EQ(!Find<QGroupBox>(g)->isHidden(), shown.count(g) == 1) << config << " " << g;
    }
    // SPI Data shows its clock channel list but hides the chip select label, list and active-low
    // box.
    Select(11);
    EXPECT_FALSE(Find<QComboBox>("lstSPII2CClock")->isHidden());
    for (const char* name : {"lblSPIChipSelect", "lstSPIChipSelect", "chkSPICSActiveLow"})
        EXPECT_TRUE(Find<QWidget>(name)->isHidden()) << name;
}

TEST_F(DecoderSetupTest, CheckBoxesEnableTheEditorsTheyGovern) {
    // EnableAllEditors turned every governing box on except auto baud, so each click below turns
    // its box to the other state: off for the manual boxes, GM auto switch and CAN FD, and on for
    // auto baud, which closes lstBaudRate.
    EnableAllEditors(5);
    Click("chkManualThreshold");
    for (const char* name :
         {"txtTriggerPointHigh", "txtTriggerPointLow", "txtRearmA", "txtRearmB", "chkInverted"})
        EXPECT_FALSE(Find<QWidget>(name)->isEnabled()) << name;
    Click("chkAutoBaudRate");
    EXPECT_FALSE(Find<QWidget>("lstBaudRate")->isEnabled());
    Click("chkManualVoltage");
    EXPECT_FALSE(Find<QWidget>("txtVoltageRangeMax")->isEnabled());
    Click("chkGMAutoSwitch");
    EXPECT_FALSE(Find<QWidget>("txtAutoSwitchRate")->isEnabled());
    Click("chkEnableCANFD");
    for (const char* name : {"lstCANFDBaudRate", "chkEnableISOCANFD", "lblCANFDPhaseBaudRate"})
        EXPECT_FALSE(Find<QWidget>(name)->isEnabled()) << name;
    // A second click on the manual threshold box enables its editors again, which txtRearmB stands
    // for.
    Click("chkManualThreshold");
    EXPECT_TRUE(Find<QWidget>("txtRearmB")->isEnabled());
}

TEST_F(DecoderSetupTest, ShowingAndRefillingWriteNothingBack) {
    // Values that an editor would not give back unchanged if it wrote them.
    Config(3).BaudRate = 33333.3333;
    // 0.1 + 0.2 is not exactly 0.3 in double, so an editor that wrote back the shortened text it
    // shows would change the field.
    Config(3).ThresholdHigh = 0.1 + 0.2;
    Config(3).SPII2CClockChannel = 7; // no such list item
    Config(3).BasicDatabasePath = "x";
    // Idle bit counts must be whole numbers when typed, so an editor writing 2.5 back would be
    // refused or changed.
    Config(4).IdleBitCount = 2.5; // from a command line
    Snapshot before[12];
    for (int i = 0; i < 12; ++i)
        before[i] = Fields(Config(i));
    // The window's fill sets the flag; the page's own showing must leave it set.
    host->filling = true;
    // Refreshing and selecting every row while filling is set must not write the shown values
    // back, nor clear the flag the window owns.
    page->RefreshDecoderLists();
    for (int i = 0; i < 12; ++i)
        Select(i);
    EXPECT_TRUE(host->filling);
    // Meanwhile a user's edit writes nothing either.
    Type("txtDescription", "typed while filling");
    Click("chkUseFilter");
    // With filling cleared the same refreshes and selections must still write nothing, so merely
    // showing a configuration never writes its values back.
    host->filling = false;
    for (int i = 0; i < 12; ++i)
        Select(i);
    page->RefreshDecoderLists();
    EXPECT_FALSE(host->filling);
    // One comparison covers both phases and the edits typed while filling, since each snapshot was
    // taken before any of them.
    for (int i = 0; i < 12; ++i)
        EXPECT_TRUE(Changes(before[i], Fields(Config(i))).empty()) << i;
}

TEST_F(DecoderSetupTest, ChannelListsOfferTheConfigurationsAndSelectTheAssignments) {
    App().DecoderChA = 2;
    // B and D hold negative codes, C an index past the last of the twelve configurations.
    App().DecoderChB = -13;
    App().DecoderChC = 40; // beyond the last configuration
    App().DecoderChD = -14;
    page->ClearSelection();
    page->RefreshDecoderLists();
    // A lists the twelve configurations and No Decode; C adds Disabled in front, 14 items; B and D
    // put three items before the configurations, 16 items. C's out-of-range 40 shows as Disabled,
    // while B's -13 selects "A - B" and D's -14 "C + D".
    const int counts[4] = {13, 16, 14, 16};
    const char* first[4] = {"DWCAN", "Disabled", "Disabled", "Disabled"};
    const char* selected[4] = {"DWCAN (h)", "A - B", "Disabled", "C + D"};
    for (int k = 0; k < 4; ++k) {
        QComboBox& list = host->channelLists[k];
        ASSERT_EQ(list.count(), counts[k]) << k;
        EXPECT_EQ(list.itemText(0).toStdString(), first[k]);
        EXPECT_EQ(list.itemText(list.count() - 1).toStdString(), "No Decode");
        EXPECT_EQ(list.itemData(list.count() - 1).toInt(), -10);
        EXPECT_EQ(list.currentText().toStdString(), selected[k]) << k;
    }
    EXPECT_EQ(host->channelLists[3].itemData(1).toInt(), -13);
    // The configurations in D's list start at item 3, so configuration 11 is item 14 and carries
    // 11 as its data.
    EXPECT_EQ(host->channelLists[3].itemText(3 + 11).toStdString(), "SPI Data");
    EXPECT_EQ(host->channelLists[3].itemData(3 + 11).toInt(), 11);
    // The list follows channel A's assignment when it had no selection.
    EXPECT_EQ(List()->currentRow(), 2);
    EXPECT_GE(host->scopeModelShown, 1);

    // Renaming refreshes every list and keeps the selection.
    Select(6);
    Type("txtDescription", "Chassis");
    EXPECT_EQ(List()->currentRow(), 6);
    EXPECT_EQ(List()->item(6)->text().toStdString(), "Chassis");
    EXPECT_EQ(host->channelLists[0].itemText(6).toStdString(), "Chassis");
    EXPECT_EQ(Utf8(Config(6).Description), "Chassis");
}

TEST_F(DecoderSetupTest, RemovingAConfigurationKeepsEveryChannelOnItsConfiguration) {
    App().DecoderChA = 0;
    App().DecoderChB = 3;
    App().DecoderChC = 5;
    App().DecoderChD = -13;
    page->RefreshDecoderLists();

    // "No" keeps everything.
    services.yes = false;
    Select(3);
    Click("TntButton4");
    ASSERT_EQ(services.questions.size(), 1);
    EXPECT_EQ(services.questions[0].toStdString(), "Are you sure you want to delete this decoder?");
    EXPECT_EQ(App().Configurations.Count(), 12);

    services.yes = true;
    Click("TntButton4");
    ASSERT_EQ(App().Configurations.Count(), 11);
    EXPECT_EQ(App().DecoderChA, 0);
    // B was on the removed configuration 3 and falls back to -10, No Decode; C was on 5 and moves
    // down to 4 with its configuration; A's 0 lies below the removed row and D's -13 is no
    // configuration index, so both stay.
    EXPECT_EQ(App().DecoderChB, -10); // its configuration is gone
    EXPECT_EQ(App().DecoderChC, 4);   // still SWCAN
    EXPECT_EQ(App().DecoderChD, -13);
    EXPECT_EQ(host->channelLists[1].currentText().toStdString(), "No Decode");
    EXPECT_EQ(host->channelLists[2].currentText().toStdString(), "SWCAN");
    EXPECT_EQ(List()->count(), 11);

    // The last configuration stays, without a question.
    while (App().Configurations.Count() > 1) {
        Select(0);
        Click("TntButton4");
    }
    const auto asked = services.questions.size();
    Select(0);
    Click("TntButton4");
    // Removing the last remaining configuration does nothing and asks nothing, so the count stays
    // 1 and the number of questions stays the same.
    EXPECT_EQ(App().Configurations.Count(), 1);
    EXPECT_EQ(services.questions.size(), asked);
}

TEST_F(DecoderSetupTest, TheAddMenuAddsANamedConfigurationOfItsType) {
    QMenu* menu = page->DecoderMenu();
    QAction* pwm = menu->findChild<QAction*>("mnuAddDecoderJ1850PWM");
    ASSERT_NE(pwm, nullptr);
    EXPECT_FALSE(pwm->isVisible());
    // The number in each new name equals the new configuration's index: 12, 13 and 14 as each add
    // grows the twelve defaults by one.
    const std::tuple<const char*, int, const char*> cases[] = {
        {"mnuAddDecoderSPI", 16, "New SPI Data12"},
        {"mnuAddDecoderLSFTCAN", 3, "New LSFT CAN 13"},
        {"mnuAddDecoderI2C", 15, "New I2C SDA 14"},
    };
    for (const auto& [item, type, name] : cases) {
        QAction* action = menu->findChild<QAction*>(item);
        ASSERT_NE(action, nullptr) << item;
        action->trigger();
        const int last = App().Configurations.Count() - 1;
        EXPECT_EQ(Config(last).DecoderType, type);
        EXPECT_EQ(Utf8(Config(last).Description), name);
        // The new configuration is selected and shown in the editors and named in channel A's list
        // at once.
        EXPECT_EQ(List()->currentRow(), last);
        EXPECT_EQ(ShownText("txtDescription").toStdString(), name);
        EXPECT_EQ(host->channelLists[0].itemText(last).toStdString(), name);
    }
}

TEST_F(DecoderSetupTest, BrowsingForADatabaseKeepsOnlyTheNameOfOneInTheSettingsFolder) {
    Select(1);
    // A file in the settings folder is stored by its name alone, one elsewhere by its whole path.
    services.openFile = Utf8(App().SettingsFolder).c_str() + QStringLiteral("cars.mrdb");
    Click("cmdBrowseBasicDatabase");
    EXPECT_EQ(Utf8(Config(1).BasicDatabasePath), "cars.mrdb");
    services.openFile = "/elsewhere/trucks.mrdb";
    Click("cmdBrowseBasicDatabase");
    EXPECT_EQ(Utf8(Config(1).BasicDatabasePath), "/elsewhere/trucks.mrdb");
    EXPECT_EQ(ShownText("txtBasicDatabase").toStdString(), "/elsewhere/trucks.mrdb");
    // An empty file name from the dialog keeps the stored path unchanged.
    services.openFile.clear();
    Click("cmdBrowseBasicDatabase");
    EXPECT_EQ(Utf8(Config(1).BasicDatabasePath), "/elsewhere/trucks.mrdb");
}

TEST_F(DecoderSetupTest, TheClockChannelListNeedsASelectedConfiguration) {
    page->ClearSelection();
    // With nothing selected the clock channel list puts up a problem panel and no configuration
    // gets the chosen channel 3.
    Choose("lstSPII2CClock", 3);
    ASSERT_EQ(host->panels.size(), 1u);
    EXPECT_EQ(host->panels[0].title, "Problem with PicoScope");
    EXPECT_EQ(host->panels[0].description, "Please Select Decoder first");
    for (int i = 0; i < 12; ++i)
        EXPECT_NE(Config(i).SPII2CClockChannel, 3);
    // Other editors take the first configuration instead.
    Type("txtDescription", "First");
    EXPECT_EQ(Utf8(Config(0).Description), "First");
}

TEST_F(DecoderSetupTest, NothingActsOnceTheApplicationObjectIsGone) {
    // With the application object gone every entry point of the page must return without asking a
    // question or opening help.
    host->app.reset();
    page->RefreshDecoderLists();
    page->lstDecoderSetupClick();
    page->cmdAddDecoderClick();
    page->AddDecoderOfType(0);
    page->TntButton4Click();
    page->cmdBrowseBasicDatabaseClick();
    Type("txtDescription", "gone");
    Click("chkUseFilter");
    Choose("lstSPIBusMode", 1);
    Find<QAbstractButton>("cmdHelpDecoders")->click();
    EXPECT_TRUE(services.questions.isEmpty());
    EXPECT_TRUE(help.pages.empty());
}

TEST_F(DecoderSetupTest, HelpButtonsOpenTheirPages) {
    const std::pair<const char*, const char*> pages[] = {
        {"cmdShowHelp", "index.html"},
        {"cmdHelpDecoders", "setup.html"},
        {"cmdHelpCaptureSetup", "lcapture.html"},
        {"cmdHelpTCP", "automate.html"},
        {"cmdHelpAnalysis", "analysis.html"},
        {"cmdHelpBasicDatabase", "basic_database.html"},
        {"cmdNoHelp", ""},
    };
    // The loop's structured binding page hides the fixture's page member only inside the loop, so
    // the Clicks below still use the page; an unknown button name gives an empty page name.
    for (const auto& [button, page] : pages)
        EXPECT_EQ(cqlmzyvHelpButtons::PageOf(button).toStdString(), page) << button;
    Click("cmdHelpDecoders");
    Click("cmdHelpBasicDatabase");
    ASSERT_EQ(help.pages.size(), 2u);
    // Each opened address must contain the help folder and page of the button clicked, in click
    // order.
    EXPECT_NE(help.pages[0].find("/help/setup.html"), std::string::npos) << help.pages[0];
    EXPECT_NE(help.pages[1].find("/help/basic_database.html"), std::string::npos) << help.pages[1];
}
