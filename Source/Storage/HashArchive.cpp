#include "Storage/HashArchive.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "Common/Assert.h"
#include "Common/Compression.h"
#include "Common/Log.h"
#include "Common/Random.h"
#include "Common/StringHash.h"
#include "Storage/ByteOrder.h"
#include "Storage/PackTransform.h"
#include "Storage/ResourceName.h"

namespace Yalmo {

namespace {

// The record scrambling constant: fixed for every reader and writer of the format.
constexpr _byte kScrambleConstant = 0xA7;
constexpr _dword kMaxPosition = 0xFFFFFFFFu;

_byte RecordMask(_dword index) {
    _dword offset = index * _HASH_RECORD_SIZE;
    return static_cast<_byte>((offset & 0xFF) + ((offset >> 8) & 0xFF) + ((offset >> 16) & 0xFF) +
                              ((offset >> 24) & 0xFF) + kScrambleConstant);
}

void PlainRecordBytes(const HashRecord& r, _byte* out) {
    const _dword fields[14] = {r.mMagicCode,
                               r.mChunkOffset,
                               r.mChunkLength,
                               r.mDataOffset,
                               r.mDataLength,
                               r.mPackedFlag,
                               r.mNameOffset,
                               r.mNameLength,
                               r.mNameKey,
                               r.mKey[0],
                               r.mKey[1],
                               r.mKey[2],
                               0 /* base flag: stored as 0 */,
                               r.mReserved};
    for (int i = 0; i < 14; ++i) StoreLe32(out + 4 * i, fields[i]);
    DigestToBytes(r.mDigest, out + 56);
}

// The header and table of a new archive, as one write puts them on disk.
std::vector<_byte> CreationImage(_dword count, _dword userValue) {
    std::vector<_byte> bytes(_HASH_ARCHIVE_HEADER_SIZE + _qword(_HASH_RECORD_SIZE) * count, 0);
    StoreLe32(bytes.data(), _HASH_ARCHIVE_MAGIC);
    StoreLe32(bytes.data() + 4, 1);
    StoreLe32(bytes.data() + 8, userValue);
    StoreLe32(bytes.data() + 36, count);
    HashRecord unused;
    unused.mMagicCode = _CHUNK_NOT_CODE;
    for (_dword i = 0; i < count; ++i)
        ScrambleRecord(unused, i, bytes.data() + _HASH_ARCHIVE_HEADER_SIZE + _HASH_RECORD_SIZE * i);
    return bytes;
}

// Claims (chunk offset, record index) by ascending offset, then index. An archive filled in one
// go already is in that order; otherwise a stable radix sort on the offset (indexes come in
// ascending order), linear in the records, as the whole table is sorted on every open.
void SortClaims(std::vector<std::pair<_dword, _dword>>& claims) {
    if (std::is_sorted(claims.begin(), claims.end())) return;
    constexpr int kBits = 11;
    constexpr _dword kBuckets = 1u << kBits;
    std::vector<std::pair<_dword, _dword>> other(claims.size());
    std::vector<_dword> counts(kBuckets);
    for (int shift = 0; shift < 32; shift += kBits) {
        std::fill(counts.begin(), counts.end(), 0);
        for (const auto& claim : claims) ++counts[(claim.first >> shift) & (kBuckets - 1)];
        _dword start = 0;
        for (_dword& count : counts) {
            const _dword n = count;
            count = start;
            start += n;
        }
        for (const auto& claim : claims) other[counts[(claim.first >> shift) & (kBuckets - 1)]++] = claim;
        claims.swap(other);
    }
}

} // namespace

void ScrambleRecord(const HashRecord& record, _dword index, _byte* out) {
    PlainRecordBytes(record, out);
    const _byte mask = RecordMask(index);
    for (_dword i = 0; i < _HASH_RECORD_SIZE; ++i) out[i] ^= mask;
}

HashRecord UnscrambleRecord(const _byte* in, _dword index) {
    // Word by word: every table of a large archive passes through here on each open.
    const _dword mask = RecordMask(index) * 0x01010101u;
    auto word = [&](int i) { return LoadLe32(in + 4 * i) ^ mask; };
    HashRecord r;
    r.mMagicCode = word(0);
    r.mChunkOffset = word(1);
    r.mChunkLength = word(2);
    r.mDataOffset = word(3);
    r.mDataLength = word(4);
    r.mPackedFlag = word(5);
    r.mNameOffset = word(6);
    r.mNameLength = word(7);
    r.mNameKey = word(8);
    r.mKey[0] = word(9);
    r.mKey[1] = word(10);
    r.mKey[2] = word(11);
    r.mBaseFlag = 0; // stored as 0; set for base records after loading
    r.mReserved = word(13);
    for (int i = 0; i < 4; ++i) r.mDigest.mWords[i] = word(14 + i);
    return r;
}

// ---------------------------------------------------------------------------------------------
// Plan: the changes of one Write or Delete, computed on an overlay of the table before anything
// is written, as an ordered list of file steps.
// ---------------------------------------------------------------------------------------------
class HashArchive::Plan {
public:
    explicit Plan(HashArchive& archive)
        : mArchive(archive), mFree(archive.mFreeItems), mScanIndex(archive.mScanIndex),
          mFileSize(archive.GetFileSize()) {}

    const HashRecord& Peek(_dword index) const {
        auto it = mChanged.find(index);
        return it != mChanged.end() ? it->second : mArchive.mItems[index];
    }
    HashRecord& Change(_dword index) {
        auto it = mChanged.find(index);
        if (it == mChanged.end()) it = mChanged.emplace(index, mArchive.mItems[index]).first;
        return it->second;
    }
    void WriteRecordStep(_dword index) { mSteps.push_back({Step::_RECORD, index, Peek(index), 0}); }

