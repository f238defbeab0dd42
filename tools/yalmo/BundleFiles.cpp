/*
 * Turns the values of a BundleInfo into the text files that ship a Linux game launcher: desktop
 * entry, AppStream metadata, Debian control files, manual page and per-user shell scripts. The
 * predicates and address helpers judge raw input, while the text builders only return strings and
 * check nothing themselves, so values have to be validated before they get there. Titles,
 * summaries and names pass through the escaping of the target format where it has one; fields such
 * as the ids and dates go in as they are. The same id names the desktop file and icons in the
 * metadata and both scripts, so one BundleInfo must feed them all. No state is kept between calls.
 */
#include "BundleFiles.h"

#include "Common/StringEncoding.h"
#include "Platform/DesktopEntry.h"

#include <glib.h>

#include <cctype>
#include <vector>

using namespace Yalmo;

namespace YalmoTool {

namespace {

// Explicit ranges instead of std::isalnum keep the answer independent of the locale and well
// defined for negative char values, such as the bytes of UTF-8 text.
bool IsAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// True when text holds only lower-case letters, digits, the characters in extra and, if upper is
// set, capitals. Empty text passes too, so callers test for emptiness themselves.
bool AllOf(const std::string& text, const char* extra, bool upper) {
    for (char c : text) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (upper && c >= 'A' && c <= 'Z');
        // Searching a std::string rather than using strchr means a NUL byte in text never matches
        // the terminator of extra.
        if (!letter && std::string(extra).find(c) == std::string::npos) return false;
    }
    return true;
}

// BundleInfo text is UTF-8; it is converted first because the desktop entry escaping works on the
// result of FromUtf8.
std::string DesktopString(const std::string& text) {
    return DesktopEntryString(StringEncoding::FromUtf8(text));
}

// The apostrophe needs no escape because MetainfoText puts attribute values in double quotes only.
std::string Xml(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Text inside a line of a manual page: backslashes shown as such, no request at a line start.
std::string Roff(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    // A leading '.' or apostrophe would make roff read the line as a request and drop it from the
    // page; the zero-width \& in front prevents that and prints nothing. Only the first character
    // is looked at, so the text has to be a single line.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

// A value inside single quotes in a shell script.
std::string ShellQuote(const std::string& text) {
    std::string out = "'";
    // Nothing can be escaped inside single quotes, so each quote closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The text as lines of at most width bytes, broken at spaces.
std::vector<std::string> Wrap(const std::string& text, size_t width) {
    std::vector<std::string> lines;
    std::string line;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        // The 1 counts the joining space: with width 10, a line of 5 bytes takes a word of 4 but
        // not one of 5. A word longer than width is not split and gets a line of its own.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(line);
            line.clear();
        }
        // Runs of spaces yield empty words, which are skipped, so no returned line is empty or
        // starts with a space.
        if (!word.empty()) line += (line.empty() ? "" : " ") + word;
        start = end + 1;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

std::string Description(const BundleInfo& info) {
    return info.mTitle + " is played through its web portal. This launcher shows the portal, keeps itself and "
                         "the game up to date and runs the game in its own window.";
}

// The part before '<' without its trailing spaces. Without a '<', find gives npos and substr keeps
// the whole text.
std::string MaintainerName(const std::string& maintainer) {
    const size_t open = maintainer.find('<');
    std::string name = maintainer.substr(0, open);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
}

} // namespace

// Upper-cases the first byte only, so "puzzle" gives "Puzzle". The desktop matches this value
// against the class of the launcher's windows to tie them to the menu entry, so it has to follow
// the command's name.
std::string WindowClass(const std::string& appName) {
    std::string name = appName;
    if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    return name;
}

// The first character must be a letter or digit, so a plain name is never taken for an option, a
// hidden file or "..". Such a name also needs no quoting in a shell script.
bool IsPlainName(const std::string& name) {
    return !name.empty() && IsAsciiAlnum(name[0]) && AllOf(name, "._+-", true);
}

// IsAsciiAlnum lets a capital through in first place, but AllOf runs over the whole name with
// upper off and rejects it there.
bool IsPackageName(const std::string& name) {
    return name.size() >= 2 && IsAsciiAlnum(name[0]) && AllOf(name, ".+-", false);
}

bool IsDebianVersion(const std::string& version) {
    // [epoch:]upstream[-revision]; the upstream part starts with a digit.
    std::string rest = version;
    // The first colon ends the epoch. Any later colon stays in the rest and fails the character
    // checks below.
    const size_t colon = rest.find(':');
    if (colon != std::string::npos) {
        const std::string epoch = rest.substr(0, colon);
        if (epoch.empty() || !AllOf(epoch, "", false) || epoch.find_first_not_of("0123456789") != std::string::npos)
            return false;
        rest = rest.substr(colon + 1);
    }
    // The last dash starts the revision, so the upstream part may hold dashes itself:
    // "1:2.0-rc1-3" splits into epoch 1, upstream 2.0-rc1 and revision 3. Without a dash, npos
    // makes the whole rest the upstream part.
    const size_t dash = rest.rfind('-');
    std::string upstream = rest.substr(0, dash);
    if (dash != std::string::npos) {
        const std::string revision = rest.substr(dash + 1);
        if (revision.empty() || !AllOf(revision, "+.~", true)) return false;
    }
    return !upstream.empty() && upstream[0] >= '0' && upstream[0] <= '9' && AllOf(upstream, ".+~-", true);
}

// Accepts the form "Name <user@domain>". IsOneLine comes first because it rejects empty text, on
// which back() would be undefined.
bool IsMaintainer(const std::string& maintainer) {
    if (!IsOneLine(maintainer)) return false;
    const size_t open = maintainer.find('<');
    // Testing open == 0 before reading open - 1 keeps the index in range.
    if (open == std::string::npos || open == 0 || maintainer.back() != '>' || maintainer[open - 1] != ' ') return false;
    // Catches a name made of spaces only, which passes the test for a space before '<'.
    if (MaintainerName(maintainer).empty()) return false;
    // The 2 leaves out both angle brackets.
    const std::string address = maintainer.substr(open + 1, maintainer.size() - open - 2);
    const size_t at = address.find('@');
    if (at == std::string::npos || at == 0 || address.find_first_of("<>@ ", at + 1) != std::string::npos) return false;
    const std::string domain = address.substr(at + 1);
    // The search for a dot must stay first: it fails for an empty domain, so front() and back()
    // are not reached. The rfind with position 0 is a prefix test.
    return domain.find('.') != std::string::npos && domain.front() != '.' && domain.back() != '.' &&
           domain != "localhost.localdomain" && domain.rfind("localhost", 0) != 0;
}

bool IsOneLine(const std::string& text) {
    // The length is passed explicitly, so g_utf8_validate also rejects a NUL byte inside the text
    // instead of stopping at it.
    if (text.empty() || !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return false;
    // Bytes of multi-byte characters are 0x80 and above; without the cast they could be negative
    // and be taken for control characters.
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    return true;
}

// Returns the address unchanged if it qualifies, otherwise an empty string, which ComponentId
// reads as "no public portal". The scheme must be http or https in lower case.
std::string PublicAddress(const std::string& address) {
    const size_t scheme = address.find("://");
    if (scheme == std::string::npos) return "";
    const std::string kind = address.substr(0, scheme);
    if (kind != "http" && kind != "https") return "";
    const size_t start = scheme + 3;
    // The host ends at a port, path, query or fragment. An '@' is not among these, so an address
    // with user details keeps it in the host and is rejected below.
    const size_t end = address.find_first_of(":/?#", start);
    const std::string host = address.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // A name, not a number: an address literal or the local host is no place players can visit.
    bool letter = false;
    for (char c : host) {
        if (!IsAsciiAlnum(c) && c != '-' && c != '.') return "";
        letter = letter || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }
    if (!letter || host.find('.') == std::string::npos || host == "localhost" || !IsOneLine(address)) return "";
    const std::string tail = host.substr(host.rfind('.') + 1);
    if (tail.empty() || tail.find_first_of("0123456789") != std::string::npos) return "";
    return address;
}

std::string ComponentId(const std::string& portalAddress, const std::string& appName) {
    // Component ids hold letters, digits, '_' and '.': the rest of a name becomes '_'.
    auto part = [](std::string text) {
        for (char& c : text) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (!IsAsciiAlnum(c)) c = '_';
        }
        // A part may not start with a digit, so "2048" becomes "_2048".
        if (!text.empty() && text[0] >= '0' && text[0] <= '9') text.insert(0, "_");
        return text;
    };
    std::string id;
    const std::string address = PublicAddress(portalAddress);
    if (!address.empty()) {
        const size_t start = address.find("://") + 3;
        std::string host = address.substr(start, address.find_first_of(":/?#", start) - start);
        if (host.rfind("www.", 0) == 0) host = host.substr(4);
        // Walks the labels from right to left. end is the dot after the current label, and
        // searching from end - 1 avoids finding that dot again. Reaching the first label sets end
        // to npos and stops the loop; end > 0 protects the subtraction when the host starts with a
        // dot.
        for (size_t end = host.size(); end != std::string::npos && end > 0;) {
            const size_t dot = host.rfind('.', end - 1);
            const size_t begin = dot == std::string::npos ? 0 : dot + 1;
            id += part(host.substr(begin, end - begin)) + ".";
            end = dot == std::string::npos ? std::string::npos : dot;
        }
    } else {
        // Two parts are not a reverse domain name to AppStream; three are.
        id = "local.yalmo.";
    }
    return id + part(appName);
}

// exec is written as given, so the caller must already have quoted and escaped it. The text must
// keep a single group and Exec on one line: install.sh drops that line and appends its own at the
// end, which would land in the wrong group if another followed.
std::string DesktopEntryText(const BundleInfo& info, const std::string& exec, const std::string& icon) {
    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
    text += "Name=" + DesktopString(info.mTitle) + "\n";
    text += "Comment=" + DesktopString(info.mSummary) + "\n";
    text += "Exec=" + exec + "\n";
    text += "Icon=" + DesktopString(icon) + "\n";
    text += "Terminal=false\n";
    text += "Categories=Game;\n";
    text += "Keywords=game;portal;" + DesktopString(info.mAppName) + ";\n";
    text += "StartupNotify=true\n";
    text += "StartupWMClass=" + DesktopString(WindowClass(info.mAppName)) + "\n";
    return text;
}

std::string MetainfoText(const BundleInfo& info) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<component type=\"desktop-application\">\n";
    text += "  <id>" + Xml(info.mId) + "</id>\n";
    text += "  <metadata_license>FSFAP</metadata_license>\n";
    text += "  <name>" + Xml(info.mTitle) + "</name>\n";
    text += "  <summary>" + Xml(info.mSummary) + "</summary>\n";
    text += "  <description>\n    <p>" + Xml(Description(info)) + "</p>\n  </description>\n";
    text += "  <developer_name>" + Xml(MaintainerName(info.mMaintainer)) + "</developer_name>\n";
    // Has to equal the file name of the installed desktop entry, which the scripts call
    // $ID.desktop; software centres use it to link this metadata to the menu entry.
    text += "  <launchable type=\"desktop-id\">" + Xml(info.mId) + ".desktop</launchable>\n";
    if (!info.mHomepage.empty()) text += "  <url type=\"homepage\">" + Xml(info.mHomepage) + "</url>\n";
    text += "  <provides>\n    <binary>" + Xml(info.mAppName) + "</binary>\n  </provides>\n";
    text += "  <categories>\n    <category>Game</category>\n  </categories>\n";
    text += "  <content_rating type=\"oars-1.1\"/>\n";
    // mDay goes in unescaped, so it must be a plain date such as 2024-05-01.
    text += "  <releases>\n    <release version=\"" + Xml(info.mVersion) + "\" date=\"" + info.mDay +
            "\"/>\n  </releases>\n";
    text += "</component>\n";
    return text;
}

// Each field ends at a line break, so a break inside a value would start a new field; the values
// must be single lines. Depends and Homepage are left out when empty, as an empty field has no
// meaning here.
std::string ControlText(const BundleInfo& info, const std::string& depends, unsigned long long installedKiB) {
    std::string text = "Package: " + info.mPackage + "\n";
    text += "Version: " + info.mVersion + "\n";
    text += "Architecture: " + info.mArchitecture + "\n";
    text += "Maintainer: " + info.mMaintainer + "\n";
    text += "Installed-Size: " + std::to_string(installedKiB) + "\n";
    if (!depends.empty()) text += "Depends: " + depends + "\n";
    // Not "games": that section is for /usr/games, and the command lives in /usr/bin.
    text += "Section: misc\nPriority: optional\n";
    if (!info.mHomepage.empty()) text += "Homepage: " + info.mHomepage + "\n";
    text += "Description: " + info.mSummary + "\n";
    // The leading space marks a continuation of Description. With it, lines reach at most 79 bytes
    // unless a single word is longer. Wrap returns no empty lines, which a Debian description
    // would have to write as " .".
    for (const std::string& line : Wrap(Description(info), 78)) text += " " + line + "\n";
    return text;
}

std::string CopyrightText(const BundleInfo& info) {
    std::string text = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n";
    text += "Upstream-Name: " + info.mTitle + "\n";
    text += "Upstream-Contact: " + info.mMaintainer + "\n\n";
    text += "Files: *\n";
    text += "Copyright: " + info.mYear + " " + MaintainerName(info.mMaintainer) + "\n";
    text += "License: proprietary\n";
    const std::string terms = "The launcher of " + info.mTitle + " and the game it starts are distributed by " +
                              MaintainerName(info.mMaintainer) + ". All rights reserved.";
    // As in the control file, the leading space keeps these lines part of the License field.
    for (const std::string& line : Wrap(terms, 78)) text += " " + line + "\n";
    return text;
}

// The layout is fixed by the Debian changelog format: two spaces before "*", one before "--" and
// two between maintainer and date. mDate is copied as is, so it must already have the long form
// with weekday and time zone, unlike mDay.
std::string ChangelogText(const BundleInfo& info) {
    return info.mPackage + " (" + info.mVersion + ") unstable; urgency=medium\n\n  * Release " + info.mVersion +
           ".\n\n -- " + info.mMaintainer + "  " + info.mDate + "\n";
}

std::string ManualPageText(const BundleInfo& info) {
    std::string upper = info.mAppName;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Section 6 is the manual's section for games. The version is quoted so that it stays one
    // argument of .TH.
    std::string text = ".TH " + Roff(upper) + " 6 " + info.mDay + " \"" + Roff(info.mVersion) + "\" Games\n";
    text += ".SH NAME\n" + Roff(info.mAppName) + " \\- " + Roff(info.mSummary) + "\n";
    text += ".SH SYNOPSIS\n.B " + Roff(info.mAppName) +
            "\n[\\fB\\-\\-script\\fR \\fIFILE\\fR] [\\fB\\-\\-\\fR] "
            "[\\fIADDRESS\\fR]\n";
    text += ".SH DESCRIPTION\n" + Roff(Description(info)) + "\n";
    text += ".PP\nAn \\fIADDRESS\\fR of the portal opens that page instead of the entry page.\n";
    text += ".SH OPTIONS\n";
    text += ".TP\n.B \\-\\-help\nShow the usage and exit.\n";
    text += ".TP\n.B \\-\\-version\nShow the version and exit.\n";
    text += ".TP\n\\fB\\-\\-script\\fR \\fIFILE\\fR\nRun the configuration script \\fIFILE\\fR instead of the "
            "one the launcher carries.\n";
    text += ".SH FILES\n.TP\n.I ~/.local/share/yalmo/" + Roff(info.mAppName) +
            "\nThe player's data: settings, logs and the game's downloaded files.\n";
    text += ".SH EXIT STATUS\n0 after a normal end, 1 when the launcher stopped itself, 2 for wrong options or "
            "when no X display can be opened.\n";
    return text;
}

// sizes is a list separated by spaces, such as "48 128". The script expects the program, the
// desktop entry and icons/48x48/ID.png, icons/128x128/ID.png beside itself; as set -e is on, a
// missing file ends the installation at that point.
std::string InstallScript(const BundleInfo& info, const std::string& sizes) {
    std::string text = "#!/bin/sh\n";
    text += "# Installs this game's launcher for the current user, below ~/.local: the program, the command\n"
            "# in ~/.local/bin, the application menu entry and its icons. uninstall.sh removes them again.\n";
    text += "set -eu\n";
    // Only the title may hold any characters and is quoted. The names on the next line are written
    // bare, so they must be plain names without spaces or shell characters.
    text += "TITLE=" + ShellQuote(info.mTitle) + "\n";
    text += "APP=" + info.mAppName + "\nPROGRAM=" + info.mProgram + "\nID=" + info.mId + "\n";
    text += "SIZES=\"" + sizes + "\"\n";
    // A raw string, so the backslashes reach the script unchanged. Both refusals come before
    // mkdir, so a refused run changes nothing. The order of the sed steps matters: first the
    // characters special inside Exec quotes are escaped, then % is doubled because it starts a
    // field code, and last all backslashes are doubled for the desktop file's own string escaping.
    // A folder named a$b thus becomes a\$b and then a\\$b.
    text += R"SH(HERE=$(cd "$(dirname "$0")" && pwd)
DATA=${XDG_DATA_HOME:-$HOME/.local/share}
LIB=$HOME/.local/lib/$APP
BIN=$HOME/.local/bin
NL='
'
case "$LIB$DATA" in
    *"$NL"*) echo "install.sh: the home folder's path holds a line break; nothing was installed" >&2; exit 1 ;;
esac
if [ -e "$BIN/$APP" ] && [ ! -L "$BIN/$APP" ]; then
    echo "install.sh: $BIN/$APP is another program; nothing was installed" >&2
    exit 1
fi
mkdir -p "$LIB" "$BIN" "$DATA/applications"
# A new copy beside the old one, then renamed over it: a running launcher keeps its file.
cp "$HERE/$APP/$PROGRAM" "$LIB/.$PROGRAM.new"
chmod 755 "$LIB/.$PROGRAM.new"
mv -f "$LIB/.$PROGRAM.new" "$LIB/$PROGRAM"
ln -sfn "$LIB/$PROGRAM" "$BIN/$APP"
for size in $SIZES; do
    mkdir -p "$DATA/icons/hicolor/${size}x$size/apps"
    cp "$HERE/icons/${size}x$size/$ID.png" "$DATA/icons/hicolor/${size}x$size/apps/$ID.png"
done
# The menu entry starts the command by its full path (~/.local/bin is not always on the PATH),
# under the name the launcher's windows take their class from.
EXEC=$(printf '%s' "$BIN/$APP" | sed -e 's/[\\"`$]/\\&/g' -e 's/%/%%/g' -e 's/\\/\\\\/g')
{
    grep -v '^Exec=' "$HERE/$ID.desktop"
    printf 'Exec="%s"\n' "$EXEC"
} > "$DATA/applications/.$ID.desktop.new"
mv -f "$DATA/applications/.$ID.desktop.new" "$DATA/applications/$ID.desktop"
if command -v update-desktop-database > /dev/null 2>&1; then
    update-desktop-database -q "$DATA/applications" || true
fi
echo "Installed $TITLE: find it in the application menu, or run $BIN/$APP"
)SH";
    return text;
}

