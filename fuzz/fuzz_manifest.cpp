// Resource manifests in both forms; what loads is written in both forms and read again.
#include <cstddef>
#include <cstdint>

#include "Storage/ResourceManifest.h"

using namespace Yalmo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteBuffer input;
    if (size != 0 && !input.Attach(data, size, false)) return 0;
    ResourceManifest manifest;
    manifest.Load(input);
    ResourceManifest copy;
    copy.LoadBinary(manifest.BinaryImage());
    copy.Load(manifest.TextImage());
    // Binary only, whatever the first bytes say.
    manifest.LoadBinary(input);
    return 0;
}
