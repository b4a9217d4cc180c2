/*
 * Checks how errors reach the user. errorText adds a final period when one is missing, and
 * exceptions thrown from a button's or a timer's slot are caught and shown without stopping the
 * event loop. Most tests install a RecordingPrompt through setErrorPrompt and set it back to
 * nullptr at the end. With no prompt installed, the real message box appears, and
 * answerBoxWhenShown finds and clicks it. The Abort case runs this same executable again as a
 * child with --abort-child, since aborting ends the process that shows the box.
 */
#include "errordisplay.h"
#include "seams.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <stdexcept>

namespace {

/// Records what the box would show, and answers OK.
class RecordingPrompt final : public vora::ErrorPrompt {
public:
    // Records the title and message, runs onAsk while the prompt counts as shown, and answers Ok
    // so the program goes on.
    Answer ask(const QString &title, const QString &message) override
    {
        titles << title;
        messages << message;
        if (onAsk)
            onAsk();
        return Answer::Ok;
    }
    QStringList titles;
    QStringList messages;
    std::function<void()> onAsk;
};

/// Clicks `which` on the error box as soon as it is up; remembers what it showed.
struct BoxAnswer {
    QString title, text;
    QList<QMessageBox::StandardButton> buttons;
};

// Re-arms itself every 50 ms until a QMessageBox is the active modal widget. It then copies the
// box's title, text and buttons into seen, when seen is not null, and clicks the wanted button.
void answerBoxWhenShown(QMessageBox::StandardButton which, BoxAnswer *seen)
{
    QTimer::singleShot(50, [which, seen] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box) {
            answerBoxWhenShown(which, seen);
            return;
        }
        if (seen) {
            seen->title = box->windowTitle();
            seen->text = box->text();
            for (QAbstractButton *button : box->buttons())
                seen->buttons << box->standardButton(button);
        }
        box->button(which)->click();
    });
}

} // namespace

class ErrorDisplayTest : public QObject {
    Q_OBJECT
private slots:
    void periodRule_data();
    void periodRule();
    void exceptionFromAButtonIsShownAndTheProgramGoesOn();
    void exceptionFromATimerKeepsTheTimerRunning();
    void mainWindowStopsStayingOnTopWhileTheBoxIsUp();
    void realBoxShowsTitleTextAndBothButtons();
    void abortEndsTheProgramAtOnce();
};

void ErrorDisplayTest::periodRule_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("no period") << "Disk Full" << "Disk Full.";
    QTest::newRow("has a period") << "Access denied." << "Access denied.";
    QTest::newRow("ends with a path") << "Could not open device /dev/ttyUSB0" << "Could not open device /dev/ttyUSB0.";
    QTest::newRow("Polish letters") << "Pamięć pełna" << "Pamięć pełna.";
    // Nothing is trimmed: the trailing blank stays and the period follows it.
    QTest::newRow("ends with a blank") << "Błąd " << "Błąd .";
}

void ErrorDisplayTest::periodRule()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(vora::errorText(message), shown);
}

void ErrorDisplayTest::exceptionFromAButtonIsShownAndTheProgramGoesOn()
{
    RecordingPrompt prompt;
    vora::Application::instance()->setErrorPrompt(&prompt);

    QPushButton button;
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] {
        ++clicks;
        throw std::runtime_error("Could not open device /dev/ttyUSB7");
    });
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));

    QTest::mouseClick(&button, Qt::LeftButton);
    // Two clicks: the second must still reach the slot after the first one threw.
    QTest::mouseClick(&button, Qt::LeftButton);

    QCOMPARE(clicks, 2);
    QCOMPARE(prompt.messages, QStringList(2, "Could not open device /dev/ttyUSB7."));
    // The title is the executable's file name.
    QCOMPARE(prompt.titles.first(), QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    // The button must not stay pressed after the exception left its click handler.
    QVERIFY(!button.isDown());
    vora::Application::instance()->setErrorPrompt(nullptr);
}

void ErrorDisplayTest::exceptionFromATimerKeepsTheTimerRunning()
{
    RecordingPrompt prompt;
    vora::Application::instance()->setErrorPrompt(&prompt);

    QTimer timer;
    int ticks = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        throw std::runtime_error("Disk Full");
    });
    timer.start(10);
    QTRY_VERIFY(ticks >= 3);
    // The exceptions must not have stopped the timer.
    QVERIFY(timer.isActive());
    QVERIFY(prompt.messages.size() >= 3);
    QCOMPARE(prompt.messages.first(), QStringLiteral("Disk Full."));
    vora::Application::instance()->setErrorPrompt(nullptr);
}

