// Drawing helpers shared by the skin's pieces: colours, rounded shapes, gold gradients, text in
// the skin's two faces, and the game's emblem. All sizes are in pixels of the target image.
#pragma once

#include <cairo.h>

namespace YalmoSkin {

// The skin's palette: dark ink panels, bronze and gold trims, a jade accent, cream text.
constexpr unsigned kInkDeep = 0x0d1118;
constexpr unsigned kInk = 0x151b26;
constexpr unsigned kInkLight = 0x222b3b;
constexpr unsigned kBronze = 0x806142;
constexpr unsigned kGold = 0xc6aa66;
constexpr unsigned kGoldLight = 0xf0d592;
constexpr unsigned kGoldDark = 0x8a6a3a;
constexpr unsigned kJade = 0x3f8f7a;
constexpr unsigned kCream = 0xf1e3c0;
constexpr unsigned kCreamDim = 0x9c927c;
constexpr unsigned kRed = 0xb23a30;

enum class Align { Left, Centre, Right };

void SetColour(cairo_t* cr, unsigned rgb, double alpha = 1.0);
void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double r);
// A vertical gradient from top to bottom colour over [y, y + h].
void FillVertical(cairo_t* cr, double y, double h, unsigned top, unsigned bottom, double alpha = 1.0);
// Gold metal: light at the top, dark at the bottom, over [y, y + h].
void SetGold(cairo_t* cr, double y, double h, double bright = 1.0);
// A horizontal gold line that fades out at both ends.
void GoldRule(cairo_t* cr, double x, double y, double w, double alpha = 1.0);

struct TextStyle {
    double size = 12;
    bool bold = false;
    bool serif = false;
    unsigned colour = kCream;
    double alpha = 1.0;
    double shadow = 0.7; // alpha of the dark drop shadow; 0 for none
    double spacing = 0;  // extra letter spacing in pixels
};

// Draws text in the box, vertically centred, aligned horizontally; returns the text's width.
double DrawText(cairo_t* cr, const char* text, double x, double y, double w, double h, Align align,
                const TextStyle& style);
// Draws text one character under the other, centred on column cx from top y; returns the bottom.
double DrawVerticalText(cairo_t* cr, const char* text, double cx, double y, double step, const TextStyle& style);

// The game's round seal: gold ring, jade and ink disc, the character of the game's name.
void DrawEmblem(cairo_t* cr, double cx, double cy, double r);

} // namespace YalmoSkin
