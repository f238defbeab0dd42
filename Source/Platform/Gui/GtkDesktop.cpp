// The backend's desktop services: the monitor's areas, tray icons, global hot keys, message boxes.
#include "Platform/Gui/GtkBackend.h"

#include "Platform/Gui/GtkNative.h"
#include "Platform/Gui/PortalShortcuts.h"
#include "Platform/Gui/VirtualKeys.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace Yalmo {

using namespace GtkNative;

namespace {

// The message number comes from the icon's object data, where TrayAdd put it, so one handler
// serves whichever number the caller chose. The popup handler below differs in the mouse message
// it reports.
void OnTrayActivate(GtkStatusIcon* icon, gpointer data) {
    const auto message = static_cast<_dword>(GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(icon), "yalmo-tray-message")));
    Gui::PostMessage(FromPointer(data), message, 0, WM_LBUTTONDOWN);
}

void OnTrayPopup(GtkStatusIcon* icon, guint, guint, gpointer data) {
    const auto message = static_cast<_dword>(GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(icon), "yalmo-tray-message")));
    Gui::PostMessage(FromPointer(data), message, 0, WM_RBUTTONDOWN);
}

// Sees X events of the root window before GDK handles them and turns a matching key press into
// WM_HOTKEY. The data is the address of the backend's mHotKeys vector, so keys added or removed
// later are seen without installing the filter again.
GdkFilterReturn HotKeyFilter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    const XEvent* event = static_cast<const XEvent*>(xevent);
    if (event->type != KeyPress) return GDK_FILTER_CONTINUE;
    const auto* keys = static_cast<const std::vector<GtkBackend::GlobalHotKey>*>(data);
    // Drops Caps Lock, Num Lock and mouse button bits so that the comparison can be exact. Ctrl
    // with Num Lock on arrives as 0x14 and is compared as 0x04.
    const unsigned state = event->xkey.state & (ShiftMask | ControlMask | Mod1Mask);
    for (const GtkBackend::GlobalHotKey& key : *keys) {
        if (key.mKeycode == static_cast<int>(event->xkey.keycode) && key.mXModifiers == state) {
            Gui::PostMessage(key.mWindow, WM_HOTKEY, static_cast<WParam>(key.mId),
                             MakeLParam(static_cast<int>(key.mModifiers), static_cast<int>(key.mVirtualKey)));
            // The press is consumed here; one that matches no entry continues to GDK.
            return GDK_FILTER_REMOVE;
        }
    }
    return GDK_FILTER_CONTINUE;
}

// X11 may have no primary monitor set, in which case the first one is used. With no monitor at all
// the result is null and the callers return an empty rectangle.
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

