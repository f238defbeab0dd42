// yalmoskin OUT_DIR: draws the launcher's skin (every image the default launcher script names, the
// loading animation "IDR_LOADING" and the program icon "ICON101.png") into OUT_DIR. Sizes follow
// the rectangles the script gives each image; three-state buttons come as normal, hover, pressed.

#include "GifWriter.h"
#include "Painting.h"

#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace YalmoSkin;

namespace {

// Set once by main before the first image; Save and SaveLoading prefix it to each file name.
std::string gOut;
// Counts files that could not be written. A failure does not stop the run, so one pass reports all
// of them and main turns the count into the exit code.
int gFailures = 0;

// state: 0 normal, 1 hover, 2 pressed.
using Paint = std::function<void(cairo_t*, int w, int h)>;

// A new ARGB32 surface is fully transparent, so whatever paint leaves untouched stays see-through
// in the PNG. If the surface cannot be created, cairo hands back an inert one whose error comes
// out at the write, so that check covers both cases.
void Save(const std::string& name, int w, int h, const Paint& paint) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    paint(cr, w, h);
    cairo_destroy(cr);
    const std::string path = gOut + "/" + name;
    if (cairo_surface_write_to_png(surface, path.c_str()) != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "yalmoskin: cannot write %s\n", path.c_str());
        ++gFailures;
    }
    cairo_surface_destroy(surface);
}

// Three images NAME1..3 (or the given names) of one button, one per state.
void SaveStates(const std::vector<std::string>& names, int w, int h,
                const std::function<void(cairo_t*, int, int, int)>& paint) {
    // The position in the list is the state handed to paint, so the order of names matters: a list
    // of two yields just normal and hover. The captures by reference are fine because Save calls
    // paint before it returns.
    for (size_t i = 0; i < names.size(); ++i)
        Save(names[i], w, h, [&](cairo_t* cr, int cw, int ch) { paint(cr, cw, ch, static_cast<int>(i)); });
}

// digits is the printf format for the number: the stem "tray" with "%02d" gives tray01.png to
// tray03.png, while "%d" gives close1.png and so on.
std::vector<std::string> Numbered(const std::string& stem, int count = 3, const char* digits = "%d") {
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i) {
        char number[8];
        std::snprintf(number, sizeof(number), digits, i);
        names.push_back(stem + number + ".png");
    }
    return names;
}

// ---- frame window 0 --------------------------------------------------------------------------

void PaintMountains(cairo_t* cr, double x, double w, double base, double peak, unsigned colour, double alpha,
                    double phase) {
    // Both sine factors peak at 1, so the skyline stays between base - peak and base, and the last
    // factor, sin(u * pi), brings it down to base at both ends. phase shifts the waves so that
    // ranges drawn with different values do not look alike. Expects an empty path.
    cairo_move_to(cr, x, base);
    for (double t = 0; t <= w; t += 2) {
        const double u = t / w;
        const double y = base - peak * (0.55 + 0.45 * std::sin(u * 7.1 + phase)) *
                                    (0.6 + 0.4 * std::sin(u * 2.3 + phase * 2)) * std::sin(u * M_PI);
        cairo_line_to(cr, x + t, y);
    }
    // The shape runs 200 pixels below base so no gap shows under the hills. Callers must set a
    // clip first, or the fill spills over the rest of the image.
    cairo_line_to(cr, x + w, base + 200);
    cairo_line_to(cr, x, base + 200);
    cairo_close_path(cr);
    // The gradient ends 60 pixels below base; cairo continues the last colour from there, so the
    // lower part is plain kInkDeep at the given alpha.
    FillVertical(cr, base - peak, peak + 60, colour, kInkDeep, alpha);
    cairo_fill(cr);
}

