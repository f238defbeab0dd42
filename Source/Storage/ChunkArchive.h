// A read-only archive over a game's chunk file. The file holds only resource bytes: the
// resource manifest installed in the engine record gives every resource's offset and size.
#pragma once

#include "Common/Hash.h"
#include "Storage/DataArchive.h"

namespace Yalmo {

class ChunkArchive final : public PackArchive {
public:
    ChunkArchive(StorageContextPtr context, StringPtr name);

    // Fails when writable, when the file cannot be opened or when no manifest is installed.
    bool Open(StringPtr path, bool writable, _dword baseOffset = 0, _dword regionLength = 0);

    _dword GetType() const override { return _ARCHIVE_CHUNK; }
    IDataStream* OpenStream(StringPtr name) override;
    bool Write(StringPtr, const void*, _dword, const ResourceDigest&) override { return false; }
    bool Delete(StringPtr) override { return false; }
    bool GetInfo(StringPtr name, _dword& size, ResourceDigest& digest) override;
    bool Exists(StringPtr name) override;
    _dword Enumerate(ArchiveCallback callback, void* user1, void* user2) override;

private:
    struct Item {
        String mKey;
        _dword mSize = 0;
        _large mDataOffset = -1; // -1: the resource is not in the chunk file
        ResourceDigest mDigest;
        const String& HashKey() const { return mKey; }
    };
    static void AddEntry(StringPtr name, _int size, _int offset, const ResourceDigest& digest, StringPtr tag,
                         void* user1, void* user2);

    Hash<Item> mItems;
};

} // namespace Yalmo
