#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vora {

/// What one chunk read from the sensor leaves behind. Positions are 1-based, 0 when absent.
struct FrameFields {
    std::string ODCZYT;      ///< the whole chunk as read
    int32_t POCZ = 0;        ///< position of the first "YY"
    int32_t POCZ1 = 0;       ///< position of the first "T"
    int32_t POCZ2 = 0;       ///< position of the first "E"
    std::string PERIOD;      ///< distance field, exactly as received (mm)
    std::string TIME1;       ///< time field, exactly as received (ms)
    int32_t ODLEGLOSC = 0;   ///< distance, mm
    int32_t CZAS = 0;        ///< sensor clock, ms
};

/// Frames carry a time above this many ms ...
inline constexpr int32_t kMinTimeMs = 110;
/// ... and a distance above this many mm; anything else is noise from the sensor's start-up.
inline constexpr int32_t kMinDistanceMm = 5;

/// Parses one chunk into `fields` and tells whether it holds an accepted measurement.
/// Only the first "YY", the first "T" and the first "E" of the chunk count; a chunk without
/// the "YY" marker is never accepted, since its distance field would start at an arbitrary byte.
bool parseChunk(std::string_view chunk, FrameFields &fields);

/// Longest incomplete frame worth keeping for the next read; anything longer is not a frame.
inline constexpr size_t kMaxIncompleteFrame = 64;

/// The end of a chunk that may be the start of a frame completed by the next read: from the
/// chunk's last "YY" on when no "E" follows it and nothing in it rules out a frame (or a lone
/// trailing "Y", half a marker), at most kMaxIncompleteFrame bytes; empty otherwise.
std::string_view incompleteFrameTail(std::string_view chunk);

/// Whether `text` can still become a frame once more bytes come: "YY", then number characters
/// (blanks, signs, base prefixes, digits) and at most one "T", and no "E".
bool isFrameStart(std::string_view text);

/// The sensor's integer reading rule: leading tabs and blanks, a sign, an optional base prefix
/// ($ x X 0x 0X hexadecimal, % binary, & octal), digits of the base; a NUL ends the number.
/// Anything malformed, out of the 64-bit range or 256 characters long or longer gives 0; the
/// result is the low 32 bits of the value read as signed.
int32_t toInt32(std::string_view field);

/// Substring with 1-based start (below 1 counts as 1), empty for a length of 0 or less,
/// cut at the end of the text.
std::string_view substring(std::string_view text, int64_t start, int64_t length);

} // namespace vora
