/*
 * Brings the game's loader module from a local or web address into the process and runs its
 * exports. SetSource, ChooseFolder and AddEnvironment supply the inputs. Prepare then finds a
 * usable file or starts a download, Poll tells when that download is verified, and Load checks the
 * file once more, opens it and creates the game. An environment variable marks the process as
 * hosting a module, so that a second one is not loaded beside it. Teardown clears the marker and
 * the rest of the state for the next pass.
 */
#include "game/LoaderHost.h"

#include "Common/Clock.h"
#include "Common/Log.h"
#include "Common/StringEncoding.h"
#include "Common/StringFormatter.h"
#include "Common/Variable.h"
#include "Platform/Environment.h"
#include "Platform/FileSystem.h"
#include "Platform/Gui/Gui.h"
#include "Platform/Gui/VirtualKeys.h"
#include "Platform/WebAddress.h"
#include "core/LauncherEnvironment.h"
#include "core/LauncherTables.h"
#include "core/LocalFiles.h"
#include "core/PublisherKey.h"
#include "core/Translation.h"
#include "game/InvokeArguments.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace Yalmo {

namespace {

constexpr int kLocalPrefixLength = 8; // "local:\\" and "local://"
constexpr _qword kMiB = 1048576;
// The texts the player reads in the game window.
constexpr const char* kRefusedSource = TrNoop("This game page asks for a game file that the launcher does not load. "
                                              "Please return to the portal and start the game again.");
constexpr const char* kMissingLocal = TrNoop("The game file is missing. Please reinstall the game.");
constexpr const char* kBadDownload = TrNoop("The game could not be verified after downloading it from every server. "
                                            "Please refresh to try again later.");
constexpr const char* kBadSignature = TrNoop("The game could not be verified: its publisher's signature is missing or "
                                             "wrong on every server. Please refresh to try again later.");
constexpr const char* kUnavailable = TrNoop("The game could not be downloaded: every server refused to send it. "
                                            "Please refresh to try again later.");
constexpr const char* kWriteFailed =
    TrNoop("The game could not be saved in its data folder %ls (%ls). Please make room "
           "there, then refresh to try again.");
constexpr const char* kLoadFailed = TrNoop("The game could not be started. Please refresh to try again.");
constexpr const char* kFolderFailed =
    TrNoop("The game's data folder %ls could not be opened (%ls). Please check that it "
           "exists and that you may write to it, then start the game again.");
constexpr const char* kUntrustedServer = TrNoop("The game could not be downloaded: the security certificate of its "
                                                "server could not be verified. Please refresh to try again later.");

// The launcher's clock: the windowing layer's while it runs (a test clock in headless tests).
_dword Now() {
    return Gui::Backend() != nullptr ? Gui::Now() : TickCount();
}

bool IsLocal(StringPtr address) {
    return address.StartsWith(u"local:\\\\", false) || address.StartsWith(u"local://", false);
}

void RemoveVariable(StringPtr name) {
    ::unsetenv(StringEncoding::ToUtf8(name).c_str());
}

} // namespace

LoaderHost::LoaderHost() : mLastTick(Now()), mPublisherKey(PublisherKey()) {}

LoaderHost::~LoaderHost() {
    Teardown();
}

// Folds the object's address into 32 bits: 0x00007F1234567890 gives 0x34567890 ^ 0x00007F12 =
// 0x34560782. Zero becomes 1 because Load reads a marker of 0 as no module hosted.
_dword LoaderHost::GetToken() const {
    const auto address = reinterpret_cast<std::uintptr_t>(this);
    const _dword token = static_cast<_dword>(address ^ (static_cast<std::uint64_t>(address) >> 32));
    return token != 0 ? token : 1;
}

// Prepare sets mReady for a local or cached file, where there may be no transfer to measure.
float LoaderHost::GetProgress() const {
    return mReady ? 1.0f : mFetch.GetProgress();
}

