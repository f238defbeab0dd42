// Shared fixture of the GUI tests: the GTK backend on the X display of the test run, synthetic
// input through XTest, and bounded waiting for what the test expects.
#pragma once

// GoogleTest comes before the X headers, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include "Platform/Gui/GtkBackend.h"
#include "Platform/Gui/Gui.h"
#include "PumpUntil.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <functional>
#include <initializer_list>
#include <vector>

namespace Yalmo::Test {

// What a top-level window tells the window manager: the functions and decorations of its
// _MOTIF_WM_HINTS (-1 when missing) and its WM_NORMAL_HINTS.
struct FrameHints {
    long mFunctions = -1;
    long mDecorations = -1;
    XSizeHints mSize{};
};

struct Seen {
    WindowId mWindow;
    _dword mMessage;
    WParam mWParam;
    LParam mLParam;
};

class GtkGuiTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto backend = GtkBackend::Create();
        if (!backend) GTEST_SKIP() << "no X display";
        mBackend = backend.get();
        ASSERT_TRUE(Gui::Start(std::move(backend)));
        mDisplay = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    }
    void TearDown() override {
        if (mBackend != nullptr) {
            ReleaseInput();
            Gui::Stop();
        }
    }

    // Pumps messages (dispatching them) until the condition holds; false after the time-out.
    bool WaitFor(const std::function<bool()>& condition, _dword timeoutMs = 5000) {
        return Yalmo::Test::PumpUntil(condition, timeoutMs);
    }

    // Handles what is pending now, without waiting.
    void PumpPending() {
        WaitFor([] { return true; }, 0);
    }

    // A window that journals its messages; extra handles messages first (return true: handled).
    WindowId MakeWindow(const Rect& rect, _dword style = WS_POPUP | WS_VISIBLE, WindowId parent = 0,
                        std::function<bool(WindowId, _dword, WParam, LParam, LResult&)> extra = nullptr) {
        WindowDesc desc;
        desc.mParent = parent;
        desc.mStyle = style;
        desc.mRect = rect;
        desc.mProcedure = [this, extra](WindowId window, _dword message, WParam wParam, LParam lParam) -> LResult {
            if (message != WM_PAINT && message != WM_SETCURSOR && message != WM_NCHITTEST)
                mSeen.push_back({window, message, wParam, lParam});
            LResult result = 0;
            if (extra && extra(window, message, wParam, lParam, result)) return result;
            return Gui::DefaultProcedure(window, message, wParam, lParam);
        };
        return Gui::CreateWindow(desc);
    }

    const Seen* Find(WindowId window, _dword message) const {
        for (const Seen& s : mSeen) {
            if (s.mWindow == window && s.mMessage == message) return &s;
        }
        return nullptr;
    }

    bool IsMapped(WindowId window) {
        GtkWidget* widget = mBackend->ClientWidget(window);
        return widget != nullptr && gtk_widget_get_mapped(widget);
    }

    // The colour on the screen at a point, 0xRRGGBB.
    _dword ScreenPixel(int x, int y) {
        GdkPixbuf* pixel = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
        if (pixel == nullptr) return 0xFFFFFFFF;
        const guchar* p = gdk_pixbuf_get_pixels(pixel);
        const _dword colour = (static_cast<_dword>(p[0]) << 16) | (static_cast<_dword>(p[1]) << 8) | p[2];
        g_object_unref(pixel);
        return colour;
    }

    // The window manager hints of a top-level window.
    FrameHints ReadFrameHints(GtkWindow* top) {
        FrameHints hints;
        const Window xid = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(top)));
        const Atom motif = XInternAtom(mDisplay, "_MOTIF_WM_HINTS", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(mDisplay, xid, motif, 0, 5, False, motif, &type, &format, &count, &after, &data) ==
                Success &&
            data != nullptr && format == 32 && count >= 3) {
            const long* values = reinterpret_cast<const long*>(data);
            if (values[0] & 1) hints.mFunctions = values[1];
            if (values[0] & 2) hints.mDecorations = values[2];
        }
        if (data != nullptr) XFree(data);
        long supplied = 0;
        XGetWMNormalHints(mDisplay, xid, &hints.mSize, &supplied);
        return hints;
    }

    void MovePointer(int x, int y) {
        XTestFakeMotionEvent(mDisplay, -1, x, y, 0);
        XFlush(mDisplay);
    }
    void Button(unsigned button, bool press) {
        XTestFakeButtonEvent(mDisplay, button, press ? True : False, 0);
        XFlush(mDisplay);
        if (press) mButtonsDown.push_back(button);
    }
    void Key(KeySym keysym, bool press) {
        XTestFakeKeyEvent(mDisplay, XKeysymToKeycode(mDisplay, keysym), press ? True : False, 0);
        XFlush(mDisplay);
        if (press) mKeysDown.push_back(keysym);
    }
    void Chord(std::initializer_list<KeySym> keys) {
        for (KeySym key : keys) Key(key, true);
        for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) Key(*it, false);
    }
    // Nothing stays pressed for the next test, whatever failed.
    void ReleaseInput() {
        for (unsigned button : mButtonsDown) XTestFakeButtonEvent(mDisplay, button, False, 0);
        for (KeySym key : mKeysDown) XTestFakeKeyEvent(mDisplay, XKeysymToKeycode(mDisplay, key), False, 0);
        XFlush(mDisplay);
    }

    GtkBackend* mBackend = nullptr;
    Display* mDisplay = nullptr;
    std::vector<Seen> mSeen;
    std::vector<unsigned> mButtonsDown;
    std::vector<KeySym> mKeysDown;
};

} // namespace Yalmo::Test
