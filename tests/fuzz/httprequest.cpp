// The class view's request reader under a fuzzer: any bytes a device may send. Whatever they are,
// the reader must answer within its bounds: a complete request only for GET of a plain path
// within the head's limit, a refusal with one of its statuses, or "read on" only while the head
// is still within its limit. A complete request read again from its own length on must not take
// more bytes than there are.

#include "httprequest.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view bytes(reinterpret_cast<const char *>(data), size);
    for (int round = 0; round < 4 && !bytes.empty(); ++round) {
        const vora::HttpRequest r = vora::parseHttpRequest(bytes);
        switch (r.state) {
        case vora::HttpRequest::State::Incomplete:
            if (bytes.size() > vora::kHttpMaxHeadBytes)
                std::abort();
            return 0;
        case vora::HttpRequest::State::Refused:
            switch (r.status) {
            case 400: case 404: case 405: case 431: case 505:
                return 0;
            }
            std::abort();
        case vora::HttpRequest::State::Complete:
            if (r.status != 200 || r.length == 0 || r.length > bytes.size() || r.length > vora::kHttpMaxHeadBytes
                || bytes.substr(0, 4) != "GET " || r.path.empty() || r.path.front() != '/'
                || r.path.find("..") != std::string::npos || r.path.find('%') != std::string::npos
                || r.query.find('%') != std::string::npos)
                std::abort();
            bytes.remove_prefix(r.length);
            break;
        }
    }
    return 0;
}
