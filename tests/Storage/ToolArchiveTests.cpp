// The publisher tool's archive and publish commands, run as the built program.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Common/Compression.h"
#include "Common/MessageDigest.h"
#include "Storage/HashArchive.h"
#include "Storage/ResourceManifest.h"
#include "StorageTestSupport.h"
#include "Support/ToolRunner.h"

using namespace Yalmo;
using namespace YalmoTest;

namespace {

// Runs the built publisher tool as a separate process and judges it by its exit status, its
// printed text and the files it leaves behind. A test fills a temporary folder, passes command
// lines to Tool, then compares listings, digests and raw file bytes with values worked out in the
// test itself. Where the tool's own output is not enough, the tests open its files with the
// library's manifest, digest and compression classes, or write an archive directly. Steps within a
// test build on one another, so a failed setup step is an ASSERT that ends the test.
struct ToolRun {
    int mStatus;
    std::string mOutput; // stdout, then stderr
};

// Blocks until the program has ended. Both streams are joined so that a test can search one
// string, and so that a line count covers whatever was printed on either of them.
ToolRun Tool(std::vector<std::string> arguments) {
    ProgramRun run = RunProgram(YALMO_TOOL_PATH, std::move(arguments));
    return {run.mStatus, run.mOut + run.mErr};
}

// The arguments as one line, for failure messages.
std::string Shown(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& a : arguments) line += (line.empty() ? "" : " ") + a;
    return line;
}

// The digest text is 32 characters and the buffer has one more for the terminating null, which the
// conversion to std::string on return relies on.
std::string DigestText(const std::string& bytes) {
    char text[33];
    MessageDigest::Digest(bytes.data(), bytes.size()).TextUtf8(text);
    return text;
}

// Lists one level, with folders included by name. The sort is needed because directory_iterator
// gives entries in no specified order, while callers compare with a fixed list.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Counts newline characters, so a last line without one is not counted and empty output gives 0.
// An error message must therefore end in a newline to count as one line.
int Lines(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

} // namespace

TEST(ToolArchive, CreateAddListGetRemoveCompact) {
    TestFolder temp;
    temp.Put("in/a.txt", "alpha");
    temp.Put("in/Sub/b.bin", std::string(3000, 'b'));
    temp.Put("single.dat", "one");
    const std::string archive = temp.Path("pack.yod");
    ASSERT_EQ(Tool({"archive", "create", archive, "--capacity", "100"}).mStatus, 0);
    ASSERT_EQ(Tool({"archive", "add", archive, temp.Path("in"), temp.Path("single.dat")}).mStatus, 0);
    ToolRun list = Tool({"archive", "list", archive});
    ASSERT_EQ(list.mStatus, 0);
    // Files from a folder argument are named relative to that folder, in lower case and with
    // backslashes: in/Sub/b.bin becomes sub\b.bin. A single file goes in under its bare file name.
    // The listing follows the order of adding, not the alphabet, since sub\b.bin stands before
    // single.dat.
    EXPECT_EQ(list.mOutput, "a.txt 5 " + DigestText("alpha") + "\nsub\\b.bin 3000 " +
                                DigestText(std::string(3000, 'b')) + "\nsingle.dat 3 " + DigestText("one") + "\n");

    // The lookup accepts a different case and a forward slash, so SUB/B.BIN finds the record
    // listed as sub\b.bin.
    ASSERT_EQ(Tool({"archive", "get", archive, "SUB/B.BIN", temp.Path("out.bin")}).mStatus, 0);
    EXPECT_EQ(temp.Get("out.bin"), std::string(3000, 'b'));
    ASSERT_EQ(Tool({"archive", "rm", archive, "sub\\b.bin"}).mStatus, 0);
    EXPECT_EQ(Lines(Tool({"archive", "list", archive}).mOutput), 2);

    // Compacting has to reclaim the space of the removed 3000-byte resource while the listing
    // keeps its order. The expected size below counts each name at two bytes a character: a.txt
    // takes 10 and its content 5, single.dat takes 20 and its content 3. With 16 more bytes per
    // chunk that makes 40 + 7200 + 31 + 39 = 7310.
    ASSERT_EQ(Tool({"archive", "compact", archive}).mStatus, 0);
    EXPECT_EQ(Tool({"archive", "list", archive}).mOutput,
              "a.txt 5 " + DigestText("alpha") + "\nsingle.dat 3 " + DigestText("one") + "\n");
    // Compacted: the table of 100 records, then the two chunks and nothing else.
    EXPECT_EQ(temp.Get("pack.yod").size(), 40u + 72u * 100 + (16 + 10 + 5) + (16 + 20 + 3));
    ToolRun check = Tool({"archive", "check", archive});
    EXPECT_EQ(check.mStatus, 0);
    EXPECT_NE(check.mOutput.find("consistent"), std::string::npos) << check.mOutput;
}

