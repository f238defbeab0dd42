// HostWindow: the game window as the loader module sees it, the YalmoHostWindow struct of
// yalmo/loader.h that every export receives as its window handle. It carries the X11 ids of the
// game window (when the program runs on a display), its client size (logical, and in device
// pixels with the desktop's scale), the post and send of
// messages to the launcher's main window (the game window's top-level ancestor), and the present
// of a software-rendered frame, which is copied once into the frame kept here and painted by the
// game window.
#pragma once

#include "Common/Types.h"
#include "Platform/Gui/Image.h"
#include "Platform/Gui/Messages.h"

#include <yalmo/loader.h>

#include <atomic>
#include <memory>

namespace Yalmo {

class Canvas;

class HostWindow {
public:
    // Largest frame side accepted by present.
    static constexpr int _MAX_FRAME_SIDE = 16384;

    HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    // Points the handle at the game window; messages go to top. Fills the X11 display and window
    // id when the windowing backend has a display.
    void Attach(WindowId gameWindow, WindowId topWindow);
    // No window: the functions of the handle then fail. Drops the frame.
    void Detach();
    YalmoHostWindow* Handle() { return &mHandle; }

    // Copies a frame (the present function); false for bad arguments.
    bool Present(int width, int height, int stride, const void* pixels);
    bool HasFrame() const { return mFrame != nullptr; }
    // The kept frame at the top-left of client, black around it: pixel for pixel when it is
    // larger than the logical client (device pixels), else each pixel one logical pixel. False
    // (nothing drawn) when there is no frame.
    bool PaintFrame(Canvas& canvas, const Rect& client) const;
    int GetPresentCount() const { return mPresentCount; }
    // The kept frame (null before the first present).
    const ImageSurface* GetFrame() const { return mFrame.get(); }

private:
    static HostWindow* From(YalmoHostWindow* host);
    static int32_t OnGetClientSize(YalmoHostWindow* host, int32_t* width, int32_t* height);
    static int32_t OnGetPixelSize(YalmoHostWindow* host, int32_t* width, int32_t* height, int32_t* scale);
    static int32_t OnPostMessage(YalmoHostWindow* host, uint32_t message, uintptr_t first, intptr_t second);
    static intptr_t OnSendMessage(YalmoHostWindow* host, uint32_t message, uintptr_t first, intptr_t second);
    static int32_t OnPresent(YalmoHostWindow* host, int32_t width, int32_t height, int32_t stride, const void* pixels);

    YalmoHostWindow mHandle{};
    WindowId mGameWindow = 0;
    // Read by postMessage, which any thread may call.
    std::atomic<WindowId> mTopWindow{0};
    std::unique_ptr<ImageSurface> mFrame;
    int mPresentCount = 0;
};

} // namespace Yalmo
