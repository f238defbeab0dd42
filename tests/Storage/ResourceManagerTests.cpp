#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Common/Assert.h"
#include "Common/Compression.h"
#include "Common/EngineRecord.h"
#include "Common/Log.h"
#include "Common/NamedBuffer.h"
#include "Platform/Environment.h"
#include "Storage/DiskArchive.h"
#include "Storage/HashArchive.h"
#include "Storage/ResourceCache.h"
#include "Storage/ResourceManager.h"
#include "Storage/ResourceManifest.h"
#include "StorageTestSupport.h"

using namespace Yalmo;
using namespace YalmoTest;

namespace {

// Collects the log lines of both channels while it lives.
class LogCapture {
public:
    LogCapture() {
        GetTraceSink(mOldTrace, mOldTraceContext);
        GetErrorSink(mOldError, mOldErrorContext);
        SetTraceSink(Sink, &mTrace);
        SetErrorSink(Sink, &mError);
    }
    ~LogCapture() {
        SetTraceSink(mOldTrace, mOldTraceContext);
        SetErrorSink(mOldError, mOldErrorContext);
    }
    std::vector<std::string> mTrace, mError;

private:
    static void Sink(const char16_t* text, void* context, bool newline) {
        if (newline) static_cast<std::vector<std::string>*>(context)->push_back(StringEncoding::ToUtf8(text));
    }
    LogSink mOldTrace, mOldError;
    void* mOldTraceContext;
    void* mOldErrorContext;
};

std::string Load(IResourceManager& manager, StringPtr name) {
    NamedBuffer buffer;
    if (!manager.LoadResource(name, buffer, true)) return "<missing>";
    return std::string(reinterpret_cast<char*>(buffer.Data()), buffer.Size());
}

struct ManagerTest : ::testing::Test {
    TestFolder mTemp;
    ResourceManager mManager;
    IDataArchive* Memory(const char16_t* name, const char16_t* extension, const char* resource, const char* text) {
        IDataArchive* archive = mManager.CreateMemoryArchive(name, extension);
        if (resource != nullptr)
            archive->Write(U16(resource), text, static_cast<_dword>(std::string(text).size()), ResourceDigest());
        return archive;
    }
};

} // namespace

TEST_F(ManagerTest, ResolutionOrder) {
    // Mount order: extension-bound "info" memory archive, named memory archive "ui", two unnamed
    // memory archives, an unnamed disk archive, and an extension-bound "dds" archive.
    mTemp.Put("a/b.info", "disk-info");
    mTemp.Put("a/b.txt", "disk-txt");
    mTemp.Put("x.dds", "disk-dds");
    Memory(u"", u"info", "other.info", "mem-info");
    Memory(u"ui", u"", "img\\x.png", "named-ui");
    Memory(u"", u"", "x.dds", "first-unnamed")->Write(u"img\\x.png", "u", 1, ResourceDigest());
    Memory(u"", u"", "x.dds", "second-unnamed");
    ASSERT_NE(mManager.OpenDiskArchive(u"", U16(mTemp.Path())), nullptr);
    IDataArchive* dds = Memory(u"", u"dds", "only.dds", "ext-dds");
    ASSERT_EQ(mManager.GetArchiveCount(), 6u);

    struct Case {
        const char16_t* mName;
        const char* mExpected;
    } cases[] = {
        {u"a\\b.info", "<missing>"}, // the first "info" archive decides, the disk is not asked
        {u"other.info", "mem-info"},
        {u"a\\b.txt", "disk-txt"},   // no "txt" archive: the unnamed ones, last mounted first
        {u"only.dds", "ext-dds"},    // extension-bound archives come first
        {u"x.dds", "disk-dds"},      // then unnamed ones from the last mounted: the disk
        {u"img\\x.png", "named-ui"}, // named archives before unnamed ones
    };
    for (const Case& c : cases) EXPECT_EQ(Load(mManager, c.mName), c.mExpected) << StringEncoding::ToUtf8(c.mName);
    EXPECT_FALSE(mManager.ResourceExists(u"a\\b.info"));
    EXPECT_TRUE(mManager.ResourceExists(u"A/B.TXT"));

    // Without the disk archive, the unnamed archive mounted last wins.
    IDataArchive* disk = mManager.GetArchive(4);
    mManager.CloseArchive(disk);
    EXPECT_EQ(disk, nullptr);
    EXPECT_EQ(Load(mManager, u"x.dds"), "second-unnamed");

    // Writes go to the first archive that takes them: the "dds" archive; loose writes skip
    // extension-bound archives and land in the last mounted named one.
    ASSERT_TRUE(mManager.WriteResource(u"new.dds", "w", 1, ResourceDigest()));
    EXPECT_TRUE(dds->Exists(u"new.dds"));
    ASSERT_TRUE(mManager.WriteLooseResource(u"loose.dds", "l", 1, ResourceDigest()));
    EXPECT_FALSE(dds->Exists(u"loose.dds"));
    EXPECT_TRUE(mManager.GetArchive(1)->Exists(u"loose.dds"));
    EXPECT_TRUE(mManager.DeleteResource(u"loose.dds"));
    EXPECT_FALSE(mManager.ResourceExists(u"loose.dds"));
}

