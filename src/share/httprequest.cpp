/*
 * Parses one HTTP/1.x request head from a byte buffer and keeps no state between calls: the caller
 * passes everything received so far and calls again when more arrives. The end of the head is
 * found first. Then the request line and each header are checked in turn, and the first failure
 * returns a Refused result carrying its status. Small character-class helpers decide what a
 * method, header name, path and query may contain.
 */
#include "httprequest.h"

#include <algorithm>

namespace vora {
namespace {

// Builds a refusal with length 0, because a refused connection is closed rather than having bytes
// consumed.
HttpRequest refused(int status)
{
    HttpRequest r;
    r.state = HttpRequest::State::Refused;
    r.status = status;
    return r;
}

// The characters HTTP allows in methods and header names: letters, digits and the listed symbols.
bool isTokenChar(char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isPathChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '.'
        || c == '_' || c == '-';
}

bool isQueryChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '=' || c == '&'
        || c == '_' || c == '-';
}

// Folds only ASCII A–Z, so header names compare the same under any locale.
bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

/// Any byte that is not printable text (tabs aside) has no place in a request head.
bool hasControl(std::string_view s)
{
    return std::any_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7f;
    });
}

} // namespace

HttpRequest parseHttpRequest(std::string_view bytes)
{
    // The head ends at the first empty line; a bare LF is taken as a line end too.
    std::size_t end = std::string_view::npos;
    std::size_t headLength = 0;
    // Example: for "GET / HTTP/1.1\r\n\r\n", the first '\n' is at 15, followed by '\r' at 16 and
    // '\n' at 17. That gives end = 15 and headLength = 18, the whole input.
    for (std::size_t i = bytes.find('\n'); i != std::string_view::npos; i = bytes.find('\n', i + 1)) {
        if (i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            end = i;
            headLength = i + 2;
            break;
        }
        if (i + 2 < bytes.size() && bytes[i + 1] == '\r' && bytes[i + 2] == '\n') {
            end = i;
            headLength = i + 3;
            break;
        }
        // Scanning stops once a newline lies beyond the limit, so an endless head costs one pass
        // over its first kHttpMaxHeadBytes bytes.
        if (i + 1 > kHttpMaxHeadBytes)
            break;
    }
    // With no end yet, the result is Incomplete while the buffer is within the limit and 431 once
    // it has grown past it. A head that does end but is too long is also 431.
    if (end == std::string_view::npos || headLength > kHttpMaxHeadBytes)
        return (bytes.size() > kHttpMaxHeadBytes || headLength > kHttpMaxHeadBytes) ? refused(431) : HttpRequest{};

    std::string_view head = bytes.substr(0, end);
    // Lines without their CR.
    const auto nextLine = [&head]() {
        const std::size_t nl = head.find('\n');
        std::string_view line = head.substr(0, nl);
        // Consumes the returned line from head. The last header line has no newline, because head
        // stops before the blank line.
        head = nl == std::string_view::npos ? std::string_view{} : head.substr(nl + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        return line;
    };

    const std::string_view requestLine = nextLine();
    if (hasControl(requestLine))
        return refused(400);
    const std::size_t sp1 = requestLine.find(' ');
    const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : requestLine.find(' ', sp1 + 1);
    // Requires exactly two spaces and a non-empty method. Adjacent spaces give an empty target,
    // which is refused below.
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos || sp1 == 0
        || requestLine.find(' ', sp2 + 1) != std::string_view::npos)
        return refused(400);
    const std::string_view method = requestLine.substr(0, sp1);
    const std::string_view target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = requestLine.substr(sp2 + 1);
    if (!std::all_of(method.begin(), method.end(), isTokenChar) || target.empty())
        return refused(400);
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return refused(version.substr(0, 5) == "HTTP/" ? 505 : 400);

    HttpRequest r;
    // HTTP/1.1 keeps the connection by default and 1.0 closes it. A Connection header below can
    // change either.
    r.keepAlive = version == "HTTP/1.1";
    int lines = 0;
    while (!head.empty()) {
        const std::string_view line = nextLine();
        if (++lines > kHttpMaxHeaderLines)
            return refused(431);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0 || hasControl(line))
            return refused(400);
        const std::string_view name = line.substr(0, colon);
        if (!std::all_of(name.begin(), name.end(), isTokenChar))
            return refused(400);
        const std::string_view value = trimmed(line.substr(colon + 1));
        // Any Transfer-Encoding, or a Content-Length other than exactly "0", announces a body, and
        // the request is refused rather than having the body skipped.
        if (equalsIgnoringCase(name, "Transfer-Encoding") || (equalsIgnoringCase(name, "Content-Length") && value != "0"))
            return refused(400);
        // A later Cookie header replaces an earlier one.
        if (equalsIgnoringCase(name, "Cookie"))
            r.cookie = value;
        else if (equalsIgnoringCase(name, "Connection")) {
            // Any other Connection value leaves keepAlive as the version set it.
            if (equalsIgnoringCase(value, "close"))
                r.keepAlive = false;
            else if (equalsIgnoringCase(value, "keep-alive"))
                r.keepAlive = true;
        }
    }

    // Nothing can change the station: the method is checked before the target is looked at.
    if (method != "GET")
        return refused(405);

    const std::size_t q = target.find('?');
    const std::string_view path = target.substr(0, q);
    const std::string_view query = q == std::string_view::npos ? std::string_view{} : target.substr(q + 1);
    // '%' and backslash fail isPathChar, so percent-encoded or backslashed paths are 404. The
    // target is split at its first '?' only.
    if (path.empty() || path.front() != '/' || path.find("..") != std::string_view::npos
        || !std::all_of(path.begin(), path.end(), isPathChar) || !std::all_of(query.begin(), query.end(), isQueryChar))
        return refused(404);

    r.state = HttpRequest::State::Complete;
    r.status = 200;
    r.length = headLength;
    r.path = path;
    r.query = query;
    return r;
}

} // namespace vora
