/*
 * Start lists candidate languages, takes the first whose .mo bytes load, and stores name and
 * catalogue in one process-wide state through Use; when none loads it stores an empty catalogue.
 * Translate looks each message up in that state and falls back to the source text. Structure and
 * encoding are checked once at load, but matching "%" conversions at each lookup, so one bad
 * translation costs only its own text. Before Start, texts simply come out in English.
 */
#include "core/Translation.h"

#include "Common/Array.h"
#include "Common/Log.h"
#include "Common/NamedBuffer.h"
#include "Common/StringEncoding.h"
#include "Platform/FileSystem.h"
#include "Platform/ResourceArchive.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

namespace Yalmo {

// Keys are the UTF-8 source texts, byte for byte; values are converted at load so that Find can
// hand out a pointer without converting.
struct MessageCatalogue::Messages {
    std::unordered_map<std::string, String> mTable;
};

namespace {

constexpr _dword kMagic = 0x950412DE;
constexpr _dword kMagicSwapped = 0xDE120495;
// Longest language name taken from the environment or the branding ("sr_RS@latin" fits).
constexpr size_t kMaxLanguageName = 32;
// Larger than any catalogue of the launcher's few texts.
constexpr _qword kMaxInstalledCatalogue = 4 << 20;

// Assembles the value low byte first, whatever the host's byte order or the alignment. A
// big-endian catalogue starts 95 04 12 DE, which reads as kMagicSwapped and tells Load to swap the
// later words.
_dword ReadWord(const _byte* at, bool swapped) {
    const _dword value = static_cast<_dword>(at[0]) | static_cast<_dword>(at[1]) << 8 |
                         static_cast<_dword>(at[2]) << 16 | static_cast<_dword>(at[3]) << 24;
    return swapped ? __builtin_bswap32(value) : value;
}

// The string of a table entry (length, offset): inside the data and NUL-terminated.
bool ReadEntry(const _byte* data, _qword size, _qword table, _dword index, bool swapped, std::string_view& text) {
    // Computed in 64 bits, so a large 32-bit table offset plus index * 8 cannot wrap past the
    // bounds check.
    const _qword at = table + static_cast<_qword>(index) * 8;
    if (at + 8 > size) return false;
    const _qword length = ReadWord(data + at, swapped);
    const _qword offset = ReadWord(data + at + 4, swapped);
    // The offset is tested first so that size - offset cannot wrap. The length must stay strictly
    // below the rest to leave room for the NUL: with size 100 and offset 90, the longest string is
    // 9 bytes, its NUL at 99.
    if (offset >= size || length >= size - offset || data[offset + length] != 0) return false;
    text = std::string_view(reinterpret_cast<const char*>(data + offset), static_cast<size_t>(length));
    return true;
}

bool IsUtf8(std::string_view text) {
    return StringEncoding::ToUtf8(StringEncoding::FromUtf8(text)) == text;
}

// The "%" conversions of a format text in order ("%ls", "%d", "%%" not counted).
std::string Conversions(std::string_view text) {
    // "%d of %ls, 100%%" gives "%d|%ls|". Flags, widths and positions are part of each item, so
    // "%5d" or "%1$d" does not match "%d".
    std::string list;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        if (i + 1 < text.size() && text[i + 1] == '%') {
            ++i;
            continue;
        }
        const size_t end = text.find_first_of("diouxXeEfFgGaAcspn", i + 1);
        list += std::string(text.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i + 1));
        list += '|';
        if (end == std::string_view::npos) break;
        i = end;
    }
    return list;
}

bool IsLanguageName(std::string_view name) {
    if (name.empty() || name.size() > kMaxLanguageName) return false;
    for (const char c : name) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // Dots and slashes are refused because the name becomes part of a resource name and of a
        // file path.
        if (!letter && c != '_' && c != '-') return false;
    }
    return true;
}

bool IsSourceLocale(std::string_view name) {
    return name == "C" || name == "POSIX" || name.substr(0, 2) == "C.";
}

bool Contains(const Array<String>& list, StringPtr name) {
    for (int i = 0; i < list.Length(); ++i)
        if (list[i] == name) return true;
    return false;
}

// The first position wins, so a later repeat does not change a language's priority.
void AddOnce(Array<String>& list, StringPtr name) {
    if (!Contains(list, name)) list.Append(String(name));
}

