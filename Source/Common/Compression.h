#pragma once

// Packed data: a 20-byte header (signature, codec properties, unpacked size) followed by a
// "Zip" (zlib) or "7z" (raw LZMA1) stream. Resources, downloads and archive images use it.

#include "Common/ByteBuffer.h"
#include "Common/MessageDigest.h"
#include "Common/Types.h"

#include <cstddef>

namespace Yalmo {

enum PackMode {
    _PACK_7Z = 0,  // raw LZMA1, header byte 15 is 0
    _PACK_ZIP = 1, // zlib stream, header byte 15 is 0xC2
};

class Compression {
public:
    static constexpr size_t _PACK_HEADER_SIZE = 20;
    static constexpr size_t _LZMA_PROPS_SIZE = 5;
    // Default limit for the unpacked size of a one-shot Unpack (the header's size is untrusted).
    static constexpr size_t _DEFAULT_UNPACK_LIMIT = 512u << 20;

    // Source of packed bytes: on entry *length is the most that may be delivered, on return the
    // number delivered (0: end of input). False on a read error.
    using ReadFunction = bool (*)(void* readData, void* buffer, size_t* length);
    // Sink of unpacked bytes: *length bytes to take (may be 0). False on a write error.
    using WriteFunction = bool (*)(void* writeData, const void* buffer, size_t* length);

    // True when the data is at least 20 bytes long and starts with the packed-data signature.
    static bool IsPacked(const void* data, size_t length);
    // The unpacked size recorded in a packed header (data must be packed).
    static _dword PackedSize(const void* data);

    // Replaces the buffer's content by its packed form; already packed data is left alone.
    // False (buffer unchanged) on a codec error or data too large for the header.
    static bool Pack(ByteBuffer& buffer, PackMode mode);
    // Replaces packed content by the unpacked bytes; unpacked data is left alone. False (buffer
    // unchanged) when the stream is corrupt or truncated, its size differs from the header's, or
    // the header's size exceeds the unpack limit. digestChecked: a digest checks the packed
    // bytes or what they unpack to, so a zlib stream's own checksum is not computed (a stream
    // that is damaged or of the wrong length still fails). unpackedDigest, when given, receives
    // the digest of the buffer's content afterwards, computed while a zlib stream is inflated
    // (piece by piece, while the bytes are still in the cache).
    static bool Unpack(ByteBuffer& buffer, bool digestChecked = false, MessageDigest* unpackedDigest = nullptr);

    // One-shot codec calls. *destLength is the capacity on entry and the produced length on
    // return. Compress writes the 5 LZMA property bytes in "7z" mode (properties may be null
    // in "Zip" mode). Decompress succeeds only for a complete stream that fills exactly
    // *destLength bytes. *code receives the codec's result code.
    static bool Compress(void* dest, size_t* destLength, const void* source, size_t sourceLength, _byte* properties,
                         PackMode mode, int* code = nullptr);
    static bool Decompress(void* dest, size_t* destLength, const void* source, size_t sourceLength,
                           const _byte* properties, PackMode mode, int* code = nullptr);

    // Unpacks a packed stream incrementally in 64 KiB areas. True only when the whole stream was
    // decoded and produced exactly the header's size.
    static bool UnpackStream(ReadFunction readfunc, void* readdata, WriteFunction writefunc, void* writedata);

    static void SetUnpackLimit(size_t bytes);
    static size_t UnpackLimit();
};

} // namespace Yalmo
