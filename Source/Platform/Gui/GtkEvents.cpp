// Native events of the backend's windows turned into the windowing layer's messages.
#include "Platform/Gui/Canvas.h"
#include "Platform/Gui/GtkNative.h"
#include "Platform/Gui/VirtualKeys.h"

namespace Yalmo {

using namespace GtkNative;

namespace {

// Pressed button and time of the last press, for drags started from its message.
guint sPressButton = 1;
guint32 sPressTime = GDK_CURRENT_TIME;

// GDK counts the middle button as 2 and the right one as 3, so the masks do not pair up in number
// order.
WParam MouseKeys(guint state) {
    WParam keys = 0;
    if (state & GDK_BUTTON1_MASK) keys |= MK_LBUTTON;
    if (state & GDK_BUTTON3_MASK) keys |= MK_RBUTTON;
    if (state & GDK_BUTTON2_MASK) keys |= MK_MBUTTON;
    if (state & GDK_SHIFT_MASK) keys |= MK_SHIFT;
    if (state & GDK_CONTROL_MASK) keys |= MK_CONTROL;
    return keys;
}

// Queues the input with the time of its native event. Questions whose answer is needed on the
// spot, such as HitTest, go through SendMessage instead.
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
    // Fractions are cut off before the insets are taken away: x 50.7 with a left inset of 4 gives
    // 46. Points on the frame's left or top part come out negative.
    const Rect insets = Gui::GetFrameInsets(window);
    return {static_cast<int>(x) - insets.mLeft, static_cast<int>(y) - insets.mTop};
}

// Sent rather than posted, because the answer decides which message the event becomes.
LResult HitTest(WindowId window, int screenX, int screenY) {
    return Gui::SendMessage(window, WM_NCHITTEST, 0, MakeLParam(screenX, screenY));
}

// Paints the client area, either from the image UpdateLayered left on the widget or by having the
// window paint itself through a canvas.
gboolean OnDraw(GtkWidget* widget, cairo_t* cr, gpointer data) {
    const WindowId window = FromPointer(data);
    // A layout has more than one GDK window and the signal can come for each of them. Only the bin
    // window holds the content.
    if (!gtk_cairo_should_draw_window(cr, gtk_layout_get_bin_window(GTK_LAYOUT(widget)))) return FALSE;
    GtkBackend* self = Self();
    if (self == nullptr) return FALSE;
    const Rect client = Gui::GetClientRect(window);
    // A layered image takes the place of the window's own painting, so PaintWith is not called.
    if (cairo_surface_t* layered =
            static_cast<cairo_surface_t*>(g_object_get_data(G_OBJECT(widget), "yalmo-layered"))) {
        cairo_save(cr);
        // SOURCE overwrites what is there, alpha included, so clear parts of the image stay clear
        // on screen.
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
    // FALSE lets GTK go on and draw the child widgets on top.
    return FALSE;
}

// Gives 0 where no message is sent: other buttons, the middle button on the frame, and a right
// release or double click there.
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

// Serves presses and releases alike. The hit test picks the message family: client messages carry
// client coordinates and key flags, frame messages carry the hit code and screen coordinates.
gboolean OnButton(GtkWidget* widget, GdkEventButton* event, gpointer data) {
    const WindowId window = FromPointer(data);
    // Events from the windows of child widgets also travel up to here and are left alone. A triple
    // click is dropped, as it has no message of its own.
    if (event->window != EventWindowOf(widget) || event->type == GDK_3BUTTON_PRESS) return FALSE;
    const int screenX = static_cast<int>(event->x_root), screenY = static_cast<int>(event->y_root);
    if (event->type != GDK_BUTTON_RELEASE) {
        // Stored before the message is posted, so that a drag started from its handler finds this
        // press through LastPress.
        sPressButton = event->button;
        sPressTime = event->time;
    }
    const LResult hit = HitTest(window, screenX, screenY);
    // A child window counts as all client, whatever its hit test says.
    const bool client = hit == HTCLIENT || (Gui::GetStyle(window) & WS_CHILD) != 0;
    const _dword message = ButtonMessage(event->button, event->type, client);
    if (message == 0) return TRUE;
    if (client) {
        const Point at = ClientPoint(window, event->x, event->y);
        Post(window, message, MouseKeys(event->state), MakeLParam(at.mX, at.mY), event->time);
    } else {
        Post(window, message, static_cast<WParam>(hit), MakeLParam(screenX, screenY), event->time);
    }
    // Only a single press in the client area moves the focus; releases, double clicks and presses
    // on the frame do not.
    if (event->type == GDK_BUTTON_PRESS && client && gtk_widget_get_can_focus(widget)) gtk_widget_grab_focus(widget);
    return TRUE;
}

// Asks for the hit code, lets the window choose its cursor, posts a frame leave if one is due and
// then the move itself.
gboolean OnMotion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
    const WindowId window = FromPointer(data);
    GtkBackend* self = Self();
    if (event->window != EventWindowOf(widget) || self == nullptr) return FALSE;
    const int screenX = static_cast<int>(event->x_root), screenY = static_cast<int>(event->y_root);
    LResult hit = HitTest(window, screenX, screenY);
    // The same rule as in OnButton, so moves and presses on a child window agree.
    if ((Gui::GetStyle(window) & WS_CHILD) != 0) hit = HTCLIENT;
    // Without an answer to WM_SETCURSOR the arrow comes back, as the class cursor would.
    if (Gui::SendMessage(window, WM_SETCURSOR, window, MakeLParam(static_cast<int>(hit), WM_MOUSEMOVE)) == 0) {
        self->SetCursor(window, _CURSOR_ARROW);
    }
    GtkWidget* client = self->ClientWidget(window);
    if (client == nullptr) return TRUE;
    // The hit code of the previous move, kept on the client widget and shared with OnLeave.
    if (auto* last = static_cast<LResult*>(g_object_get_data(G_OBJECT(client), "yalmo-last-hit"))) {
        // Frame and client area share one GDK window, so GDK reports no crossing between them. The
        // change of hit code stands in for it, and the leave is queued ahead of the move.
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
    // INFERIOR means the pointer went into a child window and so is still inside this one.
    if (event->window != EventWindowOf(widget) || event->detail == GDK_NOTIFY_INFERIOR) return FALSE;
    LResult* last = static_cast<LResult*>(g_object_get_data(G_OBJECT(widget), "yalmo-last-hit"));
    // The last hit code tells which part the pointer was over, and so which leave message is due.
    const bool nonClient = last != nullptr && *last != HTCLIENT;
    Post(window, nonClient ? WM_NCMOUSELEAVE : WM_MOUSELEAVE, 0, 0, event->time);
    // Without this reset, the next move into the client area would post a second frame leave.
    if (last != nullptr) *last = HTCLIENT;
    return FALSE;
}

gboolean OnScroll(GtkWidget* widget, GdkEventScroll* event, gpointer data) {
    const WindowId window = FromPointer(data);
    if (event->window != EventWindowOf(widget)) return FALSE;
    // One wheel step is 120, positive away from the user. Smooth scrolling counts downwards, so
    // its sign is turned: delta_y 0.5 gives -60. Sideways steps, and smooth ones too small to
    // reach 1, stay 0 and are passed on.
    int delta = 0;
    if (event->direction == GDK_SCROLL_UP)
        delta = 120;
    else if (event->direction == GDK_SCROLL_DOWN)
        delta = -120;
    else if (event->direction == GDK_SCROLL_SMOOTH)
        delta = static_cast<int>(-event->delta_y * 120);
    if (delta == 0) return FALSE;
    // The delta goes into the high word as 16 bits, so -120 is stored as 0xFF88, with the key
    // flags in the low word. The position is in screen coordinates, unlike that of the other
    // client mouse messages.
    Post(window, WM_MOUSEWHEEL, (MouseKeys(event->state) & 0xFFFF) | (static_cast<WParam>(delta & 0xFFFF) << 16),
         MakeLParam(static_cast<int>(event->x_root), static_cast<int>(event->y_root)), event->time);
    return TRUE;
}

// Connected to the top-level window, so it sees the keys before GTK hands them to the focused
// widget.
gboolean OnKey(GtkWidget*, GdkEventKey* event, gpointer data) {
    const WindowId top = FromPointer(data);
    const _dword key = VirtualKeys::FromKeysym(event->keyval);
    if (key == 0) return FALSE;
    WindowId target = Gui::GetFocus();
    // With no focus, or a focus that lies in another top-level window, the key goes to this window
    // itself.
    if (target == 0 || Gui::GetRoot(target) != top) target = top;
    const bool press = event->type == GDK_KEY_PRESS;
    const bool alt = (event->state & GDK_MOD1_MASK) != 0;
    const _dword message = press ? (alt ? WM_SYSKEYDOWN : WM_KEYDOWN) : (alt ? WM_SYSKEYUP : WM_KEYUP);
    // Bit 0 is a repeat count of 1, bits 16 to 23 hold the hardware key code, bit 29 is Alt, and
    // bits 30 and 31 mark a release. Releasing key code 38 without Alt gives 0xC0260001.
    _dword flags = 1 | (static_cast<_dword>(event->hardware_keycode & 0xFF) << 16);
    if (alt) flags |= 1u << 29;
    if (!press) flags |= 3u << 30;
    Message input;
    input.mWindow = target;
    input.mMessage = message;
    input.mWParam = key;
    // Going through a signed 32-bit value makes a release negative even where LParam is wider, so
    // handlers can test the sign.
    input.mLParam = static_cast<LParam>(static_cast<std::int32_t>(flags));
    input.mTime = event->time;
    // Only presses without Ctrl and Alt carry a character. Shift needs no care because the key
    // value already includes it, and keys without a character give 0.
    if (press && (event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) == 0)
        input.mChar = gdk_keyval_to_unicode(event->keyval);
    Gui::PostInput(input);
    // The focused widget (a control, a page) still gets the key.
    return FALSE;
}

gboolean OnConfigure(GtkWidget* top, GdkEventConfigure* event, gpointer data) {
    int x = event->x, y = event->y;
    // The event's position may leave out the window manager's frame, so the frame's corner on the
    // screen is used where there is a window. The size stays that of the content.
    if (GdkWindow* gdkWindow = gtk_widget_get_window(top)) gdk_window_get_root_origin(gdkWindow, &x, &y);
    Gui::NotifyMoved(FromPointer(data), Rect::FromSize(x, y, event->width, event->height));
    // What follows a top-level window (a docked pop-up) hears that it moved or was resized.
    Gui::SendMessage(FromPointer(data), WM_WINDOWPOSCHANGED, 0, 0);
    // TRUE would keep GTK's own handler from seeing the new size.
    return FALSE;
}

gboolean OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    const WindowId window = FromPointer(data);
    if ((event->changed_mask & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_MAXIMIZED)) == 0) return FALSE;
    const bool minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    const bool maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    // Has to be read before NotifyShowState reports the new state, as it compares the old state
    // with the new one.
    const bool restored = !minimized && Gui::IsMinimized(window);
    // A maximised window that is minimised still counts as maximised, even if the window manager
    // drops that flag meanwhile.
    Gui::NotifyShowState(window, Gui::IsVisible(window), minimized,
                         maximized || (minimized && Gui::IsMaximized(window)));
    // The player brought a minimised window back (its restore command on Windows).
    if (restored) Gui::SendMessage(window, WM_SYSCOMMAND, SC_RESTORE, 0);
    return FALSE;
}

