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

// The user's data home: $XDG_DATA_HOME when it is an absolute path, else "<home>/.local/share".
String GetUserDataHome();
// "<dataHome>/yalmo/<appName>": the per-user data folder (also where self-update copies go).
String ProfileDataFolder(StringPtr dataHome, StringPtr appName);
// "<dataHome>/yalmo/<appName>/install.inf".
String InstallFilePath(StringPtr dataHome, StringPtr appName);

// The data folder the install file names (UTF-16LE, no byte-order mark, no terminator), or the
// empty text when the file is missing, unreadable or names no existing folder.
String ReadInstallFile(StringPtr installFile);
// Replaces the install file with dataFolder in the same form (creating its folders).
bool WriteInstallFile(StringPtr installFile, StringPtr dataFolder);

// The data folder: the current folder with useCurrentPath; otherwise the folder the install
// file names when it exists; otherwise the per-user data folder.
String ResolveDataFolder(bool useCurrentPath, StringPtr appName, StringPtr currentFolder, StringPtr dataHome);
// The same from the run state's useCurrentPath and appName, this process's current folder and
// the user's data home.
String ResolveDataFolder(const LauncherState& state);

// A portable installation: "<folder of the executable>/data" when it is an existing folder (not
// a link) and the executable's folder names no "windows" or "program" folder (ASCII case
// ignored); otherwise empty. Only the executable's own folder counts: the current folder at start
// is usually the home folder, whose "data" is the user's.
String PortableDataFolder(StringPtr modulePath);
// Chooses and enters the data folder at start-up. With useCurrentPath: "data" in the current
// folder (created when missing). Otherwise the resolved data folder; when no install file exists
// and a portable folder is found beside modulePath, the install file is written to name it for
// the next resolution (this run keeps the folder resolved before). The folder is created with its
// parents and becomes the current folder. Returns it; empty (current folder unchanged) when it
// cannot be created.
String EnterDataFolder(const LauncherState& state, StringPtr modulePath);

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