bool GtkBackend::TrayAdd(WindowId window, _dword callbackMessage, const Image* icon, StringPtr tip) {
    Native* native = Find(window);
    if (native == nullptr) return false;
    // A window has one icon at most, so adding again replaces the old one.
    TrayRemove(window);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GdkPixbuf* pixbuf = icon != nullptr ? PixbufOf(*icon) : nullptr;
    native->mTray = pixbuf != nullptr ? gtk_status_icon_new_from_pixbuf(pixbuf)
                                      : gtk_status_icon_new_from_icon_name("application-x-executable");
    // The status icon keeps its own reference to the pixbuf.
    if (pixbuf != nullptr) g_object_unref(pixbuf);
    gtk_status_icon_set_tooltip_text(native->mTray, Utf8(tip).c_str());
    gtk_status_icon_set_visible(native->mTray, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_set_data(G_OBJECT(native->mTray), "yalmo-tray-message", GUINT_TO_POINTER(callbackMessage));
    g_signal_connect(native->mTray, "activate", G_CALLBACK(OnTrayActivate), ToPointer(window));
    g_signal_connect(native->mTray, "popup-menu", G_CALLBACK(OnTrayPopup), ToPointer(window));
    return true;
}

// Gives false when the window is unknown or has no icon, which makes the unconditional call from
// TrayAdd harmless.
bool GtkBackend::TrayRemove(WindowId window) {
    Native* native = Find(window);
    if (native == nullptr || native->mTray == nullptr) return false;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_visible(native->mTray, FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(native->mTray);
    // Reset after the reference is dropped, so that TrayIcon and a second removal find no icon.
    native->mTray = nullptr;
    return true;
}

// Grabs or releases one key on the root window. An X grab matches one exact modifier state, so
// four are needed: Ctrl is taken as 0x04, 0x06, 0x14 and 0x16. Failures arrive later as X errors,
// not as a result, so a caller that wants to know must set an error trap and sync.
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

void GtkBackend::ReleaseHotKeys() {
    for (const GlobalHotKey& key : mHotKeys) GrabHotKey(key, false);
    // GDK finds the filter by both function and data, so these must be the same as when it was
    // added.
    if (mFilterInstalled) gdk_window_remove_filter(gdk_get_default_root_window(), HotKeyFilter, &mHotKeys);
    mFilterInstalled = false;
}

// Takes a key for the whole desktop and records it under the window and id. A pair that is already
// registered is refused, so the caller has to unregister it first, as Desktop::SetHotKey does. The
// record is added after the X grab has succeeded, so a false result leaves the list unchanged.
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
    // The X modifiers are kept beside the original ones: the filter compares the former, and
    // WM_HOTKEY reports the latter.
    GlobalHotKey key = {window, id, modifiers, virtualKey, keycode, 0};
    if (modifiers & MOD_SHIFT) key.mXModifiers |= ShiftMask;
    if (modifiers & MOD_CONTROL) key.mXModifiers |= ControlMask;
    if (modifiers & MOD_ALT) key.mXModifiers |= Mod1Mask;
    // A key held by another client makes the grab fail with an X error, which GDK would treat as
    // fatal outside a trap. The sync makes the server answer before the trap is popped; otherwise
    // the error could arrive after the check.
    gdk_x11_display_error_trap_push(gdkDisplay);
    GrabHotKey(key, true);
    XSync(display, False);
    if (gdk_x11_display_error_trap_pop(gdkDisplay) != 0) {
        gdk_x11_display_error_trap_push(gdkDisplay);
        // Some of the four lock variants may have been granted before one failed, so all four are
        // released.
        GrabHotKey(key, false);
        XSync(display, False);
        gdk_x11_display_error_trap_pop_ignored(gdkDisplay);
        return false;
    }
    if (!mFilterInstalled) {
        // Installed with the first key and left in place when the list becomes empty;
        // ReleaseHotKeys takes it out.
        gdk_window_add_filter(gdk_get_default_root_window(), HotKeyFilter, &mHotKeys);
        mFilterInstalled = true;
    }
    // Under Wayland the X grab only sees keys while an X11 window has the focus; the desktop portal,
    // where there is one, takes the key for the whole desktop.
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland != nullptr && *wayland != '\0') {
        if (!mPortalShortcuts) {
            // Created on first use and shared by later keys. When the portal reports a press, the
            // id is looked up in the current list, so a key unregistered in the meantime posts
            // nothing. The message has the same form as the one from the X filter.
            mPortalShortcuts = std::make_unique<PortalShortcuts>([this](int portalId) {
                for (const GlobalHotKey& bound : mHotKeys) {
                    if (bound.mPortalId != portalId) continue;
                    Gui::PostMessage(
                        bound.mWindow, WM_HOTKEY, static_cast<WParam>(bound.mId),
                        MakeLParam(static_cast<int>(bound.mModifiers), static_cast<int>(bound.mVirtualKey)));
                }
            });
        }
        // Ids start at 1, as 0 stands for no portal shortcut. They are not reused, so a late
        // answer for a removed key can not match a newer one.
        key.mPortalId = ++mLastPortalId;
        const std::string description = std::string(g_get_application_name()) + " hot key " + std::to_string(id);
        mPortalShortcuts->Bind(key.mPortalId, PortalShortcuts::TriggerText(modifiers, gdk_keyval_name(keysym)),
                               description, [this](int portalId, bool bound) {
                                   // If the portal refuses the key, the X grab stays and remains
                                   // the way it is noticed.
                                   if (!bound) return;
                                   for (GlobalHotKey& held : mHotKeys) {
                                       // A key whose grab is already released is skipped, so a
                                       // repeated answer does nothing.
                                       if (held.mPortalId != portalId || !held.mGrabbed) continue;
                                       UngrabTrapped(held);
                                   }
                               });
    }
    mHotKeys.push_back(key);
    return true;
}

// Releases the grab inside an error trap and syncs, so that an error from the server is absorbed
// here. The flag is cleared so that UnregisterHotKey does not release it a second time.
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
            // A nonzero id is given out only after mPortalShortcuts exists, so the pointer needs
            // no test.
            if (it->mPortalId != 0) mPortalShortcuts->Unbind(it->mPortalId);
            mHotKeys.erase(it);
            // Returns at once because erasing has invalidated the iterator; a window and id pair
            // occurs once in the list.
            return true;
        }
    }
    return false;
}

