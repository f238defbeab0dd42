/*
 * Fills the request template from a page address, starts the transfer, and later turns its JSON
 * answer into state.mServerInfo. RequestServerInfo and ReadServerInfo meet only in the shared
 * mDownload, so the second is useful once the first one's transfer has finished, and it uses the
 * buffer up. The same key lookup serves both directions: it supplies the value sent in the request
 * and later tells which listed server the last page belongs to. The JSON member names are not
 * fixed here but come from texts in LauncherState, including the menu and drop-down texts.
 */
#include "maintenance/ServerInfo.h"

#include "Common/Log.h"
#include "Common/MessageDigest.h"
#include "Common/StringEncoding.h"
#include "Common/StringFormatter.h"
#include "Platform/WebAddress.h"
#include "core/LauncherState.h"
#include "maintenance/MaintenanceState.h"
#include "maintenance/PartnerBridge.h"

// Must stand before pcre2.h. Width 16 selects the functions that take UTF-16 text, so char16_t
// strings go in unconverted and all offsets count UTF-16 units.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <json-glib/json-glib.h>
#include <pcre2.h>

#include <string>

namespace Yalmo {

namespace {

constexpr int kSignTemplateMaxBytes = 1023;

// A parsed JSON document whose root object's members are read as text.
class JsonDocument {
public:
    // mRoot stays null when parsing fails or the root is not an object; IsValid and Member both
    // rely on that instead of a separate error flag.
    JsonDocument(const char* json, size_t length) {
        mParser = json_parser_new();
        if (json_parser_load_from_data(mParser, json, static_cast<gssize>(length), nullptr)) {
            JsonNode* root = json_parser_get_root(mParser);
            if (root != nullptr && JSON_NODE_HOLDS_OBJECT(root)) mRoot = json_node_get_object(root);
        }
    }
    // The parser owns the tree, so mRoot is only borrowed and is not released separately. A copy
    // would release the parser twice, hence the deleted copy operations.
    ~JsonDocument() { g_object_unref(mParser); }
    JsonDocument(const JsonDocument&) = delete;
    JsonDocument& operator=(const JsonDocument&) = delete;

    bool IsValid() const { return mRoot != nullptr; }

    String Member(StringPtr name) const {
        if (mRoot == nullptr || name.IsEmpty()) return String();
        const std::string key = StringEncoding::ToUtf8(name);
        JsonNode* node = json_object_get_member(mRoot, key.c_str());
        // A JSON null is not a value node in json-glib, so it leaves here together with objects
        // and arrays.
        if (node == nullptr || !JSON_NODE_HOLDS_VALUE(node)) return String();
        switch (json_node_get_value_type(node)) {
        case G_TYPE_STRING: return StringEncoding::FromUtf8(json_node_get_string(node));
        case G_TYPE_INT64:
            return StringFormatter::FormatString(u"%lld", static_cast<long long>(json_node_get_int(node)));
        // g_ascii_dtostr ignores the locale: 1.5 stays "1.5" where the user's decimal sign is a
        // comma.
        case G_TYPE_DOUBLE: {
            char text[G_ASCII_DTOSTR_BUF_SIZE];
            return StringEncoding::FromUtf8(g_ascii_dtostr(text, sizeof(text), json_node_get_double(node)));
        }
        case G_TYPE_BOOLEAN: return String(json_node_get_boolean(node) ? u"true" : u"false");
        default: return String();
        }
    }

private:
    JsonParser* mParser = nullptr;
    JsonObject* mRoot = nullptr;
};

// The first match of "<key>=\w+" in source: the part after '='.
String FindKeyValue(StringPtr source, StringPtr key) {
    // Without a key the pattern would take the first value of any parameter.
    if (key.IsEmpty()) return String();
    // The key is matched literally: every character that is not a letter or digit is escaped.
    std::u16string pattern;
    for (int i = 0; key[i] != 0; ++i) {
        const char16_t c = key[i];
        // Letters and digits must stay bare, because a backslash would give many of them a special
        // meaning (\d is any digit). Before other ASCII characters it makes them literal: "s.id"
        // becomes "s\.id".
        const bool plain = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c > 0x7F;
        if (!plain) pattern += u'\\';
        pattern += c;
    }
    pattern += u"=(\\w+)";
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.c_str()), pattern.size(), 0, &error, &offset, nullptr);
    if (code == nullptr) return String();
    pcre2_match_data* match = pcre2_match_data_create_from_pattern(code, nullptr);
    // A result of 2 or more means that the whole match and group 1 are both set; no match and
    // errors are negative. The value then stays empty.
    String value;
    if (match != nullptr && pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(source.Str()),
                                        static_cast<PCRE2_SIZE>(source.Length()), 0, 0, match, nullptr) >= 2) {
        // Entries 2 and 3 are the start and end of group 1. For key "sid" in "?sid=ab12&x=1" they
        // are 5 and 9, which gives "ab12".
        const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(match);
        value = String(source.Str() + vector[2], static_cast<int>(vector[3] - vector[2]));
    }
    pcre2_match_data_free(match);
    pcre2_code_free(code);
    return value;
}

