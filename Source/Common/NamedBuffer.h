#pragma once

// Bytes together with the name they were loaded under (a file path or a resource name).

#include "Common/ByteBuffer.h"
#include "Common/String.h"

namespace Yalmo {

class NamedBuffer : public ByteBuffer {
public:
    NamedBuffer() = default;
    explicit NamedBuffer(StringPtr name) : mName(name) {}

    StringPtr Name() const { return mName; }
    void SetName(StringPtr name) { mName = name; }

protected:
    String mName;
};

} // namespace Yalmo
