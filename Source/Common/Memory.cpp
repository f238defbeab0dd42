/*
 * Wraps malloc with a size limit and failure reporting, and builds reference-counted blocks on top
 * by placing a small header in front of the bytes the caller sees. Creation goes through Alloc, so
 * shared blocks get the same out-of-memory report. Later calls step back from the caller's address
 * to the header and, before changing the count, check it.
 */
#include "Common/Memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "Common/Assert.h"
#include "Common/Log.h"

namespace Yalmo {

namespace {
std::atomic<_dword> gFailCountdown{0};
// Per thread, so one thread busy reporting a failure does not silence a report from another.
thread_local bool tInOutOfMemory = false;

bool ShouldFail() {
    _dword n = gFailCountdown.load(std::memory_order_relaxed);
    while (n != 0) {
        // A failed exchange reloads n, so concurrent callers each use up one failure: with a
        // countdown of 2, exactly two calls fail. The zero test stops the counter from wrapping.
        if (gFailCountdown.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return true;
    }
    return false;
}

void ReportOutOfMemory() {
    // Logging never allocates; the guard stops any re-entry (a sink that allocates and fails).
    if (tInOutOfMemory) return;
    tInOutOfMemory = true;
    Trace(u"[KL] Out of memory");
    if (!SameLogTarget()) Error(u"[KL] Out of memory");
    AssertReport(u"pointer != _null", YALMO_ASSERT_WIDEN(__FILE__), __LINE__);
    tInOutOfMemory = false;
}

struct SharedHeader {
    _dword mMagic;
    _dword mCount;
};
// HeaderOf steps back by this size, so only addresses returned by CreateShared may be passed to
// it.
static_assert(sizeof(SharedHeader) == 8);

SharedHeader* HeaderOf(const void* block) {
    return reinterpret_cast<SharedHeader*>(static_cast<_byte*>(const_cast<void*>(block)) - sizeof(SharedHeader));
}

// Reports a bad header with the specified texts; true when the header is good.
bool CheckHeader(const SharedHeader* header) {
    if (header->mMagic != kSharedMagic) {
        AssertReport(u"( (_dword*) realbuffer )[0] == 0x4642544E", YALMO_ASSERT_WIDEN(__FILE__), __LINE__);
        return false;
    }
    if (header->mCount < 1) {
        AssertReport(u"( (_dword*) realbuffer )[1] >= 1", YALMO_ASSERT_WIDEN(__FILE__), __LINE__);
        return false;
    }
    return true;
}
} // namespace

void SetAllocFailureCountdown(_dword count) {
    gFailCountdown.store(count);
}

void* Alloc(std::size_t bytes) {
    if (bytes == 0 || bytes > kMaxAllocSize) return nullptr;
    void* pointer = ShouldFail() ? nullptr : std::malloc(bytes);
    if (pointer == nullptr) ReportOutOfMemory();
    return pointer;
}

void Free(void* pointer) {
    std::free(pointer);
}

void* CreateShared(std::size_t bytes) {
    if (bytes == 0 || bytes > kMaxAllocSize) return nullptr;
    void* memory = Alloc(bytes + sizeof(SharedHeader));
    if (memory == nullptr) return nullptr;
    auto* header = static_cast<SharedHeader*>(memory);
    header->mMagic = kSharedMagic;
    header->mCount = 1;
    return header + 1;
}

void* CreateSharedCopy(const void* data, std::size_t bytes) {
    void* block = CreateShared(bytes);
    if (block != nullptr && data != nullptr) std::memcpy(block, data, bytes);
    return block;
}

void* AddRefShared(void* block) {
    if (block == nullptr) return nullptr;
    SharedHeader* header = HeaderOf(block);
    if (CheckHeader(header)) ++header->mCount;
    return block;
}

bool ReleaseShared(void* block) {
    if (block == nullptr) return true;
    SharedHeader* header = HeaderOf(block);
    if (!CheckHeader(header)) return false;
    // CheckHeader has ensured a count of at least 1, so this cannot wrap. A count of 2 drops to 1
    // and returns false; 1 drops to 0 and frees.
    if (--header->mCount != 0) return false;
    header->mMagic = 0;
    Free(header);
    return true;
}

_dword SharedRefCount(const void* block) {
    if (block == nullptr) return 0;
    const SharedHeader* header = HeaderOf(block);
    return header->mMagic == kSharedMagic ? header->mCount : 0;
}

} // namespace Yalmo