String Placeholder(StringPtr name) {
    return String(u"{") + name + u"}";
}

} // namespace

String ServerKeyValue(StringPtr source, StringPtr key, StringPtr altKey, StringPtr signTemplate) {
    String value = FindKeyValue(source, key);
    if (value.IsEmpty()) value = FindKeyValue(source, altKey);
    // This also applies when neither key was found: the result is then "S", not empty. Callers
    // that compare addresses pass no template and so get the bare value.
    if (!signTemplate.IsEmpty() && !value.StartsWith(u'S')) value.Insert(0, u'S');
    return value;
}

String ServerInfoSignature(StringPtr signTemplate) {
    const std::string bytes = Utf8Prefix(signTemplate, kSignTemplateMaxBytes);
    const MessageDigest digest = MessageDigest::Digest(bytes.data(), bytes.size());
    // The digest bytes in their natural order: each state word little-endian.
    String text;
    // A word 0x67452301 is written as "01234567", lowest byte first.
    for (int word = 0; word < 4; ++word)
        for (int byte = 0; byte < 4; ++byte)
            text += StringFormatter::FormatString(u"%.2x", (digest.mWords[word] >> (8 * byte)) & 0xFF);
    return text;
}

// The key value is looked up once and put into both the address and the text to be signed, so the
// two always agree, including an added "S".
String ServerInfoAddress(const LauncherState& state, StringPtr source) {
    String address = state.mInfoURLTemplate;
    String value;
    if (!state.mInfoKey.IsEmpty()) {
        value = ServerKeyValue(source, state.mInfoKey, state.mInfoAltKey, state.mInfoSignTemplate);
        address.Replace(Placeholder(state.mInfoKey), value);
    }
    if (!state.mInfoSignTemplate.IsEmpty()) {
        String sign = state.mInfoSignTemplate;
        // The placeholder must be filled before the digest is taken: with key "sid" and value
        // "S12", the template "a{sid}b" is signed as "aS12b".
        if (!state.mInfoKey.IsEmpty()) sign.Replace(Placeholder(state.mInfoKey), value);
        address.Replace(u"{sign}", ServerInfoSignature(sign));
    }
    return address;
}

void RequestServerInfo(LauncherState& state, StringPtr source, StringPtr cookie) {
    if (state.mInfoURLTemplate.IsEmpty()) return;
    PortalTransfer& download = GetMaintenanceState(state).mDownload;
    download.Reset();
    download.mKind = _DOWNLOAD_SERVERINFO;
    const String address = ServerInfoAddress(state, source);
    // The template, not the address: the key value is a session key and the signature a secret.
    Trace(u"[MC] Start download server info from %ls", AddressForLog(state.mInfoURLTemplate));
    download.Start(address, cookie);
    // Set again so that the kind holds after the call, whatever Start leaves in it.
    download.mKind = _DOWNLOAD_SERVERINFO;
}

