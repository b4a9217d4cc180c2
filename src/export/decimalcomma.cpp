#include "decimalcomma.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstring>

namespace vora {
namespace {

/// Room the fixed form of any double with up to three decimals takes: a sign, 309 digits, the
/// point and the decimals.
constexpr std::size_t kDecimalCommaMaxLength = 1 + 309 + 1 + 3;

} // namespace

char *writeDecimalComma(char *out, double value, int decimals)
{
    char *end = std::to_chars(out, out + kDecimalCommaMaxLength, value, std::chars_format::fixed, decimals).ptr;
    if (*out == '-' && std::find_if(out + 1, end, [](char c) { return c >= '1' && c <= '9'; }) == end) {
        std::memmove(out, out + 1, std::size_t(end - out - 1));
        --end;
    }
    std::replace(out, end, '.', ',');
    return end;
}

bool parseDecimalComma(std::string_view cell, double &value)
{
    char text[64];
    if (cell.empty() || cell.size() >= sizeof text)
        return false;
    for (std::size_t i = 0; i < cell.size(); ++i)
        text[i] = cell[i] == ',' ? '.' : cell[i] == '.' ? 'x' : cell[i];  // a point is no number here
    const auto r = std::from_chars(text, text + cell.size(), value);
    return r.ec == std::errc() && r.ptr == text + cell.size();
}

} // namespace vora
