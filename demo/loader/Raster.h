// The demo's software renderer: a colour buffer with a depth buffer, z-buffered Gouraud-shaded
// triangles clipped at the near plane, sky, and bitmap text.
#pragma once

#include "DemoMath.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace DemoGame {

// A vertex in camera space (x right, y up, z forward) with its colour (0-1 per channel).
struct Vertex {
    Vec3 mPosition;
    Vec3 mColour;
};

class Raster {
public:
    void Resize(int width, int height);
    int Width() const { return mWidth; }
    int Height() const { return mHeight; }
    // Pixels 0xFFRRGGBB, rows of Width() pixels.
    const std::uint32_t* Pixels() const { return mColour.data(); }

    // Fills each row with the colour for its height (0 top, 1 bottom); clears the depth buffer.
    void Sky(Vec3 (*colourAt)(float fromTop));
    // A triangle in camera space, clipped at the near plane, projected with the focal length.
    void Triangle(const Vertex& a, const Vertex& b, const Vertex& c);
    void SetFocal(float focal) { mFocal = focal; }
    // Darkens a rectangle (for the text panel).
    void Shade(int x, int y, int width, int height, float keep);
    // Text at (x, y) with each font pixel scale x scale screen pixels; returns the width drawn.
    int Text(int x, int y, std::string_view utf8, std::uint32_t colour, int scale);

private:
    struct Screen {
        float x, y, w; // w = 1 / depth
        Vec3 c;
    };
    void Fill(const Screen& a, const Screen& b, const Screen& c);
    Screen Project(const Vertex& v) const;

    int mWidth = 0;
    int mHeight = 0;
    float mFocal = 1;
    std::vector<std::uint32_t> mColour;
    std::vector<float> mDepth;
};

} // namespace DemoGame
