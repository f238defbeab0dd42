// Rules for page addresses that come from the configuration (frame, quiet and exit addresses)
// and for writing page addresses into the log.
#pragma once

#include "Common/Array.h"
#include "Common/String.h"

namespace Yalmo {

class PageAddress {
public:
    // Whether address begins with prefix (case-sensitive). A prefix that ends inside the host
    // part ("http://portal.example.com", "portal.example.com:8080") only matches at a host
    // boundary: the next character of the address must be '/', '?', '#', ':' or the end, so
    // "http://portal.example.com.other.test/" is not the portal. An empty prefix never matches.
    static bool MatchesPrefix(StringPtr address, StringPtr prefix);
    // Whether any of the prefixes matches.
    static bool MatchesAny(StringPtr address, const Array<String>& prefixes);
};

} // namespace Yalmo
