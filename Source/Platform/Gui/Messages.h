// Window messages and the constants that travel with them. The numbers are the classic Win32
// ones because scripts and the loader module see them; they are this system's own constants.
#pragma once

#include "Common/Types.h"

#include <cstdint>

namespace Yalmo {

// Opaque window identifier; ids are never reused within a process. 0 means "no window".
using WindowId = std::uintptr_t;
using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;

struct Point {
    int mX = 0;
    int mY = 0;
    bool operator==(const Point&) const = default;
};

// Left, top, right, bottom; right and bottom are exclusive.
struct Rect {
    int mLeft = 0;
    int mTop = 0;
    int mRight = 0;
    int mBottom = 0;
    int Width() const { return mRight - mLeft; }
    int Height() const { return mBottom - mTop; }
    bool Contains(Point p) const { return p.mX >= mLeft && p.mX < mRight && p.mY >= mTop && p.mY < mBottom; }
    static Rect FromSize(int x, int y, int width, int height) { return {x, y, x + width, y + height}; }
    bool operator==(const Rect&) const = default;
};

struct Message {
    WindowId mWindow = 0;
    _dword mMessage = 0;
    WParam mWParam = 0;
    LParam mLParam = 0;
    _dword mTime = 0;
    // For key-down messages: the character the key produces (0 for none); TranslateMessage turns
    // it into WM_CHAR.
    char32_t mChar = 0;
};

// Parameter packing.
inline LParam MakeLParam(int low, int high) {
    return static_cast<LParam>(static_cast<_dword>((low & 0xFFFF) | ((high & 0xFFFF) << 16)));
}
inline _word LowWord(std::uintptr_t value) {
    return static_cast<_word>(value & 0xFFFF);
}
inline _word HighWord(std::uintptr_t value) {
    return static_cast<_word>((value >> 16) & 0xFFFF);
}
// Signed coordinates packed into a parameter (positions left of or above the origin are negative).
inline int ParamX(LParam value) {
    return static_cast<std::int16_t>(value & 0xFFFF);
}
inline int ParamY(LParam value) {
    return static_cast<std::int16_t>((value >> 16) & 0xFFFF);
}

// Message numbers.
inline constexpr _dword WM_NULL = 0x0000;
inline constexpr _dword WM_CREATE = 0x0001;
inline constexpr _dword WM_DESTROY = 0x0002;
inline constexpr _dword WM_MOVE = 0x0003;
inline constexpr _dword WM_SIZE = 0x0005;
inline constexpr _dword WM_ACTIVATE = 0x0006;
inline constexpr _dword WM_SETFOCUS = 0x0007;
inline constexpr _dword WM_KILLFOCUS = 0x0008;
inline constexpr _dword WM_SETTEXT = 0x000C;
inline constexpr _dword WM_PAINT = 0x000F;
inline constexpr _dword WM_CLOSE = 0x0010;
inline constexpr _dword WM_QUIT = 0x0012;
inline constexpr _dword WM_ERASEBKGND = 0x0014;
inline constexpr _dword WM_SHOWWINDOW = 0x0018;
inline constexpr _dword WM_CANCELMODE = 0x001F;
inline constexpr _dword WM_SETCURSOR = 0x0020;
inline constexpr _dword WM_MOUSEACTIVATE = 0x0021;
inline constexpr _dword WM_GETMINMAXINFO = 0x0024;
inline constexpr _dword WM_WINDOWPOSCHANGING = 0x0046;
inline constexpr _dword WM_WINDOWPOSCHANGED = 0x0047;
inline constexpr _dword WM_CONTEXTMENU = 0x007B;
inline constexpr _dword WM_NCCALCSIZE = 0x0083;
inline constexpr _dword WM_NCHITTEST = 0x0084;
inline constexpr _dword WM_NCPAINT = 0x0085;
inline constexpr _dword WM_NCACTIVATE = 0x0086;
inline constexpr _dword WM_NCMOUSEMOVE = 0x00A0;
inline constexpr _dword WM_NCLBUTTONDOWN = 0x00A1;
inline constexpr _dword WM_NCLBUTTONUP = 0x00A2;
inline constexpr _dword WM_NCLBUTTONDBLCLK = 0x00A3;
inline constexpr _dword WM_NCRBUTTONDOWN = 0x00A4;
inline constexpr _dword WM_KEYDOWN = 0x0100;
inline constexpr _dword WM_KEYUP = 0x0101;
inline constexpr _dword WM_CHAR = 0x0102;
inline constexpr _dword WM_SYSKEYDOWN = 0x0104;
inline constexpr _dword WM_SYSKEYUP = 0x0105;
inline constexpr _dword WM_COMMAND = 0x0111;
inline constexpr _dword WM_SYSCOMMAND = 0x0112;
// WM_SYSCOMMAND's first parameter (low four bits masked off) when a minimised window is restored.
inline constexpr WParam SC_RESTORE = 0xF120;
inline constexpr _dword WM_TIMER = 0x0113;
inline constexpr _dword WM_MOUSEMOVE = 0x0200;
inline constexpr _dword WM_LBUTTONDOWN = 0x0201;
inline constexpr _dword WM_LBUTTONUP = 0x0202;
inline constexpr _dword WM_LBUTTONDBLCLK = 0x0203;
inline constexpr _dword WM_RBUTTONDOWN = 0x0204;
inline constexpr _dword WM_RBUTTONUP = 0x0205;
inline constexpr _dword WM_RBUTTONDBLCLK = 0x0206;
inline constexpr _dword WM_MBUTTONDOWN = 0x0207;
inline constexpr _dword WM_MBUTTONUP = 0x0208;
inline constexpr _dword WM_MOUSEWHEEL = 0x020A;
inline constexpr _dword WM_NCMOUSELEAVE = 0x02A2;
inline constexpr _dword WM_MOUSELEAVE = 0x02A3;
inline constexpr _dword WM_HOTKEY = 0x0312;
inline constexpr _dword WM_USER = 0x0400;

// WM_SIZE first parameter.
inline constexpr WParam SIZE_RESTORED = 0;
inline constexpr WParam SIZE_MINIMIZED = 1;
inline constexpr WParam SIZE_MAXIMIZED = 2;

// WM_ACTIVATE first parameter.
inline constexpr WParam WA_INACTIVE = 0;
inline constexpr WParam WA_ACTIVE = 1;
inline constexpr WParam WA_CLICKACTIVE = 2;

// WM_MOUSEACTIVATE answer: activate the window and pass the press on.
inline constexpr LResult MA_ACTIVATE = 1;

// WM_NCHITTEST answers.
inline constexpr LResult HTTRANSPARENT = -1;
inline constexpr LResult HTNOWHERE = 0;
inline constexpr LResult HTCLIENT = 1;
inline constexpr LResult HTCAPTION = 2;
inline constexpr LResult HTSYSMENU = 3;
inline constexpr LResult HTMINBUTTON = 8;
inline constexpr LResult HTMAXBUTTON = 9;
inline constexpr LResult HTLEFT = 10;
inline constexpr LResult HTRIGHT = 11;
inline constexpr LResult HTTOP = 12;
inline constexpr LResult HTTOPLEFT = 13;
inline constexpr LResult HTTOPRIGHT = 14;
inline constexpr LResult HTBOTTOM = 15;
inline constexpr LResult HTBOTTOMLEFT = 16;
inline constexpr LResult HTBOTTOMRIGHT = 17;
inline constexpr LResult HTCLOSE = 20;

// Mouse message first parameter: buttons and modifier keys held.
inline constexpr WParam MK_LBUTTON = 0x0001;
inline constexpr WParam MK_RBUTTON = 0x0002;
inline constexpr WParam MK_SHIFT = 0x0004;
inline constexpr WParam MK_CONTROL = 0x0008;
inline constexpr WParam MK_MBUTTON = 0x0010;

// Show commands.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_RESTORE = 9;

// Window styles that matter here.
inline constexpr _dword WS_OVERLAPPED = 0x00000000;
inline constexpr _dword WS_POPUP = 0x80000000;
inline constexpr _dword WS_CHILD = 0x40000000;
inline constexpr _dword WS_MINIMIZE = 0x20000000;
inline constexpr _dword WS_VISIBLE = 0x10000000;
inline constexpr _dword WS_MAXIMIZE = 0x01000000;
inline constexpr _dword WS_CAPTION = 0x00C00000;
inline constexpr _dword WS_VSCROLL = 0x00200000;
inline constexpr _dword WS_SYSMENU = 0x00080000;
inline constexpr _dword WS_THICKFRAME = 0x00040000;
inline constexpr _dword WS_MINIMIZEBOX = 0x00020000;
inline constexpr _dword WS_MAXIMIZEBOX = 0x00010000;

inline constexpr _dword WS_EX_TOPMOST = 0x00000008;
inline constexpr _dword WS_EX_TOOLWINDOW = 0x00000080;
inline constexpr _dword WS_EX_CLIENTEDGE = 0x00000200;
inline constexpr _dword WS_EX_APPWINDOW = 0x00040000;
inline constexpr _dword WS_EX_LAYERED = 0x00080000;

// Global hot keys: RegisterHotKey modifiers, and the flags a hot-key box keeps in bits 8-15 of its
// value (low byte: the virtual key).
inline constexpr _dword MOD_ALT = 0x0001;
inline constexpr _dword MOD_CONTROL = 0x0002;
inline constexpr _dword MOD_SHIFT = 0x0004;
inline constexpr _dword HOTKEYF_SHIFT = 0x01;
inline constexpr _dword HOTKEYF_CONTROL = 0x02;
inline constexpr _dword HOTKEYF_ALT = 0x04;
inline constexpr _dword HOTKEYF_EXT = 0x08;

// Message boxes.
inline constexpr _dword MB_OK = 0x00000000;
inline constexpr _dword MB_OKCANCEL = 0x00000001;
inline constexpr _dword MB_YESNO = 0x00000004;
inline constexpr _dword MB_ICONERROR = 0x00000010;
inline constexpr _dword MB_ICONQUESTION = 0x00000020;
inline constexpr _dword MB_ICONWARNING = 0x00000030;
inline constexpr _dword MB_ICONINFORMATION = 0x00000040;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Check box states.
inline constexpr int BST_UNCHECKED = 0;
inline constexpr int BST_CHECKED = 1;

} // namespace Yalmo
