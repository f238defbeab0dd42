// The windowing layer: windows as ids with a window procedure, the posted-message queue of the
// GUI thread, Post/Send/PostQuit, timers, show states, geometry, focus and painting. The same for
// every backend (GTK for the program, headless for tests); all calls are made on the GUI thread
// except Post and PostQuit, which any thread may call.
#pragma once

#include "Common/String.h"
#include "Platform/Gui/Messages.h"

#include <functional>
#include <memory>

namespace Yalmo {

class Canvas;
class IGuiBackend;
class ImageSurface;
class Image;
class Region;

using WindowProcedure = std::function<LResult(WindowId window, _dword message, WParam wParam, LParam lParam)>;

// Cursor shapes a window can show (the script's cursor constants).
inline constexpr int _CURSOR_ARROW = 0;
inline constexpr int _CURSOR_HAND = 1;

// Placement values of SetWindowZOrder.
inline constexpr int _Z_TOPMOST = 1;
inline constexpr int _Z_NOTOPMOST = 2;
inline constexpr int _Z_TOP = 3;

// Kinds of native control windows.
inline constexpr int _CONTROL_NONE = 0;
inline constexpr int _CONTROL_CHECKBOX = 1;
inline constexpr int _CONTROL_COMBOBOX = 2;
inline constexpr int _CONTROL_HOTKEY = 3;

struct WindowDesc {
    // With WS_CHILD: the parent, whose client area holds the window. Otherwise the owner (the
    // window stays above it), or 0.
    WindowId mParent = 0;
    _dword mStyle = 0;
    _dword mExStyle = 0;
    // The window rectangle: screen coordinates for top-level windows, the parent's client
    // coordinates for children. The client area is the same unless a menu bar takes its top.
    Rect mRect;
    String mText;
    WindowProcedure mProcedure;
    // A native control (a child window) instead of a plain window, and the id its
    // notifications carry.
    int mControl = _CONTROL_NONE;
    int mControlId = 0;
};

// WM_NCCALCSIZE (1, pointer to this): mWindow is the window rectangle and mClient the area the
// backend leaves for the window's content (below a menu bar), both in the same coordinates; the
// window procedure narrows mClient to its client area. What it leaves out is the non-client
// area, painted at WM_NCPAINT and hit-tested at WM_NCHITTEST.
struct NcCalcSize {
    Rect mWindow;
    Rect mClient;
};

// WM_GETMINMAXINFO (0, pointer to this): the smallest and largest window size the user can size
// a top-level window to; 0 means no limit.
struct MinMaxInfo {
    Point mMinTrack;
    Point mMaxTrack;
};

class Gui {
public:
    // Installs the backend for this process; the calling thread becomes the GUI thread. Stop
    // destroys the remaining windows and the backend, and empties the queue.
    static bool Start(std::unique_ptr<IGuiBackend> backend);
    static void Stop();
    static IGuiBackend* Backend();
    static bool IsGuiThread();

    // ---- Windows ----
    // Sends WM_CREATE; a result of -1 destroys the window again and gives 0. With WS_VISIBLE the
    // window is shown at once.
    static WindowId CreateWindow(const WindowDesc& desc);
    // Sends WM_DESTROY to the window and its children (children first), then forgets them; their
    // posted messages and timers are dropped.
    static bool DestroyWindow(WindowId window);
    static bool IsWindow(WindowId window);
    static LResult DefaultProcedure(WindowId window, _dword message, WParam wParam, LParam lParam);

    static WindowId GetParent(WindowId window);
    // The top-level window that contains the window (the window itself when it is top-level).
    static WindowId GetRoot(WindowId window);
    // The first child in creation order, or 0.
    static WindowId GetFirstChild(WindowId window);
    // Changes what a window is, in one step: with WS_CHILD in style it becomes a child of parent
    // placed at rect (client coordinates); otherwise a top-level window owned by parent (or by
    // none) at rect (screen coordinates). Its content (controls, pages) is kept.
    static bool Reparent(WindowId window, WindowId parent, _dword style, _dword exStyle, const Rect& rect);
    static _dword GetStyle(WindowId window);
    // _CONTROL_NONE for plain windows.
    static int GetControlKind(WindowId window);
    static _dword GetExStyle(WindowId window);

    // ---- Show states ----
    // Returns whether the window was visible before.
    static bool ShowWindow(WindowId window, int command);
    static bool IsVisible(WindowId window);
    static bool IsMinimized(WindowId window);
    static bool IsMaximized(WindowId window);
    // Paints the invalid part of the window now.
    static void UpdateWindow(WindowId window);

