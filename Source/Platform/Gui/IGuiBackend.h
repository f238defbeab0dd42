// What a windowing backend provides to the windowing layer. Gui keeps the window records,
// the queue and the timers; a backend owns the native side of each window and reports native
// changes back through the Gui::Notify... calls.
#pragma once

#include "Common/Array.h"
#include "Common/String.h"
#include "Platform/Gui/Desktop.h"
#include "Platform/Gui/Gui.h"

#include <functional>
#include <memory>

namespace Yalmo {

// Notification codes in the high word of the WM_COMMAND a control sends its parent.
inline constexpr _dword BN_CLICKED = 0;
inline constexpr _dword CBN_SELCHANGE = 1;
inline constexpr _dword EN_CHANGE = 0x0300;

struct MenuItem {
    int mId = 0;
    String mText;
    bool mRightJustified = false;
    // A bitmap item shows this image instead of its text (which stays its accessible name).
    std::shared_ptr<const Image> mImage;
};

// The native side of a window, for code that hands it to a native library. Null and 0 where
// there is none (a backend without native windows, unknown windows; controls have no X window).
struct NativeHandles {
    // The toolkit widget of the client area (a GtkWidget), where pages are embedded.
    void* mWidget = nullptr;
    // The X11 display and, asked for as a render target, the X window of the client area, made
    // a native window of its own so that a loader module can render into it.
    void* mDisplay = nullptr;
    unsigned long mXWindow = 0;
};

class IGuiBackend {
public:
    virtual ~IGuiBackend() = default;

    virtual bool IsHeadless() const = 0;
    // Milliseconds of the backend's clock (the engine clock, or a test clock).
    virtual _dword Now() = 0;
    // Handles the pending native events without blocking.
    virtual void DispatchEvents() = 0;
    // Blocks until a native event arrives, Wake is called or the time has passed.
    virtual void Wait(_dword milliseconds) = 0;
    // Any thread: ends a Wait early.
    virtual void Wake() = 0;

    // ---- Windows ----
    virtual bool CreateNative(WindowId window, const WindowDesc& desc) = 0;
    virtual void DestroyNative(WindowId window) = 0;
    virtual bool Reparent(WindowId window, WindowId parent, _dword style, _dword exStyle, const Rect& rect) = 0;
    // Applies a show command; the resulting state is reported through Gui::NotifyShowState.
    virtual void Show(WindowId window, int command) = 0;
    virtual void Move(WindowId window, const Rect& rect) = 0;
    virtual void SetZOrder(WindowId window, int placement) = 0;
    // The client area inside a window placed at windowRect (same coordinates): less than the
    // window where a menu bar takes the top of it.
    virtual Rect ClientArea(WindowId window, const Rect& windowRect) = 0;
    // Starts moving (HTCAPTION) or resizing (HTLEFT...HTBOTTOMRIGHT) a top-level window with the
    // pointer, as the window manager does when its frame is dragged.
    virtual void BeginDrag(WindowId window, LResult hitTest, Point screen) = 0;
    virtual Rect WorkArea() = 0;
    virtual Rect ScreenRect() = 0;
    virtual void Activate(WindowId window) = 0;
    virtual void Focus(WindowId window) = 0;
    virtual void SetText(WindowId window, StringPtr text) = 0;
    virtual void SetIcon(WindowId window, const Image* icon) = 0;
    virtual void Flash(WindowId window) = 0;
    virtual void SetCursor(WindowId window, int cursor) = 0;
    virtual bool UpdateLayered(WindowId window, const ImageSurface& image) = 0;
    virtual bool SetRegion(WindowId window, const Region* region) = 0;
    virtual void Invalidate(WindowId window) = 0;
    // Draws on what the window shows now, in the coordinates of its content area.
    virtual bool DrawNow(WindowId window, const std::function<void(Canvas&)>& draw) = 0;
    // Puts an opaque image, one pixel per device pixel, at the content area's top-left straight
    // onto the screen, outside the paint cycle; false when the window can not take it that way
    // (the caller paints it then).
    virtual bool PutFrame(WindowId window, const ImageSurface& image) = 0;
    // Device pixels per logical pixel of the window (1, or 2 and more on a HiDPI desktop). Every
    // coordinate and size of the windowing layer is logical; painting reaches device pixels.
    virtual int ScaleFactor(WindowId window) = 0;
    // The sizes the user can size a top-level window to (0: no limit).
    virtual void SetSizeLimits(WindowId window, Point minimum, Point maximum) = 0;
    virtual void Update(WindowId window) = 0;
    virtual NativeHandles GetNativeHandles(WindowId window, bool renderTarget) = 0;

    // ---- Controls ----
    virtual void SetControlFont(WindowId control, StringPtr family, int pixelSize) = 0;
    virtual bool GetCheck(WindowId control) = 0;
    virtual void SetCheck(WindowId control, bool checked) = 0;
    virtual void ComboReset(WindowId control) = 0;
    virtual int ComboAdd(WindowId control, StringPtr text) = 0;
    virtual int ComboCount(WindowId control) = 0;
    virtual bool ComboSelect(WindowId control, int index) = 0;
    virtual int ComboSelection(WindowId control) = 0;
    virtual _dword GetHotKey(WindowId control) = 0;
    virtual void SetHotKey(WindowId control, _dword value) = 0;
    virtual bool SetMenuBar(WindowId window, const Array<MenuItem>& items) = 0;

    // ---- Desktop services ----
    virtual bool TrayAdd(WindowId window, _dword callbackMessage, const Image* icon, StringPtr tip) = 0;
    virtual bool TrayRemove(WindowId window) = 0;
    virtual bool RegisterHotKey(WindowId window, int id, _dword modifiers, _dword virtualKey) = 0;
    virtual bool UnregisterHotKey(WindowId window, int id) = 0;
    // Runs a modal message box; posted messages keep being served meanwhile. 0 on failure.
    virtual int MessageBox(WindowId owner, StringPtr text, StringPtr caption, _dword type) = 0;
    // The button labels of later message boxes; a backend without visible buttons ignores them.
    virtual void SetDialogButtonTexts(const DialogButtonTexts&) {}
};

} // namespace Yalmo
