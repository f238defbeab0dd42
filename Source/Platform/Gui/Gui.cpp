/*
 * Keeps the tree of windows and runs a Win32-style message system on top of an IGuiBackend.
 * Requests go to the backend and are then recorded by ApplyRect or ApplyShowState, which tell the
 * window; changes that begin in the backend enter through the Notify methods and take the same
 * path. Posted messages and tasks wait in sQueue until PeekMessage takes them, and DispatchMessage
 * passes a message to the window's procedure through SendMessage. Start must come first, and its
 * thread becomes the one for window calls. A procedure may destroy windows, so entries are looked
 * up again after a message is sent.
 */
#include "Platform/Gui/Gui.h"

#include "Common/Assert.h"
#include "Platform/Gui/Canvas.h"
#include "Platform/Gui/IGuiBackend.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace Yalmo {

namespace {

// What Gui knows of one window. The show state lives in the three flags and not in mStyle, which
// is stored without those bits; GetStyle puts them together again.
struct WindowEntry {
    // Shared, so that SendMessage can hold on to the procedure while the entry is erased under it.
    std::shared_ptr<WindowProcedure> mProcedure;
    // The parent of a child or the owner of a top-level window; 0 when there is none.
    WindowId mParent = 0;
    _dword mStyle = 0;
    _dword mExStyle = 0;
    // The window rectangle: child: in the parent's client coordinates; top-level: on the screen.
    Rect mRect;
    String mText;
    bool mVisible = false;
    bool mMinimized = false;
    bool mMaximized = false;
    // Set before WM_DESTROY goes out, so that a handler calling DestroyWindow again is turned
    // away.
    bool mDestroying = false;
    int mControl = _CONTROL_NONE;
    // Only windows with WS_CHILD are listed, in the order they were added; owned top-level windows
    // are not.
    std::vector<WindowId> mChildren;
    // The client area's distances from the edges of the area the backend gives the window (its
    // non-client parts, from WM_NCCALCSIZE).
    Rect mInsets;
    // Tracking sizes from WM_GETMINMAXINFO (0: no limit).
    Point mMinTrack;
    Point mMaxTrack;
    // The client size the window was last told of (WM_SIZE).
    Point mSentSize = {-1, -1};
};

// How far a corner of a sizing frame reaches along its edges beyond the frame's thickness.
constexpr int kCornerReach = 12;

// Holds either a task or a message. PeekMessage looks at mTask first, and an empty function means
// that mMessage counts.
struct QueueItem {
    Message mMessage;
    std::function<void()> mTask;
};

// mDue is a time on the backend's 32-bit millisecond clock, which wraps around, so times are
// compared by their signed difference and not directly.
struct TimerRecord {
    WindowId mWindow;
    WParam mId;
    _dword mPeriod;
    _dword mDue;
};

// Exists from Start to Stop; a null sState means that Gui is not running.
struct GuiState {
    std::unique_ptr<IGuiBackend> mBackend;
    std::thread::id mThread;
    // References to an entry stay valid when others are added, and end when that entry is erased.
    std::unordered_map<WindowId, WindowEntry> mWindows;
    std::vector<TimerRecord> mTimers;
    WindowId mForeground = 0;
    WindowId mFocus = 0;
    // The window being painted and its canvas, set by PaintWith and handed out by BeginPaint.
    WindowId mPaintWindow = 0;
    Canvas* mPaintCanvas = nullptr;
    std::function<void(const Message&)> mKeyDownHook;
};

GuiState* sState = nullptr;
// Ids are never reused, also across Start/Stop.
WindowId sNextId = 1;
// The queue may be reached from any thread, also while Start/Stop run.
std::mutex sQueueLock;
// Lies outside GuiState, so that posting needs no running Gui: what is posted before Start waits
// here.
std::deque<QueueItem> sQueue;

// Gives null for id 0, for a destroyed window and while Gui is not running, so one test of the
// result covers all three. The pointer must not be kept across a message, which may erase the
// entry.
WindowEntry* Find(WindowId window) {
    if (sState == nullptr || window == 0) return nullptr;
    auto it = sState->mWindows.find(window);
    return it == sState->mWindows.end() ? nullptr : &it->second;
}

// An owned window counts as top-level too: what matters is WS_CHILD, not whether mParent is set.
bool IsTopLevel(const WindowEntry& record) {
    return (record.mStyle & WS_CHILD) == 0;
}

// The area the backend gives the window's content (less than the window where a menu bar takes
// its top), in the window rectangle's coordinates.
Rect NativeArea(WindowId window, const WindowEntry& record) {
    return sState->mBackend->ClientArea(window, record.mRect);
}

Rect ClientArea(WindowId window, const WindowEntry& record) {
    // For a window from 0,0 to 400,300 whose menu bar takes 25 at the top, with insets of 4, 30, 4
    // and 4, the client area runs from 4,55 to 396,296.
    const Rect native = NativeArea(window, record);
    const Rect& in = record.mInsets;
    Rect client = {native.mLeft + in.mLeft, native.mTop + in.mTop, native.mRight - in.mRight,
                   native.mBottom - in.mBottom};
    // Insets larger than the area give an empty client area and not a negative size.
    client.mRight = std::max(client.mRight, client.mLeft);
    client.mBottom = std::max(client.mBottom, client.mTop);
    return client;
}

// Where the backend places a child: its rectangle moved by the parent's non-client insets.
Rect NativeRect(const WindowEntry& record) {
    if (IsTopLevel(record)) return record.mRect;
    const WindowEntry* parent = Find(record.mParent);
    if (parent == nullptr) return record.mRect;
    // The backend counts from the corner of the parent's native area, which includes the insets.
    // With insets of 4 on the left and 30 on top, a child at 10,10 is placed at 14,40.
    return Rect::FromSize(record.mRect.mLeft + parent->mInsets.mLeft, record.mRect.mTop + parent->mInsets.mTop,
                          record.mRect.Width(), record.mRect.Height());
}

// Asks the window for its client area (WM_NCCALCSIZE) and its tracking sizes
// (WM_GETMINMAXINFO); children follow a changed client origin. True when the insets changed.
bool RecalcFrame(WindowId window) {
    WindowEntry* record = Find(window);
    if (record == nullptr) return false;
    // The client area is preset to the whole native area. DefaultProcedure leaves it alone, so a
    // window that does not handle the message has no insets.
    NcCalcSize params;
    params.mWindow = record->mRect;
    params.mClient = NativeArea(window, *record);
    // Kept apart, because the handler writes its answer over params.mClient.
    const Rect native = params.mClient;
    Gui::SendMessage(window, WM_NCCALCSIZE, 1, reinterpret_cast<LParam>(&params));
    MinMaxInfo limits;
    if (IsTopLevel(*record)) Gui::SendMessage(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LParam>(&limits));
    // Either message may have destroyed the window.
    if ((record = Find(window)) == nullptr) return false;
    const Rect& c = params.mClient;
    // The insets are measured from the native area, so a menu bar is not counted in them: native
    // 0,25 to 400,300 and client 4,55 to 396,296 give 4, 30, 4 and 4. An answer reaching outside
    // the native area is cut to 0 on that side.
    Rect insets = {std::max(c.mLeft - native.mLeft, 0), std::max(c.mTop - native.mTop, 0),
                   std::max(native.mRight - c.mRight, 0), std::max(native.mBottom - c.mBottom, 0)};
    // The backend is told only of a real change. New limits alone do not make the result true.
    if (limits.mMinTrack != record->mMinTrack || limits.mMaxTrack != record->mMaxTrack) {
        record->mMinTrack = limits.mMinTrack;
        record->mMaxTrack = limits.mMaxTrack;
        sState->mBackend->SetSizeLimits(window, limits.mMinTrack, limits.mMaxTrack);
    }
    if (insets == record->mInsets) return false;
    record->mInsets = insets;
    // The children's own rectangles stay the same, as they count from the client corner; only
    // their place in the backend shifts, so no WM_MOVE is sent.
    for (WindowId child : std::vector<WindowId>(record->mChildren)) {
        if (const WindowEntry* c2 = Find(child)) sState->mBackend->Move(child, NativeRect(*c2));
    }
    sState->mBackend->Invalidate(window);
    return true;
}

// The screen position of the window's client area.
Point ClientOrigin(WindowId window) {
    Point origin;
    // Adds up client corners from the window to its top-level ancestor, whose rectangle is already
    // on the screen. A child at 10,10 without insets, in a window at 100,200 with insets of 4 and
    // 30, gives 114,240. An unknown window gives 0,0.
    for (WindowEntry* record = Find(window); record != nullptr;) {
        const Rect client = ClientArea(window, *record);
        origin.mX += client.mLeft;
        origin.mY += client.mTop;
        if (IsTopLevel(*record)) break;
        window = record->mParent;
        record = Find(window);
    }
    return origin;
}

void SendSize(WindowId window, WindowEntry& record) {
    // A window can be both minimized and maximized, the latter being what it returns to; it is
    // then reported as minimized.
    const WParam kind = record.mMinimized ? SIZE_MINIMIZED : record.mMaximized ? SIZE_MAXIMIZED : SIZE_RESTORED;
    const Rect client = ClientArea(window, record);
    // Noted before sending, so that an UpdateFrame called from the WM_SIZE handler does not report
    // the same size again.
    record.mSentSize = {client.Width(), client.Height()};
    Gui::SendMessage(window, WM_SIZE, kind, MakeLParam(client.Width(), client.Height()));
}

// Records a new show state and tells the window what changed.
void ApplyShowState(WindowId window, bool visible, bool minimized, bool maximized) {
    WindowEntry* record = Find(window);
    if (record == nullptr) return;
    const bool visibilityChanged = record->mVisible != visible;
    const bool sizeStateChanged = record->mMinimized != minimized || record->mMaximized != maximized;
    // The new state is stored before the first message, so handlers that ask for it get the new
    // values. A repeated call with the same state sends nothing, which lets both the backend and
    // ShowWindow report one change.
    record->mVisible = visible;
    record->mMinimized = minimized;
    record->mMaximized = maximized;
    if (visibilityChanged) Gui::SendMessage(window, WM_SHOWWINDOW, visible ? 1 : 0, 0);
    // A window may answer WM_NCCALCSIZE differently when maximized, so the frame is worked out
    // before the client size is sent.
    if (sizeStateChanged) RecalcFrame(window);
    if (sizeStateChanged && (record = Find(window)) != nullptr) SendSize(window, *record);
}

void ApplyRect(WindowId window, const Rect& rect) {
    WindowEntry* record = Find(window);
    if (record == nullptr) return;
    // Moves and sizes are told apart by comparing corner and extent: from 0,0,100,50 to
    // 20,0,120,50 only the corner differs, so WM_MOVE is sent and WM_SIZE is not.
    const Rect old = record->mRect;
    record->mRect = rect;
    if (old.mLeft != rect.mLeft || old.mTop != rect.mTop) {
        Gui::SendMessage(window, WM_MOVE, 0, MakeLParam(rect.mLeft, rect.mTop));
    }
    if (old.Width() != rect.Width() || old.Height() != rect.Height()) {
        // The insets can depend on the size, so they are renewed before WM_SIZE carries the client
        // size.
        RecalcFrame(window);
        if ((record = Find(window)) != nullptr) SendSize(window, *record);
    }
}

// Lists children before their parent. DestroyWindow walks the list backwards for messages and
// forwards for the removal.
void CollectSubtree(WindowId window, std::vector<WindowId>& out) {
    WindowEntry* record = Find(window);
    if (record == nullptr) return;
    for (WindowId child : record->mChildren) CollectSubtree(child, out);
    out.push_back(window);
}

// Must run while mParent still names the old parent. For an owned top-level window it changes
// nothing, as the owner does not list it.
void Unlink(WindowId window) {
    WindowEntry* record = Find(window);
    if (record == nullptr) return;
    if (WindowEntry* parent = Find(record->mParent)) {
        auto& children = parent->mChildren;
        children.erase(std::remove(children.begin(), children.end(), window), children.end());
    }
}

// The default answer to WM_NCHITTEST: the client area, the sizing frame of a resizable window
// (the non-client band that surrounds the client on the left, right and bottom, and as thick
// along the top), and the caption in the rest of the non-client area.
LResult HitTestFrame(WindowId window, Point screen) {
    const WindowEntry* record = Find(window);
    if (record == nullptr) return HTNOWHERE;
    const Rect bounds = Gui::GetWindowRect(window);
    if (!bounds.Contains(screen)) return HTNOWHERE;
    const Point client = Gui::ScreenToClient(window, screen);
    // The client area is tested first and in client coordinates, so what remains is certain to be
    // frame or caption.
    if (Rect{0, 0, ClientArea(window, *record).Width(), ClientArea(window, *record).Height()}.Contains(client))
        return HTCLIENT;
    const Rect& in = record->mInsets;
    // The top inset usually includes a caption, so it is left out of the frame's thickness. Insets
    // of 4, 30, 4 and 4 give a frame of 4; a window with only a top inset gives 0 and is all
    // caption.
    const int frame = std::min({in.mLeft, in.mRight, in.mBottom});
    if ((record->mStyle & WS_THICKFRAME) == 0 || record->mMaximized || frame <= 0) return HTCAPTION;
    // Corners reach a little along each edge, so that they can be hit on thin frames.
    const int corner = frame + kCornerReach;
    const int x = screen.mX - bounds.mLeft, y = screen.mY - bounds.mTop;
    const int w = bounds.Width(), h = bounds.Height();
    const bool left = x < frame, right = x >= w - frame, top = y < frame, bottom = y >= h - frame;
    const bool nearLeft = x < corner, nearRight = x >= w - corner, nearTop = y < corner, nearBottom = y >= h - corner;
    // Corners come before edges, as a corner point lies on an edge as well. With a frame of 4 the
    // reach is 16: the point 2,10 is the top left corner, 2,100 in a window 300 high is the left
    // edge, and 200,20 in one 400 wide is caption.
    if ((top && nearLeft) || (left && nearTop)) return HTTOPLEFT;
    if ((top && nearRight) || (right && nearTop)) return HTTOPRIGHT;
    if ((bottom && nearLeft) || (left && nearBottom)) return HTBOTTOMLEFT;
    if ((bottom && nearRight) || (right && nearBottom)) return HTBOTTOMRIGHT;
    if (left) return HTLEFT;
    if (right) return HTRIGHT;
    if (top) return HTTOP;
    if (bottom) return HTBOTTOM;
    return HTCAPTION;
}

} // namespace

