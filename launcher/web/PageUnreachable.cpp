/*
 * Draws and runs the notice that covers a web window after a failed load. Show creates a child
 * window over the host and files its text and retry function in a map under the window id;
 * Procedure looks that record up for each message it handles. A click on the button posts a task
 * that closes the notice and then calls retry. A notice ends either through Close, which erases
 * the record before destroying the window, or with its host, where WM_DESTROY erases it.
 */
#include "web/PageUnreachable.h"

#include "Common/Log.h"
#include "Platform/Gui/Canvas.h"
#include "Platform/Gui/Gui.h"
#include "core/Translation.h"

#include <algorithm>
#include <map>

namespace Yalmo {

namespace {

// Stored untranslated; ButtonLabel translates it each time the button is drawn.
constexpr const char* kRetry = TrNoop("Retry");
constexpr _dword kBackground = 0xFF1E2430;
constexpr _dword kTextColor = 0xFFE8E0D0;
constexpr _dword kButtonColor = 0xFF3A6EA5;
constexpr _dword kButtonHotColor = 0xFF4A86C5;
// fontconfig's sans-serif: the system's Latin face, with a CJK face for Chinese text.
constexpr char16_t kFont[] = u"Sans";
constexpr int kTextSize = 15;
constexpr int kButtonWidth = 120;
constexpr int kButtonHeight = 32;
// Used in halves: the button starts 12 pixels below the client's middle, and the text ends 12
// pixels above the button.
constexpr int kGap = 24;

struct Notice {
    String mText;
    std::function<void()> mRetry;
    bool mHot = false;
};

// A std::map keeps references to its other elements valid on insert and erase, so Procedure can
// hold its Notice while other notices come and go.
std::map<WindowId, Notice>& Notices() {
    static std::map<WindowId, Notice> sNotices;
    return sNotices;
}

TextStyle Style(_dword color) {
    TextStyle style;
    style.mFamily = kFont;
    style.mPixelSize = kTextSize;
    style.mColor = color;
    style.mAlign = _ALIGN_CENTER;
    style.mWordWrap = true;
    style.mVerticalCenter = true;
    return style;
}

Rect TextRect(const Rect& client) {
    // The side margin shrinks on narrow windows: 20 pixels at a width of 160, and 40 from a width
    // of 320 upwards.
    const int margin = std::min(40, client.Width() / 8);
    const Rect button = PageUnreachable::ButtonRect(client);
    return {client.mLeft + margin, client.mTop, client.mRight - margin, button.mTop - kGap / 2};
}

void Paint(WindowId window, const Notice& notice) {
    Canvas* canvas = Gui::BeginPaint(window);
    if (canvas == nullptr) return;
    const Rect client = Gui::GetClientRect(window);
    canvas->FillRect(client, kBackground);
    TextStyle text = Style(kTextColor);
    text.mVerticalCenter = false;
    const Rect box = TextRect(client);
    // The text sits just above the button, however many lines it takes.
    const int height = canvas->MeasureText(notice.mText, text, box.Width()).mY;
    // A text taller than the box starts at the box's top instead of above the window.
    canvas->DrawText(notice.mText, text,
                     {box.mLeft, std::max(box.mTop, box.mBottom - height), box.mRight, box.mBottom});
    const Rect button = PageUnreachable::ButtonRect(client);
    canvas->FillRect(button, notice.mHot ? kButtonHotColor : kButtonColor);
    canvas->DrawText(PageUnreachable::ButtonLabel(), Style(0xFFFFFFFF), button);
}

LResult Procedure(WindowId window, _dword message, WParam wParam, LParam lParam) {
    const auto it = Notices().find(window);
    // Messages that arrive during CreateWindow, or after Close has erased the record, have no
    // notice and get the default handling.
    if (it == Notices().end()) return Gui::DefaultProcedure(window, message, wParam, lParam);
    Notice& notice = it->second;
    const auto inButton = [&] {
        return PageUnreachable::ButtonRect(Gui::GetClientRect(window)).Contains({ParamX(lParam), ParamY(lParam)});
    };
    switch (message) {
    case WM_PAINT: Paint(window, notice); return 0;
    // Paint fills the whole client area itself, so no background has to be erased first.
    case WM_ERASEBKGND: return 1;
    case WM_MOUSEMOVE:
        // Repaints only when the pointer crosses the button's edge, not on every move.
        if (inButton() != notice.mHot) {
            notice.mHot = !notice.mHot;
            Gui::InvalidateRect(window);
        }
        return 0;
    case WM_SETCURSOR: Gui::SetCursor(window, notice.mHot ? _CURSOR_HAND : _CURSOR_ARROW); return 1;
    case WM_LBUTTONUP:
        // The retry function is moved into the task, because Close erases the Notice that held it.
        if (inButton()) {
            // The window goes from the pump, not from inside its own procedure.
            Gui::PostTask([window, retry = std::move(notice.mRetry)] {
                PageUnreachable::Close(window);
                if (retry) retry();
            });
        }
        return 0;
    // The erase ends the life of the notice reference above, so nothing may use it after this.
    case WM_DESTROY: Notices().erase(it); return 0;
    default: return Gui::DefaultProcedure(window, message, wParam, lParam);
    }
}

} // namespace

WindowId PageUnreachable::Show(WindowId host, StringPtr text, std::function<void()> retry) {
    WindowDesc desc;
    desc.mParent = host;
    desc.mStyle = WS_CHILD;
    desc.mRect = Gui::GetClientRect(host);
    desc.mProcedure = Procedure;
    const WindowId window = Gui::CreateWindow(desc);
    if (window == 0) return 0;
    // Filed before the window is shown, so that its first paint finds the text.
    Notices()[window] = Notice{String(text), std::move(retry)};
    Gui::ShowWindow(window, SW_SHOW);
    Gui::InvalidateRect(window);
    Trace(u"[MC] Page unreachable notice shown: %ls", text);
    return window;
}

void PageUnreachable::Close(WindowId notice) {
    // Erasing first tells whether the notice still exists; a second Close, or one after the host
    // destroyed it, stops here.
    if (notice == 0 || Notices().erase(notice) == 0) return;
    Gui::DestroyWindow(notice);
}

String PageUnreachable::Text(WindowId notice) {
    const auto it = Notices().find(notice);
    return it == Notices().end() ? String() : it->second.mText;
}

String PageUnreachable::ButtonLabel() {
    return Tr(kRetry);
}

Rect PageUnreachable::ButtonRect(const Rect& client) {
    // In a client area of 800 by 600 the button's top-left corner is at (340, 312).
    const int x = client.mLeft + (client.Width() - kButtonWidth) / 2;
    const int y = client.mTop + client.Height() / 2 + kGap / 2;
    return Rect::FromSize(x, y, kButtonWidth, kButtonHeight);
}

} // namespace Yalmo