    // Releases the chunk of record index into the free list, merging with free neighbours.
    // Records that become empty are written before the free record that grows over their space.
    void Release(_dword index) {
        const _dword offset = Peek(index).mChunkOffset;
        const _dword length = Peek(index).mChunkLength;
        std::vector<_dword> cleared;
        _dword grown = index;
        bool placed = false;
        for (std::size_t i = 0; i < mFree.size() && !placed; ++i) {
            HashRecord& free = Change(mFree[i]);
            if (free.mChunkOffset == _qword(offset) + length) {
                free.mChunkOffset = offset;
                free.mChunkLength += length;
                Change(index) = HashRecord();
                cleared.push_back(index);
                grown = mFree[i];
                placed = true;
            } else if (free.ChunkEnd() == offset) {
                free.mChunkLength += length;
                if (i + 1 < mFree.size() && Peek(mFree[i + 1]).mChunkOffset == free.ChunkEnd()) {
                    const _dword next = mFree[i + 1];
                    free.mChunkLength += Peek(next).mChunkLength;
                    Change(next) = HashRecord();
                    cleared.push_back(next);
                    mFree.erase(mFree.begin() + static_cast<std::ptrdiff_t>(i) + 1);
                }
                Change(index) = HashRecord();
                cleared.push_back(index);
                grown = mFree[i];
                placed = true;
            } else if (_qword(offset) + length < free.mChunkOffset) {
                MakeFree(index, offset, length);
                mFree.insert(mFree.begin() + static_cast<std::ptrdiff_t>(i), index);
                placed = true;
            }
        }
        if (!placed) {
            MakeFree(index, offset, length);
            mFree.push_back(index);
        }
        for (_dword c : cleared) WriteRecordStep(c);
        WriteRecordStep(grown);

        // A free chunk at the end of the file is cut off.
        const _dword last = mFree.back();
        const HashRecord& lastItem = Peek(last);
        if (YALMO_ASSERT_TEXT(lastItem.ChunkEnd() <= mFileSize,
                              u"lastitem->mChunkOffset + lastitem->mChunkLength <= filelength") &&
            lastItem.ChunkEnd() == mFileSize) {
            mFileSize = lastItem.mChunkOffset;
            Change(last) = HashRecord();
            mFree.pop_back();
            WriteRecordStep(last);
            mSteps.push_back({Step::_TRUNCATE, 0, HashRecord(), mFileSize});
        }
    }

    // Finds room for need bytes; false (nothing planned) when there is none.
    bool Place(_qword need, _dword& index, _dword& offset, _dword& length, int& shrunk) {
        shrunk = -1;
        for (std::size_t i = 0; i < mFree.size(); ++i) {
            const HashRecord& free = Peek(mFree[i]);
            if (free.mChunkLength < need) continue;
            if (free.mChunkLength == need) {
                index = mFree[i];
                offset = free.mChunkOffset;
                length = free.mChunkLength;
                mFree.erase(mFree.begin() + static_cast<std::ptrdiff_t>(i));
                return true;
            }
            if (!FindAvailable(index)) return false;
            offset = free.mChunkOffset;
            length = static_cast<_dword>(need);
            HashRecord& shrinking = Change(mFree[i]);
            shrinking.mChunkOffset += length;
            shrinking.mChunkLength -= length;
            shrunk = static_cast<int>(mFree[i]);
            return true;
        }
        // Append: every stored position is 32-bit.
        if (mFileSize + need > kMaxPosition || !FindAvailable(index)) return false;
        offset = static_cast<_dword>(mFileSize);
        length = static_cast<_dword>(need);
        mFileSize += need;
        return true;
    }

    struct Step {
        enum Kind { _RECORD, _TRUNCATE, _DATA } mKind;
        _dword mIndex;
        HashRecord mRecord;
        _qword mPosition;
    };

    HashArchive& mArchive;
    std::map<_dword, HashRecord> mChanged;
    std::vector<_dword> mFree;
    _dword mScanIndex;
    _qword mFileSize;
    std::vector<Step> mSteps;
    std::vector<std::vector<_byte>> mChunks; // the bytes of each _DATA step, by its mIndex

private:
    void MakeFree(_dword index, _dword offset, _dword length) {
        HashRecord free;
        free.mChunkOffset = offset;
        free.mChunkLength = length;
        Change(index) = free;
    }