// Takes ownership of the backend and makes the calling thread the GUI thread. A second Start
// without a Stop between them fails and leaves the running state alone.
bool Gui::Start(std::unique_ptr<IGuiBackend> backend) {
    if (!YALMO_ASSERT(sState == nullptr) || !YALMO_ASSERT(backend != nullptr)) return false;
    sState = new GuiState();
    sState->mBackend = std::move(backend);
    sState->mThread = std::this_thread::get_id();
    return true;
}

void Gui::Stop() {
    if (sState == nullptr) return;
    // The ids are collected first, since DestroyWindow erases from the map this loop walks over.
    std::vector<WindowId> roots;
    for (const auto& [id, record] : sState->mWindows) {
        if (IsTopLevel(record)) roots.push_back(id);
    }
    // The windows go while backend and state still work, so their WM_DESTROY handlers can use Gui
    // as usual. A root already destroyed by such a handler is skipped by DestroyWindow.
    for (WindowId root : roots) DestroyWindow(root);
    {
        std::lock_guard<std::mutex> lock(sQueueLock);
        sQueue.clear();
    }
    GuiState* state = sState;
    // The backend is released while sState is still set, so calls into Gui from its destructor
    // find a state.
    state->mBackend.reset();
    sState = nullptr;
    delete state;
}

