#pragma once

#include <QString>

namespace vora {

/// A number with a decimal comma and fixed decimals, never "-0,000".
QString polishNumber(double value, int decimals);

/// "5 pomiarów", "22 pomiary", "1 pomiar".
QString measurementCount(int count);

} // namespace vora
