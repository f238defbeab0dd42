/*
 * Drives HashArchive over an in-memory file and checks both what it serves and the bytes it leaves
 * behind. A test creates an archive with CreateOn, changes it through Write and Delete, then
 * judges it through OpenStream, the record table or the raw file. Closing matters: destroying the
 * archive writes the clean marker, so tests that need a closed file end an inner scope before they
 * look at it or open it again. ExpectConsistent holds the layout rules the tests share. The crash
 * tests stop the file after k writes, copy what is left and open the copy.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>

#include "Common/EngineRecord.h"
#include "Common/StringHash.h"
#include "Storage/ByteOrder.h"
#include "Storage/HashArchive.h"
#include "Storage/MemoryFile.h"

using namespace Yalmo;
using YalmoTest::MemoryFile;

namespace {

StorageContextPtr NewContext() {
    return std::make_shared<StorageContext>();
}

std::vector<_byte> Bytes(const std::string& text) {
    return std::vector<_byte>(text.begin(), text.end());
}

// Tells three outcomes apart: no stream gives found = false and no bytes, an empty resource gives
// found = true and no bytes, and a failed read gives the single byte 0xEE, so that it does not
// pass for an empty resource.
std::vector<_byte> ReadResource(HashArchive& archive, StringPtr name, bool* found) {
    std::vector<_byte> out;
    IDataStream* stream = archive.OpenStream(name);
    *found = stream != nullptr;
    if (stream == nullptr) return out;
    out.resize(stream->GetSize());
    if (!out.empty() && !stream->Read(out.data(), stream->GetSize(), 0)) out.assign(1, 0xEE);
    // The caller owns the stream that OpenStream hands out, so it is released here once the bytes
    // are copied.
    stream->Release();
    return out;
}

// Structural invariants of the table against the file.
void ExpectConsistent(HashArchive& archive) {
    // The file starts with a 40-byte header, followed by one 72-byte record per item; chunks may
    // only begin after that. With 64 records the table ends at 40 + 4608 = 4648.
    const _qword tableEnd = 40 + 72ull * archive.GetItemCount();
    const _qword fileSize = archive.GetFileSize();
    std::vector<std::pair<_qword, _qword>> claims;
    for (_dword i = 0; i < archive.GetItemCount(); ++i) {
        const HashRecord& r = archive.GetRecord(i);
        // A chunk offset of 0 marks a record that claims no part of the file. Used and free
        // records both carry an offset, so both are collected.
        if (r.mChunkOffset == 0) continue;
        ASSERT_GE(r.mChunkOffset, tableEnd) << "record " << i;
        ASSERT_LE(r.ChunkEnd(), fileSize) << "record " << i;
        claims.push_back({r.mChunkOffset, r.ChunkEnd()});
    }
    // Records stand in the table in no particular file order. Sorting the pairs orders them by
    // offset, so each chunk only has to be compared with the one before it.
    std::sort(claims.begin(), claims.end());
    for (std::size_t i = 1; i < claims.size(); ++i) {
        // Together the two checks demand that each chunk begins exactly where the previous one
        // ends. They are separate so that a failure says whether chunks overlap or space was lost
        // between them.
        ASSERT_LE(claims[i - 1].second, claims[i].first) << "overlap";
        ASSERT_EQ(claims[i - 1].second, claims[i].first) << "hole";
    }
    const Array<_dword> free = archive.GetFreeList();
    for (int i = 0; i < free.Length(); ++i) {
        ASSERT_TRUE(archive.GetRecord(free[i]).IsFree());
        // The strict comparison checks two rules at once: the free list is ordered by offset, and
        // two free chunks never touch. A free chunk ending at 4748 followed by one starting at
        // 4748 should have become one record.
        if (i > 0) {
            ASSERT_LT(archive.GetRecord(free[i - 1]).ChunkEnd(), archive.GetRecord(free[i]).mChunkOffset)
                << "unmerged free";
        }
    }
    // A free chunk may not reach the end of the file, because that space is given back by
    // shortening the file instead.
    if (!free.IsEmpty()) {
        ASSERT_LT(archive.GetRecord(free.Last()).ChunkEnd(), fileSize) << "free tail not cut";
    }
    // Without chunks the file is just header and table; otherwise it ends with the last chunk,
    // with no stray bytes behind it.
    if (claims.empty()) {
        ASSERT_EQ(fileSize, tableEnd);
    } else {
        ASSERT_EQ(fileSize, std::max(tableEnd, claims.back().second));
    }
}

} // namespace

// Pins the on-disk format byte by byte. A change that makes this test fail also makes existing
// archives unreadable, even if writing and reading still agree with each other.
TEST(HashArchive, GoldenBytesOfHeaderRecordAndFirstChunk) {
    auto file = std::make_shared<MemoryFile>();
    HashArchive archive(NewContext(), u"");
    ASSERT_TRUE(archive.CreateOn(file, 10)); // clamped to 64
    ResourceDigest digest;
    digest.mWords[0] = 0x11223344;
    ASSERT_TRUE(archive.Write(u"Dir/A.TXT", "hi", 2, digest));
    const auto& b = file->Bytes();

    // Magic, version 1, then 24 zero bytes from offset 12 that stay zero while the archive is
    // open, and the record count at offset 36 as a little-endian 64.
    const _byte header[40] = {
        'P', 'S', 'H', 0, 1, 0, 0, 0, 0,  0, 0, 0, /* open marker */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0,   0,   0,   0, 0, 0, 0, 0, 64, 0, 0, 0};
    ASSERT_GE(b.size(), 40u + 72 * 64);
    EXPECT_TRUE(std::equal(header, header + 40, b.begin()));

    // Record 0 is scrambled with 0xA7, record 1 ("NOT", offset 72) with 72 + 0xA7 = 0xEF.
    const _byte notRecord[4] = {'N' ^ 0xEF, 'O' ^ 0xEF, 'T' ^ 0xEF, 0 ^ 0xEF};
    EXPECT_TRUE(std::equal(notRecord, notRecord + 4, b.begin() + 40 + 72));
    // A zero byte stored under the record's XOR value shows that value itself, so this byte of the
    // unused record is 0 in plain form.
    EXPECT_EQ(b[40 + 72 + 40], 0xEF);

    _byte plain[72];
    // One XOR value covers all 72 bytes of a record, so undoing record 0 takes the same 0xA7
    // throughout.
    for (int i = 0; i < 72; ++i) plain[i] = b[40 + i] ^ 0xA7;
    const _dword chunk = 40 + 72 * 64; // 4648
    // The name is stored in lower case with backslashes, and the three hashes are taken over this
    // form. Its 9 units take 18 bytes, without a terminator.
    const std::u16string name = u"dir\\a.txt";
    // The first twelve 32-bit fields of the record. The chunk holds a 16-byte header, the 18-byte
    // name and the 2 data bytes, so the name starts at 4664, the data at 4682, and the length is
    // 36.
    const _dword expected[12] = {0x00455355,
                                 chunk,
                                 16 + 18 + 2,
                                 chunk + 16 + 18,
                                 2,
                                 0,
                                 chunk + 16,
                                 18,
                                 0,
                                 BucketHash(name.c_str()),
                                 PolyHash(name.c_str()),
                                 ByteSumHash(name.c_str())};
    for (int i = 0; i < 12; ++i) {
        if (i == 8) continue; // name key, checked below
        EXPECT_EQ(LoadLe32(plain + 4 * i), expected[i]) << "field " << i;
    }
    // The name key is not fixed by the format, so only its range is checked and the value found is
    // used below to decode the name. Zero is excluded, since XOR with 0 would store the name
    // unchanged.
    const _dword key = LoadLe32(plain + 32);
    ASSERT_GE(key, 1u);
    ASSERT_LE(key, 255u);
    EXPECT_EQ(LoadLe32(plain + 48), 0u);
    EXPECT_EQ(LoadLe32(plain + 56), 0x11223344u);

    // The chunk is the last thing in the file: 4648 + 36 = 4684 bytes. Its header repeats the
    // magic, the length and the name length from the record.
    ASSERT_EQ(b.size(), chunk + 36u);
    EXPECT_EQ(LoadLe32(&b[chunk]), 0x00455355u);
    EXPECT_EQ(LoadLe32(&b[chunk + 4]), 36u);
    EXPECT_EQ(LoadLe32(&b[chunk + 8]), 0u);
    EXPECT_EQ(LoadLe32(&b[chunk + 12]), 18u);
    // Both bytes of each UTF-16 unit are XORed with the key. The high byte of these ASCII letters
    // is 0, so the stored byte there equals the key.
    for (std::size_t i = 0; i < name.size(); ++i) {
        EXPECT_EQ(b[chunk + 16 + 2 * i], _byte(name[i] ^ key));
        EXPECT_EQ(b[chunk + 17 + 2 * i], _byte(key));
    }
    EXPECT_EQ(b[chunk + 34], 'h');
    EXPECT_EQ(b[chunk + 35], 'i');
}