void ErrorDisplayTest::mainWindowStopsStayingOnTopWhileTheBoxIsUp()
{
    RecordingPrompt prompt;
    vora::Application::instance()->setErrorPrompt(&prompt);
    // A tool window that stays on top: its flag must be lifted while the box is up and restored
    // afterwards.
    QMainWindow main(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint);
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    vora::Application::instance()->setMainWindow(&main);
    QWindow *native = main.windowHandle();

    // The window must neither vanish nor come back around the box: no hide, no new native window.
    struct HideCounter : QObject {
        int hides = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            hides += event->type() == QEvent::Hide;
            return false;
        }
    } counter;
    main.installEventFilter(&counter);

    bool onTopWhileUp = true;
    bool visibleWhileUp = false;
    // onAsk samples the window's state while the prompt is up.
    prompt.onAsk = [&] {
        onTopWhileUp = main.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint);
        visibleWhileUp = main.isVisible();
    };
    vora::Application::instance()->showError(QStringLiteral("Access denied"));

    QVERIFY(!onTopWhileUp);
    QVERIFY(visibleWhileUp);
    QCOMPARE(counter.hides, 0);
    // The same native window handle shows the window was not recreated to change its flags.
    QCOMPARE(main.windowHandle(), native);
    QVERIFY(native->flags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(native->flags().testFlag(Qt::Tool));
    QVERIFY(main.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(main.isVisible());
    vora::Application::instance()->setMainWindow(nullptr);
    vora::Application::instance()->setErrorPrompt(nullptr);
}

void ErrorDisplayTest::realBoxShowsTitleTextAndBothButtons()
{
    BoxAnswer seen;
    answerBoxWhenShown(QMessageBox::Ok, &seen);
    // No prompt is installed here, so the exception reaches the real box, which answerBoxWhenShown
    // answers with Ok.
    QTimer::singleShot(0, [] { throw std::runtime_error("Invalid filename"); });
    // Waits until the box has been seen and answered.
    QTRY_VERIFY(!seen.title.isEmpty());

    QCOMPARE(seen.title, QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    QCOMPARE(seen.text, QStringLiteral("Invalid filename."));
    QCOMPARE(seen.buttons.size(), 2);
    QVERIFY(seen.buttons.contains(QMessageBox::Ok));
    QVERIFY(seen.buttons.contains(QMessageBox::Abort));
}

void ErrorDisplayTest::abortEndsTheProgramAtOnce()
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--abort-child")});
    // Allows up to 20 seconds for the child to end.
    QVERIFY(child.waitForFinished(20000));
    const QByteArray out = child.readAllStandardOutput();
    // The child prints went on only if its event loop returned, so its absence shows that Abort
    // ended the child while the box was up.
    QVERIFY2(!out.contains("went on"), out.constData());
    QVERIFY(out.contains("box up"));
    QVERIFY(child.exitStatus() == QProcess::NormalExit);
    // A normal exit with a nonzero code shows that Abort ended the program, not a crash.
    QVERIFY(child.exitCode() != 0);
}

/// The child: an error reaches the real box and the user presses Abort.
static int runAbortChild()
{
    // The exception comes from a timer slot once the loop runs. box up is printed and flushed
    // first, so the parent sees it even after an abrupt end.
    QTimer::singleShot(0, [] {
        std::printf("box up\n");
        std::fflush(stdout);
        throw std::runtime_error("Disk Full");
    });
    answerBoxWhenShown(QMessageBox::Abort, nullptr);
    // Ends the loop after 3 seconds if Abort did not end the process, so the child cannot hang;
    // went on is then printed.
    QTimer::singleShot(3000, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    std::printf("went on\n");
    return 0;
}

int main(int argc, char **argv)
{
    // The Application is built before either branch, so the child and the tests both run under it.
    vora::Application app(argc, argv);
    // The child branch comes before qExec, so the test slots never run in the child.
    if (argc > 1 && qstrcmp(argv[1], "--abort-child") == 0)
        return runAbortChild();
    ErrorDisplayTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_errordisplay.moc"
