// Global hot key, message box, menu bar, tray icon and controls of the GTK backend.
#include "FakePortal.h"
#include "GtkFixture.h"

#include "Platform/Gui/Controls.h"
#include "Platform/Gui/Desktop.h"
#include "Platform/Gui/VirtualKeys.h"

namespace Yalmo::Test {
namespace {

using GtkDesktopTest = GtkGuiTest;

// A hot key is given with its modifier flags in the high byte and the virtual key in the low byte,
// so Control+Alt+B is 0x0642. The message that comes back has wParam 0 and another layout: MOD_
// flags in the low word and the key in the high word, here 0x00420003.
TEST_F(GtkDesktopTest, GlobalHotKeyArrivesAsWmHotKey) {
    const WindowId window = MakeWindow(Rect::FromSize(10, 10, 50, 50), WS_POPUP);
    ASSERT_TRUE(Desktop::SetHotKey(window, ((HOTKEYF_CONTROL | HOTKEYF_ALT) << 8) | 'B'));
    Chord({XK_Control_L, XK_Alt_L, XK_b});
    ASSERT_TRUE(WaitFor([&] { return Find(window, WM_HOTKEY) != nullptr; }));
    EXPECT_EQ(Find(window, WM_HOTKEY)->mWParam, 0u);
    EXPECT_EQ(Find(window, WM_HOTKEY)->mLParam, MakeLParam(MOD_CONTROL | MOD_ALT, 'B'));

    // With Num Lock on the key still counts.
    mSeen.clear();
    // An X key grab matches the exact modifier state, and Num Lock counts as a modifier, so a grab
    // for Control+Alt alone would miss this press. The second Num Lock stroke below switches the
    // lock off again.
    Chord({XK_Num_Lock});
    Chord({XK_Control_L, XK_Alt_L, XK_b});
    Chord({XK_Num_Lock});
    ASSERT_TRUE(WaitFor([&] { return Find(window, WM_HOTKEY) != nullptr; }));

    // Released: the same keys no longer reach the window.
    EXPECT_FALSE(Desktop::SetHotKey(window, 0));
    // Find returns the first match in the journal, so the earlier WM_HOTKEY has to go before its
    // absence can be checked.
    mSeen.clear();
    const WindowId focus = MakeWindow(Rect::FromSize(100, 10, 50, 50));
    ASSERT_TRUE(WaitFor([&] { return IsMapped(focus); }));
    Gui::SetForegroundWindow(focus);
    ASSERT_TRUE(WaitFor([&] { return gtk_window_is_active(mBackend->TopLevel(focus)); }));
    // Alt is held while the letter is released, so its key-up may come as the WM_SYSKEYUP form.
    // Waiting for a key-up first gives the absence check meaning: by then the whole press has been
    // through the queue.
    Chord({XK_Control_L, XK_Alt_L, XK_b});
    // The key goes to the focused window as ordinary input instead.
    ASSERT_TRUE(WaitFor([&] { return Find(focus, WM_SYSKEYUP) != nullptr || Find(focus, WM_KEYUP) != nullptr; }));
    EXPECT_EQ(Find(window, WM_HOTKEY), nullptr);
}

TEST_F(GtkDesktopTest, HotKeyHeldByAnotherProgramIsRefused) {
    // A grab belongs to the client that made it, so a second connection is needed to play the
    // other program.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const int keycode = XKeysymToKeycode(other, XK_q);
    XGrabKey(other, keycode, ControlMask | ShiftMask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    // Requests on two connections have no fixed order. Without the round trip the backend's grab
    // could reach the server first and succeed.
    XSync(other, False);
    const WindowId window = MakeWindow(Rect::FromSize(10, 10, 50, 50), WS_POPUP);
    EXPECT_FALSE(Desktop::SetHotKey(window, ((HOTKEYF_CONTROL | HOTKEYF_SHIFT) << 8) | 'Q'));
    // A key with no modifiers other programs use is still available.
    EXPECT_TRUE(Desktop::SetHotKey(window, ((HOTKEYF_CONTROL | HOTKEYF_SHIFT | HOTKEYF_ALT) << 8) | 'Q'));
    XCloseDisplay(other);
}

// Under Wayland a desktop portal that binds the key takes it over from the X grab; without one the
// X grab keeps working.
TEST_F(GtkDesktopTest, UnderWaylandTheDesktopPortalTakesTheHotKey) {
    // SetUp has already started the backend on X, so the WAYLAND_DISPLAY set below can only
    // influence what is decided from here on, not the display in use.
    PrivateBus bus;
    GDBusConnection* portalBus = bus.Connect();
    setenv("WAYLAND_DISPLAY", "wayland-test", 1);
    const _dword hotKey = ((HOTKEYF_CONTROL | HOTKEYF_SHIFT) << 8) | 'K';
    const WindowId focus = MakeWindow(Rect::FromSize(100, 10, 50, 50));
    ASSERT_TRUE(WaitFor([&] { return IsMapped(focus); }));
    {
        // No portal on the bus: the X grab delivers the key.
        const WindowId window = MakeWindow(Rect::FromSize(10, 10, 50, 50), WS_POPUP);
        ASSERT_TRUE(Desktop::SetHotKey(window, hotKey));
        // The condition never holds, so this simply pumps messages for 300 ms, leaving time for an
        // attempt to reach a portal to come to nothing before the keys are pressed.
        WaitFor([] { return false; }, 300);
        Chord({XK_Control_L, XK_Shift_L, XK_k});
        EXPECT_TRUE(WaitFor([&] { return Find(window, WM_HOTKEY) != nullptr; }));
        EXPECT_FALSE(Desktop::SetHotKey(window, 0));
    }
    FakePortal portal(portalBus, true, BindAnswer::Bind);
    // The bus grants the name asynchronously. A hot key set before that would find no portal, just
    // like the block above.
    ASSERT_TRUE(WaitFor([&] { return portal.mNamed; }));
    const WindowId window = MakeWindow(Rect::FromSize(10, 10, 50, 50), WS_POPUP);
    ASSERT_TRUE(Desktop::SetHotKey(window, hotKey));
    // SetHotKey returns before the binding is done; the request reaches the portal only while
    // messages are pumped.
    ASSERT_TRUE(WaitFor([&] { return !portal.mBoundId.empty(); }));
    EXPECT_EQ(portal.mTrigger, "CTRL+SHIFT+k");
    // The bound id shows the portal's side only. This pause lets the answer travel back and the X
    // grab be dropped; pressing the keys earlier could still trigger the grab.
    WaitFor([] { return false; }, 300);

    // Bound at the portal: the X grab is gone, so the keys reach the focused window as input.
    mSeen.clear();
    Gui::SetForegroundWindow(focus);
    ASSERT_TRUE(WaitFor([&] { return gtk_window_is_active(mBackend->TopLevel(focus)); }));
    Chord({XK_Control_L, XK_Shift_L, XK_k});
    ASSERT_TRUE(WaitFor([&] { return Find(focus, WM_KEYUP) != nullptr; }));
    EXPECT_EQ(Find(window, WM_HOTKEY), nullptr);

    // The portal's activation arrives as the window's hot key.
    portal.EmitActivated(portalBus, portal.mSession, portal.mBoundId);
    // The message must look the same as one from the X grab: wParam 0 and lParam 0x004B0006 for
    // Control+Shift+K, so the window can't tell which way the key came.
    ASSERT_TRUE(WaitFor([&] { return Find(window, WM_HOTKEY) != nullptr; }));
    EXPECT_EQ(Find(window, WM_HOTKEY)->mWParam, 0u);
    EXPECT_EQ(Find(window, WM_HOTKEY)->mLParam, MakeLParam(MOD_CONTROL | MOD_SHIFT, 'K'));

    // Released: the portal's session is closed.
    EXPECT_FALSE(Desktop::SetHotKey(window, 0));
    EXPECT_TRUE(WaitFor([&] { return portal.mClosed; }));
    unsetenv("WAYLAND_DISPLAY");
    g_object_unref(portalBus);
}

// Presses a key in the first message dialog once it has the focus.
struct DialogKey {
    DialogKey(Display* display, KeySym key) : mDisplay(display), mKey(key) {}
    Display* mDisplay;
    KeySym mKey;
    int mTries = 0;
    std::vector<std::string> mLabels; // the dialog's button labels, in GTK's order
};

// Runs as a GLib timeout inside the message box's own loop, since MessageBox blocks the test until
// it is answered. It polls until a message dialog is active, then records the labels and sends the
// key. The DialogKey lives on the test's stack, which works because the source removes itself once
// it has pressed or given up.
gboolean PressInActiveDialog(gpointer data) {
    auto* press = static_cast<DialogKey*>(data);
    GList* windows = gtk_window_list_toplevels();
    bool pressed = false;
    for (GList* w = windows; w != nullptr && !pressed; w = w->next) {
        // XTest keys go to whichever window has the focus, so a dialog that is merely open isn't
        // enough.
        if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_window_is_active(GTK_WINDOW(w->data))) {
            // This list sets the order of mLabels: a Yes/No box gives No then Yes, an OK/Cancel
            // box gives Cancel then OK. Responses the dialog has no button for return null and are
            // skipped.
            for (int response : {GTK_RESPONSE_NO, GTK_RESPONSE_YES, GTK_RESPONSE_CANCEL, GTK_RESPONSE_OK}) {
                GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(w->data), response);
                if (button != nullptr) press->mLabels.push_back(gtk_button_get_label(GTK_BUTTON(button)));
            }
            XTestFakeKeyEvent(press->mDisplay, XKeysymToKeycode(press->mDisplay, press->mKey), True, 0);
            XTestFakeKeyEvent(press->mDisplay, XKeysymToKeycode(press->mDisplay, press->mKey), False, 0);
            XFlush(press->mDisplay);
            pressed = true;
        }
    }
    // Gives up after 10 s (the box then fails) so that a broken dialog can not hang the run.
    const bool giveUp = !pressed && ++press->mTries > 500;
    // Destroying the dialog ends the box's wait without a key. At 20 ms a poll, the 501st failed
    // try gets here.
    for (GList* w = windows; w != nullptr && giveUp; w = w->next) {
        if (GTK_IS_MESSAGE_DIALOG(w->data)) gtk_widget_destroy(GTK_WIDGET(w->data));
    }
    // Frees the list cells only; the windows belong to GTK.
    g_list_free(windows);
    return pressed || giveUp ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

TEST_F(GtkDesktopTest, MessageBoxIsAnsweredByAKeyAndServesMessagesMeanwhile) {
    const WindowId owner = MakeWindow(Rect::FromSize(100, 100, 200, 100));
    ASSERT_TRUE(WaitFor([&] { return IsMapped(owner); }));
    // Both are posted before the box opens, so its loop meets them: the user message must be
    // dispatched there, while the quit must neither close the box nor get lost.
    Gui::PostMessage(owner, WM_USER + 9, 0, 0);
    Gui::PostQuit(3);
    DialogKey enter{mDisplay, XK_Return};
    g_timeout_add(20, PressInActiveDialog, &enter);
    // The tags and the %s would upset a box that took its text as markup or as a format string.
    // Return has to pick Yes.
    EXPECT_EQ(Desktop::MessageBox(owner, u"继续吗? <b>not markup</b> %s", u"标题", MB_YESNO | MB_ICONQUESTION), IDYES);
    // The posted message was served inside the box; the quit waits for the caller.
    EXPECT_NE(Find(owner, WM_USER + 9), nullptr);
    Message message;
    ASSERT_TRUE(Gui::PeekMessage(message));
    EXPECT_EQ(message.mMessage, WM_QUIT);
    EXPECT_EQ(message.mWParam, 3u);

    DialogKey escape{mDisplay, XK_Escape};
    g_timeout_add(20, PressInActiveDialog, &escape);
    EXPECT_EQ(Desktop::MessageBox(owner, u"ok?", u"", MB_OKCANCEL), IDCANCEL);

    // Buttons in the program's language, whatever the C library's locale says.
    Desktop::SetButtonTexts({u"确定", u"取消", u"是", u"否"});
    // The texts were given as OK, Cancel, Yes, No, while the labels are collected as No, Yes and
    // Cancel, OK, so a mix-up between buttons shows in the comparisons below.
    DialogKey yes{mDisplay, XK_Return};
    g_timeout_add(20, PressInActiveDialog, &yes);
    EXPECT_EQ(Desktop::MessageBox(owner, u"是否确定退出？", u"", MB_YESNO | MB_ICONQUESTION), IDYES);
    EXPECT_EQ(yes.mLabels, (std::vector<std::string>{"否", "是"}));
    DialogKey cancel{mDisplay, XK_Escape};
    g_timeout_add(20, PressInActiveDialog, &cancel);
    EXPECT_EQ(Desktop::MessageBox(owner, u"ok?", u"", MB_OKCANCEL), IDCANCEL);
    EXPECT_EQ(cancel.mLabels, (std::vector<std::string>{"取消", "确定"}));
    Desktop::SetButtonTexts({});
}

TEST_F(GtkDesktopTest, MenuClickArrivesAsWmCommand) {
    const WindowId window = MakeWindow(Rect::FromSize(200, 200, 300, 200));
    Array<MenuItem> items;
    items.Append({1001, String(u"刷新"), false, nullptr});
    items.Append({1002, String(u"Shortcut"), false, nullptr});
    ASSERT_TRUE(Controls::SetMenuBar(window, items));
    GtkWidget* second = nullptr;
    ASSERT_TRUE(WaitFor([&] {
        GList* children =
            gtk_container_get_children(GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(mBackend->TopLevel(window)))));
        // The menu bar is recognised by its style class among the children of the window's content
        // box. The lists returned by GTK are freed here, but the widgets in them are only
        // borrowed.
        for (GList* c = children; c != nullptr; c = c->next) {
            if (gtk_style_context_has_class(gtk_widget_get_style_context(GTK_WIDGET(c->data)),
                                            GTK_STYLE_CLASS_MENUBAR)) {
                GList* entries = gtk_container_get_children(GTK_CONTAINER(c->data));
                second = GTK_WIDGET(g_list_nth_data(entries, 1));
                g_list_free(entries);
            }
        }
        g_list_free(children);
        return second != nullptr && gtk_widget_get_mapped(second);
    }));
    // The client area starts below the menu bar.
    EXPECT_LT(Gui::GetClientRect(window).Height(), 200);
    GtkAllocation at;
    gtk_widget_get_allocation(second, &at);
    int x = 0, y = 0;
    // The allocation is relative to the top-level window, so adding that window's screen origin
    // and half the size gives the centre of the entry. The entry has to be mapped first, or its
    // allocation would mean nothing.
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(mBackend->TopLevel(window))), &x, &y);
    MovePointer(x + at.x + at.width / 2, y + at.y + at.height / 2);
    Button(1, true);
    Button(1, false);
    ASSERT_TRUE(WaitFor([&] { return Find(window, WM_COMMAND) != nullptr; }));
    EXPECT_EQ(Find(window, WM_COMMAND)->mWParam, 1002u);
}