TEST(HashArchive, CapacityIsClampedAndCleanCloseMarkerWritten) {
    // The record count is held between 64 and 65536. Requests outside are moved to the nearer
    // limit and do not fail: 10 becomes 64 and 100000 becomes 65536, while 300 is kept.
    for (auto [asked, made] : {std::pair<_dword, _dword>{10, 64}, {100000, 65536}, {300, 300}}) {
        auto file = std::make_shared<MemoryFile>();
        {
            // The archive has to be destroyed before the bytes are read, because the marker at
            // offset 12 appears only on closing. It has the same value as the magic at offset 0.
            HashArchive archive(NewContext(), u"");
            ASSERT_TRUE(archive.CreateOn(file, asked));
        }
        EXPECT_EQ(LoadLe32(&file->Bytes()[36]), made);
        EXPECT_EQ(LoadLe32(&file->Bytes()[12]), 0x00485350u);
        EXPECT_EQ(file->Bytes().size(), 40 + 72ull * made);
    }
}

TEST(HashArchive, OpenRefusesBadHeaders) {
    // Builds a valid, cleanly closed archive of 64 records and lets the patch alter a copy of its
    // bytes, so each case differs from a good file only in what it patches.
    auto make = [](auto patch) {
        auto file = std::make_shared<MemoryFile>();
        {
            HashArchive archive(NewContext(), u"");
            archive.CreateOn(file, 64);
        }
        std::vector<_byte> bytes = file->Bytes();
        patch(bytes);
        return std::make_shared<MemoryFile>(bytes);
    };
    // The unpatched file must open. Otherwise the refusals below would prove nothing about the
    // patches.
    HashArchive good(NewContext(), u"");
    EXPECT_TRUE(good.OpenOn(make([](std::vector<_byte>&) {})));
    EXPECT_FALSE(good.IsUnclean());
    // The limits are tried one step outside: 63 and 65537. A count of 100 is within the limits but
    // needs 40 + 7200 = 7240 bytes, while the file has only 4648.
    const std::vector<std::function<void(std::vector<_byte>&)>> patches = {
        [](std::vector<_byte>& b) { b[4] = 2; },                 // version 2
        [](std::vector<_byte>& b) { b[0] = 'X'; },               // magic
        [](std::vector<_byte>& b) { StoreLe32(&b[36], 63); },    // too few records
        [](std::vector<_byte>& b) { StoreLe32(&b[36], 65537); }, // too many
        [](std::vector<_byte>& b) { StoreLe32(&b[36], 100); },   // table beyond the file
        [](std::vector<_byte>& b) { b.resize(30); },             // short header
    };
    for (std::size_t i = 0; i < patches.size(); ++i) {
        HashArchive archive(NewContext(), u"");
        EXPECT_FALSE(archive.OpenOn(make(patches[i]))) << "patch " << i;
    }
}

