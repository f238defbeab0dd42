// The windowing backend of the program: GTK 3 on X11. Each window is a GtkLayout (its client
// area, with its own GdkWindow) that sits either in a GtkWindow of its own (top-level windows,
// under an optional menu bar) or in its parent's layout (child windows and controls).
#pragma once

#include "Platform/Gui/IGuiBackend.h"

#include <map>
#include <memory>
#include <vector>

// GTK's types, declared only: the backend's users need no GTK headers. Its files are split by
// concept: GtkWindows, GtkDrawing, GtkEvents, GtkControls, GtkDesktop (GtkNative.h between them).
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _GObject GObject;

namespace Yalmo {

class PortalShortcuts;
class X11FramePut;

class GtkBackend : public IGuiBackend {
public:
    // Opens the display (X11 only); null when there is none.
    static std::unique_ptr<GtkBackend> Create();
    ~GtkBackend() override;

    // The widget that holds a window's client area (null for unknown windows); pages are
    // embedded in it.
    GtkWidget* ClientWidget(WindowId window) const;
    // The GtkWindow of a top-level window, or null.
    GtkWindow* TopLevel(WindowId window) const;
    // The tray icon of a window (a GtkStatusIcon), or null.
    GObject* TrayIcon(WindowId window) const;

    // ---- IGuiBackend ----
    bool IsHeadless() const override { return false; }
    _dword Now() override;
    void DispatchEvents() override;
    void Wait(_dword milliseconds) override;
    void Wake() override;
    bool CreateNative(WindowId window, const WindowDesc& desc) override;
    void DestroyNative(WindowId window) override;
    bool Reparent(WindowId window, WindowId parent, _dword style, _dword exStyle, const Rect& rect) override;
    void Show(WindowId window, int command) override;
    void Move(WindowId window, const Rect& rect) override;
    void SetZOrder(WindowId window, int placement) override;
    Rect ClientArea(WindowId window, const Rect& windowRect) override;
    void BeginDrag(WindowId window, LResult hitTest, Point screen) override;
    Rect WorkArea() override;
    Rect ScreenRect() override;
    void Activate(WindowId window) override;
    void Focus(WindowId window) override;
    void SetText(WindowId window, StringPtr text) override;
    void SetIcon(WindowId window, const Image* icon) override;
    void Flash(WindowId window) override;
    void SetCursor(WindowId window, int cursor) override;
    bool UpdateLayered(WindowId window, const ImageSurface& image) override;
    bool SetRegion(WindowId window, const Region* region) override;
    void Invalidate(WindowId window) override;
    bool DrawNow(WindowId window, const std::function<void(Canvas&)>& draw) override;
    bool PutFrame(WindowId window, const ImageSurface& image) override;
    void SetSizeLimits(WindowId window, Point minimum, Point maximum) override;
    void Update(WindowId window) override;
    NativeHandles GetNativeHandles(WindowId window, bool renderTarget) override;
    int ScaleFactor(WindowId window) override;
    void SetControlFont(WindowId control, StringPtr family, int pixelSize) override;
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
    void SetDialogButtonTexts(const DialogButtonTexts& texts) override { mButtonTexts = texts; }

    struct Native;
    struct GlobalHotKey {
        WindowId mWindow;
        int mId;
        _dword mModifiers;
        _dword mVirtualKey;
        int mKeycode;
        unsigned mXModifiers;
        int mPortalId = 0;    // its shortcut at the desktop portal (Wayland sessions), 0 for none
        bool mGrabbed = true; // the X grab, released once the portal has bound the key
    };

private:
    GtkBackend() = default;
    Native* Find(WindowId window) const;
    void MakeTopLevel(WindowId window, Native& native, _dword style, _dword exStyle, WindowId owner);
    void Maximize(WindowId window, Native& native, bool maximize);
    void GrabHotKey(const GlobalHotKey& key, bool grab);
    void UngrabTrapped(GlobalHotKey& key);
    // Ungrabs every global hot key and stops watching for them.
    void ReleaseHotKeys();

    std::map<WindowId, std::unique_ptr<Native>> mWindows;
    std::vector<GlobalHotKey> mHotKeys;
    std::unique_ptr<PortalShortcuts> mPortalShortcuts;
    DialogButtonTexts mButtonTexts;
    int mLastPortalId = 0;
    bool mFilterInstalled = false;
    std::unique_ptr<X11FramePut> mFramePut;
};

} // namespace Yalmo
