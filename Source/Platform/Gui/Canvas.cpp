/*
 * Draws rectangles, images and text through a cairo context in logical units. Drawing calls
 * bracket their work with cairo_save and cairo_restore, so clips, transforms and colors do not
 * leak into the next call or into a caller's context. DrawImage and DrawImagePart ask ForDensity
 * which image to use, which depends on the pixels per unit computed by DeviceScale. DrawText and
 * MeasureText both lay out text through MakeLayout, so measured and drawn sizes come from the same
 * font settings.
 */
#include "Platform/Gui/Canvas.h"

#include "Common/StringEncoding.h"
#include "Platform/Gui/Image.h"

#include <pango/pangocairo.h>

#include <cmath>

namespace Yalmo {

namespace {

// color is laid out as 0xAARRGGBB with unmultiplied alpha: 0x80FF0000 becomes red 1.0 at alpha
// 128/255, about 0.5.
void SetColor(cairo_t* cr, _dword color) {
    cairo_set_source_rgba(cr, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, (color & 0xFF) / 255.0,
                          ((color >> 24) & 0xFF) / 255.0);
}

// Returns a layout the caller must release with g_object_unref. A width of 0 or less leaves it
// without wrapping or alignment.
PangoLayout* MakeLayout(cairo_t* cr, StringPtr text, const TextStyle& style, int width) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_new();
    const std::string family = StringEncoding::ToUtf8(style.mFamily);
    if (!family.empty()) pango_font_description_set_family(font, family.c_str());
    // The absolute size is in pixels times PANGO_SCALE (1024), so 12 becomes 12288, independent of
    // the font resolution; sizes of 0 or less fall back to 12.
    pango_font_description_set_absolute_size(font, static_cast<double>(style.mPixelSize > 0 ? style.mPixelSize : 12) *
                                                       PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    const std::string utf8 = StringEncoding::ToUtf8(text);
    pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
    if (width > 0) {
        pango_layout_set_width(layout, width * PANGO_SCALE);
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_alignment(layout, style.mAlign == _ALIGN_CENTER  ? PANGO_ALIGN_CENTER
                                           : style.mAlign == _ALIGN_RIGHT ? PANGO_ALIGN_RIGHT
                                                                          : PANGO_ALIGN_LEFT);
    }
    return layout;
}

} // namespace

// Takes a reference of its own, so the destructor can call cairo_destroy for both constructors
// while the caller keeps its context.
Canvas::Canvas(cairo_t* context) : mContext(cairo_reference(context)), mOwned(false) {}

Canvas::Canvas(ImageSurface& surface, int scale) : mContext(cairo_create(surface.Surface())), mOwned(true) {
    if (scale > 1) cairo_scale(mContext, scale, scale);
}

Canvas::~Canvas() {
    // Pending drawing has to reach the image memory before its pixels are read directly.
    if (mOwned) cairo_surface_flush(cairo_get_target(mContext));
    cairo_destroy(mContext);
}

void Canvas::FillRect(const Rect& rect, _dword color) {
    cairo_save(mContext);
    SetColor(mContext, color);
    cairo_rectangle(mContext, rect.mLeft, rect.mTop, rect.Width(), rect.Height());
    cairo_fill(mContext);
    cairo_restore(mContext);
}

void Canvas::ClearRect(const Rect& rect, _dword color) {
    cairo_save(mContext);
    // Replaces the pixels, alpha included, instead of blending, so a transparent color really
    // clears.
    cairo_set_operator(mContext, CAIRO_OPERATOR_SOURCE);
    SetColor(mContext, color);
    cairo_rectangle(mContext, rect.mLeft, rect.mTop, rect.Width(), rect.Height());
    cairo_fill(mContext);
    cairo_restore(mContext);
}

double Canvas::DeviceScale() const {
    double surfaceX = 1, surfaceY = 1;
    cairo_surface_get_device_scale(cairo_get_target(mContext), &surfaceX, &surfaceY);
    // The length of a transformed unit vector gives the scale even under rotation. A surface scale
    // of 2 with a context scale of 1 gives 2, enough for ForDensity to choose the dense image.
    double x = 1, y = 0;
    cairo_user_to_device_distance(mContext, &x, &y);
    return surfaceX * std::hypot(x, y);
}

const Image& Canvas::ForDensity(const Image& image) const {
    const Image* dense = image.DoubleDensity();
    return dense != nullptr && DeviceScale() >= 1.5 ? *dense : image;
}

void Canvas::DrawImage(const Image& image, const Rect& dest) {
    DrawSurface(ForDensity(image).Frame(), dest);
}

void Canvas::DrawSurface(const ImageSurface& surface, const Rect& dest) {
    if (dest.Width() <= 0 || dest.Height() <= 0) return;
    cairo_save(mContext);
    cairo_rectangle(mContext, dest.mLeft, dest.mTop, dest.Width(), dest.Height());
    cairo_clip(mContext);
    cairo_translate(mContext, dest.mLeft, dest.mTop);
    cairo_scale(mContext, static_cast<double>(dest.Width()) / surface.Width(),
                static_cast<double>(dest.Height()) / surface.Height());
    cairo_set_source_surface(mContext, surface.Surface(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(mContext), CAIRO_FILTER_GOOD);
    cairo_pattern_set_extend(cairo_get_source(mContext), CAIRO_EXTEND_PAD);
    cairo_paint(mContext);
    cairo_restore(mContext);
}

void Canvas::DrawImagePart(const Image& image, const Rect& source, Point dest) {
    if (source.Width() <= 0 || source.Height() <= 0) return;
    cairo_save(mContext);
    cairo_rectangle(mContext, dest.mX, dest.mY, source.Width(), source.Height());
    cairo_clip(mContext);
    const Image& drawn = ForDensity(image);
    cairo_translate(mContext, dest.mX - source.mLeft, dest.mY - source.mTop);
    // The translation is in normal pixels and comes before the halving. With source.mLeft 10 and
    // dest.mX 100 the origin is 90; column 20 of the dense image, the same spot as column 10,
    // lands at 90 + 20 * 0.5 = 100.
    if (&drawn != &image) cairo_scale(mContext, 0.5, 0.5);
    cairo_set_source_surface(mContext, drawn.Frame().Surface(), 0, 0);
    // Scaled, the image's own edge stays opaque instead of fading into what lies beyond it.
    cairo_pattern_set_extend(cairo_get_source(mContext), CAIRO_EXTEND_PAD);
    cairo_paint(mContext);
    cairo_restore(mContext);
}

void Canvas::DrawText(StringPtr text, const TextStyle& style, const Rect& box) {
    if (text.IsEmpty() || box.Width() <= 0) return;
    cairo_save(mContext);
    cairo_rectangle(mContext, box.mLeft, box.mTop, box.Width(), box.Height());
    cairo_clip(mContext);
    PangoLayout* layout = MakeLayout(mContext, text, style, box.Width());
    if (!style.mWordWrap) pango_layout_set_width(layout, -1);
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    int x = box.mLeft;
    if (!style.mWordWrap) {
        // Unwrapped text is aligned by hand: a layout without width ignores its alignment.
        if (style.mAlign == _ALIGN_CENTER)
            x += (box.Width() - width) / 2;
        else if (style.mAlign == _ALIGN_RIGHT)
            x += box.Width() - width;
    }
    // A 16 pixel text in a 40 pixel box starts 12 below its top; a taller text gets a negative
    // offset and is cut at both ends.
    const int y = style.mVerticalCenter ? box.mTop + (box.Height() - height) / 2 : box.mTop;
    SetColor(mContext, style.mColor);
    cairo_move_to(mContext, x, y);
    pango_cairo_show_layout(mContext, layout);
    g_object_unref(layout);
    cairo_restore(mContext);
}

Point Canvas::MeasureText(StringPtr text, const TextStyle& style, int maxWidth) {
    PangoLayout* layout = MakeLayout(mContext, text, style, maxWidth);
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    g_object_unref(layout);
    return {width, height};
}

} // namespace Yalmo
