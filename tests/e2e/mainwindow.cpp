/*
 * Drives the program's main window and its dialogs the way a person would: by titles, by positions
 * scaled from the design and by the colours of what is drawn. Controls are located with onScreen,
 * which turns design coordinates into window pixels below the menu bar; dialog fields are found by
 * scanning grabs for white rows. Before opening a dialog, each helper grabs the screen so that
 * dialogDrawn can tell the dialog's own picture from what lay beneath it. E2E_STEP leaves only the
 * helper it is in, so callers must check QTest::currentTestFailed afterwards as well.
 */
#include "mainwindow.h"

#include <QFile>

namespace vora::e2e {

namespace {

/// The first row, walking from `fromY` by `step` down the column `x`, where a white text field
/// shows; -1 when there is none. Dialogs are laid out by the style and the fonts, so their
/// fields are found where they are drawn, as a person finds them.
int firstWhiteRow(const QImage &image, int x, int fromY, int step)
{
    // A negative step scans upward; with fromY = height - 1 and step -1 it finds the lowest white
    // row.
    for (int y = fromY; y >= 0 && y < image.height(); y += step) {
        if (colourAt(image, {x, y}) == 0xFFFFFF)
            return y;
    }
    return -1;
}

/// The widest run of white pixels in row `y`.
int widestWhiteRun(const QImage &image, int y)
{
    int widest = 0;
    int run = 0;
    for (int x = 0; x < image.width(); ++x) {
        // The run resets at every non-white pixel; for white, white, grey, white, white, white the
        // result is 3.
        run = colourAt(image, {x, y}) == 0xFFFFFF ? run + 1 : 0;
        widest = qMax(widest, run);
    }
    return widest;
}

} // namespace

TopWindow waitForMainWindow(Desktop &desktop, QImage *picture)
{
    const TopWindow main = desktop.waitForWindow(QStringLiteral("VORA"));
    // A null window means waitForWindow has already recorded the failure.
    if (!main)
        return main;
    // The background left of "Ustawienia portu", the button's face and the distance field.
    const QRect button1 = onScreen(main, design::kButton1);
    // Eight pixels left of the button's top-left corner, a point that must show the window's
    // background.
    const QPoint background = button1.topLeft() - QPoint(8, 0);
    const QPoint face(button1.center().x(), button1.top() + 3);
    const QPoint distance = onScreen(main, design::kEdit5).topLeft() + QPoint(2, 2);
    const QImage shot = desktop.waitForPicture(
        main,
        [&](const QImage &image) {
            // All three must hold together: the background colour is drawn, the button face
            // differs from it, and the field is white.
            return colourAt(image, background) == kBackground && colourAt(image, face) != kBackground
                && colourAt(image, distance) == 0xFFFFFF;
        },
        QStringLiteral("the main window's background, \"Ustawienia portu\" and the distance field"));
    if (shot.isNull())
        return {};
    if (picture)
        *picture = shot;
    return main;
}

bool dialogDrawn(const QImage &shot, const TopWindow &dialog, const QImage &screenBefore)
{
    // A grab identical to the same area of the earlier screen still shows what was underneath, not
    // the dialog; a null screenBefore skips this check.
    if (!screenBefore.isNull() && shot == screenBefore.copy(dialog.geometry))
        return false;
    // Points 2 px in from the edges, so a 1 px border does not count.
    const int right = shot.width() - 3;
    const int bottom = shot.height() - 3;
    // The bottom right corner may hold a size grip.
    return colourAt(shot, {2, 2}) == kBackground && colourAt(shot, {right, 2}) == kBackground
        && colourAt(shot, {2, bottom}) == kBackground;
}

int menuBarHeight(const TopWindow &main)
{
    // The menu bar is whatever height the window has above the client area of kMainClientHeight.
    return main.geometry.height() - kMainClientHeight;
}

QRect onScreen(const TopWindow &main, QRect designed)
{
    // Scales by two thirds with rounding: a design rectangle (30, 60, 150, 45) becomes (20, 40 +
    // menu bar, 100, 30).
    const auto scaled = [](int designPixels) { return qRound(designPixels * 2.0 / 3.0); };
    return QRect(scaled(designed.x()), scaled(designed.y()) + menuBarHeight(main), scaled(designed.width()),
                 scaled(designed.height()));
}

void clickControl(Desktop &desktop, const TopWindow &main, QRect designed)
{
    desktop.click(main, onScreen(main, designed).center());
}

void pickMenuEntry(Desktop &desktop, const TopWindow &main, int menu, int entry)
{
    // A click at x = 30, halfway down the menu bar, opens the menu under that point; the keys then
    // move relative to it.
    E2E_STEP(desktop.click(main, {30, menuBarHeight(main) / 2}));
    QStringList keys;
    // Each Right moves one menu along, and each Down moves one entry down within it.
    for (int i = 0; i < menu; ++i)
        keys << QStringLiteral("Right");
    for (int i = 0; i < entry; ++i)
        keys << QStringLiteral("Down");
    keys << QStringLiteral("Return");
    E2E_STEP(desktop.keys(keys));
}

void slideToEnd(Desktop &desktop, const TopWindow &main, QRect designed, double clickAt, const QString &key)
{
    const QRect slider = onScreen(main, designed);
    // clickAt is a fraction of the slider's width: 0.5 clicks the middle.
    E2E_STEP(desktop.click(main, {slider.left() + int(slider.width() * clickAt), slider.center().y()}));
    // The click gives the slider focus, and the key then moves it, for instance with End or Home.
    desktop.keys({key});
}

void connectThroughSetup(Desktop &desktop, const TopWindow &main, const QString &device, const QString &artefact)
{
    QImage before;
    // Grabbed before the click, so it shows the screen without the dialog.
    E2E_STEP(before = desktop.grabScreen());
    E2E_STEP(clickControl(desktop, main, design::kButton1));
    // The scan comes first; it finds no sensor bridge on this machine and shows nothing.
    TopWindow setup;
    E2E_STEP(setup = desktop.waitForWindow(QStringLiteral("Setup")));
    // The Port field is the first white field in the dialog's right-hand column.
    const int x = setup.geometry.width() * 62 / 100;
    QImage shot;
    E2E_STEP(shot = desktop.waitForPicture(
                 setup,
                 [&](const QImage &image) { return dialogDrawn(image, setup, before) && firstWhiteRow(image, x, 0, 1) >= 0; },
                 QStringLiteral("the dialog drawn with its Port field")));
    if (!artefact.isEmpty())
        shot.save(artefactPath(artefact));
    if (!device.isEmpty()) {
        // 4 px below the field's top edge, so the click lands inside the field.
        E2E_STEP(desktop.click(setup, {x, firstWhiteRow(shot, x, 0, 1) + 4}));
        // Selects the field's text, so that typing replaces it instead of adding to it.
        E2E_STEP(desktop.keys({QStringLiteral("ctrl+a")}));
        E2E_STEP(desktop.type(device));
    }
    E2E_STEP(desktop.keys({QStringLiteral("Return")}));
    // Not wrapped in E2E_STEP because nothing follows it.
    desktop.waitForNoWindow(QStringLiteral("Setup"));
}

void exportResults(Desktop &desktop, const TopWindow &main, const QString &path, const QString &artefact)
{
    QImage screen;
    E2E_STEP(screen = desktop.grabScreen());
    // kButton2 opens the save dialog; the screen grabbed just before is what dialogDrawn compares
    // against.
    E2E_STEP(clickControl(desktop, main, design::kButton2));
    E2E_STEP(saveThroughDialog(desktop, path, artefact, screen));
}

void saveThroughDialog(Desktop &desktop, const QString &path, const QString &artefact, const QImage &screenBefore)
{
    const QString title = QStringLiteral("Zachowaj jako");
    const auto contents = [&] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // The old contents and existence are read before saving, so the file counts as written only if
    // it is new or its bytes changed.
    const QByteArray before = contents();
    const bool exists = QFile::exists(path);

    QImage screen = screenBefore;
    TopWindow dialog;
    E2E_STEP(dialog = desktop.waitForWindow(title));
    // The file name field is the lowest white field of the dialog, wider than half of it.
    const int x = dialog.geometry.width() / 2;
    const auto fileNameField = [&](const QImage &image) {
        const int bottom = firstWhiteRow(image, x, image.height() - 1, -1);
        // The lowest white row counts only if its widest white run exceeds half the dialog's
        // width; otherwise the picture is not accepted yet.
        return bottom >= 0 && widestWhiteRun(image, bottom) > image.width() / 2 ? bottom : -1;
    };
    QImage shot;
    E2E_STEP(shot = desktop.waitForPicture(
                 dialog, [&](const QImage &image) { return dialogDrawn(image, dialog, screen) && fileNameField(image) >= 0; },
                 QStringLiteral("the save dialog drawn with its file name field")));
    if (!artefact.isEmpty())
        shot.save(artefactPath(artefact));
    // The found row is the field's bottom edge; 4 px above it lies inside the field.
    E2E_STEP(desktop.click(dialog, {x, fileNameField(shot) - 4}));
    E2E_STEP(desktop.keys({QStringLiteral("ctrl+a")}));
    E2E_STEP(desktop.type(path));
    // Taken before Return, so any overwrite question can be told apart from the screen beneath it.
    E2E_STEP(screen = desktop.grabScreen());
    E2E_STEP(desktop.keys({QStringLiteral("Return")}));

    if (exists) {
        // The question comes in a box of its own with the dialog's title; its default is "Nie".
        // It takes the keyboard once it is up and drawn.
        TopWindow question;
        const bool asked = waitUntil(
            [&] {
                // The question shares the dialog's title, so it is the window with that title
                // whose id differs from the dialog's.
                for (const TopWindow &window : desktop.windowsTitled(title)) {
                    if (window.id != dialog.id)
                        question = window;
                }
                return bool(question);
            },
            kDeadline);
        if (!asked) {
            fail(QStringLiteral("waited %1 ms for the overwrite question for the existing file %2")
                     .arg(kDeadline.count())
                     .arg(path));
            return;
        }
        E2E_STEP(desktop.waitForPicture(
            question, [&](const QImage &image) { return dialogDrawn(image, question, screen); },
            QStringLiteral("the overwrite question drawn")));
        // Answers through the "t" accelerator rather than Return, which would choose the default
        // "Nie".
        E2E_STEP(desktop.keys({QStringLiteral("t")}));  // "&Tak"
    }
    E2E_STEP(desktop.waitForNoWindow(title));
    // A save that leaves the file's bytes unchanged is reported as not written.
    if (!waitUntil([&] { return QFile::exists(path) && contents() != before; }, kDeadline))
        fail(QStringLiteral("waited %1 ms for the results file %2 to be written").arg(kDeadline.count()).arg(path));
}

QList<TopWindow> stationBoxes(const Desktop &desktop, const TopWindow &main)
{
    QList<TopWindow> boxes = desktop.windowsTitled(kStationTitle);
    // The main window is excluded by id, so it is never taken for a box even when it carries the
    // same title.
    boxes.removeIf([&](const TopWindow &window) { return window.id == main.id; });
    return boxes;
}

TopWindow waitForStationBox(Desktop &desktop, const TopWindow &main)
{
    TopWindow box;
    if (!waitUntil(
            [&] {
                const QList<TopWindow> boxes = stationBoxes(desktop, main);
                if (!boxes.isEmpty())
                    box = boxes.constLast();
                return bool(box);
            },
            kDeadline))
        fail(QStringLiteral("no box of the station's own (\"%1\") came up within %2 ms").arg(kStationTitle).arg(kDeadline.count()));
    return box;
}

void waitForNoStationBox(Desktop &desktop, const TopWindow &main)
{
    if (!waitUntil([&] { return stationBoxes(desktop, main).isEmpty(); }, kDeadline))
        fail(QStringLiteral("a box of the station's own is still up after %1 ms").arg(kDeadline.count()));
}

QString captionOf(const Desktop &desktop, const TopWindow &main)
{
    // The title is read fresh from the server; empty when the main window is no longer viewable.
    for (const TopWindow &window : desktop.windows()) {
        if (window.id == main.id)
            return window.title;
    }
    return {};
}

void answerQuestion(Desktop &desktop, const TopWindow &main, bool yes, const QImage &screenBefore,
                    const QString &artefact)
{
    TopWindow question;
    E2E_STEP(question = waitForStationBox(desktop, main));
    // It takes the keyboard once it is up and drawn.
    QImage shot;
    // Waits until the box has drawn itself, because keys sent earlier may not reach it.
    E2E_STEP(shot = desktop.waitForPicture(
                 question, [&](const QImage &image) { return dialogDrawn(image, question, screenBefore); },
                 QStringLiteral("the question drawn")));
    if (!artefact.isEmpty())
        shot.save(artefactPath(artefact));
    // "Nie" has the focus and is the default; "Tak" is one Tab away.
    if (yes)
        E2E_STEP(desktop.keys({QStringLiteral("Tab"), QStringLiteral("space")}));
    else
        E2E_STEP(desktop.keys({QStringLiteral("Return")}));
    // Both answers close the box; waiting for it to go keeps the next step from acting on a window
    // that is still closing.
    E2E_STEP(waitForNoStationBox(desktop, main));
}

} // namespace vora::e2e
