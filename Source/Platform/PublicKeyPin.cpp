/*
 * Keeps one process-wide pin and checks certificates against it. Set normalises the text through
 * Entries and stores it under a lock; Get hands out a copy under the same lock, so parsing and
 * hashing run without holding it. Matches compares the text form of a certificate's key hash from
 * KeyHash with each stored entry.
 */
#include "Platform/PublicKeyPin.h"

#include "Common/StringEncoding.h"
#include "Platform/Lock.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

namespace Yalmo {

namespace {

constexpr char kPrefix[] = "sha256//";
constexpr std::size_t kPrefixLength = sizeof(kPrefix) - 1;
constexpr int kHashBytes = 32;
// A hash no key has (all zero bytes): what a malformed pin becomes.
constexpr char16_t kNoKey[] = u"sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";

Lock& PinLock() {
    static Lock sLock;
    return sLock;
}

// Use the reference only while holding PinLock, as Set and Get do.
String& PinText() {
    static String sPin;
    return sPin;
}

std::string Trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The entries of a pin, each "sha256//" and the base64 of 32 bytes; empty when any is not.
std::vector<std::string> Entries(StringPtr text) {
    std::vector<std::string> entries;
    const std::string utf8 = StringEncoding::ToUtf8(text);
    std::size_t start = 0;
    // The <= lets an empty last piece through, so a trailing ';' makes the whole pin malformed;
    // without one, start ends at size + 1 and the loop stops.
    while (start <= utf8.size()) {
        std::size_t end = utf8.find(';', start);
        if (end == std::string::npos) end = utf8.size();
        const std::string entry = Trim(utf8.substr(start, end - start));
        start = end + 1;
        if (entry.size() != kPrefixLength + 44 || entry.compare(0, kPrefixLength, kPrefix) != 0) return {};
        // 44 base64 characters with one "=" of padding are exactly 32 bytes.
        unsigned char bytes[33];
        const auto* encoded = reinterpret_cast<const unsigned char*>(entry.data() + kPrefixLength);
        // The decoder counts the padding as a zero byte, so 44 characters give 33 bytes, of which
        // 32 are the hash; the buffer needs room for all 33.
        if (entry[kPrefixLength + 43] != '=' || entry[kPrefixLength + 42] == '=' ||
            EVP_DecodeBlock(bytes, encoded, 44) != 33)
            return {};
        entries.push_back(entry);
    }
    return entries;
}

} // namespace

bool PublicKeyPin::IsValid(StringPtr text) {
    return !Entries(text).empty();
}

bool PublicKeyPin::Set(StringPtr text) {
    String value;
    bool valid = true;
    String trimmed(text);
    trimmed.Trim();
    // Blank text counts as valid and leaves value empty, which removes the pin.
    if (!trimmed.IsEmpty()) {
        const std::vector<std::string> entries = Entries(text);
        valid = !entries.empty();
        std::string joined;
        for (const std::string& entry : entries) joined += (joined.empty() ? "" : ";") + entry;
        value = valid ? StringEncoding::FromUtf8(joined) : String(kNoKey);
    }
    LockScope scope(PinLock());
    PinText() = value;
    return valid;
}

String PublicKeyPin::Get() {
    LockScope scope(PinLock());
    return PinText();
}

String PublicKeyPin::KeyHash(const void* der, std::size_t size) {
    // d2i_X509 advances the pointer it is given, so it works on a local copy.
    const auto* cursor = static_cast<const unsigned char*>(der);
    X509* certificate = der != nullptr ? d2i_X509(nullptr, &cursor, static_cast<long>(size)) : nullptr;
    if (certificate == nullptr) return String();
    unsigned char* info = nullptr;
    // With info null, OpenSSL allocates the DER buffer itself, and it has to be released with
    // OPENSSL_free.
    const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate), &info);
    unsigned char hash[kHashBytes];
    unsigned int hashLength = 0;
    const bool hashed = length > 0 &&
                        EVP_Digest(info, static_cast<size_t>(length), hash, &hashLength, EVP_sha256(), nullptr) == 1 &&
                        hashLength == kHashBytes;
    OPENSSL_free(info);
    X509_free(certificate);
    if (!hashed) return String();
    // 32 bytes encode to 44 characters plus a terminating zero, 45 in all.
    unsigned char text[48];
    EVP_EncodeBlock(text, hash, kHashBytes);
    return StringEncoding::FromUtf8(std::string(kPrefix) + reinterpret_cast<const char*>(text));
}

bool PublicKeyPin::Matches(const void* der, std::size_t size) {
    const String pin = Get();
    if (pin.IsEmpty()) return true;
    const String hash = KeyHash(der, size);
    // Once a pin is set, a certificate that can't be read or hashed is refused.
    if (hash.IsEmpty()) return false;
    for (const std::string& entry : Entries(pin))
        if (StringEncoding::FromUtf8(entry) == hash) return true;
    return false;
}

} // namespace Yalmo
