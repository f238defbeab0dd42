// The maintenance methods that record values or answer at once.
#include "MaintenanceTestSupport.h"

#include "Platform/KeyStore.h"
#include "core/LauncherState.h"
#include "maintenance/MaintenanceState.h"
#include "maintenance/MaintenanceMethods.h"

namespace Yalmo {
namespace {

using Testing::MaintenanceTest;
// Calls the maintenance methods on a fresh LauncherState and reads the results back from its
// fields, from GetMaintenanceState or from the returned string. Text is turned into UTF-8 first,
// so it can be compared with plain literals. The ini file sits in the fixture's temporary folder,
// while the hall test also creates a key that decides whether its second Download records
// anything.
std::string Utf8(StringPtr text) {
    return StringEncoding::ToUtf8(text);
}

class MaintenanceMethods : public MaintenanceTest {};

TEST_F(MaintenanceMethods, RecordingMethods) {
    LauncherState state;
    // Blanks around the path are dropped, but the one inside "my game" stays.
    CopyTo(state, u"  /opt/my game/client ");
    EXPECT_EQ(state.mStartMode, _START_COPY);
    EXPECT_EQ(Utf8(state.mStartModeArg), "/opt/my game/client");
    // The same state is used again, so the new mode and argument must replace the ones the copy
    // left there.
    DeleteFile(state, u" /x/Probe[0123456789abcdef0123456789abcdef]  ");
    EXPECT_EQ(state.mStartMode, _START_DELETE);
    EXPECT_EQ(Utf8(state.mStartModeArg), "/x/Probe[0123456789abcdef0123456789abcdef]");
    CheckMC(state, u"https://p/client", u"https://p/client.md5");
    EXPECT_EQ(Utf8(state.mMcURL), "https://p/client");
    EXPECT_EQ(Utf8(state.mMcMD5URL), "https://p/client.md5");
    SetInfoServer(state, u"t", u"k", u"a", u"s", u"v", u"g");
    // Six different letters joined in one comparison: two values stored in each other's fields
    // would give, for instance, "ktasvg".
    EXPECT_EQ(Utf8(state.mInfoURLTemplate + state.mInfoKey + state.mInfoAltKey + state.mInfoStatusName +
                   state.mInfoStatusValue + state.mInfoSignTemplate),
              "tkasvg");
    SetCleanCachePrompt(state, u"C", u"T");
    EXPECT_EQ(Utf8(state.mCleanCacheCaption + state.mCleanCacheText), "CT");
}

TEST_F(MaintenanceMethods, HallIsRecordedOnlyWithoutItsKey) {
    LauncherState state;
    const char16_t digest[] = u"0123456789abcdef0123456789abcdef";
    Download(state, u"https://p/hall", u"-a 1", u"Software\\Portal\\Hall", digest);
    EXPECT_EQ(Utf8(state.mHallURL), "https://p/hall");
    EXPECT_EQ(Utf8(state.mHallArgs), "-a 1");
    EXPECT_EQ(Utf8(GetMaintenanceState(state).mHallDigest), Utf8(digest));
    ASSERT_TRUE(CreateKey(u"Software\\Portal\\Hall"));
    // A new state is needed here, because the first one still holds the values recorded before the
    // key existed.
    LauncherState installed;
    // The key was created with capitals and is named in lower case here, so it must be found
    // whatever its case.
    Download(installed, u"https://p/hall", u"-a 1", u"software\\portal\\hall", digest);
    EXPECT_TRUE(installed.mHallURL.IsEmpty());
    EXPECT_TRUE(installed.mHallArgs.IsEmpty());
    EXPECT_TRUE(GetMaintenanceState(installed).mHallDigest.IsEmpty());
}

TEST_F(MaintenanceMethods, IniValues) {
    Put(mFolder / "game.ini", "top=1\n"
                              "[Main]\n"
                              "  ; indented comment = no\n"
                              "Key = value one \r\n"
                              "\t\"quoted key\" = q\n"
                              "[Other]\n"
                              "late = 2\n"
                              "[Broken]\n"
                              "first=1\n"
                              "no equals sign\n"
                              "after=3\n"
                              "[Quote]\n"
                              "'open = 1\n"
                              "x=1\n");
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    };
    // A key before the first header belongs to no section, and a search ends at the next header. A
    // line without an equals sign or with an unclosed quote also ends it: "first" is found, but
    // "after" and "x" are not.
    const Case cases[] = {
        {"Main", "key", "value one"}, {"main", "KEY", "value one"},
        {"Main", "quoted key", "q"},  {"Main", "; indented comment", ""},
        {"Main", "late", ""},         {"Other", "late", "2"},
        {"Main", "top", ""},          {"Broken", "first", "1"},
        {"Broken", "after", ""},      {"Quote", "x", ""},
        {"Missing", "key", ""},
    };
    LauncherState state;
    for (const Case& c : cases)
        EXPECT_EQ(
            Utf8(GetIniValue(state, u"game.ini", StringEncoding::FromUtf8(c.section), StringEncoding::FromUtf8(c.key))),
            c.value)
            << c.section << "/" << c.key;
    // A missing file gives the same empty text as a missing key.
    EXPECT_TRUE(GetIniValue(state, u"missing.ini", u"Main", u"key").IsEmpty());
}

TEST_F(MaintenanceMethods, MacAddressFormat) {
    LauncherState state;
    const std::string mac = Utf8(GetMACAddress(state));
    // Empty on a machine without an Ethernet card with an IPv4 address.
    if (!mac.empty()) {
        // Six pairs of digits and five colons: 6 * 2 + 5 = 17.
        ASSERT_EQ(mac.size(), 17u) << mac;
        for (size_t i = 0; i < mac.size(); ++i) {
            // Indices 2, 5, 8, 11 and 14 hold the colons; the other places hold hex digits, and
            // letters must be upper case.
            if (i % 3 == 2)
                EXPECT_EQ(mac[i], ':') << mac;
            else
                EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(mac[i])) && !std::islower(mac[i])) << mac;
        }
    }
}

} // namespace
} // namespace Yalmo
