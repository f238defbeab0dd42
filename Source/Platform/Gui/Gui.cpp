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

struct WindowRecord {
    std::shared_ptr<WindowProcedure> mProcedure;
    WindowId mParent = 0;
    _dword mStyle = 0;
    _dword mExStyle = 0;
    // The window rectangle: child: in the parent's client coordinates; top-level: on the screen.
    Rect mRect;
    String mText;
    bool mVisible = false;
    bool mMinimized = false;
    bool mMaximized = false;
    bool mDestroying = false;
    int mControl = _CONTROL_NONE;
    std::vector<WindowId> mChildren;
};

struct QueueItem {
    Message mMessage;
    std::function<void()> mTask;
};

struct TimerRecord {
    WindowId mWindow;
    WParam mId;
    _dword mPeriod;
    _dword mDue;
};

struct GuiState {
    std::unique_ptr<IGuiBackend> mBackend;
    std::thread::id mThread;
    std::unordered_map<WindowId, WindowRecord> mWindows;
    std::vector<TimerRecord> mTimers;
    WindowId mForeground = 0;
    WindowId mFocus = 0;
    WindowId mPaintWindow = 0;
    Canvas* mPaintCanvas = nullptr;
    std::function<void(const Message&)> mKeyDownHook;
};

GuiState* sState = nullptr;
// Ids are never reused, also across Start/Stop.
WindowId sNextId = 1;
// The queue may be reached from any thread, also while Start/Stop run.
std::mutex sQueueLock;
std::deque<QueueItem> sQueue;

WindowRecord* Find(WindowId window) {
    if (sState == nullptr || window == 0) return nullptr;
    auto it = sState->mWindows.find(window);
    return it == sState->mWindows.end() ? nullptr : &it->second;
}

bool IsTopLevel(const WindowRecord& record) {
    return (record.mStyle & WS_CHILD) == 0;
}

Rect ClientArea(WindowId window, const WindowRecord& record) {
    return sState->mBackend->ClientArea(window, record.mRect);
}

// The screen position of the window's client area.
Point ClientOrigin(WindowId window) {
    Point origin;
    for (WindowRecord* record = Find(window); record != nullptr;) {
        const Rect client = ClientArea(window, *record);
        origin.mX += client.mLeft;
        origin.mY += client.mTop;
        if (IsTopLevel(*record)) break;
        window = record->mParent;
        record = Find(window);
    }
    return origin;
}

void SendSize(WindowId window, const WindowRecord& record) {
    const WParam kind = record.mMinimized ? SIZE_MINIMIZED : record.mMaximized ? SIZE_MAXIMIZED : SIZE_RESTORED;
    const Rect client = ClientArea(window, record);
    Gui::SendMessage(window, WM_SIZE, kind, MakeLParam(client.Width(), client.Height()));
}

// Records a new show state and tells the window what changed.
void ApplyShowState(WindowId window, bool visible, bool minimized, bool maximized) {
    WindowRecord* record = Find(window);
    if (record == nullptr) return;
    const bool visibilityChanged = record->mVisible != visible;
    const bool sizeStateChanged = record->mMinimized != minimized || record->mMaximized != maximized;
    record->mVisible = visible;
    record->mMinimized = minimized;
    record->mMaximized = maximized;
    if (visibilityChanged) Gui::SendMessage(window, WM_SHOWWINDOW, visible ? 1 : 0, 0);
    if (sizeStateChanged && (record = Find(window)) != nullptr) SendSize(window, *record);
}

void ApplyRect(WindowId window, const Rect& rect) {
    WindowRecord* record = Find(window);
    if (record == nullptr) return;
    const Rect old = record->mRect;
    record->mRect = rect;
    if (old.mLeft != rect.mLeft || old.mTop != rect.mTop) {
        Gui::SendMessage(window, WM_MOVE, 0, MakeLParam(rect.mLeft, rect.mTop));
    }
    if (old.Width() != rect.Width() || old.Height() != rect.Height()) {
        if ((record = Find(window)) != nullptr) SendSize(window, *record);
    }
}

