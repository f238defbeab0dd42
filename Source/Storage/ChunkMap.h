// The chunk map of the chunk file: which 64 KB chunks the open resources span, which byte ranges
// of each requested chunk are still missing (its fragment list), and how a received piece reaches
// the resources of its chunk exactly once however often and however overlapping it arrives.
// Not locked: its owner guards it.
#pragma once

#include "Common/Array.h"
#include "Common/Types.h"

namespace Yalmo {

class DownloadRes;

class ChunkMap {
public:
    static constexpr _dword _CHUNK_SIZE = 0x10000;

    ChunkMap() = default;
    ~ChunkMap() { Clear(); }
    ChunkMap(const ChunkMap&) = delete;
    ChunkMap& operator=(const ChunkMap&) = delete;

    // Makes room for a chunk file of extent bytes, every chunk without an entry.
    void Open(_dword extent);
    // Frees every chunk; the map is empty afterwards.
    void Clear();
    bool IsEmpty() const { return mChunks.IsEmpty(); }
    _dword GetChunkCount() const { return mChunkCount; }
    // -1 complete, 0 never requested, n requested n times; -2 when the chunk has no entry.
    _int GetFlag(_dword index) const;

    // The first and last chunk a resource of the chunk file spans; false outside the map.
    bool Range(const DownloadRes* res, _dword& first, _dword& last) const;
    // The resource receives the bytes of every chunk it spans.
    void Tie(DownloadRes* res);
    // The resource leaves the chunks it spans (except the chunk except); chunks left without
    // resources are freed.
    void Remove(DownloadRes* res, _dword except);

    // Marks chunks first..last requested once more (their whole range missing the first time) and
    // gives the byte range to fetch; false when one of them cannot be requested.
    bool Request(_dword first, _dword last, _dword& begin, _dword& end);
    // Hands a received piece (inside one chunk) to the resources waiting for its missing bytes.
    // With settle, a resource that received its last byte is appended to it (with a reference
    // taken) for the caller to settle; without, it is settled at once.
    void Deliver(const _byte* data, _dword length, _dword offset, bool verbose, Array<DownloadRes*>* settle = nullptr);
    // A resource whose bytes failed their checksum after it had left its chunks: it takes the
    // bytes of its chunks again, which are fetched anew (their other resources lose what they
    // had received from them).
    void Refetch(DownloadRes* res);
    // Appends (with a reference taken) the resources that bytes [offset, offset + length) would
    // start, so that their streams can be made before the bytes arrive.
    void CollectStarting(_dword offset, _dword length, Array<DownloadRes*>& out) const;
    // Chunks that were never requested (or were reset) and that some resource waits for.
    _dword CountUnrequested() const;

private:
    struct Fragment {
        _int mOffset;
        _int mFlag; // 0: a missing range starts here; -1: a received range starts here
    };
    struct ChunkRes {
        DownloadRes* mRes;
        _int mFinished; // bytes the resource has received from this chunk
    };
    struct Chunk {
        _int mFlag = 0;
        Array<Fragment> mFrags;
        Array<ChunkRes> mReses;
    };

    // A failed checksum: the chunks the resource spans are fetched again.
    void Reset(DownloadRes* res);
    // False once the chunk was freed or reset by the delivery.
    bool DeliverToChunk(_dword chunkId, const _byte* data, _dword length, _dword offset, bool verbose,
                        Array<DownloadRes*>* settle);
    void Free(_dword index);

    Array<Chunk*> mChunks;
    _dword mChunkCount = 0;
    _dword mExtent = 0;
};

} // namespace Yalmo