// Serves both focus signals and tells them apart by event->in. Gaining the focus also ends a call
// for the user's attention.
gboolean OnFocusChange(GtkWidget* top, GdkEventFocus* event, gpointer data) {
    if (event->in) gtk_window_set_urgency_hint(GTK_WINDOW(top), FALSE);
    Gui::NotifyActivated(FromPointer(data), event->in != 0);
    return FALSE;
}

// A press into a window that is not the active one asks it how to take the activation before the
// press reaches any widget inside, pages included (the capture phase sees it first).
void OnPressToActivate(GtkGestureMultiPress* gesture, int, double, double, gpointer data) {
    GtkWidget* top = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture));
    // An active window has no activation to ask about.
    if (gtk_window_is_active(GTK_WINDOW(top))) return;
    const guint button = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture));
    // Buttons other than the middle and right ones are reported as the left one.
    const _dword message = button == 3 ? WM_RBUTTONDOWN : button == 2 ? WM_MBUTTONDOWN : WM_LBUTTONDOWN;
    const WindowId window = FromPointer(data);
    Gui::SendMessage(window, WM_MOUSEACTIVATE, window,
                     MakeLParam(static_cast<int>(HTCLIENT), static_cast<int>(message)));
}

// The window manager functions and decorations chosen for a captioned window.
gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
    Gui::SendMessage(FromPointer(data), WM_CLOSE, 0, 0);
    // TRUE stops GTK from destroying the window itself, so whether it closes is left to the
    // handling of WM_CLOSE.
    return TRUE;
}

} // namespace