bool LoaderHost::IsLocalAddress() const {
    return IsLocal(mLoaderAddress);
}

void LoaderHost::SetSource(StringPtr address, StringPtr expectedMd5, bool fromScript) {
    // A transfer or a cache verdict for the last source is not one for this.
    mFetch.Stop();
    mCachedReady = false;
    String trimmed(address);
    trimmed.Trim(u"\t");
    // Cleared before the check, so a refused source leaves the address empty and Prefetch and
    // StartDownload do nothing.
    mLoaderAddress.Clear();
    mExpectedMd5.Clear();
    mLocalAllowed = fromScript;
    const bool accepted = IsLocal(trimmed) ? fromScript : IsWebAddress(trimmed);
    if (!accepted) {
        // Only the configuration script may name a file on this computer; a page gets its
        // game from the web.
        Trace(u"[MC] Refused loader source from %ls", fromScript ? u"script" : u"page");
        mErrorText = Tr(kRefusedSource);
        return;
    }
    mLoaderAddress = trimmed;
    mExpectedMd5 = expectedMd5;
}

// Picks the data folder, makes it the process's current folder and builds mLoaderPath inside it.
// Without a usable name, or on request, the folder that is already current is kept. Otherwise a
// folder recorded in the install file wins over the default one in the profile.
bool LoaderHost::ChooseFolder(StringPtr name, int requiredMiB, bool useCurrentFolder) {
    String folder;
    String base = StringFormatter::GetFileName(name, true);
    // These two would name the parent level or the folder itself instead of one for the game, so
    // they count as no name.
    if (base == StringPtr(u".") || base == StringPtr(u"..")) base.Clear();
    if (base.IsEmpty() || useCurrentFolder) {
        folder = GetCurrentFolder();
    } else {
        const String profile = GetUserDataHome();
        const String installFile = InstallFilePath(profile, base);
        folder = ReadInstallFile(installFile);
        if (folder.IsEmpty()) {
            folder = ProfileDataFolder(profile, base);
            // One file system holds the per-user folder, so there is no other drive to try.
            const _qword freeMiB = GetFreeSpace(folder) / kMiB;
            // A shortage is only logged and the choice stands. A requirement of 0 or less turns
            // the test off; with 900 wanted, exactly 900 free is still reported.
            if (requiredMiB > 0 && freeMiB <= static_cast<_qword>(requiredMiB))
                Trace(u"[MC] Only %u MiB free for %d MiB of game data in %ls", static_cast<_dword>(freeMiB),
                      requiredMiB, folder);
        }
        WriteInstallFile(installFile, folder);
    }
    if (folder.IsEmpty() || !SetCurrentFolder(folder)) {
        // A name that exists but is a file leaves "exists" behind, which would mislead.
        const int error = folder.IsEmpty() ? ENOENT : errno == EEXIST ? ENOTDIR : errno;
        const String cause = StringEncoding::FromUtf8(std::strerror(error));
        ReportError(u"[MC] Can not enter the data folder %ls: %ls", folder, cause);
        mErrorText = StringFormatter::FormatString(Tr(kFolderFailed), folder, cause);
        // With an empty path Prefetch, Prepare, Poll and Load all give up early.
        mLoaderPath.Clear();
        return false;
    }
    mLoaderPath = folder;
    if (!mLoaderPath.EndsWith(u"/")) mLoaderPath += u"/";
    mLoaderPath += _LOADER_FILE_NAME;
    return true;
}