TEST_F(ManagerTest, LooseWritesSkipHashArchives) {
    Memory(u"", u"", nullptr, nullptr);
    IDataArchive* hash = mManager.CreateHashArchive(u"", U16(mTemp.Path("h.yod")), 64);
    ASSERT_NE(hash, nullptr);
    ASSERT_TRUE(mManager.WriteResource(u"r.bin", "h", 1, ResourceDigest()));
    EXPECT_TRUE(hash->Exists(u"r.bin"));
    ASSERT_TRUE(mManager.WriteLooseResource(u"s.bin", "m", 1, ResourceDigest()));
    EXPECT_FALSE(hash->Exists(u"s.bin"));
    EXPECT_TRUE(mManager.GetArchive(0)->Exists(u"s.bin"));
}

TEST_F(ManagerTest, LeadingBackslashIsAResourceNameAndSlashAnOsPath) {
    // A file outside every mounted root, reachable only by its operating-system path.
    mTemp.Put("outside/secret.txt", "secret");
    mTemp.Put("root/in.txt", "disk");
    Memory(u"", u"", "\\ui\\x.png", "backslash-key");
    ASSERT_NE(mManager.OpenDiskArchive(u"", U16(mTemp.Path("root"))), nullptr);

    const std::string outside = mTemp.Path("outside/secret.txt");
    std::string asName = outside;
    std::replace(asName.begin(), asName.end(), '/', '\\');
    struct Case {
        std::string mName;
        const char* mExpected;
    } cases[] = {
        {"\\ui\\x.png", "backslash-key"}, // found in the archives under its own key
        {"/UI/x.png", "<missing>"},       // an OS path never asks the archives
        {"\\in.txt", "disk"},             // below the disk archive's root
        {outside, "secret"},              // loads by absolute OS path keep working
        {asName, "<missing>"},            // the same text as a resource name stays inside the roots
        {"..\\outside\\secret.txt", "<missing>"},
        {"..\\..\\x", "<missing>"},
        {"\\etc\\passwd", "<missing>"},
    };
    for (const Case& c : cases) EXPECT_EQ(Load(mManager, U16(c.mName.c_str())), c.mExpected) << c.mName;
    // Writes by such a name land below the root, never at the OS path.
    ASSERT_TRUE(mManager.WriteResource(U16(asName.c_str()), "w", 1, ResourceDigest()));
    EXPECT_EQ(mTemp.Get("outside/secret.txt"), "secret");
    EXPECT_EQ(Load(mManager, U16(asName.c_str())), "w");
}

