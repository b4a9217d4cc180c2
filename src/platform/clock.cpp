/*
 * Gives the Clock seam the machine's current local time of day.
 */
#include "clock.h"

namespace vora {

QTime SystemClock::now() const
{
    return QTime::currentTime();
}

} // namespace vora
