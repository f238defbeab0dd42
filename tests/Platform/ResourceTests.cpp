/*
 * Checks resources carried inside ELF executables, from the bytes of the archive up to the
 * command-line tool. ResourceArchive packs named blobs, SetElfSection and FindElfSection place and
 * locate bytes in an image, and LoadEmbeddedResource looks a name up in a finished program. The
 * probe programs and the tool come from the build through macros. The probes are shared by the
 * tests, so changes are made to copies in memory or in a TestFolder.
 */
#include "Common/StringEncoding.h"
#include "Platform/ElfSection.h"
#include "Platform/ResourceArchive.h"
#include "Support/TestFolder.h"
#include "Support/ToolRunner.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

using namespace Yalmo;
using YalmoTest::ProgramRun;
using YalmoTest::RunProgram;
using YalmoTest::TestFolder;

namespace {

const std::string kProbe = YALMO_PROBE;
// The build has to place a stripped copy beside the probe under this exact name, since most of the
// tests below start from it.
const std::string kStripped = kProbe + ".stripped";

// Runs a program and returns what it wrote to stdout; status receives its exit status.
std::string RunCommand(const std::string& program, std::vector<std::string> arguments, int* status) {
    ProgramRun run = RunProgram(program, std::move(arguments));
    *status = run.mStatus;
    return run.mOut;
}

// A file that cannot be opened gives an empty vector, so callers that need content check for that
// first.
std::vector<_byte> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<_byte>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

TEST(EmbeddedResource, LookupInBuiltAndStrippedExecutables) {
    struct Case {
        const char16_t* mName;
        bool mFound;
        std::string mBytes;
    } cases[] = {
        {u"launcher.lua", true, "print(\"hello\")\n"},
        {u"LAUNCHER.LUA", true, "print(\"hello\")\n"},
        {u"icon101.PNG", true, "PNGDATA-0123456789"},
        {u"empty.bin", false, ""}, // size 0 counts as missing
        {u"", false, ""},
        {u"launcher", false, ""},
        {u"missing.png", false, ""},
    };
    // Both variants must give the same answers, which shows that stripping keeps the resources.
    for (const std::string& module : {kProbe, kStripped}) {
        for (const Case& c : cases) {
            ByteBuffer bytes;
            bool found = LoadEmbeddedResource(StringEncoding::FromUtf8(module), c.mName, bytes);
            EXPECT_EQ(found, c.mFound) << module << " " << StringEncoding::ToUtf8(c.mName);
            // This also runs for names that are not found, where the buffer has to stay empty.
            EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes.Data()), bytes.Size()), c.mBytes);
        }
    }
    // This test binary carries no resources.
    ByteBuffer none;
    // A null module stands for the running program.
    EXPECT_FALSE(LoadEmbeddedResource(nullptr, u"launcher.lua", none));
    EXPECT_FALSE(LoadEmbeddedResource(u"/nonexistent/file", u"launcher.lua", none));
}

TEST(EmbeddedResource, ProgramReadsItsOwnResources) {
    int status = 0;
    // The probe prints the size, a colon and the bytes; PNGDATA-0123456789 has 18 characters.
    EXPECT_EQ(RunCommand(kStripped, {"ICON101.png"}, &status), "18:PNGDATA-0123456789");
    EXPECT_EQ(status, 0);
    RunCommand(kStripped, {"nothing"}, &status);
    EXPECT_EQ(status, 1);
}