IGuiBackend* Gui::Backend() {
    return sState != nullptr ? sState->mBackend.get() : nullptr;
}

bool Gui::IsGuiThread() {
    return sState != nullptr && sState->mThread == std::this_thread::get_id();
}

// Registers the entry, creates the native window, works out the frame, sends WM_CREATE and shows
// the window last. The result is 0 if the backend refuses, if WM_CREATE answers -1 or if the
// window is gone after it.
WindowId Gui::CreateWindow(const WindowDesc& desc) {
    if (!YALMO_ASSERT(IsGuiThread())) return 0;
    WindowEntry* parent = Find(desc.mParent);
    if ((desc.mStyle & WS_CHILD) != 0 && !YALMO_ASSERT(parent != nullptr)) return 0;
    const WindowId id = sNextId++;
    // The parent pointer found above stays valid here: unordered_map does not move its elements
    // when it grows.
    WindowEntry& record = sState->mWindows[id];
    record.mProcedure =
        std::make_shared<WindowProcedure>(desc.mProcedure ? desc.mProcedure : WindowProcedure(&Gui::DefaultProcedure));
    // A top-level window given an unknown owner is created without one; a child with an unknown
    // parent was refused above.
    record.mParent = parent != nullptr ? desc.mParent : 0;
    // The show bits are only a wish at this point. The window starts hidden and in its normal
    // state, and ShowWindow at the end acts on them.
    record.mStyle = desc.mStyle & ~(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE);
    record.mExStyle = desc.mExStyle;
    record.mRect = desc.mRect;
    record.mText = desc.mText;
    record.mControl = desc.mControl;
    if (parent != nullptr && (desc.mStyle & WS_CHILD) != 0) parent->mChildren.push_back(id);
    // The backend gets a copy without the procedure and with the rectangle in its own coordinates.
    WindowDesc native = desc;
    native.mProcedure = nullptr;
    native.mRect = NativeRect(record);
    // Nothing has been sent to the window yet, so undoing the entry is enough and no WM_DESTROY is
    // due.
    if (!sState->mBackend->CreateNative(id, native)) {
        Unlink(id);
        sState->mWindows.erase(id);
        return 0;
    }
    // Comes before WM_CREATE, so that the handler already finds its final client size.
    RecalcFrame(id);
    if (WindowEntry* created = Find(id)) {
        const Rect client = ClientArea(id, *created);
        // The first size counts as known to the window although no WM_SIZE was sent; UpdateFrame
        // reports only a size that differs from it.
        created->mSentSize = {client.Width(), client.Height()};
    }
    // A window that refuses creation still gets WM_DESTROY, and can free there what it set up so
    // far.
    if (SendMessage(id, WM_CREATE, 0, 0) == -1) {
        DestroyWindow(id);
        return 0;
    }
    if (!IsWindow(id)) return 0;
    if (desc.mStyle & WS_VISIBLE) {
        // If both bits are set, maximized wins over minimized.
        ShowWindow(id, (desc.mStyle & WS_MAXIMIZE)   ? SW_SHOWMAXIMIZED
                       : (desc.mStyle & WS_MINIMIZE) ? SW_SHOWMINIMIZED
                                                     : SW_SHOW);
    }
    return id;
}

