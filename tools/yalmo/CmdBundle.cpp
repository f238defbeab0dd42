// yalmo bundle: turns a built, branded launcher into what a player installs: a Debian package
// (dpkg-deb) or a portable tarball with per-user install scripts. Everything comes from the
// launcher itself (its script's title and application name, its icon resource, its version) or
// from the publisher's options; no compiler and no source tree are needed. Programs are started
// from argument vectors, never through a shell.

#include "BundleFiles.h"
#include "Command.h"
#include "ToolFile.h"

#include "Common/StringEncoding.h"
#include "Platform/DesktopEntry.h"
#include "Platform/ElfSection.h"
#include "Platform/Environment.h"
#include "Platform/Process.h"
#include "Platform/ResourceArchive.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <vector>

using namespace Yalmo;
using namespace YalmoTool;

namespace {

constexpr const char* kName = "bundle";
constexpr const char* kUsage = "usage: yalmo bundle deb|tar LAUNCHER --out DIR [--version V] [--maintainer \"NAME "
                               "<ADDRESS>\"] [--name APP] [--title TEXT] [--summary TEXT] [--id ID] [--package NAME]";
// The icon sizes of the hicolor theme that menus, docks and software centres ask for.
constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};
// The launcher's Chinese texts need a CJK font; the package brings one along.
constexpr const char* kFontPackage = "fonts-wqy-zenhei | fonts-noto-cjk";

namespace fs = std::filesystem;

// The two plain arguments fill mKind and then mLauncher; --out goes to mOut and the other valued
// options to mValues. An option that was not given has no entry, and Describe reads that the same
// as an empty value.
struct Options {
    std::string mKind;
    std::string mLauncher;
    std::string mOut;
    std::map<std::string, std::string> mValues; // "--version" -> value
};

// A folder that is removed with everything in it when the command ends.
class WorkFolder {
public:
    // mkdtemp writes the chosen name over the X characters, so it needs the string's own writable
    // buffer. On failure mPath stays empty, which Run checks before it uses the folder. A TMPDIR
    // that is set but empty counts as unset.
    WorkFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/yalmo-bundle-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) mPath = pattern;
    }
    ~WorkFolder() {
        // The overload with an error code keeps remove_all from throwing out of a destructor; a
        // folder that cannot be removed is left behind without a message.
        std::error_code ignored;
        if (!mPath.empty()) fs::remove_all(mPath, ignored);
    }
    const std::string& Path() const { return mPath; }

private:
    std::string mPath;
};

// Each string becomes exactly one argument, so spaces and quotes in a path or title need no
// escaping.
Array<String> Argv(std::initializer_list<std::string> arguments) {
    Array<String> argv;
    for (const std::string& argument : arguments) argv.Append(StringEncoding::FromUtf8(argument));
    return argv;
}

// Copies by length, not up to a zero byte, so binary data such as a catalogue would survive as
// well as text.
std::string Text(const ByteBuffer& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Size());
}

// Returns false so that callers can write "return Fail(...)" or "step || Fail(...)". The message
// is printed here, at the point of failure, and Run then only turns the false into exit status 1.
bool Fail(const std::string& message) {
    PrintError(kName, message);
    return false;
}

// Writes a file of the package tree with the given mode (creating its folders as 0755).
bool PutFile(const std::string& path, const std::string& data, mode_t mode) {
    // The result is not looked at here: if the folder could not be made, the fopen below fails and
    // reports it.
    std::error_code error;
    fs::create_directories(fs::path(path).parent_path(), error);
    // The "x" makes fopen fail when the file exists, so two parts of the package that land on the
    // same path end the command instead of one silently replacing the other.
    FILE* file = std::fopen(path.c_str(), "wbx");
    if (file == nullptr) return Fail("cannot write " + path + ": " + std::strerror(errno));
    const bool written = std::fwrite(data.data(), 1, data.size(), file) == data.size();
    // fclose comes first in the condition so the file is closed even after a short write. Buffered
    // data may reach the disk only at this point, so a full disk can show up here and not in
    // fwrite.
    if (std::fclose(file) != 0 || !written) return Fail("cannot write " + path);
    // chmod sets the exact mode; the mode fopen gives a new file depends on the caller's umask.
    return ::chmod(path.c_str(), mode) == 0 || Fail("cannot set the mode of " + path);
}

// Runs a helper program; its standard output goes to output when given. A helper that is missing
// names the Debian package that brings it.
bool RunHelper(const Array<String>& argv, const char* package, ByteBuffer* output = nullptr,
               const std::string& folder = "") {
    const int status = RunProcess(argv, StringEncoding::FromUtf8(folder), output);
    if (status == 0) return true;
    const std::string program = StringEncoding::ToUtf8(argv[0]);
    // The install hint is given only for a bare program name that has no executable in /usr/bin. A
    // helper that is there but failed for another reason gets the plain message below.
    if (status == -1 && program.find('/') == std::string::npos && ::access(("/usr/bin/" + program).c_str(), X_OK) != 0)
        return Fail("cannot run " + program + " (install the Debian package " + package + ")");
    // A negative status is no exit status, so the message leaves the number out.
    return Fail(program + " failed" + (status >= 0 ? " with status " + std::to_string(status) : std::string()));
}

