#include "Platform/Gui/GtkBackend.h"

#include "Common/Clock.h"
#include "Common/Log.h"
#include "Common/StringEncoding.h"
#include "Platform/Gui/Canvas.h"
#include "Platform/Gui/Image.h"
#include "Platform/Gui/PortalShortcuts.h"
#include "Platform/Gui/Region.h"
#include "Platform/Gui/VirtualKeys.h"
#include "Platform/Gui/X11FramePut.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cstdlib>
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

namespace {

// Pressed button and time of the last press, for drags started from its message.
guint sPressButton = 1;
guint32 sPressTime = GDK_CURRENT_TIME;
// Set while the program itself changes a control, so that only user changes notify.
bool sQuiet = false;

gpointer ToPointer(WindowId window) {
    return reinterpret_cast<gpointer>(window);
}
WindowId FromPointer(gpointer data) {
    return reinterpret_cast<WindowId>(data);
}

GtkBackend* Self() {
    return static_cast<GtkBackend*>(Gui::Backend());
}

std::string Utf8(StringPtr text) {
    return StringEncoding::ToUtf8(text);
}

WParam MouseKeys(guint state) {
    WParam keys = 0;
    if (state & GDK_BUTTON1_MASK) keys |= MK_LBUTTON;
    if (state & GDK_BUTTON3_MASK) keys |= MK_RBUTTON;
    if (state & GDK_BUTTON2_MASK) keys |= MK_MBUTTON;
    if (state & GDK_SHIFT_MASK) keys |= MK_SHIFT;
    if (state & GDK_CONTROL_MASK) keys |= MK_CONTROL;
    return keys;
}

void Post(WindowId window, _dword message, WParam wParam, LParam lParam, guint32 time) {
    Message input;
    input.mWindow = window;
    input.mMessage = message;
    input.mWParam = wParam;
    input.mLParam = lParam;
    input.mTime = time;
    Gui::PostInput(input);
}

// A point of the window's content area in client coordinates (less the non-client insets).
Point ClientPoint(WindowId window, double x, double y) {
    const Rect insets = Gui::GetFrameInsets(window);
    return {static_cast<int>(x) - insets.mLeft, static_cast<int>(y) - insets.mTop};
}

LResult HitTest(WindowId window, int screenX, int screenY) {
    return Gui::SendMessage(window, WM_NCHITTEST, 0, MakeLParam(screenX, screenY));
}

GdkWindow* EventWindowOf(GtkWidget* widget) {
    return GTK_IS_LAYOUT(widget) ? gtk_layout_get_bin_window(GTK_LAYOUT(widget)) : gtk_widget_get_window(widget);
}

gboolean OnDraw(GtkWidget* widget, cairo_t* cr, gpointer data) {
    const WindowId window = FromPointer(data);
    if (!gtk_cairo_should_draw_window(cr, gtk_layout_get_bin_window(GTK_LAYOUT(widget)))) return FALSE;
    GtkBackend* self = Self();
    if (self == nullptr) return FALSE;
    const Rect client = Gui::GetClientRect(window);
    if (cairo_surface_t* layered =
            static_cast<cairo_surface_t*>(g_object_get_data(G_OBJECT(widget), "yalmo-layered"))) {
        cairo_save(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_scale(cr, static_cast<double>(client.Width()) / cairo_image_surface_get_width(layered),
                    static_cast<double>(client.Height()) / cairo_image_surface_get_height(layered));
        cairo_set_source_surface(cr, layered, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
        return FALSE;
    }
    Canvas canvas(cr);
    Gui::PaintWith(window, canvas);
    return FALSE;
}

_dword ButtonMessage(guint button, GdkEventType type, bool client) {
    const bool down = type == GDK_BUTTON_PRESS || type == GDK_2BUTTON_PRESS;
    const bool twice = type == GDK_2BUTTON_PRESS;
    switch (button) {
    case 1:
        if (!client) return twice ? WM_NCLBUTTONDBLCLK : down ? WM_NCLBUTTONDOWN : WM_NCLBUTTONUP;
        return twice ? WM_LBUTTONDBLCLK : down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
    case 3:
        if (!client) return down && !twice ? WM_NCRBUTTONDOWN : 0;
        return twice ? WM_RBUTTONDBLCLK : down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
    case 2:
        if (!client || twice) return 0;
        return down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
    default: return 0;
    }
}

gboolean OnButton(GtkWidget* widget, GdkEventButton* event, gpointer data) {
    const WindowId window = FromPointer(data);
    if (event->window != EventWindowOf(widget) || event->type == GDK_3BUTTON_PRESS) return FALSE;
    const int screenX = static_cast<int>(event->x_root), screenY = static_cast<int>(event->y_root);
    if (event->type != GDK_BUTTON_RELEASE) {
        sPressButton = event->button;
        sPressTime = event->time;
    }
    const LResult hit = HitTest(window, screenX, screenY);
    const bool client = hit == HTCLIENT || (Gui::GetStyle(window) & WS_CHILD) != 0;
    const _dword message = ButtonMessage(event->button, event->type, client);
    if (message == 0) return TRUE;
    if (client) {
        const Point at = ClientPoint(window, event->x, event->y);
        Post(window, message, MouseKeys(event->state), MakeLParam(at.mX, at.mY), event->time);
    } else {
        Post(window, message, static_cast<WParam>(hit), MakeLParam(screenX, screenY), event->time);
    }
    if (event->type == GDK_BUTTON_PRESS && client && gtk_widget_get_can_focus(widget)) gtk_widget_grab_focus(widget);
    return TRUE;
}

gboolean OnMotion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
    const WindowId window = FromPointer(data);
    GtkBackend* self = Self();
    if (event->window != EventWindowOf(widget) || self == nullptr) return FALSE;
    const int screenX = static_cast<int>(event->x_root), screenY = static_cast<int>(event->y_root);
    LResult hit = HitTest(window, screenX, screenY);
    if ((Gui::GetStyle(window) & WS_CHILD) != 0) hit = HTCLIENT;
    // Without an answer to WM_SETCURSOR the arrow comes back, as the class cursor would.
    if (Gui::SendMessage(window, WM_SETCURSOR, window, MakeLParam(static_cast<int>(hit), WM_MOUSEMOVE)) == 0) {
        self->SetCursor(window, _CURSOR_ARROW);
    }
    GtkWidget* client = self->ClientWidget(window);
    if (client == nullptr) return TRUE;
    if (auto* last = static_cast<LResult*>(g_object_get_data(G_OBJECT(client), "yalmo-last-hit"))) {
        if (*last != HTCLIENT && hit == HTCLIENT) Post(window, WM_NCMOUSELEAVE, 0, 0, event->time);
        *last = hit;
    }
    if (hit == HTCLIENT) {
        const Point at = ClientPoint(window, event->x, event->y);
        Post(window, WM_MOUSEMOVE, MouseKeys(event->state), MakeLParam(at.mX, at.mY), event->time);
    } else {
        Post(window, WM_NCMOUSEMOVE, static_cast<WParam>(hit), MakeLParam(screenX, screenY), event->time);
    }
    return TRUE;
}

gboolean OnLeave(GtkWidget* widget, GdkEventCrossing* event, gpointer data) {
    const WindowId window = FromPointer(data);
    if (event->window != EventWindowOf(widget) || event->detail == GDK_NOTIFY_INFERIOR) return FALSE;
    LResult* last = static_cast<LResult*>(g_object_get_data(G_OBJECT(widget), "yalmo-last-hit"));
    const bool nonClient = last != nullptr && *last != HTCLIENT;
    Post(window, nonClient ? WM_NCMOUSELEAVE : WM_MOUSELEAVE, 0, 0, event->time);
    if (last != nullptr) *last = HTCLIENT;
    return FALSE;
}

gboolean OnScroll(GtkWidget* widget, GdkEventScroll* event, gpointer data) {
    const WindowId window = FromPointer(data);
    if (event->window != EventWindowOf(widget)) return FALSE;
    int delta = 0;
    if (event->direction == GDK_SCROLL_UP)
        delta = 120;
    else if (event->direction == GDK_SCROLL_DOWN)
        delta = -120;
    else if (event->direction == GDK_SCROLL_SMOOTH)
        delta = static_cast<int>(-event->delta_y * 120);
    if (delta == 0) return FALSE;
    Post(window, WM_MOUSEWHEEL, (MouseKeys(event->state) & 0xFFFF) | (static_cast<WParam>(delta & 0xFFFF) << 16),
         MakeLParam(static_cast<int>(event->x_root), static_cast<int>(event->y_root)), event->time);
    return TRUE;
}

gboolean OnKey(GtkWidget*, GdkEventKey* event, gpointer data) {
    const WindowId top = FromPointer(data);
    const _dword key = VirtualKeys::FromKeysym(event->keyval);
    if (key == 0) return FALSE;
    WindowId target = Gui::GetFocus();
    if (target == 0 || Gui::GetRoot(target) != top) target = top;
    const bool press = event->type == GDK_KEY_PRESS;
    const bool alt = (event->state & GDK_MOD1_MASK) != 0;
    const _dword message = press ? (alt ? WM_SYSKEYDOWN : WM_KEYDOWN) : (alt ? WM_SYSKEYUP : WM_KEYUP);
    _dword flags = 1 | (static_cast<_dword>(event->hardware_keycode & 0xFF) << 16);
    if (alt) flags |= 1u << 29;
    if (!press) flags |= 3u << 30;
    Message input;
    input.mWindow = target;
    input.mMessage = message;
    input.mWParam = key;
    input.mLParam = static_cast<LParam>(static_cast<std::int32_t>(flags));
    input.mTime = event->time;
    if (press && (event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) == 0)
        input.mChar = gdk_keyval_to_unicode(event->keyval);
    Gui::PostInput(input);
    // The focused widget (a control, a page) still gets the key.
    return FALSE;
}

gboolean OnConfigure(GtkWidget* top, GdkEventConfigure* event, gpointer data) {
    int x = event->x, y = event->y;
    if (GdkWindow* gdkWindow = gtk_widget_get_window(top)) gdk_window_get_root_origin(gdkWindow, &x, &y);
    Gui::NotifyMoved(FromPointer(data), Rect::FromSize(x, y, event->width, event->height));
    return FALSE;
}

gboolean OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    const WindowId window = FromPointer(data);
    if ((event->changed_mask & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_MAXIMIZED)) == 0) return FALSE;
    const bool minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    const bool maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    Gui::NotifyShowState(window, Gui::IsVisible(window), minimized,
                         maximized || (minimized && Gui::IsMaximized(window)));
    return FALSE;
}

