#include "resultsreader.h"

#include "bothatonce.h"
#include "motiontable.h"
#include "resultsformat.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vora {

namespace {

[[noreturn]] void fail(const std::string &name, const std::string &what)
{
    throw ResultsReadError("Plik „" + name + "”: " + what);
}

[[noreturn]] void badLine(const std::string &name, std::size_t line, const std::string &what)
{
    fail(name, "linia " + std::to_string(line) + " " + what);
}

bool startsWith(std::string_view line, std::string_view prefix)
{
    return line.substr(0, prefix.size()) == prefix;
}

/// Skips the blanks the file puts after its separators.
const char *skipBlanks(const char *p, const char *end)
{
    while (p < end && *p == ' ')
        ++p;
    return p;
}

/// One measurement line, without its line ending: "k; ms; distance". False if it is not one.
bool parseMeasurement(const char *p, const char *end, std::int32_t &k, std::int32_t &ms, double &metres)
{
    auto r = std::from_chars(p, end, k);
    if (r.ec != std::errc() || r.ptr == end || *r.ptr != ';')
        return false;
    p = skipBlanks(r.ptr + 1, end);
    r = std::from_chars(p, end, ms);
    if (r.ec != std::errc() || r.ptr == end || *r.ptr != ';')
        return false;
    p = skipBlanks(r.ptr + 1, end);
    const auto d = std::from_chars(p, end, metres);
    return d.ec == std::errc() && d.ptr == end;
}

/// A row of the motion table, without its line ending: its number, time and position. False if
/// it is not one.
bool parseMotionRow(std::string_view row, std::int32_t &k, double &seconds, double &metres)
{
    std::string_view cells[6];
    std::size_t count = 0;
    while (count < 6) {
        const std::size_t semicolon = row.find(';');
        cells[count++] = row.substr(0, semicolon);
        if (semicolon == std::string_view::npos) {
            row = {};
            break;
        }
        row.remove_prefix(semicolon + 1);
    }
    if (count != 6 || !row.empty())
        return false;
    const auto r = std::from_chars(cells[0].data(), cells[0].data() + cells[0].size(), k);
    if (r.ec != std::errc() || r.ptr != cells[0].data() + cells[0].size())
        return false;
    double ignored = 0;
    for (int c : {3, 4})
        if (!cells[c].empty() && !parseDecimalComma(cells[c], ignored))
            return false;
    return parseDecimalComma(cells[1], seconds) && parseDecimalComma(cells[2], metres) && std::abs(seconds) < 1e6;
}

/// Closes the file when the reading ends, however it ends.
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            close(fd);
    }
};

const char kNotAMeasurement[] = "nie jest pomiarem (numer; czas w ms; odległość).";
/// From this many lines of a block on, they are read on two threads.
constexpr std::size_t kTwoThreadsFrom = 4096;

const char kWhatHeader[] = "nie jest nagłówkiem pliku wyników stacji (Start time:, End time:, LP; czas w ms; "
                           "odleglosc) ani tabeli analizy ruchu.";

/// Takes the file's lines one by one, as they come.
class Parser {
public:
    explicit Parser(const std::string &name, std::size_t bytes) : m_name(name)
    {
        // About 40 bytes a line: room for all of them at once.
        m_run.timeMs.reserve(bytes / 40 + 1);
        m_run.metres.reserve(bytes / 40 + 1);
    }

    /// The next line, without its ending; `whole` if it had one.
    void line(std::string_view text, bool whole)
    {
        ++m_number;
        // Millions of measurement lines come this way: they are taken first.
        if (m_number > 3 && whole && !m_run.motionTable && !text.empty()) [[likely]] {
            if (text.back() == '\r')
                text.remove_suffix(1);
            measurement(text);
            return;
        }
        if (!text.empty() && text.back() == '\r' && whole)
            text.remove_suffix(1);
        // A spreadsheet that saves the table again may leave out the byte-order mark.
        if (m_number == 1 && (text == std::string_view(m_motionHeader) || text == std::string_view(kMotionTableHeader))) {
            m_run.motionTable = true;  // the analysis's table: one header line
            if (!whole)
                badLine(m_name, m_number, kWhatHeader);
            return;
        }
        if (m_run.motionTable) {
            motionRow(text, whole);
            return;
        }
        if (m_number <= 3) {
            const bool fits = m_number == 1   ? startsWith(text, "Start time:")
                              : m_number == 2 ? startsWith(text, "End time:")
                                              : text == std::string_view(kColumnHeader);
            if (!fits || !whole)
                badLine(m_name, m_number, kWhatHeader);
            if (m_number == 1)
                m_run.startLine = std::string(text);
            else if (m_number == 2)
                m_run.endLine = std::string(text);
            return;
        }
        if (!whole) {
            // The station ends every line it writes; one without an ending was cut off.
            if (!text.empty())
                m_run.cutOff = true;
            return;
        }
        measurement(text);
    }

