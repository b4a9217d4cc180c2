#include "motiontable.h"

#include "motionanalysis.h"
#include "resultsformat.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

namespace vora {
namespace {

/// Longest line: a number, four values with their separators, CR LF.
constexpr std::size_t kLineMaxLength = 20 + 4 * (1 + kDistanceWidth) + 2;

char *writeCell(char *out, double value)
{
    *out++ = ';';
    return std::isnan(value) ? out : writeDistance(out, value);
}

} // namespace

void formatMotionTable(const MotionAnalysis &analysis, const MotionTableSink &sink, std::size_t blockSize)
{
    const std::size_t capacity = std::max(blockSize, sizeof kMotionTableHeader + 2) + kLineMaxLength;
    const std::unique_ptr<char[]> buffer(new char[capacity]);
    char *const begin = buffer.get();
    char *const flushAt = begin + blockSize;

    char *out = begin;
    std::memcpy(out, kMotionTableHeader, sizeof kMotionTableHeader - 1);
    out += sizeof kMotionTableHeader - 1;
    *out++ = '\r';
    *out++ = '\n';
    const std::size_t count = analysis.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (out >= flushAt) {
            sink(begin, std::size_t(out - begin));
            out = begin;
        }
        const MotionSample s = analysis.at(i);
        out = std::to_chars(out, out + 20, i + 1).ptr;
        out = writeCell(out, s.t);
        out = writeCell(out, s.x);
        out = writeCell(out, s.v);
        out = writeCell(out, s.a);
        *out++ = '\r';
        *out++ = '\n';
    }
    sink(begin, std::size_t(out - begin));
}

} // namespace vora
