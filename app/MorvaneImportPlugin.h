#pragma once

// The interface between Morvane and an import plug-in: a shared object
// ("lib<name>.so" in the "import" folder of the settings folder) that exports
// the two functions below with C linkage. Strings are NUL-terminated UTF-16.
//
// Importing: the plug-in calls the format callback first, then the
// allocation callback once (or more, to grow) per channel, writes the samples
// into the arrays it was given, may report progress, and returns non-zero.
// Every callback must be called on the thread that called the plug-in.

#include "stWaveformPoint.h"

// Calling convention of every function that crosses the interface.
#define MORVANE_CALL

// Characters of each buffer MorvaneImportGetInfo writes, terminator included.
constexpr int MorvaneImportInfoChars = 1024;

// Storage modes of SetChannelFormat.
constexpr int MorvaneImportPoints = 0;  // stWaveformPoint records (16 bytes each)
constexpr int MorvaneImportSamples = 1; // int16 counts: time i x step, value count x volts per count
constexpr int MorvaneImportNoSamples = 2;

extern "C" {

// Sets the channel count (1 to 4; anything else is refused with 0) and, for
// every channel below it, the storage mode, the volts per count and the time
// step in microseconds. Returns 1.
typedef int(MORVANE_CALL* MorvaneSetChannelFormatFn)(int channelCount, int traceMode, double voltsPerCount,
                                                     double timeStepMicroseconds);
// Sizes the channel's array of its mode to sampleCount elements (keeping the
// elements already there up to the new size when keepContents is non-zero)
// and returns its first element; null when channel is not below the channel
// count, sampleCount is negative, the mode holds no samples, or the memory
// cannot be had, and also for 0 samples (the array is then emptied).
typedef void*(MORVANE_CALL* MorvaneAllocateChannelSamplesFn)(int channel, int sampleCount, int keepContents);
// State 1 with a percent while importing, any other state when done.
typedef int(MORVANE_CALL* MorvaneImportProgressFn)(int state, int percent);

// Exports of a plug-in. MorvaneImportGetError is optional: after a failed
// MorvaneImportData it writes why (naming the file and, where there is one,
// the line) into text, at most chars characters with the terminator, and
// returns non-zero; 0 when it has nothing to say.
typedef int(MORVANE_CALL* MorvaneImportGetInfoFn)(char16_t* description, char16_t* fileFilter, int* first,
                                                  int* second);
typedef int(MORVANE_CALL* MorvaneImportDataFn)(const char16_t* filePath,
                                               MorvaneAllocateChannelSamplesFn allocate,
                                               MorvaneImportProgressFn progress,
                                               MorvaneSetChannelFormatFn setFormat);
typedef int(MORVANE_CALL* MorvaneImportGetErrorFn)(char16_t* text, int chars);
}
