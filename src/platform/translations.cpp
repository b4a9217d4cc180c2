#include "translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace vora {

bool loadQtTranslations(QCoreApplication &app)
{
    auto *translator = new QTranslator(&app);
    // "qtbase" holds the standard dialogs and buttons; Debian ships it in qt6-translations-l10n.
    if (!translator->load(QLocale(QLocale::Polish, QLocale::Poland), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    app.installTranslator(translator);
    return true;
}

} // namespace vora
