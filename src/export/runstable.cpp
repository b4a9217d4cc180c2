#include "runstable.h"

#include "motionanalysis.h"
#include "motiontable.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace vora {
namespace {

/// Longest piece next() hands out at once: one block of a line with the separator before it
/// and the line's end after it.
constexpr std::size_t kPieceMaxLength =
    std::max(kMotionLineMaxLength, 2 * kRunsTableNameMaxLength + 2) + sizeof kMotionTableHeader + 8;

char *writeBytes(char *out, const char *text, std::size_t size)
{
    std::memcpy(out, text, size);
    return out + size;
}

/// `name` quoted, cut to kRunsTableNameMaxLength bytes where a UTF-8 letter starts.
char *writeName(char *out, const std::string &name)
{
    std::size_t size = std::min(name.size(), kRunsTableNameMaxLength);
    while (size < name.size() && size > 0 && (static_cast<unsigned char>(name[size]) & 0xC0) == 0x80)
        --size;
    *out++ = '"';
    for (std::size_t i = 0; i < size; ++i) {
        if (name[i] == '"')
            *out++ = '"';
        *out++ = name[i];
    }
    *out++ = '"';
    return out;
}

/// The empty cells of a block whose run has ended: the motion table's six, less one separator.
constexpr char kEmptyBlock[] = ";;;;;";
/// Between two blocks: the end of one cell, an empty column, the start of the next.
constexpr char kBetweenBlocks[] = ";;";

} // namespace

RunsTableText::RunsTableText(std::vector<RunsTableRun> runs) : m_runs(std::move(runs))
{
    for (const RunsTableRun &run : m_runs) {
        if (!run.analysis)
            throw std::invalid_argument("a run of the table needs its motion");
        m_rows = std::max(m_rows, run.analysis->size());
    }
}

std::size_t RunsTableText::next(char *out, std::size_t room)
{
    char *const begin = out;
    char *const end = out + room;
    if (m_runs.empty())
        return 0;
    while (m_line < 2 || m_row < m_rows) {
        if (std::size_t(end - out) < kPieceMaxLength)
            break;
        if (m_line == 0 && m_block == 0)
            out = writeBytes(out, kMotionTableByteOrderMark, sizeof kMotionTableByteOrderMark - 1);
        if (m_block > 0)
            out = writeBytes(out, kBetweenBlocks, sizeof kBetweenBlocks - 1);
        const RunsTableRun &run = m_runs[m_block];
        if (m_line == 0) {
            out = writeName(out, run.name);
            out = writeBytes(out, kEmptyBlock, sizeof kEmptyBlock - 1);
        } else if (m_line == 1) {
            out = writeBytes(out, kMotionTableHeader, sizeof kMotionTableHeader - 1);
        } else if (m_row < run.analysis->size()) {
            out = writeMotionCells(out, m_row + 1, run.analysis->at(m_row));
        } else {
            out = writeBytes(out, kEmptyBlock, sizeof kEmptyBlock - 1);
        }
        if (++m_block < m_runs.size())
            continue;
        *out++ = '\r';
        *out++ = '\n';
        m_block = 0;
        if (m_line < 2)
            ++m_line;
        else
            ++m_row;
    }
    return std::size_t(out - begin);
}

} // namespace vora
