/*
 * Implements the windowing backend in memory: a record per window id stands in for the native
 * window, and an image surface holds its pixels. State changes mostly just set fields or mark the
 * record dirty; DispatchEvents or Update later turns a dirty mark into a paint through
 * Gui::PaintWith. Sizes are not stored here but asked from Gui whenever a surface is needed, so a
 * resize takes effect at the next paint or draw. Hot keys sit in one list shared by all windows.
 * The query methods at the end report the recorded state without changing it.
 */
#include "Platform/Gui/HeadlessBackend.h"

#include "Platform/Gui/Canvas.h"

#include <algorithm>

namespace Yalmo {

HeadlessBackend::HeadlessBackend(_dword startTime) : mNow(startTime) {}

HeadlessBackend::~HeadlessBackend() = default;

// Works in two passes because painting runs the window procedure, which may create or destroy
// windows and so change mWindows during the loop. The ids are collected first, and each one is
// looked up again before its paint, so a window destroyed by an earlier paint is skipped.
void HeadlessBackend::DispatchEvents() {
    std::vector<WindowId> dirty;
    for (auto& [id, native] : mWindows) {
        // Hidden windows keep their dirty mark and are painted by the first call after they are
        // shown.
        if (native.mDirty && native.mControl == _CONTROL_NONE && Gui::IsVisible(id)) dirty.push_back(id);
    }
    for (WindowId id : dirty) {
        if (NativeWindow* native = Find(id)) Paint(id, *native);
    }
}

// Does not sleep: it moves the clock forward by the full time and returns at once. With mNow at
// 1000, Wait(50) leaves 1050.
void HeadlessBackend::Wait(_dword milliseconds) {
    mNow += milliseconds;
}

// Null for an unknown id; callers turn that into false, a neutral value or no action.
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

// Gives the window's surface at its current content size, or null when that size is empty or
// creation fails. The old pixels stay while the size is unchanged; a new size starts again from a
// surface filled with 0xFFFFFFFF.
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
    // Cleared before the window procedure runs, so an Invalidate made while painting survives and
    // leads to another paint.
    native.mDirty = false;
    ImageSurface* surface = Surface(window, native);
    if (surface == nullptr) return;
    // Counted only once there is a surface, so a window with an empty content area adds nothing.
    ++native.mPaintCount;
    Canvas canvas(*surface);
    Gui::PaintWith(window, canvas);
}

// The window rectangle minus the menu bar, which takes space only when it has items. The top is
// held at the bottom edge: a window from 100 to 110 with a bar taller than 10 gives a top of 110
// and a height of 0, never a negative one.
Rect HeadlessBackend::ClientArea(WindowId window, const Rect& windowRect) {
    const NativeWindow* native = Find(window);
    Rect area = windowRect;
    if (native != nullptr && native->mHasMenu && !native->mMenu.IsEmpty())
        area.mTop = std::min(area.mTop + _MENU_BAR_HEIGHT, area.mBottom);
    return area;
}

// Leaves the dirty mark and the paint count alone, so a pending paint still comes and may cover
// what was drawn.
bool HeadlessBackend::DrawNow(WindowId window, const std::function<void(Canvas&)>& draw) {
    NativeWindow* native = Find(window);
    if (native == nullptr || native->mControl != _CONTROL_NONE) return false;
    ImageSurface* surface = Surface(window, *native);
    if (surface == nullptr) return false;
    Canvas canvas(*surface);
    draw(canvas);
    return true;
}

// Only the minimum is kept; the maximum is ignored.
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
    // The window's hot keys go with it, otherwise their key combinations would stay taken for
    // RegisterHotKey.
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

// Only the topmost flag is recorded. _Z_TOP changes nothing, since no stacking order is kept here.
void HeadlessBackend::SetZOrder(WindowId window, int placement) {
    NativeWindow* native = Find(window);
    if (native == nullptr) return;
    if (placement == _Z_TOPMOST) native->mTopmost = true;
    if (placement == _Z_NOTOPMOST) native->mTopmost = false;
}

// Records the hit-test value for LastDrag; the window is not moved.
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

bool HeadlessBackend::PutFrame(WindowId, const ImageSurface&) {
    // Nothing here is on a screen: frames go through the paint cycle.
    return false;
}

bool HeadlessBackend::UpdateLayered(WindowId window, const ImageSurface& image) {
    NativeWindow* native = Find(window);
    if (native == nullptr) return false;
    const Point size = ContentSize(window);
    native->mSurface = ImageSurface::Create(size.mX, size.mY);
    if (!native->mSurface) return false;
    Canvas canvas(*native->mSurface);
    // With the source operator the image's alpha replaces that of the surface instead of being
    // blended with it.
    cairo_set_operator(canvas.Context(), CAIRO_OPERATOR_SOURCE);
    canvas.DrawSurface(image, {0, 0, size.mX, size.mY});
    // The image is now the window's content; a dirty mark left set would let the next
    // DispatchEvents paint over it.
    native->mDirty = false;
    return true;
}

// Remembers only whether a region is set; its shape does not affect the surface.
bool HeadlessBackend::SetRegion(WindowId window, const Region* region) {
    NativeWindow* native = Find(window);
    if (native == nullptr) return false;
    native->mHasRegion = region != nullptr;
    return true;
}

void HeadlessBackend::Invalidate(WindowId window) {
    if (NativeWindow* native = Find(window)) native->mDirty = true;
}

// Paints at once if dirty. Unlike DispatchEvents, it does not check visibility itself.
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
        // An old index could point past the items added next, so the selection goes back to -1,
        // meaning none.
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

// An index of -1 clears the selection and needs no item. A rejected index leaves the previous
// selection in place.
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
    // Only the low 16 bits are kept: 0x12345 is read back as 0x2345.
    if (NativeWindow* native = Find(control)) native->mHotKey = value & 0xFFFF;
}

bool HeadlessBackend::SetMenuBar(WindowId window, const Array<MenuItem>& items) {
    NativeWindow* native = Find(window);
    if (native == nullptr) return false;
    native->mMenu = items;
    // Set for an empty list too: MenuBar then returns an empty array rather than null, while
    // ClientArea reserves no space.
    native->mHasMenu = true;
    return true;
}

// Calling it again replaces the message and the tip. The icon image is not kept.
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
    // The tip stays stored, so use HasTrayIcon, not TrayTip, to tell whether the icon is there.
    native->mTray = false;
    return true;
}

// Fails if this window already uses the id, or if any window holds the same modifiers and key. Ids
// are separate per window: windows 1 and 2 may both use id 5, but not with the same combination.
bool HeadlessBackend::RegisterHotKey(WindowId window, int id, _dword modifiers, _dword virtualKey) {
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
    // RegisterHotKey lets a window use an id once, so there is no second match to remove.
    mHotKeys.erase(it);
    return true;
}

// Null until a surface has been made. The surface belongs to the window's record: do not keep the
// pointer across a resize, UpdateLayered or the window's destruction.
const ImageSurface* HeadlessBackend::Snapshot(WindowId window) const {
    const NativeWindow* native = Find(window);
    return native != nullptr ? native->mSurface.get() : nullptr;
}

// Also 0 when there is no surface, so a 0 alone does not prove that something was drawn.
_dword HeadlessBackend::PixelAt(WindowId window, int x, int y) const {
    const ImageSurface* surface = Snapshot(window);
    return surface != nullptr ? surface->PixelAt(x, y) : 0;
}

// Counts paint cycles only; DrawNow and UpdateLayered do not add to it.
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
