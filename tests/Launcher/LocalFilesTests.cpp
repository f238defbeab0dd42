/*
 * Drives the reading, writing and choosing of the launcher's local files by putting exact bytes
 * into a temporary folder and comparing what comes back. Paths go in through Wide and results come
 * out through Utf8, while Utf16Le builds the byte form of install.inf that the reading and writing
 * tests share. The readers of mc.cfg and mcconfig.ini take no path, so those tests depend on the
 * current folder being mFolder. The current folder and the environment belong to the whole
 * process, which is why variables are changed through ScopedEnv and steps within a test build on
 * the state left before them.
 */
#include "Common/StringEncoding.h"
#include "core/LauncherState.h"
#include "core/LauncherEnvironment.h"
#include "core/LocalFiles.h"

#include "LauncherTestFolder.h"

#include <sys/stat.h>

namespace Yalmo {
namespace {

using Testing::LauncherTestFolder;
using Bytes = std::vector<unsigned char>;

std::string Utf8(StringPtr text) {
    return StringEncoding::ToUtf8(text);
}
// On a POSIX system path.string() hands over the native bytes unchanged, so a name such as 数据
// arrives here as UTF-8.
String Wide(const std::filesystem::path& path) {
    return StringEncoding::FromUtf8(path.string());
}

// Puts the low byte first whatever the host's byte order: "/" becomes 2F 00 and 数 (U+6570) becomes
// 70 65. Neither a mark nor a terminator is added.
Bytes Utf16Le(const std::u16string& text) {
    Bytes bytes;
    for (char16_t unit : text) {
        bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
        bytes.push_back(static_cast<unsigned char>(unit >> 8));
    }
    return bytes;
}

class LocalFiles : public LauncherTestFolder {};

// The content counts only if, read as UTF-16LE, it names an existing folder. Every other case
// gives the same empty string, so a caller can not tell a missing file from a malformed one.
TEST_F(LocalFiles, InstallFileNamesTheDataFolderOnlyWhenItExists) {
    // Characters outside ASCII make the high byte of a unit matter; with plain ASCII a reader that
    // dropped it would still pass.
    const std::filesystem::path data = mFolder / "portable" / "数据";
    std::filesystem::create_directories(data);
    const std::filesystem::path install = mFolder / "install.inf";
    const std::string dataUtf8 = data.string();
    const std::u16string dataText(Wide(data).View());

    struct Case {
        const char* name;
        Bytes content;
        bool found;
    };
    // The garbage case is a byte order mark, the lone high surrogate 0xD800 and half a unit, so it
    // is wrong in three ways at once.
    const Case cases[] = {
        {"the folder", Utf16Le(dataText), true},
        {"an odd trailing byte is no unit",
         [&] {
             // The length becomes odd, and the last byte has no partner to form a unit with; the
             // path before it must still be read.
             Bytes b = Utf16Le(dataText);
             b.push_back(0x41);
             return b;
         }(),
         true},
        {"a missing folder", Utf16Le(dataText + u"-gone"), false},
        {"empty", {}, false},
        {"one byte", {0x2F}, false},
        {"the same path as UTF-8", Bytes(dataUtf8.begin(), dataUtf8.end()), false},
        {"garbage", {0xFF, 0xFE, 0x00, 0xD8, 0x41}, false},
    };
    for (const Case& c : cases) {
        WriteBytes(install, c.content);
        EXPECT_EQ(Utf8(ReadInstallFile(Wide(install))), c.found ? dataUtf8 : "") << c.name;
    }
    // The file has to go before a folder can take its name below.
    std::filesystem::remove(install);
    EXPECT_TRUE(ReadInstallFile(Wide(install)).IsEmpty());
    std::filesystem::create_directories(install); // a folder where the file should be
    EXPECT_TRUE(ReadInstallFile(Wide(install)).IsEmpty());
}

TEST_F(LocalFiles, WrittenInstallFileIsUtf16WithoutMarkOrTerminator) {
    const std::filesystem::path install = mFolder / "yalmo" / "Game" / "install.inf";
    ASSERT_TRUE(WriteInstallFile(Wide(install), u"/srv/游戏/data"));
    // Twelve units make 24 bytes; a mark or a terminator would make it 26.
    EXPECT_EQ(ReadBytes(install), Utf16Le(u"/srv/游戏/data"));
    // Replacing keeps no trace of a longer old content.
    ASSERT_TRUE(WriteInstallFile(Wide(install), u"/a"));
    // The expected content is 2F 00 61 00. Writing over the start of the old file without
    // truncating it would leave twenty more bytes.
    EXPECT_EQ(ReadBytes(install), Utf16Le(u"/a"));
}

// The expectations follow the order of precedence and share one install file, so their sequence
// matters: each relies on what the steps before it wrote or removed.
TEST_F(LocalFiles, DataFolderResolution) {
    const String profile = Wide(mFolder);
    // This folder is never created, so the result below also shows that the current path is
    // returned without a check that it exists.
    const String current = u"/somewhere/current";
    const std::filesystem::path portable = mFolder / "portable";
    std::filesystem::create_directories(portable);
    const std::filesystem::path install = mFolder / "yalmo" / "Game" / "install.inf";

    // The install file lies in the profile's default folder for the application, so the file
    // written to this path below is the one ResolveDataFolder consults.
    EXPECT_EQ(Utf8(InstallFilePath(profile, u"Game")), install.string());
    // No install file: the profile default.
    EXPECT_EQ(Utf8(ResolveDataFolder(false, u"Game", current, profile)), (mFolder / "yalmo" / "Game").string());
    // useCurrentPath wins over everything.
    ASSERT_TRUE(WriteInstallFile(Wide(install), Wide(portable)));
    // Checked while the install file names an existing folder, so the flag is seen to beat a valid
    // choice and not just the default.
    EXPECT_EQ(Utf8(ResolveDataFolder(true, u"Game", current, profile)), "/somewhere/current");
    // An install file naming an existing folder.
    EXPECT_EQ(Utf8(ResolveDataFolder(false, u"Game", current, profile)), portable.string());
    // Another application's name has no install file.
    EXPECT_EQ(Utf8(ResolveDataFolder(false, u"Other", current, profile)), (mFolder / "yalmo" / "Other").string());
    // The folder it names was removed: back to the default.
    std::filesystem::remove(portable);
    // The install file is still there and unchanged; the folder it names is looked up again at
    // each call.
    EXPECT_EQ(Utf8(ResolveDataFolder(false, u"Game", current, profile)), (mFolder / "yalmo" / "Game").string());
}

// The run state's values, the current folder and the data home below $HOME (the fixture points
// it at the test folder) or $XDG_DATA_HOME when that is absolute.
TEST_F(LocalFiles, DataFolderOfTheRunState) {
    LauncherState state;
    state.mAppName = u"Game";
    // Links are resolved because the last expectation compares text, where two spellings of one
    // folder would differ.
    const std::filesystem::path current = std::filesystem::canonical(std::filesystem::current_path());
    {
        Testing::ScopedEnv unset("XDG_DATA_HOME", nullptr);
        EXPECT_EQ(Utf8(ResolveDataFolder(state)), (mFolder / ".local/share/yalmo/Game").string());
        // A relative value counts as unset. This guard is the second on the same variable, and
        // reverse destruction order unwinds it before the first.
        Testing::ScopedEnv relative("XDG_DATA_HOME", "relative/share");
        EXPECT_EQ(Utf8(ResolveDataFolder(state)), (mFolder / ".local/share/yalmo/Game").string());
    }
    Testing::ScopedEnv dataHome("XDG_DATA_HOME", (mFolder / "xdg").c_str());
    EXPECT_EQ(Utf8(ResolveDataFolder(state)), (mFolder / "xdg/yalmo/Game").string());
    state.mUseCurrentPath = 1;
    EXPECT_EQ(Utf8(ResolveDataFolder(state)), current.string());
}

// A "data" folder counts only beside the executable, never in the current folder.
TEST_F(LocalFiles, PortableDataFolderIsTheOneBesideTheExecutable) {
    Testing::ScopedEnv dataHome("XDG_DATA_HOME", (mFolder / "xdg").c_str());
    std::filesystem::create_directories(mFolder / "data"); // the current folder's: a user's files
    std::filesystem::create_directories(mFolder / "game/data");
    std::filesystem::create_directories(mFolder / "linked");
    // The target is accepted under its own path in the first case, so only the link itself
    // explains the empty result.
    std::filesystem::create_directory_symlink(mFolder / "game/data", mFolder / "linked/data");
    // This is a real folder too; only the parent's name sets it apart from game/data, and the case
    // expects it to be refused.
    std::filesystem::create_directories(mFolder / "Programs/data");
    struct Case {
        std::string module;
        std::string portable;
    };
    // The bare "client" has no folder part. Resolving it against the current folder would find the
    // data folder made there above, which must not happen.
    const Case cases[] = {
        {(mFolder / "game/client").string(), (mFolder / "game/data").string()},
        {(mFolder / "nodata/client").string(), ""},
        {(mFolder / "linked/client").string(), ""},
        {(mFolder / "Programs/client").string(), ""},
        {"client", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Utf8(PortableDataFolder(Wide(c.module))), c.portable) << c.module;

    LauncherState state;
    state.mAppName = u"Game";
    const std::filesystem::path install = mFolder / "xdg/yalmo/Game/install.inf";
    // Started from a folder without a portable folder: the default folder, no install file.
    EXPECT_EQ(Utf8(EnterDataFolder(state, Wide(mFolder / "nodata/client"))), (mFolder / "xdg/yalmo/Game").string());
    // Entering a folder also creates it if needed and makes it the current one, so later relative
    // paths depend on this call.
    EXPECT_EQ(std::filesystem::current_path(), mFolder / "xdg/yalmo/Game");
    EXPECT_FALSE(std::filesystem::exists(install));
    // Beside the executable: adopted through the install file, in effect from the next start.
    EXPECT_EQ(Utf8(EnterDataFolder(state, Wide(mFolder / "game/client"))), (mFolder / "xdg/yalmo/Game").string());
    EXPECT_EQ(Utf8(ReadInstallFile(Wide(install))), (mFolder / "game/data").string());
    // There is no data folder beside this executable, so the answer can only come from the install
    // file written by the previous start.
    EXPECT_EQ(Utf8(EnterDataFolder(state, Wide(mFolder / "nodata/client"))), (mFolder / "game/data").string());
    // useCurrentPath: "data" in the current folder.
    std::filesystem::current_path(mFolder);
    state.mUseCurrentPath = 1;
    EXPECT_EQ(Utf8(EnterDataFolder(state, Wide(mFolder / "game/client"))), (mFolder / "data").string());
}

TEST_F(LocalFiles, LauncherConfigReadsOnlyTheFirstLine) {
    struct Case {
        const char* name;
        Bytes content;
        bool log;
        bool noUpgrade;
    };
    auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    // A word counts anywhere in the first line, in lower case only. In "second line" the text
    // begins with a line break, so the first line is empty and both words are missed. The escape
    // \xBF ends at the "n" because that is no hex digit; a word beginning with a to f would be
    // swallowed by it.
    const Case cases[] = {
        {"mclog", text("mclog\r\n"), true, false},
        {"both", text("x mclog,noautoupgrade"), true, true},
        {"second line", text("\nmclog\nnoautoupgrade"), false, false},
        {"upper case", text("MCLOG NoAutoUpgrade"), false, false},
        {"UTF-8 mark", text("\xEF\xBB\xBFnoautoupgrade\nmclog"), false, true},
        {"UTF-16LE mark",
         [] {
             // The mark FF FE announces the low byte first, the order Utf16Le writes. Read as
             // single bytes, the word would have a zero after each letter.
             Bytes b{0xFF, 0xFE};
             Bytes t = Utf16Le(u"mclog\r\nx");
             b.insert(b.end(), t.begin(), t.end());
             return b;
         }(),
         true, false},
        {"empty", {}, false, false},
    };
    for (const Case& c : cases) {
        WriteBytes(mFolder / "mc.cfg", c.content);
        const LauncherConfig config = ReadLauncherConfig();
        EXPECT_EQ(config.mLog, c.log) << c.name;
        EXPECT_EQ(config.mNoAutoUpgrade, c.noUpgrade) << c.name;
    }
    std::filesystem::remove(mFolder / "mc.cfg");
    EXPECT_FALSE(ReadLauncherConfig().mLog);
}

TEST_F(LocalFiles, BossKeyFileNeedsEightBytes) {
    struct Case {
        const char* name;
        Bytes content;
        int hotkey;
        int enabled;
    };
    // The file is two 32-bit integers, low byte first, the hotkey and then the enabled flag: 42 06
    // 00 00 gives 0x0642, and four FF bytes give -1. Reading keeps a flag of 2 as it is.
    const Case cases[] = {
        {"eight bytes", {0x42, 0x06, 0, 0, 1, 0, 0, 0}, 0x0642, 1},
        {"nine bytes: the first eight", {0x70, 0x02, 0, 0, 0, 0, 0, 0, 9}, 0x0270, 0},
        {"seven bytes: ignored", {0x42, 0x06, 0, 0, 1, 0, 0}, 7, 5},
        {"empty: ignored", {}, 7, 5},
        {"negative values kept", {0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0}, -1, 2},
    };
    for (const Case& c : cases) {
        LauncherState state;
        // Neither 7 nor 5 occurs as a value in the files, so finding both afterwards proves that a
        // short file changed nothing.
        state.mBossHotkey = 7;
        state.mBossEnabled = 5;
        WriteBytes(mFolder / "mcconfig.ini", c.content);
        ReadBossKeyFile(state);
        EXPECT_EQ(state.mBossHotkey, c.hotkey) << c.name;
        EXPECT_EQ(state.mBossEnabled, c.enabled) << c.name;
    }
    std::filesystem::remove(mFolder / "mcconfig.ini");
    LauncherState missing;
    EXPECT_FALSE(ReadBossKeyFile(missing));
    EXPECT_EQ(missing.mBossHotkey, 0);
    EXPECT_EQ(missing.mBossEnabled, 0);
}

TEST_F(LocalFiles, BossKeyFileIsReplacedWithEightBytes) {
    // A longer, read-only old file is replaced entirely.
    WriteBytes(mFolder / "mcconfig.ini", Bytes(20, 0xAA));
    ::chmod((mFolder / "mcconfig.ini").c_str(), 0444);
    LauncherState state;
    state.mBossHotkey = 0x0642;
    state.mBossEnabled = 5; // stored as 1
    // Mode 0444 keeps an ordinary user from opening the old file for writing, so success needs the
    // file itself to be replaced, which is a matter of the folder's permissions.
    ASSERT_TRUE(WriteBossKeyFile(state));
    EXPECT_EQ(ReadBytes(mFolder / "mcconfig.ini"), (Bytes{0x42, 0x06, 0, 0, 1, 0, 0, 0}));

    // A fresh state starts at zero, so both values must come from the file.
    LauncherState reread;
    ASSERT_TRUE(ReadBossKeyFile(reread));
    EXPECT_EQ(reread.mBossHotkey, 0x0642);
    EXPECT_EQ(reread.mBossEnabled, 1);
}

TEST_F(LocalFiles, EnvironmentMarksTheLauncherAndResetsTheLoaderMarker) {
    Testing::ScopedEnv client("[MICRO-CLIENT]", nullptr);
    // A value inherited from a parent process must be overwritten, not kept.
    Testing::ScopedEnv inherited("[YALMO-3D]", "1234abcd");
    SetLauncherEnvironment();
    EXPECT_STREQ(std::getenv("[MICRO-CLIENT]"), "00000001");
    EXPECT_STREQ(std::getenv("[YALMO-3D]"), "00000000");

    struct Case {
        const char* value;
        bool console;
    };
    // Only the exact text YES counts: case matters, and a trailing space is not trimmed.
    const Case cases[] = {{"YES", true}, {"yes", false}, {"YES ", false}, {"", false}, {nullptr, false}};
    for (const Case& c : cases) {
        Testing::ScopedEnv debug("[YALMO-DEBUG]", c.value);
        EXPECT_EQ(IsConsoleLogRequested(), c.console) << (c.value != nullptr ? c.value : "unset");
    }
}

} // namespace
} // namespace Yalmo