    bool FindAvailable(_dword& index) {
        const _dword count = mArchive.mItemCount;
        for (_dword tested = 0; tested < count; ++tested) {
            const HashRecord& candidate = Peek(mScanIndex);
            if (candidate.IsAvailable()) {
                if (!YALMO_ASSERT_TEXT(candidate.mMagicCode != _CHUNK_USE_CODE,
                                       u"freeitem->mMagicCode != _CHUNK_USE_CODE"))
                    return false;
                index = mScanIndex;
                return true;
            }
            mScanIndex = (mScanIndex + 1) % count;
        }
        return false;
    }
};

// ---------------------------------------------------------------------------------------------

// ---------------------------------------------------------------------------------------------

void HashArchive::KeyIndex::Reset(std::size_t count) {
    std::size_t capacity = 64;
    while (capacity < 2 * count) capacity *= 2;
    mSlots.assign(capacity, Slot());
    mCount = 0;
}

std::size_t HashArchive::KeyIndex::Home(const Key& key) const {
    // The key words are hashes already; one multiply spreads them over the table.
    const std::uint64_t mixed = (std::uint64_t(key.mWords[0]) << 32 | key.mWords[1]) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(mixed >> 32) & (mSlots.size() - 1);
}

_dword HashArchive::KeyIndex::Find(const Key& key, const std::vector<Entry>& entries) const {
    if (mSlots.empty()) return _NONE;
    for (std::size_t i = Home(key);; i = (i + 1) & (mSlots.size() - 1)) {
        const Slot& slot = mSlots[i];
        if (slot.mPosition == _NONE) return _NONE;
        if (slot.mCheck == key.mWords[2] && entries[slot.mPosition].mKey == key) return slot.mPosition;
    }
}

_dword HashArchive::KeyIndex::Insert(const Key& key, _dword position, const std::vector<Entry>& entries) {
    if (2 * (mCount + 1) > mSlots.size()) Grow(entries);
    std::size_t i = Home(key);
    for (; mSlots[i].mPosition != _NONE; i = (i + 1) & (mSlots.size() - 1))
        if (mSlots[i].mCheck == key.mWords[2] && entries[mSlots[i].mPosition].mKey == key) return mSlots[i].mPosition;
    mSlots[i] = Slot{key.mWords[2], position};
    ++mCount;
    return _NONE;
}

void HashArchive::KeyIndex::Erase(const Key& key, const std::vector<Entry>& entries) {
    if (mSlots.empty()) return;
    const std::size_t mask = mSlots.size() - 1;
    std::size_t hole = Home(key);
    for (;; hole = (hole + 1) & mask) {
        if (mSlots[hole].mPosition == _NONE) return;
        if (mSlots[hole].mCheck == key.mWords[2] && entries[mSlots[hole].mPosition].mKey == key) break;
    }
    // Backward shift: later slots of the run move into the hole when their home allows, so no
    // look-up ever stops early at a removed key.
    for (std::size_t next = (hole + 1) & mask; mSlots[next].mPosition != _NONE; next = (next + 1) & mask) {
        const std::size_t home = Home(entries[mSlots[next].mPosition].mKey);
        if (((next - home) & mask) >= ((next - hole) & mask)) {
            mSlots[hole] = mSlots[next];
            hole = next;
        }
    }
    mSlots[hole] = Slot();
    --mCount;
}

void HashArchive::KeyIndex::Grow(const std::vector<Entry>& entries) {
    std::vector<Slot> old = std::move(mSlots);
    Reset(std::max<std::size_t>(old.size(), 32));
    for (const Slot& slot : old)
        if (slot.mPosition != _NONE) Insert(entries[slot.mPosition].mKey, slot.mPosition, entries);
}

// ---------------------------------------------------------------------------------------------

Array<_dword> HashArchive::GetFreeList() const {
    Array<_dword> list;
    for (_dword index : mFreeItems) list.Append(index);
    return list;
}

HashArchive::HashArchive(StorageContextPtr context, StringPtr name) : PackArchive(std::move(context), name) {}

HashArchive::~HashArchive() {
    if (mLoaded != 0 && mWritable != 0 && !mDirty && mFile != nullptr) {
        _byte marker[24] = {};
        StoreLe32(marker, _HASH_ARCHIVE_MAGIC);
        // The marker may only become durable after everything it vouches for.
        if (mFile->Sync()) mFile->WriteAt(marker, sizeof marker, _qword(mBaseOffset) + 12);
        mFile->Sync();
    }
}

HashArchive::Key HashArchive::KeyOf(StringPtr normalised) {
    return Key{{BucketHash(normalised.Str()), PolyHash(normalised.Str()), ByteSumHash(normalised.Str())}};
}

_qword HashArchive::GetFileSize() const {
    return mFile != nullptr ? mFile->GetSize() : 0;
}

bool HashArchive::Create(StringPtr path, _dword count) {
    auto file = OpenStorageFile(path, StorageOpen::_CREATE);
    return file != nullptr && CreateOn(std::move(file), count);
}

bool HashArchive::CreateOn(std::shared_ptr<IStorageFile> file, _dword count) {
    count = std::clamp(count, _HASH_ARCHIVE_MIN_ITEMS, _HASH_ARCHIVE_MAX_ITEMS);
    mFile = std::move(file);
    mWritable = 1;
    mReadOnly = 0;
    mBaseOffset = 0;
    mItemCount = count;
    mItems.assign(count, HashRecord());
    for (HashRecord& record : mItems) record.mMagicCode = _CHUNK_NOT_CODE;
    const std::vector<_byte> bytes = CreationImage(count, mUserValue);
    if (!mFile->Truncate(0) || !mFile->WriteAt(bytes.data(), bytes.size(), 0)) {
        mFile.reset();
        return false;
    }
    mFreeItems.clear();
    BuildEntries();
    mLoaded = 1;
    return true;
}

bool HashArchive::Open(StringPtr path, bool writable, _dword baseOffset, _dword regionLength) {
    if (!OpenFile(path, writable, baseOffset, regionLength)) {
        Trace(u"[RM] Open archive file failed: %ls", path);
        return false;
    }
    return OpenOn(mFile, baseOffset);
}

bool HashArchive::WasCutShort(IStorageFile& file) {
    // Exactly a beginning of the creation image: anything else (a damaged archive, another file)
    // is not made again.
    const _qword size = file.GetSize();
    std::vector<_byte> bytes(static_cast<size_t>(std::min<_qword>(size, _HASH_ARCHIVE_HEADER_SIZE)));
    if (!bytes.empty() && !file.ReadAt(bytes.data(), bytes.size(), 0)) return false;
    _dword count = _HASH_ARCHIVE_MIN_ITEMS, userValue = 0;
    if (bytes.size() == _HASH_ARCHIVE_HEADER_SIZE) {
        count = LoadLe32(bytes.data() + 36);
        userValue = LoadLe32(bytes.data() + 8);
        if (count < _HASH_ARCHIVE_MIN_ITEMS || count > _HASH_ARCHIVE_MAX_ITEMS) return false;
    } else if (bytes.size() > 8) {
        userValue = LoadLe32(bytes.data() + 8);
    }
    // A complete table is never cut short; checked first, as the image is as large as the table.
    if (size >= _HASH_ARCHIVE_HEADER_SIZE + _qword(_HASH_RECORD_SIZE) * count) return false;
    const std::vector<_byte> image = CreationImage(count, userValue);
    if (bytes.size() == _HASH_ARCHIVE_HEADER_SIZE) {
        bytes.resize(static_cast<size_t>(size));
        if (!file.ReadAt(bytes.data() + _HASH_ARCHIVE_HEADER_SIZE, size - _HASH_ARCHIVE_HEADER_SIZE,
                         _HASH_ARCHIVE_HEADER_SIZE))
            return false;
    }
    // Bytes 36..40 hold the count, unknown while the header is incomplete.
    for (size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] != image[i] && !(i >= 36 && i < 40 && size < _HASH_ARCHIVE_HEADER_SIZE)) return false;
    return true;
}

