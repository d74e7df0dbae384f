#pragma once

#include <algorithm>
#include <cstdint>

// Upper-case hexadecimal digits, written as every text of the system writes them.
namespace cqlmHexDigits {

inline constexpr char Digits[] = "0123456789ABCDEF";

// Writes value at to in at least minDigits digits (1 to 8, zeros in front) and no more than it
// needs beyond them; returns the end of the digits. The caller leaves room for eight.
template <class Char> constexpr Char* Write(Char* to, uint32_t value, int minDigits) {
    int n = std::clamp(minDigits, 1, 8);
    while (n < 8 && (value >> (4 * n)) != 0)
        ++n;
    for (int k = n - 1; k >= 0; --k)
        *to++ = static_cast<Char>(Digits[(value >> (4 * k)) & 15]);
    return to;
}

} // namespace cqlmHexDigits
