#include "Common/Compression.h"

#include "Common/Assert.h"
#include "Common/CompressionLzma.h"
#include "Common/Log.h"

#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace Yalmo {

namespace {

constexpr _byte kSignature[8] = {0xF7, 0xF4, 0xE4, 0xC8, 0xCA, 0xD7, 0xD5, 0xC2};
constexpr _byte kZipTag[8] = {0xD4, 0xD4, 0xC2, 0xC3, 0xE1, 0xCE, 0xCB, 0xC2};
constexpr size_t kArea = 65536;
constexpr _dword kLzmaDictionary = 1u << 24;

std::atomic<size_t> sUnpackLimit{Compression::_DEFAULT_UNPACK_LIMIT};

void StoreLe32(_byte* p, _dword v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<_byte>(v >> (8 * i));
}

_dword LoadLe32(const _byte* p) {
    return _dword(p[0]) | _dword(p[1]) << 8 | _dword(p[2]) << 16 | _dword(p[3]) << 24;
}

// A zlib stream that can be inflated raw, past its two header bytes: no preset dictionary, and
// sizes zlib takes in one call.
bool IsPlainZlibStream(const void* source, size_t sourceLength, size_t expected) {
    const auto* in = static_cast<const _byte*>(source);
    return sourceLength >= 2 && sourceLength <= UINT32_MAX && expected <= UINT32_MAX && (in[0] & 0x0F) == Z_DEFLATED &&
           (in[0] >> 4) <= 7 && (in[0] * 256u + in[1]) % 31 == 0 && (in[1] & 0x20) == 0;
}

// Output digested per inflate step: small enough to be digested while still in the cache.
constexpr size_t kDigestStep = 256 * 1024;

// A plain zlib stream inflated in steps. checksum false: raw, past the two header bytes, without
// its Adler-32 (the caller checks the bytes with a digest). Exactly `expected` bytes must come
// out and the deflate data must end. digest, when given, receives the digest of the output,
// computed after each step over what it produced.
int InflatePlain(void* dest, size_t expected, const void* source, size_t sourceLength, bool checksum,
                 MessageDigest* digest) {
    z_stream stream{};
    int result = checksum ? inflateInit(&stream) : inflateInit2(&stream, -MAX_WBITS);
    if (result != Z_OK) return result;
    const size_t skip = checksum ? 0 : 2;
    auto* out = static_cast<Bytef*>(dest);
    stream.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(source) + skip);
    stream.avail_in = static_cast<uInt>(sourceLength - skip);
    stream.next_out = out;
    size_t digested = 0;
    bool started = false;
    do {
        const size_t room = expected - stream.total_out;
        stream.avail_out = static_cast<uInt>(digest != nullptr ? std::min(room, kDigestStep) : room);
        result = inflate(&stream, digest != nullptr ? Z_NO_FLUSH : Z_FINISH);
        // Whole 64-byte blocks, always leaving the last byte for the final piece, which pads.
        const size_t ready = stream.total_out == 0 ? 0 : (stream.total_out - 1) / 64 * 64;
        if (digest != nullptr && result == Z_OK && ready > digested) {
            *digest = started ? MessageDigest::DigestContinue(*digest, out + digested, ready - digested, expected)
                              : MessageDigest::Digest(out + digested, ready - digested, expected);
            started = true;
            digested = ready;
        }
    } while (result == Z_OK && stream.total_out < expected);
    // The last step may have filled the output before reaching the end of the stream (and its
    // trailer): the stream must end here, without more output.
    if (result == Z_OK) {
        Bytef spare;
        stream.next_out = &spare;
        stream.avail_out = 1;
        result = inflate(&stream, Z_FINISH);
    }
    const bool whole = result == Z_STREAM_END && stream.total_out == expected;
    inflateEnd(&stream);
    if (whole && digest != nullptr)
        *digest = started ? MessageDigest::DigestContinue(*digest, out + digested, expected - digested, expected)
                          : MessageDigest::Digest(out, expected);
    return whole ? Z_OK : result == Z_STREAM_END || result == Z_OK || result == Z_BUF_ERROR ? Z_DATA_ERROR : result;
}