bool HashArchive::WasCutShort(StringPtr path) {
    auto file = OpenStorageFile(path, StorageOpen::_READ);
    return file != nullptr && WasCutShort(*file);
}

bool HashArchive::OpenOn(std::shared_ptr<IStorageFile> file, _dword baseOffset) {
    mFile = std::move(file);
    mWritable = mFile->IsWritable() ? 1 : 0;
    mReadOnly = mWritable ? 0 : 1;
    mBaseOffset = baseOffset;
    if (mWritable != 0 && baseOffset == 0 && mFile->GetSize() >= _HASH_ARCHIVE_HEADER_SIZE && WasCutShort(*mFile)) {
        // The table never reached the disk, so nothing was stored: make the archive again.
        _byte counted[_HASH_ARCHIVE_HEADER_SIZE];
        if (!mFile->ReadAt(counted, sizeof counted, 0)) {
            mFile.reset();
            return false;
        }
        Trace(u"[RM] Archive creation was cut short, made again : %ls", mName);
        mUserValue = LoadLe32(counted + 8);
        return CreateOn(mFile, LoadLe32(counted + 36));
    }
    _byte header[_HASH_ARCHIVE_HEADER_SIZE];
    if (!mFile->ReadAt(header, sizeof header, baseOffset) || LoadLe32(header) != _HASH_ARCHIVE_MAGIC ||
        LoadLe32(header + 4) != 1) {
        mFile.reset();
        return false;
    }
    const _dword count = LoadLe32(header + 36);
    if (count < _HASH_ARCHIVE_MIN_ITEMS || count > _HASH_ARCHIVE_MAX_ITEMS) {
        mFile.reset();
        return false;
    }
    mUserValue = LoadLe32(header + 8);
    mUnclean = LoadLe32(header + 12) != _HASH_ARCHIVE_MAGIC ? 1 : 0;
    mItemCount = count;
    if (!LoadTable()) {
        mFile.reset();
        return false;
    }
    if (mWritable != 0) {
        const _byte open[24] = {};
        if (!mFile->WriteAt(open, sizeof open, _qword(baseOffset) + 12)) {
            mFile.reset();
            return false;
        }
    }
    // Names are read back only when the file may hold half-done changes.
    mRepairs = RunConsistencyPass(mWritable != 0);
    if (mUnclean != 0 && mRepairs.Any())
        Trace(u"[RM] Archive repaired : %ls (%u records dropped, %u bytes cut)", mName,
              mRepairs.mBadRecords + mRepairs.mOverlaps + mRepairs.mDuplicates, mRepairs.mTailBytes);
    mLoaded = 1;
    return true;
}

bool HashArchive::LoadBase(StringPtr path, _dword offset, _dword regionLength) {
    auto file = OpenStorageFile(path, StorageOpen::_READ);
    if (file == nullptr) {
        Trace(u"[RM] Open archive file failed: %ls", path);
        return false;
    }
    return LoadBaseOn(std::move(file), offset, regionLength);
}

bool HashArchive::LoadBaseOn(std::shared_ptr<IStorageFile> file, _dword offset, _dword regionLength) {
    if (mLoaded != 0 || mBaseFile != nullptr) return false;
    _byte header[_HASH_ARCHIVE_HEADER_SIZE];
    if (!file->ReadAt(header, sizeof header, offset) || LoadLe32(header) != _HASH_ARCHIVE_MAGIC ||
        LoadLe32(header + 4) != 1)
        return false;
    const _dword count = LoadLe32(header + 36);
    if (count < _HASH_ARCHIVE_MIN_ITEMS || count > _HASH_ARCHIVE_MAX_ITEMS) return false;
    const _qword tablePosition = _qword(offset) + _HASH_ARCHIVE_HEADER_SIZE;
    std::vector<_byte> table(_qword(_HASH_RECORD_SIZE) * count);
    if (!file->ReadAt(table.data(), table.size(), tablePosition)) return false;
    mBaseItems.resize(count);
    for (_dword i = 0; i < count; ++i) mBaseItems[i] = UnscrambleRecord(table.data() + _HASH_RECORD_SIZE * i, i);
    // The base file is never written: records that do not hold up are dropped from memory only,
    // with names checked when the base file was not closed cleanly.
    _qword end = file->GetSize();
    if (regionLength != 0) end = std::min(end, _qword(offset) + regionLength);
    std::vector<String> names(count);
    std::vector<bool> changed(count, false);
    HashArchiveRepairs repairs;
    std::vector<std::pair<_dword, _dword>> claims;
    DropBadClaims(mBaseItems, *file, tablePosition + table.size(), end, LoadLe32(header + 12) != _HASH_ARCHIVE_MAGIC,
                  names, changed, repairs, claims);
    for (HashRecord& record : mBaseItems) record.mBaseFlag = 1;
    mBaseFile = std::move(file);
    return true;
}

