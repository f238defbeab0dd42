// The address rules every part of the system shares: web or not, https, host and port, loopback
// hosts and the logged form.
#include "Common/StringEncoding.h"
#include "Platform/WebAddress.h"

#include <gtest/gtest.h>

namespace Yalmo {
namespace {

// The tables hold UTF-8 text so that failures print readably; the functions under test take engine
// strings.
String Wide(const char* text) {
    return StringEncoding::FromUtf8(text);
}

TEST(WebAddress, SchemeLoopbackAndLogForms) {
    // The logged form drops the query, the fragment and any user name and password, and keeps the
    // scheme's letter case. Text that is no web address comes back unchanged.
    struct Case {
        const char* address;
        bool web;
        bool https;
        bool loopback;
        const char* logged;
    };
    const Case cases[] = {
        {"https://portal.example/a/b?sid=1#x", true, true, false, "https://portal.example/a/b"},
        {"HTTP://127.0.0.1:8080/client?key=secret", true, false, true, "HTTP://127.0.0.1:8080/client"},
        {"HtTpS://localhost/x", true, true, true, "HtTpS://localhost/x"},
        {"http://127.9.9.9/x", true, false, true, "http://127.9.9.9/x"},
        {"http://[::1]:99/x", true, false, true, "http://[::1]:99/x"},
        {"http://localhost/x", true, false, true, "http://localhost/x"},
        {"http://user:pw@127.0.0.1/x", true, false, true, "http://127.0.0.1/x"},
        {"http://127.0.0.1.evil.example/x", true, false, false, "http://127.0.0.1.evil.example/x"},
        {"http://evil.example/127.0.0.1", true, false, false, "http://evil.example/127.0.0.1"},
        {"http://localhost@evil.example/", true, false, false, "http://evil.example/"},
        {"http://[::2]/", true, false, false, "http://[::2]/"},
        {"ftp://127.0.0.1/x", false, false, false, "ftp://127.0.0.1/x"},
        {"file:///etc/passwd", false, false, false, "file:///etc/passwd"},
        {"javascript:alert(1)", false, false, false, "javascript:alert(1)"},
        {" http://127.0.0.1/", false, false, false, " http://127.0.0.1/"},
        {"httpx://127.0.0.1/", false, false, false, "httpx://127.0.0.1/"},
        {"", false, false, false, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsWebAddress(Wide(c.address)), c.web) << c.address;
        EXPECT_EQ(IsHttpsAddress(Wide(c.address)), c.https) << c.address;
        EXPECT_EQ(IsLoopbackAddress(Wide(c.address)), c.loopback) << c.address;
        EXPECT_EQ(StringEncoding::ToUtf8(AddressForLog(Wide(c.address))), c.logged) << c.address;
    }
}

TEST(WebAddress, HostAndPort) {
    // Without a port in the address the scheme supplies it: 80 for http, 443 for https. An IPv6
    // host keeps its brackets in the result.
    struct Case {
        const char* address;
        bool ok;
        const char* host;
        const char* port;
    };
    // The refused rows cover a colon with no digits after it, a port with a letter in it, a space
    // in the host, a bracket that is not closed, text between the bracket and the port, an empty
    // host and a scheme that is not web.
    const Case cases[] = {
        {"http://a.example/x", true, "a.example", "80"},
        {"HTTPS://a.example?x=1", true, "a.example", "443"},
        {"https://a.example:8443/x", true, "a.example", "8443"},
        {"http://u:p@b.example:81/x", true, "b.example", "81"},
        {"http://[::1]:99/x", true, "[::1]", "99"},
        {"https://[::1]/x", true, "[::1]", "443"},
        {"http://a.example:/x", false, "", ""},
        {"http://a.example:8o/x", false, "", ""},
        {"http://a b.example/x", false, "", ""},
        {"http://[::1/x", false, "", ""},
        {"http://[::1]x/", false, "", ""},
        {"http:///x", false, "", ""},
        {"ftp://a.example/", false, "", ""},
    };
    for (const Case& c : cases) {
        HostPort out;
        ASSERT_EQ(AddressHostPort(Wide(c.address), out), c.ok) << c.address;
        // After a refusal the contents of the result are not part of the contract, so they are not
        // compared.
        if (!c.ok) continue;
        EXPECT_EQ(StringEncoding::ToUtf8(out.mHost), c.host) << c.address;
        EXPECT_EQ(StringEncoding::ToUtf8(out.mPort), c.port) << c.address;
    }
}

TEST(WebAddress, SplitHostPortTakesTheDefaultAndRefusesPaths) {
    // The input has no scheme here, so the caller passes the default port.
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        const char* port;
    };
    // Colons inside brackets belong to the IPv6 address: "[::1]:7" is host "[::1]" and port 7.
    // Outside brackets a second colon is refused, as are a path, user information and an empty
    // host.
    const Case cases[] = {
        {"b.example", true, "b.example", "443"},
        {"b.example:81", true, "b.example", "81"},
        {"[::1]", true, "[::1]", "443"},
        {"[::1]:7", true, "[::1]", "7"},
        {"b.example/path", false, "", ""},
        {"b.example:81:82", false, "", ""},
        {"user@b.example", false, "", ""},
        {"", false, "", ""},
        {":81", false, "", ""},
    };
    for (const Case& c : cases) {
        HostPort out;
        ASSERT_EQ(SplitHostPort(Wide(c.text), u"443", out), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(StringEncoding::ToUtf8(out.mHost), c.host) << c.text;
        EXPECT_EQ(StringEncoding::ToUtf8(out.mPort), c.port) << c.text;
    }
}

} // namespace
} // namespace Yalmo
