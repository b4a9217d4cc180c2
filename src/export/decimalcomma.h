#pragma once

// Numbers as the station's tables write them for a spreadsheet set up for Polish: a decimal
// comma and a fixed number of decimals. Plain C++, shared by the tables and by the simulated
// sensor, which reads a target's table.

#include <string_view>

namespace vora {

/// `value` to `decimals` places with a decimal comma, never "-0,000" (a small negative value
/// that rounds to zero loses its sign: it reads like a direction where there is none). Writes at
/// most 314 bytes (a sign, the 309 digits of the largest double, the comma, three decimals) for
/// a finite value with up to three decimals and returns the end of what it wrote.
char *writeDecimalComma(char *out, double value, int decimals);

/// A number with a decimal comma, "-1,234", as the motion table and the tables like it write it;
/// false for anything else, an empty cell and a decimal point included (a spreadsheet set up for
/// Polish reads "1.234" as text or a date).
bool parseDecimalComma(std::string_view cell, double &value);

} // namespace vora
