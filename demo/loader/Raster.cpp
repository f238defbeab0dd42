/*
 * Draws shaded triangles in memory, using a colour buffer and a depth buffer of equal size. Resize
 * and SetFocal prepare it, and Sky starts a frame by painting over the old picture and clearing
 * the depths, so it has to come before the triangles. Triangle clips in camera space, projects
 * what remains and hands it to Fill, which tests and writes each pixel. Shade and Text ignore
 * depth and work on the finished colours, so they belong last.
 */
#include "Raster.h"

#include "DemoFont.h"

#include <algorithm>
#include <cmath>

namespace DemoGame {

namespace {

// Must stay above 0, because Project divides by the depth of what the clipping lets through.
constexpr float kNear = 0.2f;

std::uint32_t Pack(Vec3 c) {
    // Lit colours may exceed 1 and are cut off here; adding 0.5 rounds, so 0.5 becomes 128.
    auto channel = [](float v) { return static_cast<std::uint32_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
    return 0xFF000000u | channel(c.x) << 16 | channel(c.y) << 8 | channel(c.z);
}

// Blending takes place in camera space, before the division by depth, where points along an edge
// are still evenly spaced.
Vertex Lerp(const Vertex& a, const Vertex& b, float t) {
    return {a.mPosition + (b.mPosition - a.mPosition) * t, a.mColour + (b.mColour - a.mColour) * t};
}

} // namespace

void Raster::Resize(int width, int height) {
    // At least one pixel each way, so the buffers are never empty and Sky does not divide by zero.
    mWidth = std::max(width, 1);
    mHeight = std::max(height, 1);
    // May reallocate, so a pointer taken earlier from Pixels must be fetched again.
    mColour.assign(static_cast<std::size_t>(mWidth) * mHeight, 0xFF000000u);
    // Depths are stored as 1 / z, so 0 means infinitely far and everything drawn is nearer.
    mDepth.assign(mColour.size(), 0.0f);
}

void Raster::Sky(Vec3 (*colourAt)(float fromTop)) {
    for (int y = 0; y < mHeight; ++y) {
        const std::uint32_t colour = Pack(colourAt(static_cast<float>(y) / mHeight));
        std::fill_n(mColour.begin() + static_cast<std::ptrdiff_t>(y) * mWidth, mWidth, colour);
    }
    std::fill(mDepth.begin(), mDepth.end(), 0.0f);
}

Raster::Screen Raster::Project(const Vertex& v) const {
    // Unlike z itself, 1 / z is linear across the screen, which lets Fill step it by plain
    // addition.
    const float w = 1.0f / v.mPosition.z;
    // Screen rows grow downwards, hence the minus for y: with 720 rows and a focal length of 514,
    // a point 1 up at depth 10 lands near row 308.6.
    return {mWidth * 0.5f + v.mPosition.x * mFocal * w, mHeight * 0.5f - v.mPosition.y * mFocal * w, w, v.mColour};
}

void Raster::Triangle(const Vertex& a, const Vertex& b, const Vertex& c) {
    // Clip the polygon against z = near (Sutherland-Hodgman): 0, 3 or 4 corners remain.
    const Vertex in[3] = {a, b, c};
    Vertex out[4];
    int count = 0;
    for (int i = 0; i < 3; ++i) {
        const Vertex& p = in[i];
        const Vertex& q = in[(i + 1) % 3];
        const bool pIn = p.mPosition.z >= kNear, qIn = q.mPosition.z >= kNear;
        if (pIn) out[count++] = p;
        // The edge crosses the plane, so the two depths differ and the divisor is not 0. From
        // depth 1.0 to -0.6 the crossing is at t = -0.8 / -1.6 = 0.5. One corner behind the plane
        // leaves two corners and two crossings, the four that out can hold.
        if (pIn != qIn) out[count++] = Lerp(p, q, (kNear - p.mPosition.z) / (q.mPosition.z - p.mPosition.z));
    }
    if (count < 3) return;
    const Screen s0 = Project(out[0]);
    // A fan around the first corner: four corners give the triangles 0 1 2 and 0 2 3.
    for (int i = 1; i + 1 < count; ++i) Fill(s0, Project(out[i]), Project(out[i + 1]));
}

void Raster::Fill(const Screen& a, const Screen& b, const Screen& c) {
    // Twice the signed area. Dividing by it makes the weights positive inside for either winding,
    // so triangles are drawn from both sides; slivers near 0 are dropped before that division.
    const float area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    if (std::fabs(area) < 1e-6f) return;
    const int y0 = std::max(0, static_cast<int>(std::floor(std::min({a.y, b.y, c.y}))));
    const int y1 = std::min(mHeight - 1, static_cast<int>(std::ceil(std::max({a.y, b.y, c.y}))));
    if (y0 > y1) return;
    const float inverse = 1.0f / area;
    // The weights of a and b are linear in the pixel position: weight = k + dx * x + dy * y.
    const float dx0 = (b.y - c.y) * inverse, dy0 = (c.x - b.x) * inverse;
    const float k0 = (b.x * c.y - b.y * c.x) * inverse;
    const float dx1 = (c.y - a.y) * inverse, dy1 = (a.x - c.x) * inverse;
    const float k1 = (c.x * a.y - c.y * a.x) * inverse;
    // Depth and colour (scaled to 0-255) follow the weights, so they are linear too; each row
    // walks its covered span only, one addition per value and pixel.
    struct Linear {
        float k, dx, dy;
    };
    auto along = [&](float va, float vb, float vc) {
        // The third weight is 1 minus the other two, so c's value is the base and only the
        // differences to it are weighted.
        return Linear{vc + (va - vc) * k0 + (vb - vc) * k1, (va - vc) * dx0 + (vb - vc) * dx1,
                      (va - vc) * dy0 + (vb - vc) * dy1};
    };
    const Linear depth = along(a.w, b.w, c.w);
    const Linear red = along(a.c.x * 255.0f, b.c.x * 255.0f, c.c.x * 255.0f);
    const Linear green = along(a.c.y * 255.0f, b.c.y * 255.0f, c.c.y * 255.0f);
    const Linear blue = along(a.c.z * 255.0f, b.c.z * 255.0f, c.c.z * 255.0f);
    auto channel = [](float v) { return static_cast<std::uint32_t>(std::clamp(static_cast<int>(v + 0.5f), 0, 255)); };
    for (int y = y0; y <= y1; ++y) {
        const float py = y + 0.5f;
        // Where each weight (of a, b and c) is at least 0 on this row.
        float lo = 0.0f, hi = static_cast<float>(mWidth);
        const float rows[3][2] = {
            {k0 + dy0 * py, dx0}, {k1 + dy1 * py, dx1}, {1.0f - (k0 + k1) - (dy0 + dy1) * py, -(dx0 + dx1)}};
        for (const auto& edge : rows) {
            // A weight rising with x bounds the span on the left, a falling one on the right. One
            // that is constant and negative empties the row.
            if (edge[1] > 0.0f) {
                lo = std::max(lo, -edge[0] / edge[1]);
            } else if (edge[1] < 0.0f) {
                hi = std::min(hi, -edge[0] / edge[1]);
            } else if (edge[0] < 0.0f) {
                hi = -1.0f;
            }
        }
        // Pixels count by their centres: a span from 3.2 to 7.5 covers pixels 3 to 7, with centres
        // 3.5 to 7.5.
        const int xs = std::max(0, static_cast<int>(std::ceil(lo - 0.5f)));
        const int xe = std::min(mWidth - 1, static_cast<int>(std::floor(hi - 0.5f)));
        if (xs > xe) continue;
        const float px = xs + 0.5f;
        float w = depth.k + depth.dx * px + depth.dy * py;
        float r = red.k + red.dx * px + red.dy * py;
        float g = green.k + green.dx * px + green.dy * py;
        float bl = blue.k + blue.dx * px + blue.dy * py;
        std::uint32_t* colourRow = mColour.data() + static_cast<std::size_t>(y) * mWidth;
        float* depthRow = mDepth.data() + static_cast<std::size_t>(y) * mWidth;
        for (int x = xs; x <= xe; ++x) {
            // Larger means nearer. At equal depth the pixel drawn first stays.
            if (w > depthRow[x]) {
                depthRow[x] = w;
                colourRow[x] = 0xFF000000u | channel(r) << 16 | channel(g) << 8 | channel(bl);
            }
            w += depth.dx;
            r += red.dx;
            g += green.dx;
            bl += blue.dx;
        }
    }
}

void Raster::Shade(int x, int y, int width, int height, float keep) {
    // Fixed point with 256 as one: 0.45 becomes 115, and a channel of 200 becomes 200 * 115 >> 8 =
    // 89. keep has to lie between 0 and 1, as a larger factor could spill a channel into its
    // neighbour.
    const int k = static_cast<int>(keep * 256);
    for (int row = std::max(0, y); row < std::min(mHeight, y + height); ++row)
        for (int col = std::max(0, x); col < std::min(mWidth, x + width); ++col) {
            std::uint32_t& p = mColour[static_cast<std::size_t>(row) * mWidth + col];
            const std::uint32_t r = ((p >> 16 & 0xFF) * k) >> 8, g = ((p >> 8 & 0xFF) * k) >> 8,
                                b = ((p & 0xFF) * k) >> 8;
            p = 0xFF000000u | r << 16 | g << 8 | b;
        }
}

int Raster::Text(int x, int y, std::string_view utf8, std::uint32_t colour, int scale) {
    int cursor = x;
    for (std::size_t i = 0; i < utf8.size();) {
        // NextChar has to advance i, as the loop has no step of its own.
        const char32_t c = NextChar(utf8, i);
        const std::uint8_t* rows = Glyph(c);
        for (int gy = 0; gy < 7; ++gy)
            for (int gx = 0; gx < 5; ++gx) {
                // Bit 0x10 is the leftmost of the five columns.
                if (!(rows[gy] & (0x10 >> gx))) continue;
                for (int sy = 0; sy < scale; ++sy)
                    for (int sx = 0; sx < scale; ++sx) {
                        const int px = cursor + gx * scale + sx, py = y + gy * scale + sy;
                        if (px >= 0 && py >= 0 && px < mWidth && py < mHeight)
                            mColour[static_cast<std::size_t>(py) * mWidth + px] = colour;
                    }
            }
        // Five columns and one blank. The returned width includes that last gap and parts outside
        // the frame: two characters at scale 2 return 24.
        cursor += 6 * scale;
    }
    return cursor - x;
}

} // namespace DemoGame
