/*
 * Exercises the file and folder layer on real files inside a TestFolder. Paths from dir.Engine go
 * to the code under test and may use backslashes or other letter case, while paths from dir.Path
 * go to the standard library and system calls, so results can be checked without the layer itself.
 * Put prepares files, Get reads them back, and Collect turns the enumeration callbacks into a list
 * that can be compared. Steps within a test often build on each other, so their order matters.
 */
#include "Common/Compression.h"
#include "Common/StringEncoding.h"
#include "Platform/File.h"
#include "Platform/FileSystem.h"
#include "Platform/SystemPath.h"
#include "Support/TestFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace Yalmo;
using YalmoTest::TestFolder;

namespace {

// The parent folders come first because an ofstream does not create them. The temporary stream
// closes at the end of its statement, so the body has been flushed when Put returns.
void Put(const std::string& path, const std::string& body) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << body;
}

// A file that cannot be opened gives an empty string, so comparing the result with non-empty text
// also proves that the file exists.
std::string Get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Callback for both EnumFiles and EnumFolders; user must point to a std::vector<std::string>.
// Prefix and name are joined, so the tests do not depend on where the enumeration splits them.
void Collect(StringPtr name, StringPtr prefix, void* user) {
    static_cast<std::vector<std::string>*>(user)->push_back(StringEncoding::ToUtf8(prefix) +
                                                            StringEncoding::ToUtf8(name));
}

} // namespace

TEST(File, CreateMakesFoldersAndTruncatesReadOnlyFile) {
    TestFolder dir;
    File file;
    // Neither a nor b exists yet, and the backslash must count as a separator: the chmod below
    // needs the file at a/b/c.bin.
    ASSERT_TRUE(file.Create(dir.Engine("a/b\\c.bin")));
    ASSERT_TRUE(file.Write("hello world", 11));
    EXPECT_EQ(file.GetSize(), 11u);
    file.Close();
    ::chmod(dir.Path("a/b/c.bin").c_str(), 0444);
    // Mode 0444 stops an ordinary user from opening the file for writing, so Create has to cope
    // with the permission. Size 0 then shows that the 11 old bytes are gone.
    ASSERT_TRUE(file.Create(dir.Engine("a/b/c.bin")));
    EXPECT_EQ(file.GetSize(), 0u);
}

TEST(File, ReadWriteSeekTruncate) {
    TestFolder dir;
    File file;
    EXPECT_TRUE(file.Read(nullptr, 0)); // nothing open, but count 0 succeeds at once
    char byte;
    EXPECT_FALSE(file.Read(&byte, 1));
    EXPECT_FALSE(file.Seek(0));
    ASSERT_TRUE(file.Create(dir.Engine("f")));
    ASSERT_TRUE(file.Write("0123456789", 10));
    EXPECT_EQ(file.Tell(), 10u);
    ASSERT_TRUE(file.Seek(4));
    char piece[8] = {0};
    _qword got = 0;
    // From position 4 of 10 bytes only 6 remain, so a request for 8 reports 6 through got.
    EXPECT_TRUE(file.Read(piece, 8, &got)); // short read at the end is fine with a count
    EXPECT_EQ(got, 6u);
    EXPECT_EQ(std::string(piece, 6), "456789");
    // Two bytes are left after position 8, too few for the 4 requested below.
    ASSERT_TRUE(file.Seek(8));
    EXPECT_FALSE(file.Read(piece, 4)); // without a count all bytes must come
    // Position 3 lies inside the new length of 5, so Truncate has to leave it where it is.
    ASSERT_TRUE(file.Seek(3));
    ASSERT_TRUE(file.Truncate(5));
    EXPECT_EQ(file.Tell(), 3u);
    EXPECT_EQ(file.GetSize(), 5u);
    ByteBuffer all;
    // ReadAll starts at the beginning whatever the position: from position 3 it would give just
    // "34".
    ASSERT_TRUE(file.ReadAll(all));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(all.Data()), all.Size()), "01234");
}

