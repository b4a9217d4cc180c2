#include "errordisplay.h"

#include "orderlyend.h"
#include "seams.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QWindow>

#include <cstdlib>
#include <exception>

namespace vora {
namespace {

class MessageBoxPrompt final : public ErrorPrompt {
public:
    Answer ask(const QString &title, const QString &message) override
    {
        QMessageBox box(QMessageBox::Critical, title, message, QMessageBox::Ok | QMessageBox::Abort);
        box.setObjectName(QStringLiteral("ErrorBox"));
        box.setDefaultButton(QMessageBox::Ok);
        return box.exec() == QMessageBox::Abort ? Answer::Abort : Answer::Ok;
    }
};

MessageBoxPrompt g_messageBox;

} // namespace

QString errorText(const QString &message)
{
    return message.endsWith(QLatin1Char('.')) ? message : message + QLatin1Char('.');
}

QString errorTitle()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

Application::Application(int &argc, char **argv)
    : QApplication(argc, argv), m_prompt(&g_messageBox)
{
}

void Application::setErrorPrompt(ErrorPrompt *prompt)
{
    m_prompt = prompt ? prompt : &g_messageBox;
}

Application *Application::instance()
{
    return static_cast<Application *>(QCoreApplication::instance());
}

bool Application::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &error) {
        showError(QString::fromUtf8(error.what()));
    } catch (...) {
        showError(QStringLiteral("Unknown error"));
    }
    return false;
}

void Application::showError(const QString &message)
{
    // The main window stays on top of everything; it must not hide the box. The flag is changed
    // on the native window only: QWidget::setWindowFlag would re-create the window, hiding it
    // and showing it again, so it would vanish and come back around every box.
    QPointer<QWindow> native = m_mainWindow ? m_mainWindow->windowHandle() : nullptr;
    const bool wasOnTop = native && native->flags().testFlag(Qt::WindowStaysOnTopHint);
    if (wasOnTop)
        native->setFlag(Qt::WindowStaysOnTopHint, false);

    ErrorPrompt::Answer answer = m_prompt->ask(errorTitle(), errorText(message));
    if (answer == ErrorPrompt::Answer::Abort && m_abortGuard && !m_abortGuard())
        answer = ErrorPrompt::Answer::Ok;  // the user chose to keep what the program holds
    if (answer == ErrorPrompt::Answer::Abort)
        endInOrder(EXIT_FAILURE);

    if (wasOnTop && native)
        native->setFlag(Qt::WindowStaysOnTopHint, true);
}

} // namespace vora
