/*
 * Finds and enters the launcher's data folder, and reads and writes the small files kept for it.
 * The folder comes from the current folder, from the path recorded in the install file, or from
 * the profile folder named after the application. EnterDataFolder makes the choice effective by
 * changing the process's current folder. The readers answer a file that cannot be opened with an
 * empty text, defaults or false.
 */
#include "core/LocalFiles.h"

#include "Common/ByteBuffer.h"
#include "Common/StringEncoding.h"
#include "Common/TextReader.h"
#include "Platform/Environment.h"
#include "Platform/File.h"
#include "Platform/FileSystem.h"
#include "core/LauncherState.h"

#include <sys/stat.h>

namespace Yalmo {

namespace {

// Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more does not
// overflow a signed int. Bytes 41 02 00 00 give 0x241.
_dword ReadLittleEndian32(const _byte* bytes) {
    return static_cast<_dword>(bytes[0]) | (static_cast<_dword>(bytes[1]) << 8) |
           (static_cast<_dword>(bytes[2]) << 16) | (static_cast<_dword>(bytes[3]) << 24);
}

void WriteLittleEndian32(_byte* bytes, _dword value) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<_byte>(value >> (8 * i));
}

} // namespace

String GetUserDataHome() {
    String home;
    // A relative XDG_DATA_HOME is ignored like an unset one, since its meaning would change with
    // the current folder.
    if (GetEnvString(u"XDG_DATA_HOME", home) && home.StartsWith(u'/')) return home;
    return GetUserProfileFolder() + u"/.local/share";
}

String ProfileDataFolder(StringPtr dataHome, StringPtr appName) {
    return String(dataHome) + u"/yalmo/" + appName;
}

String InstallFilePath(StringPtr dataHome, StringPtr appName) {
    return ProfileDataFolder(dataHome, appName) + u"/install.inf";
}

String ReadInstallFile(StringPtr installFile) {
    if (!FileExists(installFile)) return String();
    File file;
    ByteBuffer bytes;
    if (!file.OpenRead(installFile) || !file.ReadAll(bytes)) return String();
    // Two bytes per unit; an odd last byte cannot be part of the text.
    String folder;
    const int units = static_cast<int>(bytes.Size() / 2);
    // The extra unit holds the terminator, which must be in place before UpdateLength runs.
    if (units == 0 || !folder.Reserve(units + 1)) return String();
    char16_t* out = folder.Buffer();
    for (int i = 0; i < units; ++i)
        out[i] = static_cast<char16_t>(bytes.Data()[2 * i] | (bytes.Data()[2 * i + 1] << 8));
    out[units] = 0;
    folder.UpdateLength();
    // A recorded folder that no longer exists counts as no record, so ResolveDataFolder falls back
    // to the profile folder.
    if (folder.IsEmpty() || !FolderExists(folder)) return String();
    return folder;
}

bool WriteInstallFile(StringPtr installFile, StringPtr dataFolder) {
    const int units = dataFolder.Length();
    ByteBuffer bytes;
    if (units > 0 && !bytes.Allocate(static_cast<std::size_t>(units) * 2)) return false;
    // Low byte first and without a byte-order mark, as ReadInstallFile expects: "/" is stored as
    // 2F 00. An empty folder writes an empty file, which reads back as no record.
    for (int i = 0; i < units; ++i) {
        bytes.Data()[2 * i] = static_cast<_byte>(dataFolder[i] & 0xFF);
        bytes.Data()[2 * i + 1] = static_cast<_byte>(dataFolder[i] >> 8);
    }
    return ReplaceFile(installFile, bytes.Data(), bytes.Size());
}

String ResolveDataFolder(bool useCurrentPath, StringPtr appName, StringPtr currentFolder, StringPtr dataHome) {
    if (useCurrentPath) return String(currentFolder);
    String folder = ReadInstallFile(InstallFilePath(dataHome, appName));
    if (!folder.IsEmpty()) return folder;
    return ProfileDataFolder(dataHome, appName);
}