// Splits at the first equals sign, so "A=b=c" gives the key "A" and the value "b=c". Text without
// one becomes the value of defaultKey.
void LoaderHost::AddEnvironment(StringPtr text, StringPtr defaultKey) {
    String source(text);
    String key(defaultKey);
    String value(source);
    const int equals = source.IndexOf(u'=');
    if (equals >= 0) {
        key = source.SubString(0, equals);
        value = source.SubString(equals + 1);
    }
    // The two arrays grow together, because Load pairs them by index.
    mEnvironmentKeys.Append(key);
    mEnvironmentValues.Append(value);
    // The value of this one key is also used here: it replaces the list of alternative hosts, so
    // the last such entry counts.
    if (key != StringPtr(_ENV_KEY_CDNIP)) return;
    mAlternativeHosts.Clear();
    int start = 0;
    // Splits at each bar and keeps empty parts, so that a host's position in the list matches its
    // position in the text: "a| b||" appends "a", "b" and two empty hosts, and an empty value
    // appends one.
    for (;;) {
        int bar = start;
        while (bar < value.Length() && value[bar] != u'|') ++bar;
        String host = value.SubString(start, bar - start);
        host.Trim(u" \t");
        mAlternativeHosts.Append(host);
        if (bar >= value.Length()) break;
        start = bar + 1;
    }
}

// The key stays empty, asking for no signature, when no publisher key is known or the file is
// local.
FetchCheck LoaderHost::Check() const {
    const bool needsSignature = !mPublisherKey.IsEmpty() && !IsLocalAddress();
    return FetchCheck{mExpectedMd5, needsSignature ? mPublisherKey : String(), mSizeLimit};
}

// Runs before each cache test and each download, since the address, the hosts or the path may have
// changed since the last one.
void LoaderHost::SetUpFetch() {
    mFetch.SetObserver(&LoaderHost::OnFetchEvent, this);
    mFetch.SetFinishedHook(&Gui::Wake);
    mFetch.SetSource(mLoaderAddress, mAlternativeHosts, Check());
    // The owner may write and everyone may read; dlopen needs no execute permission on the file.
    mFetch.SetTarget(mLoaderPath, 0644);
}

bool LoaderHost::UseCachedFile() {
    SetUpFetch();
    return mFetch.UseStoredFile();
}

// Gets the file under way ahead of Prepare. The guards leave a running transfer or an earlier
// result alone, so a repeated call does not start over.
void LoaderHost::Prefetch() {
    if (mLoaderPath.IsEmpty() || mLoaderAddress.IsEmpty() || IsLocalAddress() || mFetch.IsRunning() || mDownloaded ||
        mCachedReady)
        return;
    if (UseCachedFile())
        mCachedReady = true;
    else
        StartDownload();
}

// Returns 1 when a file is ready for Load. A 0 means either that a download is running, which Poll
// then follows, or that there is nothing to load.
int LoaderHost::Prepare(WindowId gameWindow) {
    mGameWindow = gameWindow;
    // Without a windowing backend there is no ancestor to ask for, so the game window counts as
    // its own top window.
    mTopWindow = gameWindow != 0 && Gui::Backend() != nullptr ? Gui::GetRoot(gameWindow) : gameWindow;
    // Attached before the early returns, so the handle Load later gives the module names this
    // window even when the file comes from a download.
    mHostWindow.Attach(mGameWindow, mTopWindow);
    if (mLoaderPath.IsEmpty()) return 0;
    if (IsLocalAddress()) {
        const String path = String(mLoaderAddress).SubString(kLocalPrefixLength);
        if (mLocalAllowed && FileExists(path)) {
            // Load opens mLoaderPath, so the named file takes the place of the one in the data
            // folder.
            mLoaderPath = path;
            mReady = true;
            return 1;
        }
        Trace(u"[MC] Local loader file missing: %ls", path);
        mErrorText = Tr(kMissingLocal);
        return 0;
    }
    // A transfer started by Prefetch goes on; Poll takes it from here.
    if (mFetch.IsRunning()) return 0;
    if (mCachedReady || UseCachedFile()) {
        mReady = true;
        return 1;
    }
    StartDownload();
    return 0;
}

void LoaderHost::StartDownload() {
    if (mLoaderAddress.IsEmpty() || !IsWebAddress(mLoaderAddress)) return;
    SetUpFetch();
    // Cleared before the start, so Poll follows the new transfer instead of reporting an old
    // success.
    mDownloaded = false;
    mFetch.Start();
}

