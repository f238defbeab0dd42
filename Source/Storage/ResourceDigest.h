// The 16-byte checksum that travels with every resource: the message digest's four state words
// for digested content, {CRC-32, 0, 0, 0} for zip entries, all zero when nothing is known. Its
// text form is MessageDigest::Text (w3, w2, w1, w0 as 32 lower-case hex digits).
#pragma once

#include "Common/MessageDigest.h"

namespace Yalmo {

using ResourceDigest = MessageDigest;

// Parses the text form: groups of eight digits taken from the end give w0, w1, w2, then at most
// eight digits w3; a shorter text fills the low words; anything before the last 32 is ignored.
ResourceDigest DigestFromText(StringPtr text);

// Little-endian w0..w3 (16 bytes).
void DigestToBytes(const ResourceDigest& digest, _byte* out);
ResourceDigest DigestFromBytes(const _byte* bytes);

} // namespace Yalmo
