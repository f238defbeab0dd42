// The publisher's branding settings that are not part of the configuration script: the text
// resource "branding.txt" that the launcher carries (filled in at build time, replaced in a
// built launcher with `yalmo res put yalmoclient branding.txt FILE`).
//
// Format: UTF-8 text, one "key = value" per line; spaces around key and value are ignored,
// empty lines and lines starting with "#" are comments. Keys are compared exactly; an unknown
// key or a line without "=" is logged and skipped, so a launcher still starts with a newer
// publisher's file. A key given twice keeps its last value.
//
// Keys:
//   pin   the public-key hashes every https server of the launcher must carry, in pages and
//         transfers alike (Platform/PublicKeyPin.h: "sha256//BASE64;sha256//BASE64"); empty or
//         absent: no pin, the system's trust store alone decides.
//   partner   the absolute path of the partner platform's helper library (`createPartnerClient`);
//             empty or absent: the partner bridge is off. It is loaded only when it is a regular
//             file (a link to one counts) that other users may not write.
//   language  the language of the launcher's texts whatever the player's locale ("en", "zh_CN";
//             core/Translation.h); empty or absent: the player's locale decides.
#pragma once

#include "Common/String.h"
#include "Common/Types.h"

namespace Yalmo {

inline constexpr char16_t _BRANDING_RESOURCE[] = u"branding.txt";

struct BrandingSettings {
    String mPin;
    String mPartnerLibrary;
    String mLanguage;

    // The settings of the text (size bytes of UTF-8).
    static BrandingSettings Parse(const void* data, _qword size);
    // The settings carried by the program file; the defaults when it carries none.
    static BrandingSettings Load(StringPtr modulePath);
    // Hands the settings to the layers that enforce them (the pin to every page and transfer)
    // and keeps them for Applied. False, with an error logged, when a setting is malformed: a
    // malformed pin trusts no https server rather than every one; a partner library that is not
    // an absolute path is dropped (the search path would choose the code).
    bool Apply() const;
    // The settings last applied in this process (the defaults before).
    static const BrandingSettings& Applied();
};

} // namespace Yalmo