TEST(ToolArchive, BadInputLeavesTheArchiveUnchanged) {
    TestFolder temp;
    const std::string archive = temp.Path("pack.yod");
    ASSERT_EQ(Tool({"archive", "create", archive, "--capacity", "64"}).mStatus, 0);
    temp.Put("one.txt", "1");
    ASSERT_EQ(Tool({"archive", "add", archive, temp.Path("one.txt")}).mStatus, 0);
    // Taken after one successful add, so the failing commands below have a real record to lose.
    // The same bytes are the reference for every case, which lets the cases share one archive.
    const std::string before = temp.Get("pack.yod");
    for (int i = 0; i < 70; ++i) temp.Put("many/f" + std::to_string(i), "x");
    ASSERT_EQ(::mkfifo(temp.Path("pipe").c_str(), 0600), 0); // must neither hang nor be read

    // Status 1 stands for a well-formed command that could not be carried out, 2 for a command
    // line that is itself wrong, such as a capacity of 0 or an unknown subcommand. The rm case
    // mixes a present name with a missing one to show that nothing is removed unless all the names
    // exist.
    struct Case {
        std::vector<std::string> mArguments;
        int mStatus;
    } cases[] = {
        {{"archive", "add", archive, temp.Path("nothing")}, 1},
        {{"archive", "add", archive, temp.Path("many")}, 1}, // 70 files, 64 records
        {{"archive", "rm", archive, "one.txt", "missing.txt"}, 1},
        {{"archive", "get", archive, "missing.txt", temp.Path("x")}, 1},
        {{"archive", "list", temp.Path("one.txt")}, 1},
        {{"archive", "list", temp.Path("pipe")}, 1},
        {{"archive", "add", archive, temp.Path("pipe")}, 1},
        {{"archive", "add", temp.Path("pipe"), temp.Path("one.txt")}, 1},
        {{"archive", "create", archive, "--capacity", "0"}, 2},
        {{"archive", "frobnicate", archive}, 2},
        {{"archive", "list"}, 2},
    };
    for (const Case& c : cases) {
        ToolRun run = Tool(c.mArguments);
        EXPECT_EQ(run.mStatus, c.mStatus) << Shown(c.mArguments) << "\n" << run.mOutput;
        // One line in total means a short error message, with no usage text or partial listing
        // around it.
        EXPECT_EQ(Lines(run.mOutput), 1) << Shown(c.mArguments) << "\n" << run.mOutput;
        EXPECT_EQ(temp.Get("pack.yod"), before) << Shown(c.mArguments);
        // The exact folder listing also catches temporary files left behind by a failed command
        // and an output file x created by the failed get.
        EXPECT_EQ(Entries(temp.Path()), (std::vector<std::string>{"many", "one.txt", "pack.yod", "pipe"}))
            << Shown(c.mArguments);
    }
    EXPECT_EQ(temp.Get("x"), "<missing>");
}

