// The publisher tool's md5, pack and unpack commands, run as a separate process.
#include "Common/Compression.h"
#include "Common/MessageDigest.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#ifndef YALMO_TOOL_PATH
#error "YALMO_TOOL_PATH must name the built yalmo binary"
#endif

#include "Support/ToolRunner.h"

namespace {

namespace fs = std::filesystem;

using Result = YalmoTest::ProgramRun;

// A file that can't be opened gives an empty string and no failure, so callers check the tool's
// status or compare with text that isn't empty.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are on file before
    // the tool starts.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Gives each test a folder of its own, as a new fixture object is made for each one. Path and
// Leftovers depend on mDir, which SetUp fills.
class ToolTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/yalmo-tool-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        mDir = pattern;
    }
    // Removes links themselves and not what they point at, and takes FIFOs and folders along.
    void TearDown() override { fs::remove_all(mDir); }

    Result Run(std::vector<std::string> args) const { return YalmoTest::RunProgram(YALMO_TOOL_PATH, std::move(args)); }

    std::string Path(const char* name) const { return (mDir / name).string(); }

    // Files in the folder (no temporary files may stay behind).
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(mDir)) names.push_back(entry.path().filename().string());
        // The directory order is unspecified, so the names are sorted to compare with a fixed
        // list. Capitals sort first: "Notes.txt" comes before "dangling.txt".
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path mDir;
};

// The fixed seed gives the same bytes on each run. One byte in three is random and the rest are
// 'k', so the data can be compressed but isn't trivial.
std::string Sample(size_t n) {
    std::mt19937 rng(7);
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = i % 3 == 0 ? static_cast<char>(rng()) : 'k';
    return s;
}

std::string DigestText(const std::string& bytes) {
    // 32 hexadecimal digits and the closing zero.
    char text[33];
    Yalmo::MessageDigest::Digest(bytes.data(), bytes.size()).TextUtf8(text);
    return text;
}

} // namespace

TEST_F(ToolTest, Md5PrintsOneLinePerFileAndReportsUnreadableOnes) {
    const std::string a = Sample(1000), b = Sample(128); // 128: no padding block
    WriteBytes(Path("a.bin"), a);
    WriteBytes(Path("b.bin"), b);
    // The missing file stands between two readable ones, to show that the tool goes on after an
    // error and still ends with status 1.
    const Result r = Run({"md5", Path("a.bin"), Path("missing.bin"), Path("b.bin")});
    EXPECT_EQ(r.mStatus, 1);
    EXPECT_EQ(r.mOut, DigestText(a) + "  " + Path("a.bin") + "\n" + DigestText(b) + "  " + Path("b.bin") + "\n");
    EXPECT_NE(r.mErr.find("missing.bin"), std::string::npos) << r.mErr;
    EXPECT_EQ(std::count(r.mErr.begin(), r.mErr.end(), '\n'), 1) << r.mErr;

    EXPECT_EQ(Run({"md5", Path("a.bin")}).mStatus, 0);
    // Status 2 means wrong usage, here no file at all; status 1 means that the work itself failed.
    EXPECT_EQ(Run({"md5"}).mStatus, 2);
}

TEST_F(ToolTest, PackAndUnpackRoundTripInBothMethods) {
    const std::string plain = Sample(200000);
    WriteBytes(Path("in.bin"), plain);
    for (const char* method : {"zip", "7z"}) {
        SCOPED_TRACE(method);
        // The second pass writes over packed.bin and out.bin of the first, so replacing existing
        // files is covered too. As out.bin then already holds the right bytes, the status check
        // below is what shows a failed second unpack.
        ASSERT_EQ(Run({"pack", "--method", method, Path("in.bin"), Path("packed.bin")}).mStatus, 0);
        const std::string packed = ReadText(Path("packed.bin"));
        ASSERT_TRUE(Yalmo::Compression::IsPacked(packed.data(), packed.size()));
        // Byte 15 tells the methods apart: zero for 7z, anything else for zip.
        EXPECT_EQ(packed[15] == 0, std::string(method) == "7z");
        const Result r = Run({"unpack", Path("packed.bin"), Path("out.bin")});
        EXPECT_EQ(r.mStatus, 0) << r.mErr;
        EXPECT_EQ(ReadText(Path("out.bin")), plain);
    }
    // 7z is the default method.
    ASSERT_EQ(Run({"pack", Path("in.bin"), Path("default.bin")}).mStatus, 0);
    EXPECT_EQ(ReadText(Path("default.bin"))[15], 0);
    // Four names and no more: the tool has removed any working file of its own.
    EXPECT_EQ(Leftovers(), (std::vector<std::string>{"default.bin", "in.bin", "out.bin", "packed.bin"}));
}