bool HashArchive::LoadTable() {
    // In pieces through one small buffer: a buffer for the whole table would be fresh memory
    // (page faults and clearing) on every open.
    constexpr _dword kPieceRecords = 512;
    std::unique_ptr<_byte[]> piece(new _byte[_HASH_RECORD_SIZE * kPieceRecords]);
    // Filled record by record, not cleared first: the table is large.
    mItems.clear();
    mItems.reserve(mItemCount);
    for (_dword first = 0; first < mItemCount; first += kPieceRecords) {
        const _dword records = std::min(kPieceRecords, mItemCount - first);
        if (!mFile->ReadAt(piece.get(), _qword(_HASH_RECORD_SIZE) * records, RecordPosition(first))) {
            mItems.assign(mItemCount, HashRecord());
            return false;
        }
        for (_dword i = 0; i < records; ++i)
            mItems.push_back(UnscrambleRecord(piece.get() + _HASH_RECORD_SIZE * i, first + i));
    }
    return true;
}

HashArchiveRepairs HashArchive::Check() {
    std::lock_guard<std::recursive_mutex> guard(mContext->mLock);
    const _dword unclean = mUnclean;
    mUnclean = 1;
    HashArchiveRepairs repairs = RunConsistencyPass(mWritable != 0);
    mUnclean = unclean;
    return repairs;
}

bool HashArchive::VerifyRecord(const HashRecord& r, IStorageFile& file, String* name) {
    const _dword nameLength = r.mNameLength;
    if (nameLength == 0 || nameLength >= _HASH_NAME_LIMIT || (nameLength & 1) != 0 || r.mNameKey == 0 ||
        r.mNameKey > 255 || r.mNameOffset != _qword(r.mChunkOffset) + 16 ||
        r.mDataOffset != _qword(r.mNameOffset) + nameLength || _qword(r.mDataOffset) + r.mDataLength > r.ChunkEnd())
        return false;
    _byte chunk[16 + _HASH_NAME_LIMIT];
    if (!file.ReadAt(chunk, 16 + nameLength, r.mChunkOffset)) return false;
    if (LoadLe32(chunk) != _CHUNK_USE_CODE || LoadLe32(chunk + 4) != r.mChunkLength ||
        LoadLe32(chunk + 12) != nameLength)
        return false;
    char16_t units[_HASH_NAME_LIMIT / 2 + 1];
    const _dword count = nameLength / 2;
    for (_dword i = 0; i < count; ++i) {
        _byte lo = chunk[16 + 2 * i] ^ static_cast<_byte>(r.mNameKey);
        _byte hi = chunk[17 + 2 * i] ^ static_cast<_byte>(r.mNameKey);
        units[i] = static_cast<char16_t>(lo | (hi << 8));
        if (units[i] == 0) return false;
    }
    units[count] = 0;
    String stored(units);
    Key key = KeyOf(NormalizeResourceName(stored));
    if (key.mWords[0] != r.mKey[0] || key.mWords[1] != r.mKey[1] || key.mWords[2] != r.mKey[2]) return false;
    if (name != nullptr) *name = std::move(stored);
    return true;
}

void HashArchive::DropBadClaims(std::vector<HashRecord>& items, IStorageFile& file, _qword tableEnd, _qword fileEnd,
                                bool verifyNames, std::vector<String>& names, std::vector<bool>& changed,
                                HashArchiveRepairs& repairs, std::vector<std::pair<_dword, _dword>>& claims) {
    const _dword count = static_cast<_dword>(items.size());
    auto drop = [&](_dword i, _dword& counter) {
        items[i] = HashRecord();
        changed[i] = true;
        ++counter;
    };

    // Each record against the file: chunk inside [table end, end of file], names verified when
    // the file may hold half-done changes.
    for (_dword i = 0; i < count; ++i) {
        const HashRecord& r = items[i];
        if (r.mChunkOffset == 0) continue;
        const bool live = r.mMagicCode == _CHUNK_USE_CODE || r.mMagicCode == _CHUNK_DEL_CODE;
        if (!live && r.mMagicCode != 0) {
            Trace(u"[RM] Invalid magic code 0x%x, offset 0x%x", r.mMagicCode, i * _HASH_RECORD_SIZE);
            continue;
        }
        bool valid = r.mChunkOffset >= tableEnd && r.ChunkEnd() <= fileEnd && r.mChunkLength != 0 &&
                     (!live || r.mChunkLength >= 16);
        if (valid && live && verifyNames)
            valid = VerifyRecord(r, file, names.empty() ? nullptr : &names[i]);
        else if (valid && live)
            valid = r.mNameLength < _HASH_NAME_LIMIT && _qword(r.mDataOffset) + r.mDataLength <= r.ChunkEnd();
        if (!valid) drop(i, repairs.mBadRecords);
    }

    // No two claims may overlap: a free claim gives way to a live one; two live claims that
    // overlap cannot both hold their bytes, so both go. Sorted as (offset, index) pairs: the
    // table of a large archive is sorted on every open.
    claims.clear();
    claims.reserve(count);
    for (_dword i = 0; i < count; ++i) {
        const HashRecord& r = items[i];
        if (r.mChunkOffset != 0 &&
            (r.mMagicCode == 0 || r.mMagicCode == _CHUNK_USE_CODE || r.mMagicCode == _CHUNK_DEL_CODE))
            claims.emplace_back(r.mChunkOffset, i);
    }
    SortClaims(claims);
    long active = -1;
    for (const auto& [offset, c] : claims) {
        if (active >= 0 && items[c].mChunkOffset < items[active].ChunkEnd()) {
            const bool activeFree = items[active].mMagicCode == 0;
            if (items[c].mMagicCode == 0) {
                drop(c, repairs.mOverlaps);
            } else if (activeFree) {
                drop(static_cast<_dword>(active), repairs.mOverlaps);
                active = c;
            } else {
                drop(static_cast<_dword>(active), repairs.mOverlaps);
                drop(c, repairs.mOverlaps);
                active = -1;
            }
            continue;
        }
        active = c;
    }
    claims.erase(std::remove_if(claims.begin(), claims.end(),
                                [&](const std::pair<_dword, _dword>& c) { return items[c.second].mChunkOffset == 0; }),
                 claims.end());
}

