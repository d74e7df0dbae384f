// What a new user meets on the window, driven with the user's own events:
// numbers typed into the editable lists, the server's port, a laptop-sized
// window, a refused capture, the "Modify..." menu, a channel decoder choice,
// the event list's rows, and the channel lists after a restart.
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTreeView>
#include <QTreeWidget>
#include <functional>

#include "TcpTestClient.h"
#include "WindowFixture.h"
#include "cqlmzyvEventTreeModel.h"
#include "cqlmzyvMorvaneApp.h"
#include "cqlmzyvQtText.h"
#include "cqlmzyvScalarTreeModel.h"

namespace {

class MainWindowFirstUse : public WindowTest {
protected:
    void ShowPage(int page) {
        window->TntPageControl1->setCurrentIndex(page);
        QApplication::processEvents();
    }

    // Types keys over the line's whole text, then Tab takes the focus away.
    static void TypeThenLeave(QLineEdit* line, const QString& keys) {
        line->setFocus();
        line->selectAll();
        QTest::keyClicks(line, keys);
        QTest::keyClick(line, Qt::Key_Tab);
        QApplication::processEvents();
    }

    void SelectConfiguration(const QString& description) {
        auto* list = Find<QListWidget>("lstDecoderSetup");
        const auto found = list->findItems(description, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << description.toStdString();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(found.front()).center());
    }
};

// Each editable list keeps what is typed: the field shows it after the focus
// left, and the setting holds its number.
TEST_F(MainWindowFirstUse, ATypedNumberIsTheNumberStoredAndShown) {
    TfrmMorvaneMain& w = StartActive();
    cqlmzyvMorvaneApp& app = *w.App();
    const struct {
        int page;
        const char* list;
        const char* keys;
        std::function<double()> stored;
        double expected;
    } cases[] = {
        {2, "lstTriggerVoltage", "3", [&] { return app.Scope.TriggerVoltage; }, 3},
        {2, "lstTriggerPercentage", "5", [&] { return app.Scope.TriggerPercentage; }, 5},
        {2, "lstCaptureLength", "2", [&] { return double(app.Scope.CaptureLengthSamples); }, 2},
        {2, "lstHystersis", "0", [&] { return app.Scope.TriggerHystersis; }, 0},
        {2, "lstTriggerTimeout", "1", [&] { return double(app.Scope.TriggerTimeOutMs); }, 1},
        {2, "lstSampleRateHz", "1", [&] { return app.Scope.SampleRateMicroSecondsPerSample; }, 1e6},
        {1, "lstBaudRate", "1", [&] { return app.Configurations.Item(5)->BaudRate; }, 1},
        {1, "lstBaudRate", "9", [&] { return app.Configurations.Item(5)->BaudRate; }, 9},
        {1, "lstCANFDBaudRate", "8", [&] { return app.Configurations.Item(5)->CANFDDataPhaseBaud; }, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list + std::string(" ") + c.keys);
        ShowPage(c.page);
        if (c.page == 1) {
            SelectConfiguration("SWCAN");
            auto* fd = Find<QCheckBox>("chkEnableCANFD");
            if (!fd->isChecked())
                QTest::mouseClick(fd, Qt::LeftButton, {}, QPoint(4, fd->height() / 2));
        }
        auto* list = Find<QComboBox>(c.list);
        ASSERT_TRUE(list->isEnabled());
        TypeThenLeave(list->lineEdit(), c.keys);
        EXPECT_FALSE(list->hasFocus());
        EXPECT_EQ(list->currentText().toStdString(), c.keys);
        EXPECT_DOUBLE_EQ(c.stored(), c.expected);
    }

    // The period of a sample, typed with its option chosen.
    ShowPage(2);
    QTest::mouseClick(Find<QRadioButton>("optSampleRatePeriod"), Qt::LeftButton, {}, QPoint(4, 4));
    auto* period = Find<QComboBox>("lstSampleRate");
    TypeThenLeave(period->lineEdit(), "0");
    EXPECT_EQ(period->currentText(), "0");
    EXPECT_EQ(app.Scope.SampleRateMicroSecondsPerSample, 0);

    // The event list's filter line and the auto-scroll rate.
    ShowPage(0);
    w.pnlExamples->hide();
    auto* filter = Find<QComboBox>("lstFilter");
    TypeThenLeave(filter->lineEdit(), "=");
    EXPECT_EQ(filter->currentText(), "=");
    auto* rate = Find<QComboBox>("lstAutoScrollRate");
    TypeThenLeave(rate->lineEdit(), "-0"); // not "-0.1", the first item it begins
    EXPECT_EQ(rate->currentText(), "-0");

    // The dialogs' lists: the auto setup's bit rate and the generator's data.
    for (const char* list : {"lstBaudRate", "lstDataType"}) {
        SCOPED_TRACE(list);
        const QString keys = QLatin1String(list) == QLatin1String("lstBaudRate") ? "1" : "C";
        QString shown;
        services.onDialog = [&](QDialog& d) {
            auto* combo = d.findChild<QComboBox*>(list);
            ASSERT_NE(combo, nullptr);
            QApplication::setActiveWindow(&d);
            EXPECT_TRUE(QTest::qWaitForWindowActive(&d));
            TypeThenLeave(combo->lineEdit(), keys);
            shown = combo->currentText();
            d.reject();
        };
        if (QLatin1String(list) == QLatin1String("lstBaudRate"))
            QTest::mouseClick(Find<QPushButton>("cmdAutoSetup"), Qt::LeftButton);
        else
            w.mnuToolsGenerateCANWaveform->trigger();
        EXPECT_EQ(shown, keys);
    }
}

// A port that the field shows as invalid never starts the server and is never saved.
TEST_F(MainWindowFirstUse, AnInvalidPortIsRefusedAndNeverStored) {
    TfrmMorvaneMain& w = StartActive();
    ShowPage(2);
    const int before = w.App()->TCPIPServerPort;
    auto* port = Find<QLineEdit>("txtPortNumber");
    port->setFocus();
    port->selectAll();
    QTest::keyClicks(port, "99999");
    EXPECT_TRUE(Find<QLabel>("lblPortInvalid")->isVisible());
    QTest::mouseClick(Find<QPushButton>("cmdStartServer"), Qt::LeftButton);
    EXPECT_EQ(w.App()->Server.Started.load(), 0);
    ASSERT_EQ(services.messages.size(), 1u);
    EXPECT_EQ(services.messages[0].text, "Invalid port: 1 to 65535");
    EXPECT_EQ(port->text(), "99999");
    EXPECT_EQ(w.App()->TCPIPServerPort, before);

    window->close();
    window.reset();
    TfrmMorvaneMain& again = Start();
    EXPECT_EQ(again.App()->TCPIPServerPort, before);
    EXPECT_EQ(Find<QLineEdit>("txtPortNumber")->text(), QString::number(before));
}

// At 1280 x 720 every control of every page can be reached: it lies within
// the window and within every parent, or inside a scroll area.
TEST_F(MainWindowFirstUse, EveryControlIsReachableAt1280x720) {
    TfrmMorvaneMain& w = Start();
    w.resize(1280, 720);
    QApplication::processEvents();
    EXPECT_LE(w.height(), 720);
    EXPECT_LE(w.width(), 1280);
    const char* pages[] = {"waveform", "decoder-templates", "capture-setup"};
    for (int p = 0; p < w.TntPageControl1->count(); ++p) {
        SCOPED_TRACE(pages[p]);
        ShowPage(p);
        if (p == 0)
            w.pnlExamples->hide();
        QApplication::processEvents();
        QWidget* page = w.TntPageControl1->widget(p);
        int checked = 0;
        for (QWidget* c : page->findChildren<QWidget*>()) {
            const QString name = c->objectName();
            if (name.isEmpty() || name.startsWith("qt_") || !c->isVisible())
                continue;
            bool scrolled = false;
            bool inside = true;
            for (QWidget* up = c; up != &w && up != nullptr; up = up->parentWidget()) {
                QWidget* parent = up->parentWidget();
                if (parent == nullptr)
                    break;
                if (parent->objectName() == "qt_scrollarea_viewport" &&
                    qobject_cast<QScrollArea*>(parent->parentWidget()) != nullptr) {
                    scrolled = true;
                    break;
                }
                const QRect inParent(c->mapTo(parent, QPoint(0, 0)), c->size());
                if (!parent->rect().contains(inParent))
                    inside = false;
            }
            ++checked;
            EXPECT_TRUE(scrolled || inside) << name.toStdString();
        }
        EXPECT_GT(checked, 10);
        EXPECT_TRUE(Screenshot(std::string("1280x720-") + pages[p]));
    }
    // The charts and the event list share the height.
    ShowPage(0);
    for (const char* panel : {"pnlTop", "pnlZoomPlot", "pnlEventList"})
        EXPECT_GE(Find<QWidget>(panel)->height(), 60) << panel;
    EXPECT_GE(w.treeEventList->height(), 60);
}

// A capture refused on Capture Setup says why on that page.
TEST_F(MainWindowFirstUse, ARefusedCaptureIsShownOnCaptureSetup) {
    TfrmMorvaneMain& w = StartActive();
    auto* capture = Find<QPushButton>("cmdCaptureWaveForm");
    ASSERT_TRUE(QTest::qWaitFor([&] { return capture->isEnabled(); }, tcptest::kWaitMs));
    ShowPage(2);
    auto* length = Find<QComboBox>("lstCaptureLength");
    length->setFocus();
    for (int k = 0; k < length->count(); ++k)
        QTest::keyClick(length, Qt::Key_Down); // down to the last choice, "1 G"
    ASSERT_EQ(length->currentText(), "1 G");
    QTest::mouseClick(capture, Qt::LeftButton);
    QApplication::processEvents();
    const QString text =
        QStringLiteral("Please enter a sample length %1 or smaller.").arg(w.App()->Scope.MaxSamples);
    EXPECT_EQ(Find<QLabel>("lblErrorDescription")->text(), text); // the message panel, as ever
    QStringList shown;
    for (QLabel* l : w.findChildren<QLabel*>())
        if (l->isVisible() && l->text().contains(text))
            shown << l->objectName();
    EXPECT_FALSE(shown.isEmpty()) << "not shown on Capture Setup";
    // On a page taller than its groups, the server's group follows the others at once.
    QWidget* setup = Find<QWidget>("pnlCaptureSetup");
    QWidget* server = Find<QWidget>("groupTCPServer");
    ASSERT_GT(Find<QWidget>("scrollCaptureSetup")->height(),
              setup->sizeHint().height() + server->height() + 40);
    QWidget* help = Find<QWidget>("cmdHelpCaptureSetup");
    const int helpBottom = help->mapTo(server->parentWidget(), QPoint(0, help->height())).y();
    EXPECT_LE(server->y() - helpBottom, 30);
    EXPECT_TRUE(Screenshot("capture-refused"));
}

// "Modify..." offers only the channels that are captured, none before a waveform.
TEST_F(MainWindowFirstUse, ModifyOffersOnlyCapturedChannels) {
    TfrmMorvaneMain& w = Start();
    auto enabled = [&] {
        QTest::mouseClick(w.cmdExportWaveForm, Qt::LeftButton);
        std::vector<bool> on;
        for (const char* menu :
             {"mnuPopupChannelA", "mnuPopupChannelB1", "mnuPopupChannelC", "mnuPopupChannelD"})
            on.push_back(w.findChild<QMenu*>(menu)->menuAction()->isEnabled());
        w.popupTools->hide();
        return on;
    };
    EXPECT_EQ(enabled(), (std::vector<bool>{false, false, false, false}));
    OpenExample("I2C EEPROM");
    EXPECT_EQ(enabled(), (std::vector<bool>{true, true, false, false}));
}

// Choosing a channel's decoder clears the event list only.
TEST_F(MainWindowFirstUse, ChoosingAChannelDecoderKeepsTheScalars) {
    TfrmMorvaneMain& w = StartActive();
    OpenExample("CAN 500k");
    const int scalars = w.ScalarModel->rowCount();
    ASSERT_GT(scalars, 0);
    ASSERT_GT(w.EventModel->rowCount(), 0);
    QComboBox* a = w.lstDecodingChannel[0];
    a->setFocus();
    QTest::keyClick(a, Qt::Key_Down);
    EXPECT_EQ(w.EventModel->rowCount(), 0);
    EXPECT_EQ(w.ScalarModel->rowCount(), scalars);
}

// Rows keep one height whatever their cells hold; control characters are
// shown as escapes, and the export keeps them.
TEST_F(MainWindowFirstUse, EventRowsKeepOneHeight) {
    TfrmMorvaneMain& w = StartActive();
    auto heights = [&](const char* what) {
        QTreeView* tree = w.treeEventList;
        ASSERT_GT(w.EventModel->rowCount(), 2) << what;
        const int one = tree->fontMetrics().height();
        for (int r = 0; r < 3; ++r) {
            const int h = tree->visualRect(w.EventModel->index(r, 0)).height();
            EXPECT_GE(h, tree->iconSize().height()) << what << " row " << r;
            EXPECT_LT(h, 2 * one) << what << " row " << r;
        }
    };
    OpenExample("UART 115200");
    heights("UART");
    const int ascii = w.EventModel->Columns().Find(cqlmString(u"Data(ASCII)"));
    ASSERT_GT(ascii, 0);
    bool escaped = false;
    for (int r = 0; r < w.EventModel->rowCount(); ++r) {
        const QString cell = w.EventModel->index(r, ascii).data().toString();
        EXPECT_FALSE(cell.contains('\r') || cell.contains('\n')) << r;
        escaped = escaped || cell.contains("\\r\\n");
    }
    EXPECT_TRUE(escaped);
    cqlmString exported;
    w.EventModel->FilteredEventListText(cqlmString(u","), exported);
    EXPECT_TRUE(ToQString(exported).contains("\r\n"));
    w.treeEventList->scrollToTop();
    EXPECT_TRUE(Screenshot("uart-event-list", ShowsRows));

    services.openFile = QString::fromStdString(settings.Path()) + "/examples/CAN 500k.mrvx";
    QTest::mouseClick(w.cmdOpenWaveform, Qt::LeftButton);
    ASSERT_TRUE(Find<QFrame>("pnlMessage")->isHidden());
    heights("CAN 500k");
    EXPECT_TRUE(Screenshot("can-after-uart", ShowsRows));
}

// A frame's error child row shows its whole text.
TEST_F(MainWindowFirstUse, AChildRowShowsItsWholeText) {
    TfrmMorvaneMain& w = StartActive();
    services.onDialog = [&](QDialog& d) {
        QTest::mouseClick(d.findChild<QPushButton*>("cmdOk"), Qt::LeftButton);
    };
    w.mnuToolsGenerateCANWaveform->trigger();
    ASSERT_EQ(w.EventModel->rowCount(), 1);
    const QModelIndex frame = w.EventModel->index(0, 0);
    ASSERT_GT(w.EventModel->rowCount(frame), 0);
    w.treeEventList->expand(frame);
    QApplication::processEvents();
    const QModelIndex child = w.EventModel->index(0, 0, frame);
    EXPECT_EQ(child.data().toString(), "Ack Error");
    EXPECT_TRUE(w.treeEventList->isFirstColumnSpanned(0, frame));
    EXPECT_GT(w.treeEventList->visualRect(child).width(), w.treeEventList->header()->sectionSize(0));
    EXPECT_EQ(child.data(Qt::ToolTipRole).toString(), "Ack Error");
    EXPECT_TRUE(Screenshot("child-row", ShowsRows));
}

// After an auto setup, a close and a new start, channel A shows the saved
// configuration like the template's, never another one.
TEST_F(MainWindowFirstUse, AfterARestartChannelsNameTheDecoderTheUserExpects) {
    const struct {
        const char* templateName;
        const char* shown; // on channel A after the restart
    } cases[] = {
        {"UART", "UART"},                // a saved configuration of that description and type
        {"CAN High Speed", "No Decode"}, // none
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.templateName);
        TfrmMorvaneMain& w = StartActive();
        services.onDialog = [&](QDialog& d) {
            auto* list = d.findChild<QListWidget*>("lstTemplates");
            const auto found = list->findItems(c.templateName, Qt::MatchExactly);
            ASSERT_EQ(found.size(), 1);
            list->setCurrentItem(found.first());
            QTest::mouseClick(d.findChild<QPushButton*>("cmdOk"), Qt::LeftButton);
        };
        QTest::mouseClick(Find<QPushButton>("cmdAutoSetup"), Qt::LeftButton);
        EXPECT_EQ(w.lstDecodingChannel[0]->currentText(), c.templateName);
        window->close();
        window.reset();
        TfrmMorvaneMain& again = Start();
        EXPECT_EQ(again.lstDecodingChannel[0]->currentText(), c.shown);
        const int code = again.App()->DecoderChA;
        if (code >= 0) {
            EXPECT_EQ(ToQString(again.App()->Configurations.Item(code)->Description), c.shown);
        }
        window->close();
        window.reset();
    }
}

} // namespace
