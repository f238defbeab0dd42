/*
 * Keeps the list of mounted archives and answers requests for resources by name, asking the
 * archives in a fixed order and then the file system. A public call packs its request into an
 * Operation; Resolve picks the archives, TryArchive adds the search folders, and Apply makes the
 * actual archive call, leaving any result in the same Operation. The calls that work on resources
 * by name take the context's recursive lock, so they can call one another freely. The methods that
 * mount, close and transfer archives take no lock of their own here.
 */
#include "Storage/ResourceManager.h"

#include <algorithm>
#include <cstring>

#include "Common/Compression.h"
#include "Common/EngineRecord.h"
#include "Common/Log.h"
#include "Common/Memory.h"
#include "Common/NamedBuffer.h"
#include "Platform/FileSystem.h"
#include "Storage/ChunkArchive.h"
#include "Storage/DiskArchive.h"
#include "Storage/HashArchive.h"
#include "Storage/MemArchive.h"
#include "Storage/ResourceName.h"
#include "Storage/ZipArchive.h"

namespace Yalmo {

namespace {

// _OP_WRITE_LOOSE differs from _OP_WRITE in Resolve alone, which narrows the archives it may
// reach; Apply carries out both the same way.
enum OperationCode { _OP_OPEN = 1, _OP_WRITE = 2, _OP_WRITE_LOOSE = 3, _OP_DELETE = 4, _OP_EXISTS = 5, _OP_INFO = 6 };

const char16_t kDashedLine[] = u"----------------------------------------------------------------------------";

using Guard = std::lock_guard<std::recursive_mutex>;

// Loose writes pass over these two types, so such a write ends in another kind of archive or on
// disk.
bool IsPackFileArchive(const IDataArchive& archive) {
    return archive.GetType() == _ARCHIVE_HASH || archive.GetType() == _ARCHIVE_CHUNK;
}

} // namespace

// One request together with its answer. The code decides which fields count: a write reads mData,
// mSize and mDigest, an info request fills mSize and mDigest, and an open fills mStream.
struct ResourceManager::Operation {
    explicit Operation(int code, const void* data = nullptr, _dword size = 0, const ResourceDigest& digest = {})
        : mCode(code), mData(data), mSize(size), mDigest(digest) {}
    int mCode;
    // Borrowed from the caller, who must keep the bytes alive until Resolve returns.
    const void* mData = nullptr;
    _dword mSize = 0;
    ResourceDigest mDigest;
    // Set by _OP_OPEN alone. OpenResource hands it on to its caller, who then has to release it.
    IDataStream* mStream = nullptr;
};

IResourceManager* GetExistingResourceManager() {
    // The constructor stores the pointer as IResourceManager*, and the cast back must name that
    // same type.
    return static_cast<IResourceManager*>(GetEngineRecord().mResourceManager);
}

IResourceManager* GetResourceManager() {
    IResourceManager* manager = GetExistingResourceManager();
    if (manager != nullptr) return manager;
    // The new pointer is not stored here because the constructor enters itself in the engine
    // record, where the next call finds it.
    manager = new ResourceManager();
    Trace(u"[KL] ResourceManager Created");
    return manager;
}

ResourceManager::ResourceManager() : mContext(std::make_shared<StorageContext>()) {
    mContext->mManager = this;
    GetEngineRecord().mResourceManager = static_cast<IResourceManager*>(this);
}

ResourceManager::~ResourceManager() {
    // Read before the archives are closed, so the count shows what was alive when destruction
    // began.
    const int leaks = mContext->mLiveStreams.load();
    if (leaks != 0) {
        ReportError(u"%ls", kDashedLine);
        ReportError(u"[RD] Caution! DataStream leaks : %d", leaks);
        ReportError(u"%ls", kDashedLine);
    } else {
        Trace(u"[RD] Congratulations! No data stream leaks!");
    }
    CloseAllArchives();
    EngineRecord& record = GetEngineRecord();
    // Cleared only if it still points here, so destroying this manager does not unregister another
    // one that has taken its place.
    if (record.mResourceManager == static_cast<IResourceManager*>(this)) record.mResourceManager = nullptr;
    // Streams still alive keep the context; they must no longer reach this manager.
    Guard guard(mContext->mLock);
    // The guard is released at the end of the body, before the member mContext is destroyed, so
    // the mutex still exists when it is unlocked.
    mContext->mManager = nullptr;
}

// ---- Archives ----------------------------------------------------------------------------------

IDataArchive* ResourceManager::Mount(IDataArchive* archive, bool ok) {
    // Takes ownership either way: a failed archive is deleted and null returned, a good one joins
    // the end of mArchives. That position matters, because Resolve asks archives bound to an
    // extension from the front and the others from the back.
    if (!ok) {
        delete archive;
        return nullptr;
    }
    mArchives.push_back(archive);
    return archive;
}

IDataArchive* ResourceManager::CreateDiskArchive(StringPtr name, StringPtr folder) {
    // The name given here is what FindArchive looks for, and what TryArchive compares with the
    // folder part of a searched name.
    auto* archive = new DiskArchive(mContext, name);
    const bool ok = archive->Create(folder);
    if (ok)
        Trace(u"[RM] Create disk archive successful : %ls => %ls", folder, name);
    else
        ReportError(u"[RM] Create disk archive failed : %ls => %ls", folder, name);
    return Mount(archive, ok);
}

IDataArchive* ResourceManager::CreateHashArchive(StringPtr name, StringPtr path, StringPtr basePath, _dword count,
                                                 _dword baseOffset, _dword baseLength) {
    auto* archive = new HashArchive(mContext, name);
    // The base is loaded first, so a missing base leaves any file at path alone.
    const bool ok = archive->LoadBase(basePath, baseOffset, baseLength) && archive->Create(path, count);
    if (ok)
        Trace(u"[RM] Create hash archive successful : %ls, %ls, %ls", path, basePath, name);
    else
        ReportError(u"[RM] Create hash archive failed : %ls, %ls, %ls", path, basePath, name);
    return Mount(archive, ok);
}

IDataArchive* ResourceManager::CreateHashArchive(StringPtr name, StringPtr path, _dword count) {
    auto* archive = new HashArchive(mContext, name);
    const bool ok = archive->Create(path, count);
    if (ok)
        Trace(u"[RM] Create hash archive successful : %ls => %ls", path, name);
    else
        ReportError(u"[RM] Create hash archive failed : %ls => %ls", path, name);
    return Mount(archive, ok);
}

IDataArchive* ResourceManager::CreateMemoryArchive(StringPtr name, StringPtr extension) {
    Trace(u"[RM] Create memory archive successful : %ls", name);
    // There is no create or load step whose result could be checked, so the archive is mounted
    // unconditionally.
    return Mount(new MemArchive(mContext, name, extension), true);
}

IDataArchive* ResourceManager::OpenDiskArchive(StringPtr name, StringPtr folder) {
    auto* archive = new DiskArchive(mContext, name);
    const bool ok = archive->Open(folder);
    if (ok)
        Trace(u"[RM] Open disk archive successful : %ls => %ls", folder, name);
    else
        ReportError(u"[RM] Open disk archive failed : %ls => %ls", folder, name);
    return Mount(archive, ok);
}

IDataArchive* ResourceManager::OpenHashArchive(StringPtr name, StringPtr path, StringPtr basePath, _dword offset,
                                               _dword length, _dword baseOffset, _dword baseLength) {
    auto* archive = new HashArchive(mContext, name);
    // A base that fails to load ends the expression before path is opened. This form always opens
    // path as writable, while the overload without a base leaves that to the caller.
    const bool ok = archive->LoadBase(basePath, baseOffset, baseLength) && archive->Open(path, true, offset, length);
    if (ok)
        Trace(u"[RM] Open hash archive successful : %ls, %ls, %ls", path, basePath, name);
    else
        ReportError(u"[RM] Open hash archive failed : %ls, %ls, %ls", path, basePath, name);
    return Mount(archive, ok);
}

IDataArchive* ResourceManager::OpenHashArchive(StringPtr name, StringPtr path, bool writable, _dword offset,
                                               _dword length) {
    auto* archive = new HashArchive(mContext, name);
    const bool ok = archive->Open(path, writable, offset, length);
    if (ok)
        Trace(u"[RM] Open hash archive successful : %ls => %ls", path, name);
    else
        ReportError(u"[RM] Open hash archive failed : %ls => %ls", path, name);
    return Mount(archive, ok);
}

IDataArchive* ResourceManager::OpenChunkArchive(StringPtr name, StringPtr path, bool writable, _dword offset,
                                                _dword length) {
    auto* archive = new ChunkArchive(mContext, name);
    const bool ok = archive->Open(path, writable, offset, length);
    if (ok)
        Trace(u"[RM] Open chunk archive successful : %ls => %ls", path, name);
    else
        ReportError(u"[RM] Open chunk archive failed : %ls => %ls", path, name);
    return Mount(archive, ok);
}

IDataArchive* ResourceManager::OpenMemoryArchive(StringPtr name, StringPtr extension, const void* data, _dword size) {
    auto* archive = new MemArchive(mContext, name, extension);
    const bool ok = archive->Load(data, size);
    if (ok)
        Trace(u"[RM] Open memory archive successful : %ls, %ls", name, extension);
    else
        ReportError(u"[RM] Open memory archive failed : %ls, %ls", name, extension);
    return Mount(archive, ok);
}

IDataArchive* ResourceManager::OpenZipArchive(StringPtr name, StringPtr extension, StringPtr path) {
    auto* archive = new ZipArchive(mContext, name, extension);
    // The load runs while the arguments are evaluated, so Mount already receives its result.
    // Unlike the other open calls, the zip ones write no message of their own here.
    return Mount(archive, archive->LoadFile(path));
}

IDataArchive* ResourceManager::OpenZipArchive(StringPtr name, StringPtr extension, const void* data, _dword size) {
    auto* archive = new ZipArchive(mContext, name, extension);
    return Mount(archive, archive->Load(data, size));
}

IDataArchive* ResourceManager::FindArchive(StringPtr name) const {
    // Archives may be mounted without a name, and an empty name would otherwise match the first of
    // those.
    if (name.IsEmpty()) return nullptr;
    // With duplicate names the archive mounted first is found, although Resolve asks the one
    // mounted last first.
    for (IDataArchive* archive : mArchives)
        if (archive->GetName().Compare(name, false) == 0) return archive;
    return nullptr;
}

void ResourceManager::CloseArchive(IDataArchive*& archive) {
    auto it = std::find(mArchives.begin(), mArchives.end(), archive);
    // A pointer that is not in the list, null included, is not deleted, only cleared for the
    // caller. The entry is erased before the delete, so the list does not hold a dead pointer.
    if (it != mArchives.end()) {
        mArchives.erase(it);
        delete archive;
    }
    archive = nullptr;
}

void ResourceManager::CloseAllArchives() {
    // Pointers that callers still hold are not cleared, unlike in CloseArchive, and must not be
    // used after this.
    for (IDataArchive* archive : mArchives) delete archive;
    mArchives.clear();
}

void ResourceManager::TransferArchive(IDataArchive* from, IDataArchive* to, bool move) {
    // Moving an archive onto itself would write each entry and then delete it.
    if (from == nullptr || to == nullptr || from == to) return;
    // A chunk archive is accepted as a target for a move only; a copy into one returns without
    // doing anything.
    if (!move && to->GetType() == _ARCHIVE_CHUNK) return;
    // The names first: deleting while the source enumerates would skip or revisit entries.
    std::vector<String> names;
    // The callback is a plain function pointer, so the lambda cannot capture and receives the
    // vector through user1.
    from->Enumerate(
        [](StringPtr name, void* user1, void*) { static_cast<std::vector<String>*>(user1)->emplace_back(name); },
        &names, nullptr);
    auto* fromDisk = dynamic_cast<DiskArchive*>(from);
    auto* toDisk = dynamic_cast<DiskArchive*>(to);
    for (const String& name : names) {
        if (fromDisk != nullptr && toDisk != nullptr) {
            // Between folders on disk the files themselves are copied, root to root.
            const String source = fromDisk->PathOf(name), target = toDisk->PathOf(name);
            // The result is not looked at: a file that fails does not stop the rest. The same
            // holds for entries that go through streams below.
            if (move)
                MoveFile(source, target);
            else
                CopyFile(source, target);
            continue;
        }
        IDataStream* stream = from->OpenStream(name);
        if (stream == nullptr) continue;
        ByteBuffer bytes;
        bool ok = true;
        if (stream->GetBuffer() != nullptr)
            ok = bytes.Attach(stream->GetBuffer(), stream->GetSize(), false);
        else
            ok = stream->ReadAll(bytes, false);
        // A chunk file's resources are copied unpacked, and a record's digest is always that of
        // the bytes it stores: the manifest's digest vouches for the packed bytes, which are
        // checked with it, and the unpacked bytes get theirs on the way.
        ResourceDigest digest = stream->GetDigest();
        if (ok && from->GetType() == _ARCHIVE_CHUNK && Compression::IsPacked(bytes.Data(), bytes.Size())) {
            // A zero digest gives nothing to compare with, so the check is skipped and Unpack is
            // told that the bytes are not vouched for. A mismatch makes ok false, and the entry is
            // then neither written nor deleted from the source.
            const bool vouched = !digest.IsZero();
            ok = (!vouched || MessageDigest::Digest(bytes.Data(), bytes.Size()) == digest) &&
                 Compression::Unpack(bytes, vouched, &digest);
        }
        if (ok) ok = to->Write(name, bytes.Data(), bytes.Size(), digest);
        // Cleared before the release, since after Attach the buffer may still refer to the
        // stream's own memory.
        bytes.Clear();
        stream->Release();
        // Deleted only once the write has succeeded, so an entry that could not be moved stays in
        // the source.
        if (ok && move) from->Delete(name);
    }
}

void ResourceManager::CopyArchive(IDataArchive* from, IDataArchive* to) {
    TransferArchive(from, to, false);
}

void ResourceManager::MoveArchive(IDataArchive* from, IDataArchive* to) {
    TransferArchive(from, to, true);
}

// ---- Streams -----------------------------------------------------------------------------------

IDataStream* ResourceManager::CreateMemStream(StringPtr name, const ByteBuffer& data, const ResourceDigest& digest) {
    Guard guard(mContext->mLock);
    void* block = data.Size() != 0 ? CreateSharedCopy(data.Data(), data.Size()) : nullptr;
    // A null block is the normal state of an empty stream and means a failed allocation only when
    // there were bytes to hold.
    if (data.Size() != 0 && block == nullptr) return nullptr;
    auto* stream = new MemStream(mContext, name, block, data.Size(), digest);
    ReleaseShared(block); // the stream holds its own reference
    return stream;
}

IDataStream* ResourceManager::CreateMemStream(StringPtr name, _dword size, const ResourceDigest& digest) {
    // A new block is nobody else's yet: it is made and cleared before the storage lock, which
    // a store into an archive may hold meanwhile.
    void* block = size != 0 ? CreateShared(size) : nullptr;
    if (size != 0 && block == nullptr) return nullptr;
    if (block != nullptr) std::memset(block, 0, size);
    Guard guard(mContext->mLock);
    auto* stream = new MemStream(mContext, name, block, size, digest);
    ReleaseShared(block);
    return stream;
}

IDataStream* ResourceManager::AddRef(IDataStream* stream) {
    if (stream != nullptr) stream->AddRef();
    return stream;
}

bool ResourceManager::Release(IDataStream*& stream) {
    // The caller's pointer is cleared whether or not this was the last reference, because the
    // caller's own share is gone in both cases.
    const bool destroyed = stream != nullptr && stream->Release();
    stream = nullptr;
    return destroyed;
}

// ---- Name resolution ---------------------------------------------------------------------------

bool ResourceManager::Apply(IDataArchive& archive, Operation& op, StringPtr name) {
    // Asks one archive about one exact name. False means that this archive did not serve the
    // request, and the callers then go on to the next candidate; an unlisted code also ends in
    // false.
    switch (op.mCode) {
    case _OP_OPEN: op.mStream = archive.OpenStream(name); return op.mStream != nullptr;
    case _OP_WRITE:
    case _OP_WRITE_LOOSE: return archive.Write(name, op.mData, op.mSize, op.mDigest);
    case _OP_DELETE: return archive.Delete(name);
    case _OP_EXISTS: return archive.Exists(name);
    case _OP_INFO: return archive.GetInfo(name, op.mSize, op.mDigest);
    }
    return false;
}

bool ResourceManager::TryArchive(IDataArchive& archive, Operation& op, StringPtr name) {
    if (Apply(archive, op, name)) return true;
    // Search folders serve lookups only. Writes and deletes act on the exact name, so the set of
    // active folders cannot redirect them. A name with a backslash already states its folder and
    // is not searched for either.
    const bool searches = op.mCode == _OP_OPEN || op.mCode == _OP_EXISTS || op.mCode == _OP_INFO;
    if (!searches || name.IndexOf(u'\\') >= 0) return false;
    // Runs backwards, so the folder added last wins.
    for (auto it = mSearchFolders.rbegin(); it != mSearchFolders.rend(); ++it) {
        const String joined = JoinResourceName(it->mFolder, name);
        // An unnamed archive is asked for the whole joined name, folder included.
        if (archive.GetName().IsEmpty()) {
            if (Apply(archive, op, joined)) return true;
            continue;
        }
        // A named archive stands for one folder, so the joined name is cut at its last backslash.
        // For "ui\icons\a.png" split is 8: the archive must be called "ui\icons" and is asked for
        // "a.png".
        const int split = joined.LastIndexOf(u'\\');
        // Without a backslash there is no folder part that could match the archive's name.
        if (split < 0) continue;
        if (joined.SubString(0, split).Compare(archive.GetName(), false) == 0 &&
            Apply(archive, op, joined.SubString(split + 1)))
            return true;
    }
    return false;
}

bool ResourceManager::Resolve(Operation& op, StringPtr name) {
    // An operating-system path (checked as written: normalising turns its '/' into '\') names a
    // file, not a resource: the archives are not asked and the path keeps its spelling.
    if (IsAbsoluteResourceName(name)) {
        if (mArchivesOnly) return false;
        DiskArchive current(mContext, nullptr);
        // Apply is called directly rather than TryArchive, so search folders play no part for such
        // a path.
        return current.Open(nullptr) && Apply(current, op, name);
    }
    const String key = NormalizeResourceName(name);
    if (!mArchives.empty()) {
        const String ext = ResourceExtension(key);
        // Archives bound to an extension come before all others, in mount order. A loose write
        // skips them. A miss here goes on to the archives without an extension.
        if (!ext.IsEmpty() && op.mCode != _OP_WRITE_LOOSE) {
            for (IDataArchive* archive : mArchives) {
                if (archive->GetExtension().Compare(ext, false) != 0) continue;
                if (TryArchive(*archive, op, key)) return true;
                // The first archive bound to ".info" decides alone.
                if (ext == u"info") return false;
            }
        }
        // Two passes over the archives without an extension: the named ones first, then the
        // unnamed. Within each pass the newest mount is asked first, so a later archive overrides
        // an earlier one that holds the same name.
        for (bool named : {true, false}) {
            for (auto it = mArchives.rbegin(); it != mArchives.rend(); ++it) {
                IDataArchive& archive = **it;
                // With named true, the second test skips archives whose name is empty; with named
                // false, it skips those that have one.
                if (!archive.GetExtension().IsEmpty() || archive.GetName().IsEmpty() == named) continue;
                if (op.mCode == _OP_WRITE_LOOSE && IsPackFileArchive(archive)) continue;
                if (TryArchive(archive, op, key)) return true;
            }
        }
    }
    // Past this point the file system is the last resort, also for a write or delete that no
    // mounted archive accepted. mArchivesOnly closes that way.
    if (mArchivesOnly) return false;
    DiskArchive current(mContext, nullptr);
    return current.Open(nullptr) && TryArchive(current, op, key);
}

IDataStream* ResourceManager::OpenResource(StringPtr name) {
    Guard guard(mContext->mLock);
    Operation op(_OP_OPEN);
    if (!Resolve(op, name)) return nullptr;
    // Called for successful opens only, with the lock held, and always with the normalised name,
    // even where an absolute path was opened as spelled.
    if (mOpenCallback != nullptr) mOpenCallback(NormalizeResourceName(name), op.mStream);
    return op.mStream;
}

bool ResourceManager::WriteResource(StringPtr name, const ByteBuffer& data, const ResourceDigest& digest) {
    return WriteResource(name, data.Data(), data.Size(), digest);
}

bool ResourceManager::WriteResource(StringPtr name, const void* data, _dword size, const ResourceDigest& digest) {
    Guard guard(mContext->mLock);
    Operation op(_OP_WRITE, data, size, digest);
    return Resolve(op, name);
}

bool ResourceManager::WriteLooseResource(StringPtr name, const ByteBuffer& data, const ResourceDigest& digest) {
    return WriteLooseResource(name, data.Data(), data.Size(), digest);
}

bool ResourceManager::WriteLooseResource(StringPtr name, const void* data, _dword size, const ResourceDigest& digest) {
    Guard guard(mContext->mLock);
    Operation op(_OP_WRITE_LOOSE, data, size, digest);
    return Resolve(op, name);
}

bool ResourceManager::DeleteResource(StringPtr name) {
    Guard guard(mContext->mLock);
    // The first archive that reports success ends the request. A resource of the same name in an
    // archive further down the order stays and is what later lookups find.
    Operation op(_OP_DELETE);
    return Resolve(op, name);
}

bool ResourceManager::GetResourceInfo(StringPtr name, _dword& size, ResourceDigest& digest) {
    Guard guard(mContext->mLock);
    Operation op(_OP_INFO);
    // On failure size and digest keep the values the caller had in them.
    if (!Resolve(op, name)) return false;
    size = op.mSize;
    digest = op.mDigest;
    return true;
}

bool ResourceManager::ResourceExists(StringPtr name) {
    Guard guard(mContext->mLock);
    Operation op(_OP_EXISTS);
    return Resolve(op, name);
}

// ---- Load stack, password ----------------------------------------------------------------------

void ResourceManager::PushLoadStack(StringPtr name) {
    Guard guard(mContext->mLock);
    // The stack serves only the failure report: push a name before loading what it depends on, and
    // pop it afterwards.
    mLoadStack.emplace_back(name);
}

void ResourceManager::PopLoadStack() {
    Guard guard(mContext->mLock);
    // A pop without a matching push is ignored.
    if (!mLoadStack.empty()) mLoadStack.pop_back();
}

void ResourceManager::SetPackPassword(StringPtr password) {
    Guard guard(mContext->mLock);
    mContext->mPackPassword = password;
}

String ResourceManager::GetPackPassword() const {
    Guard guard(mContext->mLock);
    // The copy to return is made before the guard is released, so the caller's string is
    // independent of later changes.
    return mContext->mPackPassword;
}

// ---- Whole resources ---------------------------------------------------------------------------

void ResourceManager::ReportLoadFailure(StringPtr name) {
    ReportError(u"[RM] Load resource failed : %ls", name);
    // Entry 0 is the outermost load, and the highest index is the one pushed last. Both callers
    // hold the lock, which keeps the stack steady while it is printed.
    for (std::size_t i = 0; i < mLoadStack.size(); ++i) {
        if (i == 0)
            ReportError(u"[RM] Load Stack : [0] %ls", mLoadStack[i]);
        else
            ReportError(u"[RM] +----------- [%d] %ls", static_cast<int>(i), mLoadStack[i]);
    }
}

bool ResourceManager::LoadResource(StringPtr name, NamedBuffer& buffer, bool unpack) {
    Guard guard(mContext->mLock);
    IDataStream* stream = OpenResource(name);
    if (stream == nullptr) {
        ReportLoadFailure(name);
        return false;
    }
    // The name comes from the stream, not from the request, and is set before reading, so the
    // buffer carries it even if the read fails.
    buffer.SetName(stream->GetName());
    const bool ok = stream->ReadAll(buffer, unpack);
    if (!ok) ReportError(u"[RM] Mapping resource failed : %ls", name);
    Release(stream);
    return ok;
}

bool ResourceManager::LoadResource(StringPtr name, NamedBuffer& buffer, NamedBuffer& companion, bool unpack) {
    Guard guard(mContext->mLock);
    // The companion is a substitute for a resource that does not exist. One that exists but cannot
    // be loaded gives false, and no companion is tried. On true, the caller tells the two cases
    // apart by which buffer was filled.
    if (ResourceExists(name)) return LoadResource(name, buffer, unpack);
    // The companion's own failure is not reported: the report below names the resource asked for.
    const bool wasLogging = IsLogEnabled();
    SetLogEnabled(false);
    const bool found = LoadResource(String(name) + u".info", companion, true);
    // Restores the earlier state instead of switching logging on, so a caller who had it off keeps
    // it off.
    SetLogEnabled(wasLogging);
    if (found) {
        // Takes off the suffix added for the lookup: "door.mesh.info" becomes "door.mesh", so the
        // companion is named after the resource it stands for.
        String companionName(companion.Name());
        const int dot = companionName.LastIndexOf(u'.');
        if (dot >= 0) companionName.Remove(dot);
        companion.SetName(companionName);
        return true;
    }
    ReportLoadFailure(name);
    return false;
}

bool ResourceManager::TransferResource(StringPtr from, StringPtr to, bool move) {
    Guard guard(mContext->mLock);
    // With nothing mounted and the file system allowed, both names are used as file paths as
    // given, without normalising or search folders.
    if (mArchives.empty() && !mArchivesOnly) return move ? MoveFile(from, to) : CopyFile(from, to);
    // Onto itself: a move would write the resource and then delete it.
    if (NormalizeResourceName(from) == NormalizeResourceName(to)) return ResourceExists(from);
    IDataStream* stream = OpenResource(from);
    if (stream == nullptr) return false;
    ByteBuffer bytes;
    const ResourceDigest digest = stream->GetDigest();
    // Read without unpacking, so packed bytes are stored as they are and the digest taken from the
    // stream still belongs to them.
    bool ok = stream->ReadAll(bytes, false);
    Release(stream);
    if (ok) ok = WriteResource(to, bytes.Data(), bytes.Size(), digest);
    // The result of the delete does not enter the return value: a move reports true once the
    // target is written.
    if (ok && move) DeleteResource(from);
    return ok;
}

bool ResourceManager::CopyResource(StringPtr from, StringPtr to) {
    return TransferResource(from, to, false);
}

bool ResourceManager::MoveResource(StringPtr from, StringPtr to) {
    return TransferResource(from, to, true);
}

bool ResourceManager::CompareResources(StringPtr a, StringPtr b) {
    Guard guard(mContext->mLock);
    if (mArchives.empty() && !mArchivesOnly) return FilesEqual(a, b);
    NamedBuffer first, second;
    // Both sides are unpacked, so a packed and a plain copy of the same content compare equal. If
    // either cannot be loaded the answer is false, and the failure is logged.
    if (!LoadResource(a, first, true) || !LoadResource(b, second, true)) return false;
    // Two empty resources are equal, and the size test keeps memcmp away from buffers that may
    // have no data pointer.
    return first.Size() == second.Size() &&
           (first.Size() == 0 || std::memcmp(first.Data(), second.Data(), first.Size()) == 0);
}

// ---- Search folders ----------------------------------------------------------------------------

String ResourceManager::GetSearchFolder(_dword index) const {
    // An index past the end gives an empty string. Index 0 is the folder added first, which is
    // searched last.
    return index < mSearchFolders.size() ? mSearchFolders[index].mFolder : String();
}

void ResourceManager::AddSearchFolder(StringPtr folder) {
    Guard guard(mContext->mLock);
    const String reduced = ReduceFolderName(folder);
    for (SearchFolder& entry : mSearchFolders)
        if (entry.mFolder == reduced) {
            // Adding a folder again only raises its count and leaves its place in the search
            // order. After adding A, B and A, the list is A with count 2, then B, and B is still
            // searched first.
            ++entry.mCount;
            return;
        }
    mSearchFolders.push_back({reduced, 1});
}

void ResourceManager::RemoveSearchFolder(StringPtr folder) {
    Guard guard(mContext->mLock);
    const String reduced = ReduceFolderName(folder);
    for (auto it = mSearchFolders.begin(); it != mSearchFolders.end(); ++it)
        if (it->mFolder == reduced) {
            // The folder goes only when each add has been matched by a remove. Returning right
            // after the erase matters, as the iterator is no longer valid. A folder that is not
            // listed is ignored.
            if (--it->mCount == 0) mSearchFolders.erase(it);
            return;
        }
}

_dword ResourceManager::EnumerateResources(ArchiveCallback callback, void* user1, void* user2) {
    Guard guard(mContext->mLock);
    _dword count = 0;
    // A name present in two archives is reported and counted twice, and files outside the mounted
    // archives are not listed. The callback runs with the lock held and must not mount or close
    // archives, which would change the list being walked.
    for (IDataArchive* archive : mArchives) count += archive->Enumerate(callback, user1, user2);
    return count;
}

} // namespace Yalmo
