/*
 * Turns the text the program carries into settings and puts them into effect. Load fetches the
 * resource and passes its bytes to Parse, which builds a separate object. Nothing acts on that
 * object until Apply copies it to the process-wide sApplied and hands over the pin.
 */
#include "core/BrandingSettings.h"

#include "Common/ByteBuffer.h"
#include "Common/Log.h"
#include "Common/StringEncoding.h"
#include "Platform/PublicKeyPin.h"
#include "Platform/ResourceArchive.h"

#include <string>
#include <string_view>

namespace Yalmo {

namespace {

// The result is a view into the caller's text, not a copy. "\r" is in the set so that files with
// CRLF line ends parse cleanly.
std::string_view Trim(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

BrandingSettings sApplied;

} // namespace

BrandingSettings BrandingSettings::Parse(const void* data, _qword size) {
    BrandingSettings settings;
    std::string_view text(static_cast<const char*>(data), data != nullptr ? static_cast<size_t>(size) : 0);
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    int number = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = Trim(text.substr(0, end));
        // The last line may lack a newline: find then gives npos, and removing the whole rest ends
        // the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Counted before blank lines and comments are skipped, so logged numbers match the file's
        // own lines.
        ++number;
        if (line.empty() || line.front() == '#') continue;
        // Only the first "=" splits, so a value keeps its own: "pin = sha256//AB=" gives the value
        // "sha256//AB=".
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            Trace(u"[MC] Branding line %d has no \"=\", skipped", number);
            continue;
        }
        const std::string_view key = Trim(line.substr(0, equals));
        const String value = StringEncoding::FromUtf8(std::string(Trim(line.substr(equals + 1))));
        if (key == "pin")
            settings.mPin = value;
        else if (key == "partner")
            settings.mPartnerLibrary = value;
        else if (key == "language")
            settings.mLanguage = value;
        else
            Trace(u"[MC] Branding line %d: unknown key %ls, skipped", number,
                  StringEncoding::FromUtf8(std::string(key)));
    }
    return settings;
}

BrandingSettings BrandingSettings::Load(StringPtr modulePath) {
    ByteBuffer bytes;
    if (!LoadEmbeddedResource(modulePath, _BRANDING_RESOURCE, bytes)) return BrandingSettings();
    return Parse(bytes.Data(), bytes.Size());
}

bool BrandingSettings::Apply() const {
    // Copied first because the method is const: a bad partner path is cleared in the applied copy,
    // while this object keeps it.
    sApplied = *this;
    bool wellFormed = true;
    if (!mPartnerLibrary.IsEmpty() && !mPartnerLibrary.StartsWith(u'/')) {
        ReportError(u"[MC] The branding setting partner is not an absolute path: the partner bridge is off");
        sApplied.mPartnerLibrary.Clear();
        wellFormed = false;
    }
    if (PublicKeyPin::Set(mPin)) {
        if (!mPin.IsEmpty()) Trace(u"[MC] Https servers must carry the publisher's pinned key");
        return wellFormed;
    }
    ReportError(u"[MC] The branding setting pin is malformed: no https server is trusted");
    return false;
}

const BrandingSettings& BrandingSettings::Applied() {
    return sApplied;
}

} // namespace Yalmo
