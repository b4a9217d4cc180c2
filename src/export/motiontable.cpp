#include "motiontable.h"

#include "motionanalysis.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>

namespace vora {
namespace {

static_assert(DBL_MAX_10_EXP + 1 == 309, "kMotionCellMaxLength counts the digits of the largest double");
static_assert(MotionTableText::kLineMaxLength
              >= sizeof kMotionTableByteOrderMark - 1 + sizeof kMotionTableHeader - 1 + 2);

template <std::size_t N>
char *writeText(char *out, const char (&text)[N])
{
    std::memcpy(out, text, N - 1);
    return out + N - 1;
}

/// ";" and the value to `decimals` places with a decimal comma; only the ";" where there is no
/// value. Infinity, which no fit should give, is no value either: a spreadsheet would read
/// "inf" as text in a column of numbers.
char *writeCell(char *out, double value, int decimals)
{
    *out++ = ';';
    return std::isfinite(value) ? writeDecimalComma(out, value, decimals) : out;
}

} // namespace

char *writeMotionRow(char *out, std::size_t number, const MotionSample &sample)
{
    out = writeMotionCells(out, number, sample);
    *out++ = '\r';
    *out++ = '\n';
    return out;
}

char *writeMotionCells(char *out, std::size_t number, const MotionSample &sample)
{
    out = std::to_chars(out, out + 20, number).ptr;
    out = writeCell(out, sample.t, 3);
    out = writeCell(out, sample.x, 3);
    out = writeCell(out, sample.v, 3);
    out = writeCell(out, sample.a, 2);
    *out++ = ';';
    if (sample.echo)
        out = writeText(out, kMotionRemarkEcho);
    if (sample.echo && sample.edge)
        *out++ = ' ';
    if (sample.edge)
        out = writeText(out, kMotionRemarkEdge);
    return out;
}

std::size_t MotionTableText::next(char *out, std::size_t room)
{
    char *const begin = out;
    char *const end = out + room;
    if (!m_headerDone && room >= kLineMaxLength) {
        out = writeText(out, kMotionTableByteOrderMark);
        out = writeText(out, kMotionTableHeader);
        *out++ = '\r';
        *out++ = '\n';
        m_headerDone = true;
    }
    const std::size_t count = m_analysis.size();
    while (m_next < count && std::size_t(end - out) >= kLineMaxLength) {
        ++m_next;
        out = writeMotionRow(out, m_next, m_analysis.at(m_next - 1));
    }
    return std::size_t(out - begin);
}

} // namespace vora
