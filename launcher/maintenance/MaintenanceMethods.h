// The effects of the _launcher methods that belong to client maintenance. Each function is called
// by the method's binding with the converted arguments (a left-out argument arrives as 0, false
// or ""), runs on the main thread and returns the method's result.
#pragma once

#include "Common/String.h"

namespace Yalmo {

class LauncherState;

// createShortcut(name): enables shortcut creation for the rest of the run and creates the
// desktop shortcut to the running program now (an empty name means appName).
void CreateShortcut(LauncherState& state, StringPtr name);
// cleanCache(): asks through the custom confirmation when it exists (the cleaning then runs when
// the user confirms, pendingConfirm 2); otherwise asks with a question box, unless one is already
// open, and cleans on Yes (keepLoader as for CleanCacheFiles).
void CleanCache(LauncherState& state, bool keepLoader);
// setCleanCachePrompt(caption, text).
void SetCleanCachePrompt(LauncherState& state, StringPtr caption, StringPtr text);
// checkMC(client address, digest address): the two self-update addresses.
void CheckMC(LauncherState& state, StringPtr clientURL, StringPtr md5URL);
// copyTo(path): start mode 1 with the path, spaces trimmed at both ends.
void CopyTo(LauncherState& state, StringPtr path);
// deleteFile(path): start mode 2 with the path, spaces trimmed at both ends.
void DeleteFile(LauncherState& state, StringPtr path);
// setupPlugin(address): records the plug-in setup program's address.
void SetupPlugin(LauncherState& state, StringPtr address);
// reportChannel(address): records the address the self-update check requests once.
void ReportChannel(LauncherState& state, StringPtr address);
// download(address, arguments, key, digest): records the hall program's address, arguments and
// expected digest text unless the key exists in the key store (the program is installed already).
// With the digest (32 hexadecimal digits) the program also starts when it came over plain http.
void Download(LauncherState& state, StringPtr address, StringPtr arguments, StringPtr key, StringPtr digest);
// setInfoServer(template, key, alternative key, status name, status value, signature template).
void SetInfoServer(LauncherState& state, StringPtr urlTemplate, StringPtr key, StringPtr altKey, StringPtr statusName,
                   StringPtr statusValue, StringPtr signTemplate);
// getMACAddress(): the hardware address of the first non-loopback Ethernet card that carries an
// IPv4 address, "%.2X:%.2X:%.2X:%.2X:%.2X:%.2X", or "".
String GetMACAddress(LauncherState& state);
// getIniValue(file, section, key): the value of key in [section] of an INI-style text file
// (relative to the current folder), or "".
String GetIniValue(LauncherState& state, StringPtr file, StringPtr section, StringPtr key);
// installPreloadPack(folder): copies or merges a pre-loaded game pack into the data folder.
bool InstallPreloadPack(LauncherState& state, StringPtr folder);
// createPartnerClient(command line): opens the channel to the partner platform's client.
bool CreatePartnerClient(LauncherState& state, StringPtr commandLine);

} // namespace Yalmo