// Draws in fixed coordinates of the 1022 x 610 frame image. Scenery and lettering are clipped to
// the scroll; the clip is then dropped so that edge, rod and knobs can be drawn across and beyond
// the outline.
void PaintBanner(cairo_t* cr) {
    // The hanging scroll on the right: its outline is the frame's shaped edge.
    const double left = 842, right = 1012, top = 30, bottom = 566, tip = 604;
    // Starts a new path each time because clip and stroke use the path up; the scroll's shape is
    // needed for the fill and clip, the outer edge and the inner edge.
    auto outline = [&] {
        cairo_new_path(cr);
        cairo_move_to(cr, left, top);
        cairo_line_to(cr, right, top);
        cairo_line_to(cr, right, bottom);
        cairo_line_to(cr, (left + right) / 2, tip);
        cairo_line_to(cr, left, bottom);
        cairo_close_path(cr);
    };
    outline();
    FillVertical(cr, top, tip - top, 0x1e2736, 0x0c1017);
    // The path has to survive the fill, since the clip two lines on takes the same outline.
    cairo_fill_preserve(cr);
    cairo_save(cr);
    cairo_clip(cr);
    // Moon and mist over ink mountains.
    cairo_pattern_t* moon = cairo_pattern_create_radial(930, 120, 10, 930, 120, 70);
    cairo_pattern_add_color_stop_rgba(moon, 0, 1, 0.93, 0.75, 0.8);
    cairo_pattern_add_color_stop_rgba(moon, 0.4, 0.94, 0.84, 0.57, 0.35);
    cairo_pattern_add_color_stop_rgba(moon, 1, 0.94, 0.84, 0.57, 0);
    cairo_set_source(cr, moon);
    cairo_arc(cr, 930, 120, 70, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_pattern_destroy(moon);
    // Ranges go from far to near, each lower and darker, so nearer ones cover the feet of those
    // behind. They start 20 pixels outside the scroll on both sides, which puts the flat ends of
    // the skyline beyond the clip.
    PaintMountains(cr, left - 20, right - left + 40, 470, 150, 0x41506a, 0.9, 0.3);
    PaintMountains(cr, left - 20, right - left + 40, 520, 110, 0x2c3a4e, 1.0, 1.7);
    PaintMountains(cr, left - 20, right - left + 40, 575, 80, 0x1b2533, 1.0, 2.9);
    // Three bands 40 pixels high with tops at 400, 455 and 510, each clear at both edges and at
    // most 10% opaque in the middle, so no hard line shows.
    for (int i = 0; i < 3; ++i) {
        cairo_pattern_t* mist = cairo_pattern_create_linear(0, 400 + i * 55, 0, 440 + i * 55);
        cairo_pattern_add_color_stop_rgba(mist, 0, 0.8, 0.82, 0.85, 0);
        cairo_pattern_add_color_stop_rgba(mist, 0.5, 0.8, 0.82, 0.85, 0.10);
        cairo_pattern_add_color_stop_rgba(mist, 1, 0.8, 0.82, 0.85, 0);
        cairo_set_source(cr, mist);
        cairo_rectangle(cr, left, 400 + i * 55, right - left, 40);
        cairo_fill(cr);
    }
    TextStyle title;
    title.size = 40;
    title.bold = true;
    title.colour = kGoldLight;
    title.shadow = 0.9;
    DrawVerticalText(cr, "雅墨世界", 927, 190, 50, title);
    TextStyle sub;
    sub.size = 10;
    sub.serif = true;
    sub.colour = kGold;
    sub.spacing = 3;
    DrawText(cr, "YALMO WORLD", left, 522, right - left, 16, Align::Centre, sub);
    cairo_restore(cr);
    // Double gold edge.
    outline();
    cairo_set_line_width(cr, 2);
    SetGold(cr, top, tip - top);
    cairo_stroke(cr);
    // Shrinks the outline about its own centre (927, 317): the left edge moves from 842 to about
    // 848 and the top from 30 to about 43. The finished path keeps its place after the restore,
    // and stroking outside the scaling keeps the line an even one pixel wide.
    cairo_save(cr);
    cairo_translate(cr, (left + right) / 2, (top + tip) / 2);
    cairo_scale(cr, 0.93, 0.955);
    cairo_translate(cr, -(left + right) / 2, -(top + tip) / 2);
    outline();
    cairo_restore(cr);
    cairo_set_line_width(cr, 1);
    SetColour(cr, kGold, 0.45);
    cairo_stroke(cr);
    // The rod it hangs from.
    RoundedRect(cr, left - 10, top - 12, right - left + 20, 12, 6);
    SetGold(cr, top - 12, 12);
    cairo_fill(cr);
    // Knobs sit on the rod's centre line, 12 pixels outside the scroll on either side. The gold is
    // set anew with the knob's own height of 14, because the rod's gradient spans just 12.
    for (double knob : {left - 12.0, right + 12.0}) {
        cairo_arc(cr, knob, top - 6, 7, 0, 2 * M_PI);
        SetGold(cr, top - 13, 14);
        cairo_fill(cr);
    }
}

// The layout is fixed for a 1022 x 610 image, so the size arguments go unused. Order counts: the
// banner comes first and the 852 wide body covers its left edge from 842, then header, columns and
// portal well are laid over the body.
void PaintFrame(cairo_t* cr, int, int) {
    PaintBanner(cr);
    const double bw = 852, bh = 610;
    // Body.
    RoundedRect(cr, 0.5, 0.5, bw - 1, bh - 1, 10);
    FillVertical(cr, 0, bh, kInk, 0x0f131b);
    cairo_fill_preserve(cr);
    // The outline sits on half coordinates, so the one-pixel stroke fills whole pixels instead of
    // smearing over two at half strength.
    cairo_set_line_width(cr, 1);
    SetColour(cr, kBronze);
    cairo_stroke(cr);
    // Header band.
    cairo_save(cr);
    // Clipping to the body less one pixel gives the square header band its rounded top corners and
    // keeps it off the bronze border.
    RoundedRect(cr, 1, 1, bw - 2, bh - 2, 9.5);
    cairo_clip(cr);
    cairo_rectangle(cr, 0, 0, bw, 42);
    FillVertical(cr, 0, 42, 0x2a3446, 0x171e2b);
    cairo_fill(cr);
    // A faint wave pattern in the header.
    cairo_set_line_width(cr, 1);
    // Rows of half circles, 28 apart with radius 14 so neighbours touch, and the middle row
    // shifted by half a step. The arcs start at y 32, 40 and 48; what falls below 42 is covered
    // later by the columns and the portal well, leaving just the crests in the header.
    for (int row = 0; row < 3; ++row) {
        for (double x = -20; x < bw; x += 28) {
            cairo_arc(cr, x + (row % 2) * 14, 46 + row * 8, 14, M_PI, 2 * M_PI);
            SetColour(cr, kGold, 0.05);
            cairo_stroke(cr);
        }
    }
    cairo_restore(cr);
    // Row 41 is the last row of the 42 pixel header band.
    GoldRule(cr, 0, 41, bw, 0.9);
    DrawEmblem(cr, 24, 21, 15);
    TextStyle logo;
    logo.size = 19;
    logo.bold = true;
    logo.colour = kGoldLight;
    DrawText(cr, "雅墨世界", 45, 4, 140, 34, Align::Left, logo);
    // Diamonds between the page buttons of the header.
    for (double x : {290.0, 405.0, 519.0, 632.0}) {
        cairo_move_to(cr, x, 22);
        cairo_line_to(cr, x + 3, 26);
        cairo_line_to(cr, x, 30);
        cairo_line_to(cr, x - 3, 26);
        cairo_close_path(cr);
        SetColour(cr, kGold, 0.7);
        cairo_fill(cr);
    }
    // Left column: a quiet verse under the cache button.
    cairo_rectangle(cr, 1, 42, 65, bh - 43);
    FillVertical(cr, 42, bh - 42, 0x1a2130, 0x10151d);
    cairo_fill(cr);
    TextStyle verse;
    verse.size = 14;
    verse.colour = kCreamDim;
    verse.alpha = 0.75;
    // The return value places what follows: four characters of 22 from 96 end at 184, the line
    // runs from 190 to 224, and the second verse starts at 232. A longer first verse pushes the
    // rest down.
    double y = DrawVerticalText(cr, "墨染山河", 33, 96, 22, verse);
    cairo_move_to(cr, 33, y + 6);
    cairo_line_to(cr, 33, y + 40);
    SetColour(cr, kGold, 0.5);
    cairo_stroke(cr);
    DrawVerticalText(cr, "笔定乾坤", 33, y + 48, 22, verse);
    TextStyle version;
    version.size = 10;
    version.colour = kCreamDim;
    version.serif = true;
    DrawText(cr, "v1.0", 0, 575, 66, 16, Align::Centre, version);
    // Right column beside the portal.
    cairo_rectangle(cr, 776, 42, bw - 777, bh - 43);
    FillVertical(cr, 42, bh - 42, 0x1a2130, 0x10151d);
    cairo_fill(cr);
    DrawEmblem(cr, 813, 90, 22);
    // Copies the verse style so both columns share the dim colour and the alpha; just the size
    // differs.
    TextStyle side = verse;
    side.size = 13;
    y = DrawVerticalText(cr, "欢迎回来", 813, 130, 20, side);
    DrawVerticalText(cr, "少侠", 813, y + 14, 20, side);
    // The portal's well: the page covers it, the frame shows around it.
    cairo_rectangle(cr, 67, 42, 708, 557);
    SetColour(cr, 0x0a0d13);
    cairo_fill(cr);
    // Half a pixel outside the well, so the border fills columns 66 and 775 and rows 41 and 599
    // and takes nothing from the well. It is drawn after the header's gold rule and covers most of
    // it along row 41.
    cairo_rectangle(cr, 66.5, 41.5, 709, 558);
    SetColour(cr, kBronze, 0.9);
    cairo_stroke(cr);
    TextStyle wait;
    wait.size = 14;
    wait.colour = kCreamDim;
    DrawText(cr, "正在连接游戏门户…", 67, 300, 708, 20, Align::Centre, wait);
    GoldRule(cr, 60, 604, 730, 0.5);
}

// In the normal state just the text is drawn and the rest stays transparent. Hover and pressed add
// a glow rising from the bottom centre and a rule under the text, both weaker when pressed, and
// pressing moves the text one pixel down.
void PaintHeaderLink(cairo_t* cr, int w, int h, int state, const char* text) {
    if (state > 0) {
        cairo_pattern_t* glow = cairo_pattern_create_radial(w / 2.0, h, 2, w / 2.0, h, w / 2.0);
        cairo_pattern_add_color_stop_rgba(glow, 0, 0.94, 0.84, 0.57, state == 1 ? 0.35 : 0.2);
        cairo_pattern_add_color_stop_rgba(glow, 1, 0.94, 0.84, 0.57, 0);
        cairo_set_source(cr, glow);
        // Painting the whole image is enough here: the gradient is fully clear at its outer radius
        // and stays so beyond it.
        cairo_paint(cr);
        cairo_pattern_destroy(glow);
        GoldRule(cr, 6, h - 1, w - 12, state == 1 ? 1.0 : 0.6);
    }
    TextStyle style;
    style.size = 13;
    style.colour = state == 1 ? kGoldLight : state == 2 ? kGold : 0xe2cfa0;
    DrawText(cr, text, 0, state == 2 ? 1 : 0, w, h - 1, Align::Centre, style);
}

void PaintCorner(cairo_t* cr, int w, int h, int state, bool close) {
    // Tabs that sit in the header's top-right corner; the close tab follows the body's corner.
    const double r = close ? 10 : 0;
    cairo_new_path(cr);
    cairo_move_to(cr, 0, 0);
    cairo_line_to(cr, w - r, 0);
    if (r > 0) cairo_arc(cr, w - r, r, r, -M_PI / 2, 0);
    cairo_line_to(cr, w, h - 1);
    cairo_line_to(cr, 6, h - 1);
    cairo_arc_negative(cr, 6, h - 7, 6, M_PI / 2, M_PI);
    cairo_close_path(cr);
    // Alpha 0 makes the normal fill invisible, so just the sign is seen on whatever lies behind
    // the button.
    if (state == 0)
        FillVertical(cr, 0, h, 0x323d52, 0x1d2433, 0.0);
    else if (close)
        FillVertical(cr, 0, h, state == 1 ? 0xd24a3c : 0x8e2a22, state == 1 ? 0x9b2d24 : 0x6a1f19);
    else
        FillVertical(cr, 0, h, state == 1 ? 0x3c4a63 : 0x222b3b, state == 1 ? 0x2a3446 : 0x161c27);
    cairo_fill(cr);
    // The cross is set 2 pixels right of centre, both signs sit 2 pixels above the middle, and
    // pressing lowers them by one.
    const double cx = w / 2.0 + (close ? 2 : 0), cy = h / 2.0 - 2 + (state == 2 ? 1 : 0);
    cairo_set_line_width(cr, 2);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    SetColour(cr, 0x000000, 0.5);
    // The first pass strokes the sign one pixel right and down in half-opaque black; the colour
    // set at the end of that pass is the one the second pass strokes with. Moving that call ahead
    // of the stroke would lose the shadow.
    for (int pass = 0; pass < 2; ++pass) {
        const double o = pass == 0 ? 1 : 0;
        if (close) {
            cairo_move_to(cr, cx - 6 + o, cy - 6 + o);
            cairo_line_to(cr, cx + 6 + o, cy + 6 + o);
            cairo_move_to(cr, cx + 6 + o, cy - 6 + o);
            cairo_line_to(cr, cx - 6 + o, cy + 6 + o);
        } else {
            cairo_move_to(cr, cx - 6 + o, cy + 4 + o);
            cairo_line_to(cr, cx + 6 + o, cy + 4 + o);
        }
        cairo_stroke(cr);
        SetColour(cr, state == 0 ? 0xe2cfa0 : 0xffffff);
    }
}

// A corner radius of half the height turns both ends into half circles: 8 for an image 17 high.
// The half-pixel inset keeps the border stroke inside the image.
void PaintPill(cairo_t* cr, int w, int h, int state, const char* text) {
    RoundedRect(cr, 0.5, 0.5, w - 1, h - 1, (h - 1) / 2.0);
    if (state == 0)
        SetColour(cr, kInkLight, 0.9);
    else
        SetGold(cr, 0, h, state == 1 ? 1.0 : 0.75);
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, 1);
    SetColour(cr, kGold, 0.9);
    cairo_stroke(cr);
    TextStyle style;
    style.size = 11;
    // Hover and pressed fill the pill with gold, so the text turns dark and drops its shadow,
    // which would just blur dark letters.
    style.colour = state == 0 ? kGoldLight : kInkDeep;
    style.shadow = state == 0 ? 0.7 : 0;
    DrawText(cr, text, 0, 0, w, h, Align::Centre, style);
}

