// A zip file held in memory. Entries are stored under the archive name joined with their path,
// with {CRC-32, 0, 0, 0} as digest; lookups use the name as given.
#pragma once

#include "Storage/MemArchive.h"

namespace Yalmo {

class ZipArchive final : public MemArchive {
public:
    ZipArchive(StorageContextPtr context, StringPtr name, StringPtr extension);

    // Reads the local file headers of a whole zip image. Every entry must be stored or deflated,
    // lie inside the image and inflate to exactly its declared size with a matching CRC-32;
    // otherwise the load fails (entries stored before stay). Unsafe entry names are skipped.
    bool Load(const void* data, _dword size);
    // The whole file read, then Load.
    bool LoadFile(StringPtr path);

    _dword GetType() const override { return _ARCHIVE_ZIP; }
    IDataStream* OpenStream(StringPtr name) override;
    bool Write(StringPtr name, const void* data, _dword size, const ResourceDigest& digest) override;
    void Pack(ByteBuffer&) override {}
};

} // namespace Yalmo