// ---- what the launcher carries ---------------------------------------------------------------

struct Launcher {
    // Resource and Catalogues hand out pointers into mResources, so a Launcher has to outlive
    // whatever was looked up in it. Run keeps it alive until the package is made.
    ByteBuffer mImage;
    ResourceArchive mResources;
    std::string mArchitecture;
};

// The Debian architecture of an ELF program, from its header.
std::string Architecture(const ByteBuffer& image) {
    // The header fields read below end at byte 19, so 20 bytes are enough. An empty result stands
    // for "no Debian name" and makes LoadLauncher fail.
    if (image.Size() < 20) return "";
    const _byte* header = image.Data();
    // Byte 4 of an ELF header is the class (2 for 64 bits) and byte 5 the byte order (1 for little
    // endian). Both must fit the machine number, because one number can cover several ABIs:
    // machine 62 with 32-bit class is x32, not amd64.
    const bool wide = header[4] == 2, little = header[5] == 1;
    // The machine number is two bytes in the file's own byte order. Little-endian bytes 02 01 give
    // 2 + 1 * 256 = 258, which is loong64; read the other way round they would give 513 and match
    // nothing.
    const unsigned machine = little ? header[18] | header[19] << 8 : header[19] | header[18] << 8;
    switch (machine) {
    case 62: return wide && little ? "amd64" : "";
    case 183: return wide && little ? "arm64" : "";
    case 3: return !wide && little ? "i386" : "";
    case 40: return !wide && little ? "armhf" : "";
    case 243: return wide && little ? "riscv64" : "";
    case 21: return wide && little ? "ppc64el" : "";
    case 22: return wide && !little ? "s390x" : "";
    case 258: return wide && little ? "loong64" : "";
    default: return "";
    }
}

bool LoadLauncher(const std::string& path, Launcher& launcher) {
    std::string error;
    if (!ReadInputFile(path, launcher.mImage, error)) return Fail(error);
    const ByteBuffer& image = launcher.mImage;
    // The size is tested first so that memcmp stays inside the data. The literal is split because
    // "\x7fE" would be read as one longer hex escape, E being a hex digit.
    if (image.Size() < 20 || std::memcmp(image.Data(),
                                         "\x7f"
                                         "ELF",
                                         4) != 0)
        return Fail(path + " is not a launcher program (not an ELF file)");
    launcher.mArchitecture = Architecture(image);
    if (launcher.mArchitecture.empty()) return Fail(path + ": a program for a machine Debian has no name for");
    _qword offset = 0, size = 0;
    // The resources sit in a section of the program itself; offset and size are set by this call
    // and describe the range that Load reads next. Any ELF program without that section is turned
    // away here.
    if (!FindElfSection(image.Data(), image.Size(), kResourceSection, offset, size))
        return Fail(path + " carries no resources: it is not a built launcher");
    if (!launcher.mResources.Load(image.Data() + offset, size)) return Fail(path + ": damaged resource archive");
    return true;
}

// Gives null when the launcher has no resource of that name. Otherwise the pointer refers to data
// the launcher holds, so the caller must not free it.
const ByteBuffer* Resource(const Launcher& launcher, const char16_t* name) {
    const int index = launcher.mResources.Find(name);
    return index < 0 ? nullptr : &launcher.mResources.GetData(index);
}

// The message catalogues the launcher carries ("zh_CN.mo" -> "zh_CN"), by language; names that
// are no language name (they would leave share/locale) are left out.
std::map<std::string, const ByteBuffer*> Catalogues(const Launcher& launcher) {
    std::map<std::string, const ByteBuffer*> found;
    for (int i = 0; i < launcher.mResources.Count(); ++i) {
        const std::string name = StringEncoding::ToUtf8(launcher.mResources.GetName(i));
        // The length test keeps size() - 3 from wrapping round on short names, and also drops a
        // resource named just ".mo", which would give an empty language.
        if (name.size() <= 3 || name.compare(name.size() - 3, 3, ".mo") != 0) continue;
        const std::string language = name.substr(0, name.size() - 3);
        // The language becomes a folder name in MakeDeb. The allowed set has neither "." nor "/",
        // so "zh_CN.mo" passes while "../x.mo" is skipped. Skipping is silent and does not fail
        // the bundle.
        if (language.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_@-") ==
            std::string::npos)
            found[language] = &launcher.mResources.GetData(i);
    }
    return found;
}