// Null until the widget is realised. The mouse handlers compare an event's window with this one to
// tell their own events from those of children.
GdkWindow* GtkNative::EventWindowOf(GtkWidget* widget) {
    return GTK_IS_LAYOUT(widget) ? gtk_layout_get_bin_window(GTK_LAYOUT(widget)) : gtk_widget_get_window(widget);
}

gboolean GtkNative::OnMapped(GtkWidget* top, GdkEvent*, gpointer) {
    // Windows set not to take the focus when they appear are left as they are.
    if (gtk_window_get_focus_on_map(GTK_WINDOW(top))) gtk_window_present_with_time(GTK_WINDOW(top), GDK_CURRENT_TIME);
    return FALSE;
}

// Before any press this gives button 1 and GDK_CURRENT_TIME. Reading does not clear the values.
void GtkNative::LastPress(guint& button, guint32& time) {
    button = sPressButton;
    time = sPressTime;
}

// The widget must be a GtkLayout, because OnDraw casts it to one. The handlers get the window's id
// as their data and not a pointer to its native parts.
void GtkNative::ConnectClientEvents(GtkWidget* layout, WindowId window) {
    const gpointer data = ToPointer(window);
    // GDK delivers only the kinds of event a widget has asked for, so a new handler here may need
    // its mask added too.
    gtk_widget_add_events(layout, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                      GDK_LEAVE_NOTIFY_MASK | GDK_SCROLL_MASK);
    g_signal_connect(layout, "draw", G_CALLBACK(OnDraw), data);
    g_signal_connect(layout, "button-press-event", G_CALLBACK(OnButton), data);
    g_signal_connect(layout, "button-release-event", G_CALLBACK(OnButton), data);
    g_signal_connect(layout, "motion-notify-event", G_CALLBACK(OnMotion), data);
    g_signal_connect(layout, "leave-notify-event", G_CALLBACK(OnLeave), data);
    g_signal_connect(layout, "scroll-event", G_CALLBACK(OnScroll), data);
}

