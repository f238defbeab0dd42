// The hash archive: up to N resources in one file (header, a table of N scrambled 72-byte
// records, then chunks holding each resource's name and bytes). Resources are found by three
// hashes of the normalised name, so opening reads only the header and the table.
//
// The file has no journal. Writes are ordered so that on-disk claims never overlap: a claim is
// removed or shrunk before another is added or grown, data is written before the record that
// points at it, and the file is cut last. The in-memory table changes only after every write of
// an operation succeeded. A file that was not closed cleanly is checked on open.
//
// A writable archive file may lie over a read-only base archive file (LoadBase before Create or
// Open): the base file's resources are read through its own handle; this file's resources
// override them, and deleting a base resource writes a "DEL" tombstone into this file. The base
// file is never written.
#pragma once

#include <vector>

#include "Common/Array.h"
#include "Storage/DataArchive.h"

namespace Yalmo {

inline constexpr _dword _HASH_ARCHIVE_MAGIC = 0x00485350; // "PSH"
inline constexpr _dword _CHUNK_USE_CODE = 0x00455355;     // "USE"
inline constexpr _dword _CHUNK_DEL_CODE = 0x004C4544;     // "DEL"
inline constexpr _dword _CHUNK_NOT_CODE = 0x00544F4E;     // "NOT"
inline constexpr _dword _HASH_ARCHIVE_MIN_ITEMS = 64;
inline constexpr _dword _HASH_ARCHIVE_MAX_ITEMS = 65536;
inline constexpr _dword _HASH_ARCHIVE_HEADER_SIZE = 40;
inline constexpr _dword _HASH_RECORD_SIZE = 72;
// Stored names of this many bytes or more cannot be read back, so they are refused.
inline constexpr _dword _HASH_NAME_LIMIT = 1024;

// One table record as held in memory (plain).
struct HashRecord {
    _dword mMagicCode = 0;
    _dword mChunkOffset = 0;
    _dword mChunkLength = 0;
    _dword mDataOffset = 0;
    _dword mDataLength = 0;
    _dword mPackedFlag = 0;
    _dword mNameOffset = 0;
    _dword mNameLength = 0;
    _dword mNameKey = 0;
    _dword mKey[3] = {0, 0, 0};
    _dword mBaseFlag = 0;
    _dword mReserved = 0;
    ResourceDigest mDigest;

    bool IsFree() const { return mMagicCode == 0 && mChunkOffset != 0; }
    bool IsAvailable() const { return mChunkOffset == 0; }
    _qword ChunkEnd() const { return _qword(mChunkOffset) + mChunkLength; }
};

// The on-disk form of record index (scrambled) and back.
void ScrambleRecord(const HashRecord& record, _dword index, _byte* out);
HashRecord UnscrambleRecord(const _byte* in, _dword index);

// What a consistency pass found and mended.
struct HashArchiveRepairs {
    _dword mBadRecords = 0; // records whose chunk or name did not match; dropped
    _dword mOverlaps = 0;   // records dropped because their chunks overlapped others
    _dword mDuplicates = 0; // second records of one name; dropped
    _dword mMergedFree = 0; // adjacent free chunks merged
    _dword mHoles = 0;      // unclaimed space turned into free chunks
    _qword mTailBytes = 0;  // bytes after the last chunk cut off
    bool Any() const { return (mBadRecords | mOverlaps | mDuplicates | mMergedFree | mHoles) != 0 || mTailBytes != 0; }
};

class HashArchive final : public PackArchive {
public:
    HashArchive(StorageContextPtr context, StringPtr name);
    // Writes the clean-close marker when the archive was opened for writing and every write
    // succeeded.
    ~HashArchive() override;

    // A new archive file with count records (clamped to 64..65536), replacing any file there.
    bool Create(StringPtr path, _dword count);
    // Loads an existing archive. A file that was not closed cleanly is checked first (repairs
    // are written back when writable, otherwise kept in memory only).
    bool Open(StringPtr path, bool writable, _dword baseOffset = 0, _dword regionLength = 0);
    // For tests: the same on a file layer given by the caller.
    bool CreateOn(std::shared_ptr<IStorageFile> file, _dword count);
    bool OpenOn(std::shared_ptr<IStorageFile> file, _dword baseOffset = 0);
    // Whether the file is what a writer killed while creating an archive leaves: shorter than its
    // header and table, holding only their start. Such a file holds no resource; a writer makes
    // the archive again (Open does so itself when the header survived).
    static bool WasCutShort(IStorageFile& file);
    static bool WasCutShort(StringPtr path);
    // Loads the read-only base archive file that Create or Open then lays this file over; must
    // come first. A regionLength of 0 means up to the end of the file.
    bool LoadBase(StringPtr path, _dword offset, _dword regionLength);
    bool LoadBaseOn(std::shared_ptr<IStorageFile> file, _dword offset, _dword regionLength = 0);

    // Runs the consistency pass now, whatever the marker says.
    HashArchiveRepairs Check();

    _dword GetType() const override { return _ARCHIVE_HASH; }
    void SetUserValue(_dword value) override;
    IDataStream* OpenStream(StringPtr name) override;
    bool Write(StringPtr name, const void* data, _dword size, const ResourceDigest& digest) override;
    bool Delete(StringPtr name) override;
    bool GetInfo(StringPtr name, _dword& size, ResourceDigest& digest) override;
    bool Exists(StringPtr name) override;
    _dword Enumerate(ArchiveCallback callback, void* user1, void* user2) override;