// ---- dialogs ---------------------------------------------------------------------------------

// A dialog body with a title band; rounded with alpha for layered frames, square for the others.
void PaintDialog(cairo_t* cr, int w, int h, double band, const char* title, bool rounded) {
    // The outline is built three times, for the fill, the clip and the border, since each use
    // consumes the path. A change to the shape has to be made in all three places, or band and
    // border no longer follow the body.
    const double r = rounded ? 8 : 0;
    if (rounded)
        RoundedRect(cr, 0.5, 0.5, w - 1, h - 1, r);
    else
        cairo_rectangle(cr, 0, 0, w, h);
    FillVertical(cr, 0, h, kInkLight, 0x10151d);
    cairo_fill(cr);
    // The clip trims the square band to the rounded corners. A cairo clip can only shrink, so save
    // and restore are what lift it again before the rule, the emblem and the border.
    cairo_save(cr);
    if (rounded)
        RoundedRect(cr, 0.5, 0.5, w - 1, h - 1, r);
    else
        cairo_rectangle(cr, 0, 0, w, h);
    cairo_clip(cr);
    cairo_rectangle(cr, 0, 0, w, band);
    FillVertical(cr, 0, band, 0x2f3a4f, 0x1a2130);
    cairo_fill(cr);
    cairo_restore(cr);
    GoldRule(cr, 0, band - 1, w, 0.9);
    // Emblem and title scale with the band: for 26 the emblem is centred at (15, 13) with radius
    // 8.3 and the title starts at 30; for 33 they move to (18.5, 16.5), 10.6 and 37.
    DrawEmblem(cr, band / 2.0 + 2, band / 2.0, band * 0.32);
    TextStyle style;
    style.size = 13;
    style.bold = true;
    style.colour = kGoldLight;
    DrawText(cr, title, band + 4, 0, w - band - 40, band, Align::Left, style);
    // The border goes last so that neither the body nor the band covers it. The square case is
    // inset by half a pixel here, unlike its fill, to put the stroke on whole pixels.
    if (rounded)
        RoundedRect(cr, 0.5, 0.5, w - 1, h - 1, r);
    else
        cairo_rectangle(cr, 0.5, 0.5, w - 1, h - 1);
    cairo_set_line_width(cr, 1);
    SetColour(cr, kBronze);
    cairo_stroke(cr);
}