// Only writes the log. What changes the host's state is read by Poll from the fetch itself.
void LoaderHost::OnFetchEvent(void*, VerifiedFetch::Event event, int host, StringPtr text) {
    using Event = VerifiedFetch::Event;
    switch (event) {
    case Event::_STARTED: Trace(u"[MC] Download loader from host %d", host); break;
    case Event::_SIGNATURE_STARTED: Trace(u"[MC] Download loader signature from host %d", host); break;
    case Event::_TOO_LARGE: Trace(u"[MC] Loader download too large"); break;
    case Event::_NOT_UNPACKED: Trace(u"[MC] Loader download could not be unpacked"); break;
    case Event::_DIGEST_MISMATCH: Trace(u"[MC] Loader digest mismatch from host %d: %ls", host, text); break;
    case Event::_SIGNATURE_MISMATCH: Trace(u"[MC] Loader signature mismatch from host %d", host); break;
    case Event::_SIGNATURE_MISSING: Trace(u"[MC] Loader signature missing on host %d", host); break;
    case Event::_STALLED: Trace(u"[MC] Loader download stalled on host %d", host); break;
    case Event::_CERTIFICATE_REFUSED: Trace(u"[MC] Loader host %d refused: %ls", host, text); break;
    case Event::_ERROR_ANSWER: Trace(u"[MC] Loader host %d answered %ls", host, text); break;
    case Event::_BUSY: Trace(u"[MC] Loader host %d is busy, asked again in %ls ms", host, text); break;
    case Event::_WRITTEN_ELSEWHERE: Trace(u"[MC] Loader written as %ls", text); break;
    case Event::_SIGNATURE_NOT_KEPT: Trace(u"[MC] Loader signature could not be kept"); break;
    case Event::_STORED_NOT_UNPACKED: Trace(u"[MC] Cached loader could not be unpacked"); break;
    case Event::_STORED_USED: Trace(u"[MC] Use cached loader %ls", text); break;
    case Event::_STORED_UNSIGNED: Trace(u"[MC] Cached loader has no valid signature"); break;
    }
}

// Ends the attempt for good: with the fetch stopped and mDownloaded cleared, Poll returns 0 until
// another download is started.
void LoaderHost::Fail(const char* message, StringPtr folder, StringPtr cause) {
    // The log keeps the English text; the player reads it in their language.
    ReportError(u"[MC] %ls", StringFormatter::FormatString(StringEncoding::FromUtf8(message), folder, cause));
    mErrorText = StringFormatter::FormatString(Tr(message), folder, cause);
    mFetch.Stop();
    mDownloaded = false;
}

// Returns 1 when it is time to call Load, and 0 while a transfer or a back-off is running, after a
// failure, or with nothing to wait for. Once a download is verified it returns 1 on each call
// until a load fails.
int LoaderHost::Poll() {
    if (mLoaderPath.IsEmpty()) return 0;
    if (mDownloaded) {
        // A verified download waits for Load; after a failed Load it is written again once the
        // back-off has passed.
        if (mLoadFailures == 0) return 1;
        // The signed difference survives the wrap of the 32-bit clock: at 0x00000010 with a retry
        // due at 0xFFFFFFF0 it is 32, so the wait is over.
        if (static_cast<std::int32_t>(Now() - mRetryAt) < 0) return 0;
        mFetch.WriteAgain();
        // The new copy may have another name than the first, so the path and the deletion flag
        // follow it.
        mLoaderPath = mFetch.GetPath();
        mDeleteAtTeardown = mFetch.IsWrittenElsewhere();
        return 1;
    }
    if (!mFetch.IsRunning()) return 0;
    // A 0 covers both a transfer still going on and one that failed; GetFailure tells them apart.
    if (mFetch.Poll(Now()) == 0) {
        switch (mFetch.GetFailure()) {
        case VerifiedFetch::Failure::_NONE: break;
        case VerifiedFetch::Failure::_CERTIFICATE: Fail(kUntrustedServer); break;
        case VerifiedFetch::Failure::_SIGNATURE: Fail(kBadSignature); break;
        case VerifiedFetch::Failure::_DIGEST: Fail(kBadDownload); break;
        case VerifiedFetch::Failure::_UNAVAILABLE: Fail(kUnavailable); break;
        }
        return 0;
    }
    if (mFetch.GetWriteError() != 0) {
        // Loading an older file instead would only fail later; the player learns the cause now.
        const String cause = StringEncoding::FromUtf8(std::strerror(mFetch.GetWriteError()));
        const String folder = StringFormatter::GetDirectory(mLoaderPath, true);
        Fail(kWriteFailed, folder, cause);
        return 0;
    }
    // Load must open the name that was really written, which may differ from the one given to
    // SetTarget.
    mLoaderPath = mFetch.GetPath();
    mDeleteAtTeardown = mFetch.IsWrittenElsewhere();
    mDownloaded = true;
    return 1;
}

