// A writable hash archive file laid over a read-only base archive file.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Common/LogCapture.h"
#include "Storage/ByteOrder.h"
#include "Storage/HashArchive.h"
#include "Storage/MemoryFile.h"
#include "Storage/ResourceManager.h"
#include "StorageTestSupport.h"

using namespace Yalmo;
using namespace YalmoTest;

namespace {

using Model = std::map<std::string, std::string>;

// A cleanly closed base archive holding the given resources.
std::vector<_byte> MakeBase(const Model& resources) {
    auto file = std::make_shared<MemoryFile>();
    {
        HashArchive archive(NewContext(), u"");
        EXPECT_TRUE(archive.CreateOn(file, 64));
        for (const auto& [name, text] : resources)
            EXPECT_TRUE(archive.Write(U16(name), text.data(), _dword(text.size()), ResourceDigest()));
    }
    return file->Bytes();
}

std::unique_ptr<HashArchive> OpenLayered(const std::vector<_byte>& base, std::shared_ptr<MemoryFile> top) {
    auto archive = std::make_unique<HashArchive>(NewContext(), u"");
    EXPECT_TRUE(archive->LoadBaseOn(std::make_shared<MemoryFile>(base, false), 0));
    EXPECT_TRUE(archive->OpenOn(std::move(top)));
    return archive;
}

// Every name of the model and the probe names read back as the model says; the name table
// holds exactly the model's names.
void ExpectHolds(HashArchive& archive, const Model& model, const std::vector<std::string>& probes) {
    for (const std::string& name : probes) {
        auto it = model.find(name);
        EXPECT_EQ(ReadAll(archive, U16(name)), it != model.end() ? it->second : "<missing>") << name;
        EXPECT_EQ(archive.Exists(U16(name)), it != model.end()) << name;
        _dword size = 0;
        ResourceDigest digest;
        if (it != model.end()) {
            EXPECT_TRUE(archive.GetInfo(U16(name), size, digest)) << name;
            EXPECT_EQ(size, it->second.size()) << name;
        }
    }
    std::vector<std::string> names;
    EXPECT_EQ(archive.Enumerate(Collect, &names, nullptr), model.size());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected;
    for (const auto& entry : model) expected.push_back(entry.first);
    EXPECT_EQ(names, expected);
}

struct Op {
    char mKind; // 'w' write, 'd' delete (expected to succeed), 'x' delete expected to fail
    std::string mName;
    std::string mText;
};

const Model kBase = {{"a", "base-a"}, {"dir\\b", "base-b"}, {"c", "base-c"}};
const std::vector<std::string> kProbes = {"a", "dir\\b", "c", "d", "f"};

} // namespace

// Read-through, override, tombstones and their combinations; each case is checked live, after
// a reopen over the base, and with the base bytes unchanged.
TEST(HashArchiveLayer, LayeringTable) {
    struct Case {
        const char* mWhat;
        std::vector<Op> mOps;
        Model mAfter;
    };
    const std::vector<Case> cases = {
        {"read through", {}, kBase},
        {"override", {{'w', "DIR/B", "top-b"}}, {{"a", "base-a"}, {"dir\\b", "top-b"}, {"c", "base-c"}}},
        {"tombstone", {{'d', "a", ""}}, {{"dir\\b", "base-b"}, {"c", "base-c"}}},
        {"deleted twice", {{'d', "a", ""}, {'x', "a", ""}}, {{"dir\\b", "base-b"}, {"c", "base-c"}}},
        {"override then delete", {{'w', "c", "top-c"}, {'d', "c", ""}}, {{"a", "base-a"}, {"dir\\b", "base-b"}}},
        {"delete then write",
         {{'d', "c", ""}, {'w', "c", "new-c"}},
         {{"a", "base-a"}, {"dir\\b", "base-b"}, {"c", "new-c"}}},
        {"new name",
         {{'w', "d", "top-d"}, {'x', "nothing", ""}},
         {{"a", "base-a"}, {"dir\\b", "base-b"}, {"c", "base-c"}, {"d", "top-d"}}},
        {"everything gone", {{'d', "a", ""}, {'d', "dir/b", ""}, {'d', "c", ""}}, {}},
    };
    const std::vector<_byte> base = MakeBase(kBase);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mWhat);
        auto top = std::make_shared<MemoryFile>();
        auto baseFile = std::make_shared<MemoryFile>(base, false);
        {
            HashArchive archive(NewContext(), u"");
            ASSERT_TRUE(archive.LoadBaseOn(baseFile, 0));
            ASSERT_TRUE(archive.CreateOn(top, 64));
            for (const Op& op : c.mOps) {
                if (op.mKind == 'w')
                    EXPECT_TRUE(
                        archive.Write(U16(op.mName), op.mText.data(), _dword(op.mText.size()), ResourceDigest()));
                else
                    EXPECT_EQ(archive.Delete(U16(op.mName)), op.mKind == 'd') << op.mName;
            }
            ExpectHolds(archive, c.mAfter, kProbes);
        }
        EXPECT_EQ(baseFile->Bytes(), base);
        auto reopened = OpenLayered(base, top);
        EXPECT_FALSE(reopened->IsUnclean());
        ExpectHolds(*reopened, c.mAfter, kProbes);
        // The file checks out, tombstones included, with nothing to repair.
        EXPECT_FALSE(reopened->Check().Any());
        for (_dword i = 0; i < reopened->GetBaseItemCount(); ++i) EXPECT_EQ(reopened->GetBaseRecord(i).mBaseFlag, 1u);
    }
}

