#pragma once

class QWidget;

namespace vora {

/// Takes the top-level `window` out of the program's window group, so that the window manager
/// stacks it on its own: a tool window of the program (the main window) is kept above every
/// window of its group, and would otherwise cover this one whenever it is raised. Creates the
/// native window if it has none yet. Does nothing off X11.
void leaveWindowGroup(QWidget *window);

} // namespace vora