// Any non-empty answer is cleared whether or not it is accepted, so a second call without a new
// transfer returns false. mStatus is stored even when the answer is then refused; the other fields
// change only after the status check.
bool ReadServerInfo(LauncherState& state) {
    PortalTransfer& download = GetMaintenanceState(state).mDownload;
    ByteBuffer& answer = download.mBuffer;
    if (answer.IsEmpty()) return false;
    Trace(u"[MC] Server data: %u bytes", answer.Size());
    if (answer.Size() > _SERVERINFO_MAX_ANSWER) {
        answer.Clear();
        return false;
    }
    // The copy must be made before the buffer is cleared, since the nested pieces below are cut
    // from this text.
    const std::string text(reinterpret_cast<const char*>(answer.Data()), answer.Size());
    answer.Clear();
    JsonDocument document(text.data(), text.size());
    ServerInfo& info = state.mServerInfo;
    info.mStatus = document.Member(state.mInfoStatusName);
    // Validity is checked apart from the status because an unreadable document yields an empty
    // status, which would equal an empty success value.
    if (!document.IsValid() || info.mStatus != StringPtr(state.mInfoStatusValue)) return false;

    if (!state.mInfoSignTemplate.IsEmpty()) {
        // Signed layout: only the message value, from the first nested object.
        const size_t open = text.find('{', 1);
        // The search for '{' starts at 1 to pass the root's own brace. In {"s":1,"d":{"m":"x"}}
        // open is 11 and close is 19, so the piece is the 9 characters {"m":"x"}.
        const size_t close = text.find('}');
        // Without a nested object the message value keeps its earlier content, and the answer
        // still counts as read.
        if (open != std::string::npos && close != std::string::npos && open < close) {
            JsonDocument piece(text.data() + open, close - open + 1);
            info.mMessageValue = piece.Member(state.mIMMenuTexts[0]);
        }
        return true;
    }

    info.mMessageValue = document.Member(state.mIMMenuTexts[0]);
    info.mGsFlag = document.Member(state.mIMMenuTexts[1]);
    info.mUserLabel = document.Member(state.mUserMenuTexts[0]);
    // A current server that is already known is kept; only a key match with the last page, further
    // down, replaces it.
    if (info.mCurrentServer.IsEmpty()) info.mCurrentServer = document.Member(state.mDropDownItems[0]);
    info.mLogoffURL = document.Member(state.mUserMenuTexts[1]);

    const String pageKey = ServerKeyValue(state.mLastPageURL, state.mInfoKey, state.mInfoAltKey, nullptr);
    // Lists filled by an earlier answer are not rebuilt, which would duplicate their entries; only
    // the current server is brought up to date. Index i must mean the same server in both lists.
    if (!info.mServerNames.IsEmpty()) {
        for (int i = 0; i < info.mServerAddresses.Length(); ++i) {
            if (ServerKeyValue(info.mServerAddresses[i], state.mInfoKey, state.mInfoAltKey, nullptr) ==
                StringPtr(pageKey)) {
                info.mCurrentServer = info.mServerNames[i];
                break;
            }
        }
        return true;
    }
    // The server array: flat objects between the first '[' and the first ']', cut at ",{".
    const size_t open = text.find('[');
    const size_t close = text.find(']');
    bool currentListed = false;
    if (open != std::string::npos && close != std::string::npos && open < close) {
        const std::string list = text.substr(open + 1, close - open - 1);
        size_t start = 0;
        for (;;) {
            // In {"a":1},{"a":2} the cut is at 7: the first piece is characters 0 to 6, and the
            // next starts at 8, on its brace. An empty array gives one empty piece, which has no
            // members and adds nothing.
            const size_t cut = list.find(",{", start);
            const std::string piece = list.substr(start, cut == std::string::npos ? std::string::npos : cut - start);
            JsonDocument server(piece.data(), piece.size());
            const String name = server.Member(state.mDropDownItems[1]);
            const String address = server.Member(state.mDropDownItems[2]);
            // Both texts are required, so the name and address lists always grow together.
            if (!name.IsEmpty() && !address.IsEmpty()) {
                info.mServerNames.Append(name);
                info.mServerAddresses.Append(address);
                if (ServerKeyValue(address, state.mInfoKey, state.mInfoAltKey, nullptr) == StringPtr(pageKey))
                    info.mCurrentServer = name;
                // Tested after the key match above, so a server that has just become current
                // counts as listed.
                if (name == StringPtr(info.mCurrentServer)) currentListed = true;
            }
            if (cut == std::string::npos) break;
            start = cut + 1;
        }
    }
    // A current server missing from the array is added with the last page's address, so the lists
    // also contain the server in use.
    if (!currentListed && !info.mCurrentServer.IsEmpty()) {
        info.mServerNames.Append(info.mCurrentServer);
        info.mServerAddresses.Append(state.mLastPageURL);
    }
    return true;
}

// The temporary document lives until the end of the statement, and by then Member has converted
// the text into a String of its own.
String JsonMember(const char* json, _dword length, StringPtr name) {
    return JsonDocument(json, length).Member(name);
}

} // namespace Yalmo
