// What the launcher reads from pages: the game parameters and the cookie address.
#pragma once

#include "Platform/Web/WebPage.h"

namespace Yalmo {

class PageData {
public:
    // The (name, value) elements found in a page, in document order, as pairs: each element
    // keeps its own name and value (spaces inside them stay), both cut to 1024 characters;
    // elements without a name are skipped, and once the names and values with two separators
    // each would pass 8192 characters the rest are dropped.
    static ParamList PairElements(const ParamList& elements);
    // "scheme://host[:port]" of an http or https address (an address without a scheme is taken
    // as http); empty for anything else, which has no cookies.
    static String CookieAddress(StringPtr address);
    // A text a page passes to the launcher: at most 1024 units, control characters removed.
    static String BridgeText(StringPtr text);
};

} // namespace Yalmo
