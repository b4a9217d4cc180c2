#include "startup.h"

#include "errordisplay.h"
#include "unit1.h"
#include "unit2.h"
#include "unit3.h"
#include "unit4.h"

#include <QSlider>

namespace vora {

void createForms(const Seams &seams)
{
    Form1 = new TForm1(seams);
    Form2 = new TForm2;
    Form3 = new TForm3(*seams.devices);
    Form4 = new TForm4(*seams.savePath);
    // The analysis window's offer of a shorter period moves the main window's slider, as the
    // user would: the tick and the period field follow it.
    QObject::connect(Form4, &TForm4::periodWanted, Form1->TrackBar1, &QSlider::setValue);
}

void guardAbort(Application &app)
{
    app.setAbortGuard([] { return !Form1 || Form1->mayDiscard(TForm1::Discard::Abort); });
}

void destroyForms()
{
    delete Form4;
    Form4 = nullptr;
    delete Form3;
    Form3 = nullptr;
    delete Form2;
    Form2 = nullptr;
    delete Form1;
    Form1 = nullptr;
}

} // namespace vora