// A value quoted by Lua's %q, starting at text[at] (the opening quote); at ends after the closing one.
bool ReadQuoted(const std::string& text, size_t& at, std::string& value) {
    // On success at stands just behind the closing quote, so the caller can go on parsing from
    // there. On false, both at and value may already have changed.
    if (at >= text.size() || text[at] != '"') return false;
    value.clear();
    for (++at; at < text.size(); ++at) {
        char c = text[at];
        if (c == '"') {
            ++at;
            return true;
        }
        // After a backslash the next character stands for itself, which covers an escaped quote,
        // backslash or line break. The two exceptions are "r" and decimal codes, handled below.
        if (c == '\\' && at + 1 < text.size()) {
            c = text[++at];
            if (c == 'r') {
                c = '\r';
            } else if (c >= '0' && c <= '9') {
                // A decimal code has one to three digits. For \065 the loop reads 0, 6 and 5,
                // giving 65 or "A", and leaves at behind the 5; the step back is needed because
                // the outer loop advances at once more.
                int code = 0;
                for (int digits = 0; digits < 3 && at < text.size() && text[at] >= '0' && text[at] <= '9'; ++digits)
                    code = code * 10 + (text[at++] - '0');
                --at;
                c = static_cast<char>(code);
            }
        }
        value += c;
    }
    // The text ended before a closing quote, so the value is incomplete.
    return false;
}

// Title, application name and portal address, as the launcher's own script sets them: the
// script runs in the launcher-script check beside this program, as `yalmo script --launcher`.
bool ReadScriptFacts(const std::string& path, const Launcher& launcher, const std::string& work, std::string& title,
                     std::string& appName, std::string& portal) {
    const ByteBuffer* script = Resource(launcher, u"launcher.lua");
    if (script == nullptr) return Fail(path + " carries no launcher.lua");
    const std::string scriptFile = work + "/launcher.lua";
    // The checker reads the script from a file, so the resource is written into the work folder
    // first, readable by the current user alone.
    if (!PutFile(scriptFile, Text(*script), 0600)) return false;
    std::string checker = StringEncoding::ToUtf8(GetModulePath());
    // Takes everything up to and including the last slash of this program's path. Without a slash,
    // rfind gives npos, npos + 1 is 0, and the bare checker name remains.
    checker = checker.substr(0, checker.rfind('/') + 1) + "yalmo-launcher-check";
    ByteBuffer report;
    // Status 1 only means the script names a resource the launcher lacks (a loader fetched from
    // the web, say): what it configured is still reported.
    // Its log lines are for `yalmo script --launcher`; here only the report counts.
    const int status = RunProcess(Argv({checker, scriptFile, "--resources", path, "--exe", fs::path(path).filename()}),
                                  nullptr, &report, 16u << 20, true);
    // The added line break lets the marks below, which begin with one, match on the report's first
    // line too, while text in the middle of a line cannot match.
    const std::string text = "\n" + Text(report);
    const std::string mark = "\nmain window: title ";
    size_t at = text.find(mark);
    if ((status != 0 && status != 1) || at == std::string::npos)
        return Fail("the launcher's script could not be run (see yalmo script --launcher)");
    at += mark.size();
    const std::string middle = ", application name ";
    // Expects a line such as: main window: title "My Game", application name "mygame". ReadQuoted
    // moves at behind the title, compare checks the words between, and at is moved past them
    // before the second value is read. The order of the conditions matters, since each relies on
    // the position the one before it left.
    if (!ReadQuoted(text, at, title) || text.compare(at, middle.size(), middle) != 0 ||
        !ReadQuoted(text, at += middle.size(), appName))
        return Fail("the launcher-script check gave a report this tool cannot read");
    const std::string start = "\nstart: ";
    const size_t line = text.find(start);
    const size_t page = line == std::string::npos ? line : text.find("portal page ", line);
    // The portal is optional: portal keeps its empty value if the start line names no page. The
    // search from line + 1 skips the mark's own line break, so the test makes sure the page was
    // found on the start line and not on a later one.
    if (page != std::string::npos && page < text.find('\n', line + 1)) {
        const size_t from = page + std::strlen("portal page ");
        // The address ends at ";" or the line's end. If neither follows, the count becomes very
        // large and substr stops at the end of the text.
        portal = text.substr(from, text.find_first_of(";\n", from) - from);
    }
    return true;
}

