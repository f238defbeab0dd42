/*
 * Reduces what comes from pages to bounded, plain values. PairElements limits a list of names and
 * values, CookieAddress cuts an address down to scheme, host and port, and BridgeText filters a
 * single text; none of them keeps any state.
 */
#include "Platform/Web/PageData.h"

#include "Common/StringEncoding.h"

#include <glib.h>

#include <string>

namespace Yalmo {

namespace {

constexpr int _MAX_PARAM_TEXT = 1024;
constexpr int _MAX_PARAM_BUFFER = 8192;
constexpr int _MAX_BRIDGE_TEXT = 1024;

String Cut(const String& text, int length) {
    return text.Length() > length ? text.SubString(0, length) : text;
}

} // namespace

ParamList PageData::PairElements(const ParamList& elements) {
    ParamList pairs;
    int used = 0;
    for (const ParamPair& element : elements) {
        if (element.mName.IsEmpty()) continue;
        const String name = Cut(element.mName, _MAX_PARAM_TEXT);
        const String value = Cut(element.mValue, _MAX_PARAM_TEXT);
        // Two pairs of full length count 2 * (1024 + 1024 + 2) = 4100; the fourth would reach 8200
        // and is dropped. The loop ends there, so a shorter element further on is not taken either
        // and the result stays an unbroken run.
        used += name.Length() + value.Length() + 2;
        if (used > _MAX_PARAM_BUFFER) break;
        pairs.Append({name, value});
    }
    return pairs;
}

String PageData::CookieAddress(StringPtr address) {
    std::string text = StringEncoding::ToUtf8(address);
    if (text.find("://") == std::string::npos) text = "http://" + text;
    GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (uri == nullptr) return String();
    const char* scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    std::string result;
    if (scheme != nullptr && host != nullptr && *host != '\0' &&
        (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0)) {
        gchar* lower = g_ascii_strdown(scheme, -1);
        result = std::string(lower) + "://";
        g_free(lower);
        gchar* lowerHost = g_ascii_strdown(host, -1);
        const std::string name(lowerHost);
        g_free(lowerHost);
        // An IPv6 literal keeps its brackets.
        result += name.find(':') != std::string::npos ? "[" + name + "]" : name;
        if (g_uri_get_port(uri) > 0) result += ":" + std::to_string(g_uri_get_port(uri));
    }
    g_uri_unref(uri);
    return StringEncoding::FromUtf8(result);
}

String PageData::BridgeText(StringPtr text) {
    String out;
    const int length = text.Length();
    // The limit applies to the characters kept, so removed control characters do not use it up. If
    // the 1024th kept unit is the first half of a pair, it is taken off again below and 1023
    // remain.
    for (int i = 0; i < length && out.Length() < _MAX_BRIDGE_TEXT; ++i) {
        const char16_t ch = text[i];
        if (ch < 0x20 || ch == 0x7F || (ch >= 0x80 && ch < 0xA0)) continue;
        out += ch;
    }
    // A surrogate pair cut in two is not a character.
    if (out.Length() > 0 && out[out.Length() - 1] >= 0xD800 && out[out.Length() - 1] < 0xDC00)
        out = out.SubString(0, out.Length() - 1);
    return out;
}

} // namespace Yalmo