TEST(File, WriteTextEncodings) {
    TestFolder dir;
    struct Case {
        int mEncoding;
        // The UTF-16 row passes its length because a plain C string would end at the first zero
        // byte. U+00E9 becomes E9 00 there and C3 A9 in UTF-8; no row has a byte order mark, and
        // encoding 0 gives the same bytes as UTF-8.
        std::string mExpected;
    } cases[] = {
        {File::_ENCODING_UTF16LE, std::string("A\0\xE9\0", 4)},
        {File::_ENCODING_UTF8, "A\xC3\xA9"},
        {0, "A\xC3\xA9"},
    };
    for (const Case& c : cases) {
        File file(c.mEncoding);
        ASSERT_TRUE(file.Create(dir.Engine("t")));
        // Empty text must succeed and add nothing, as the expected bytes come from the second call
        // alone.
        EXPECT_TRUE(file.WriteText(u""));
        EXPECT_TRUE(file.WriteText(u"A\u00E9"));
        file.Close();
        EXPECT_EQ(Get(dir.Path("t")), c.mExpected) << c.mEncoding;
    }
}

TEST(FileSystem, WholeFileOperations) {
    TestFolder dir;
    Put(dir.Path("src.txt"), "payload");
    EXPECT_TRUE(FileExists(dir.Engine("src.txt")));
    EXPECT_FALSE(FileExists(dir.Engine()));
    EXPECT_TRUE(FolderExists(dir.Engine()));
    EXPECT_EQ(GetFileSize(dir.Engine("src.txt")), 7u);
    // A missing file also reports 0, so a size of 0 does not tell an empty file from an absent
    // one.
    EXPECT_EQ(GetFileSize(dir.Engine("missing")), 0u);

    NamedBuffer buffer;
    ASSERT_TRUE(ReadFile(buffer, dir.Engine("src.txt")));
    // The buffer keeps the path as it was passed, not the system path it resolves to.
    EXPECT_EQ(buffer.Name(), dir.Engine("src.txt"));

    EXPECT_FALSE(CopyFile(dir.Engine(), dir.Engine("copy"))); // a folder is no source
    ASSERT_TRUE(CopyFile(dir.Engine("src.txt"), dir.Engine("x/y/copy.txt")));
    EXPECT_EQ(Get(dir.Path("x/y/copy.txt")), "payload");
    EXPECT_TRUE(FilesEqual(dir.Engine("src.txt"), dir.Engine("x/y/copy.txt")));

    // Same length as "payload" and different only in the last byte, so comparing sizes or first
    // bytes is not enough.
    Put(dir.Path("other.txt"), "payloaX");
    EXPECT_FALSE(FilesEqual(dir.Engine("src.txt"), dir.Engine("other.txt")));
    // The target exists already and is replaced.
    ASSERT_TRUE(MoveFile(dir.Engine("other.txt"), dir.Engine("x/y/copy.txt")));
    EXPECT_EQ(Get(dir.Path("x/y/copy.txt")), "payloaX");
    EXPECT_FALSE(FileExists(dir.Engine("other.txt")));

    ASSERT_TRUE(WriteFile(dir.Engine("w/new.bin"), 4, "abcd"));
    // With null data the call only sets the length: the 4 bytes "abcd" are cut to "ab".
    ASSERT_TRUE(WriteFile(dir.Engine("w/new.bin"), 2, nullptr));
    EXPECT_EQ(Get(dir.Path("w/new.bin")), "ab");

    ::chmod(dir.Path("src.txt").c_str(), 0444);
    // The read-only mode set above does not prevent deletion. The second call fails because the
    // file is gone.
    EXPECT_TRUE(DeleteFile(dir.Engine("src.txt")));
    EXPECT_FALSE(DeleteFile(dir.Engine("src.txt")));
}

