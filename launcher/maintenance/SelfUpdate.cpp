/*
 * Updates the launcher in three starts that hand over through command lines. RunSelfUpdateCheck,
 * in the running version, downloads the announced program and starts it with /copy; CopyStart, in
 * that download, replaces the old program and starts the result with /delete; DeleteStart, in the
 * replaced program, removes its .old file and the download. CopyStart waits for .old to disappear
 * and rolls back when the new program ends first. An installed program is not written: the update
 * goes to a copy in the player's folder, which a normal start prefers when its checks pass.
 */
#include "maintenance/SelfUpdate.h"

#include "Common/Clock.h"
#include "Common/Log.h"
#include "Common/MessageDigest.h"
#include "Common/Signature.h"
#include "Common/StringEncoding.h"
#include "Common/StringFormatter.h"
#include "Platform/ElfSection.h"
#include "Platform/Environment.h"
#include "Platform/FileSystem.h"
#include "Platform/Gui/Gui.h"
#include "Platform/Gui/StagePump.h"
#include "Platform/Process.h"
#include "Platform/ResourceArchive.h"
#include "Platform/SystemPath.h"
#include "Platform/WebTransfer.h"
#include "Platform/WebAddress.h"
#include "Storage/VerifiedFetch.h"
#include "core/LauncherState.h"
#include "core/LocalFiles.h"
#include "core/PublisherKey.h"
#include "maintenance/MaintenanceState.h"
#include "maintenance/PortalDownloads.h"
#include "maintenance/ProgramFiles.h"
#include "maintenance/UpdateFetch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace Yalmo {