// The launcher's version, as its --version prints it ("yalmoclient 1.0.0").
std::string ReportedVersion(const std::string& path) {
    ByteBuffer output;
    // An absolute path names the file the user gave, where a bare file name could be looked up in
    // PATH instead.
    std::string program = fs::absolute(path);
    // This starts the launcher itself, so one built for a machine that cannot run here yields no
    // version and the publisher has to give --version.
    if (RunProcess(Argv({program, "--version"}), nullptr, &output, 4096) != 0) return "";
    std::string text = Text(output);
    const size_t space = text.find(' ');
    if (text.rfind("yalmoclient ", 0) != 0 || text.empty() || text.back() != '\n') return "";
    // Cuts off the name and the final line break. "yalmoclient 1.0.0" with its line break has 18
    // characters and the space at 11, so 18 - 11 - 2 = 5 characters are taken from 12 on: "1.0.0".
    text = text.substr(space + 1, text.size() - space - 2);
    // An empty result is not reported here; Valid turns it into the request for --version.
    return IsDebianVersion(text) ? text : "";
}

// ---- icons ---------------------------------------------------------------------------------------

// The icon resource scaled into squares of the theme's sizes (PNG bytes by size); sizes above
// the icon's own are made only up to 64, which menus need.
bool MakeIcons(const ByteBuffer& png, std::map<int, std::string>& icons) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) return Fail("cannot read PNG images (gdk-pixbuf has no PNG loader)");
    // Closing the loader finishes the decoding and reports a truncated image, so the picture is
    // asked for only after both calls succeeded.
    const bool read =
        gdk_pixbuf_loader_write(loader, png.Data(), png.Size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr);
    // The loader owns this picture. That is why the loader is released after the last size is
    // drawn and the picture itself is not released at all.
    GdkPixbuf* source = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (source == nullptr) {
        g_object_unref(loader);
        return Fail("the launcher's icon ICON101.png is not a PNG image");
    }
    const int width = gdk_pixbuf_get_width(source), height = gdk_pixbuf_get_height(source);
    // An icon of 32x32 gives 64, so it is enlarged up to 64. One of 150x100 gives 150, so 128 is
    // made and 256 is skipped.
    const int largest = std::max(64, std::max(width, height));
    bool ok = true;
    for (int size : kIconSizes) {
        if (size > largest) continue;
        GdkPixbuf* square = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
        if (square == nullptr) {
            ok = false;
            break;
        }
        // A new pixbuf's memory is not initialised. Filling with 0 makes it fully transparent,
        // which is what the margins of an icon that is not square keep.
        gdk_pixbuf_fill(square, 0);
        // The longer side is fitted to the square and the shorter one centred. For 200x100 at size
        // 64 the scale is 0.32, w is 64, h is 32, x is 0 and y is 16. The lower limit of 1 matters
        // for very thin images, whose short side would round to 0.
        const double scale = static_cast<double>(size) / std::max(width, height);
        const int w = std::max(1, static_cast<int>(width * scale + 0.5)),
                  h = std::max(1, static_cast<int>(height * scale + 0.5));
        const int x = (size - w) / 2, y = (size - h) / 2;
        gdk_pixbuf_composite(source, square, x, y, w, h, x, y, scale, scale, GDK_INTERP_HYPER, 255);
        gchar* buffer = nullptr;
        gsize length = 0;
        ok = gdk_pixbuf_save_to_buffer(square, &buffer, &length, "png", nullptr, nullptr);
        // Copied by length, since PNG data contains zero bytes. The buffer starts as null and
        // g_free accepts null, so the clean-up below serves both outcomes.
        if (ok) icons[size].assign(buffer, length);
        g_free(buffer);
        g_object_unref(square);
        if (!ok) break;
    }
    g_object_unref(loader);
    return ok || Fail("cannot make the icons");
}

// ---- the package's facts ----------------------------------------------------------------------

