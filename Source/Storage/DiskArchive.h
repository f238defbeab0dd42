// A folder on disk seen as an archive. Resource names are joined to the root folder; the root
// keeps its real case, and components of a name that miss are matched without regard to case.
#pragma once

#include "Storage/DataArchive.h"

namespace Yalmo {

class DiskArchive final : public DataArchive {
public:
    DiskArchive(StorageContextPtr context, StringPtr name);

    // The folder must exist (empty: the current folder); the archive is read only.
    bool Open(StringPtr folder);
    // Like Open, but a missing folder is made with its missing parents; the archive is writable.
    bool Create(StringPtr folder);

    StringPtr GetRootFolder() const { return mRootFolder; }
    // The path of a resource: the root joined with the name (an absolute name stands alone); empty
    // for a relative name that would climb out of the root.
    String PathOf(StringPtr name) const;

    _dword GetType() const override { return _ARCHIVE_DISK; }
    IDataStream* OpenStream(StringPtr name) override;
    bool Write(StringPtr name, const void* data, _dword size, const ResourceDigest& digest) override;
    bool Delete(StringPtr name) override;
    bool GetInfo(StringPtr name, _dword& size, ResourceDigest& digest) override;
    bool Exists(StringPtr name) override;
    // Files of each folder before its subfolders, both in sorted order; names relative to the
    // root with '\' separators.
    _dword Enumerate(ArchiveCallback callback, void* user1, void* user2) override;

private:
    bool SetRoot(StringPtr folder);

    // Absolute path of the folder, '/' separators, real case, no trailing '/'.
    String mRootFolder;
};

} // namespace Yalmo