// The allocator: first fit with exact fit, split, append, the merges on release and the cut of a
// free tail.
TEST(HashArchive, AllocatorTable) {
    auto file = std::make_shared<MemoryFile>();
    HashArchive archive(NewContext(), u"");
    ASSERT_TRUE(archive.CreateOn(file, 64));
    const _qword base = 40 + 72 * 64;
    // Names of one unit: chunk = 16 + 2 + data.
    auto put = [&](const char16_t* name, _dword size) {
        std::vector<_byte> data(size, _byte(name[0]));
        return archive.Write(name, data.data(), size, ResourceDigest());
    };
    // Finds a chunk through the name hash in its record, which works without normalizing because
    // the names used here are already lower case. A name without a record gives (0, 0), which no
    // real chunk can have, since chunks start behind the table.
    auto chunkOf = [&](const char16_t* name) {
        for (_dword i = 0; i < 64; ++i) {
            const HashRecord& r = archive.GetRecord(i);
            if (r.mMagicCode == _CHUNK_USE_CODE && r.mKey[1] == PolyHash(name))
                return std::pair<_qword, _qword>(r.mChunkOffset, r.mChunkLength);
        }
        return std::pair<_qword, _qword>(0, 0);
    };
    // Lays out a, b, c and d back to back at base + 0, 100, 200 and 300. The offsets in the rest
    // of the test build on this.
    ASSERT_TRUE(put(u"a", 82)); // 100 bytes
    ASSERT_TRUE(put(u"b", 82));
    ASSERT_TRUE(put(u"c", 82));
    ASSERT_TRUE(put(u"d", 82));
    EXPECT_EQ(archive.GetFileSize(), base + 400);

    // Same name again: the old chunk at the end is cut before the new one is appended.
    ASSERT_TRUE(put(u"d", 82));
    EXPECT_EQ(archive.GetFileSize(), base + 400);
    EXPECT_EQ(chunkOf(u"d").first, base + 300);

    // Deleting a middle chunk makes a free record; a 60-byte chunk splits it.
    ASSERT_TRUE(archive.Delete(u"b"));
    ASSERT_EQ(archive.GetFreeList().Length(), 1);
    ASSERT_TRUE(put(u"e", 42));
    EXPECT_EQ(chunkOf(u"e"), (std::pair<_qword, _qword>(base + 100, 60)));
    ASSERT_EQ(archive.GetFreeList().Length(), 1);
    // The new chunk takes the front of the gap and the remainder stays free: 100 - 60 leaves 40
    // bytes at base + 160.
    EXPECT_EQ(archive.GetRecord(archive.GetFreeList()[0]).mChunkOffset, base + 160);
    EXPECT_EQ(archive.GetRecord(archive.GetFreeList()[0]).mChunkLength, 40u);
    ExpectConsistent(archive);

    // Exact fit takes the free record itself.
    ASSERT_TRUE(put(u"f", 22));
    // The chunk needs 16 + 2 + 22 = 40 bytes, just what was left over, so no remainder and no free
    // record stays behind.
    EXPECT_EQ(chunkOf(u"f"), (std::pair<_qword, _qword>(base + 160, 40)));
    EXPECT_TRUE(archive.GetFreeList().IsEmpty());

    // Free a, then c: c's neighbours (f in use) - two separate free chunks; freeing e and f merges
    // a..c into one record covering 300 bytes.
    ASSERT_TRUE(archive.Delete(u"a"));
    ASSERT_TRUE(archive.Delete(u"c"));
    EXPECT_EQ(archive.GetFreeList().Length(), 2);
    ASSERT_TRUE(archive.Delete(u"f")); // merges with c that follows it
    ASSERT_TRUE(archive.Delete(u"e")); // joins a before and f+c after
    // Releasing f joins 160..200 with 200..300, and releasing e then closes the gap between 0..100
    // and 160..300.
    ASSERT_EQ(archive.GetFreeList().Length(), 1);
    EXPECT_EQ(archive.GetRecord(archive.GetFreeList()[0]).mChunkOffset, base);
    EXPECT_EQ(archive.GetRecord(archive.GetFreeList()[0]).mChunkLength, 300u);
    ExpectConsistent(archive);

    // Deleting the last chunk cuts the file, taking the free run before it along.
    ASSERT_TRUE(archive.Delete(u"d"));
    EXPECT_EQ(archive.GetFileSize(), base);
    EXPECT_TRUE(archive.GetFreeList().IsEmpty());
    // Merging and cutting must also give back the records. One left with an offset would be lost
    // to later writes and would claim space past the end of the file.
    for (_dword i = 0; i < 64; ++i) EXPECT_EQ(archive.GetRecord(i).mChunkOffset, 0u);
    EXPECT_FALSE(archive.Delete(u"d"));
}

