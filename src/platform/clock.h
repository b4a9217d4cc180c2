#pragma once

#include "seams.h"

namespace vora {

/// The machine's local clock.
class SystemClock final : public Clock {
public:
    QTime now() const override;
};

} // namespace vora
