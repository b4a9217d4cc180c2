/*
 * Formats numbers and counts for Polish text: a decimal comma, no negative zero, the noun form
 * that follows a count, and thousands set apart by no-break spaces.
 */
#include "polishtext.h"

namespace vora {

QString polishNumber(double value, int decimals)
{
    QString text = QString::number(value, 'f', decimals);
    // A negative value that rounds to all zeros loses its sign. For example, "-0.000" has 6
    // characters, 4 of them zeros (6 − 2), so it becomes "0.000".
    if (text.startsWith(QLatin1Char('-')) && text.count(QLatin1Char('0')) == text.size() - 2)
        text.remove(0, 1);
    return text.replace(QLatin1Char('.'), QLatin1Char(','));
}

QString polishPlural(std::size_t count, const QString &one, const QString &few, const QString &many)
{
    const std::size_t tens = count % 100;
    const std::size_t ones = count % 10;
    if (count == 1)
        return one;
    // For example, 22 has ones 2 and tens 22, so it takes `few`. For 12, tens is 12, so it takes
    // `many`.
    if (ones >= 2 && ones <= 4 && (tens < 12 || tens > 14))
        return few;
    return many;
}

QString measurementCount(int count)
{
    return QStringLiteral("%1 %2").arg(count).arg(polishPlural(std::size_t(count < 0 ? -count : count),
                                                               QStringLiteral("pomiar"), QStringLiteral("pomiary"),
                                                               QStringLiteral("pomiarów")));
}

QString groupedNumber(std::size_t count)
{
    QString digits = QString::number(count);
    // Inserting from the right keeps the earlier positions valid. For 1234567, spaces go in at 4,
    // then at 1.
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QChar(0x00A0));
    return digits;
}

} // namespace vora
