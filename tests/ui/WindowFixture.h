#pragma once

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QStringList>
#include <QTest>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../foundation/TempFolder.h"
#include "TfrmMorvaneMain.h"
#include "cqlmzyvApplication.h"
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
    bool GetNumber(const QString&, const QString&, double& value) override {
        if (numberOk)
            value = number;
        return numberOk;
    }
    bool OpenUrl(const QString& url) override {
        openedUrls << url;
        return true;
    }
    void PlaySound(const QString& path) override { playedSounds << path; }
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

    template <class T> T* Find(const char* name) { return window->findChild<T*>(QString::fromLatin1(name)); }

    // Writes a picture of the window into the build folder; true when it
    // shows more than one colour.
    bool Screenshot(const std::string& name) {
        QApplication::processEvents();
        const QImage image = window->grab().toImage();
        image.save(QString::fromStdString(std::string(MORVANE_BINARY_DIR) + "/screenshot-" + name + ".png"));
        const QRgb first = image.pixel(0, 0);
        for (int y = 0; y < image.height(); y += 7)
            for (int x = 0; x < image.width(); x += 7)
                if (image.pixel(x, y) != first)
                    return true;
        return false;
    }

    std::unique_ptr<TfrmMorvaneMain> window;
};
