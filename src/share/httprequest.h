#pragma once

// The request reader of the class view: reads one HTTP request head from the bytes a pupil's
// device has sent so far and says whether it is incomplete, complete or refused, and why.
// Plain C++, no Qt, no allocation beyond the parts it hands back: every byte a device sends
// passes through here first, so it is kept small enough to read whole and to fuzz.

#include <cstddef>
#include <string>
#include <string_view>

namespace vora {

/// The most bytes a request head (request line, headers and the empty line) may take.
inline constexpr std::size_t kHttpMaxHeadBytes = 8 * 1024;
/// The most header lines a request may carry.
inline constexpr int kHttpMaxHeaderLines = 64;

struct HttpRequest {
    enum class State {
        Incomplete,  ///< the head has not ended yet and is still within its limit: read on
        Complete,    ///< a GET for a plain path: serve `path`
        Refused      ///< answer `status` and close the connection
    };
    State state = State::Incomplete;
    int status = 0;             ///< 200 for Complete, else the refusal's status code
    std::size_t length = 0;     ///< bytes the head took (Complete only)
    std::string path;           ///< "/", "/live", ... without the query
    std::string query;          ///< after "?", empty when none
    std::string cookie;         ///< the last Cookie header's value
    bool keepAlive = false;     ///< the device may send another request on this connection
};

/// Reads the request at the front of `bytes`. Only GET is answered (any other method: 405);
/// a target with "..", "%", a backslash or any character outside letters, digits and "/._-"
/// (query: letters, digits and "=&_-") names nothing of ours (404); a head longer than
/// kHttpMaxHeadBytes or with more than kHttpMaxHeaderLines headers is refused (431); a request
/// with a body, a malformed line or a version other than HTTP/1.0 or 1.1 is refused (400).
HttpRequest parseHttpRequest(std::string_view bytes);

} // namespace vora
