// Archives whose resources are held in memory: MemArchive (loaded from and saved to the packed
// archive image) and the item table it shares with the zip archive.
#pragma once

#include "Common/Hash.h"
#include "Storage/DataArchive.h"

namespace Yalmo {

// One resource held in memory; mBlock is a shared block (Common/Memory.h) or null when empty.
struct MemItem {
    String mKey;
    void* mBlock = nullptr;
    _dword mSize = 0;
    ResourceDigest mDigest;
    const String& HashKey() const { return mKey; }
};

class MemArchive : public DataArchive {
public:
    MemArchive(StorageContextPtr context, StringPtr name, StringPtr extension);
    ~MemArchive() override;

    // Adds the resources of a packed archive image (unpacked first when packed). False when the
    // image is malformed; the items read before the fault stay.
    bool Load(const void* data, _dword size);

    _dword GetType() const override { return _ARCHIVE_MEMORY; }
    IDataStream* OpenStream(StringPtr name) override;
    bool Write(StringPtr name, const void* data, _dword size, const ResourceDigest& digest) override;
    bool Delete(StringPtr name) override;
    bool GetInfo(StringPtr name, _dword& size, ResourceDigest& digest) override;
    bool Exists(StringPtr name) override;
    _dword Enumerate(ArchiveCallback callback, void* user1, void* user2) override;

protected:
    // Stores an item under an exact key (the previous item of that key is released).
    bool StoreItem(const String& key, const void* data, _dword size, const ResourceDigest& digest);
    IDataStream* OpenItem(const String& key, StringPtr streamName);
    bool RemoveItem(const String& key);
    MemItem* FindItem(const String& key);

    Hash<MemItem> mItems;
};

} // namespace Yalmo
