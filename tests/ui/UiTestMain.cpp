#include "cqlmzyvApplication.h"
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>

// The address checker's record of dynamic thread-local blocks guesses the C
// library's block layout from a block's address: a block that malloc places
// 16 bytes past a page boundary is taken for one with a size header before it,
// and the leak check at exit then scans a range made of the allocator's own
// header words and crashes. Qt's JPEG plug-in makes such a block (its JPEG
// library keeps its SIMD choice in a thread-local) whenever a window shows a
// JPEG picture. Without the record the leak check still reaches what those
// blocks hold through the C library's own pointers to them.
extern "C" const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}
#endif

// MORVANE_TEST_SCREEN="WIDTHxHEIGHT@SCALE" (for example 1366x768@1.25) puts
// the tests on an offscreen screen of that many device pixels, shown at that
// scale factor, as on a laptop. The screen's description goes into `config`,
// a file the platform reads when the application starts. False when the text
// is not of that form.
static bool UseTestScreen(const char* screen, std::string& config) {
    int width = 0, height = 0;
    double scale = 0;
    if (std::sscanf(screen, "%dx%d@%lf", &width, &height, &scale) != 3 || width <= 0 || height <= 0 ||
        scale <= 0)
        return false;
    char path[] = "/tmp/morvane-screen-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return false;
    char json[256];
    const int n = std::snprintf(json, sizeof json,
                                "{\"screens\": [{\"name\": \"laptop\", \"x\": 0, \"y\": 0, \"width\": %d, "
                                "\"height\": %d}]}",
                                width, height);
    const bool written = write(fd, json, n) == n;
    close(fd);
    config = path;
    if (!written)
        return false;
    setenv("QT_QPA_PLATFORM", (std::string("offscreen:configfile=") + path).c_str(), 1);
    setenv("QT_SCALE_FACTOR", std::to_string(scale).c_str(), 1);
    return true;
}

// One application object for every window test (the program's own, which
// catches an exception that escapes an event handler), on the offscreen
// platform with a desktop's screen of 1920 x 1080 unless the caller chose
// another platform or screen.
int main(int argc, char** argv) {
    std::string screenConfig;
    const char* screen = std::getenv("MORVANE_TEST_SCREEN");
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (screen == nullptr && (platform == nullptr || std::string(platform) == "offscreen"))
        screen = "1920x1080@1";
    if (screen != nullptr && !UseTestScreen(screen, screenConfig)) {
        if (!screenConfig.empty())
            unlink(screenConfig.c_str());
        std::fprintf(stderr, "MORVANE_TEST_SCREEN must read WIDTHxHEIGHT@SCALE, not %s\n", screen);
        return 2;
    }
    cqlmzyvApplication app(argc, argv);
    if (!screenConfig.empty()) {
        // The programs that tests start run on the plain offscreen platform.
        unlink(screenConfig.c_str());
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        unsetenv("QT_SCALE_FACTOR");
    }
    std::setlocale(LC_NUMERIC, "C");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
