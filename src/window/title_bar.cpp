#include "title_bar.h"

#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)

#include <QGuiApplication>
#include <QLibraryInfo>
#include <QVersionNumber>

#include <cstdint>
#include <cstring>

#include <wayland-client.h>

namespace {

// QtWaylandClient's switch for its own title bars, read once, when the first
// window is shown.
constexpr char NoToolkitTitleBar[] = "QT_WAYLAND_DISABLE_WINDOWDECORATION";
constexpr char BufferIntegration[] = "QT_WAYLAND_CLIENT_BUFFER_INTEGRATION";

void NoteGlobal(void *Offered, wl_registry *, std::uint32_t, const char *Interface, std::uint32_t)
{
    if (std::strcmp(Interface, "zxdg_decoration_manager_v1") == 0)
        *static_cast<bool *>(Offered) = true;
}

void ForgetGlobal(void *, wl_registry *, std::uint32_t)
{
}

constexpr wl_registry_listener GlobalListener{NoteGlobal, ForgetGlobal};

// Whether the compositor offers to draw the title bars of windows. Asked over
// a connection of its own: before 6.5 there is no
// QNativeInterface::QWaylandApplication to share Qt's.
bool CompositorDrawsTitleBars()
{
    wl_display *Display = wl_display_connect(nullptr);
    if (!Display)
        return false;
    bool Offered = false;
    wl_registry *Registry = wl_display_get_registry(Display);
    if (Registry) {
        wl_registry_add_listener(Registry, &GlobalListener, &Offered);
        if (wl_display_roundtrip(Display) < 0)
            Offered = false;
        wl_registry_destroy(Registry);
    }
    wl_display_disconnect(Display);
    return Offered;
}

} // namespace

void LeaveTitleBarToCompositor()
{
    // Built against an older Qt, it may still run on a newer one.
    if (QLibraryInfo::version() >= QVersionNumber(6, 8))
        return;
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return;
    if (qEnvironmentVariableIsSet(NoToolkitTitleBar) || qEnvironmentVariableIsSet(BufferIntegration))
        return;
    if (CompositorDrawsTitleBars())
        qputenv(NoToolkitTitleBar, "1");
}

#endif
