#pragma once

class QCoreApplication;

namespace vora {

/// Loads Qt's own Polish translations (standard dialogs, message-box buttons) into `app`, whatever
/// the desktop's language: the station's own texts are Polish, and the save dialog or the error
/// box's buttons must not speak another language beside them. Returns whether they were found.
bool loadQtTranslations(QCoreApplication &app);

} // namespace vora