    /// The header is behind: every line from here on is a measurement of the results file.
    bool inMeasurements() const { return m_number >= 3 && !m_run.motionTable; }

    /// Takes the complete lines of [p, end), all measurements, and returns where the incomplete
    /// rest begins. A full store's file is ten million lines, and a number in text takes longer
    /// to read than anything else here: many lines are read on two threads, each half into its
    /// own place in the run. The first bad line is the one told, as one by one.
    const char *measurements(const char *p, const char *end)
    {
        m_starts.clear();
        while (const char *newline = static_cast<const char *>(std::memchr(p, '\n', std::size_t(end - p)))) {
            m_starts.push_back(p);
            p = newline + 1;
        }
        m_starts.push_back(p);
        const std::size_t count = m_starts.size() - 1;
        const std::size_t base = m_run.timeMs.size();
        m_run.timeMs.resize(base + count);
        m_run.metres.resize(base + count);
        struct Bad {
            std::size_t index = SIZE_MAX;  ///< of the first bad line among those taken
            bool numbered = false;         ///< a measurement, but numbered out of order
            std::int32_t k = 0;            ///< its number
        };
        auto take = [&](std::size_t from, std::size_t to, Bad &bad) {
            for (std::size_t i = from; i < to; ++i) {
                const char *begin = m_starts[i];
                const char *stop = m_starts[i + 1] - 1;  // at its '\n'
                if (stop > begin && stop[-1] == '\r')
                    --stop;
                std::int32_t k = 0;
                std::int32_t ms = 0;
                double metres = 0;
                if (stop == begin || !parseMeasurement(begin, stop, k, ms, metres)) [[unlikely]] {
                    bad = {i, false, 0};
                    return;
                }
                if (k != m_expected + std::int32_t(i)) [[unlikely]] {
                    bad = {i, true, k};
                    return;
                }
                m_run.timeMs[base + i] = ms;
                m_run.metres[base + i] = metres;
            }
        };
        Bad first;
        Bad second;
        const std::size_t half = count / 2;
        // Each half writes only its own lines' places in the run and its own Bad.
        bothAtOnce([&] { take(0, half, first); }, [&] { take(half, count, second); },
                   count >= kTwoThreadsFrom);
        const Bad &bad = first.index != SIZE_MAX ? first : second;
        if (bad.index != SIZE_MAX) {
            const std::size_t line = m_number + bad.index + 1;
            if (!bad.numbered)
                badLine(m_name, line, kNotAMeasurement);
            badLine(m_name, line, "ma numer " + std::to_string(bad.k) + " zamiast " +
                                      std::to_string(m_expected + std::int32_t(bad.index)) + ".");
        }
        m_number += count;
        m_expected += std::int32_t(count);
        return m_starts[count];
    }

    ResultsFileRun finish()
    {
        if (m_number < 3 && !m_run.motionTable)
            badLine(m_name, m_number + 1, std::string("brakuje: ") + kWhatHeader);
        if (m_run.timeMs.empty())
            fail(m_name, m_run.cutOff ? "jedyny pomiar jest ucięty." : "plik nie zawiera pomiarów.");
        return std::move(m_run);
    }

private:
    /// A measurement line of the results file, without its line ending.
    void measurement(std::string_view text)
    {
        std::int32_t k = 0;
        std::int32_t ms = 0;
        double metres = 0;
        if (!parseMeasurement(text.data(), text.data() + text.size(), k, ms, metres)) [[unlikely]]
            badLine(m_name, m_number, kNotAMeasurement);
        if (k != m_expected) [[unlikely]]
            badLine(m_name, m_number, "ma numer " + std::to_string(k) + " zamiast " + std::to_string(m_expected) + ".");
        ++m_expected;
        m_run.timeMs.push_back(ms);
        m_run.metres.push_back(metres);
    }