gboolean OnFocusChange(GtkWidget* top, GdkEventFocus* event, gpointer data) {
    if (event->in) gtk_window_set_urgency_hint(GTK_WINDOW(top), FALSE);
    Gui::NotifyActivated(FromPointer(data), event->in != 0);
    return FALSE;
}

// A press into a window that is not the active one asks it how to take the activation before the
// press reaches any widget inside, pages included (the capture phase sees it first).
void OnPressToActivate(GtkGestureMultiPress* gesture, int, double, double, gpointer data) {
    GtkWidget* top = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture));
    if (gtk_window_is_active(GTK_WINDOW(top))) return;
    const guint button = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture));
    const _dword message = button == 3 ? WM_RBUTTONDOWN : button == 2 ? WM_MBUTTONDOWN : WM_LBUTTONDOWN;
    const WindowId window = FromPointer(data);
    Gui::SendMessage(window, WM_MOUSEACTIVATE, window,
                     MakeLParam(static_cast<int>(HTCLIENT), static_cast<int>(message)));
}

// A window shown to be active takes the focus itself when no window manager gives it.
gboolean OnMapped(GtkWidget* top, GdkEvent*, gpointer) {
    if (gtk_window_get_focus_on_map(GTK_WINDOW(top))) gtk_window_present_with_time(GTK_WINDOW(top), GDK_CURRENT_TIME);
    return FALSE;
}

// The window manager functions and decorations chosen for a captioned window.
void OnFramedRealize(GtkWidget* top, gpointer) {
    GdkWindow* window = gtk_widget_get_window(top);
    if (window == nullptr) return;
    gdk_window_set_functions(
        window, static_cast<GdkWMFunction>(GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(top), "yalmo-wm-functions"))));
    gdk_window_set_decorations(window, static_cast<GdkWMDecoration>(
                                           GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(top), "yalmo-wm-decorations"))));
}

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
    Gui::SendMessage(FromPointer(data), WM_CLOSE, 0, 0);
    return TRUE;
}

void NotifyParent(WindowId control, _dword code) {
    if (sQuiet) return;
    GtkBackend* self = Self();
    if (self == nullptr) return;
    const WindowId parent = Gui::GetParent(control);
    const int id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(self->ClientWidget(control)), "yalmo-control-id"));
    Gui::PostMessage(parent, WM_COMMAND, (static_cast<WParam>(id) & 0xFFFF) | (static_cast<WParam>(code) << 16),
                     static_cast<LParam>(control));
}

void OnToggled(GtkToggleButton*, gpointer data) {
    NotifyParent(FromPointer(data), BN_CLICKED);
}
void OnComboChanged(GtkComboBox*, gpointer data) {
    NotifyParent(FromPointer(data), CBN_SELCHANGE);
}

gboolean OnHotKeyBoxKey(GtkWidget* entry, GdkEventKey* event, gpointer data) {
    const WindowId control = FromPointer(data);
    GtkBackend* self = Self();
    if (self == nullptr) return FALSE;
    // Tab still moves the focus.
    if (event->keyval == GDK_KEY_Tab || event->keyval == GDK_KEY_ISO_Left_Tab) return FALSE;
    _dword flags = 0;
    if (event->state & GDK_SHIFT_MASK) flags |= HOTKEYF_SHIFT;
    if (event->state & GDK_CONTROL_MASK) flags |= HOTKEYF_CONTROL;
    if (event->state & GDK_MOD1_MASK) flags |= HOTKEYF_ALT;
    _dword key = VirtualKeys::FromKeysym(event->keyval);
    if (key == VK_SHIFT || key == VK_CONTROL || key == VK_MENU) key = 0;
    // Backspace or Delete alone clears the box.
    if (flags == 0 && (key == VK_BACK || key == VK_DELETE)) key = 0;
    const _dword value = (flags << 8) | key;
    self->SetHotKey(control, value);
    gtk_editable_set_position(GTK_EDITABLE(entry), -1);
    NotifyParent(control, EN_CHANGE);
    return TRUE;
}

void OnMenuClicked(GtkButton* item, gpointer data) {
    const int id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "yalmo-menu-id"));
    Gui::PostMessage(FromPointer(data), WM_COMMAND, static_cast<WParam>(id) & 0xFFFF, 0);
}

void OnTrayActivate(GtkStatusIcon* icon, gpointer data) {
    const auto message = static_cast<_dword>(GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(icon), "yalmo-tray-message")));
    Gui::PostMessage(FromPointer(data), message, 0, WM_LBUTTONDOWN);
}