TEST(ResourceArchive, RoundTripAndDamage) {
    ResourceArchive archive;
    ASSERT_TRUE(archive.Set(u"a.txt", reinterpret_cast<const _byte*>("one"), 3));
    ASSERT_TRUE(archive.Set(u"B.png", reinterpret_cast<const _byte*>("two!"), 4));
    ASSERT_TRUE(archive.Set(u"A.TXT", reinterpret_cast<const _byte*>("uno"), 3)); // replaces a.txt
    EXPECT_FALSE(archive.Set(u"", nullptr, 0));
    const ByteBuffer savedBuffer = archive.Save();
    // A copy in a plain vector lets the damage checks below cut and change the bytes while the
    // saved buffer stays as it is.
    const std::vector<_byte> saved(savedBuffer.Data(), savedBuffer.Data() + savedBuffer.Size());

    ResourceArchive loaded;
    ASSERT_TRUE(loaded.Load(saved.data(), saved.size()));
    ASSERT_EQ(loaded.Count(), 2);
    // Setting A.TXT replaced the data but kept the position and the first spelling, so entry 0 is
    // still a.txt and now holds "uno".
    EXPECT_EQ(loaded.GetName(0), StringPtr(u"a.txt"));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(loaded.GetData(0).Data()), loaded.GetData(0).Size()), "uno");
    EXPECT_EQ(loaded.Find(u"b.PNG"), 1);
    EXPECT_TRUE(loaded.Remove(u"a.TXT"));
    EXPECT_FALSE(loaded.Remove(u"a.txt"));

    // Truncations and a lying entry are refused, never read past the end.
    for (size_t cut : {size_t(0), size_t(8), size_t(20), saved.size() - 1}) {
        ResourceArchive damaged;
        EXPECT_FALSE(damaged.Load(saved.data(), cut)) << cut;
    }
    std::vector<_byte> lying = saved;
    // Two bytes of 0xFF make the entry claim at least 65535 bytes instead of 3, far more than the
    // archive holds.
    lying[16 + 12] = 0xFF; // first entry's data size
    lying[16 + 13] = 0xFF;
    EXPECT_FALSE(ResourceArchive().Load(lying.data(), lying.size()));
}

TEST(ElfSection, ReplaceAddAndSurviveStrip) {
    TestFolder dir;
    std::vector<_byte> image = ReadBytes(kStripped);
    ASSERT_FALSE(image.empty());
    // Later FindElfSection calls overwrite both variables, so they must be used before the next
    // lookup.
    _qword offset = 0, size = 0;
    ASSERT_TRUE(FindElfSection(image.data(), image.size(), kResourceSection, offset, size));

    // 70000 bytes is more than a 16-bit size can express.
    const std::string big(70000, 'r');
    ByteBuffer out;
    ASSERT_TRUE(SetElfSection(image.data(), image.size(), ".yalmotest", reinterpret_cast<const _byte*>(big.data()),
                              big.size(), out));
    ASSERT_TRUE(FindElfSection(out.Data(), out.Size(), ".yalmotest", offset, size));
    // The offset counts from the start of the image, not from a load address.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.Data()) + offset, size), big);
    // The other sections are still found, and the program still runs.
    ASSERT_TRUE(FindElfSection(out.Data(), out.Size(), kResourceSection, offset, size));
    std::string path = dir.Path("probe");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(out.Data()), static_cast<long>(out.Size()));
    ::chmod(path.c_str(), 0755);
    int status = 0;
    // The 15 bytes are the 14 characters of print("hello") and the line break.
    EXPECT_EQ(RunCommand(path, {"launcher.lua"}, &status), "15:print(\"hello\")\n");
    EXPECT_EQ(status, 0);

    // Bytes appended after the ELF image stay at the end, through an added and a replaced section.
    const std::string payload = "PAYLOAD appended after the image";
    std::vector<_byte> appended(out.Data(), out.Data() + out.Size());
    appended.insert(appended.end(), payload.begin(), payload.end());
    // The input already has .yalmotest, which is replaced, while .yalmonew is added. Both rounds
    // start from the same appended bytes.
    for (const char* section : {".yalmotest", ".yalmonew"}) {
        SCOPED_TRACE(section);
        ByteBuffer again;
        ASSERT_TRUE(SetElfSection(appended.data(), appended.size(), section, appended.data(), 5, again));
        // Stops the test before the subtraction below could wrap around for an image shorter than
        // the payload.
        ASSERT_GE(again.Size(), payload.size());
        EXPECT_EQ(
            std::string(reinterpret_cast<const char*>(again.Data()) + again.Size() - payload.size(), payload.size()),
            payload);
        ASSERT_TRUE(FindElfSection(again.Data(), again.Size(), section, offset, size));
        // Has to come before the next lookup, which stores the size of the resource section in the
        // same variable.
        EXPECT_EQ(size, 5u);
        EXPECT_TRUE(FindElfSection(again.Data(), again.Size(), kResourceSection, offset, size));
    }

    // Loaded sections cannot be replaced; non-ELF input is refused.
    EXPECT_FALSE(SetElfSection(image.data(), image.size(), ".text", out.Data(), 4, out));
    EXPECT_TRUE(out.IsEmpty()) << "nothing is left in out on failure";
    const _byte junk[64] = {1, 2, 3};
    EXPECT_FALSE(SetElfSection(junk, sizeof(junk), ".x", junk, 1, out));
    EXPECT_FALSE(FindElfSection(junk, sizeof(junk), ".x", offset, size));
}