// The variable belongs to the whole process, so it is removed only when it holds this host's
// token; another host's marker stays.
void LoaderHost::ClearMarker() {
    _dword marker = 0;
    if (GetEnvInt(_ENV_LOADER_MARKER, marker) && marker == GetToken()) RemoveVariable(_ENV_LOADER_MARKER);
}

// After dlclose these pointers may lead into unmapped code. As null they make CallUpdate,
// CallRender and CallMessage do nothing.
void LoaderHost::ResetExports() {
    mModule = nullptr;
    mRenderCount = 0;
    mCreate = nullptr;
    mDelete = nullptr;
    mSetup = nullptr;
    mUpdate = nullptr;
    mRender = nullptr;
    mMessage = nullptr;
    mProgressExport = nullptr;
    mCreated = false;
}

int LoaderHost::Load() {
    _dword marker = 0;
    // Any marker other than 0 blocks, this host's own included, so a second Load without a
    // Teardown does not open the module twice.
    if (GetEnvInt(_ENV_LOADER_MARKER, marker) && marker != 0) {
        Trace(u"[MC] A loader module is already hosted (%.8x)", marker);
        return 0;
    }
    if (mLoaderPath.IsEmpty()) return 0;
    // Claimed before Open, because dlopen already runs the module's static constructors.
    SetEnvInt(GetToken(), _ENV_LOADER_MARKER);
    const bool loaded = Open();
    if (!loaded) {
        // Given back at once, or the next attempt would stop at the marker test above.
        ClearMarker();
        // Only a download is tried again; a local or cached file fails at the first attempt. The
        // wait is _RETRY_DELAY_MS after the first failure and doubles with each further one below
        // the limit.
        if (mDownloaded && ++mLoadFailures < _MAX_LOAD_ATTEMPTS) {
            mRetryAt = Now() + (_RETRY_DELAY_MS << (mLoadFailures - 1));
        } else {
            // No further attempt in this pass: say so instead of a loading display that never ends.
            Fail(kLoadFailed);
        }
        return 0;
    }
    // Keeps the time spent opening the module out of the elapsed time that its first update
    // receives.
    mLastTick = Now();
    // Set before the call, so a module that refuses to start still gets its _YalmoDelete from
    // Unload.
    mCreated = true;
    if (mCreate(mHostWindow.Handle(), u"", u"", u"", 1) == 0) {
        Trace(u"[MC] The loader module refused to start");
        return 0;
    }
    for (int i = 0; i < mEnvironmentKeys.Length(); ++i) {
        // An empty key ends the list: pairs behind it are not passed on.
        if (mEnvironmentKeys[i].IsEmpty()) break;
        mSetup(mEnvironmentKeys[i].Str(), mEnvironmentValues[i].Str());
    }
    return 1;
}

