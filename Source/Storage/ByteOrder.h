// Little-endian fields of the storage formats.
#pragma once

#include "Common/Types.h"

namespace Yalmo {

inline _dword LoadLe32(const _byte* p) {
    // Each byte is widened before its shift, so a high byte of 0x80 or more cannot reach an int's
    // sign bit; 78 56 34 12 loads as 0x12345678.
    return _dword(p[0]) | (_dword(p[1]) << 8) | (_dword(p[2]) << 16) | (_dword(p[3]) << 24);
}
inline _word LoadLe16(const _byte* p) {
    return _word(p[0] | (p[1] << 8));
}
inline void StoreLe32(_byte* p, _dword v) {
    p[0] = _byte(v);
    p[1] = _byte(v >> 8);
    p[2] = _byte(v >> 16);
    p[3] = _byte(v >> 24);
}
inline void StoreLe16(_byte* p, _word v) {
    p[0] = _byte(v);
    p[1] = _byte(v >> 8);
}

} // namespace Yalmo