// Adds "zh_TW" and "zh" for "zh_TW.UTF-8@modifier" (and the default language for any Chinese);
// true when the entry settles the choice: a source locale, English or Chinese.
bool AddCandidates(std::string_view entry, Array<String>& list) {
    // Tested on the whole entry, before the cut below removes the dot that "C." needs.
    if (IsSourceLocale(entry)) {
        AddOnce(list, _DEFAULT_LANGUAGE);
        return true;
    }
    const std::string_view name = entry.substr(0, entry.find_first_of(".@"));
    if (!IsLanguageName(name)) return false;
    const std::string_view language = name.substr(0, name.find('_'));
    AddOnce(list, StringEncoding::FromUtf8(name));
    AddOnce(list, StringEncoding::FromUtf8(language));
    if (language == "zh") AddOnce(list, _DEFAULT_LANGUAGE);
    // English settles the choice because the source texts already are English: with "en:fr" and no
    // en.mo, going on would let fr.mo win.
    return language == "zh" || language == "en";
}

// A pinned language decides alone; a malformed one leaves the choice to the player's locale.
bool IsPinUsable(std::string_view pin) {
    return IsSourceLocale(pin) || IsLanguageName(pin.substr(0, pin.find_first_of(".@")));
}

struct Active {
    String mLanguage = _SOURCE_LANGUAGE;
    MessageCatalogue mCatalogue;
};

// Built on first use, so a lookup made before Start finds a valid, empty catalogue.
Active& Current() {
    static Active sActive;
    return sActive;
}

// The catalogue an installed system keeps for the launcher: /usr/lib/APP/PROGRAM reads
// /usr/share/locale/LANGUAGE/LC_MESSAGES/APP.mo (what `yalmo bundle deb` installs).
String InstalledCatalogue(StringPtr modulePath, StringPtr language) {
    const std::filesystem::path folder = std::filesystem::path(StringEncoding::ToUtf8(modulePath)).parent_path();
    // A bare program name, or a program directly in the root folder, has no folder name to serve
    // as APP.
    if (folder.filename().empty()) return String();
    const std::filesystem::path file = folder.parent_path().parent_path() / "share/locale" /
                                       StringEncoding::ToUtf8(language) / "LC_MESSAGES" /
                                       (folder.filename().string() + ".mo");
    return StringEncoding::FromUtf8(file.string());
}

String ReadEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? StringEncoding::FromUtf8(value) : String();
}

String Lookup(const char* message) {
    const String* translation = Current().mCatalogue.Find(message);
    if (translation == nullptr) return StringEncoding::FromUtf8(message);
    if (std::strchr(message, '%') != nullptr &&
        Conversions(message) != Conversions(StringEncoding::ToUtf8(*translation))) {
        ReportError(u"[MC] A translation changes the conversions of \"%ls\", not used",
                    StringEncoding::FromUtf8(message));
        return StringEncoding::FromUtf8(message);
    }
    return *translation;
}

} // namespace

MessageCatalogue::MessageCatalogue() : mMessages(std::make_unique<Messages>()) {}
// Defined here because unique_ptr needs the complete Messages type to delete it.
MessageCatalogue::~MessageCatalogue() = default;
// Leaves the source without a table, which is why IsEmpty and Find test mMessages and Load makes a
// new one.
MessageCatalogue::MessageCatalogue(MessageCatalogue&&) noexcept = default;
MessageCatalogue& MessageCatalogue::operator=(MessageCatalogue&&) noexcept = default;

bool MessageCatalogue::Load(const void* data, _qword size) {
    if (!mMessages) mMessages = std::make_unique<Messages>();
    mMessages->mTable.clear();
    const auto* bytes = static_cast<const _byte*>(data);
    // 28 bytes are the seven 32-bit words of the fixed header, so the reads below stay inside the
    // data.
    if (bytes == nullptr || size < 28) return false;
    const _dword magic = ReadWord(bytes, false);
    if (magic != kMagic && magic != kMagicSwapped) return false;
    const bool swapped = magic == kMagicSwapped;
    // Major revisions 0 and 1 share the tables read here.
    if ((ReadWord(bytes + 4, swapped) >> 16) > 1) return false;
    const _dword count = ReadWord(bytes + 8, swapped);
    const _qword originals = ReadWord(bytes + 12, swapped);
    const _qword translations = ReadWord(bytes + 16, swapped);
    // Each message takes 8 bytes in each of the two tables: 1600 bytes can describe at most 100
    // messages.
    if (count > size / 16) return false;
    // Filled apart and swapped in at the end, so a failure halfway leaves the catalogue empty
    // rather than partly loaded.
    std::unordered_map<std::string, String> table;
    for (_dword i = 0; i < count; ++i) {
        std::string_view original, translation;
        if (!ReadEntry(bytes, size, originals, i, swapped, original) ||
            !ReadEntry(bytes, size, translations, i, swapped, translation))
            return false;
        if (original.empty()) {
            // The header: the catalogue's texts must be UTF-8, as the launcher's are.
            const size_t charset = translation.find("charset=");
            if (charset != std::string_view::npos) {
                // For "charset=UTF-8\n" with charset at 0, the newline is at 13 and 13 - 0 - 8 = 5
                // characters remain. Without a newline the count is huge and substr takes the
                // rest. A header that declares no charset is accepted.
                const std::string_view name =
                    translation.substr(charset + 8, translation.find('\n', charset) - charset - 8);
                if (name != "UTF-8" && name != "utf-8" && name != "ASCII" && name != "us-ascii") return false;
            }
            continue;
        }
        // A plural entry holds its forms separated by NUL: the singular comes first.
        original = original.substr(0, original.find('\0'));
        translation = translation.substr(0, translation.find('\0'));
        // gettext puts \x04 between a context and its message. An empty translation means not yet
        // translated; storing it would show the player a blank instead of the source text.
        if (original.find('\x04') != std::string_view::npos || translation.empty()) continue;
        if (!IsUtf8(original) || !IsUtf8(translation)) return false;
        table[std::string(original)] = StringEncoding::FromUtf8(translation);
    }
    mMessages->mTable.swap(table);
    return true;
}