    bool IsUnclean() const { return mUnclean != 0; }
    // A write failed in this session: the file is not marked clean at close.
    bool IsDirty() const { return mDirty; }
    _dword GetItemCount() const { return mItemCount; }
    const HashRecord& GetRecord(_dword index) const { return mItems[index]; }
    bool HasBase() const { return mBaseFile != nullptr; }
    _dword GetBaseItemCount() const { return static_cast<_dword>(mBaseItems.size()); }
    const HashRecord& GetBaseRecord(_dword index) const { return mBaseItems[index]; }
    // Record indexes of the free chunks, by ascending offset (a copy, for diagnostics and tests).
    Array<_dword> GetFreeList() const;
    _qword GetFileSize() const;
    const HashArchiveRepairs& GetLastRepairs() const { return mRepairs; }

private:
    struct Key {
        _dword mWords[3];
        bool operator==(const Key& other) const {
            return mWords[0] == other.mWords[0] && mWords[1] == other.mWords[1] && mWords[2] == other.mWords[2];
        }
    };
    struct Entry {
        Key mKey;
        _dword mIndex; // into mBaseItems for base entries, else into mItems
        bool mLive;
        bool mBase;
    };
    // The name table's look-up: key to position in mEntries, open-addressed (linear probing), so
    // an open makes no allocation per entry and a look-up touches one or two cache lines.
    class KeyIndex {
    public:
        static constexpr _dword _NONE = 0xFFFFFFFFu;
        // Empties the index and makes room for count keys.
        void Reset(std::size_t count);
        // entries: the list the positions point into, which holds the full keys.
        _dword Find(const Key& key, const std::vector<Entry>& entries) const;
        // The position of the key when present (nothing changed), else _NONE after adding it.
        _dword Insert(const Key& key, _dword position, const std::vector<Entry>& entries);
        void Erase(const Key& key, const std::vector<Entry>& entries);

    private:
        // A slot keeps one key word, so most probes need not look at the entry.
        struct Slot {
            _dword mCheck = 0;
            _dword mPosition = _NONE;
        };
        std::size_t Home(const Key& key) const;
        void Grow(const std::vector<Entry>& entries);

        std::vector<Slot> mSlots;
        std::size_t mCount = 0;
    };
    class Plan;

    static Key KeyOf(StringPtr normalised);
    _qword TableEnd() const {
        return _qword(mBaseOffset) + _HASH_ARCHIVE_HEADER_SIZE + _qword(_HASH_RECORD_SIZE) * mItemCount;
    }
    _qword RecordPosition(_dword index) const {
        return _qword(mBaseOffset) + _HASH_ARCHIVE_HEADER_SIZE + _qword(_HASH_RECORD_SIZE) * index;
    }

    bool LoadTable();
    HashArchiveRepairs RunConsistencyPass(bool writeBack);
    // Drops records whose claims do not hold up; names (read back when verifyNames) go to names,
    // which then has one slot per record. The claims that stay come back in claims, as (chunk
    // offset, record index) by ascending offset.
    static void DropBadClaims(std::vector<HashRecord>& items, IStorageFile& file, _qword tableEnd, _qword fileEnd,
                              bool verifyNames, std::vector<String>& names, std::vector<bool>& changed,
                              HashArchiveRepairs& repairs, std::vector<std::pair<_dword, _dword>>& claims);
    static bool VerifyRecord(const HashRecord& record, IStorageFile& file, String* name);
    const HashRecord& RecordOf(const Entry& entry) const {
        return entry.mBase ? mBaseItems[entry.mIndex] : mItems[entry.mIndex];
    }
    const std::shared_ptr<IStorageFile>& FileOf(const Entry& entry) const { return entry.mBase ? mBaseFile : mFile; }
    void RebuildFreeList();
    // The name table from the records. With changed given, a second record of a name in this
    // file is dropped (cleared, marked changed, counted in duplicates); otherwise it is ignored.
    void BuildEntries(std::vector<bool>* changed = nullptr, _dword* duplicates = nullptr);
    Entry* FindEntry(const Key& key);
    void AddEntry(const Key& key, StringPtr name, _dword index, bool base);
    void RemoveEntry(const Key& key);
    // The name of the entry at position as read back; empty until then.
    StringPtr NameOf(std::size_t position) const {
        return position < mNames.size() ? StringPtr(mNames[position]) : StringPtr();
    }
    String& NameSlot(std::size_t position);
    bool VerifyEntry(std::size_t position);
    bool WriteRecord(_dword index, const HashRecord& record);
    bool PrepareFirstChange();
    bool PlanChunk(Plan& plan, StringPtr normalised, const Key& key, _dword magic, const void* data, _dword size,
                   const ResourceDigest& digest, _dword& index);
    bool Execute(Plan& plan);
    void Resync();

    _dword mScanIndex = 0;
    _dword mItemCount = 0;
    std::vector<HashRecord> mItems;
    std::vector<_dword> mFreeItems;
    std::shared_ptr<IStorageFile> mBaseFile;
    std::vector<HashRecord> mBaseItems; // base flag set; unchanged once loaded
    _dword mUnclean = 0;
    _dword mLoaded = 0;
    std::vector<Entry> mEntries; // insertion order; removed entries have mLive false
    std::vector<String> mNames;  // by entry position; only as long as the last name read back
    KeyIndex mEntryIndex;
    _dword mDeadEntries = 0;
    bool mDirty = false;
    bool mSynced = false;
    HashArchiveRepairs mRepairs;
};

} // namespace Yalmo
