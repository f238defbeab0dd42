// The resource cache: per resource type (0..15), a table from normalised resource name to a
// pointer-sized value, with hit statistics. Bare names also match under the resource manager's
// search folders. Takes no lock.
#pragma once

#include <cstdint>
#include <memory>

#include "Common/Hash.h"
#include "Common/String.h"

namespace Yalmo {

inline constexpr _dword _MAX_RESCACHE = 16;

class IResourceCache {
public:
    // Clears the engine record's cache pointer when it points here.
    virtual ~IResourceCache() = default;
    virtual void SetEnabled(bool enabled) = 0;
    virtual bool IsEnabled() const = 0;
    // 0 when absent or disabled.
    virtual std::uintptr_t Find(_dword type, StringPtr name) = 0;
    // Only while enabled: updates or adds the value.
    virtual void Set(_dword type, StringPtr name, std::uintptr_t value) = 0;
    virtual bool Remove(_dword type, StringPtr name) = 0;
    virtual _dword GetTotalCount() const = 0;
    // Hits / lookups; 0 before the first lookup.
    virtual float GetHitRatio() const = 0;
};

class ResourceCache final : public IResourceCache {
public:
    // Becomes the engine record's cache.
    ResourceCache();
    ~ResourceCache() override;

    void SetEnabled(bool enabled) override { mEnabled = enabled ? 1 : 0; }
    bool IsEnabled() const override { return mEnabled != 0; }
    std::uintptr_t Find(_dword type, StringPtr name) override;
    void Set(_dword type, StringPtr name, std::uintptr_t value) override;
    bool Remove(_dword type, StringPtr name) override;
    _dword GetTotalCount() const override;
    float GetHitRatio() const override { return mLookups == 0 ? 0.0f : float(mHits) / float(mLookups); }

private:
    using Table = Hash<KeyValue<String, std::uintptr_t>>;
    // The table of a valid type (made on first use), null for an invalid one (reported).
    Table* TableOf(_dword type);

    _dword mEnabled = 0;
    _dword mLookups = 0;
    _dword mHits = 0;
    std::unique_ptr<Table> mTables[_MAX_RESCACHE];
};

} // namespace Yalmo
