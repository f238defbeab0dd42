// What the launcher reads from pages: the game parameters and the cookie address.
#pragma once

#include "Platform/Web/WebPage.h"

namespace Yalmo {

class PageData {
public:
    // Turns the (name, value) elements found in a page into pairs: each becomes "name value "
    // (both cut to 1024 characters) in a text of at most 8192 characters (elements that do not
    // fit are dropped); the text is split at spaces and tabs and the words are paired in order,
    // a last unpaired word dropped. A name or value with a space in it therefore shifts the pairs.
    static ParamList PairWords(const ParamList& elements);
    // "http://host" for the host of an address: the first non-empty part between slashes that
    // does not start with "http".
    static String CookieAddress(StringPtr address);
};

} // namespace Yalmo
