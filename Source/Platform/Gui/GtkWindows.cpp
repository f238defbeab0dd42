/*
 * Carries out window requests with GTK 3 on X11. A window is a Native record in mWindows whose
 * mWidget is its client area or control; a top-level window also has mTop, the GtkWindow, and
 * mBox, the box inside it, while a child's widget sits directly in its parent's GtkLayout. The
 * methods look the record up first and branch on whether mTop is null, so that pointer must be
 * right at all times. CreateNative adds the record and DestroyNative removes it; Reparent keeps
 * the record and its client widget and changes only what surrounds them.
 */
#include "Platform/Gui/GtkBackend.h"

#include "Platform/Gui/GtkNative.h"
#include "Platform/Gui/PortalShortcuts.h"

#include <gdk/gdkx.h>

#include <algorithm>

namespace Yalmo {

using namespace GtkNative;

namespace {

// The window manager functions and decorations chosen for a captioned window.
void OnFramedRealize(GtkWidget* top, gpointer) {
    // The hints go to the GdkWindow, which exists only once the widget is realized; that is why
    // they wait as object data until this handler runs.
    GdkWindow* window = gtk_widget_get_window(top);
    if (window == nullptr) return;
    gdk_window_set_functions(
        window, static_cast<GdkWMFunction>(GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(top), "yalmo-wm-functions"))));
    gdk_window_set_decorations(window, static_cast<GdkWMDecoration>(
                                           GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(top), "yalmo-wm-decorations"))));
}

} // namespace

// Builds the GtkWindow and its empty box, fills in mTop and mBox, and leaves packing the client
// widget, the title and the position to the caller. CreateNative and Reparent share it, so it must
// not assume a newly made client widget.
void GtkBackend::MakeTopLevel(WindowId window, Native& native, _dword style, _dword exStyle, WindowId owner) {
    GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    native.mTop = top;
    // WS_CAPTION combines two style bits in Win32, one of them WS_BORDER, so the whole mask is
    // compared. A window with WS_BORDER alone is not captioned and gets no decorations.
    const bool captioned = (style & WS_CAPTION) == WS_CAPTION;
    gtk_window_set_decorated(GTK_WINDOW(top), captioned);
    if (captioned) {
        // The window manager frames a captioned window: the user sizes it only when it has a
        // sizing frame, and its title bar offers the boxes the style asks for. Closing stays
        // possible in any case.
        const bool sizable = (style & WS_THICKFRAME) != 0;
        gtk_window_set_resizable(GTK_WINDOW(top), sizable);
        // For example, a caption with WS_SYSMENU and WS_MINIMIZEBOX but no sizing frame ends with
        // the functions move, close and minimize, and the decorations border, title, menu and
        // minimize.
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
        // The flags are stored as integers in pointer form, so there is nothing to allocate or to
        // free with the window.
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
    // The owner may be a child window, but GTK's transient relation links GtkWindows only, so the
    // owner's root is used.
    if (GtkWindow* ownerTop = TopLevel(Gui::GetRoot(owner))) gtk_window_set_transient_for(GTK_WINDOW(top), ownerTop);
    GdkScreen* screen = gtk_widget_get_screen(top);
    // An alpha channel needs both a compositor and an RGBA visual; otherwise the window keeps its
    // default visual. The visual has to be chosen before the widget is realized, and app-paintable
    // keeps GTK from drawing the theme's background over the transparency.
    if ((exStyle & WS_EX_LAYERED) && gdk_screen_is_composited(screen) &&
        gdk_screen_get_rgba_visual(screen) != nullptr) {
        gtk_widget_set_visual(top, gdk_screen_get_rgba_visual(screen));
        gtk_widget_set_app_paintable(top, TRUE);
    }
    // Callers pack the client area from the end of this box, which leaves the top for a menu bar.
    native.mBox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(top), native.mBox);
    gtk_widget_show(native.mBox);
    ConnectTopLevelEvents(top, window);
}