std::string EnvironmentValue(const char* name) {
    // An unset variable and one set to nothing look the same to the callers.
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The maintainer: the option, else Debian's DEBFULLNAME and DEBEMAIL (or EMAIL).
std::string DefaultMaintainer() {
    std::string address = EnvironmentValue("DEBEMAIL");
    if (address.empty()) address = EnvironmentValue("EMAIL");
    // An address variable may already hold the full "Name <address>" form; then it is used whole
    // and DEBFULLNAME is not needed.
    if (address.find('<') != std::string::npos) return address;
    const std::string name = EnvironmentValue("DEBFULLNAME");
    // With either half missing the result is empty, so Describe can ask for a maintainer instead
    // of complaining about a malformed one.
    return name.empty() || address.empty() ? std::string() : name + " <" + address + ">";
}

// One value of the package, as an option gives it or as the launcher's defaults make it.
bool Valid(const std::string& option, const std::string& value) {
    // Describe runs these checks twice: on the options as given, then on the final values, which
    // may be defaults. An empty value reaches this method only in the second round, so the
    // messages for empty values speak of what the launcher lacks.
    if (option == "--title" && !IsOneLine(value))
        return Fail(value.empty() ? "the launcher's script sets no title: give --title TEXT"
                                  : "the title must be one line of text");
    if (option == "--name" && !IsPlainName(value))
        return Fail("\"" + value + "\" cannot be a command's name (letters, digits and ._+- only): give --name APP");
    // The limit counts bytes, not characters, so a summary in Chinese reaches it after about 66
    // characters. The generated default contains the title and is held to the same limit.
    if (option == "--summary" && (!IsOneLine(value) || value.size() > 200))
        return Fail("the summary must be one line of text: give --summary TEXT");
    if (option == "--package" && !IsPackageName(value))
        return Fail("\"" + value + "\" is not a Debian package name: give --package NAME");
    if (option == "--version" && !IsDebianVersion(value))
        return Fail(value.empty() ? "the launcher reports no version: give --version V"
                                  : "\"" + value + "\" is not a Debian version");
    if (option == "--id" &&
        (!IsPlainName(value) || value.find('.') == std::string::npos || value.find('-') != std::string::npos))
        return Fail("\"" + value + "\" is not a component id (like com.example.game)");
    return true;
}

bool Describe(const Options& options, const Launcher& launcher, const std::string& work, BundleInfo& info) {
    // Returns an empty string for an option that was not given, so below "empty" means "use the
    // default".
    auto option = [&](const char* name) {
        auto it = options.mValues.find(name);
        return it == options.mValues.end() ? std::string() : it->second;
    };
    // What the publisher gave is checked first: a mistake there ends before anything runs.
    info.mProgram = fs::path(options.mLauncher).filename();
    // The script reads a "prefix-code" program name as a download code.
    if (!IsPlainName(info.mProgram) || info.mProgram.find('-') != std::string::npos)
        return Fail("the launcher's file name \"" + info.mProgram + "\" must be letters, digits and ._+ only");
    // The maintainer has no default from the launcher, so this one check covers both the option
    // and the environment.
    info.mMaintainer = option("--maintainer").empty() ? DefaultMaintainer() : option("--maintainer");
    if (!IsMaintainer(info.mMaintainer))
        return Fail(info.mMaintainer.empty()
                        ? "no maintainer: give --maintainer \"NAME <ADDRESS>\" (or set DEBFULLNAME and DEBEMAIL)"
                        : "the maintainer must read \"NAME <ADDRESS>\" with an address players can write to");
    for (const char* name : {"--title", "--name", "--summary", "--package", "--version", "--id"})
        if (!option(name).empty() && !Valid(name, option(name))) return false;

    std::string title, appName, portal;
    // From here on programs are run: the launcher-script check now and, if --version was not
    // given, the launcher itself further down.
    if (!ReadScriptFacts(options.mLauncher, launcher, work, title, appName, portal)) return false;
    info.mTitle = option("--title").empty() ? title : option("--title");
    info.mAppName = option("--name").empty() ? appName : option("--name");
    // Title and name are checked before the rest because the default summary, package name and
    // component id are built from them; a bad name would otherwise be reported as a bad package
    // name or id.
    if (!Valid("--title", info.mTitle) || !Valid("--name", info.mAppName)) return false;
    info.mSummary =
        option("--summary").empty() ? "Play " + info.mTitle + " through its web portal" : option("--summary");
    info.mPackage = option("--package");
    if (info.mPackage.empty()) {
        info.mPackage = info.mAppName;
        // Debian package names are lower case and have no underscore, so the name "My_Game"
        // becomes the package "my-game". Valid still checks the result, as other characters may
        // not fit.
        for (char& c : info.mPackage) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (char& c : info.mPackage) c = c == '_' ? '-' : c;
    }
    info.mVersion = option("--version").empty() ? ReportedVersion(options.mLauncher) : option("--version");
    info.mHomepage = PublicAddress(portal);
    info.mId = option("--id").empty() ? ComponentId(portal, info.mAppName) : option("--id");
    if (!Valid("--summary", info.mSummary) || !Valid("--package", info.mPackage) ||
        !Valid("--version", info.mVersion) || !Valid("--id", info.mId))
        return false;
    info.mArchitecture = launcher.mArchitecture;
    // SOURCE_DATE_EPOCH makes a package that is built again byte for byte the same.
    const std::string epoch = EnvironmentValue("SOURCE_DATE_EPOCH");
    const std::time_t now = epoch.empty() ? std::time(nullptr) : static_cast<std::time_t>(std::atoll(epoch.c_str()));
    // The time is broken down as UTC, so the builder's time zone does not change the package.
    // Date, day and year come from the same value and cannot disagree around midnight. For an
    // epoch of 0 they are "Thu, 01 Jan 1970 00:00:00 +0000", "1970-01-01" and "1970".
    std::tm day{};
    ::gmtime_r(&now, &day);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &day);
    info.mDate = text;
    std::strftime(text, sizeof text, "%Y-%m-%d", &day);
    info.mDay = text;
    std::strftime(text, sizeof text, "%Y", &day);
    info.mYear = text;
    return true;
}

