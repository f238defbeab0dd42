#include "game/LoaderHost.h"

#include "Common/Clock.h"
#include "Common/Compression.h"
#include "Common/Log.h"
#include "Common/MessageDigest.h"
#include "Common/Signature.h"
#include "Common/StringEncoding.h"
#include "Common/StringFormatter.h"
#include "Common/Variable.h"
#include "Platform/Environment.h"
#include "Platform/File.h"
#include "Platform/FileSystem.h"
#include "Platform/Gui/Gui.h"
#include "Platform/Gui/VirtualKeys.h"
#include "Platform/SystemPath.h"
#include "Platform/WebAddress.h"
#include "Platform/WebTransfer.h"
#include "core/LauncherEnvironment.h"
#include "core/LauncherTables.h"
#include "core/LocalFiles.h"
#include "core/PublisherKey.h"
#include "core/Translation.h"
#include "game/InvokeArguments.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace Yalmo {

namespace {

constexpr int kLocalPrefixLength = 8; // "local:\\" and "local://"
constexpr _qword kMiB = 1048576;
// A detached signature is 64 bytes, or text of them; anything far larger is not one.
constexpr _qword kMaxSignatureFile = 4096;

// LoaderHost::mVerdict values.
constexpr int kUnchecked = 0;
constexpr int kMatches = 1;
constexpr int kMismatch = 2;
constexpr int kWritten = 3; // matches, and is in its file already

// The texts the player reads in the game window.
constexpr const char* kRefusedSource = TrNoop("This game page asks for a game file that the launcher does not load. "
                                              "Please return to the portal and start the game again.");
constexpr const char* kMissingLocal = TrNoop("The game file is missing. Please reinstall the game.");
constexpr const char* kBadDownload = TrNoop("The game could not be verified after downloading it from every server. "
                                            "Please refresh to try again later.");
constexpr const char* kBadSignature = TrNoop("The game could not be verified: its publisher's signature is missing or "
                                             "wrong on every server. Please refresh to try again later.");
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

// The digest text of a file, found as the file system layer finds paths (a name that differs
// only in case included); empty when it can not be read.
String FileDigestText(StringPtr path) {
    const int fd = ::open(ToSystemPath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return String();
    int error = 0;
    const MessageDigest digest = MessageDigest::FileDigest(fd, &error);
    ::close(fd);
    return error == 0 ? digest.Text() : String();
}

// A whole file of at most limit bytes.
bool ReadSmallFile(StringPtr path, _qword limit, ByteBuffer& out) {
    File file;
    return file.OpenRead(path) && file.GetSize() <= limit && file.ReadAll(out);
}

// The whole file behind an open descriptor, at most limit bytes.
bool ReadDescriptor(int fd, _qword limit, ByteBuffer& out) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size < 0 || static_cast<_qword>(info.st_size) > limit ||
        !out.Resize(static_cast<_qword>(info.st_size)))
        return false;
    _qword done = 0;
    while (done < out.Size()) {
        const ssize_t count = ::pread(fd, out.Data() + done, out.Size() - done, static_cast<off_t>(done));
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        done += static_cast<_qword>(count);
    }
    return true;
}

void RemoveVariable(StringPtr name) {
    ::unsetenv(StringEncoding::ToUtf8(name).c_str());
}

} // namespace

LoaderHost::LoaderHost() : mLastTick(Now()), mPublisherKey(PublisherKey()) {}

LoaderHost::~LoaderHost() {
    Teardown();
}

_dword LoaderHost::GetToken() const {
    const auto address = reinterpret_cast<std::uintptr_t>(this);
    const _dword token = static_cast<_dword>(address ^ (static_cast<std::uint64_t>(address) >> 32));
    return token != 0 ? token : 1;
}

float LoaderHost::GetProgress() const {
    return ReadProgress(&mProgress);
}

bool LoaderHost::IsLocalAddress() const {
    return IsLocal(mLoaderAddress);
}

void LoaderHost::SetSource(StringPtr address, StringPtr expectedMd5, bool fromScript) {
    // A transfer or a cache verdict for the last source is not one for this.
    StopDownload();
    mCachedReady = false;
    String trimmed(address);
    trimmed.Trim(u"\t");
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

bool LoaderHost::ChooseFolder(StringPtr name, int requiredMiB, bool useCurrentFolder) {
    String folder;
    String base = StringFormatter::GetFileName(name, true);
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
        mLoaderPath.Clear();
        return false;
    }
    mLoaderPath = folder;
    if (!mLoaderPath.EndsWith(u"/")) mLoaderPath += u"/";
    mLoaderPath += _LOADER_FILE_NAME;
    return true;
}