// The radius comes from the width alone, so w and h should be equal; the callers pass 19 and 23.
// One pixel is kept free around the disc for its outline.
void PaintRoundClose(cairo_t* cr, int w, int h, int state) {
    const double cx = w / 2.0, cy = h / 2.0, r = w / 2.0 - 1;
    cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
    if (state == 0)
        SetColour(cr, 0x000000, 0.25);
    else
        SetColour(cr, state == 1 ? 0xc8443a : 0x8e2a22);
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, 1);
    SetColour(cr, kGold, state == 0 ? 0.6 : 0.9);
    cairo_stroke(cr);
    const double s = r * 0.42;
    // The smaller image gets a thinner cross: 19 pixels give arms of about 3.6 and a line of 1.6,
    // 23 pixels give arms of 4.4 and a line of 2.
    cairo_set_line_width(cr, w > 20 ? 2 : 1.6);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, cx - s, cy - s);
    cairo_line_to(cr, cx + s, cy + s);
    cairo_move_to(cr, cx + s, cy - s);
    cairo_line_to(cr, cx - s, cy + s);
    SetColour(cr, state == 0 ? kGoldLight : 0xffffff);
    cairo_stroke(cr);
}

// Draws at an offset within a larger image, or over all of it when x and y are 0. In the latter
// case the button covers nearly all of its own hover glow, so hover barely differs from normal
// there.
void PaintGoldButton(cairo_t* cr, double x, double y, double w, double h, int state, const char* text, double size) {
    if (state == 1) {
        // For a button 140 wide the glow reaches 87.5 from the centre, 17.5 beyond each end. It is
        // drawn before the button, so just the part around it remains visible.
        const double r = w / 1.6;
        cairo_pattern_t* glow = cairo_pattern_create_radial(x + w / 2, y + h / 2, h / 3, x + w / 2, y + h / 2, r);
        cairo_pattern_add_color_stop_rgba(glow, 0, 0.94, 0.84, 0.57, 0.45);
        cairo_pattern_add_color_stop_rgba(glow, 1, 0.94, 0.84, 0.57, 0);
        cairo_set_source(cr, glow);
        cairo_rectangle(cr, x + w / 2 - r, y + h / 2 - r, 2 * r, 2 * r);
        cairo_fill(cr);
        cairo_pattern_destroy(glow);
    }
    // Pressing moves outline and text down by one pixel while the gradient stays where it was, and
    // the gold gets thinner through SetGold's 0.8.
    RoundedRect(cr, x + 0.5, y + 0.5 + (state == 2 ? 1 : 0), w - 1, h - 1, 3);
    SetGold(cr, y, h, state == 2 ? 0.8 : 1.0);
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, 1);
    SetColour(cr, 0x5a4020);
    cairo_stroke(cr);
    TextStyle style;
    style.size = size;
    style.bold = true;
    style.colour = 0x2a1c0c;
    style.shadow = 0;
    DrawText(cr, text, x, y + (state == 2 ? 1 : 0), w, h, Align::Centre, style);
}

// Positions are fixed for the 349 x 164 background; w just sets the text width and the rule. The
// two wells are drawn empty, as places for the hot-key box and its tick box.
void PaintBossDialog(cairo_t* cr, int w, int h) {
    PaintDialog(cr, w, h, 26, "老板键", false);
    TextStyle note;
    note.size = 12;
    note.colour = kCreamDim;
    DrawText(cr, "设置一个快捷键，一键隐藏全部游戏窗口。", 20, 34, w - 40, 20, Align::Left, note);
    TextStyle label;
    label.size = 13;
    label.colour = kCream;
    DrawText(cr, "快捷键：", 40, 68, 86, 20, Align::Right, label);
    // A sunken well around the hot-key box.
    cairo_rectangle(cr, 130.5, 66.5, 103, 23);
    // Fill and border share one path: the dark fill keeps it, then the colour changes before the
    // stroke. The half coordinates leave an inner area of 102 x 22 inside a one-pixel border.
    SetColour(cr, 0x07090d);
    cairo_fill_preserve(cr);
    SetColour(cr, kBronze);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    // The tick box well has a clear inside of 17 x 17 from (50, 111). Its border relies on the
    // line width of 1 set for the well above.
    cairo_rectangle(cr, 49.5, 110.5, 18, 18);
    SetColour(cr, 0x07090d);
    cairo_fill_preserve(cr);
    SetColour(cr, kBronze);
    cairo_stroke(cr);
    DrawText(cr, "启用老板键", 74, 110, 150, 19, Align::Left, label);
    GoldRule(cr, 20, 142, w - 40, 0.35);
}

// The well follows the image width: at 260 it leaves 14 pixels free on either side and 230 x 24
// inside its border.
void PaintServerDialog(cairo_t* cr, int w, int h) {
    PaintDialog(cr, w, h, 26, "选择服务器", false);
    TextStyle label;
    label.size = 13;
    label.colour = kCreamDim;
    DrawText(cr, "当前服务器：", 16, 33, 100, 20, Align::Left, label);
    // A sunken well around the server list.
    cairo_rectangle(cr, 14.5, 60.5, w - 29, 25);
    SetColour(cr, 0x07090d);
    cairo_fill_preserve(cr);
    SetColour(cr, kBronze);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    GoldRule(cr, 16, 93, w - 32, 0.35);
}

