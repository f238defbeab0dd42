/*
 * Decides whether a page address falls under a configured prefix, and applies that test to a list
 * until the first match; an empty list matches nothing.
 */
#include "web/PageAddress.h"

#include "Platform/WebAddress.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace Yalmo {

namespace {

bool IsHostBoundary(char16_t ch) {
    return ch == u'/' || ch == u'?' || ch == u'#' || ch == u':';
}

} // namespace

bool PageAddress::MatchesPrefix(StringPtr address, StringPtr prefix) {
    const std::u16string_view text = address.View();
    const std::u16string_view start = prefix.View();
    // substr clips at the end of the text, so an address shorter than the prefix simply compares
    // unequal.
    if (start.empty() || text.substr(0, start.size()) != start) return false;
    // A prefix with a path (or a query) already ends past the host.
    if (start.find_first_of(u"/?#", AddressHostStart(start)) != std::u16string_view::npos) return true;
    // The size test comes first because an exact match has no character at start.size().
    return text.size() == start.size() || IsHostBoundary(text[start.size()]);
}

bool PageAddress::MatchesAny(StringPtr address, const Array<String>& prefixes) {
    for (const String& prefix : prefixes) {
        if (MatchesPrefix(address, prefix)) return true;
    }
    return false;
}

} // namespace Yalmo
