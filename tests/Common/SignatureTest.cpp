// The Ed25519 check that stands beside the digest: each text form of key and signature, and
// what it refuses.
#include <gtest/gtest.h>

#include "Common/Signature.h"
#include "Common/StringEncoding.h"
#include "Support/PublisherSigning.h"

#include <openssl/evp.h>

#include <string>

using namespace Yalmo;

namespace {

String Wide(const std::string& text) {
    return StringEncoding::FromUtf8(text);
}

ByteBuffer Buffer(const std::string& bytes) {
    ByteBuffer buffer;
    buffer.Attach(bytes.data(), bytes.size());
    return buffer;
}

std::string Base64(const unsigned char* data, size_t size) {
    // EVP_EncodeBlock writes four characters for every three input bytes, rounded up, and then a
    // zero byte. The extra character makes room for that zero, and the resize drops it: a 32-byte
    // key needs 44 + 1 = 45 characters and ends with 44.
    std::string text(((size + 2) / 3) * 4 + 1, '\0');
    text.resize(static_cast<size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data, static_cast<int>(size))));
    return text;
}

TEST(Signature, Ed25519InEachTextForm) {
    const std::string program = "the new program's bytes";
    const YalmoTest::PublisherSignature made = YalmoTest::SignAsPublisher(program);
    const unsigned char* key = made.mKey;
    const unsigned char* signature = made.mSignature;
    // The length is given explicitly because a binary signature may contain zero bytes.
    const std::string raw(reinterpret_cast<const char*>(signature), 64);
    const String hexKey = Wide(YalmoTest::HexText(key, 32));
    const String base64Key = Wide(Base64(key, 32));
    std::string tampered = program;
    // Flipping one bit keeps the length, so a size check alone cannot refuse this input.
    tampered[0] ^= 1;
    std::string badSignature = raw;
    badSignature[10] ^= 1;
    struct Case {
        const char* what;
        std::string data;
        std::string signature;
        String key;
        bool valid;
    };
    // Each refused row differs from the first row in one item only, so that item must be the
    // cause. The key of 64 digits '1' is well-formed hex for 32 bytes and fails as a wrong key,
    // not as unreadable text.
    const Case cases[] = {
        {"raw signature, hex key", program, raw, hexKey, true},
        {"hex signature with line end", program, YalmoTest::HexText(signature, 64) + "\n", hexKey, true},
        {"base64 signature, base64 key", program, Base64(signature, 64), base64Key, true},
        {"changed program", tampered, raw, hexKey, false},
        {"changed signature", program, badSignature, hexKey, false},
        {"short signature", program, raw.substr(0, 63), hexKey, false},
        {"another key", program, raw, Wide(std::string(64, '1')), false},
        {"key not decodable", program, raw, Wide("not a key"), false},
        {"no key", program, raw, String(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VerifySignature(c.data.data(), c.data.size(), Buffer(c.signature), c.key), c.valid) << c.what;
}

} // namespace