TEST(HashArchive, FullTableRefusesWritesButKeepsOldResource) {
    auto file = std::make_shared<MemoryFile>();
    HashArchive archive(NewContext(), u"");
    ASSERT_TRUE(archive.CreateOn(file, 64));
    for (int i = 0; i < 64; ++i) {
        // Fills the 64 records with 64 different names. U+0100 and U+0101 are upper and lower case
        // of one letter, so a name folding that went beyond ASCII would make names collide, and
        // the table would not be full below.
        std::u16string name = u"n" + std::u16string(1, char16_t(0x100 + i));
        ASSERT_TRUE(archive.Write(name.c_str(), "0123456789", 10, ResourceDigest())) << i;
    }
    EXPECT_FALSE(archive.Write(u"another", "x", 1, ResourceDigest()));
    // Replacing the first resource by a larger one needs a record for the appended chunk, and
    // there is none: the write fails and the old bytes stay.
    std::vector<_byte> large(500, 7);
    // The whole file is compared, so the refusal has to come before a single byte is changed.
    const auto before = file->Bytes();
    const char16_t first[] = {u'n', 0x100, 0};
    EXPECT_FALSE(archive.Write(first, large.data(), 500, ResourceDigest()));
    EXPECT_EQ(file->Bytes(), before);
    bool found = false;
    EXPECT_EQ(ReadResource(archive, first, &found), Bytes("0123456789"));
    EXPECT_TRUE(found);
    // A replacement of the same size reuses the chunk.
    EXPECT_TRUE(archive.Write(first, "abcdefghij", 10, ResourceDigest()));
    EXPECT_EQ(ReadResource(archive, first, &found), Bytes("abcdefghij"));
    ExpectConsistent(archive);
}

