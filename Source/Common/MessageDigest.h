#pragma once

// The system's checksum: MD5 with one deviation. A message whose length is a non-zero multiple
// of 64 bytes gets no padding block; its digest is the state after its last block. Stored files,
// archive checksums and the portal's MD5 texts are all made this way, so this must not change.

#include "Common/String.h"
#include "Common/Types.h"

#include <cstddef>

namespace Yalmo {

struct MessageDigest {
    // The MD5 state words A, B, C, D (w0..w3).
    _dword mWords[4] = {0, 0, 0, 0};

    // Digest of a message from the initial state. totalLength (-1: length) is the message length
    // written into the padding; it lets a long message be digested piece by piece: every piece
    // but the last must be a multiple of 64 bytes.
    static MessageDigest Digest(const void* data, size_t length, long long totalLength = -1);
    // Continues from the state of the previous pieces.
    static MessageDigest DigestContinue(const MessageDigest& state, const void* data, size_t length,
                                        long long totalLength = -1);
    // Digest of a file's content, read in 64 KiB pieces; all zero when the file cannot be opened
    // or read (*error then receives the errno value, else 0).
    static MessageDigest FileDigest(StringPtr path, int* error = nullptr);
    // The same for a file already open for reading (read from its current position).
    static MessageDigest FileDigest(int descriptor, int* error = nullptr);

    // Text form: w3, w2, w1, w0 as eight lower-case hexadecimal digits each (the sixteen digest
    // bytes in reverse order).
    String Text() const;
    // The same 32 characters as bytes, for files and the console; out receives a terminator.
    void TextUtf8(char (&out)[33]) const;

    bool IsZero() const { return (mWords[0] | mWords[1] | mWords[2] | mWords[3]) == 0; }
    bool operator==(const MessageDigest& other) const = default;
};

} // namespace Yalmo