bool LoaderHost::Open() {
    // Exactly the bytes checked here are loaded: the module comes from this descriptor, so a
    // file swapped in after the check is never loaded.
    const FetchCheck check = Check();
    FetchVerdict verdict = FetchVerdict::_UNREADABLE;
    String digest;
    // A local file gets no check, since only the script may name one. A web file is held to the
    // digest, key and size limit from Check.
    const int fd = IsLocalAddress() ? OpenVerifiedFile(mLoaderPath, nullptr, nullptr, &verdict)
                                    : OpenVerifiedFile(mLoaderPath, &check, &mFetch.GetSignature(), &verdict, &digest);
    const bool ok = fd >= 0;
    if (verdict == FetchVerdict::_UNREADABLE)
        Trace(u"[MC] Can not open the loader file %ls", mLoaderPath);
    else if (verdict == FetchVerdict::_SIGNATURE_MISMATCH)
        Trace(u"[MC] Loader file does not carry the publisher's signature");
    else if (!ok)
        Trace(u"[MC] Loader file does not match its digest: %ls", digest);
    void* module = nullptr;
    if (ok) {
        // dlopen wants a path, not a descriptor. For descriptor 7 this is "/proc/self/fd/7", which
        // leads to the opened file whatever its old name now points to.
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of the game, and
        // RTLD_LOCAL keeps the module's symbols from serving libraries loaded later.
        module = ::dlopen(self.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            const char* reason = ::dlerror();
            Trace(u"[MC] Can not load the loader module: %ls", reason != nullptr ? reason : "");
        }
    }
    // The loaded module keeps its own mapping, so the descriptor is closed on success and on
    // failure.
    if (fd >= 0) ::close(fd);
    if (module == nullptr) return false;
    // Stored before the exports are looked up, so that Unload can close the module when one is
    // missing.
    mModule = module;
    mCreate = reinterpret_cast<YalmoCreateFunction>(::dlsym(module, "_YalmoCreate"));
    mDelete = reinterpret_cast<YalmoDeleteFunction>(::dlsym(module, "_YalmoDelete"));
    mSetup = reinterpret_cast<YalmoSetupFunction>(::dlsym(module, "_YalmoSetup"));
    mUpdate = reinterpret_cast<YalmoUpdateFunction>(::dlsym(module, "_YalmoUpdate"));
    mRender = reinterpret_cast<YalmoRenderFunction>(::dlsym(module, "_YalmoRender"));
    mMessage = reinterpret_cast<YalmoMessageFunction>(::dlsym(module, "_YalmoMessage"));
    // The one optional export: the test below leaves it out.
    mProgressExport = reinterpret_cast<YalmoProgressFunction>(::dlsym(module, "_YalmoProgress"));
    if (mCreate == nullptr || mDelete == nullptr || mSetup == nullptr || mUpdate == nullptr || mRender == nullptr ||
        mMessage == nullptr) {
        Trace(u"[MC] The loader module lacks an export");
        Unload();
        return false;
    }
    return true;
}

void LoaderHost::Unload() {
    if (mModule == nullptr) return;
    // A module whose _YalmoCreate never ran gets no _YalmoDelete either.
    if (mCreated && mDelete != nullptr) mDelete(mHostWindow.Handle());
    ::dlclose(mModule);
    ResetExports();
}

// Without a module the answer is 0, the same as from a module with no frame yet, so GameTick keeps
// showing the loading display.
int LoaderHost::CallUpdate(_dword elapsedMs) {
    return mUpdate != nullptr ? mUpdate(mHostWindow.Handle(), elapsedMs) : 0;
}

void LoaderHost::CallRender() {
    if (mRender == nullptr) return;
    mRender(mHostWindow.Handle());
    ++mRenderCount;
}

