#pragma once

#include "seams.h"

namespace vora {

class Application;

/// Creates the main window, the chart window and the detection window, in that order, once
/// each, and sets Form1, Form2 and Form3. Only the main window is shown by the caller.
void createForms(const Seams &seams);

/// Makes Abort in the common error box ask first when the main window holds unsaved measurements.
void guardAbort(Application &app);

/// Deletes the three windows and clears the globals (tests start each case afresh).
void destroyForms();

} // namespace vora
