#pragma once

#include <QPoint>

#include <functional>

class QMouseEvent;
class QRubberBand;
class QWidget;

namespace vora {

/// The mouse on a chart, the same on every chart of the station: a left drag shows the dragged
/// rectangle and, when it ends towards the lower right, zooms to it; a left click or any other
/// left drag returns to automatic ranges; a right drag pans, following the pointer.
class MouseDrag {
public:
    /// What the drag asks of the chart.
    struct Actions {
        std::function<void(QPoint delta)> pan;             ///< a right drag moved by `delta`, widget px
        std::function<void(QPoint from, QPoint to)> zoom;  ///< a left drag ended towards the lower right
        std::function<void()> restore;                     ///< a left click or any other left drag ended
    };

    /// Draws its rectangle on `owner`, above the children `owner` has so far.
    MouseDrag(QWidget *owner, Actions actions);

    /// Begins a drag with the left or right button, unless one is under way; returns whether it did.
    bool press(const QMouseEvent *event);
    /// Follows the pointer at `pos`, widget px.
    void move(QPoint pos);
    /// Ends the drag if `event` releases its button.
    void release(const QMouseEvent *event);
    /// Hides the rectangle: the widget's size changed under it.
    void hideRectangle();

private:
    Actions m_actions;
    Qt::MouseButton m_button = Qt::NoButton;  ///< button held since the press, if any
    QPoint m_start;                           ///< where the drag began, widget px
    QPoint m_last;                            ///< where the pan stood at the last move, widget px
    QRubberBand *m_rubberBand;                ///< outline of the zoom rectangle while dragging, owned by the widget
};

} // namespace vora
