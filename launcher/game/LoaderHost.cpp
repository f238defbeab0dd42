#include "game/LoaderHost.h"

#include "Common/Clock.h"
#include "Common/Compression.h"
#include "Common/Log.h"
#include "Common/MessageDigest.h"
#include "Common/StringEncoding.h"
#include "Common/StringFormatter.h"
#include "Common/Variable.h"
#include "Platform/Environment.h"
#include "Platform/File.h"
#include "Platform/FileSystem.h"
#include "Platform/Gui/Gui.h"
#include "Platform/SystemPath.h"
#include "Platform/WebTransfer.h"
#include "core/LauncherEnvironment.h"
#include "core/LauncherTables.h"
#include "core/LocalFiles.h"
#include "game/InvokeArguments.h"
#include "maintenance/SelfUpdate.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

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
constexpr char16_t kRefusedSource[] = u"This game page asks for a game file that the launcher does not load. "
                                      u"Please return to the portal and start the game again.";
constexpr char16_t kMissingLocal[] = u"The game file is missing. Please reinstall the game.";
constexpr char16_t kBadDownload[] = u"The game could not be verified after downloading it from every server. "
                                    u"Please refresh to try again later.";
constexpr char16_t kBadSignature[] = u"The game could not be verified: its publisher's signature is missing or "
                                     u"wrong on every server. Please refresh to try again later.";
constexpr char16_t kLoadFailed[] = u"The game could not be started. Please refresh to try again.";

// The launcher's clock: the windowing layer's while it runs (a test clock in headless tests).
_dword Now() {
    return Gui::Backend() != nullptr ? Gui::Now() : TickCount();
}

bool IsLocal(StringPtr address) {
    return address.StartsWith(u"local:\\\\", false) || address.StartsWith(u"local://", false);
}

bool IsWeb(StringPtr address) {
    return address.StartsWith(u"http://", false) || address.StartsWith(u"https://", false);
}

struct HostPort {
    String mHost; // as written, IPv6 literals with their brackets
    String mPort;
};

// "host", "host:port", "[v6]" or "[v6]:port"; false for anything else (paths, spaces, user
// names), so an odd host value can not smuggle a second rule or a path into the connect rule.
bool SplitHostPort(StringPtr text, StringPtr defaultPort, HostPort& out) {
    String host(text);
    String port(defaultPort);
    if (host.StartsWith(u'[')) {
        const int close = host.IndexOf(u']');
        if (close < 0) return false;
        if (close + 1 < host.Length()) {
            if (host[close + 1] != u':') return false;
            port = host.SubString(close + 2);
        }
        host = host.SubString(0, close + 1);
    } else {
        const int colon = host.IndexOf(u':');
        if (colon >= 0) {
            port = host.SubString(colon + 1);
            host = host.SubString(0, colon);
        }
    }
    if (host.IsEmpty() || port.IsEmpty()) return false;
    for (int i = 0; i < port.Length(); ++i)
        if (port[i] < u'0' || port[i] > u'9') return false;
    for (int i = 0; i < host.Length(); ++i) {
        const char16_t c = host[i];
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' ||
                        c == u'-' || c == u'_' || c == u'[' || c == u']' || c == u':';
        if (!ok) return false;
    }
    out.mHost = host;
    out.mPort = port;
    return true;
}

// Host and port of an http(s) address.
bool AddressHost(StringPtr address, HostPort& out) {
    const bool https = address.StartsWith(u"https://", false);
    String rest = String(address).SubString(https ? 8 : 7);
    int end = rest.Length();
    for (char16_t stop : {u'/', u'?', u'#'}) {
        const int at = rest.IndexOf(stop);
        if (at >= 0 && at < end) end = at;
    }
    String authority = rest.SubString(0, end);
    const int at = authority.LastIndexOf(u'@');
    if (at >= 0) authority = authority.SubString(at + 1);
    return SplitHostPort(authority, https ? u"443" : u"80", out);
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
    const bool accepted = IsLocal(trimmed) ? fromScript : IsWeb(trimmed);
    if (!accepted) {
        // Only the configuration script may name a file on this computer; a page gets its
        // game from the web.
        Trace(u"[MC] Refused loader source from %ls", fromScript ? u"script" : u"page");
        mErrorText = kRefusedSource;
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
        Trace(u"[MC] Can not enter the data folder %ls", folder);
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
        mErrorText = kMissingLocal;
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
    if (mLoaderAddress.IsEmpty() || !IsWeb(mLoaderAddress)) return;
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
        AddressHost(mLoaderAddress, origin) &&
        SplitHostPort(mAlternativeHosts[mHostIndex - 1], mLoaderAddress.StartsWith(u"https", false) ? u"443" : u"80",
                      alternative))
        rule = StringFormatter::FormatString(u"%ls:%ls:%ls:%ls", origin.mHost, origin.mPort, alternative.mHost,
                                             alternative.mPort);
    mConnection->SetConnectTo(rule);
    Trace(u"[MC] Download loader from host %d", mHostIndex);
    mTransfer = Yalmo::StartDownload(mLoaderAddress, &mDownload, _WEB_ASYNC, &mProgress, 0, -1, mConnection, u"");
}

bool LoaderHost::NeedsSignature() const {
    return !mPublisherKey.IsEmpty() && !IsLocalAddress();
}

bool LoaderHost::SignatureMatches(const ByteBuffer& bytes) const {
    return VerifyPublisherSignature(bytes.Data(), bytes.Size(), mSignature, mPublisherKey);
}

void LoaderHost::StartSignatureDownload() {
    mSignature.Clear();
    mSignatureProgress = 0.0f;
    mWatchdogStart = 0;
    mFetchingSignature = true;
    // The loader's bytes are in; the display stays just short of ready until they are trusted.
    mProgress = 0.9999f;
    Trace(u"[MC] Download loader signature from host %d", mHostIndex);
    mTransfer = Yalmo::StartDownload(mLoaderAddress + _SIGNATURE_SUFFIX, &mSignature, _WEB_ASYNC, &mSignatureProgress,
                                     0, -1, mConnection, u"");
}

int LoaderHost::Refuse() {
    if (++mMismatches >= mAlternativeHosts.Length() + 1) {
        Fail(mSignatureRefused ? kBadSignature : kBadDownload);
        return 0;
    }
    NextHost();
    StartDownload();
    return 0;
}

void LoaderHost::NextHost() {
    mHostIndex = (mHostIndex + 1) % (mAlternativeHosts.Length() + 1);
}

void LoaderHost::Fail(StringPtr text) {
    ReportError(u"[MC] %ls", text);
    mErrorText = text;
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
    mErrorText.Clear();
    mLastTick = Now();
}

} // namespace Yalmo