// Raw LZMA1 decoder for a stream of exactly `size` bytes (an end marker after them is
// accepted). The dictionary never needs to exceed the output, so an untrusted dictionary size
// in the properties cannot force a huge allocation.
lzma_ret StartLzmaDecoder(lzma_stream& stream, const _byte* properties, size_t size) {
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_ret result = lzma_properties_decode(&filters[0], nullptr, properties, Compression::_LZMA_PROPS_SIZE);
    if (result != LZMA_OK) return result;
    auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
    filters[0].id = LZMA_FILTER_LZMA1EXT;
    options->dict_size = std::clamp<_qword>(size, LZMA_DICT_SIZE_MIN, options->dict_size);
    // A stream's declared size is untrusted too: the unpack limit caps the dictionary as well.
    options->dict_size =
        std::min<_qword>(options->dict_size, std::max<_qword>(Compression::UnpackLimit(), LZMA_DICT_SIZE_MIN));
    options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lzma_set_ext_size(*options, size);
    result = lzma_raw_decoder(&stream, filters);
    std::free(options);
    return result;
}

int MemoryErrorCode(PackMode mode) {
    return mode == _PACK_7Z ? LZMA_MEM_ERROR : Z_MEM_ERROR;
}

struct Areas {
    std::unique_ptr<_byte[]> mIn{new (std::nothrow) _byte[kArea]};
    std::unique_ptr<_byte[]> mOut{new (std::nothrow) _byte[kArea]};
    bool IsValid() const { return mIn != nullptr && mOut != nullptr; }
};

// Reads up to kArea bytes; false on a read error or a source that claims more than asked.
bool ReadChunk(Compression::ReadFunction readfunc, void* readdata, _byte* area, size_t* length) {
    *length = kArea;
    return readfunc(readdata, area, length) && *length <= kArea;
}

bool Deliver(Compression::WriteFunction writefunc, void* writedata, const _byte* data, size_t length) {
    if (length == 0) return true;
    size_t taken = length;
    return writefunc(writedata, data, &taken);
}

bool InflateStream(Compression::ReadFunction readfunc, void* readdata, Compression::WriteFunction writefunc,
                   void* writedata, _qword expected, Areas& areas) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return false;
    _qword total = 0;
    bool ok = false;
    for (;;) {
        if (stream.avail_in == 0) {
            size_t length;
            if (!ReadChunk(readfunc, readdata, areas.mIn.get(), &length) || length == 0)
                break; // read error, or the input ended before the end of the stream
            stream.next_in = areas.mIn.get();
            stream.avail_in = static_cast<uInt>(length);
        }
        stream.next_out = areas.mOut.get();
        stream.avail_out = static_cast<uInt>(kArea);
        const int result = inflate(&stream, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END && !(result == Z_BUF_ERROR && stream.avail_in == 0)) break;
        const size_t produced = kArea - stream.avail_out;
        total += produced;
        if (total > expected || !Deliver(writefunc, writedata, areas.mOut.get(), produced)) break;
        if (result == Z_STREAM_END) {
            ok = total == expected;
            break;
        }
    }
    inflateEnd(&stream);
    return ok;
}

bool LzmaStream(Compression::ReadFunction readfunc, void* readdata, Compression::WriteFunction writefunc,
                void* writedata, const _byte* properties, _qword expected, Areas& areas) {
    lzma_stream stream = LZMA_STREAM_INIT;
    if (StartLzmaDecoder(stream, properties, expected) != LZMA_OK) return false;
    _qword total = 0;
    bool inputEnded = false;
    bool ok = false;
    for (;;) {
        if (stream.avail_in == 0 && !inputEnded) {
            size_t length;
            if (!ReadChunk(readfunc, readdata, areas.mIn.get(), &length)) break;
            inputEnded = length == 0;
            stream.next_in = areas.mIn.get();
            stream.avail_in = length;
        }
        stream.next_out = areas.mOut.get();
        stream.avail_out = kArea;
        const lzma_ret result = lzma_code(&stream, inputEnded ? LZMA_FINISH : LZMA_RUN);
        const size_t produced = kArea - stream.avail_out;
        total += produced;
        if (!Deliver(writefunc, writedata, areas.mOut.get(), produced)) break;
        // Complete once the declared size is out, as the reference decoder has it: whatever
        // follows (an end marker or other bytes) is not read.
        if (total == expected) {
            ok = true;
            break;
        }
        if (result != LZMA_OK) break; // corrupt data, or no progress at the end of a truncated input
    }
    lzma_end(&stream);
    return ok;
}

} // namespace

