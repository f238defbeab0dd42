/*
 * Signs bytes with an Ed25519 key pair made for that one call, and keeps just the raw public key
 * and signature; HexText turns such raw bytes into text.
 */
#include "Support/PublisherSigning.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace YalmoTest {

PublisherSignature SignAsPublisher(const std::string& bytes) {
    PublisherSignature out{};
    EVP_PKEY* pair = nullptr;
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EXPECT_EQ(EVP_PKEY_keygen_init(context), 1);
    EXPECT_EQ(EVP_PKEY_keygen(context, &pair), 1);
    EVP_PKEY_CTX_free(context);
    size_t keySize = sizeof(out.mKey);
    EXPECT_EQ(EVP_PKEY_get_raw_public_key(pair, out.mKey, &keySize), 1);
    size_t signatureSize = sizeof(out.mSignature);
    EVP_MD_CTX* signing = EVP_MD_CTX_new();
    // Ed25519 does its own hashing, so the digest stays null and the whole message goes through
    // one EVP_DigestSign call.
    EXPECT_EQ(EVP_DigestSignInit(signing, nullptr, nullptr, nullptr, pair), 1);
    EXPECT_EQ(EVP_DigestSign(signing, out.mSignature, &signatureSize,
                             reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
              1);
    EVP_MD_CTX_free(signing);
    EVP_PKEY_free(pair);
    return out;
}

std::string HexText(const unsigned char* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        // High half first: 0xa7 gives digits[10] and digits[7], "a7".
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
    }
    return text;
}

} // namespace YalmoTest
