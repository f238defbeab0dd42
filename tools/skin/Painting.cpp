/*
 * Provides the cairo and Pango steps from which the skin's painters compose their images.
 * SetColour, FillVertical and SetGold just set the source and RoundedRect just extends the path,
 * so the caller must fill or stroke afterwards; GoldRule, the text functions and DrawEmblem put
 * down pixels themselves. Gradients are placed in the target's coordinates, not relative to a
 * shape, so y and h have to match what is being filled. Both text functions end in MakeLayout,
 * which turns a TextStyle into a Pango layout.
 */
#include "Painting.h"

#include <pango/pangocairo.h>

#include <cmath>
#include <string>

namespace YalmoSkin {

namespace {

constexpr const char* kCjkFace = "WenQuanYi Zen Hei";
constexpr const char* kSerifFace = "DejaVu Serif";

// Picks one byte by shift (16 red, 8 green, 0 blue) and scales it to cairo's 0 to 1 range:
// 0xc6aa66 with shift 16 gives 198 / 255, about 0.78.
double Channel(unsigned rgb, int shift) {
    return ((rgb >> shift) & 0xFF) / 255.0;
}

void AddStop(cairo_pattern_t* p, double at, unsigned rgb, double alpha) {
    cairo_pattern_add_color_stop_rgba(p, at, Channel(rgb, 16), Channel(rgb, 8), Channel(rgb, 0), alpha);
}

// The caller owns the returned layout and must g_object_unref it. The absolute size makes
// style.size pixels instead of points, so the result does not hang on a screen resolution.
PangoLayout* MakeLayout(cairo_t* cr, const char* text, const TextStyle& style) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_new();
    // The CJK face carries Latin too; the serif face is for the few Latin headings.
    pango_font_description_set_family(font, style.serif ? kSerifFace : kCjkFace);
    pango_font_description_set_weight(font, style.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_absolute_size(font, style.size * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    if (style.spacing != 0) {
        PangoAttrList* attrs = pango_attr_list_new();
        // The list takes over the attribute, and the layout holds its own reference to the list,
        // so just the list is released here.
        pango_attr_list_insert(attrs, pango_attr_letter_spacing_new(static_cast<int>(style.spacing * PANGO_SCALE)));
        pango_layout_set_attributes(layout, attrs);
        pango_attr_list_unref(attrs);
    }
    pango_layout_set_text(layout, text, -1);
    return layout;
}

} // namespace

void SetColour(cairo_t* cr, unsigned rgb, double alpha) {
    cairo_set_source_rgba(cr, Channel(rgb, 16), Channel(rgb, 8), Channel(rgb, 0), alpha);
}

// Runs clockwise from the top right corner. The new sub-path keeps cairo from drawing a line from
// an earlier current point to the first arc.
void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// Sets the source without filling. The context keeps its own reference to the pattern, so it can
// be destroyed at once.
void FillVertical(cairo_t* cr, double y, double h, unsigned top, unsigned bottom, double alpha) {
    cairo_pattern_t* p = cairo_pattern_create_linear(0, y, 0, y + h);
    AddStop(p, 0, top, alpha);
    AddStop(p, 1, bottom, alpha);
    cairo_set_source(cr, p);
    cairo_pattern_destroy(p);
}

// bright is used as opacity, capped at 1: lower values let what lies beneath show through. The
// quick change between 0.45 and 0.55 gives the metal its edge.
void SetGold(cairo_t* cr, double y, double h, double bright) {
    cairo_pattern_t* p = cairo_pattern_create_linear(0, y, 0, y + h);
    const double a = bright > 1 ? 1 : bright;
    AddStop(p, 0, kGoldLight, a);
    AddStop(p, 0.45, kGold, a);
    AddStop(p, 0.55, kGoldDark, a);
    AddStop(p, 1, kGold, a);
    cairo_set_source(cr, p);
    cairo_pattern_destroy(p);
}

void GoldRule(cairo_t* cr, double x, double y, double w, double alpha) {
    cairo_pattern_t* p = cairo_pattern_create_linear(x, 0, x + w, 0);
    AddStop(p, 0, kGold, 0);
    AddStop(p, 0.2, kGold, alpha);
    AddStop(p, 0.5, kGoldLight, alpha);
    AddStop(p, 0.8, kGold, alpha);
    AddStop(p, 1, kGold, 0);
    cairo_set_source(cr, p);
    cairo_rectangle(cr, x, y, w, 1);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
}

// Text is neither wrapped nor clipped, and w matters just for Centre and Right. For ink 12 high
// starting 4 below the layout's top, a 20 pixel box gives top = y + 4 - 4 = y. The move leaves a
// current point behind, so start a new path before a following cairo_arc.
double DrawText(cairo_t* cr, const char* text, double x, double y, double w, double h, Align align,
                const TextStyle& style) {
    PangoLayout* layout = MakeLayout(cr, text, style);
    PangoRectangle ink, logical;
    pango_layout_get_pixel_extents(layout, &ink, &logical);
    double left = x;
    if (align == Align::Centre) left = x + (w - logical.width) / 2.0;
    if (align == Align::Right) left = x + w - logical.width;
    // Centre the glyphs' ink, not the line box, so CJK and Latin sit alike.
    const double top = y + (h - ink.height) / 2.0 - ink.y;
    // The shadow goes first, one pixel right and down, and is scaled by the text's alpha so faded
    // text gets a faded shadow.
    if (style.shadow > 0) {
        cairo_move_to(cr, std::round(left) + 1, std::round(top) + 1);
        SetColour(cr, 0x000000, style.shadow * style.alpha);
        pango_cairo_show_layout(cr, layout);
    }
    cairo_move_to(cr, std::round(left), std::round(top));
    SetColour(cr, style.colour, style.alpha);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    return logical.width;
}

// Steps through UTF-8 by lead byte: 雅 begins with 0xE9, so three bytes are taken. Each character
// gets a box from cx - step to cx + step; four characters from y 190 at step 50 return 390.
double DrawVerticalText(cairo_t* cr, const char* text, double cx, double y, double step, const TextStyle& style) {
    const std::string all(text);
    size_t at = 0;
    while (at < all.size()) {
        size_t n = 1;
        // Without the unsigned cast, bytes from 0x80 up could be negative where char is signed and
        // would count as single-byte characters.
        const unsigned char lead = static_cast<unsigned char>(all[at]);
        if (lead >= 0xF0)
            n = 4;
        else if (lead >= 0xE0)
            n = 3;
        else if (lead >= 0xC0)
            n = 2;
        const std::string one = all.substr(at, n);
        DrawText(cr, one.c_str(), cx - step, y, 2 * step, step, Align::Centre, style);
        y += step;
        at += n;
    }
    return y;
}

// Layers go from back to front, and all sizes follow r except the inner ring's line, which is kept
// at one pixel or more. The shadow reaches 1.12 r sideways and 1.2 r below the centre, so leave
// room for it.
void DrawEmblem(cairo_t* cr, double cx, double cy, double r) {
    cairo_save(cr);
    // Soft shadow under the seal.
    cairo_pattern_t* glow = cairo_pattern_create_radial(cx, cy + r * 0.08, r * 0.7, cx, cy + r * 0.08, r * 1.12);
    AddStop(glow, 0, 0x000000, 0.55);
    AddStop(glow, 1, 0x000000, 0);
    cairo_set_source(cr, glow);
    cairo_arc(cr, cx, cy + r * 0.08, r * 1.12, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_pattern_destroy(glow);
    // Gold ring.
    cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
    SetGold(cr, cy - r, 2 * r);
    cairo_fill(cr);
    // Jade and ink disc.
    cairo_pattern_t* disc = cairo_pattern_create_radial(cx - r * 0.3, cy - r * 0.35, r * 0.1, cx, cy, r * 0.84);
    AddStop(disc, 0, 0x5fb39a, 1);
    AddStop(disc, 0.55, 0x24584c, 1);
    AddStop(disc, 1, 0x0b1a18, 1);
    cairo_set_source(cr, disc);
    cairo_arc(cr, cx, cy, r * 0.84, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_pattern_destroy(disc);
    // Thin inner ring and four studs.
    cairo_set_line_width(cr, std::fmax(1.0, r * 0.035));
    SetColour(cr, kGoldLight, 0.8);
    cairo_arc(cr, cx, cy, r * 0.74, 0, 2 * M_PI);
    cairo_stroke(cr);
    for (int i = 0; i < 4; ++i) {
        // Starts at the top and moves a quarter turn per stud; 0.92 r is the middle of the gold
        // between disc and rim.
        const double a = i * M_PI / 2 - M_PI / 2;
        const double sx = cx + std::cos(a) * r * 0.92, sy = cy + std::sin(a) * r * 0.92, s = r * 0.07;
        cairo_move_to(cr, sx, sy - s);
        cairo_line_to(cr, sx + s, sy);
        cairo_line_to(cr, sx, sy + s);
        cairo_line_to(cr, sx - s, sy);
        cairo_close_path(cr);
        SetColour(cr, kInkDeep, 0.9);
        cairo_fill(cr);
    }
    TextStyle glyph;
    glyph.size = r * 1.0;
    glyph.bold = true;
    glyph.colour = kGoldLight;
    glyph.shadow = 0.8;
    DrawText(cr, "雅", cx - r, cy - r, 2 * r, 2 * r, Align::Centre, glyph);
    cairo_restore(cr);
}

} // namespace YalmoSkin
