#pragma once

#include <QString>

#include <cstddef>

namespace vora {

/// A number with a decimal comma and fixed decimals, never "-0,000".
QString polishNumber(double value, int decimals);

/// "5 pomiarów", "22 pomiary", "1 pomiar".
QString measurementCount(int count);

/// A whole number with its thousands set apart by no-break spaces: "1 234 567".
QString groupedNumber(std::size_t count);

/// The noun that follows `count` in Polish: `one` for 1, `few` for 2 to 4 (not 12 to 14) in
/// the last digits, `many` otherwise ("1 seria", "3 serie", "12 serii").
QString polishPlural(std::size_t count, const QString &one, const QString &few, const QString &many);

} // namespace vora