// Needs the same info and sizes as InstallScript, since the paths are rebuilt from them and not
// recorded anywhere; an icon size left out here would stay behind. XDG_DATA_HOME must also match
// between the two runs.
std::string UninstallScript(const BundleInfo& info, const std::string& sizes) {
    std::string text = "#!/bin/sh\n";
    text += "# Removes what install.sh installed. The player's data folder stays.\n";
    text += "set -eu\n";
    text += "TITLE=" + ShellQuote(info.mTitle) + "\n";
    text += "APP=" + info.mAppName + "\nPROGRAM=" + info.mProgram + "\nID=" + info.mId + "\n";
    text += "SIZES=\"" + sizes + "\"\n";
    // The link is compared with the exact target install.sh gave it, so a command since pointed
    // elsewhere survives. rm -f accepts missing files, which lets the script run twice. rmdir
    // removes the program folder only when it is empty, and "|| true" keeps set -e from ending the
    // script when it is not.
    text += R"SH(DATA=${XDG_DATA_HOME:-$HOME/.local/share}
LIB=$HOME/.local/lib/$APP
BIN=$HOME/.local/bin
# Only the command that points at this install is removed.
if [ -L "$BIN/$APP" ] && [ "$(readlink "$BIN/$APP")" = "$LIB/$PROGRAM" ]; then
    rm -f "$BIN/$APP"
fi
rm -f "$LIB/$PROGRAM" "$DATA/applications/$ID.desktop"
rmdir "$LIB" 2> /dev/null || true
for size in $SIZES; do
    rm -f "$DATA/icons/hicolor/${size}x$size/apps/$ID.png"
done
if command -v update-desktop-database > /dev/null 2>&1; then
    update-desktop-database -q "$DATA/applications" || true
fi
echo "Removed $TITLE; the player's data in $DATA/yalmo/$APP is kept"
)SH";
    return text;
}

} // namespace YalmoTool
