#include "motionstartgate.h"

void MotionStartGate::setThreshold(double metres)
{
    // The waiting measurements are kept and judged anew against it with the next one.
    m_start.setThreshold(metres);
}

void MotionStartGate::reset()
{
    m_passing = false;
    m_watch.clear();
    m_start.reset();
    m_waiting.clear();
}

const std::vector<MotionStartGate::Measurement> &MotionStartGate::take(std::int32_t timeMs, double distanceM)
{
    m_out.clear();
    if (!m_on || m_passing) {
        // Switched off while waiting: nothing waiting is lost, it all goes out first. A run
        // that began without waiting goes on so until it ends, were the gate switched on.
        m_out.swap(m_waiting);
        m_waiting.clear();
        m_watch.clear();
        m_out.emplace_back(timeMs, distanceM);
        m_passing = true;
        return m_out;
    }
    m_waiting.emplace_back(timeMs, distanceM);
    m_watch.append(timeMs, distanceM);
    if (!m_start.update(m_watch))
        return m_out;
    // The motion began: from kKeptBeforeS before its start on.
    const double from = m_start.startS() - vora::MotionStart::kKeptBeforeS;
    std::size_t first = 0;
    while (first + 1 < m_waiting.size() && m_watch.at(first).t < from)
        ++first;
    m_out.assign(m_waiting.begin() + std::ptrdiff_t(first), m_waiting.end());
    m_waiting.clear();
    m_watch.clear();
    m_passing = true;
    return m_out;
}
