#include "cqlmzyvNumberText.h"

#include <QRegularExpression>
#include <cmath>
#include <cstring>
#include <limits>

#include "cqlmzyvQtText.h"

namespace {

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

double cqlmzyvNumberText::UnitFactor(const QString& text, const char* letters) {
    const QString upper = text.toUpper();
    for (const char* l = letters; *l; ++l)
        if (upper.indexOf(QLatin1Char(*l), 1) >= 1)
            return LetterFactor(*l);
    return 1.0;
}

double cqlmzyvNumberText::LeadingValue(const QString& text, const char* letters) {
    return FromQString(text).ToDouble() * UnitFactor(text, letters);
}

int64_t cqlmzyvNumberText::LeadingCount(const QString& text, const char* letters) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    int i = 0;
    while (i < text.size() && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')))
        negative = text[i++] == QLatin1Char('-');
    int64_t n = 0;
    for (; i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'); ++i) {
        const int digit = text[i].unicode() - '0';
        n = n > (kMax - digit) / 10 ? kMax : n * 10 + digit;
    }
    const double factor = UnitFactor(text, letters);
    const double scaled = double(n) * factor;
    const int64_t magnitude = scaled >= 9.2e18 ? kMax : n * static_cast<int64_t>(factor);
    return negative ? -magnitude : magnitude;
}

bool cqlmzyvNumberText::Parse(const QString& text, const char* letters, double& value) {
    static const QRegularExpression number(
        QStringLiteral("^\\s*[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?\\s*([A-Za-z]?)\\s*$"));
    const QRegularExpressionMatch m = number.match(text);
    if (!m.hasMatch())
        return false;
    const QString letter = m.captured(3).toUpper();
    if (!letter.isEmpty() && std::strchr(letters, letter[0].toLatin1()) == nullptr)
        return false;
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
    const int v = text.trimmed().toInt(&ok);
    if (!ok)
        return false;
    value = v;
    return true;
}
