#include "Platform/Web/PageData.h"

namespace Yalmo {

namespace {

constexpr int _MAX_PARAM_TEXT = 1024;
constexpr int _MAX_PARAM_BUFFER = 8192;

} // namespace

ParamList PageData::PairWords(const ParamList& elements) {
    String buffer;
    for (const ParamPair& element : elements) {
        const String name =
            element.mName.Length() > _MAX_PARAM_TEXT ? element.mName.SubString(0, _MAX_PARAM_TEXT) : element.mName;
        const String value =
            element.mValue.Length() > _MAX_PARAM_TEXT ? element.mValue.SubString(0, _MAX_PARAM_TEXT) : element.mValue;
        if (buffer.Length() + name.Length() + value.Length() + 2 > _MAX_PARAM_BUFFER) break;
        buffer += name;
        buffer += u' ';
        buffer += value;
        buffer += u' ';
    }
    ParamList pairs;
    String word;
    String pending;
    bool havePending = false;
    auto endWord = [&]() {
        if (word.IsEmpty()) return;
        if (havePending) {
            pairs.Append({pending, word});
            havePending = false;
        } else {
            pending = word;
            havePending = true;
        }
        word.Clear();
    };
    for (int i = 0; i < buffer.Length(); ++i) {
        const char16_t ch = buffer[i];
        if (ch == u' ' || ch == u'\t')
            endWord();
        else
            word += ch;
    }
    endWord();
    return pairs;
}

String PageData::CookieAddress(StringPtr address) {
    String host;
    const std::u16string_view text = address.View();
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(u'/', start);
        if (end == std::u16string_view::npos) end = text.size();
        const std::u16string_view part = text.substr(start, end - start);
        if (!part.empty() && part.substr(0, 4) != u"http") {
            host = String(part);
            break;
        }
        start = end + 1;
    }
    String result(u"http://");
    result += host;
    return result;
}

} // namespace Yalmo