// Opened without its base, the writable file serves its own resources; its tombstones hide
// nothing and the base flag is stored as 0.
TEST(HashArchiveLayer, TopFileAloneServesOnlyItsOwnResources) {
    const std::vector<_byte> base = MakeBase(kBase);
    auto top = std::make_shared<MemoryFile>();
    {
        HashArchive archive(NewContext(), u"");
        ASSERT_TRUE(archive.LoadBaseOn(std::make_shared<MemoryFile>(base, false), 0));
        ASSERT_TRUE(archive.CreateOn(top, 64));
        ASSERT_TRUE(archive.Write(u"a", "top-a", 5, ResourceDigest()));
        ASSERT_TRUE(archive.Delete(u"c"));
    }
    HashArchive alone(NewContext(), u"");
    ASSERT_TRUE(alone.OpenOn(top));
    EXPECT_FALSE(alone.HasBase());
    ExpectHolds(alone, {{"a", "top-a"}}, kProbes);
    int tombstones = 0;
    for (_dword i = 0; i < alone.GetItemCount(); ++i) {
        const HashRecord& r = alone.GetRecord(i);
        tombstones += r.mMagicCode == _CHUNK_DEL_CODE;
        EXPECT_EQ(r.mBaseFlag, 0u);
        if (r.mChunkOffset != 0) {
            EXPECT_EQ(LoadLe32(&top->Bytes()[r.mChunkOffset]), _CHUNK_USE_CODE);
        }
    }
    // One tombstone for a (overridden) and one for c (deleted).
    EXPECT_EQ(tombstones, 2);
}

// A resource written after its base resource was deleted may take a record before the
// tombstone's in table order; it must still win over the tombstone after a reopen.
TEST(HashArchiveLayer, ResourceBeforeItsTombstoneInTableOrderSurvivesReopen) {
    const std::vector<_byte> base = MakeBase(kBase);
    auto top = std::make_shared<MemoryFile>();
    {
        HashArchive archive(NewContext(), u"");
        ASSERT_TRUE(archive.LoadBaseOn(std::make_shared<MemoryFile>(base, false), 0));
        ASSERT_TRUE(archive.CreateOn(top, 64));
        // f's chunk (16 + 2 + 5 bytes) is freed in the middle and then fits "c" + "top-c" exactly,
        // so the new resource takes f's record 0 while the tombstone sits in record 1.
        ASSERT_TRUE(archive.Write(u"f", "fffff", 5, ResourceDigest()));
        ASSERT_TRUE(archive.Delete(u"c"));
        ASSERT_TRUE(archive.Delete(u"f"));
        ASSERT_TRUE(archive.Write(u"c", "top-c", 5, ResourceDigest()));
        ASSERT_EQ(archive.GetRecord(0).mMagicCode, _CHUNK_USE_CODE);
        ASSERT_EQ(archive.GetRecord(1).mMagicCode, _CHUNK_DEL_CODE);
        ASSERT_EQ(archive.GetRecord(0).mKey[1], archive.GetRecord(1).mKey[1]);
    }
    auto reopened = OpenLayered(base, top);
    ExpectHolds(*reopened, {{"a", "base-a"}, {"dir\\b", "base-b"}, {"c", "top-c"}}, kProbes);
}