// Destroys the window with all its descendants in three passes: mark, tell, remove. Owned
// top-level windows are not part of the subtree and stay.
bool Gui::DestroyWindow(WindowId window) {
    if (!YALMO_ASSERT(IsGuiThread())) return false;
    WindowEntry* record = Find(window);
    if (record == nullptr || record->mDestroying) return false;
    std::vector<WindowId> subtree;
    CollectSubtree(window, subtree);
    // The whole subtree is marked before the first message, so a WM_DESTROY handler can not start
    // destroying one of these windows a second time.
    for (WindowId id : subtree) {
        if (WindowEntry* r = Find(id)) r->mDestroying = true;
    }
    // Parent first, as the children still exist while it cleans up.
    for (auto it = subtree.rbegin(); it != subtree.rend(); ++it) SendMessage(*it, WM_DESTROY, 0, 0);
    // Children go before their parent here, since destroying a parent's native widget would take
    // theirs with it.
    for (WindowId id : subtree) {
        sState->mBackend->DestroyNative(id);
        auto& timers = sState->mTimers;
        timers.erase(
            std::remove_if(timers.begin(), timers.end(), [id](const TimerRecord& t) { return t.mWindow == id; }),
            timers.end());
        // Foreground and focus are simply cleared, without WM_ACTIVATE or WM_KILLFOCUS, as the
        // window has had its last message.
        if (sState->mForeground == id) sState->mForeground = 0;
        if (sState->mFocus == id) sState->mFocus = 0;
        // Unlink reads mParent from the entry, so it has to come before the entry is erased.
        Unlink(id);
        sState->mWindows.erase(id);
    }
    return true;
}

bool Gui::IsWindow(WindowId window) {
    return Find(window) != nullptr;
}

// Serves windows without a procedure of their own, and procedures that pass on what they do not
// handle. The plain 0 matters too: it accepts WM_CREATE and leaves the WM_NCCALCSIZE preset
// untouched.
LResult Gui::DefaultProcedure(WindowId window, _dword message, WParam wParam, LParam lParam) {
    switch (message) {
    case WM_CLOSE: DestroyWindow(window); return 0;
    case WM_NCHITTEST: return HitTestFrame(window, {ParamX(lParam), ParamY(lParam)});
    case WM_ERASEBKGND: return 1;
    case WM_NCLBUTTONDOWN: {
        const auto hitTest = static_cast<LResult>(wParam);
        // The sizing codes from HTLEFT to HTBOTTOMRIGHT are consecutive in Win32, so a range test
        // covers the edges and corners. The drag goes to the root, so a frame or caption hit in a
        // child moves or sizes the whole top-level window.
        if (hitTest == HTCAPTION || (hitTest >= HTLEFT && hitTest <= HTBOTTOMRIGHT)) {
            sState->mBackend->BeginDrag(GetRoot(window), hitTest, {ParamX(lParam), ParamY(lParam)});
        }
        return 0;
    }
    default: return 0;
    }
}

WindowId Gui::GetParent(WindowId window) {
    const WindowEntry* record = Find(window);
    if (record == nullptr) return 0;
    // A popup reports its owner as its parent. Any other top-level window reports 0, even when an
    // owner is stored in mParent.
    if (!IsTopLevel(*record) || (record->mStyle & WS_POPUP) != 0) return record->mParent;
    return 0;
}

// Climbs through parents only and stops at the first top-level window, so it does not go on to
// that window's owner. An unknown window gives 0.
WindowId Gui::GetRoot(WindowId window) {
    const WindowEntry* record = Find(window);
    while (record != nullptr && !IsTopLevel(*record)) {
        window = record->mParent;
        record = Find(window);
    }
    return record != nullptr ? window : 0;
}

WindowId Gui::GetFirstChild(WindowId window) {
    const WindowEntry* record = Find(window);
    return record != nullptr && !record->mChildren.empty() ? record->mChildren.front() : 0;
}