TEST(ToolArchive, CheckReportsRepairsOfAnUncleanFile) {
    TestFolder temp;
    const std::string archive = temp.Path("pack.yod");
    temp.Put("a.txt", "alpha");
    ASSERT_EQ(Tool({"archive", "create", archive}).mStatus, 0);
    ASSERT_EQ(Tool({"archive", "add", archive, temp.Path("a.txt")}).mStatus, 0);
    // As a writer killed after appending would leave it: no clean marker, bytes after the end.
    std::string bytes = temp.Get("pack.yod");
    // Overwrites 24 bytes in place, offsets 12 to 35, with the same number of zeros. The length
    // has to stay the same, or everything behind the header would shift and the damage would be of
    // another kind.
    bytes.replace(12, 24, std::string(24, '\0'));
    temp.Put("pack.yod", bytes + std::string(100, 'g'));
    // Without --repair the damage is reported and the file left as it is.
    ToolRun look = Tool({"archive", "check", archive});
    // Damage that is merely reported still gives status 1, so a script can tell it from a
    // consistent archive. With --repair the same damage gives 0 once it has been mended.
    EXPECT_EQ(look.mStatus, 1) << look.mOutput;
    EXPECT_NE(look.mOutput.find("found 0 bad records"), std::string::npos) << look.mOutput;
    EXPECT_NE(look.mOutput.find(" 100 tail bytes"), std::string::npos) << look.mOutput;
    // The engine's own log lines only on request.
    EXPECT_EQ(look.mOutput.find("[RM]"), std::string::npos) << look.mOutput;
    EXPECT_NE(Tool({"--verbose", "archive", "check", archive}).mOutput.find("[RM]"), std::string::npos);
    // Covers both checks above, the verbose one included: neither may write to the file.
    EXPECT_EQ(temp.Get("pack.yod"), bytes + std::string(100, 'g'));
    ToolRun check = Tool({"archive", "check", archive, "--repair"});
    ASSERT_EQ(check.mStatus, 0) << check.mOutput;
    EXPECT_NE(check.mOutput.find("100 tail bytes cut"), std::string::npos) << check.mOutput;
    // Exactly the 100 appended bytes are gone. The size is compared rather than the content, and
    // the check and listing that follow show that the record survived.
    EXPECT_EQ(temp.Get("pack.yod").size(), bytes.size());
    EXPECT_NE(Tool({"archive", "check", archive}).mOutput.find("consistent"), std::string::npos);
    EXPECT_EQ(Tool({"archive", "list", archive}).mOutput, "a.txt 5 " + DigestText("alpha") + "\n");
}

TEST(ToolPublish, ChunkFileAndManifests) {
    TestFolder temp;
    // Tex and tex are two separate folders on a case-sensitive file system, yet their files must
    // end up under the same tex prefix in the manifest.
    temp.Put("game/Tex/a.dds", std::string(1000, 'a'));
    temp.Put("game/tex/ui/b.png", "bee");
    temp.Put("game/readme.txt", "read me");
    temp.Put("tags.txt", "# groups\ntex|textures\ntex\\ui|interface\n");
    const std::string name = temp.Path("out/world");
    ToolRun run = Tool({"publish", temp.Path("game"), name, "--tag-file", temp.Path("tags.txt"), "--text"});
    ASSERT_EQ(run.mStatus, 0) << run.mOutput;

    const std::string chunk = temp.Get("out/world.yob");
    ByteBuffer image;
    const std::string yoc = temp.Get("out/world.yoc");
    image.Attach(yoc.data(), yoc.size(), true);
    ResourceManifest manifest;
    ASSERT_TRUE(manifest.LoadBinary(image));
    EXPECT_EQ(manifest.GetCount(), 3u);
    // Ties the two files together: the end of the data as the manifest knows it must be the end of
    // the chunk file, with no bytes left over.
    EXPECT_EQ(manifest.GetExtent(), chunk.size());
    struct Expect {
        const char16_t* mName;
        std::string mContent;
        const char* mTag;
    } expected[] = {{u"readme.txt", "read me", ""},
                    {u"tex\\a.dds", std::string(1000, 'a'), "textures"},
                    {u"tex\\ui\\b.png", "bee", "interface"}};
    for (const Expect& e : expected) {
        _int size = 0, offset = 0;
        ResourceDigest digest;
        String tag;
        ASSERT_TRUE(manifest.Find(e.mName, size, offset, digest, tag)) << e.mTag;
        // Widening the offset first keeps the sum out of int arithmetic, where it could overflow.
        // The check must come before substr, which throws for a start past the end and silently
        // shortens a length that runs over.
        ASSERT_LE(std::size_t(offset) + size, chunk.size());
        const std::string stored = chunk.substr(offset, size);
        // Size and digest in the manifest describe the packed bytes as they lie in the chunk file,
        // not the original content. So the digest is checked before unpacking, which replaces the
        // buffer's contents.
        EXPECT_EQ(MessageDigest::Digest(stored.data(), stored.size()), digest);
        EXPECT_EQ(StringEncoding::ToUtf8(tag), e.mTag);
        ByteBuffer bytes;
        bytes.Attach(stored.data(), stored.size(), true);
        ASSERT_TRUE(Compression::IsPacked(bytes.Data(), bytes.Size()));
        ASSERT_TRUE(Compression::Unpack(bytes));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes.Data()), bytes.Size()), e.mContent);
    }
    // The text manifest must survive a round trip: loading it and writing it out again gives the
    // same bytes, so neither direction may drop or reorder anything.
    ResourceManifest text;
    const std::string txt = temp.Get("out/world.yoc.txt");
    ByteBuffer textImage;
    textImage.Attach(txt.data(), txt.size(), true);
    ASSERT_TRUE(text.Load(textImage));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.TextImage().Data()), text.TextImage().Size()), txt);
}