void OnTrayPopup(GtkStatusIcon* icon, guint, guint, gpointer data) {
    const auto message = static_cast<_dword>(GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(icon), "yalmo-tray-message")));
    Gui::PostMessage(FromPointer(data), message, 0, WM_RBUTTONDOWN);
}

GdkFilterReturn HotKeyFilter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    const XEvent* event = static_cast<const XEvent*>(xevent);
    if (event->type != KeyPress) return GDK_FILTER_CONTINUE;
    const auto* keys = static_cast<const std::vector<GtkBackend::GlobalHotKey>*>(data);
    const unsigned state = event->xkey.state & (ShiftMask | ControlMask | Mod1Mask);
    for (const GtkBackend::GlobalHotKey& key : *keys) {
        if (key.mKeycode == static_cast<int>(event->xkey.keycode) && key.mXModifiers == state) {
            Gui::PostMessage(key.mWindow, WM_HOTKEY, static_cast<WParam>(key.mId),
                             MakeLParam(static_cast<int>(key.mModifiers), static_cast<int>(key.mVirtualKey)));
            return GDK_FILTER_REMOVE;
        }
    }
    return GDK_FILTER_CONTINUE;
}

// Controls take exactly the rectangle a skin gives them: the theme's minimum heights and
// paddings would make them overflow the boxes drawn for them.
void FitToRect(GtkWidget* widget) {
    static GtkCssProvider* sProvider = [] {
        GtkCssProvider* provider = gtk_css_provider_new();
        gtk_css_provider_load_from_data(provider,
                                        "entry, button, combobox button { min-height: 0; padding-top: 0;"
                                        " padding-bottom: 0; }",
                                        -1, nullptr);
        return provider;
    }();
    GtkStyleContext* style = gtk_widget_get_style_context(widget);
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(sProvider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // A combo box draws through its inner button.
    if (GTK_IS_COMBO_BOX(widget)) {
        gtk_container_forall(
            GTK_CONTAINER(widget),
            [](GtkWidget* child, gpointer) {
                gtk_style_context_add_provider(gtk_widget_get_style_context(child), GTK_STYLE_PROVIDER(sProvider),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
            },
            nullptr);
    }
}

cairo_region_t* CopyRegion(const Region* region) {
    return region != nullptr ? cairo_region_copy(region->Native()) : nullptr;
}

GdkPixbuf* PixbufOf(const Image& image) {
    const ImageSurface& frame = image.Frame();
    return gdk_pixbuf_get_from_surface(frame.Surface(), 0, 0, frame.Width(), frame.Height());
}

} // namespace

std::unique_ptr<GtkBackend> GtkBackend::Create() {
    // GTK is initialised once per process; later backends reuse it.
    static const bool sInitialised = [] {
        gdk_set_allowed_backends("x11");
        return gtk_init_check(nullptr, nullptr) != FALSE;
    }();
    if (!sInitialised) return nullptr;
    return std::unique_ptr<GtkBackend>(new GtkBackend());
}

GtkBackend::~GtkBackend() {
    for (const GlobalHotKey& key : mHotKeys) GrabHotKey(key, false);
    if (mFilterInstalled) gdk_window_remove_filter(gdk_get_default_root_window(), HotKeyFilter, &mHotKeys);
    std::vector<WindowId> left;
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

bool GtkBackend::IsComposited() const {
    return gdk_screen_is_composited(gdk_screen_get_default());
}

void* GtkBackend::XDisplay() const {
    return GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
}

unsigned long GtkBackend::XWindowOf(WindowId window) const {
    const Native* native = Find(window);
    if (native == nullptr || native->mControl != _CONTROL_NONE) return 0;
    gtk_widget_realize(native->mWidget);
    GdkWindow* client = EventWindowOf(native->mWidget);
    if (client == nullptr || !gdk_window_ensure_native(client)) return 0;
    return gdk_x11_window_get_xid(client);
}

_dword GtkBackend::Now() {
    return TickCount();
}

void GtkBackend::DispatchEvents() {
    // Bounded, so that a source that is always ready can not starve the pump.
    for (int i = 0; i < 256 && g_main_context_iteration(nullptr, FALSE); ++i) {}
}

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
    if (!fired) g_source_remove(source);
}

void GtkBackend::Wake() {
    g_main_context_wakeup(nullptr);
}

void GtkBackend::MakeTopLevel(WindowId window, Native& native, _dword style, _dword exStyle, WindowId owner) {
    GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    native.mTop = top;
    const bool captioned = (style & WS_CAPTION) == WS_CAPTION;
    gtk_window_set_decorated(GTK_WINDOW(top), captioned);
    if (captioned) {
        // The window manager frames a captioned window: the user sizes it only when it has a
        // sizing frame, and its title bar offers the boxes the style asks for. Closing stays
        // possible in any case.
        const bool sizable = (style & WS_THICKFRAME) != 0;
        gtk_window_set_resizable(GTK_WINDOW(top), sizable);
        unsigned functions = GDK_FUNC_MOVE | GDK_FUNC_CLOSE;
        unsigned decorations = GDK_DECOR_BORDER | GDK_DECOR_TITLE;
        if (sizable) {
            functions |= GDK_FUNC_RESIZE;
            decorations |= GDK_DECOR_RESIZEH;
        }
        if (style & WS_SYSMENU) decorations |= GDK_DECOR_MENU;
        if (style & WS_MINIMIZEBOX) {
            functions |= GDK_FUNC_MINIMIZE;
            decorations |= GDK_DECOR_MINIMIZE;
        }
        if (style & WS_MAXIMIZEBOX) {
            functions |= GDK_FUNC_MAXIMIZE;
            decorations |= GDK_DECOR_MAXIMIZE;
        }
        g_object_set_data(G_OBJECT(top), "yalmo-wm-functions", GUINT_TO_POINTER(functions));
        g_object_set_data(G_OBJECT(top), "yalmo-wm-decorations", GUINT_TO_POINTER(decorations));
        // After GTK's own realisation, which writes hints of its own.
        g_signal_connect_after(top, "realize", G_CALLBACK(OnFramedRealize), nullptr);
    }
    if (exStyle & WS_EX_TOOLWINDOW) {
        gtk_window_set_type_hint(GTK_WINDOW(top), GDK_WINDOW_TYPE_HINT_UTILITY);
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(top), TRUE);
    }
    gtk_window_set_keep_above(GTK_WINDOW(top), (exStyle & WS_EX_TOPMOST) != 0);
    if (GtkWindow* ownerTop = TopLevel(Gui::GetRoot(owner))) gtk_window_set_transient_for(GTK_WINDOW(top), ownerTop);
    GdkScreen* screen = gtk_widget_get_screen(top);
    if ((exStyle & WS_EX_LAYERED) && gdk_screen_is_composited(screen) &&
        gdk_screen_get_rgba_visual(screen) != nullptr) {
        gtk_widget_set_visual(top, gdk_screen_get_rgba_visual(screen));
        gtk_widget_set_app_paintable(top, TRUE);
    }
    native.mBox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(top), native.mBox);
    gtk_widget_show(native.mBox);
    const gpointer data = ToPointer(window);
    gtk_widget_add_events(top, GDK_STRUCTURE_MASK | GDK_FOCUS_CHANGE_MASK | GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK);
    g_signal_connect(top, "configure-event", G_CALLBACK(OnConfigure), data);
    g_signal_connect(top, "window-state-event", G_CALLBACK(OnWindowState), data);
    g_signal_connect(top, "focus-in-event", G_CALLBACK(OnFocusChange), data);
    g_signal_connect(top, "focus-out-event", G_CALLBACK(OnFocusChange), data);
    g_signal_connect(top, "delete-event", G_CALLBACK(OnDelete), data);
    g_signal_connect(top, "map-event", G_CALLBACK(OnMapped), nullptr);
    g_signal_connect(top, "key-press-event", G_CALLBACK(OnKey), data);
    g_signal_connect(top, "key-release-event", G_CALLBACK(OnKey), data);
    // Watches presses without claiming them, so they still reach their widgets; the window owns it.
    GtkGesture* press = gtk_gesture_multi_press_new(top);
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(press), 0);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(press), GTK_PHASE_CAPTURE);
    g_signal_connect(press, "pressed", G_CALLBACK(OnPressToActivate), data);
    g_object_set_data_full(G_OBJECT(top), "yalmo-press-to-activate", press, g_object_unref);
}

