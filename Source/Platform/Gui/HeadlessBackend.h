// A windowing backend without a display: windows are records, painting goes into image surfaces
// and time is a clock that moves only when the pump sleeps, so a run takes no wall time. The
// launcher-script checker runs a script's windows on it; tests drive it through the test-support
// subclass, which adds a settable clock, scripted events and input injection.
#pragma once

#include "Platform/Gui/IGuiBackend.h"
#include "Platform/Gui/Image.h"

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace Yalmo {

class HeadlessBackend : public IGuiBackend {
public:
    explicit HeadlessBackend(_dword startTime = 1000);
    ~HeadlessBackend() override;

    // ---- Inspection ----
    // What the window shows: its last painting, or its layered image. Null before any paint.
    const ImageSurface* Snapshot(WindowId window) const;
    _dword PixelAt(WindowId window, int x, int y) const;
    int PaintCount(WindowId window) const;
    int FlashCount(WindowId window) const;
    int Cursor(WindowId window) const;
    bool HasRegion(WindowId window) const;
    bool IsTopmost(WindowId window) const;
    bool HasTrayIcon(WindowId window) const;
    // The last drag the window started: its hit-test code, or HTNOWHERE.
    LResult LastDrag(WindowId window) const;
    String TrayTip(WindowId window) const;
    bool IsHotKeyRegistered(WindowId window, int id) const;
    const Array<MenuItem>* MenuBar(WindowId window) const;
    // The tracking sizes the layer gave the window.
    Point MinTrackSize(WindowId window) const;

    static constexpr int _MENU_BAR_HEIGHT = 20;

    // ---- IGuiBackend ----
    bool IsHeadless() const override { return true; }
    NativeHandles GetNativeHandles(WindowId, bool) override { return {}; }
    int ScaleFactor(WindowId) override { return mScaleFactor; }
    // The scale the windows report from now on (their snapshots stay in logical pixels).
    void SetScaleFactor(int scale) { mScaleFactor = scale > 0 ? scale : 1; }
    _dword Now() override { return mNow; }
    void DispatchEvents() override;
    void Wait(_dword milliseconds) override;
    // Waiting only moves the clock, so there is nothing to wake.
    void Wake() override {}
    bool CreateNative(WindowId window, const WindowDesc& desc) override;
    void DestroyNative(WindowId window) override;
    bool Reparent(WindowId window, WindowId parent, _dword style, _dword exStyle, const Rect& rect) override;
    void Show(WindowId, int) override {}
    void Move(WindowId window, const Rect& rect) override;
    void SetZOrder(WindowId window, int placement) override;
    // A menu bar takes _MENU_BAR_HEIGHT pixels from the top of the window.
    Rect ClientArea(WindowId window, const Rect& windowRect) override;
    void BeginDrag(WindowId window, LResult hitTest, Point screen) override;
    Rect WorkArea() override { return {0, 0, 1280, 984}; }
    Rect ScreenRect() override { return {0, 0, 1280, 1024}; }
    void Activate(WindowId) override {}
    void Focus(WindowId) override {}
    void SetText(WindowId, StringPtr) override {}
    void SetIcon(WindowId, const Image*) override {}
    void Flash(WindowId window) override;
    void SetCursor(WindowId window, int cursor) override;
    bool UpdateLayered(WindowId window, const ImageSurface& image) override;
    bool SetRegion(WindowId window, const Region* region) override;
    void Invalidate(WindowId window) override;
    bool DrawNow(WindowId window, const std::function<void(Canvas&)>& draw) override;
    bool PutFrame(WindowId window, const ImageSurface& image) override;
    void SetSizeLimits(WindowId window, Point minimum, Point maximum) override;
    void Update(WindowId window) override;
    void SetControlFont(WindowId, StringPtr, int) override {}
    bool GetCheck(WindowId control) override;
    void SetCheck(WindowId control, bool checked) override;
    void ComboReset(WindowId control) override;
    int ComboAdd(WindowId control, StringPtr text) override;
    int ComboCount(WindowId control) override;
    bool ComboSelect(WindowId control, int index) override;
    int ComboSelection(WindowId control) override;
    _dword GetHotKey(WindowId control) override;
    void SetHotKey(WindowId control, _dword value) override;
    bool SetMenuBar(WindowId window, const Array<MenuItem>& items) override;
    bool TrayAdd(WindowId window, _dword callbackMessage, const Image* icon, StringPtr tip) override;
    bool TrayRemove(WindowId window) override;
    bool RegisterHotKey(WindowId window, int id, _dword modifiers, _dword virtualKey) override;
    bool UnregisterHotKey(WindowId window, int id) override;
    // No one answers: a box fails (0).
    int MessageBox(WindowId, StringPtr, StringPtr, _dword) override { return 0; }

protected:
    struct NativeWindow {
        WindowId mParent = 0;
        int mControl = _CONTROL_NONE;
        int mControlId = 0;
        bool mDirty = true;
        int mPaintCount = 0;
        int mFlashCount = 0;
        int mCursor = _CURSOR_ARROW;
        LResult mDrag = HTNOWHERE;
        bool mTopmost = false;
        bool mHasRegion = false;
        std::unique_ptr<ImageSurface> mSurface;
        // Control state.
        bool mChecked = false;
        Array<String> mItems;
        int mSelection = -1;
        _dword mHotKey = 0;
        Array<MenuItem> mMenu;
        bool mHasMenu = false;
        Point mMinTrack;
        // Tray icon.
        bool mTray = false;
        _dword mTrayMessage = 0;
        String mTrayTip;
    };
    struct HotKey {
        WindowId mWindow;
        int mId;
        _dword mModifiers;
        _dword mVirtualKey;
    };

    NativeWindow* Find(WindowId window);
    const NativeWindow* Find(WindowId window) const;
    void Paint(WindowId window, NativeWindow& native);
    // The size of what the window shows (its content area).
    Point ContentSize(WindowId window);
    // The window's surface at its content size (kept when the size is unchanged), or null.
    ImageSurface* Surface(WindowId window, NativeWindow& native);

    _dword mNow;
    int mScaleFactor = 1;
    std::map<WindowId, NativeWindow> mWindows;
    std::vector<HotKey> mHotKeys;
};

} // namespace Yalmo
