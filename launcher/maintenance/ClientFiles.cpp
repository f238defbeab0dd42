/*
 * Looks after what the launcher leaves on the player's machine: browser plug-in files and their
 * keys, a desktop shortcut, copies of the program and the cached game files. Plug-ins are compared
 * with the embedded resource and rewritten when they differ. The program copy can be made by a
 * direct call or by MaintenanceWorker, which works on its own copies of the state's strings while
 * a progress window is pumped. Cache cleaning depends on the loader marker in the environment:
 * while it is set, cleaning is only noted in the maintenance state, and CleanDeferredCache carries
 * it out once the marker is gone.
 */
#include "core/Translation.h"
#include "maintenance/ClientFiles.h"

#include "Common/Compression.h"
#include "Common/Log.h"
#include "Common/StringEncoding.h"
#include "Platform/DesktopEntry.h"
#include "Platform/Environment.h"
#include "Platform/FileSystem.h"
#include "Platform/Gui/Desktop.h"
#include "Platform/Gui/StagePump.h"
#include "Platform/KeyStore.h"
#include "Platform/ResourceArchive.h"
#include "Platform/SystemPath.h"
#include "core/LauncherEnvironment.h"
#include "core/LauncherState.h"
#include "core/LocalFiles.h"
#include "maintenance/MaintenanceState.h"
#include "maintenance/SelfUpdate.h"

#include <sys/stat.h>

#include <cstring>