// The program as it is installed: without its symbols (a tenth of the size); its resources stay.
bool PutProgram(const std::string& launcher, const std::string& target) {
    std::error_code error;
    fs::create_directories(fs::path(target).parent_path(), error);
    // With -o, strip writes the result to target and leaves the publisher's launcher as it is.
    if (!RunHelper(Argv({"strip", "--remove-section=.comment", "--remove-section=.note", "-o", target, launcher}),
                   "binutils"))
        return false;
    return ::chmod(target.c_str(), 0755) == 0 || Fail("cannot set the mode of " + target);
}

bool PutIcons(const std::map<int, std::string>& icons, const std::string& folder, const std::string& layout,
              const std::string& id) {
    // layout is the part of the path between the size folder and the file. With "/apps" a 48 pixel
    // icon lands in 48x48/apps/<id>.png, as the hicolor theme wants; with "" it lands in
    // 48x48/<id>.png, as the portable install's script expects.
    for (const auto& [size, png] : icons) {
        const std::string dimension = std::to_string(size) + "x" + std::to_string(size);
        if (!PutFile(folder + "/" + dimension + layout + "/" + id + ".png", png, 0644)) return false;
    }
    return true;
}

std::string SizeList(const std::map<int, std::string>& icons) {
    // The map is ordered by size, so an icon of 64 pixels gives "16 22 24 32 48 64".
    std::string list;
    for (const auto& [size, png] : icons) list += (list.empty() ? "" : " ") + std::to_string(size);
    return list;
}

// gzip -9n: no name and no time stamp inside, so a rebuilt package stays the same.
bool Compress(const std::string& path) {
    // gzip replaces the file with one ending in ".gz", so it has to run after the text was
    // written, and before Checksums lists the tree.
    return RunHelper(Argv({"gzip", "-9nf", path}), "gzip");
}

bool Deliver(const std::string& made, const std::string& outFolder, const std::string& name) {
    // The result is copied out, not renamed, because the output folder may be on another file
    // system than the work folder.
    ByteBuffer bytes;
    std::string error;
    const std::string target = outFolder + "/" + name;
    if (!ReadInputFile(made, bytes, error) || !WriteOutputFile(target, bytes.Data(), bytes.Size(), error))
        return Fail(error);
    // The path is printed only after the file is in place, so a calling script can take it from
    // standard output. If that output cannot be written, the command fails although the package
    // exists.
    std::printf("%s\n", target.c_str());
    return std::fflush(stdout) == 0;
}

// ---- the Debian package ---------------------------------------------------------------------------

// The md5sums control file: every file of the package but the control files.
bool Checksums(const std::string& root, std::string& list, unsigned long long& installedKiB) {
    std::vector<std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root);
        if (relative.rfind("DEBIAN", 0) == 0) continue;
        // Each entry counts 1 KiB, and for a regular file that 1 is then replaced by its size
        // rounded up. A file of 1500 bytes adds 1 + (2 - 1) = 2. For an empty file the unsigned
        // arithmetic wraps round and back, giving 0.
        installedKiB += 1;
        // is_regular_file follows symbolic links, so the second test is needed to keep links such
        // as the command in /usr/bin out of the checksum list.
        if (entry.is_regular_file() && !entry.is_symlink()) {
            files.push_back(relative);
            installedKiB += (entry.file_size() + 1023) / 1024 - 1;
        }
    }
    // A directory is walked in no fixed order; sorting keeps the list the same from one build to
    // the next.
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
        ByteBuffer bytes;
        std::string error;
        if (!ReadInputFile(root + "/" + file, bytes, error)) return Fail(error);
        gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_MD5, bytes.Data(), bytes.Size());
        list += std::string(digest) + "  " + file + "\n";
        g_free(digest);
    }
    return true;
}

