#pragma once

// Detached Ed25519 signatures, the check that stands beside the digest when the source of some
// bytes must be the publisher: the digest says the bytes are the ones announced, the signature
// says who announced them.

#include "Common/ByteBuffer.h"
#include "Common/String.h"
#include "Common/Types.h"

namespace Yalmo {

// Whether signature is the Ed25519 signature of data's size bytes under publicKey. The signature
// is 64 bytes raw, or their hexadecimal or base64 text (spaces and line ends around the text
// ignored); the key is 32 bytes as hexadecimal or base64 text, never raw. False when either can
// not be decoded, so an empty key accepts nothing.
bool VerifySignature(const void* data, _qword size, const ByteBuffer& signature, StringPtr publicKey);

} // namespace Yalmo