bool Gui::Reparent(WindowId window, WindowId parent, _dword style, _dword exStyle, const Rect& rect) {
    if (!YALMO_ASSERT(IsGuiThread())) return false;
    WindowEntry* record = Find(window);
    if (record == nullptr) return false;
    const bool child = (style & WS_CHILD) != 0;
    if (child && !YALMO_ASSERT(Find(parent) != nullptr)) return false;
    // A window can not be placed inside itself or its own descendants.
    for (WindowId p = parent; p != 0; p = GetParent(p)) {
        if (!YALMO_ASSERT(p != window)) return false;
    }
    Rect nativeRect = rect;
    if (child) {
        // The same shift as in NativeRect, worked out by hand because the entry still names the
        // old parent and style.
        const Rect& in = Find(parent)->mInsets;
        nativeRect = Rect::FromSize(rect.mLeft + in.mLeft, rect.mTop + in.mTop, rect.Width(), rect.Height());
    }
    // The backend goes first: if it refuses, nothing has been changed here.
    if (!sState->mBackend->Reparent(window, parent, style, exStyle, nativeRect)) return false;
    record = Find(window);
    // Must happen before mParent is overwritten, or the id would stay in the old parent's list.
    Unlink(window);
    record->mParent = Find(parent) != nullptr ? parent : 0;
    record->mStyle = style & ~(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE);
    record->mExStyle = exStyle;
    if (child) Find(parent)->mChildren.push_back(window);
    ApplyRect(window, rect);
    // The bit can only show the window; without it the visibility stays as it was.
    if (style & WS_VISIBLE) ShowWindow(window, SW_SHOW);
    return true;
}

_dword Gui::GetStyle(WindowId window) {
    const WindowEntry* record = Find(window);
    if (record == nullptr) return 0;
    // The stored style has these bits removed, so adding them from the flags gives the current
    // state.
    return record->mStyle | (record->mVisible ? WS_VISIBLE : 0) | (record->mMinimized ? WS_MINIMIZE : 0) |
           (record->mMaximized ? WS_MAXIMIZE : 0);
}

int Gui::GetControlKind(WindowId window) {
    const WindowEntry* record = Find(window);
    return record != nullptr ? record->mControl : _CONTROL_NONE;
}

_dword Gui::GetExStyle(WindowId window) {
    const WindowEntry* record = Find(window);
    return record != nullptr ? record->mExStyle : 0;
}

// Works out the new state, lets the backend act, then records it. The result is whether the window
// was visible before, not whether the call succeeded.
bool Gui::ShowWindow(WindowId window, int command) {
    if (!YALMO_ASSERT(IsGuiThread())) return false;
    WindowEntry* record = Find(window);
    if (record == nullptr) return false;
    const bool wasVisible = record->mVisible;
    bool visible = true;
    bool minimized = record->mMinimized;
    bool maximized = record->mMaximized;
    switch (command) {
    case SW_HIDE: visible = false; break;
    case SW_SHOWMINIMIZED:
    // The maximized flag is kept. A maximized window that is minimized returns to maximized at the
    // first SW_RESTORE, and to normal only at the second.
    case SW_MINIMIZE: minimized = true; break;
    case SW_SHOWMAXIMIZED:
        minimized = false;
        maximized = true;
        break;
    case SW_SHOWNORMAL:
        minimized = false;
        maximized = false;
        break;
    case SW_RESTORE:
        // Back from the minimised state to what it was before, otherwise to the normal state.
        if (minimized)
            minimized = false;
        else
            maximized = false;
        break;
    default: break;
    }
    const bool topLevel = IsTopLevel(*record);
    // Children know only visible and hidden; the backend ignores the other states for them as
    // well.
    if (!topLevel) minimized = maximized = false;
    // The backend has to run before the state is recorded, as it asks IsMinimized to decide what
    // SW_RESTORE means. It may report the change itself, in which case ApplyShowState finds
    // nothing new.
    sState->mBackend->Show(window, command);
    ApplyShowState(window, visible, minimized, maximized);
    return wasVisible;
}

bool Gui::IsVisible(WindowId window) {
    const WindowEntry* record = Find(window);
    return record != nullptr && record->mVisible;
}

bool Gui::IsMinimized(WindowId window) {
    const WindowEntry* record = Find(window);
    return record != nullptr && record->mMinimized;
}

bool Gui::IsMaximized(WindowId window) {
    const WindowEntry* record = Find(window);
    return record != nullptr && record->mMaximized;
}

void Gui::UpdateWindow(WindowId window) {
    if (IsWindow(window)) sState->mBackend->Update(window);
}

Rect Gui::GetWindowRect(WindowId window) {
    const WindowEntry* record = Find(window);
    if (record == nullptr) return {};
    if (IsTopLevel(*record)) return record->mRect;
    // A child's rectangle counts from its parent's client corner: with that at 104,230 on the
    // screen, a child at 10,10 starts at 114,240.
    const Point origin = ClientOrigin(record->mParent);
    return Rect::FromSize(origin.mX + record->mRect.mLeft, origin.mY + record->mRect.mTop, record->mRect.Width(),
                          record->mRect.Height());
}

Rect Gui::GetClientRect(WindowId window) {
    const WindowEntry* record = Find(window);
    if (record == nullptr) return {};
    const Rect client = ClientArea(window, *record);
    return {0, 0, client.Width(), client.Height()};
}

Point Gui::ClientToScreen(WindowId window, Point point) {
    // For an unknown window the origin is 0,0, so the point comes back unchanged.
    const Point origin = ClientOrigin(window);
    return {point.mX + origin.mX, point.mY + origin.mY};
}

Point Gui::ScreenToClient(WindowId window, Point point) {
    const Point origin = ClientOrigin(window);
    return {point.mX - origin.mX, point.mY - origin.mY};
}

