/*
 * Turns mouse presses, moves and releases on its owner into zoom, pan and restore requests through
 * the actions it was given. A left-button drag shows a rubber band, and on release it either zooms
 * to that rectangle or restores the view. A right-button drag pans by each step of the pointer.
 * Only one button's drag runs at a time, held in m_button from press() until the matching
 * release().
 */
#include "mousedrag.h"

#include <QMouseEvent>
#include <QRubberBand>

namespace vora {

MouseDrag::MouseDrag(QWidget *owner, Actions actions)
    : m_actions(std::move(actions)), m_rubberBand(new QRubberBand(QRubberBand::Rectangle, owner))
{
}

bool MouseDrag::press(const QMouseEvent *event)
{
    // A second button while a drag runs is not taken; false lets the caller handle the event
    // itself.
    if (m_button != Qt::NoButton)
        return false;
    if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton)
        return false;
    m_button = event->button();
    m_start = event->position().toPoint();
    m_last = m_start;
    // Only the left button shows the band, which starts as an empty rectangle at the press point.
    if (m_button == Qt::LeftButton) {
        m_rubberBand->setGeometry(QRect(m_start, QSize()));
        m_rubberBand->show();
    }
    return true;
}

void MouseDrag::move(QPoint pos)
{
    if (m_button == Qt::LeftButton) {
        m_rubberBand->setGeometry(QRect(m_start, pos).normalized());
    } else if (m_button == Qt::RightButton) {
        // Pans by the step since the last position, not since the start, so the steps add up to
        // the whole drag.
        const QPoint delta = pos - m_last;
        m_last = pos;
        m_actions.pan(delta);
    }
}

void MouseDrag::release(const QMouseEvent *event)
{
    if (event->button() != m_button)
        return;
    const QPoint pos = event->position().toPoint();
    const Qt::MouseButton button = m_button;
    m_button = Qt::NoButton;
    if (button == Qt::RightButton) {
        // Pans the last stretch between the final move and the release.
        m_actions.pan(pos - m_last);
        return;
    }
    m_rubberBand->hide();
    // Only a drag towards the lower right zooms; a click or any other drag undoes the zoom.
    if (pos.x() > m_start.x() && pos.y() > m_start.y())
        m_actions.zoom(m_start, pos);
    else
        m_actions.restore();
}

void MouseDrag::hideRectangle()
{
    m_rubberBand->hide();
}

} // namespace vora
