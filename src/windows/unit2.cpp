#include "unit2.h"

#include "chart.h"
#include "escapekey.h"

#include <QCloseEvent>

#include <algorithm>

TForm2 *Form2 = nullptr;

namespace {
/// Design size of the window at 96 dpi, px.
constexpr int kDesignWidth = 1042;
constexpr int kDesignHeight = 454;
/// Design width of the chart at the window's right edge, px.
constexpr int kDesignChartWidth = 1027;
/// Strip the chart leaves free on the left, px.
constexpr int kChartMargin = 50;
} // namespace

TForm2::TForm2(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("wykres"));
    vora::closeOnEscape(this);
    resize(kDesignWidth, kDesignHeight);

    Chart1 = new vora::Chart(this);
    Chart1->setObjectName(QStringLiteral("Chart1"));
    Chart1->setGeometry(kDesignWidth - kDesignChartWidth, 0, kDesignChartWidth, kDesignHeight);
    Chart1LineSeries1 = Chart1->measured();
    Chart1LineSeries2 = Chart1->anchor();

    FormCreate();
}

void TForm2::showChart()
{
    if (isVisible()) {
        setWindowState(windowState() & ~Qt::WindowMinimized);
        raise();
        activateWindow();
        return;
    }
    // Maximised the first time; later in the size state the user closed it in.
    if (!m_shownBefore || m_closedMaximized)
        showMaximized();
    else
        showNormal();
    m_shownBefore = true;
    raise();
    activateWindow();
}

void TForm2::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    FormResize();
}

void TForm2::closeEvent(QCloseEvent *event)
{
    FormClose();
    // Accepting hides the window; it is never destroyed while the program runs.
    event->accept();
}

void TForm2::FormCreate()
{
    resetMeasured();
}

void TForm2::FormResize()
{
    // The chart asks for the client size less the margin both ways, but docking to the right
    // edge stretches it back to the full client height: only the strip on the left stays free.
    const int width = std::max(0, this->width() - kChartMargin);
    Chart1->setGeometry(this->width() - width, 0, width, this->height());
}

void TForm2::FormClose()
{
    m_closedMaximized = isMaximized();
    resetMeasured();
}

void TForm2::resetMeasured()
{
    Chart1LineSeries1->clear();
    Chart1LineSeries1->addXY(50, 0);
    Chart1LineSeries1->addXY(0, 0);
}
