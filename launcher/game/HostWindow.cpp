#include "game/HostWindow.h"

#include "Common/Variable.h"
#include "Platform/Gui/Canvas.h"
#include "Platform/Gui/Gui.h"
#include "Platform/Gui/IGuiBackend.h"
#include "core/LauncherTables.h"
#include "game/InvokeArguments.h"

#include <algorithm>

namespace Yalmo {

HostWindow::HostWindow() {
    mHandle.structSize = sizeof(YalmoHostWindow);
    mHandle.version = YALMO_HOST_VERSION;
    mHandle.getClientSize = &HostWindow::OnGetClientSize;
    mHandle.postMessage = &HostWindow::OnPostMessage;
    mHandle.sendMessage = &HostWindow::OnSendMessage;
    mHandle.present = &HostWindow::OnPresent;
    mHandle.hostData = this;
    mHandle.getPixelSize = &HostWindow::OnGetPixelSize;
}

void HostWindow::Attach(WindowId gameWindow, WindowId topWindow) {
    mGameWindow = gameWindow;
    mTopWindow = topWindow;
    mHandle.display = nullptr;
    mHandle.window = 0;
    if (IGuiBackend* backend = Gui::Backend()) {
        const NativeHandles native = backend->GetNativeHandles(gameWindow, true);
        mHandle.display = native.mDisplay;
        mHandle.window = native.mXWindow;
    }
}

void HostWindow::Detach() {
    mGameWindow = 0;
    mTopWindow = 0;
    mHandle.display = nullptr;
    mHandle.window = 0;
    mFrame.reset();
    mPresentCount = 0;
}

bool HostWindow::Present(int width, int height, int stride, const void* pixels) {
    if (pixels == nullptr || width <= 0 || height <= 0 || width > _MAX_FRAME_SIDE || height > _MAX_FRAME_SIDE ||
        stride < width * 4 || stride % 4 != 0)
        return false;
    if (mFrame == nullptr || mFrame->Width() != width || mFrame->Height() != height) {
        mFrame = ImageSurface::Create(width, height);
        if (mFrame == nullptr) return false;
    }
    cairo_surface_t* surface = mFrame->Surface();
    cairo_surface_flush(surface);
    _byte* target = cairo_image_surface_get_data(surface);
    const int targetStride = cairo_image_surface_get_stride(surface);
    const _byte* source = static_cast<const _byte*>(pixels);
    // The one copy of the frame: opaque, whatever the loader left in the top byte.
    for (int y = 0; y < height; ++y) {
        const auto* in = reinterpret_cast<const _dword*>(source + static_cast<std::size_t>(y) * stride);
        auto* out = reinterpret_cast<_dword*>(target + static_cast<std::size_t>(y) * targetStride);
        for (int x = 0; x < width; ++x) out[x] = in[x] | 0xFF000000u;
    }
    cairo_surface_mark_dirty(surface);
    ++mPresentCount;
    if (mGameWindow != 0 && Gui::IsWindow(mGameWindow)) {
        // A frame that covers the window's device pixels goes straight to the screen; anything
        // else is painted as PaintFrame scales and borders it.
        const Rect client = Gui::GetClientRect(mGameWindow);
        const int scale = Gui::GetScaleFactor(mGameWindow);
        if (width < client.Width() * scale || height < client.Height() * scale ||
            !Gui::PutFrame(mGameWindow, *mFrame)) {
            Gui::InvalidateRect(mGameWindow);
            Gui::UpdateWindow(mGameWindow);
        }
    }
    return true;
}

bool HostWindow::PaintFrame(Canvas& canvas, const Rect& client) const {
    if (mFrame == nullptr) return false;
    // A frame larger than the logical client area is in device pixels: each of its pixels is one
    // device pixel. Any other frame pixel covers one logical pixel.
    const int scale = Gui::GetScaleFactor(mGameWindow);
    const bool device = scale > 1 && (mFrame->Width() > client.Width() || mFrame->Height() > client.Height());
    const int divisor = device ? scale : 1;
    const int w = (mFrame->Width() + divisor - 1) / divisor, h = (mFrame->Height() + divisor - 1) / divisor;
    if (w < client.Width()) canvas.FillRect({client.mLeft + w, client.mTop, client.mRight, client.mBottom}, 0xFF000000);
    if (h < client.Height())
        canvas.FillRect({client.mLeft, client.mTop + h, client.mLeft + std::min(w, client.Width()), client.mBottom},
                        0xFF000000);
    cairo_t* cr = canvas.Context();
    cairo_save(cr);
    cairo_rectangle(cr, client.mLeft, client.mTop, std::min(w, client.Width()), std::min(h, client.Height()));
    cairo_clip(cr);
    cairo_translate(cr, client.mLeft, client.mTop);
    if (device) cairo_scale(cr, 1.0 / scale, 1.0 / scale);
    // The frame is opaque, so the default operator gives the same pixels; the copy operator takes
    // a path in cairo's X11 backend whose result never reaches a native child window.
    cairo_set_source_surface(cr, mFrame->Surface(), 0, 0);
    // A logical-size frame grows by whole device pixels: each of its pixels stays one sharp
    // block, so what the loader drew is where the mouse positions say.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_restore(cr);
    return true;
}

HostWindow* HostWindow::From(YalmoHostWindow* host) {
    return host != nullptr ? static_cast<HostWindow*>(host->hostData) : nullptr;
}

int32_t HostWindow::OnGetClientSize(YalmoHostWindow* host, int32_t* width, int32_t* height) {
    HostWindow* self = From(host);
    if (self == nullptr || self->mGameWindow == 0 || !Gui::IsWindow(self->mGameWindow)) return 0;
    const Rect client = Gui::GetClientRect(self->mGameWindow);
    if (width != nullptr) *width = client.Width();
    if (height != nullptr) *height = client.Height();
    return 1;
}

int32_t HostWindow::OnGetPixelSize(YalmoHostWindow* host, int32_t* width, int32_t* height, int32_t* scale) {
    HostWindow* self = From(host);
    if (self == nullptr || self->mGameWindow == 0 || !Gui::IsWindow(self->mGameWindow)) return 0;
    const Rect client = Gui::GetClientRect(self->mGameWindow);
    const int factor = Gui::GetScaleFactor(self->mGameWindow);
    if (width != nullptr) *width = client.Width() * factor;
    if (height != nullptr) *height = client.Height() * factor;
    if (scale != nullptr) *scale = factor;
    return 1;
}

int32_t HostWindow::OnPostMessage(YalmoHostWindow* host, uint32_t message, uintptr_t first, intptr_t second) {
    HostWindow* self = From(host);
    const WindowId top = self != nullptr ? self->mTopWindow.load() : 0;
    // Its texts would be gone before the message is taken from the queue.
    if (top == 0 || message == _WM_INVOKE) return 0;
    return Gui::PostMessage(top, message, first, second) ? 1 : 0;
}

intptr_t HostWindow::OnSendMessage(YalmoHostWindow* host, uint32_t message, uintptr_t first, intptr_t second) {
    HostWindow* self = From(host);
    const WindowId top = self != nullptr ? self->mTopWindow.load() : 0;
    if (top == 0 || !Gui::IsGuiThread() || !Gui::IsWindow(top)) return 0;
    if (message != _WM_INVOKE) return Gui::SendMessage(top, message, first, second);
    auto* invoke = reinterpret_cast<YalmoInvoke*>(second);
    Variable list;
    if (!InvokeFromLoader(invoke, list)) return 0;
    const LResult result = Gui::SendMessage(top, _WM_INVOKE, first, reinterpret_cast<LParam>(&list));
    if (HasInvokeResult(list)) invoke->result = InvokeResult(list) ? 1 : 0;
    return result;
}

int32_t HostWindow::OnPresent(YalmoHostWindow* host, int32_t width, int32_t height, int32_t stride,
                              const void* pixels) {
    HostWindow* self = From(host);
    if (self == nullptr || !Gui::IsGuiThread()) return 0;
    return self->Present(width, height, stride, pixels) ? 1 : 0;
}

} // namespace Yalmo