String ResolveDataFolder(const LauncherState& state) {
    return ResolveDataFolder(state.mUseCurrentPath != 0, state.mAppName, GetCurrentFolder(), GetUserDataHome());
}

String PortableDataFolder(StringPtr modulePath) {
    const String module(modulePath);
    const int slash = module.LastIndexOf(u'/');
    // -1 means no slash at all, and 0 means a program directly in the root; neither yields a
    // folder.
    if (slash <= 0) return String();
    const String folder = module.SubString(0, slash);
    // The words match anywhere in the path, so a folder such as "/opt/programs/x" is refused too.
    if (folder.IndexOf(StringPtr(u"windows"), false) >= 0 || folder.IndexOf(StringPtr(u"program"), false) >= 0)
        return String();
    const String data = folder + u"/data";
    // lstat does not follow links, so a symbolic link named "data" is refused even when it leads
    // to a folder.
    struct stat info {};
    if (::lstat(StringEncoding::ToUtf8(data).c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return String();
    return data;
}

String EnterDataFolder(const LauncherState& state, StringPtr modulePath) {
    String folder;
    if (state.mUseCurrentPath != 0) {
        // Relative to the current folder, which changes on success below: called in "/x", this
        // enters "/x/data", and a second call would look for "/x/data/data".
        folder = GetCurrentFolder() + u"/data";
    } else {
        const String dataHome = GetUserDataHome();
        folder = ResolveDataFolder(false, state.mAppName, GetCurrentFolder(), dataHome);
        const String installFile = InstallFilePath(dataHome, state.mAppName);
        const String portable = PortableDataFolder(modulePath);
        // Written only when nothing is found at that path, so an earlier choice stays. The folder
        // for this call is already resolved above.
        if (!portable.IsEmpty() && !FileExists(installFile) && !FolderExists(installFile))
            WriteInstallFile(installFile, portable);
    }
    if (!SetCurrentFolder(folder)) return String();
    return folder;
}

LauncherConfig ReadLauncherConfig(StringPtr path) {
    LauncherConfig config;
    File file;
    TextReader reader(path);
    if (!file.OpenRead(path) || !file.ReadAll(reader)) return config;
    String text;
    reader.ReadRest(text);
    // Only the first line counts, even when it is empty.
    for (int i = 0; i < text.Length(); ++i) {
        if (text[i] == u'\r' || text[i] == u'\n') {
            // Cuts from the line end on. A file that starts with a line break leaves an empty
            // text, and both switches stay off.
            text.Remove(i);
            break;
        }
    }
    // Both words are searched for within the line, so their order and separators do not matter.
    config.mLog = text.IndexOf(StringPtr(u"mclog"), true) >= 0;
    config.mNoAutoUpgrade = text.IndexOf(StringPtr(u"noautoupgrade"), true) >= 0;
    return config;
}

bool ReadBossKeyFile(LauncherState& state, StringPtr path) {
    File file;
    _byte bytes[_BOSSKEY_FILE_SIZE];
    // The state is touched only after the read succeeds, so a failure keeps the previous hot key
    // and switch.
    if (!file.OpenRead(path) || !file.Read(bytes, sizeof(bytes))) return false;
    state.mBossHotkey = static_cast<int>(ReadLittleEndian32(bytes));
    state.mBossEnabled = static_cast<int>(ReadLittleEndian32(bytes + 4));
    return true;
}

bool WriteBossKeyFile(const LauncherState& state, StringPtr path) {
    _byte bytes[_BOSSKEY_FILE_SIZE];
    WriteLittleEndian32(bytes, static_cast<_dword>(state.mBossHotkey));
    // Any non-zero switch is stored as 1. The hot key takes bytes 0 to 3 and the switch bytes 4 to
    // 7, matching ReadBossKeyFile.
    WriteLittleEndian32(bytes + 4, state.mBossEnabled != 0 ? 1u : 0u);
    return ReplaceFile(path, bytes, sizeof(bytes));
}

} // namespace Yalmo
