#include "windows/SkinImage.h"

#include "Platform/ResourceArchive.h"

namespace Yalmo {

bool LoadSkinBytes(StringPtr name, ByteBuffer& bytes) {
    return !name.IsEmpty() && LoadEmbeddedResource(nullptr, name, bytes);
}

bool HasSkinResource(StringPtr name) {
    ByteBuffer bytes;
    return LoadSkinBytes(name, bytes);
}

std::unique_ptr<Image> LoadSkinImage(StringPtr name) {
    ByteBuffer bytes;
    if (!LoadSkinBytes(name, bytes)) return nullptr;
    return Image::Decode(bytes.Data(), bytes.Size());
}

} // namespace Yalmo
