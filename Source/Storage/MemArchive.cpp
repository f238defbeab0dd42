/*
 * Keeps an archive's resources in a hash table of memory blocks, filled one at a time by Write or
 * in bulk by Load from an image. Calls made by name take the context's lock and turn the name into
 * a key with KeyWithExtension. The protected item methods work on exact keys and take no lock, so
 * their callers must hold it. MemItem has no destructor that frees its block, so whatever drops an
 * item must release the block itself.
 */
#include "Storage/MemArchive.h"

#include <vector>

#include "Common/Compression.h"
#include "Common/Log.h"
#include "Common/Memory.h"
#include "Storage/ByteOrder.h"
#include "Storage/ResourceName.h"

namespace Yalmo {

MemArchive::MemArchive(StorageContextPtr context, StringPtr name, StringPtr extension)
    : DataArchive(std::move(context), name) {
    mExtension = extension;
}

MemArchive::~MemArchive() {
    for (MemItem& item : mItems) ReleaseShared(item.mBlock);
}

MemItem* MemArchive::FindItem(const String& key) {
    return mItems.Find(key).Get();
}

bool MemArchive::StoreItem(const String& key, const void* data, _dword size, const ResourceDigest& digest) {
    void* block = nullptr;
    if (size != 0) {
        // The copy is made before the old item goes: if it fails, that item stays in place, and
        // data may even point into the block being replaced. Size 0 makes no copy and keeps a null
        // block.
        block = CreateSharedCopy(data, size);
        if (block == nullptr) return false;
    }
    RemoveItem(key);
    mItems.Insert(MemItem{key, block, size, digest});
    return true;
}

IDataStream* MemArchive::OpenItem(const String& key, StringPtr streamName) {
    MemItem* item = FindItem(key);
    if (item == nullptr) return nullptr;
    return new MemStream(mContext, streamName, item->mBlock, item->mSize, item->mDigest);
}

bool MemArchive::RemoveItem(const String& key) {
    auto it = mItems.Find(key);
    if (!it) return false;
    // Removing the entry does not free the block, so it is released while the entry can still be
    // reached.
    ReleaseShared(it->mBlock);
    mItems.Remove(it);
    return true;
}

IDataStream* MemArchive::OpenStream(StringPtr name) {
    std::lock_guard<std::recursive_mutex> guard(mContext->mLock);
    return OpenItem(KeyWithExtension(name), JoinResourceName(mName, name));
}

bool MemArchive::Write(StringPtr name, const void* data, _dword size, const ResourceDigest& digest) {
    std::lock_guard<std::recursive_mutex> guard(mContext->mLock);
    // Null data passes with size 0, which stores an empty item.
    if (data == nullptr && size != 0) return false;
    return StoreItem(KeyWithExtension(name), data, size, digest);
}

bool MemArchive::Delete(StringPtr name) {
    std::lock_guard<std::recursive_mutex> guard(mContext->mLock);
    return RemoveItem(KeyWithExtension(name));
}

bool MemArchive::GetInfo(StringPtr name, _dword& size, ResourceDigest& digest) {
    std::lock_guard<std::recursive_mutex> guard(mContext->mLock);
    MemItem* item = FindItem(KeyWithExtension(name));
    if (item == nullptr) return false;
    size = item->mSize;
    digest = item->mDigest;
    return true;
}

bool MemArchive::Exists(StringPtr name) {
    std::lock_guard<std::recursive_mutex> guard(mContext->mLock);
    return FindItem(KeyWithExtension(name)) != nullptr;
}

_dword MemArchive::Enumerate(ArchiveCallback callback, void* user1, void* user2) {
    std::lock_guard<std::recursive_mutex> guard(mContext->mLock);
    // The callback may change the archive: pass a snapshot of the keys.
    std::vector<String> keys;
    for (const MemItem& item : mItems) keys.push_back(item.mKey);
    // The callback runs under the lock, which the same thread can take again because the mutex is
    // recursive. Keys deleted by the callback are still reported, and a null callback just gets
    // the count.
    if (callback != nullptr)
        for (const String& key : keys) callback(key, user1, user2);
    return static_cast<_dword>(keys.size());
}

bool MemArchive::Load(const void* data, _dword size) {
    std::lock_guard<std::recursive_mutex> guard(mContext->mLock);
    ByteBuffer image;
    if (size != 0 && (data == nullptr || !image.Attach(data, size, true))) return false;
    if (!Compression::Unpack(image)) return false;
    const _byte* p = image.Data();
    const _qword end = image.Size();
    _qword cursor = 0;
    // An entry named "ab" with 3 data bytes takes 4 + 6 + 4 + 3 = 17 bytes. The cursor never
    // passes end, so end - cursor cannot wrap, and comparing sizes with that remainder avoids a
    // sum that could overflow.
    while (cursor < end) {
        // Name length (not trusted: the name runs to its zero unit), name, data size, data.
        if (end - cursor < 4) return false;
        cursor += 4;
        String name;
        bool terminated = false;
        std::u16string units;
        while (end - cursor >= 2) {
            char16_t unit = static_cast<char16_t>(LoadLe16(p + cursor));
            cursor += 2;
            if (unit == 0) {
                terminated = true;
                break;
            }
            units.push_back(unit);
        }
        if (!terminated || end - cursor < 4) return false;
        const _dword dataSize = LoadLe32(p + cursor);
        cursor += 4;
        if (dataSize > end - cursor) return false;
        name = String(std::u16string_view(units));
        String key = KeyWithExtension(name);
        if (!IsSafeResourceName(key)) {
            Trace(u"[RM] Refused resource name : %ls", key);
        } else if (!StoreItem(key, p + cursor, dataSize, ResourceDigest())) {
            return false;
        }
        // A refused name gets here too: its data is skipped and reading goes on with the next
        // entry.
        cursor += dataSize;
    }
    return true;
}

} // namespace Yalmo
