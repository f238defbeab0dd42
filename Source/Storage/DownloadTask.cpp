/*
 * Keeps a list of shared resource records for a caller and turns their byte counts into progress,
 * names and loaded streams. Adding a resource obtains a counted record from the owner. The
 * downloads fill those records elsewhere, and the getters read them back. The lock is the owner's,
 * shared with the records, and some methods take it again while holding it, so it must allow
 * re-entry by the same thread. A loading task hands out streams only after LoadResults has cleared
 * _LOADING.
 */
#include "Storage/DownloadTask.h"

#include "Common/Assert.h"
#include "Common/Clock.h"
#include "Common/NamedBuffer.h"
#include "Storage/DataStream.h"
#include "Storage/DownloadRes.h"
#include "Storage/IResourceManager.h"
#include "Storage/ResourceManifest.h"
#include "Storage/ResourceName.h"

namespace Yalmo {

// The lock is not taken here although the owner's methods expect it held, so whoever creates a
// task must already hold it.
DownloadTask::DownloadTask(IDownloadTaskOwner* owner, Lock* lock, _dword priority, _dword userValue, _dword flags,
                           DownloadTaskCallback callback, void* callbackData)
    : mLock(lock), mOwner(owner), mUserValue(userValue), mPriority(priority), mFlag(flags), mCallback(callback),
      mCallbackData(callbackData) {
    mOwner->TaskCreated();
}

DownloadTask::~DownloadTask() {
    LockScope scope(*mLock);
    for (DownloadRes* res : mReses) mOwner->ReleaseResource(res);
    IResourceManager* manager = GetExistingResourceManager();
    for (IDataStream* stream : mStreams) {
        if (manager != nullptr)
            manager->Release(stream);
        else
            stream->Release();
    }
    // Comes last but still under the lock, which the scope releases only afterwards: the lock must
    // outlive this call.
    mOwner->TaskDestroyed();
}

float DownloadTask::GetProgress() {
    LockScope scope(*mLock);
    if ((mFlag & _FINISHED) != 0) return 1.0f;
    _dword now = TickCount();
    // A paused or loading task repeats its last value. The unsigned difference survives a wrap of
    // the tick counter: from 0xFFFFFFF0 to 0x10 it gives 32, still within the interval.
    if ((mFlag & (_PAUSED | _LOADING)) != 0 || (mProgressValid && now - mProgressTick < kProgressInterval))
        return mProgress;
    mProgressTick = now;
    mProgressValid = true;
    _qword total = 0, finished = 0;
    _dword count = 0;
    for (const DownloadRes* res : mReses) {
        if (res->IsComplete()) ++count;
        // An open size counts as a fixed guess, so one finished resource of 100 bytes beside an
        // untouched open one gives 100 / 262244, not 1.
        total += res->mLength == -1 ? DownloadRes::_UNKNOWN_SIZE : static_cast<_qword>(res->mLength);
        finished += static_cast<_qword>(res->mFinished);
    }
    mTotalBytes = total;
    mFinishedBytes = finished;
    mFinishedCount = count;
    // Completion is decided by stored resources, not by bytes: one whose last byte came but which
    // is still settling holds the value at the cap. An empty task counts as finished at once.
    if (count == static_cast<_dword>(mReses.Length())) {
        mProgress = 1.0f;
        mFlag |= _FINISHED;
    } else {
        float value =
            total != 0 ? static_cast<float>(static_cast<double>(finished) / static_cast<double>(total)) : 0.0f;
        mProgress = value < kProgressCap ? value : kProgressCap;
    }
    return mProgress;
}

// Returns the sum from the last computation in GetProgress plus sizes added since; nothing is
// recomputed here.
_qword DownloadTask::GetTotalBytes() {
    LockScope scope(*mLock);
    return mTotalBytes;
}

_qword DownloadTask::GetFinishedBytes() {
    LockScope scope(*mLock);
    return mFinishedBytes;
}

_dword DownloadTask::GetResourceCount() {
    LockScope scope(*mLock);
    return static_cast<_dword>(mReses.Length());
}

_dword DownloadTask::GetFinishedCount() {
    LockScope scope(*mLock);
    return mFinishedCount;
}

String DownloadTask::GetResourceName(_dword index) {
    LockScope scope(*mLock);
    return index < static_cast<_dword>(mReses.Length()) ? String(mReses[static_cast<int>(index)]->GetName()) : String();
}

_int DownloadTask::GetResourceLength(_dword index) {
    LockScope scope(*mLock);
    return index < static_cast<_dword>(mReses.Length()) ? mReses[static_cast<int>(index)]->mLength : 0;
}

_int DownloadTask::GetResourceFinished(_dword index) {
    LockScope scope(*mLock);
    return index < static_cast<_dword>(mReses.Length()) ? mReses[static_cast<int>(index)]->mFinished : 0;
}

void DownloadTask::GetAllNames(Array<String>& names) {
    LockScope scope(*mLock);
    for (const DownloadRes* res : mReses) names.Append(String(res->GetName()));
}

void DownloadTask::GetFinishedNames(Array<String>& names) {
    LockScope scope(*mLock);
    for (const DownloadRes* res : mReses)
        if (res->IsComplete()) names.Append(String(res->GetName()));
}

// Pending means not stored, so a resource still being verified is listed too.
void DownloadTask::GetPendingNames(Array<String>& names) {
    LockScope scope(*mLock);
    for (const DownloadRes* res : mReses)
        if (!res->IsComplete()) names.Append(String(res->GetName()));
}

void DownloadTask::AddStream(IDataStream* stream) {
    LockScope scope(*mLock);
    mStreams.Append(stream);
}

IDataStream* DownloadTask::GetStream(_dword index) {
    LockScope scope(*mLock);
    if (!YALMO_ASSERT_TEXT((mFlag & _LOADING) == 0, u"( mFlag & _LOADING ) == 0")) return nullptr;
    // No reference is added for the caller; the task drops its own in the destructor.
    return index < static_cast<_dword>(mStreams.Length()) ? mStreams[static_cast<int>(index)] : nullptr;
}

_dword DownloadTask::GetPriority() {
    LockScope scope(*mLock);
    return mPriority;
}

void DownloadTask::SetPriority(_int priority) {
    LockScope scope(*mLock);
    _dword clamped = ClampPriority(priority);
    if (clamped == mPriority) return;
    // Runs before mPriority changes, so the owner can still read the old priority from the task
    // during the call.
    mOwner->Reschedule(this, static_cast<_int>(clamped), false);
    mPriority = clamped;
}

String DownloadTask::GetCookie() {
    LockScope scope(*mLock);
    return mCookie;
}

void DownloadTask::SetCookie(StringPtr text) {
    LockScope scope(*mLock);
    if (!(mCookie == text)) mCookie = text;
}

void DownloadTask::Pause() {
    LockScope scope(*mLock);
    mFlag |= _PAUSED;
}

void DownloadTask::Resume() {
    LockScope scope(*mLock);
    mFlag &= ~_PAUSED;
}

bool DownloadTask::IsPaused() {
    LockScope scope(*mLock);
    return (mFlag & _PAUSED) != 0;
}

void DownloadTask::AddResource(StringPtr name, StringPtr key) {
    LockScope scope(*mLock);
    String normalised = NormalizeResourceName(key.IsEmpty() ? name : key);
    // Testing each new name against all earlier ones grows with the square of the list: 10,000
    // names would need about 50 million comparisons. Once set by a bulk add, the flag also skips
    // the test for later single adds.
    if ((mFlag & _BULK) == 0) {
        for (const DownloadRes* res : mReses)
            if (res->GetKey() == normalised) return;
    }
    const bool url = IsResourceUrl(name);
    // A URL is fetched exactly as given. Otherwise a separate key only changes the name it is
    // listed under, and the normalised name is what gets fetched.
    const String fetchName = url ? String(name) : key.IsEmpty() ? normalised : NormalizeResourceName(name);
    DownloadRes* res = mOwner->AcquireResource(normalised, fetchName, url, this);
    if (res == nullptr) return;
    if (res->mLength != -1) mTotalBytes += static_cast<_qword>(res->mLength);
    mReses.Append(res);
    // Without this, GetProgress would keep returning 1 for a finished task that has just grown.
    mFlag &= ~_FINISHED;
    mProgress = 0.0f;
    mProgressValid = false;
}

namespace {

struct TagFilter {
    StringPtr mTag;
    bool mAll;
    Array<String> mNames;
};

// Whether one of the ':'-separated parts of tags, trimmed of spaces and tabs, is tag (any case).
bool HasTagPart(StringPtr tags, StringPtr tag) {
    std::u16string_view rest = tags.View();
    while (true) {
        size_t cut = rest.find(u':');
        String part(rest.substr(0, cut));
        part.Trim(u" \t");
        // With tags "ui: Needed" and tag "needed", the second part matches after trimming. The
        // test precedes the end check, so the last or only part is compared too.
        if (part.Compare(tag, false) == 0) return true;
        if (cut == std::u16string_view::npos) return false;
        rest.remove_prefix(cut + 1);
    }
}

void CollectEntry(StringPtr name, _int, _int, const ResourceDigest&, StringPtr tag, void* user1, void*) {
    TagFilter& filter = *static_cast<TagFilter*>(user1);
    if (filter.mAll || HasTagPart(tag, filter.mTag)) filter.mNames.Append(String(name));
}

} // namespace

void DownloadTask::AddManifestResources(StringPtr tag, bool all) {
    LockScope scope(*mLock);
    mFlag |= _BULK;
    IResourceManifest* manifest = GetInstalledManifest();
    if (manifest == nullptr) return;
    TagFilter filter{tag, all, {}};
    // Names are gathered first and added afterwards, so the owner is not called from inside the
    // enumeration.
    manifest->Enumerate(&CollectEntry, &filter, nullptr);
    for (const String& name : filter.mNames) AddResource(name);
}

void DownloadTask::AddTaggedResources(StringPtr tag) {
    AddManifestResources(tag, false);
}

void DownloadTask::AddAllResources() {
    AddManifestResources(nullptr, true);
}

void DownloadTask::AddNeededResources() {
    AddTaggedResources(u"needed");
}

// Asks for every listed resource, stored ones included, and returns the list's length, not the
// number of downloads started.
_dword DownloadTask::Request() {
    LockScope scope(*mLock);
    for (const DownloadRes* res : mReses) mOwner->CallRequest(res->GetName(), this);
    return static_cast<_dword>(mReses.Length());
}

_dword DownloadTask::GetFailedCount() {
    LockScope scope(*mLock);
    _dword count = 0;
    for (const DownloadRes* res : mReses)
        if (res->IsFailed()) ++count;
    return count;
}

// Unlike GetProgress, this accepts resources given up, so one failure does not hold a task back.
// True for an empty list.
bool DownloadTask::AllDone() const {
    for (const DownloadRes* res : mReses)
        if (!res->IsDone()) return false;
    return true;
}

void DownloadTask::LoadResults() {
    if (!YALMO_ASSERT(mFlag & _LOADING)) return;
    IResourceManager* manager = GetExistingResourceManager();
    for (const DownloadRes* res : mReses) {
        // A resource given up has no result to load.
        if (res->IsFailed() || manager == nullptr || !YALMO_ASSERT(res->mFinished == res->mLength)) continue;
        NamedBuffer buffer;
        if (manager->LoadResource(res->GetKey(), buffer, true)) {
            IDataStream* stream = manager->CreateMemStream(res->GetKey(), buffer, ResourceDigest());
            // Skipped or unloadable resources leave no gap: if the second of three was given up,
            // GetStream(1) returns the third's stream.
            if (stream != nullptr) mStreams.Append(stream);
        }
    }
    mFlag &= ~_LOADING;
}

} // namespace Yalmo
