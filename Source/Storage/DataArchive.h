// Data archives: named collections of resources that open streams on them, store, delete, look
// up and enumerate them. The resource manager owns the archives.
#pragma once

#include "Common/ByteBuffer.h"
#include "Common/String.h"
#include "Storage/DataStream.h"

namespace Yalmo {

// Archive kinds as GetType reports them.
enum ArchiveType : _dword {
    _ARCHIVE_DISK = 0,
    _ARCHIVE_MEMORY = 1,
    _ARCHIVE_HASH = 2,
    _ARCHIVE_CHUNK = 3,
    _ARCHIVE_ZIP = 5,
};

using ArchiveCallback = void (*)(StringPtr name, void* user1, void* user2);

class IDataArchive {
public:
    virtual _dword GetType() const = 0;
    virtual StringPtr GetName() const = 0;
    virtual StringPtr GetExtension() const = 0;
    virtual _dword GetUserValue() const = 0;
    virtual void SetUserValue(_dword value) = 0;
    // A new stream with reference count 1 (owned by the caller), or null.
    virtual IDataStream* OpenStream(StringPtr name) = 0;
    // Stores or replaces the resource.
    virtual bool Write(StringPtr name, const void* data, _dword size, const ResourceDigest& digest) = 0;
    virtual bool Delete(StringPtr name) = 0;
    virtual bool GetInfo(StringPtr name, _dword& size, ResourceDigest& digest) = 0;
    virtual bool Exists(StringPtr name) = 0;
    // Calls callback once per resource (none when it is null); returns the number of resources.
    virtual _dword Enumerate(ArchiveCallback callback, void* user1, void* user2) = 0;
    // The packed archive image of all resources.
    virtual void Pack(ByteBuffer& out) = 0;
    virtual ~IDataArchive() = default;
};

class DataArchive : public IDataArchive {
public:
    StringPtr GetName() const override { return mName; }
    StringPtr GetExtension() const override { return mExtension; }
    _dword GetUserValue() const override { return mUserValue; }
    void SetUserValue(_dword value) override { mUserValue = value; }
    void Pack(ByteBuffer& out) override;
    bool IsReadOnly() const { return mReadOnly != 0; }

protected:
    // The name is trimmed of '\', '/' and ' ' at both ends, '/' becomes '\', "." becomes empty.
    DataArchive(StorageContextPtr context, StringPtr name);

    // "[RM] Load resource in main thread" when the engine asks for it and the caller is the main
    // thread.
    static void WarnMainThreadLoad(StringPtr name);

    // The key of a name with the default-extension rule (memory and zip archives).
    String KeyWithExtension(StringPtr name) const;

    StorageContextPtr mContext;
    String mName;
    String mExtension;
    _dword mUserValue = 0;
    _dword mReadOnly = 0;
};

// An archive occupying a region of one file that starts at mBaseOffset; positions stored inside
// the file are absolute.
class PackArchive : public DataArchive {
public:
    // Writable: tries the existing file for reading and writing first; otherwise (or when not
    // writable) read only, setting mReadOnly. False when there is no file.
    bool OpenFile(StringPtr path, bool writable, _dword baseOffset, _dword regionLength);

protected:
    using DataArchive::DataArchive;

    std::shared_ptr<IStorageFile> mFile;
    _dword mWritable = 0;
    _dword mBaseOffset = 0;
    _dword mRegionLength = 0;
};

} // namespace Yalmo