bool GtkBackend::CreateNative(WindowId window, const WindowDesc& desc) {
    auto native = std::make_unique<Native>();
    native->mParent = desc.mParent;
    native->mControl = desc.mControl;
    native->mControlId = desc.mControlId;
    const bool child = (desc.mStyle & WS_CHILD) != 0;
    Native* parent = Find(desc.mParent);
    if (child && (parent == nullptr || parent->mControl != _CONTROL_NONE)) return false;
    const gpointer data = ToPointer(window);
    const std::string text = Utf8(desc.mText);
    GtkWidget* widget = nullptr;
    switch (desc.mControl) {
    case _CONTROL_CHECKBOX:
        widget = text.empty() ? gtk_check_button_new() : gtk_check_button_new_with_label(text.c_str());
        g_signal_connect(widget, "toggled", G_CALLBACK(OnToggled), data);
        break;
    case _CONTROL_COMBOBOX:
        widget = gtk_combo_box_text_new();
        g_signal_connect(widget, "changed", G_CALLBACK(OnComboChanged), data);
        break;
    case _CONTROL_HOTKEY:
        widget = gtk_entry_new();
        // As narrow as its box: the theme's default width would reach past it.
        gtk_entry_set_width_chars(GTK_ENTRY(widget), 1);
        gtk_editable_set_editable(GTK_EDITABLE(widget), FALSE);
        g_signal_connect(widget, "key-press-event", G_CALLBACK(OnHotKeyBoxKey), data);
        break;
    default: {
        widget = gtk_layout_new(nullptr, nullptr);
        // No scrolling area beyond the allocation: the client area's window is exactly its size.
        gtk_layout_set_size(GTK_LAYOUT(widget), 1, 1);
        gtk_widget_set_can_focus(widget, TRUE);
        gtk_widget_add_events(widget, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                          GDK_LEAVE_NOTIFY_MASK | GDK_SCROLL_MASK);
        g_signal_connect(widget, "draw", G_CALLBACK(OnDraw), data);
        g_signal_connect(widget, "button-press-event", G_CALLBACK(OnButton), data);
        g_signal_connect(widget, "button-release-event", G_CALLBACK(OnButton), data);
        g_signal_connect(widget, "motion-notify-event", G_CALLBACK(OnMotion), data);
        g_signal_connect(widget, "leave-notify-event", G_CALLBACK(OnLeave), data);
        g_signal_connect(widget, "scroll-event", G_CALLBACK(OnScroll), data);
        break;
    }
    }
    native->mWidget = widget;
    if (desc.mControl != _CONTROL_NONE) FitToRect(widget);
    g_object_set_data(G_OBJECT(widget), "yalmo-control-id", GINT_TO_POINTER(desc.mControlId));
    g_object_set_data(G_OBJECT(widget), "yalmo-last-hit", &native->mLastHit);
    const Rect& r = desc.mRect;
    if (child) {
        gtk_widget_set_size_request(widget, std::max(r.Width(), 1), std::max(r.Height(), 1));
        gtk_layout_put(GTK_LAYOUT(parent->mWidget), widget, r.mLeft, r.mTop);
    } else {
        MakeTopLevel(window, *native, desc.mStyle, desc.mExStyle, desc.mParent);
        gtk_box_pack_end(GTK_BOX(native->mBox), widget, TRUE, TRUE, 0);
        gtk_widget_show(widget);
        gtk_window_set_title(GTK_WINDOW(native->mTop), text.c_str());
        gtk_window_move(GTK_WINDOW(native->mTop), r.mLeft, r.mTop);
        gtk_window_set_default_size(GTK_WINDOW(native->mTop), std::max(r.Width(), 1), std::max(r.Height(), 1));
        gtk_window_resize(GTK_WINDOW(native->mTop), std::max(r.Width(), 1), std::max(r.Height(), 1));
    }
    mWindows[window] = std::move(native);
    return true;
}

void GtkBackend::DestroyNative(WindowId window) {
    auto it = mWindows.find(window);
    if (it == mWindows.end()) return;
    for (auto key = mHotKeys.begin(); key != mHotKeys.end();) {
        if (key->mWindow == window) {
            GrabHotKey(*key, false);
            if (key->mPortalId != 0) mPortalShortcuts->Unbind(key->mPortalId);
            key = mHotKeys.erase(key);
        } else {
            ++key;
        }
    }
    Native& native = *it->second;
    if (native.mTray != nullptr) g_object_unref(native.mTray);
    if (native.mLayered != nullptr) {
        g_object_set_data(G_OBJECT(native.mWidget), "yalmo-layered", nullptr);
        cairo_surface_destroy(native.mLayered);
    }
    g_object_set_data(G_OBJECT(native.mWidget), "yalmo-last-hit", nullptr);
    // Signals during the destruction find no window any more.
    g_signal_handlers_disconnect_matched(native.mWidget, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                         ToPointer(window));
    if (native.mTop != nullptr) {
        g_signal_handlers_disconnect_matched(native.mTop, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                             ToPointer(window));
        gtk_widget_destroy(native.mTop);
    } else {
        gtk_widget_destroy(native.mWidget);
    }
    mWindows.erase(it);
}

bool GtkBackend::Reparent(WindowId window, WindowId parent, _dword style, _dword exStyle, const Rect& rect) {
    Native* native = Find(window);
    if (native == nullptr || native->mControl != _CONTROL_NONE) return false;
    const bool child = (style & WS_CHILD) != 0;
    Native* newParent = Find(parent);
    if (child && (newParent == nullptr || newParent->mControl != _CONTROL_NONE)) return false;
    const bool visible = Gui::IsVisible(window);
    GtkWidget* widget = native->mWidget;
    // Keep the client area (and what it holds, pages included) alive while it moves.
    g_object_ref(widget);
    gtk_container_remove(GTK_CONTAINER(gtk_widget_get_parent(widget)), widget);
    if (native->mTop != nullptr) {
        g_signal_handlers_disconnect_matched(native->mTop, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                             ToPointer(window));
        gtk_widget_destroy(native->mTop);
        native->mTop = native->mBox = native->mMenuBar = nullptr;
    }
    native->mParent = parent;
    if (child) {
        gtk_widget_set_size_request(widget, std::max(rect.Width(), 1), std::max(rect.Height(), 1));
        gtk_layout_put(GTK_LAYOUT(newParent->mWidget), widget, rect.mLeft, rect.mTop);
        gtk_widget_set_visible(widget, visible);
    } else {
        MakeTopLevel(window, *native, style, exStyle, parent);
        gtk_widget_set_size_request(widget, -1, -1);
        gtk_box_pack_end(GTK_BOX(native->mBox), widget, TRUE, TRUE, 0);
        gtk_widget_show(widget);
        gtk_window_set_title(GTK_WINDOW(native->mTop), Utf8(Gui::GetWindowText(window)).c_str());
        gtk_window_move(GTK_WINDOW(native->mTop), rect.mLeft, rect.mTop);
        gtk_window_resize(GTK_WINDOW(native->mTop), std::max(rect.Width(), 1), std::max(rect.Height(), 1));
        gtk_widget_set_visible(native->mTop, visible);
    }
    g_object_unref(widget);
    return true;
}

