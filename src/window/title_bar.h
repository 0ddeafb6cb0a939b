#pragma once

#include <QtGlobal>

// On Wayland, QtWaylandClient before 6.8 answers
// QWaylandDisplay::supportsWindowDecoration by asking its client buffer
// integration (the EGL one, wayland-egl, unless the user names another)
// whether it can draw the title bar Qt draws itself; setting up that
// integration loads the GL driver, Mesa's and LLVM. It asks even where the
// compositor draws the title bar itself. The program paints into shared memory
// and never uses GL, so where the compositor offers to draw title bars (sway,
// Plasma) QT_WAYLAND_DISABLE_WINDOWDECORATION tells QtWaylandClient it needs
// none of its own, and the integration is never asked; where it offers none
// (GNOME) Qt's own title bar stays, GL driver and all. Changes nothing on the
// "xcb" platform, on Qt 6.8 or later, or where the user has chosen a buffer
// integration or the decorations themselves.
// Call after the QApplication exists and before any window is shown.
#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
void LeaveTitleBarToCompositor();
#else
// QtWaylandClient from 6.8 on no longer sets up the integration to answer.
inline void LeaveTitleBarToCompositor()
{
}
#endif
