/*
 * Builds desktop entry files as UTF-8 text and hands them to ReplaceFile. CreateShortcut and
 * SetAutoRun take one path: program and arguments become an argv array, DesktopEntryExec turns it
 * into the Exec value, and WriteEntry joins the lines. Escaping has two layers, argument quoting
 * first and string escaping over the whole line second. The folder functions consult the
 * environment, user-dirs.dirs or the home folder.
 */
#include "Platform/DesktopEntry.h"

#include "Common/StringEncoding.h"
#include "Common/StringFormatter.h"
#include "Platform/Environment.h"
#include "Platform/FileSystem.h"
#include "Platform/SystemPath.h"

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace Yalmo {

namespace {

// Works on UTF-8 bytes. The unsigned cast in the default case keeps bytes from 0x80 up, which a
// signed char would make negative and drop with the control characters.
std::string EscapeString(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case ' ': out += i == 0 ? "\\s" : " "; break;
        default:
            // Other control characters have no escape; they are left out.
            if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
        }
    }
    return out;
}

// Doubles '%' first, since the format reads a single one as a field code. An empty argument comes
// out as "", or it would vanish from the line. Example: a b$ becomes "a b\$".
std::string QuoteArgument(const std::string& argument) {
    static const char kReserved[] = " \t\n\"'\\><~|&;$*?#()`";
    std::string text;
    for (char c : argument) text += c == '%' ? std::string("%%") : std::string(1, c);
    if (!text.empty() && text.find_first_of(kReserved) == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

String HomeChild(const char* child) {
    return GetUserProfileFolder() + StringPtr(u"/") + StringEncoding::FromUtf8(child);
}

// Expects name and exec already escaped and writes them as they are; a raw line break in either
// would start a new line of the file. The other texts are escaped here.
bool WriteEntry(StringPtr path, const std::string& name, const std::string& exec, StringPtr workingFolder,
                StringPtr description, StringPtr icon, unsigned mode) {
    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
    text += "Name=" + name + "\n";
    if (description.Length() != 0) text += "Comment=" + DesktopEntryString(description) + "\n";
    text += "Exec=" + exec + "\n";
    if (workingFolder.Length() != 0) text += "Path=" + EscapeString(ToSystemPath(workingFolder)) + "\n";
    if (icon.Length() != 0) text += "Icon=" + EscapeString(ToSystemPath(icon)) + "\n";
    text += "Terminal=false\n";
    return ReplaceFile(path, text.data(), text.size(), mode);
}

} // namespace

std::string DesktopEntryString(StringPtr text) {
    return EscapeString(StringEncoding::ToUtf8(text));
}

std::string DesktopEntryExec(const Array<String>& argv) {
    std::string line;
    for (int i = 0; i < argv.Length(); ++i) {
        if (i != 0) line += ' ';
        line += QuoteArgument(StringEncoding::ToUtf8(argv[i]));
    }
    // This second layer doubles the backslashes that quoting added, so one backslash inside an
    // argument ends up as four in the file.
    return EscapeString(line);
}

String GetConfigFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // Relative values are invalid by the base directory rules and are ignored.
    if (config != nullptr && config[0] == '/') return StringEncoding::FromUtf8(config);
    return HomeChild(".config");
}

String GetDesktopFolder() {
    std::string home = StringEncoding::ToUtf8(GetUserProfileFolder());
    std::ifstream dirs(StringEncoding::ToUtf8(GetConfigFolder()) + "/user-dirs.dirs");
    std::string line;
    while (std::getline(dirs, line)) {
        const char kKey[] = "XDG_DESKTOP_DIR=\"";
        // sizeof(kKey) is 18: the key's 17 characters plus the terminator, which stands in for the
        // closing quote. The size test rejects a line whose only quote is the opening one. A
        // 28-character line yields a value of 28 - 18 = 10 characters, such as $HOME/Desk.
        if (line.compare(0, sizeof(kKey) - 1, kKey) != 0 || line.size() < sizeof(kKey) || line.back() != '"') continue;
        std::string value = line.substr(sizeof(kKey) - 1, line.size() - sizeof(kKey));
        if (value.compare(0, 6, "$HOME/") == 0)
            value = home + value.substr(5);
        else if (value == "$HOME")
            value = home;
        // A value that is still not absolute is skipped and the search goes on, so the first
        // usable line wins.
        if (!value.empty() && value[0] == '/') return StringEncoding::FromUtf8(value);
    }
    return HomeChild("Desktop");
}

bool CreateShortcut(StringPtr target, StringPtr workingFolder, StringPtr shortcutFile, StringPtr description,
                    StringPtr arguments, StringPtr icon) {
    if (target.Length() == 0 || shortcutFile.Length() == 0) return false;
    Array<String> argv;
    argv.Append(StringEncoding::FromUtf8(ToSystemPath(target)));
    Array<String> rest;
    StringFormatter::SplitCommandLine(arguments, rest);
    for (int i = 0; i < rest.Length(); ++i) argv.Append(rest[i]);
    String name = StringFormatter::GetFileName(shortcutFile);
    CreateFileFolder(shortcutFile);
    return WriteEntry(shortcutFile, DesktopEntryString(name), DesktopEntryExec(argv), workingFolder, description, icon,
                      0755);
}

bool SetAutoRun(StringPtr programPath, StringPtr valueName) {
    String name(valueName);
    // The name becomes part of a path, so these checks must come before the path is built.
    if (programPath.Length() == 0 || name.IsEmpty() || name == StringPtr(u".") || name == StringPtr(u"..") ||
        name.View().find(u'/') != std::u16string_view::npos)
        return false;
    Array<String> argv;
    argv.Append(StringEncoding::FromUtf8(ToSystemPath(programPath)));
    String path = GetConfigFolder() + StringPtr(u"/autostart/") + name + StringPtr(u".desktop");
    return WriteEntry(path, DesktopEntryString(name), DesktopEntryExec(argv), nullptr, nullptr, nullptr, 0644);
}

} // namespace Yalmo
