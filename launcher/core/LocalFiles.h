// The launcher's small local files: the install file that points at the data folder, the data
// folder resolution, "mc.cfg" (logging and self-update switches) and the boss-key file
// "mcconfig.ini". Relative paths are relative to the current folder, which is the data folder
// once start-up has entered it.
#pragma once

#include "Common/String.h"

namespace Yalmo {

class LauncherState;

inline constexpr char16_t _LAUNCHER_CONFIG_FILE[] = u"mc.cfg";
inline constexpr char16_t _BOSSKEY_FILE[] = u"mcconfig.ini";
inline constexpr _dword _BOSSKEY_FILE_SIZE = 8;

// "<profile>/yalmo/<appName>": the per-user data folder.
String ProfileDataFolder(StringPtr profileFolder, StringPtr appName);
// "<profile>/yalmo/<appName>/install.inf".
String InstallFilePath(StringPtr profileFolder, StringPtr appName);

// The data folder the install file names (UTF-16LE, no byte-order mark, no terminator), or the
// empty text when the file is missing, unreadable or names no existing folder.
String ReadInstallFile(StringPtr installFile);
// Replaces the install file with dataFolder in the same form (creating its folders).
bool WriteInstallFile(StringPtr installFile, StringPtr dataFolder);

// The data folder: the current folder with useCurrentPath; otherwise the folder the install
// file names when it exists; otherwise the profile data folder.
String ResolveDataFolder(bool useCurrentPath, StringPtr appName, StringPtr currentFolder, StringPtr profileFolder);
// The same from the run state's useCurrentPath and appName, this process's current folder and
// the user's profile folder ($HOME).
String ResolveDataFolder(const LauncherState& state);

// The switches of "mc.cfg", found case-sensitively in its first line only.
struct LauncherConfig {
    bool mLog = false;           // "mclog": write the log files
    bool mNoAutoUpgrade = false; // "noautoupgrade": skip the self-update
};
// A missing or unreadable file sets neither switch.
LauncherConfig ReadLauncherConfig(StringPtr path = _LAUNCHER_CONFIG_FILE);

// Reads bossHotkey and bossEnabled (two little-endian 32-bit values). A missing file or one of
// fewer than 8 bytes leaves both fields as they are; bytes after the first 8 are ignored.
bool ReadBossKeyFile(LauncherState& state, StringPtr path = _BOSSKEY_FILE);
// Replaces the file with bossHotkey and bossEnabled as 0 or 1.
bool WriteBossKeyFile(const LauncherState& state, StringPtr path = _BOSSKEY_FILE);

} // namespace Yalmo