// Places the window in its parent's client coordinates or on the screen. Negative sizes are
// refused; 0 is accepted and recorded as it is.
bool Gui::MoveWindow(WindowId window, const Rect& rect, bool repaint) {
    if (!YALMO_ASSERT(IsGuiThread())) return false;
    WindowEntry* record = Find(window);
    if (record == nullptr || rect.Width() < 0 || rect.Height() < 0) return false;
    Rect placed = rect;
    // A top-level window keeps its tracking sizes, as it does when the user sizes it.
    if (IsTopLevel(*record)) {
        const Point& low = record->mMinTrack;
        const Point& high = record->mMaxTrack;
        // When the limits contradict each other, the minimum wins: asked for 100 with a minimum of
        // 200 and a maximum of 150, the width becomes 200. A maximum of 0 sets no limit.
        int width = std::max(placed.Width(), low.mX), height = std::max(placed.Height(), low.mY);
        if (high.mX > 0) width = std::min(width, std::max(high.mX, low.mX));
        if (high.mY > 0) height = std::min(height, std::max(high.mY, low.mY));
        placed = Rect::FromSize(placed.mLeft, placed.mTop, width, height);
    }
    // NativeRect needs an entry with the new rectangle, while the real one must keep the old until
    // ApplyRect has compared them, so a copy is used. It does without the children, which
    // NativeRect does not read.
    WindowEntry moved = *record;
    moved.mRect = placed;
    moved.mChildren.clear();
    sState->mBackend->Move(window, NativeRect(moved));
    ApplyRect(window, placed);
    // The move and size messages may have destroyed the window.
    if (repaint && IsWindow(window)) sState->mBackend->Invalidate(window);
    return true;
}

bool Gui::SetWindowZOrder(WindowId window, int placement) {
    WindowEntry* record = Find(window);
    if (record == nullptr) return false;
    // The topmost bit is kept in step, so that GetExStyle gives the current answer.
    if (placement == _Z_TOPMOST) record->mExStyle |= WS_EX_TOPMOST;
    if (placement == _Z_NOTOPMOST) record->mExStyle &= ~WS_EX_TOPMOST;
    sState->mBackend->SetZOrder(window, placement);
    return true;
}

Rect Gui::GetWorkArea() {
    return sState != nullptr ? sState->mBackend->WorkArea() : Rect{};
}

Rect Gui::GetScreenRect() {
    return sState != nullptr ? sState->mBackend->ScreenRect() : Rect{};
}

WindowId Gui::GetForegroundWindow() {
    return sState != nullptr ? sState->mForeground : 0;
}

bool Gui::SetForegroundWindow(WindowId window) {
    const WindowId root = GetRoot(window);
    if (root == 0) return false;
    sState->mBackend->Activate(root);
    // The change is recorded and told at once. If the backend reports the same activation later,
    // NotifyActivated finds the window already in front and sends nothing.
    NotifyActivated(root, true);
    return true;
}

WindowId Gui::GetFocus() {
    return sState != nullptr ? sState->mFocus : 0;
}

WindowId Gui::SetFocus(WindowId window) {
    if (sState == nullptr) return 0;
    const WindowId previous = sState->mFocus;
    // An unknown window leaves the focus where it is. With 0 the focus is cleared in Gui and the
    // backend is not asked.
    if (window != 0 && !IsWindow(window)) return 0;
    if (window != 0) sState->mBackend->Focus(window);
    NotifyFocus(window);
    return previous;
}

bool Gui::SetWindowText(WindowId window, StringPtr text) {
    WindowEntry* record = Find(window);
    if (record == nullptr) return false;
    record->mText = text;
    sState->mBackend->SetText(window, text);
    return true;
}

String Gui::GetWindowText(WindowId window) {
    const WindowEntry* record = Find(window);
    return record != nullptr ? record->mText : String();
}

bool Gui::SetIcon(WindowId window, const Image* icon) {
    if (!IsWindow(window)) return false;
    sState->mBackend->SetIcon(window, icon);
    return true;
}

bool Gui::FlashWindow(WindowId window) {
    if (!IsWindow(window)) return false;
    // The backend flashes top-level windows only, so a child stands for its root.
    sState->mBackend->Flash(GetRoot(window));
    return true;
}

bool Gui::SetCursor(WindowId window, int cursor) {
    if (!IsWindow(window)) return false;
    sState->mBackend->SetCursor(window, cursor);
    return true;
}

bool Gui::UpdateLayeredWindow(WindowId window, const ImageSurface& image) {
    WindowEntry* record = Find(window);
    if (record == nullptr) return false;
    record->mExStyle |= WS_EX_LAYERED;
    return sState->mBackend->UpdateLayered(window, image);
}

bool Gui::SetWindowRegion(WindowId window, const Region* region) {
    return IsWindow(window) && sState->mBackend->SetRegion(window, region);
}

// For a window whose answer to WM_NCCALCSIZE or WM_GETMINMAXINFO has changed while its rectangle
// has not. WM_SIZE follows only if the client size differs from the one last sent.
bool Gui::UpdateFrame(WindowId window) {
    if (!YALMO_ASSERT(IsGuiThread()) || !IsWindow(window)) return false;
    RecalcFrame(window);
    WindowEntry* record = Find(window);
    if (record == nullptr) return false;
    const Rect client = GetClientRect(window);
    if (record->mSentSize != Point{client.Width(), client.Height()}) SendSize(window, *record);
    return true;
}

Rect Gui::GetFrameInsets(WindowId window) {
    const WindowEntry* record = Find(window);
    return record != nullptr ? record->mInsets : Rect();
}

bool Gui::GetTrackSizes(WindowId window, Point& minimum, Point& maximum) {
    const WindowEntry* record = Find(window);
    if (record == nullptr) return false;
    minimum = record->mMinTrack;
    maximum = record->mMaxTrack;
    return true;
}

bool Gui::DrawWindow(WindowId window, const std::function<void(Canvas&)>& draw) {
    if (!YALMO_ASSERT(IsGuiThread()) || !IsWindow(window) || !draw) return false;
    return sState->mBackend->DrawNow(window, draw);
}

bool Gui::PutFrame(WindowId window, const ImageSurface& image) {
    if (!YALMO_ASSERT(IsGuiThread()) || !IsWindow(window)) return false;
    return sState->mBackend->PutFrame(window, image);
}

