// Basic types of the engine library (namespace Yalmo).
#pragma once

#include <cstddef>
#include <cstdint>

namespace Yalmo {

using _byte = std::uint8_t;
using _word = std::uint16_t;
using _dword = std::uint32_t;
using _qword = std::uint64_t;
using _int = std::int32_t;
using _large = std::int64_t;

// The null pointer as the engine's assertion texts spell it ("node != _null").
inline constexpr std::nullptr_t _null = nullptr;

} // namespace Yalmo
