// The raw heap allocator and reference-counted shared blocks.
#pragma once

#include "Common/Types.h"

namespace Yalmo {

// Largest size Alloc and CreateShared accept.
inline constexpr std::size_t kMaxAllocSize = 0x7FFFFFFE;

// Raw allocation from the process heap. Null for 0 bytes or more than 0x7FFFFFFE bytes (without
// logging). When the heap fails: "[KL] Out of memory" (Trace, and Error when the targets differ),
// the assertion "pointer != _null", and null. Never recurses through logging.
void* Alloc(std::size_t bytes);

// Returns a block to the process heap; null is ignored.
void Free(void* pointer);

// Test hook: when set, the next `count` calls of Alloc with a non-zero size fail as if the heap
// were exhausted (they log as described). 0 turns it off.
void SetAllocFailureCountdown(_dword count);

// Shared block header (8 bytes in front of the caller's address).
inline constexpr _dword kSharedMagic = 0x4642544E;

// A shared block of bytes with reference count 1; null for 0 or more than 0x7FFFFFFE bytes.
void* CreateShared(std::size_t bytes);
// The same, filled with a copy of data when data is not null.
void* CreateSharedCopy(const void* data, std::size_t bytes);
// Checks the header and increments the count; returns the block (null stays null). A bad header
// (wrong magic, count 0) is reported and the block is left untouched.
void* AddRefShared(void* block);
// Checks the header, decrements the count and frees the block at 0 (the magic is cleared first).
// True when the block was freed or was null, false when references remain or the header was bad
// (a bad block is reported and left untouched, never freed or written).
bool ReleaseShared(void* block);
// The reference count of a live shared block (0 for null or a bad header; reports nothing).
_dword SharedRefCount(const void* block);

} // namespace Yalmo