bool MakeDeb(const Options& options, const BundleInfo& info, const std::map<int, std::string>& icons,
             const std::map<std::string, const ByteBuffer*>& catalogues, const std::string& work) {
    // dpkg-shlibdeps looks for the package tree where a source package would build it.
    const std::string root = work + "/debian/" + info.mPackage;
    const std::string lib = "/usr/lib/" + info.mAppName;
    const std::string doc = root + "/usr/share/doc/" + info.mPackage;
    // dpkg-shlibdeps expects a source package's control file in the folder it runs in, so this
    // minimal one is written. It lies beside the package tree, not in it, and is not shipped.
    if (!PutFile(work + "/debian/control",
                 "Source: " + info.mPackage + "\n\nPackage: " + info.mPackage + "\nArchitecture: any\n", 0644) ||
        !PutProgram(options.mLauncher, root + lib + "/" + info.mProgram))
        return false;
    std::error_code error;
    fs::create_directories(root + "/usr/bin", error);
    // The link is relative, so it points at the right file inside the work tree as well as after
    // installation. A failure to create the folder above is caught here too, since the link cannot
    // then be made.
    fs::create_symlink("../lib/" + info.mAppName + "/" + info.mProgram, root + "/usr/bin/" + info.mAppName, error);
    if (error) return Fail("cannot link the command: " + error.message());
    // Lists of strings, not shell words: the whole command is an argument vector.
    const Array<String> exec = Argv({info.mAppName});
    // A version with a hyphen, such as 1.0-1, has a Debian revision and its changelog is called
    // changelog.Debian; a version without one, such as 1.0, is native and uses changelog.
    const std::string changelog =
        doc + (info.mVersion.find('-') != std::string::npos ? "/changelog.Debian" : "/changelog");
    const std::string manual = root + "/usr/share/man/man6/" + info.mAppName + ".6";
    if (!PutFile(root + "/usr/share/applications/" + info.mId + ".desktop",
                 DesktopEntryText(info, DesktopEntryExec(exec), info.mId), 0644) ||
        !PutFile(root + "/usr/share/metainfo/" + info.mId + ".metainfo.xml", MetainfoText(info), 0644) ||
        !PutIcons(icons, root + "/usr/share/icons/hicolor", "/apps", info.mId) ||
        !PutFile(doc + "/copyright", CopyrightText(info), 0644) || !PutFile(changelog, ChangelogText(info), 0644) ||
        !PutFile(manual, ManualPageText(info), 0644) || !Compress(changelog) || !Compress(manual))
        return false;
    // The launcher's catalogues where the system keeps them, named after the application (the
    // launcher's folder below /usr/lib), which is also where it looks for a language it lacks.
    for (const auto& [language, bytes] : catalogues) {
        // The existing files were written with PutFile, which refuses to overwrite, and the map
        // holds each language once, so each catalogue gets its own file.
        if (!PutFile(root + "/usr/share/locale/" + language + "/LC_MESSAGES/" + info.mAppName + ".mo",
                     std::string(reinterpret_cast<const char*>(bytes->Data()), bytes->Size()), 0644))
            return false;
    }
    // create_directories follows the umask: under 077 the folders would be 0700, and the installed
    // files could not be reached by ordinary users.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
        if (entry.is_directory() && !entry.is_symlink()) ::chmod(entry.path().c_str(), 0755);
    ::chmod(root.c_str(), 0755);

    // dpkg-shlibdeps finds the package's root by its control folder.
    fs::create_directories(root + "/DEBIAN", error);
    ByteBuffer shlibs;
    const std::string program = "debian/" + info.mPackage + lib + "/" + info.mProgram;
    // Runs in the work folder, where debian/control lies, so the program's path is relative to it.
    // -O prints the result to standard output instead of writing a substvars file.
    if (!RunHelper(Argv({"dpkg-shlibdeps", "-O", "-e" + program}), "dpkg-dev", &shlibs, work)) return false;
    std::string depends = Text(shlibs);
    const std::string field = "shlibs:Depends=";
    const size_t at = depends.find(field);
    // Keeps what follows the field name, up to the line's end: "shlibs:Depends=libc6 (>= 2.34)"
    // gives "libc6 (>= 2.34)". Without the field the list is empty, and the comma below is left
    // out with it.
    depends = at == std::string::npos ? std::string() : depends.substr(at + field.size());
    depends = depends.substr(0, depends.find('\n'));
    depends += std::string(depends.empty() ? "" : ", ") + kFontPackage;

    std::string sums;
    unsigned long long installedKiB = 0;
    // Checksums must come after the last installed file is in place, or that file would be missing
    // from md5sums. It must also precede ControlText, which needs the size it adds up.
    if (!Checksums(root, sums, installedKiB) ||
        !PutFile(root + "/DEBIAN/control", ControlText(info, depends, installedKiB), 0644) ||
        !PutFile(root + "/DEBIAN/md5sums", sums, 0644))
        return false;
    ::chmod((root + "/DEBIAN").c_str(), 0755);
    // The epoch is dropped from the file name: "1:2.0-1" becomes "2.0-1". Without a colon, find
    // gives npos, npos + 1 is 0 and the whole version is used.
    const std::string name =
        info.mPackage + "_" + info.mVersion.substr(info.mVersion.find(':') + 1) + "_" + info.mArchitecture + ".deb";
    const std::string made = work + "/" + name;
    // Catches dpkg-deb's own message, so that Deliver's path is what appears on standard output.
    ByteBuffer quiet;
    // --root-owner-group records root as the owner of the files, so the command needs no root
    // rights and the builder's account does not show in the package.
    if (!RunHelper(Argv({"dpkg-deb", "--root-owner-group", "-Zxz", "--build", root, made}), "dpkg", &quiet))
        return false;
    return Deliver(made, options.mOut, name);
}

