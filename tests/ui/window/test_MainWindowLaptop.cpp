// The window on a laptop's screen: 1366 x 768 pixels at 100 %, 125 % or
// 150 % (MORVANE_TEST_SCREEN, see the test main), where every page, control
// and dialog must still be within reach.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <cstdlib>
#include <filesystem>

#include "WindowFixture.h"

// Rectangles in the failures read as positions and sizes.
void PrintTo(const QRect& r, std::ostream* os) {
    *os << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
}

namespace {

class LaptopScreen : public WindowTest {
protected:
    void SetUp() override {
        if (std::getenv("MORVANE_TEST_SCREEN") == nullptr)
            GTEST_SKIP() << "runs on the laptop screens that MORVANE_TEST_SCREEN gives";
        WindowTest::SetUp();
    }

    // The window as the program opens it: its own size, on the screen.
    TfrmMorvaneMain& Open() {
        window = std::make_unique<TfrmMorvaneMain>(QStringList());
        window->show();
        QApplication::processEvents();
        QApplication::processEvents();
        return *window;
    }

    static QRect Screen() { return QGuiApplication::primaryScreen()->availableGeometry(); }

    // "125" at a scale factor of 1.25: names the screenshots of each scale.
    static std::string ScaleName() {
        return std::to_string(
            static_cast<int>(QGuiApplication::primaryScreen()->devicePixelRatio() * 100 + 0.5));
    }

    // The part of `w` the user sees, in screen coordinates: within every
    // parent, the top-level window and the screen.
    static QRect Seen(const QWidget* w) {
        QRect seen(w->mapToGlobal(QPoint(0, 0)), w->size());
        for (const QWidget* up = w->parentWidget(); up != nullptr; up = up->parentWidget())
            seen &= QRect(up->mapToGlobal(QPoint(0, 0)), up->size());
        return seen & Screen();
    }

    // Every named control shown within `top` lies wholly within sight, once
    // the scroll area that holds it (if any) has been scrolled to it; a list
    // shows at least a few rows. Returns how many controls were checked.
    static int ExpectAllReachable(QWidget* top) {
        int checked = 0;
        for (QWidget* c : top->findChildren<QWidget*>()) {
            const QString name = c->objectName();
            const bool control =
                qobject_cast<QAbstractButton*>(c) != nullptr || qobject_cast<QComboBox*>(c) != nullptr ||
                qobject_cast<QLineEdit*>(c) != nullptr || qobject_cast<QAbstractItemView*>(c) != nullptr ||
                qobject_cast<QLabel*>(c) != nullptr;
            if (name.isEmpty() || name.startsWith("qt_") || !control || !c->isVisible())
                continue;
            for (QWidget* up = c->parentWidget(); up != nullptr; up = up->parentWidget())
                if (auto* area = qobject_cast<QScrollArea*>(up)) {
                    // The whole control, not only a line's cursor.
                    const QRect r(c->mapTo(area->widget(), QPoint(0, 0)), c->size());
                    area->ensureVisible(r.center().x(), r.center().y(), r.width() / 2 + 1,
                                        r.height() / 2 + 1);
                    break;
                }
            const QRect whole(c->mapToGlobal(QPoint(0, 0)), c->size());
            const QRect seen = Seen(c);
            ++checked;
            if (qobject_cast<QAbstractItemView*>(c) != nullptr)
                EXPECT_TRUE(seen.width() == whole.width() && seen.height() >= std::min(whole.height(), 60))
                    << name.toStdString() << ": " << seen.width() << "x" << seen.height() << " of "
                    << whole.width() << "x" << whole.height() << " seen";
            else
                EXPECT_EQ(seen, whole) << name.toStdString();
        }
        return checked;
    }

    void ClickTab(int page) {
        QTabBar* bar = window->TntPageControl1->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(page).center());
        QApplication::processEvents();
    }

    // The dialog that `open` shows, checked while it is up.
    void ExpectDialogReachable(const char* name, const std::function<void()>& open) {
        SCOPED_TRACE(name);
        bool shown = false;
        services.onDialog = [&](QDialog& d) {
            shown = true;
            QApplication::processEvents();
            EXPECT_TRUE(Screen().contains(d.frameGeometry()))
                << d.frameGeometry().width() << "x" << d.frameGeometry().height();
            EXPECT_GE(ExpectAllReachable(&d), 3);
            QImage shot = d.grab().toImage();
            shot.save(QString::fromStdString(std::string(MORVANE_BINARY_DIR) + "/screenshot-laptop-" +
                                             ScaleName() + "-" + name + ".png"));
        };
        open();
        services.onDialog = nullptr;
        EXPECT_TRUE(shown);
    }
};