void LzmaEncoderOptions(lzma_options_lzma& options) {
    lzma_lzma_preset(&options, 9);
    options.dict_size = kLzmaDictionary;
    options.lc = 3;
    options.lp = 0;
    options.pb = 2;
    options.nice_len = 32;
    options.mode = LZMA_MODE_NORMAL;
    options.mf = LZMA_MF_BT4;
    options.depth = 0;
    options.ext_flags = 0;
}

_dword LzmaEncoderDictionary(size_t inputSize) {
    return static_cast<_dword>(std::clamp<size_t>(inputSize, LZMA_DICT_SIZE_MIN, kLzmaDictionary));
}

bool Compression::IsPacked(const void* data, size_t length) {
    return data != nullptr && length >= _PACK_HEADER_SIZE && std::memcmp(data, kSignature, sizeof kSignature) == 0;
}

_dword Compression::PackedSize(const void* data) {
    return LoadLe32(static_cast<const _byte*>(data) + 16);
}

void Compression::SetUnpackLimit(size_t bytes) {
    sUnpackLimit.store(bytes, std::memory_order_relaxed);
}

size_t Compression::UnpackLimit() {
    return sUnpackLimit.load(std::memory_order_relaxed);
}

bool Compression::Compress(void* dest, size_t* destLength, const void* source, size_t sourceLength, _byte* properties,
                           PackMode mode, int* code) {
    if (mode == _PACK_ZIP) {
        uLongf length = *destLength;
        const int result = compress2(static_cast<Bytef*>(dest), &length, static_cast<const Bytef*>(source),
                                     sourceLength, Z_DEFAULT_COMPRESSION);
        if (code != nullptr) *code = result;
        *destLength = result == Z_OK ? length : 0;
        return result == Z_OK;
    }

    lzma_options_lzma options;
    LzmaEncoderOptions(options);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_ret result = properties != nullptr ? lzma_properties_encode(&filters[0], properties) : LZMA_PROG_ERROR;
    if (result == LZMA_OK) {
        // Matches never reach further back than the data itself, so a dictionary no larger than
        // the input gives the same stream at a fraction of the encoder's memory; the properties
        // keep announcing the full 16 MiB.
        options.dict_size = LzmaEncoderDictionary(sourceLength);
        filters[0].id = LZMA_FILTER_LZMA1EXT;
        size_t produced = 0;
        result = lzma_raw_buffer_encode(filters, nullptr, static_cast<const uint8_t*>(source), sourceLength,
                                        static_cast<uint8_t*>(dest), &produced, *destLength);
        *destLength = result == LZMA_OK ? produced : 0;
    } else {
        *destLength = 0;
    }
    if (code != nullptr) *code = result;
    return result == LZMA_OK;
}

bool Compression::Decompress(void* dest, size_t* destLength, const void* source, size_t sourceLength,
                             const _byte* properties, PackMode mode, int* code) {
    const size_t expected = *destLength;
    *destLength = 0;
    if (mode == _PACK_ZIP) {
        uLongf length = expected;
        int result = uncompress(static_cast<Bytef*>(dest), &length, static_cast<const Bytef*>(source), sourceLength);
        if (result == Z_OK && length != expected) result = Z_DATA_ERROR; // the stream ended before the announced size
        if (code != nullptr) *code = result;
        if (result != Z_OK) return false;
        *destLength = length;
        return true;
    }

    lzma_stream stream = LZMA_STREAM_INIT;
    lzma_ret result = properties != nullptr ? StartLzmaDecoder(stream, properties, expected) : LZMA_PROG_ERROR;
    if (result == LZMA_OK) {
        stream.next_in = static_cast<const uint8_t*>(source);
        stream.avail_in = sourceLength;
        stream.next_out = static_cast<uint8_t*>(dest);
        stream.avail_out = expected;
        // Each call makes progress or ends: no progress twice in a row gives LZMA_BUF_ERROR.
        // Complete once the declared size is out (whatever follows is not read).
        do {
            result = lzma_code(&stream, LZMA_FINISH);
        } while (result == LZMA_OK && stream.total_out < expected);
        if (stream.total_out == expected) {
            result = LZMA_OK;
            *destLength = expected;
        } else if (result == LZMA_OK || result == LZMA_STREAM_END) {
            result = LZMA_DATA_ERROR;
        }
    }
    lzma_end(&stream);
    if (code != nullptr) *code = result;
    return result == LZMA_OK;
}

