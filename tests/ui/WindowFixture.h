#pragma once

#include <QApplication>
#include <QDialog>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <qcustomplot.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../foundation/TempFolder.h"
#include "ScriptedDialog.h"
#include "TfrmMorvaneMain.h"
#include "cqlmzyvApplication.h"
#include "cqlmzyvChartMath.h"
#include "cqlmzyvEventTreeModel.h"
#include "cqlmzyvMorvaneApp.h"
#include "cqlmzyvPlot.h"
#include "cqlmzyvUiServices.h"

// Desktop services that answer from a script and record what was asked.
class FakeUiServices : public cqlmzyvUiServices {
public:
    struct Message {
        QString text, caption;
        Icon icon;
    };
    std::vector<Message> messages;
    QStringList openedUrls;
    QStringList playedSounds;
    QStringList questions; // asked with Yes and No
    QString openFile;      // answer of the next open dialogs ("" = cancel)
    QString saveFile;      // answer of the next save dialogs ("" = cancel)
    bool yes = true;
    bool numberOk = true;
    double number = 0;
    QString lastFilter;

    void ShowMessage(const QString& text, const QString& caption, Icon icon) override {
        messages.push_back({text, caption, icon});
    }
    bool AskYesNo(const QString& text, const QString&) override {
        questions << text;
        return yes;
    }
    QString GetOpenFileName(const QString&, const QString& filter, const QString&) override {
        lastFilter = filter;
        return openFile;
    }
    QString GetSaveFileName(const QString&, const QString& filter, const QString&) override {
        lastFilter = filter;
        return saveFile;
    }
    std::vector<double> numbers; // answers given before `number`, first first
    QStringList numberLabels;    // what each question said
    bool promptShown = false;    // the real prompt is shown, and onDialog types into it
    bool GetText(const QString& caption, const QString& label, QString& text) override {
        numberLabels << label;
        if (promptShown)
            return cqlmzyvUiServices::GetText(caption, label, text);
        if (!numbers.empty()) {
            text = QString::number(numbers.front(), 'g', 17);
            numbers.erase(numbers.begin());
            return true;
        }
        if (numberOk)
            text = QString::number(number, 'g', 17);
        return numberOk;
    }
    bool OpenUrl(const QString& url) override {
        openedUrls << url;
        return true;
    }
    void PlaySound(const QString& path) override { playedSounds << path; }
    // Modal dialogs go to onDialog instead of waiting for a user.
    std::function<void(QDialog&)> onDialog;
    int ExecDialog(QDialog& dialog) override { return RunScriptedDialog(dialog, onDialog); }
};

// A window on a fresh settings folder with fake desktop services.
class WindowTest : public ::testing::Test {
protected:
    TempFolder settings;
    FakeUiServices services;

    void SetUp() override {
        setenv("MORVANE_SETTINGS_DIR", settings.Path().c_str(), 1);
        cqlmzyvUiServices::Install(&services);
    }
    void TearDown() override {
        // An event handler that threw is a failure of the test that ran it.
        if (cqlmzyvApplication* app = cqlmzyvApplication::Instance()) {
            EXPECT_FALSE(app->HasUncaught()) << app->UncaughtText().toStdString();
            app->ForgetUncaught();
        }
        window.reset();
        cqlmzyvUiServices::Install(nullptr);
        unsetenv("MORVANE_SETTINGS_DIR");
    }

    // Makes and shows the window; args as on the command line.
    TfrmMorvaneMain& Start(const QStringList& args = {}) {
        window = std::make_unique<TfrmMorvaneMain>(args);
        window->resize(1400, 950);
        window->show();
        QApplication::processEvents();
        QApplication::processEvents();
        return *window;
    }

    // Starts the window and makes it the active one, where the focus goes.
    TfrmMorvaneMain& StartActive() {
        TfrmMorvaneMain& w = Start();
        w.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
        return w;
    }

    template <class T> T* Find(const char* name) { return window->findChild<T*>(QString::fromLatin1(name)); }

