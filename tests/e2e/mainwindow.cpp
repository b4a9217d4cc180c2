#include "mainwindow.h"

#include <QFile>

namespace vora::e2e {

namespace {

/// How long a dialog may take to come up or go, ms.
constexpr std::chrono::milliseconds kDialogTimeout {5000};

/// The first row, walking from `fromY` by `step` down the column `x`, where a white text field
/// shows; -1 when there is none. Dialogs are laid out by the style and the fonts, so their
/// fields are found where they are drawn, as a person finds them.
int firstWhiteRow(const QImage &image, int x, int fromY, int step)
{
    for (int y = fromY; y >= 0 && y < image.height(); y += step) {
        if (colourAt(image, {x, y}) == 0xFFFFFF)
            return y;
    }
    return -1;
}

} // namespace

int menuBarHeight(const TopWindow &main)
{
    return main.geometry.height() - kMainClientHeight;
}

QRect onScreen(const TopWindow &main, QRect designed)
{
    const auto scaled = [](int designPixels) { return qRound(designPixels * 2.0 / 3.0); };
    return QRect(scaled(designed.x()), scaled(designed.y()) + menuBarHeight(main), scaled(designed.width()),
                 scaled(designed.height()));
}

void clickControl(Desktop &desktop, const TopWindow &main, QRect designed)
{
    desktop.click(main, onScreen(main, designed).center());
}

void slideToEnd(Desktop &desktop, const TopWindow &main, QRect designed, double clickAt, const QString &key)
{
    const QRect slider = onScreen(main, designed);
    E2E_STEP(desktop.click(main, {slider.left() + int(slider.width() * clickAt), slider.center().y()}));
    desktop.keys({key});
}

void connectThroughSetup(Desktop &desktop, const TopWindow &main, const QString &device, const QString &artefact)
{
    E2E_STEP(clickControl(desktop, main, design::kButton1));
    // The scan comes first; it finds no sensor bridge on this machine and shows nothing.
    TopWindow setup;
    E2E_STEP(setup = desktop.waitForWindow(QStringLiteral("Setup"), kDialogTimeout));
    if (!device.isEmpty()) {
        // The Port field is the first white field in the dialog's right-hand column.
        QImage shot;
        E2E_STEP(shot = desktop.grab(setup, artefact));
        const int x = setup.geometry.width() * 62 / 100;
        const int top = firstWhiteRow(shot, x, 0, 1);
        if (top < 0) {
            fail(QStringLiteral("no Port field in the Setup dialog"));
            return;
        }
        E2E_STEP(desktop.click(setup, {x, top + 4}));
        E2E_STEP(desktop.keys({QStringLiteral("ctrl+a")}));
        E2E_STEP(desktop.type(device));
    }
    E2E_STEP(desktop.keys({QStringLiteral("Return")}));
    desktop.waitForNoWindow(QStringLiteral("Setup"), kDialogTimeout);
}

void exportResults(Desktop &desktop, const TopWindow &main, const QString &path, const QString &artefact)
{
    E2E_STEP(clickControl(desktop, main, design::kButton2));
    E2E_STEP(saveThroughDialog(desktop, path, artefact));
}

void saveThroughDialog(Desktop &desktop, const QString &path, const QString &artefact)
{
    const QString title = QStringLiteral("Save As");
    const auto contents = [&] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray before = contents();
    const bool exists = QFile::exists(path);

    TopWindow dialog;
    E2E_STEP(dialog = desktop.waitForWindow(title, kDialogTimeout));
    // The file name field is the lowest white field of the dialog.
    QImage shot;
    E2E_STEP(shot = desktop.grab(dialog, artefact));
    const int x = dialog.geometry.width() / 2;
    const int bottom = firstWhiteRow(shot, x, shot.height() - 1, -1);
    if (bottom < 0) {
        fail(QStringLiteral("no file name field in the save dialog"));
        return;
    }
    E2E_STEP(desktop.click(dialog, {x, bottom - 4}));
    E2E_STEP(desktop.keys({QStringLiteral("ctrl+a")}));
    E2E_STEP(desktop.type(path));
    E2E_STEP(desktop.keys({QStringLiteral("Return")}));

    if (exists) {
        // The question comes in a box of its own with the dialog's title; its default is No.
        QList<TopWindow> titled;
        if (!waitUntil([&] { return (titled = desktop.windowsTitled(title)).size() == 2; }, kDialogTimeout)) {
            fail(QStringLiteral("no overwrite question for the existing file %1").arg(path));
            return;
        }
        E2E_STEP(desktop.keys({QStringLiteral("y")}));
    }
    E2E_STEP(desktop.waitForNoWindow(title, kDialogTimeout));
    if (!waitUntil([&] { return QFile::exists(path) && contents() != before; }, kDialogTimeout))
        fail(QStringLiteral("the file %1 was not written").arg(path));
}

void answerQuestion(Desktop &desktop, bool yes, const QString &artefact)
{
    TopWindow question;
    E2E_STEP(question = desktop.waitForWindow(kBoxTitle, kDialogTimeout));
    if (!artefact.isEmpty())
        desktop.grab(question, artefact);
    // "Nie" has the focus and is the default; "Tak" is one Tab away.
    if (yes)
        E2E_STEP(desktop.keys({QStringLiteral("Tab"), QStringLiteral("space")}));
    else
        E2E_STEP(desktop.keys({QStringLiteral("Return")}));
    E2E_STEP(desktop.waitForNoWindow(kBoxTitle, kDialogTimeout));
}

} // namespace vora::e2e
