#include "Platform/Gui/X11FramePut.h"

#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>

namespace Yalmo {

namespace {

constexpr int kHostOrder = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? LSBFirst : MSBFirst;

} // namespace

X11FramePut::X11FramePut(GdkDisplay* display)
    : mGdkDisplay(display), mDisplay(GDK_DISPLAY_XDISPLAY(display)),
      // The segment's words go to the server as they are: only a server of this byte order reads them.
      mSharedUsable(XShmQueryExtension(mDisplay) && ImageByteOrder(mDisplay) == kHostOrder) {
    mSegment.shmid = -1;
}

X11FramePut::~X11FramePut() {
    Release();
}

void X11FramePut::Release() {
    if (mAttached) {
        XShmDetach(mDisplay, &mSegment);
        XSync(mDisplay, False);
    }
    if (mSegment.shmaddr != nullptr) shmdt(mSegment.shmaddr);
    mSegment = {};
    mSegment.shmid = -1;
    mSize = 0;
    mAttached = false;
    mPending = false;
}

bool X11FramePut::Reserve(std::size_t bytes) {
    if (mAttached && bytes <= mSize) return true;
    Release();
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    mSegment.shmid = id;
    mSegment.shmaddr = static_cast<char*>(address);
    mSegment.readOnly = True;
    // A server on another machine can not attach: its error is caught here, not reported.
    gdk_x11_display_error_trap_push(mGdkDisplay);
    XShmAttach(mDisplay, &mSegment);
    XSync(mDisplay, False);
    const bool attached = gdk_x11_display_error_trap_pop(mGdkDisplay) == 0;
    // Marked for removal at once: it goes away with the last detach, even if this process is killed.
    shmctl(id, IPC_RMID, nullptr);
    if (!attached) {
        shmdt(address);
        mSegment = {};
        mSegment.shmid = -1;
        return false;
    }
    mAttached = true;
    mSize = bytes;
    return true;
}

bool X11FramePut::PutShared(::Window drawable, Visual* visual, int depth, const _byte* pixels, int stride, int width,
                            int height, int x, int y) {
    XImage* image = XShmCreateImage(mDisplay, visual, depth, ZPixmap, nullptr, &mSegment, width, height);
    if (image == nullptr) return false;
    const std::size_t line = static_cast<std::size_t>(image->bytes_per_line);
    if (image->bits_per_pixel != 32 || line < static_cast<std::size_t>(width) * 4 || !Reserve(line * height)) {
        XDestroyImage(image);
        return false;
    }
    // The server reads the segment when it carries out the put: the last one must be done first.
    if (mPending) XSync(mDisplay, False);
    image->data = mSegment.shmaddr;
    for (int row = 0; row < height; ++row)
        std::memcpy(image->data + line * row, pixels + static_cast<std::size_t>(stride) * row,
                    static_cast<std::size_t>(width) * 4);
    GC context = XCreateGC(mDisplay, drawable, 0, nullptr);
    XShmPutImage(mDisplay, drawable, context, image, 0, 0, x, y, width, height, False);
    XFreeGC(mDisplay, context);
    XFlush(mDisplay);
    mPending = true;
    image->data = nullptr; // the segment's memory, not Xlib's
    XDestroyImage(image);
    return true;
}

bool X11FramePut::Put(::Window drawable, Visual* visual, int depth, const _byte* pixels, int stride, int width,
                      int height, int x, int y) {
    if (width <= 0 || height <= 0) return true;
    if (mSharedUsable) {
        if (PutShared(drawable, visual, depth, pixels, stride, width, height, x, y)) return true;
        mSharedUsable = false;
    }
    XImage* image = XCreateImage(mDisplay, visual, depth, ZPixmap, 0,
                                 reinterpret_cast<char*>(const_cast<_byte*>(pixels)), width, height, 32, stride);
    if (image == nullptr) return false;
    // The words are in this machine's order; Xlib converts them for a server of the other.
    image->byte_order = kHostOrder;
    GC context = XCreateGC(mDisplay, drawable, 0, nullptr);
    XPutImage(mDisplay, drawable, context, image, 0, 0, x, y, width, height);
    XFreeGC(mDisplay, context);
    image->data = nullptr; // the caller's pixels, not Xlib's
    XDestroyImage(image);
    return true;
}

} // namespace Yalmo
