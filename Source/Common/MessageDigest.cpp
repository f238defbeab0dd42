/*
 * Computes MD5-style digests of memory and of files, with the padding rule described in the
 * header. Run does the work for every entry point: it passes whole blocks to Compress, then builds
 * the padded tail if one is due. A digest is simply the four state words, so the result of one
 * piece can serve as the starting state of the next. The file functions rely on this to hash with
 * one fixed buffer, which works because each piece but the last is full and a multiple of the
 * block size.
 */
#include "Common/MessageDigest.h"

#include "Common/StringEncoding.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace Yalmo {

namespace {

// Compress copies message bytes straight into words and FileDigest, Digest and Text depend on the
// resulting values, so another byte order would silently change each digest.
static_assert(std::endian::native == std::endian::little, "the block loader reads little-endian words");

constexpr size_t kBlock = 64;
// Must stay a multiple of kBlock (65536 = 1024 * 64). Otherwise Run would pad in the middle of a
// file.
constexpr size_t kFilePiece = 65536;

inline _dword Rotl(_dword x, int s) {
    return std::rotl(x, s);
}

// Each step waits for b, the previous step's result: the sums are ordered so that everything
// not depending on b is added first, and as little as possible follows b's arrival.
#define YALMO_MD5_STEP(f, a, b, c, d, x, t, s) a = b + Rotl(a + x + t + f(b, c, d), s)
// Picks bits of y where x is 1 and bits of z where x is 0, with one operation fewer than the usual
// and/or form.
#define YALMO_MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// (x & z) | (y & ~z): the two parts share no bit, so they may be added one at a time.
#define YALMO_MD5_STEP_G(a, b, c, d, x, t, s) a = b + Rotl(a + x + t + ((c) & ~(d)) + ((b) & (d)), s)
// The inner parentheses combine the two older values first, leaving a single xor with x, which is
// the b of the step.
#define YALMO_MD5_H(x, y, z) ((x) ^ ((y) ^ (z)))
#define YALMO_MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

// The MD5 compression function over `blocks` 64-byte blocks.
void Compress(_dword state[4], const _byte* data, size_t blocks) {
    // The working words carry over from block to block and are written back to state only once,
    // after the loop.
    _dword a = state[0], b = state[1], c = state[2], d = state[3];
    for (; blocks != 0; --blocks, data += kBlock) {
        _dword x[16];
        // Copying avoids any alignment demand on data, which may point anywhere in a caller's
        // buffer.
        std::memcpy(x, data, sizeof x);
        const _dword aa = a, bb = b, cc = c, dd = d;

        // The roles of a, b, c and d rotate by one each step, so after four steps every word has
        // been updated once. This round takes the message words in order.
        YALMO_MD5_STEP(YALMO_MD5_F, a, b, c, d, x[0], 0xd76aa478, 7);
        YALMO_MD5_STEP(YALMO_MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12);
        YALMO_MD5_STEP(YALMO_MD5_F, c, d, a, b, x[2], 0x242070db, 17);
        YALMO_MD5_STEP(YALMO_MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22);
        YALMO_MD5_STEP(YALMO_MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7);
        YALMO_MD5_STEP(YALMO_MD5_F, d, a, b, c, x[5], 0x4787c62a, 12);
        YALMO_MD5_STEP(YALMO_MD5_F, c, d, a, b, x[6], 0xa8304613, 17);
        YALMO_MD5_STEP(YALMO_MD5_F, b, c, d, a, x[7], 0xfd469501, 22);
        YALMO_MD5_STEP(YALMO_MD5_F, a, b, c, d, x[8], 0x698098d8, 7);
        YALMO_MD5_STEP(YALMO_MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12);
        YALMO_MD5_STEP(YALMO_MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17);
        YALMO_MD5_STEP(YALMO_MD5_F, b, c, d, a, x[11], 0x895cd7be, 22);
        YALMO_MD5_STEP(YALMO_MD5_F, a, b, c, d, x[12], 0x6b901122, 7);
        YALMO_MD5_STEP(YALMO_MD5_F, d, a, b, c, x[13], 0xfd987193, 12);
        YALMO_MD5_STEP(YALMO_MD5_F, c, d, a, b, x[14], 0xa679438e, 17);
        YALMO_MD5_STEP(YALMO_MD5_F, b, c, d, a, x[15], 0x49b40821, 22);

        // The word index advances by 5 modulo 16 from 1: 1, 6, 11, 0 and so on.
        YALMO_MD5_STEP_G(a, b, c, d, x[1], 0xf61e2562, 5);
        YALMO_MD5_STEP_G(d, a, b, c, x[6], 0xc040b340, 9);
        YALMO_MD5_STEP_G(c, d, a, b, x[11], 0x265e5a51, 14);
        YALMO_MD5_STEP_G(b, c, d, a, x[0], 0xe9b6c7aa, 20);
        YALMO_MD5_STEP_G(a, b, c, d, x[5], 0xd62f105d, 5);
        YALMO_MD5_STEP_G(d, a, b, c, x[10], 0x02441453, 9);
        YALMO_MD5_STEP_G(c, d, a, b, x[15], 0xd8a1e681, 14);
        YALMO_MD5_STEP_G(b, c, d, a, x[4], 0xe7d3fbc8, 20);
        YALMO_MD5_STEP_G(a, b, c, d, x[9], 0x21e1cde6, 5);
        YALMO_MD5_STEP_G(d, a, b, c, x[14], 0xc33707d6, 9);
        YALMO_MD5_STEP_G(c, d, a, b, x[3], 0xf4d50d87, 14);
        YALMO_MD5_STEP_G(b, c, d, a, x[8], 0x455a14ed, 20);
        YALMO_MD5_STEP_G(a, b, c, d, x[13], 0xa9e3e905, 5);
        YALMO_MD5_STEP_G(d, a, b, c, x[2], 0xfcefa3f8, 9);
        YALMO_MD5_STEP_G(c, d, a, b, x[7], 0x676f02d9, 14);
        YALMO_MD5_STEP_G(b, c, d, a, x[12], 0x8d2a4c8a, 20);

        // Here the index advances by 3 modulo 16 from 5: 5, 8, 11, 14, 1.
        YALMO_MD5_STEP(YALMO_MD5_H, a, b, c, d, x[5], 0xfffa3942, 4);
        YALMO_MD5_STEP(YALMO_MD5_H, d, a, b, c, x[8], 0x8771f681, 11);
        YALMO_MD5_STEP(YALMO_MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16);
        YALMO_MD5_STEP(YALMO_MD5_H, b, c, d, a, x[14], 0xfde5380c, 23);
        YALMO_MD5_STEP(YALMO_MD5_H, a, b, c, d, x[1], 0xa4beea44, 4);
        YALMO_MD5_STEP(YALMO_MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11);
        YALMO_MD5_STEP(YALMO_MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16);
        YALMO_MD5_STEP(YALMO_MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23);
        YALMO_MD5_STEP(YALMO_MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4);
        YALMO_MD5_STEP(YALMO_MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11);
        YALMO_MD5_STEP(YALMO_MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16);
        YALMO_MD5_STEP(YALMO_MD5_H, b, c, d, a, x[6], 0x04881d05, 23);
        YALMO_MD5_STEP(YALMO_MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4);
        YALMO_MD5_STEP(YALMO_MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11);
        YALMO_MD5_STEP(YALMO_MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16);
        YALMO_MD5_STEP(YALMO_MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23);

        // Here the index advances by 7 modulo 16 from 0: 0, 7, 14, 5.
        YALMO_MD5_STEP(YALMO_MD5_I, a, b, c, d, x[0], 0xf4292244, 6);
        YALMO_MD5_STEP(YALMO_MD5_I, d, a, b, c, x[7], 0x432aff97, 10);
        YALMO_MD5_STEP(YALMO_MD5_I, c, d, a, b, x[14], 0xab9423a7, 15);
        YALMO_MD5_STEP(YALMO_MD5_I, b, c, d, a, x[5], 0xfc93a039, 21);
        YALMO_MD5_STEP(YALMO_MD5_I, a, b, c, d, x[12], 0x655b59c3, 6);
        YALMO_MD5_STEP(YALMO_MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10);
        YALMO_MD5_STEP(YALMO_MD5_I, c, d, a, b, x[10], 0xffeff47d, 15);
        YALMO_MD5_STEP(YALMO_MD5_I, b, c, d, a, x[1], 0x85845dd1, 21);
        YALMO_MD5_STEP(YALMO_MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6);
        YALMO_MD5_STEP(YALMO_MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
        YALMO_MD5_STEP(YALMO_MD5_I, c, d, a, b, x[6], 0xa3014314, 15);
        YALMO_MD5_STEP(YALMO_MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21);
        YALMO_MD5_STEP(YALMO_MD5_I, a, b, c, d, x[4], 0xf7537e82, 6);
        YALMO_MD5_STEP(YALMO_MD5_I, d, a, b, c, x[11], 0xbd3af235, 10);
        YALMO_MD5_STEP(YALMO_MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
        YALMO_MD5_STEP(YALMO_MD5_I, b, c, d, a, x[9], 0xeb86d391, 21);

        // Adding the words saved at the start of the block is part of MD5; without it the steps
        // could simply be run backwards.
        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

#undef YALMO_MD5_STEP
#undef YALMO_MD5_F
#undef YALMO_MD5_STEP_G
#undef YALMO_MD5_H
#undef YALMO_MD5_I

// Whole blocks, then the padding unless the data ended exactly on a block boundary.
MessageDigest Run(_dword state[4], const void* data, size_t length, long long totalLength) {
    const auto* bytes = static_cast<const _byte*>(data);
    const size_t whole = length / kBlock;
    if (whole != 0) Compress(state, bytes, whole);
    const size_t rest = length % kBlock;
    // An empty input has rest 0 but still needs its padding block, hence the separate test.
    // Because of it, a zero-length continuation also adds a block, which callers must avoid after
    // a complete message.
    if (length == 0 || rest != 0) {
        _byte tail[2 * kBlock] = {};
        if (rest != 0) std::memcpy(tail, bytes + whole * kBlock, rest);
        tail[rest] = 0x80;
        // The 0x80 mark and the 8 length bytes must fit behind the rest: 55 bytes give exactly 64
        // and one block, 56 give 65 and need two.
        const size_t tailSize = rest + 1 + 8 <= kBlock ? kBlock : 2 * kBlock;
        const _qword bits = static_cast<_qword>(totalLength < 0 ? length : static_cast<_qword>(totalLength)) * 8u;
        // The length is stored in bits, lowest byte first, in the last 8 bytes. For a 3-byte
        // message that is 24, so tail[56] is 0x18 and the others stay 0.
        for (int i = 0; i < 8; ++i) tail[tailSize - 8 + i] = static_cast<_byte>(bits >> (8 * i));
        Compress(state, tail, tailSize / kBlock);
    }
    MessageDigest result;
    std::memcpy(result.mWords, state, sizeof result.mWords);
    return result;
}

// Fills the piece completely unless the file ends; -1 on a read error.
ssize_t ReadPiece(int fd, _byte* piece, size_t size) {
    size_t got = 0;
    while (got < size) {
        // A read may deliver less than requested before the end of the file. Looping until the
        // piece is full keeps such a short read from being taken for the last piece and padded too
        // early.
        const ssize_t n = ::read(fd, piece + got, size - got);
        if (n < 0) {
            // A signal interrupted the call before any data arrived, so it is repeated rather than
            // reported.
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

} // namespace

MessageDigest MessageDigest::Digest(const void* data, size_t length, long long totalLength) {
    _dword state[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
    // With length 0 the pointer is never read, so callers may pass anything for data.
    return Run(state, length != 0 ? data : nullptr, length, totalLength);
}

MessageDigest MessageDigest::DigestContinue(const MessageDigest& state, const void* data, size_t length,
                                            long long totalLength) {
    // Works on a copy, so the caller's digest stays unchanged and can be continued more than once.
    _dword words[4] = {state.mWords[0], state.mWords[1], state.mWords[2], state.mWords[3]};
    return Run(words, length != 0 ? data : nullptr, length, totalLength);
}

MessageDigest MessageDigest::FileDigest(StringPtr path, int* error) {
    std::string native = StringEncoding::ToUtf8(path);
    // Paths written with backslashes are accepted too; every backslash is treated as a directory
    // separator.
    std::replace(native.begin(), native.end(), '\\', '/');
    const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error != nullptr) *error = errno;
        return MessageDigest();
    }
    // The overload sets error, also to 0 on success, and leaves the descriptor open for its caller
    // to close.
    const MessageDigest result = FileDigest(fd, error);
    ::close(fd);
    return result;
}

MessageDigest MessageDigest::FileDigest(int descriptor, int* error) {
    if (error != nullptr) *error = 0;
    struct stat info;
    // The non-throwing form turns a failed allocation into ENOMEM, reported in the same way as a
    // file error.
    std::unique_ptr<_byte[]> piece(new (std::nothrow) _byte[kFilePiece]);
    if (piece == nullptr || ::fstat(descriptor, &info) != 0) {
        if (error != nullptr) *error = piece == nullptr ? ENOMEM : errno;
        return MessageDigest();
    }
    // The size is taken before reading because every Run call receives the total, though only the
    // one that pads uses it.
    const long long total = info.st_size;
    MessageDigest result;
    bool first = true;
    for (;;) {
        const ssize_t n = ReadPiece(descriptor, piece.get(), kFilePiece);
        if (n < 0) {
            if (error != nullptr) *error = errno;
            return MessageDigest();
        }
        // A file of exactly 65536 bytes fills the first piece, then reads 0 here. Its digest is
        // already complete, and continuing with nothing would add a padding block. An empty file
        // still passes through once, as first is true.
        if (n == 0 && !first) break;
        result = first ? Digest(piece.get(), static_cast<size_t>(n), total)
                       : DigestContinue(result, piece.get(), static_cast<size_t>(n), total);
        first = false;
        // ReadPiece returns less than a full piece only at the end of the file, so another read is
        // unnecessary.
        if (static_cast<size_t>(n) < kFilePiece) break;
    }
    return result;
}

void MessageDigest::TextUtf8(char (&out)[33]) const {
    static const char kHex[] = "0123456789abcdef";
    for (int w = 0; w < 4; ++w) {
        // Starts with the last word and its highest four bits: a mWords[3] of 0x10325476 makes the
        // text begin with "10325476".
        for (int i = 0; i < 8; ++i) out[w * 8 + i] = kHex[(mWords[3 - w] >> (28 - 4 * i)) & 0xF];
    }
    out[32] = 0;
}

String MessageDigest::Text() const {
    char text[33];
    TextUtf8(text);
    char16_t wide[33];
    // The characters are plain ASCII, so widening each one is a complete conversion.
    for (int i = 0; i < 33; ++i) wide[i] = static_cast<char16_t>(text[i]);
    return String(wide, 32);
}

} // namespace Yalmo