void LoaderHost::AddEnvironment(StringPtr text, StringPtr defaultKey) {
    String source(text);
    String key(defaultKey);
    String value(source);
    const int equals = source.IndexOf(u'=');
    if (equals >= 0) {
        key = source.SubString(0, equals);
        value = source.SubString(equals + 1);
    }
    mEnvironmentKeys.Append(key);
    mEnvironmentValues.Append(value);
    if (key != StringPtr(_ENV_KEY_CDNIP)) return;
    mAlternativeHosts.Clear();
    int start = 0;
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

bool LoaderHost::UseCachedFile() {
    if (IsPackedFile(mLoaderPath)) {
        // The size in the header is checked before anything of that size is allocated.
        _byte header[Compression::_PACK_HEADER_SIZE];
        File file;
        const bool fits = file.OpenRead(mLoaderPath) && file.Read(header, sizeof(header)) &&
                          Compression::PackedSize(header) <= mSizeLimit;
        file.Close();
        if (!fits || !UnpackFileInPlace(mLoaderPath)) Trace(u"[MC] Cached loader could not be unpacked");
    }
    if (!mExpectedMd5.IsEmpty() && FileExists(mLoaderPath) &&
        FileDigestText(mLoaderPath).Compare(mExpectedMd5, false) == 0) {
        ByteBuffer bytes;
        if (!NeedsSignature() || (ReadSmallFile(mLoaderPath + _SIGNATURE_SUFFIX, kMaxSignatureFile, mSignature) &&
                                  ReadSmallFile(mLoaderPath, mSizeLimit, bytes) && SignatureMatches(bytes))) {
            Trace(u"[MC] Use cached loader %ls", mLoaderPath);
            return true;
        }
        Trace(u"[MC] Cached loader has no valid signature");
    }
    return false;
}

void LoaderHost::Prefetch() {
    if (mLoaderPath.IsEmpty() || mLoaderAddress.IsEmpty() || IsLocalAddress() || mTransfer != nullptr || mDownloaded ||
        mCachedReady)
        return;
    if (UseCachedFile())
        mCachedReady = true;
    else
        StartDownload();
}

int LoaderHost::Prepare(WindowId gameWindow) {
    mGameWindow = gameWindow;
    mTopWindow = gameWindow != 0 && Gui::Backend() != nullptr ? Gui::GetRoot(gameWindow) : gameWindow;
    mHostWindow.Attach(mGameWindow, mTopWindow);
    if (mLoaderPath.IsEmpty()) return 0;
    if (IsLocalAddress()) {
        const String path = String(mLoaderAddress).SubString(kLocalPrefixLength);
        if (mLocalAllowed && FileExists(path)) {
            mLoaderPath = path;
            mProgress = 1.0f;
            return 1;
        }
        Trace(u"[MC] Local loader file missing: %ls", path);
        mErrorText = Tr(kMissingLocal);
        return 0;
    }
    // A transfer started by Prefetch goes on; Poll takes it from here.
    if (mTransfer != nullptr) return 0;
    if (mCachedReady || UseCachedFile()) {
        mProgress = 1.0f;
        return 1;
    }
    StartDownload();
    return 0;
}

void LoaderHost::StopDownload() {
    if (mTransfer == nullptr) return;
    mTransfer->Stop();
    delete mTransfer;
    mTransfer = nullptr;
}

void LoaderHost::StartDownload() {
    if (mLoaderAddress.IsEmpty() || !IsWebAddress(mLoaderAddress)) return;
    if (mConnection == nullptr) {
        mConnection = WebConnection::Create(false);
        if (mConnection == nullptr) return;
        mConnection->SetFinishedHook(&LoaderHost::OnTransferFinished, this);
    }
    StopDownload();
    mDownload.Clear();
    mVerdict = kUnchecked;
    mDownloaded = false;
    mWatchdogStart = 0;
    mFetchingSignature = false;
    mSignature.Clear();
    // An alternative host gets the connection; the request keeps the loader address's name, so
    // an https server is still checked against that name.
    String rule;
    HostPort origin, alternative;
    if (mHostIndex > 0 && mHostIndex <= mAlternativeHosts.Length() && !mAlternativeHosts[mHostIndex - 1].IsEmpty() &&
        AddressHostPort(mLoaderAddress, origin) &&
        SplitHostPort(mAlternativeHosts[mHostIndex - 1], IsHttpsAddress(mLoaderAddress) ? u"443" : u"80", alternative))
        rule = StringFormatter::FormatString(u"%ls:%ls:%ls:%ls", origin.mHost, origin.mPort, alternative.mHost,
                                             alternative.mPort);
    mConnection->SetConnectTo(rule);
    Trace(u"[MC] Download loader from host %d", mHostIndex);
    // Each download starts afresh: no file of an earlier one to resume.
    mTransferStatus.SetFile(-1, u"");
    mTransfer = Yalmo::StartDownload(mLoaderAddress, &mDownload, _WEB_ASYNC, &mProgress, 0, -1, mConnection, u"",
                                     &mTransferStatus);
}

bool LoaderHost::NeedsSignature() const {
    return !mPublisherKey.IsEmpty() && !IsLocalAddress();
}

bool LoaderHost::SignatureMatches(const ByteBuffer& bytes) const {
    return VerifySignature(bytes.Data(), bytes.Size(), mSignature, mPublisherKey);
}

void LoaderHost::StartSignatureDownload() {
    mSignature.Clear();
    mSignatureProgress = 0.0f;
    mWatchdogStart = 0;
    mFetchingSignature = true;
    // The loader's bytes are in; the display stays just short of ready until they are trusted.
    mProgress = 0.9999f;
    Trace(u"[MC] Download loader signature from host %d", mHostIndex);
    mTransferStatus.SetFile(-1, u"");
    mTransfer = Yalmo::StartDownload(mLoaderAddress + _SIGNATURE_SUFFIX, &mSignature, _WEB_ASYNC, &mSignatureProgress,
                                     0, -1, mConnection, u"", &mTransferStatus);
}

int LoaderHost::Refuse() {
    if (++mMismatches >= mAlternativeHosts.Length() + 1) {
        Fail(mCertificateRefused ? kUntrustedServer : mSignatureRefused ? kBadSignature : kBadDownload);
        return 0;
    }
    NextHost();
    StartDownload();
    return 0;
}

void LoaderHost::NextHost() {
    mHostIndex = (mHostIndex + 1) % (mAlternativeHosts.Length() + 1);
}

void LoaderHost::Fail(const char* message) {
    ReportError(u"[MC] %ls", StringEncoding::FromUtf8(message));
    mErrorText = Tr(message);
    StopDownload();
    mDownload.Clear();
    mDownloaded = false;
    mFetchingSignature = false;
}

bool LoaderHost::VerifyDownload() {
    if (mDownload.Size() > mSizeLimit) {
        Trace(u"[MC] Loader download too large");
        return false;
    }
    if (Compression::IsPacked(mDownload.Data(), mDownload.Size())) {
        // The digest below checks what comes out, so the stream's own checksum is not needed.
        if (Compression::PackedSize(mDownload.Data()) > mSizeLimit || !Compression::Unpack(mDownload, true)) {
            Trace(u"[MC] Loader download could not be unpacked");
            return false;
        }
    }
    const String digest = MessageDigest::Digest(mDownload.Data(), mDownload.Size()).Text();
    if (mExpectedMd5.IsEmpty() || digest.Compare(mExpectedMd5, false) != 0) {
        Trace(u"[MC] Loader digest mismatch from host %d: %ls", mHostIndex, digest);
        return false;
    }
    return true;
}

void LoaderHost::OnTransferFinished(void* data, bool success) {
    auto* host = static_cast<LoaderHost*>(data);
    // The signature is checked against the loader's bytes on the main thread. Without one to
    // wait for, a good download goes into its file here, while the main thread is still busy
    // setting up the game window; the main thread writes it under another name if this fails.
    if (success && !host->mFetchingSignature)
        host->mVerdict = !host->VerifyDownload()                              ? kMismatch
                         : !host->NeedsSignature() && host->WriteLoaderFile() ? kWritten
                                                                              : kMatches;
    Gui::Wake();
}

bool LoaderHost::WriteLoaderFile() const {
    // A new version replaces the old one in one rename; the mapped old file stays valid. The
    // file's digest is checked before every load, so it need not wait for the disk: after a
    // crash a cut file is only fetched again.
    return ReplaceFile(mLoaderPath, mDownload.Data(), mDownload.Size(), 0644, false);
}

bool LoaderHost::WriteDownload() {
    if (WriteLoaderFile()) return true;
    if (!FileExists(mLoaderPath) && !FolderExists(mLoaderPath)) return false;
    String stem(mLoaderPath);
    const int dot = stem.LastIndexOf(u'.');
    const int slash = stem.LastIndexOf(u'/');
    if (dot > slash) stem.Remove(dot);
    const String other = StringFormatter::FormatString(u"%ls-%.8x.lod", stem, static_cast<_dword>(::gettid()));
    if (!ReplaceFile(other, mDownload.Data(), mDownload.Size(), 0644, false)) return false;
    Trace(u"[MC] Loader written as %ls", other);
    mLoaderPath = other;
    mDeleteAtTeardown = true;
    return true;
}

int LoaderHost::Poll() {
    if (mLoaderPath.IsEmpty()) return 0;
    if (mDownloaded) {
        // A verified download waits for Load; after a failed Load it is written again once the
        // back-off has passed.
        if (mLoadFailures == 0) return 1;
        if (static_cast<std::int32_t>(Now() - mRetryAt) < 0) return 0;
        WriteDownload();
        return 1;
    }
    if (mTransfer == nullptr) return 0;
    const float progress = ReadProgress(mFetchingSignature ? &mSignatureProgress : &mProgress);
    const _dword now = Now();
    if (progress == 0.0f && mTransferStatus.IsCertificateRefused()) {
        // That host cannot prove who it is: nothing of it is used, the next one is asked.
        Trace(u"[MC] Loader host %d refused: %ls", mHostIndex, mTransferStatus.GetText());
        StopDownload();
        mCertificateRefused = true;
        return Refuse();
    }
    if (progress == 0.0f || progress == 0.5f) {
        if (mWatchdogStart == 0) mWatchdogStart = now != 0 ? now : 1;
        if (now - mWatchdogStart > _WATCHDOG_MS) {
            if (mFetchingSignature) {
                // A host that serves no signature is no better than one that serves a wrong file.
                Trace(u"[MC] Loader signature missing on host %d", mHostIndex);
                mSignatureRefused = true;
                return Refuse();
            }
            Trace(u"[MC] Loader download stalled on host %d", mHostIndex);
            NextHost();
            StartDownload();
            return 0;
        }
    } else {
        mWatchdogStart = 0;
    }
    if (progress != 1.0f) return 0;
    // The worker is done with the buffer.
    StopDownload();
    bool written = false;
    if (mFetchingSignature) {
        mFetchingSignature = false;
        if (!SignatureMatches(mDownload)) {
            Trace(u"[MC] Loader signature mismatch from host %d", mHostIndex);
            mSignatureRefused = true;
            return Refuse();
        }
        mProgress = 1.0f;
    } else {
        written = mVerdict == kWritten;
        const bool verified = mVerdict != kUnchecked ? mVerdict != kMismatch : VerifyDownload();
        mVerdict = kUnchecked;
        if (!verified) return Refuse();
        if (NeedsSignature()) {
            StartSignatureDownload();
            return 0;
        }
    }
    // The signature goes beside the file it belongs to, for the cached road of later runs.
    if ((written || WriteDownload()) && NeedsSignature() && !mDeleteAtTeardown &&
        !ReplaceFile(mLoaderPath + _SIGNATURE_SUFFIX, mSignature.Data(), mSignature.Size(), 0644))
        Trace(u"[MC] Loader signature could not be kept");
    mDownloaded = true;
    return 1;
}

void LoaderHost::ClearMarker() {
    _dword marker = 0;
    if (GetEnvInt(_ENV_LOADER_MARKER, marker) && marker == GetToken()) RemoveVariable(_ENV_LOADER_MARKER);
}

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
    if (GetEnvInt(_ENV_LOADER_MARKER, marker) && marker != 0) {
        Trace(u"[MC] A loader module is already hosted (%.8x)", marker);
        return 0;
    }
    if (mLoaderPath.IsEmpty()) return 0;
    SetEnvInt(GetToken(), _ENV_LOADER_MARKER);
    const bool loaded = Open();
    if (!loaded) {
        ClearMarker();
        if (mDownloaded && ++mLoadFailures < _MAX_LOAD_ATTEMPTS) {
            mRetryAt = Now() + (_RETRY_DELAY_MS << (mLoadFailures - 1));
        } else {
            // No further attempt in this pass: say so instead of a loading display that never ends.
            Fail(kLoadFailed);
        }
        return 0;
    }
    mLastTick = Now();
    mCreated = true;
    if (mCreate(mHostWindow.Handle(), u"", u"", u"", 1) == 0) {
        Trace(u"[MC] The loader module refused to start");
        return 0;
    }
    for (int i = 0; i < mEnvironmentKeys.Length(); ++i) {
        if (mEnvironmentKeys[i].IsEmpty()) break;
        mSetup(mEnvironmentKeys[i].Str(), mEnvironmentValues[i].Str());
    }
    return 1;
}