namespace {

// Shared between the dialog's signal handlers and the loop in MessageBox. It lives on that
// function's stack, so the handlers must be gone before the function returns.
struct BoxState {
    bool mDone = false;
    bool mDestroyed = false;
    int mResponse = GTK_RESPONSE_NONE;
};

} // namespace

// Shows a modal dialog and runs a message loop of its own until it is answered or destroyed. The
// type is split into a button set in the low four bits and an icon in the next four: 0x24 gives
// 0x04, MB_YESNO, and 0x20, MB_ICONQUESTION. A button set other than the two tested below gets a
// single OK button.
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
    // The buttons in GTK's order for each set, labelled in the program's language where it gave
    // a label (GTK's own labels follow the C library's locale instead).
    struct Button {
        const String* mLabel;
        const char* mStock;
        int mResponse;
    };
    const Button no = {&mButtonTexts.mNo, "_No", GTK_RESPONSE_NO};
    const Button yes = {&mButtonTexts.mYes, "_Yes", GTK_RESPONSE_YES};
    const Button cancel = {&mButtonTexts.mCancel, "_Cancel", GTK_RESPONSE_CANCEL};
    const Button ok = {&mButtonTexts.mOk, "_OK", GTK_RESPONSE_OK};
    std::vector<Button> set;
    if (buttons == MB_YESNO)
        set = {no, yes};
    else if (buttons == MB_OKCANCEL)
        set = {cancel, ok};
    else
        set = {ok};
    // The text is an argument of a fixed format: never markup, never a format itself.
    GtkWidget* dialog = gtk_message_dialog_new(TopLevel(Gui::GetRoot(owner)), GTK_DIALOG_MODAL, kind, GTK_BUTTONS_NONE,
                                               "%s", Utf8(text).c_str());
    if (dialog == nullptr) return 0;
    for (const Button& button : set) {
        const std::string label = button.mLabel->IsEmpty() ? std::string() : Utf8(*button.mLabel);
        // An empty label takes GTK's translation of the stock text, or that text itself when there
        // is none.
        gtk_dialog_add_button(GTK_DIALOG(dialog), label.empty() ? g_dgettext("gtk30", button.mStock) : label.c_str(),
                              button.mResponse);
    }
    gtk_window_set_title(GTK_WINDOW(dialog), Utf8(caption).c_str());
    // Enter picks the affirmative button.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), buttons == MB_YESNO ? GTK_RESPONSE_YES : GTK_RESPONSE_OK);
    BoxState state;
    // A response does not close the dialog by itself; it is recorded, and the dialog is destroyed
    // after the loop.
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, gint response, gpointer data) {
                         auto* s = static_cast<BoxState*>(data);
                         s->mResponse = response;
                         s->mDone = true;
                     }),
                     &state);
    // The dialog may also be destroyed from elsewhere while the loop runs. The loop must then end
    // without touching it, and the response stays GTK_RESPONSE_NONE, which gives 0, unless an
    // answer came first.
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
            // The quit is held back rather than obeyed, so the box stays open until it is
            // answered. If several arrive, the last code is kept.
            if (message.mMessage == WM_QUIT) {
                quit = true;
                quitCode = message.mWParam;
                continue;
            }
            Gui::TranslateMessage(message);
            Gui::DispatchMessage(message);
        }
        // Tested again because a dispatched message may have ended the dialog; waiting then could
        // delay the result by up to a second.
        if (!state.mDone) Gui::Wait(1000);
    }
    if (!state.mDestroyed) {
        // Disconnected by their data pointer before the dialog is destroyed, since destroying it
        // would call the "destroy" handler.
        g_signal_handlers_disconnect_matched(dialog, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &state);
        gtk_widget_destroy(dialog);
    }
    // Posted after the dialog is gone, so that the caller's own loop receives it and ends.
    if (quit) Gui::PostQuit(static_cast<int>(quitCode));
    switch (state.mResponse) {
    case GTK_RESPONSE_YES: return IDYES;
    case GTK_RESPONSE_NO: return IDNO;
    case GTK_RESPONSE_OK: return IDOK;
    case GTK_RESPONSE_CANCEL: return IDCANCEL;
    // Closing the box without a button counts as the negative choice: No, Cancel, or OK where that
    // is the sole button.
    case GTK_RESPONSE_DELETE_EVENT: return buttons == MB_YESNO ? IDNO : buttons == MB_OKCANCEL ? IDCANCEL : IDOK;
    default: return 0;
    }
}

} // namespace Yalmo
