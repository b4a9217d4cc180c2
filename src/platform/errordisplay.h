#pragma once

#include <QApplication>
#include <QPointer>

#include <functional>

namespace vora {

class ErrorPrompt;

/// The application object: an exception that escapes any event handler ends that command and
/// is shown in the common error box instead of ending the program.
class Application : public QApplication {
public:
    Application(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;

    /// The box's answers: a test's own, or the real message box again with nullptr.
    void setErrorPrompt(ErrorPrompt *prompt);
    /// The window that stays on top, and must not cover the box while it is up.
    void setMainWindow(QWidget *window) { m_mainWindow = window; }

    /// Asked before Abort ends the program; answering false goes back to the program instead
    /// (the user would lose what has not been saved).
    void setAbortGuard(std::function<bool()> guard) { m_abortGuard = std::move(guard); }

    /// Shows `message` in the common error box; Abort ends the program at once, in order (the port
    /// closed first).
    void showError(const QString &message);

    static Application *instance();

private:
    ErrorPrompt *m_prompt = nullptr;
    QPointer<QWidget> m_mainWindow;
    std::function<bool()> m_abortGuard;
};

/// The message as the box shows it: with a period at the end.
QString errorText(const QString &message);

/// The box's title: the program's file name.
QString errorTitle();


} // namespace vora
