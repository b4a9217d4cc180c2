#include "resultsformat.h"

#include "samplestore.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

namespace vora {
namespace {

char *writeText(char *out, const char *text, size_t size)
{
    std::memcpy(out, text, size);
    return out + size;
}

template <size_t N>
char *writeLiteral(char *out, const char (&text)[N])
{
    return writeText(out, text, N - 1);
}

char *writeInteger(char *out, int32_t value)
{
    // Large enough for any 32-bit integer, so to_chars cannot fail.
    return std::to_chars(out, out + 11, value).ptr;
}

/// Hours, minutes and seconds: a leading "0" below 10, otherwise the plain number.
char *writeTwoDigits(char *out, uint16_t value)
{
    if (value < 10) {
        *out++ = '0';
        *out++ = static_cast<char>('0' + value);
        return out;
    }
    return std::to_chars(out, out + 5, value).ptr;
}

} // namespace

char *writeClockTime(char *out, ClockTime time)
{
    out = writeTwoDigits(out, time.hour);
    *out++ = ':';
    out = writeTwoDigits(out, time.minute);
    *out++ = ':';
    out = writeTwoDigits(out, time.second);
    *out++ = ':';
    return std::to_chars(out, out + 5, time.hundredths).ptr;
}

char *writeDistance(char *out, double metres)
{
    // Negative zero is zero: it gets the blank sign place too.
    if (metres == 0)
        return writeLiteral(out, " 0.0000000000000000E+000");

    *out++ = std::signbit(metres) ? '-' : ' ';
    const double magnitude = std::fabs(metres);
    if (!std::isfinite(magnitude)) {
        // A distance divided from the sensor's millimetres is always finite; should anything
        // else reach the file it is at least readable.
        return std::isnan(magnitude) ? writeLiteral(out, "Nan") : writeLiteral(out, "Inf");
    }

    // to_chars rounds exactly (half to even) and gives "d.<16 digits>e<sign><2 or 3 digits>";
    // the file wants an upper-case E and always three exponent digits.
    char digits[32];
    const char *end = std::to_chars(digits, digits + sizeof digits, magnitude,
                                    std::chars_format::scientific, 16).ptr;
    constexpr size_t kMantissa = 18; // "d." and sixteen digits
    out = writeText(out, digits, kMantissa);
    *out++ = 'E';
    const char *exponent = digits + kMantissa + 1; // its sign, past the 'e'
    *out++ = exponent[0];
    const size_t exponentDigits = static_cast<size_t>(end - (exponent + 1));
    if (exponentDigits == 2)
        *out++ = '0';
    return writeText(out, exponent + 1, exponentDigits);
}

char *writeHeader(char *out, ClockTime start, ClockTime end)
{
    out = writeLiteral(out, "Start time:");
    out = writeClockTime(out, start);
    out = writeLiteral(out, "\r\nEnd time:");
    out = writeClockTime(out, end);
    out = writeLiteral(out, "\r\n");
    out = writeLiteral(out, kColumnHeader);
    return writeLiteral(out, "\r\n");
}

char *writeMeasurementLine(char *out, int32_t k, int32_t timeMs, double metres)
{
    out = writeInteger(out, k);
    out = writeLiteral(out, "; ");
    out = writeInteger(out, timeMs);
    *out++ = ';';
    out = writeDistance(out, metres);
    return writeLiteral(out, "\r\n");
}

void formatResults(const SampleStore &store, ClockTime start, ClockTime end, const ResultsSink &sink,
                   size_t blockSize)
{
    // Room for one more line past the block size, so a line is never split or checked twice.
    const size_t capacity = std::max(blockSize, kHeaderMaxLength) + kMeasurementLineMaxLength;
    const std::unique_ptr<char[]> buffer(new char[capacity]);
    char *const begin = buffer.get();
    char *const flushAt = begin + blockSize;

    char *out = writeHeader(begin, start, end);
    const int32_t count = store.count();
    for (int32_t k = 1; k <= count; ++k) {
        if (out >= flushAt) {
            sink(begin, static_cast<size_t>(out - begin));
            out = begin;
        }
        out = writeMeasurementLine(out, k, store.time(k), store.distance(k));
    }
    sink(begin, static_cast<size_t>(out - begin));
}

std::string formatClockTime(ClockTime time)
{
    char text[kClockTimeMaxLength];
    return std::string(text, writeClockTime(text, time));
}

std::string formatDistance(double metres)
{
    char text[kDistanceWidth];
    return std::string(text, writeDistance(text, metres));
}

} // namespace vora