TEST(HashArchive, RefusesLongNamesAndKeepsCaseAndSlashForms) {
    auto file = std::make_shared<MemoryFile>();
    HashArchive archive(NewContext(), u"");
    ASSERT_TRUE(archive.CreateOn(file, 64));
    // The limit lies between 511 and 512 units: 1024 bytes are refused, 1022 bytes are accepted.
    std::u16string longName(512, u'x'); // 1024 bytes stored
    EXPECT_FALSE(archive.Write(longName.c_str(), "x", 1, ResourceDigest()));
    longName.pop_back();
    EXPECT_TRUE(archive.Write(longName.c_str(), "x", 1, ResourceDigest()));
    ASSERT_TRUE(archive.Write(u"Tex/Stone.DDS", "abc", 3, ResourceDigest()));
    EXPECT_TRUE(archive.Exists(u"tex\\stone.dds"));
    // This is the same resource as the one above, since case and slash direction do not count. It
    // replaces "abc", so the size is 2 and only this name and the long one are listed.
    ASSERT_TRUE(archive.Write(u"TEX\\STONE.dds", "xy", 2, ResourceDigest()));
    _dword size = 0;
    ResourceDigest digest;
    ASSERT_TRUE(archive.GetInfo(u"tex/stone.dds", size, digest));
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(archive.Enumerate(nullptr, nullptr, nullptr), 2u);
}

TEST(HashArchive, UncleanOpenDropsRecordsWhoseNamesNoLongerMatch) {
    auto file = std::make_shared<MemoryFile>();
    {
        HashArchive archive(NewContext(), u"");
        ASSERT_TRUE(archive.CreateOn(file, 64));
        ASSERT_TRUE(archive.Write(u"good", "1111", 4, ResourceDigest()));
        ASSERT_TRUE(archive.Write(u"bad", "2222", 4, ResourceDigest()));
    }
    std::vector<_byte> bytes = file->Bytes();
    // Damage the stored name of "bad" (second chunk) and clear the clean marker.
    const _qword second = 40 + 72 * 64 + 16 + 8 + 4;
    bytes[second + 16] ^= 0x55;
    // Without the clean marker the next open checks the stored names against their records, which
    // is how the damaged one is found.
    std::fill(bytes.begin() + 12, bytes.begin() + 36, 0);
    auto damaged = std::make_shared<MemoryFile>(bytes);
    HashArchive archive(NewContext(), u"");
    ASSERT_TRUE(archive.OpenOn(damaged));
    EXPECT_TRUE(archive.IsUnclean());
    EXPECT_FALSE(archive.Exists(u"bad"));
    EXPECT_TRUE(archive.Exists(u"good"));
    EXPECT_EQ(archive.GetLastRepairs().mBadRecords, 1u);
    ExpectConsistent(archive); // the orphaned chunk at the end was cut
}