    // Opens an example through the examples panel, as the user does.
    void OpenExample(const QString& caption) {
        window->cmdShowExamplesClick();
        auto* list = Find<QTreeWidget>("listExamples");
        const auto found = list->findItems(caption, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << caption.toStdString();
        list->setCurrentItem(found.front());
        QTest::mouseClick(Find<QPushButton>("cmdOpenExample"), Qt::LeftButton);
        ASSERT_TRUE(Find<QFrame>("pnlMessage")->isHidden())
            << Find<QLabel>("lblErrorMessage")->text().toStdString();
        ASSERT_GT(window->EventModel->rowCount(), 0);
        QApplication::processEvents();
    }

    // What a screenshot was taken for, besides the window itself.
    enum Shows {
        ShowsWindow = 0,
        ShowsTraces = 1,  // the detail chart's data view holds every shown channel's trace colour
        ShowsRegions = 2, // and the border colour of the first region drawn on channel A
        ShowsRows = 4,    // the event list shows rows: text in its first row
    };

    // Writes a picture of the window into the build folder; true when it
    // shows more than one colour and what `shows` names.
    // Each of `withText` is shown and holds text (dark pixels) in the picture.
    bool Screenshot(const std::string& name, int shows = ShowsWindow,
                    const std::vector<QWidget*>& withText = {}) {
        QApplication::processEvents();
        window->iPlot1->Replot();
        window->plotSummary->Replot();
        const QImage image = window->grab().toImage();
        image.save(QString::fromStdString(std::string(MORVANE_BINARY_DIR) + "/screenshot-" + name + ".png"));
        bool ok = false;
        const QRgb first = image.pixel(0, 0);
        for (int y = 0; y < image.height() && !ok; y += 7)
            for (int x = 0; x < image.width() && !ok; x += 7)
                ok = image.pixel(x, y) != first;
        if (!ok)
            ADD_FAILURE() << name << ": one colour only";
        cqlmzyvPlot& detail = *window->iPlot1;
        const QRect view(detail.Chart()->mapTo(window.get(), detail.DataViewRect().topLeft()),
                         detail.DataViewRect().size());
        if (shows & ShowsTraces)
            for (int k = 0; k < cqlmzyvPlot::ChannelCount; ++k)
                if (detail.ChannelVisible(k) && detail.ChannelPointCount(k) > 0 &&
                    !HoldsColour(image, view, detail.ChannelColour(k))) {
                    ADD_FAILURE() << name << ": no trace colour of channel " << k << " in the detail chart";
                    ok = false;
                }
        if (shows & ShowsRegions) {
            const QColor border = FirstRegionColour();
            if (!border.isValid() || !HoldsColour(image, view, border)) {
                ADD_FAILURE() << name << ": no region border in the detail chart";
                ok = false;
            }
        }
        if (shows & ShowsRows) {
            QTreeView* list = window->treeEventList;
            const QRect row =
                list->visualRect(list->model()->index(0, 0))
                    .united(list->visualRect(list->model()->index(0, list->model()->columnCount() - 1)));
            const QRect inWindow(list->viewport()->mapTo(window.get(), row.topLeft()), row.size());
            if (list->model()->rowCount() == 0 || list->isHidden() ||
                !HoldsColour(image, inWindow, Qt::black, 100)) {
                ADD_FAILURE() << name << ": the event list shows no rows";
                ok = false;
            }
        }
        for (QWidget* w : withText) {
            const QRect area(w->mapTo(window.get(), QPoint(0, 0)), w->size());
            if (!w->isVisible() || !HoldsColour(image, area, Qt::black, 100)) {
                ADD_FAILURE() << name << ": no text shown in " << w->objectName().toStdString();
                ok = false;
            }
        }
        return ok;
    }

    // Some pixel of the area (in the window's logical pixels, which a scaled
    // screen's picture holds more of) is within tolerance of the colour on each component.
    static bool HoldsColour(const QImage& image, const QRect& area, const QColor& colour,
                            int tolerance = 24) {
        const qreal ratio = image.devicePixelRatio();
        const QRect inImage =
            QRectF(area.x() * ratio, area.y() * ratio, area.width() * ratio, area.height() * ratio)
                .toAlignedRect();
        const QRect r = inImage.intersected(image.rect());
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (std::abs(c.red() - colour.red()) <= tolerance &&
                    std::abs(c.green() - colour.green()) <= tolerance &&
                    std::abs(c.blue() - colour.blue()) <= tolerance)
                    return true;
            }
        return false;
    }

    // The border colour of a region of channel A's decoder in the detail
    // view, one that nothing else on the chart is drawn in (not the grey or
    // green of the threshold limits, nor a trace's colour).
    QColor FirstRegionColour() {
        cqlmzyvMorvaneApp* app = window->App();
        if (app == nullptr || app->ChannelDecoders.Count() == 0)
            return QColor();
        const cqlmzyvPlot& detail = *window->iPlot1;
        std::vector<QColor> others = {Qt::white, Qt::black, QColor(0xC0, 0xC0, 0xC0),
                                      QColor(0xC8, 0xFF, 0xC8)};
        for (int k = 0; k < cqlmzyvPlot::ChannelCount; ++k)
            others.push_back(detail.ChannelColour(k));
        auto near = [](const QColor& a, const QColor& b) {
            return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                             std::abs(a.blue() - b.blue())}) <= 40;
        };
        const cqlmzyvWaveFormAnalysis& d = *app->ChannelDecoders.Item(0);
        const double lo = detail.XMin(), hi = detail.XMax();
        int first = 0, last = -1;
        cqlmzyvChartMath::RegionRange(d, {detail.XMin(), detail.XSpan()}, first, last);
        for (int i = first; i <= last; ++i) {
            const cqlmzyvWaveFormAnalysisResultRegion* r = d.GetRegion(i);
            if (r == nullptr || r->EndTime() <= lo || r->StartTime() >= hi)
                continue;
            const QColor c(r->Colour() & 0xFF, (r->Colour() >> 8) & 0xFF, (r->Colour() >> 16) & 0xFF);
            if (std::none_of(others.begin(), others.end(), [&](const QColor& o) { return near(c, o); }))
                return c;
        }
        return QColor();
    }

    std::unique_ptr<TfrmMorvaneMain> window;
};