int Gui::GetScaleFactor(WindowId window) {
    if (sState == nullptr || sState->mBackend == nullptr) return 1;
    // Callers can divide by the result, as it is at least 1 even when Gui is not running.
    return std::max(sState->mBackend->ScaleFactor(window), 1);
}

bool Gui::InvalidateRect(WindowId window) {
    if (!IsWindow(window)) return false;
    sState->mBackend->Invalidate(window);
    return true;
}

// Gives a canvas only while PaintWith is painting this very window, and null at any other time.
Canvas* Gui::BeginPaint(WindowId window) {
    return sState != nullptr && window != 0 && sState->mPaintWindow == window ? sState->mPaintCanvas : nullptr;
}

void Gui::PaintWith(WindowId window, Canvas& canvas) {
    if (!IsWindow(window)) return;
    // One paint can start inside another, so the window and canvas in use are kept in locals while
    // this window takes their place.
    const WindowId outerWindow = sState->mPaintWindow;
    Canvas* outerCanvas = sState->mPaintCanvas;
    sState->mPaintWindow = window;
    sState->mPaintCanvas = &canvas;
    const WindowEntry* record = Find(window);
    // Copied, because the entry may be gone once WM_NCPAINT has been handled.
    const Rect insets = record->mInsets;
    if (insets != Rect()) {
        // The non-client parts first, on the whole area in window coordinates; then the client
        // area through a canvas moved to its origin and clipped to it.
        SendMessage(window, WM_NCPAINT, 1, 0);
        if (sState == nullptr || (record = Find(window)) == nullptr) return;
        const Rect client = GetClientRect(window);
        cairo_t* cr = canvas.Context();
        cairo_save(cr);
        // The shift comes before the clip, so both the clip and WM_PAINT count from the client
        // corner: with insets of 4 and 30, the handler's 0,0 lies at 4,30 of the window.
        cairo_translate(cr, insets.mLeft, insets.mTop);
        cairo_rectangle(cr, 0, 0, client.Width(), client.Height());
        cairo_clip(cr);
        SendMessage(window, WM_PAINT, 0, 0);
        cairo_restore(cr);
    } else {
        SendMessage(window, WM_PAINT, 0, 0);
    }
    // A paint handler may have stopped Gui, and then there is no state to write to.
    if (sState != nullptr) {
        sState->mPaintWindow = outerWindow;
        sState->mPaintCanvas = outerCanvas;
    }
}

// Calls the procedure directly and returns its answer, without touching the queue. An unknown
// window gives 0, which can not be told from an answer of 0.
LResult Gui::SendMessage(WindowId window, _dword message, WParam wParam, LParam lParam) {
    if (!YALMO_ASSERT(IsGuiThread())) return 0;
    WindowEntry* record = Find(window);
    if (record == nullptr) return 0;
    // The procedure may destroy its window; keep it alive for the call.
    const std::shared_ptr<WindowProcedure> procedure = record->mProcedure;
    return (*procedure)(window, message, wParam, lParam);
}

bool Gui::PostMessage(WindowId window, _dword message, WParam wParam, LParam lParam) {
    // The window table has no lock, so only the GUI thread may look into it. A message from
    // another thread is accepted unchecked, and PeekMessage drops it if the window is gone by
    // then.
    if (window != 0 && IsGuiThread() && !IsWindow(window)) return false;
    Message item;
    item.mWindow = window;
    item.mMessage = message;
    item.mWParam = wParam;
    item.mLParam = lParam;
    PostInput(item);
    return true;
}

void Gui::PostQuit(int exitCode) {
    // WM_QUIT is an ordinary queue entry without a window, so what was posted earlier is still
    // delivered before it.
    PostMessage(0, WM_QUIT, static_cast<WParam>(exitCode), 0);
}

void Gui::PostTask(std::function<void()> task) {
    {
        // The lock covers only the push and is released before the backend is woken.
        std::lock_guard<std::mutex> lock(sQueueLock);
        sQueue.push_back({Message(), std::move(task)});
    }
    if (IGuiBackend* backend = Backend()) backend->Wake();
}

void Gui::PostInput(const Message& message) {
    {
        std::lock_guard<std::mutex> lock(sQueueLock);
        sQueue.push_back({message, nullptr});
        // A message that brings its own time keeps it. The others are stamped here, but only on
        // the GUI thread, which may read the state.
        if (sQueue.back().mMessage.mTime == 0 && IsGuiThread()) sQueue.back().mMessage.mTime = sState->mBackend->Now();
    }
    if (IGuiBackend* backend = Backend()) backend->Wake();
}

// Takes backend events first, then the queue, and timers only once the queue is empty. False means
// that there is nothing to handle now.
bool Gui::PeekMessage(Message& message) {
    if (!YALMO_ASSERT(IsGuiThread())) return false;
    sState->mBackend->DispatchEvents();
    for (;;) {
        // The lock is held just to take the item out. A task runs without it, as it may post
        // again, and locking the mutex twice on one thread would hang.
        QueueItem item;
        {
            std::lock_guard<std::mutex> lock(sQueueLock);
            if (sQueue.empty()) break;
            item = std::move(sQueue.front());
            sQueue.pop_front();
        }
        if (item.mTask) {
            item.mTask();
            // The task may have called Stop. Otherwise the loop goes on, so one call can run
            // several tasks before it returns a message.
            if (sState == nullptr) return false;
            continue;
        }
        // Messages for windows destroyed after posting are dropped.
        if (item.mMessage.mWindow != 0 && !IsWindow(item.mMessage.mWindow)) continue;
        message = item.mMessage;
        return true;
    }
    const _dword now = sState->mBackend->Now();
    TimerRecord* due = nullptr;
    for (TimerRecord& timer : sState->mTimers) {
        // The signed difference survives the clock's wrap: with now at 4294967280 and a due time
        // of 5 it is 21, so the timer has 21 ms left. A direct comparison would call it long
        // overdue.
        const auto wait = static_cast<std::int32_t>(timer.mDue - now);
        if (wait <= 0 && (due == nullptr || static_cast<std::int32_t>(timer.mDue - due->mDue) < 0)) due = &timer;
    }
    if (due == nullptr) return false;
    // The next time counts from now, not from the missed due time, so late ticks merge into one.
    // With a period of 100, due at 1000 and polled at 1350, one WM_TIMER comes and the next is due
    // at 1450.
    due->mDue = now + due->mPeriod;
    message = Message();
    message.mWindow = due->mWindow;
    message.mMessage = WM_TIMER;
    message.mWParam = due->mId;
    message.mTime = now;
    return true;
}

