// Internal helpers of the container templates (Array, Stack, Queue, Hash).
#pragma once

#include <cstdlib>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

#include "Common/Assert.h"
#include "Common/Memory.h"
#include "Common/Types.h"

namespace Yalmo::Detail {

// Storage for count slots of T from the raw allocator. A byte size that would not fit in 32 bits
// asks for the largest size, which fails. Null on failure (logged by Alloc).
template <typename T>
T* AllocSlots(_qword count) {
    static_assert(alignof(T) <= alignof(std::max_align_t), "over-aligned element types are not supported");
    _qword bytes = count * sizeof(T);
    if (count != 0 && (bytes / count != sizeof(T) || bytes > 0xFFFFFFFFull)) bytes = 0xFFFFFFFFull;
    if (bytes > kMaxAllocSize) {
        // Too large: reported like a failed heap allocation.
        AssertReport(u"pointer != _null", YALMO_ASSERT_WIDEN(__FILE__), __LINE__);
        return nullptr;
    }
    return static_cast<T*>(Alloc(static_cast<std::size_t>(bytes)));
}

// Capacity after growth: +current, or 16 from 0 (16, 32, 64, ...). 0 when it would overflow.
inline _dword GrownCapacity(_dword size) {
    if (size == 0) return 16;
    if (size > 0x3FFFFFFFu) return 0;
    return size * 2;
}

// What an element access with an invalid index returns after the assertion report: a
// reference to a per-thread default element, reset on every use (never memory outside the
// container).
template <typename T>
T& InvalidElement() {
    if constexpr (std::is_default_constructible_v<T> && std::is_move_assignable_v<T>) {
        thread_local T sDummy{};
        sDummy = T{};
        return sDummy;
    } else {
        static_assert(std::is_default_constructible_v<T>, "container element types must be default-constructible");
        std::abort();
    }
}

} // namespace Yalmo::Detail