// Overriding a base resource needs two records (tombstone and resource); with one left the
// write fails, writes nothing and the base resource stays.
TEST(HashArchiveLayer, OverrideWithoutRoomKeepsBaseResource) {
    const std::vector<_byte> base = MakeBase(kBase);
    auto top = std::make_shared<MemoryFile>();
    HashArchive archive(NewContext(), u"");
    ASSERT_TRUE(archive.LoadBaseOn(std::make_shared<MemoryFile>(base, false), 0));
    ASSERT_TRUE(archive.CreateOn(top, 64));
    for (int i = 0; i < 63; ++i) ASSERT_TRUE(archive.Write(U16("n" + std::to_string(i)), "x", 1, ResourceDigest()));
    const std::vector<_byte> before = top->Bytes();
    EXPECT_FALSE(archive.Write(u"a", "top-a", 5, ResourceDigest()));
    EXPECT_EQ(top->Bytes(), before);
    EXPECT_EQ(ReadAll(archive, u"a"), "base-a");
    // A tombstone alone fits.
    EXPECT_TRUE(archive.Delete(u"a"));
    EXPECT_FALSE(archive.Exists(u"a"));
}

// A base file that was not closed cleanly: records whose names do not match are dropped from
// memory only.
TEST(HashArchiveLayer, UncleanBaseDropsBadRecordsInMemoryOnly) {
    std::vector<_byte> base = MakeBase({{"good", "1111"}, {"bad", "2222"}});
    std::fill(base.begin() + 12, base.begin() + 36, 0);
    // Damage the first name unit of each chunk whose record names "bad".
    for (_dword i = 0; i < 64; ++i) {
        const HashRecord r = UnscrambleRecord(&base[40 + 72 * i], i);
        if (r.mMagicCode == _CHUNK_USE_CODE && r.mDataLength == 4 && base[r.mDataOffset] == '2')
            base[r.mNameOffset] ^= 0x55;
    }
    auto baseFile = std::make_shared<MemoryFile>(base, false);
    HashArchive archive(NewContext(), u"");
    ASSERT_TRUE(archive.LoadBaseOn(baseFile, 0));
    ASSERT_TRUE(archive.CreateOn(std::make_shared<MemoryFile>(), 64));
    ExpectHolds(archive, {{"good", "1111"}}, {"good", "bad"});
    EXPECT_EQ(baseFile->Bytes(), base);
}

TEST(HashArchiveLayer, BaseMustComeFirstAndBeAnArchive) {
    const std::vector<_byte> base = MakeBase(kBase);
    HashArchive late(NewContext(), u"");
    ASSERT_TRUE(late.CreateOn(std::make_shared<MemoryFile>(), 64));
    EXPECT_FALSE(late.LoadBaseOn(std::make_shared<MemoryFile>(base, false), 0));
    std::vector<_byte> wrong = base;
    wrong[4] = 2; // version
    HashArchive archive(NewContext(), u"");
    EXPECT_FALSE(archive.LoadBaseOn(std::make_shared<MemoryFile>(wrong, false), 0));
    EXPECT_FALSE(archive.LoadBaseOn(
        std::make_shared<MemoryFile>(std::vector<_byte>(base.begin(), base.begin() + 100), false), 0));
}

// A process that stops after write k of a script over base resources: reopening over the base
// serves, for every name, its state after the last completed operation, except that the name of
// the operation in progress may hold its old bytes, its new bytes or nothing.
TEST(HashArchiveLayer, CrashAfterAnyWriteNeverServesWrongBytes) {
    const std::vector<_byte> base = MakeBase(kBase);
    const std::vector<Op> ops = {{'w', "a", "top-a1"}, {'d', "c", ""},        {'w', "d", "top-d"},
                                 {'w', "a", "top-a2"}, {'w', "c", "top-c"},   {'d', "dir\\b", ""},
                                 {'d', "a", ""},       {'w', "dir\\b", "b2"}, {'d', "d", ""}};
    std::vector<Model> states = {kBase};
    for (const Op& op : ops) {
        Model next = states.back();
        if (op.mKind == 'w')
            next[op.mName] = op.mText;
        else
            next.erase(op.mName);
        states.push_back(next);
    }
    auto start = std::make_shared<MemoryFile>();
    {
        HashArchive created(NewContext(), u"");
        ASSERT_TRUE(created.LoadBaseOn(std::make_shared<MemoryFile>(base, false), 0));
        ASSERT_TRUE(created.CreateOn(start, 64));
    }
    for (bool tear : {false, true}) {
        for (long k = 0;; ++k) {
            auto top = std::make_shared<MemoryFile>(start->Bytes());
            std::size_t completed = 0;
            {
                auto archive = OpenLayered(base, top);
                top->StopAfter(k, tear);
                for (const Op& op : ops) {
                    const bool ok = op.mKind == 'w' ? archive->Write(U16(op.mName), op.mText.data(),
                                                                     _dword(op.mText.size()), ResourceDigest())
                                                    : archive->Delete(U16(op.mName));
                    if (!ok) break;
                    ++completed;
                }
            }
            const bool crashed = completed < ops.size();
            auto reopened = OpenLayered(base, std::make_shared<MemoryFile>(top->Bytes()));
            const Model& done = states[completed];
            for (const std::string& name : kProbes) {
                const std::string got = ReadAll(*reopened, U16(name));
                auto old = done.find(name);
                const std::string expected = old != done.end() ? old->second : "<missing>";
                if (crashed && ops[completed].mName == name) {
                    const std::string fresh = ops[completed].mKind == 'w' ? ops[completed].mText : "<missing>";
                    EXPECT_TRUE(got == "<missing>" || got == expected || got == fresh)
                        << "k " << k << " tear " << tear << " " << name;
                } else {
                    EXPECT_EQ(got, expected) << "k " << k << " tear " << tear << " " << name;
                }
            }
            ASSERT_TRUE(reopened->Write(u"after", "ok", 2, ResourceDigest())) << "k " << k;
            if (!crashed) break;
        }
    }
}