TEST(ToolPublish, BadInputWritesNothing) {
    TestFolder temp;
    temp.Put("game/a.txt", "a");
    temp.Put("bad-tags.txt", "no separator here\n");
    std::filesystem::create_directory(temp.Path("empty"));
    const std::string name = temp.Path("world");
    struct Case {
        std::vector<std::string> mArguments;
        int mStatus;
    } cases[] = {
        {{"publish", temp.Path("missing"), name}, 1},
        {{"publish", temp.Path("empty"), name}, 1},
        {{"publish", temp.Path("game"), name, "--tag-file", temp.Path("bad-tags.txt")}, 1},
        {{"publish", temp.Path("game"), name, "--tag-file", temp.Path("none.txt")}, 1},
        {{"publish", temp.Path("game")}, 2},
        {{"publish", temp.Path("game"), name, "--bogus"}, 2},
    };
    // The cases share one output name, so a file written by one of them would also show up in
    // those after it. Both outputs are checked because a chunk file without its manifest is no
    // better than none.
    for (const Case& c : cases) {
        ToolRun run = Tool(c.mArguments);
        EXPECT_EQ(run.mStatus, c.mStatus) << Shown(c.mArguments) << "\n" << run.mOutput;
        EXPECT_EQ(Lines(run.mOutput), 1) << Shown(c.mArguments) << "\n" << run.mOutput;
        EXPECT_EQ(temp.Get("world.yob"), "<missing>") << Shown(c.mArguments);
        EXPECT_EQ(temp.Get("world.yoc"), "<missing>") << Shown(c.mArguments);
    }
}

TEST(ToolArchive, CreateRefusesAnExistingFileUnlessForced) {
    TestFolder temp;
    const std::string archive = temp.Path("pack.yod");
    temp.Put("a.txt", "alpha");
    temp.Put("notes.txt", "not an archive");
    ASSERT_EQ(Tool({"archive", "create", archive}).mStatus, 0);
    ASSERT_EQ(Tool({"archive", "add", archive, temp.Path("a.txt")}).mStatus, 0);
    const std::string before = temp.Get("pack.yod");
    // The refusal depends on the file being there, not on its being an archive: notes.txt is
    // protected in the same way.
    for (const std::string& path : {archive, temp.Path("notes.txt")}) {
        ToolRun run = Tool({"archive", "create", path});
        EXPECT_EQ(run.mStatus, 1) << run.mOutput;
        EXPECT_NE(run.mOutput.find("already exists"), std::string::npos) << run.mOutput;
    }
    EXPECT_EQ(temp.Get("pack.yod"), before);
    EXPECT_EQ(temp.Get("notes.txt"), "not an archive");
    // With --force the old archive is replaced by an empty one, not reopened, so a.txt is gone
    // from the listing.
    ASSERT_EQ(Tool({"archive", "create", archive, "--force"}).mStatus, 0);
    EXPECT_EQ(Tool({"archive", "list", archive}).mOutput, "");
    EXPECT_EQ(Entries(temp.Path()), (std::vector<std::string>{"a.txt", "notes.txt", "pack.yod"}));
}

