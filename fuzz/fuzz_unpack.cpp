// Packed data: one-shot and incremental unpacking of both codecs.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "Common/Compression.h"

using namespace Yalmo;

namespace {

// A cursor over the input; mOffset never passes mSize, because ReadPiece advances it by no more
// than what is left.
struct Input {
    const uint8_t* mData;
    size_t mSize;
    size_t mOffset;
    size_t mStep;
};

// length comes in as the room in the buffer and goes out as the bytes delivered. Twenty bytes in
// steps of 7 arrive as 7, 7, 6 and then 0, still with true, so a zero length marks the end.
bool ReadPiece(void* user, void* buffer, size_t* length) {
    auto* input = static_cast<Input*>(user);
    const size_t count = std::min({*length, input->mSize - input->mOffset, input->mStep});
    std::copy_n(input->mData + input->mOffset, count, static_cast<uint8_t*>(buffer));
    input->mOffset += count;
    *length = count;
    return true;
}

bool CountBytes(void* user, const void*, size_t* length) {
    *static_cast<size_t*>(user) += *length;
    // Stop streams that would produce more than any real resource.
    return *static_cast<size_t*>(user) <= (64u << 20);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Compression::SetUnpackLimit(16u << 20);
    ByteBuffer buffer;
    if (size != 0 && !buffer.Attach(data, size, true)) return 0;
    Compression::Unpack(buffer);
    // The large step delivers short inputs whole, while 7 splits them at awkward places.
    for (size_t step : {size_t(1) << 16, size_t(7)}) {
        Input input{data, size, 0, step};
        size_t produced = 0;
        Compression::UnpackStream(ReadPiece, &input, CountBytes, &produced);
    }
    return 0;
}