// The manager's two-path operations on real files, with their log texts; the base file's bytes
// never change.
TEST(HashArchiveLayer, ManagerCreatesAndOpensLayeredArchives) {
    TestFolder temp;
    const std::vector<_byte> baseBytes = MakeBase(kBase);
    temp.Put("base.yod", std::string(baseBytes.begin(), baseBytes.end()));
    const String basePath = U16(temp.Path("base.yod")), path = U16(temp.Path("top.yod"));
    const std::string baseUtf8 = temp.Path("base.yod"), topUtf8 = temp.Path("top.yod");
    LogCapture log;
    {
        ResourceManager manager;
        IDataArchive* archive = manager.CreateHashArchive(u"pak", path, basePath, 64, 0, 0);
        ASSERT_NE(archive, nullptr);
        EXPECT_EQ(ReadAll(*archive, u"a"), "base-a");
        EXPECT_TRUE(archive->Write(u"a", "top-a", 5, ResourceDigest()));
        EXPECT_TRUE(archive->Delete(u"c"));
        IDataStream* stream = manager.OpenResource(u"dir\\b");
        ASSERT_NE(stream, nullptr);
        manager.CloseArchive(archive);
        // A stream on a base resource keeps the base file open after its archive is gone.
        ByteBuffer bytes;
        EXPECT_TRUE(stream->ReadAll(bytes, false));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes.Data()), bytes.Size()), "base-b");
        manager.Release(stream);

        archive = manager.OpenHashArchive(u"pak", path, basePath, 0, 0, 0, 0);
        ASSERT_NE(archive, nullptr);
        EXPECT_EQ(ReadAll(*archive, u"a"), "top-a");
        EXPECT_EQ(ReadAll(*archive, u"dir/b"), "base-b");
        EXPECT_FALSE(archive->Exists(u"c"));

        // A missing base: nothing is made or mounted.
        const String missing = U16(temp.Path("none.yod")), other = U16(temp.Path("other.yod"));
        EXPECT_EQ(manager.CreateHashArchive(u"x", other, missing, 64, 0, 0), nullptr);
        EXPECT_EQ(manager.OpenHashArchive(u"x", path, missing, 0, 0, 0, 0), nullptr);
        EXPECT_EQ(temp.Get("other.yod"), "<missing>");
        EXPECT_EQ(manager.GetArchiveCount(), 1u);
    }
    EXPECT_EQ(temp.Get("base.yod"), std::string(baseBytes.begin(), baseBytes.end()));
    const auto has = [](const std::vector<std::u16string>& lines, const std::string& text) {
        return std::find(lines.begin(), lines.end(), U16(text).Str()) != lines.end();
    };
    const std::vector<std::u16string> trace = log.Messages(0), errors = log.Messages(1);
    EXPECT_TRUE(has(trace, "[RM] Create hash archive successful : " + topUtf8 + ", " + baseUtf8 + ", pak"));
    EXPECT_TRUE(has(trace, "[RM] Open hash archive successful : " + topUtf8 + ", " + baseUtf8 + ", pak"));
    const std::string missingUtf8 = temp.Path("none.yod");
    EXPECT_TRUE(
        has(errors, "[RM] Create hash archive failed : " + temp.Path("other.yod") + ", " + missingUtf8 + ", x"));
    EXPECT_TRUE(has(errors, "[RM] Open hash archive failed : " + topUtf8 + ", " + missingUtf8 + ", x"));
}
