#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace vora {

/// Every accepted measurement of the current run, in arrival order, and the smoothed value
/// that is plotted for each. Slots are numbered from 1, as in the results file.
///
/// A measurement is kept as the sensor sent it, 8 bytes a slot. The slots live in fixed blocks
/// taken one at a time as the run reaches them, so what is stored is never moved or copied:
/// storing the next measurement costs the same at every size of the run.
class SampleStore {
public:
    /// The most measurements one run can hold.
    static constexpr int32_t kCapacity = 9'999'000;

    /// A point for the chart: x is the running number since the last reset, y metres.
    struct Point {
        double x = 0;
        double y = 0;
        bool operator==(const Point &) const = default;
    };

    /// One stored measurement as the sensor sent it.
    struct Measurement {
        int32_t timeMs;      ///< sensor clock, ms
        int32_t distanceMm;  ///< distance, whole mm
    };

    SampleStore();
    ~SampleStore();
    SampleStore(SampleStore &&) noexcept;
    SampleStore &operator=(SampleStore &&) noexcept;

    /// Starts a new run: the next measurement goes into slot 1 and is plotted at x = 0.
    /// Earlier slots are kept, and overwritten as the new run fills them.
    void reset();

    /// Stores one measurement and returns the point to plot; when all kCapacity slots are
    /// used, stores nothing and returns no point.
    std::optional<Point> append(int32_t timeMs, int32_t distanceMm);

    /// Number of stored measurements (T1 - 1).
    int32_t count() const { return m_T1 - 1; }
    /// Sensor time of slot k (1 <= k <= count()), ms.
    int32_t time(int32_t k) const { return slot(k - 1).timeMs; }
    /// Distance of slot k (1 <= k <= count()) as the sensor sent it, mm.
    int32_t distanceMm(int32_t k) const { return slot(k - 1).distanceMm; }
    /// Distance of slot k (1 <= k <= count()), metres: the millimetres divided by 1000.0.
    double distance(int32_t k) const { return toMetres(distanceMm(k)); }

    /// The stored measurements from slot `first` on that lie next to each other in memory, up
    /// to the end of their block or of the run: at least one for 1 <= first <= count(), none
    /// past the end. Walking a run block by block costs no lookup per slot.
    std::span<const Measurement> contiguousFrom(int32_t first) const;

    /// The slot the next measurement goes into.
    int32_t T1() const { return m_T1; }
    /// Measurements plotted since the last reset; the x of the next point.
    int32_t XX() const { return m_XX; }

    /// Smoothing window: 2 to 5 average the newest distance with the 1 to 4 before it;
    /// any other value plots the distance as it is.
    uint16_t smooth() const { return m_SMOOTH; }
    void setSmooth(uint16_t window) { m_SMOOTH = window; }

    /// Bytes held by the blocks taken so far (8 a slot, up to kCapacity slots).
    size_t bytesReserved() const;

    /// Millimetres to metres, in double precision, as every distance of the run is given.
    static double toMetres(int32_t mm) { return mm / 1000.0; }

private:
    /// 65,536 slots (512 KiB) a block: few enough blocks to keep their addresses in the
    /// store itself, small enough that taking a new one is quick.
    static constexpr int kBlockBits = 16;
    static constexpr int32_t kBlockSlots = int32_t{1} << kBlockBits;
    static constexpr int32_t kBlockCount = (kCapacity + kBlockSlots - 1) / kBlockSlots;

    static int32_t blockSlots(int32_t block);

    /// Slot `index` (from 0) of a block already taken.
    const Measurement &slot(int32_t index) const
    {
        return m_blocks[static_cast<size_t>(index >> kBlockBits)][index & (kBlockSlots - 1)];
    }

    std::array<std::unique_ptr<Measurement[]>, kBlockCount> m_blocks; ///< TIME and PERIODARRAY, slot by slot
    int32_t m_blocksTaken = 0;
    int32_t m_T1 = 1;
    int32_t m_XX = 0;
    uint16_t m_SMOOTH = 2;           ///< matches the smoothing slider's start position
};

} // namespace vora