HashArchiveRepairs HashArchive::RunConsistencyPass(bool writeBack) {
    HashArchiveRepairs repairs;
    const _qword fileSize = GetFileSize();
    const _qword tableEnd = TableEnd();
    std::vector<bool> changed(mItemCount, false);
    // Names are read back only from a file that may hold half-done changes.
    std::vector<String> names(mUnclean != 0 ? mItemCount : 0);
    std::vector<std::pair<_dword, _dword>> kept;
    DropBadClaims(mItems, *mFile, tableEnd, fileSize, mUnclean != 0, names, changed, repairs, kept);

    // Space that no record claims (left by an operation cut short) becomes free again, while
    // records are available for it.
    {
        _qword cursor = tableEnd;
        _dword spare = 0;
        for (const auto& [start, index] : kept) {
            const _qword end = mItems[index].ChunkEnd();
            if (start > cursor) {
                while (spare < mItemCount && mItems[spare].mChunkOffset != 0) ++spare;
                if (spare == mItemCount) break;
                mItems[spare] = HashRecord();
                mItems[spare].mChunkOffset = static_cast<_dword>(cursor);
                mItems[spare].mChunkLength = static_cast<_dword>(start - cursor);
                changed[spare] = true;
                ++repairs.mHoles;
            }
            cursor = std::max(cursor, end);
        }
    }

    // The name table, with one live record per name. What follows changes free records only,
    // which the table does not hold.
    BuildEntries(&changed, &repairs.mDuplicates);

    // Free list with adjacent chunks merged.
    RebuildFreeList();
    for (std::size_t i = 0; i + 1 < mFreeItems.size();) {
        HashRecord& a = mItems[mFreeItems[i]];
        const _dword next = mFreeItems[i + 1];
        if (a.ChunkEnd() == mItems[next].mChunkOffset) {
            a.mChunkLength += mItems[next].mChunkLength;
            changed[mFreeItems[i]] = true;
            mItems[next] = HashRecord();
            changed[next] = true;
            mFreeItems.erase(mFreeItems.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            ++repairs.mMergedFree;
            continue;
        }
        ++i;
    }

    // Nothing may follow the last chunk; a free last chunk goes too.
    _qword end = tableEnd;
    for (_dword i = 0; i < mItemCount; ++i)
        if (mItems[i].mChunkOffset != 0) end = std::max(end, mItems[i].ChunkEnd());
    if (!mFreeItems.empty() && mItems[mFreeItems.back()].ChunkEnd() == end) {
        const _dword last = mFreeItems.back();
        end = mItems[last].mChunkOffset;
        mItems[last] = HashRecord();
        changed[last] = true;
        mFreeItems.pop_back();
    }
    if (fileSize > end) repairs.mTailBytes = fileSize - end;

    if (writeBack) {
        bool ok = true;
        for (_dword i = 0; i < mItemCount && ok; ++i)
            if (changed[i]) ok = PrepareFirstChange() && WriteRecord(i, mItems[i]);
        if (ok && repairs.mTailBytes != 0) ok = mFile->Truncate(end);
        if (ok && repairs.Any()) ok = mFile->Sync();
        if (!ok) mDirty = true;
    }

    // Names read back by the pass are kept.
    if (!names.empty())
        for (std::size_t i = 0; i < mEntries.size(); ++i) {
            const Entry& entry = mEntries[i];
            if (entry.mLive && !entry.mBase && !names[entry.mIndex].IsEmpty())
                NameSlot(i) = std::move(names[entry.mIndex]);
        }
    mScanIndex = 0;
    return repairs;
}

void HashArchive::RebuildFreeList() {
    mFreeItems.clear();
    for (_dword i = 0; i < mItemCount; ++i)
        if (mItems[i].IsFree()) mFreeItems.push_back(i);
    std::sort(mFreeItems.begin(), mFreeItems.end(),
              [&](_dword a, _dword b) { return mItems[a].mChunkOffset < mItems[b].mChunkOffset; });
}

void HashArchive::BuildEntries(std::vector<bool>* changed, _dword* duplicates) {
    mEntries.clear();
    mNames.clear();
    mEntries.reserve(mBaseItems.size() + mItemCount);
    mEntryIndex.Reset(mBaseItems.size() + mItemCount);
    mDeadEntries = 0;
    // The base file first. Its own tombstones hid resources of a file below it, which is not
    // loaded, so they hide nothing here.
    for (_dword i = 0; i < mBaseItems.size(); ++i) {
        const HashRecord& r = mBaseItems[i];
        if (r.mChunkOffset != 0 && r.mMagicCode == _CHUNK_USE_CODE)
            AddEntry(Key{{r.mKey[0], r.mKey[1], r.mKey[2]}}, nullptr, i, true);
    }
    // Then this file, whose records override or hide base entries of their key. A tombstone is
    // only ever written for a base resource, so a resource of this file under the same key is
    // newer than the tombstone, wherever the two records sit in the table. Of two resources of
    // one name in this file the first in table order stays.
    for (_dword i = 0; i < mItemCount; ++i) {
        HashRecord& r = mItems[i];
        if (r.mChunkOffset == 0 || (r.mMagicCode != _CHUNK_USE_CODE && r.mMagicCode != _CHUNK_DEL_CODE)) continue;
        const Key key{{r.mKey[0], r.mKey[1], r.mKey[2]}};
        const bool use = r.mMagicCode == _CHUNK_USE_CODE;
        // One probe for the common case: a new name of this file.
        const _dword below = use ? mEntryIndex.Insert(key, static_cast<_dword>(mEntries.size()), mEntries)
                                 : mEntryIndex.Find(key, mEntries);
        if (below == KeyIndex::_NONE) {
            if (use) mEntries.push_back(Entry{key, i, true, false});
        } else if (mEntries[below].mBase) {
            RemoveEntry(key);
            if (use) AddEntry(key, nullptr, i, false);
        } else if (use && changed != nullptr) {
            r = HashRecord();
            (*changed)[i] = true;
            ++*duplicates;
        }
    }
}

HashArchive::Entry* HashArchive::FindEntry(const Key& key) {
    const _dword position = mEntryIndex.Find(key, mEntries);
    return position != KeyIndex::_NONE ? &mEntries[position] : nullptr;
}

void HashArchive::AddEntry(const Key& key, StringPtr name, _dword index, bool base) {
    const std::size_t position = mEntries.size();
    if (mEntryIndex.Insert(key, static_cast<_dword>(position), mEntries) != KeyIndex::_NONE) return;
    mEntries.push_back(Entry{key, index, true, base});
    if (!name.IsEmpty()) NameSlot(position) = name;
}

void HashArchive::RemoveEntry(const Key& key) {
    const _dword position = mEntryIndex.Find(key, mEntries);
    if (position == KeyIndex::_NONE) return;
    mEntryIndex.Erase(key, mEntries);
    mEntries[position].mLive = false;
    if (position < mNames.size()) mNames[position].Clear();
    // Compact once most of the list is dead, keeping insertion order.
    if (++mDeadEntries > 64 && mDeadEntries > mEntries.size() / 2) {
        std::vector<Entry> live;
        std::vector<String> names;
        live.reserve(mEntries.size() - mDeadEntries);
        for (std::size_t i = 0; i < mEntries.size(); ++i) {
            if (!mEntries[i].mLive) continue;
            if (i < mNames.size()) {
                names.resize(live.size() + 1);
                names.back() = std::move(mNames[i]);
            }
            live.push_back(mEntries[i]);
        }
        mEntries = std::move(live);
        mNames = std::move(names);
        mEntryIndex.Reset(mEntries.size());
        for (std::size_t i = 0; i < mEntries.size(); ++i)
            mEntryIndex.Insert(mEntries[i].mKey, static_cast<_dword>(i), mEntries);
        mDeadEntries = 0;
    }
}

String& HashArchive::NameSlot(std::size_t position) {
    if (position >= mNames.size()) mNames.resize(position + 1);
    return mNames[position];
}

bool HashArchive::VerifyEntry(std::size_t position) {
    if (!NameOf(position).IsEmpty()) return true;
    const Entry& entry = mEntries[position];
    String name;
    if (!VerifyRecord(RecordOf(entry), *FileOf(entry), &name)) return false;
    NameSlot(position) = std::move(name);
    return true;
}

bool HashArchive::WriteRecord(_dword index, const HashRecord& record) {
    _byte bytes[_HASH_RECORD_SIZE];
    ScrambleRecord(record, index, bytes);
    return mFile->WriteAt(bytes, sizeof bytes, RecordPosition(index));
}

bool HashArchive::PrepareFirstChange() {
    // The "open" marker must be on disk before the first change it covers.
    if (!mSynced) mSynced = mFile->Sync();
    return mSynced;
}

bool HashArchive::Execute(Plan& plan) {
    bool ok = PrepareFirstChange();
    for (const Plan::Step& step : plan.mSteps) {
        if (!ok) break;
        switch (step.mKind) {
        case Plan::Step::_RECORD: ok = WriteRecord(step.mIndex, step.mRecord); break;
        case Plan::Step::_TRUNCATE: ok = mFile->Truncate(step.mPosition); break;
        case Plan::Step::_DATA: {
            const std::vector<_byte>& chunk = plan.mChunks[step.mIndex];
            ok = mFile->WriteAt(chunk.data(), chunk.size(), step.mPosition);
            break;
        }
        }
    }
    if (!ok) {
        mDirty = true;
        Resync();
        return false;
    }
    for (auto& [index, record] : plan.mChanged) mItems[index] = record;
    mFreeItems = std::move(plan.mFree);
    mScanIndex = plan.mScanIndex;
    return true;
}

void HashArchive::Resync() {
    // The file now holds part of an operation: take the table back from the file and check it,
    // so memory never claims bytes the file does not hold.
    const _dword unclean = mUnclean;
    mUnclean = 1;
    if (LoadTable()) {
        RunConsistencyPass(true);
    } else {
        mItems.assign(mItemCount, HashRecord());
        mFreeItems.clear();
        BuildEntries();
    }
    mUnclean = unclean;
    mDirty = true;
}

// ---------------------------------------------------------------------------------------------

void HashArchive::SetUserValue(_dword value) {
    std::lock_guard<std::recursive_mutex> guard(mContext->mLock);
    mUserValue = value;
    if (mWritable == 0 || mFile == nullptr) return;
    _byte bytes[4];
    StoreLe32(bytes, value);
    if (!PrepareFirstChange() || !mFile->WriteAt(bytes, 4, _qword(mBaseOffset) + 8)) mDirty = true;
}

IDataStream* HashArchive::OpenStream(StringPtr name) {
    std::lock_guard<std::recursive_mutex> guard(mContext->mLock);
    String normalised = NormalizeResourceName(name);
    Entry* entry = FindEntry(KeyOf(normalised));
    if (entry == nullptr) return nullptr;
    const HashRecord& r = RecordOf(*entry);
    WarnMainThreadLoad(name);
    // An unnamed archive names the stream by the key already at hand.
    return new PackStream(mContext, mName.IsEmpty() ? normalised : JoinResourceName(mName, name), r.mDataLength,
                          r.mDigest, FileOf(*entry), r.mDataOffset);
}

bool HashArchive::PlanChunk(Plan& plan, StringPtr normalised, const Key& key, _dword magic, const void* data,
                            _dword size, const ResourceDigest& digest, _dword& index) {
    // Names stored with 1024 bytes or more could not be read back.
    if (normalised.IsEmpty() || 2 * _qword(normalised.Length()) >= _HASH_NAME_LIMIT) return false;
    const _dword nameLength = 2 * static_cast<_dword>(normalised.Length());
    const _qword need = 16 + _qword(nameLength) + size;
    _dword offset = 0, length = 0;
    int shrunk = -1;
    if (!plan.Place(need, index, offset, length, shrunk)) return false;

    HashRecord& r = plan.Change(index);
    r = HashRecord();
    r.mMagicCode = magic;
    r.mChunkOffset = offset;
    r.mChunkLength = length;
    r.mNameOffset = offset + 16;
    r.mNameLength = nameLength;
    r.mDataOffset = offset + 16 + nameLength;
    r.mDataLength = size;
    r.mPackedFlag = size != 0 && Compression::IsPacked(data, size) ? 1 : 0;
    r.mNameKey = static_cast<_dword>(RandomInRange(1, 255));
    r.mKey[0] = key.mWords[0];
    r.mKey[1] = key.mWords[1];
    r.mKey[2] = key.mWords[2];
    r.mDigest = digest;

    std::vector<_byte> chunk(static_cast<std::size_t>(need));
    StoreLe32(chunk.data(), _CHUNK_USE_CODE);
    StoreLe32(chunk.data() + 4, length);
    StoreLe32(chunk.data() + 8, 0);
    StoreLe32(chunk.data() + 12, nameLength);
    for (int i = 0; i < normalised.Length(); ++i) {
        chunk[16 + 2 * i] = static_cast<_byte>(normalised[i]) ^ static_cast<_byte>(r.mNameKey);
        chunk[17 + 2 * i] = static_cast<_byte>(normalised[i] >> 8) ^ static_cast<_byte>(r.mNameKey);
    }
    if (size != 0) {
        _byte* bytes = chunk.data() + 16 + nameLength;
        std::memcpy(bytes, data, size);
        if (!mContext->mPackPassword.IsEmpty())
            ApplyPackTransform(MakePackKey(mContext->mPackPassword), bytes, size, 0);
    }
    // Data first, then the shrunk free record, then the record that points at the data.
    plan.mSteps.push_back({Plan::Step::_DATA, static_cast<_dword>(plan.mChunks.size()), HashRecord(), offset});
    plan.mChunks.push_back(std::move(chunk));
    if (shrunk >= 0) plan.WriteRecordStep(static_cast<_dword>(shrunk));
    plan.WriteRecordStep(index);
    return true;
}

bool HashArchive::Write(StringPtr name, const void* data, _dword size, const ResourceDigest& digest) {
    std::lock_guard<std::recursive_mutex> guard(mContext->mLock);
    if (mLoaded == 0 || mWritable == 0 || (data == nullptr && size != 0)) return false;
    const String normalised = NormalizeResourceName(name);
    const Key key = KeyOf(normalised);

    Plan plan(*this);
    const Entry* old = FindEntry(key);
    if (old != nullptr && !old->mBase) plan.Release(old->mIndex);
    _dword tombstone = 0, index = 0;
    // A base resource is hidden by a tombstone in the same operation, and nothing is written (the
    // old resource stays) when either chunk finds no room.
    if (old != nullptr && old->mBase &&
        !PlanChunk(plan, normalised, key, _CHUNK_DEL_CODE, nullptr, 0, RecordOf(*old).mDigest, tombstone))
        return false;
    if (!PlanChunk(plan, normalised, key, _CHUNK_USE_CODE, data, size, digest, index) || !Execute(plan)) return false;
    RemoveEntry(key);
    AddEntry(key, normalised, index, false);
    return true;
}

bool HashArchive::Delete(StringPtr name) {
    std::lock_guard<std::recursive_mutex> guard(mContext->mLock);
    const String normalised = NormalizeResourceName(name);
    const Key key = KeyOf(normalised);
    const Entry* entry = FindEntry(key);
    if (entry == nullptr || mWritable == 0) return false;
    Plan plan(*this);
    if (!entry->mBase) {
        plan.Release(entry->mIndex);
    } else {
        // The base file stays as it is; a tombstone in this file hides its resource.
        _dword tombstone = 0;
        if (!PlanChunk(plan, normalised, key, _CHUNK_DEL_CODE, nullptr, 0, RecordOf(*entry).mDigest, tombstone))
            return false;
    }
    if (!Execute(plan)) return false;
    RemoveEntry(key);
    return true;
}

bool HashArchive::GetInfo(StringPtr name, _dword& size, ResourceDigest& digest) {
    std::lock_guard<std::recursive_mutex> guard(mContext->mLock);
    Entry* entry = FindEntry(KeyOf(NormalizeResourceName(name)));
    if (entry == nullptr) return false;
    size = RecordOf(*entry).mDataLength;
    digest = RecordOf(*entry).mDigest;
    return true;
}

bool HashArchive::Exists(StringPtr name) {
    std::lock_guard<std::recursive_mutex> guard(mContext->mLock);
    return FindEntry(KeyOf(NormalizeResourceName(name))) != nullptr;
}

_dword HashArchive::Enumerate(ArchiveCallback callback, void* user1, void* user2) {
    std::lock_guard<std::recursive_mutex> guard(mContext->mLock);
    // Names are read back first; an entry whose name does not match its record leaves the table.
    std::vector<Key> failed;
    for (std::size_t i = 0; i < mEntries.size(); ++i)
        if (mEntries[i].mLive && !VerifyEntry(i)) failed.push_back(mEntries[i].mKey);
    for (const Key& key : failed) RemoveEntry(key);
    // The callback may change the archive: pass a snapshot of the names.
    std::vector<String> names;
    names.reserve(mEntries.size());
    for (std::size_t i = 0; i < mEntries.size(); ++i)
        if (mEntries[i].mLive) names.push_back(String(NameOf(i)));
    if (callback != nullptr)
        for (const String& entryName : names) callback(entryName, user1, user2);
    return static_cast<_dword>(names.size());
}

} // namespace Yalmo
