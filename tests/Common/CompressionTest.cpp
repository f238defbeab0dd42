/*
 * Runs both codecs, zlib and LZMA, through two routes: Unpack replaces a ByteBuffer's contents in
 * place, while UnpackStream pulls packed bytes from a reader callback and pushes plain bytes to a
 * writer callback. Cases generate repeatable sample data, pack it, then unpack it intact or after
 * deliberate damage and compare the result with the original. A packed block has a 20-byte header,
 * whose last four bytes hold the plain size with the low byte first, followed by the codec's
 * stream. The unpack limit is shared by all calls, so the case that lowers it also restores it.
 */
#include "Common/Compression.h"
#include "LogCapture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

using namespace Yalmo;

namespace {

using Bytes = std::vector<unsigned char>;

// A zip header starts with all 16 bytes; a 7z header shares only the first 8 and carries its
// properties in the next 8.
const unsigned char kZipConstant[16] = {0xF7, 0xF4, 0xE4, 0xC8, 0xCA, 0xD7, 0xD5, 0xC2,
                                        0xD4, 0xD4, 0xC2, 0xC3, 0xE1, 0xCE, 0xCB, 0xC2};
const unsigned char k7zProperties[8] = {0x5D, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};

// Half text-like (compressible), half random.
Bytes SampleData(size_t n, unsigned seed) {
    // The standard fixes this generator's output for a given seed, so a failing size fails again
    // on the next run.
    std::mt19937 rng(seed);
    Bytes out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = i % 4096 < 2048 ? static_cast<unsigned char>("packed data sample "[i % 19])
                                 : static_cast<unsigned char>(rng());
    return out;
}

Bytes ToBytes(const ByteBuffer& buffer) {
    return Bytes(buffer.Data(), buffer.Data() + buffer.Size());
}

ByteBuffer FromBytes(const Bytes& bytes) {
    ByteBuffer buffer;
    // Some callers pass a temporary vector that is gone before the buffer is used, so this Attach
    // has to copy.
    EXPECT_TRUE(buffer.Attach(bytes.data(), bytes.size()));
    return buffer;
}

Bytes Packed(const Bytes& plain, PackMode mode) {
    ByteBuffer buffer = FromBytes(plain);
    EXPECT_TRUE(Compression::Pack(buffer, mode));
    return ToBytes(buffer);
}

// A source that delivers at most `chunk` bytes per read.
struct Source {
    // Not owned: the vector must outlive the source.
    const Bytes* mData;
    size_t mChunk;
    size_t mPos = 0;
    // Turns the read after the last byte into an error instead of an empty, successful read.
    bool mFailAtEnd = false;
    static bool Read(void* self, void* buffer, size_t* length) {
        auto* s = static_cast<Source*>(self);
        if (s->mFailAtEnd && s->mPos == s->mData->size()) return false;
        // The length is both the request and the answer. A request for 65536 with a chunk of 7 and
        // 3 bytes left delivers 3; at the end it delivers 0 and still returns true, which signals
        // the end of input.
        const size_t n = std::min({*length, s->mChunk, s->mData->size() - s->mPos});
        std::memcpy(buffer, s->mData->data() + s->mPos, n);
        s->mPos += n;
        *length = n;
        return true;
    }
};

struct Sink {
    Bytes mData;
    // The default never refuses a write.
    size_t mFailAfter = SIZE_MAX;
    static bool Write(void* self, const void* buffer, size_t* length) {
        auto* s = static_cast<Sink*>(self);
        // Checked before anything is stored, so a refused write adds nothing: with a limit of
        // 100000 and 90000 bytes held, a write of 20000 fails and 90000 stay.
        if (s->mData.size() + *length > s->mFailAfter) return false;
        s->mData.insert(s->mData.end(), static_cast<const unsigned char*>(buffer),
                        static_cast<const unsigned char*>(buffer) + *length);
        return true;
    }
};

// Hands over whatever reached the sink, even when unpacking fails.
bool Stream(const Bytes& packed, size_t chunk, Bytes* out) {
    Source source{&packed, chunk};
    Sink sink;
    const bool ok = Compression::UnpackStream(Source::Read, &source, Sink::Write, &sink);
    *out = std::move(sink.mData);
    return ok;
}

bool Logged(YalmoTest::LogCapture& log, const std::u16string& prefix) {
    for (const std::u16string& message : log.Messages(0)) {
        // A search that may only start at position 0 is a prefix test, so text after the prefix,
        // such as an error code, is ignored.
        if (message.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

Bytes ReadFixture(const char* name) {
    const auto path = std::filesystem::path(YALMO_TEST_DATA_DIR) / name;
    std::ifstream in(path, std::ios::binary);
    // A missing file is recorded as a failure but still gives an empty vector, so callers that go
    // on must cope with one.
    EXPECT_TRUE(in.good()) << path;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const PackMode kModes[] = {_PACK_7Z, _PACK_ZIP};

} // namespace

TEST(CompressionTest, RoundTripsOverSizesModesAndChunkings) {
    // The sizes lie around the 20-byte header length and around 65536, where off-by-one errors
    // would show; the last one ends off a round boundary.
    for (size_t n : {0, 1, 19, 20, 65535, 65536, 65537, 1048576 + 123}) {
        const Bytes plain = SampleData(n, static_cast<unsigned>(n));
        for (PackMode mode : kModes) {
            SCOPED_TRACE(testing::Message() << "size " << n << " mode " << mode);
            const Bytes packed = Packed(plain, mode);
            ASSERT_GE(packed.size(), Compression::_PACK_HEADER_SIZE);
            EXPECT_TRUE(Compression::IsPacked(packed.data(), packed.size()));
            EXPECT_EQ(Compression::PackedSize(packed.data()), n);
            // Byte 15 tells the codecs apart: it is 0 in a 7z header and nonzero in the zip
            // constant.
            EXPECT_EQ(packed[15] == 0, mode == _PACK_7Z);

            ByteBuffer buffer = FromBytes(packed);
            ASSERT_TRUE(Compression::Unpack(buffer));
            EXPECT_EQ(ToBytes(buffer), plain);

            // One byte per read is the slowest source; it runs on the smaller sizes.
            for (size_t chunk : {size_t(1), size_t(7), size_t(4093), size_t(65536), SIZE_MAX}) {
                // Only the largest size, 1048699, is above the bound, so it skips the chunks of 1
                // and 7.
                if (chunk < 4093 && n > 65537) continue;
                SCOPED_TRACE(chunk);
                Bytes out;
                EXPECT_TRUE(Stream(packed, chunk, &out));
                EXPECT_EQ(out, plain);
            }
        }
    }
}

TEST(CompressionTest, ADigestCheckedUnpackSkipsOnlyTheStreamChecksum) {
    const Bytes plain = SampleData(300000, 7);
    const Bytes packed = Packed(plain, _PACK_ZIP);
    for (bool checked : {false, true}) {
        SCOPED_TRACE(checked);
        ByteBuffer good = FromBytes(packed);
        ASSERT_TRUE(Compression::Unpack(good, checked));
        EXPECT_EQ(ToBytes(good), plain);
        // A wrong Adler-32 at the end fails only an unpack that has to check it.
        Bytes badSum = packed;
        // A zlib stream ends with its checksum, and XOR with a nonzero value is certain to change
        // the byte.
        badSum.back() ^= 0x5A;
        ByteBuffer sum = FromBytes(badSum);
        // The expected result equals the flag: false has to notice the wrong sum, true has to
        // ignore it.
        EXPECT_EQ(Compression::Unpack(sum, checked), checked);
        if (checked) {
            EXPECT_EQ(ToBytes(sum), plain);
        }
        // Damaged deflate data, a stream cut short and one longer than announced fail both ways.
        Bytes damaged = packed;
        damaged[Compression::_PACK_HEADER_SIZE + 40] ^= 0xFF;
        Bytes cut(packed.begin(), packed.begin() + packed.size() / 2);
        Bytes shortSize = packed;
        // 300000 is 0x493E0, so lowering the low byte from 0xE0 to 0xDF needs no borrow and
        // announces 299999.
        shortSize[16] -= 1;
        for (const Bytes* bad : {&damaged, &cut, &shortSize}) {
            ByteBuffer buffer = FromBytes(*bad);
            EXPECT_FALSE(Compression::Unpack(buffer, checked));
            EXPECT_EQ(ToBytes(buffer), *bad) << "a failed unpack leaves the buffer alone";
        }
    }
}

// The digest an unpack hands back is that of the bytes it leaves in the buffer, whatever the
// codec, the size (block and step boundaries) and whether the stream's own checksum is checked.
TEST(CompressionTest, UnpackGivesTheDigestOfWhatItLeaves) {
    for (size_t n : {size_t(0), size_t(1), size_t(63), size_t(64), size_t(65), size_t(262144), size_t(262144 + 64),
                     size_t(300001), size_t(1048576)}) {
        const Bytes plain = SampleData(n, static_cast<unsigned>(n) + 3);
        // Computed straight from the plain bytes, so it does not depend on the unpacker under
        // test.
        const MessageDigest expected = MessageDigest::Digest(plain.data(), plain.size());
        for (PackMode mode : kModes) {
            for (bool checked : {false, true}) {
                SCOPED_TRACE(testing::Message() << "size " << n << " mode " << mode << " checked " << checked);
                const Bytes packed = Packed(plain, mode);
                ByteBuffer buffer = FromBytes(packed);
                MessageDigest digest;
                ASSERT_TRUE(Compression::Unpack(buffer, checked, &digest));
                EXPECT_EQ(ToBytes(buffer), plain);
                EXPECT_EQ(digest, expected);
                // Without the caller's digest the stream's own checksum still catches damage.
                if (n < 1000 || mode != _PACK_ZIP || checked) continue;
                Bytes damaged = packed;
                // Offset 520 is past the header and inside the stream: the sizes that get this far
                // start at 262144.
                damaged[Compression::_PACK_HEADER_SIZE + 500] ^= 0xFF;
                ByteBuffer bad = FromBytes(damaged);
                EXPECT_FALSE(Compression::Unpack(bad, checked, &digest));
            }
        }
        // Data that is not packed stays as it is, and its digest is given.
        ByteBuffer unpacked = FromBytes(plain);
        MessageDigest digest;
        ASSERT_TRUE(Compression::Unpack(unpacked, false, &digest));
        EXPECT_EQ(digest, expected);
    }
}

TEST(CompressionTest, HeaderLayout) {
    const Bytes zeros(100, 0);
    const Bytes zip = Packed(zeros, _PACK_ZIP);
    Bytes expectedStream(compressBound(100));
    uLongf length = expectedStream.size();
    // On entry length is the capacity of the output, on return the number of bytes written. The
    // comparison below relies on Pack using the same default level.
    ASSERT_EQ(compress2(expectedStream.data(), &length, zeros.data(), zeros.size(), Z_DEFAULT_COMPRESSION), Z_OK);
    EXPECT_EQ(zip.size(), 20 + length);
    EXPECT_TRUE(std::equal(kZipConstant, kZipConstant + 16, zip.begin()));
    EXPECT_EQ(zip[16], 100);
    // The OR is 0 only if all three upper size bytes are 0.
    EXPECT_EQ(zip[17] | zip[18] | zip[19], 0);

    const Bytes lzma = Packed(zeros, _PACK_7Z);
    EXPECT_TRUE(std::equal(kZipConstant, kZipConstant + 8, lzma.begin()));
    EXPECT_TRUE(std::equal(k7zProperties, k7zProperties + 8, lzma.begin() + 8));
    EXPECT_EQ(lzma[16], 100);
}

TEST(CompressionTest, PackedAndUnpackedDataAreLeftAlone) {
    const Bytes packed = Packed(SampleData(500, 1), _PACK_ZIP);
    ByteBuffer buffer = FromBytes(packed);
    // Packing packed data succeeds without doing anything, even for the other codec, so layers
    // never nest here.
    EXPECT_TRUE(Compression::Pack(buffer, _PACK_7Z));
    EXPECT_EQ(ToBytes(buffer), packed);

    // A signature shorter than a header is not packed data.
    const Bytes plain(kZipConstant, kZipConstant + 16);
    buffer = FromBytes(plain);
    EXPECT_TRUE(Compression::Unpack(buffer));
    EXPECT_EQ(ToBytes(buffer), plain);

    Bytes empty(kZipConstant, kZipConstant + 16);
    // Zero filling up to 20 bytes completes the header with a plain size of 0.
    empty.resize(20, 0);
    empty.push_back(0x55); // whatever follows a size of 0 is not read
    buffer = FromBytes(empty);
    EXPECT_TRUE(Compression::Unpack(buffer));
    EXPECT_EQ(buffer.Size(), 0u);
}

TEST(CompressionTest, TruncatedOrCorruptInputFails) {
    const Bytes plain = SampleData(70000, 9);
    for (PackMode mode : kModes) {
        SCOPED_TRACE(mode);
        const Bytes packed = Packed(plain, mode);
        // The 7z text stops before the code, so any code matches; -3 is zlib's Z_DATA_ERROR.
        const std::u16string logText =
            mode == _PACK_7Z ? u"[FG] Decompress(7z) Error Code : " : u"[FG] Decompress(Zip) Error Code : -3";

        Bytes cut(packed.begin(), packed.end() - 10);
        Bytes grown = packed; // the header promises more than the stream holds
        // 70000 is 0x11170, so changing the low byte by one announces 70001 here and 69999 below,
        // with no carry or borrow.
        grown[16] += 1;
        Bytes shrunk = packed; // ... or less (a zlib stream knows its own end; raw LZMA1 does not)
        shrunk[16] -= 1;
        for (const Bytes* bad : {&cut, &grown, &shrunk}) {
            if (bad == &shrunk && mode == _PACK_7Z) continue;
            // A fresh capture for each damaged block keeps one block's message from satisfying the
            // check for another.
            YalmoTest::LogCapture log;
            ByteBuffer buffer = FromBytes(*bad);
            EXPECT_FALSE(Compression::Unpack(buffer));
            EXPECT_EQ(ToBytes(buffer), *bad);
            if (bad == &cut) {
                EXPECT_TRUE(Logged(log, logText));
            }
            Bytes out;
            // Chunks of 4096 split the input over many reads; 1 << 20 leaves the read size to the
            // unpacker.
            EXPECT_FALSE(Stream(*bad, 4096, &out));
            EXPECT_FALSE(Stream(*bad, 1 << 20, &out));
        }
        // Header cut short.
        Bytes out;
        // 19 bytes are one short of a header. Delivered singly, they make the header reader
        // collect pieces and then notice the early end.
        EXPECT_FALSE(Stream(Bytes(packed.begin(), packed.begin() + 19), 1, &out));
    }

    // A damaged zlib stream fails its checks.
    Bytes zip = Packed(plain, _PACK_ZIP);
    zip[zip.size() / 2] ^= 0xFF;
    ByteBuffer buffer = FromBytes(zip);
    EXPECT_FALSE(Compression::Unpack(buffer));
    Bytes out;
    EXPECT_FALSE(Stream(zip, 4096, &out));
}

TEST(CompressionTest, TrailingBytesAfterTheStreamDoNotMatter) {
    const Bytes plain = SampleData(3000, 4);
    for (PackMode mode : kModes) {
        Bytes packed = Packed(plain, mode);
        // The tail is longer than several chunks of 65536, so the unpacker has to stop by itself
        // and not wait for the end of input.
        packed.insert(packed.end(), 200000, 0xAB);
        Bytes out;
        EXPECT_TRUE(Stream(packed, 65536, &out));
        EXPECT_EQ(out, plain);
        ByteBuffer buffer = FromBytes(packed);
        EXPECT_TRUE(Compression::Unpack(buffer));
        EXPECT_EQ(ToBytes(buffer), plain);
    }
}

TEST(CompressionTest, UntrustedSizeIsCapped) {
    Bytes huge = Packed(SampleData(100, 5), _PACK_7Z);
    // Announces 4294967295 plain bytes for a stream that holds 100.
    huge[16] = huge[17] = huge[18] = huge[19] = 0xFF;
    ByteBuffer buffer = FromBytes(huge);
    EXPECT_FALSE(Compression::Unpack(buffer));
    EXPECT_EQ(ToBytes(buffer), huge);

    const size_t old = Compression::UnpackLimit();
    // The limit is inclusive: 100 bytes are refused at 99 and accepted at 100. The refusal leaves
    // the buffer packed, which is why the same buffer can be tried again.
    Compression::SetUnpackLimit(99);
    buffer = FromBytes(Packed(SampleData(100, 5), _PACK_ZIP));
    EXPECT_FALSE(Compression::Unpack(buffer));
    Compression::SetUnpackLimit(100);
    EXPECT_TRUE(Compression::Unpack(buffer));
    EXPECT_EQ(buffer.Size(), 100u);
    // Without this, later cases could not unpack more than 100 bytes.
    Compression::SetUnpackLimit(old);
}

TEST(CompressionTest, StreamErrorsOfReaderAndWriter) {
    const Bytes plain = SampleData(200000, 6);
    for (PackMode mode : kModes) {
        SCOPED_TRACE(mode);
        const Bytes packed = Packed(plain, mode);
        Sink sink;
        // The missing byte makes the unpacker run out of input, and the reader then reports an
        // error rather than an end.
        Bytes cut(packed.begin(), packed.end() - 1);
        Source failingCut{&cut, 65536};
        failingCut.mFailAtEnd = true;
        EXPECT_FALSE(Compression::UnpackStream(Source::Read, &failingCut, Sink::Write, &sink));

        Source source{&packed, 65536};
        Sink refusing;
        // Half of the plain size, so the refusal comes in mid-stream and must end the call with
        // false.
        refusing.mFailAfter = 100000;
        EXPECT_FALSE(Compression::UnpackStream(Source::Read, &source, Sink::Write, &refusing));
    }
    Sink sink;
    Bytes none;
    Source source{&none, 1};
    EXPECT_FALSE(Compression::UnpackStream(nullptr, &source, Sink::Write, &sink));
    // Sink::Write would dereference this null context, so the call has to be rejected before the
    // first write.
    EXPECT_FALSE(Compression::UnpackStream(Source::Read, &source, Sink::Write, nullptr));
}

TEST(CompressionTest, IndependentEncoderOutputUnpacks) {
    // Round trips cannot reveal a mistake that Pack and Unpack share; comparing stored packed
    // files with stored plain bytes can.
    const Bytes plain = ReadFixture("plain.bin");
    ASSERT_FALSE(plain.empty());
    for (const char* name : {"packed_7z.bin", "packed_zip.bin"}) {
        SCOPED_TRACE(name);
        const Bytes packed = ReadFixture(name);
        ByteBuffer buffer = FromBytes(packed);
        ASSERT_TRUE(Compression::Unpack(buffer));
        EXPECT_EQ(ToBytes(buffer), plain);
        for (size_t chunk : {size_t(1), size_t(100), SIZE_MAX}) {
            Bytes out;
            EXPECT_TRUE(Stream(packed, chunk, &out));
            EXPECT_EQ(out, plain);
        }
    }
}
