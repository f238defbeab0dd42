// The self-update's small fetches from the publisher's servers: the channel report, the digest
// text of the newest program and the program's signature. Each runs on the calling thread,
// limited in time, and is tried again a few times when the server answered that it could not
// serve (5xx) or asked to come back later (429): never sooner than its Retry-After, the waits
// spread by jitter (Platform/RetryPolicy). A server that asks for a longer wait than a start may
// take ends the tries: the update check is skipped this time rather than hurried. A server that
// does not answer at all is not asked again.
//
// The digest text is asked for conditionally: the validator of the last answer (a strong ETag,
// else Last-Modified) is kept with the text in the data folder, and a 304 answer means the text
// is unchanged, so a crowd of clients after a patch costs the server headers, not bodies.
#pragma once

#include "Common/ByteBuffer.h"
#include "Common/String.h"
#include "Platform/RetryPolicy.h"

namespace Yalmo {

// The waits between tries, the number of tries, and the longest wait a start accepts.
inline constexpr RetryPolicy _UPDATE_FETCH_RETRY{.mFirst = 500, .mMax = 2000};
inline constexpr int _UPDATE_FETCH_ATTEMPTS = 3;
inline constexpr _dword _UPDATE_FETCH_LONGEST_WAIT = 5000;
// The kept answer of the digest text (in the data folder): its address's digest, validator and
// text, one a line.
inline constexpr char16_t _UPDATE_DIGEST_FILE[] = u"mcupdate.txt";

// Fetches address into body (a 2xx answer within 3000 ms per try). False otherwise.
bool FetchSmall(StringPtr address, ByteBuffer& body);
// The digest text at address (its first 1024 bytes, as text), asked conditionally when keptFile
// holds an earlier answer of the same address; a 304 answer gives the kept text. A new answer
// that carries a validator is kept. Empty when nothing usable arrived.
String FetchUpdateDigest(StringPtr address, StringPtr keptFile);

} // namespace Yalmo
