/*
 * Drives a memory and a disk archive through writes, look-ups, enumeration, streams and deletes,
 * and compares what comes back. The memory tests write resources, pack them into one image and
 * load that into a second archive, then feed in hand-built record images with faults. The disk
 * tests put files beside and below a temporary root and reach for them by name. Streams that open
 * are released by hand before their archive goes.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Common/Compression.h"
#include "Common/StringEncoding.h"
#include "Storage/DiskArchive.h"
#include "Storage/MemArchive.h"
#include "StorageTestSupport.h"

using namespace Yalmo;

using namespace YalmoTest;

TEST(MemArchive, DefaultExtensionKeysAndSharedBlocks) {
    auto context = NewContext();
    MemArchive archive(context, u"", u"tex");
    ASSERT_TRUE(archive.Write(u"a/B.dds", "abc", 3, ResourceDigest()));
    // Names are keyed in lower case with backslashes and get the default extension when they lack
    // it: "a/B.dds" becomes "a\b.dds.tex", so both spellings find it, while "c.TEX" already ends
    // in it and becomes "c.tex".
    EXPECT_TRUE(archive.Exists(u"A\\b.dds"));
    EXPECT_TRUE(archive.Exists(u"a\\b.dds.tex"));
    ASSERT_TRUE(archive.Write(u"c.TEX", "z", 1, ResourceDigest()));
    std::vector<std::string> names;
    EXPECT_EQ(archive.Enumerate(Collect, &names, nullptr), 2u);
    EXPECT_EQ(names, (std::vector<std::string>{"a\\b.dds.tex", "c.tex"}));

    IDataStream* stream = archive.OpenStream(u"a/b.dds");
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(archive.Delete(u"a/b.dds")); // the open stream keeps its own reference
    char bytes[3];
    EXPECT_TRUE(stream->Read(bytes, 3, 0));
    EXPECT_EQ(std::string(bytes, 3), "abc");
    stream->Release();
    // The second delete fails because the first took the entry out at once, even though a stream
    // was still open on its bytes.
    EXPECT_FALSE(archive.Delete(u"a/b.dds"));
    EXPECT_EQ(context->mLiveStreams.load(), 0);
}

TEST(MemArchive, PackedImageRoundTripAndMalformedImages) {
    auto context = NewContext();
    MemArchive source(context, u"", u"");
    ASSERT_TRUE(source.Write(u"one.txt", "first", 5, ResourceDigest()));
    ASSERT_TRUE(source.Write(u"dir\\two.bin", "second!", 7, ResourceDigest()));
    ASSERT_TRUE(source.Write(u"empty", nullptr, 0, ResourceDigest()));
    ByteBuffer image;
    source.Pack(image);
    ASSERT_TRUE(Compression::IsPacked(image.Data(), image.Size()));
    EXPECT_EQ(image.Data()[15], 0); // "7z" mode

    MemArchive loaded(context, u"", u"");
    ASSERT_TRUE(loaded.Load(image.Data(), image.Size()));
    EXPECT_EQ(loaded.Enumerate(nullptr, nullptr, nullptr), 2u); // empty resources get no record
    EXPECT_EQ(ReadAll(loaded, u"one.txt"), "first");
    EXPECT_EQ(ReadAll(loaded, u"dir/two.bin"), "second!");

    MemArchive onlyEmpty(context, u"", u"");
    onlyEmpty.Write(u"e", nullptr, 0, ResourceDigest());
    ByteBuffer none;
    onlyEmpty.Pack(none);
    EXPECT_EQ(none.Size(), 0u);

    // Unpacked record images: a good record, then a fault.
    auto record = [](std::u16string name, std::string data) {
        // A record is a 4-byte name length in characters, the name in UTF-16 with the low byte
        // first, two zero bytes, a 4-byte data size and the data. Only the lowest byte of each
        // count is filled in, so both must stay below 256. record(u"ok", "data") gives 4 + 4 + 2 +
        // 4 + 4 = 18 bytes.
        std::string out(4, '\0');
        out[0] = char(name.size());
        for (char16_t c : name) out += std::string{char(c & 0xFF), char(c >> 8)};
        out += std::string(2, '\0');
        out += std::string{char(data.size()), 0, 0, 0} + data;
        return out;
    };
    const std::string good = record(u"ok", "data");
    // The first case keeps 12 of 15 bytes, so a size of 3 is promised and no data follows. The
    // last keeps 10 of 12, which leaves two zero bytes of the size field; with the bytes added it
    // reads 00 00 FF FF, or 0xFFFF0000.
    const std::string cases[] = {
        good + record(u"x", "abc").substr(0, 12),                   // data runs past the end
        good + std::string("\x01\0\0\0a\0b\0", 8),                  // name without terminator
        good + std::string("\x01\0", 2),                            // cut inside the length
        good + record(u"x", "").substr(0, 10) + "\xFF\xFF\xFF\x7F", // huge size
    };
    for (const std::string& bad : cases) {
        MemArchive archive(context, u"", u"");
        EXPECT_FALSE(archive.Load(bad.data(), _dword(bad.size())));
        EXPECT_EQ(ReadAll(archive, u"ok"), "data"); // items before the fault stay
    }
    // Names that would climb out of a folder or are absolute are refused.
    const std::string unsafe = record(u"..\\evil", "x") + record(u"/etc/x", "y") + good;
    MemArchive archive(context, u"", u"");
    // A refused name drops its own record and does not fail the load, so the good record behind
    // the two is still reached.
    EXPECT_TRUE(archive.Load(unsafe.data(), _dword(unsafe.size())));
    EXPECT_EQ(archive.Enumerate(nullptr, nullptr, nullptr), 1u);
}

TEST(DiskArchive, NamesNeverReachFilesOutsideTheRoot) {
    TestFolder temp;
    temp.Put("outside.txt", "secret");
    temp.Put("root/inside.txt", "in");
    DiskArchive archive(NewContext(), u"");
    ASSERT_TRUE(archive.Create(U16(temp.Path("root"))));
    // The last name leaves the root and comes back to a file that exists, yet it is refused too:
    // the climb itself counts, not where the path ends.
    for (const char16_t* name :
         {u"..\\outside.txt", u"../outside.txt", u".\\..\\outside.txt", u"..\\root\\inside.txt"}) {
        SCOPED_TRACE(StringEncoding::ToUtf8(name));
        EXPECT_FALSE(archive.Exists(name));
        EXPECT_EQ(archive.OpenStream(name), nullptr);
        EXPECT_FALSE(archive.Write(name, "x", 1, ResourceDigest()));
        EXPECT_FALSE(archive.Delete(name));
    }
    EXPECT_EQ(temp.Get("outside.txt"), "secret");
    EXPECT_EQ(ReadAll(archive, u"inside.txt"), "in");
    EXPECT_EQ(ReadAll(archive, u"sub\\..\\inside.txt"), "in") << "a name that stays below the root is fine";
    EXPECT_EQ(ReadAll(archive, u"\\inside.txt"), "in") << "one leading '\\' stays below the root";
    ASSERT_TRUE(archive.Write(u"\\outside.txt", "w", 1, ResourceDigest()));
    EXPECT_EQ(temp.Get("outside.txt"), "secret");
    EXPECT_EQ(temp.Get("root/outside.txt"), "w");
}

TEST(DiskArchive, OpenCreateEnumerateAndCaseFallback) {
    TestFolder temp;
    auto context = NewContext();
    DiskArchive missing(context, u"");
    EXPECT_FALSE(missing.Open(U16(temp.Path("nope"))));

    DiskArchive created(context, u"");
    ASSERT_TRUE(created.Create(U16(temp.Path("Deep/Er/Root"))));
    struct stat info;
    EXPECT_EQ(::stat(temp.Path("Deep/Er/Root").c_str(), &info), 0);
    EXPECT_EQ(StringEncoding::ToUtf8(created.GetRootFolder()), temp.Path("Deep/Er/Root")); // real case kept

    ASSERT_TRUE(created.Write(u"Sub\\B.txt", "bee", 3, ResourceDigest()));
    ASSERT_TRUE(created.Write(u"a.txt", "ay", 2, ResourceDigest()));
    temp.Put("Deep/Er/Root/Mixed/File.DAT", "mixed");
    std::vector<std::string> names;
    EXPECT_EQ(created.Enumerate(Collect, &names, nullptr), 3u);
    // The name written through the archive comes back in lower case, the file put on disk directly
    // keeps its own case, and the order disregards case.
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "Mixed\\File.DAT", "sub\\b.txt"}));

    DiskArchive reader(context, u"pack");
    ASSERT_TRUE(reader.Open(U16(temp.Path("deep/er/root")))); // found without regard to case
    EXPECT_TRUE(reader.Exists(u"MIXED\\file.dat"));
    EXPECT_EQ(ReadAll(reader, u"mixed/file.dat"), "mixed");
    IDataStream* stream = reader.OpenStream(u"Sub/B.TXT");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(StringEncoding::ToUtf8(stream->GetName()), "pack\\sub\\b.txt");
    EXPECT_FALSE(stream->Write("x", 1, 0)); // read-only archive: read-only stream
    stream->Release();
    _dword size = 0;
    ResourceDigest digest;
    ASSERT_TRUE(reader.GetInfo(u"a.txt", size, digest));
    EXPECT_EQ(size, 2u);
    // The write passed a default ResourceDigest, so this digest comes from the stored bytes.
    EXPECT_EQ(digest, MessageDigest::Digest("ay", 2));
    EXPECT_TRUE(created.Delete(u"a.txt"));
    // The reader sees the other archive's delete at once, so its answer follows the folder and not
    // a list taken at Open.
    EXPECT_FALSE(reader.Exists(u"a.txt"));
    EXPECT_FALSE(created.Delete(u"Mixed")); // folders are not resources
}
