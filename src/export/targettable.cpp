/*
 * Writes a target graph as a text table of time, position and velocity rows, and reads such a
 * table back into time and position rows. targetTableText samples the graph, writes each cell with
 * writeDecimalComma and drops rows whose time would print the same as the row before.
 * readTargetTable parses each cell with parseDecimalComma and applies the same rule: every time
 * must be strictly later than the row before's. So a written table always reads back.
 */
#include "targettable.h"

#include "graphmatch.h"
#include "motiontable.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string_view>

namespace vora {

namespace {

/// `value` to three decimals with a decimal comma, as the motion table writes its cells.
void appendNumber(std::string &out, double value)
{
    // writeDecimalComma fills the buffer and returns how many characters it wrote, and only those
    // are appended.
    char text[kMotionCellMaxLength];
    out.append(text, writeDecimalComma(text, value, 3));
}

/// Time as written, to the millisecond: what the reader will see.
long long writtenMs(double t)
{
    // Times 1.2344 and 1.2346 give 1234 and 1235 ms, while 1.23441 and 1.23449 both give 1234.
    return std::llround(t * 1000);
}

[[noreturn]] void badLine(std::size_t line, const std::string &what)
{
    throw std::runtime_error("linia " + std::to_string(line) + ": " + what);
}

/// A number with a decimal comma, as the motion table's; the target walks only finite ones.
bool parseCommaNumber(std::string_view cell, double &value)
{
    return parseDecimalComma(cell, value) && std::isfinite(value);
}

const char kWhatRow[] = "nie jest wierszem tabeli celu (czas;położenie;prędkość, liczby z przecinkiem).";

} // namespace

std::string targetTableText(const TargetGraph &target, double step)
{
    const auto points = target.sampled(step, false);
    std::string text;
    // An estimate only: sizeof also counts each array's terminating NUL, and 24 bytes stand for
    // one row of three cells; a longer text simply grows.
    text.reserve(sizeof kMotionTableByteOrderMark + sizeof kTargetTableHeader + points.size() * 24);
    text += kMotionTableByteOrderMark;
    text += kTargetTableHeader;
    text += "\r\n";
    // Starting below zero lets a first row at 0 ms through.
    long long lastMs = -1;
    for (const auto &[t, x] : points) {
        const long long ms = writtenMs(t);
        // Compared in printed milliseconds, not raw seconds, so two samples that would print the
        // same time never both appear. readTargetTable would reject the second one.
        if (ms <= lastMs)
            continue;
        lastMs = ms;
        appendNumber(text, t);
        text += ';';
        appendNumber(text, x);
        text += ';';
        // The velocity comes from the graph at that time, not from the sampled points.
        appendNumber(text, target.velocity(t));
        text += "\r\n";
    }
    return text;
}

std::vector<TargetRow> readTargetTable(const std::string &text)
{
    std::vector<TargetRow> rows;
    std::string_view rest(text);
    const std::string_view mark(kMotionTableByteOrderMark);
    if (rest.substr(0, mark.size()) == mark)
        rest.remove_prefix(mark.size());
    std::size_t number = 0;
    bool header = false;
    while (!rest.empty()) {
        const std::size_t newline = rest.find('\n');
        std::string_view line = rest.substr(0, newline);
        // A last line without a newline takes the rest of the text.
        rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
        // Every line counts, including blank ones and the header, so error numbers match the line
        // in an editor.
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // The first line after the mark must be the header; even a blank line before it throws.
        if (!header) {
            if (line != kTargetTableHeader)
                badLine(number, std::string("nie jest nagłówkiem tabeli celu (") + kTargetTableHeader + ").");
            header = true;
            continue;
        }
        if (line.empty())
            continue;
        // Cells past the third are still counted, so "1;2;3;4" gives count 4 and is rejected.
        std::string_view cells[3];
        std::size_t count = 0;
        for (;;) {
            const std::size_t semicolon = line.find(';');
            if (count < 3)
                cells[count] = line.substr(0, semicolon);
            ++count;
            if (semicolon == std::string_view::npos)
                break;
            line.remove_prefix(semicolon + 1);
        }
        TargetRow row;
        // The velocity is parsed only to check it; the row does not keep it.
        double v = 0;
        if (count != 3 || !parseCommaNumber(cells[0], row.t) || !parseCommaNumber(cells[1], row.x)
            || (!cells[2].empty() && !parseCommaNumber(cells[2], v)))
            badLine(number, kWhatRow);
        if (!rows.empty() && !(row.t > rows.back().t))
            badLine(number, "czas nie jest późniejszy niż w wierszu wyżej.");
        rows.push_back(row);
    }
    // Reached without a header only when nothing follows the mark, since any line either sets
    // header or throws.
    if (!header)
        badLine(1, std::string("brakuje nagłówka tabeli celu (") + kTargetTableHeader + ").");
    // The error names the line after the last one.
    if (rows.empty())
        badLine(number + 1, "brakuje wierszy z czasem i położeniem.");
    return rows;
}

} // namespace vora