void GtkBackend::Maximize(WindowId window, Native& native, bool maximize) {
    GdkScreen* screen = gtk_widget_get_screen(native.mTop);
    const bool managed =
        gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_WM_STATE_MAXIMIZED_VERT"));
    if (managed) {
        if (maximize)
            gtk_window_maximize(GTK_WINDOW(native.mTop));
        else
            gtk_window_unmaximize(GTK_WINDOW(native.mTop));
        return;
    }
    // Without a window manager the window covers the work area by itself. The new state comes
    // first, so that the window sees its size change in the state it is in.
    if (maximize && !native.mEmulatedMaximize) {
        native.mRestoreRect = Gui::GetWindowRect(window);
        native.mEmulatedMaximize = true;
        Gui::NotifyShowState(window, true, false, true);
        Gui::MoveWindow(window, WorkArea());
    } else if (!maximize && native.mEmulatedMaximize) {
        native.mEmulatedMaximize = false;
        Gui::NotifyShowState(window, true, false, false);
        Gui::MoveWindow(window, native.mRestoreRect);
    }
}

void GtkBackend::Show(WindowId window, int command) {
    Native* native = Find(window);
    if (native == nullptr) return;
    GtkWidget* holder = native->mTop != nullptr ? native->mTop : native->mWidget;
    if (command == SW_HIDE) {
        gtk_widget_hide(holder);
        return;
    }
    if (native->mTop == nullptr) {
        gtk_widget_show(holder);
        return;
    }
    GtkWindow* top = GTK_WINDOW(native->mTop);
    gtk_window_set_focus_on_map(top, command != SW_SHOWNOACTIVATE);
    gtk_widget_show(holder);
    switch (command) {
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE: gtk_window_iconify(top); break;
    case SW_SHOWMAXIMIZED:
        gtk_window_deiconify(top);
        Maximize(window, *native, true);
        break;
    case SW_RESTORE:
        if (Gui::IsMinimized(window))
            gtk_window_deiconify(top);
        else
            Maximize(window, *native, false);
        break;
    case SW_SHOWNORMAL:
        gtk_window_deiconify(top);
        Maximize(window, *native, false);
        break;
    default: break;
    }
}

void GtkBackend::Move(WindowId window, const Rect& rect) {
    Native* native = Find(window);
    if (native == nullptr) return;
    if (native->mTop != nullptr) {
        gtk_window_move(GTK_WINDOW(native->mTop), rect.mLeft, rect.mTop);
        gtk_window_resize(GTK_WINDOW(native->mTop), std::max(rect.Width(), 1), std::max(rect.Height(), 1));
        return;
    }
    gtk_widget_set_size_request(native->mWidget, std::max(rect.Width(), 1), std::max(rect.Height(), 1));
    if (GtkWidget* container = gtk_widget_get_parent(native->mWidget)) {
        gtk_layout_move(GTK_LAYOUT(container), native->mWidget, rect.mLeft, rect.mTop);
    }
}

void GtkBackend::SetZOrder(WindowId window, int placement) {
    Native* native = Find(window);
    if (native == nullptr) return;
    if (native->mTop == nullptr) {
        if (placement == _Z_TOP && gtk_widget_get_realized(native->mWidget))
            gdk_window_raise(gtk_widget_get_window(native->mWidget));
        return;
    }
    if (placement == _Z_TOPMOST || placement == _Z_NOTOPMOST) {
        gtk_window_set_keep_above(GTK_WINDOW(native->mTop), placement == _Z_TOPMOST);
    } else if (gtk_widget_get_realized(native->mTop)) {
        gdk_window_raise(gtk_widget_get_window(native->mTop));
    }
}

Rect GtkBackend::ClientArea(WindowId window, const Rect& windowRect) {
    const Native* native = Find(window);
    Rect client = windowRect;
    if (native != nullptr && native->mMenuBar != nullptr) {
        int height = 0;
        gtk_widget_get_preferred_height(native->mMenuBar, &height, nullptr);
        client.mTop = std::min(client.mTop + height, client.mBottom);
    }
    return client;
}

void GtkBackend::BeginDrag(WindowId window, LResult hitTest, Point screen) {
    Native* native = Find(window);
    if (native == nullptr || native->mTop == nullptr) return;
    GtkWindow* top = GTK_WINDOW(native->mTop);
    if (hitTest == HTCAPTION) {
        gtk_window_begin_move_drag(top, static_cast<gint>(sPressButton), screen.mX, screen.mY, sPressTime);
        return;
    }
    GdkWindowEdge edge;
    switch (hitTest) {
    case HTLEFT: edge = GDK_WINDOW_EDGE_WEST; break;
    case HTRIGHT: edge = GDK_WINDOW_EDGE_EAST; break;
    case HTTOP: edge = GDK_WINDOW_EDGE_NORTH; break;
    case HTBOTTOM: edge = GDK_WINDOW_EDGE_SOUTH; break;
    case HTTOPLEFT: edge = GDK_WINDOW_EDGE_NORTH_WEST; break;
    case HTTOPRIGHT: edge = GDK_WINDOW_EDGE_NORTH_EAST; break;
    case HTBOTTOMLEFT: edge = GDK_WINDOW_EDGE_SOUTH_WEST; break;
    case HTBOTTOMRIGHT: edge = GDK_WINDOW_EDGE_SOUTH_EAST; break;
    default: return;
    }
    gtk_window_begin_resize_drag(top, edge, static_cast<gint>(sPressButton), screen.mX, screen.mY, sPressTime);
}

namespace {

GdkMonitor* PrimaryMonitor() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    return monitor != nullptr ? monitor : gdk_display_get_monitor(display, 0);
}

Rect FromGdk(const GdkRectangle& r) {
    return Rect::FromSize(r.x, r.y, r.width, r.height);
}

} // namespace

Rect GtkBackend::WorkArea() {
    GdkRectangle area = {0, 0, 0, 0};
    if (GdkMonitor* monitor = PrimaryMonitor()) gdk_monitor_get_workarea(monitor, &area);
    return FromGdk(area);
}

Rect GtkBackend::ScreenRect() {
    GdkRectangle area = {0, 0, 0, 0};
    if (GdkMonitor* monitor = PrimaryMonitor()) gdk_monitor_get_geometry(monitor, &area);
    return FromGdk(area);
}

void GtkBackend::Activate(WindowId window) {
    Native* native = Find(window);
    if (native != nullptr && native->mTop != nullptr)
        gtk_window_present_with_time(GTK_WINDOW(native->mTop), GDK_CURRENT_TIME);
}

void GtkBackend::Focus(WindowId window) {
    Native* native = Find(window);
    if (native != nullptr && gtk_widget_get_can_focus(native->mWidget)) gtk_widget_grab_focus(native->mWidget);
}

void GtkBackend::SetText(WindowId window, StringPtr text) {
    Native* native = Find(window);
    if (native == nullptr) return;
    const std::string utf8 = Utf8(text);
    if (native->mTop != nullptr)
        gtk_window_set_title(GTK_WINDOW(native->mTop), utf8.c_str());
    else if (native->mControl == _CONTROL_CHECKBOX)
        gtk_button_set_label(GTK_BUTTON(native->mWidget), utf8.c_str());
}