// The record enters mWindows only in the last step, so Find does not know the window while its
// widgets are built, and a false return leaves no record behind.
bool GtkBackend::CreateNative(WindowId window, const WindowDesc& desc) {
    auto native = std::make_unique<Native>();
    native->mParent = desc.mParent;
    native->mControl = desc.mControl;
    native->mControlId = desc.mControlId;
    const bool child = (desc.mStyle & WS_CHILD) != 0;
    Native* parent = Find(desc.mParent);
    // Children are placed with gtk_layout_put, so the parent must be a plain window, whose widget
    // is a GtkLayout; a control can not hold any.
    if (child && (parent == nullptr || parent->mControl != _CONTROL_NONE)) return false;
    const std::string text = Utf8(desc.mText);
    GtkWidget* widget = desc.mControl != _CONTROL_NONE ? NewControl(desc.mControl, text, window) : nullptr;
    // Plain windows come here, and so does a control for which NewControl gave no widget; both get
    // a layout that can take the focus and reports client events.
    if (widget == nullptr) {
        widget = gtk_layout_new(nullptr, nullptr);
        // No scrolling area beyond the allocation: the client area's window is exactly its size.
        gtk_layout_set_size(GTK_LAYOUT(widget), 1, 1);
        gtk_widget_set_can_focus(widget, TRUE);
        ConnectClientEvents(widget, window);
    }
    native->mWidget = widget;
    g_object_set_data(G_OBJECT(widget), "yalmo-control-id", GINT_TO_POINTER(desc.mControlId));
    // The widget points into the Native object. This stays valid when the unique_ptr moves into
    // mWindows, as the object itself does not move; DestroyNative clears the pointer before the
    // record goes.
    g_object_set_data(G_OBJECT(widget), "yalmo-last-hit", &native->mLastHit);
    const Rect& r = desc.mRect;
    if (child) {
        // GtkLayout gives a child the size it requests, so the request serves as the child's size.
        // It is at least 1 by 1: a rectangle of 0 by 20 becomes 1 by 20.
        gtk_widget_set_size_request(widget, std::max(r.Width(), 1), std::max(r.Height(), 1));
        gtk_layout_put(GTK_LAYOUT(parent->mWidget), widget, r.mLeft, r.mTop);
    } else {
        MakeTopLevel(window, *native, desc.mStyle, desc.mExStyle, desc.mParent);
        gtk_box_pack_end(GTK_BOX(native->mBox), widget, TRUE, TRUE, 0);
        gtk_widget_show(widget);
        gtk_window_set_title(GTK_WINDOW(native->mTop), text.c_str());
        gtk_window_move(GTK_WINDOW(native->mTop), r.mLeft, r.mTop);
        // The default size counts for the first showing and the resize for the current size. GTK
        // refuses a width or height of 0, hence the lower bound of 1.
        gtk_window_set_default_size(GTK_WINDOW(native->mTop), std::max(r.Width(), 1), std::max(r.Height(), 1));
        gtk_window_resize(GTK_WINDOW(native->mTop), std::max(r.Width(), 1), std::max(r.Height(), 1));
    }
    mWindows[window] = std::move(native);
    return true;
}

// Takes down everything tied to the window, from the outside in: hot keys, tray icon, layered
// surface, signal handlers, widgets and at last the record. An unknown id is ignored.
void GtkBackend::DestroyNative(WindowId window) {
    auto it = mWindows.find(window);
    if (it == mWindows.end()) return;
    // Erasing yields the next element, so the iterator is advanced only when the hot key is kept.
    // The key is released while its entry still holds the details GrabHotKey needs.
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
        // The widget's reference is cleared before the surface is released, so nothing that runs
        // during the destruction can pick up a stale pointer.
        g_object_set_data(G_OBJECT(native.mWidget), "yalmo-layered", nullptr);
        cairo_surface_destroy(native.mLayered);
    }
    g_object_set_data(G_OBJECT(native.mWidget), "yalmo-last-hit", nullptr);
    // Signals during the destruction find no window any more.
    g_signal_handlers_disconnect_matched(native.mWidget, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                         ToPointer(window));
    // Destroying the GtkWindow also destroys the box and the client area in it, so mWidget is
    // destroyed directly only for a child.
    if (native.mTop != nullptr) {
        g_signal_handlers_disconnect_matched(native.mTop, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                             ToPointer(window));
        gtk_widget_destroy(native.mTop);
    } else {
        gtk_widget_destroy(native.mWidget);
    }
    // This frees the Native object that the reference above names, so it has to stay the last
    // step.
    mWindows.erase(it);
}