TEST(ToolArchive, GetAndCheckVerifyTheStoredDigest) {
    TestFolder temp;
    const std::string archive = temp.Path("pack.yod");
    temp.Put("in/Notes.txt", "the real notes");
    temp.Put("in/b.txt", "bravo");
    ASSERT_EQ(Tool({"archive", "create", archive}).mStatus, 0);
    ASSERT_EQ(Tool({"archive", "add", archive, temp.Path("in")}).mStatus, 0);
    // The output is the file named, not an existing one that differs in case.
    temp.Put("out/notes.txt", "keep me");
    // Two rules for case meet here. The resource name is matched without regard to case, as
    // Notes.txt was stored as notes.txt, while the output path is taken exactly as typed.
    ASSERT_EQ(Tool({"archive", "get", archive, "notes.txt", temp.Path("out/Notes.txt")}).mStatus, 0);
    EXPECT_EQ(temp.Get("out/Notes.txt"), "the real notes");
    EXPECT_EQ(temp.Get("out/notes.txt"), "keep me");

    std::string bytes = temp.Get("pack.yod");
    const std::size_t at = bytes.find("the real notes");
    ASSERT_NE(at, std::string::npos);
    // Flips one bit of the content, turning the r of "real" into R (0x72 to 0x52). Length and
    // position stay as recorded, so nothing but the digest can reveal the change. Finding the text
    // in the file works because add stored this content unpacked.
    bytes[at + 4] ^= 0x20;
    temp.Put("pack.yod", bytes);
    ToolRun get = Tool({"archive", "get", archive, "notes.txt", temp.Path("out/bad.txt")});
    EXPECT_EQ(get.mStatus, 1);
    EXPECT_NE(get.mOutput.find("does not match its digest"), std::string::npos) << get.mOutput;
    EXPECT_EQ(temp.Get("out/bad.txt"), "<missing>");

    ToolRun check = Tool({"archive", "check", archive});
    EXPECT_EQ(check.mStatus, 1) << check.mOutput;
    EXPECT_NE(check.mOutput.find("notes.txt: data does not match"), std::string::npos) << check.mOutput;
    EXPECT_EQ(temp.Get("pack.yod"), bytes);
    // A repair drops the record whose data no longer matches and keeps the sound one, after which
    // a plain check passes again.
    ASSERT_EQ(Tool({"archive", "check", archive, "--repair"}).mStatus, 0);
    EXPECT_EQ(Tool({"archive", "list", archive}).mOutput, "b.txt 5 " + DigestText("bravo") + "\n");
    EXPECT_EQ(Tool({"archive", "check", archive}).mStatus, 0);
}

// Earlier syncs stored resources that came packed unpacked, under the digest of the packed form.
// Such bytes are intact: get gives them, check names them apart from damaged ones, and a repair
// records their own digest instead of removing them.
TEST(ToolArchive, IntactResourcesUnderTheirPackedDigestAreKept) {
    TestFolder temp;
    const std::string archive = temp.Path("old.yod");
    // Gives the digest of the packed form, as Pack replaces the buffer's contents. Empty text
    // leaves the buffer without data but is packed all the same, so empty.txt also gets a digest
    // that differs from that of its zero bytes.
    const auto packedDigest = [](const std::string& text) {
        ByteBuffer bytes;
        if (!text.empty()) bytes.Attach(text.data(), text.size());
        EXPECT_TRUE(Compression::Pack(bytes, _PACK_ZIP));
        return MessageDigest::Digest(bytes.Data(), bytes.Size());
    };
    const std::string text = "a plain text resource\n", other = "bytes that were damaged";
    {
        auto context = std::make_shared<StorageContext>();
        // Written through the library because the tool's add records the digest of the plain
        // bytes. The enclosing block destroys the archive object, and so closes the file, before
        // the tool opens it.
        HashArchive old(context, nullptr);
        ASSERT_TRUE(old.Create(U16(archive), 64));
        ASSERT_TRUE(old.Write(u"text.txt", text.data(), static_cast<_dword>(text.size()), packedDigest(text)));
        ASSERT_TRUE(old.Write(u"empty.txt", "", 0, packedDigest("")));
        // Stored under the digest of a different text, so neither the bytes nor their packed form
        // can match. This is the one resource that a repair must remove.
        ASSERT_TRUE(old.Write(u"bad.bin", other.data(), static_cast<_dword>(other.size()), packedDigest("other")));
    }
    ASSERT_EQ(Tool({"archive", "get", archive, "text.txt", temp.Path("got.txt")}).mStatus, 0);
    EXPECT_EQ(temp.Get("got.txt"), text);
    ToolRun check = Tool({"archive", "check", archive});
    EXPECT_EQ(check.mStatus, 1);
    for (const char* line : {"text.txt: intact, recorded under the digest of its packed form\n",
                             "empty.txt: intact, recorded under the digest of its packed form\n",
                             "bad.bin: data does not match its digest\n", "1 damaged resources, 2 stale digests"})
        EXPECT_NE(check.mOutput.find(line), std::string::npos) << line << "\n" << check.mOutput;
    ASSERT_EQ(Tool({"archive", "check", archive, "--repair"}).mStatus, 0);
    EXPECT_EQ(Tool({"archive", "list", archive}).mOutput, "text.txt " + std::to_string(text.size()) + " " +
                                                              DigestText(text) + "\nempty.txt 0 " + DigestText("") +
                                                              "\n");
    EXPECT_EQ(Tool({"archive", "check", archive}).mOutput, archive + ": consistent\n");
}

