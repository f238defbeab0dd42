// Drawing on a window or an image surface: fills, stretched images and plain text (Pango,
// never markup). Colours are 0xAARRGGBB.
#pragma once

#include "Common/String.h"
#include "Platform/Gui/Messages.h"

#include <cairo.h>

namespace Yalmo {

class Image;
class ImageSurface;

// Text alignment within its box.
inline constexpr int _ALIGN_LEFT = 0;
inline constexpr int _ALIGN_CENTER = 1;
inline constexpr int _ALIGN_RIGHT = 2;

struct TextStyle {
    String mFamily;
    int mPixelSize = 12;
    _dword mColor = 0xFF000000;
    int mAlign = _ALIGN_LEFT;
    // Break lines at word boundaries to fit the box width.
    bool mWordWrap = false;
    bool mVerticalCenter = false;
};

class Canvas {
public:
    // Draws through a cairo context owned by the caller.
    explicit Canvas(cairo_t* context);
    // Draws on an image surface; with a scale above 1 the surface holds that many pixels per
    // logical pixel each way and drawing stays in logical coordinates.
    explicit Canvas(ImageSurface& surface, int scale = 1);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    void FillRect(const Rect& rect, _dword color);
    // Replaces the pixels (alpha included) instead of blending over them.
    void ClearRect(const Rect& rect, _dword color);
    // The selected frame of the image, stretched to the rectangle. Images are drawn from their
    // double-density form where the target has two device pixels or more per logical pixel.
    void DrawImage(const Image& image, const Rect& dest);
    void DrawSurface(const ImageSurface& surface, const Rect& dest);
    // A part of the image (logical pixels), unscaled, with its top-left corner at dest.
    void DrawImagePart(const Image& image, const Rect& source, Point dest);
    void DrawText(StringPtr text, const TextStyle& style, const Rect& box);
    // Width and height of the text in the style (one line unless wrapped within maxWidth > 0).
    Point MeasureText(StringPtr text, const TextStyle& style, int maxWidth = 0);
    cairo_t* Context() const { return mContext; }
    // Device pixels per logical pixel where this canvas draws (the target's scale and its own).
    double DeviceScale() const;

private:
    // The form of the image that suits the target's density.
    const Image& ForDensity(const Image& image) const;

    cairo_t* mContext;
    bool mOwned;
};

} // namespace Yalmo
