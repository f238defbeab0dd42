/*
 * Checks program starts, environment access, the key store and desktop entries by their visible
 * effects. Child shells write files or output that the tests compare, while key store and
 * autostart files are looked up below a TestFolder that ConfigHome makes the configuration root.
 * Environment variables, open descriptors and the main-thread mark belong to the whole process, so
 * tests that change variables or open descriptors undo this before they end.
 */
#include "Common/StringEncoding.h"
#include "Platform/DesktopEntry.h"
#include "Platform/Environment.h"
#include "Platform/KeyStore.h"
#include "Platform/Process.h"
#include "Support/TestFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Yalmo;
using YalmoTest::TestFolder;

namespace {

std::string Get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives the exit status, or -1 if waiting fails or a signal ended the child. Waiting also reaps
// the child, so a pid can be passed only once.
int WaitExit(int pid) {
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Points XDG_CONFIG_HOME at a test folder for one test.
class ConfigHome {
public:
    explicit ConfigHome(const std::string& path) { ::setenv("XDG_CONFIG_HOME", path.c_str(), 1); }
    // Clears the variable instead of restoring an earlier value, so later code in this process
    // finds it unset.
    ~ConfigHome() { ::unsetenv("XDG_CONFIG_HOME"); }
};

} // namespace

TEST(Process, SpawnRunsArgvInFolderWithoutInheritedDescriptors) {
    TestFolder dir;
    std::filesystem::create_directories(dir.Path("work dir"));
    // A descriptor without close-on-exec that a careless spawn would hand on.
    int leaked = ::open("/dev/null", O_RDONLY);
    // dup2 leaves close-on-exec off on the new descriptor, and the fixed number 57 is what the
    // check of fds.txt looks for.
    ASSERT_GE(::dup2(leaked, 57), 0);
    Array<String> argv;
    argv.Append(String(u"/bin/sh"));
    argv.Append(String(u"-c"));
    // The relative output names land in the working folder, so finding them there tests the folder
    // too. $$ makes ls list the descriptors of the shell rather than its own, and the printf ends
    // every argument with a bar to expose its boundaries.
    argv.Append(String(u"pwd > out.txt; ls /proc/$$/fd > fds.txt; printf '%s|' \"$@\" > args.txt"));
    // sh -c takes the first word after the script as $0, so "$@" starts with the next one, "a b".
    argv.Append(String(u"sh"));
    argv.Append(String(u"a b"));
    // If a shell parsed this word, it would run touch and create pwned. It has to come back as
    // plain text.
    argv.Append(String(u"$(touch pwned);'\"`"));
    _int pid = SpawnProcess(argv, dir.Engine("work dir"));
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitExit(pid), 0);
    ::close(57);
    ::close(leaked);
    EXPECT_EQ(Get(dir.Path("work dir/out.txt")), dir.Path("work dir") + "\n");
    std::string fds = Get(dir.Path("work dir/fds.txt"));
    EXPECT_EQ(fds.find("57\n"), std::string::npos) << fds;
    EXPECT_EQ(Get(dir.Path("work dir/args.txt")), "a b|$(touch pwned);'\"`|");
    EXPECT_FALSE(std::filesystem::exists(dir.Path("work dir/pwned")));

    Array<String> missing;
    missing.Append(String(u"/nonexistent/program"));
    // A program that cannot be started is reported by the call itself, not by a child that exits
    // with an error.
    EXPECT_EQ(SpawnProcess(missing, nullptr), -1);
    // The same argv worked above, so the missing folder is the only cause of failure here.
    EXPECT_EQ(SpawnProcess(argv, dir.Engine("no such folder")), -1);
    EXPECT_FALSE(StartProcess(u"", nullptr));
    EXPECT_FALSE(OpenCommandLine(u""));
}

TEST(Process, LongCommandLinesAreNotCut) {
    TestFolder dir;
    std::string longArgument(5000, 'x');
    Array<String> argv;
    argv.Append(String(u"/bin/sh"));
    argv.Append(String(u"-c"));
    // The path goes into the script without quotes, so it must not contain blanks or other
    // characters special to the shell. It also reaches the file without a working folder, as
    // SpawnProcess gets null.
    argv.Append(StringEncoding::FromUtf8("printf %s \"$0\" > " + dir.Path("long.txt")));
    // As the first word after the script this is $0, which the script prints without a newline, so
    // the file must match it byte for byte.
    argv.Append(StringEncoding::FromUtf8(longArgument));
    _int pid = SpawnProcess(argv, nullptr);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitExit(pid), 0);
    EXPECT_EQ(Get(dir.Path("long.txt")), longArgument);
}