bool LoaderHost::Open() {
    const std::string path = ToSystemPath(mLoaderPath);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        Trace(u"[MC] Can not open the loader file %ls", mLoaderPath);
        return false;
    }
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    // Exactly the bytes checked here are loaded: the module comes from this descriptor, so a
    // file swapped in after the check is never loaded.
    if (ok && !IsLocalAddress()) {
        String digest;
        ByteBuffer bytes;
        if (NeedsSignature()) {
            // The signature covers the same bytes as the digest: they are read once.
            ok = ReadDescriptor(fd, mSizeLimit, bytes);
            if (ok) digest = MessageDigest::Digest(bytes.Data(), bytes.Size()).Text();
        } else {
            digest = MessageDigest::FileDigest(fd).Text();
        }
        ok = ok && !mExpectedMd5.IsEmpty() && digest.Compare(mExpectedMd5, false) == 0;
        if (!ok) {
            Trace(u"[MC] Loader file does not match its digest: %ls", digest);
        } else if (NeedsSignature() && !SignatureMatches(bytes)) {
            Trace(u"[MC] Loader file does not carry the publisher's signature");
            ok = false;
        }
    }
    void* module = nullptr;
    if (ok) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        module = ::dlopen(self.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            const char* reason = ::dlerror();
            Trace(u"[MC] Can not load the loader module: %ls", reason != nullptr ? reason : "");
        }
    }
    ::close(fd);
    if (module == nullptr) return false;
    mModule = module;
    mCreate = reinterpret_cast<YalmoCreateFunction>(::dlsym(module, "_YalmoCreate"));
    mDelete = reinterpret_cast<YalmoDeleteFunction>(::dlsym(module, "_YalmoDelete"));
    mSetup = reinterpret_cast<YalmoSetupFunction>(::dlsym(module, "_YalmoSetup"));
    mUpdate = reinterpret_cast<YalmoUpdateFunction>(::dlsym(module, "_YalmoUpdate"));
    mRender = reinterpret_cast<YalmoRenderFunction>(::dlsym(module, "_YalmoRender"));
    mMessage = reinterpret_cast<YalmoMessageFunction>(::dlsym(module, "_YalmoMessage"));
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

