// The engine's pseudo-random numbers (one process-wide seed, 0 at start, never seeded).
#pragma once

#include "Common/Types.h"

namespace Yalmo {

// seed = seed * 214013 + 2531011 (32-bit, wrapping); returns (seed >> 16) & 0x7FFF.
_dword Random();

// A pseudo-random integer from the smaller to the larger of a and b, both included (computed in
// 64 bits, so the full int range works).
int RandomInRange(int a, int b);

} // namespace Yalmo
