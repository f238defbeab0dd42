/*
 * Opens, places and hides the two pop-up web windows, which live in state.mImWindow and
 * state.mPopupWindow. Both are created on demand, dressed from the IM settings in the state and
 * then navigated. The IM window is kept and toggled between hidden and shown, while the video
 * pop-up is destroyed when everything is hidden. The activation and move handlers keep the video
 * pop-up's z-order and position in step with the main window.
 */
#include "web/Popups.h"

#include "Common/ByteBuffer.h"
#include "Common/Log.h"
#include "Platform/Gui/Gui.h"
#include "Platform/Gui/Image.h"
#include "Platform/ResourceArchive.h"
#include "Platform/WebAddress.h"
#include "core/LauncherState.h"
#include "web/WebWindow.h"

#include <algorithm>

namespace Yalmo {

namespace {

// Returns null for an empty name or a resource that is not there, so callers can treat an image as
// optional.
std::unique_ptr<Image> LoadImage(StringPtr name) {
    ByteBuffer bytes;
    if (name.IsEmpty() || !LoadEmbeddedResource(u"", name, bytes)) return nullptr;
    return Image::Decode(bytes.Data(), bytes.Size());
}

// The IM window's skin: colours and font from the IM parameters, the title-bar image and the
// close button of setIMTitleBg and setIMCloseButton; pop-ups load with a no-op document-complete
// callback so that their ready flag is set and they show themselves once loaded.
void Dress(const LauncherState& state, WebWindow& window, bool withSuffix) {
    // The mask drops the top byte, so 0xFF336699 becomes 0x336699; the window adds full opacity
    // again when it paints.
    window.mFrameColor = static_cast<_dword>(state.mIMParams[4]) & 0xFFFFFF;
    window.mTitleColor = static_cast<_dword>(state.mIMParams[5]) & 0xFFFFFF;
    if (!state.mIMTexts[0].IsEmpty()) window.mTitleFont = state.mIMTexts[0];
    window.mTitleSuffix = withSuffix ? state.mIMTexts[1] : String();
    window.SetBrowserOptions();
    if (auto image = LoadImage(state.mIMTitleBg)) window.mTitleImage = std::move(image);
    auto normal = LoadImage(state.mIMCloseNormal);
    auto hover = LoadImage(state.mIMCloseHover);
    // The hover image and the button's position count only together with a normal image; without
    // one the window draws its own cross.
    if (normal) {
        window.mCloseNormal = std::move(normal);
        window.mCloseHover = std::move(hover);
        window.mCloseRight = state.mIMCloseX;
        window.mCloseTop = state.mIMCloseY;
    }
    window.mDocumentComplete = [](WebWindow&) {};
    // The title image can change the title height, so WM_SIZE makes the window compute the page's
    // rectangle again.
    if (window.Page() != nullptr) Gui::SendMessage(window.Window(), WM_SIZE, 0, 0);
}

} // namespace

void Popups::OpenIMWindow(LauncherState& state, StringPtr address, StringPtr title, bool recreate, const Rect* imItem) {
    if (recreate && state.mImWindow != nullptr) {
        WebWindow::Destroy(state.mImWindow);
        state.mImWindow = nullptr;
    }
    const WindowId main = state.MainWindowId();
    const int width = state.mIMParams[2];
    const int height = state.mIMParams[3];
    int x = state.mIMParams[0];
    int y = state.mIMParams[1];
    if (x == 0 && y == 0) {
        if (imItem != nullptr && Gui::IsWindow(main)) {
            // With the main window's right edge at 1000 and a width of 300, x is at most 694.
            x = std::min(imItem->mLeft, Gui::GetWindowRect(main).mRight - 6 - width);
            y = imItem->mBottom;
        } else {
            // On a screen 1920 wide, a window 300 wide goes to x = 1590, 30 pixels from the edge.
            x = Gui::GetScreenRect().Width() - width - 30;
            y = 60;
        }
    }
    if (WebWindow* im = state.mImWindow) {
        // A minimized window does not count as shown, so the call restores it instead of hiding
        // it.
        if (im->IsVisible() && !Gui::IsMinimized(im->Window())) {
            im->Hide();
            return;
        }
        if (Gui::IsWindow(main)) Gui::SendMessage(main, _WM_CLEARHIGHLIGHT, 0, 0);
        im->Move(Rect::FromSize(x, y, width, height));
        // Without force the window shows only if its page has loaded or is marked done; otherwise
        // the wish is kept. That is why visibility is tested again before the window is brought to
        // the front.
        im->Show(false);
        if (Gui::IsMinimized(im->Window())) Gui::ShowWindow(im->Window(), SW_RESTORE);
        if (im->IsVisible()) Gui::SetForegroundWindow(im->Window());
        return;
    }
    if (address.IsEmpty()) return;
    Trace(u"[MC] Open IM window: %ls, %ls, xy(%d, %d), wh(%d, %d)", AddressForLog(address), title, x, y, width, height);
    WebWindow* im = WebWindow::Create(main, x, y, width, height, _WEB_SKINNED);
    if (im == nullptr) return;
    state.mImWindow = im;
    Dress(state, *im, true);
    // Closing only hides the window, so state.mImWindow stays valid and the next call can show it
    // again.
    im->mHideOnClose = true;
    Gui::SetWindowText(im->Window(), title);
    im->Navigate(address);
    // Hidden until its page has loaded.
    im->LogLine(u"Hide", false);
}

int Popups::OpenVideoWindow(LauncherState& state, int x, int y, int width, int height, StringPtr title,
                            StringPtr address) {
    if (address.IsEmpty()) return 0;
    const WindowId main = state.MainWindowId();
    // A living pop-up is only brought back to the front; the position, size, title and address of
    // this call are not used.
    if (WebWindow* video = state.mPopupWindow; video != nullptr && Gui::IsWindow(video->Window())) {
        video->Show(true);
        if (Gui::IsMinimized(video->Window())) Gui::ShowWindow(video->Window(), SW_RESTORE);
        Gui::SetForegroundWindow(video->Window());
        return 1;
    }
    WebWindow* video = WebWindow::Create(main, x, y, width, height, _WEB_DOCKED);
    if (video == nullptr) return 0;
    state.mPopupWindow = video;
    Dress(state, *video, false);
    Gui::SetWindowText(video->Window(), title);
    video->Navigate(address);
    Gui::SetWindowZOrder(video->Window(), _Z_TOPMOST);
    // Mirrors the z-order just set. MainWindowActivated compares against this flag and must find
    // it true.
    video->mTopmost = true;
    // Forced, so the pop-up shows before its page has loaded.
    video->Show(true);
    if (Gui::IsWindow(main)) Gui::SetFocus(main);
    return 1;
}

void Popups::DestroyPopups(LauncherState& state) {
    WebWindow* im = state.mImWindow;
    WebWindow* video = state.mPopupWindow;
    // The fields are cleared first so that handlers running during the destruction do not reach a
    // half-destroyed window through the state.
    state.mImWindow = nullptr;
    state.mPopupWindow = nullptr;
    WebWindow::Destroy(im);
    WebWindow::Destroy(video);
}

void Popups::MainWindowActivated(LauncherState& state, bool active) {
    WebWindow* video = state.mPopupWindow;
    if (video == nullptr || video->Window() == 0) return;
    // The flag limits the z-order calls to real changes when the same activation is reported
    // twice.
    if (active && !video->mTopmost) {
        Gui::SetWindowZOrder(video->Window(), _Z_TOPMOST);
        video->mTopmost = true;
    } else if (!active && video->mTopmost) {
        Gui::SetWindowZOrder(video->Window(), _Z_NOTOPMOST);
        video->mTopmost = false;
    }
}

void Popups::MainWindowMoved(LauncherState& state) {
    WebWindow* video = state.mPopupWindow;
    const WindowId main = state.MainWindowId();
    if (video == nullptr || video->Window() == 0 || video->Type() != _WEB_DOCKED || !Gui::IsWindow(main)) return;
    const Rect parent = Gui::GetWindowRect(main);
    const Rect own = Gui::GetWindowRect(video->Window());
    // A main window at (200, 100) with offsets (50, 40) puts the pop-up at (250, 140). The size
    // stays as it is, and WebWindow's WM_MOVE handling maintains the offsets.
    Gui::MoveWindow(
        video->Window(),
        Rect::FromSize(parent.mLeft + video->mOffsetX, parent.mTop + video->mOffsetY, own.Width(), own.Height()), true);
}

void Popups::HideAll(LauncherState& state) {
    if (WebWindow* im = state.mImWindow) {
        // Must be read before Hide. A second HideAll without a ShowAll between them would record
        // the window as not visible.
        im->mWasVisible = im->IsVisible();
        im->Hide();
    }
    WebWindow::Destroy(state.mPopupWindow);
    state.mPopupWindow = nullptr;
}

void Popups::ShowAll(LauncherState& state) {
    if (WebWindow* im = state.mImWindow; im != nullptr && im->mWasVisible) im->Show(false);
}

void Popups::HideIMWindow(LauncherState& state) {
    if (state.mImWindow != nullptr) state.mImWindow->Hide();
}

} // namespace Yalmo
