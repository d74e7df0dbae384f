#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "cqlmzyvMorvaneApp.h"
#include "foundation/TempFolder.h"

inline std::string Utf8(const cqlmString& s) {
    return s.ToUtf8();
}

// ASCII text as little-endian UTF-16 with its byte-order mark, as some editors save.
inline std::string Utf16LeWithMark(const std::string& ascii) {
    std::string bytes = "\xFF\xFE";
    for (const char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

// An application object over a fresh, empty settings folder.
class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder.Path().empty());
        setenv("MORVANE_SETTINGS_DIR", folder.Path().c_str(), 1);
        app = std::make_unique<cqlmzyvMorvaneApp>();
    }
    void TearDown() override {
        app.reset();
        unsetenv("MORVANE_SETTINGS_DIR");
    }

    // The reply to one command line.
    std::string Run(const char* line) {
        cqlmString reply;
        app->ProcessCommandLine(cqlmString(line), reply);
        return Utf8(reply);
    }

    std::string SettingsPath() const { return folder / "morvane defaults.xml"; }

    TempFolder folder;
    std::unique_ptr<cqlmzyvMorvaneApp> app;
};
