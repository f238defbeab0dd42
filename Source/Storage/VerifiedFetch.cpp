#include "Storage/VerifiedFetch.h"

#include "Common/Compression.h"
#include "Common/MessageDigest.h"
#include "Common/Signature.h"
#include "Common/StringFormatter.h"
#include "Platform/File.h"
#include "Platform/FileSystem.h"
#include "Platform/SystemPath.h"
#include "Platform/WebAddress.h"
#include "Platform/WorkerThread.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

namespace Yalmo {

namespace {

// A detached signature is 64 bytes, or text of them; anything far larger is not one.
constexpr _qword kMaxSignatureFile = 4096;
// A temporary this young may belong to a writer that has not locked it yet.
constexpr time_t kFreshTemporarySeconds = 1;

// VerifiedFetch::mVerdict values.
constexpr int kUnchecked = 0;
constexpr int kMatches = 1;
constexpr int kMismatch = 2;
constexpr int kWritten = 3; // matches, and is in its file already

bool DigestMatches(StringPtr digest, const FetchCheck& check) {
    return !check.mDigest.IsEmpty() && digest.Compare(check.mDigest, false) == 0;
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

bool ReadSmallFile(StringPtr path, _qword limit, ByteBuffer& out) {
    File file;
    return file.OpenRead(path) && file.GetSize() <= limit && file.ReadAll(out);
}

// "<name>." followed by the six letters or digits that the temporary writer picks.
bool IsTemporaryOf(const char* entry, const std::string& name) {
    const size_t length = name.size();
    if (std::strncmp(entry, name.c_str(), length) != 0 || entry[length] != '.' || std::strlen(entry) != length + 7)
        return false;
    for (size_t i = length + 1; i < length + 7; ++i) {
        const char c = entry[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

// Removes the temporaries of path that a killed writer left: regular files of this user that no
// writer holds locked (ReplaceFile locks its temporary while it writes).
void RemoveStaleTemporaries(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return;
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) return;
    DIR* listing = ::fdopendir(folderFd);
    if (listing == nullptr) {
        ::close(folderFd);
        return;
    }
    const time_t now = ::time(nullptr);
    while (const dirent* entry = ::readdir(listing)) {
        if (!IsTemporaryOf(entry->d_name, name)) continue;
        const int fd = ::openat(folderFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
            now - info.st_mtime > kFreshTemporarySeconds && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(folderFd, entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(listing);
}

} // namespace

bool UnpackWithin(ByteBuffer& bytes, _qword limit, bool digestChecked) {
    if (!Compression::IsPacked(bytes.Data(), bytes.Size())) return true;
    return Compression::PackedSize(bytes.Data()) <= limit && Compression::Unpack(bytes, digestChecked);
}

FetchVerdict VerifyFetchedBytes(ByteBuffer& bytes, const FetchCheck& check, const ByteBuffer* signature,
                                String* digestText) {
    if (bytes.Size() > check.mSizeLimit) return FetchVerdict::_TOO_LARGE;
    // The digest below checks what comes out, so the stream's own checksum is not needed.
    if (!UnpackWithin(bytes, check.mSizeLimit, true)) return FetchVerdict::_NOT_UNPACKED;
    const String digest = MessageDigest::Digest(bytes.Data(), bytes.Size()).Text();
    if (digestText != nullptr) *digestText = digest;
    if (!DigestMatches(digest, check)) return FetchVerdict::_DIGEST_MISMATCH;
    if (!check.mPublicKey.IsEmpty() &&
        (signature == nullptr || !VerifySignature(bytes.Data(), bytes.Size(), *signature, check.mPublicKey)))
        return FetchVerdict::_SIGNATURE_MISMATCH;
    return FetchVerdict::_MATCHES;
}

bool WriteFetchedFile(StringPtr path, const void* data, _qword size, unsigned mode, bool durable) {
    if (path.IsEmpty()) return false;
    CreateFileFolder(path);
    RemoveStaleTemporaries(ToSystemPath(path));
    return ReplaceFile(path, data, size, mode, durable);
}

int OpenVerifiedFile(StringPtr path, const FetchCheck* check, const ByteBuffer* signature, FetchVerdict* verdict,
                     String* digestText, ByteBuffer* bytesOut) {
    FetchVerdict result = FetchVerdict::_UNREADABLE;
    int fd = path.IsEmpty() ? -1 : ::open(ToSystemPath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    struct stat info {};
    if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        ::close(fd);
        fd = -1;
    }
    if (fd >= 0 && check != nullptr) {
        String digest;
        ByteBuffer ownBytes;
        ByteBuffer& bytes = bytesOut != nullptr ? *bytesOut : ownBytes;
        bool read = true;
        if (!check->mPublicKey.IsEmpty() || bytesOut != nullptr) {
            // The signature covers the same bytes as the digest: they are read once.
            read = ReadDescriptor(fd, check->mSizeLimit, bytes);
            if (read) digest = MessageDigest::Digest(bytes.Data(), bytes.Size()).Text();
        } else if (static_cast<_qword>(info.st_size) > check->mSizeLimit) {
            read = false;
        } else {
            digest = MessageDigest::FileDigest(fd).Text();
        }
        if (digestText != nullptr) *digestText = digest;
        if (!read)
            result = FetchVerdict::_TOO_LARGE;
        else if (!DigestMatches(digest, *check))
            result = FetchVerdict::_DIGEST_MISMATCH;
        else if (!check->mPublicKey.IsEmpty() &&
                 (signature == nullptr || !VerifySignature(bytes.Data(), bytes.Size(), *signature, check->mPublicKey)))
            result = FetchVerdict::_SIGNATURE_MISMATCH;
        else
            result = FetchVerdict::_MATCHES;
        if (result != FetchVerdict::_MATCHES) {
            bytes.Clear();
            ::close(fd);
            fd = -1;
        }
    } else if (fd >= 0) {
        result = FetchVerdict::_MATCHES;
    }
    if (verdict != nullptr) *verdict = result;
    return fd;
}

VerifiedFetch::~VerifiedFetch() {
    Stop();
    delete mConnection;
}

void VerifiedFetch::SetSource(StringPtr address, const Array<String>& alternativeHosts, const FetchCheck& check) {
    Stop();
    mAddress = address;
    mHosts = alternativeHosts;
    mCheck = check;
}

void VerifiedFetch::SetTarget(StringPtr path, unsigned mode) {
    mTarget = path;
    mPath = path;
    mMode = mode;
}

void VerifiedFetch::Report(Event event, StringPtr text) const {
    if (mObserver != nullptr) mObserver(mObserverData, event, mHostIndex, text);
}

float VerifiedFetch::GetProgress() const {
    return ReadProgress(&mProgress);
}

bool VerifiedFetch::UseStoredFile() {
    if (IsPackedFile(mTarget)) {
        // The size in the header is checked before anything of that size is allocated.
        _byte header[Compression::_PACK_HEADER_SIZE];
        File file;
        const bool fits = file.OpenRead(mTarget) && file.Read(header, sizeof(header)) &&
                          Compression::PackedSize(header) <= mCheck.mSizeLimit;
        file.Close();
        if (!fits || !UnpackFileInPlace(mTarget)) Report(Event::_STORED_NOT_UNPACKED);
    }
    if (mCheck.mDigest.IsEmpty() || !FileExists(mTarget)) return false;
    if (NeedsSignature() && !ReadSmallFile(mTarget + _FETCH_SIGNATURE_SUFFIX, kMaxSignatureFile, mSignature))
        mSignature.Clear();
    FetchVerdict verdict = FetchVerdict::_UNREADABLE;
    const int fd = OpenVerifiedFile(mTarget, &mCheck, &mSignature, &verdict);
    if (fd >= 0) {
        ::close(fd);
        Report(Event::_STORED_USED, mTarget);
        return true;
    }
    if (verdict == FetchVerdict::_SIGNATURE_MISMATCH) Report(Event::_STORED_UNSIGNED);
    return false;
}

void VerifiedFetch::Stop() {
    mWaiting = false;
    if (mTransfer == nullptr) return;
    mTransfer->Stop();
    delete mTransfer;
    mTransfer = nullptr;
}

void VerifiedFetch::Start() {
    if (mAddress.IsEmpty() || !IsWebAddress(mAddress)) return;
    if (mConnection == nullptr) {
        mConnection = WebConnection::Create(false);
        if (mConnection == nullptr) return;
        mConnection->SetFinishedHook(&VerifiedFetch::OnTransferFinished, this);
    }
    Stop();
    mBody.Clear();
    mVerdict = kUnchecked;
    mVerified = false;
    mWatchdogStart = 0;
    mFetchingSignature = false;
    mSignature.Clear();
    // An alternative host gets the connection; the request keeps the address's host name, so an
    // https server is still checked against that name.
    String rule;
    HostPort origin, alternative;
    if (mHostIndex > 0 && mHostIndex <= mHosts.Length() && !mHosts[mHostIndex - 1].IsEmpty() &&
        AddressHostPort(mAddress, origin) &&
        SplitHostPort(mHosts[mHostIndex - 1], IsHttpsAddress(mAddress) ? u"443" : u"80", alternative))
        rule = StringFormatter::FormatString(u"%ls:%ls:%ls:%ls", origin.mHost, origin.mPort, alternative.mHost,
                                             alternative.mPort);
    mConnection->SetConnectTo(rule);
    Report(Event::_STARTED);
    // Each download starts afresh: no file of an earlier one to resume, no answer of an earlier one.
    mStatus.SetFile(-1, u"");
    mStatus.SetCode(0);
    mStatus.SetRetryAfter(-1);
    mTransfer = StartDownload(mAddress, &mBody, _WEB_ASYNC, &mProgress, 0, -1, mConnection, u"", &mStatus);
}

void VerifiedFetch::StartSignature() {
    mSignature.Clear();
    mSignatureProgress = 0.0f;
    mWatchdogStart = 0;
    mFetchingSignature = true;
    // The body is in; the progress stays just short of ready until it is trusted.
    mProgress = 0.9999f;
    Report(Event::_SIGNATURE_STARTED);
    mStatus.SetFile(-1, u"");
    mTransfer = StartDownload(mAddress + _FETCH_SIGNATURE_SUFFIX, &mSignature, _WEB_ASYNC, &mSignatureProgress, 0, -1,
                              mConnection, u"", &mStatus);
}

void VerifiedFetch::Busy(_dword now) {
    const int host = mHostIndex;
    while (mBusyAnswers.Length() <= host) mBusyAnswers.Append(0);
    while (mNotBefore.Length() <= host) mNotBefore.Append(0);
    const _dword wait = _BUSY_RETRY.Wait(++mBusyAnswers[host], mStatus.GetRetryAfter());
    mNotBefore[host] = now + wait;
    Report(Event::_BUSY, StringFormatter::FormatString(u"%u", wait));
    Stop();
    NextHost();
    mWaiting = true;
    StartWhenDue(now);
}

void VerifiedFetch::StartWhenDue(_dword now) {
    if (mHostIndex < mNotBefore.Length() && static_cast<std::int32_t>(now - mNotBefore[mHostIndex]) < 0) return;
    mWaiting = false;
    Start();
}

void VerifiedFetch::NextHost() {
    mHostIndex = (mHostIndex + 1) % (mHosts.Length() + 1);
}

int VerifiedFetch::Refuse(Failure reason) {
    if (reason == Failure::_CERTIFICATE) mCertificateRefused = true;
    if (reason == Failure::_SIGNATURE) mSignatureRefused = true;
    if (reason == Failure::_DIGEST) mDigestRefused = true;
    if (++mRefusals >= mHosts.Length() + 1) {
        if (mCertificateRefused)
            mFailure = Failure::_CERTIFICATE;
        else if (mSignatureRefused)
            mFailure = Failure::_SIGNATURE;
        else
            mFailure = mDigestRefused ? Failure::_DIGEST : Failure::_UNAVAILABLE;
        Stop();
        mBody.Clear();
        mFetchingSignature = false;
        return 0;
    }
    NextHost();
    Start();
    return 0;
}

bool VerifiedFetch::CheckBody() {
    String digest;
    switch (VerifyFetchedBytes(mBody, FetchCheck{mCheck.mDigest, String(), mCheck.mSizeLimit}, nullptr, &digest)) {
    case FetchVerdict::_MATCHES: return true;
    case FetchVerdict::_TOO_LARGE: Report(Event::_TOO_LARGE); return false;
    case FetchVerdict::_NOT_UNPACKED: Report(Event::_NOT_UNPACKED); return false;
    default: Report(Event::_DIGEST_MISMATCH, digest); return false;
    }
}

void VerifiedFetch::OnTransferFinished(void* data, bool success) {
    auto* fetch = static_cast<VerifiedFetch*>(data);
    // The signature is checked against the body on the owner's thread. Without one to wait for,
    // a good body goes into its file here, while the owner is still busy elsewhere; the owner
    // writes it under another name if this fails. The file is checked before every use, so it
    // need not wait for the disk: after a crash a cut file is only fetched again.
    if (success && !fetch->mFetchingSignature) {
        if (!fetch->CheckBody())
            fetch->mVerdict = kMismatch;
        else if (!fetch->NeedsSignature() &&
                 WriteFetchedFile(fetch->mTarget, fetch->mBody.Data(), fetch->mBody.Size(), fetch->mMode, false))
            fetch->mVerdict = kWritten;
        else
            fetch->mVerdict = kMatches;
    }
    if (fetch->mFinishedHook != nullptr) fetch->mFinishedHook();
}

bool VerifiedFetch::WriteBody() {
    mWriteError = 0;
    mPath = mTarget;
    mWrittenElsewhere = false;
    if (WriteFetchedFile(mTarget, mBody.Data(), mBody.Size(), mMode, false)) return true;
    if (!FileExists(mTarget) && !FolderExists(mTarget)) return false;
    String stem(mTarget);
    String extension;
    const int dot = stem.LastIndexOf(u'.');
    const int slash = stem.LastIndexOf(u'/');
    if (dot > slash) {
        extension = stem.SubString(dot);
        stem.Remove(dot);
    }
    const String other =
        StringFormatter::FormatString(u"%ls-%.8x%ls", stem, static_cast<_dword>(::gettid()), extension);
    if (!WriteFetchedFile(other, mBody.Data(), mBody.Size(), mMode, false)) return false;
    Report(Event::_WRITTEN_ELSEWHERE, other);
    mPath = other;
    mWrittenElsewhere = true;
    return true;
}

bool VerifiedFetch::WriteAgain() {
    return mVerified && WriteBody();
}

int VerifiedFetch::OpenTarget(FetchVerdict* verdict, String* digestText) const {
    return OpenVerifiedFile(mPath, &mCheck, &mSignature, verdict, digestText);
}

int VerifiedFetch::Poll(_dword now) {
    if (mWaiting) StartWhenDue(now);
    if (mTransfer == nullptr) return 0;
    const float progress = ReadProgress(mFetchingSignature ? &mSignatureProgress : &mProgress);
    const _int code = mStatus.GetCode();
    if (progress == 0.0f && !mFetchingSignature && code != 0 && (code < 200 || code > 299)) {
        // The host answered, but not with the file: one that asked to come back later is asked
        // again when it said; any other answer fails that host for this round.
        if (AsksToComeBackLater(code)) {
            Busy(now);
            return 0;
        }
        Report(Event::_ERROR_ANSWER, mStatus.GetText().IsEmpty()
                                         ? StringFormatter::FormatString(u"HTTP %d", static_cast<int>(code))
                                         : mStatus.GetText());
        Stop();
        return Refuse(Failure::_UNAVAILABLE);
    }
    if (progress == 0.0f && mStatus.IsCertificateRefused()) {
        // That host cannot prove who it is: nothing of it is used, the next one is asked.
        Report(Event::_CERTIFICATE_REFUSED, mStatus.GetText());
        Stop();
        return Refuse(Failure::_CERTIFICATE);
    }
    if (progress == 0.0f || progress == 0.5f) {
        if (mWatchdogStart == 0) mWatchdogStart = now != 0 ? now : 1;
        if (now - mWatchdogStart > _WATCHDOG_MS) {
            if (mFetchingSignature) {
                // A host that serves no signature is no better than one that serves a wrong file.
                Report(Event::_SIGNATURE_MISSING);
                return Refuse(Failure::_SIGNATURE);
            }
            Report(Event::_STALLED);
            NextHost();
            Start();
            return 0;
        }
    } else {
        mWatchdogStart = 0;
    }
    if (progress != 1.0f) return 0;
    // The worker is done with the buffers.
    Stop();
    bool written = false;
    if (mFetchingSignature) {
        mFetchingSignature = false;
        if (!VerifySignature(mBody.Data(), mBody.Size(), mSignature, mCheck.mPublicKey)) {
            Report(Event::_SIGNATURE_MISMATCH);
            return Refuse(Failure::_SIGNATURE);
        }
        mProgress = 1.0f;
    } else {
        written = mVerdict == kWritten;
        const bool verified = mVerdict != kUnchecked ? mVerdict != kMismatch : CheckBody();
        mVerdict = kUnchecked;
        if (!verified) return Refuse(Failure::_DIGEST);
        if (NeedsSignature()) {
            StartSignature();
            return 0;
        }
    }
    if (written) {
        mPath = mTarget;
        mWrittenElsewhere = false;
    } else if (!WriteBody()) {
        // Verified but not written (the disk is full, the folder not writable): the owner says
        // why, or writes it again later. What was stored before is untouched.
        mWriteError = errno != 0 ? errno : EIO;
        mVerified = true;
        return 1;
    }
    // The signature goes beside the file it belongs to, for the stored road of later runs.
    if (NeedsSignature() && !mWrittenElsewhere &&
        !WriteFetchedFile(mPath + _FETCH_SIGNATURE_SUFFIX, mSignature.Data(), mSignature.Size(), 0644))
        Report(Event::_SIGNATURE_NOT_KEPT);
    mVerified = true;
    return 1;
}

void VerifiedFetch::Reset() {
    Stop();
    delete mConnection;
    mConnection = nullptr;
    if (mWrittenElsewhere && !mPath.IsEmpty()) DeleteFile(mPath);
    mAddress.Clear();
    mHosts.Clear();
    mCheck = FetchCheck();
    mTarget.Clear();
    mPath.Clear();
    mMode = 0644;
    mBody.Clear();
    mSignature.Clear();
    mProgress = 0.0f;
    mSignatureProgress = 0.0f;
    mFetchingSignature = false;
    mVerdict = kUnchecked;
    mWatchdogStart = 0;
    mHostIndex = 0;
    mRefusals = 0;
    mBusyAnswers.Clear();
    mNotBefore.Clear();
    mWaiting = false;
    mDigestRefused = false;
    mSignatureRefused = false;
    mCertificateRefused = false;
    mVerified = false;
    mWrittenElsewhere = false;
    mWriteError = 0;
    mFailure = Failure::_NONE;
}

} // namespace Yalmo