namespace Yalmo {

namespace {

constexpr char16_t kPluginVersion[] = u"1.0.0.1";
constexpr char16_t kNpapiMimeType[] = u"application/yalmo-npruntime-yalmo3d-plugin";
constexpr char16_t kIconResource[] = u"ICON101.png";
// What the player reads when the cache can not be cleaned at once.
constexpr const char* kCleanWhenClosed =
    TrNoop("The game is running and uses these files. The cache will be cleaned when you close the game.");

// InstallPlugin writes under this key and PluginKeys hands the same one to CheckPlugin, so after a
// change of kPluginVersion the check misses the key and the plug-in is installed again under the
// new one.
String NpapiKey() {
    return String(u"SOFTWARE\\MozillaPlugins\\@") + StringEncoding::FromUtf8(YALMO_MAKER_DOMAIN) +
           u"/YalmoGame,version=" + kPluginVersion;
}

// The unpacked plug-in resource of module; false when there is none.
bool LoadPluginResource(PluginForm form, StringPtr module, ByteBuffer& bytes) {
    const StringPtr name = form == PluginForm::ActiveX ? _PLUGIN_RESOURCE_ACTIVEX : _PLUGIN_RESOURCE_NPAPI;
    return LoadEmbeddedResource(module, name, bytes) && Compression::Unpack(bytes);
}

bool ReadWholeFile(StringPtr path, ByteBuffer& bytes) {
    NamedBuffer buffer;
    if (!ReadFile(buffer, path)) return false;
    bytes = static_cast<ByteBuffer&&>(buffer);
    return true;
}

// The file-name part of a path: after the last '\', '/' or ':'.
String FileNamePart(StringPtr path) {
    // For "C:\Games\yalmo.exe" start ends at 9 and the result is "yalmo.exe"; a path ending in a
    // separator gives an empty name, which callers must refuse.
    int start = 0;
    for (int i = 0; path[i] != 0; ++i)
        if (path[i] == u'\\' || path[i] == u'/' || path[i] == u':') start = i + 1;
    return String(path.Str() + start);
}

// Shortcut and icon for target, working in dataFolder. base is the shortcut's name.
bool WriteShortcut(StringPtr base, StringPtr target, StringPtr dataFolder) {
    if (base.IsEmpty() || base == StringPtr(u".") || base == StringPtr(u"..")) return false;
    String icon;
    ByteBuffer iconBytes;
    if (LoadEmbeddedResource(target, kIconResource, iconBytes) ||
        LoadEmbeddedResource(nullptr, kIconResource, iconBytes)) {
        icon = String(dataFolder) + u"/icon101.png";
        // The icon is optional: if it can not be written the path is cleared, so the shortcut is
        // still made but names no icon.
        if (!ReplaceFile(icon, iconBytes.Data(), iconBytes.Size(), 0644)) icon.Clear();
    }
    const String file = GetDesktopFolder() + u"/" + base + u".desktop";
    return CreateShortcut(target, dataFolder, file, nullptr, nullptr, icon);
}

// "Name" of a shortcut: the file-name part without its extension.
String ShortcutBase(StringPtr name) {
    String base = FileNamePart(name);
    const int dot = base.LastIndexOf(u'.');
    if (dot >= 0) base.Remove(dot);
    return base;
}

// Same file (device and inode), following links.
bool SameFile(StringPtr a, StringPtr b) {
    struct stat first {
    }, second{};
    // A path that can not be examined, such as a copy not made yet, counts as a different file, so
    // the callers go on to write it.
    return ::stat(ToSystemPathExact(a).c_str(), &first) == 0 && ::stat(ToSystemPathExact(b).c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Writes the running program's bytes to target (replaced in one step, executable).
bool WriteProgramCopy(StringPtr target) {
    ByteBuffer program;
    if (!ReadWholeFile(GetModulePath(), program)) return false;
    return ReplaceFile(target, program.Data(), program.Size(), 0755);
}

bool IsLoaderLoaded() {
    _dword marker = 0;
    return GetEnvInt(_ENV_LOADER_MARKER, marker) && marker != 0;
}

struct CacheCleaning {
    String mFolder;
    String mAppName;
    int mDeleted = 0;
};

// With the app name "game", "game2.lod" and "game_a.yod" go, while "game.txt" and "other.lod"
// stay.
void CleanMatchingFile(StringPtr name, StringPtr, void* user) {
    CacheCleaning& cleaning = *static_cast<CacheCleaning*>(user);
    if (!name.StartsWith(cleaning.mAppName, false)) return;
    if (!name.EndsWith(u".lod", false) && !name.EndsWith(u".yod", false)) return;
    if (DeleteFile(cleaning.mFolder + u"/" + name)) ++cleaning.mDeleted;
}

} // namespace

String PluginFilePath(PluginForm form) {
    return GetUserDataHome() + (form == PluginForm::ActiveX ? u"/yalmo/yalmogame.ocx" : u"/yalmo/npyalmogame.dll");
}

Array<String> PluginKeys(PluginForm form) {
    Array<String> keys;
    if (form == PluginForm::ActiveX) {
        keys.Append(String(u"Software\\Classes\\CLSID\\{B2E8D85E-C0C5-48DF-8DBC-1359B339AE32}\\InprocServer32"));
        keys.Append(String(u"Software\\Classes\\CLSID\\{7F2F0427-C756-4B4A-A14D-27C2CCEEF130}\\InprocServer32"));
        keys.Append(String(u"Software\\Classes\\TypeLib\\{32B34856-4FE5-44C6-888B-3C111AB18606}\\1.0"));
    } else {
        keys.Append(NpapiKey());
    }
    return keys;
}

// True means there is nothing to repair: the installed file equals the unpacked resource byte for
// byte and all keys of the form exist. The size comparison comes before memcmp to keep it within
// both buffers.
bool CheckPlugin(PluginForm form, StringPtr module) {
    ByteBuffer resource;
    if (!LoadPluginResource(form, module, resource)) return true; // nothing could be installed
    ByteBuffer installed;
    if (!ReadWholeFile(PluginFilePath(form), installed) || installed.IsEmpty()) return false;
    if (installed.Size() != resource.Size() || std::memcmp(installed.Data(), resource.Data(), resource.Size()) != 0)
        return false;
    const Array<String> keys = PluginKeys(form);
    for (int i = 0; i < keys.Length(); ++i)
        if (!KeyExists(keys[i])) return false;
    return true;
}

void InstallPlugin(PluginForm form, StringPtr module) {
    ByteBuffer resource;
    if (!LoadPluginResource(form, module, resource)) return;
    const String path = PluginFilePath(form);
    // The file goes first: if it can not be written no key is set, so a failed write does not
    // leave a fresh key pointing at it.
    if (!ReplaceFile(path, resource.Data(), resource.Size(), 0644)) return;
    if (form == PluginForm::ActiveX) {
        // The control registers itself on the other platform; here it has no registrar.
        Trace(u"[MC] Plug-in registration skipped (no registrar): %ls", path);
        return;
    }
    const String key = NpapiKey();
    SetKeyString(key, u"Description", String(u"Yalmo Game ") + kPluginVersion);
    SetKeyString(key, u"ProductName", u"Yalmo Game");
    SetKeyString(key, u"Version", kPluginVersion);
    SetKeyString(key, u"Vendor", StringEncoding::FromUtf8(YALMO_VENDOR));
    SetKeyString(key, u"Path", path);
    CreateKey(key + u"\\MimeTypes\\" + kNpapiMimeType);
}

void CheckAndRepairPlugins(LauncherState& state, StringPtr module) {
    MaintenanceState& maintenance = GetMaintenanceState(state);
    ByteBuffer probe;
    if (!LoadPluginResource(PluginForm::Npapi, module, probe) &&
        !LoadPluginResource(PluginForm::ActiveX, module, probe) && !maintenance.mPluginNoticeLogged) {
        maintenance.mPluginNoticeLogged = true;
        Trace(u"[MC] No browser plug-ins in this build: no plug-in prompt or plug-in setup");
    }
    // Each flag keeps the answer from before the install, so after a repair PluginsInstalled
    // reports false until a later check succeeds.
    maintenance.mNpapiInstalled = CheckPlugin(PluginForm::Npapi, module);
    if (!maintenance.mNpapiInstalled) InstallPlugin(PluginForm::Npapi, module);
    maintenance.mActiveXInstalled = CheckPlugin(PluginForm::ActiveX, module);
    if (!maintenance.mActiveXInstalled) InstallPlugin(PluginForm::ActiveX, module);
}

bool PluginsInstalled(LauncherState& state) {
    const MaintenanceState& maintenance = GetMaintenanceState(state);
    return maintenance.mNpapiInstalled && maintenance.mActiveXInstalled;
}

void EnableShortcuts(LauncherState& state) {
    state.mCreateShortcut = 1;
}

bool CreateDesktopShortcut(LauncherState& state, StringPtr name, StringPtr target) {
    // With shortcuts switched off this returns false, the same as for a failed write.
    if (state.mCreateShortcut == 0) return false;
    const String program = target.IsEmpty() ? GetModulePath() : String(target);
    return WriteShortcut(ShortcutBase(name.IsEmpty() ? StringPtr(state.mAppName) : name), program,
                         ResolveDataFolder(state));
}

bool WriteAutoRun(const LauncherState& state) {
    return SetAutoRun(GetModulePath(), state.mTitle);
}

// Puts the running program into the process's current folder, so the caller has to enter the
// intended folder first. False covers both a copy that is already there and a failure; the
// shortcut's own result does not count.
bool CopyExecutableToDataFolder(LauncherState& state) {
    const String module = GetModulePath();
    const String name = state.mExeName.IsEmpty() ? FileNamePart(module) : FileNamePart(state.mExeName);
    if (name.IsEmpty()) return false;
    const String target = GetCurrentFolder() + u"/" + name;
    if (SameFile(target, module) || FilesEqual(target, module)) return false;
    if (!WriteProgramCopy(target)) return false;
    CreateDesktopShortcut(state, state.mTitle, target);
    return true;
}

// The thread uses this object, which must stay alive until Join. A previous run is joined first,
// because assigning to a joinable std::thread ends the process.
bool MaintenanceWorker::Start(LauncherState& state) {
    Join();
    mFinished = false;
    // The worker gets copies: the main thread keeps running scripts and handlers meanwhile.
    const String dataFolder = ResolveDataFolder(state);
    const String startFolder = state.mStartDirectory;
    const String appName = state.mAppName;
    const String title = state.mTitle;
    const bool shortcuts = state.mCreateShortcut != 0;
    try {
        mThread = std::thread([this, dataFolder, startFolder, appName, title, shortcuts] {
            // A copy is made only if the program's start folder is not the data folder. appName
            // must be a plain name because it is appended to that folder; one with a separator
            // could lead elsewhere.
            if (dataFolder != StringPtr(startFolder) && IsPlainFileName(appName) && CreateFolder(dataFolder)) {
                const String copy = dataFolder + u"/" + appName;
                if (!SameFile(copy, GetModulePath()) && WriteProgramCopy(copy) && shortcuts)
                    WriteShortcut(ShortcutBase(title.IsEmpty() ? StringPtr(appName) : StringPtr(title)), copy,
                                  dataFolder);
            }
            // Set last, so a finished worker has made, skipped or failed both the copy and the
            // shortcut.
            mFinished = true;
        });
    } catch (...) {
        // No thread could be started. The flag ends the wait in RunMaintenanceWorker, which
        // ignores the return value.
        mFinished = true;
        return false;
    }
    return true;
}

void MaintenanceWorker::Join() {
    if (mThread.joinable()) mThread.join();
}

void RunMaintenanceWorker(LauncherState& state) {
    const MaintenanceHooks& hooks = GetMaintenanceHooks();
    const WindowId window = hooks.mProgressWindow != nullptr ? hooks.mProgressWindow(state) : 0;
    if (window == 0) return;
    MaintenanceWorker worker;
    worker.Start(state);
    StagePump(
        window, [&worker](_dword) { return worker.IsFinished() ? 0 : 1; }, true);
    // Waits for the thread even if the pump has returned early, so mWorkerDone is set only after
    // the thread has stopped using worker.
    worker.Join();
    state.mWorkerDone = 1;
}

// Returns the number of files deleted, or -1 if the cleaning was put off; 0 therefore means it ran
// and deleted nothing.
int CleanCacheFiles(LauncherState& state, bool keepLoader) {
    if (IsLoaderLoaded()) {
        // The running game holds its files open; they go when it has been closed.
        Trace(u"[MC] Cache cleaning deferred until the game is closed");
        GetMaintenanceState(state).mCacheCleaningDeferred = true;
        Desktop::MessageBox(state.MainWindowId(), Tr(kCleanWhenClosed), state.mCleanCacheCaption,
                            MB_ICONINFORMATION | MB_OK);
        return -1;
    }
    CacheCleaning cleaning;
    cleaning.mFolder = ResolveDataFolder(state);
    cleaning.mAppName = state.mAppName;
    Array<String> names;
    if (!keepLoader) names.Append(String(u"yalmo3d.lod"));
    names.Append(String(u"yalmo3d.yob"));
    names.Append(String(u"yalmomclient.tmp"));
    names.Append(String(u"yalmonotifier"));
    names.Append(String(u"yalmonotifier.exe"));
    // The app name is joined to the folder path, so one that is not a plain file name adds no
    // entries and, unless empty, also skips the search by prefix.
    const bool plainName = IsPlainFileName(state.mAppName);
    if (plainName) {
        names.Append(state.mAppName + u".yoc");
        names.Append(state.mAppName + u".yod");
    }
    for (int i = 0; i < names.Length(); ++i)
        if (DeleteFile(cleaning.mFolder + u"/" + names[i])) ++cleaning.mDeleted;
    if (plainName || state.mAppName.IsEmpty())
        EnumFiles(&cleaning, nullptr, cleaning.mFolder, false, &CleanMatchingFile);
    return cleaning.mDeleted;
}

int CleanDeferredCache(LauncherState& state, bool keepLoader) {
    MaintenanceState& maintenance = GetMaintenanceState(state);
    // Returns -1 if nothing was put off or the game is still loaded; in the second case the
    // request stays for a later call.
    if (!maintenance.mCacheCleaningDeferred || IsLoaderLoaded()) return -1;
    // Cleared before the call, since CleanCacheFiles sets the flag again if it has to defer once
    // more; clearing it afterwards would lose that request.
    maintenance.mCacheCleaningDeferred = false;
    const int deleted = CleanCacheFiles(state, keepLoader);
    Trace(u"[MC] Cache cleaned after the game closed: %d files", deleted);
    return deleted;
}

void CleanCacheAfterQuestion(LauncherState& state, WindowId owner, bool keepLoader) {
    // The question comes before the check for a loaded game, so a Yes during play leads to a
    // second message and a deferred cleaning. Any other answer deletes nothing.
    if (Desktop::MessageBox(owner, state.mCleanCacheText, state.mCleanCacheCaption, MB_ICONQUESTION | MB_YESNO) ==
        IDYES)
        CleanCacheFiles(state, keepLoader);
}

} // namespace Yalmo