TEST_F(LaptopScreen, EveryPageControlAndDialogIsWithinReach) {
    TfrmMorvaneMain& w = Open();
    ASSERT_LE(Screen().height(), 768) << "not a laptop's screen";
    EXPECT_TRUE(Screen().contains(w.frameGeometry()))
        << "window " << w.frameGeometry().width() << "x" << w.frameGeometry().height() << " on "
        << Screen().width() << "x" << Screen().height();
    // The examples over the waveform page at start, then each page.
    EXPECT_GT(ExpectAllReachable(w.pnlExamples), 3);
    EXPECT_TRUE(Screenshot("laptop-" + ScaleName() + "-start"));
    QTest::mouseClick(Find<QPushButton>("TntButton1"), Qt::LeftButton);
    const char* pages[] = {"waveform", "decoder-templates", "capture-setup"};
    for (int p = 0; p < w.TntPageControl1->count(); ++p) {
        SCOPED_TRACE(pages[p]);
        ClickTab(p);
        ASSERT_EQ(w.TntPageControl1->currentIndex(), p);
        EXPECT_TRUE(Screenshot("laptop-" + ScaleName() + "-" + pages[p]));
        EXPECT_GT(ExpectAllReachable(&w), 20);
    }
    ExpectDialogReachable("auto-setup",
                          [&] { QTest::mouseClick(Find<QPushButton>("cmdAutoSetup"), Qt::LeftButton); });
    ExpectDialogReachable("can-generator", [&] { w.mnuToolsGenerateCANWaveform->trigger(); });
    // The import dialog asks for the reader once an import plug-in is there.
    const std::filesystem::path import = std::filesystem::path(settings.Path()) / "import";
    std::filesystem::create_directories(import);
    std::filesystem::copy_file(std::string(MORVANE_BINARY_DIR) + "/bin/libmorvane_textimport.so",
                               import / "libmorvane_textimport.so");
    ExpectDialogReachable("import", [&] { QTest::mouseClick(w.cmdOpenWaveform, Qt::LeftButton); });

    // A decoded waveform, its Refresh button and lists shown, fits the
    // window up to 125 %; beyond, the page scrolls to every control.
    OpenExample("CAN 500k");
    ClickTab(0);
    ASSERT_TRUE(w.cmdReLoad->isVisible());
    EXPECT_GT(ExpectAllReachable(&w), 20);
    EXPECT_TRUE(Screenshot("laptop-" + ScaleName() + "-decoded"));
    if (QGuiApplication::primaryScreen()->devicePixelRatio() <= 1.25) {
        auto* page = Find<QScrollArea>("scrollWaveForm");
        EXPECT_EQ(page->horizontalScrollBar()->maximum(), 0);
        EXPECT_EQ(page->verticalScrollBar()->maximum(), 0);
    }

    // A message about a file that could not be read is in sight at once,
    // without the user scrolling to it.
    Find<QScrollArea>("scrollWaveForm")->verticalScrollBar()->setValue(0);
    services.onDialog = [](QDialog& d) {
        auto* list = d.findChild<QListWidget*>("lstImportTypes");
        ASSERT_NE(list, nullptr);
        list->setCurrentRow(0); // the program's own reader
        QTest::mouseClick(d.findChild<QPushButton*>("cmdOpen"), Qt::LeftButton);
    };
    services.openFile = QString::fromStdString(settings / "missing.mrvx");
    QTest::mouseClick(w.cmdOpenWaveform, Qt::LeftButton);
    services.onDialog = nullptr;
    QApplication::processEvents();
    ASSERT_TRUE(w.pnlMessage->isVisible());
    // (At 150 % the page is wider than the window: there the rows are in sight.)
    const bool wholeWidth = QGuiApplication::primaryScreen()->devicePixelRatio() <= 1.25;
    for (QWidget* part : {static_cast<QWidget*>(w.lblErrorMessage), static_cast<QWidget*>(w.cmdMessage)}) {
        const QRect seen = Seen(part), whole(part->mapToGlobal(QPoint(0, 0)), part->size());
        EXPECT_TRUE(wholeWidth
                        ? seen == whole
                        : seen.top() == whole.top() && seen.bottom() == whole.bottom() && seen.width() > 0)
            << part->objectName().toStdString() << ": " << ::testing::PrintToString(seen) << " of "
            << ::testing::PrintToString(whole);
    }
    EXPECT_TRUE(Screenshot("laptop-" + ScaleName() + "-message"));

    // Maximised, the window takes the screen and no more (the platform's
    // frame may round a pixel past it).
    w.showMaximized();
    QApplication::processEvents();
    EXPECT_TRUE(Screen().contains(w.geometry())) << ::testing::PrintToString(w.geometry());
}

} // namespace