TEST_F(GtkDesktopTest, TrayActivationArrivesWithoutATrayPresent) {
    const WindowId window = MakeWindow(Rect::FromSize(10, 10, 50, 50), WS_POPUP);
    ASSERT_TRUE(Desktop::TrayAdd(window, u"Yalmo", nullptr));
    GObject* icon = mBackend->TrayIcon(window);
    ASSERT_NE(icon, nullptr);
    // Emitting the signals on the icon stands in for the user's clicks. Each must arrive as
    // message 1090 with the mouse button in lParam, in the order emitted.
    g_signal_emit_by_name(icon, "activate");
    g_signal_emit_by_name(icon, "popup-menu", 3u, 0u);
    ASSERT_TRUE(WaitFor([&] {
        int count = 0;
        for (const Seen& s : mSeen) count += s.mMessage == 1090 ? 1 : 0;
        return count == 2;
    }));
    std::vector<LParam> mouse;
    for (const Seen& s : mSeen) {
        if (s.mMessage == 1090) mouse.push_back(s.mLParam);
    }
    EXPECT_EQ(mouse, (std::vector<LParam>{WM_LBUTTONDOWN, WM_RBUTTONDOWN}));
    EXPECT_TRUE(Desktop::TrayRemove(window));
    EXPECT_EQ(mBackend->TrayIcon(window), nullptr);
}

