// The station's entry: builds the real clock, device list and dialogs, creates the three windows
// and runs until the main window closes.

#include "clock.h"
#include "devicelist.h"
#include "errordisplay.h"
#include "savedialog.h"
#include "serialsettingsdialog.h"
#include "startup.h"
#include "unit1.h"

int main(int argc, char **argv)
{
    // Layouts follow the screen's pixel density, fractional factors included.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);

    vora::Application app(argc, argv);
    // The main window is a tool window; the program ends when it closes, not when the last
    // ordinary window does.
    QApplication::setQuitOnLastWindowClosed(false);

    vora::SystemClock clock;
    vora::SystemDeviceList devices;
    vora::SerialSettingsPrompt linkSettings;
    vora::SaveDialog savePath;
    vora::createForms({&clock, &devices, &linkSettings, &savePath});
    app.setMainWindow(Form1);

    Form1->show();
    const int status = app.exec();
    vora::destroyForms();
    return status;
}
