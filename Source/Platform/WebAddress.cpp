/*
 * Takes addresses apart as plain text, with no name lookup and no decoding. WebPrefixLength
 * recognises http(s), and AuthorityOf uses it to cut out the host and port. AddressHostPort passes
 * that piece on to SplitHostPort, while IsLoopbackAddress examines it directly. AddressForLog goes
 * its own way through AddressHostStart, so it also handles other schemes and addresses without
 * one. The functions share no state and can be called in any order.
 */
#include "Platform/WebAddress.h"

#include "Common/StringEncoding.h"

#include <algorithm>
#include <arpa/inet.h>
#include <string>

namespace Yalmo {

namespace {

// The scheme's length plus "://" when the address is http(s), else 0.
int WebPrefixLength(StringPtr address) {
    if (address.StartsWith(u"http://", false)) return 7;
    if (address.StartsWith(u"https://", false)) return 8;
    return 0;
}

// The authority of an http(s) address without its user information: from after "://" to the
// first '/', '?' or '#'; empty for any other address.
String AuthorityOf(StringPtr address) {
    const int start = WebPrefixLength(address);
    if (start == 0) return String();
    int end = start;
    while (address[end] != 0 && address[end] != u'/' && address[end] != u'?' && address[end] != u'#') ++end;
    String authority(address.Str() + start, end - start);
    // The last '@' ends the user information, so "a@b@host" still yields "host"; AddressForLog
    // cuts at the same place.
    const int at = authority.LastIndexOf(u'@');
    if (at >= 0) authority.Remove(0, at + 1);
    return authority;
}

bool IsHostCharacter(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' || c == u'-' ||
           c == u'_' || c == u'[' || c == u']' || c == u':';
}

} // namespace

bool IsWebAddress(StringPtr address) {
    return WebPrefixLength(address) != 0;
}

bool IsHttpsAddress(StringPtr address) {
    return WebPrefixLength(address) == 8;
}

std::size_t AddressHostStart(std::u16string_view address) {
    const std::size_t separator = address.find(u"://");
    return separator == std::u16string_view::npos ? 0 : separator + 3;
}

bool SplitHostPort(StringPtr text, StringPtr defaultPort, HostPort& out) {
    String host(text);
    String port(defaultPort);
    if (host.StartsWith(u'[')) {
        const int close = host.IndexOf(u']');
        if (close < 0) return false;
        if (close + 1 < host.Length()) {
            // After the bracket only a port may follow: "[::1]x" fails here, and "[::1]:" fails
            // below on its empty port.
            if (host[close + 1] != u':') return false;
            port = host.SubString(close + 2);
        }
        host = host.SubString(0, close + 1);
    } else {
        // Splitting at the first colon leaves any further one in the port, where the digit check
        // rejects it: "a:1:2" gives port "1:2".
        const int colon = host.IndexOf(u':');
        if (colon >= 0) {
            port = host.SubString(colon + 1);
            host = host.SubString(0, colon);
        }
    }
    if (host.IsEmpty() || port.IsEmpty()) return false;
    for (int i = 0; i < port.Length(); ++i)
        if (port[i] < u'0' || port[i] > u'9') return false;
    for (int i = 0; i < host.Length(); ++i)
        if (!IsHostCharacter(host[i])) return false;
    // Written only once every check has passed, so out is unchanged on failure.
    out.mHost = host;
    out.mPort = port;
    return true;
}

bool AddressHostPort(StringPtr address, HostPort& out) {
    if (!IsWebAddress(address)) return false;
    return SplitHostPort(AuthorityOf(address), IsHttpsAddress(address) ? u"443" : u"80", out);
}

bool IsLoopbackAddress(StringPtr address) {
    String host = AuthorityOf(address);
    if (host.IsEmpty()) return false;
    if (host.StartsWith(u'[')) {
        const int close = host.IndexOf(u']');
        // For "[::1]:8080" close is 4, so the 3 characters after the bracket are compared. Other
        // spellings of the same IPv6 address do not match.
        return close > 0 && String(host.Str() + 1, close - 1) == StringPtr(u"::1");
    }
    const int colon = host.IndexOf(u':');
    if (colon >= 0) host.Remove(colon);
    if (host.Compare(u"localhost", false) == 0) return true;
    in_addr ip{};
    const std::string text = StringEncoding::ToUtf8(host);
    return ::inet_pton(AF_INET, text.c_str(), &ip) == 1 && (ntohl(ip.s_addr) >> 24) == 127;
}

String AddressForLog(StringPtr address) {
    const std::u16string_view text = address.View();
    const std::size_t hostStart = AddressHostStart(text);
    std::size_t end = text.find_first_of(u"?#", hostStart);
    if (end == std::u16string_view::npos) end = text.size();
    // With no '/', find returns npos, the largest value, so min picks end; a '/' inside the query
    // is passed over likewise.
    const std::size_t hostEnd = std::min(text.find(u'/', hostStart), end);
    std::u16string_view host = text.substr(hostStart, hostEnd - hostStart);
    // "user:password@host" keeps only the host.
    const std::size_t at = host.rfind(u'@');
    if (at != std::u16string_view::npos) host = host.substr(at + 1);
    std::u16string out(text.substr(0, hostStart));
    out += host;
    out += text.substr(hostEnd, end - hostEnd);
    return String(out);
}

} // namespace Yalmo
