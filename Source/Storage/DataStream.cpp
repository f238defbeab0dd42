/*
 * Implements the reference count and the three kinds of stream: a file on disk, a region of a pack
 * file and a shared memory block. ReadAll and the general WriteAll are built on each kind's own
 * Read and Write, which take the context's recursive lock and check their ranges as the kind
 * requires. Pack streams also run the bytes through the pack transform while a password is set.
 */
#include "Storage/DataStream.h"

#include <cstring>
#include <vector>

#include "Common/Compression.h"
#include "Common/Memory.h"
#include "Storage/PackTransform.h"

namespace Yalmo {

bool ReferencedObject::Release() {
    _dword count = mRefCount.load();
    // A failed exchange reloads count and tries again. A plain subtraction would wrap a count of 0
    // to the largest value; here 0 stays 0, and only the thread that moves 1 to 0 deletes the
    // object.
    while (count != 0) {
        if (mRefCount.compare_exchange_weak(count, count - 1)) {
            if (count == 1) {
                delete this;
                return true;
            }
            return false;
        }
    }
    return false;
}

DataStream::DataStream(StorageContextPtr context, StringPtr name, _dword size, const ResourceDigest& digest)
    : mContext(std::move(context)), mName(name), mSize(size), mDigest(digest) {
    mName.Lowercase();
    mContext->mLiveStreams.fetch_add(1);
}

DataStream::~DataStream() {
    mContext->mLiveStreams.fetch_sub(1);
}

bool DataStream::IsPacked() {
    _byte header[Compression::_PACK_HEADER_SIZE];
    // The header bytes are examined only after a successful read, since the array starts
    // uninitialised.
    return Read(header, sizeof header, 0) && Compression::IsPacked(header, sizeof header);
}

bool DataStream::ReadAll(ByteBuffer& out, bool unpack) {
    // Held over the whole call so that mSize and the bytes belong together; Read locks again on
    // the same thread, which a recursive mutex allows.
    std::lock_guard<std::recursive_mutex> guard(mContext->mLock);
    if (!out.Allocate(mSize)) return false;
    // An empty resource skips Read, because a memory stream without a block would refuse even a
    // read of 0 bytes.
    if (mSize != 0 && !Read(out.Data(), mSize, 0)) return false;
    return !unpack || Compression::Unpack(out);
}

bool DataStream::WriteAll(ByteBuffer& data, bool pack) {
    // Packing happens in place, so the caller's buffer holds the packed bytes afterwards.
    if (pack && !Compression::Pack(data, _PACK_ZIP)) return false;
    return Write(data.Data(), data.Size(), 0);
}

// ---------------------------------------------------------------------------------------------

DiskStream::DiskStream(StorageContextPtr context, StringPtr name, std::shared_ptr<IStorageFile> file)
    : DataStream(std::move(context), name, static_cast<_dword>(file->GetSize()), ResourceDigest()),
      mFile(std::move(file)) {}

bool DiskStream::Read(void* buffer, _dword length, _dword offset) {
    std::lock_guard<std::recursive_mutex> guard(mContext->mLock);
    return mFile->ReadAt(buffer, length, offset);
}

bool DiskStream::Write(const void* data, _dword length, _dword offset) {
    std::lock_guard<std::recursive_mutex> guard(mContext->mLock);
    if (!mFile->WriteAt(data, length, offset)) return false;
    // Writing 20 bytes at offset 90 grows a 100-byte stream to 110; a write that ends inside the
    // stream leaves mSize alone.
    if (_qword(offset) + length > mSize) mSize = offset + length;
    return true;
}

// ---------------------------------------------------------------------------------------------

PackStream::PackStream(StorageContextPtr context, StringPtr name, _dword size, const ResourceDigest& digest,
                       std::shared_ptr<IStorageFile> file, _qword dataOffset)
    : DataStream(std::move(context), name, size, digest), mFile(std::move(file)), mDataOffset(dataOffset) {}

bool PackStream::Read(void* buffer, _dword length, _dword offset) {
    std::lock_guard<std::recursive_mutex> guard(mContext->mLock);
    // The sum is 64-bit: offset 0xFFFFFFF0 plus length 0x20 would wrap to 0x10 in 32 bits and pass
    // the check. Past mSize lie bytes of the pack file that do not belong to this resource.
    if (_qword(offset) + length > mSize || mDataOffset == _PACK_NO_DATA) return false;
    if (!mFile->ReadAt(buffer, length, mDataOffset + offset)) return false;
    // The transform gets the offset within the resource, not within the file, so any part can be
    // read alone. Write must pass the same kind of offset or the two would not match.
    if (!mContext->mPackPassword.IsEmpty())
        ApplyPackTransform(MakePackKey(mContext->mPackPassword), static_cast<_byte*>(buffer), length, offset);
    return true;
}

bool PackStream::Write(const void* data, _dword length, _dword offset) {
    std::lock_guard<std::recursive_mutex> guard(mContext->mLock);
    if (_qword(offset) + length > mSize || mDataOffset == _PACK_NO_DATA || !mFile->IsWritable()) return false;
    if (mContext->mPackPassword.IsEmpty()) return mFile->WriteAt(data, length, mDataOffset + offset);
    // The transform changes its buffer in place and the caller's data is const, so it works on a
    // copy.
    std::vector<_byte> copy(static_cast<const _byte*>(data), static_cast<const _byte*>(data) + length);
    ApplyPackTransform(MakePackKey(mContext->mPackPassword), copy.data(), length, offset);
    return mFile->WriteAt(copy.data(), length, mDataOffset + offset);
}

// ---------------------------------------------------------------------------------------------

MemStream::MemStream(StorageContextPtr context, StringPtr name, void* block, _dword size, const ResourceDigest& digest)
    : DataStream(std::move(context), name, block != nullptr ? size : 0, digest), mBuffer(AddRefShared(block)) {}

MemStream::~MemStream() {
    // Gives back the reference taken in the constructor, or the block made by a later write; an
    // archive item holding the same block keeps it alive.
    ReleaseShared(mBuffer);
}

bool MemStream::Read(void* buffer, _dword length, _dword offset) {
    std::lock_guard<std::recursive_mutex> guard(mContext->mLock);
    if (mBuffer == nullptr || _qword(offset) + length > mSize) return false;
    if (length != 0) std::memcpy(buffer, static_cast<_byte*>(mBuffer) + offset, length);
    return true;
}

bool MemStream::Write(const void* data, _dword length, _dword offset) {
    std::lock_guard<std::recursive_mutex> guard(mContext->mLock);
    // The first write to a stream without a block sets its size to exactly length; later calls of
    // Write can replace bytes but not grow it.
    if (mBuffer == nullptr) {
        mBuffer = CreateShared(length);
        if (mBuffer == nullptr) return false;
        mSize = length;
    }
    if (_qword(offset) + length > mSize) return false;
    if (length != 0) std::memcpy(static_cast<_byte*>(mBuffer) + offset, data, length);
    return true;
}

bool MemStream::WriteAll(ByteBuffer& data, bool pack) {
    if (pack && !Compression::Pack(data, _PACK_ZIP)) return false;
    // The new block is made before the old one is released, so a failed allocation leaves the
    // stream as it was. Other holders of the old block keep their bytes, since it is exchanged and
    // not overwritten. Empty data ends in a null block and size 0.
    void* block = data.Size() != 0 ? CreateSharedCopy(data.Data(), data.Size()) : nullptr;
    if (data.Size() != 0 && block == nullptr) return false;
    ReleaseShared(mBuffer);
    mBuffer = block;
    mSize = data.Size();
    return true;
}

} // namespace Yalmo
