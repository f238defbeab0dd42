// A windowing backend without a display, for fast deterministic tests: windows are records,
// painting goes into image surfaces, time is a test clock that only moves when the pump sleeps
// or a test moves it, input and desktop events are injected, and message boxes answer from a
// script. It is a test backend, not a product mode.
#pragma once

#include "Platform/Gui/IGuiBackend.h"
#include "Platform/Gui/Image.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace Yalmo {

class HeadlessBackend : public IGuiBackend {
public:
    struct MessageBoxCall {
        WindowId mOwner = 0;
        String mText;
        String mCaption;
        _dword mType = 0;
    };

    explicit HeadlessBackend(_dword startTime = 1000);
    ~HeadlessBackend() override;

    // ---- Test clock and scripted events ----
    void SetTime(_dword now) { mNow = now; }
    // Runs the action when the clock reaches the time (during a pump's sleep, which then ends
    // early, or in AdvanceTime).
    void At(_dword time, std::function<void()> action);
    // Moves the clock, running the actions that fall due on the way.
    void AdvanceTime(_dword milliseconds);
    // The sleeps the pump asked for, in order.
    const std::vector<_dword>& Sleeps() const { return mSleeps; }
    void ClearSleeps() { mSleeps.clear(); }

    // ---- Input injection ----
    // Queues a mouse or key message as if it came from the device.
    void InjectInput(WindowId window, _dword message, WParam wParam, LParam lParam, char32_t character = 0);
    // The user acting on desktop parts; false when there is nothing to act on.
    bool ClickCheckBox(WindowId control);
    bool SelectComboItem(WindowId control, int index);
    bool TypeHotKey(WindowId control, _dword value);
    bool ClickMenuItem(WindowId window, int id);
    bool ClickTrayIcon(WindowId window, _dword mouseMessage);
    bool PressHotKey(_dword modifiers, _dword virtualKey);
    // Registrations of this key combination fail from now on (another program holds it).
    void RefuseHotKey(_dword modifiers, _dword virtualKey);
    // The window manager acting: activation, minimising, moving.
    void UserActivate(WindowId window);
    void UserSetShowState(WindowId window, bool minimized, bool maximized);

    // ---- Message boxes ----
    // Answers for the next message boxes, in order; whileOpen runs while the box is shown.
    // A box without a scripted answer fails (0).
    void PushMessageBoxAnswer(int answer, std::function<void()> whileOpen = nullptr);
    const std::vector<MessageBoxCall>& MessageBoxCalls() const { return mMessageBoxCalls; }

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
    _dword Now() override { return mNow; }
    void DispatchEvents() override;
    void Wait(_dword milliseconds) override;
    // Waiting only moves the test clock, so there is nothing to wake.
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
    int MessageBox(WindowId owner, StringPtr text, StringPtr caption, _dword type) override;

private:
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
    struct Scheduled {
        _dword mTime;
        std::function<void()> mAction;
    };
    struct HotKey {
        WindowId mWindow;
        int mId;
        _dword mModifiers;
        _dword mVirtualKey;
    };
    struct Answer {
        int mAnswer;
        std::function<void()> mWhileOpen;
    };

    NativeWindow* Find(WindowId window);
    const NativeWindow* Find(WindowId window) const;
    void Paint(WindowId window, NativeWindow& native);
    // The size of what the window shows (its content area).
    Point ContentSize(WindowId window);
    // The window's surface at its content size (kept when the size is unchanged), or null.
    ImageSurface* Surface(WindowId window, NativeWindow& native);
    void NotifyParent(WindowId control, NativeWindow& native, _dword code);
    // Runs the earliest action due at or before the time; false when there is none.
    bool RunDue(_dword until);

    _dword mNow;
    std::map<WindowId, NativeWindow> mWindows;
    std::vector<Scheduled> mScheduled;
    std::vector<_dword> mSleeps;
    std::vector<HotKey> mHotKeys;
    std::vector<std::pair<_dword, _dword>> mRefusedHotKeys;
    std::deque<Answer> mAnswers;
    std::vector<MessageBoxCall> mMessageBoxCalls;
};

} // namespace Yalmo
