#include "web/PageAddress.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace Yalmo {

namespace {

// Where the host part starts: after "scheme://", or at 0 for an address without a scheme.
size_t HostStart(std::u16string_view text) {
    const size_t separator = text.find(u"://");
    return separator == std::u16string_view::npos ? 0 : separator + 3;
}

bool IsHostBoundary(char16_t ch) {
    return ch == u'/' || ch == u'?' || ch == u'#' || ch == u':';
}

} // namespace

bool PageAddress::MatchesPrefix(StringPtr address, StringPtr prefix) {
    const std::u16string_view text = address.View();
    const std::u16string_view start = prefix.View();
    if (start.empty() || text.substr(0, start.size()) != start) return false;
    // A prefix with a path (or a query) already ends past the host.
    if (start.find_first_of(u"/?#", HostStart(start)) != std::u16string_view::npos) return true;
    return text.size() == start.size() || IsHostBoundary(text[start.size()]);
}

bool PageAddress::MatchesAny(StringPtr address, const Array<String>& prefixes) {
    for (const String& prefix : prefixes) {
        if (MatchesPrefix(address, prefix)) return true;
    }
    return false;
}

String PageAddress::ForLog(StringPtr address) {
    const std::u16string_view text = address.View();
    const size_t hostStart = HostStart(text);
    size_t end = text.find_first_of(u"?#", hostStart);
    if (end == std::u16string_view::npos) end = text.size();
    const size_t hostEnd = std::min(text.find(u'/', hostStart), end);
    std::u16string_view host = text.substr(hostStart, hostEnd - hostStart);
    // "user:password@host" keeps only the host.
    const size_t at = host.rfind(u'@');
    if (at != std::u16string_view::npos) host = host.substr(at + 1);
    std::u16string out(text.substr(0, hostStart));
    out += host;
    out += text.substr(hostEnd, end - hostEnd);
    return String(out);
}

} // namespace Yalmo
