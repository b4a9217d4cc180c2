/*
 * Gives a window an Escape shortcut that closes it, unless an optional `first` callback reports it
 * already handled the key.
 */
#include "escapekey.h"

#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

namespace vora {

void closeOnEscape(QWidget *window, std::function<bool()> first)
{
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    QObject::connect(escape, &QShortcut::activated, window, [window, first] {
        if (!first || !first())
            window->close();
    });
}

} // namespace vora
