// Decoded images (PNG, JPEG, BMP, GIF with its frames) and drawable image surfaces.
#pragma once

#include "Common/String.h"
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
    // The name the double-density form of an image file goes by: "name@2x.png" beside
    // "name.png" ("name@2x" for a name without extension).
    static String DoubleDensityName(StringPtr name);

    int Width() const;
    int Height() const;
    int FrameCount() const { return static_cast<int>(mFrames.size()); }
    // Out-of-range indices are ignored; the double-density form follows.
    void SelectFrame(int index);
    int SelectedFrame() const { return mSelected; }
    const ImageSurface& Frame() const { return *mFrames[mSelected]; }

    // The same picture with twice the pixels each way, drawn instead of this one where a logical
    // pixel covers two device pixels or more. Sizes, regions and hit tests stay this image's.
    // False (and not kept) unless it is exactly twice as wide and high with as many frames.
    bool SetDoubleDensity(std::unique_ptr<Image> image);
    const Image* DoubleDensity() const { return mDouble.get(); }

private:
    std::vector<std::unique_ptr<ImageSurface>> mFrames;
    int mSelected = 0;
    std::unique_ptr<Image> mDouble;
};

} // namespace Yalmo
