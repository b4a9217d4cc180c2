/*
 * Brings a window forward and active: maximised on its first showing, otherwise shown as it was,
 * never left minimised.
 */
#include "showinfront.h"

#include <QWidget>

namespace vora {

void showInFront(QWidget *window)
{
    if (!window->isVisible() && !(window->windowState() & Qt::WindowMaximized))
        window->showMaximized();
    else
        window->show();
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->raise();
    window->activateWindow();
}

} // namespace vora
