#include "motiontable.h"

#include "motionanalysis.h"
#include "resultsformat.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace vora {
namespace {

static_assert(MotionTableText::kLineMaxLength >= 20 + 4 * (1 + kDistanceWidth) + 2);
static_assert(MotionTableText::kLineMaxLength >= sizeof kMotionTableHeader + 1);

char *writeCell(char *out, double value)
{
    *out++ = ';';
    return std::isnan(value) ? out : writeDistance(out, value);
}

} // namespace

std::size_t MotionTableText::next(char *out, std::size_t room)
{
    char *const begin = out;
    char *const end = out + room;
    if (!m_headerDone && room >= kLineMaxLength) {
        std::memcpy(out, kMotionTableHeader, sizeof kMotionTableHeader - 1);
        out += sizeof kMotionTableHeader - 1;
        *out++ = '\r';
        *out++ = '\n';
        m_headerDone = true;
    }
    const std::size_t count = m_analysis.size();
    while (m_next < count && std::size_t(end - out) >= kLineMaxLength) {
        const MotionSample s = m_analysis.at(m_next);
        ++m_next;
        out = std::to_chars(out, out + 20, m_next).ptr;
        out = writeCell(out, s.t);
        out = writeCell(out, s.x);
        out = writeCell(out, s.v);
        out = writeCell(out, s.a);
        *out++ = '\r';
        *out++ = '\n';
    }
    return std::size_t(out - begin);
}

} // namespace vora