void GtkBackend::SetIcon(WindowId window, const Image* icon) {
    Native* native = Find(window);
    if (native == nullptr || native->mTop == nullptr) return;
    GdkPixbuf* pixbuf = icon != nullptr ? PixbufOf(*icon) : nullptr;
    gtk_window_set_icon(GTK_WINDOW(native->mTop), pixbuf);
    if (pixbuf != nullptr) g_object_unref(pixbuf);
}

void GtkBackend::Flash(WindowId window) {
    Native* native = Find(window);
    if (native != nullptr && native->mTop != nullptr) gtk_window_set_urgency_hint(GTK_WINDOW(native->mTop), TRUE);
}

void GtkBackend::SetCursor(WindowId window, int cursor) {
    Native* native = Find(window);
    if (native == nullptr || !gtk_widget_get_realized(native->mWidget)) return;
    GdkWindow* gdkWindow = EventWindowOf(native->mWidget);
    GdkCursor* shape =
        gdk_cursor_new_from_name(gdk_window_get_display(gdkWindow), cursor == _CURSOR_HAND ? "pointer" : "default");
    gdk_window_set_cursor(gdkWindow, shape);
    if (shape != nullptr) g_object_unref(shape);
}

bool GtkBackend::UpdateLayered(WindowId window, const ImageSurface& image) {
    Native* native = Find(window);
    if (native == nullptr || native->mControl != _CONTROL_NONE) return false;
    cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.Width(), image.Height());
    cairo_t* cr = cairo_create(copy);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, image.Surface(), 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    if (native->mLayered != nullptr) cairo_surface_destroy(native->mLayered);
    native->mLayered = copy;
    g_object_set_data(G_OBJECT(native->mWidget), "yalmo-layered", copy);
    if (native->mTop != nullptr) {
        GdkScreen* screen = gtk_widget_get_screen(native->mTop);
        GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
        if (gdk_screen_is_composited(screen) && rgba != nullptr) {
            // Per-pixel alpha needs an RGBA visual, which a window only takes before it is realised.
            if (gtk_widget_get_visual(native->mTop) != rgba) {
                const bool visible = gtk_widget_get_visible(native->mTop);
                gtk_widget_hide(native->mTop);
                gtk_widget_unrealize(native->mTop);
                gtk_widget_set_visual(native->mTop, rgba);
                gtk_widget_set_app_paintable(native->mTop, TRUE);
                gtk_widget_set_visible(native->mTop, visible);
            }
            gtk_widget_shape_combine_region(native->mTop, nullptr);
        } else {
            // Without a compositor the alpha channel becomes the window's shape.
            const Rect client = Gui::GetClientRect(window);
            cairo_surface_t* scaled = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(client.Width(), 1),
                                                                 std::max(client.Height(), 1));
            cairo_t* scale = cairo_create(scaled);
            cairo_scale(scale, static_cast<double>(client.Width()) / image.Width(),
                        static_cast<double>(client.Height()) / image.Height());
            cairo_set_source_surface(scale, copy, 0, 0);
            cairo_paint(scale);
            cairo_destroy(scale);
            cairo_region_t* shape = gdk_cairo_region_create_from_surface(scaled);
            gtk_widget_shape_combine_region(native->mTop, shape);
            gtk_widget_input_shape_combine_region(native->mTop, shape);
            cairo_region_destroy(shape);
            cairo_surface_destroy(scaled);
        }
    }
    gtk_widget_queue_draw(native->mWidget);
    return true;
}

bool GtkBackend::SetRegion(WindowId window, const Region* region) {
    Native* native = Find(window);
    if (native == nullptr) return false;
    GtkWidget* holder = native->mTop != nullptr ? native->mTop : native->mWidget;
    cairo_region_t* shape = CopyRegion(region);
    gtk_widget_shape_combine_region(holder, shape);
    gtk_widget_input_shape_combine_region(holder, shape);
    if (shape != nullptr) cairo_region_destroy(shape);
    return true;
}

void GtkBackend::Invalidate(WindowId window) {
    if (Native* native = Find(window)) gtk_widget_queue_draw(native->mWidget);
}

bool GtkBackend::DrawNow(WindowId window, const std::function<void(Canvas&)>& draw) {
    Native* native = Find(window);
    if (native == nullptr || native->mControl != _CONTROL_NONE || !gtk_widget_get_mapped(native->mWidget)) return false;
    GdkWindow* target = EventWindowOf(native->mWidget);
    cairo_region_t* area = gdk_window_get_visible_region(target);
    GdkDrawingContext* context = gdk_window_begin_draw_frame(target, area);
    cairo_region_destroy(area);
    if (context == nullptr) return false;
    {
        Canvas canvas(gdk_drawing_context_get_cairo_context(context));
        draw(canvas);
    }
    gdk_window_end_draw_frame(target, context);
    return true;
}

bool GtkBackend::PutFrame(WindowId window, const ImageSurface& image) {
    Native* native = Find(window);
    if (native == nullptr || native->mControl != _CONTROL_NONE || !gtk_widget_get_mapped(native->mWidget)) return false;
    GdkWindow* target = EventWindowOf(native->mWidget);
    // Only a window of its own, with nothing drawn inside it by child widgets, is all frame.
    if (target == nullptr || !gdk_window_has_native(target) || gdk_window_peek_children(target) != nullptr)
        return false;
    if (GTK_IS_CONTAINER(native->mWidget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(native->mWidget));
        g_list_free(children);
        if (children != nullptr) return false;
    }
    GdkVisual* visual = gdk_window_get_visual(target);
    guint32 red = 0, green = 0, blue = 0;
    gdk_visual_get_red_pixel_details(visual, &red, nullptr, nullptr);
    gdk_visual_get_green_pixel_details(visual, &green, nullptr, nullptr);
    gdk_visual_get_blue_pixel_details(visual, &blue, nullptr, nullptr);
    const int depth = gdk_visual_get_depth(visual);
    if ((depth != 24 && depth != 32) || red != 0xFF0000 || green != 0xFF00 || blue != 0xFF) return false;
    cairo_surface_t* surface = image.Surface();
    cairo_surface_flush(surface);
    const Rect insets = Gui::GetFrameInsets(window);
    const Rect client = Gui::GetClientRect(window);
    const int width = std::min(image.Width(), client.Width()), height = std::min(image.Height(), client.Height());
    if (mFramePut == nullptr) mFramePut = std::make_unique<X11FramePut>(gdk_window_get_display(target));
    return mFramePut->Put(GDK_WINDOW_XID(target), gdk_x11_visual_get_xvisual(visual), depth,
                          cairo_image_surface_get_data(surface), cairo_image_surface_get_stride(surface), width, height,
                          insets.mLeft, insets.mTop);
}

