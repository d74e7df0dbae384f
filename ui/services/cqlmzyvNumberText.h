#pragma once

#include <QString>
#include <cstdint>

// Numbers typed into the window's editors.
class cqlmzyvNumberText {
public:
    // Unit letters a rate or a count may carry.
    static constexpr const char* KiloMega = "KM";
    static constexpr const char* KiloMegaGiga = "KMG";

    // The factor of the first of `letters` ('K' 1e3, 'M' 1e6, 'G' 1e9) that
    // stands anywhere after the first character of the upper-cased text,
    // tried in that order; 1 when none does.
    static double UnitFactor(const QString& text, const char* letters);
    // The leading decimal number of the text times its unit factor; a text
    // that does not begin with a number gives 0.
    static double LeadingValue(const QString& text, const char* letters);
    // The leading decimal integer in 64 bits (blanks skipped, an optional
    // sign; saturates instead of wrapping) times its unit factor, saturated too.
    static int64_t LeadingCount(const QString& text, const char* letters);

    // A text that is a number and nothing else: blanks around it, an optional
    // sign, digits with an optional fraction and exponent and, when `letters`
    // is not empty, an optional unit letter among them (any case). The value
    // is the number times the unit factor, and must be finite.
    static bool Parse(const QString& text, const char* letters, double& value);
    // The same for a whole number that fits 32 bits, without unit letters.
    static bool ParseInteger(const QString& text, int& value);
};
