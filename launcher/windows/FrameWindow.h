// FrameWindow: a fixed-size skinned window in one of the seven frame slots (the launcher frame
// with the portal page, and the script's dialogs). Its background and controls come from skin
// images; a layered frame (type 0) takes its shape and translucency from the images' alpha, and
// may carry a page window that floats over it and follows it.
#pragma once

#include "Common/Array.h"
#include "Common/ByteBuffer.h"
#include "Common/String.h"
#include "Platform/Gui/Image.h"
#include "core/WindowRecord.h"
#include "windows/FrameControls.h"

#include <memory>

namespace Yalmo {

class Canvas;
class ImageSurface;
class LauncherState;
class YalmoLauncherButton;

// Frame types.
inline constexpr int _FRAME_LAYERED = 0; // per-pixel alpha from the images
inline constexpr int _FRAME_POPUP = 1;   // plain pop-up (also a frame shaped by a region)
inline constexpr int _FRAME_TOOL = 2;    // tool window

class FrameWindow : public WindowRecord {
public:
    // The launcher's handlers: the message hook sees every message first (non-zero: consumed);
    // the button hook hears of a click (button released over itself) with the button's kind and
    // script object (null for close and minimise buttons).
    using MessageHook = int (*)(_dword message, WParam wParam, LParam lParam, FrameWindow& frame);
    using ButtonHook = void (*)(int kind, YalmoLauncherButton* button, FrameWindow& frame);
    static void SetHooks(MessageHook messageHook, ButtonHook buttonHook);

    // Creates the frame in its slot of state.mFrameWindows (and windowRecords); null when the
    // slot is 7 or more or taken, or the window can not be made. The window starts hidden.
    static FrameWindow* Create(LauncherState& state, int slot, const Rect& rect, StringPtr title, int type);
    // Runs on-destroy, releases everything the frame holds, clears its slot, destroys the window.
    static void Destroy(LauncherState& state, int slot);
    // The frame in the slot, or null (slot out of range or empty).
    static FrameWindow* At(LauncherState& state, int slot);
    // The frame that owns the window, or null.
    static FrameWindow* FromWindow(WindowId window);

    ~FrameWindow();
    FrameWindow(const FrameWindow&) = delete;
    FrameWindow& operator=(const FrameWindow&) = delete;

    // ---- Appearance ----
    // Replaces the background (null keeps the old one) and repaints at once.
    void SetBackground(std::unique_ptr<Image> image);
    // Makes the frame a plain frame cut to the region in a RGNDATA block; false (nothing changes)
    // for a malformed or empty block.
    bool SetRegionData(const ByteBuffer& data);
    // Draws the background and every button, label and progress bar.
    void DrawContents(Canvas& canvas) const;
    // Shows the current state: a layered frame composes its image again, others repaint.
    void Refresh();

    // ---- Controls ----
    FrameButton* AddButton(int kind, const Rect& rect, std::unique_ptr<Image> normal, std::unique_ptr<Image> hover,
                           std::unique_ptr<Image> pressed, YalmoLauncherButton* object, bool handCursor);
    void AddLabel(FrameLabel* label);
    void AddProgressBar(FrameProgressBar* bar);
    bool AddCheckBox(int id, const Rect& rect, bool checked);
    bool AddHotKeyBox(int id, const Rect& rect, StringPtr font, int fontSize, _dword color, _dword color2,
                      _dword value);
    bool AddComboBox(int id, const Rect& rect, StringPtr font, int fontSize, _dword color, _dword color2);

    // By id (the first control with that id); reading a missing control gives 0 / -1.
    bool GetCheck(int id) const;
    void SetCheck(int id, bool checked);
    _dword GetHotKey(int id) const;
    void SetHotKey(int id, _dword value);
    WindowId ComboBox(int id) const;
    // Refills every combo box with the items and selects the one equal to selected
    // (case-sensitive), or the first when none is.
    void FillComboBoxes(const Array<String>& items, StringPtr selected);
    void SetLabelText(int id, StringPtr text);
    // Sets the value of the first progress bar with id 0 and shows it; false without one.
    bool SetProgress(float value);

    // ---- The page that floats over a layered frame ----
    // Moves the page to the page rectangle: relative to the frame's screen position when it is
    // the frame's following page, otherwise relative to (0, 0) (a child of the frame).
    void PlaceFollowingPage(WindowId page);

    const Array<FrameButton*>& Buttons() const { return mButtons; }
    const Array<FrameLabel*>& Labels() const { return mLabels; }
    const Array<FrameProgressBar*>& ProgressBars() const { return mProgressBars; }

    int mType = _FRAME_POPUP;
    int mWidth = 0;
    int mHeight = 0;
    int mSlot = 0;
    // The following page is moved along with the frame.
    bool mFollowing = true;
    std::unique_ptr<Image> mBackground;
    WindowId mFollowingPage = 0;
    int mPageX = 0;
    int mPageY = 0;
    int mPageWidth = 0;
    int mPageHeight = 0;
    // Whether the frame's page has been shown since it was (re)loaded.
    bool mPageShown = false;

private:
    FrameWindow() = default;
    static LResult Procedure(WindowId window, _dword message, WParam wParam, LParam lParam);
    LResult Handle(_dword message, WParam wParam, LParam lParam);
    // Sets every button's state from the pointer (strictly inside: hover) and repaints when one
    // changed; returns the button under the pointer or null.
    FrameButton* TrackHover(Point client);
    void Compose();
    // A composition asked for while the layered frame was hidden, made once on the next turn of
    // the pump or when the frame is shown, however many controls were added meanwhile.
    bool mComposePending = false;

    Array<FrameButton*> mButtons;
    Array<FrameEditBox*> mComboBoxes;
    Array<FrameLabel*> mLabels;
    Array<FrameCheckBox*> mCheckBoxes;
    Array<FrameEditBox*> mHotKeyBoxes;
    Array<FrameProgressBar*> mProgressBars;
    Point mPointer = {-1, -1};

    static MessageHook sMessageHook;
    static ButtonHook sButtonHook;
};

// Fills the server selection (frame window 1) from the server information: every server name,
// the current server selected (the first when it is not among them).
void FillServerList(LauncherState& state);

} // namespace Yalmo
