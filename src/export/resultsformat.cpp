#include "resultsformat.h"

#include "samplestore.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <span>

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

/// The text of every whole-millimetre distance met so far, so that each is formed once per
/// export: a run's distances repeat within the sensor's range, and forming the seventeen
/// digits is the costliest part of a line. The texts are exactly writeDistance's.
class ResultsText::DistanceTexts {
public:
    DistanceTexts() : m_texts(static_cast<char *>(std::calloc(kCount, kDistanceWidth)))
    {
        if (!m_texts)
            throw std::bad_alloc();
    }

    char *write(char *out, int32_t mm)
    {
        const int64_t index = int64_t{mm} - kLowest;
        if (index < 0 || index >= kCount)
            return writeDistance(out, SampleStore::toMetres(mm));
        char *text = m_texts.get() + index * static_cast<int64_t>(kDistanceWidth);
        if (text[0] == 0) // never formed: every text starts with its sign place
            writeDistance(text, SampleStore::toMetres(mm));
        return writeText(out, text, kDistanceWidth);
    }

private:
    // -65 m to about 1 km: every distance a classroom sensor gives, and far beyond. The table
    // is zeroed by the system page by page as it is first used, so only the pages holding
    // distances that occur cost memory; distances outside it are formed each time.
    static constexpr int64_t kLowest = -65'536;
    static constexpr int64_t kCount = 1'114'112;

    struct Free {
        void operator()(char *p) const { std::free(p); }
    };
    std::unique_ptr<char[], Free> m_texts;
};

ResultsText::ResultsText(const SampleStore &store, ClockTime start, ClockTime end)
    : m_store(store), m_start(start), m_end(end), m_distances(std::make_unique<DistanceTexts>())
{
    m_number[m_numberStart] = '1';
}

ResultsText::~ResultsText() = default;

char *ResultsText::writeLineNumber(char *out)
{
    // Copied in one fixed-size move; the bytes past the digits are overwritten by what follows.
    std::memcpy(out, m_number + m_numberStart, 16);
    out += kNumberEnd - m_numberStart;

    // Counting up in decimal text is cheaper than converting each number afresh.
    size_t digit = kNumberEnd - 1;
    while (m_number[digit] == '9')
        m_number[digit--] = '0';
    if (digit < m_numberStart) {
        m_number[digit] = '1';
        m_numberStart = digit;
    } else {
        ++m_number[digit];
    }
    return out;
}

size_t ResultsText::next(char *buffer, size_t capacity)
{
    char *out = buffer;
    if (!m_headerWritten) {
        out = writeHeader(out, m_start, m_end);
        m_headerWritten = true;
    }
    const int32_t count = m_store.count();
    while (m_next <= count) {
        const size_t room = (capacity - static_cast<size_t>(out - buffer)) / kMeasurementLineMaxLength;
        if (room == 0)
            break;
        std::span<const SampleStore::Measurement> slots = m_store.contiguousFrom(m_next);
        slots = slots.first(std::min(slots.size(), room));
        for (const SampleStore::Measurement &m : slots) {
            out = writeLineNumber(out);
            out = writeLiteral(out, "; ");
            out = writeInteger(out, m.timeMs);
            *out++ = ';';
            out = m_distances->write(out, m.distanceMm);
            out = writeLiteral(out, "\r\n");
        }
        m_next += static_cast<int32_t>(slots.size());
    }
    return static_cast<size_t>(out - buffer);
}

void formatResults(const SampleStore &store, ClockTime start, ClockTime end, const ResultsSink &sink,
                   size_t blockSize)
{
    // Room for one more line past the block size: next() stops only once less than a line is
    // free, so every block but the last holds at least blockSize bytes.
    const size_t capacity = std::max(blockSize, kHeaderMaxLength) + kMeasurementLineMaxLength;
    const std::unique_ptr<char[]> buffer(new char[capacity]);
    ResultsText text(store, start, end);
    while (const size_t size = text.next(buffer.get(), capacity))
        sink(buffer.get(), size);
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
