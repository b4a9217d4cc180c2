#pragma once

#include <string>
#include <string_view>

namespace vora {

/// Joins the link's reads into the chunks the parser sees. A frame cut off at the end of one read
/// is kept and put in front of the next read, but only where the two can still make one frame;
/// otherwise the kept text is dropped, so it never costs the next read its own whole frame.
class FrameCarry {
public:
    /// The chunk to parse for `read`: the kept start of a cut-off frame joined in front of it when
    /// the kept text followed by the read, up to the read's first "E", can still be a frame ("YY",
    /// then number characters and at most one "T"); the read alone otherwise. The chunk's own
    /// incomplete end is kept for the next call. The view is valid until the next call.
    std::string_view join(std::string_view read);

    /// What is kept for the next read (empty when nothing is).
    const std::string &kept() const { return m_kept; }

    /// Drops the kept text: the next read starts afresh (the link was opened again).
    void forget() { m_kept.clear(); }

private:
    std::string m_kept;   ///< the cut-off start of a frame, at most kMaxIncompleteFrame bytes
    std::string m_chunk;  ///< the last chunk handed out
};

/// Whether `kept` followed by `read` up to its first "E" can still be a frame.
bool joinsIntoFrame(std::string_view kept, std::string_view read);

} // namespace vora
