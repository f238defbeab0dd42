/*
 * Converts resource digests between their four words, their hexadecimal text and their 16
 * little-endian bytes.
 */
#include "Storage/ResourceDigest.h"

#include "Storage/ByteOrder.h"

namespace Yalmo {

ResourceDigest DigestFromText(StringPtr text) {
    ResourceDigest digest;
    int end = text.Length();
    for (int word = 0; word < 4 && end > 0; ++word) {
        // Groups are cut from the end, so a short one can only be the last read: "12abcdef01"
        // gives word 0 = 0xabcdef01 from positions 2 to 9, then word 1 = 0x12 from positions 0 and
        // 1.
        int start = end >= 8 ? end - 8 : 0;
        _dword value = 0;
        for (int i = start; i < end; ++i) {
            char16_t c = text[i];
            _dword nibble;
            if (c >= u'0' && c <= u'9')
                nibble = c - u'0';
            else if (c >= u'a' && c <= u'f')
                nibble = c - u'a' + 10;
            else if (c >= u'A' && c <= u'F')
                nibble = c - u'A' + 10;
            else
                break; // a group's number ends at its first non-digit
            value = (value << 4) | nibble;
        }
        digest.mWords[word] = value;
        end = start;
    }
    return digest;
}

void DigestToBytes(const ResourceDigest& digest, _byte* out) {
    for (int i = 0; i < 4; ++i) StoreLe32(out + 4 * i, digest.mWords[i]);
}

ResourceDigest DigestFromBytes(const _byte* bytes) {
    ResourceDigest digest;
    for (int i = 0; i < 4; ++i) digest.mWords[i] = LoadLe32(bytes + 4 * i);
    return digest;
}

} // namespace Yalmo