void GtkBackend::SetSizeLimits(WindowId window, Point minimum, Point maximum) {
    Native* native = Find(window);
    if (native == nullptr || native->mTop == nullptr) return;
    GdkGeometry geometry = {};
    int hints = 0;
    if (minimum.mX > 0 || minimum.mY > 0) {
        geometry.min_width = std::max(minimum.mX, 1);
        geometry.min_height = std::max(minimum.mY, 1);
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (maximum.mX > 0 && maximum.mY > 0) {
        geometry.max_width = maximum.mX;
        geometry.max_height = maximum.mY;
        hints |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(GTK_WINDOW(native->mTop), nullptr, &geometry, static_cast<GdkWindowHints>(hints));
}

void GtkBackend::Update(WindowId window) {
    Native* native = Find(window);
    if (native == nullptr || !gtk_widget_get_realized(native->mWidget)) return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_process_updates(EventWindowOf(native->mWidget), TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

void GtkBackend::SetControlFont(WindowId control, StringPtr family, int pixelSize) {
    Native* native = Find(control);
    if (native == nullptr || native->mControl == _CONTROL_NONE) return;
    PangoFontDescription* font = pango_font_description_new();
    const std::string utf8 = Utf8(family);
    if (!utf8.empty()) pango_font_description_set_family(font, utf8.c_str());
    if (pixelSize > 0) pango_font_description_set_absolute_size(font, static_cast<double>(pixelSize) * PANGO_SCALE);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_widget_override_font(native->mWidget, font);
    G_GNUC_END_IGNORE_DEPRECATIONS
    pango_font_description_free(font);
}

bool GtkBackend::GetCheck(WindowId control) {
    Native* native = Find(control);
    return native != nullptr && native->mControl == _CONTROL_CHECKBOX &&
           gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(native->mWidget));
}

void GtkBackend::SetCheck(WindowId control, bool checked) {
    Native* native = Find(control);
    if (native == nullptr || native->mControl != _CONTROL_CHECKBOX) return;
    sQuiet = true;
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(native->mWidget), checked);
    sQuiet = false;
}

void GtkBackend::ComboReset(WindowId control) {
    Native* native = Find(control);
    if (native == nullptr || native->mControl != _CONTROL_COMBOBOX) return;
    sQuiet = true;
    gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(native->mWidget));
    sQuiet = false;
}

int GtkBackend::ComboAdd(WindowId control, StringPtr text) {
    Native* native = Find(control);
    if (native == nullptr || native->mControl != _CONTROL_COMBOBOX) return -1;
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(native->mWidget), Utf8(text).c_str());
    return ComboCount(control) - 1;
}

int GtkBackend::ComboCount(WindowId control) {
    Native* native = Find(control);
    if (native == nullptr || native->mControl != _CONTROL_COMBOBOX) return 0;
    return gtk_tree_model_iter_n_children(gtk_combo_box_get_model(GTK_COMBO_BOX(native->mWidget)), nullptr);
}

bool GtkBackend::ComboSelect(WindowId control, int index) {
    Native* native = Find(control);
    if (native == nullptr || native->mControl != _CONTROL_COMBOBOX) return false;
    sQuiet = true;
    gtk_combo_box_set_active(GTK_COMBO_BOX(native->mWidget), index);
    sQuiet = false;
    return true;
}

int GtkBackend::ComboSelection(WindowId control) {
    Native* native = Find(control);
    if (native == nullptr || native->mControl != _CONTROL_COMBOBOX) return -1;
    return gtk_combo_box_get_active(GTK_COMBO_BOX(native->mWidget));
}

_dword GtkBackend::GetHotKey(WindowId control) {
    Native* native = Find(control);
    return native != nullptr && native->mControl == _CONTROL_HOTKEY ? native->mHotKeyValue : 0;
}

void GtkBackend::SetHotKey(WindowId control, _dword value) {
    Native* native = Find(control);
    if (native == nullptr || native->mControl != _CONTROL_HOTKEY) return;
    native->mHotKeyValue = value & 0xFFFF;
    gtk_entry_set_text(GTK_ENTRY(native->mWidget), Utf8(VirtualKeys::HotKeyText(native->mHotKeyValue)).c_str());
}

bool GtkBackend::SetMenuBar(WindowId window, const Array<MenuItem>& items) {
    Native* native = Find(window);
    if (native == nullptr || native->mTop == nullptr) return false;
    if (native->mMenuBar != nullptr) {
        gtk_widget_destroy(native->mMenuBar);
        native->mMenuBar = nullptr;
    }
    if (items.IsEmpty()) return true;
    // The items have no menus of their own: a row of flat buttons in the menu bar's style runs
    // each on a single click.
    native->mMenuBar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_style_context_add_class(gtk_widget_get_style_context(native->mMenuBar), GTK_STYLE_CLASS_MENUBAR);
    for (const MenuItem& item : items) {
        GtkWidget* entry = nullptr;
        GdkPixbuf* bitmap = item.mImage ? PixbufOf(*item.mImage) : nullptr;
        if (bitmap != nullptr) {
            // A bitmap item: the image alone, at its own size; the theme's hover and press
            // highlights of the flat button are its states.
            entry = gtk_button_new();
            gtk_container_add(GTK_CONTAINER(entry), gtk_image_new_from_pixbuf(bitmap));
            if (!item.mText.IsEmpty()) gtk_widget_set_tooltip_text(entry, Utf8(item.mText).c_str());
            g_object_unref(bitmap);
        } else {
            // Plain text: no mnemonics, no markup.
            entry = gtk_button_new_with_label(Utf8(item.mText).c_str());
        }
        gtk_button_set_relief(GTK_BUTTON(entry), GTK_RELIEF_NONE);
        gtk_widget_set_can_focus(entry, FALSE);
        g_object_set_data(G_OBJECT(entry), "yalmo-menu-id", GINT_TO_POINTER(item.mId));
        g_signal_connect(entry, "clicked", G_CALLBACK(OnMenuClicked), ToPointer(window));
        if (item.mRightJustified)
            gtk_box_pack_end(GTK_BOX(native->mMenuBar), entry, FALSE, FALSE, 0);
        else
            gtk_box_pack_start(GTK_BOX(native->mMenuBar), entry, FALSE, FALSE, 0);
    }
    gtk_box_pack_start(GTK_BOX(native->mBox), native->mMenuBar, FALSE, FALSE, 0);
    gtk_widget_show_all(native->mMenuBar);
    return true;
}