void Gui::TranslateMessage(const Message& message) {
    if ((message.mMessage == WM_KEYDOWN || message.mMessage == WM_SYSKEYDOWN) && message.mChar != 0) {
        // WM_CHAR is posted, not sent, so it arrives after what is already in the queue.
        PostMessage(message.mWindow, WM_CHAR, message.mChar, message.mLParam);
    }
}

LResult Gui::DispatchMessage(const Message& message) {
    // Messages without a window, such as WM_QUIT, have no procedure to go to; the message loop has
    // to look at them itself.
    if (message.mWindow == 0) return 0;
    return SendMessage(message.mWindow, message.mMessage, message.mWParam, message.mLParam);
}

void Gui::SetKeyDownHook(std::function<void(const Message&)> hook) {
    if (sState != nullptr) sState->mKeyDownHook = std::move(hook);
}

const std::function<void(const Message&)>& Gui::KeyDownHook() {
    // The method returns a reference, so an empty function that outlives the call is needed for
    // when Gui is not running.
    static const std::function<void(const Message&)> sNone;
    return sState != nullptr ? sState->mKeyDownHook : sNone;
}

bool Gui::SetTimer(WindowId window, WParam id, _dword periodMs) {
    if (!IsWindow(window)) return false;
    const _dword due = sState->mBackend->Now() + periodMs;
    // A timer is known by its window and id together. Setting it again restarts it with the new
    // period and adds no second one.
    for (TimerRecord& timer : sState->mTimers) {
        if (timer.mWindow == window && timer.mId == id) {
            timer.mPeriod = periodMs;
            timer.mDue = due;
            return true;
        }
    }
    sState->mTimers.push_back({window, id, periodMs, due});
    return true;
}

// Timer messages are made on the spot in PeekMessage and do not wait in the queue, so none is left
// over from the removed timer.
bool Gui::KillTimer(WindowId window, WParam id) {
    if (sState == nullptr) return false;
    auto& timers = sState->mTimers;
    const auto it = std::find_if(timers.begin(), timers.end(),
                                 [&](const TimerRecord& t) { return t.mWindow == window && t.mId == id; });
    if (it == timers.end()) return false;
    timers.erase(it);
    return true;
}

// Milliseconds until the earliest timer: 0 if one is overdue, -1 if there are none.
int Gui::NextTimerDelay() {
    if (sState == nullptr || sState->mTimers.empty()) return -1;
    const _dword now = sState->mBackend->Now();
    std::int32_t best = INT32_MAX;
    for (const TimerRecord& timer : sState->mTimers) best = std::min(best, static_cast<std::int32_t>(timer.mDue - now));
    return best < 0 ? 0 : best;
}

void Gui::Wait(_dword milliseconds) {
    if (sState == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(sQueueLock);
        // Work is already waiting, so there is no reason to sleep.
        if (!sQueue.empty()) return;
    }
    const int timer = NextTimerDelay();
    // The sleep ends no later than the next timer: asked for 100 with a timer due in 40, it waits
    // 40. The -1 for no timers is excluded before the cast, which would turn it into a huge
    // number.
    if (timer >= 0 && static_cast<_dword>(timer) < milliseconds) milliseconds = static_cast<_dword>(timer);
    sState->mBackend->Wait(milliseconds);
}

void Gui::Wake() {
    if (IGuiBackend* backend = Backend()) backend->Wake();
}

_dword Gui::Now() {
    return sState != nullptr ? sState->mBackend->Now() : 0;
}

// Takes over a rectangle the backend already has, so unlike MoveWindow it does not call the
// backend's Move for this window and applies no tracking sizes.
void Gui::NotifyMoved(WindowId window, const Rect& rect) {
    ApplyRect(window, rect);
}

void Gui::NotifyShowState(WindowId window, bool visible, bool minimized, bool maximized) {
    ApplyShowState(window, visible, minimized, maximized);
}

void Gui::NotifyActivated(WindowId window, bool active) {
    if (sState == nullptr) return;
    const WindowId previous = sState->mForeground;
    if (active) {
        // The same window reported twice gets only one message.
        if (previous == window) return;
        // Stored before sending, so that handlers asking for the foreground window see the new
        // one. The old window is told first, and each message names the other window.
        sState->mForeground = window;
        if (previous != 0) SendMessage(previous, WM_ACTIVATE, WA_INACTIVE, static_cast<LParam>(window));
        SendMessage(window, WM_ACTIVATE, WA_ACTIVE, static_cast<LParam>(previous));
    } else if (previous == window) {
        sState->mForeground = 0;
        SendMessage(window, WM_ACTIVATE, WA_INACTIVE, 0);
    }
}

void Gui::NotifyFocus(WindowId window) {
    if (sState == nullptr || sState->mFocus == window) return;
    const WindowId previous = sState->mFocus;
    // The new focus is in place before WM_KILLFOCUS goes out, so a handler that sets the same
    // focus again ends at the check above and does not loop.
    sState->mFocus = window;
    if (previous != 0) SendMessage(previous, WM_KILLFOCUS, window, 0);
    if (window != 0) SendMessage(window, WM_SETFOCUS, previous, 0);
}

} // namespace Yalmo
