// yalmo bundle as a publisher uses it: packages of the demo launcher and of one re-branded with
// yalmo res put, checked with Debian's own tools (lintian, desktop-file-validate, appstreamcli),
// the portable tarball's install and uninstall scripts, and the mistakes the tool refuses.

#include "Support/TestFolder.h"
#include "Support/ToolRunner.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace YalmoTest;
namespace fs = std::filesystem;

namespace {

const std::string kTool = YALMO_TOOL;
const std::string kLauncher = YALMOCLIENT;
// The Maintainer field is compared with this text. Its domain has to contain a dot and not be
// localhost, or the tool refuses it.
const std::string kMaintainer = "Yalmo Publisher <packages@yalmo.example.com>";

// Runs yalmo bundle KIND LAUNCHER --out OUT with a maintainer and more options; the file it made,
// or "" (with the tool's errors reported) when it failed.
std::string Bundle(const std::string& kind, const std::string& launcher, const std::string& out,
                   std::vector<std::string> more = {}) {
    // The caller's options come after the common ones, so a test passes only what differs, such as
    // a version.
    std::vector<std::string> arguments = {"bundle", kind, launcher, "--out", out, "--maintainer", kMaintainer};
    arguments.insert(arguments.end(), more.begin(), more.end());
    ProgramRun run = RunProgram(kTool, arguments);
    EXPECT_EQ(run.mStatus, 0) << run.mErr;
    // The tool prints the path of the file it made on its first output line. The check above does
    // not stop the test, so callers assert that the result is not empty before they use it.
    return run.mStatus == 0 ? run.mOut.substr(0, run.mOut.find('\n')) : std::string();
}

// Keeps the lines that begin with the prefix, each with its line break; rfind from position 0 can
// match only at the start. No match gives an empty text, which the lintian check compares with.
std::string Lines(const std::string& text, const std::string& prefix) {
    std::stringstream in(text);
    std::string kept;
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) kept += line + "\n";
    return kept;
}

// The width and height of a PNG file (from its header), or 0 x 0.
std::pair<int, int> PngSize(const std::string& bytes) {
    // A PNG starts with an eight-byte signature that has the letters PNG at offsets 1 to 3. The
    // width is at offset 16 and the height at 20, so 24 bytes are the least that can be read.
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
    // The numbers are stored high byte first: 00 00 01 00 is 256. Going through unsigned char
    // keeps a byte of 0x80 or more from turning negative and spoiling the others.
    auto word = [&](size_t at) {
        return static_cast<int>(
            static_cast<unsigned char>(bytes[at]) << 24 | static_cast<unsigned char>(bytes[at + 1]) << 16 |
            static_cast<unsigned char>(bytes[at + 2]) << 8 | static_cast<unsigned char>(bytes[at + 3]));
    };
    return {word(16), word(20)};
}

// dpkg-deb ends the value with a line break, which is cut off here. A field the package lacks
// gives an empty text.
std::string Field(const std::string& deb, const char* name) {
    ProgramRun run = RunProgram("/usr/bin/dpkg-deb", {"-f", deb, name});
    return run.mOut.empty() ? "" : run.mOut.substr(0, run.mOut.size() - 1);
}

// A copy of the demo launcher with another script and icon, made the way a publisher does it.
void Rebrand(const TestFolder& dir, const std::string& launcher, const std::string& portal) {
    // The script and the icon are put into the launcher file itself, so the work is done on a copy
    // and the built launcher stays as it was for the other tests.
    fs::copy_file(kLauncher, launcher);
    ASSERT_EQ(RunProgram(kTool, {"res", "get", launcher, "launcher.lua", dir.Path("script.lua")}).mStatus, 0);
    std::string script = dir.Get("script.lua");
    // Replaces every occurrence. The search goes on behind the inserted text, so a replacement
    // that contains the searched text is not replaced again.
    auto replace = [&](const std::string& from, const std::string& to) {
        for (size_t at = script.find(from); at != std::string::npos; at = script.find(from, at + to.size()))
            script.replace(at, from.size(), to);
    };
    // The searched text includes its quotes, so only a complete string in the script matches. The
    // new title carries a backslash before each inner quote, which Lua needs to read them as part
    // of the string.
    replace("\"雅墨世界\"", "\"Sky <Castle> & \\\"Co\\\" 天空\"");
    replace("\"yalmoworld\"", "\"SkyCastle\"");
    // Only the front of each address is exchanged and the path after it stays. That is why the
    // homepage ends in index.html although the caller gives none.
    replace("http://127.0.0.1:8537", portal);
    dir.Put("script.lua", script);
    ASSERT_EQ(RunProgram(kTool, {"res", "put", launcher, "launcher.lua", dir.Path("script.lua")}).mStatus, 0);
    // A wide picture as the icon: it is fitted into squares, not stretched.
    ASSERT_EQ(RunProgram(kTool, {"res", "get", launcher, "bg.png", dir.Path("icon.png")}).mStatus, 0);
    ASSERT_EQ(RunProgram(kTool, {"res", "put", launcher, "ICON101.png", dir.Path("icon.png")}).mStatus, 0);
}

