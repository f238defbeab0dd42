#pragma once
// Web addresses as text: whether an address is http(s), where its host part starts, its host and
// port, whether that host is this machine, and the form of an address that may be written to the
// log. Scheme and host names compare without regard to case.
#include "Common/String.h"

#include <cstddef>
#include <string_view>

namespace Yalmo {

// An http:// or https:// address.
bool IsWebAddress(StringPtr address);
// An https:// address.
bool IsHttpsAddress(StringPtr address);

// Where the host part starts: after "scheme://", or at 0 for an address without a scheme.
std::size_t AddressHostStart(std::u16string_view address);

// A host as written (IPv6 literals keep their brackets) and its port as decimal digits.
struct HostPort {
    String mHost;
    String mPort;
};

// "host", "host:port", "[v6]" or "[v6]:port", the port defaulting to defaultPort. False for
// anything else (paths, spaces, user names, a port that is not all digits), so an odd value can
// not smuggle a path or a second rule into what is built from it.
bool SplitHostPort(StringPtr text, StringPtr defaultPort, HostPort& out);
// Host and port of an http(s) address (user information dropped; port 80 or 443 when the
// address names none). False for any other address or an odd host.
bool AddressHostPort(StringPtr address, HostPort& out);

// An http(s) address whose host is this machine: 127.0.0.0/8, [::1] or "localhost".
bool IsLoopbackAddress(StringPtr address);

// The address as it may be logged: scheme, host (with port) and path; user information, query
// and fragment (session parameters, keys) are left out.
String AddressForLog(StringPtr address);

} // namespace Yalmo
