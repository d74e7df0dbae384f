#pragma once

#include <QString>
#include <cstdint>

// What an editor takes: a number within bounds, and how a refusal names it.
struct cqlmzyvNumberRange {
    const char* name = ""; // the field as the refusal names it: "level"
    double min = 0;
    double max = 0;
    const char* unit = "";          // shown after the bounds
    const char* letters = "";       // unit letters the text may carry
    bool whole = false;             // whole numbers only
    bool hex = false;               // hexadecimal digits only (whole, without sign)
    bool belowMax = false;          // the maximum itself is refused
    const char* zeroText = nullptr; // a word that stands for 0 ("Infinite"), any case
};

// Numbers typed into the window's editors.
class cqlmzyvNumberText {
public:
    // Unit letters a rate or a count may carry.
    static constexpr const char* KiloMega = "KM";
    static constexpr const char* KiloMegaGiga = "KMG";

    using Range = cqlmzyvNumberRange;
    // A bus bit rate, as the decoder setup and the auto-setup take it.
    static constexpr Range kBaudRate{
        .name = "baud rate", .min = 1, .max = 1e9, .unit = "bit/s", .letters = KiloMega};

    // A text that is a number and nothing else: blanks around it, an optional
    // sign, digits with an optional fraction and exponent and, when `letters`
    // is not empty, an optional unit letter among them (any case). The value
    // is the number times the unit factor, and must be finite.
    static bool Parse(const QString& text, const char* letters, double& value);
    // The same for a whole number that fits 32 bits, without unit letters.
    static bool ParseInteger(const QString& text, int& value);

    // The value of a text that is, as a whole, a number the range takes;
    // false for any other text, leaving `value` alone.
    static bool Take(const QString& text, const Range& range, double& value);
    // What a refused text is told: "Invalid level: -5000 to 5000 V".
    static QString Refusal(const Range& range);
};
