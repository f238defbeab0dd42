// Hash archive files: open (with the consistency pass of an unclean file), lookups, reads, a
// write and a delete on the repaired table.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Storage/HashArchive.h"

using namespace Yalmo;

namespace {

// A file in memory that refuses to grow past a bound (records may point anywhere).
class FuzzFile final : public IStorageFile {
public:
    FuzzFile(const uint8_t* data, size_t size) : mBytes(data, data + size) {}
    bool ReadAt(void* buffer, _qword length, _qword position) override {
        // The position is checked first, so the subtraction cannot wrap around. A read is all or
        // nothing: one that runs past the end fails without copying a part.
        if (position > mBytes.size() || length > mBytes.size() - position) return false;
        // An empty vector may hand out a null pointer, which memcpy must not get even for zero
        // bytes.
        if (length != 0) std::memcpy(buffer, mBytes.data() + position, length);
        return true;
    }
    bool WriteAt(const void* data, _qword length, _qword position) override {
        // Same order as in ReadAt, for the same reason; position + length below then cannot
        // overflow.
        if (position > kLimit || length > kLimit - position) return false;
        // A write beyond the end fills the gap with zeros.
        if (position + length > mBytes.size()) mBytes.resize(position + length);
        if (length != 0) std::memcpy(mBytes.data() + position, data, length);
        return true;
    }
    _qword GetSize() override { return mBytes.size(); }
    bool Truncate(_qword length) override {
        if (length > kLimit) return false;
        mBytes.resize(length);
        return true;
    }
    bool Sync() override { return true; }
    bool IsWritable() const override { return true; }

private:
    static constexpr _qword kLimit = 64u << 20;
    std::vector<uint8_t> mBytes;
};

// Called by Enumerate for the names it finds, with the archive as user1. The result of GetInfo is
// ignored, so opening is tried even when the lookup fails.
void ReadBack(StringPtr name, void* user1, void*) {
    auto* archive = static_cast<HashArchive*>(user1);
    _dword size = 0;
    ResourceDigest digest;
    archive->GetInfo(name, size, digest);
    IDataStream* stream = archive->OpenStream(name);
    if (stream == nullptr) return;
    ByteBuffer bytes;
    stream->ReadAll(bytes, false);
    stream->Release();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HashArchive archive(std::make_shared<StorageContext>(), u"");
    if (!archive.OpenOn(std::make_shared<FuzzFile>(data, size))) return 0;
    archive.Enumerate(ReadBack, &archive, nullptr);
    archive.Check();
    // Writes and then deletes one name after Check, so both changes work on the table as that pass
    // left it.
    archive.Write(u"fuzz\\new.bin", "payload", 7, ResourceDigest());
    archive.Delete(u"fuzz\\new.bin");
    archive.Exists(u"a.txt");
    return 0;
}
