#pragma once

#include <functional>

class QWidget;

namespace vora {

/// Escape closes `window` (one of the station's secondary windows), as it closes a dialog;
/// unless `first` is given and says it took the key for something less (letting go of a
/// choice made in the window, say).
void closeOnEscape(QWidget *window, std::function<bool()> first = {});

} // namespace vora
