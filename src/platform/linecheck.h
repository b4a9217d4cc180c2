#pragma once

#include "seriallink.h"

namespace vora {

/// Compares the line settings the system actually applied to the open port `descriptor` with
/// those the link asked for. Drivers may quietly keep or round a setting they cannot do (a
/// pseudo-terminal always runs 8 data bits without parity, a USB bridge may fall back to another
/// speed); the answer is what differs, e.g. "the device refused 7 data bits", or empty when the
/// device runs as asked or the system gives no way to read the settings back.
QString lineSettingsMismatch(qintptr descriptor, const LinkSettings &wanted);

} // namespace vora