bool GtkBackend::TrayAdd(WindowId window, _dword callbackMessage, const Image* icon, StringPtr tip) {
    Native* native = Find(window);
    if (native == nullptr) return false;
    TrayRemove(window);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GdkPixbuf* pixbuf = icon != nullptr ? PixbufOf(*icon) : nullptr;
    native->mTray = pixbuf != nullptr ? gtk_status_icon_new_from_pixbuf(pixbuf)
                                      : gtk_status_icon_new_from_icon_name("application-x-executable");
    if (pixbuf != nullptr) g_object_unref(pixbuf);
    gtk_status_icon_set_tooltip_text(native->mTray, Utf8(tip).c_str());
    gtk_status_icon_set_visible(native->mTray, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_set_data(G_OBJECT(native->mTray), "yalmo-tray-message", GUINT_TO_POINTER(callbackMessage));
    g_signal_connect(native->mTray, "activate", G_CALLBACK(OnTrayActivate), ToPointer(window));
    g_signal_connect(native->mTray, "popup-menu", G_CALLBACK(OnTrayPopup), ToPointer(window));
    return true;
}

bool GtkBackend::TrayRemove(WindowId window) {
    Native* native = Find(window);
    if (native == nullptr || native->mTray == nullptr) return false;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_visible(native->mTray, FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(native->mTray);
    native->mTray = nullptr;
    return true;
}

void GtkBackend::GrabHotKey(const GlobalHotKey& key, bool grab) {
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    const Window root = DefaultRootWindow(display);
    // The key counts with and without Caps Lock and Num Lock.
    for (unsigned locks : {0u, static_cast<unsigned>(LockMask), static_cast<unsigned>(Mod2Mask),
                           static_cast<unsigned>(LockMask | Mod2Mask)}) {
        if (grab)
            XGrabKey(display, key.mKeycode, key.mXModifiers | locks, root, False, GrabModeAsync, GrabModeAsync);
        else
            XUngrabKey(display, key.mKeycode, key.mXModifiers | locks, root);
    }
}

bool GtkBackend::RegisterHotKey(WindowId window, int id, _dword modifiers, _dword virtualKey) {
    if (Find(window) == nullptr) return false;
    for (const GlobalHotKey& key : mHotKeys) {
        if (key.mWindow == window && key.mId == id) return false;
    }
    const unsigned keysym = VirtualKeys::ToKeysym(virtualKey);
    GdkDisplay* gdkDisplay = gdk_display_get_default();
    Display* display = GDK_DISPLAY_XDISPLAY(gdkDisplay);
    const int keycode = keysym != 0 ? XKeysymToKeycode(display, keysym) : 0;
    // Without a real key (0, or a key this keyboard lacks) nothing is grabbed: grabbing keycode 0
    // would take every key with these modifiers.
    if (keycode == 0) return false;
    GlobalHotKey key = {window, id, modifiers, virtualKey, keycode, 0};
    if (modifiers & MOD_SHIFT) key.mXModifiers |= ShiftMask;
    if (modifiers & MOD_CONTROL) key.mXModifiers |= ControlMask;
    if (modifiers & MOD_ALT) key.mXModifiers |= Mod1Mask;
    gdk_x11_display_error_trap_push(gdkDisplay);
    GrabHotKey(key, true);
    XSync(display, False);
    if (gdk_x11_display_error_trap_pop(gdkDisplay) != 0) {
        gdk_x11_display_error_trap_push(gdkDisplay);
        GrabHotKey(key, false);
        XSync(display, False);
        gdk_x11_display_error_trap_pop_ignored(gdkDisplay);
        return false;
    }
    if (!mFilterInstalled) {
        gdk_window_add_filter(gdk_get_default_root_window(), HotKeyFilter, &mHotKeys);
        mFilterInstalled = true;
    }
    // Under Wayland the X grab only sees keys while an X11 window has the focus; the desktop portal,
    // where there is one, takes the key for the whole desktop.
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland != nullptr && *wayland != '\0') {
        if (!mPortalShortcuts) {
            mPortalShortcuts = std::make_unique<PortalShortcuts>([this](int portalId) {
                for (const GlobalHotKey& bound : mHotKeys) {
                    if (bound.mPortalId != portalId) continue;
                    Gui::PostMessage(
                        bound.mWindow, WM_HOTKEY, static_cast<WParam>(bound.mId),
                        MakeLParam(static_cast<int>(bound.mModifiers), static_cast<int>(bound.mVirtualKey)));
                }
            });
        }
        key.mPortalId = ++mLastPortalId;
        const std::string description = std::string(g_get_application_name()) + " hot key " + std::to_string(id);
        mPortalShortcuts->Bind(key.mPortalId, PortalShortcuts::TriggerText(modifiers, gdk_keyval_name(keysym)),
                               description, [this](int portalId, bool bound) {
                                   if (!bound) return;
                                   for (GlobalHotKey& held : mHotKeys) {
                                       if (held.mPortalId != portalId || !held.mGrabbed) continue;
                                       UngrabTrapped(held);
                                   }
                               });
    }
    mHotKeys.push_back(key);
    return true;
}

void GtkBackend::UngrabTrapped(GlobalHotKey& key) {
    GdkDisplay* gdkDisplay = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdkDisplay);
    GrabHotKey(key, false);
    XSync(GDK_DISPLAY_XDISPLAY(gdkDisplay), False);
    gdk_x11_display_error_trap_pop_ignored(gdkDisplay);
    key.mGrabbed = false;
}

bool GtkBackend::UnregisterHotKey(WindowId window, int id) {
    for (auto it = mHotKeys.begin(); it != mHotKeys.end(); ++it) {
        if (it->mWindow == window && it->mId == id) {
            if (it->mGrabbed) UngrabTrapped(*it);
            if (it->mPortalId != 0) mPortalShortcuts->Unbind(it->mPortalId);
            mHotKeys.erase(it);
            return true;
        }
    }
    return false;
}

namespace {

struct BoxState {
    bool mDone = false;
    bool mDestroyed = false;
    int mResponse = GTK_RESPONSE_NONE;
};

} // namespace

int GtkBackend::MessageBox(WindowId owner, StringPtr text, StringPtr caption, _dword type) {
    const _dword buttons = type & 0xF;
    const _dword icon = type & 0xF0;
    GtkMessageType kind = GTK_MESSAGE_OTHER;
    if (icon == MB_ICONERROR)
        kind = GTK_MESSAGE_ERROR;
    else if (icon == MB_ICONQUESTION)
        kind = GTK_MESSAGE_QUESTION;
    else if (icon == MB_ICONWARNING)
        kind = GTK_MESSAGE_WARNING;
    else if (icon == MB_ICONINFORMATION)
        kind = GTK_MESSAGE_INFO;
    const GtkButtonsType set = buttons == MB_YESNO      ? GTK_BUTTONS_YES_NO
                               : buttons == MB_OKCANCEL ? GTK_BUTTONS_OK_CANCEL
                                                        : GTK_BUTTONS_OK;
    // The text is an argument of a fixed format: never markup, never a format itself.
    GtkWidget* dialog =
        gtk_message_dialog_new(TopLevel(Gui::GetRoot(owner)), GTK_DIALOG_MODAL, kind, set, "%s", Utf8(text).c_str());
    if (dialog == nullptr) return 0;
    gtk_window_set_title(GTK_WINDOW(dialog), Utf8(caption).c_str());
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), buttons == MB_YESNO ? GTK_RESPONSE_YES : GTK_RESPONSE_OK);
    BoxState state;
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, gint response, gpointer data) {
                         auto* s = static_cast<BoxState*>(data);
                         s->mResponse = response;
                         s->mDone = true;
                     }),
                     &state);
    g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* s = static_cast<BoxState*>(data);
                         s->mDestroyed = true;
                         s->mDone = true;
                     }),
                     &state);
    g_signal_connect(dialog, "map-event", G_CALLBACK(OnMapped), nullptr);
    gtk_window_present(GTK_WINDOW(dialog));
    // The nested loop keeps serving posted messages; a quit taken meanwhile is posted again after.
    bool quit = false;
    WParam quitCode = 0;
    while (!state.mDone) {
        Message message;
        while (!state.mDone && Gui::PeekMessage(message)) {
            if (message.mMessage == WM_QUIT) {
                quit = true;
                quitCode = message.mWParam;
                continue;
            }
            Gui::TranslateMessage(message);
            Gui::DispatchMessage(message);
        }
        if (!state.mDone) Gui::Wait(1000);
    }
    if (!state.mDestroyed) {
        g_signal_handlers_disconnect_matched(dialog, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &state);
        gtk_widget_destroy(dialog);
    }
    if (quit) Gui::PostQuit(static_cast<int>(quitCode));
    switch (state.mResponse) {
    case GTK_RESPONSE_YES: return IDYES;
    case GTK_RESPONSE_NO: return IDNO;
    case GTK_RESPONSE_OK: return IDOK;
    case GTK_RESPONSE_CANCEL: return IDCANCEL;
    case GTK_RESPONSE_DELETE_EVENT: return buttons == MB_YESNO ? IDNO : buttons == MB_OKCANCEL ? IDCANCEL : IDOK;
    default: return 0;
    }
}

} // namespace Yalmo
