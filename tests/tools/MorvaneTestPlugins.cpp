// Import plug-ins that misbehave on purpose, for the plug-in tests. What the
// plug-in does is chosen by the first word of the file it is asked to import.
#include "MorvaneImportPlugin.h"

#include <cstdio>
#include <cstring>
#include <string>

#define MORVANE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

[[maybe_unused]] std::string FirstWord(const char16_t* path) {
    std::string narrow;
    for (; *path != 0; ++path)
        narrow += static_cast<char>(*path);
    char word[64] = {};
    if (FILE* f = std::fopen(narrow.c_str(), "rb")) {
        if (std::fscanf(f, "%63s", word) != 1)
            word[0] = 0;
        std::fclose(f);
    }
    return word;
}

} // namespace

#ifdef MORVANE_TEST_PLUGIN_WITH_INFO
// Fills both buffers to the last character without a terminator.
MORVANE_EXPORT int MORVANE_CALL MorvaneImportGetInfo(char16_t* description, char16_t* fileFilter, int*,
                                                     int*) {
    for (int i = 0; i < MorvaneImportInfoChars; ++i) {
        description[i] = u'd';
        fileFilter[i] = u'f';
    }
    return 1;
}
#endif

#ifndef MORVANE_TEST_PLUGIN_WITHOUT_DATA
MORVANE_EXPORT int MORVANE_CALL MorvaneImportData(const char16_t* filePath,
                                                  MorvaneAllocateChannelSamplesFn allocate,
                                                  MorvaneImportProgressFn progress,
                                                  MorvaneSetChannelFormatFn setFormat) {
    const std::string word = FirstWord(filePath);
    // Requests the callbacks must refuse; 1 when each of them was refused.
    const bool refused =
        setFormat(0, 0, 1, 1) == 0 && setFormat(5, 0, 1, 1) == 0 && setFormat(-1, 0, 1, 1) == 0;
    if (word == "fail") {
        setFormat(1, MorvaneImportSamples, 1, 1);
        if (short* s = static_cast<short*>(allocate(0, 10, 0)))
            s[0] = 1;
        return 0;
    }
    if (word == "empty") {
        setFormat(1, MorvaneImportSamples, 1, 1);
        allocate(0, 0, 0);
        return 1;
    }
    if (word == "nosamples") {
        setFormat(2, MorvaneImportNoSamples, 1, 1);
        return allocate(0, 10, 0) == nullptr ? 1 : 0;
    }
    if (word == "keep") {
        // Channel A keeps what it held; channel B grows in steps.
        setFormat(2, MorvaneImportSamples, 0.5, 2.0);
        short* a = static_cast<short*>(allocate(0, 4, 1));
        short* b = static_cast<short*>(allocate(1, 1, 0));
        if (a == nullptr || b == nullptr)
            return 0;
        a[3] = 99;
        b[0] = 7;
        b = static_cast<short*>(allocate(1, 2, 1));
        if (b == nullptr)
            return 0;
        b[1] = 8;
        return 1;
    }
    // Default: 16-bit samples in channel A only, after the refused requests.
    if (setFormat(1, MorvaneImportSamples, 0.25, 4.0) != 1)
        return 0;
    const bool badChannels = allocate(-1, 3, 0) == nullptr && allocate(1, 3, 0) == nullptr &&
                             allocate(4, 3, 0) == nullptr && allocate(0, -5, 0) == nullptr;
    short* s = static_cast<short*>(allocate(0, 3, 0));
    if (s == nullptr)
        return 0;
    s[0] = refused && badChannels ? 1 : -1;
    s[1] = 2;
    s[2] = static_cast<short>(progress(1, 50));
    return 1;
}
#endif
