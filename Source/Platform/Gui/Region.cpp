/*
 * Turns rectangle lists in the RGNDATA layout, or a single rectangle, into cairo regions that
 * answer hit tests and bounds queries. Each Region owns one cairo region and destroys it with
 * itself.
 */
#include "Platform/Gui/Region.h"

#include <cstdint>
#include <cstring>

namespace Yalmo {

namespace {

constexpr std::uint32_t _RGNDATA_HEADER_SIZE = 32;
constexpr std::uint32_t _RDH_RECTANGLES = 1;
// Far more than any skin uses; keeps a corrupt count from building a huge region.
constexpr std::uint32_t _MAX_REGION_RECTS = 1u << 20;

// Reads four little-endian bytes whatever the alignment or the host's byte order. The copy keeps
// the bit pattern, so FF FF FF FF becomes -1.
std::int32_t ReadInt(const unsigned char* bytes) {
    std::uint32_t value = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
                          (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
    std::int32_t result;
    std::memcpy(&result, &value, 4);
    return result;
}

} // namespace

std::unique_ptr<Region> Region::FromRegionData(const void* data, std::size_t size) {
    if (data == nullptr || size < _RGNDATA_HEADER_SIZE) return nullptr;
    const auto* bytes = static_cast<const unsigned char*>(data);
    const auto headerSize = static_cast<std::uint32_t>(ReadInt(bytes));
    const auto type = static_cast<std::uint32_t>(ReadInt(bytes + 4));
    const auto count = static_cast<std::uint32_t>(ReadInt(bytes + 8));
    if (headerSize != _RGNDATA_HEADER_SIZE || type != _RDH_RECTANGLES || count > _MAX_REGION_RECTS) return nullptr;
    // Each rectangle takes 16 bytes: a block of 64 bytes has room for (64 - 32) / 16 = 2, so a
    // count of 3 is refused. Extra bytes are ignored, and a count of 0 gives an empty region, not
    // null.
    if ((size - _RGNDATA_HEADER_SIZE) / 16 < count) return nullptr;
    cairo_region_t* region = cairo_region_create();
    for (std::uint32_t i = 0; i < count; ++i) {
        const unsigned char* r = bytes + _RGNDATA_HEADER_SIZE + static_cast<std::size_t>(i) * 16;
        // Widened to 64 bits so that right - left cannot overflow, as it could with a far negative
        // left and a large right.
        const std::int64_t left = ReadInt(r), top = ReadInt(r + 4), right = ReadInt(r + 8), bottom = ReadInt(r + 12);
        if (right <= left || bottom <= top || right - left > INT32_MAX || bottom - top > INT32_MAX) continue;
        const cairo_rectangle_int_t rect = {static_cast<int>(left), static_cast<int>(top),
                                            static_cast<int>(right - left), static_cast<int>(bottom - top)};
        cairo_region_union_rectangle(region, &rect);
    }
    // A cairo region remembers a failed allocation, so one check after the loop covers every
    // union.
    if (cairo_region_status(region) != CAIRO_STATUS_SUCCESS) {
        cairo_region_destroy(region);
        return nullptr;
    }
    // The new Region takes ownership of the cairo region.
    return std::unique_ptr<Region>(new Region(region));
}

std::unique_ptr<Region> Region::FromRect(const Rect& rect) {
    const cairo_rectangle_int_t r = {rect.mLeft, rect.mTop, rect.Width(), rect.Height()};
    return std::unique_ptr<Region>(new Region(cairo_region_create_rectangle(&r)));
}

Region::~Region() {
    cairo_region_destroy(mRegion);
}

bool Region::Contains(Point point) const {
    return cairo_region_contains_point(mRegion, point.mX, point.mY);
}

Rect Region::Bounds() const {
    cairo_rectangle_int_t r;
    cairo_region_get_extents(mRegion, &r);
    return Rect::FromSize(r.x, r.y, r.width, r.height);
}

} // namespace Yalmo
