// The player's language: every text the launcher itself shows a player is written in the
// source in English inside Tr(...) or TrNoop(...), which xgettext collects into
// po/yalmoclient.pot; logs keep the English text. The catalogues compiled from po/*.po with
// msgfmt travel in the launcher's resources as "<language>.mo" ("zh_CN.mo", "en.mo"); a publisher
// adds or replaces one with `yalmo res put yalmoclient fr.mo fr.mo`.
//
// The catalogue is read from the resource bytes rather than through bindtextdomain: libintl only
// reads files, and unpacking them into a folder at every start would leave files behind when the
// process is killed and race a second launcher.
//
// Language choice, the first that names a usable language: the publisher's pin (branding setting
// "language"; a pinned language decides alone), each entry of LANGUAGE (colon-separated; read even
// under the C locale, since the launcher draws UTF-8 whatever the locale says), then the first
// set of LC_ALL, LC_MESSAGES, LANG. "zh_TW.UTF-8@x" tries "zh_TW", "zh", then "zh_CN". "C",
// "POSIX" ("C.UTF-8" too) and no locale at all mean the launcher's first language, Chinese; a
// name with anything but letters, digits, "_" and "-" is skipped. A language without a
// catalogue gets the English source texts.
#pragma once

#include "Common/Array.h"
#include "Common/String.h"
#include "Common/Types.h"

#include <memory>

namespace Yalmo {

// The language of the texts as written in the source.
inline constexpr char16_t _SOURCE_LANGUAGE[] = u"en";
// The language without a usable locale: the launcher's first language.
inline constexpr char16_t _DEFAULT_LANGUAGE[] = u"zh_CN";

// A gettext binary catalogue (.mo) read from memory.
class MessageCatalogue {
public:
    MessageCatalogue();
    ~MessageCatalogue();
    MessageCatalogue(MessageCatalogue&&) noexcept;
    MessageCatalogue& operator=(MessageCatalogue&&) noexcept;

    // Replaces the messages with those of the catalogue in data. False, leaving it empty, when
    // the data is not a well-formed catalogue (magic, revision, tables and strings inside the
    // data and terminated) or declares a character set other than UTF-8.
    bool Load(const void* data, _qword size);
    bool IsEmpty() const;
    // The translation of the UTF-8 message, null when the catalogue has none. Only the singular
    // form is kept; messages with a context are not used by the launcher and are skipped.
    const String* Find(const char* message) const;

private:
    struct Messages;
    std::unique_ptr<Messages> mMessages;
};

namespace Translation {

// The language names to try, in order, for the pinned language and the environment (see
// above); after them come the English source texts. getEnv reads one variable (empty: not set).
Array<String> CandidateLanguages(StringPtr pinned, String (*getEnv)(const char* name));
// Chooses the language and loads its catalogue from the program file's resources, or for a
// language they lack, from the system's share/locale/LANGUAGE/LC_MESSAGES/APP.mo when the program
// is installed as /usr/lib/APP/PROGRAM. Logs the choice; a catalogue that is present but
// malformed is logged and skipped.
void Start(StringPtr modulePath, StringPtr pinned);
// Uses the catalogue for the language (an empty catalogue: the source texts).
void Use(StringPtr language, MessageCatalogue catalogue);
// The language in effect ("zh_CN", "en", ...).
StringPtr Language();
// The message in the language in effect; the message itself when there is no translation, or
// when the translation of a text with "%" conversions does not keep the same conversions in
// the same order (it would read the arguments wrongly).
String Translate(const char* message);

} // namespace Translation

// Marks a UTF-8 text that the player sees and returns it in the player's language.
inline String Tr(const char* message) {
    return Translation::Translate(message);
}

// Marks a text for the catalogue where it is defined; it is translated with Tr where it is used.
constexpr const char* TrNoop(const char* message) {
    return message;
}

} // namespace Yalmo