// Names read from a folder are the files' own names: one that would climb out of the folder as a
// resource name, that is not UTF-8, or that collides with another is refused, naming the file.
TEST(ToolArchive, FolderInputsMustHaveUsableDistinctNames) {
    // Backslashes are ordinary characters in a Linux file name but separators in a resource name.
    // The first file lies directly in in/, yet as a resource name it goes down into x and up
    // twice, ending at the secret.txt beside in/. The last two cases collide once names are in
    // lower case, in one folder and below a subfolder.
    struct Case {
        const char* mFile;  // put below in/ together with in/x/keep.txt
        const char* mOther; // a second file, or null
        const char* mNamed; // what the error line must name
    } cases[] = {
        {"x\\..\\..\\secret.txt", nullptr, "secret.txt"},
        {"bad\xff.txt", nullptr, "bad\xff.txt"},
        {"Same.txt", "same.txt", "same.txt"},
        {"x/Keep.txt", nullptr, "Keep.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mFile);
        TestFolder temp;
        temp.Put("secret.txt", "outside");
        temp.Put("in/x/keep.txt", "kept");
        temp.Put(std::string("in/") + c.mFile, "inside");
        if (c.mOther != nullptr) temp.Put(std::string("in/") + c.mOther, "other");
        const std::string archive = temp.Path("pack.yod");
        ASSERT_EQ(Tool({"archive", "create", archive}).mStatus, 0);
        const std::string before = temp.Get("pack.yod");
        for (std::vector<std::string> args : {std::vector<std::string>{"archive", "add", archive, temp.Path("in")},
                                              {"publish", temp.Path("in"), temp.Path("world")},
                                              {"res", "pack", temp.Path("in"), temp.Path("res.bin")}}) {
            // res pack does not go into subfolders, so it would not meet the collision inside x
            // and would have nothing to refuse.
            if (args[0] == "res" && std::string(c.mFile).find('/') != std::string::npos) continue; // top level only
            ToolRun run = Tool(args);
            EXPECT_EQ(run.mStatus, 1) << Shown(args) << "\n" << run.mOutput;
            EXPECT_EQ(Lines(run.mOutput), 1) << run.mOutput;
            EXPECT_NE(run.mOutput.find(c.mNamed), std::string::npos) << run.mOutput;
        }
        EXPECT_EQ(temp.Get("pack.yod"), before);
        EXPECT_EQ(temp.Get("world.yob"), "<missing>");
        EXPECT_EQ(temp.Get("res.bin"), "<missing>");
    }
}

// Writers wait for each other's lock: every change that reports success is in the archive.
TEST(ToolArchive, ParallelWritersLoseNothing) {
    TestFolder temp;
    const std::string archive = temp.Path("pack.yod");
    ASSERT_EQ(Tool({"archive", "create", archive}).mStatus, 0);
    constexpr int kWriters = 4, kRounds = 3;
    std::string expected;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::thread> writers;
        ToolRun runs[kWriters];
        for (int i = 0; i < kWriters; ++i) {
            const std::string name = "f" + std::to_string(round) + std::to_string(i) + ".txt";
            temp.Put(name, name);
            // The path is captured by value because name ends with this pass of the loop while the
            // thread runs on. A thread writes to its own element of runs, so no lock is needed,
            // and the join below must come before runs is read or goes out of scope.
            writers.emplace_back([&runs, i, archive, path = temp.Path(name)] {
                runs[i] = Tool({"archive", "add", archive, path});
            });
        }
        for (std::thread& writer : writers) writer.join();
        for (const ToolRun& run : runs) EXPECT_EQ(run.mStatus, 0) << run.mOutput;
    }
    for (int round = 0; round < kRounds; ++round)
        for (int i = 0; i < kWriters; ++i) {
            const std::string name = "f" + std::to_string(round) + std::to_string(i) + ".txt";
            // Each file's content is its own name, so f00.txt has size 7 and a digest of its own.
            // The names are built in ascending order, which leaves expected already sorted.
            expected += name + " " + std::to_string(name.size()) + " " + DigestText(name) + "\n";
        }
    ToolRun list = Tool({"archive", "list", archive});
    std::vector<std::string> lines;
    // Writers of one round finish in any order, so the listing is cut into lines and sorted before
    // comparing. The newline stays with its line, which lets the sorted lines be joined again as
    // they are.
    for (std::size_t start = 0, end; (end = list.mOutput.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(list.mOutput.substr(start, end - start + 1));
    std::sort(lines.begin(), lines.end());
    std::string sorted;
    for (const std::string& line : lines) sorted += line;
    EXPECT_EQ(sorted, expected);
}

TEST(ToolPublish, NamesAreExactAndBothFilesChangeTogether) {
    TestFolder temp;
    temp.Put("game/a.txt", "alpha");
    temp.Put("game.yob", "old lower-case chunk");
    // The output name differs from the existing game.yob and from the source folder by case alone,
    // so a lookup that ignores case would overwrite the wrong file.
    ASSERT_EQ(Tool({"publish", temp.Path("game"), temp.Path("Game")}).mStatus, 0);
    EXPECT_EQ(temp.Get("game.yob"), "old lower-case chunk");
    EXPECT_NE(temp.Get("Game.yob"), "<missing>");
    EXPECT_NE(temp.Get("Game.yoc"), "<missing>");

    // The manifest cannot be written (a folder stands there): the old chunk file stays too.
    temp.Put("world.yob", "old chunk");
    std::filesystem::create_directory(temp.Path("world.yoc"));
    ToolRun run = Tool({"publish", temp.Path("game"), temp.Path("world")});
    EXPECT_EQ(run.mStatus, 1);
    EXPECT_NE(run.mOutput.find("world.yoc: is a folder"), std::string::npos) << run.mOutput;
    EXPECT_EQ(temp.Get("world.yob"), "old chunk");
    // Nothing temporary may remain from the failed publish. Capitals sort before small letters in
    // a byte-wise comparison, hence Game.yob and Game.yoc first.
    EXPECT_EQ(Entries(temp.Path()),
              (std::vector<std::string>{"Game.yob", "Game.yoc", "game", "game.yob", "world.yob", "world.yoc"}));
}

// A writer that finds the archive locked (a sync, another tool) waits for it instead of copying
// the file under the lock holder's feet.
TEST(ToolArchive, WriterWaitsForTheArchiveLock) {
    TestFolder temp;
    const std::string archive = temp.Path("pack.yod");
    temp.Put("a.txt", "alpha");
    ASSERT_EQ(Tool({"archive", "create", archive}).mStatus, 0);
    const std::string before = temp.Get("pack.yod");
    // O_CLOEXEC matters for the lock: flock belongs to the open file, not to the process. A
    // descriptor inherited by the tool would keep the lock held after the close below, and the
    // tool would wait for itself.
    const int fd = ::open(archive.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    ToolRun run{-1, ""};
    std::thread writer([&] { run = Tool({"archive", "add", archive, temp.Path("a.txt")}); });
    // Gives the tool time to start and reach the lock, so that the unchanged bytes checked next
    // mean it is waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(temp.Get("pack.yod"), before); // still waiting
    ::close(fd);
    // The lock is released by the close just before. Joining first would wait for a writer that is
    // itself waiting for this lock.
    writer.join();
    EXPECT_EQ(run.mStatus, 0) << run.mOutput;
    EXPECT_EQ(Tool({"archive", "list", archive}).mOutput, "a.txt 5 " + DigestText("alpha") + "\n");
}