bool MessageCatalogue::IsEmpty() const {
    return !mMessages || mMessages->mTable.empty();
}

const String* MessageCatalogue::Find(const char* message) const {
    if (!mMessages || message == nullptr) return nullptr;
    // The pointer returned below refers into the table and lasts only until the catalogue is
    // loaded again, replaced or destroyed.
    const auto it = mMessages->mTable.find(message);
    return it == mMessages->mTable.end() ? nullptr : &it->second;
}

namespace Translation {

Array<String> CandidateLanguages(StringPtr pinned, String (*getEnv)(const char* name)) {
    Array<String> list;
    const std::string pin = StringEncoding::ToUtf8(pinned);
    if (IsPinUsable(pin)) {
        AddCandidates(pin, list);
        return list;
    }
    const std::string languages = StringEncoding::ToUtf8(getEnv("LANGUAGE"));
    // "fr::zh_TW:de" adds fr, skips the empty entry, adds zh_TW, zh and zh_CN, and returns there
    // without reaching de.
    for (size_t start = 0; start <= languages.size();) {
        const size_t end = std::min(languages.find(':', start), languages.size());
        if (end > start && AddCandidates(std::string_view(languages).substr(start, end - start), list)) return list;
        start = end + 1;
    }
    // Only the first non-empty variable counts, even when its name is malformed. It comes after
    // LANGUAGE entries that settled nothing: LANGUAGE=fr with LANG=de_DE gives fr, de_DE, de.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const std::string value = StringEncoding::ToUtf8(getEnv(name));
        if (value.empty()) continue;
        AddCandidates(value, list);
        return list;
    }
    AddOnce(list, _DEFAULT_LANGUAGE);
    return list;
}

void Start(StringPtr modulePath, StringPtr pinned) {
    // CandidateLanguages passes over a bad pin silently, so it is reported here; an empty pin just
    // means none was set.
    if (!pinned.IsEmpty() && !IsPinUsable(StringEncoding::ToUtf8(pinned)))
        ReportError(u"[MC] The branding setting language is not a language name: the player's locale decides");
    const Array<String> candidates = CandidateLanguages(pinned, ReadEnvironment);
    for (int i = 0; i < candidates.Length(); ++i) {
        NamedBuffer bytes;
        const String installed = InstalledCatalogue(modulePath, candidates[i]);
        // The embedded catalogue goes first, and the installed file is tried only when that is
        // absent. Its size is checked before reading, so an oversized file is not brought into
        // memory.
        if (!LoadEmbeddedResource(modulePath, candidates[i] + u".mo", bytes) &&
            (installed.IsEmpty() || GetFileSize(installed) > kMaxInstalledCatalogue || !ReadFile(bytes, installed)))
            continue;
        MessageCatalogue catalogue;
        // A damaged catalogue moves on to the next candidate, such as zh after zh_TW; a damaged
        // embedded one does not fall back to the installed file for the same language.
        if (!catalogue.Load(bytes.Data(), bytes.Size())) {
            ReportError(u"[MC] The catalogue %ls.mo is damaged, skipped", candidates[i]);
            continue;
        }
        Trace(u"[MC] Texts in %ls", candidates[i]);
        Use(candidates[i], std::move(catalogue));
        return;
    }
    Trace(u"[MC] Texts in %ls (no catalogue for the player's language)", _SOURCE_LANGUAGE);
    Use(_SOURCE_LANGUAGE, MessageCatalogue());
}

void Use(StringPtr language, MessageCatalogue catalogue) {
    Current().mLanguage = language;
    Current().mCatalogue = std::move(catalogue);
}

StringPtr Language() {
    return Current().mLanguage;
}

String Translate(const char* message) {
    // Looked up once and kept, so the log shows exactly the text returned, including a fallback to
    // the source.
    const String text = Lookup(message);
    // What the player read, in which language: support questions start from the log.
    Trace(u"[MC] Player text (%ls): %ls", Current().mLanguage, text);
    return text;
}

} // namespace Translation

} // namespace Yalmo
