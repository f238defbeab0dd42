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
    std::unique_ptr<Image> image = Image::Decode(bytes.Data(), bytes.Size());
    if (image && LoadSkinBytes(Image::DoubleDensityName(name), bytes)) {
        // One of the wrong size is left out: the plain image is scaled instead.
        image->SetDoubleDensity(Image::Decode(bytes.Data(), bytes.Size()));
    }
    return image;
}

} // namespace Yalmo