// Moves a plain window between parents, or between child and top-level form. The checks come
// before the first change, so a false return leaves the window as it was. The client widget
// survives with its own signal handlers; those of the GtkWindow are connected anew by
// MakeTopLevel.
bool GtkBackend::Reparent(WindowId window, WindowId parent, _dword style, _dword exStyle, const Rect& rect) {
    Native* native = Find(window);
    if (native == nullptr || native->mControl != _CONTROL_NONE) return false;
    const bool child = (style & WS_CHILD) != 0;
    Native* newParent = Find(parent);
    if (child && (newParent == nullptr || newParent->mControl != _CONTROL_NONE)) return false;
    // Read from Gui before anything is taken apart, since the new surroundings have to be shown or
    // hidden to match.
    const bool visible = Gui::IsVisible(window);
    GtkWidget* widget = native->mWidget;
    // Keep the client area (and what it holds, pages included) alive while it moves.
    g_object_ref(widget);
    gtk_container_remove(GTK_CONTAINER(gtk_widget_get_parent(widget)), widget);
    if (native->mTop != nullptr) {
        // Without this the destruction of the old GtkWindow would be reported as events of a
        // window that lives on.
        g_signal_handlers_disconnect_matched(native->mTop, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                             ToPointer(window));
        gtk_widget_destroy(native->mTop);
        // All three widgets went with the old GtkWindow. A child must have a null mTop, or later
        // calls would treat it as top-level.
        native->mTop = native->mBox = native->mMenuBar = nullptr;
    }
    native->mParent = parent;
    if (child) {
        gtk_widget_set_size_request(widget, std::max(rect.Width(), 1), std::max(rect.Height(), 1));
        gtk_layout_put(GTK_LAYOUT(newParent->mWidget), widget, rect.mLeft, rect.mTop);
        gtk_widget_set_visible(widget, visible);
    } else {
        MakeTopLevel(window, *native, style, exStyle, parent);
        // Drops the fixed size request a child carries; otherwise the new window could not be made
        // smaller than the child was.
        gtk_widget_set_size_request(widget, -1, -1);
        gtk_box_pack_end(GTK_BOX(native->mBox), widget, TRUE, TRUE, 0);
        gtk_widget_show(widget);
        // A plain child has no title in GTK, so the text is taken from Gui, which stores it for
        // every window.
        gtk_window_set_title(GTK_WINDOW(native->mTop), Utf8(Gui::GetWindowText(window)).c_str());
        gtk_window_move(GTK_WINDOW(native->mTop), rect.mLeft, rect.mTop);
        gtk_window_resize(GTK_WINDOW(native->mTop), std::max(rect.Width(), 1), std::max(rect.Height(), 1));
        gtk_widget_set_visible(native->mTop, visible);
    }
    g_object_unref(widget);
    return true;
}

// Needs a window with mTop. The request goes to the window manager when it supports maximizing,
// and is imitated with a plain move otherwise.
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
        // The rectangle is saved only on entering the imitated state. A second maximize does
        // nothing; it would otherwise save the work area as the place to restore to.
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

