// The three string hashes. They are file-format keys (Hash tables, resource archives):
// never change their results. All fold 'a'-'z' to 'A'-'Z' first (no other unit is folded) and
// compute in 32 bits with wrap-around.
#pragma once

#include "Common/Types.h"

namespace Yalmo {

// s1 = 0x7FED7FED, s2 = 0xEEEEEEEE; per unit u: s1 = (s1 + s2) ^ u;
// s2 = u + s1 + s2 + (s2 << 5) + 3. Result s1 (empty: 0x7FED7FED).
// count -1: up to the terminator. A null text hashes as the empty string.
_dword BucketHash(const char16_t* text, int count = -1);
// h = h * 31 + u (empty: 0).
_dword PolyHash(const char16_t* text, int count = -1);
// a[i mod 4] += low byte of unit i; a0 | a1 << 8 | a2 << 16 | a3 << 24.
_dword ByteSumHash(const char16_t* text, int count = -1);

} // namespace Yalmo
