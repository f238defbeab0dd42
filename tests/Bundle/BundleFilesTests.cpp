// The names, versions and addresses a package is made from, and the quoting of every text that
// comes from a launcher's script or the publisher's options.

#include "BundleFiles.h"

#include <gtest/gtest.h>

using namespace YalmoTool;

namespace {

// The sample fills its fields with characters that mean something in the output formats: angle
// brackets, an ampersand and quotes in the title, a leading space and a backslash in the summary.
// No homepage is set, and the metainfo test depends on that.
BundleInfo Sample() {
    BundleInfo info;
    info.mAppName = "skycastle";
    info.mTitle = "Sky <Castle> & \"Co\"";
    // In C++ this is a space, Play, a backslash, the letter n and the rest: two characters where a
    // careless writer would produce a line break.
    info.mSummary = " Play\\n it";
    info.mId = "com.example.skycastle";
    info.mPackage = "skycastle";
    info.mVersion = "2.1-3";
    info.mMaintainer = "Pub <pub@example.com>";
    info.mArchitecture = "amd64";
    info.mProgram = "yalmoclient";
    info.mDate = "Fri, 18 Dec 2026 03:00:00 +0000";
    info.mDay = "2026-12-18";
    info.mYear = "2026";
    return info;
}

} // namespace

TEST(BundleFiles, NamesVersionsAndMaintainers) {
    // Each text is put to three separate rules, so a row can pass one and fail another. "1.0-" is
    // no version because nothing follows the hyphen, yet it passes both name rules. "Game" fails
    // as a package name for its capital and "g" for its length, while both are plain names.
    struct Case {
        const char* mText;
        bool mVersion, mPackage, mPlain;
    } cases[] = {
        {"1.0.0", true, true, true},    {"2:1.0-3", true, false, false}, {"1.0~rc1+b2", true, false, false},
        {"abc", false, true, true},     {"", false, false, false},       {"1.0-", false, true, true},
        {"a:1.0", false, false, false}, {"1.0 2", false, false, false},  {"Game", false, false, true},
        {"-game", false, false, false}, {"g", false, false, true},       {"my_game", false, false, true},
        {"../x", false, false, false},  {"a/b", false, false, false},    {"1.0-x_y", false, false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsDebianVersion(c.mText), c.mVersion) << c.mText;
        EXPECT_EQ(IsPackageName(c.mText), c.mPackage) << c.mText;
        EXPECT_EQ(IsPlainName(c.mText), c.mPlain) << c.mText;
    }
    // A valid entry needs a name, then one address in angle brackets whose domain has a dot and is
    // not a local one. A line break is refused because the text after it would become a field of
    // its own in the control file.
    struct Who {
        const char* mText;
        bool mValid;
    } maintainers[] = {
        {"Pub <pub@example.com>", true},  {"雅墨 出版 <a.b@mail.example.cn>", true},
        {"<pub@example.com>", false},     {"Pub pub@example.com", false},
        {"Pub <pub@localhost>", false},   {"Pub <root@localhost.localdomain>", false},
        {"Pub <pub@host>", false},        {"Pub <pub@example.com>\nX-Field: y", false},
        {"Pub <a@b@example.com>", false}, {"", false},
    };
    for (const Who& w : maintainers) EXPECT_EQ(IsMaintainer(w.mText), w.mValid) << w.mText;
}

