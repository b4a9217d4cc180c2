#pragma once

class QWidget;

namespace vora {

/// Shows `window` (a window the class reads from across the room: graph matching, sharing)
/// in front and active: maximised the first time it is shown, later as the user left it, never
/// left minimised.
void showInFront(QWidget *window);

} // namespace vora