TEST(Process, RunKeepsOutputAndExitStatus) {
    struct Case {
        const char* mScript;
        size_t mMaxOutput;
        // Status -1 covers both a program ended by a signal and one that writes more than
        // mMaxOutput, even if it would finish by itself, as with 5000 bytes against a cap of 1000.
        // The last row stays below its cap of 1048576 bytes.
        int mStatus;
        std::string mOutput;
    } cases[] = {
        {"printf 'a\\0b'; exit 3", 100, 3, std::string("a\0b", 3)},
        // Output beyond the cap ends the program: a runaway writer cannot fill the memory.
        {"yes", 1000, -1, ""},
        {"head -c 5000 /dev/zero", 1000, -1, ""},
        {"kill -9 $$", 100, -1, ""},
        // More than a pipe holds before the reader drains it.
        {"head -c 300000 /dev/zero", 1 << 20, 0, std::string(300000, '\0')},
    };
    for (const Case& c : cases) {
        Array<String> argv;
        argv.Append(String(u"/bin/sh"));
        argv.Append(String(u"-c"));
        argv.Append(StringEncoding::FromUtf8(c.mScript));
        ByteBuffer output;
        EXPECT_EQ(RunProcess(argv, nullptr, &output, c.mMaxOutput), c.mStatus) << c.mScript;
        // After a failure the content of output is left open and only its size is bounded, so
        // there is nothing exact to compare.
        if (c.mStatus >= 0)
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(output.Data()), output.Size()), c.mOutput) << c.mScript;
        else
            EXPECT_LE(output.Size(), c.mMaxOutput) << c.mScript;
    }
    Array<String> missing;
    missing.Append(String(u"/nonexistent/program"));
    ByteBuffer output;
    EXPECT_EQ(RunProcess(missing, nullptr, &output), -1);
    Array<String> quiet;
    quiet.Append(String(u"/bin/sh"));
    quiet.Append(String(u"-c"));
    quiet.Append(String(u"echo out; echo error >&2"));
    // The capture redirects descriptor 2 of this process, which a child would normally inherit. An
    // empty capture therefore shows that the last argument of RunProcess, true, silences the
    // child's error output.
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunProcess(quiet, nullptr, &output, 100, true), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(output.Data()), output.Size()), "out\n");
}

TEST(Environment, IntegersAndStrings) {
    struct Case {
        const char* mText;
        // Text is read as hexadecimal up to the first character that does not fit: "10" gives 16
        // and "ff zz" gives 255. With no digits the value is 0, and "123456789", too large for 32
        // bits, gives the largest value.
        _dword mValue;
    } cases[] = {{"10", 16}, {"00000001", 1},           {"ff zz", 255},    {"zz", 0},
                 {"", 0},    {"123456789", 0xFFFFFFFF}, {"-1", 0xFFFFFFFF}};
    for (const Case& c : cases) {
        ::setenv("YALMO_TEST_INT", c.mText, 1);
        // 7 is not an expected value in the table, so a call that leaves value untouched is
        // noticed.
        _dword value = 7;
        EXPECT_TRUE(GetEnvInt(u"YALMO_TEST_INT", value));
        EXPECT_EQ(value, c.mValue) << c.mText;
    }
    ::unsetenv("YALMO_TEST_INT");
    _dword value = 7;
    // Unset differs from empty: the empty string above succeeded with 0, while an unset variable
    // fails.
    EXPECT_FALSE(GetEnvInt(u"YALMO_TEST_INT", value));
    // The value comes first and the name second. It is stored as eight hexadecimal digits, the
    // base GetEnvInt reads.
    ASSERT_TRUE(SetEnvInt(1, u"YALMO_TEST_INT"));
    EXPECT_STREQ(::getenv("YALMO_TEST_INT"), "00000001");
    String text;
    EXPECT_TRUE(GetEnvString(u"YALMO_TEST_INT", text));
    EXPECT_EQ(text, StringPtr(u"00000001"));
    ::unsetenv("YALMO_TEST_INT");
    EXPECT_FALSE(GetEnvString(u"YALMO_TEST_INT", text));

    EXPECT_FALSE(GetModulePath().IsEmpty());
    EXPECT_EQ(GetCurrentFolder(), StringEncoding::FromUtf8(std::filesystem::current_path().string()));
    SetMainThread();
    EXPECT_TRUE(IsMainThread());
    // Starts as true so that the thread has to change it. The join makes the write visible before
    // the check.
    bool other = true;
    std::thread([&] { other = IsMainThread(); }).join();
    EXPECT_FALSE(other);
    String mac = GetMacAddress();
    // Either empty (no Ethernet card) or six upper-case hexadecimal pairs.
    if (!mac.IsEmpty()) {
        // Six pairs of two digits and five separators make 17 characters.
        EXPECT_EQ(mac.Length(), 17) << StringEncoding::ToUtf8(mac);
    }
}

