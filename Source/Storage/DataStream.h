// Data streams: one open resource read and written at byte offsets. Streams are reference
// counted and share the storage context (lock, live-stream count, pack password) with the
// archive and manager that made them, so a stream released late touches no freed memory.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "Common/ByteBuffer.h"
#include "Common/String.h"
#include "Storage/ResourceDigest.h"
#include "Storage/StorageFile.h"

namespace Yalmo {

class IResourceManager;

// What a resource manager shares with its archives and streams.
struct StorageContext {
    // The storage lock: every archive operation and stream Read/Write holds it.
    std::recursive_mutex mLock;
    // DataStream objects alive.
    std::atomic<int> mLiveStreams{0};
    // The pack password (guarded by mLock); empty: the pack transform is off.
    String mPackPassword;
    // The owning manager (guarded by mLock); null once it is gone.
    IResourceManager* mManager = nullptr;
};
using StorageContextPtr = std::shared_ptr<StorageContext>;

class ReferencedObject {
public:
    ReferencedObject() = default;
    ReferencedObject(const ReferencedObject&) = delete;
    ReferencedObject& operator=(const ReferencedObject&) = delete;
    virtual ~ReferencedObject() = default;

    void AddRef() { mRefCount.fetch_add(1); }
    // Decrements the count unless it is 0; deletes the object and returns true when it reaches 0.
    bool Release();
    _dword GetRefCount() const { return mRefCount.load(); }

private:
    std::atomic<_dword> mRefCount{1};
};

class IDataStream : public ReferencedObject {
public:
    virtual void SetName(StringPtr name) = 0;
    virtual StringPtr GetName() const = 0;
    // A memory stream's block; null for other kinds.
    virtual _byte* GetBuffer() = 0;
    virtual _dword GetSize() const = 0;
    virtual ResourceDigest GetDigest() const = 0;
    virtual bool Read(void* buffer, _dword length, _dword offset) = 0;
    virtual bool Write(const void* data, _dword length, _dword offset) = 0;
    // Whether the first 20 bytes are a packed-data header.
    virtual bool IsPacked() = 0;
    // out becomes the whole resource, unpacked when unpack is set and it is packed.
    virtual bool ReadAll(ByteBuffer& out, bool unpack) = 0;
    // Writes data at offset 0, packed ("Zip") first when pack is set.
    virtual bool WriteAll(ByteBuffer& data, bool pack) = 0;
};

class DataStream : public IDataStream {
public:
    void SetName(StringPtr name) override { mName = name; }
    StringPtr GetName() const override { return mName; }
    _byte* GetBuffer() override { return nullptr; }
    _dword GetSize() const override { return mSize; }
    ResourceDigest GetDigest() const override { return mDigest; }
    bool IsPacked() override;
    bool ReadAll(ByteBuffer& out, bool unpack) override;
    bool WriteAll(ByteBuffer& data, bool pack) override;
    ~DataStream() override;

protected:
    DataStream(StorageContextPtr context, StringPtr name, _dword size, const ResourceDigest& digest);

    StorageContextPtr mContext;
    String mName;
    _dword mSize;
    ResourceDigest mDigest;
};

// A file on disk; the stream owns the file.
class DiskStream final : public DataStream {
public:
    DiskStream(StorageContextPtr context, StringPtr name, std::shared_ptr<IStorageFile> file);
    bool Read(void* buffer, _dword length, _dword offset) override;
    bool Write(const void* data, _dword length, _dword offset) override;

private:
    std::shared_ptr<IStorageFile> mFile;
};

// The data offset of a pack stream on a resource that is listed but not stored: it cannot be
// read or written.
inline constexpr _qword _PACK_NO_DATA = ~_qword(0);

// A resource inside a pack archive's file; the file is shared with the archive, so the stream
// stays readable after the archive is closed.
class PackStream final : public DataStream {
public:
    PackStream(StorageContextPtr context, StringPtr name, _dword size, const ResourceDigest& digest,
               std::shared_ptr<IStorageFile> file, _qword dataOffset);
    bool Read(void* buffer, _dword length, _dword offset) override;
    bool Write(const void* data, _dword length, _dword offset) override;

private:
    std::shared_ptr<IStorageFile> mFile;
    _qword mDataOffset;
};

// Bytes in a shared memory block (Common/Memory.h), shared with the archive item it came from.
class MemStream final : public DataStream {
public:
    // block: a shared block to add a reference to (null: none yet).
    MemStream(StorageContextPtr context, StringPtr name, void* block, _dword size, const ResourceDigest& digest);
    ~MemStream() override;
    _byte* GetBuffer() override { return static_cast<_byte*>(mBuffer); }
    bool Read(void* buffer, _dword length, _dword offset) override;
    bool Write(const void* data, _dword length, _dword offset) override;
    bool WriteAll(ByteBuffer& data, bool pack) override;

private:
    void* mBuffer;
};

} // namespace Yalmo