// Write/Delete/reopen against a std::map, with the invariants checked after every step.
TEST(HashArchive, ModelBasedRandomOperations) {
    std::mt19937 rng(20240517);
    auto file = std::make_shared<MemoryFile>();
    auto context = NewContext();
    auto archive = std::make_unique<HashArchive>(context, u"");
    ASSERT_TRUE(archive->CreateOn(file, 64));
    std::map<std::u16string, std::vector<_byte>> model;
    // Gives 80 different names for 64 records, so the table does fill up: 0 is res/a, 27 is res/bx
    // and 79 is res/bxxx.
    auto nameOf = [](int i) {
        return u"res/" + std::u16string(1, char16_t(u'a' + i % 26)) + std::u16string(i / 26, u'x');
    };

    for (int step = 0; step < 3000; ++step) {
        const int op = std::uniform_int_distribution<int>(0, 99)(rng);
        const std::u16string name = nameOf(std::uniform_int_distribution<int>(0, 79)(rng));
        if (op < 60) {
            // Sizes start at 0, so empty resources are part of the test as well.
            std::vector<_byte> data(std::uniform_int_distribution<int>(0, 2000)(rng));
            for (auto& byte : data) byte = _byte(rng());
            if (archive->Write(name.c_str(), data.data(), _dword(data.size()), ResourceDigest())) {
                // The model changes only on success. After a refused write it still holds the old
                // bytes, and the comparison below then requires the archive to have kept them.
                model[name] = data;
            } else {
                // Only a table without an available record refuses.
                for (_dword i = 0; i < archive->GetItemCount(); ++i) ASSERT_NE(archive->GetRecord(i).mChunkOffset, 0u);
            }
        } else if (op < 90) {
            // Deleting must succeed exactly when the name was present.
            EXPECT_EQ(archive->Delete(name.c_str()), model.erase(name) == 1) << step;
        } else {
            // The old archive is destroyed first so that its clean marker reaches the shared file.
            // Opening a second one before that would see an unclean file.
            archive.reset();
            archive = std::make_unique<HashArchive>(context, u"");
            ASSERT_TRUE(archive->OpenOn(file));
            ASSERT_FALSE(archive->IsUnclean());
        }
        ASSERT_NO_FATAL_FAILURE(ExpectConsistent(*archive)) << "step " << step;
        ASSERT_EQ(archive->Enumerate(nullptr, nullptr, nullptr), model.size());
        // Reading back all 80 names is costly, so it is done every 50th step and after each
        // reopening, where the table has just been read from the file.
        if (step % 50 == 0 || op >= 90) {
            for (int i = 0; i < 80; ++i) {
                bool found = false;
                auto bytes = ReadResource(*archive, nameOf(i).c_str(), &found);
                auto it = model.find(nameOf(i));
                ASSERT_EQ(found, it != model.end()) << "step " << step;
                if (found) {
                    ASSERT_EQ(bytes, it->second) << "step " << step;
                }
            }
        }
    }
}

namespace {

using Model = std::map<std::u16string, std::vector<_byte>>;

// One step of the crash script. A delete carries data too, which is ignored.
struct Op {
    bool mDelete;
    std::u16string mName;
    std::vector<_byte> mData;
};

// The state after each op of a script run on a file that never fails.
std::vector<Model> ModelStates(const Model& start, const std::vector<Op>& ops) {
    // The list starts with the untouched start state, so states[n] is what must be readable after
    // n completed operations.
    std::vector<Model> states{start};
    for (const Op& op : ops) {
        Model next = states.back();
        if (op.mDelete)
            next.erase(op.mName);
        else
            next[op.mName] = op.mData;
        states.push_back(next);
    }
    return states;
}

} // namespace

