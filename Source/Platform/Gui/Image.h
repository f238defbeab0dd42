// Decoded images (PNG, JPEG, BMP, GIF with its frames) and drawable image surfaces.
#pragma once

#include "Common/Types.h"

#include <cairo.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace Yalmo {

class Canvas;

// A 32-bit ARGB (premultiplied) cairo image surface that can be painted on and read back.
class ImageSurface {
public:
    // A transparent surface; both sizes must be positive.
    static std::unique_ptr<ImageSurface> Create(int width, int height);
    // Takes a reference to an ARGB32 image surface.
    explicit ImageSurface(cairo_surface_t* surface);
    ~ImageSurface();
    ImageSurface(const ImageSurface&) = delete;
    ImageSurface& operator=(const ImageSurface&) = delete;

    int Width() const;
    int Height() const;
    // 0xAARRGGBB, not premultiplied; 0 outside the surface.
    _dword PixelAt(int x, int y) const;
    cairo_surface_t* Surface() const { return mSurface; }

private:
    cairo_surface_t* mSurface;
};

// An image decoded from bytes (a resource); animated GIF images keep all their frames, one of
// which is selected for drawing.
class Image {
public:
    // Null when the bytes are not an image gdk-pixbuf can decode.
    static std::unique_ptr<Image> Decode(const void* data, std::size_t size);

    int Width() const;
    int Height() const;
    int FrameCount() const { return static_cast<int>(mFrames.size()); }
    // Out-of-range indices are ignored.
    void SelectFrame(int index);
    int SelectedFrame() const { return mSelected; }
    const ImageSurface& Frame() const { return *mFrames[mSelected]; }

private:
    std::vector<std::unique_ptr<ImageSurface>> mFrames;
    int mSelected = 0;
};

} // namespace Yalmo