// Confined to its archives, a manager takes no file of the folder it runs in for a resource and
// spills nothing there when its archive cannot take a write.
TEST_F(ManagerTest, ArchivesOnlyNeverTouchTheCurrentFolder) {
    const std::string folder = mTemp.Path("cwd");
    mTemp.Put("cwd/loose.txt", "loose");
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(folder.c_str()), 0);
    // A full archive: every record taken.
    IDataArchive* hash = mManager.CreateHashArchive(u"", U16(mTemp.Path("full.yod")), 64);
    ASSERT_NE(hash, nullptr);
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(hash->Write(U16("r" + std::to_string(i)), "x", 1, ResourceDigest()));
    ASSERT_FALSE(hash->Write(u"one-more", "x", 1, ResourceDigest()));
    // Unconfined, the current folder answers for what the archives lack.
    EXPECT_TRUE(mManager.ResourceExists(u"loose.txt"));
    mManager.SetArchivesOnly(true);
    const std::string absolute = folder + "/loose.txt";
    for (const std::string& name : {std::string("loose.txt"), absolute}) {
        SCOPED_TRACE(name);
        const String wide = U16(name.c_str());
        EXPECT_FALSE(mManager.ResourceExists(wide));
        EXPECT_EQ(Load(mManager, wide), "<missing>");
        _dword size = 0;
        ResourceDigest digest;
        EXPECT_FALSE(mManager.GetResourceInfo(wide, size, digest));
        EXPECT_FALSE(mManager.DeleteResource(wide));
        EXPECT_FALSE(mManager.CopyResource(wide, u"copy.txt"));
        EXPECT_FALSE(mManager.WriteResource(wide, "new", 3, ResourceDigest()));
    }
    EXPECT_FALSE(mManager.WriteResource(u"new.txt", "new", 3, ResourceDigest()));
    EXPECT_FALSE(mManager.WriteLooseResource(u"new.txt", "new", 3, ResourceDigest()));
    EXPECT_TRUE(mManager.ResourceExists(u"r7"));
    ASSERT_EQ(::chdir(previous), 0);
    EXPECT_EQ(mTemp.Get("cwd/loose.txt"), "loose");
    EXPECT_EQ(mTemp.Get("cwd/new.txt"), "<missing>");
    EXPECT_EQ(mTemp.Get("cwd/copy.txt"), "<missing>");
}

