/*
 * Manages one block of bytes, either owned or borrowed from the caller, with a cursor kept as a
 * pointer into it. Resize, Append and a copying Attach fill a new block before letting go of the
 * old one, so a failed allocation changes nothing and source bytes may lie in the old block.
 * Allocate clears first instead. Sizes are checked against kMaxAllocSize before they are narrowed
 * to _dword.
 */
#include "Common/ByteBuffer.h"

#include <cstring>
#include <utility>

#include "Common/Memory.h"

namespace Yalmo {

namespace {
// Compares addresses as integers, because ordering pointers into unrelated blocks is not defined
// by the language. The end is exclusive.
bool Inside(const void* p, const _byte* data, _dword size) {
    if (p == nullptr || data == nullptr) return false;
    auto x = reinterpret_cast<std::uintptr_t>(p);
    auto d = reinterpret_cast<std::uintptr_t>(data);
    return x >= d && x < d + size;
}
} // namespace

ByteBuffer::ByteBuffer(const ByteBuffer& other) {
    // Attach puts the cursor at the start, so the source's offset is applied afterwards. If the
    // allocation fails, the copy stays cleared.
    if (other.mSize != 0 && Attach(other.mData, other.mSize, true)) mCursor = mData + other.Offset();
}

ByteBuffer& ByteBuffer::operator=(const ByteBuffer& other) {
    if (this != &other) {
        // The copy is finished before the old block is released, so other may borrow bytes from
        // this buffer.
        ByteBuffer copy(other);
        *this = std::move(copy);
    }
    return *this;
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : mOwned(other.mOwned), mSize(other.mSize), mData(other.mData), mCursor(other.mCursor) {
    // Without this reset both destructors would free the same block.
    other.mOwned = 1;
    other.mSize = 0;
    other.mData = other.mCursor = nullptr;
}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
        Clear();
        mOwned = other.mOwned;
        mSize = other.mSize;
        mData = other.mData;
        mCursor = other.mCursor;
        other.mOwned = 1;
        other.mSize = 0;
        other.mData = other.mCursor = nullptr;
    }
    return *this;
}

ByteBuffer::~ByteBuffer() {
    Clear();
}

void ByteBuffer::Clear() {
    if (mOwned != 0) Free(mData);
    mOwned = 1;
    mSize = 0;
    mData = mCursor = nullptr;
}

bool ByteBuffer::Allocate(std::size_t size) {
    Clear();
    if (size == 0) return true;
    if (size > kMaxAllocSize) return false;
    auto* block = static_cast<_byte*>(Alloc(size));
    if (block == nullptr) return false;
    mData = mCursor = block;
    mSize = static_cast<_dword>(size);
    return true;
}

bool ByteBuffer::Attach(const void* data, std::size_t size, bool copy) {
    if (size > kMaxAllocSize) return false;
    if (data == nullptr || size == 0) {
        Clear();
        return true;
    }
    // A reference into our own owned block would dangle after Clear: copy it instead.
    if (!copy && mOwned != 0 && Inside(data, mData, mSize)) copy = true;
    if (!copy) {
        Clear();
        mOwned = 0;
        mData = mCursor = static_cast<_byte*>(const_cast<void*>(data));
        mSize = static_cast<_dword>(size);
        return true;
    }
    auto* block = static_cast<_byte*>(Alloc(size));
    if (block == nullptr) return false;
    std::memcpy(block, data, size); // data may be inside the old block: copied before Clear
    Clear();
    mData = mCursor = block;
    mSize = static_cast<_dword>(size);
    return true;
}

bool ByteBuffer::Resize(std::size_t size) {
    if (size == mSize) return true;
    if (size > kMaxAllocSize) return false;
    // Taken as a number before the block is replaced, since the old cursor pointer means nothing
    // in the new block.
    const _dword offset = Offset();
    if (size == 0) {
        Clear();
        return true;
    }
    auto* block = static_cast<_byte*>(Alloc(size));
    if (block == nullptr) return false;
    const std::size_t keep = size < mSize ? size : mSize;
    if (keep != 0) std::memcpy(block, mData, keep);
    if (mOwned != 0) Free(mData);
    mOwned = 1;
    mData = block;
    mSize = static_cast<_dword>(size);
    // mSize is already the new size here: shrinking 10 bytes to 4 with the cursor at 8 leaves it
    // at 4, the end.
    mCursor = mData + (offset < mSize ? offset : mSize);
    return true;
}

bool ByteBuffer::Append(const void* data, std::size_t count) {
    if (count == 0) return true;
    // Subtracting from the limit avoids overflow in mSize + count; mSize never exceeds the limit,
    // so the difference cannot wrap.
    if (data == nullptr || count > kMaxAllocSize - mSize) return false;
    const _dword offset = Offset();
    const std::size_t newSize = mSize + count;
    auto* block = static_cast<_byte*>(Alloc(newSize));
    if (block == nullptr) return false;
    if (mSize != 0) std::memcpy(block, mData, mSize);
    std::memcpy(block + mSize, data, count); // data may be inside the old block: still alive
    if (mOwned != 0) Free(mData);
    mOwned = 1;
    mData = block;
    mCursor = mData + offset;
    mSize = static_cast<_dword>(newSize);
    return true;
}

void ByteBuffer::Seek(std::size_t offset) {
    if (mData == nullptr) return;
    mCursor = mData + (offset < mSize ? offset : mSize);
}

_dword ByteBuffer::Skip(std::size_t count) {
    const _dword remaining = Remaining();
    // With 10 bytes and the cursor at 8, Skip(5) moves by 2 and returns 2.
    const _dword n = count < remaining ? static_cast<_dword>(count) : remaining;
    if (mCursor != nullptr) mCursor += n;
    return n;
}

bool ByteBuffer::Read(void* out, std::size_t count) {
    // All or nothing: a short buffer leaves both out and the cursor untouched. A null out is
    // accepted only for zero bytes.
    if (count > Remaining() || (count != 0 && out == nullptr)) return false;
    if (count != 0) {
        std::memcpy(out, mCursor, count);
        mCursor += count;
    }
    return true;
}

_byte* ByteBuffer::Detach() {
    _byte* block = (mOwned != 0) ? mData : nullptr;
    if (mOwned != 0) mData = nullptr; // not freed by Clear
    Clear();
    return block;
}

} // namespace Yalmo
