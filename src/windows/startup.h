#pragma once

#include "seams.h"

namespace vora {

class Application;

/// Creates the main window, the chart window, the detection window and the motion-analysis
/// window, in that order, once each, and sets Form1 to Form4. Only the main window is shown by
/// the caller.
void createForms(const Seams &seams);

/// Makes Abort in the common error box ask first when the main window holds unsaved measurements.
void guardAbort(Application &app);

/// Deletes the windows and clears the globals (tests start each case afresh).
void destroyForms();

} // namespace vora