    void motionRow(std::string_view text, bool whole)
    {
        // Empty lines (a spreadsheet's last one, one left between rows) hold no measurement.
        if (text.empty())
            return;
        if (!whole) {
            if (!text.empty())
                m_run.cutOff = true;
            return;
        }
        std::int32_t k = 0;
        double seconds = 0;
        double metres = 0;
        if (!parseMotionRow(text, k, seconds, metres))
            badLine(m_name, m_number, "nie jest wierszem tabeli ruchu (numer;czas;położenie;prędkość;przyspieszenie;uwagi).");
        if (k != m_expected)
            badLine(m_name, m_number, "ma numer " + std::to_string(k) + " zamiast " + std::to_string(m_expected) + ".");
        ++m_expected;
        m_run.timeMs.push_back(std::int32_t(std::llround(seconds * 1000)));
        m_run.metres.push_back(metres);
    }

    const std::string &m_name;
    const std::string m_motionHeader = std::string(kMotionTableByteOrderMark) + kMotionTableHeader;
    ResultsFileRun m_run;
    std::size_t m_number = 0;  ///< of the last line taken
    std::int32_t m_expected = 1;
    std::vector<const char *> m_starts;  ///< where each line of a block begins, and its rest
};

/// Hands `parser` the complete lines of [p, end); returns where the incomplete rest begins.
const char *takeLines(Parser &parser, const char *p, const char *end)
{
    while (const char *newline = static_cast<const char *>(std::memchr(p, '\n', std::size_t(end - p)))) {
        if (parser.inMeasurements())
            return parser.measurements(p, end);
        parser.line(std::string_view(p, std::size_t(newline - p)), true);
        p = newline + 1;
    }
    return p;
}

} // namespace

ResultsFileRun parseResultsText(const char *text, std::size_t size, const std::string &name)
{
    if (size == 0)
        fail(name, "plik jest pusty.");
    Parser parser(name, size);
    const char *rest = takeLines(parser, text, text + size);
    if (rest < text + size)
        parser.line(std::string_view(rest, std::size_t(text + size - rest)), false);
    return parser.finish();
}

ResultsFileRun readResultsFile(const std::string &path, const std::string &name)
{
    Descriptor file;
    file.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file.fd < 0)
        fail(name, std::string("nie da się otworzyć (") + std::strerror(errno) + ").");
    struct stat info {};
    if (fstat(file.fd, &info) != 0)
        fail(name, std::string("nie da się odczytać (") + std::strerror(errno) + ").");
    if (!S_ISREG(info.st_mode))
        fail(name, "to nie jest zwykły plik.");
    if (std::uint64_t(info.st_size) > kLargestResultsFile)
        fail(name, "jest za duży (" + std::to_string(std::uint64_t(info.st_size) >> 20) +
                       " MB); plik wyników stacji ma najwyżej " + std::to_string(kLargestResultsFile >> 20) + " MB.");
    if (info.st_size == 0)
        fail(name, "plik jest pusty.");
    // Read a block at a time, not all at once: a full store's file is hundreds of megabytes,
    // and a file mapped instead could be cut short under the reader by a rewrite in place.
    Parser parser(name, std::size_t(info.st_size));
    constexpr std::size_t kBlock = std::size_t(1) << 20;
    std::vector<char> buffer(kBlock + kMeasurementLineMaxLength + kHeaderMaxLength);
    std::size_t kept = 0;  // bytes of an incomplete line carried over from the last block
    for (;;) {
        const ssize_t got = read(file.fd, buffer.data() + kept, buffer.size() - kept);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            fail(name, std::string("nie da się odczytać (") + std::strerror(errno) + ").");
        }
        const char *end = buffer.data() + kept + got;
        if (got == 0) {
            if (kept > 0)
                parser.line(std::string_view(buffer.data(), kept), false);
            break;
        }
        const char *rest = takeLines(parser, buffer.data(), end);
        kept = std::size_t(end - rest);
        if (kept == buffer.size())
            fail(name, "zawiera linię dłuższą niż jakakolwiek linia pliku wyników.");
        std::memmove(buffer.data(), rest, kept);
    }
    return parser.finish();
}

} // namespace vora