TEST(FileSystem, ExistingNamesResolveWithoutRegardToCase) {
    TestFolder dir;
    Put(dir.Path("Data/YALMO3D.LOD"), "x");
    EXPECT_TRUE(FileExists(dir.Engine("data\\yalmo3d.lod")));
    // Parts that exist take their spelling from the disk, so data becomes Data, and the missing
    // last part stays as written.
    EXPECT_EQ(ToSystemPath(dir.Engine("data/new.txt")), dir.Path("Data/new.txt"));
    EXPECT_EQ(ToSystemPath(dir.Engine("none/Data")), dir.Path("none/Data"));
}

TEST(FileSystem, CreateFolderCases) {
    TestFolder dir;
    // The working folder belongs to the whole process, so it is saved here and put back before the
    // test ends. The relative paths below depend on the chdir.
    std::filesystem::path previous = std::filesystem::current_path();
    ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
    EXPECT_FALSE(CreateFolder(u""));
    // A bare drive counts as success, yet no folder of that name appears.
    EXPECT_TRUE(CreateFolder(u"C:"));
    EXPECT_FALSE(FolderExists(u"C:"));
    EXPECT_TRUE(CreateFolder(u"a\\b\\c"));
    EXPECT_TRUE(FolderExists(u"a/b/c"));
    EXPECT_TRUE(CreateFolder(u"a\\b\\c"));
    EXPECT_TRUE(CreateFolder(u"t/u/")); // trailing separator
    Put(dir.Path("file"), "x");
    EXPECT_FALSE(CreateFolder(u"file/sub"));
    std::filesystem::current_path(previous);
}

TEST(FileSystem, RemoveFolderNeverFollowsLinks) {
    TestFolder dir;
    Put(dir.Path("outside/keep.txt"), "keep");
    Put(dir.Path("tree/a.txt"), "a");
    // The folder deeper loses write permission above the symlinks below, which keeps b.txt from
    // being unlinked by an ordinary user until RemoveFolder changes the mode.
    Put(dir.Path("tree/sub/deeper/b.txt"), "b");
    ::chmod(dir.Path("tree/a.txt").c_str(), 0444);
    ::chmod(dir.Path("tree/sub/deeper").c_str(), 0555);
    ASSERT_EQ(::symlink(dir.Path("outside").c_str(), dir.Path("tree/link").c_str()), 0);
    // This link points back to its own ancestor, so following it would walk in circles.
    ASSERT_EQ(::symlink(dir.Path("tree").c_str(), dir.Path("tree/sub/loop").c_str()), 0);

    // The refused calls run first because they need the tree that the successful call removes.
    EXPECT_FALSE(RemoveFolder(dir.Engine("tree/link"))); // a link to a folder is not a folder
    EXPECT_FALSE(RemoveFolder(dir.Engine("tree/a.txt")));
    EXPECT_FALSE(RemoveFolder(u""));
    EXPECT_TRUE(RemoveFolder(dir.Engine("tree\\")));
    EXPECT_FALSE(std::filesystem::exists(dir.Path("tree")));
    EXPECT_EQ(Get(dir.Path("outside/keep.txt")), "keep");
}

