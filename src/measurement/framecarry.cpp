/*
 * Builds parser chunks from link reads. A kept frame start is put in front of a read only when
 * joinsIntoFrame finds the join can still be a frame; each chunk's incomplete tail is then kept
 * for the next read.
 */
#include "framecarry.h"

#include "frameparser.h"

namespace vora {

bool joinsIntoFrame(std::string_view kept, std::string_view read)
{
    if (kept.empty())
        return false;
    // The read counts only up to its first "E", which ends a frame.
    const std::string_view head = read.substr(0, read.find('E'));
    std::string joined;
    joined.reserve(kept.size() + head.size());
    joined.append(kept).append(head);
    return isFrameStart(joined);
}

std::string_view FrameCarry::join(std::string_view read)
{
    if (joinsIntoFrame(m_kept, read)) {
        m_chunk = m_kept;
        m_chunk.append(read);
    } else {
        m_chunk.assign(read);
    }
    m_kept.assign(incompleteFrameTail(m_chunk));
    return m_chunk;
}

} // namespace vora
