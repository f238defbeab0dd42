// The resource manifest: the catalogue of a game's resources (size, position inside the game's
// chunk file, digest and tag per normalised name) with a version and a base text. It is read
// from the binary form ("YOC1") or from the text form of '|'-separated lines, and written in
// either form. The chunk archive takes its layout from the manifest installed in the engine
// record.
#pragma once

#include <vector>

#include "Common/ByteBuffer.h"
#include "Common/Hash.h"
#include "Common/String.h"
#include "Storage/ResourceDigest.h"

namespace Yalmo {

inline constexpr _dword _MANIFEST_MAGIC = 0x31434F59; // "YOC1"
// Names and tags of the binary form are held in 1025-unit buffers; longer ones are malformed.
inline constexpr _dword _MANIFEST_TEXT_LIMIT = 1024;

using ManifestCallback = void (*)(StringPtr name, _int size, _int offset, const ResourceDigest& digest, StringPtr tag,
                                  void* user1, void* user2);

class IResourceManifest {
public:
    // Clears the engine record's manifest pointer when it points here.
    virtual ~IResourceManifest() = default;
    virtual StringPtr GetVersion() const = 0;
    // Leading 'v' characters are removed.
    virtual void SetVersion(StringPtr text) = 0;
    virtual StringPtr GetBase() const = 0;
    virtual void SetBase(StringPtr text) = 0;
    // The largest offset + size over the entries loaded whose offset and size are both known.
    virtual _dword GetExtent() const = 0;
    // Binary when the buffer starts with the magic, text otherwise. True when an entry loaded.
    virtual bool Load(const ByteBuffer& buffer) = 0;
    virtual bool LoadBinary(const ByteBuffer& buffer) = 0;
    // Loads a resource through the resource manager (unpacked) and parses it.
    virtual bool LoadResource(StringPtr name) = 0;
    // Writes the text form (system code page, CR LF) to a new file that then replaces path.
    virtual bool SaveText(StringPtr path) const = 0;
    virtual bool Find(StringPtr name, _int& size, _int& offset, ResourceDigest& digest, String& tag) const = 0;
    virtual bool GetSize(StringPtr name, _int& size) const = 0;
    virtual bool Contains(StringPtr name) const = 0;
    // Updates or adds the entry; the tag list and the extent stay as they are.
    virtual void Set(StringPtr name, _int size, _int offset, const ResourceDigest& digest, StringPtr tag) = 0;
    virtual bool Remove(StringPtr name) = 0;
    virtual void Clear() = 0;
    virtual _dword GetCount() const = 0;
    virtual _dword GetTagCount() const = 0;
    virtual String GetTag(_dword index) const = 0;
    virtual bool HasTag(StringPtr tag) const = 0;
    // Entries in insertion order; with a null callback only the count is returned.
    virtual _dword Enumerate(ManifestCallback callback, void* user1, void* user2) const = 0;
};

// The manifest installed in the engine record, or null.
IResourceManifest* GetInstalledManifest();

class ResourceManifest final : public IResourceManifest {
public:
    ResourceManifest() = default;
    ~ResourceManifest() override;

    StringPtr GetVersion() const override { return mVersion; }
    void SetVersion(StringPtr text) override;
    StringPtr GetBase() const override { return mBase; }
    void SetBase(StringPtr text) override { mBase = text; }
    _dword GetExtent() const override { return mExtent; }
    bool Load(const ByteBuffer& buffer) override;
    bool LoadBinary(const ByteBuffer& buffer) override;
    bool LoadResource(StringPtr name) override;
    bool SaveText(StringPtr path) const override;
    bool Find(StringPtr name, _int& size, _int& offset, ResourceDigest& digest, String& tag) const override;
    bool GetSize(StringPtr name, _int& size) const override;
    bool Contains(StringPtr name) const override;
    void Set(StringPtr name, _int size, _int offset, const ResourceDigest& digest, StringPtr tag) override;
    bool Remove(StringPtr name) override;
    void Clear() override;
    _dword GetCount() const override { return static_cast<_dword>(mEntries.Count()); }
    _dword GetTagCount() const override { return static_cast<_dword>(mTags.size()); }
    String GetTag(_dword index) const override { return index < mTags.size() ? mTags[index] : String(); }
    bool HasTag(StringPtr tag) const override;
    _dword Enumerate(ManifestCallback callback, void* user1, void* user2) const override;

    // The binary form: the version's leading decimal digits are its version number.
    bool SaveBinary(StringPtr path) const;
    // Both forms as bytes (what SaveText and SaveBinary write).
    ByteBuffer TextImage() const;
    ByteBuffer BinaryImage() const;
    // Makes this the manifest that chunk archives and downloaders use.
    void Install();

private:
    struct Entry {
        String mName;
        _int mSize = -1;
        _int mOffset = -1;
        ResourceDigest mDigest;
        String mTag;
        const String& HashKey() const { return mName; }
    };

    bool ParseBinary(const ByteBuffer& buffer);
    bool ParseText(const ByteBuffer& buffer);
    // Adds a loaded entry (no duplicate check); refuses names that could leave their folder.
    void AddLoaded(StringPtr name, _int size, _int offset, const ResourceDigest& digest, StringPtr tag);

    String mVersion;
    String mBase;
    _dword mExtent = 0;
    Hash<Entry> mEntries;
    std::vector<String> mTags;
};

} // namespace Yalmo