TEST_F(GtkDesktopTest, ControlsReportUserChangesOnly) {
    const WindowId frame = MakeWindow(Rect::FromSize(300, 300, 300, 200));
    const WindowId check = Controls::CreateCheckBox(frame, 11, Rect::FromSize(10, 10, 20, 20), u"", false);
    const WindowId hotKey = Controls::CreateHotKeyBox(frame, 12, Rect::FromSize(10, 50, 150, 24), u"Sans", 12, 0);
    const WindowId combo = Controls::CreateComboBox(frame, 13, Rect::FromSize(10, 90, 150, 24), u"Sans", 12);
    ASSERT_TRUE(WaitFor([&] { return IsMapped(hotKey) && IsMapped(check); }));
    Controls::SetChecked(check, true);
    Controls::AddItem(combo, u"一区");
    Controls::Select(combo, 0);
    // 0x06 in the high byte is Control and Alt, 0x70 in the low byte is F1.
    Controls::SetHotKey(hotKey, 0x0670);
    EXPECT_EQ(gtk_entry_get_text(GTK_ENTRY(mBackend->ClientWidget(hotKey))), std::string("Ctrl + Alt + F1"));
    // Lets any queued notification arrive, so that finding no WM_COMMAND proves the setters above
    // are silent.
    PumpPending();
    EXPECT_EQ(Find(frame, WM_COMMAND), nullptr);

    // The user clicks the check box and types a combination into the hot-key box.
    GtkAllocation at;
    gtk_widget_get_allocation(mBackend->ClientWidget(check), &at);
    MovePointer(300 + at.x + at.width / 2, 300 + at.y + at.height / 2);
    Button(1, true);
    Button(1, false);
    ASSERT_TRUE(WaitFor([&] { return Find(frame, WM_COMMAND) != nullptr; }));
    // The low word is the control's id and the high word the notification code. The program had
    // ticked the box, so the user's click must clear it.
    EXPECT_EQ(Find(frame, WM_COMMAND)->mWParam, 11u | (BN_CLICKED << 16));
    EXPECT_FALSE(Controls::IsChecked(check));

    Gui::SetForegroundWindow(frame);
    gtk_widget_grab_focus(mBackend->ClientWidget(hotKey));
    // Typed keys reach the box only if it has the focus within its window and that window is
    // active, hence both conditions.
    ASSERT_TRUE(WaitFor([&] {
        return gtk_widget_has_focus(mBackend->ClientWidget(hotKey)) && gtk_window_is_active(mBackend->TopLevel(frame));
    }));
    Chord({XK_Control_L, XK_Shift_L, XK_k});
    ASSERT_TRUE(
        WaitFor([&] { return Controls::GetHotKey(hotKey) == (((HOTKEYF_CONTROL | HOTKEYF_SHIFT) << 8) | 'K'); }));
    EXPECT_EQ(gtk_entry_get_text(GTK_ENTRY(mBackend->ClientWidget(hotKey))), std::string("Ctrl + Shift + K"));
}

} // namespace
} // namespace Yalmo::Test