// Entries copied out of a chunk file are stored unpacked under the digest of what is stored;
// an entry whose packed bytes do not match the manifest is not copied.
TEST_F(ManagerTest, ChunkEntriesCopyUnpackedUnderTheirOwnDigest) {
    const std::string text = std::string(5000, 'a') + "tail";
    ByteBuffer packed;
    packed.Attach(text.data(), text.size());
    ASSERT_TRUE(Compression::Pack(packed, _PACK_ZIP));
    const std::string zip(reinterpret_cast<const char*>(packed.Data()), packed.Size());
    const std::string plain = "plain bytes";
    std::string damaged = zip;
    damaged[30] ^= 0x40;
    const auto digestOf = [](const std::string& bytes) { return MessageDigest::Digest(bytes.data(), bytes.size()); };
    mTemp.Put("game.yob", zip + plain + damaged);
    ResourceManifest manifest;
    const auto at = [&](size_t offset) { return static_cast<_int>(offset); };
    manifest.Set(u"packed.txt", at(zip.size()), 0, digestOf(zip), u"");
    manifest.Set(u"plain.txt", at(plain.size()), at(zip.size()), digestOf(plain), u"");
    manifest.Set(u"damaged.txt", at(damaged.size()), at(zip.size() + plain.size()), digestOf(zip), u"");
    manifest.Install();
    IDataArchive* chunk = mManager.OpenChunkArchive(u"chunk", U16(mTemp.Path("game.yob")), false, 0, 0);
    IDataArchive* hash = mManager.CreateHashArchive(u"", U16(mTemp.Path("h.yod")), 64);
    ASSERT_NE(chunk, nullptr);
    ASSERT_NE(hash, nullptr);
    mManager.CopyArchive(chunk, hash);
    struct Case {
        const char16_t* mName;
        const char* mStored; // nullptr: not copied
    } cases[] = {{u"packed.txt", text.c_str()}, {u"plain.txt", plain.c_str()}, {u"damaged.txt", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(StringEncoding::ToUtf8(c.mName));
        _dword size = 0;
        ResourceDigest recorded;
        ASSERT_EQ(hash->GetInfo(c.mName, size, recorded), c.mStored != nullptr);
        if (c.mStored == nullptr) continue;
        const std::string stored = ReadAll(*hash, c.mName);
        EXPECT_EQ(stored, c.mStored);
        EXPECT_EQ(recorded, digestOf(stored));
    }
}

TEST_F(ManagerTest, SearchFolders) {
    mManager.AddSearchFolder(u"Tex/");
    mManager.AddSearchFolder(u".\\tex");
    mManager.AddSearchFolder(u"other");
    mManager.RemoveSearchFolder(u"TEX");
    ASSERT_EQ(mManager.GetSearchFolderCount(), 2u);
    EXPECT_EQ(StringEncoding::ToUtf8(mManager.GetSearchFolder(0)), "tex");
    EXPECT_TRUE(mManager.GetSearchFolder(5).IsEmpty());

    Memory(u"", u"", "tex\\a.dds", "unnamed");
    Memory(u"other", u"", "b.dds", "named");
    EXPECT_EQ(Load(mManager, u"a.dds"), "unnamed");
    EXPECT_EQ(Load(mManager, u"b.dds"), "named");          // other\b.dds: the archive "other", name b.dds
    EXPECT_EQ(Load(mManager, u"sub\\a.dds"), "<missing>"); // names with a folder are not searched
    mManager.ClearSearchFolders();
    EXPECT_EQ(Load(mManager, u"a.dds"), "<missing>");

    ResourceCache cache;
    EXPECT_EQ(GetEngineRecord().mResourceCache, static_cast<IResourceCache*>(&cache));
    cache.Set(1, u"x", 7); // disabled: ignored
    EXPECT_EQ(cache.Find(1, u"x"), 0u);
    EXPECT_EQ(cache.GetHitRatio(), 0.0f); // a disabled cache counts no lookup
    cache.SetEnabled(true);
    mManager.AddSearchFolder(u"tex");
    cache.Set(1, u"Tex/A.dds", 42);
    cache.Set(2, u"b", 9);
    EXPECT_EQ(cache.Find(1, u"a.dds"), 42u); // through the search folder
    EXPECT_EQ(cache.Find(1, u"b"), 0u);      // other type
    EXPECT_EQ(cache.Find(2, u"c"), 0u);
    EXPECT_EQ(cache.Find(2, u"nope"), 0u);
    EXPECT_FLOAT_EQ(cache.GetHitRatio(), 0.25f);
    EXPECT_EQ(cache.GetTotalCount(), 2u);
    const _dword reports = AssertReportCount();
    cache.Set(16, u"bad", 1);
    EXPECT_EQ(cache.Find(99, u"bad"), 0u);
    EXPECT_EQ(AssertReportCount(), reports + 2);
    EXPECT_TRUE(cache.Remove(2, u"B"));
    EXPECT_EQ(cache.GetTotalCount(), 1u);
}

TEST_F(ManagerTest, LoadFailureReportsTheLoadStack) {
    Memory(u"", u"", nullptr, nullptr);
    mManager.PushLoadStack(u"Scene.xml");
    mManager.PushLoadStack(u"mesh.obj");
    LogCapture log;
    NamedBuffer buffer;
    EXPECT_FALSE(mManager.LoadResource(u"missing.tex", buffer, true));
    ASSERT_GE(log.mTrace.size(), 3u);
    const std::vector<std::string> expected = {"[RM] Load resource failed : missing.tex",
                                               "[RM] Load Stack : [0] Scene.xml", "[RM] +----------- [1] mesh.obj"};
    EXPECT_EQ(std::vector<std::string>(log.mTrace.end() - 3, log.mTrace.end()), expected);
    mManager.PopLoadStack();
    mManager.PopLoadStack();
    mManager.PopLoadStack(); // empty: nothing happens

    // The ".info" companion stands in silently for a missing resource.
    Memory(u"", u"", "model.x.info", "companion");
    log.mTrace.clear();
    NamedBuffer companion;
    ASSERT_TRUE(mManager.LoadResource(u"model.x", buffer, companion, true));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(companion.Data()), companion.Size()), "companion");
    EXPECT_EQ(StringEncoding::ToUtf8(companion.Name()), "model.x");
    EXPECT_TRUE(log.mTrace.empty());
    EXPECT_TRUE(IsLogEnabled());
}

TEST(ResourceManager, StreamsReferencesAndLeakReport) {
    LogCapture log;
    auto* manager = new ResourceManager();
    EXPECT_EQ(GetResourceManager(), manager);
    ByteBuffer data;
    data.Attach("abc", 3, true);
    IDataStream* stream = manager->CreateMemStream(u"Mem.Bin", data, ResourceDigest());
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(StringEncoding::ToUtf8(stream->GetName()), "mem.bin");
    IDataStream* second = manager->AddRef(stream);
    EXPECT_FALSE(manager->Release(second));
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(manager->GetLiveStreamCount(), 1);
    IDataStream* kept = stream;
    delete manager; // the stream outlives the manager
    EXPECT_EQ(GetExistingResourceManager(), nullptr);
    const std::vector<std::string> report = {std::string(76, '-'), "[RD] Caution! DataStream leaks : 1",
                                             std::string(76, '-')};
    ASSERT_GE(log.mTrace.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(log.mTrace.end() - 3, log.mTrace.end()), report);
    ByteBuffer bytes;
    EXPECT_TRUE(kept->ReadAll(bytes, false)); // still usable: the storage context is shared
    EXPECT_TRUE(kept->Release());

    ResourceManager clean;
    log.mTrace.clear();
    {
        ResourceManager* inner = new ResourceManager(); // replaces the record's manager
        delete inner;
    }
    EXPECT_EQ(log.mTrace.back(), "[RD] Congratulations! No data stream leaks!");
}