namespace {

constexpr _dword kRetryMs = 3000;
// Largest program an update may bring.
constexpr _qword kMaxProgramSize = 512u << 20;
// The player's copy of an installed launcher lives in this folder of the per-user folder.
constexpr char16_t kPlayerCopyFolder[] = u"launcher";
// Beside the copy: "<copy digest>\n<installed program's digest>\n".
constexpr char kRecordSuffix[] = ".digest";
// Two digests of 32 characters with a line end each: 2 * (32 + 1) = 66, so the line ends stand at
// 32 and 65.
constexpr size_t kRecordSize = 66;

bool IsHexDigit(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Takes and dispatches one waiting window message, when the windowing layer runs.
void DispatchOneMessage() {
    if (Gui::Backend() == nullptr) return;
    Message message;
    if (Gui::PeekMessage(message)) {
        Gui::TranslateMessage(message);
        Gui::DispatchMessage(message);
    }
}

void SetProgress(LauncherState& state, float value) {
    const MaintenanceHooks& hooks = GetMaintenanceHooks();
    if (hooks.mSetProgress != nullptr) hooks.mSetProgress(state, value);
}

// Runs work on a thread of its own while the window's messages are dispatched: the portal page
// that loads meanwhile needs the main loop, and the window stays responsive.
void RunWhilePumping(WindowId window, const std::function<void()>& work) {
    // work and done are captured by reference; that holds because the join below ends the thread
    // before this function returns.
    std::atomic<bool> done{false};
    std::thread worker([&work, &done] {
        work();
        done.store(true);
    });
    // A quit taken by the pump (a window closed meanwhile) does not end the wait for the work.
    while (!done.load())
        StagePump(
            window, [&done](_dword) { return done.load() ? 0 : 1; }, true);
    worker.join();
}

// The argument vector program [passArgs...] mode path.
Array<String> RestartArguments(StringPtr program, StringPtr passArgs, StringPtr mode, StringPtr path) {
    Array<String> argv;
    argv.Append(String(program));
    Array<String> extra;
    StringFormatter::SplitCommandLine(passArgs, extra);
    for (int i = 0; i < extra.Length(); ++i) argv.Append(extra[i]);
    // Mode and path come last and are appended unsplit: program P with -a b, /copy and M gives P,
    // -a, b, /copy, M.
    argv.Append(String(mode));
    argv.Append(String(path));
    return argv;
}

std::string SystemPath(StringPtr path) {
    return ToSystemPathExact(path);
}

String PlayerCopyFolder(StringPtr appName) {
    return ProfileDataFolder(GetUserDataHome(), appName) + u"/" + kPlayerCopyFolder;
}

String DigestTextOf(const ByteBuffer& bytes) {
    return MessageDigest::Digest(bytes.Data(), bytes.Size()).Text();
}

// What "<copy>.digest" holds: the copy's digest text and the installed program's.
struct CopyRecord {
    String mCopy;
    // Lets a start notice that the installed program has changed since the copy was made.
    String mInstalled;
};

bool ReadCopyRecord(const std::string& copy, CopyRecord& record) {
    ByteBuffer bytes;
    if (!IsRegularFile(copy + kRecordSuffix) || !ReadWholeFile(StringEncoding::FromUtf8(copy + kRecordSuffix), bytes) ||
        bytes.Size() != kRecordSize || bytes.Data()[32] != '\n' || bytes.Data()[65] != '\n')
        return false;
    // The size was checked, so both reads of 32 characters stay inside the buffer; the second
    // starts at 33, past the line end. The record is filled even when the digest check then
    // returns false, so it counts only on true.
    const char* text = reinterpret_cast<const char*>(bytes.Data());
    record.mCopy = StringEncoding::FromUtf8(std::string_view(text, 32));
    record.mInstalled = StringEncoding::FromUtf8(std::string_view(text + 33, 32));
    return IsDigestText(record.mCopy) && IsDigestText(record.mInstalled);
}

bool WriteCopyRecord(const std::string& copy, const CopyRecord& record) {
    const std::string text =
        StringEncoding::ToUtf8(record.mCopy) + "\n" + StringEncoding::ToUtf8(record.mInstalled) + "\n";
    return ReplaceFile(StringEncoding::FromUtf8(copy + kRecordSuffix), text.data(), text.size(), 0644);
}

// The checks a player's copy passes before it is started; a reason for the log when it fails.
const char16_t* CheckPlayerCopy(const std::string& copy, StringPtr installedPath) {
    struct stat info {};
    if (!StatPath(copy, info, false)) return u"missing";
    if (!S_ISREG(info.st_mode)) return u"not a regular file";
    if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (info.st_mode & S_IXUSR) == 0)
        return u"wrong owner or permissions";
    CopyRecord record;
    if (!ReadCopyRecord(copy, record)) return u"no digest record";
    ByteBuffer bytes;
    if (!ReadWholeFile(StringEncoding::FromUtf8(copy), bytes) || DigestTextOf(bytes) != StringPtr(record.mCopy))
        return u"digest mismatch";
    if (!IsLauncherImage(bytes.Data(), bytes.Size())) return u"not a launcher";
    // After the installed program is upgraded its digest no longer matches, so the installed
    // version runs rather than a copy made over the old one.
    if (MessageDigest::FileDigest(installedPath).Text() != StringPtr(record.mInstalled))
        return u"made over another installed version";
    return nullptr;
}

// Start mode 0 of an installed program: the player's verified copy runs instead, with the same
// arguments and start folder. True when it was started.
bool StartPlayerCopy(LauncherState& state) {
    const String module = GetModulePath();
    // The name becomes part of the copy's path, so one with a separator is turned down before the
    // path is built.
    if (!IsInstalledProgram(module) || !IsPlainFileName(state.mAppName)) return false;
    const String copy = PlayerCopyPath(state.mAppName);
    if (const char16_t* reason = CheckPlayerCopy(SystemPath(copy), module)) {
        Trace(u"[MC] Installed program runs itself, player's copy %ls: %ls", copy, reason);
        return false;
    }
    Array<String> argv;
    argv.Append(copy);
    // The arguments are the script's: none of them may read as an option of the copy.
    argv.Append(String(u"--"));
    for (int i = 0; i < state.mArguments.Length(); ++i) argv.Append(state.mArguments[i]);
    const StringPtr folder = state.mStartDirectory.IsEmpty() ? StringPtr(nullptr) : StringPtr(state.mStartDirectory);
    if (SpawnProcess(argv, folder) < 0) {
        Trace(u"[MC] Start of the player's copy %ls failed, the installed program runs", copy);
        return false;
    }
    Trace(u"[MC] Installed program started the player's copy %ls", copy);
    state.mExitState = _EXIT_PROGRAM;
    return true;
}

} // namespace