TEST_F(ToolTest, BadInputLeavesNoOutput) {
    const std::string plain = Sample(5000);
    WriteBytes(Path("plain.bin"), plain);
    ASSERT_EQ(Run({"pack", "--method", "zip", Path("plain.bin"), Path("good.bin")}).mStatus, 0);
    const std::string packed = ReadText(Path("good.bin"));
    // The start stays intact, so the file is still recognised as packed and must fail as corrupt,
    // not as "not packed".
    WriteBytes(Path("cut.bin"), packed.substr(0, packed.size() - 7));
    std::string corrupt = packed;
    // XOR with a value other than zero always changes the byte. The middle lies well past the
    // start, so the damage shows only when the content is unpacked or checked.
    corrupt[corrupt.size() / 2] ^= 0x5A;
    WriteBytes(Path("corrupt.bin"), corrupt);

    struct Case {
        const char* input;
        const char* reason;
    } cases[] = {
        {"plain.bin", "not packed"}, {"cut.bin", "corrupt"}, {"corrupt.bin", "corrupt"}, {"none.bin", "No such file"}};
    // The error has to name the input as well as the reason, and no partial out.bin may remain for
    // the next case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const Result r = Run({"unpack", Path(c.input), Path("out.bin")});
        EXPECT_EQ(r.mStatus, 1);
        EXPECT_NE(r.mErr.find(c.input), std::string::npos) << r.mErr;
        EXPECT_NE(r.mErr.find(c.reason), std::string::npos) << r.mErr;
        EXPECT_FALSE(fs::exists(Path("out.bin")));
    }
    // A failed unpack keeps an existing OUT as it was.
    WriteBytes(Path("out.bin"), "previous");
    EXPECT_EQ(Run({"unpack", Path("cut.bin"), Path("out.bin")}).mStatus, 1);
    EXPECT_EQ(ReadText(Path("out.bin")), "previous");

    EXPECT_EQ(Run({"pack", Path("good.bin"), Path("twice.bin")}).mStatus, 1); // already packed
    EXPECT_EQ(Run({"pack", Path("none.bin"), Path("x.bin")}).mStatus, 1);
    // An unknown method and a missing output name are both usage errors, so the status is 2 and
    // not 1.
    EXPECT_EQ(Run({"pack", "--method", "rar", Path("plain.bin"), Path("x.bin")}).mStatus, 2);
    EXPECT_EQ(Run({"unpack", Path("good.bin")}).mStatus, 2);
    // Neither twice.bin nor x.bin is here: the refused pack commands created nothing.
    EXPECT_EQ(Leftovers(), (std::vector<std::string>{"corrupt.bin", "cut.bin", "good.bin", "out.bin", "plain.bin"}));
}