// A process that stops after write k (or tears that write): reopening serves, for every name,
// its bytes after the last completed operation, except that the name of the operation in
// progress may hold its old bytes, its new bytes or nothing.
TEST(HashArchive, CrashAfterAnyWriteNeverServesWrongBytes) {
    std::mt19937 rng(77);
    // The size is at least 1, so the bytes of a stored resource cannot be mistaken for the empty
    // result of a missing one.
    auto randomData = [&](int max) {
        std::vector<_byte> data(std::uniform_int_distribution<int>(1, max)(rng));
        for (auto& byte : data) byte = _byte(rng());
        return data;
    };
    // Starting archive, closed cleanly.
    auto startFile = std::make_shared<MemoryFile>();
    Model start;
    {
        HashArchive archive(NewContext(), u"");
        ASSERT_TRUE(archive.CreateOn(startFile, 64));
        for (int i = 0; i < 12; ++i) {
            std::u16string name = u"f" + std::u16string(1, char16_t(u'a' + i));
            start[name] = randomData(300);
            ASSERT_TRUE(archive.Write(name.c_str(), start[name].data(), _dword(start[name].size()), ResourceDigest()));
        }
        // Two deletions in the middle leave free chunks, so the script also crashes while
        // splitting, filling and merging them.
        ASSERT_TRUE(archive.Delete(u"fc"));
        ASSERT_TRUE(archive.Delete(u"fg"));
        start.erase(u"fc");
        start.erase(u"fg");
    }
    std::vector<Op> ops;
    for (int i = 0; i < 40; ++i) {
        // Draws from 14 names while the start archive was filled with 12, so writes to new names
        // and deletes of missing ones occur. About one operation in four is a delete.
        std::u16string name = u"f" + std::u16string(1, char16_t(u'a' + std::uniform_int_distribution<int>(0, 13)(rng)));
        ops.push_back({std::uniform_int_distribution<int>(0, 3)(rng) == 0, name, randomData(400)});
    }
    const std::vector<Model> states = ModelStates(start, ops);

    for (bool tear : {false, true}) {
        // Tries every stopping point in turn, each on a fresh copy of the start file, until k is
        // large enough for the whole script to complete.
        for (long k = 0;; ++k) {
            auto file = std::make_shared<MemoryFile>(startFile->Bytes());
            std::size_t completed = 0;
            {
                HashArchive archive(NewContext(), u"");
                ASSERT_TRUE(archive.OpenOn(file));
                // Set after opening, so k counts only writes made by the script and by closing.
                file->StopAfter(k, tear);
                for (const Op& op : ops) {
                    bool ok = op.mDelete ? archive.Delete(op.mName.c_str())
                                         : archive.Write(op.mName.c_str(), op.mData.data(), _dword(op.mData.size()),
                                                         ResourceDigest());
                    // A delete of a missing name fails without writing; it still completed.
                    if (!ok && !(op.mDelete && !states[completed].count(op.mName))) break;
                    ++completed;
                }
            }
            // Looks at the script alone. If the file stops only during closing, all operations
            // count as completed and must be readable.
            const bool crashed = completed < ops.size();
            // Copying the bytes into a new file leaves the write limit behind, so the repair on
            // opening can write.
            auto after = std::make_shared<MemoryFile>(file->Bytes());
            HashArchive reopened(NewContext(), u"");
            ASSERT_TRUE(reopened.OpenOn(after)) << "k " << k;
            ASSERT_NO_FATAL_FAILURE(ExpectConsistent(reopened)) << "k " << k;
            const Model& done = states[completed];
            const Op* pending = crashed ? &ops[completed] : nullptr;
            for (int i = 0; i < 14; ++i) {
                std::u16string name = u"f" + std::u16string(1, char16_t(u'a' + i));
                bool found = false;
                auto bytes = ReadResource(reopened, name.c_str(), &found);
                auto old = done.find(name);
                if (pending != nullptr && pending->mName == name) {
                    // Only the interrupted operation has a choice of results. A mixture of old and
                    // new bytes matches neither flag and fails, unless the name is gone
                    // altogether.
                    bool isOld = old != done.end() && found && bytes == old->second;
                    bool isNew = !pending->mDelete && found && bytes == pending->mData;
                    EXPECT_TRUE(!found || isOld || isNew) << "k " << k << " tear " << tear;
                } else {
                    EXPECT_EQ(found, old != done.end()) << "k " << k << " tear " << tear;
                    if (found && old != done.end()) {
                        EXPECT_EQ(bytes, old->second) << "k " << k;
                    }
                }
            }
            // The repaired archive takes new writes.
            ASSERT_TRUE(reopened.Write(u"after", "ok", 2, ResourceDigest()));
            // Writing after the repair shows that the free list and the file end were rebuilt in a
            // usable state, not just in a readable one.
            ASSERT_NO_FATAL_FAILURE(ExpectConsistent(reopened));
            if (!crashed) break;
        }
    }
}