// Made to sit under the title band of the rounded dialog: 238 high less a band of 33 gives the 205
// of these images. The state is passed on to the gold button, so hovering anywhere on the body
// lights the button as well.
void PaintPluginBody(cairo_t* cr, int w, int h, int state, bool done) {
    // The body below the title band, one big button; rounded bottom corners match the dialog.
    cairo_new_path(cr);
    cairo_move_to(cr, 0.5, 0);
    cairo_line_to(cr, w - 0.5, 0);
    // Centre 8.5 and radius 8 repeat the corner that PaintDialog draws with its half-pixel inset,
    // so both borders meet when one image lies over the other. Change the two together.
    cairo_arc(cr, w - 8.5, h - 8.5, 8, 0, M_PI / 2);
    cairo_arc(cr, 8.5, h - 8.5, 8, M_PI / 2, M_PI);
    cairo_close_path(cr);
    FillVertical(cr, 0, h, state == 1 ? 0x28334a : kInkLight, 0x10151d);
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, 1);
    SetColour(cr, kBronze);
    cairo_stroke(cr);
    // Icon: a puzzle piece for the prompt, a check mark when done.
    const double cx = 70, cy = 66, r = 30;
    cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
    FillVertical(cr, cy - r, 2 * r, done ? 0x4fa58b : 0x33405a, done ? 0x1f4d42 : 0x1a2130);
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, 2);
    SetGold(cr, cy - r, 2 * r);
    cairo_stroke(cr);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    if (done) {
        cairo_move_to(cr, cx - 13, cy + 1);
        cairo_line_to(cr, cx - 4, cy + 10);
        cairo_line_to(cr, cx + 14, cy - 9);
        cairo_set_line_width(cr, 5);
        SetColour(cr, 0xffffff);
        cairo_stroke(cr);
    } else {
        // The square and its two knobs are filled as one path. All three run the same way round,
        // so cairo's default winding rule fills the overlaps instead of cutting holes, and the new
        // sub-paths prevent joining lines.
        cairo_rectangle(cr, cx - 12, cy - 10, 24, 22);
        cairo_new_sub_path(cr);
        cairo_arc(cr, cx, cy - 12, 5, 0, 2 * M_PI);
        cairo_new_sub_path(cr);
        cairo_arc(cr, cx + 14, cy + 1, 5, 0, 2 * M_PI);
        SetColour(cr, kGoldLight);
        cairo_fill(cr);
    }
    TextStyle head;
    head.size = 15;
    head.bold = true;
    head.colour = kCream;
    TextStyle note;
    note.size = 12;
    note.colour = kCreamDim;
    if (done) {
        DrawText(cr, "游戏插件已安装完成", 116, 44, w - 130, 22, Align::Left, head);
        DrawText(cr, "现在可以进入游戏了，祝您游戏愉快！", 116, 70, w - 130, 20, Align::Left, note);
        // w / 2 - 70 centres the 140 wide button; both branches use the same place, so prompt and
        // notice line up.
        PaintGoldButton(cr, w / 2.0 - 70, 134, 140, 36, state, "完 成", 15);
    } else {
        DrawText(cr, "首次进入需要安装游戏插件", 116, 44, w - 130, 22, Align::Left, head);
        DrawText(cr, "安装只需几秒钟，完成后即可开始游戏。", 116, 70, w - 130, 20, Align::Left, note);
        PaintGoldButton(cr, w / 2.0 - 70, 134, 140, 36, state, "立即安装", 15);
    }
}

// Background for the copy progress, with positions fixed for 325 x 149. The bar itself is not
// drawn here, just its trough.
void PaintCopyWindow(cairo_t* cr, int w, int h) {
    PaintDialog(cr, w, h, 32, "客户端更新", false);
    TextStyle head;
    head.size = 14;
    head.colour = kCream;
    DrawText(cr, "正在安装新版本，请稍候…", 20, 48, w - 40, 22, Align::Left, head);
    TextStyle note;
    note.size = 12;
    note.colour = kCreamDim;
    DrawText(cr, "更新完成后将自动启动，请勿关闭本窗口。", 20, 74, w - 40, 20, Align::Left, note);
    // The trough's clear inside is 290 x 16, from (18, 108). The 288 x 14 progress images
    // therefore fit with one pixel to spare on each side.
    RoundedRect(cr, 17.5, 107.5, 291, 17, 3);
    SetColour(cr, 0x07090d);
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, 1);
    SetColour(cr, kBronze);
    cairo_stroke(cr);
}

// Makes the empty and the full look of the same bar at one size, opaque in both cases. The empty
// one is a plain dark gradient and returns early, without stripes or highlight.
void PaintProgress(cairo_t* cr, int w, int h, bool filled) {
    if (!filled) {
        FillVertical(cr, 0, h, 0x05070a, 0x171d28);
        cairo_paint(cr);
        return;
    }
    SetGold(cr, 0, h);
    cairo_paint(cr);
    // Slanted light stripes.
    cairo_set_line_width(cr, 4);
    // Starts h pixels left of the image, since each 45 degree stripe moves right by h on its way
    // up; a start at 0 would leave the top left corner bare. One stroke after the loop draws all
    // stripes together.
    for (double x = -h; x < w + h; x += 12) {
        cairo_move_to(cr, x, h);
        cairo_line_to(cr, x + h, 0);
    }
    SetColour(cr, 0xffffff, 0.14);
    cairo_stroke(cr);
    cairo_rectangle(cr, 0, 0, w, 1);
    SetColour(cr, 0xffffff, 0.5);
    cairo_fill(cr);
}

// ---- main window title bar -------------------------------------------------------------------

constexpr int kBarHeight = 50;

// All pieces share the same gradient and the same two bottom rows, so they join without a seam.
// Piece 1 gets nothing more: its columns are all alike, so it can be repeated or stretched
// sideways.
void PaintBarPiece(cairo_t* cr, int w, int h, int piece) {
    cairo_rectangle(cr, 0, 0, w, h);
    FillVertical(cr, 0, h, 0x283244, 0x131924);
    cairo_fill(cr);
    if (piece == 0) {
        // Left: a wash of light behind the logo.
        cairo_pattern_t* glow = cairo_pattern_create_radial(60, 10, 5, 60, 10, 220);
        // The glow is centred at x 60 with radius 220 and so fades out at 280, well before the
        // right edge of the 360 wide piece, where the plain gradient has to meet the next one.
        cairo_pattern_add_color_stop_rgba(glow, 0, 0.94, 0.84, 0.57, 0.16);
        cairo_pattern_add_color_stop_rgba(glow, 1, 0.94, 0.84, 0.57, 0);
        cairo_set_source(cr, glow);
        cairo_paint(cr);
        cairo_pattern_destroy(glow);
    } else if (piece == 2) {
        // Right: faint far hills.
        cairo_save(cr);
        // Keeps the hills' deep lower part inside the piece; the gold and dark rows are then drawn
        // over the bottom edge.
        cairo_rectangle(cr, 0, 0, w, h - 1);
        cairo_clip(cr);
        // With h at 50 the base lies at 54, below the image, so the skyline is out of sight at
        // both ends and the left edge matches the middle piece. The peaks cannot rise above y 24.
        PaintMountains(cr, 0, w, h + 4, 30, 0x3a4860, 0.5, 0.8);
        cairo_restore(cr);
    }
    cairo_rectangle(cr, 0, h - 2, w, 1);
    SetColour(cr, kGold, 0.75);
    cairo_fill(cr);
    cairo_rectangle(cr, 0, h - 1, w, 1);
    SetColour(cr, 0x000000, 0.6);
    cairo_fill(cr);
}

// The layout follows the height: at 40 the emblem has its centre at (20, 20) and radius 18, and
// the name begins at x 44. The second line starts one pixel further right to sit under the larger
// characters.
void PaintLogo(cairo_t* cr, int, int h) {
    DrawEmblem(cr, h / 2.0, h / 2.0, h / 2.0 - 2);
    TextStyle name;
    name.size = 21;
    name.bold = true;
    name.colour = kGoldLight;
    DrawText(cr, "雅墨世界", h + 4, 1, 110, 27, Align::Left, name);
    TextStyle sub;
    sub.size = 8;
    sub.serif = true;
    sub.colour = kGold;
    sub.spacing = 2.2;
    DrawText(cr, "YALMO WORLD", h + 5, 27, 110, 11, Align::Left, sub);
}