bool IsDigestText(StringPtr text) {
    if (text.Length() != 32) return false;
    for (int i = 0; i < 32; ++i)
        if (!IsHexDigit(text[i])) return false;
    return true;
}

bool IsPlainFileName(StringPtr name) {
    // A dot or two dots contain no separator but name folders, so they need a test of their own.
    if (name.IsEmpty() || name == StringPtr(u".") || name == StringPtr(u"..")) return false;
    return name.IndexOf(u'/') < 0 && name.IndexOf(u'\\') < 0;
}

String UpdateCopyPath(StringPtr appName, StringPtr digest) {
    // For demo the file is called demo[, then the 32 digits, then ]. IsUpdateCopyName must keep
    // accepting this form, or DeleteStart refuses to remove the file.
    return ProfileDataFolder(GetUserDataHome(), appName) + u"/" + appName + u"[" + digest + u"]";
}

bool IsUpdateCopyName(StringPtr fileName, StringPtr appName) {
    if (!IsPlainFileName(appName)) return false;
    String name(fileName);
    if (name.EndsWith(u".exe")) name.Remove(name.Length() - 4);
    const int prefix = appName.Length();
    // 34 is the digest's 32 digits and two brackets. For demo the name has 38 characters: [ at 4,
    // digits from 5 to 36 and ] at 37. The length is tested first, which keeps the index reads in
    // range.
    if (name.Length() != prefix + 34 || !name.StartsWith(appName) || name[prefix] != u'[' ||
        name[name.Length() - 1] != u']')
        return false;
    return IsDigestText(String(name.Str() + prefix + 1, 32));
}

bool IsInstalledProgram(StringPtr path) {
    const std::string file = SystemPath(path);
    // Decided by path, so it holds even for a user who could write there; /usr/local is left to
    // the access test below.
    if (file.rfind("/usr/", 0) == 0 && file.rfind("/usr/local/", 0) != 0) return true;
    // The folder counts too, because a replacement is a rename inside it. A failed access test, as
    // for a missing file, also reads as installed.
    return ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0 ||
           ::faccessat(AT_FDCWD, FolderOf(file).c_str(), W_OK | X_OK, AT_EACCESS) != 0;
}

String PlayerCopyPath(StringPtr appName) {
    return PlayerCopyFolder(appName) + u"/" + appName;
}

bool IsLauncherImage(const _byte* data, _qword size) {
    _qword offset = 0, length = 0;
    // A launcher is told by its resource section: it must be present and load as a resource
    // archive.
    if (data == nullptr || !FindElfSection(data, size, kResourceSection, offset, length)) return false;
    ResourceArchive archive;
    return archive.Load(data + offset, length);
}

bool IsUpdateTrusted(StringPtr address, StringPtr finalAddress, bool overHttps, const ByteBuffer& program,
                     const ByteBuffer* signature, StringPtr publicKey) {
    // Both the first and the final address must be https; when either is not, the decision falls
    // to the tests below.
    if (overHttps && IsHttpsAddress(address) && IsHttpsAddress(finalAddress)) return true;
    if (IsLoopbackAddress(address) && IsLoopbackAddress(finalAddress)) return true;
    // Without a signature the answer is false; an empty publicKey selects the one from
    // PublisherKey.
    return signature != nullptr && VerifySignature(program.Data(), program.Size(), *signature,
                                                   publicKey.IsEmpty() ? PublisherKey() : String(publicKey));
}

