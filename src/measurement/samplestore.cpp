#include "samplestore.h"

#include <algorithm>

namespace vora {
namespace {

// Grow by doubling, but never past the capacity, so a full store holds about 12 bytes a slot.
template <typename T>
void storeAt(std::vector<T> &slots, size_t index, T value)
{
    if (index < slots.size()) {
        slots[index] = value;
        return;
    }
    if (slots.size() == slots.capacity()) {
        const size_t wanted = std::max<size_t>(4096, slots.capacity() * 2);
        slots.reserve(std::min<size_t>(wanted, SampleStore::kCapacity));
    }
    slots.push_back(value);
}

} // namespace

SampleStore::SampleStore() = default;

void SampleStore::reset()
{
    m_T1 = 1;
    m_XX = 0;
}

std::optional<SampleStore::Point> SampleStore::append(int32_t timeMs, int32_t distanceMm)
{
    if (m_T1 > kCapacity)
        return std::nullopt;

    const size_t slot = static_cast<size_t>(m_T1 - 1);
    storeAt(m_time, slot, timeMs);
    storeAt(m_distance, slot, distanceMm / 1000.0);

    const double *d = m_distance.data() + slot; // d[0] is the newest, d[-1] the one before
    double y = d[0];
    if (m_XX >= 5) {
        // Summed from the oldest slot to the newest: the last bit of a floating-point sum
        // depends on the order.
        switch (m_SMOOTH) {
        case 2: y = (d[-1] + d[0]) * 0.5; break;
        case 3: y = (d[-2] + d[-1] + d[0]) / 3; break;
        case 4: y = (d[-3] + d[-2] + d[-1] + d[0]) * 0.25; break;
        case 5: y = (d[-4] + d[-3] + d[-2] + d[-1] + d[0]) / 5; break;
        default: break;
        }
    }

    const Point point{static_cast<double>(m_XX), y};
    ++m_XX;
    ++m_T1;
    return point;
}

size_t SampleStore::bytesReserved() const
{
    return m_time.capacity() * sizeof(int32_t) + m_distance.capacity() * sizeof(double);
}

} // namespace vora
