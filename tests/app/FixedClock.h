#pragma once

#include <ctime>

// The local time the file tests run at: 14 December 2026, 4:05:09 pm.
inline void FixedClock(std::tm& t) {
    t = {};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 14;
    t.tm_hour = 16;
    t.tm_min = 5;
    t.tm_sec = 9;
}
