/*
 * Holds what the archive kinds share: trimming the archive name, building keys with a default
 * extension, opening the file behind a pack archive and packing all resources into one image. Pack
 * runs Enumerate with PackOne as the callback, and a PackState carries the output buffer, the
 * write cursor and the failure flag from one call to the next. The image is compressed once, after
 * the last record.
 */
#include "Storage/DataArchive.h"

#include <cstring>

#include "Common/Compression.h"
#include "Common/EngineRecord.h"
#include "Common/Log.h"
#include "Platform/Environment.h"
#include "Storage/ByteOrder.h"
#include "Storage/IResourceManager.h"
#include "Storage/ResourceName.h"

namespace Yalmo {

DataArchive::DataArchive(StorageContextPtr context, StringPtr name) : mContext(std::move(context)), mName(name) {
    mName.Trim(u"\\/ ");
    mName.ReplaceChar(u'/', u'\\');
    if (mName == u".") mName.Clear();
}

void DataArchive::WarnMainThreadLoad(StringPtr name) {
    if (GetEngineRecord().mWarnMainThreadLoads != 0 && IsMainThread())
        Trace(u"[RM] Load resource in main thread : %ls", name);
}

String DataArchive::KeyWithExtension(StringPtr name) const {
    String key = NormalizeResourceName(name);
    // The extension is added, not exchanged: with "txt" as default, "a" becomes "a.txt" and
    // "a.dat" becomes "a.dat.txt".
    if (!mExtension.IsEmpty() && ResourceExtension(key).Compare(mExtension, false) != 0) {
        key += u'.';
        key += mExtension;
    }
    return key;
}

namespace {

struct PackState {
    IDataArchive* mArchive;
    IResourceManager* mManager; // the archive's owner, or null
    ByteBuffer* mOut;
    _dword mCursor;
    bool mFailed;
};

void PackOne(StringPtr name, void* user1, void*) {
    auto* state = static_cast<PackState*>(user1);
    // The callback cannot stop the enumeration, so after a failure the remaining names are passed
    // over here.
    if (state->mFailed) return;
    ByteBuffer data;
    bool loaded = false;
    // The owning manager resolves the name across all mounted archives (one of higher priority
    // may supply the bytes); without one, the archive itself does.
    IDataStream* stream =
        state->mManager != nullptr ? state->mManager->OpenResource(name) : state->mArchive->OpenStream(name);
    if (stream != nullptr) {
        loaded = stream->ReadAll(data, true);
        stream->Release();
    }
    // A resource that cannot be read or is empty gets no record, and the pack goes on.
    if (!loaded || data.Size() == 0) return;
    const int units = name.Length();
    // Two 4-byte lengths, the name with its terminator in 2-byte units, then the data: a 3-unit
    // name with 10 bytes takes 8 + 8 + 10 = 26.
    const _qword recordSize = 8 + 2 * (_qword(units) + 1) + data.Size();
    if (_qword(state->mCursor) + recordSize > 0x7FFFFFFE || !state->mOut->Resize(state->mCursor + recordSize)) {
        state->mFailed = true;
        return;
    }
    _byte* p = state->mOut->Data() + state->mCursor;
    StoreLe32(p, static_cast<_dword>(units));
    p += 4;
    // Runs to units inclusive, so the terminator is stored although the length field does not
    // count it.
    for (int i = 0; i <= units; ++i, p += 2) StoreLe16(p, name[i]);
    StoreLe32(p, data.Size());
    std::memcpy(p + 4, data.Data(), data.Size());
    state->mCursor += static_cast<_dword>(recordSize);
}

} // namespace

void DataArchive::Pack(ByteBuffer& out) {
    out.Clear();
    IResourceManager* manager = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(mContext->mLock);
        manager = mContext->mManager;
    }
    PackState state{this, manager, &out, 0, false};
    Enumerate(PackOne, &state, nullptr);
    if (state.mFailed) {
        out.Clear();
        return;
    }
    out.Resize(state.mCursor);
    if (!out.IsEmpty()) Compression::Pack(out, _PACK_7Z);
}

bool PackArchive::OpenFile(StringPtr path, bool writable, _dword baseOffset, _dword regionLength) {
    mFile = writable ? OpenStorageFile(path, StorageOpen::_READ_WRITE) : nullptr;
    if (mFile == nullptr) {
        mFile = OpenStorageFile(path, StorageOpen::_READ);
        if (mFile == nullptr) return false;
        // Losing write access is not a failure: the archive opens read only, and writable is
        // cleared so that mWritable agrees with mReadOnly.
        mReadOnly = 1;
        writable = false;
    }
    mWritable = writable ? 1 : 0;
    mBaseOffset = baseOffset;
    mRegionLength = regionLength;
    return true;
}

} // namespace Yalmo
