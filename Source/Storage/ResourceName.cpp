/*
 * Turns resource names into one canonical spelling, lower case with '\' separators, and judges
 * whether such a name may be used. Joining ends in normalising, so its result can serve as a
 * lookup key directly. Normalising keeps some ".." segments, such as a leading one, so
 * IsSafeResourceName has to run on its result.
 */
#include "Storage/ResourceName.h"

#include "Platform/WebAddress.h"

#include <vector>

namespace Yalmo {

String NormalizeResourceName(StringPtr name) {
    String text(name);
    text.Lowercase();
    if (text.StartsWith(u"http://")) {
        String rest = text.SubString(7);
        rest.ReplaceChar(u'\\', u'#');
        rest.ReplaceChar(u'/', u'#');
        rest.ReplaceChar(u':', u'#');
        return rest;
    }
    text.ReplaceChar(u'/', u'\\');
    const int length = text.Length();
    if (length == 0 || text[0] == u'.') return text;
    // Only a '.' right before a '\' can mark anything; most names have none and keep their text.
    if (text.IndexOf(u".\\") < 0) return text;

    std::vector<bool> marked(static_cast<std::size_t>(length), false);
    for (int j = 0; j < length; ++j) {
        if (text[j] != u'\\') continue;
        if (j >= 2 && text[j - 1] == u'.' && text[j - 2] == u'.') {
            marked[j] = marked[j - 1] = marked[j - 2] = true;
            // Remove the segment before "..\" and its separator; the walk stops at the start.
            int separators = 0;
            for (int k = j - 3; k >= 0; --k) {
                bool isSeparator = text[k] == u'\\' && !marked[k];
                // The first separator met belongs to the removed segment, the second ends its
                // parent and stays: "a\b\..\c" gives "a\c". Marked characters do not count, so a
                // second "..\" reaches further left.
                if (isSeparator && ++separators == 2) break;
                marked[k] = true;
            }
        } else if (j >= 1 && text[j - 1] == u'.') {
            marked[j] = marked[j - 1] = true;
        }
    }
    String result;
    result.Reserve(length + 1);
    for (int i = 0; i < length; ++i)
        if (!marked[i]) result += text[i];
    return result;
}

bool IsResourceUrl(StringPtr name) {
    return IsWebAddress(name);
}

bool IsAbsoluteResourceName(StringPtr name) {
    char16_t first = name[0];
    if (first == u'/' || (first == u'\\' && name[1] == u'\\')) return true;
    bool letter = (first >= u'a' && first <= u'z') || (first >= u'A' && first <= u'Z');
    return letter && name[1] == u':';
}

String JoinResourceName(StringPtr folder, StringPtr name) {
    if (!IsAbsoluteResourceName(name) && !folder.IsEmpty() && folder != u".") {
        String joined(folder);
        joined += u'\\';
        joined += name;
        return NormalizeResourceName(joined);
    }
    return NormalizeResourceName(name);
}

String ReduceFolderName(StringPtr folder) {
    String text(folder);
    text.Lowercase();
    text.ReplaceChar(u'/', u'\\');
    // Trimming comes first, so ".\" becomes "." and ".\data\" becomes "data".
    text.TrimRight(u'\\');
    if (text.StartsWith(u".\\")) text.Remove(0, 2);
    return text;
}

String ResourceExtension(StringPtr name) {
    int dot = name.LastIndexOf(u'.');
    // A dot in a folder name starts no extension: "a.b\c" gives an empty text.
    if (dot < 0 || dot < name.LastIndexOf(u'\\')) return String();
    return String(name.Str() + dot + 1);
}

bool IsSafeResourceName(StringPtr name) {
    if (name.IsEmpty() || name[0] == u'\\' || name[0] == u'/' || IsAbsoluteResourceName(name)) return false;
    // Every segment must be something other than "..".
    const int length = name.Length();
    int start = 0;
    // Running up to the length itself also tests the last segment, so "a\.." is refused; "..a" is
    // an ordinary name.
    for (int i = 0; i <= length; ++i) {
        if (i == length || name[i] == u'\\' || name[i] == u'/') {
            if (i - start == 2 && name[start] == u'.' && name[start + 1] == u'.') return false;
            start = i + 1;
        }
    }
    return true;
}

} // namespace Yalmo