// The package's desktop entry and metadata pass Debian's checks, and lintian finds no error and
// no warning in it.
void ExpectDebianChecksPass(const TestFolder& dir, const std::string& deb, const std::string& id) {
    // The folder name is built from the id, and callers read the unpacked files under the same
    // name afterwards, so this function has to run before they do.
    const std::string root = dir.Path("root-" + id);
    ASSERT_EQ(RunProgram("/usr/bin/dpkg-deb", {"-x", deb, root}).mStatus, 0);
    ProgramRun desktop =
        RunProgram("/usr/bin/desktop-file-validate", {root + "/usr/share/applications/" + id + ".desktop"});
    EXPECT_EQ(desktop.mStatus, 0) << desktop.mOut << desktop.mErr;
    // Without network access the result does not depend on whether the example addresses can be
    // reached.
    ProgramRun appstream = RunProgram("/usr/bin/appstreamcli",
                                      {"validate", "--no-net", root + "/usr/share/metainfo/" + id + ".metainfo.xml"});
    EXPECT_EQ(appstream.mStatus, 0) << appstream.mOut << appstream.mErr;
    // Kept: a first package with a Debian revision is asked to close its "intent to package" bug
    // in Debian's tracker, which a publisher's own package has none of.
    ProgramRun lintian = RunProgram(
        "/usr/bin/lintian", {"--tag-display-limit", "0", "--suppress-tags", "initial-upload-closes-no-bugs", deb});
    // The verdict comes from the lines marked E: and W:, so lintian's lesser remarks do not fail
    // the test. The full output is shown when it does.
    EXPECT_EQ(Lines(lintian.mOut, "E:") + Lines(lintian.mOut, "W:"), "") << lintian.mOut << lintian.mErr;
}

// The command a desktop starts for an entry, read as GLib reads it: the key file's string value,
// "%%" for "%", then the quoting.
std::vector<std::string> ExecArguments(const std::string& entry) {
    std::vector<std::string> arguments;
    GKeyFile* file = g_key_file_new();
    // Reading the value through the key file undoes the first layer of escaping, in which a
    // backslash is written twice.
    gchar* exec = g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)
                      ? g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr)
                      : nullptr;
    std::string line = exec != nullptr ? exec : "";
    // One sign of each pair is removed and the search goes on behind the one that stays, so four
    // signs become two and not one.
    for (size_t at = line.find("%%"); at != std::string::npos; at = line.find("%%", at + 1)) line.erase(at, 1);
    gchar** argv = nullptr;
    // If the line cannot be parsed, argv stays null and the result is an empty list, which fails
    // the caller's comparison. The arguments are copied into the list before GLib's array is
    // freed.
    if (g_shell_parse_argv(line.c_str(), nullptr, &argv, nullptr))
        for (gchar** argument = argv; *argument != nullptr; ++argument) arguments.push_back(*argument);
    g_strfreev(argv);
    g_free(exec);
    g_key_file_free(file);
    return arguments;
}

// The listing has one line per entry with mode, owner and path; a symbolic link is shown as its
// path, an arrow and its target, and the tests search for that form.
std::string Listing(const std::string& deb) {
    return RunProgram("/usr/bin/dpkg-deb", {"-c", deb}).mOut;
}

} // namespace