// ---- the portable tarball ------------------------------------------------------------------------

bool MakeTar(const Options& options, const BundleInfo& info, const std::map<int, std::string>& icons,
             const std::string& work) {
    const std::string top = info.mAppName + "-" + info.mVersion.substr(info.mVersion.find(':') + 1);
    const std::string root = work + "/" + top;
    // Both scripts get the same list, taken from the icons really made, so uninstalling covers the
    // sizes that were installed.
    const std::string sizes = SizeList(icons);
    if (!PutProgram(options.mLauncher, root + "/" + info.mAppName + "/" + info.mProgram) ||
        !PutFile(root + "/" + info.mId + ".desktop",
                 DesktopEntryText(info, DesktopEntryExec(Argv({info.mAppName})), info.mId), 0644) ||
        !PutIcons(icons, root + "/icons", "", info.mId) ||
        !PutFile(root + "/install.sh", InstallScript(info, sizes), 0755) ||
        !PutFile(root + "/uninstall.sh", UninstallScript(info, sizes), 0755))
        return false;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
        if (entry.is_directory()) ::chmod(entry.path().c_str(), 0755);
    ::chmod(root.c_str(), 0755);
    const std::string name = top + "-linux-" + info.mArchitecture + ".tar.gz";
    const std::string made = work + "/" + name;
    const std::string epoch = EnvironmentValue("SOURCE_DATE_EPOCH");
    // Sorted names, numeric owner 0 and one time for all entries keep the builder's account and
    // the walking order out of the archive. -C makes the stored paths start at the top folder
    // instead of the work folder.
    if (!RunHelper(Argv({"tar", "--sort=name", "--owner=0", "--group=0", "--numeric-owner",
                         "--mtime=@" + (epoch.empty() ? std::to_string(std::time(nullptr)) : epoch), "-czf", made, "-C",
                         work, top}),
                   "tar"))
        return false;
    return Deliver(made, options.mOut, name);
}

// Bad arguments end with status 2 and later failures with 1. The launcher and its icon are checked
// before a work folder is made; Describe then settles the facts, which MakeDeb or MakeTar turn
// into the result. The work folder is removed on each return after it was made, so the result must
// have been delivered by then.
int Run(int argc, char** argv) {
    Options options;
    static const char* const kValued[] = {"--out",   "--version", "--maintainer", "--name",
                                          "--title", "--summary", "--id",         "--package"};
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        bool valued = false;
        for (const char* name : kValued) valued = valued || !std::strcmp(argument, name);
        if (valued) {
            // The next argument is taken as the value whatever it looks like, even if it starts
            // with "-". When an option is repeated, the last value counts.
            if (i + 1 >= argc) {
                PrintError(kName, std::string(argument) + " needs a value");
                return 2;
            }
            if (!std::strcmp(argument, "--out"))
                options.mOut = argv[++i];
            else
                options.mValues[argument] = argv[++i];
        } else if (argument[0] == '-' || !options.mLauncher.empty()) {
            // Reached by an unknown option and by a third plain argument, since kind and launcher
            // are both filled by then.
            PrintError(kName, std::string("unexpected argument \"") + argument + "\"");
            return 2;
        } else if (options.mKind.empty()) {
            options.mKind = argument;
        } else {
            options.mLauncher = argument;
        }
    }
    if ((options.mKind != "deb" && options.mKind != "tar") || options.mLauncher.empty() || options.mOut.empty()) {
        PrintError(kName, kUsage);
        return 2;
    }
    Launcher launcher;
    if (!LoadLauncher(options.mLauncher, launcher)) return 1;
    const ByteBuffer* icon = Resource(launcher, u"ICON101.png");
    if (icon == nullptr) {
        PrintError(kName, options.mLauncher + " carries no icon: add one with yalmo res put LAUNCHER ICON101.png FILE");
        return 1;
    }
    WorkFolder work;
    if (work.Path().empty()) {
        PrintError(kName, std::string("cannot make a working folder: ") + std::strerror(errno));
        return 1;
    }
    BundleInfo info;
    std::map<int, std::string> icons;
    if (!Describe(options, launcher, work.Path(), info) || !MakeIcons(*icon, icons)) return 1;
    const bool made = options.mKind == "deb" ? MakeDeb(options, info, icons, Catalogues(launcher), work.Path())
                                             : MakeTar(options, info, icons, work.Path());
    return made ? 0 : 1;
}

} // namespace

YALMO_COMMAND("bundle", "bundle deb|tar LAUNCHER --out DIR [--version V] [--maintainer M] ...",
              "make a Debian package or a portable tarball of a branded launcher", Run);
