/*
 * Maps backslash-separated keys to folders and string values to files, so key operations become
 * file system calls. The functions that take a key first pass it to KeyFolder, which encodes it
 * piece by piece with EncodeName, and they give up before touching the disk if a piece is refused.
 * Values are kept as UTF-8 text in a file whose name is '=' and the encoded value name.
 */
#include "Platform/KeyStore.h"

#include "Common/StringEncoding.h"
#include "Platform/DesktopEntry.h"
#include "Platform/File.h"
#include "Platform/FileSystem.h"

#include <string>

namespace Yalmo {

namespace {

// A key component or value name as a file-name part; empty when it is not allowed.
std::string EncodeName(std::u16string_view name, bool value) {
    std::string text = StringEncoding::ToUtf8(String(name));
    if (!value && (text.empty() || text == "." || text == "..")) return std::string();
    std::string out;
    for (char c : text) {
        // Escaping '%' as well keeps names distinct: a/B becomes a%2Fb, while a literal a%2Fb
        // becomes a%252fb.
        if (c == '/')
            out += "%2F";
        else if (c == '%')
            out += "%25";
        else
            out += FoldLower(c);
    }
    // A component never starts with '=', the mark of a value file.
    if (!value && out[0] == '=') out.replace(0, 1, "%3D");
    return out;
}

// The key's folder below the store (UTF-8, '/'-separated); false for an invalid key.
bool KeyFolder(StringPtr key, std::string& folder) {
    folder = StringEncoding::ToUtf8(GetKeyStoreFolder());
    std::u16string_view rest = key.View();
    if (rest.empty()) return false;
    for (;;) {
        size_t cut = rest.find(u'\\');
        std::string component = EncodeName(rest.substr(0, cut), false);
        // A leading, trailing or doubled backslash gives an empty component, so the whole key
        // fails; folder then holds a partial path that callers must not use.
        if (component.empty()) return false;
        folder += '/' + component;
        if (cut == std::u16string_view::npos) return true;
        rest.remove_prefix(cut + 1);
    }
}

String ToEngine(const std::string& path) {
    return StringEncoding::FromUtf8(path);
}

} // namespace

String GetKeyStoreFolder() {
    return GetConfigFolder() + StringPtr(u"/yalmo/registry");
}

bool KeyExists(StringPtr key) {
    std::string folder;
    return KeyFolder(key, folder) && FolderExists(ToEngine(folder));
}

bool CreateKey(StringPtr key) {
    std::string folder;
    return KeyFolder(key, folder) && CreateFolder(ToEngine(folder));
}

bool SetKeyString(StringPtr key, StringPtr name, StringPtr value) {
    std::string folder;
    if (!KeyFolder(key, folder) || !CreateFolder(ToEngine(folder))) return false;
    std::string text = StringEncoding::ToUtf8(value);
    return ReplaceFile(ToEngine(folder + "/=" + EncodeName(name.View(), true)), text.data(), text.size(), 0600);
}

bool GetKeyString(StringPtr key, StringPtr name, String& value) {
    std::string folder;
    if (!KeyFolder(key, folder)) return false;
    File file;
    ByteBuffer bytes;
    if (!file.OpenRead(ToEngine(folder + "/=" + EncodeName(name.View(), true))) || !file.ReadAll(bytes)) return false;
    // Assigned only after the whole file was read, so a failure leaves the caller's string as it
    // was.
    value = StringEncoding::FromUtf8(std::string_view(reinterpret_cast<const char*>(bytes.Data()), bytes.Size()));
    return true;
}

} // namespace Yalmo