TEST_F(ManagerTest, CopyAndMoveBetweenArchives) {
    mTemp.Put("src/a.txt", "A");
    mTemp.Put("src/sub/b.txt", "B");
    // Archive names unlike the folders: the copy must use the roots.
    IDataArchive* source = mManager.OpenDiskArchive(u"left", U16(mTemp.Path("src")));
    IDataArchive* target = mManager.CreateDiskArchive(u"right", U16(mTemp.Path("dst")));
    ASSERT_NE(source, nullptr);
    ASSERT_NE(target, nullptr);
    mManager.CopyArchive(source, target);
    EXPECT_EQ(mTemp.Get("dst/a.txt"), "A");
    EXPECT_EQ(mTemp.Get("dst/sub/b.txt"), "B");

    IDataArchive* memory = Memory(u"m", u"", nullptr, nullptr);
    for (int i = 0; i < 40; ++i) memory->Write(U16("r" + std::to_string(i)), "x", 1, ResourceDigest());
    IDataArchive* hash = mManager.CreateHashArchive(u"h", U16(mTemp.Path("h.yod")), 64);
    ASSERT_NE(hash, nullptr);
    mManager.MoveArchive(memory, hash);
    EXPECT_EQ(memory->Enumerate(nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(hash->Enumerate(nullptr, nullptr, nullptr), 40u);
    IDataArchive* back = Memory(u"back", u"", nullptr, nullptr);
    mManager.MoveArchive(hash, back); // the hash archive's own table changes under the move
    EXPECT_EQ(hash->Enumerate(nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(back->Enumerate(nullptr, nullptr, nullptr), 40u);
    mManager.MoveArchive(back, hash);
    mManager.MoveArchive(target, memory);
    EXPECT_EQ(ReadAll(*memory, u"sub\\b.txt"), "B");
    EXPECT_EQ(mTemp.Get("dst/sub/b.txt"), "<missing>");

    // Resources: copy, move, compare (the named archive mounted last takes the writes); a move
    // onto itself keeps the resource.
    ASSERT_TRUE(mManager.CopyResource(u"a.txt", u"c.txt"));
    EXPECT_TRUE(back->Exists(u"c.txt"));
    EXPECT_TRUE(mManager.CompareResources(u"a.txt", u"c.txt"));
    EXPECT_FALSE(mManager.CompareResources(u"a.txt", u"sub\\b.txt"));
    ASSERT_TRUE(mManager.MoveResource(u"c.txt", u"d.txt"));
    EXPECT_FALSE(mManager.ResourceExists(u"c.txt"));
    EXPECT_TRUE(mManager.MoveResource(u"d.txt", u"D.TXT"));
    EXPECT_EQ(Load(mManager, u"d.txt"), "A");
    EXPECT_EQ(mManager.FindArchive(u"H"), hash);
    EXPECT_EQ(mManager.FindArchive(u""), nullptr);
    std::vector<std::string> names;
    const _dword count = mManager.EnumerateResources(Collect, &names, nullptr);
    EXPECT_EQ(count, 2u + 0u + 2u + 40u + 1u);
    EXPECT_EQ(names.size(), count);
}

TEST_F(ManagerTest, MainThreadLoadsAreReportedWhenAsked) {
    mTemp.Put("a.txt", "A");
    IDataArchive* disk = mManager.OpenDiskArchive(u"", U16(mTemp.Path()));
    ASSERT_NE(disk, nullptr);
    SetMainThread();
    LogCapture log;
    EXPECT_EQ(Load(mManager, u"a.txt"), "A");
    EXPECT_TRUE(std::find(log.mTrace.begin(), log.mTrace.end(), "[RM] Load resource in main thread : a.txt") ==
                log.mTrace.end());
    GetEngineRecord().mWarnMainThreadLoads = 1;
    EXPECT_EQ(Load(mManager, u"a.txt"), "A");
    GetEngineRecord().mWarnMainThreadLoads = 0;
    EXPECT_TRUE(std::find(log.mTrace.begin(), log.mTrace.end(), "[RM] Load resource in main thread : a.txt") !=
                log.mTrace.end());
}