// Selects a shape in StrokeGlyph. That switch has no default, so a value added here without a case
// there gives a button with no sign on it.
enum class Glyph { Tray, Minimise, Maximise, Restore, Close, Refresh, Globe, Forum, Boss, Servers, User };

// Adds the glyph's lines to the path around (cx, cy) and strokes nothing; colour, width and caps
// are the caller's. The path must be empty on entry, because some shapes begin with an arc, which
// cairo would link to an existing current point.
void StrokeGlyph(cairo_t* cr, Glyph glyph, double cx, double cy) {
    switch (glyph) {
    case Glyph::Tray:
        cairo_move_to(cr, cx, cy - 6);
        cairo_line_to(cr, cx, cy + 2);
        cairo_move_to(cr, cx - 4, cy - 2);
        cairo_line_to(cr, cx, cy + 2);
        cairo_line_to(cr, cx + 4, cy - 2);
        cairo_move_to(cr, cx - 7, cy + 2);
        cairo_line_to(cr, cx - 7, cy + 6);
        cairo_line_to(cr, cx + 7, cy + 6);
        cairo_line_to(cr, cx + 7, cy + 2);
        break;
    case Glyph::Minimise:
        cairo_move_to(cr, cx - 6, cy + 4);
        cairo_line_to(cr, cx + 6, cy + 4);
        break;
    case Glyph::Maximise:
        cairo_rectangle(cr, cx - 6, cy - 5, 12, 11);
        cairo_move_to(cr, cx - 6, cy - 3);
        cairo_line_to(cr, cx + 6, cy - 3);
        break;
    case Glyph::Restore:
        // The front window is a whole rectangle. Of the one behind it just the edges that stick
        // out at the top and right are drawn, so no line crosses the front window.
        cairo_rectangle(cr, cx - 6, cy - 2, 9, 8);
        cairo_move_to(cr, cx - 3, cy - 2);
        cairo_line_to(cr, cx - 3, cy - 5);
        cairo_line_to(cr, cx + 6, cy - 5);
        cairo_line_to(cr, cx + 6, cy + 3);
        cairo_line_to(cr, cx + 3, cy + 3);
        break;
    case Glyph::Close:
        cairo_move_to(cr, cx - 5, cy - 5);
        cairo_line_to(cr, cx + 5, cy + 5);
        cairo_move_to(cr, cx + 5, cy - 5);
        cairo_line_to(cr, cx - 5, cy + 5);
        break;
    case Glyph::Refresh:
        // The arc runs from -63 to 261 degrees and leaves a gap of 36 degrees just right of the
        // top, with the arrow head close by.
        cairo_arc(cr, cx, cy, 6.5, -M_PI * 0.35, M_PI * 1.45);
        cairo_move_to(cr, cx + 7.5, cy - 9);
        cairo_line_to(cr, cx + 5.3, cy - 3.9);
        cairo_line_to(cr, cx + 0.5, cy - 6);
        break;
    case Glyph::Globe:
        cairo_arc(cr, cx, cy, 7.5, 0, 2 * M_PI);
        cairo_new_sub_path(cr);
        // The scaling squeezes a circle to 45% of its width for the meridian, 3.4 to each side. It
        // is undone before the caller strokes, so the line has the same thickness all round.
        cairo_save(cr);
        cairo_translate(cr, cx, cy);
        cairo_scale(cr, 0.45, 1);
        cairo_arc(cr, 0, 0, 7.5, 0, 2 * M_PI);
        cairo_restore(cr);
        cairo_move_to(cr, cx - 7.5, cy);
        cairo_line_to(cr, cx + 7.5, cy);
        break;
    case Glyph::Forum:
        RoundedRect(cr, cx - 8, cy - 7, 16, 11, 3);
        cairo_move_to(cr, cx - 3, cy + 4);
        cairo_line_to(cr, cx - 5, cy + 8);
        cairo_line_to(cr, cx + 1, cy + 4);
        cairo_move_to(cr, cx - 4, cy - 2);
        cairo_line_to(cr, cx + 4, cy - 2);
        break;
    case Glyph::Boss:
        // An eye with a bar through it: hide everything.
        cairo_move_to(cr, cx - 8, cy);
        // A curve reaches three quarters of the way to control points like these, so lids with
        // controls 6 away rise and fall by 4.5 and leave room for the pupil of radius 2.5.
        cairo_curve_to(cr, cx - 4, cy - 6, cx + 4, cy - 6, cx + 8, cy);
        cairo_curve_to(cr, cx + 4, cy + 6, cx - 4, cy + 6, cx - 8, cy);
        cairo_new_sub_path(cr);
        cairo_arc(cr, cx, cy, 2.5, 0, 2 * M_PI);
        cairo_move_to(cr, cx - 7, cy + 7);
        cairo_line_to(cr, cx + 7, cy - 7);
        break;
    case Glyph::Servers:
        // Three stacked server boxes, each with its light.
        for (int row = -1; row <= 1; ++row) {
            RoundedRect(cr, cx - 8, cy + row * 6 - 2.5, 16, 5, 1.5);
            // A line one pixel long; the round caps set by PaintGlyphButton turn it into a dot.
            cairo_move_to(cr, cx + 4.5, cy + row * 6);
            cairo_line_to(cr, cx + 5.5, cy + row * 6);
        }
        break;
    case Glyph::User:
        cairo_arc(cr, cx, cy - 3.5, 3.5, 0, 2 * M_PI);
        cairo_new_sub_path(cr);
        // The shoulders are the upper part of a circle centred 8 below the glyph's middle, from
        // 198 to 342 degrees, with the top at cy + 1.
        cairo_arc(cr, cx, cy + 8, 7, M_PI * 1.1, M_PI * 1.9);
        break;
    }
}

