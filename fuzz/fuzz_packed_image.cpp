// Packed archive images as memory archives load them (packed or plain record sequences).
#include <cstddef>
#include <cstdint>

#include "Common/Compression.h"
#include "Storage/MemArchive.h"

using namespace Yalmo;

namespace {

// Runs inside Enumerate, so the archive is read while it is being listed.
void ReadBack(StringPtr name, void* user1, void*) {
    auto* archive = static_cast<MemArchive*>(user1);
    IDataStream* stream = archive->OpenStream(name);
    if (stream == nullptr) return;
    ByteBuffer bytes;
    stream->ReadAll(bytes, false);
    stream->Release();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Set before Load, so the 16 MiB limit is in place when the image is read.
    Compression::SetUnpackLimit(16u << 20);
    // Larger sizes would be cut short by the cast to _dword below.
    if (size > 0xFFFFFFFFu) return 0;
    MemArchive archive(std::make_shared<StorageContext>(), u"", u"tex");
    archive.Load(data, static_cast<_dword>(size));
    archive.Enumerate(ReadBack, &archive, nullptr);
    return 0;
}