    // ---- Geometry ----
    // Window rectangle in screen coordinates.
    static Rect GetWindowRect(WindowId window);
    // (0, 0, client width, client height).
    static Rect GetClientRect(WindowId window);
    static Point ClientToScreen(WindowId window, Point point);
    static Point ScreenToClient(WindowId window, Point point);
    // Top-level: screen coordinates; child: the parent's client coordinates.
    static bool MoveWindow(WindowId window, const Rect& rect, bool repaint = true);
    static bool SetWindowZOrder(WindowId window, int placement);
    // Asks the window again for its non-client area and tracking sizes (after what decides them
    // changed); a changed client size sends WM_SIZE. Also done on every size and show-state change.
    static bool UpdateFrame(WindowId window);
    // The client area's distances from the window's content area (left, top, right, bottom).
    static Rect GetFrameInsets(WindowId window);
    static bool GetTrackSizes(WindowId window, Point& minimum, Point& maximum);
    static Rect GetWorkArea();
    static Rect GetScreenRect();

    // ---- Focus and activation ----
    static WindowId GetForegroundWindow();
    static bool SetForegroundWindow(WindowId window);
    static WindowId GetFocus();
    static WindowId SetFocus(WindowId window);

    // ---- Appearance ----
    static bool SetWindowText(WindowId window, StringPtr text);
    static String GetWindowText(WindowId window);
    static bool SetIcon(WindowId window, const Image* icon);
    // Asks for the user's attention (task bar urgency) until the window is activated.
    static bool FlashWindow(WindowId window);
    static bool SetCursor(WindowId window, int cursor);
    // Per-pixel-alpha content for a WS_EX_LAYERED window: the image replaces what the window
    // shows, at the window's size.
    static bool UpdateLayeredWindow(WindowId window, const ImageSurface& image);
    // Restricts the window to the region (null: the whole window again).
    static bool SetWindowRegion(WindowId window, const Region* region);

    // ---- Painting ----
    static bool InvalidateRect(WindowId window);
    // Valid while the window handles WM_PAINT: the canvas to draw the client area on; while it
    // handles WM_NCPAINT: the canvas of the whole window in window coordinates. Null otherwise.
    static Canvas* BeginPaint(WindowId window);
    // Draws on the window now, outside of WM_PAINT, in window coordinates (for small changes such
    // as hover effects; a later repaint shows what WM_PAINT and WM_NCPAINT draw).
    static bool DrawWindow(WindowId window, const std::function<void(Canvas&)>& draw);
    // Puts an opaque image (a game's frame), one pixel per device pixel, at the content area's
    // top-left straight onto the screen, without a paint cycle. False when the window can not
    // take it so (no window of its own on the screen, child windows in it, a screen of another
    // pixel format): paint it then.
    static bool PutFrame(WindowId window, const ImageSurface& image);
    // Device pixels per logical pixel of the window: 1, or 2 and more on a HiDPI desktop. All
    // coordinates here are logical; drawings reach the device pixels (1 for unknown windows).
    static int GetScaleFactor(WindowId window);

    // ---- Messages ----
    static LResult SendMessage(WindowId window, _dword message, WParam wParam = 0, LParam lParam = 0);
    // Any thread. False when the window does not exist (a window of 0 is a thread message).
    static bool PostMessage(WindowId window, _dword message, WParam wParam = 0, LParam lParam = 0);
    static void PostQuit(int exitCode = 0);
    // Runs a task on the GUI thread in queue order (used to leave native callbacks before
    // acting on their results). Any thread.
    static void PostTask(std::function<void()> task);
    // Takes the next message: posted messages first, then due timers. Native events are
    // dispatched first (they may post input messages or send others).
    static bool PeekMessage(Message& message);
    // Key-down messages that produce a character post a WM_CHAR.
    static void TranslateMessage(const Message& message);
    static LResult DispatchMessage(const Message& message);
    // Hook that sees every WM_KEYDOWN taken by the stage pump before it is dispatched.
    static void SetKeyDownHook(std::function<void(const Message&)> hook);
    static const std::function<void(const Message&)>& KeyDownHook();

    // ---- Timers ----
    // WM_TIMER (id, 0) every period milliseconds while the queue is otherwise empty; setting an
    // existing id restarts it.
    static bool SetTimer(WindowId window, WParam id, _dword periodMs);
    static bool KillTimer(WindowId window, WParam id);
    // Milliseconds until the next timer is due (0 when one is due, -1 when none).
    static int NextTimerDelay();

    // ---- Waiting ----
    // Sleeps at most the given time; ends early when input arrives, a message is posted or a
    // timer becomes due.
    static void Wait(_dword milliseconds);
    // Ends the GUI thread's current Wait early, so it looks again at work another thread
    // finished. Any thread.
    static void Wake();
    static _dword Now();

    // ---- Backend notifications (called by backends only) ----
    static void NotifyMoved(WindowId window, const Rect& rect);
    static void NotifyShowState(WindowId window, bool visible, bool minimized, bool maximized);
    static void NotifyActivated(WindowId window, bool active);
    static void NotifyFocus(WindowId window);
    // Sends WM_PAINT with the canvas that BeginPaint hands out.
    static void PaintWith(WindowId window, Canvas& canvas);
    // Queues an input message taken from a native event.
    static void PostInput(const Message& message);
};

} // namespace Yalmo
