// Window regions read from Win32 RGNDATA blocks (a 32-byte header and a list of rectangles).
#pragma once

#include "Platform/Gui/Messages.h"

#include <cairo.h>

#include <cstddef>
#include <memory>

namespace Yalmo {

class Region {
public:
    // Parses a block: header size 32, type 1 (rectangles), the rectangle count and the
    // rectangles themselves must lie inside the given size; empty or inverted rectangles are
    // skipped. Null for a malformed block.
    static std::unique_ptr<Region> FromRegionData(const void* data, std::size_t size);
    static std::unique_ptr<Region> FromRect(const Rect& rect);
    ~Region();
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;

    bool Contains(Point point) const;
    Rect Bounds() const;
    const cairo_region_t* Native() const { return mRegion; }

private:
    explicit Region(cairo_region_t* region) : mRegion(region) {}
    cairo_region_t* mRegion;
};

} // namespace Yalmo