// framed picks the look of hover and pressed: a filled rounded box, red if danger is set, or a
// soft round glow. danger without framed changes just the glyph's colour. In the normal state
// neither is drawn and the background stays transparent.
void PaintGlyphButton(cairo_t* cr, int w, int h, int state, Glyph glyph, bool danger, bool framed) {
    if (state > 0 && framed) {
        RoundedRect(cr, 1, 1, w - 2, h - 2, 3);
        if (danger)
            SetColour(cr, state == 1 ? 0xc8443a : 0x8e2a22);
        else
            SetColour(cr, kGold, state == 1 ? 0.28 : 0.16);
        cairo_fill(cr);
    }
    if (state > 0 && !framed) {
        cairo_pattern_t* glow = cairo_pattern_create_radial(w / 2.0, h / 2.0, 2, w / 2.0, h / 2.0, w / 2.0);
        cairo_pattern_add_color_stop_rgba(glow, 0, 0.94, 0.84, 0.57, 0.4);
        cairo_pattern_add_color_stop_rgba(glow, 1, 0.94, 0.84, 0.57, 0);
        cairo_set_source(cr, glow);
        cairo_paint(cr);
        cairo_pattern_destroy(glow);
    }
    const double cx = w / 2.0, cy = h / 2.0 + (state == 2 ? 0.5 : 0);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_width(cr, 1.7);
    // Builds and strokes the glyph once, moved by 0.8, as a dark shadow, then again in place,
    // because the stroke consumes the path. Caps, joins and width are set before the save, so they
    // hold for both.
    cairo_save(cr);
    cairo_translate(cr, 0.8, 0.8);
    StrokeGlyph(cr, glyph, cx, cy);
    SetColour(cr, 0x000000, 0.6);
    cairo_stroke(cr);
    cairo_restore(cr);
    StrokeGlyph(cr, glyph, cx, cy);
    unsigned colour = state == 0 ? kGold : kGoldLight;
    // White stands out on the red box, where the gold used for the other buttons would not.
    if (danger && state > 0) colour = 0xffffff;
    SetColour(cr, colour);
    cairo_stroke(cr);
}

// A band of light shaped like a pill, clear at both ends and at most 16% opaque in between. For
// the 40 x 22 image it covers rows 2 to 19 with end radius 9.
void PaintBlur(cairo_t* cr, int w, int h) {
    RoundedRect(cr, 0, 2, w, h - 4, (h - 4) / 2.0);
    cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, w, 0);
    cairo_pattern_add_color_stop_rgba(p, 0, 0.94, 0.84, 0.57, 0.0);
    cairo_pattern_add_color_stop_rgba(p, 0.3, 0.94, 0.84, 0.57, 0.16);
    cairo_pattern_add_color_stop_rgba(p, 0.7, 0.94, 0.84, 0.57, 0.16);
    cairo_pattern_add_color_stop_rgba(p, 1, 0.94, 0.84, 0.57, 0.0);
    cairo_set_source(cr, p);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
}

// ---- loading animation -----------------------------------------------------------------------

constexpr int kLoadingSize = 96;
// Must agree with the 24 steps per turn in PaintLoadingFrame: frame 24 would equal frame 0, which
// is what makes the loop run on without a jump.
constexpr int kLoadingFrames = 24;
// GifWriter has no transparency, so the frames carry their own background. It is also the first
// palette entry.
constexpr unsigned kLoadingBackground = 0x111111;

// Draws one step of the spinner on an opaque ground. The picture depends on the frame number
// alone, so frames can be made in any order.
void PaintLoadingFrame(cairo_t* cr, int frame) {
    SetColour(cr, kLoadingBackground);
    cairo_paint(cr);
    const double c = kLoadingSize / 2.0;
    cairo_set_line_width(cr, 1);
    SetColour(cr, kGold, 0.25);
    cairo_arc(cr, c, c, 38, 0, 2 * M_PI);
    cairo_stroke(cr);
    // Twelve beads; the bright head turns a half bead per frame, 24 frames per turn.
    for (int i = 0; i < 12; ++i) {
        // A step is 15 degrees and beads stand two steps apart, so after two frames each bead has
        // reached the place of the next one. At frame 0 the head, i = 11, stands at 22 * 15 - 90 =
        // 240 degrees.
        const double a = (i * 2 + frame) * (2 * M_PI / 24) - M_PI / 2;
        const double age = (11 - i) / 11.0; // 0 head .. 1 tail
        const double x = c + std::cos(a) * 30, y = c + std::sin(a) * 30;
        // Falls evenly from 1 at the head to 0.15 at the tail and drives both opacity and size:
        // the radius goes from 5.5 down to about 3.4.
        const double strength = 1.0 - age * 0.85;
        cairo_arc(cr, x, y, 3 + 2.5 * strength, 0, 2 * M_PI);
        // The exact comparison works because i = 11 gives 0 / 11.0, which is exactly zero.
        SetColour(cr, age == 0 ? 0xfff2c8 : kGoldLight, strength);
        cairo_fill(cr);
    }
    TextStyle glyph;
    glyph.size = 22;
    glyph.bold = true;
    glyph.colour = kGold;
    glyph.shadow = 0;
    DrawText(cr, "雅", 0, 0, kLoadingSize, kLoadingSize, Align::Centre, glyph);
}

// Renders each frame with cairo, hands the pixels to GifWriter and saves once at the end. Frames
// must be added in playing order, since that is the order Save writes them in.
void SaveLoading() {
    // Palette: the dark background blended towards gold, then gold towards white.
    std::vector<uint32_t> palette;
    // Blends each channel on its own and rounds it, so no channel spills into its neighbour; t = 0
    // gives a and t = 1 gives b. From 0x11 to 0xc6 at t = 64 / 127 the red comes to 108.
    auto mix = [](unsigned a, unsigned b, double t) {
        unsigned out = 0;
        for (int shift = 16; shift >= 0; shift -= 8) {
            const double v = ((a >> shift) & 0xFF) * (1 - t) + ((b >> shift) & 0xFF) * t;
            out |= static_cast<unsigned>(std::lround(v)) << shift;
        }
        return out;
    };
    // The three ramps add up to exactly 256 entries, the most the palette holds; lengthening one
    // means shortening another. Half goes to background and gold because the faded edges and beads
    // need the most shades. kGold and kGoldLight each end one ramp and start the next, and Nearest
    // settles for the first of two equal entries.
    for (int i = 0; i < 128; ++i) palette.push_back(mix(kLoadingBackground, kGold, i / 127.0));
    for (int i = 0; i < 64; ++i) palette.push_back(mix(kGold, kGoldLight, i / 63.0));
    for (int i = 0; i < 64; ++i) palette.push_back(mix(kGoldLight, 0xfff2c8, i / 63.0));
    GifWriter gif(kLoadingSize, kLoadingSize, palette);
    for (int frame = 0; frame < kLoadingFrames; ++frame) {
        // RGB24 has no alpha and leaves the top byte undefined; AddFrame masks it off.
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kLoadingSize, kLoadingSize);
        cairo_t* cr = cairo_create(surface);
        PaintLoadingFrame(cr, frame);
        cairo_destroy(cr);
        // Cairo asks for a flush before the pixels are read directly, so that pending drawing has
        // reached memory.
        cairo_surface_flush(surface);
        // AddFrame expects rows without gaps, while cairo chooses the stride in bytes, so the rows
        // are copied one by one. The copy must be finished before the surface, which owns data, is
        // destroyed.
        std::vector<uint32_t> pixels(kLoadingSize * kLoadingSize);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        for (int y = 0; y < kLoadingSize; ++y)
            for (int x = 0; x < kLoadingSize; ++x)
                pixels[y * kLoadingSize + x] = reinterpret_cast<const uint32_t*>(data + y * stride)[x];
        cairo_surface_destroy(surface);
        // 8 hundredths per frame over 24 frames give one turn in 1.92 seconds.
        gif.AddFrame(pixels.data(), 8);
    }
    if (!gif.Save(gOut + "/IDR_LOADING")) {
        std::fprintf(stderr, "yalmoskin: cannot write %s/IDR_LOADING\n", gOut.c_str());
        ++gFailures;
    }
}

} // namespace

