/*
 * Runs two transfers by polling: the shared one in mDownload and the hall program's in mHall, both
 * held in the MaintenanceState. Callers come back to the poll functions until one reports an end;
 * the poll that sees full progress ends the transfer, notes whether it came over https and, for a
 * program, saves the body. For the hall program that https flag goes with the saved path to
 * StartDownloadedProgram, where it decides whether a digest must match before the program runs.
 */
#include "maintenance/PortalDownloads.h"

#include "Common/Clock.h"
#include "Common/Compression.h"
#include "Common/Log.h"
#include "Common/MessageDigest.h"
#include "Common/StringFormatter.h"
#include "Platform/Environment.h"
#include "Platform/FileSystem.h"
#include "Platform/Process.h"
#include "Platform/SystemPath.h"
#include "Platform/WebTransfer.h"
#include "Platform/WebAddress.h"
#include "Storage/VerifiedFetch.h"
#include "core/LauncherState.h"
#include "maintenance/MaintenanceState.h"
#include "maintenance/ServerInfo.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <thread>

namespace Yalmo {

namespace {

constexpr _dword kStallLimitMs = 5000;

// Reaps a started program in the background so it never lingers as a zombie.
void ReapLater(_int pid) {
    std::thread([pid] {
        int status = 0;
        ::waitpid(static_cast<pid_t>(pid), &status, 0);
    }).detach();
}

} // namespace

bool SaveDownloadedFile(PortalTransfer& transfer) {
    // Unpacking comes first and works on the buffer itself, so the write takes the unpacked bytes;
    // when unpacking fails, no file is written.
    ByteBuffer& body = transfer.mBuffer;
    const bool ok = UnpackWithin(body, Compression::UnpackLimit()) &&
                    WriteFetchedFile(transfer.mTargetFile, body.Data(), body.Size(), 0700);
    Trace(u"[MC] Save file to %ls, %d", transfer.mTargetFile, ok ? 1 : 0);
    // Cleared after a failed save as well, so a caller that still needs the path must copy it
    // beforehand, as PollHall does.
    transfer.mTargetFile.Clear();
    return ok;
}

// True means the transfer is over, not that it succeeded: a failure and a stall give true as well,
// so a caller must check the result itself. Once the transfer is ended, the next call finds none
// and returns false.
bool WatchDownload(LauncherState& state) {
    PortalTransfer& download = GetMaintenanceState(state).mDownload;
    if (download.mTransfer == nullptr) return false;
    const String failure = download.FailureText();
    if (!failure.IsEmpty()) {
        // Given up by the worker: no attempt follows, so there is nothing to wait for.
        Trace(u"[MC] Download failed from %ls: %ls", AddressForLog(download.mAddress), failure);
        download.End();
        download.mStallStart = 0;
        download.mTargetFile.Clear();
        return true;
    }
    const float progress = ReadProgress(&download.mProgress);
    // One timer serves both values, so a step from 0 straight to 0.5 does not restart it. With a
    // start at tick 10000, tick 15000 still waits and tick 15001 gives up.
    if (progress == 0.0f || progress == 0.5f) {
        const _dword now = TickCount();
        if (download.mStallStart == 0) download.mStallStart = now != 0 ? now : 1;
        if (now - download.mStallStart > kStallLimitMs) {
            // Given up: the transfer stops and nothing is written.
            download.End();
            download.mStallStart = 0;
            download.mTargetFile.Clear();
            return true;
        }
    } else {
        download.mStallStart = 0;
    }
    if (progress < 1.0f) return false;

    download.End();
    download.mProgress = 0.0f;
    download.mStallStart = 0;
    download.mOverHttps = download.CameOverHttps();
    if ((download.mKind == _DOWNLOAD_PLUGIN || download.mKind == _DOWNLOAD_CLIENT) && !download.mTargetFile.IsEmpty())
        SaveDownloadedFile(download);
    return download.mKind != _DOWNLOAD_PLUGIN;
}

void DownloadPluginSetup(LauncherState& state, StringPtr address) {
    if (address.IsEmpty()) return;
    MaintenanceState& maintenance = GetMaintenanceState(state);
    if (!maintenance.mPluginNoticeLogged) {
        maintenance.mPluginNoticeLogged = true;
        Trace(u"[MC] No browser plug-ins on this platform: plug-in setup skipped");
    }
}

void StartHallDownload(LauncherState& state) {
    if (state.mHallURL.IsEmpty()) return;
    MaintenanceState& maintenance = GetMaintenanceState(state);
    PortalTransfer& hall = maintenance.mHall;
    const String file = GetCurrentFolder() + u"/" + _HALL_FILE;
    // The old file and mHallFile go before the transfer begins, so a failed download cannot lead
    // to the start of an earlier hall program.
    DeleteFile(file);
    hall.Reset();
    maintenance.mHallFinished = false;
    maintenance.mHallFile.Clear();
    hall.mTargetFile = file;
    Trace(u"[MC] Start download hall from %ls", AddressForLog(state.mHallURL));
    hall.Start(state.mHallURL, nullptr);
}

bool PollHall(LauncherState& state) {
    MaintenanceState& maintenance = GetMaintenanceState(state);
    PortalTransfer& hall = maintenance.mHall;
    if (hall.mTransfer == nullptr) return false;
    const String failure = hall.FailureText();
    if (!failure.IsEmpty()) {
        // Nothing was written, so nothing is started.
        Trace(u"[MC] Hall download failed from %ls: %ls", AddressForLog(hall.mAddress), failure);
        hall.End();
        hall.mTargetFile.Clear();
        return false;
    }
    if (ReadProgress(&hall.mProgress) < 1.0f) return false;
    hall.End();
    hall.mProgress = 0.0f;
    hall.mOverHttps = hall.CameOverHttps();
    // The program is started from where it was saved, whatever the current folder is by then.
    const String target = hall.mTargetFile;
    // mHallFile is set only after a good save; PollHall still returns true without it, and
    // PollHallAndStart then starts nothing.
    if (!target.IsEmpty() && SaveDownloadedFile(hall)) maintenance.mHallFile = target;
    maintenance.mHallFinished = true;
    return true;
}

bool PollHallAndStart(LauncherState& state) {
    if (!PollHall(state)) return false;
    MaintenanceState& maintenance = GetMaintenanceState(state);
    // StartHallDownload does nothing on an empty address, so the hall is not fetched a second
    // time, even when the save failed.
    state.mHallURL.Clear();
    if (maintenance.mHallFile.IsEmpty()) return false;
    return StartDownloadedProgram(maintenance.mHallFile, state.mHallArgs, maintenance.mHall.mOverHttps,
                                  maintenance.mHallDigest);
}

bool PollPortalDownloads(LauncherState& state) {
    PortalTransfer& download = GetMaintenanceState(state).mDownload;
    const int kind = download.mKind;
    // WatchDownload stands first because it must run for the other kinds too; their end is simply
    // not reported here.
    if (!WatchDownload(state) || kind != _DOWNLOAD_SERVERINFO) return false;
    download.mKind = _DOWNLOAD_NONE;
    const bool handled = ReadServerInfo(state);
    // The plug-in setup program would follow the server information.
    DownloadPluginSetup(state, state.mPluginURL);
    return handled;
}

void StopPortalDownloads(LauncherState& state) {
    if (!state.mMaintenance) return;
    state.mMaintenance->mDownload.Reset();
}

bool StartDownloadedProgram(StringPtr path, StringPtr arguments, bool overHttps, StringPtr expectedDigest) {
    struct stat info {};
    const std::string file = ToSystemPathExact(path);
    // lstat looks at the name itself, so a link is refused even when it leads to a regular file.
    if (!path.StartsWith(u'/') || ::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        Trace(u"[MC] Program not started, no such file: %ls", path);
        return false;
    }
    if (!overHttps) {
        const String digest = MessageDigest::FileDigest(path).Text();
        // A missing digest has length 0, not 32, and so refuses the start.
        if (expectedDigest.Length() != 32 || digest.Compare(expectedDigest, false) != 0) {
            Trace(u"[MC] Program not started, origin not verified: %ls", path);
            return false;
        }
    }
    // Only the arguments are split; the path goes in whole, so spaces in it do not break it apart.
    Array<String> argv;
    argv.Append(String(path));
    Array<String> extra;
    StringFormatter::SplitCommandLine(arguments, extra);
    for (int i = 0; i < extra.Length(); ++i) argv.Append(extra[i]);
    const _int pid = SpawnProcess(argv, nullptr);
    if (pid < 0) {
        Trace(u"[MC] Program start failed: %ls", path);
        return false;
    }
    ReapLater(pid);
    return true;
}

} // namespace Yalmo
