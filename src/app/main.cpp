// The station's entry: builds the real clock, device list and dialogs, creates the three windows
// and runs until the main window closes.

#include "clock.h"
#include "confirmdialog.h"
#include "devicelist.h"
#include "errordisplay.h"
#include "opendialog.h"
#include "orderlyend.h"
#include "savedialog.h"
#include "serialsettingsdialog.h"
#include "runrecovery.h"
#include "startup.h"
#include "translations.h"
#include "unit1.h"

int main(int argc, char **argv)
{
    // Layouts follow the screen's pixel density, fractional factors included.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);

    vora::Application app(argc, argv);
    // The main window is a tool window; the program ends when it closes, not when the last
    // ordinary window does.
    QApplication::setQuitOnLastWindowClosed(false);
    // Standard dialogs and buttons in Polish, as the station's own texts, on any desktop.
    vora::loadQtTranslations(app);
    // A logout, a shutdown or Ctrl+C closes the port (and its lock file) before the end.
    vora::endInOrderOnSignals();

    vora::SystemClock clock;
    vora::SystemDeviceList devices;
    vora::SerialSettingsPrompt linkSettings;
    vora::SaveDialog savePath;
    vora::ConfirmDialog confirm;
    vora::OpenDialog openPath;
    vora::createForms({&clock, &devices, &linkSettings, &savePath, &confirm, &openPath});
    app.setMainWindow(Form1);
    vora::guardAbort(app);

    Form1->show();
    // A run the station lost by a crash, a kill or a power cut is offered back first.
    vora::offerRecoveredRuns(confirm);
    const int status = app.exec();
    vora::destroyForms();
    return status;
}
