// The keyed XOR that pack archives apply to resource bytes when a pack password is set. Any
// byte range can be transformed on its own; applying it twice restores the bytes.
#pragma once

#include "Common/String.h"
#include "Common/Types.h"

namespace Yalmo {

struct PackKey {
    _dword mWords[4] = {0, 0, 0, 0};
};

// The four key words of a password (message digest of the 16-byte key block).
PackKey MakePackKey(StringPtr password);

// Transforms data, which holds the resource bytes [offset, offset + length).
void ApplyPackTransform(const PackKey& key, _byte* data, _dword length, _dword offset);

} // namespace Yalmo
