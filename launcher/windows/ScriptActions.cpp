/*
 * Turns script calls into operations on the frame windows held in the launcher state. Nearly every
 * function takes a window index, looks up its frame through one shared helper and does nothing
 * when there is none. Positions come in as x, y, width and height and are turned into rectangles
 * here, while image and region names become loaded resources before the frame gets them. Sending a
 * message is the exception: it picks its own target, the main window or the launcher frame.
 */
#include "windows/ScriptActions.h"

#include "Platform/Gui/Gui.h"
#include "core/LauncherState.h"
#include "core/MainWindow.h"
#include "script/LauncherButton.h"
#include "windows/FrameWindow.h"
#include "windows/SkinImage.h"

namespace Yalmo {

namespace {

// The frame window an index names, or null (index above 6 or an empty slot).
FrameWindow* Frame(LauncherState& state, _dword window) {
    // Compared as unsigned before the cast, so a script's -1 arrives as 0xFFFFFFFF and is refused
    // instead of becoming slot -1.
    return window < static_cast<_dword>(_FRAME_COUNT) ? FrameWindow::At(state, static_cast<int>(window)) : nullptr;
}

// Shared by the close and minimise buttons, which carry no script object and pass false where a
// user button passes its cursor choice. The images are loaded only once the frame is known to
// exist; a name that cannot be loaded is passed on as a null image.
void AddFrameButton(LauncherState& state, int kind, int x, int y, int w, int h, StringPtr normal, StringPtr hover,
                    StringPtr pressed, _dword window) {
    if (FrameWindow* frame = Frame(state, window)) {
        frame->AddButton(kind, Rect::FromSize(x, y, w, h), LoadSkinImage(normal), LoadSkinImage(hover),
                         LoadSkinImage(pressed), nullptr, false);
    }
}

} // namespace

void NewFrameWin(LauncherState& state, _dword window, StringPtr caption, int x, int y, int w, int h, _dword type) {
    // Checked here because the slot may still be empty, so the lookup helper, which returns null
    // for an empty slot, cannot tell a bad index from a free one.
    if (window >= static_cast<_dword>(_FRAME_COUNT)) return;
    FrameWindow::Create(state, static_cast<int>(window), Rect::FromSize(x, y, w, h), caption, static_cast<int>(type));
}

void Resize(LauncherState& state, int x, int y, int w, int h, _dword window) {
    if (FrameWindow* frame = Frame(state, window)) {
        // A negative width or height leaves the frame wholly unchanged, its position included;
        // zero is accepted.
        if (w < 0 || h < 0) return;
        // The frame's own size is updated along with the window's, and before Refresh, so that the
        // frame is not composed again from the old numbers.
        frame->mWidth = w;
        frame->mHeight = h;
        Gui::MoveWindow(frame->mWindow, Rect::FromSize(x, y, w, h), true);
        // A layered frame shows a composed image of its old size until it is composed again.
        frame->Refresh();
    }
}

void SetBackground(LauncherState& state, StringPtr image, _dword window) {
    if (FrameWindow* frame = Frame(state, window)) frame->SetBackground(LoadSkinImage(image));
}

// A missing or empty resource leaves the frame's present region data as it was, since the bytes
// are handed over only after a successful load.
void SetupRegion(LauncherState& state, StringPtr region, _dword window) {
    FrameWindow* frame = Frame(state, window);
    ByteBuffer bytes;
    if (frame != nullptr && LoadSkinBytes(region, bytes)) frame->SetRegionData(bytes);
}

void AddCloseButton(LauncherState& state, int x, int y, int w, int h, StringPtr normal, StringPtr hover,
                    StringPtr pressed, _dword window) {
    AddFrameButton(state, _BUTTON_CLOSE, x, y, w, h, normal, hover, pressed, window);
}

void AddMinimizeButton(LauncherState& state, int x, int y, int w, int h, StringPtr normal, StringPtr hover,
                       StringPtr pressed, _dword window) {
    AddFrameButton(state, _BUTTON_MINIMIZE, x, y, w, h, normal, hover, pressed, window);
}

// The new object goes both to the frame's button and back to the caller, so the two share one
// instance. Returns null, having created nothing, when the index names no frame. Only a cursor
// value of exactly 1 sets the button's last flag; 0, 2 and the rest count as false.
YalmoLauncherButton* AddUserButton(LauncherState& state, int x, int y, int w, int h, StringPtr normal, StringPtr hover,
                                   StringPtr pressed, _dword cursor, _dword window) {
    FrameWindow* frame = Frame(state, window);
    if (frame == nullptr) return nullptr;
    auto* object = new YalmoLauncherButton();
    frame->AddButton(_BUTTON_USER, Rect::FromSize(x, y, w, h), LoadSkinImage(normal), LoadSkinImage(hover),
                     LoadSkinImage(pressed), object, cursor == 1);
    return object;
}

void AddCheckBox(LauncherState& state, _dword id, int x, int y, int w, int h, _dword window) {
    if (FrameWindow* frame = Frame(state, window))
        frame->AddCheckBox(static_cast<int>(id), Rect::FromSize(x, y, w, h), false);
}

// The script gives the colour before the font height, but the frame takes the height first. Both
// are plain numbers, so swapping them would still compile.
void AddComboBox(LauncherState& state, _dword id, int x, int y, int w, int h, StringPtr font, _dword color,
                 _dword fontHeight, _dword color2, _dword window) {
    if (FrameWindow* frame = Frame(state, window)) {
        frame->AddComboBox(static_cast<int>(id), Rect::FromSize(x, y, w, h), font, static_cast<int>(fontHeight), color,
                           color2);
    }
}

// Has the same argument order as the combo box, and also hands the frame the boss hotkey currently
// in the state.
void AddHotkeyBox(LauncherState& state, _dword id, int x, int y, int w, int h, StringPtr font, _dword color,
                  _dword fontHeight, _dword color2, _dword window) {
    if (FrameWindow* frame = Frame(state, window)) {
        frame->AddHotKeyBox(static_cast<int>(id), Rect::FromSize(x, y, w, h), font, static_cast<int>(fontHeight), color,
                            color2, static_cast<_dword>(state.mBossHotkey));
    }
}

void AddLabel(LauncherState& state, _dword id, int x, int y, int w, int h, StringPtr text, StringPtr font, _dword color,
              _dword fontHeight, _dword alignment, _dword window) {
    FrameWindow* frame = Frame(state, window);
    // Left before the label is allocated, so that a bad index leaks nothing.
    if (frame == nullptr) return;
    auto* label = new FrameLabel();
    label->mId = static_cast<int>(id);
    label->mRect = Rect::FromSize(x, y, w, h);
    label->mText = text;
    label->mFont = font;
    label->mColor = color;
    label->mFontSize = static_cast<int>(fontHeight);
    label->mAlign = static_cast<int>(alignment);
    frame->AddLabel(label);
}

void AddProgressBar(LauncherState& state, _dword id, int x, int y, int w, int h, StringPtr font, _dword color,
                    _dword fontHeight, _dword alignment, StringPtr image1, StringPtr image2, _dword window) {
    FrameWindow* frame = Frame(state, window);
    if (frame == nullptr) return;
    auto* bar = new FrameProgressBar();
    bar->mId = static_cast<int>(id);
    bar->mRect = Rect::FromSize(x, y, w, h);
    bar->mFont = font;
    bar->mColor = color;
    bar->mFontSize = static_cast<int>(fontHeight);
    bar->mAlign = static_cast<int>(alignment);
    // The first image is the filled part and the second the empty part; either is null when its
    // name cannot be loaded.
    bar->mFilled = LoadSkinImage(image1);
    bar->mEmpty = LoadSkinImage(image2);
    frame->AddProgressBar(bar);
}

// Prefers the main window while it is visible. When it is missing or hidden the launcher frame
// gets the message, and with neither the message is dropped.
void SendMsg(LauncherState& state, _dword message, int wparam, _dword lparam) {
    WindowId target = 0;
    if (state.mMainWindow != nullptr && Gui::IsVisible(state.mMainWindow->mWindow))
        target = state.mMainWindow->mWindow;
    else if (FrameWindow* frame = FrameWindow::At(state, _FRAME_LAUNCHER))
        target = frame->mWindow;
    // Only the low 16 bits of wparam are kept: 0x12345 is sent as 0x2345, and -1 as 0xFFFF.
    if (target != 0)
        Gui::SendMessage(target, message, static_cast<WParam>(wparam) & 0xFFFF, static_cast<LParam>(lparam));
}

} // namespace Yalmo