TEST(Bundle, DebOfTheDemoLauncherIsAProperPackage) {
    TestFolder dir;
    const std::string made = Bundle("deb", kLauncher, dir.Path("dist"));
    ASSERT_FALSE(made.empty());
    ProgramRun arch = RunProgram("/usr/bin/dpkg", {"--print-architecture"});
    // The file is named package, version and architecture, joined by underscores. dpkg's answer
    // ends with a line break, which must not get into the name.
    EXPECT_EQ(made, dir.Path("dist/yalmoworld_1.0.0_" + arch.mOut.substr(0, arch.mOut.size() - 1) + ".deb"));
    EXPECT_EQ(Field(made, "Package"), "yalmoworld");
    // No version was passed to the tool, so it has to come from the launcher.
    EXPECT_EQ(Field(made, "Version"), "1.0.0") << "the version the launcher reports";
    EXPECT_EQ(Field(made, "Maintainer"), kMaintainer);
    const std::string depends = Field(made, "Depends");
    // The names are searched inside the field because version limits may surround them. The font
    // entry is a pair of alternatives: either package satisfies it.
    for (const char* library :
         {"libgtk-3-0", "libwebkit2gtk-4.1-0", "libluajit", "libc6", "fonts-wqy-zenhei | fonts-noto-cjk"})
        EXPECT_NE(depends.find(library), std::string::npos) << library << " in " << depends;

    const std::string listing = Listing(made);
    // The link in usr/bin is relative, so it also holds when the package is unpacked below another
    // root. The id begins with local.yalmo because the demo's portal is a loopback address. The
    // version has no Debian revision, hence changelog.gz.
    for (const char* path :
         {"./usr/lib/yalmoworld/yalmoclient", "./usr/bin/yalmoworld -> ../lib/yalmoworld/yalmoclient",
          "./usr/share/applications/local.yalmo.yalmoworld.desktop",
          "./usr/share/metainfo/local.yalmo.yalmoworld.metainfo.xml",
          "./usr/share/icons/hicolor/16x16/apps/local.yalmo.yalmoworld.png",
          "./usr/share/icons/hicolor/128x128/apps/local.yalmo.yalmoworld.png", "./usr/share/doc/yalmoworld/copyright",
          "./usr/share/doc/yalmoworld/changelog.gz", "./usr/share/man/man6/yalmoworld.6.gz",
          "./usr/share/locale/zh_CN/LC_MESSAGES/yalmoworld.mo", "./usr/share/locale/en/LC_MESSAGES/yalmoworld.mo"})
        EXPECT_NE(listing.find(path), std::string::npos) << path << " in\n" << listing;
    EXPECT_EQ(listing.find("256x256"), std::string::npos) << "a 128-pixel icon is not blown up";
    // Owned by root whoever built it.
    std::stringstream lines(listing);
    for (std::string line; std::getline(lines, line);) EXPECT_NE(line.find(" root/root "), std::string::npos) << line;

    // This also unpacks the package; the checks below read from that folder.
    ExpectDebianChecksPass(dir, made, "local.yalmo.yalmoworld");
    const std::string root = dir.Path("root-local.yalmo.yalmoworld");
    const std::string entry =
        dir.Get("root-local.yalmo.yalmoworld/usr/share/applications/local.yalmo.yalmoworld.desktop");
    EXPECT_NE(entry.find("\nName=雅墨世界\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nExec=yalmoworld\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nStartupWMClass=Yalmoworld\n"), std::string::npos) << entry;
    // The installed program is smaller but carries the same resources.
    EXPECT_LT(fs::file_size(root + "/usr/lib/yalmoworld/yalmoclient"), fs::file_size(kLauncher));
    // Making the program smaller must not cost it the resources it carries, so the tool has to
    // list the same for both files.
    EXPECT_EQ(RunProgram(kTool, {"res", "list", root + "/usr/lib/yalmoworld/yalmoclient"}).mOut,
              RunProgram(kTool, {"res", "list", kLauncher}).mOut);
}

TEST(Bundle, RebrandedLauncherGivesItsOwnPackage) {
    TestFolder dir;
    const std::string launcher = dir.Path("skyclient");
    Rebrand(dir, launcher, "https://portal.sky-castle.example.com");
    // The part after the hyphen is a Debian revision, so the changelog below is named
    // changelog.Debian.gz.
    const std::string deb = Bundle("deb", launcher, dir.Path("dist"), {"--version", "2.1-1"});
    ASSERT_FALSE(deb.empty());
    // Debian package names are lower case. The command, its folder and the window class keep the
    // capitals of SkyCastle.
    EXPECT_EQ(Field(deb, "Package"), "skycastle");
    EXPECT_EQ(Field(deb, "Version"), "2.1-1");
    EXPECT_EQ(Field(deb, "Homepage"), "https://portal.sky-castle.example.com/index.html");
    // The labels portal, sky-castle, example, com are reversed and the hyphen becomes an
    // underscore; the lower-case application name comes last.
    const std::string id = "com.example.sky_castle.portal.skycastle";
    const std::string listing = Listing(deb);
    // The installed program keeps the launcher's file name, skyclient; only the folder and the
    // command come from the application name.
    EXPECT_NE(listing.find("./usr/bin/SkyCastle -> ../lib/SkyCastle/skyclient"), std::string::npos) << listing;
    EXPECT_NE(listing.find("./usr/share/doc/skycastle/changelog.Debian.gz"), std::string::npos) << listing;
    ExpectDebianChecksPass(dir, deb, id);
    const std::string root = "root-" + id;
    const std::string entry = dir.Get(root + "/usr/share/applications/" + id + ".desktop");
    EXPECT_NE(entry.find("\nName=Sky <Castle> & \"Co\" 天空\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nStartupWMClass=SkyCastle\n"), std::string::npos) << entry;
    // The wide picture became square icons up to the theme's largest size.
    for (int size : {16, 48, 256}) {
        const std::string square = std::to_string(size) + "x" + std::to_string(size);
        // A missing or damaged file reads as 0 x 0 and fails the comparison. Size 256 exists here,
        // unlike for the demo's icon, because the source picture is large enough.
        EXPECT_EQ(PngSize(dir.Get(root + "/usr/share/icons/hicolor/" + square + "/apps/" + id + ".png")),
                  std::make_pair(size, size))
            << square;
    }
}

