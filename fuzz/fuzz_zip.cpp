// Zip images: the local-header walk, bounds, inflation and CRC checks.
#include <cstddef>
#include <cstdint>

#include "Storage/ZipArchive.h"

using namespace Yalmo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    for (const char16_t* extension : {u"", u"png"}) {
        ZipArchive archive(std::make_shared<StorageContext>(), u"ui", extension);
        archive.Load(data, static_cast<_dword>(size));
        archive.Enumerate(nullptr, nullptr, nullptr);
    }
    return 0;
}
