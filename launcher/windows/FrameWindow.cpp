/*
 * Creates skinned frame windows, draws their images and controls, and routes their window
 * messages. Create puts a frame in its slot and in a live list; Procedure looks the frame up there
 * by window id, offers the message to the message hook, and passes what is left to Handle. Changes
 * to drawn content go through Refresh, which composes a new image for a layered frame and repaints
 * other types. Hooks may destroy the frame they are called for, so code running after a hook looks
 * the frame up again before touching it. Destroy undoes Create and frees everything the frame
 * owns.
 */
#include "windows/FrameWindow.h"

#include "Platform/Gui/Canvas.h"
#include "Platform/Gui/Controls.h"
#include "Platform/Gui/Gui.h"
#include "Platform/Gui/Region.h"
#include "core/LauncherState.h"
#include "script/LauncherButton.h"

namespace Yalmo {

FrameWindow::MessageHook FrameWindow::sMessageHook = nullptr;
FrameWindow::ButtonHook FrameWindow::sButtonHook = nullptr;

namespace {

// The frames that exist, whichever run state holds them: a frame's window procedure finds its
// frame here.
Array<FrameWindow*>& LiveFrames() {
    // Built on first use, so it does not depend on the order in which statics are initialised. The
    // list does not own its frames; Destroy removes a frame before deleting it.
    static Array<FrameWindow*> sFrames;
    return sFrames;
}

template <typename T>
void DeleteAll(Array<T*>& items) {
    for (T* item : items) delete item;
    items.Clear();
}

_dword StyleOf(int type) {
    switch (type) {
    case _FRAME_LAYERED:
    case _FRAME_POPUP: return WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX;
    case _FRAME_TOOL: return WS_POPUP;
    default: return 0;
    }
}

_dword ExStyleOf(int type) {
    // A layered frame is made with its alpha visual at once: switching later would flash.
    if (type == _FRAME_LAYERED) return WS_EX_LAYERED;
    if (type == _FRAME_TOOL) return WS_EX_TOOLWINDOW;
    return 0;
}

} // namespace

void FrameWindow::SetHooks(MessageHook messageHook, ButtonHook buttonHook) {
    sMessageHook = messageHook;
    sButtonHook = buttonHook;
}

FrameWindow* FrameWindow::At(LauncherState& state, int slot) {
    if (slot < 0 || slot >= _FRAME_COUNT) return nullptr;
    return state.mFrameWindows[slot];
}

FrameWindow* FrameWindow::FromWindow(WindowId window) {
    // Zero is refused because a frame has mWindow 0 until its window is made and again while it is
    // being destroyed; a lookup of 0 would otherwise match it.
    if (window == 0) return nullptr;
    for (FrameWindow* frame : LiveFrames()) {
        if (frame->mWindow == window) return frame;
    }
    return nullptr;
}

FrameWindow* FrameWindow::Create(LauncherState& state, int slot, const Rect& rect, StringPtr title, int type) {
    // A taken slot is refused, not replaced: the old frame has to be destroyed first.
    if (slot < 0 || slot >= _FRAME_COUNT || state.mFrameWindows[slot] != nullptr) return nullptr;
    auto* frame = new FrameWindow();
    frame->mSlot = slot;
    frame->mType = type;
    frame->mWidth = rect.Width();
    frame->mHeight = rect.Height();
    // The slot is taken first: the window's own creation messages already look for the frame.
    state.mFrameWindows[slot] = frame;
    // Window records are shifted by one against the frame slots, so slot 3 is kept at record 4.
    // Destroy must clear the same pair.
    state.mWindowRecords[slot + 1] = frame;
    LiveFrames().Append(frame);
    WindowDesc desc;
    desc.mStyle = StyleOf(type);
    desc.mExStyle = ExStyleOf(type);
    desc.mRect = rect;
    desc.mText = title;
    desc.mProcedure = &FrameWindow::Procedure;
    frame->mWindow = Gui::CreateWindow(desc);
    // Both failures go through Destroy, which copes with a window id of 0 and leaves the slot free
    // for another try. An on-created handler returning 0 refuses the frame.
    if (frame->mWindow == 0 || (frame->mOnCreated != nullptr && frame->mOnCreated() == 0)) {
        Destroy(state, slot);
        return nullptr;
    }
    return frame;
}

void FrameWindow::Destroy(LauncherState& state, int slot) {
    FrameWindow* frame = At(state, slot);
    if (frame == nullptr) return;
    // The slot, the record and the live entry go before the handler and the window do. Messages
    // sent while the window is being destroyed then find no frame and take the default procedure,
    // not a half-released object.
    state.mFrameWindows[slot] = nullptr;
    state.mWindowRecords[slot + 1] = nullptr;
    Array<FrameWindow*>& live = LiveFrames();
    // Runs backwards so that removing an entry does not shift one that is still to be checked.
    for (int i = live.Length() - 1; i >= 0; --i) {
        if (live[i] == frame) live.RemoveAt(i);
    }
    if (frame->mOnDestroy != nullptr) frame->mOnDestroy();
    const WindowId window = frame->mWindow;
    frame->mWindow = 0;
    // The window goes first: its controls are children of it.
    if (window != 0) Gui::DestroyWindow(window);
    delete frame;
}

FrameWindow::~FrameWindow() {
    // Gives back the hold AddButton took on each script object. This has to come before the
    // buttons are deleted, since the pointers are stored in them.
    for (FrameButton* button : mButtons) {
        if (button->mObject != nullptr) button->mObject->Release();
    }
    DeleteAll(mButtons);
    DeleteAll(mComboBoxes);
    DeleteAll(mLabels);
    DeleteAll(mCheckBoxes);
    DeleteAll(mHotKeyBoxes);
    DeleteAll(mProgressBars);
}

void FrameWindow::SetBackground(std::unique_ptr<Image> image) {
    if (!image) return;
    mBackground = std::move(image);
    Refresh();
}

// The region is checked and applied before the type changes, so a refused block leaves the frame
// as it was. Once it is accepted, even a layered frame counts as a pop-up, and Refresh and
// WM_PAINT stop composing images for it.
bool FrameWindow::SetRegionData(const ByteBuffer& data) {
    const auto region = Region::FromRegionData(data.Data(), data.Size());
    if (!region || region->Bounds().Width() <= 0) return false;
    if (!Gui::SetWindowRegion(mWindow, region.get())) return false;
    mType = _FRAME_POPUP;
    Gui::InvalidateRect(mWindow);
    return true;
}

void FrameWindow::DrawContents(Canvas& canvas) const {
    const Rect client = Gui::GetClientRect(mWindow);
    // Nothing of an earlier painting shows through the background's transparent parts.
    canvas.ClearRect(client, 0);
    if (mBackground) canvas.DrawImage(*mBackground, client);
    // Later items cover earlier ones: buttons, then labels, then progress bars. Check boxes,
    // hot-key boxes and combo boxes are controls with windows of their own and are not drawn here.
    for (const FrameButton* button : mButtons) button->Draw(canvas);
    for (const FrameLabel* label : mLabels) label->Draw(canvas);
    for (const FrameProgressBar* bar : mProgressBars) bar->Draw(canvas);
}

void FrameWindow::Compose() {
    // Cleared first, so that a task still waiting in the queue finds nothing left to do.
    mComposePending = false;
    const Rect client = Gui::GetClientRect(mWindow);
    // Composed at the desktop's scale, so that skin images and text stay sharp on HiDPI screens.
    const int scale = Gui::GetScaleFactor(mWindow);
    // The surface is in device pixels while drawing stays in client units: a 400 x 300 client at
    // scale 2 gets an 800 x 600 surface.
    auto image = ImageSurface::Create(client.Width() * scale, client.Height() * scale);
    if (!image) return;
    {
        // The inner block ends the canvas before the finished surface is handed to the window.
        Canvas canvas(*image, scale);
        DrawContents(canvas);
    }
    Gui::UpdateLayeredWindow(mWindow, *image);
}

void FrameWindow::Refresh() {
    if (mWindow == 0) return;
    if (mType == _FRAME_LAYERED) {
        // A visible layered frame is composed at once. A hidden one only sets the pending flag and
        // posts a single task, so adding ten buttons before the frame is shown costs one
        // composition, not ten.
        if (Gui::IsVisible(mWindow)) {
            Compose();
        } else if (!mComposePending) {
            mComposePending = true;
            Gui::PostTask([window = mWindow] {
                // The task keeps the window id and not the frame pointer, because the frame may be
                // gone by the time it runs. The flag is checked again since showing the frame may
                // already have composed it.
                FrameWindow* frame = FromWindow(window);
                if (frame != nullptr && frame->mComposePending) frame->Compose();
            });
        }
    } else {
        Gui::InvalidateRect(mWindow);
        // Asks for the paint right away instead of waiting for the message loop to get to it.
        Gui::UpdateWindow(mWindow);
    }
}

FrameButton* FrameWindow::AddButton(int kind, const Rect& rect, std::unique_ptr<Image> normal,
                                    std::unique_ptr<Image> hover, std::unique_ptr<Image> pressed,
                                    YalmoLauncherButton* object, bool handCursor) {
    auto* button = new FrameButton();
    button->mKind = kind;
    button->mRect = rect;
    button->mImages[_STATE_NORMAL] = std::move(normal);
    button->mImages[_STATE_HOVER] = std::move(hover);
    button->mImages[_STATE_PRESSED] = std::move(pressed);
    button->mObject = object;
    button->mHandCursor = handCursor;
    // The frame shares the script object with its other holders; the destructor releases this
    // hold. The returned button still belongs to the frame.
    if (object != nullptr) object->Hold();
    mButtons.Append(button);
    Refresh();
    return button;
}

// Takes ownership: the destructor deletes the label, so it must come from new and must not be
// added twice. The same goes for AddProgressBar.
void FrameWindow::AddLabel(FrameLabel* label) {
    mLabels.Append(label);
    Refresh();
}

void FrameWindow::AddProgressBar(FrameProgressBar* bar) {
    mProgressBars.Append(bar);
    Refresh();
}

bool FrameWindow::AddCheckBox(int id, const Rect& rect, bool checked) {
    // The control is made first, so a failure records nothing. No Refresh follows, because nothing
    // that DrawContents draws has changed.
    const WindowId control = Controls::CreateCheckBox(mWindow, id, rect, u"", checked);
    if (control == 0) return false;
    auto* box = new FrameCheckBox();
    box->mId = id;
    box->mRect = rect;
    box->mInitial = checked;
    box->mControl = control;
    mCheckBoxes.Append(box);
    return true;
}

bool FrameWindow::AddHotKeyBox(int id, const Rect& rect, StringPtr font, int fontSize, _dword color, _dword color2,
                               _dword value) {
    const WindowId control = Controls::CreateHotKeyBox(mWindow, id, rect, font, fontSize, value);
    if (control == 0) return false;
    // The braces fill FrameEditBox in the order its members are declared; reordering that struct
    // would break this line and the one in AddComboBox.
    mHotKeyBoxes.Append(new FrameEditBox{id, rect, String(font), fontSize, {color, color2}, control});
    return true;
}

bool FrameWindow::AddComboBox(int id, const Rect& rect, StringPtr font, int fontSize, _dword color, _dword color2) {
    const WindowId control = Controls::CreateComboBox(mWindow, id, rect, font, fontSize);
    if (control == 0) return false;
    mComboBoxes.Append(new FrameEditBox{id, rect, String(font), fontSize, {color, color2}, control});
    return true;
}

bool FrameWindow::GetCheck(int id) const {
    for (const FrameCheckBox* box : mCheckBoxes) {
        if (box->mId == id) return Controls::IsChecked(box->mControl);
    }
    // A missing box and an unchecked one both read as false.
    return false;
}

void FrameWindow::SetCheck(int id, bool checked) {
    for (FrameCheckBox* box : mCheckBoxes) {
        if (box->mId == id) {
            Controls::SetChecked(box->mControl, checked);
            return;
        }
    }
}

_dword FrameWindow::GetHotKey(int id) const {
    for (const FrameEditBox* box : mHotKeyBoxes) {
        if (box->mId == id) return Controls::GetHotKey(box->mControl);
    }
    return 0;
}

void FrameWindow::SetHotKey(int id, _dword value) {
    for (FrameEditBox* box : mHotKeyBoxes) {
        if (box->mId == id) {
            Controls::SetHotKey(box->mControl, value);
            return;
        }
    }
}

WindowId FrameWindow::ComboBox(int id) const {
    for (const FrameEditBox* box : mComboBoxes) {
        if (box->mId == id) return box->mControl;
    }
    return 0;
}

void FrameWindow::FillComboBoxes(const Array<String>& items, StringPtr selected) {
    for (const FrameEditBox* box : mComboBoxes) {
        Controls::ResetItems(box->mControl);
        // Starts at -1 for an empty list and otherwise at 0, the fallback when no name matches.
        // With North, East, South and South selected, the loop moves it from 0 to 2.
        int select = items.IsEmpty() ? -1 : 0;
        for (int i = 0; i < items.Length(); ++i) {
            Controls::AddItem(box->mControl, items[i]);
            if (select == 0 && items[i].Compare(selected) == 0) select = i;
        }
        Controls::Select(box->mControl, select);
    }
}

void FillServerList(LauncherState& state) {
    if (FrameWindow* servers = FrameWindow::At(state, _FRAME_SERVERS))
        servers->FillComboBoxes(state.mServerInfo.mServerNames, state.mServerInfo.mCurrentServer);
}

void FrameWindow::SetLabelText(int id, StringPtr text) {
    for (FrameLabel* label : mLabels) {
        if (label->mId == id) {
            label->mText = text;
            Refresh();
            return;
        }
    }
}

bool FrameWindow::SetProgress(float value) {
    for (FrameProgressBar* bar : mProgressBars) {
        // Only a bar with id 0 can be driven this way; bars with other ids keep their value.
        if (bar->mId == 0) {
            bar->mValue = value;
            // The whole frame is drawn again: a bar drawn alone over a layered image would leave
            // the pixels of its previous value.
            Refresh();
            return true;
        }
    }
    return false;
}

void FrameWindow::PlaceFollowingPage(WindowId page) {
    if (page == 0 || mWindow == 0) return;
    Point origin;
    // What counts is whether the frame has a following page at all, not which page is passed. For
    // a frame at (100, 50) and a page offset of (20, 30), the page goes to (120, 80) with one and
    // to (20, 30) without.
    if (mFollowingPage != 0) {
        const Rect frame = Gui::GetWindowRect(mWindow);
        origin = {frame.mLeft, frame.mTop};
    }
    Gui::MoveWindow(page, Rect::FromSize(origin.mX + mPageX, origin.mY + mPageY, mPageWidth, mPageHeight), false);
}

FrameButton* FrameWindow::TrackHover(Point client) {
    FrameButton* over = nullptr;
    bool changed = false;
    for (FrameButton* button : mButtons) {
        // Where buttons overlap, the first in the list wins and the others go back to normal. A
        // pressed button the pointer leaves also becomes normal, and shows hover when the pointer
        // returns.
        const bool inside = over == nullptr && StrictlyInside(button->mRect, client);
        if (inside) over = button;
        // A pressed button stays pressed while the pointer stays on it.
        const int state = !inside ? _STATE_NORMAL : button->mState == _STATE_PRESSED ? _STATE_PRESSED : _STATE_HOVER;
        if (state != button->mState) {
            button->mState = state;
            changed = true;
        }
    }
    if (changed) Refresh();
    return over;
}

LResult FrameWindow::Procedure(WindowId window, _dword message, WParam wParam, LParam lParam) {
    FrameWindow* frame = FromWindow(window);
    if (frame == nullptr) return Gui::DefaultProcedure(window, message, wParam, lParam);
    if (sMessageHook != nullptr && sMessageHook(message, wParam, lParam, *frame) != 0) return 0;
    // The hook may have destroyed the frame.
    frame = FromWindow(window);
    if (frame == nullptr) return Gui::DefaultProcedure(window, message, wParam, lParam);
    return frame->Handle(message, wParam, lParam);
}

LResult FrameWindow::Handle(_dword message, WParam wParam, LParam lParam) {
    // Copied because the button hook may delete this frame; the id can still be looked up
    // afterwards.
    const WindowId window = mWindow;
    switch (message) {
    case WM_SHOWWINDOW:
        // A composition still waiting is made now, so the frame does not appear without its image.
        if (wParam != 0 && mComposePending) Compose();
        return Gui::DefaultProcedure(window, message, wParam, lParam);
    case WM_CLOSE:
        // Only reached without a hook that handles it.
        Gui::PostQuit(0);
        return 0;
    case WM_NCPAINT: return 0;
    // Reports the background as erased, since DrawContents clears and fills the whole client area
    // itself.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT:
        // A layered frame has no paint canvas: its complete image is composed and handed over
        // again.
        if (mType == _FRAME_LAYERED) {
            Compose();
        } else if (Canvas* canvas = Gui::BeginPaint(window)) {
            DrawContents(*canvas);
        }
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP: {
        const Point client = {ParamX(lParam), ParamY(lParam)};
        mPointer = client;
        bool changed = false;
        for (int i = 0; i < mButtons.Length(); ++i) {
            FrameButton* button = mButtons[i];
            if (!StrictlyInside(button->mRect, client)) continue;
            const int state = message == WM_LBUTTONDOWN ? _STATE_PRESSED : _STATE_HOVER;
            changed |= button->mState != state;
            // The state is stored before the hook runs, because the hook may free the button. A
            // release over the button is what sends the click.
            button->mState = state;
            if (message == WM_LBUTTONUP && sButtonHook != nullptr) {
                sButtonHook(button->mKind, button->mObject, *this);
                // The click may have destroyed the frame or changed its buttons.
                if (FromWindow(window) != this) return 0;
                // The frame survived but its list may have changed, so the button is compared by
                // address only and the walk stops if it has moved. The Refresh below still runs.
                if (i >= mButtons.Length() || mButtons[i] != button) break;
            }
        }
        if (changed) Refresh();
        return 0;
    }
    case WM_NCHITTEST: {
        // Hit tests carry screen coordinates, unlike the button messages above. The converted
        // point is kept for WM_SETCURSOR, which brings no position.
        const Point client = Gui::ScreenToClient(window, {ParamX(lParam), ParamY(lParam)});
        mPointer = client;
        // Everything but a button drags the frame.
        return TrackHover(client) != nullptr ? HTCLIENT : HTCAPTION;
    }
    case WM_MOUSELEAVE:
    case WM_NCMOUSELEAVE:
        // A point outside every button that starts at 0 or further in, so all such buttons return
        // to normal.
        mPointer = {-1, -1};
        TrackHover(mPointer);
        return 0;
    case WM_MOVE:
    case WM_MOUSEACTIVATE:
        // The page is a separate window and does not move by itself, so it is placed again
        // whenever the frame moves or is clicked.
        if (mFollowingPage != 0 && mFollowing) PlaceFollowingPage(mFollowingPage);
        break;
    case WM_ACTIVATE:
        if (wParam != WA_INACTIVE && mFollowingPage != 0 && mFollowing) {
            PlaceFollowingPage(mFollowingPage);
            // The frame has nothing to type into: the keyboard stays with the page floating
            // over it, so a click on the frame never takes it from the portal's form.
            if (Gui::IsVisible(mFollowingPage)) Gui::SetForegroundWindow(mFollowingPage);
        }
        break;
    case WM_SETCURSOR:
        for (const FrameButton* button : mButtons) {
            if (StrictlyInside(button->mRect, mPointer)) {
                Gui::SetCursor(window, button->mHandCursor ? _CURSOR_HAND : _CURSOR_ARROW);
                return 1;
            }
        }
        break;
    default: break;
    }
    return Gui::DefaultProcedure(window, message, wParam, lParam);
}

} // namespace Yalmo
