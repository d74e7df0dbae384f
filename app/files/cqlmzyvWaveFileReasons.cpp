/*
 * Builds the sentences shown when a waveform file is refused: a printf-style formatter, a range
 * check on one header value that names its channel by letter, and a mapping of open error numbers
 * to text.
 */
#include "cqlmzyvWaveFileReasons.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

std::string cqlmzyvWaveFileReasons::Formatted(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    // Text longer than 255 bytes is cut short but still ends with a NUL.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

std::string cqlmzyvWaveFileReasons::OutOfBounds(const char* field, int channel, double value, double lo,
                                                double hi, const char* unit) {
    // A NaN fails both comparisons, so it always gets a reason; channel 2 prints as C.
    if (value >= lo && value <= hi)
        return std::string();
    return Formatted("The %s of channel %c is %g %s; a capture's lies between %g and %g %s.", field,
                     'A' + channel, value, unit, lo, hi, unit);
}

std::string cqlmzyvWaveFileReasons::OpenProblem(int error) {
    if (error == EISDIR)
        return "It is a folder, not a file.";
    if (error == EINVAL)
        return "It is not a regular file: a pipe, a device or a socket is not read as a waveform file.";
    if (error == 0)
        return "It could not be opened.";
    return std::string("It cannot be opened: ") + std::strerror(error) + ".";
}
