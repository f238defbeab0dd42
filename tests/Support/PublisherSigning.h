// Signing as a publisher does it, for tests of the checks that accept only the publisher's code.
#pragma once

#include <string>

namespace YalmoTest {

// A fresh Ed25519 key pair's public half and its detached signature of some bytes (raw).
struct PublisherSignature {
    unsigned char mKey[32];
    unsigned char mSignature[64];
};
PublisherSignature SignAsPublisher(const std::string& bytes);

// Lower-case hexadecimal text of bytes.
std::string HexText(const unsigned char* data, size_t size);

} // namespace YalmoTest