TEST(HashArchive, WriterKilledWhileCreatingLeavesAFileTheNextWriterGoesOnWith) {
    const std::vector<std::pair<std::u16string, std::string>> writes = {
        {u"a", std::string(300, 'a')}, {u"b", std::string(5000, 'b')}, {u"c", "c"}};
    for (bool tear : {false, true}) {
        for (long k = 0;; ++k) {
            SCOPED_TRACE("k " + std::to_string(k) + (tear ? " torn" : ""));
            auto file = std::make_shared<MemoryFile>();
            size_t written = 0;
            {
                HashArchive archive(NewContext(), u"");
                // The limit is set before CreateOn, so the early values of k stop in the middle of
                // writing the header and table.
                file->StopAfter(k, tear);
                if (archive.CreateOn(file, 64)) {
                    for (const auto& [name, data] : writes) {
                        if (!archive.Write(name.c_str(), data.data(), _dword(data.size()), ResourceDigest())) break;
                        ++written;
                    }
                }
            }
            // The next writer opens what is left, or makes the archive again when creation was
            // cut short before the table was complete (nothing can have been stored then).
            auto after = std::make_shared<MemoryFile>(file->Bytes());
            HashArchive reopened(NewContext(), u"");
            // A refused file is acceptable only if it is the beginning of an archive whose
            // creation did not finish. In that case no write can have succeeded, and creating
            // again on top of the remains must work.
            if (!reopened.OpenOn(after)) {
                ASSERT_TRUE(HashArchive::WasCutShort(*after)) << "size " << after->Bytes().size();
                ASSERT_EQ(written, 0u);
                ASSERT_TRUE(reopened.CreateOn(after, 64));
            }
            ASSERT_NO_FATAL_FAILURE(ExpectConsistent(reopened));
            for (size_t i = 0; i < writes.size(); ++i) {
                bool found = false;
                auto bytes = ReadResource(reopened, writes[i].first.c_str(), &found);
                // A write that reported success must be there with all its bytes. The one after it
                // may be there, but then complete; later ones were not started.
                if (i < written) {
                    EXPECT_TRUE(found) << i;
                    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), writes[i].second) << i;
                } else if (found) {
                    EXPECT_EQ(i, written) << "only the write in progress may have landed";
                    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), writes[i].second) << i;
                }
            }
            ASSERT_TRUE(reopened.Write(u"after", "ok", 2, ResourceDigest()));
            ASSERT_NO_FATAL_FAILURE(ExpectConsistent(reopened));
            if (written == writes.size()) break;
        }
    }
    // Only an archive's own beginning counts as cut short: other short files are left alone.
    MemoryFile text(std::vector<_byte>{'h', 'e', 'l', 'l', 'o'});
    // If this returned true, a caller acting on it would create an archive over a file that
    // belongs to something else.
    EXPECT_FALSE(HashArchive::WasCutShort(text));
}

TEST(HashArchive, FailedWriteLeavesMemoryMatchingFileAndNoCleanMarker) {
    auto file = std::make_shared<MemoryFile>();
    {
        HashArchive archive(NewContext(), u"");
        ASSERT_TRUE(archive.CreateOn(file, 64));
        ASSERT_TRUE(archive.Write(u"x", "old", 3, ResourceDigest()));
        // One more write goes through and the following ones fail, which interrupts the
        // replacement halfway.
        file->StopAfter(1);
        EXPECT_FALSE(archive.Write(u"x", "newer", 5, ResourceDigest()));
        EXPECT_TRUE(archive.IsDirty());
        bool found = false;
        auto bytes = ReadResource(archive, u"x", &found);
        // After the failure the open archive must still read what the file really holds: the old
        // bytes, the new ones or nothing.
        EXPECT_TRUE(!found || bytes == Bytes("old") || bytes == Bytes("newer"));
    }
    // Read after the archive is destroyed. The value is the clean marker, which would tell the
    // next open that no check is needed.
    EXPECT_NE(LoadLe32(&file->Bytes()[12]), 0x00485350u);
}

TEST(HashArchive, WritesSyncBeforeFirstChangeAndBeforeMarker) {
    auto file = std::make_shared<MemoryFile>();
    {
        HashArchive archive(NewContext(), u"");
        ASSERT_TRUE(archive.CreateOn(file, 64));
    }
    HashArchive archive(NewContext(), u"");
    ASSERT_TRUE(archive.OpenOn(file));
    // Counted after opening, so syncs from creating, closing and opening do not matter.
    const long opened = file->Syncs();
    ASSERT_TRUE(archive.Write(u"a", "1", 1, ResourceDigest()));
    // The one sync belongs to the first change after opening and not to each write, so the second
    // write below adds none.
    EXPECT_EQ(file->Syncs(), opened + 1);
    ASSERT_TRUE(archive.Write(u"b", "2", 1, ResourceDigest()));
    EXPECT_EQ(file->Syncs(), opened + 1);
}
