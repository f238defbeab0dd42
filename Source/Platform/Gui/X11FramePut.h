#pragma once
// Puts 32-bit frames onto X windows outside GTK's paint cycle: through a shared memory segment
// when the X server offers one (it then reads the pixels where they lie instead of from the
// connection), through the connection otherwise.
#include "Common/Types.h"

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <gdk/gdk.h>

#include <cstddef>

namespace Yalmo {

class X11FramePut {
public:
    explicit X11FramePut(GdkDisplay* display);
    ~X11FramePut();
    X11FramePut(const X11FramePut&) = delete;
    X11FramePut& operator=(const X11FramePut&) = delete;

    // Puts width x height pixels (32-bit words in this machine's order, rows stride bytes apart)
    // at x, y of the drawable, whose visual is a 24- or 32-bit 0xRRGGBB one.
    bool Put(::Window drawable, Visual* visual, int depth, const _byte* pixels, int stride, int width, int height,
             int x, int y);

private:
    bool PutShared(::Window drawable, Visual* visual, int depth, const _byte* pixels, int stride, int width, int height,
                   int x, int y);
    bool Reserve(std::size_t bytes);
    void Release();

    GdkDisplay* mGdkDisplay;
    Display* mDisplay;
    XShmSegmentInfo mSegment{};
    std::size_t mSize = 0;
    bool mAttached = false;
    // Shared memory is given up for good once the server refused it.
    bool mSharedUsable;
    // The server may still be reading the segment for the last put.
    bool mPending = false;
};

} // namespace Yalmo