bool Compression::Pack(ByteBuffer& buffer, PackMode mode) {
    if (IsPacked(buffer.Data(), buffer.Size())) return true;
    const size_t n = buffer.Size();
    ByteBuffer packed;
    if (!packed.Allocate(n + n / 3 + 148)) {
        ReportError(mode == _PACK_7Z ? u"[FG] Compress(7z) Error Code : %d" : u"[FG] Compress(Zip) Error Code : %d",
                    MemoryErrorCode(mode));
        return false;
    }
    _byte* out = packed.Data();
    std::memset(out, 0, _PACK_HEADER_SIZE);
    size_t length = n + n / 3 + 128;
    int code = 0;
    if (!Compress(out + _PACK_HEADER_SIZE, &length, buffer.Data(), n, out + 8, mode, &code)) {
        ReportError(mode == _PACK_7Z ? u"[FG] Compress(7z) Error Code : %d" : u"[FG] Compress(Zip) Error Code : %d",
                    code);
        return false;
    }
    std::memcpy(out, kSignature, sizeof kSignature);
    if (mode == _PACK_ZIP) std::memcpy(out + 8, kZipTag, sizeof kZipTag);
    StoreLe32(out + 16, static_cast<_dword>(n));
    if (!packed.Resize(_PACK_HEADER_SIZE + length)) return false;
    buffer = std::move(packed);
    return true;
}

bool Compression::Unpack(ByteBuffer& buffer, bool digestChecked, MessageDigest* unpackedDigest) {
    const _byte* data = buffer.Data();
    if (!IsPacked(data, buffer.Size())) {
        if (unpackedDigest != nullptr) *unpackedDigest = MessageDigest::Digest(data, buffer.Size());
        return true;
    }
    const size_t n = PackedSize(data);
    if (n == 0) {
        buffer.Clear();
        if (unpackedDigest != nullptr) *unpackedDigest = MessageDigest::Digest(nullptr, 0);
        return true;
    }
    const PackMode mode = data[15] == 0 ? _PACK_7Z : _PACK_ZIP;
    const char16_t* format =
        mode == _PACK_7Z ? u"[FG] Decompress(7z) Error Code : %d" : u"[FG] Decompress(Zip) Error Code : %d";
    ByteBuffer unpacked;
    if (n > UnpackLimit() || !unpacked.Allocate(n)) {
        ReportError(format, MemoryErrorCode(mode));
        return false;
    }
    size_t length = n;
    int code = 0;
    const _byte* stream = data + _PACK_HEADER_SIZE;
    const size_t streamLength = buffer.Size() - _PACK_HEADER_SIZE;
    const bool plain = mode == _PACK_ZIP && IsPlainZlibStream(stream, streamLength, n);
    const bool inflated = plain && (digestChecked || unpackedDigest != nullptr);
    const bool ok =
        inflated
            ? (code = InflatePlain(unpacked.Data(), n, stream, streamLength, !digestChecked, unpackedDigest)) == Z_OK
            : Decompress(unpacked.Data(), &length, stream, streamLength, data + 8, mode, &code);
    if (!ok) {
        ReportError(format, code);
        return false;
    }
    if (!inflated && unpackedDigest != nullptr) *unpackedDigest = MessageDigest::Digest(unpacked.Data(), n);
    buffer = std::move(unpacked);
    return true;
}

bool Compression::UnpackStream(ReadFunction readfunc, void* readdata, WriteFunction writefunc, void* writedata) {
    if (!YALMO_ASSERT(readfunc != _null) || !YALMO_ASSERT(readdata != _null) || !YALMO_ASSERT(writefunc != _null) ||
        !YALMO_ASSERT(writedata != _null))
        return false;

    // A source may deliver the header in pieces.
    _byte header[_PACK_HEADER_SIZE];
    size_t got = 0;
    while (got < sizeof header) {
        size_t length = sizeof header - got;
        if (!readfunc(readdata, header + got, &length) || length == 0 || length > sizeof header - got) return false;
        got += length;
    }

    Areas areas;
    if (!areas.IsValid()) return false;
    const _qword expected = LoadLe32(header + 16);
    if (header[15] != 0) return InflateStream(readfunc, readdata, writefunc, writedata, expected, areas);
    return LzmaStream(readfunc, readdata, writefunc, writedata, header + 8, expected, areas);
}

} // namespace Yalmo
