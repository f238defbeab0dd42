/*
 * Checks the resource manifest in its text and binary forms, ZIP archives built in memory, and a
 * data file whose contents are located by a manifest. Manifest tests fill one from bytes or
 * through Set, then compare what Find and Enumerate report, also after saving and loading. ZIP
 * tests assemble entries with MakeZip, where single header fields can be made to lie, and expect
 * the load to fail or to leave names out. The last test joins two parts: a manifest must be
 * installed before the archive that reads through it can be opened.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <string>
#include <vector>

#include "Common/EngineRecord.h"
#include "Storage/ByteOrder.h"
#include "Storage/ChunkArchive.h"
#include "Storage/ResourceManifest.h"
#include "Storage/ZipArchive.h"
#include "StorageTestSupport.h"

using namespace Yalmo;
using namespace YalmoTest;

namespace {

ByteBuffer Bytes(const std::string& text) {
    ByteBuffer buffer;
    buffer.Attach(text.data(), text.size(), true);
    return buffer;
}

std::string Text(const ByteBuffer& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer.Data()), buffer.Size());
}

struct Found {
    _int mSize = 0;
    _int mOffset = 0;
    ResourceDigest mDigest;
    String mTag;
};

// A missing entry is reported as a failure but the test goes on with zeroed fields, because the
// fatal ASSERT macros cannot be used in a function that returns a value.
Found FindEntry(const ResourceManifest& manifest, StringPtr name) {
    Found found;
    EXPECT_TRUE(manifest.Find(name, found.mSize, found.mOffset, found.mDigest, found.mTag))
        << StringEncoding::ToUtf8(name);
    return found;
}

// Enumeration callback: the first user pointer has to be a vector of strings, which receives the
// names in the order they are visited.
void CollectManifest(StringPtr name, _int, _int, const ResourceDigest&, StringPtr, void* user1, void*) {
    static_cast<std::vector<std::string>*>(user1)->push_back(StringEncoding::ToUtf8(name));
}

} // namespace

TEST(ResourceManifest, TextFormFieldsFoldersAndTags) {
    ResourceManifest manifest;
    // The input mixes CRLF, LF and a lone CR as line ends and has an empty line. An entry is name,
    // digest, optional offset marked with '#', size and optional tag; the lines ending in "#",
    // "[]" and "$" set version, folder and base.
    ASSERT_TRUE(manifest.Load(Bytes("v1.0.3|#\r\ndata|[]\n\na.dds|0123456789abcdef0123456789abcdef|#100|20|tex\r\n"
                                    "b.txt|ff|5|misc\rc.bin||ab|7\nDATA\\UP.TXT|1|2\n*|[]\r\nx.bin|2|3\nbase-1|$\n")));
    EXPECT_EQ(StringEncoding::ToUtf8(manifest.GetVersion()), "1.0.3");
    EXPECT_EQ(StringEncoding::ToUtf8(manifest.GetBase()), "base-1");
    Found a = FindEntry(manifest, u"DATA/A.DDS");
    EXPECT_EQ(a.mOffset, 100);
    EXPECT_EQ(a.mSize, 20);
    EXPECT_EQ(StringEncoding::ToUtf8(a.mTag), "tex");
    EXPECT_EQ(StringEncoding::ToUtf8(a.mDigest.Text()), "0123456789abcdef0123456789abcdef");
    Found b = FindEntry(manifest, u"data\\b.txt");
    // Without a '#' field the offset is -1, which keeps it apart from the valid offset 0.
    EXPECT_EQ(b.mOffset, -1);
    EXPECT_EQ(b.mSize, 5);
    // A short digest fills from the low end, as a number would, and leaves the other words 0.
    EXPECT_EQ(b.mDigest.mWords[0], 0xFFu);
    EXPECT_EQ(b.mDigest.mWords[1] | b.mDigest.mWords[2] | b.mDigest.mWords[3], 0u);
    // A run of '|' is one separator; no tag field keeps the previous tag.
    Found c = FindEntry(manifest, u"data\\c.bin");
    EXPECT_EQ(c.mSize, 7);
    EXPECT_EQ(StringEncoding::ToUtf8(c.mTag), "misc");
    // The file field is lower-cased and joined to the folder.
    EXPECT_TRUE(manifest.Contains(u"data\\data\\up.txt"));
    // "*" returns to the root folder.
    EXPECT_TRUE(manifest.Contains(u"x.bin"));
    // Tags are listed once, in order of first appearance. An index past the end gives an empty
    // string.
    EXPECT_EQ(manifest.GetTagCount(), 2u);
    EXPECT_EQ(StringEncoding::ToUtf8(manifest.GetTag(0)), "tex");
    EXPECT_EQ(StringEncoding::ToUtf8(manifest.GetTag(1)), "misc");
    EXPECT_TRUE(manifest.GetTag(2).IsEmpty());
    // Only a.dds has an offset, so the extent is its end: 100 + 20 = 120.
    EXPECT_EQ(manifest.GetExtent(), 120u);

    // Set changes the entry but neither the tag list nor the extent.
    manifest.Set(u"data\\a.dds", 1000, 5000, ResourceDigest(), u"other");
    EXPECT_EQ(FindEntry(manifest, u"data\\a.dds").mSize, 1000);
    EXPECT_FALSE(manifest.HasTag(u"other"));
    EXPECT_EQ(manifest.GetExtent(), 120u);
    EXPECT_TRUE(manifest.Remove(u"x.bin"));
    EXPECT_FALSE(manifest.Remove(u"x.bin"));
}

TEST(ResourceManifest, TextEncodingsAndEmptyInput) {
    // UTF-16LE with and without a byte-order mark reads like the plain text.
    const std::string plain = "d|[]\r\nw.bin|1|#0|4|t\r\n";
    for (bool mark : {true, false}) {
        std::string wide = mark ? std::string("\xFF\xFE", 2) : std::string();
        // Each ASCII character becomes its own byte followed by a zero byte. Without the mark, the
        // loader has only this content to recognize the encoding by.
        for (char c : plain) wide += std::string{c, '\0'};
        ResourceManifest manifest;
        ASSERT_TRUE(manifest.Load(Bytes(wide))) << mark;
        EXPECT_EQ(FindEntry(manifest, u"d\\w.bin").mSize, 4);
    }
    ResourceManifest manifest;
    EXPECT_FALSE(manifest.Load(Bytes("v2|#\r\n"))); // loads, but holds no entry
    // The version line was still taken in, although the load reported false for lack of entries.
    EXPECT_EQ(StringEncoding::ToUtf8(manifest.GetVersion()), "2");
    EXPECT_FALSE(manifest.Load(ByteBuffer()));
}

TEST(ResourceManifest, SaveTextRoundTripsTagsAndReplacesTheFile) {
    TestFolder temp;
    ResourceManifest manifest;
    // Extra leading v's do not pile up: this is written as "v3.1|#" and read back as "3.1".
    manifest.SetVersion(u"vv3.1");
    manifest.SetBase(u"http://base");
    // The arguments are size, then offset, while the text form puts the offset first: "#40|12".
    manifest.Set(u"a\\x", 12, 40, DigestFromText(u"abc"), u"tex");
    manifest.Set(u"y", 7, -1, ResourceDigest(), u"");
    manifest.Set(u"a\\z", 3, 0, ResourceDigest(), u"misc");
    temp.Put("m.txt", std::string(4096, 'Q')); // a longer old file must leave nothing behind
    ASSERT_TRUE(manifest.SaveText(U16(temp.Path("m.txt"))));
    // Entries keep the order in which they were set, so the folder line for a is written twice,
    // with "*" between them for the root. An offset of -1 is left out but 0 is written as "#0".
    // The empty tag of y is written as "*", since a missing field would make it inherit "tex".
    EXPECT_EQ(temp.Get("m.txt"),
              "http://base|$\r\nv3.1|#\r\na|[]\r\nx|00000000000000000000000000000abc|#40|12|tex\r\n*|[]\r\n"
              "y|00000000000000000000000000000000|7|*\r\na|[]\r\nz|00000000000000000000000000000000|#0|3|misc\r\n");

    ResourceManifest loaded;
    ASSERT_TRUE(loaded.Load(Bytes(temp.Get("m.txt"))));
    EXPECT_EQ(StringEncoding::ToUtf8(loaded.GetVersion()), "3.1");
    Found x = FindEntry(loaded, u"a\\x");
    EXPECT_EQ(x.mSize, 12); // the tag is not glued onto the size
    EXPECT_EQ(x.mOffset, 40);
    EXPECT_EQ(StringEncoding::ToUtf8(x.mTag), "tex");
    EXPECT_EQ(x.mDigest, DigestFromText(u"abc"));
    EXPECT_TRUE(FindEntry(loaded, u"y").mTag.IsEmpty()); // not inherited from x
    EXPECT_EQ(StringEncoding::ToUtf8(FindEntry(loaded, u"a\\z").mTag), "misc");
    EXPECT_EQ(loaded.GetCount(), 3u);
}

TEST(ResourceManifest, BinaryFormRoundTripAndBounds) {
    ResourceManifest manifest;
    manifest.SetVersion(u"7");
    manifest.Set(u"one.dds", 10, 0, DigestFromText(u"1234"), u"tex");
    manifest.Set(u"sub\\two.bin", 5, -1, ResourceDigest(), u"");
    ByteBuffer image = manifest.BinaryImage();
    ASSERT_EQ(Text(image).substr(0, 4), "YOC1");

    ResourceManifest loaded;
    ASSERT_TRUE(loaded.Load(image));
    EXPECT_EQ(StringEncoding::ToUtf8(loaded.GetVersion()), "7");
    Found one = FindEntry(loaded, u"one.dds");
    EXPECT_EQ(one.mSize, 10);
    EXPECT_EQ(one.mDigest, DigestFromText(u"1234"));
    EXPECT_EQ(FindEntry(loaded, u"sub\\two.bin").mOffset, -1);
    // Only one.dds has an offset, so the extent is 0 + 10.
    EXPECT_EQ(loaded.GetExtent(), 10u);
    std::vector<std::string> order;
    EXPECT_EQ(loaded.Enumerate(CollectManifest, &order, nullptr), 2u);
    EXPECT_EQ(order, (std::vector<std::string>{"one.dds", "sub\\two.bin"}));

    // Every truncation fails without reading past the end; the entries before it stay.
    for (_dword cut = 4; cut < image.Size(); ++cut) {
        ByteBuffer part;
        part.Attach(image.Data(), cut, true);
        ResourceManifest partial;
        EXPECT_FALSE(partial.LoadBinary(part)) << cut;
        EXPECT_LE(partial.GetCount(), 1u);
    }
    // A huge entry count or name length does not make the loader allocate or read past the end.
    ByteBuffer lying = image;
    // With the count overstated, both real entries are read before the data runs out, and the load
    // then fails with those two in place.
    StoreLe32(lying.Data() + 4, 0xFFFFFFFFu);
    EXPECT_FALSE(loaded.LoadBinary(lying));
    EXPECT_EQ(loaded.GetCount(), 2u);
    StoreLe32(lying.Data() + 12, 0x7FFFFFFFu);
    EXPECT_FALSE(loaded.LoadBinary(lying));
    // The load breaks off before the first entry is complete. The count of 0 also shows that a
    // load drops earlier entries first, even when it fails.
    EXPECT_EQ(loaded.GetCount(), 0u);
    EXPECT_FALSE(loaded.LoadBinary(Bytes("YOC")));
}

TEST(ResourceManifest, UnsafeNamesAreRefused) {
    // Names that climb above the root, start at a root or name a drive are dropped, and the rest
    // still loads. "ok\..\fine.bin" stays inside once it is resolved, so it is kept as "fine.bin".
    ResourceManifest manifest;
    ASSERT_TRUE(manifest.Load(
        Bytes("..\\evil.dll|1|1\n/etc/passwd|1|1\nc:\\x.bin|1|1\n.\\..\\up|1|1\nok\\..\\fine.bin|1|1\n")));
    std::vector<std::string> names;
    manifest.Enumerate(CollectManifest, &names, nullptr);
    EXPECT_EQ(names, (std::vector<std::string>{"fine.bin"}));
}

// ---------------------------------------------------------------------------------------------

namespace {

// Describes one entry for MakeZip. Method 8 is deflate and 0 is stored; the two deltas are added
// to the true checksum and size, so that the header disagrees with the data.
struct ZipEntry {
    std::string mName;
    std::string mData;
    int mMethod = 8;
    _word mFlags = 0;
    int mCrcDelta = 0;
    int mSizeDelta = 0;
};

std::string Deflate(const std::string& data) {
    z_stream stream{};
    // The negative window size asks zlib for a raw deflate stream without its own header and
    // trailer, which is how ZIP entries store it.
    deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the largest possible result, so a single call with Z_FINISH completes the
    // stream. The string is then cut to the length really produced.
    std::string out(deflateBound(&stream, data.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Local headers, then a central directory signature and padding like a real file's tail.
std::string MakeZip(const std::vector<ZipEntry>& entries) {
    std::string zip;
    for (const ZipEntry& e : entries) {
        // Any method other than 8 keeps the data as it is, so an entry with an unsupported method
        // is wrong only in its method field.
        std::string payload = e.mMethod == 8 ? Deflate(e.mData) : e.mData;
        // Fields not set below stay 0, among them the length of the extra field, so the payload
        // follows the name directly.
        _byte header[30] = {};
        StoreLe32(header, 0x04034B50);
        StoreLe16(header + 6, e.mFlags);
        StoreLe16(header + 8, static_cast<_word>(e.mMethod));
        StoreLe32(header + 14,
                  static_cast<_dword>(crc32(0, reinterpret_cast<const Bytef*>(e.mData.data()), e.mData.size()) +
                                      e.mCrcDelta));
        StoreLe32(header + 18, static_cast<_dword>(payload.size()));
        StoreLe32(header + 22, static_cast<_dword>(e.mData.size() + e.mSizeDelta));
        StoreLe16(header + 26, static_cast<_word>(e.mName.size()));
        zip += std::string(reinterpret_cast<char*>(header), 30) + e.mName + payload;
    }
    _byte central[4];
    StoreLe32(central, 0x02014B50);
    // The tail is 4 + 60 = 64 bytes long. The truncation test subtracts this number to stay inside
    // the entry.
    return zip + std::string(reinterpret_cast<char*>(central), 4) + std::string(60, '\0');
}

bool LoadZip(ZipArchive& archive, const std::string& zip) {
    return archive.Load(zip.data(), static_cast<_dword>(zip.size()));
}

} // namespace

TEST(ZipArchive, NamesDigestsAndDefaultExtension) {
    const std::string big(5000, 'z');
    const std::string zip = MakeZip({{"img/x.png", "pixels", 0}, {"Doc/Read.TXT", big}, {"empty.png", "", 0}});
    // The first name becomes a folder in front of each entry, in the same lower-case backslash
    // form as the entry names: "UI/" and "img/x.png" give "ui\img\x.png".
    ZipArchive named(NewContext(), u"UI/", u"");
    ASSERT_TRUE(LoadZip(named, zip));
    EXPECT_TRUE(named.Exists(u"ui\\img\\x.png"));
    EXPECT_FALSE(named.Exists(u"img\\x.png"));
    EXPECT_EQ(ReadAll(named, u"UI/DOC/read.txt"), big);
    _dword size = 0;
    ResourceDigest digest;
    ASSERT_TRUE(named.GetInfo(u"ui\\img\\x.png", size, digest));
    EXPECT_EQ(size, 6u);
    // A ZIP entry has only a CRC-32, so it goes into the first digest word and the other three are
    // 0.
    EXPECT_EQ(digest.mWords[0], crc32(0, reinterpret_cast<const Bytef*>("pixels"), 6));
    EXPECT_EQ(digest.mWords[1] | digest.mWords[2] | digest.mWords[3], 0u);
    IDataStream* stream = named.OpenStream(u"ui\\img\\x.png");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(StringEncoding::ToUtf8(stream->GetName()), "ui\\img\\x.png");
    stream->Release();

    // With an extension given, only entries that have it are loaded: two of the three here, the
    // empty one included.
    ZipArchive unnamed(NewContext(), u"", u"png");
    ASSERT_TRUE(LoadZip(unnamed, zip));
    EXPECT_TRUE(unnamed.Exists(u"img\\x.png"));
    EXPECT_TRUE(unnamed.Exists(u"empty.png"));
    EXPECT_FALSE(unnamed.Exists(u"doc\\read.txt.png")); // other extensions are skipped
    EXPECT_EQ(unnamed.Enumerate(nullptr, nullptr, nullptr), 2u);
}

TEST(ZipArchive, MalformedEntriesFailTheLoad) {
    // Each case breaks one thing in the second entry. For "inflates short" the header announces 5
    // bytes while the stream yields 4, for "inflates long" it announces 3, and "bomb size"
    // announces over 1 GiB for the same 4 bytes.
    struct Case {
        const char* mWhat;
        ZipEntry mBad;
    } cases[] = {
        {"flag bit 7", {"b.txt", "data", 8, 0x80}},
        {"method 12", {"b.txt", "data", 12}},
        {"crc mismatch", {"b.txt", "data", 8, 0, 1}},
        {"stored sizes differ", {"b.txt", "data", 0, 0, 0, 1}},
        {"inflates short", {"b.txt", "data", 8, 0, 0, 1}},
        {"inflates long", {"b.txt", "data", 8, 0, 0, -1}},
        {"bomb size", {"b.txt", "data", 8, 0, 0, 0x40000000}},
    };
    for (const Case& c : cases) {
        ZipArchive archive(NewContext(), u"", u"");
        // The bad entry comes second, so that the test can see loading stop there without undoing
        // the first.
        EXPECT_FALSE(LoadZip(archive, MakeZip({{"a.txt", "first", 0}, c.mBad}))) << c.mWhat;
        EXPECT_TRUE(archive.Exists(u"a.txt")) << c.mWhat; // entries before the fault stay
        EXPECT_FALSE(archive.Exists(u"b.txt")) << c.mWhat;
    }
    const std::string good = MakeZip({{"a.txt", std::string(300, 'a')}});
    // Every cut ends inside the only entry, from no bytes at all up to one byte short of its end,
    // so none of them may load.
    for (std::size_t cut = 0; cut < good.size() - 64; ++cut) {
        ZipArchive archive(NewContext(), u"", u"");
        EXPECT_FALSE(LoadZip(archive, good.substr(0, cut))) << cut;
    }
}

TEST(ZipArchive, UnsafeEntryNamesAreSkipped) {
    ZipArchive archive(NewContext(), u"", u"");
    // Unlike a malformed entry, a name that would lead outside the archive does not fail the load.
    // The entry is passed over and the ones after it are still read.
    ASSERT_TRUE(LoadZip(archive, MakeZip({{"../up.txt", "x"}, {"/abs.txt", "x"}, {"c:/d.txt", "x"}, {"ok.txt", "y"}})));
    std::vector<std::string> names;
    archive.Enumerate(Collect, &names, nullptr);
    EXPECT_EQ(names, (std::vector<std::string>{"ok.txt"}));
}

TEST(ChunkArchive, ReadsThroughTheInstalledManifest) {
    TestFolder temp;
    // The 6 bytes of "HEADER" are skipped through the last argument of Open. Manifest offsets
    // count from behind them, so offset 4 with size 6 is "efghij".
    temp.Put("game.yob", "HEADERabcdefghij");
    ResourceManifest manifest;
    manifest.Set(u"x\\first.bin", 4, 0, DigestFromText(u"11"), u"");
    manifest.Set(u"second.bin", 6, 4, ResourceDigest(), u"");
    // The offset -1 lists a resource without a place in the file. It is found and enumerated but
    // cannot be read, which differs from a name the manifest does not have.
    manifest.Set(u"absent.bin", 3, -1, ResourceDigest(), u"");
    ChunkArchive archive(NewContext(), u"game");
    EXPECT_FALSE(archive.Open(U16(temp.Path("game.yob")), false, 6)); // no manifest installed yet
    // The data file has no directory of its own, so Open depends on the installed manifest; the
    // same call that failed above succeeds after this.
    manifest.Install();
    EXPECT_FALSE(archive.Open(U16(temp.Path("game.yob")), true, 6));
    ASSERT_TRUE(archive.Open(U16(temp.Path("game.yob")), false, 6));
    EXPECT_EQ(ReadAll(archive, u"X/FIRST.BIN"), "abcd");
    EXPECT_EQ(ReadAll(archive, u"second.bin"), "efghij");
    EXPECT_EQ(ReadAll(archive, u"absent.bin"), "<unreadable>");
    EXPECT_EQ(ReadAll(archive, u"other.bin"), "<missing>");
    _dword size = 0;
    ResourceDigest digest;
    // Size and digest come from the manifest entry, not from the bytes in the file.
    ASSERT_TRUE(archive.GetInfo(u"x\\first.bin", size, digest));
    EXPECT_EQ(digest, DigestFromText(u"11"));
    // The archive can only be read: writing and deleting are refused, and the listing below is
    // unchanged.
    EXPECT_FALSE(archive.Write(u"new.bin", "x", 1, ResourceDigest()));
    EXPECT_FALSE(archive.Delete(u"second.bin"));
    std::vector<std::string> names;
    EXPECT_EQ(archive.Enumerate(Collect, &names, nullptr), 3u);
    EXPECT_EQ(names, (std::vector<std::string>{"x\\first.bin", "second.bin", "absent.bin"}));
}
