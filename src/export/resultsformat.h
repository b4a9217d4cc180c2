#pragma once

// The text of the results file, built with plain C++ so that it can be checked byte for byte
// without a file and written fast: every function writes into a caller's buffer and returns
// the end of what it wrote; nothing goes through the locale.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vora {

class SampleStore;

/// A wall-clock reading as the results file shows it.
struct ClockTime {
    uint16_t hour = 0;        ///< 0 to 23
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t hundredths = 0;  ///< milliseconds / 10, truncated
};

/// Width of a distance in the results file: sign place, 17 digits, point, "E", sign, 3 digits.
inline constexpr size_t kDistanceWidth = 24;
/// Longest time stamp writeClockTime can write (four 16-bit fields and three colons).
inline constexpr size_t kClockTimeMaxLength = 4 * 5 + 3;
/// Longest measurement line, CR LF included: two 32-bit integers, separators and a distance.
inline constexpr size_t kMeasurementLineMaxLength = 11 + 2 + 11 + 1 + kDistanceWidth + 2;
/// Longest text of the three lines in front of the measurements.
inline constexpr size_t kHeaderMaxLength = 256;
/// Bytes collected before they are handed on, so that the file is written in few large blocks.
inline constexpr size_t kResultsBlockSize = 256 * 1024;

/// Line 3 of the results file, naming the columns.
inline constexpr char kColumnHeader[] = "LP       ;      czas w ms        ;      odleglosc";

/// "hh:mm:ss:c": hours, minutes and seconds with a leading "0" below 10, hundredths unpadded.
char *writeClockTime(char *out, ClockTime time);

/// A distance in metres in the file's number form: a blank or "-", one digit, ".", sixteen
/// digits, "E", the exponent's sign and three exponent digits; the digits are the value
/// rounded to 17 significant digits, an exact half to even. Writes kDistanceWidth characters
/// for every finite value.
char *writeDistance(char *out, double metres);

/// Lines 1 to 3: "Start time:", "End time:" and the column header, each ending with CR LF.
char *writeHeader(char *out, ClockTime start, ClockTime end);

/// The line of measurement number k: k, "; ", the sensor time in ms, ";", the distance, CR LF.
char *writeMeasurementLine(char *out, int32_t k, int32_t timeMs, double metres);

/// The results file's text for every measurement in a store, produced piece by piece into
/// buffers the caller provides, so that one piece can be written out while the next is formed.
/// The store must not change while the text is produced.
class ResultsText {
public:
    /// Smallest buffer next() accepts: the header and a longest line fit in it.
    static constexpr size_t kMinimumBuffer = kHeaderMaxLength + kMeasurementLineMaxLength;

    ResultsText(const SampleStore &store, ClockTime start, ClockTime end);
    ~ResultsText();
    ResultsText(const ResultsText &) = delete;
    ResultsText &operator=(const ResultsText &) = delete;

    /// Writes the next whole lines into `buffer` (`capacity` >= kMinimumBuffer bytes), until
    /// the text ends or less room than a longest line is left; returns the bytes written,
    /// 0 once the whole text has been given.
    size_t next(char *buffer, size_t capacity);

private:
    class DistanceTexts;

    char *writeLineNumber(char *out);

    const SampleStore &m_store;
    ClockTime m_start;
    ClockTime m_end;
    bool m_headerWritten = false;
    int32_t m_next = 1;  ///< slot of the next measurement line
    /// The next line number's digits, right-aligned to index kNumberEnd; the bytes after it
    /// let a line number be copied in one fixed-size move.
    static constexpr size_t kNumberEnd = 16;
    char m_number[kNumberEnd + 16] = {};
    size_t m_numberStart = kNumberEnd - 1;
    std::unique_ptr<DistanceTexts> m_distances;
};

/// Receives the results file block after block, in order. It may throw to stop the formatting.
using ResultsSink = std::function<void(const char *data, size_t size)>;

/// The whole results file for every measurement in `store`, handed to `sink` in blocks of at
/// least `blockSize` bytes (the last one may be shorter), so that even a full store is never
/// held as one text.
void formatResults(const SampleStore &store, ClockTime start, ClockTime end, const ResultsSink &sink,
                   size_t blockSize = kResultsBlockSize);

/// The same texts as owned strings, where speed does not matter.
std::string formatClockTime(ClockTime time);
std::string formatDistance(double metres);

} // namespace vora
