// The files the launcher keeps on the user's machine: the browser plug-in checks and installs
// over the key store, the copy of the executable in the data folder with its desktop shortcut,
// the autorun entry, the start-up maintenance worker and the cleaning of the game's cache files.
//
// Browser plug-ins have no meaning on this platform: builds carry no plug-in resources, so the
// checks report "installed" and no plug-in prompt or plug-in setup program follows. The check
// and install logic still runs over the key store when a module does carry the resources.
#pragma once

#include "Common/Array.h"
#include "Common/String.h"
#include "Platform/Gui/Messages.h"

#include <atomic>
#include <thread>

namespace Yalmo {

class LauncherState;

// The two plug-in forms: their resource, installed file and proving keys.
enum class PluginForm { ActiveX, Npapi };

inline constexpr char16_t _PLUGIN_RESOURCE_ACTIVEX[] = u"YALMOGAMEOCX";
inline constexpr char16_t _PLUGIN_RESOURCE_NPAPI[] = u"YALMOGAMENPR";

// Where a form's file is installed: "<data home>/Yalmo/yalmogame.ocx" or ".../npyalmogame.dll".
String PluginFilePath(PluginForm form);
// The keys (in the key store, whose root stands for the current user; the per-user class keys
// lie below "Software\Classes") that prove an installation.
Array<String> PluginKeys(PluginForm form);

// Check: the resource of module (empty: the running program) unpacked; without it, installed.
// Otherwise installed only when the installed file holds exactly those bytes and every key of
// the form exists.
bool CheckPlugin(PluginForm form, StringPtr module = nullptr);
// Install: writes the unpacked resource to the form's file (creating folders); ActiveX then
// registers (a logged no-op here: the control has no registrar on this platform); NPAPI writes
// its key with the five values and the MIME-type subkey. Silent on failure.
void InstallPlugin(PluginForm form, StringPtr module = nullptr);
// Start-up: check NPAPI and install when it fails, then the same for ActiveX. The results are
// kept for PluginsInstalled.
void CheckAndRepairPlugins(LauncherState& state, StringPtr module = nullptr);
// True when both start-up checks passed (the plug-in prompt at exit is then skipped).
bool PluginsInstalled(LauncherState& state);

// Enables shortcut creation for the rest of the run (the script's createShortcut).
void EnableShortcuts(LauncherState& state);
// A desktop shortcut named after name (empty: appName; the part after the last '\', '/' or ':'
// and before the last '.') to target (empty: the running program), working in the data folder,
// with the program's icon. Nothing unless shortcuts are enabled. False when nothing was written.
bool CreateDesktopShortcut(LauncherState& state, StringPtr name, StringPtr target);

// The autorun entry (start-up, when appAutoStart is set): starts the running program at log-in
// under the name title. Failures are ignored (false).
bool WriteAutoRun(const LauncherState& state);

// Copies the running program into the data folder (the current folder by then) under its own
// file name when the copy there differs, and creates the desktop shortcut to the copy when it
// was written. True when a copy was written.
bool CopyExecutableToDataFolder(LauncherState& state);

// The start-up maintenance worker: on a thread of its own it creates the data folder, copies the
// running program there as appName and creates the desktop shortcut to it, then sets workerDone.
// Nothing is copied when the data folder is the start folder. Wait for it with IsFinished (the
// progress window's pump), then Join.
class MaintenanceWorker {
public:
    MaintenanceWorker() = default;
    ~MaintenanceWorker() { Join(); }
    MaintenanceWorker(const MaintenanceWorker&) = delete;
    MaintenanceWorker& operator=(const MaintenanceWorker&) = delete;

    // The worker reads the state's appName, title, startDirectory and data folder settings;
    // the state must outlive it. False when the thread could not start (workerDone is then set).
    bool Start(LauncherState& state);
    bool IsFinished() const { return mFinished.load(); }
    void Join();

private:
    std::thread mThread;
    std::atomic<bool> mFinished{false};
};
// Starts the worker and pumps the progress window until it has finished.
void RunMaintenanceWorker(LauncherState& state);

// The cache files of the data folder: the loader (unless keepLoader: the script wrote its own
// loader file in this run), yalmo3d.yob, yalmomclient.tmp, yalmonotifier, appName.yoc, appName.yod and every file
// whose name starts with appName (ASCII case ignored) with the extension lod or yod. While a
// loader module is loaded nothing is deleted: the player is told it happens when the game is
// closed, and CleanDeferredCache then does it. Links are removed as links, never followed.
// Returns the number of files deleted, -1 when deferred.
int CleanCacheFiles(LauncherState& state, bool keepLoader);
// At the end of a game pass: the cleaning deferred while the game ran. The number of files
// deleted, -1 when none was deferred (or the game is still loaded).
int CleanDeferredCache(LauncherState& state, bool keepLoader);
// The clean-cache menu command: asks with a question box owned by owner and cleans on Yes.
void CleanCacheAfterQuestion(LauncherState& state, WindowId owner, bool keepLoader);

} // namespace Yalmo
