// The resource manager. It owns the mounted archives, resolves names across them in a fixed
// order, falls back to the file system, keeps search folders for bare names, a load stack for
// failure reports, and counts live streams to report leaks.
#pragma once

#include <vector>

#include "Storage/IResourceManager.h"

namespace Yalmo {

class ResourceManager final : public IResourceManager {
public:
    // Becomes the engine record's manager.
    ResourceManager();
    // Reports leaked streams, destroys the archives and leaves the engine record.
    ~ResourceManager() override;
    ResourceManager(const ResourceManager&) = delete;
    ResourceManager& operator=(const ResourceManager&) = delete;

    void SetOpenCallback(OpenResourceCallback callback) override { mOpenCallback = callback; }

    IDataArchive* CreateDiskArchive(StringPtr name, StringPtr folder) override;
    IDataArchive* CreateHashArchive(StringPtr name, StringPtr path, StringPtr basePath, _dword count, _dword baseOffset,
                                    _dword baseLength) override;
    IDataArchive* CreateHashArchive(StringPtr name, StringPtr path, _dword count) override;
    IDataArchive* CreateMemoryArchive(StringPtr name, StringPtr extension) override;
    IDataArchive* OpenDiskArchive(StringPtr name, StringPtr folder) override;
    IDataArchive* OpenHashArchive(StringPtr name, StringPtr path, StringPtr basePath, _dword offset, _dword length,
                                  _dword baseOffset, _dword baseLength) override;
    IDataArchive* OpenHashArchive(StringPtr name, StringPtr path, bool writable, _dword offset, _dword length) override;
    IDataArchive* OpenChunkArchive(StringPtr name, StringPtr path, bool writable, _dword offset,
                                   _dword length) override;
    IDataArchive* OpenMemoryArchive(StringPtr name, StringPtr extension, const void* data, _dword size) override;
    IDataArchive* OpenZipArchive(StringPtr name, StringPtr extension, StringPtr path) override;
    IDataArchive* OpenZipArchive(StringPtr name, StringPtr extension, const void* data, _dword size) override;

    _dword GetArchiveCount() const override { return static_cast<_dword>(mArchives.size()); }
    IDataArchive* GetArchive(_dword index) const override {
        return index < mArchives.size() ? mArchives[index] : nullptr;
    }
    IDataArchive* FindArchive(StringPtr name) const override;
    void CopyArchive(IDataArchive* from, IDataArchive* to) override;
    void MoveArchive(IDataArchive* from, IDataArchive* to) override;
    void CloseArchive(IDataArchive*& archive) override;
    void CloseAllArchives() override;

    IDataStream* CreateMemStream(StringPtr name, const ByteBuffer& data, const ResourceDigest& digest) override;
    IDataStream* CreateMemStream(StringPtr name, _dword size, const ResourceDigest& digest) override;
    IDataStream* OpenResource(StringPtr name) override;
    IDataStream* AddRef(IDataStream* stream) override;
    bool Release(IDataStream*& stream) override;

    bool WriteResource(StringPtr name, const ByteBuffer& data, const ResourceDigest& digest) override;
    bool WriteResource(StringPtr name, const void* data, _dword size, const ResourceDigest& digest) override;
    bool WriteLooseResource(StringPtr name, const ByteBuffer& data, const ResourceDigest& digest) override;
    bool WriteLooseResource(StringPtr name, const void* data, _dword size, const ResourceDigest& digest) override;
    bool DeleteResource(StringPtr name) override;
    bool GetResourceInfo(StringPtr name, _dword& size, ResourceDigest& digest) override;
    bool ResourceExists(StringPtr name) override;

    void PushLoadStack(StringPtr name) override;
    void PopLoadStack() override;
    void SetPackPassword(StringPtr password) override;
    String GetPackPassword() const override;

    bool LoadResource(StringPtr name, NamedBuffer& buffer, NamedBuffer& companion, bool unpack) override;
    bool LoadResource(StringPtr name, NamedBuffer& buffer, bool unpack) override;
    bool CopyResource(StringPtr from, StringPtr to) override;
    bool MoveResource(StringPtr from, StringPtr to) override;
    bool CompareResources(StringPtr a, StringPtr b) override;

    _dword GetSearchFolderCount() const override { return static_cast<_dword>(mSearchFolders.size()); }
    String GetSearchFolder(_dword index) const override;
    void AddSearchFolder(StringPtr folder) override;
    void RemoveSearchFolder(StringPtr folder) override;
    void ClearSearchFolders() override { mSearchFolders.clear(); }
    _dword EnumerateResources(ArchiveCallback callback, void* user1, void* user2) override;

    // Confines every name to the mounted archives: no file of the current folder, nor one an
    // absolute name points at, is read, written or deleted in their place (a tool that fills
    // one archive must neither take a stray file for a stored resource nor spill into the
    // folder it was started in).
    void SetArchivesOnly(bool only) { mArchivesOnly = only; }

    // DataStream objects alive that this manager's archives and streams made.
    int GetLiveStreamCount() const { return mContext->mLiveStreams.load(); }

private:
    struct Operation;
    struct SearchFolder {
        String mFolder;
        _dword mCount;
    };

    // Runs an operation across the archives in resolution order, then on the current folder
    // (unless confined to the archives).
    bool Resolve(Operation& op, StringPtr name);
    bool TryArchive(IDataArchive& archive, Operation& op, StringPtr name);
    static bool Apply(IDataArchive& archive, Operation& op, StringPtr name);
    IDataArchive* Mount(IDataArchive* archive, bool ok);
    void ReportLoadFailure(StringPtr name);
    bool TransferResource(StringPtr from, StringPtr to, bool move);
    void TransferArchive(IDataArchive* from, IDataArchive* to, bool move);

    StorageContextPtr mContext;
    OpenResourceCallback mOpenCallback = nullptr;
    std::vector<IDataArchive*> mArchives;
    std::vector<SearchFolder> mSearchFolders;
    std::vector<String> mLoadStack;
    bool mArchivesOnly = false;
};

} // namespace Yalmo
