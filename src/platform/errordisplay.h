#pragma once

#include <QApplication>
#include <QPointer>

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

    /// Shows `message` in the common error box; Abort ends the program at once.
    void showError(const QString &message);

    static Application *instance();

private:
    ErrorPrompt *m_prompt = nullptr;
    QPointer<QWidget> m_mainWindow;
};

/// The message as the box shows it: with a period at the end.
QString errorText(const QString &message);

/// The box's title: the program's file name.
QString errorTitle();


} // namespace vora