void RunSelfUpdateCheck(LauncherState& state) {
    const MaintenanceHooks& hooks = GetMaintenanceHooks();
    const WindowId window = hooks.mProgressWindow != nullptr ? hooks.mProgressWindow(state) : 0;
    // Without a progress window there is no check at all, and not even the report below is sent.
    if (window == 0) return;

    ByteBuffer body;
    if (!state.mChannelURL.IsEmpty()) {
        Trace(u"[MC] Report to url %ls", AddressForLog(state.mChannelURL));
        const String address = state.mChannelURL;
        RunWhilePumping(window, [&address, &body] { FetchSmall(address, body); });
    }
    // The test stands after the report, so switching upgrades off does not stop the report.
    if (ReadLauncherConfig().mNoAutoUpgrade) {
        Trace(u"[MC] Upgrade disabled by local config");
        SetProgress(state, 0.9f);
        return;
    }
    String remote;
    const String module = GetModulePath();
    String local;
    if (!state.mMcMD5URL.IsEmpty()) {
        Trace(u"[MC] Start download mc md5 from %ls", AddressForLog(state.mMcMD5URL));
        const String address = state.mMcMD5URL;
        // The same worker reads the program's own digest, needed only after a fetch.
        RunWhilePumping(window, [&] {
            remote = FetchUpdateDigest(address, _UPDATE_DIGEST_FILE);
            if (!remote.IsEmpty()) local = MessageDigest::FileDigest(module).Text();
        });
    }
    if (!IsDigestText(remote)) {
        // The digest is about to become part of a file name: anything else is a failed fetch.
        Trace(u"[MC] Get mc md5 fail %ls", remote.SubString(0, 64));
        SetProgress(state, 0.9f);
        return;
    }
    Trace(u"[MC] Local mc md5 %ls, remote mc md5 %ls", local, remote);
    // Equal digests mean this version is current. The name is checked because it goes into the
    // target's file name.
    if (local == remote || !IsPlainFileName(state.mAppName)) {
        SetProgress(state, 0.9f);
        return;
    }

    SetProgress(state, 0.1f);
    const String target = UpdateCopyPath(state.mAppName, remote);
    // Only a file downloaded now may be started: an older one of the same name has no known origin.
    DeleteFile(target);
    MaintenanceState& maintenance = GetMaintenanceState(state);
    PortalTransfer& download = maintenance.mDownload;
    if (!state.mMcURL.IsEmpty()) {
        download.Reset();
        download.mKind = _DOWNLOAD_CLIENT;
        download.mTargetFile = target;
        Trace(u"[MC] Start download mc from %ls", AddressForLog(state.mMcURL));
        if (download.Start(state.mMcURL, nullptr)) {
            StagePump(
                window,
                [&state, &download](_dword) {
                    // The download fills the range up to 0.9, the value the exits below also set:
                    // half done shows 0.45.
                    SetProgress(state, 0.9f * ReadProgress(&download.mProgress));
                    return WatchDownload(state) ? 0 : 1;
                },
                true);
        }
    }
    // A transfer given up (or cut short by a closing window) is stopped.
    download.End();
    const bool overHttps = download.mOverHttps;
    const String finalAddress = download.FinalAddress();
    download.Reset();

    // Messages were dispatched during the download, so the launcher may have been told to end by
    // now; the new program is then dropped.
    if (state.mExitState == _EXIT_PROGRAM) {
        SetProgress(state, 0.9f);
        DeleteFile(target);
        return;
    }
    // The program that is checked and trusted is the one read through this descriptor.
    ByteBuffer program, signature;
    String received;
    FetchVerdict verdict = FetchVerdict::_UNREADABLE;
    const FetchCheck check{remote, String(), kMaxProgramSize};
    const int fd = OpenVerifiedFile(target, &check, nullptr, &verdict, &received, &program);
    // The bytes are in program by now, so the descriptor is not needed any more. A download that
    // failed or stalled left no file and ends in the branch below as well.
    if (fd >= 0) ::close(fd);
    // The digest becomes part of the copy's name: it must be the text announced, letter for letter.
    if (fd < 0 || received != StringPtr(remote)) {
        Trace(u"[MC] MC download fail, md5 %ls mismatch %ls", received, remote);
        DeleteFile(target);
        SetProgress(state, 0.9f);
        return;
    }
    bool trusted = true;
    if (!IsUpdateTrusted(state.mMcURL, finalAddress, overHttps, program, nullptr)) {
        // The signature is fetched only when the addresses alone do not suffice; a failed fetch
        // refuses the update.
        trusted = FetchSmall(state.mMcURL + u".sig", signature) &&
                  IsUpdateTrusted(state.mMcURL, finalAddress, overHttps, program, &signature);
    }
    if (!trusted) {
        Trace(u"[MC] MC download refused: neither over https nor signed by the publisher");
        DeleteFile(target);
        SetProgress(state, 0.9f);
        return;
    }
    // module is this program's own path: the download gets it as the file to replace.
    const _int pid = SpawnProcess(RestartArguments(target, state.mPassArgs, u"/copy", module), nullptr);
    if (pid >= 0)
        state.mExitState = _EXIT_PROGRAM;
    else
        Trace(u"[MC] Start new mc failed %ls", target);
    SetProgress(state, 0.9f);
}