LResult LoaderHost::CallMessage(_dword message, WParam wParam, LParam lParam) {
    if (mMessage == nullptr) return 0;
    if (message == _WM_INVOKE && lParam != 0) {
        Variable& list = *reinterpret_cast<Variable*>(lParam);
        LoaderInvoke invoke(list);
        const LResult result =
            mMessage(mHostWindow.Handle(), message, wParam, reinterpret_cast<intptr_t>(invoke.Get()));
        invoke.CopyResultBack(list);
        return result;
    }
    return mMessage(mHostWindow.Handle(), message, wParam, lParam);
}

void LoaderHost::Teardown() {
    Unload();
    ClearMarker();
    mDisplay.Release();
    StopDownload();
    delete mConnection;
    mConnection = nullptr;
    if (mDeleteAtTeardown && !mLoaderPath.IsEmpty()) DeleteFile(mLoaderPath);
    mHostWindow.Detach();
    mGameWindow = 0;
    mTopWindow = 0;
    mLoaderAddress.Clear();
    mExpectedMd5.Clear();
    mLoaderPath.Clear();
    mDeleteAtTeardown = false;
    mLocalAllowed = false;
    mProgress = 0.0f;
    mDownload.Clear();
    mVerdict = kUnchecked;
    mStarted = false;
    mWatchdogStart = 0;
    mHostIndex = 0;
    mAlternativeHosts.Clear();
    mEnvironmentKeys.Clear();
    mEnvironmentValues.Clear();
    mDownloaded = false;
    mCachedReady = false;
    mLoadFailures = 0;
    mRetryAt = 0;
    mMismatches = 0;
    mSignature.Clear();
    mFetchingSignature = false;
    mSignatureProgress = 0.0f;
    mSignatureRefused = false;
    mCertificateRefused = false;
    mErrorText.Clear();
    mLastTick = Now();
}

} // namespace Yalmo
