// The publisher tool's archive and publish commands, run as the built program.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "Common/Compression.h"
#include "Common/MessageDigest.h"
#include "Storage/ResourceManifest.h"
#include "StorageTestSupport.h"
#include "Support/ToolRunner.h"

using namespace Yalmo;
using namespace YalmoTest;

namespace {

struct ToolRun {
    int mStatus;
    std::string mOutput; // stdout, then stderr
};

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

std::string DigestText(const std::string& bytes) {
    char text[33];
    MessageDigest::Digest(bytes.data(), bytes.size()).TextUtf8(text);
    return text;
}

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
    EXPECT_EQ(list.mOutput, "a.txt 5 " + DigestText("alpha") + "\nsub\\b.bin 3000 " +
                                DigestText(std::string(3000, 'b')) + "\nsingle.dat 3 " + DigestText("one") + "\n");

    ASSERT_EQ(Tool({"archive", "get", archive, "SUB/B.BIN", temp.Path("out.bin")}).mStatus, 0);
    EXPECT_EQ(temp.Get("out.bin"), std::string(3000, 'b'));
    ASSERT_EQ(Tool({"archive", "rm", archive, "sub\\b.bin"}).mStatus, 0);
    EXPECT_EQ(Lines(Tool({"archive", "list", archive}).mOutput), 2);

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
    const std::string before = temp.Get("pack.yod");
    for (int i = 0; i < 70; ++i) temp.Put("many/f" + std::to_string(i), "x");

    struct Case {
        std::vector<std::string> mArguments;
        int mStatus;
    } cases[] = {
        {{"archive", "add", archive, temp.Path("nothing")}, 1},
        {{"archive", "add", archive, temp.Path("many")}, 1}, // 70 files, 64 records
        {{"archive", "rm", archive, "one.txt", "missing.txt"}, 1},
        {{"archive", "get", archive, "missing.txt", temp.Path("x")}, 1},
        {{"archive", "list", temp.Path("one.txt")}, 1},
        {{"archive", "create", archive, "--capacity", "0"}, 2},
        {{"archive", "frobnicate", archive}, 2},
        {{"archive", "list"}, 2},
    };
    for (const Case& c : cases) {
        ToolRun run = Tool(c.mArguments);
        EXPECT_EQ(run.mStatus, c.mStatus) << Shown(c.mArguments) << "\n" << run.mOutput;
        EXPECT_EQ(Lines(run.mOutput), 1) << Shown(c.mArguments) << "\n" << run.mOutput;
        EXPECT_EQ(temp.Get("pack.yod"), before) << Shown(c.mArguments);
        EXPECT_EQ(temp.Get("pack.yod.edit"), "<missing>") << Shown(c.mArguments);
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
    bytes.replace(12, 24, std::string(24, '\0'));
    temp.Put("pack.yod", bytes + std::string(100, 'g'));
    ToolRun check = Tool({"archive", "check", archive});
    ASSERT_EQ(check.mStatus, 0) << check.mOutput;
    EXPECT_NE(check.mOutput.find("100 tail bytes cut"), std::string::npos) << check.mOutput;
    EXPECT_EQ(temp.Get("pack.yod").size(), bytes.size());
    EXPECT_NE(Tool({"archive", "check", archive}).mOutput.find("consistent"), std::string::npos);
    EXPECT_EQ(Tool({"archive", "list", archive}).mOutput, "a.txt 5 " + DigestText("alpha") + "\n");
}

TEST(ToolPublish, ChunkFileAndManifests) {
    TestFolder temp;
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
        ASSERT_LE(std::size_t(offset) + size, chunk.size());
        const std::string stored = chunk.substr(offset, size);
        EXPECT_EQ(MessageDigest::Digest(stored.data(), stored.size()), digest);
        EXPECT_EQ(StringEncoding::ToUtf8(tag), e.mTag);
        ByteBuffer bytes;
        bytes.Attach(stored.data(), stored.size(), true);
        ASSERT_TRUE(Compression::IsPacked(bytes.Data(), bytes.Size()));
        ASSERT_TRUE(Compression::Unpack(bytes));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes.Data()), bytes.Size()), e.mContent);
    }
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
    for (const Case& c : cases) {
        ToolRun run = Tool(c.mArguments);
        EXPECT_EQ(run.mStatus, c.mStatus) << Shown(c.mArguments) << "\n" << run.mOutput;
        EXPECT_EQ(Lines(run.mOutput), 1) << Shown(c.mArguments) << "\n" << run.mOutput;
        EXPECT_EQ(temp.Get("world.yob"), "<missing>") << Shown(c.mArguments);
        EXPECT_EQ(temp.Get("world.yoc"), "<missing>") << Shown(c.mArguments);
    }
}
