/*
 * Splits a sensor chunk of the form "YY", distance, "T", time, "E" into fields and numbers, and
 * judges whether a chunk ends in a frame still arriving. parseChunk finds the three markers by
 * 1-based position, cuts the fields between them with substring and converts them with toInt32.
 * isFrameStart and incompleteFrameTail accept only the characters toInt32 reads, plus one "T". So
 * a kept tail can only grow into text that parseChunk splits the same way.
 */
#include "frameparser.h"

namespace vora {
namespace {

int32_t position(std::string_view text, std::string_view what)
{
    const auto at = text.find(what);
    // For "YY12T5E", "YY" gives 1 and "T" gives 5.
    return at == std::string_view::npos ? 0 : static_cast<int32_t>(at + 1);
}

int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // 99 is at least every base, so any other character fails the d >= base test.
    return 99;
}

} // namespace

std::string_view substring(std::string_view text, int64_t start, int64_t length)
{
    if (start < 1)
        start = 1;
    if (length <= 0 || start > static_cast<int64_t>(text.size()))
        return {};
    return text.substr(static_cast<size_t>(start - 1), static_cast<size_t>(length));
}

int32_t toInt32(std::string_view field)
{
    if (field.size() >= 256)
        return 0;

    size_t i = 0;
    while (i < field.size() && (field[i] == ' ' || field[i] == '\t'))
        ++i;

    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) {
        negative = field[i] == '-';
        ++i;
    }

    unsigned base = 10;
    if (i < field.size()) {
        const char c = field[i];
        if (c == '$' || c == 'x' || c == 'X') {
            base = 16;
            ++i;
        } else if (c == '0' && i + 1 < field.size() && (field[i + 1] == 'x' || field[i + 1] == 'X')) {
            base = 16;
            i += 2;
        } else if (c == '%') {
            base = 2;
            ++i;
        } else if (c == '&') {
            base = 8;
            ++i;
        }
    }

    // Decimal values may use the whole signed 64-bit range; the other bases the unsigned one.
    const uint64_t limit = base == 10 ? (negative ? (uint64_t{1} << 63) : (uint64_t{1} << 63) - 1)
                                      : UINT64_MAX;
    uint64_t value = 0;
    bool anyDigit = false;
    for (; i < field.size(); ++i) {
        const char c = field[i];
        if (c == '\0')
            break;
        const unsigned d = static_cast<unsigned>(digitValue(c));
        if (d >= base)
            return 0;
        // Checked before multiplying: value * base + d stays within limit exactly when value <=
        // (limit - d) / base.
        if (value > (limit - d) / base)
            return 0;
        value = value * base + d;
        anyDigit = true;
    }
    if (!anyDigit)
        return 0;

    // Negated in unsigned arithmetic; the low 32 bits turn "-1" into -1 and "4294967297" into 1.
    if (negative)
        value = uint64_t{0} - value;
    return static_cast<int32_t>(static_cast<uint32_t>(value & 0xFFFFFFFFu));
}

namespace {

/// Whether `c` can stand in a number field of a frame: blanks, signs, base prefixes, digits.
bool numberCharacter(char c)
{
    return c == ' ' || c == '\t' || c == '+' || c == '-' || c == '$' || c == '%' || c == '&' || c == 'x'
        || c == 'X' || c == '\0' || digitValue(c) < 16;
}

} // namespace

bool isFrameStart(std::string_view text)
{
    if (!text.starts_with("YY"))
        return false;
    int separators = 0;
    for (char c : text.substr(2)) {
        if (c == 'E')
            return false;
        if (c == 'T')
            ++separators;
        else if (!numberCharacter(c))
            return false;
    }
    return separators <= 1;
}

std::string_view incompleteFrameTail(std::string_view chunk)
{
    std::string_view tail;
    const auto marker = chunk.rfind("YY");
    // Only the last "YY" counts; an "E" after it means that frame is complete and nothing is kept.
    if (marker != std::string_view::npos && chunk.find('E', marker + 2) == std::string_view::npos) {
        if (isFrameStart(chunk.substr(marker)))
            tail = chunk.substr(marker);
    } else if (!chunk.empty() && chunk.back() == 'Y') {
        tail = chunk.substr(chunk.size() - 1);
    }
    return tail.size() <= kMaxIncompleteFrame ? tail : std::string_view{};
}

bool parseChunk(std::string_view chunk, FrameFields &f)
{
    f.ODCZYT.assign(chunk);
    f.POCZ = position(chunk, "YY");
    f.POCZ1 = position(chunk, "T");
    f.POCZ2 = position(chunk, "E");
    // For "YY1234T500E", POCZ 1, POCZ1 7 and POCZ2 11 give PERIOD "1234" and TIME1 "500". The
    // positions are widened to 64 bits before the sums. A "T" before "YY" gives a length of 0 or
    // less and so an empty field.
    f.PERIOD.assign(substring(chunk, int64_t{f.POCZ} + 2, int64_t{f.POCZ1} - f.POCZ - 2));
    f.TIME1.assign(substring(chunk, int64_t{f.POCZ1} + 1, int64_t{f.POCZ2} - f.POCZ1 - 1));
    f.ODLEGLOSC = toInt32(f.PERIOD);
    f.CZAS = toInt32(f.TIME1);
    // "YY1234T500E" is accepted: 500 > 110 and 1234 > 5.
    return f.POCZ > 0 && f.CZAS > kMinTimeMs && f.ODLEGLOSC > kMinDistanceMm;
}

} // namespace vora