// Outputs are the files named, taken as written: no other file of another case, no device, FIFO
// or folder, and a symbolic link keeps pointing at the file that receives the bytes.
TEST_F(ToolTest, UnpackWritesOnlyTheNamedRegularFile) {
    const std::string plain = Sample(3000);
    WriteBytes(Path("plain.bin"), plain);
    ASSERT_EQ(Run({"pack", "--method", "zip", Path("plain.bin"), Path("packed.bin")}).mStatus, 0);
    // Differs from the output "Notes.txt" only in case, so a lookup that ignores case would
    // overwrite this file.
    WriteBytes(Path("notes.txt"), "lower");
    WriteBytes(Path("target.txt"), "old");
    fs::create_symlink(Path("target.txt"), Path("link.txt"));
    // gone.txt is never created, so this link points at nothing.
    fs::create_symlink(Path("gone.txt"), Path("dangling.txt"));
    fs::create_directory(Path("folder"));
    // Opening a FIFO for writing normally waits for a reader, and there is none, so the tool has
    // to look at the file's type first.
    ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);

    struct Case {
        const char* mOut;
        int mStatus;
        const char* mError; // part of the one error line, or "" on success
    } cases[] = {
        {"Notes.txt", 0, ""},
        {"link.txt", 0, ""},
        {"folder", 1, "is a folder"},
        {"pipe", 1, "not a regular file"},
        {"dangling.txt", 1, "symbolic link to nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mOut);
        const Result r = Run({"unpack", Path("packed.bin"), Path(c.mOut)});
        EXPECT_EQ(r.mStatus, c.mStatus) << r.mErr;
        // An empty mError is found in any text, so for the successful cases it is the line count
        // below that demands silence.
        EXPECT_NE(r.mErr.find(c.mError), std::string::npos) << r.mErr;
        EXPECT_EQ(std::count(r.mErr.begin(), r.mErr.end(), '\n'), c.mStatus == 0 ? 0 : 1) << r.mErr;
    }
    EXPECT_EQ(ReadText(Path("Notes.txt")), plain);
    EXPECT_EQ(ReadText(Path("notes.txt")), "lower");
    EXPECT_TRUE(fs::is_symlink(Path("link.txt")));
    // The bytes went through the link into its target, and the link itself was not replaced by a
    // file.
    EXPECT_EQ(ReadText(Path("target.txt")), plain);
    EXPECT_TRUE(fs::is_fifo(Path("pipe")));
    EXPECT_TRUE(fs::is_directory(Path("folder")));
    EXPECT_FALSE(fs::exists(Path("gone.txt")));

    // "-" is standard output.
    const Result out = Run({"unpack", Path("packed.bin"), "-"});
    EXPECT_EQ(out.mStatus, 0) << out.mErr;
    // The output must equal the content exactly, so no message may be mixed into it.
    EXPECT_EQ(out.mOut, plain);
    EXPECT_FALSE(fs::exists(Path("-")));
    EXPECT_EQ(Leftovers(), (std::vector<std::string>{"Notes.txt", "dangling.txt", "folder", "link.txt", "notes.txt",
                                                     "packed.bin", "pipe", "plain.bin", "target.txt"}));
}

// An input that is not a regular file is refused before it is read: a FIFO must not hang.
TEST_F(ToolTest, InputsThatAreNotRegularFilesAreRefused) {
    ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);
    fs::create_directory(Path("folder"));
    for (const char* input : {"pipe", "folder"}) {
        // The first list spells out its type because the element type of the outer list can't be
        // deduced from bare braces. md5 has no output file, but the check for out.bin holds for it
        // as well.
        for (std::vector<std::string> args : {std::vector<std::string>{"pack", Path(input), Path("out.bin")},
                                              {"unpack", Path(input), Path("out.bin")},
                                              {"md5", Path(input)}}) {
            SCOPED_TRACE(args[0] + " " + input);
            const Result r = Run(args);
            EXPECT_EQ(r.mStatus, 1);
            EXPECT_NE(r.mErr.find("not a regular file"), std::string::npos) << r.mErr;
            EXPECT_FALSE(fs::exists(Path("out.bin")));
        }
    }
}

TEST_F(ToolTest, EveryCommandHasHelp) {
    const Result list = Run({"--help"});
    ASSERT_EQ(list.mStatus, 0);
    for (const char* command : {"archive", "fetch", "md5", "pack", "publish", "res", "script", "sync", "unpack"}) {
        SCOPED_TRACE(command);
        // The blanks on both sides make this a whole-word match: "  pack " is not found in "
        // unpack ".
        EXPECT_NE(list.mOut.find(std::string("  ") + command + " "), std::string::npos) << list.mOut;
        const Result r = Run({command, "--help"});
        EXPECT_EQ(r.mStatus, 0) << r.mErr;
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test.
        EXPECT_EQ(r.mOut.rfind(std::string("usage: yalmo ") + command + " ", 0), 0u) << r.mOut;
        EXPECT_EQ(r.mErr, "");
    }
}
