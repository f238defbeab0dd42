/*
 * Tracks which parts of a download have arrived, in chunks of 64 KiB, and passes incoming bytes to
 * the resources that lie over them. Tie lists a resource in every chunk it touches, Request opens
 * a chunk for data, and Deliver cuts a piece down to the ranges still missing before
 * DeliverToChunk hands them out. A chunk exists only while some resource is tied to it, so a null
 * slot means nobody waits for those bytes. Chunks are found both by shifting 16 bits and by
 * _CHUNK_SIZE, so the two must agree.
 */
#include "Storage/ChunkMap.h"

#include <algorithm>

#include "Common/Assert.h"
#include "Storage/DownloadRes.h"

namespace Yalmo {

void ChunkMap::Open(_dword extent) {
    Clear();
    mExtent = extent;
    // The extra slot covers a partial last chunk: an extent of 70000 gives two slots.
    mChunkCount = extent / _CHUNK_SIZE + 1;
    for (_dword i = 0; i < mChunkCount; ++i) mChunks.Append(nullptr);
}

void ChunkMap::Clear() {
    for (_dword i = 0; i < static_cast<_dword>(mChunks.Length()); ++i) Free(i);
    mChunks.Clear();
    mExtent = 0;
    mChunkCount = 0;
}

// Returns -2 when nothing is tied to the chunk, -1 when it is complete, 0 when it is not
// requested, and otherwise the number of requests since it was last reset.
_int ChunkMap::GetFlag(_dword index) const {
    if (index >= static_cast<_dword>(mChunks.Length()) || mChunks[static_cast<int>(index)] == nullptr) return -2;
    return mChunks[static_cast<int>(index)]->mFlag;
}

void ChunkMap::Free(_dword index) {
    delete mChunks[static_cast<int>(index)];
    mChunks[static_cast<int>(index)] = nullptr;
}

bool ChunkMap::Range(const DownloadRes* res, _dword& first, _dword& last) const {
    if (mChunks.IsEmpty() || !YALMO_ASSERT(res->mOffset != -1) || !YALMO_ASSERT(res->mLength != -1) ||
        !YALMO_ASSERT(res->mLength != 0))
        return false;
    first = static_cast<_dword>(res->mOffset) >> 16;
    // The last byte decides, not the end: offset 65530 with length 10 ends at byte 65539 and spans
    // chunks 0 and 1, while a resource ending exactly at 65536 stays in chunk 0.
    last = static_cast<_dword>(res->mOffset + res->mLength - 1) >> 16;
    return YALMO_ASSERT(first < mChunkCount) && YALMO_ASSERT(last < mChunkCount);
}

void ChunkMap::Tie(DownloadRes* res) {
    _dword c1, c2;
    if (!Range(res, c1, c2)) return;
    for (_dword c = c1; c <= c2; ++c) {
        Chunk*& chunk = mChunks[static_cast<int>(c)];
        if (chunk == nullptr) chunk = new Chunk;
        chunk->mReses.Append({res, 0});
    }
}

// The chunk named by except is left alone, because DeliverToChunk is walking its list and takes
// the entry out itself. Other chunks are freed once their last resource is gone, along with their
// record of received ranges.
void ChunkMap::Remove(DownloadRes* res, _dword except) {
    if (mChunks.IsEmpty() || res->mOffset == -1 || res->mLength <= 0) return;
    _dword c1 = static_cast<_dword>(res->mOffset) >> 16;
    _dword c2 = std::min(static_cast<_dword>(res->mOffset + res->mLength - 1) >> 16, mChunkCount - 1);
    for (_dword c = c1; c <= c2; ++c) {
        Chunk* chunk = mChunks[static_cast<int>(c)];
        if (c == except || chunk == nullptr) continue;
        for (int i = 0; i < chunk->mReses.Length(); ++i)
            if (chunk->mReses[i].mRes == res) chunk->mReses.RemoveAt(i--);
        if (chunk->mReses.IsEmpty()) Free(c);
    }
}

// Makes every chunk under res wait for a new request. Neighbours sharing such a chunk lose the
// bytes they got from it: one with 300 finished bytes, 100 of them from here, drops to 200. The
// total of res itself is left to the caller.
void ChunkMap::Reset(DownloadRes* res) {
    _dword c1, c2;
    if (!Range(res, c1, c2)) return;
    for (_dword c = c1; c <= c2; ++c) {
        Chunk* chunk = mChunks[static_cast<int>(c)];
        if (chunk == nullptr) continue;
        chunk->mFlag = 0;
        chunk->mFrags.Clear();
        for (ChunkRes& entry : chunk->mReses) {
            if (entry.mRes != res &&
                YALMO_ASSERT_TEXT(entry.mRes->mFinished >= entry.mFinished, u"res->mFinished >= reses[i].mFinished"))
                entry.mRes->mFinished -= entry.mFinished;
            entry.mFinished = 0;
        }
    }
}

bool ChunkMap::Request(_dword first, _dword last, _dword& begin, _dword& end) {
    for (_dword i = first; i <= last; ++i) {
        Chunk* chunk = i < mChunkCount ? mChunks[static_cast<int>(i)] : nullptr;
        if (chunk == nullptr || !YALMO_ASSERT(chunk->mFlag != -1)) return false;
        _dword chunkBegin = i * _CHUNK_SIZE;
        _dword chunkEnd = std::min(mExtent, chunkBegin + _CHUNK_SIZE);
        if (!YALMO_ASSERT(chunkEnd > chunkBegin)) return false;
        ++chunk->mFlag;
        // The list marks where the state changes: flag 0 starts a missing range and -1 ends it. A
        // repeated request keeps the list, so ranges already received are not delivered again.
        if (chunk->mFrags.IsEmpty()) {
            chunk->mFrags.Append({static_cast<_int>(chunkBegin), 0});
            chunk->mFrags.Append({static_cast<_int>(chunkEnd), -1});
        }
    }
    begin = first * _CHUNK_SIZE;
    end = std::min(mExtent, last * _CHUNK_SIZE + _CHUNK_SIZE);
    return YALMO_ASSERT(end > begin);
}

// Tying comes first because Reset skips chunks that do not exist.
void ChunkMap::Refetch(DownloadRes* res) {
    Tie(res);
    Reset(res);
}

void ChunkMap::CollectStarting(_dword offset, _dword length, Array<DownloadRes*>& out) const {
    if (length == 0 || mChunks.IsEmpty()) return;
    // 64-bit, so a range ending at the top of the 32-bit space does not wrap.
    const _qword end = static_cast<_qword>(offset) + length;
    const _dword last = static_cast<_dword>(std::min<_qword>((end - 1) >> 16, mChunkCount - 1));
    for (_dword c = offset >> 16; c <= last; ++c) {
        const Chunk* chunk = mChunks[static_cast<int>(c)];
        if (chunk == nullptr || chunk->mFrags.IsEmpty()) continue;
        for (const ChunkRes& entry : chunk->mReses) {
            DownloadRes* res = entry.mRes;
            const _qword resBegin = static_cast<_qword>(res->mOffset);
            // A resource spanning several chunks is met once in each, hence the Contains test.
            // Each one added carries a reference that the caller must release.
            if (!res->NeedsStream() || resBegin >= end || resBegin + static_cast<_qword>(res->mLength) <= offset ||
                out.Contains(res))
                continue;
            res->AddRef();
            out.Append(res);
        }
    }
}

_dword ChunkMap::CountUnrequested() const {
    _dword count = 0;
    for (const Chunk* chunk : mChunks)
        if (chunk != nullptr && chunk->mFlag == 0) ++count;
    return count;
}

// Only the chunk holding offset is served; bytes past its end match no missing range and are
// dropped. The range list is updated before the bytes are handed out, and the scan then starts
// over because its indexes have shifted.
void ChunkMap::Deliver(const _byte* data, _dword length, _dword offset, bool verbose, Array<DownloadRes*>* settle) {
    _dword chunkId = offset >> 16;
    if (mChunks.IsEmpty() || chunkId >= mChunkCount) return;
    Chunk* chunk = mChunks[static_cast<int>(chunkId)];
    if (chunk == nullptr || chunk->mFrags.IsEmpty()) return;
    Array<Fragment>& frags = chunk->mFrags;
    if (!YALMO_ASSERT_TEXT(frags.Length() >= 2, u"frags.Length( ) >= 2") ||
        !YALMO_ASSERT_TEXT(frags[0].mFlag == 0, u"hfrag.mFlag == 0") ||
        !YALMO_ASSERT_TEXT(frags.Last().mFlag == -1, u"tfrag.mFlag == -1"))
        return;
    _dword pieceBegin = offset;
    _dword pieceEnd = offset + length;
    // Every missing range the piece covers gets its bytes; received ranges are skipped.
    bool progress = true;
    while (progress) {
        progress = false;
        for (int i = 0; i + 1 < frags.Length(); ++i) {
            if (frags[i].mFlag != 0) continue;
            _dword missBegin = static_cast<_dword>(frags[i].mOffset);
            _dword missEnd = static_cast<_dword>(frags[i + 1].mOffset);
            _dword o = std::max(missBegin, pieceBegin);
            _dword e = std::min(missEnd, pieceEnd);
            if (o >= e) continue;
            if (!YALMO_ASSERT_TEXT(o / _CHUNK_SIZE == chunkId, u"offset / _CHUNK_SIZE == chunkid")) return;
            if (o == missBegin && e == missEnd) {
                if (!YALMO_ASSERT(frags[i + 1].mFlag == -1)) return;
                // The later marker goes first so that i stays valid. An empty list means nothing
                // is missing, which completes the chunk.
                frags.RemoveAt(i + 1);
                frags.RemoveAt(i);
                if (frags.IsEmpty()) chunk->mFlag = -1;
            } else if (o == missBegin) {
                if (!YALMO_ASSERT(i == 0 || frags[i - 1].mFlag == -1)) return;
                frags[i].mOffset = static_cast<_int>(e);
            } else if (e == missEnd) {
                if (!YALMO_ASSERT(frags[i + 1].mFlag == -1)) return;
                frags[i + 1].mOffset = static_cast<_int>(o);
            } else {
                // The piece splits the range. Inserting the end before the start at the same index
                // leaves them in order: missing 0 to 65536 with a piece from 100 to 200 becomes 0,
                // 100 (-1), 200 (0), 65536 (-1).
                frags.Insert({static_cast<_int>(e), 0}, i + 1);
                frags.Insert({static_cast<_int>(o), -1}, i + 1);
            }
            // The chunk may be freed or reset by the delivery.
            if (!DeliverToChunk(chunkId, data + (o - offset), e - o, o, verbose, settle)) return;
            progress = true;
            break;
        }
    }
}

// Returns false when the chunk was freed or reset, after which the caller must not use its range
// list. With settle given, resources whose Receive returns true are collected with a reference for
// the caller instead of going through OnData.
bool ChunkMap::DeliverToChunk(_dword chunkId, const _byte* data, _dword length, _dword offset, bool verbose,
                              Array<DownloadRes*>* settle) {
    Chunk* chunk = mChunks[static_cast<int>(chunkId)];
    for (int i = 0; i < chunk->mReses.Length(); ++i) {
        DownloadRes* res = chunk->mReses[i].mRes;
        if (!YALMO_ASSERT(res->mFinished < res->mLength) || !YALMO_ASSERT(res->mOffset != -1) ||
            !YALMO_ASSERT(res->mLength != -1))
            continue;
        _qword resBegin = static_cast<_qword>(res->mOffset);
        _qword resEnd = resBegin + static_cast<_qword>(res->mLength);
        if (resEnd <= offset || resBegin >= static_cast<_qword>(offset) + length) continue;
        _qword o = std::max<_qword>(resBegin, offset);
        // For a resource at 1000 of length 500 and a piece from 1200 to 2000, o is 1200 and l is
        // 300, written at position 200 of the resource.
        _dword l = static_cast<_dword>(std::min<_qword>(static_cast<_qword>(offset) + length, resEnd) - o);
        const _byte* piece = data + (o - offset);
        if (settle == nullptr) {
            res->OnData(piece, l, static_cast<_dword>(o - resBegin), verbose);
        } else if (res->Receive(piece, l, static_cast<_dword>(o - resBegin))) {
            res->AddRef();
            settle->Append(res);
        }
        // This per-chunk tally is what Reset later subtracts from the resource's total.
        chunk->mReses[i].mFinished += static_cast<_int>(l);
        if (!res->IsReceiving()) {
            Remove(res, chunkId);
            chunk->mReses.RemoveAt(i--);
            if (chunk->mReses.IsEmpty()) {
                Free(chunkId);
                return false;
            }
        } else if (res->mFinished == 0) {
            Reset(res);
            return false;
        }
    }
    return true;
}

} // namespace Yalmo