void GtkNative::ConnectTopLevelEvents(GtkWidget* top, WindowId window) {
    const gpointer data = ToPointer(window);
    gtk_widget_add_events(top, GDK_STRUCTURE_MASK | GDK_FOCUS_CHANGE_MASK | GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK);
    g_signal_connect(top, "configure-event", G_CALLBACK(OnConfigure), data);
    g_signal_connect(top, "window-state-event", G_CALLBACK(OnWindowState), data);
    g_signal_connect(top, "focus-in-event", G_CALLBACK(OnFocusChange), data);
    g_signal_connect(top, "focus-out-event", G_CALLBACK(OnFocusChange), data);
    g_signal_connect(top, "delete-event", G_CALLBACK(OnDelete), data);
    // OnMapped works from the widget alone and needs no window id.
    g_signal_connect(top, "map-event", G_CALLBACK(OnMapped), nullptr);
    g_signal_connect(top, "key-press-event", G_CALLBACK(OnKey), data);
    g_signal_connect(top, "key-release-event", G_CALLBACK(OnKey), data);
    // Watches presses without claiming them, so they still reach their widgets; the window owns it.
    GtkGesture* press = gtk_gesture_multi_press_new(top);
    // Button 0 stands for any button; by default the gesture would watch only the first.
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(press), 0);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(press), GTK_PHASE_CAPTURE);
    g_signal_connect(press, "pressed", G_CALLBACK(OnPressToActivate), data);
    // The gesture is not owned by its widget in GTK 3, so this entry holds the reference and drops
    // it when the window goes.
    g_object_set_data_full(G_OBJECT(top), "yalmo-press-to-activate", press, g_object_unref);
}

} // namespace Yalmo
