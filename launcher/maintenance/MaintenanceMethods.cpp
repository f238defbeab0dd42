/*
 * Carries out the script's maintenance requests, either by recording them in the run state or by
 * acting at once. Addresses, a start mode with its argument, prompt texts and the hall program's
 * digest are only stored here. Shortcuts, cache cleaning, the preload pack and the partner client
 * go straight to the other maintenance modules. A cleaning request may have to wait for the
 * player's answer, and mPendingConfirm carries that wait between calls. The INI lookup and the
 * hardware address are plain queries that leave the run state untouched.
 */
#include "maintenance/MaintenanceMethods.h"

#include "Common/StringEncoding.h"
#include "Common/TextReader.h"
#include "Platform/Environment.h"
#include "Platform/File.h"
#include "Platform/FileSystem.h"
#include "Platform/KeyStore.h"
#include "core/LauncherState.h"
#include "core/LocalFiles.h"
#include "maintenance/ClientFiles.h"
#include "maintenance/MaintenanceState.h"
#include "maintenance/PartnerBridge.h"
#include "maintenance/PreloadPack.h"

namespace Yalmo {

namespace {

// Strips spaces only: " a b " becomes "a b", while a tab at either end stays.
String Trimmed(StringPtr text) {
    String result(text);
    result.Trim(u" ");
    return result;
}

// The key of an INI line ("key = value", or a quoted key); false for a malformed line.
bool SplitIniLine(const String& line, String& key, String& value) {
    // The line must not be empty, since its first character is read unchecked; GetIniValue skips
    // empty lines beforehand.
    int equals = -1;
    if (line[0] == u'"' || line[0] == u'\'') {
        const int close = String(line.Str() + 1).IndexOf(line[0]);
        if (close < 0) return false;
        key = String(line.Str() + 1, close);
        String rest(line.Str() + close + 2);
        rest.TrimLeft(u" \t");
        if (!rest.StartsWith(u'=')) return false;
        // The position follows from what is left after the quoted key: for "a b" = 5 with its
        // quotes, 9 characters long, rest is "= 5", so equals is 9 - 3 = 6. An equals sign inside
        // the quotes is thus never taken for the separator.
        equals = line.Length() - rest.Length();
    } else {
        equals = line.IndexOf(u'=');
        if (equals < 0) return false;
        key = String(line.Str(), equals);
        key.Trim(u" \t");
    }
    value = String(line.Str() + equals + 1);
    value.Trim();
    return true;
}

} // namespace

void CreateShortcut(LauncherState& state, StringPtr name) {
    // Must come first, because CreateDesktopShortcut writes nothing while shortcuts are disabled.
    EnableShortcuts(state);
    CreateDesktopShortcut(state, name, nullptr);
}

void CleanCache(LauncherState& state, bool keepLoader) {
    const MaintenanceHooks& hooks = GetMaintenanceHooks();
    if (hooks.mShowConfirmation != nullptr && hooks.mShowConfirmation(state, state.mCleanCacheText)) {
        // Stays set after the return, as the answer arrives later through the custom window.
        state.mPendingConfirm = _CONFIRM_CLEANCACHE;
        return;
    }
    if (state.mPendingConfirm == _CONFIRM_CLEANCACHE) return; // a question is open
    // Set before the question box opens, so a second call made while it is up returns at the check
    // above instead of stacking another box.
    state.mPendingConfirm = _CONFIRM_CLEANCACHE;
    CleanCacheAfterQuestion(state, hooks.mDialogOwner != nullptr ? hooks.mDialogOwner(state) : 0, keepLoader);
    state.mPendingConfirm = _CONFIRM_NONE;
}

void SetCleanCachePrompt(LauncherState& state, StringPtr caption, StringPtr text) {
    state.mCleanCacheCaption = caption;
    state.mCleanCacheText = text;
}

void CheckMC(LauncherState& state, StringPtr clientURL, StringPtr md5URL) {
    state.mMcURL = clientURL;
    state.mMcMD5URL = md5URL;
}

void CopyTo(LauncherState& state, StringPtr path) {
    // CopyTo and DeleteFile share the mode and its argument, so the last of these calls wins.
    state.mStartMode = _START_COPY;
    state.mStartModeArg = Trimmed(path);
}

void DeleteFile(LauncherState& state, StringPtr path) {
    state.mStartMode = _START_DELETE;
    state.mStartModeArg = Trimmed(path);
}

void SetupPlugin(LauncherState& state, StringPtr address) {
    state.mPluginURL = address;
}

void ReportChannel(LauncherState& state, StringPtr address) {
    state.mChannelURL = address;
}

void Download(LauncherState& state, StringPtr address, StringPtr arguments, StringPtr key, StringPtr digest) {
    // An installed hall program registers its key: nothing to fetch then.
    if (!key.IsEmpty() && KeyExists(key)) return;
    state.mHallURL = address;
    state.mHallArgs = arguments;
    GetMaintenanceState(state).mHallDigest = Trimmed(digest);
}

void SetInfoServer(LauncherState& state, StringPtr urlTemplate, StringPtr key, StringPtr altKey, StringPtr statusName,
                   StringPtr statusValue, StringPtr signTemplate) {
    state.mInfoURLTemplate = urlTemplate;
    state.mInfoKey = key;
    state.mInfoAltKey = altKey;
    state.mInfoStatusName = statusName;
    state.mInfoStatusValue = statusValue;
    state.mInfoSignTemplate = signTemplate;
}

String GetMACAddress(LauncherState&) {
    return GetMacAddress();
}

String GetIniValue(LauncherState&, StringPtr file, StringPtr section, StringPtr key) {
    File input;
    TextReader reader(file);
    String text;
    if (file.IsEmpty() || !input.OpenRead(file) || !input.ReadAll(reader)) return String();
    reader.ReadRest(text);
    bool inSection = false;
    int start = 0;
    // The last line needs no line break: end then stops at the text's length and start moves one
    // past it, which ends the loop. A CR LF pair yields an extra empty line, which is skipped.
    while (start <= text.Length()) {
        int end = start;
        while (end < text.Length() && text[end] != u'\n' && text[end] != u'\r') ++end;
        String line(text.Str() + start, end - start);
        start = end + 1;
        // Trimmed first, so an indented comment is still a comment.
        line.Trim(u" \t\r\n");
        if (line.IsEmpty() || line.StartsWith(u';')) continue;
        if (line.StartsWith(u'[') && line.EndsWith(u"]")) {
            // The next header closes the wanted section, so a second section of the same name is
            // never searched.
            if (inSection) return String();
            inSection = String(line.Str() + 1, line.Length() - 2).Compare(section, false) == 0;
            continue;
        }
        if (!inSection) continue;
        String name, value;
        // A malformed line inside the section ends the whole lookup, even if the key follows
        // further down; outside the section such lines are passed over.
        if (!SplitIniLine(line, name, value)) return String();
        if (name.Compare(key, false) == 0) return value;
    }
    return String();
}

bool InstallPreloadPack(LauncherState& state, StringPtr folder) {
    const String dataFolder = ResolveDataFolder(state);
    // The data folder may not exist yet, and the pack is installed into it.
    CreateFolder(dataFolder);
    return InstallPreloadPackInto(folder, dataFolder);
}

bool CreatePartnerClient(LauncherState& state, StringPtr commandLine) {
    return CreatePartnerClientObject(state, commandLine);
}

} // namespace Yalmo
