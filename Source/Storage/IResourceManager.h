// The resource manager's interface: the one entry point through which the engine opens, reads,
// writes and deletes resources by name, and the accessors of the process-wide manager. Code that
// only uses a manager includes this header; ResourceManager.h holds the concrete one.
#pragma once

#include "Common/ByteBuffer.h"
#include "Common/String.h"
#include "Storage/DataArchive.h"

namespace Yalmo {

class NamedBuffer;

using OpenResourceCallback = void (*)(StringPtr name, IDataStream* stream);

class IResourceManager {
public:
    virtual ~IResourceManager() = default;
    virtual void SetOpenCallback(OpenResourceCallback callback) = 0;

    virtual IDataArchive* CreateDiskArchive(StringPtr name, StringPtr folder) = 0;
    // A new hash archive file at path laid over the read-only hash archive file at basePath.
    virtual IDataArchive* CreateHashArchive(StringPtr name, StringPtr path, StringPtr basePath, _dword count,
                                            _dword baseOffset, _dword baseLength) = 0;
    virtual IDataArchive* CreateHashArchive(StringPtr name, StringPtr path, _dword count) = 0;
    virtual IDataArchive* CreateMemoryArchive(StringPtr name, StringPtr extension) = 0;
    virtual IDataArchive* OpenDiskArchive(StringPtr name, StringPtr folder) = 0;
    // The base file read only, then the file at path for writing over it.
    virtual IDataArchive* OpenHashArchive(StringPtr name, StringPtr path, StringPtr basePath, _dword offset,
                                          _dword length, _dword baseOffset, _dword baseLength) = 0;
    virtual IDataArchive* OpenHashArchive(StringPtr name, StringPtr path, bool writable, _dword offset,
                                          _dword length) = 0;
    virtual IDataArchive* OpenChunkArchive(StringPtr name, StringPtr path, bool writable, _dword offset,
                                           _dword length) = 0;
    virtual IDataArchive* OpenMemoryArchive(StringPtr name, StringPtr extension, const void* data, _dword size) = 0;
    virtual IDataArchive* OpenZipArchive(StringPtr name, StringPtr extension, StringPtr path) = 0;
    virtual IDataArchive* OpenZipArchive(StringPtr name, StringPtr extension, const void* data, _dword size) = 0;

    virtual _dword GetArchiveCount() const = 0;
    virtual IDataArchive* GetArchive(_dword index) const = 0;
    virtual IDataArchive* FindArchive(StringPtr name) const = 0;
    virtual void CopyArchive(IDataArchive* from, IDataArchive* to) = 0;
    virtual void MoveArchive(IDataArchive* from, IDataArchive* to) = 0;
    virtual void CloseArchive(IDataArchive*& archive) = 0;
    virtual void CloseAllArchives() = 0;

    virtual IDataStream* CreateMemStream(StringPtr name, const ByteBuffer& data, const ResourceDigest& digest) = 0;
    virtual IDataStream* CreateMemStream(StringPtr name, _dword size, const ResourceDigest& digest) = 0;
    virtual IDataStream* OpenResource(StringPtr name) = 0;
    virtual IDataStream* AddRef(IDataStream* stream) = 0;
    // Decrements the count unless it is 0; destroys the stream and returns true when it is then
    // 0. The caller's pointer becomes null in every case.
    virtual bool Release(IDataStream*& stream) = 0;

    virtual bool WriteResource(StringPtr name, const ByteBuffer& data, const ResourceDigest& digest) = 0;
    virtual bool WriteResource(StringPtr name, const void* data, _dword size, const ResourceDigest& digest) = 0;
    virtual bool WriteLooseResource(StringPtr name, const ByteBuffer& data, const ResourceDigest& digest) = 0;
    virtual bool WriteLooseResource(StringPtr name, const void* data, _dword size, const ResourceDigest& digest) = 0;
    virtual bool DeleteResource(StringPtr name) = 0;
    virtual bool GetResourceInfo(StringPtr name, _dword& size, ResourceDigest& digest) = 0;
    virtual bool ResourceExists(StringPtr name) = 0;

    virtual void PushLoadStack(StringPtr name) = 0;
    virtual void PopLoadStack() = 0;
    virtual void SetPackPassword(StringPtr password) = 0;
    virtual String GetPackPassword() const = 0;

    // A whole resource; when it is missing, name + ".info" is loaded into companion instead.
    virtual bool LoadResource(StringPtr name, NamedBuffer& buffer, NamedBuffer& companion, bool unpack) = 0;
    virtual bool LoadResource(StringPtr name, NamedBuffer& buffer, bool unpack) = 0;
    virtual bool CopyResource(StringPtr from, StringPtr to) = 0;
    virtual bool MoveResource(StringPtr from, StringPtr to) = 0;
    virtual bool CompareResources(StringPtr a, StringPtr b) = 0;

    virtual _dword GetSearchFolderCount() const = 0;
    virtual String GetSearchFolder(_dword index) const = 0;
    virtual void AddSearchFolder(StringPtr folder) = 0;
    virtual void RemoveSearchFolder(StringPtr folder) = 0;
    virtual void ClearSearchFolders() = 0;
    virtual _dword EnumerateResources(ArchiveCallback callback, void* user1, void* user2) = 0;
};

// The process-wide manager, or null.
IResourceManager* GetExistingResourceManager();
// The process-wide manager, made ("[KL] ResourceManager Created") when there is none.
IResourceManager* GetResourceManager();

} // namespace Yalmo