TEST(Bundle, TarballInstallsForOnePlayerAndUninstallsCleanly) {
    TestFolder dir;
    // With SOURCE_DATE_EPOCH a tarball made again is the same, byte for byte.
    ::setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
    const std::string tarball = Bundle("tar", kLauncher, dir.Path("dist"));
    ASSERT_FALSE(tarball.empty());
    // A second later, so that a time stamp of the moment would show.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const std::string again = Bundle("tar", kLauncher, dir.Path("again"));
    ::unsetenv("SOURCE_DATE_EPOCH");
    // Get takes a path relative to the test folder, while the tool printed a full one, so the
    // folder and the slash after it are cut off.
    EXPECT_EQ(dir.Get(again.substr(dir.Path().size() + 1)), dir.Get(tarball.substr(dir.Path().size() + 1)));
    ASSERT_EQ(RunProgram("/usr/bin/tar", {"-xzf", tarball, "-C", dir.Path()}).mStatus, 0);
    // A home whose path the desktop entry has to quote.
    const std::string home = dir.Path("home of \"O'Neil\" $HOME\\x %u");
    // The player's settings exist before the install, so the test can show that uninstalling
    // leaves them alone.
    fs::create_directories(home + "/.local/share/yalmo/yalmoworld");
    std::ofstream(home + "/.local/share/yalmo/yalmoworld/mc.cfg") << "mclog\n";
    // The environment belongs to the whole process and the scripts inherit it from here. The old
    // value is copied first, since setenv may overwrite the text getenv points to, and is put back
    // at the end for later tests.
    const std::string old = std::getenv("HOME");
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    ProgramRun install = RunProgram("/bin/sh", {dir.Path("yalmoworld-1.0.0/install.sh")});
    EXPECT_EQ(install.mStatus, 0) << install.mErr;
    const std::string entryPath = home + "/.local/share/applications/local.yalmo.yalmoworld.desktop";
    ProgramRun validate = RunProgram("/usr/bin/desktop-file-validate", {entryPath});
    EXPECT_EQ(validate.mStatus, 0) << validate.mOut;
    // The path contains spaces, quotes, a dollar sign, a backslash and a percent sign. After all
    // layers of quoting it must come back as one argument, equal to the path of the command.
    EXPECT_EQ(ExecArguments(entryPath), std::vector<std::string>{home + "/.local/bin/yalmoworld"});
    EXPECT_EQ(fs::read_symlink(home + "/.local/bin/yalmoworld"), home + "/.local/lib/yalmoworld/yalmoclient");
    EXPECT_TRUE(fs::exists(home + "/.local/share/icons/hicolor/64x64/apps/local.yalmo.yalmoworld.png"));
    // Starting the program through its link shows that the installed copy runs, not only that its
    // files are there.
    ProgramRun version = RunProgram(home + "/.local/bin/yalmoworld", {"--version"});
    EXPECT_EQ(version.mOut, "yalmoclient 1.0.0\n");

    ProgramRun uninstall = RunProgram("/bin/sh", {dir.Path("yalmoworld-1.0.0/uninstall.sh")});
    EXPECT_EQ(uninstall.mStatus, 0) << uninstall.mErr;
    // symlink_status looks at the link itself. A plain exists would follow it and report a link
    // whose target was removed as gone.
    for (const char* gone : {"/.local/bin/yalmoworld", "/.local/lib/yalmoworld",
                             "/.local/share/applications/local.yalmo.yalmoworld.desktop",
                             "/.local/share/icons/hicolor/64x64/apps/local.yalmo.yalmoworld.png"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(home + gone))) << gone;
    EXPECT_EQ(dir.Get("home of \"O'Neil\" $HOME\\x %u/.local/share/yalmo/yalmoworld/mc.cfg"), "mclog\n");

    // Another program under the command's name is never replaced.
    std::ofstream(home + "/.local/bin/yalmoworld") << "#!/bin/sh\necho mine\n";
    // The installer has to fail and leave the file's contents as they are; a non-zero status alone
    // would not show that.
    EXPECT_NE(RunProgram("/bin/sh", {dir.Path("yalmoworld-1.0.0/install.sh")}).mStatus, 0);
    EXPECT_EQ(dir.Get("home of \"O'Neil\" $HOME\\x %u/.local/bin/yalmoworld"), "#!/bin/sh\necho mine\n");
    ::setenv("HOME", old.c_str(), 1);
}

