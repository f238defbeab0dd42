// ByteBuffer, a block of bytes with a read cursor. Whole files and resources are
// handed around in it. Fields in order: owned, size, data, cursor.
#pragma once

#include "Common/Types.h"

namespace Yalmo {

class ByteBuffer {
public:
    // Cleared state: owned = 1, size = 0, data = cursor = null.
    ByteBuffer() = default;
    // Deep copy (the copy owns its bytes, cursor at the same offset).
    ByteBuffer(const ByteBuffer& other);
    ByteBuffer& operator=(const ByteBuffer& other);
    // Takes the block over; other is left cleared.
    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    ~ByteBuffer();

    // Frees an owned block; back to the cleared state.
    void Clear();
    // Clear, then a new owned block of size bytes (contents unspecified), cursor at its start.
    // Size 0 leaves the buffer cleared and succeeds. False (buffer cleared) when the allocation
    // fails or size > 0x7FFFFFFE.
    bool Allocate(std::size_t size);
    // Clear; copy true: an owned copy of the bytes; copy false: a reference to the caller's bytes
    // (not freed). Cursor at the start. data may point into this buffer's own block (it is copied
    // first; a reference into a block about to be freed is turned into an owned copy). On failure
    // the buffer is left unchanged and false is returned.
    bool Attach(const void* data, std::size_t size, bool copy = true);
    // Nothing when the size is unchanged; otherwise a new owned block with the first
    // min(old, new) bytes, cursor offset kept but clamped. False (unchanged) on failure.
    bool Resize(std::size_t size);
    // Nothing when count is 0; otherwise a new owned block of size + count bytes: old bytes, then
    // the new ones; cursor offset kept. data may point into this buffer. False (unchanged) on
    // failure or when the new size would exceed 0x7FFFFFFE.
    bool Append(const void* data, std::size_t count);

    bool IsOwned() const { return mOwned != 0; }
    _dword Size() const { return mSize; }
    bool IsEmpty() const { return mSize == 0; }
    _byte* Data() { return mData; }
    const _byte* Data() const { return mData; }

    // The read cursor, always between Data() and Data() + Size().
    _byte* Cursor() { return mCursor; }
    const _byte* Cursor() const { return mCursor; }
    _dword Offset() const { return mData != nullptr ? static_cast<_dword>(mCursor - mData) : 0; }
    _dword Remaining() const { return mSize - Offset(); }
    // Moves the cursor to offset, clamped to the end.
    void Seek(std::size_t offset);
    // Moves the cursor by count bytes, clamped to the end. Returns the number of bytes skipped.
    _dword Skip(std::size_t count);
    // Copies count bytes from the cursor and advances; false (nothing read) when fewer remain.
    bool Read(void* out, std::size_t count);

    // Gives up ownership: returns the owned block (the caller frees it with Free) and clears the
    // buffer. A non-owned or empty buffer returns null and is cleared.
    _byte* Detach();

private:
    _dword mOwned = 1;
    _dword mSize = 0;
    _byte* mData = nullptr;
    _byte* mCursor = nullptr;
};

} // namespace Yalmo
