// Skin images and colours: images come from the executable's embedded resources (names matched
// without regard to ASCII case); script colours arrive as 0xRRGGBB.
#pragma once

#include "Common/ByteBuffer.h"
#include "Common/String.h"
#include "Platform/Gui/Image.h"

#include <memory>

namespace Yalmo {

// The image in the resource called name, or null when there is no such resource or it is not an
// image; a resource "NAME@2x.png" beside "NAME.png" becomes its double-density form (HiDPI
// screens). The decoded image owns its pixels, so the resource bytes are released at once.
std::unique_ptr<Image> LoadSkinImage(StringPtr name);

// Whether a resource called name exists (and is not empty).
bool HasSkinResource(StringPtr name);

// The bytes of the resource called name; false when it is missing or empty.
bool LoadSkinBytes(StringPtr name, ByteBuffer& bytes);

// A script colour (0xRRGGBB, higher bits ignored) as the opaque drawing colour (0xFFRRGGBB).
inline _dword SkinColor(_dword rgb) {
    return 0xFF000000u | (rgb & 0xFFFFFFu);
}

// The family of labels and texts whose font was left empty.
inline constexpr char16_t _DEFAULT_SKIN_FONT[] = u"黑体";

} // namespace Yalmo
