#pragma once

#include <string>

// The texts with which the waveform reader says why it refuses a file.
class cqlmzyvWaveFileReasons {
public:
    // printf-style text, up to 255 bytes.
    static std::string Formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // Why a header value cannot be a capture's (named by field, its channel and unit), or empty
    // when it lies in [lo, hi].
    static std::string OutOfBounds(const char* field, int channel, double value, double lo, double hi,
                                   const char* unit);
    // Why a file the system would not open (error, its error number) cannot be read as a waveform file.
    static std::string OpenProblem(int error);
};
