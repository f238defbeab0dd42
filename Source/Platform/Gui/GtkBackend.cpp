/*
 * Starts GTK on X11, looks up the native record behind a window id and drives GLib's main context
 * for the program's message loop. The lookups give null for an unknown id, and the backend's other
 * methods rely on that as their validity test. Events are run without blocking by DispatchEvents,
 * while Wait may sleep until something happens or its time is up.
 */
#include "Platform/Gui/GtkBackend.h"

#include "Common/Clock.h"
#include "Common/StringEncoding.h"
#include "Platform/Gui/GtkNative.h"
#include "Platform/Gui/Image.h"
#include "Platform/Gui/PortalShortcuts.h"
#include "Platform/Gui/X11FramePut.h"

#include <gdk/gdkx.h>

namespace Yalmo {

using namespace GtkNative;

GtkBackend* GtkNative::Self() {
    return static_cast<GtkBackend*>(Gui::Backend());
}

std::string GtkNative::Utf8(StringPtr text) {
    return StringEncoding::ToUtf8(text);
}

// Returns a new reference that the caller must unref, or null when the conversion fails.
GdkPixbuf* GtkNative::PixbufOf(const Image& image) {
    const ImageSurface& frame = image.Frame();
    return gdk_pixbuf_get_from_surface(frame.Surface(), 0, 0, frame.Width(), frame.Height());
}

std::unique_ptr<GtkBackend> GtkBackend::Create() {
    // GTK is initialised once per process; later backends reuse it.
    static const bool sInitialised = [] {
        // Must come before GTK opens the display. The native handles and key grabs use Xlib calls
        // that need an X11 display.
        gdk_set_allowed_backends("x11");
        return gtk_init_check(nullptr, nullptr) != FALSE;
    }();
    if (!sInitialised) return nullptr;
    return std::unique_ptr<GtkBackend>(new GtkBackend());
}

GtkBackend::~GtkBackend() {
    // Goes first because the event filter holds the address of mHotKeys.
    ReleaseHotKeys();
    std::vector<WindowId> left;
    // The ids are copied so that windows are not destroyed while the map is being walked. The map
    // is sorted, so the reverse walk takes the highest id first.
    for (const auto& [id, native] : mWindows) left.push_back(id);
    for (auto it = left.rbegin(); it != left.rend(); ++it) DestroyNative(*it);
    DispatchEvents();
}

GtkBackend::Native* GtkBackend::Find(WindowId window) const {
    auto it = mWindows.find(window);
    return it == mWindows.end() ? nullptr : it->second.get();
}

GtkWidget* GtkBackend::ClientWidget(WindowId window) const {
    const Native* native = Find(window);
    return native != nullptr ? native->mWidget : nullptr;
}

GtkWindow* GtkBackend::TopLevel(WindowId window) const {
    const Native* native = Find(window);
    return native != nullptr && native->mTop != nullptr ? GTK_WINDOW(native->mTop) : nullptr;
}

GObject* GtkBackend::TrayIcon(WindowId window) const {
    const Native* native = Find(window);
    return native != nullptr && native->mTray != nullptr ? G_OBJECT(native->mTray) : nullptr;
}

NativeHandles GtkBackend::GetNativeHandles(WindowId window, bool renderTarget) {
    NativeHandles handles;
    const Native* native = Find(window);
    if (native == nullptr) return handles;
    handles.mWidget = native->mWidget;
    handles.mDisplay = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    // Controls and callers that do not render get the widget and display without an X window id.
    if (!renderTarget || native->mControl != _CONTROL_NONE) return handles;
    gtk_widget_realize(native->mWidget);
    GdkWindow* client = EventWindowOf(native->mWidget);
    // A GdkWindow may exist on the client side alone; it has an X id to draw on once it is made
    // native.
    if (client != nullptr && gdk_window_ensure_native(client)) handles.mXWindow = gdk_x11_window_get_xid(client);
    return handles;
}

int GtkBackend::ScaleFactor(WindowId window) {
    const Native* native = Find(window);
    const int scale = native != nullptr ? gtk_widget_get_scale_factor(native->mWidget)
                                        : gdk_window_get_scale_factor(gdk_get_default_root_window());
    return scale > 0 ? scale : 1;
}

_dword GtkBackend::Now() {
    return TickCount();
}

void GtkBackend::DispatchEvents() {
    // Bounded, so that a source that is always ready can not starve the pump.
    for (int i = 0; i < 256 && g_main_context_iteration(nullptr, FALSE); ++i) {}
}

// Runs one iteration of the main context. The timeout source bounds how long that iteration can
// block; any other event ends it sooner.
void GtkBackend::Wait(_dword milliseconds) {
    if (milliseconds == 0) {
        g_main_context_iteration(nullptr, FALSE);
        return;
    }
    bool fired = false;
    const guint source = g_timeout_add(
        milliseconds,
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &fired);
    g_main_context_iteration(nullptr, TRUE);
    // The source points at a local flag, so it must not outlive this call. Once fired it has
    // removed itself, and removing it again would be an error.
    if (!fired) g_source_remove(source);
}

// Makes an iteration that is blocking in Wait return early.
void GtkBackend::Wake() {
    g_main_context_wakeup(nullptr);
}
} // namespace Yalmo
