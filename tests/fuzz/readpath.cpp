// The acquisition tick's whole read path under a fuzzer: the bytes of a run cut into reads, each
// read joined to what was kept from the one before, parsed, and an accepted measurement stored,
// with the same functions the tick calls.
//
// The first byte of an input picks what the rest means:
// - even: any bytes. Then come a count n, n read plans (low 7 bits + 1: the read's length; the
//   top bit: the link is opened again before this read) and the bytes the sensor sent; what the
//   plans leave is read 4096 bytes at a time, as the link hands it over. Every stored
//   measurement must be a frame that was whole among the bytes sent since the link last opened,
//   ending in the read that stored it, with the distance and time its fields give.
// - odd: well-formed frames with junk between them (no "Y", "T" or "E" in the junk, which could
//   start or end a frame), cut into reads so that no read ends two frames. Every frame must be
//   stored exactly once, in order.

#include "framecarry.h"
#include "frameparser.h"
#include "samplestore.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

/// Reads the fuzzer's bytes front to back; zeros once they run out.
class Bytes {
public:
    Bytes(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
    bool empty() const { return m_at >= m_size; }
    uint8_t next() { return empty() ? 0 : m_data[m_at++]; }
    uint32_t next32()
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value = value << 8 | next();
        return value;
    }
    std::string_view rest()
    {
        const std::string_view all(reinterpret_cast<const char *>(m_data) + m_at, m_size - m_at);
        m_at = m_size;
        return all;
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_at = 0;
};

[[noreturn]] void broken(const char *what, std::string_view detail)
{
    std::fprintf(stderr, "read path: %s: \"%.*s\"\n", what, int(detail.size()), detail.data());
    std::abort();
}

/// The most one read of the link returns.
constexpr size_t kLinkReadSize = 4096;

/// One read of a run: where it ends in the bytes sent, and whether the link was opened again
/// before it.
struct Read {
    size_t end = 0;
    bool reopened = false;
};

/// What the tick does with one read; true with the stored point's slot when it stored one.
struct Tick {
    vora::FrameCarry carry;
    vora::FrameFields frame;
    vora::SampleStore store;

    bool receive(std::string_view read)
    {
        const std::string_view chunk = carry.join(read);
        if (!vora::parseChunk(chunk, frame))
            return false;
        if (!store.append(frame.CZAS, frame.ODLEGLOSC))
            broken("the store refused a measurement", chunk);
        return true;
    }
};

void anyBytes(Bytes &input)
{
    std::vector<uint8_t> plans(input.next());
    for (uint8_t &plan : plans)
        plan = input.next();
    const std::string_view sent = input.rest();

    Tick tick;
    size_t start = 0;        // where the next read begins in `sent`
    size_t sinceOpen = 0;    // where the bytes sent since the link last opened begin
    for (size_t i = 0; start < sent.size(); ++i) {
        size_t length = kLinkReadSize;
        if (i < plans.size()) {
            length = size_t(plans[i] & 0x7F) + 1;
            if (plans[i] & 0x80) {
                tick.carry.forget();
                sinceOpen = start;
            }
        }
        const std::string_view read = sent.substr(start, length);
        const size_t end = start + read.size();
        if (!tick.receive(read)) {
            start = end;
            continue;
        }
        const vora::FrameFields &frame = tick.frame;
        const std::string whole = "YY" + frame.PERIOD + "T" + frame.TIME1 + "E";
        // The frame must lie among the bytes since the open and end inside this read.
        const size_t from = start + 1 > whole.size() + sinceOpen ? start + 1 - whole.size() : sinceOpen;
        const size_t at = sent.substr(from, end - from).find(whole);
        if (at == std::string_view::npos || from + at + whole.size() <= start)
            broken("stored a frame that was not whole in what was sent", whole);
        const int32_t k = tick.store.count();
        if (tick.store.time(k) != frame.CZAS || tick.store.distance(k) != frame.ODLEGLOSC / 1000.0)
            broken("stored other numbers than the frame's", whole);
        start = end;
    }
}

void wellFormedFrames(Bytes &input)
{
    // The run: junk, a frame, junk, a frame, ..., junk.
    struct Frame {
        int32_t mm;
        int32_t ms;
        size_t end;  // one past its "E" in `sent`
    };
    std::string sent;
    std::vector<Frame> frames;
    const size_t count = input.next() % 64;
    for (size_t i = 0; i <= count; ++i) {
        for (int junk = input.next() % 8; junk > 0; --junk) {
            char c = char(input.next());
            if (c == 'Y' || c == 'T' || c == 'E')
                c = char(c ^ 0x20);  // the lower-case letter: no marker
            sent += c;
        }
        if (i == count)
            break;
        // Distances and times the sensor sends: above 5 mm and above 110 ms.
        const int32_t mm = int32_t(6 + (input.next32() % 99994));
        const int32_t ms = int32_t(111 + (input.next32() % (uint32_t(INT32_MAX) - 110)));
        sent += "YY" + std::to_string(mm) + "T" + std::to_string(ms) + "E";
        frames.push_back({mm, ms, sent.size()});
    }

    Tick tick;
    size_t start = 0;
    size_t nextEnd = 0;  // the first frame whose "E" is not read yet
    while (start < sent.size()) {
        while (nextEnd < frames.size() && frames[nextEnd].end <= start)
            ++nextEnd;
        // A read may end one frame, not two: it stops before the second "E" from here.
        size_t limit = sent.size();
        if (nextEnd + 1 < frames.size())
            limit = frames[nextEnd + 1].end - 1;
        const size_t wanted = input.empty() ? kLinkReadSize : size_t(input.next() % 32) + 1;
        const size_t end = std::min(start + wanted, limit);
        tick.receive(std::string_view(sent).substr(start, end - start));
        start = end;
    }

    if (size_t(tick.store.count()) != frames.size())
        broken("a well-formed frame was lost or stored twice", sent);
    for (size_t i = 0; i < frames.size(); ++i) {
        const int32_t k = int32_t(i) + 1;
        if (tick.store.time(k) != frames[i].ms || tick.store.distance(k) != frames[i].mm / 1000.0)
            broken("the well-formed frames were stored out of order or altered", sent);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Bytes input(data, size);
    if (input.next() & 1)
        wellFormedFrames(input);
    else
        anyBytes(input);
    return 0;
}