TEST(BundleFiles, ComponentIdsAndHomepages) {
    // The id is the host's labels reversed, then the application name, in lower case with hyphens
    // turned into underscores. A leading www and the port are dropped, so the labels www, my-game,
    // cn with Sky-Castle give cn.my_game.sky_castle. The homepage keeps the address unchanged.
    struct Case {
        const char* mPortal;
        const char* mApp;
        const char* mId;
        const char* mHomepage;
    } cases[] = {
        {"https://portal.example.com/index.html", "skycastle", "com.example.portal.skycastle",
         "https://portal.example.com/index.html"},
        {"http://www.my-game.cn:8080/", "Sky-Castle", "cn.my_game.sky_castle", "http://www.my-game.cn:8080/"},
        {"http://127.0.0.1:8537/index.html", "yalmoworld", "local.yalmo.yalmoworld", ""},
        {"http://localhost/", "yalmoworld", "local.yalmo.yalmoworld", ""},
        {"http://[::1]:80/", "yalmoworld", "local.yalmo.yalmoworld", ""},
        {"ftp://example.com/", "game", "local.yalmo.game", ""},
        {"", "3d", "local.yalmo._3d", ""},
        {"https://intranet/", "game", "local.yalmo.game", ""},
    };
    // Loopback hosts, a host of one label, another scheme and an empty portal all fall back to the
    // local.yalmo prefix, and exactly those rows have no homepage. The name 3d gains an underscore
    // because a part of an id should not start with a digit.
    for (const Case& c : cases) {
        EXPECT_EQ(ComponentId(c.mPortal, c.mApp), c.mId) << c.mPortal;
        EXPECT_EQ(PublicAddress(c.mPortal), c.mHomepage) << c.mPortal;
    }
    // Only the first letter is raised. Desktops match this class against StartupWMClass to tie a
    // window to its entry.
    EXPECT_EQ(WindowClass("yalmoworld"), "Yalmoworld");
}

TEST(BundleFiles, TextsFromTheScriptCannotAddKeysOrElements) {
    const BundleInfo info = Sample();
    const std::string entry = DesktopEntryText(info, "skycastle", info.mId);
    // The line breaks at both ends of the searched text make it match a whole line, so a cut or
    // extended value fails too.
    EXPECT_NE(entry.find("\nName=Sky <Castle> & \"Co\"\n"), std::string::npos) << entry;
    // A leading space and a backslash keep their meaning; nothing starts a new line.
    EXPECT_NE(entry.find("\nComment=\\sPlay\\\\n it\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nStartupWMClass=Skycastle\n"), std::string::npos) << entry;

    const std::string metainfo = MetainfoText(info);
    EXPECT_NE(metainfo.find("<name>Sky &lt;Castle&gt; &amp; &quot;Co&quot;</name>"), std::string::npos) << metainfo;
    // Without a homepage the element has to be absent, not written empty.
    EXPECT_EQ(metainfo.find("<url"), std::string::npos) << "no homepage was given";

    const std::string control = ControlText(info, "libc6", 42);
    EXPECT_NE(control.find("\nVersion: 2.1-3\n"), std::string::npos);
    EXPECT_NE(control.find("\nDepends: libc6\n"), std::string::npos);
    EXPECT_NE(control.find("\nInstalled-Size: 42\n"), std::string::npos);
    // Every line of the long description is indented and short enough for the tools that show it.
    const std::string description = control.substr(control.find("Description: "));
    // The search starts after the first line break because the first line holds the short summary,
    // which follows the field name and is not indented.
    size_t start = description.find('\n') + 1;
    while (start < description.size()) {
        const size_t end = description.find('\n', start);
        // In a control file a line without a leading space would start a new field.
        EXPECT_EQ(description[start], ' ');
        EXPECT_LE(end - start, 80u);
        start = end + 1;
    }

    // A roff request cannot be smuggled in through a title that starts a line.
    BundleInfo dotted = info;
    dotted.mTitle = ".so /etc/passwd";
    const std::string manual = ManualPageText(dotted);
    // The title may appear elsewhere in the page; only a dot at the start of a line makes roff
    // read it as a request.
    EXPECT_EQ(manual.find("\n.so"), std::string::npos) << manual;

    // This script is built before the title changes, so it and the next one differ only in the
    // title.
    const std::string install = InstallScript(dotted, "16 32");
    dotted.mTitle = "it's $(reboot)";
    const std::string quoted = InstallScript(dotted, "16 32");
    // Inside single quotes the shell expands nothing, so $(reboot) stays text. The apostrophe
    // closes the quotes, is written escaped, and opens them again.
    EXPECT_NE(quoted.find("TITLE='it'\\''s $(reboot)'\n"), std::string::npos) << quoted;
    EXPECT_NE(install.find("SIZES=\"16 32\""), std::string::npos);
}
