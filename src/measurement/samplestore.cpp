#include "samplestore.h"

#include <algorithm>

namespace vora {

SampleStore::SampleStore() = default;
SampleStore::~SampleStore() = default;
SampleStore::SampleStore(SampleStore &&) noexcept = default;
SampleStore &SampleStore::operator=(SampleStore &&) noexcept = default;

int32_t SampleStore::blockSlots(int32_t block)
{
    // The last block ends at the capacity, so a full store holds exactly 8 bytes a slot.
    return std::min(kBlockSlots, kCapacity - block * kBlockSlots);
}

void SampleStore::reset()
{
    m_T1 = 1;
    m_XX = 0;
}

std::optional<SampleStore::Point> SampleStore::append(int32_t timeMs, int32_t distanceMm)
{
    if (m_T1 > kCapacity)
        return std::nullopt;

    const int32_t index = m_T1 - 1;
    const int32_t block = index >> kBlockBits;
    if (block == m_blocksTaken) {
        // Left uninitialised: the system provides the memory page by page as the slots are
        // first written, so taking a block costs no more than one allocation.
        m_blocks[static_cast<size_t>(block)] = std::make_unique_for_overwrite<Measurement[]>(
            static_cast<size_t>(blockSlots(block)));
        ++m_blocksTaken;
    }
    m_blocks[static_cast<size_t>(block)][index & (kBlockSlots - 1)] = Measurement{timeMs, distanceMm};

    // d(i) is the distance i slots before the newest, in metres, exactly as distance(k) gives it.
    const auto d = [this, index](int32_t i) { return toMetres(slot(index - i).distanceMm); };
    double y = toMetres(distanceMm);
    if (m_XX >= 5) {
        // Summed from the oldest slot to the newest: the last bit of a floating-point sum
        // depends on the order.
        switch (m_SMOOTH) {
        case 2: y = (d(1) + d(0)) * 0.5; break;
        case 3: y = (d(2) + d(1) + d(0)) / 3; break;
        case 4: y = (d(3) + d(2) + d(1) + d(0)) * 0.25; break;
        case 5: y = (d(4) + d(3) + d(2) + d(1) + d(0)) / 5; break;
        default: break;
        }
    }

    const Point point{static_cast<double>(m_XX), y};
    ++m_XX;
    ++m_T1;
    return point;
}

std::span<const SampleStore::Measurement> SampleStore::contiguousFrom(int32_t first) const
{
    if (first < 1 || first > count())
        return {};
    const int32_t index = first - 1;
    const int32_t blockEnd = ((index >> kBlockBits) + 1) << kBlockBits;
    const int32_t end = std::min(blockEnd, count());
    return {&slot(index), static_cast<size_t>(end - index)};
}

size_t SampleStore::bytesReserved() const
{
    size_t slots = 0;
    for (int32_t block = 0; block < m_blocksTaken; ++block)
        slots += static_cast<size_t>(blockSlots(block));
    return slots * sizeof(Measurement);
}

} // namespace vora
