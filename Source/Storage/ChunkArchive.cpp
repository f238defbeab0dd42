/*
 * Looks up resources by name in a table filled from the installed manifest and opens streams over
 * the single file that holds their bytes. Open fills the table through AddEntry; the lookups then
 * normalize the name and read the table under the context's lock, without touching the file.
 */
#include "Storage/ChunkArchive.h"

#include "Storage/ResourceManifest.h"
#include "Storage/ResourceName.h"

namespace Yalmo {

ChunkArchive::ChunkArchive(StorageContextPtr context, StringPtr name) : PackArchive(std::move(context), name) {}

void ChunkArchive::AddEntry(StringPtr name, _int size, _int offset, const ResourceDigest& digest, StringPtr,
                            void* user1, void*) {
    auto* archive = static_cast<ChunkArchive*>(user1);
    // The name is stored as the manifest gives it, while lookups normalize theirs, so only names
    // already in normalized form can be found.
    Item item{String(name), size < 0 ? 0u : static_cast<_dword>(size), -1, digest};
    // Widened before the base is added: offset 100 with base 4096 gives 4196. A negative offset
    // keeps -1.
    if (offset >= 0) item.mDataOffset = _large(offset) + archive->mBaseOffset;
    archive->mItems.Insert(std::move(item));
}

bool ChunkArchive::Open(StringPtr path, bool writable, _dword baseOffset, _dword regionLength) {
    IResourceManifest* manifest = GetInstalledManifest();
    if (writable || manifest == nullptr || !OpenFile(path, false, baseOffset, regionLength)) return false;
    mItems.Clear();
    manifest->Enumerate(AddEntry, this, nullptr);
    return true;
}

IDataStream* ChunkArchive::OpenStream(StringPtr name) {
    std::lock_guard<std::recursive_mutex> guard(mContext->mLock);
    auto it = mItems.Find(NormalizeResourceName(name));
    if (!it) return nullptr;
    WarnMainThreadLoad(name);
    // A listed resource without data still gets a stream, marked _PACK_NO_DATA; null means the
    // name is unknown.
    const _qword offset = it->mDataOffset < 0 ? _PACK_NO_DATA : _qword(it->mDataOffset);
    return new PackStream(mContext, JoinResourceName(mName, name), it->mSize, it->mDigest, mFile, offset);
}

bool ChunkArchive::GetInfo(StringPtr name, _dword& size, ResourceDigest& digest) {
    std::lock_guard<std::recursive_mutex> guard(mContext->mLock);
    auto it = mItems.Find(NormalizeResourceName(name));
    if (!it) return false;
    size = it->mSize;
    digest = it->mDigest;
    return true;
}

bool ChunkArchive::Exists(StringPtr name) {
    std::lock_guard<std::recursive_mutex> guard(mContext->mLock);
    return mItems.Contains(NormalizeResourceName(name));
}

_dword ChunkArchive::Enumerate(ArchiveCallback callback, void* user1, void* user2) {
    std::lock_guard<std::recursive_mutex> guard(mContext->mLock);
    // Names are copied first, so a callback that changes mItems cannot disturb the walk.
    std::vector<String> keys;
    for (const Item& item : mItems) keys.push_back(item.mKey);
    if (callback != nullptr)
        for (const String& key : keys) callback(key, user1, user2);
    return static_cast<_dword>(keys.size());
}

} // namespace Yalmo