TEST(Bundle, MistakesAreRefusedAndLeaveNothing) {
    TestFolder dir;
    dir.Put("notes.txt", "not a program");
    // A real ELF program without launcher resources, so this refusal is kept apart from the one
    // for a file that is no program.
    fs::copy_file("/bin/true", dir.Path("plain"));
    fs::copy_file(kLauncher, dir.Path("noicon"));
    ASSERT_EQ(RunProgram(kTool, {"res", "rm", dir.Path("noicon"), "ICON101.png"}).mStatus, 0);
    // An unchanged copy of the launcher: nothing but its file name can be the reason for the
    // refusal.
    fs::copy_file(kLauncher, dir.Path("game-123"));
    // Status 2 stands for a mistake in the command line, status 1 for a well-formed command whose
    // launcher or values are refused. The rows with a bad launcher give no maintainer and still
    // expect the message about the launcher, so that check has to come first.
    struct Case {
        std::vector<std::string> mArguments;
        int mStatus;
        const char* mMessage;
    } cases[] = {
        {{"zip", kLauncher, "--out", dir.Path("out")}, 2, "usage"},
        {{"deb", kLauncher}, 2, "usage"},
        {{"deb", kLauncher, "--out"}, 2, "needs a value"},
        {{"deb", dir.Path("notes.txt"), "--out", dir.Path("out")}, 1, "not an ELF file"},
        {{"deb", dir.Path("missing"), "--out", dir.Path("out")}, 1, "No such file"},
        {{"deb", "/dev/null", "--out", dir.Path("out")}, 1, "not a regular file"},
        {{"deb", dir.Path("plain"), "--out", dir.Path("out")}, 1, "carries no resources"},
        {{"deb", dir.Path("noicon"), "--out", dir.Path("out")}, 1, "carries no icon"},
        {{"deb", dir.Path("game-123"), "--out", dir.Path("out"), "--maintainer", kMaintainer}, 1, "file name"},
        {{"deb", kLauncher, "--out", dir.Path("out"), "--maintainer", kMaintainer, "--version", "one"},
         1,
         "not a Debian version"},
        {{"deb", kLauncher, "--out", dir.Path("out"), "--maintainer", "Me <me@localhost>"}, 1, "maintainer"},
        {{"deb", kLauncher, "--out", dir.Path("out")}, 1, "no maintainer"},
        {{"deb", kLauncher, "--out", dir.Path("out"), "--maintainer", kMaintainer, "--name", "../evil"}, 1, "--name"},
        {{"tar", kLauncher, "--out", dir.Path("out"), "--maintainer", kMaintainer, "--title", "two\nlines"},
         1,
         "title"},
        {{"deb", kLauncher, "--out", dir.Path("out"), "--maintainer", kMaintainer, "--id", "my-game"},
         1,
         "component id"},
    };
    ::unsetenv("DEBEMAIL");
    ::unsetenv("EMAIL");
    // DEBEMAIL and EMAIL are cleared beforehand because a maintainer address in the environment
    // could stand in for the missing option and spoil the row that expects "no maintainer".
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"bundle"};
        arguments.insert(arguments.end(), c.mArguments.begin(), c.mArguments.end());
        ProgramRun run = RunProgram(kTool, arguments);
        // Element 1 is the launcher's path and names the row in a failure; each row has at least
        // two elements, so the access is valid.
        EXPECT_EQ(run.mStatus, c.mStatus) << c.mArguments[1] << " " << run.mErr;
        EXPECT_NE(run.mErr.find(c.mMessage), std::string::npos) << run.mErr;
        // The rows share one output folder, so a folder left behind by one refusal fails that row
        // and those after it. Even creating it empty counts as a failure.
        EXPECT_FALSE(fs::exists(dir.Path("out"))) << run.mErr;
    }
}
