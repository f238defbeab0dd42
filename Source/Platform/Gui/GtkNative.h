// What the GTK backend's files share: a window's native parts, window ids as signal data, and the
// pieces each file makes for the others. Only the backend's own files include it.
#pragma once

#include "Platform/Gui/GtkBackend.h"

#include <gtk/gtk.h>

#include <string>

namespace Yalmo {

struct GtkBackend::Native {
    WindowId mParent = 0;
    int mControl = _CONTROL_NONE;
    int mControlId = 0;
    // Top-level windows: the GtkWindow, the box inside it and the optional menu bar.
    GtkWidget* mTop = nullptr;
    GtkWidget* mBox = nullptr;
    GtkWidget* mMenuBar = nullptr;
    // The client area (a GtkLayout) or the control widget.
    GtkWidget* mWidget = nullptr;
    cairo_surface_t* mLayered = nullptr;
    bool mEmulatedMaximize = false;
    Rect mRestoreRect;
    GtkStatusIcon* mTray = nullptr;
    _dword mTrayMessage = 0;
    _dword mHotKeyValue = 0;
    LResult mLastHit = HTCLIENT;
};

namespace GtkNative {

inline gpointer ToPointer(WindowId window) {
    return reinterpret_cast<gpointer>(window);
}
inline WindowId FromPointer(gpointer data) {
    return reinterpret_cast<WindowId>(data);
}
// The running backend (signal handlers reach it through here).
GtkBackend* Self();
std::string Utf8(StringPtr text);
GdkPixbuf* PixbufOf(const Image& image);

// ---- Events (GtkEvents.cpp) ----
// The GDK window that receives a widget's input: a layout's bin window.
GdkWindow* EventWindowOf(GtkWidget* widget);
// Paint, mouse and wheel of a client area, as messages of the window.
void ConnectClientEvents(GtkWidget* layout, WindowId window);
// Keys, moves, states, focus, closing and activation of a top-level window.
void ConnectTopLevelEvents(GtkWidget* top, WindowId window);
// A window shown to be active takes the focus itself when no window manager gives it.
gboolean OnMapped(GtkWidget* top, GdkEvent*, gpointer);
// The button and time of the last press, for drags started from its message.
void LastPress(guint& button, guint32& time);

// ---- Controls (GtkControls.cpp) ----
// The widget of a control of the kind (_CONTROL_CHECKBOX...), reporting to its parent; null for
// a kind that is no control.
GtkWidget* NewControl(int kind, const std::string& text, WindowId control);

} // namespace GtkNative

} // namespace Yalmo
