// The preload pack: copies, the merge into an existing archive, the same-folder skip and a kill
// during a merge.
#include "MaintenanceTestSupport.h"

#include "Common/Compression.h"

#include "Storage/DataArchive.h"
#include "Storage/DataStream.h"
#include "Storage/ResourceManager.h"
#include "maintenance/PreloadPack.h"

#include <signal.h>
#include <unistd.h>

#include <map>

namespace Yalmo {
namespace {

using Testing::MaintenanceTest;
using Resources = std::map<std::string, std::string>;

// Builds preload packs and data folders in the temporary folder, runs InstallPreloadPackInto on
// them and reads the outcome back. WriteArchive and ReadArchive each use a ResourceManager of
// their own that is gone on return, so an install normally finds none and has to make one.
// Archives are compared as maps from name to content, which lets a test tell old, new and mixed
// states apart. The last test runs the install in a child process and kills it at various moments.
String Wide(const std::filesystem::path& path) {
    return StringEncoding::FromUtf8(path.string());
}

class PreloadPack : public MaintenanceTest {
protected:
    // Each resource is stored under the digest of its own bytes. The archive is closed before the
    // manager that made it goes away.
    static void WriteArchive(const std::filesystem::path& path, const Resources& resources) {
        ResourceManager manager;
        IDataArchive* archive = manager.CreateHashArchive(u"", Wide(path), 256);
        ASSERT_NE(archive, nullptr);
        for (const auto& [name, bytes] : resources)
            ASSERT_TRUE(archive->Write(StringEncoding::FromUtf8(name), bytes.data(), static_cast<_dword>(bytes.size()),
                                       MessageDigest::Digest(bytes.data(), bytes.size())));
        manager.CloseArchive(archive);
    }
    // Every resource of the archive; "<unreadable>" for one that cannot be read.
    static Resources ReadArchive(const std::filesystem::path& path, const std::vector<std::string>& names) {
        // Stays empty when the archive can not be opened, which differs from each set of resources
        // the tests expect.
        Resources found;
        ResourceManager manager;
        IDataArchive* archive = manager.OpenHashArchive(u"", Wide(path), false, 0, 0);
        if (archive == nullptr) return found;
        for (const std::string& name : names) {
            IDataStream* stream = archive->OpenStream(StringEncoding::FromUtf8(name));
            // A name that is not in the archive is left out of the map, so a missing resource is
            // not mistaken for an empty one.
            if (stream == nullptr) continue;
            ByteBuffer bytes;
            found[name] = stream->ReadAll(bytes, true)
                              ? std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Size())
                              : "<unreadable>";
            // The stream is given back before its archive is closed.
            stream->Release();
        }
        manager.CloseArchive(archive);
        return found;
    }
    std::filesystem::path Data() const { return mFolder / "data"; }
};

TEST_F(PreloadPack, CopiesThePackAndMergesIntoAnExistingArchive) {
    // The folder's name "P" picks the archive and chunk files that belong to the pack; yalmo3d.lod
    // has the same name in each pack.
    const std::filesystem::path pack = mFolder / "disc" / "P";
    Put(pack / "yalmo3d.lod", "loader");
    Put(pack / "P.yob", "chunks");
    Put(pack / "other.yoc", "not this pack's");
    WriteArchive(pack / "P.yod", {{"a\\one", "new one"}, {"b", std::string(5000, 'b')}});
    std::filesystem::create_directories(Data());
    // An older loader is already there, so the copy has to replace it.
    Put(Data() / "yalmo3d.lod", "old loader");

    // No archive in the data folder yet: copied; trailing separators do not change the name.
    ASSERT_TRUE(InstallPreloadPackInto(Wide(pack.string() + "//"), Wide(Data())));
    EXPECT_EQ(Bytes(Data() / "yalmo3d.lod"), "loader");
    EXPECT_EQ(Bytes(Data() / "P.yob"), "chunks");
    EXPECT_FALSE(std::filesystem::exists(Data() / "P.yoc"));
    EXPECT_FALSE(std::filesystem::exists(Data() / "other.yoc"));
    // With nothing to merge into, the archive is copied byte for byte.
    EXPECT_EQ(Bytes(Data() / "P.yod"), Bytes(pack / "P.yod"));

    // An archive there: merged; its own resources stay.
    WriteArchive(Data() / "P.yod", {{"a\\one", "old one"}, {"only-here", "mine"}});
    ASSERT_TRUE(InstallPreloadPackInto(Wide(pack), Wide(Data())));
    // For a name in both archives the pack wins ("a\\one"), "b" is added and "only-here" stays.
    EXPECT_EQ(ReadArchive(Data() / "P.yod", {"a\\one", "b", "only-here"}),
              (Resources{{"a\\one", "new one"}, {"b", std::string(5000, 'b')}, {"only-here", "mine"}}));
    EXPECT_EQ(GetExistingResourceManager(), nullptr); // the one made for the merge is gone

    // A manager that existed before is used and kept.
    {
        // Lives only in this block, so the install below is the one that finds a manager already
        // there.
        ResourceManager owned;
        ASSERT_TRUE(InstallPreloadPackInto(Wide(pack), Wide(Data())));
        EXPECT_EQ(GetExistingResourceManager(), &owned);
    }
    // An archive that cannot be opened fails the merge.
    Put(pack / "P.yod", "not an archive");
    // The data folder still has its archive, so the broken one must be opened for a merge and is
    // not just copied.
    EXPECT_FALSE(InstallPreloadPackInto(Wide(pack), Wide(Data())));
}

// A pack entry stored packed is merged unpacked under the digest of what the data archive holds,
// so the archive's own check and readers that verify it accept it.
TEST_F(PreloadPack, PackedEntriesAreMergedUnderTheDigestOfTheirStoredBytes) {
    const std::filesystem::path pack = mFolder / "disc" / "P";
    const std::string text(3000, 'z');
    ByteBuffer packed;
    ASSERT_TRUE(packed.Append(text.data(), text.size()));
    ASSERT_TRUE(Compression::Pack(packed, _PACK_ZIP));
    {
        // The block ends this manager before the install, which then works with its own.
        ResourceManager manager;
        std::filesystem::create_directories(pack);
        IDataArchive* archive = manager.CreateHashArchive(u"", Wide(pack / "P.yod"), 16);
        ASSERT_NE(archive, nullptr);
        // In the pack the digest covers the packed bytes, so taking it over unchanged would not
        // match the unpacked entry.
        ASSERT_TRUE(archive->Write(u"packed", packed.Data(), packed.Size(),
                                   MessageDigest::Digest(packed.Data(), packed.Size())));
        manager.CloseArchive(archive);
    }
    std::filesystem::create_directories(Data());
    // An archive must already be there, or the pack's would simply be copied with its entry still
    // packed.
    WriteArchive(Data() / "P.yod", {{"only-here", "mine"}});
    ASSERT_TRUE(InstallPreloadPackInto(Wide(pack), Wide(Data())));

    ResourceManager manager;
    IDataArchive* archive = manager.OpenHashArchive(u"", Wide(Data() / "P.yod"), false, 0, 0);
    ASSERT_NE(archive, nullptr);
    IDataStream* stream = archive->OpenStream(u"packed");
    ASSERT_NE(stream, nullptr);
    ByteBuffer stored;
    EXPECT_TRUE(stream->ReadAll(stored, false));
    // The stored entry is the full 3000 characters, no longer the packed form.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stored.Data()), stored.Size()), text);
    // The digest must be that of the bytes just read, not the one the pack gave.
    EXPECT_EQ(stream->GetDigest(), MessageDigest::Digest(stored.Data(), stored.Size()));
    stream->Release();
    manager.CloseArchive(archive);
}

TEST_F(PreloadPack, SkipsItsOwnDataFolderAndMissingPacks) {
    std::filesystem::create_directories(Data());
    // Named after its folder, so this is the archive an install of the folder into itself would
    // pick.
    WriteArchive(Data() / "data.yod", {{"x", "1"}});
    const std::string before = Bytes(Data() / "data.yod");
    std::filesystem::create_directory_symlink(Data(), mFolder / "alias");
    // Three spellings of one folder: comparing the path texts would catch only the first. Skipping
    // counts as success.
    for (const std::filesystem::path& pack : {Data(), mFolder / "alias", mFolder / "data" / "."})
        EXPECT_TRUE(InstallPreloadPackInto(Wide(pack), Wide(Data()))) << pack;
    EXPECT_EQ(Bytes(Data() / "data.yod"), before);
    // A pack that does not exist is nothing to do, not a failure.
    EXPECT_TRUE(InstallPreloadPackInto(Wide(mFolder / "nowhere"), Wide(Data())));
    // Without its separators "/" leaves no name to look for, and that too counts as success.
    EXPECT_TRUE(InstallPreloadPackInto(u"/", Wide(Data())));
}

// A merge killed at any point leaves the old archive or the merged one, never a mixture.
TEST_F(PreloadPack, KilledMergeLeavesOldOrNewResources) {
    const std::filesystem::path pack = mFolder / "P";
    Resources fresh, old;
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "res" + std::to_string(i);
        names.push_back(name);
        // Old and new differ in length and letter for each name: res27 has 28100 times "B" here
        // and 1027 times "b" in the old archive. Even one resource from the other set makes the
        // map differ from both.
        fresh[name] = std::string(20000 + i * 300, static_cast<char>('A' + i % 26));
        old[name] = std::string(1000 + i, static_cast<char>('a' + i % 26));
    }
    WriteArchive(pack / "P.yod", fresh);
    bool sawMerged = false;
    // The delays in microseconds spread the kill from before the merge begins to one second later,
    // when it should be done.
    for (int delayUs : {0, 500, 2000, 5000, 10000, 20000, 50000, 200000, 1000000}) {
        // An earlier round may have finished its merge, so the old archive is written anew each
        // time.
        WriteArchive(Data() / "P.yod", old);
        // The merge needs a process of its own, since SIGKILL ends the whole process and leaves no
        // chance to tidy up.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child ends right after this without returning into the test framework, so it
            // does not run the fixture's clean-up on the shared folder.
            InstallPreloadPackInto(Wide(pack), Wide(Data()));
            ::_exit(0);
        }
        ::usleep(static_cast<useconds_t>(delayUs));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // Read only after the child was waited for, so nothing writes to the archive any more.
        const Resources found = ReadArchive(Data() / "P.yod", names);
        EXPECT_TRUE(found == old || found == fresh) << "after " << delayUs << " us";
        sawMerged = sawMerged || found == fresh;
    }
    // If each kill came too early, the check above would pass on old archives alone and say
    // nothing about the merge.
    EXPECT_TRUE(sawMerged) << "no run finished its merge";
}

} // namespace
} // namespace Yalmo
