/*
 * Maps a resource type and a normalised name to a pointer-sized value, with one lazily made table
 * per type. Find falls back to the resource manager's search folders for bare names, while Set and
 * Remove touch just the exact normalised name.
 */
#include "Storage/ResourceCache.h"

#include "Common/Assert.h"
#include "Common/EngineRecord.h"
#include "Storage/IResourceManager.h"
#include "Storage/ResourceName.h"

namespace Yalmo {

ResourceCache::ResourceCache() {
    GetEngineRecord().mResourceCache = static_cast<IResourceCache*>(this);
}

ResourceCache::~ResourceCache() {
    EngineRecord& record = GetEngineRecord();
    // Another cache may have registered itself since, and its pointer must stay.
    if (record.mResourceCache == static_cast<IResourceCache*>(this)) record.mResourceCache = nullptr;
}

ResourceCache::Table* ResourceCache::TableOf(_dword type) {
    if (!YALMO_ASSERT_TEXT(type < _MAX_RESCACHE, u"restype < _MAX_RESCACHE")) return nullptr;
    if (mTables[type] == nullptr) mTables[type] = std::make_unique<Table>();
    return mTables[type].get();
}

std::uintptr_t ResourceCache::Find(_dword type, StringPtr name) {
    // The type is checked first, so an invalid one is reported even while the cache is disabled.
    Table* table = TableOf(type);
    if (table == nullptr || mEnabled == 0) return 0;
    ++mLookups;
    const String key = NormalizeResourceName(name);
    auto it = table->Find(key);
    IResourceManager* manager = GetExistingResourceManager();
    // A name without a backslash is tried under the search folders from the last to the first:
    // with three folders the order is 2, 1, 0, and the first match ends the loop. The whole search
    // counts as one lookup.
    if (!it && manager != nullptr && key.IndexOf(u'\\') < 0) {
        for (_dword i = manager->GetSearchFolderCount(); i-- > 0 && !it;)
            it = table->Find(JoinResourceName(manager->GetSearchFolder(i), key));
    }
    if (!it) return 0;
    ++mHits;
    return it->mValue;
}

void ResourceCache::Set(_dword type, StringPtr name, std::uintptr_t value) {
    Table* table = TableOf(type);
    if (table == nullptr || mEnabled == 0) return;
    const String key = NormalizeResourceName(name);
    if (auto it = table->Find(key))
        it->mValue = value;
    else
        table->Insert({key, value});
}

bool ResourceCache::Remove(_dword type, StringPtr name) {
    Table* table = TableOf(type);
    // Works while the cache is disabled too, unlike Set.
    return table != nullptr && table->Remove(NormalizeResourceName(name));
}

_dword ResourceCache::GetTotalCount() const {
    _dword count = 0;
    for (const auto& table : mTables)
        if (table != nullptr) count += static_cast<_dword>(table->Count());
    return count;
}

} // namespace Yalmo
