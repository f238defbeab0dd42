// The branding settings resource: its text form, and what applying it does to the process's pin.
#include "Common/StringEncoding.h"
#include "Platform/PublicKeyPin.h"
#include "core/BrandingSettings.h"

#include <gtest/gtest.h>

#include <string>

using namespace Yalmo;

namespace {

// A pin in its well-formed shape: 43 characters and one "=" make the 44 that base64 needs for a
// 32-byte SHA-256 digest.
const std::string kKey = "sha256//" + std::string(43, 'Q') + "=";

TEST(BrandingSettings, TextForms) {
    // A line is split at its first "=" only. The key itself ends in one, and "pin = a=b" must
    // yield "a=b".
    const struct {
        const char* mWhat;
        std::string mText;
        std::string mPin;
    } cases[] = {
        {"plain", "pin=" + kKey, kKey},
        {"spaces, CRLF, comments", "# the pin\r\n  pin   =  " + kKey + "  \r\n\r\n", kKey},
        {"byte-order mark", "\xEF\xBB\xBFpin = " + kKey + "\n", kKey},
        {"last one counts", "pin = a\npin = " + kKey, kKey},
        {"unknown keys and lines without = are skipped", "colour = red\nnonsense\npin = " + kKey + "\n", kKey},
        {"keys are exact", "PIN = " + kKey + "\n pin2 = x", ""},
        {"a commented pin", "# pin = " + kKey, ""},
        {"empty", "", ""},
        {"no final line end, value with =", "pin = a=b", "a=b"},
    };
    for (const auto& c : cases) {
        // The text is passed with its length, so the parser has no need of a terminating zero.
        const BrandingSettings settings = BrandingSettings::Parse(c.mText.data(), c.mText.size());
        EXPECT_EQ(StringEncoding::ToUtf8(settings.mPin), c.mPin) << c.mWhat;
    }
    // A null pointer is accepted when the length is 0 and gives empty settings.
    EXPECT_TRUE(BrandingSettings::Parse(nullptr, 0).mPin.IsEmpty());
}

TEST(BrandingSettings, ApplyingAMalformedPinTrustsNoKey) {
    BrandingSettings settings;
    // Two keys joined by a semicolon are well-formed and are kept as one text.
    settings.mPin = StringEncoding::FromUtf8(kKey + ";" + kKey);
    EXPECT_TRUE(settings.Apply());
    EXPECT_EQ(StringEncoding::ToUtf8(PublicKeyPin::Get()), kKey + ";" + kKey);

    settings.mPin = u"sha256//not-a-key";
    // Apply reports the malformed pin but still replaces the earlier one. What is set afterwards
    // matches no key, so the valid pin from before doesn't linger.
    EXPECT_FALSE(settings.Apply());
    EXPECT_TRUE(PublicKeyPin::IsSet()) << "a broken pin must not open every server";
    EXPECT_NE(StringEncoding::ToUtf8(PublicKeyPin::Get()), kKey);
    EXPECT_FALSE(PublicKeyPin::Matches("\x30\x00", 2));

    settings.mPin.Clear();
    // An empty pin is well-formed and takes the pin away, which is a different outcome from a
    // broken one.
    EXPECT_TRUE(settings.Apply());
    EXPECT_FALSE(PublicKeyPin::IsSet());
}

// The partner library must be an absolute path: a bare name would let the library search path
// choose the code, so it is dropped and the bridge stays off.
TEST(BrandingSettings, PartnerLibraryOnlyAsAnAbsolutePath) {
    // An empty partner is valid and means none. In the last row the broken pin makes Apply return
    // false, yet the partner path is still taken: the two settings are judged apart.
    const struct {
        const char* mText;
        bool mWellFormed;
        const char* mApplied;
    } cases[] = {
        {"partner = /opt/partner/libhelper.so", true, "/opt/partner/libhelper.so"},
        {"partner = libhelper.so", false, ""},
        {"partner = ../libhelper.so", false, ""},
        {"partner =", true, ""},
        {"pin = sha256//broken\npartner = /opt/partner/libhelper.so", false, "/opt/partner/libhelper.so"},
    };
    for (const auto& c : cases) {
        const BrandingSettings settings = BrandingSettings::Parse(c.mText, std::char_traits<char>::length(c.mText));
        EXPECT_EQ(settings.Apply(), c.mWellFormed) << c.mText;
        EXPECT_EQ(StringEncoding::ToUtf8(BrandingSettings::Applied().mPartnerLibrary), c.mApplied) << c.mText;
    }
    // The applied settings and the pin belong to the whole process, so applying empty ones removes
    // what the last row left.
    EXPECT_TRUE(BrandingSettings().Apply());
    EXPECT_TRUE(BrandingSettings::Applied().mPartnerLibrary.IsEmpty());
    EXPECT_FALSE(PublicKeyPin::IsSet());
}

} // namespace
