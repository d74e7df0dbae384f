/*
 * Parses numbers typed into editors, with optional unit letters, hexadecimal digits or a word
 * standing for zero, checks them against a range, and words the refusal that names that range.
 */
#include "cqlmzyvNumberText.h"

#include <QRegularExpression>
#include <cmath>
#include <cstring>
#include <limits>

#include "cqlmzyvQtText.h"

namespace {

// This is only reached with a letter Parse has already found among the allowed ones, so any letter
// other than K or M is taken as G.
double LetterFactor(char letter) {
    switch (letter) {
    case 'K':
        return 1e3;
    case 'M':
        return 1e6;
    default:
        return 1e9;
    }
}

} // namespace

bool cqlmzyvNumberText::Parse(const QString& text, const char* letters, double& value) {
    static const QRegularExpression number(
        QStringLiteral("^\\s*[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?\\s*([A-Za-z]?)\\s*$"));
    const QRegularExpressionMatch m = number.match(text);
    if (!m.hasMatch())
        return false;
    const QString letter = m.captured(3).toUpper();
    if (!letter.isEmpty() && std::strchr(letters, letter[0].toLatin1()) == nullptr)
        return false;
    // For example, "2.5 m" with letters "KM" gives 2.5e6; "2.5G" with the same letters was already
    // refused above.
    const double v =
        FromQString(text).ToDouble() * (letter.isEmpty() ? 1.0 : LetterFactor(letter[0].toLatin1()));
    if (!std::isfinite(v))
        return false;
    value = v;
    return true;
}

bool cqlmzyvNumberText::ParseInteger(const QString& text, int& value) {
    static const QRegularExpression whole(QStringLiteral("^\\s*[+-]?\\d+\\s*$"));
    if (!whole.match(text).hasMatch())
        return false;
    bool ok = false;
    // The pattern admits any number of digits; toInt refuses a value beyond 32 bits, such as
    // "3000000000".
    const int v = text.trimmed().toInt(&ok);
    if (!ok)
        return false;
    value = v;
    return true;
}

bool cqlmzyvNumberText::Take(const QString& text, const Range& range, double& value) {
    double v = 0;
    if (range.zeroText != nullptr &&
        text.trimmed().compare(QLatin1String(range.zeroText), Qt::CaseInsensitive) == 0) {
        // The zero word skips parsing but still meets the bounds check below, so it passes only
        // when 0 lies within the range.
        v = 0;
    } else if (range.hex) {
        static const QRegularExpression digits(QStringLiteral("^\\s*[0-9A-Fa-f]{1,16}\\s*$"));
        if (!digits.match(text).hasMatch())
            return false;
        // Sixteen hex digits fit 64 bits, but above 2^53 the double drops low bits.
        v = double(text.trimmed().toULongLong(nullptr, 16));
    } else if (!Parse(text, range.letters, v) || (range.whole && v != std::floor(v))) {
        return false;
    }
    // With belowMax, min 0 and max 256, the text "256" is refused and "255" taken.
    if (v < range.min || v > range.max || (range.belowMax && v >= range.max))
        return false;
    value = v;
    return true;
}

QString cqlmzyvNumberText::Refusal(const Range& range) {
    auto bound = [&range](double v) {
        return range.hex ? QString::number(static_cast<qulonglong>(v), 16).toUpper()
                         : QString::number(v, 'g', 12);
    };
    QString text = QStringLiteral("Invalid %1: %2 to %3%4")
                       .arg(QLatin1String(range.name), bound(range.min),
                            range.belowMax ? QStringLiteral("below ") : QString(), bound(range.max));
    // For kBaudRate this yields "Invalid baud rate: 1 to 1000000000 bit/s"; the empty default unit
    // adds nothing.
    if (*range.unit)
        text += QLatin1Char(' ') + QLatin1String(range.unit);
    if (range.zeroText != nullptr)
        text += QStringLiteral(", or ") + QLatin1String(range.zeroText);
    return text;
}