TEST(ResCommand, PutGetListRemoveKeepsMode) {
    TestFolder dir;
    const std::string tool = YALMO_TOOL;
    std::string exe = dir.Path("launcher");
    // The tool edits the file in place, so it gets a copy and the shared probe stays unchanged.
    std::filesystem::copy_file(kStripped, exe);
    ::chmod(exe.c_str(), 0750);
    std::ofstream(dir.Path("skin.png"), std::ios::binary) << "new skin";
    int status = 0;
    RunCommand(tool, {"res", "put", exe, "Skin.png", dir.Path("skin.png")}, &status);
    EXPECT_EQ(status, 0);
    // The name differs from the stored launcher.lua only in case, so this replaces the entry
    // instead of adding a second one.
    RunCommand(tool, {"res", "put", exe, "LAUNCHER.lua", dir.Path("skin.png")}, &status);
    EXPECT_EQ(status, 0);
    // Lines hold name, tab and size. The replaced entry keeps its place and spelling and now has
    // the 8 bytes of "new skin", and the added one comes last. The list shows empty.bin although a
    // lookup treats it as missing.
    EXPECT_EQ(RunCommand(tool, {"res", "list", exe}, &status),
              "ICON101.png\t18\nempty.bin\t0\nlauncher.lua\t8\nSkin.png\t8\n");
    RunCommand(tool, {"res", "rm", exe, "icon101.png"}, &status);
    EXPECT_EQ(status, 0);
    // The entry is gone after the first removal, so the same command now fails.
    RunCommand(tool, {"res", "rm", exe, "icon101.png"}, &status);
    EXPECT_EQ(status, 1);
    RunCommand(tool, {"res", "get", exe, "skin.PNG", dir.Path("out.png")}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadBytes(dir.Path("out.png")), ReadBytes(dir.Path("skin.png")));
    struct stat st;
    ASSERT_EQ(::stat(exe.c_str(), &st), 0);
    // The mask 07777 also covers the set-user, set-group and sticky bits. Mode 0750 must survive
    // the rewriting of the file by the commands above.
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    // Running the edited launcher proves that it is still a working program and finds the replaced
    // data by itself.
    EXPECT_EQ(RunCommand(exe, {"launcher.lua"}, &status), "8:new skin");
    // A missing argument exits with 2, while a command that fails on its file exits with 1, as in
    // the next call on a file that is not ELF.
    RunCommand(tool, {"res", "list"}, &status);
    EXPECT_EQ(status, 2);
    RunCommand(tool, {"res", "list", dir.Path("skin.png")}, &status);
    EXPECT_EQ(status, 1);
    // A cut launcher is an error, not a launcher without resources.
    const std::string cut = dir.Path("cut");
    std::filesystem::copy_file(kStripped, cut);
    // Half the file still starts like an ELF image, so the tool has to notice that the rest is
    // gone.
    std::filesystem::resize_file(cut, std::filesystem::file_size(cut) / 2);
    RunCommand(tool, {"res", "list", cut}, &status);
    EXPECT_EQ(status, 1);
}