// Returns 2 for wrong usage, 1 if some file could not be written and 0 if all were. OUT_DIR must
// already exist, as it is not created here.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: yalmoskin OUT_DIR\n");
        return 2;
    }
    gOut = argv[1];

    // Frame window 0.
    Save("bg.png", 1022, 610, PaintFrame);
    SaveStates(Numbered("close"), 61, 41, [](cairo_t* cr, int w, int h, int s) { PaintCorner(cr, w, h, s, true); });
    SaveStates(Numbered("min"), 27, 40, [](cairo_t* cr, int w, int h, int s) { PaintCorner(cr, w, h, s, false); });
    // Two names, so PaintPill runs for states 0 and 1 here and there is no pressed image.
    SaveStates({"clear1.png", "clear2.png"}, 59, 17,
               [](cairo_t* cr, int w, int h, int s) { PaintPill(cr, w, h, s, "清理缓存"); });
    const struct {
        const char* stem;
        const char* text;
    } links[] = {
        {"web", "官方网站"}, {"charge", "账号充值"}, {"bbs", "游戏论坛"}, {"faq", "帮助中心"}, {"intro", "游戏介绍"}};
    // The lambda refers to the loop's link; that is sound because SaveStates has drawn all three
    // images before the loop moves on.
    for (const auto& link : links)
        SaveStates(Numbered(link.stem), 70, 16,
                   [&](cairo_t* cr, int w, int h, int s) { PaintHeaderLink(cr, w, h, s, link.text); });

    // Boss-key dialog.
    Save("setboss_bg.png", 349, 164, PaintBossDialog);
    SaveStates({"set_ok1.png", "set_ok2.png"}, 70, 21,
               [](cairo_t* cr, int w, int h, int s) { PaintGoldButton(cr, 0, 0, w, h, s, "确 定", 12); });
    // PaintRoundClose already takes size and state in the order SaveStates passes them, so it
    // needs no lambda.
    SaveStates({"set_close1.png", "set_close2.png"}, 19, 19, PaintRoundClose);

    // Server selection.
    Save("servers_bg.png", 260, 130, PaintServerDialog);
    SaveStates({"servers_ok1.png", "servers_ok2.png"}, 70, 21,
               [](cairo_t* cr, int w, int h, int s) { PaintGoldButton(cr, 0, 0, w, h, s, "切 换", 12); });
    SaveStates({"servers_logoff1.png", "servers_logoff2.png"}, 70, 21,
               [](cairo_t* cr, int w, int h, int s) { PaintPill(cr, w, h, s, "注销账号"); });

    // Plug-in prompt and notice, copy progress window.
    Save("plugin1_bg.png", 356, 238,
         [](cairo_t* cr, int w, int h) { PaintDialog(cr, w, h, 33, "安装游戏插件", true); });
    Save("plugin2_bg.png", 356, 238, [](cairo_t* cr, int w, int h) { PaintDialog(cr, w, h, 33, "安装完成", true); });
    SaveStates(Numbered("plugin1_ok"), 356, 205,
               [](cairo_t* cr, int w, int h, int s) { PaintPluginBody(cr, w, h, s, false); });
    // One image serves this button in all its states, so it is drawn in the normal state, without
    // the hover glow.
    Save("plugin2_close.png", 356, 205, [](cairo_t* cr, int w, int h) { PaintPluginBody(cr, w, h, 0, true); });
    SaveStates({"plugin_close1.png", "plugin_close2.png"}, 23, 23, PaintRoundClose);
    Save("copybg.png", 325, 149, PaintCopyWindow);
    Save("copypg1.png", 288, 14, [](cairo_t* cr, int w, int h) { PaintProgress(cr, w, h, true); });
    Save("copypg2.png", 288, 14, [](cairo_t* cr, int w, int h) { PaintProgress(cr, w, h, false); });

    // Main window title bar.
    Save("bg_top_l.png", 360, kBarHeight, [](cairo_t* cr, int w, int h) { PaintBarPiece(cr, w, h, 0); });
    Save("bg_top_m.png", 16, kBarHeight, [](cairo_t* cr, int w, int h) { PaintBarPiece(cr, w, h, 1); });
    Save("bg_top_r.png", 240, kBarHeight, [](cairo_t* cr, int w, int h) { PaintBarPiece(cr, w, h, 2); });
    Save("logo.png", 150, 40, PaintLogo);
    // danger is set just for the close button, which turns red under the pointer while the others
    // get a faint gold box.
    const struct {
        const char* stem;
        Glyph glyph;
        bool danger;
    } system[] = {{"tray", Glyph::Tray, false},
                  {"mini", Glyph::Minimise, false},
                  {"max", Glyph::Maximise, false},
                  {"restore", Glyph::Restore, false},
                  {"gameclose", Glyph::Close, true}};
    // "%02d" pads these numbers, tray01.png instead of tray1.png, unlike the frame window's
    // buttons.
    for (const auto& button : system)
        SaveStates(Numbered(button.stem, 3, "%02d"), 22, 22, [&](cairo_t* cr, int w, int h, int s) {
            PaintGlyphButton(cr, w, h, s, button.glyph, button.danger, true);
        });
    // Names are written out in full because their letter case varies, as in BUTTON_BOSS_UP.png,
    // and no stem and number scheme yields them.
    const struct {
        const char* up;
        const char* hover;
        Glyph glyph;
    } items[] = {{"button_refresh_up.png", "button_refresh_hover.png", Glyph::Refresh},
                 {"button_web_up.png", "button_web_hover.png", Glyph::Globe},
                 {"button_bbs_up.png", "button_bbs_hover.png", Glyph::Forum},
                 {"BUTTON_BOSS_UP.png", "BUTTON_BOSS_hover.png", Glyph::Boss},
                 {"button_server_up.png", "button_server_hover.png", Glyph::Servers},
                 {"button_user_up.png", "button_user_hover.png", Glyph::User}};
    for (const auto& item : items)
        SaveStates({item.up, item.hover}, 22, 22,
                   [&](cairo_t* cr, int w, int h, int s) { PaintGlyphButton(cr, w, h, s, item.glyph, false, false); });
    Save("blur.png", 40, 22, PaintBlur);

    // Program icon and loading animation.
    Save("ICON101.png", 128, 128, [](cairo_t* cr, int w, int h) { DrawEmblem(cr, w / 2.0, h / 2.0, w / 2.0 - 8); });
    SaveLoading();
    // Reached even when files failed, so the images that could be written are all there when 1 is
    // returned.
    return gFailures == 0 ? 0 : 1;
}