TEST(KeyStore, KeysValuesAndRefusedNames) {
    TestFolder dir;
    ConfigHome home(dir.Path());
    EXPECT_FALSE(KeyExists(u"Software\\Yalmo"));
    // No key exists yet, so setting a value also has to create the keys above it.
    ASSERT_TRUE(SetKeyString(u"SOFTWARE\\Yalmo\\Plugin", u"Path", u"/opt/p.so"));
    ASSERT_TRUE(CreateKey(u"Software\\Yalmo\\Plugin\\MimeTypes\\application/yalmo-plugin"));
    EXPECT_TRUE(KeyExists(u"software\\yalmo"));
    EXPECT_TRUE(KeyExists(u"Software\\Yalmo\\Plugin\\MimeTypes\\application/yalmo-plugin"));
    // Key names are stored in lower case, which is how lookups ignore case. The slash inside the
    // last name is written as %2F, or it would split the key into two folders.
    EXPECT_TRUE(std::filesystem::is_directory(
        dir.Path("yalmo/registry/software/yalmo/plugin/mimetypes/application%2Fyalmo-plugin")));
    String value;
    ASSERT_TRUE(GetKeyString(u"software\\YALMO\\plugin", u"path", value));
    EXPECT_EQ(value, StringPtr(u"/opt/p.so"));
    EXPECT_FALSE(GetKeyString(u"software\\YALMO\\plugin", u"Other", value));
    struct stat st;
    // A value is a file in its key's folder, and the leading = marks it apart from subkey folders.
    ASSERT_EQ(::stat(dir.Path("yalmo/registry/software/yalmo/plugin/=path").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Refused are the empty name, the parts . and .., and the empty parts that a doubled or
    // leading backslash creates.
    for (const char16_t* bad : {u"", u"..", u"Software\\..\\..", u"a\\\\b", u"a\\.", u"\\a"})
        EXPECT_FALSE(CreateKey(bad)) << StringEncoding::ToUtf8(bad);
    // Nothing escaped the store.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 1);
}

TEST(DesktopEntry, Quoting) {
    struct Case {
        std::vector<std::u16string> mArgv;
        // Two layers of escaping apply, apart from the one of C++. Quoting turns the single
        // backslash of back\slash into two, and the string rules double those to four. A percent
        // sign is doubled, and an empty argument needs its quotes to stay an argument.
        std::string mExec;
    } cases[] = {
        {{u"/opt/game/launcher"}, "/opt/game/launcher"},
        {{u"/opt/my game/launcher", u"-x"}, "\"/opt/my game/launcher\" -x"},
        {{u"/a", u"100%"}, "/a 100%%"},
        {{u"/a", u"$HOME`id`"}, "/a \"\\\\$HOME\\\\`id\\\\`\""},
        {{u"/a", u"say \"hi\""}, "/a \"say \\\\\"hi\\\\\"\""},
        {{u"/a", u"back\\slash"}, "/a \"back\\\\\\\\slash\""},
        {{u"/a", u"line\nbreak"}, "/a \"line\\nbreak\""},
        {{u"/a", u""}, "/a \"\""},
    };
    for (const Case& c : cases) {
        Array<String> argv;
        for (const std::u16string& a : c.mArgv) argv.Append(String(std::u16string_view(a)));
        EXPECT_EQ(DesktopEntryExec(argv), c.mExec);
    }
    // The leading blank becomes \s because blanks at the start of a value would otherwise be lost.
    EXPECT_EQ(DesktopEntryString(u" lead\\\n\ttab"), "\\slead\\\\\\n\\ttab");
}

TEST(DesktopEntry, ShortcutAndAutorunFiles) {
    TestFolder dir;
    ConfigHome home(dir.Path("config"));
    // The name comes from the file name without .desktop, so the dot in 1.2 must survive. The line
    // break in the comment has to be escaped, or its second half would become an Exec line of its
    // own.
    ASSERT_TRUE(CreateShortcut(u"/opt/Yalmo Game/launcher", u"/data", dir.Engine("desk/Yalmo 1.2.desktop"),
                               u"Play\nExec=/bin/evil", u"/start \"x y\"", u"/data/icon.png"));
    std::string text = Get(dir.Path("desk/Yalmo 1.2.desktop"));
    EXPECT_EQ(text, "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Yalmo 1.2\n"
                    "Comment=Play\\nExec=/bin/evil\nExec=\"/opt/Yalmo Game/launcher\" /start \"x y\"\n"
                    "Path=/data\nIcon=/data/icon.png\nTerminal=false\n");
    struct stat st;
    ASSERT_EQ(::stat(dir.Path("desk/Yalmo 1.2.desktop").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    // The autostart folder does not exist yet, and fields without a value, such as Comment and
    // Path, are left out of the file.
    ASSERT_TRUE(SetAutoRun(u"/opt/game/launcher", u"Yalmo"));
    EXPECT_EQ(Get(dir.Path("config/autostart/Yalmo.desktop")),
              "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Yalmo\nExec=/opt/game/launcher\nTerminal=false\n");
    // The name becomes a file name, so an empty name, a dot name or one with a slash is refused.
    for (const char16_t* bad : {u"", u".", u"..", u"../x", u"a/b"})
        EXPECT_FALSE(SetAutoRun(u"/opt/game/launcher", bad));

    std::filesystem::create_directories(dir.Path("config"));
    // The stream closes at the end of this statement, before the file is read. $HOME has to be
    // expanded and the comment line skipped to reach the expected folder.
    std::ofstream(dir.Path("config/user-dirs.dirs")) << "# comment\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n";
    EXPECT_EQ(GetDesktopFolder(), GetUserProfileFolder() + StringPtr(u"/Schreibtisch"));
}
