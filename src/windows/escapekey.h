#pragma once

class QWidget;

namespace vora {

/// Escape closes `window` (one of the station's secondary windows), as it closes a dialog.
void closeOnEscape(QWidget *window);

} // namespace vora
