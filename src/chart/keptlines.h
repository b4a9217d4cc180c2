#pragma once

// Runs kept from earlier in the lesson, drawn under the current one: each in one colour in
// every plot, read from where their owner keeps them, never copied into the plots' own stores.

#include "chartpoints.h"

#include <QColor>
#include <QString>

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace vora {

/// One measurement of a kept run as the plots draw it.
struct KeptPoint {
    double t = 0;              ///< time from the run's own start, s; never goes down through a run
    double values[3] = {};     ///< the value in each plot, top to bottom; NaN: no point in that plot
    bool breakBefore = false;  ///< a new segment begins here: no line joins it to the point before
};

/// Where a kept run's measurements live, read a stretch at a time.
class KeptLineSource {
public:
    virtual ~KeptLineSource() = default;
    virtual std::size_t size() const = 0;
    /// Points [first, first + count) into `out`.
    virtual void read(std::size_t first, std::size_t count, KeptPoint *out) const = 0;
};

/// A kept run ready to be drawn: its source and a summary of each block of its points (their
/// times and each plot's first, last, lowest and highest value), so that a picture walks a
/// block that falls into one pixel column as one and reads points only where a block spans
/// columns. The summary costs a little over four bytes a measurement.
class KeptLine {
public:
    /// Summarises `source`, which must outlive this line and not change while it is drawn.
    explicit KeptLine(const KeptLineSource &source);
    ~KeptLine();
    KeptLine(const KeptLine &) = delete;
    KeptLine &operator=(const KeptLine &) = delete;

    /// The source changed (its results were computed anew): summarises it again.
    void rebuild();
    const KeptLineSource &source() const { return m_source; }
    std::size_t size() const;
    /// Bytes the summary and the runs kept for the next picture hold.
    std::size_t bytes() const;
    /// Time of the first and of the last measurement, s; both 0 for a run without any.
    double firstTime() const;
    double lastTime() const;
    /// The lowest and highest value the line reaches in `plot` (0 to 2), over all of it;
    /// emptyY where it has none there.
    PointBounds valueBounds(int plot) const;

    /// Replaces each of `out` (one per plot, top to bottom, up to three; a null one is left
    /// alone) with the line's runs per pixel column of `mapping`, as
    /// ChartPointStore::decimateSortedAcrossGaps() with `heightsOnly` gives them for a store
    /// holding the plot's values and a gap before each segment's first: values that are not a
    /// number are left out, the line joined across them. Only the blocks in view are walked,
    /// and of those only the ones that span columns or hold a break are read point by point;
    /// beyond either side of the view the line gives just where it comes in and goes out.
    /// A long line keeps the runs of its last mapping: while the time shown stays (the pointer
    /// moving over the plots, the current run growing inside it, a value range changing) a
    /// picture copies them instead of walking the line again.
    void decimate(const PixelMapping &mapping, std::span<std::vector<ColumnRun> *const> out) const;

    struct Summary;
    const Summary &summary() const { return *m_summary; }

private:
    void decimateAnew(const PixelMapping &mapping, std::span<std::vector<ColumnRun> *const> out) const;

    /// The runs decimate() gave last, and what for.
    struct Remembered {
        bool valid = false;
        AxisMapping x;
        int firstColumn = 0;
        int lastColumn = 0;
        bool wanted[3] = {};
        std::vector<ColumnRun> runs[3];
    };

    const KeptLineSource &m_source;
    std::unique_ptr<Summary> m_summary;
    mutable Remembered m_remembered;
};

/// A kept run as the plots show it.
struct KeptLineShown {
    const KeptLine *line = nullptr;  ///< must outlive its place in the plots
    QColor colour;
    QString name;  ///< as the legend calls it
};

} // namespace vora
