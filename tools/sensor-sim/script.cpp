/*
 * Parses a timed sensor script into steps, and converts between C-style escaped text and raw
 * bytes. readScript reads line by line and skips blank and '#' lines. It parses "at <ms>" and a
 * verb with sscanf, passes the send text to unescape, and finally orders the steps by time. escape
 * works the other way for the log, keeping each chunk on one printable line.
 */
#include "script.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace vora::sim {

namespace {

// Returns -1 for a non-hex character, which ends the \x digit loop.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string unescape(const std::string &text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // Steps past the backslash, so reaching the end here means nothing follows it.
        if (++i == text.size())
            throw std::runtime_error("a lone backslash at the end");
        const char c = text[i];
        switch (c) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'v': out += '\v'; break;
        case '\\': case '"': case '\'': case '?': out += c; break;
        case 'x': {
            int value = 0;
            int digits = 0;
            // At most two hex digits are taken, so "\x414" yields 'A' followed by a literal '4'.
            while (digits < 2 && i + 1 < text.size() && hexValue(text[i + 1]) >= 0) {
                value = value * 16 + hexValue(text[++i]);
                ++digits;
            }
            if (digits == 0)
                throw std::runtime_error("\\x without hexadecimal digits");
            out += char(value);
            break;
        }
        default:
            // Up to three octal digits, counting c itself: "\101" gives 1*64+0*8+1 = 65, 'A', and
            // "\0" gives a zero byte. "\777" is 511, which is masked to 255.
            if (c >= '0' && c <= '7') {
                int value = c - '0';
                const auto octal = [&](std::size_t at) {
                    return at < text.size() && text[at] >= '0' && text[at] <= '7';
                };
                for (int digits = 1; digits < 3 && octal(i + 1); ++digits)
                    value = value * 8 + (text[++i] - '0');
                out += char(value & 0xFF);
                break;
            }
            throw std::runtime_error(std::string("unknown escape \\") + c);
        }
    }
    return out;
}

std::string escape(const std::string &bytes)
{
    std::string out;
    for (const unsigned char c : bytes) {
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < 0x20 || c >= 0x7F) {
                char hex[5];
                // Five bytes hold the backslash, 'x', two hex digits and the terminator; 0x1B
                // becomes "\x1B".
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                out += hex;
            } else {
                out += char(c);
            }
        }
    }
    return out;
}

std::vector<Step> readScript(std::istream &in)
{
    std::vector<Step> steps;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            continue;
        const auto fail = [&](const std::string &why) {
            throw std::runtime_error("script line " + std::to_string(number) + ": " + why + ": " + line);
        };
        // "at <ms> send <text>": the text is everything after the single blank following "send".
        char verb[16] = {};
        long long atMs = -1;
        int consumed = 0;
        // The call returns 2 only when both the time and the verb were read. %n records where the
        // verb ended so that rest starts right after it, and %15s keeps the verb within its
        // 16-byte buffer.
        if (std::sscanf(line.c_str() + first, "at %lld %15s%n", &atMs, verb, &consumed) != 2 || atMs < 0)
            fail("expected \"at <ms> send <text>\" or \"at <ms> hangup\"");
        Step step;
        step.atMs = atMs;
        const std::string rest = line.substr(first + std::size_t(consumed));
        if (std::string(verb) == "hangup") {
            if (rest.find_first_not_of(" \t") != std::string::npos)
                fail("nothing may follow hangup");
            step.hangUp = true;
        } else if (std::string(verb) == "send") {
            // Only the first blank is dropped, so any further blanks belong to the text; a size of
            // at least 2 keeps the text non-empty.
            if (rest.size() < 2 || rest[0] != ' ')
                fail("send needs a text after one blank");
            try {
                step.bytes = unescape(rest.substr(1));
            } catch (const std::runtime_error &error) {
                // Rethrows the escape error with the line number and the line text added.
                fail(error.what());
            }
        } else {
            fail("unknown step \"" + std::string(verb) + "\"");
        }
        steps.push_back(std::move(step));
    }
    // The stable sort keeps steps with equal times in the order they were written.
    std::stable_sort(steps.begin(), steps.end(), [](const Step &a, const Step &b) { return a.atMs < b.atMs; });
    return steps;
}

} // namespace vora::sim
