/*
 * Computes three independent 32-bit hashes of UTF-16 text, sharing one loop test and one case
 * folding, so words that differ only in the case of ASCII letters hash alike.
 */
#include "Common/StringHash.h"

namespace Yalmo {

namespace {
inline _dword FoldUpper(char16_t c) {
    return (c >= u'a' && c <= u'z') ? _dword(c - 32) : _dword(c);
}
inline bool More(const char16_t* text, int i, int count) {
    // A negative count runs to the terminator; otherwise exactly count units are read, zeros
    // included.
    return count < 0 ? text[i] != 0 : i < count;
}
} // namespace

_dword BucketHash(const char16_t* text, int count) {
    _dword s1 = 0x7FED7FEDu, s2 = 0xEEEEEEEEu;
    if (text == nullptr) return s1;
    for (int i = 0; More(text, i, count); ++i) {
        const _dword u = FoldUpper(text[i]);
        s1 = (s1 + s2) ^ u;
        s2 = u + s1 + s2 + (s2 << 5) + 3;
    }
    return s1;
}

_dword PolyHash(const char16_t* text, int count) {
    _dword h = 0;
    if (text == nullptr) return h;
    for (int i = 0; More(text, i, count); ++i) h = h * 31 + FoldUpper(text[i]);
    return h;
}

_dword ByteSumHash(const char16_t* text, int count) {
    _dword a[4] = {0, 0, 0, 0};
    if (text == nullptr) return 0;
    for (int i = 0; More(text, i, count); ++i) a[i & 3] += FoldUpper(text[i]) & 0xFFu;
    // The sums are not cut to a byte: four 'A' at indexes 0, 4, 8 and 12 give 0x104, whose bit 8
    // is ORed into a[1]'s byte.
    return a[0] | (a[1] << 8) | (a[2] << 16) | (a[3] << 24);
}

} // namespace Yalmo