// Messages reach the module in the platform layer's numbering; the loader's public header must
// give the same numbers, or every game would misread its input.
static_assert(WM_SIZE == YALMO_WM_SIZE && WM_ACTIVATE == YALMO_WM_ACTIVATE && WM_SETFOCUS == YALMO_WM_SETFOCUS &&
              WM_KILLFOCUS == YALMO_WM_KILLFOCUS && WM_CLOSE == YALMO_WM_CLOSE && WM_USER == YALMO_WM_USER);
static_assert(WM_KEYDOWN == YALMO_WM_KEYDOWN && WM_KEYUP == YALMO_WM_KEYUP && WM_CHAR == YALMO_WM_CHAR);
static_assert(WM_MOUSEMOVE == YALMO_WM_MOUSEMOVE && WM_LBUTTONDOWN == YALMO_WM_LBUTTONDOWN &&
              WM_LBUTTONUP == YALMO_WM_LBUTTONUP && WM_RBUTTONDOWN == YALMO_WM_RBUTTONDOWN &&
              WM_RBUTTONUP == YALMO_WM_RBUTTONUP && WM_MOUSEWHEEL == YALMO_WM_MOUSEWHEEL);
static_assert(MK_LBUTTON == YALMO_MK_LBUTTON && MK_RBUTTON == YALMO_MK_RBUTTON && MK_SHIFT == YALMO_MK_SHIFT &&
              MK_CONTROL == YALMO_MK_CONTROL && MK_MBUTTON == YALMO_MK_MBUTTON);
static_assert(VK_BACK == YALMO_VK_BACK && VK_TAB == YALMO_VK_TAB && VK_RETURN == YALMO_VK_RETURN &&
              VK_SHIFT == YALMO_VK_SHIFT && VK_CONTROL == YALMO_VK_CONTROL && VK_ESCAPE == YALMO_VK_ESCAPE &&
              VK_SPACE == YALMO_VK_SPACE && VK_LEFT == YALMO_VK_LEFT && VK_UP == YALMO_VK_UP &&
              VK_RIGHT == YALMO_VK_RIGHT && VK_DOWN == YALMO_VK_DOWN && VK_F1 == YALMO_VK_F1);

// An invoke carries a Variable, a C++ object that the module's plain C interface does not know, so
// a converted copy is sent and the answer written back. Other messages, and an invoke with a null
// list, pass unchanged.
LResult LoaderHost::CallMessage(_dword message, WParam wParam, LParam lParam) {
    if (mMessage == nullptr) return 0;
    if (message == _WM_INVOKE && lParam != 0) {
        Variable& list = *reinterpret_cast<Variable*>(lParam);
        // Its texts and array end with this block, so the module can use them only during the
        // call.
        LoaderInvoke invoke(list);
        const LResult result =
            mMessage(mHostWindow.Handle(), message, wParam, reinterpret_cast<intptr_t>(invoke.Get()));
        invoke.CopyResultBack(list);
        return result;
    }
    return mMessage(mHostWindow.Handle(), message, wParam, lParam);
}

// Puts the host back to where a new pass can begin. It can run twice, as the destructor calls it
// again after DestroyGameWindow has.
void LoaderHost::Teardown() {
    // Goes first because _YalmoDelete receives the window handle, which Detach empties further
    // down.
    Unload();
    // Released only after the module is closed, so that no other host loads one while this one is
    // still in place.
    ClearMarker();
    mDisplay.Release();
    // The fetch deletes a file it wrote under another name.
    mFetch.Reset();
    mHostWindow.Detach();
    mGameWindow = 0;
    mTopWindow = 0;
    mLoaderAddress.Clear();
    mExpectedMd5.Clear();
    mLoaderPath.Clear();
    mDeleteAtTeardown = false;
    mLocalAllowed = false;
    mStarted = false;
    mAlternativeHosts.Clear();
    mEnvironmentKeys.Clear();
    mEnvironmentValues.Clear();
    mDownloaded = false;
    mCachedReady = false;
    mReady = false;
    mLoadFailures = 0;
    mRetryAt = 0;
    mErrorText.Clear();
    mLastTick = Now();
}

} // namespace Yalmo
