#pragma once

#include <QLocale>

class QCoreApplication;

namespace vora {

/// Loads Qt's own translations (standard dialogs, message-box buttons) for `locale` into `app`,
/// so a Polish desktop gets Polish file dialogs and buttons; the station's own texts are Polish
/// already and do not go through translation. Returns whether a translation was found.
bool loadQtTranslations(QCoreApplication &app, const QLocale &locale = QLocale::system());

} // namespace vora
