/*
 * Checks an Ed25519 signature over a block of bytes with OpenSSL. VerifySignature first turns the
 * key text and the signature into fixed-size binary through DecodeBinary, which picks the encoding
 * from the length alone, and then runs one verification call over the whole data. A failure in
 * decoding, in key setup or in the check itself ends in the same false result.
 */
#include "Common/Signature.h"

#include "Common/StringEncoding.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

namespace Yalmo {

namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kSignatureSize = 64;

// Decodes hexadecimal or base64 text (spaces and line ends around it ignored) of exactly size
// bytes, or raw bytes of that size.
bool DecodeBinary(const _byte* data, std::size_t length, std::size_t size, std::vector<_byte>& out) {
    out.clear();
    if (length == size) {
        out.assign(data, data + length);
        return true;
    }
    std::string text(reinterpret_cast<const char*>(data), length);
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    if (first == std::string::npos) return false;
    text = text.substr(first, last - first + 1);
    // The length picks the encoding: 32 bytes are 64 hexadecimal digits or 44 base64 characters,
    // 64 bytes are 128 or 88, so the two cannot be confused.
    if (text.size() == size * 2) {
        out.resize(size);
        for (std::size_t i = 0; i < size; ++i) {
            const std::string pair = text.substr(2 * i, 2);
            if (!std::isxdigit(static_cast<unsigned char>(pair[0])) ||
                !std::isxdigit(static_cast<unsigned char>(pair[1])))
                return false;
            out[i] = static_cast<_byte>(std::strtoul(pair.c_str(), nullptr, 16));
        }
        return true;
    }
    if (text.size() != ((size + 2) / 3) * 4) return false;
    std::vector<_byte> decoded(text.size());
    const int count = EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<int>(text.size()));
    if (count < 0) return false;
    // EVP_DecodeBlock counts the padding as zero bytes.
    const std::size_t padding = static_cast<std::size_t>(std::count(text.end() - 2, text.end(), '='));
    // For a 32-byte value, 44 characters decode to 33 bytes; taking off one '=' leaves 32.
    if (static_cast<std::size_t>(count) - padding != size) return false;
    out.assign(decoded.begin(), decoded.begin() + static_cast<std::ptrdiff_t>(size));
    return true;
}

} // namespace

bool VerifySignature(const void* data, _qword size, const ByteBuffer& signature, StringPtr publicKey) {
    const std::string keyText = StringEncoding::ToUtf8(publicKey);
    std::vector<_byte> key, sig;
    // DecodeBinary would take a 32-byte input as raw, so a key text of that length is turned away
    // before the call.
    if (keyText.size() == kKeySize || // a key is never given as raw bytes
        !DecodeBinary(reinterpret_cast<const _byte*>(keyText.data()), keyText.size(), kKeySize, key))
        return false;
    if (!DecodeBinary(signature.Data(), signature.Size(), kSignatureSize, sig)) return false;
    EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
    if (pkey == nullptr) return false;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // Ed25519 does its own hashing, so the digest argument stays null. OpenSSL may report errors
    // as negative values, hence the comparison with 1.
    const bool valid = context != nullptr && EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, pkey) == 1 &&
                       EVP_DigestVerify(context, sig.data(), sig.size(), static_cast<const unsigned char*>(data),
                                        static_cast<std::size_t>(size)) == 1;
    // Accepts null, so a failed context allocation needs no separate path.
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(pkey);
    return valid;
}

} // namespace Yalmo
