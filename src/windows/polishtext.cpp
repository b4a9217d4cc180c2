#include "polishtext.h"

namespace vora {

QString polishNumber(double value, int decimals)
{
    QString text = QString::number(value, 'f', decimals);
    if (text.startsWith(QLatin1Char('-')) && text.count(QLatin1Char('0')) == text.size() - 2)
        text.remove(0, 1);
    return text.replace(QLatin1Char('.'), QLatin1Char(','));
}

QString measurementCount(int count)
{
    const int tens = count % 100;
    const int ones = count % 10;
    if (count == 1)
        return QStringLiteral("1 pomiar");
    if (ones >= 2 && ones <= 4 && (tens < 12 || tens > 14))
        return QStringLiteral("%1 pomiary").arg(count);
    return QStringLiteral("%1 pomiarów").arg(count);
}

} // namespace vora