// A child can only be shown or hidden. For a top-level window the GtkWindow is shown first and its
// state is changed after that.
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
    // GTK looks at this flag when the window is mapped, so it must be set before the window is
    // shown.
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
        // Gui::ShowWindow calls this before it records the new state, so IsMinimized still gives
        // the old one. A minimized window is only brought back and stays maximized if it was; any
        // other window returns to its normal size.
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
    // A child's rectangle arrives relative to its container, with the parent's frame insets
    // already added, so it can go to the layout unchanged.
    gtk_widget_set_size_request(native->mWidget, std::max(rect.Width(), 1), std::max(rect.Height(), 1));
    if (GtkWidget* container = gtk_widget_get_parent(native->mWidget)) {
        gtk_layout_move(GTK_LAYOUT(container), native->mWidget, rect.mLeft, rect.mTop);
    }
}

void GtkBackend::SetZOrder(WindowId window, int placement) {
    Native* native = Find(window);
    if (native == nullptr) return;
    if (native->mTop == nullptr) {
        // An unrealized widget has no GdkWindow that could be raised.
        if (placement == _Z_TOP && gtk_widget_get_realized(native->mWidget))
            gdk_window_raise(gtk_widget_get_window(native->mWidget));
        return;
    }
    if (placement == _Z_TOPMOST || placement == _Z_NOTOPMOST) {
        // GTK remembers keep-above for a window not yet realized, so unlike raising it needs no
        // check.
        gtk_window_set_keep_above(GTK_WINDOW(native->mTop), placement == _Z_TOPMOST);
    } else if (gtk_widget_get_realized(native->mTop)) {
        gdk_window_raise(gtk_widget_get_window(native->mTop));
    }
}

Rect GtkBackend::ClientArea(WindowId window, const Rect& windowRect) {
    const Native* native = Find(window);
    Rect client = windowRect;
    if (native != nullptr && native->mMenuBar != nullptr) {
        // With a rectangle from 0,0 to 400,300 and a menu bar 25 high, the client area starts at
        // 25. If the window is only 10 high, the top stops at 10, which gives an empty area, not
        // an inverted one.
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
    guint button = 0;
    guint32 time = 0;
    // The window manager takes over the drag and needs the button and the time of the press that
    // began it.
    LastPress(button, time);
    if (hitTest == HTCAPTION) {
        gtk_window_begin_move_drag(top, static_cast<gint>(button), screen.mX, screen.mY, time);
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
    // Other hit codes name no edge and start no drag.
    default: return;
    }
    gtk_window_begin_resize_drag(top, edge, static_cast<gint>(button), screen.mX, screen.mY, time);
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
    // Only titles and check box labels have a place for text in GTK here; other children leave the
    // widget untouched.
    if (native->mTop != nullptr)
        gtk_window_set_title(GTK_WINDOW(native->mTop), utf8.c_str());
    else if (native->mControl == _CONTROL_CHECKBOX)
        gtk_button_set_label(GTK_BUTTON(native->mWidget), utf8.c_str());
}

void GtkBackend::SetIcon(WindowId window, const Image* icon) {
    Native* native = Find(window);
    if (native == nullptr || native->mTop == nullptr) return;
    GdkPixbuf* pixbuf = icon != nullptr ? PixbufOf(*icon) : nullptr;
    // A null pixbuf removes the window's own icon. GTK takes its own reference, so the one held
    // here is given back afterwards.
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
    // The lookup by name gives null when the cursor theme lacks the shape; the window then uses
    // its parent's cursor.
    GdkCursor* shape =
        gdk_cursor_new_from_name(gdk_window_get_display(gdkWindow), cursor == _CURSOR_HAND ? "pointer" : "default");
    gdk_window_set_cursor(gdkWindow, shape);
    if (shape != nullptr) g_object_unref(shape);
}

void GtkBackend::SetSizeLimits(WindowId window, Point minimum, Point maximum) {
    Native* native = Find(window);
    if (native == nullptr || native->mTop == nullptr) return;
    GdkGeometry geometry = {};
    int hints = 0;
    // One limited axis is enough for a minimum, and the other is raised to 1: 200,0 becomes 200 by
    // 1. A maximum is passed on only when both axes are limited. With no limits the hints are 0,
    // which lifts earlier ones.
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

} // namespace Yalmo