void CollectSubtree(WindowId window, std::vector<WindowId>& out) {
    WindowRecord* record = Find(window);
    if (record == nullptr) return;
    for (WindowId child : record->mChildren) CollectSubtree(child, out);
    out.push_back(window);
}

void Unlink(WindowId window) {
    WindowRecord* record = Find(window);
    if (record == nullptr) return;
    if (WindowRecord* parent = Find(record->mParent)) {
        auto& children = parent->mChildren;
        children.erase(std::remove(children.begin(), children.end(), window), children.end());
    }
}

} // namespace

bool Gui::Start(std::unique_ptr<IGuiBackend> backend) {
    if (!YALMO_ASSERT(sState == nullptr) || !YALMO_ASSERT(backend != nullptr)) return false;
    sState = new GuiState();
    sState->mBackend = std::move(backend);
    sState->mThread = std::this_thread::get_id();
    return true;
}

void Gui::Stop() {
    if (sState == nullptr) return;
    std::vector<WindowId> roots;
    for (const auto& [id, record] : sState->mWindows) {
        if (IsTopLevel(record)) roots.push_back(id);
    }
    for (WindowId root : roots) DestroyWindow(root);
    {
        std::lock_guard<std::mutex> lock(sQueueLock);
        sQueue.clear();
    }
    GuiState* state = sState;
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

WindowId Gui::CreateWindow(const WindowDesc& desc) {
    if (!YALMO_ASSERT(IsGuiThread())) return 0;
    WindowRecord* parent = Find(desc.mParent);
    if ((desc.mStyle & WS_CHILD) != 0 && !YALMO_ASSERT(parent != nullptr)) return 0;
    const WindowId id = sNextId++;
    WindowRecord& record = sState->mWindows[id];
    record.mProcedure =
        std::make_shared<WindowProcedure>(desc.mProcedure ? desc.mProcedure : WindowProcedure(&Gui::DefaultProcedure));
    record.mParent = parent != nullptr ? desc.mParent : 0;
    record.mStyle = desc.mStyle & ~(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE);
    record.mExStyle = desc.mExStyle;
    record.mRect = desc.mRect;
    record.mText = desc.mText;
    record.mControl = desc.mControl;
    if (parent != nullptr && (desc.mStyle & WS_CHILD) != 0) parent->mChildren.push_back(id);
    WindowDesc native = desc;
    native.mProcedure = nullptr;
    if (!sState->mBackend->CreateNative(id, native)) {
        Unlink(id);
        sState->mWindows.erase(id);
        return 0;
    }
    if (SendMessage(id, WM_CREATE, 0, 0) == -1) {
        DestroyWindow(id);
        return 0;
    }
    if (!IsWindow(id)) return 0;
    if (desc.mStyle & WS_VISIBLE) {
        ShowWindow(id, (desc.mStyle & WS_MAXIMIZE)   ? SW_SHOWMAXIMIZED
                       : (desc.mStyle & WS_MINIMIZE) ? SW_SHOWMINIMIZED
                                                     : SW_SHOW);
    }
    return id;
}

bool Gui::DestroyWindow(WindowId window) {
    if (!YALMO_ASSERT(IsGuiThread())) return false;
    WindowRecord* record = Find(window);
    if (record == nullptr || record->mDestroying) return false;
    std::vector<WindowId> subtree;
    CollectSubtree(window, subtree);
    for (WindowId id : subtree) {
        if (WindowRecord* r = Find(id)) r->mDestroying = true;
    }
    // Parent first, as the children still exist while it cleans up.
    for (auto it = subtree.rbegin(); it != subtree.rend(); ++it) SendMessage(*it, WM_DESTROY, 0, 0);
    for (WindowId id : subtree) {
        sState->mBackend->DestroyNative(id);
        auto& timers = sState->mTimers;
        timers.erase(
            std::remove_if(timers.begin(), timers.end(), [id](const TimerRecord& t) { return t.mWindow == id; }),
            timers.end());
        if (sState->mForeground == id) sState->mForeground = 0;
        if (sState->mFocus == id) sState->mFocus = 0;
        Unlink(id);
        sState->mWindows.erase(id);
    }
    return true;
}

bool Gui::IsWindow(WindowId window) {
    return Find(window) != nullptr;
}

LResult Gui::DefaultProcedure(WindowId window, _dword message, WParam wParam, LParam lParam) {
    switch (message) {
    case WM_CLOSE: DestroyWindow(window); return 0;
    case WM_NCHITTEST: return HTCLIENT;
    case WM_ERASEBKGND: return 1;
    case WM_NCLBUTTONDOWN: {
        const auto hitTest = static_cast<LResult>(wParam);
        if (hitTest == HTCAPTION || (hitTest >= HTLEFT && hitTest <= HTBOTTOMRIGHT)) {
            sState->mBackend->BeginDrag(GetRoot(window), hitTest, {ParamX(lParam), ParamY(lParam)});
        }
        return 0;
    }
    default: return 0;
    }
}

WindowId Gui::GetParent(WindowId window) {
    const WindowRecord* record = Find(window);
    if (record == nullptr) return 0;
    if (!IsTopLevel(*record) || (record->mStyle & WS_POPUP) != 0) return record->mParent;
    return 0;
}

WindowId Gui::GetRoot(WindowId window) {
    const WindowRecord* record = Find(window);
    while (record != nullptr && !IsTopLevel(*record)) {
        window = record->mParent;
        record = Find(window);
    }
    return record != nullptr ? window : 0;
}

WindowId Gui::GetFirstChild(WindowId window) {
    const WindowRecord* record = Find(window);
    return record != nullptr && !record->mChildren.empty() ? record->mChildren.front() : 0;
}

bool Gui::Reparent(WindowId window, WindowId parent, _dword style, _dword exStyle, const Rect& rect) {
    if (!YALMO_ASSERT(IsGuiThread())) return false;
    WindowRecord* record = Find(window);
    if (record == nullptr) return false;
    const bool child = (style & WS_CHILD) != 0;
    if (child && !YALMO_ASSERT(Find(parent) != nullptr)) return false;
    // A window can not be placed inside itself or its own descendants.
    for (WindowId p = parent; p != 0; p = GetParent(p)) {
        if (!YALMO_ASSERT(p != window)) return false;
    }
    if (!sState->mBackend->Reparent(window, parent, style, exStyle, rect)) return false;
    record = Find(window);
    Unlink(window);
    record->mParent = Find(parent) != nullptr ? parent : 0;
    record->mStyle = style & ~(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE);
    record->mExStyle = exStyle;
    if (child) Find(parent)->mChildren.push_back(window);
    ApplyRect(window, rect);
    if (style & WS_VISIBLE) ShowWindow(window, SW_SHOW);
    return true;
}

_dword Gui::GetStyle(WindowId window) {
    const WindowRecord* record = Find(window);
    if (record == nullptr) return 0;
    return record->mStyle | (record->mVisible ? WS_VISIBLE : 0) | (record->mMinimized ? WS_MINIMIZE : 0) |
           (record->mMaximized ? WS_MAXIMIZE : 0);
}

int Gui::GetControlKind(WindowId window) {
    const WindowRecord* record = Find(window);
    return record != nullptr ? record->mControl : _CONTROL_NONE;
}

_dword Gui::GetExStyle(WindowId window) {
    const WindowRecord* record = Find(window);
    return record != nullptr ? record->mExStyle : 0;
}

bool Gui::ShowWindow(WindowId window, int command) {
    if (!YALMO_ASSERT(IsGuiThread())) return false;
    WindowRecord* record = Find(window);
    if (record == nullptr) return false;
    const bool wasVisible = record->mVisible;
    bool visible = true;
    bool minimized = record->mMinimized;
    bool maximized = record->mMaximized;
    switch (command) {
    case SW_HIDE: visible = false; break;
    case SW_SHOWMINIMIZED:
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
    if (!topLevel) minimized = maximized = false;
    sState->mBackend->Show(window, command);
    ApplyShowState(window, visible, minimized, maximized);
    return wasVisible;
}

bool Gui::IsVisible(WindowId window) {
    const WindowRecord* record = Find(window);
    return record != nullptr && record->mVisible;
}

bool Gui::IsMinimized(WindowId window) {
    const WindowRecord* record = Find(window);
    return record != nullptr && record->mMinimized;
}

bool Gui::IsMaximized(WindowId window) {
    const WindowRecord* record = Find(window);
    return record != nullptr && record->mMaximized;
}

void Gui::UpdateWindow(WindowId window) {
    if (IsWindow(window)) sState->mBackend->Update(window);
}

Rect Gui::GetWindowRect(WindowId window) {
    const WindowRecord* record = Find(window);
    if (record == nullptr) return {};
    if (IsTopLevel(*record)) return record->mRect;
    const Point origin = ClientOrigin(record->mParent);
    return Rect::FromSize(origin.mX + record->mRect.mLeft, origin.mY + record->mRect.mTop, record->mRect.Width(),
                          record->mRect.Height());
}

Rect Gui::GetClientRect(WindowId window) {
    const WindowRecord* record = Find(window);
    if (record == nullptr) return {};
    const Rect client = ClientArea(window, *record);
    return {0, 0, client.Width(), client.Height()};
}

Point Gui::ClientToScreen(WindowId window, Point point) {
    const Point origin = ClientOrigin(window);
    return {point.mX + origin.mX, point.mY + origin.mY};
}

Point Gui::ScreenToClient(WindowId window, Point point) {
    const Point origin = ClientOrigin(window);
    return {point.mX - origin.mX, point.mY - origin.mY};
}

bool Gui::MoveWindow(WindowId window, const Rect& rect, bool repaint) {
    if (!YALMO_ASSERT(IsGuiThread())) return false;
    if (!IsWindow(window) || rect.Width() < 0 || rect.Height() < 0) return false;
    sState->mBackend->Move(window, rect);
    ApplyRect(window, rect);
    if (repaint && IsWindow(window)) sState->mBackend->Invalidate(window);
    return true;
}

bool Gui::SetWindowZOrder(WindowId window, int placement) {
    WindowRecord* record = Find(window);
    if (record == nullptr) return false;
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
    NotifyActivated(root, true);
    return true;
}

WindowId Gui::GetFocus() {
    return sState != nullptr ? sState->mFocus : 0;
}

WindowId Gui::SetFocus(WindowId window) {
    if (sState == nullptr) return 0;
    const WindowId previous = sState->mFocus;
    if (window != 0 && !IsWindow(window)) return 0;
    if (window != 0) sState->mBackend->Focus(window);
    NotifyFocus(window);
    return previous;
}

bool Gui::SetWindowText(WindowId window, StringPtr text) {
    WindowRecord* record = Find(window);
    if (record == nullptr) return false;
    record->mText = text;
    sState->mBackend->SetText(window, text);
    return true;
}

String Gui::GetWindowText(WindowId window) {
    const WindowRecord* record = Find(window);
    return record != nullptr ? record->mText : String();
}

bool Gui::SetIcon(WindowId window, const Image* icon) {
    if (!IsWindow(window)) return false;
    sState->mBackend->SetIcon(window, icon);
    return true;
}

bool Gui::FlashWindow(WindowId window) {
    if (!IsWindow(window)) return false;
    sState->mBackend->Flash(GetRoot(window));
    return true;
}

bool Gui::SetCursor(WindowId window, int cursor) {
    if (!IsWindow(window)) return false;
    sState->mBackend->SetCursor(window, cursor);
    return true;
}

bool Gui::UpdateLayeredWindow(WindowId window, const ImageSurface& image) {
    WindowRecord* record = Find(window);
    if (record == nullptr) return false;
    record->mExStyle |= WS_EX_LAYERED;
    return sState->mBackend->UpdateLayered(window, image);
}

bool Gui::SetWindowRegion(WindowId window, const Region* region) {
    return IsWindow(window) && sState->mBackend->SetRegion(window, region);
}

bool Gui::InvalidateRect(WindowId window) {
    if (!IsWindow(window)) return false;
    sState->mBackend->Invalidate(window);
    return true;
}

Canvas* Gui::BeginPaint(WindowId window) {
    return sState != nullptr && window != 0 && sState->mPaintWindow == window ? sState->mPaintCanvas : nullptr;
}

void Gui::PaintWith(WindowId window, Canvas& canvas) {
    if (!IsWindow(window)) return;
    const WindowId outerWindow = sState->mPaintWindow;
    Canvas* outerCanvas = sState->mPaintCanvas;
    sState->mPaintWindow = window;
    sState->mPaintCanvas = &canvas;
    SendMessage(window, WM_PAINT, 0, 0);
    if (sState != nullptr) {
        sState->mPaintWindow = outerWindow;
        sState->mPaintCanvas = outerCanvas;
    }
}

LResult Gui::SendMessage(WindowId window, _dword message, WParam wParam, LParam lParam) {
    if (!YALMO_ASSERT(IsGuiThread())) return 0;
    WindowRecord* record = Find(window);
    if (record == nullptr) return 0;
    // The procedure may destroy its window; keep it alive for the call.
    const std::shared_ptr<WindowProcedure> procedure = record->mProcedure;
    return (*procedure)(window, message, wParam, lParam);
}

bool Gui::PostMessage(WindowId window, _dword message, WParam wParam, LParam lParam) {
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
    PostMessage(0, WM_QUIT, static_cast<WParam>(exitCode), 0);
}

void Gui::PostTask(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(sQueueLock);
        sQueue.push_back({Message(), std::move(task)});
    }
    if (IGuiBackend* backend = Backend()) backend->Wake();
}

void Gui::PostInput(const Message& message) {
    {
        std::lock_guard<std::mutex> lock(sQueueLock);
        sQueue.push_back({message, nullptr});
        if (sQueue.back().mMessage.mTime == 0 && IsGuiThread()) sQueue.back().mMessage.mTime = sState->mBackend->Now();
    }
    if (IGuiBackend* backend = Backend()) backend->Wake();
}

bool Gui::PeekMessage(Message& message) {
    if (!YALMO_ASSERT(IsGuiThread())) return false;
    sState->mBackend->DispatchEvents();
    for (;;) {
        QueueItem item;
        {
            std::lock_guard<std::mutex> lock(sQueueLock);
            if (sQueue.empty()) break;
            item = std::move(sQueue.front());
            sQueue.pop_front();
        }
        if (item.mTask) {
            item.mTask();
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
        const auto wait = static_cast<std::int32_t>(timer.mDue - now);
        if (wait <= 0 && (due == nullptr || static_cast<std::int32_t>(timer.mDue - due->mDue) < 0)) due = &timer;
    }
    if (due == nullptr) return false;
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
        PostMessage(message.mWindow, WM_CHAR, message.mChar, message.mLParam);
    }
}

LResult Gui::DispatchMessage(const Message& message) {
    if (message.mWindow == 0) return 0;
    return SendMessage(message.mWindow, message.mMessage, message.mWParam, message.mLParam);
}

void Gui::SetKeyDownHook(std::function<void(const Message&)> hook) {
    if (sState != nullptr) sState->mKeyDownHook = std::move(hook);
}

const std::function<void(const Message&)>& Gui::KeyDownHook() {
    static const std::function<void(const Message&)> sNone;
    return sState != nullptr ? sState->mKeyDownHook : sNone;
}

bool Gui::SetTimer(WindowId window, WParam id, _dword periodMs) {
    if (!IsWindow(window)) return false;
    const _dword due = sState->mBackend->Now() + periodMs;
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

bool Gui::KillTimer(WindowId window, WParam id) {
    if (sState == nullptr) return false;
    auto& timers = sState->mTimers;
    const auto it = std::find_if(timers.begin(), timers.end(),
                                 [&](const TimerRecord& t) { return t.mWindow == window && t.mId == id; });
    if (it == timers.end()) return false;
    timers.erase(it);
    return true;
}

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
        if (!sQueue.empty()) return;
    }
    const int timer = NextTimerDelay();
    if (timer >= 0 && static_cast<_dword>(timer) < milliseconds) milliseconds = static_cast<_dword>(timer);
    sState->mBackend->Wait(milliseconds);
}

_dword Gui::Now() {
    return sState != nullptr ? sState->mBackend->Now() : 0;
}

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
        if (previous == window) return;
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
    sState->mFocus = window;
    if (previous != 0) SendMessage(previous, WM_KILLFOCUS, window, 0);
    if (window != 0) SendMessage(window, WM_SETFOCUS, previous, 0);
}

} // namespace Yalmo
