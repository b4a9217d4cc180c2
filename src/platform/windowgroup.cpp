#include "windowgroup.h"

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vora {

void leaveWindowGroup(QWidget *window)
{
    if (!window || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *x = x11 ? x11->connection() : nullptr;
    if (!x)
        return;
    const auto id = xcb_window_t(window->winId());
    // WM_HINTS: flags, input, initial state, icon pixmap, icon window, icon x, y, icon mask,
    // window group; the group's bit in the flags is 1 << 6. The rest stays as the toolkit set it.
    constexpr std::uint32_t kWindowGroupHint = 1u << 6;
    std::uint32_t hints[9] = {};
    const xcb_get_property_cookie_t cookie = xcb_get_property(x, 0, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, 9);
    if (xcb_get_property_reply_t *reply = xcb_get_property_reply(x, cookie, nullptr)) {
        if (reply->format == 32)
            std::memcpy(hints, xcb_get_property_value(reply),
                        std::min<std::size_t>(sizeof hints, std::size_t(xcb_get_property_value_length(reply)) * 4));
        std::free(reply);
    }
    hints[0] |= kWindowGroupHint;
    hints[8] = id;  // a group of its own
    xcb_change_property(x, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
    xcb_flush(x);
}

} // namespace vora