TEST(FileSystem, EnumerationIsSortedRelativeAndSkipsLinks) {
    TestFolder dir;
    Put(dir.Path("root/b.txt"), "");
    Put(dir.Path("root/a.txt"), "");
    Put(dir.Path("root/sub/z.txt"), "");
    Put(dir.Path("root/sub/inner/y.txt"), "");
    Put(dir.Path("elsewhere/secret.txt"), "");
    ASSERT_EQ(::symlink(dir.Path("elsewhere").c_str(), dir.Path("root/linkdir").c_str()), 0);
    ASSERT_EQ(::symlink(dir.Path("elsewhere/secret.txt").c_str(), dir.Path("root/linkfile").c_str()), 0);

    struct Case {
        std::string mFolder;
        bool mRecursive;
        // Names are relative to the folder and joined with backslashes. A folder's own files come
        // before those of its subfolders, so sub\z.txt precedes sub\inner\y.txt although "inner"
        // sorts before "z".
        std::vector<std::string> mExpected;
    } cases[] = {
        {"root", false, {"p:a.txt", "p:b.txt"}},
        {"root/", false, {"p:a.txt", "p:b.txt"}},
        {"root\\", true, {"p:a.txt", "p:b.txt", "p:sub\\z.txt", "p:sub\\inner\\y.txt"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> names;
        _dword count = EnumFiles(&names, u"p:", dir.Engine(c.mFolder), c.mRecursive, &Collect);
        EXPECT_EQ(names, c.mExpected) << c.mFolder;
        EXPECT_EQ(count, c.mExpected.size());
    }
    std::vector<std::string> folders;
    // The user pointer comes last here but first in EnumFiles. The count of 1 shows that linkdir
    // is skipped and that sub/inner is not visited.
    EXPECT_EQ(EnumFolders(dir.Engine("root"), &Collect, u"", &folders), 1u);
    EXPECT_EQ(folders, std::vector<std::string>{"sub"});
}

TEST(FileSystem, FreeSpaceCreatesAndRemovesOnlyAnEmptyFolder) {
    TestFolder dir;
    EXPECT_GT(GetFreeSpace(dir.Engine()), 0u);
    // Neither new nor leaf exists. The query leaves new behind and removes leaf again, as the next
    // two checks show.
    EXPECT_GT(GetFreeSpace(dir.Engine("new/leaf")), 0u);
    EXPECT_FALSE(FolderExists(dir.Engine("new/leaf")));
    EXPECT_TRUE(FolderExists(dir.Engine("new")));
    Put(dir.Path("full/file"), "x");
    EXPECT_GT(GetFreeSpace(dir.Engine("full")), 0u);
    EXPECT_EQ(Get(dir.Path("full/file")), "x");
}

TEST(FileSystem, UnpackFileInPlace) {
    TestFolder dir;
    std::string original(100000, '\0');
    // The values repeat every 251 bytes, since 7 and 251 share no factor, giving predictable
    // content that is not constant.
    for (size_t i = 0; i < original.size(); ++i) original[i] = static_cast<char>((i * 7) % 251);
    ByteBuffer packed;
    ASSERT_TRUE(packed.Attach(original.data(), original.size()));
    ASSERT_TRUE(Compression::Pack(packed, _PACK_ZIP));
    std::string packedBytes(reinterpret_cast<char*>(packed.Data()), packed.Size());

    Put(dir.Path("plain.bin"), "not packed at all, long enough");
    EXPECT_FALSE(IsPackedFile(dir.Engine("plain.bin")));
    // Unpacking a file that is not packed succeeds without changing it, and a missing file counts
    // as success too.
    EXPECT_TRUE(UnpackFileInPlace(dir.Engine("plain.bin")));
    EXPECT_EQ(Get(dir.Path("plain.bin")), "not packed at all, long enough");
    EXPECT_TRUE(UnpackFileInPlace(dir.Engine("missing.bin")));

    Put(dir.Path("packed.bin"), packedBytes);
    EXPECT_TRUE(IsPackedFile(dir.Engine("packed.bin")));
    EXPECT_TRUE(UnpackFileInPlace(dir.Engine("packed.bin")));
    EXPECT_EQ(Get(dir.Path("packed.bin")), original);
    EXPECT_FALSE(std::filesystem::exists(dir.Path("packed.bin.tmp")));

    // A damaged stream fails and leaves the packed file as it was.
    std::string damaged = packedBytes.substr(0, packedBytes.size() / 2);
    // Half of the packed bytes keeps the start of the file but loses the end of the stream, so the
    // failure can only be noticed while unpacking.
    Put(dir.Path("damaged.bin"), damaged);
    EXPECT_FALSE(UnpackFileInPlace(dir.Engine("damaged.bin")));
    EXPECT_EQ(Get(dir.Path("damaged.bin")), damaged);
    EXPECT_FALSE(std::filesystem::exists(dir.Path("damaged.bin.tmp")));
}
