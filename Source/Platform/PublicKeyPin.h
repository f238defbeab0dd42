// The publisher's pin: the public keys that the certificate of every TLS server the launcher
// talks to must carry, in pages and in transfers alike, on top of the usual certificate checks.
//
// Text form, as libcurl's CURLOPT_PINNEDPUBLICKEY takes it: "sha256//" followed by the base64
// of the SHA-256 hash of the certificate's SubjectPublicKeyInfo (DER), several of them separated
// by ";" (the current key and the next one, so a key change needs no new launcher). Spaces
// around entries are ignored. `openssl x509 -in cert.pem -pubkey -noout | openssl pkey -pubin
// -outform der | openssl dgst -sha256 -binary | base64` prints a key's hash.
//
// The pin is one setting for the whole process, read by every transfer and page as it starts.
// A malformed pin is not dropped: it is kept as a pin that no key matches, so a typing mistake
// shuts the https roads instead of silently opening them to any certificate.
#pragma once

#include "Common/String.h"

#include <cstddef>

namespace Yalmo {

class PublicKeyPin {
public:
    // Sets the process's pin; an empty text removes it. False when the text is malformed (the
    // pin then matches no key).
    static bool Set(StringPtr text);
    // The pin in libcurl's form ("sha256//...;sha256//..."), empty when there is none.
    static String Get();
    static bool IsSet() { return !Get().IsEmpty(); }
    // Whether text is a well-formed pin: one or more "sha256//" entries of 32 bytes each.
    static bool IsValid(StringPtr text);
    // The "sha256//..." hash of the public key of a DER certificate; empty when it cannot be read.
    static String KeyHash(const void* der, std::size_t size);
    // Whether a DER certificate carries one of the pinned keys (always true without a pin).
    static bool Matches(const void* der, std::size_t size);
};

} // namespace Yalmo
