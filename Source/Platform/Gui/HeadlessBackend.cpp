#include "Platform/Gui/HeadlessBackend.h"

#include "Platform/Gui/Canvas.h"

#include <algorithm>

namespace Yalmo {

HeadlessBackend::HeadlessBackend(_dword startTime) : mNow(startTime) {}

HeadlessBackend::~HeadlessBackend() = default;

void HeadlessBackend::At(_dword time, std::function<void()> action) {
    mScheduled.push_back({time, std::move(action)});
}

bool HeadlessBackend::RunDue(_dword until) {
    auto earliest = mScheduled.end();
    for (auto it = mScheduled.begin(); it != mScheduled.end(); ++it) {
        if (static_cast<std::int32_t>(it->mTime - until) <= 0 &&
            (earliest == mScheduled.end() || static_cast<std::int32_t>(it->mTime - earliest->mTime) < 0)) {
            earliest = it;
        }
    }
    if (earliest == mScheduled.end()) return false;
    Scheduled item = std::move(*earliest);
    mScheduled.erase(earliest);
    if (static_cast<std::int32_t>(item.mTime - mNow) > 0) mNow = item.mTime;
    item.mAction();
    return true;
}

void HeadlessBackend::AdvanceTime(_dword milliseconds) {
    const _dword until = mNow + milliseconds;
    while (RunDue(until)) {}
    mNow = until;
}

void HeadlessBackend::DispatchEvents() {
    // Actions already due (scheduled for now or earlier) behave like pending native events.
    while (RunDue(mNow)) {}
    std::vector<WindowId> dirty;
    for (auto& [id, native] : mWindows) {
        if (native.mDirty && native.mControl == _CONTROL_NONE && Gui::IsVisible(id)) dirty.push_back(id);
    }
    for (WindowId id : dirty) {
        if (NativeWindow* native = Find(id)) Paint(id, *native);
    }
}

void HeadlessBackend::Wait(_dword milliseconds) {
    mSleeps.push_back(milliseconds);
    // The first scheduled event inside the sleep ends it early.
    if (!RunDue(mNow + milliseconds)) mNow += milliseconds;
}

HeadlessBackend::NativeWindow* HeadlessBackend::Find(WindowId window) {
    auto it = mWindows.find(window);
    return it == mWindows.end() ? nullptr : &it->second;
}

const HeadlessBackend::NativeWindow* HeadlessBackend::Find(WindowId window) const {
    auto it = mWindows.find(window);
    return it == mWindows.end() ? nullptr : &it->second;
}

Point HeadlessBackend::ContentSize(WindowId window) {
    const Rect rect = Gui::GetWindowRect(window);
    const Rect content = ClientArea(window, rect);
    return {content.Width(), content.Height()};
}

ImageSurface* HeadlessBackend::Surface(WindowId window, NativeWindow& native) {
    const Point size = ContentSize(window);
    if (size.mX <= 0 || size.mY <= 0) return nullptr;
    if (!native.mSurface || native.mSurface->Width() != size.mX || native.mSurface->Height() != size.mY) {
        native.mSurface = ImageSurface::Create(size.mX, size.mY);
        if (native.mSurface) Canvas(*native.mSurface).ClearRect({0, 0, size.mX, size.mY}, 0xFFFFFFFF);
    }
    return native.mSurface.get();
}

void HeadlessBackend::Paint(WindowId window, NativeWindow& native) {
    native.mDirty = false;
    ImageSurface* surface = Surface(window, native);
    if (surface == nullptr) return;
    ++native.mPaintCount;
    Canvas canvas(*surface);
    Gui::PaintWith(window, canvas);
}

Rect HeadlessBackend::ClientArea(WindowId window, const Rect& windowRect) {
    const NativeWindow* native = Find(window);
    Rect area = windowRect;
    if (native != nullptr && native->mHasMenu && !native->mMenu.IsEmpty())
        area.mTop = std::min(area.mTop + _MENU_BAR_HEIGHT, area.mBottom);
    return area;
}

bool HeadlessBackend::DrawNow(WindowId window, const std::function<void(Canvas&)>& draw) {
    NativeWindow* native = Find(window);
    if (native == nullptr || native->mControl != _CONTROL_NONE) return false;
    ImageSurface* surface = Surface(window, *native);
    if (surface == nullptr) return false;
    Canvas canvas(*surface);
    draw(canvas);
    return true;
}

void HeadlessBackend::SetSizeLimits(WindowId window, Point minimum, Point) {
    if (NativeWindow* native = Find(window)) native->mMinTrack = minimum;
}

Point HeadlessBackend::MinTrackSize(WindowId window) const {
    const NativeWindow* native = Find(window);
    return native != nullptr ? native->mMinTrack : Point();
}

bool HeadlessBackend::CreateNative(WindowId window, const WindowDesc& desc) {
    NativeWindow& native = mWindows[window];
    native.mParent = desc.mParent;
    native.mControl = desc.mControl;
    native.mControlId = desc.mControlId;
    native.mTopmost = (desc.mExStyle & WS_EX_TOPMOST) != 0;
    return true;
}

void HeadlessBackend::DestroyNative(WindowId window) {
    mWindows.erase(window);
    mHotKeys.erase(
        std::remove_if(mHotKeys.begin(), mHotKeys.end(), [window](const HotKey& k) { return k.mWindow == window; }),
        mHotKeys.end());
}

bool HeadlessBackend::Reparent(WindowId window, WindowId parent, _dword, _dword exStyle, const Rect&) {
    NativeWindow* native = Find(window);
    if (native == nullptr) return false;
    native->mParent = parent;
    native->mTopmost = (exStyle & WS_EX_TOPMOST) != 0;
    native->mDirty = true;
    return true;
}

void HeadlessBackend::Move(WindowId window, const Rect&) {
    if (NativeWindow* native = Find(window)) native->mDirty = true;
}

void HeadlessBackend::SetZOrder(WindowId window, int placement) {
    NativeWindow* native = Find(window);
    if (native == nullptr) return;
    if (placement == _Z_TOPMOST) native->mTopmost = true;
    if (placement == _Z_NOTOPMOST) native->mTopmost = false;
}

void HeadlessBackend::BeginDrag(WindowId window, LResult hitTest, Point) {
    if (NativeWindow* native = Find(window)) native->mDrag = hitTest;
}

LResult HeadlessBackend::LastDrag(WindowId window) const {
    const NativeWindow* native = Find(window);
    return native != nullptr ? native->mDrag : HTNOWHERE;
}

void HeadlessBackend::Flash(WindowId window) {
    if (NativeWindow* native = Find(window)) ++native->mFlashCount;
}

void HeadlessBackend::SetCursor(WindowId window, int cursor) {
    if (NativeWindow* native = Find(window)) native->mCursor = cursor;
}

bool HeadlessBackend::UpdateLayered(WindowId window, const ImageSurface& image) {
    NativeWindow* native = Find(window);
    if (native == nullptr) return false;
    const Point size = ContentSize(window);
    native->mSurface = ImageSurface::Create(size.mX, size.mY);
    if (!native->mSurface) return false;
    Canvas canvas(*native->mSurface);
    cairo_set_operator(canvas.Context(), CAIRO_OPERATOR_SOURCE);
    canvas.DrawSurface(image, {0, 0, size.mX, size.mY});
    native->mDirty = false;
    return true;
}

bool HeadlessBackend::SetRegion(WindowId window, const Region* region) {
    NativeWindow* native = Find(window);
    if (native == nullptr) return false;
    native->mHasRegion = region != nullptr;
    return true;
}

void HeadlessBackend::Invalidate(WindowId window) {
    if (NativeWindow* native = Find(window)) native->mDirty = true;
}

void HeadlessBackend::Update(WindowId window) {
    NativeWindow* native = Find(window);
    if (native != nullptr && native->mDirty && native->mControl == _CONTROL_NONE) Paint(window, *native);
}

bool HeadlessBackend::GetCheck(WindowId control) {
    const NativeWindow* native = Find(control);
    return native != nullptr && native->mChecked;
}

void HeadlessBackend::SetCheck(WindowId control, bool checked) {
    if (NativeWindow* native = Find(control)) native->mChecked = checked;
}

void HeadlessBackend::ComboReset(WindowId control) {
    if (NativeWindow* native = Find(control)) {
        native->mItems.Clear();
        native->mSelection = -1;
    }
}

int HeadlessBackend::ComboAdd(WindowId control, StringPtr text) {
    NativeWindow* native = Find(control);
    return native != nullptr ? native->mItems.Append(String(text)) : -1;
}

int HeadlessBackend::ComboCount(WindowId control) {
    const NativeWindow* native = Find(control);
    return native != nullptr ? native->mItems.Length() : 0;
}

bool HeadlessBackend::ComboSelect(WindowId control, int index) {
    NativeWindow* native = Find(control);
    if (native == nullptr || (index != -1 && !native->mItems.IsIndexValid(index))) return false;
    native->mSelection = index;
    return true;
}

int HeadlessBackend::ComboSelection(WindowId control) {
    const NativeWindow* native = Find(control);
    return native != nullptr ? native->mSelection : -1;
}

_dword HeadlessBackend::GetHotKey(WindowId control) {
    const NativeWindow* native = Find(control);
    return native != nullptr ? native->mHotKey : 0;
}

void HeadlessBackend::SetHotKey(WindowId control, _dword value) {
    if (NativeWindow* native = Find(control)) native->mHotKey = value & 0xFFFF;
}

bool HeadlessBackend::SetMenuBar(WindowId window, const Array<MenuItem>& items) {
    NativeWindow* native = Find(window);
    if (native == nullptr) return false;
    native->mMenu = items;
    native->mHasMenu = true;
    return true;
}

bool HeadlessBackend::TrayAdd(WindowId window, _dword callbackMessage, const Image*, StringPtr tip) {
    NativeWindow* native = Find(window);
    if (native == nullptr) return false;
    native->mTray = true;
    native->mTrayMessage = callbackMessage;
    native->mTrayTip = tip;
    return true;
}

bool HeadlessBackend::TrayRemove(WindowId window) {
    NativeWindow* native = Find(window);
    if (native == nullptr || !native->mTray) return false;
    native->mTray = false;
    return true;
}

bool HeadlessBackend::RegisterHotKey(WindowId window, int id, _dword modifiers, _dword virtualKey) {
    for (const auto& [mods, key] : mRefusedHotKeys) {
        if (mods == modifiers && key == virtualKey) return false;
    }
    for (const HotKey& hotKey : mHotKeys) {
        if ((hotKey.mWindow == window && hotKey.mId == id) ||
            (hotKey.mModifiers == modifiers && hotKey.mVirtualKey == virtualKey)) {
            return false;
        }
    }
    mHotKeys.push_back({window, id, modifiers, virtualKey});
    return true;
}

bool HeadlessBackend::UnregisterHotKey(WindowId window, int id) {
    const auto it = std::find_if(mHotKeys.begin(), mHotKeys.end(),
                                 [&](const HotKey& k) { return k.mWindow == window && k.mId == id; });
    if (it == mHotKeys.end()) return false;
    mHotKeys.erase(it);
    return true;
}

int HeadlessBackend::MessageBox(WindowId owner, StringPtr text, StringPtr caption, _dword type) {
    mMessageBoxCalls.push_back({owner, String(text), String(caption), type});
    if (mAnswers.empty()) return 0;
    Answer answer = std::move(mAnswers.front());
    mAnswers.pop_front();
    if (answer.mWhileOpen) answer.mWhileOpen();
    return answer.mAnswer;
}

void HeadlessBackend::InjectInput(WindowId window, _dword message, WParam wParam, LParam lParam, char32_t character) {
    Message input;
    input.mWindow = window;
    input.mMessage = message;
    input.mWParam = wParam;
    input.mLParam = lParam;
    input.mChar = character;
    input.mTime = mNow;
    Gui::PostInput(input);
}

void HeadlessBackend::NotifyParent(WindowId control, NativeWindow& native, _dword code) {
    Gui::PostMessage(native.mParent, WM_COMMAND,
                     (static_cast<WParam>(native.mControlId) & 0xFFFF) | (static_cast<WParam>(code) << 16),
                     static_cast<LParam>(control));
}

bool HeadlessBackend::ClickCheckBox(WindowId control) {
    NativeWindow* native = Find(control);
    if (native == nullptr || native->mControl != _CONTROL_CHECKBOX) return false;
    native->mChecked = !native->mChecked;
    NotifyParent(control, *native, BN_CLICKED);
    return true;
}

bool HeadlessBackend::SelectComboItem(WindowId control, int index) {
    NativeWindow* native = Find(control);
    if (native == nullptr || native->mControl != _CONTROL_COMBOBOX || !native->mItems.IsIndexValid(index)) return false;
    native->mSelection = index;
    NotifyParent(control, *native, CBN_SELCHANGE);
    return true;
}

bool HeadlessBackend::TypeHotKey(WindowId control, _dword value) {
    NativeWindow* native = Find(control);
    if (native == nullptr || native->mControl != _CONTROL_HOTKEY) return false;
    native->mHotKey = value & 0xFFFF;
    NotifyParent(control, *native, EN_CHANGE);
    return true;
}

bool HeadlessBackend::ClickMenuItem(WindowId window, int id) {
    NativeWindow* native = Find(window);
    if (native == nullptr || !native->mHasMenu) return false;
    for (const MenuItem& item : native->mMenu) {
        if (item.mId == id) return Gui::PostMessage(window, WM_COMMAND, static_cast<WParam>(id) & 0xFFFF, 0);
    }
    return false;
}

bool HeadlessBackend::ClickTrayIcon(WindowId window, _dword mouseMessage) {
    NativeWindow* native = Find(window);
    if (native == nullptr || !native->mTray) return false;
    return Gui::PostMessage(window, native->mTrayMessage, 0, static_cast<LParam>(mouseMessage));
}

bool HeadlessBackend::PressHotKey(_dword modifiers, _dword virtualKey) {
    for (const HotKey& hotKey : mHotKeys) {
        if (hotKey.mModifiers == modifiers && hotKey.mVirtualKey == virtualKey) {
            return Gui::PostMessage(hotKey.mWindow, WM_HOTKEY, static_cast<WParam>(hotKey.mId),
                                    MakeLParam(static_cast<int>(modifiers), static_cast<int>(virtualKey)));
        }
    }
    return false;
}

void HeadlessBackend::RefuseHotKey(_dword modifiers, _dword virtualKey) {
    mRefusedHotKeys.emplace_back(modifiers, virtualKey);
}

void HeadlessBackend::UserActivate(WindowId window) {
    Gui::NotifyActivated(Gui::GetRoot(window), true);
}

void HeadlessBackend::UserSetShowState(WindowId window, bool minimized, bool maximized) {
    Gui::NotifyShowState(window, Gui::IsVisible(window), minimized, maximized);
}

void HeadlessBackend::PushMessageBoxAnswer(int answer, std::function<void()> whileOpen) {
    mAnswers.push_back({answer, std::move(whileOpen)});
}

const ImageSurface* HeadlessBackend::Snapshot(WindowId window) const {
    const NativeWindow* native = Find(window);
    return native != nullptr ? native->mSurface.get() : nullptr;
}

_dword HeadlessBackend::PixelAt(WindowId window, int x, int y) const {
    const ImageSurface* surface = Snapshot(window);
    return surface != nullptr ? surface->PixelAt(x, y) : 0;
}

int HeadlessBackend::PaintCount(WindowId window) const {
    const NativeWindow* native = Find(window);
    return native != nullptr ? native->mPaintCount : 0;
}

int HeadlessBackend::FlashCount(WindowId window) const {
    const NativeWindow* native = Find(window);
    return native != nullptr ? native->mFlashCount : 0;
}

int HeadlessBackend::Cursor(WindowId window) const {
    const NativeWindow* native = Find(window);
    return native != nullptr ? native->mCursor : _CURSOR_ARROW;
}

bool HeadlessBackend::HasRegion(WindowId window) const {
    const NativeWindow* native = Find(window);
    return native != nullptr && native->mHasRegion;
}

bool HeadlessBackend::IsTopmost(WindowId window) const {
    const NativeWindow* native = Find(window);
    return native != nullptr && native->mTopmost;
}

bool HeadlessBackend::HasTrayIcon(WindowId window) const {
    const NativeWindow* native = Find(window);
    return native != nullptr && native->mTray;
}

String HeadlessBackend::TrayTip(WindowId window) const {
    const NativeWindow* native = Find(window);
    return native != nullptr ? native->mTrayTip : String();
}

bool HeadlessBackend::IsHotKeyRegistered(WindowId window, int id) const {
    return std::any_of(mHotKeys.begin(), mHotKeys.end(),
                       [&](const HotKey& k) { return k.mWindow == window && k.mId == id; });
}

const Array<MenuItem>* HeadlessBackend::MenuBar(WindowId window) const {
    const NativeWindow* native = Find(window);
    return native != nullptr && native->mHasMenu ? &native->mMenu : nullptr;
}

} // namespace Yalmo
