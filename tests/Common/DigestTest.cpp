// The digest must match standard MD5 except for its one deviation (no padding block when the
// length is a non-zero multiple of 64). OpenSSL is the independent reference.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include "Common/MessageDigest.h"
#include "Common/StringEncoding.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

using namespace Yalmo;

namespace {

std::vector<unsigned char> RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    // The fixed seed gives the same bytes on each run, so a failing length can be reproduced. Only
    // the low byte of each 32-bit draw is kept.
    std::vector<unsigned char> out(n);
    for (auto& b : out) b = static_cast<unsigned char>(rng());
    return out;
}

// Standard MD5 as the system's text: the sixteen bytes in reverse order.
std::string ReferenceText(const unsigned char* data, size_t n) {
    unsigned char md[MD5_DIGEST_LENGTH];
    MD5(data, n, md);
    std::string text;
    char hex[3];
    // Counting down from md[15] gives the reversed text: the standard digest of no bytes,
    // d41d8cd9...ecf8427e, comes out as 7e42f8ec...d98c1dd4.
    for (int i = MD5_DIGEST_LENGTH - 1; i >= 0; --i) {
        std::snprintf(hex, sizeof hex, "%02x", md[i]);
        text += hex;
    }
    return text;
}

// The state after the blocks alone, without padding (what the deviation yields).
MessageDigest ReferenceUnpadded(const unsigned char* data, size_t n) {
    MD5_CTX ctx;
    MD5_Init(&ctx);
    // MD5_Transform reads a full 64-byte block, so n must be a multiple of 64 or the last round
    // would read past the data.
    for (size_t off = 0; off < n; off += 64) MD5_Transform(&ctx, data + off);
    MessageDigest d;
    d.mWords[0] = ctx.A;
    d.mWords[1] = ctx.B;
    d.mWords[2] = ctx.C;
    d.mWords[3] = ctx.D;
    return d;
}

std::string Text(const MessageDigest& d) {
    return StringEncoding::ToUtf8(d.Text());
}

class TempDir {
public:
    TempDir() {
        // mkdtemp fills in the X characters in place, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/yalmo-digest-XXXXXX";
        mPath = ::mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(mPath); }
    std::string Write(const char* name, const std::vector<unsigned char>& bytes) const {
        std::string path = mPath + "/" + name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the caller opens it by the returned path.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

private:
    std::string mPath;
};

} // namespace

TEST(DigestTest, EmptyMessageHasTheStandardText) {
    EXPECT_EQ(Text(MessageDigest::Digest(nullptr, 0)), "7e42f8ec980980e904b2008fd98c1dd4");
    // Zero is a multiple of 64 too, but it still gets the padding block.
    EXPECT_EQ(Text(MessageDigest::Digest(nullptr, 0)), ReferenceText(nullptr, 0));
}

TEST(DigestTest, MatchesMd5WhenLengthIsNotAMultipleOf64) {
    const auto data = RandomBytes(70000, 1);
    // The lengths sit on both sides of the padding limits: 55 + 1 marker byte + 8 length bytes
    // fill one block, while 56 needs a second; 119 and 120 do the same one block later.
    for (size_t n : {1, 3, 55, 56, 57, 63, 65, 119, 120, 121, 127, 129, 1000, 65537, 70000}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(Text(MessageDigest::Digest(data.data(), n)), ReferenceText(data.data(), n));
    }
}

TEST(DigestTest, MultiplesOf64GetNoPaddingBlock) {
    const auto data = RandomBytes(4096, 2);
    for (size_t n : {64, 128, 4096}) {
        SCOPED_TRACE(n);
        const MessageDigest d = MessageDigest::Digest(data.data(), n);
        EXPECT_EQ(d, ReferenceUnpadded(data.data(), n));
        EXPECT_NE(Text(d), ReferenceText(data.data(), n));
    }
    const std::vector<unsigned char> zeros(64, 0);
    EXPECT_NE(Text(MessageDigest::Digest(zeros.data(), 64)), ReferenceText(zeros.data(), 64));
}

TEST(DigestTest, TextIsTheDigestBytesReversed) {
    MessageDigest d;
    // Each word holds its bytes low byte first, so 0x03020100 stands for 00 01 02 03. Reversing
    // all sixteen bytes therefore prints the words from mWords[3] down to mWords[0] as plain hex.
    d.mWords[0] = 0x03020100;
    d.mWords[1] = 0x07060504;
    d.mWords[2] = 0x0b0a0908;
    d.mWords[3] = 0x0f0e0d0c;
    EXPECT_EQ(Text(d), "0f0e0d0c0b0a09080706050403020100");
    char utf8[33];
    d.TextUtf8(utf8);
    EXPECT_STREQ(utf8, "0f0e0d0c0b0a09080706050403020100");
}

TEST(DigestTest, ContinueChainsWholeBlocksWithTheTotalLength) {
    const auto data = RandomBytes(100000, 3);
    const long long total = static_cast<long long>(data.size());
    // 65536 is 1024 whole blocks, so the state can be handed on. The remaining 34464 bytes leave a
    // tail of 32, whose padding must carry the length 100000, hence the total in both calls.
    MessageDigest d = MessageDigest::Digest(data.data(), 65536, total);
    d = MessageDigest::DigestContinue(d, data.data() + 65536, data.size() - 65536, total);
    EXPECT_EQ(Text(d), ReferenceText(data.data(), data.size()));
}

TEST(DigestTest, FileDigestReadsInPiecesAndKeepsTheDeviation) {
    TempDir dir;
    const auto odd = RandomBytes(2 * 65536 + 10, 4);
    EXPECT_EQ(Text(MessageDigest::FileDigest(StringEncoding::FromUtf8(dir.Write("odd.bin", odd)))),
              ReferenceText(odd.data(), odd.size()));

    // 131072 bytes are exactly 2048 blocks, so no padding is expected, unlike the 10-byte tail
    // above.
    const auto even = RandomBytes(2 * 65536, 5);
    EXPECT_EQ(MessageDigest::FileDigest(StringEncoding::FromUtf8(dir.Write("even.bin", even))),
              ReferenceUnpadded(even.data(), even.size()));

    EXPECT_EQ(MessageDigest::FileDigest(StringEncoding::FromUtf8(dir.Write("empty.bin", {}))),
              MessageDigest::Digest(nullptr, 0));

    int error = 0;
    const MessageDigest missing = MessageDigest::FileDigest(u"/nonexistent/yalmo/file.bin", &error);
    // An empty file has a non-zero digest, so a zero digest together with the error code marks a
    // failed read.
    EXPECT_TRUE(missing.IsZero());
    EXPECT_EQ(error, ENOENT);
}