void CopyStart(LauncherState& state, StringPtr path) {
    const String module = GetModulePath();
    // The real file behind the path; it must be a regular file other than this program.
    char resolved[PATH_MAX];
    const std::string asked = SystemPath(path);
    struct stat targetInfo {
    }, selfInfo{};
    // Resolving links first makes the later rename replace the program itself and not a link that
    // leads to it.
    if (path.IsEmpty() || ::realpath(asked.c_str(), resolved) == nullptr || !StatPath(resolved, targetInfo, false) ||
        !S_ISREG(targetInfo.st_mode)) {
        Trace(u"[MC] Copy refused, no such program: %ls", path);
        return;
    }
    std::string target = resolved;
    // This also catches a hard link: same device and inode means that the program would replace
    // itself.
    if (StatPath(SystemPath(module), selfInfo, true) && selfInfo.st_dev == targetInfo.st_dev &&
        selfInfo.st_ino == targetInfo.st_ino)
        return;
    ByteBuffer program, current;
    if (!ReadWholeFile(module, program) || !ReadWholeFile(StringEncoding::FromUtf8(target), current)) return;
    // Identical contents need no update; like the refusals, this return leaves mExitState as it
    // was.
    if (program.Size() == current.Size() && std::memcmp(program.Data(), current.Data(), program.Size()) == 0) return;
    // The path comes from the command line, so a file must not be overwritten merely because it
    // was named.
    if (!IsLauncherImage(current.Data(), current.Size())) {
        Trace(u"[MC] Copy refused, not a launcher: %ls", path);
        return;
    }

    // An installed program is never written: the player's copy takes the update. A player's
    // copy that is updated keeps the installed version it was made over.
    CopyRecord previous, next;
    bool recorded = false;
    const String targetName = StringEncoding::FromUtf8(target);
    if (IsInstalledProgram(targetName)) {
        if (!IsPlainFileName(state.mAppName)) return;
        const String copy = PlayerCopyPath(state.mAppName);
        if (!CreateFolder(PlayerCopyFolder(state.mAppName))) {
            Trace(u"[MC] Copy to %ls failed", copy);
            return;
        }
        next.mInstalled = DigestTextOf(current);
        // From here target is the copy, while current still holds the installed program.
        target = SystemPath(copy);
        Trace(u"[MC] %ls is installed, the update goes to the player's copy %ls", targetName, copy);
        recorded = true;
    } else if (IsPlainFileName(state.mAppName) &&
               SameFolder(FolderOf(target), SystemPath(PlayerCopyFolder(state.mAppName))) &&
               ReadCopyRecord(target, previous)) {
        // Taking the digest of current here would name the old copy instead, and CheckPlayerCopy
        // would then reject the updated one.
        next.mInstalled = previous.mInstalled;
        recorded = true;
    }
    // Read again because target may have become the copy above; previous is what rollBack writes
    // back.
    const bool hadRecord = recorded && ReadCopyRecord(target, previous);
    next.mCopy = DigestTextOf(program);
    // Asked once, before the first try, since after a write the target would exist.
    const bool fresh = !IsRegularFile(target);
    const std::string old = target + ".old";
    // Puts back what was there before, the record included.
    const auto rollBack = [&] {
        if (fresh) {
            ::unlink(target.c_str());
            ::unlink(old.c_str());
        } else {
            RestoreOldProgram(target);
        }
        // Program and record must go back together; otherwise the restored program fails its
        // digest check at the next start.
        if (hadRecord)
            WriteCopyRecord(target, previous);
        else if (recorded)
            ::unlink((target + kRecordSuffix).c_str());
    };

    const _dword start = TickCount();
    bool written = false;
    for (;;) {
        if (ReplaceProgram(target, program, fresh)) {
            written = true;
            break;
        }
        if (TickCount() - start >= kRetryMs) break;
        DispatchOneMessage();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const String targetPath = StringEncoding::FromUtf8(target);
    if (!written) {
        Trace(u"[MC] Copy to %ls failed", targetPath);
        return;
    }
    // The record follows the program. If the process ends in between, the record is missing or
    // names the previous program, so CheckPlayerCopy turns the copy down and the installed program
    // runs.
    if (recorded && !WriteCopyRecord(target, next)) {
        rollBack();
        Trace(u"[MC] Copy to %ls failed", targetPath);
        return;
    }
    // module is here the downloaded update copy, which the new program is to delete.
    const _int pid = SpawnProcess(RestartArguments(targetPath, state.mPassArgs, u"/delete", module), nullptr);
    if (pid < 0) {
        rollBack();
        Trace(u"[MC] Start of %ls failed, previous program restored", targetPath);
        return;
    }
    // Wait for the new version's delete start to drop the kept program.
    const _dword waitStart = TickCount();
    // When the time runs out with .old still there, nothing is rolled back and the new program
    // stays.
    while (IsRegularFile(old) && TickCount() - waitStart < _UPDATE_HANDSHAKE_MS) {
        int status = 0;
        if (::waitpid(static_cast<pid_t>(pid), &status, WNOHANG) == static_cast<pid_t>(pid)) {
            // The file is looked at again, because the program may have removed it and ended
            // between the loop test and waitpid; in that case it did start.
            if (IsRegularFile(old)) {
                rollBack();
                Trace(u"[MC] %ls ended before it started up, previous program restored", targetPath);
                return;
            }
            break;
        }
        DispatchOneMessage();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    state.mExitState = _EXIT_PROGRAM;
}

void DeleteStart(LauncherState& state, StringPtr path) {
    // This program runs, so the kept previous version has served its purpose.
    const std::string old = SystemPath(GetModulePath()) + ".old";
    // This removal is what CopyStart waits for, so it comes before the slower work and the
    // refusals below.
    if (IsRegularFile(old)) ::unlink(old.c_str());
    if (path.IsEmpty()) return;

    const std::string copy = SystemPath(path);
    const String folder = ProfileDataFolder(GetUserDataHome(), state.mAppName);
    const size_t slash = copy.rfind('/');
    struct stat copyFolder {
    }, userFolder{};
    // A path from the command line must name a regular file, have a name of the form
    // UpdateCopyPath makes, and lie in the user's data folder, which is compared by device and
    // inode and not by spelling.
    const bool allowed = slash != std::string::npos && slash > 0 && IsRegularFile(copy) &&
                         IsUpdateCopyName(StringEncoding::FromUtf8(copy.substr(slash + 1)), state.mAppName) &&
                         StatPath(copy.substr(0, slash), copyFolder, true) &&
                         StatPath(SystemPath(folder), userFolder, true) && copyFolder.st_dev == userFolder.st_dev &&
                         copyFolder.st_ino == userFolder.st_ino;
    if (!allowed) {
        Trace(u"[MC] Delete refused, not an update copy: %ls", path);
        return;
    }
    const _dword start = TickCount();
    while (IsRegularFile(copy)) {
        ::unlink(copy.c_str());
        if (!IsRegularFile(copy) || TickCount() - start >= kRetryMs) break;
        DispatchOneMessage();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void RunStartMode(LauncherState& state) {
    switch (state.mStartMode) {
    case _START_COPY: CopyStart(state, state.mStartModeArg); break;
    case _START_DELETE: DeleteStart(state, state.mStartModeArg); break;
    default:
        // The update check runs only when no player's copy was started; a started copy leaves this
        // process nothing more to do here.
        if (!StartPlayerCopy(state)) RunSelfUpdateCheck(state);
        break;
    }
}

} // namespace Yalmo
