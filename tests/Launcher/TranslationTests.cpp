// The player's language: which language the environment and the publisher's pin choose, the
// compiled catalogues' texts, and catalogues that are damaged or lie about their contents.
#include "Common/StringEncoding.h"
#include "Support/TestCatalogue.h"
#include "Support/TestFolder.h"
#include "core/Translation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace Yalmo;

namespace {

// The lookup function receives nothing but a name, so the variables of the running case reach it
// through this global.
std::map<std::string, std::string> sEnvironment;

// An absent variable gives an empty String, so code using this lookup can not tell unset from
// empty.
String FakeEnvironment(const char* name) {
    const auto it = sEnvironment.find(name);
    return it == sEnvironment.end() ? String() : StringEncoding::FromUtf8(it->second);
}

// Joining with spaces lets one comparison check the languages, their number and their order.
std::string Joined(const Array<String>& list) {
    std::string text;
    for (int i = 0; i < list.Length(); ++i) text += (i == 0 ? "" : " ") + StringEncoding::ToUtf8(list[i]);
    return text;
}

TEST(Translation, LanguageFollowsThePinThenLanguageThenTheLocale) {
    // A variable that is set decides even when it names no language: LC_ALL=POSIX hides
    // LANG=en_US.UTF-8 and the result is zh_CN. A name loses its codeset and modifier and is then
    // followed by its bare language, so de_DE.UTF-8@euro gives "de_DE de". In fr:en:zh_CN the
    // search ends at en, and zh_CN is never listed.
    const struct {
        const char* mWhat;
        const char* mPinned;
        std::map<std::string, std::string> mEnvironment;
        const char* mCandidates;
    } cases[] = {
        {"nothing set: the launcher's Chinese", "", {}, "zh_CN"},
        {"C locale", "", {{"LANG", "C"}}, "zh_CN"},
        {"POSIX locale", "", {{"LC_ALL", "POSIX"}, {"LANG", "en_US.UTF-8"}}, "zh_CN"},
        {"C.UTF-8 locale", "", {{"LANG", "C.UTF-8"}}, "zh_CN"},
        {"LANG with codeset and modifier", "", {{"LANG", "de_DE.UTF-8@euro"}}, "de_DE de"},
        {"LC_ALL before LC_MESSAGES before LANG",
         "",
         {{"LC_ALL", "en_GB.UTF-8"}, {"LC_MESSAGES", "fr_FR"}, {"LANG", "zh_CN.UTF-8"}},
         "en_GB en"},
        {"LC_MESSAGES before LANG", "", {{"LC_MESSAGES", "fr_FR"}, {"LANG", "zh_CN.UTF-8"}}, "fr_FR fr"},
        {"LANGUAGE first, even under the C locale", "", {{"LANGUAGE", "en"}, {"LANG", "C"}}, "en"},
        {"LANGUAGE list stops at a language the launcher has", "", {{"LANGUAGE", "fr:en:zh_CN"}}, "fr en"},
        {"LANGUAGE entries that are not names are skipped", "", {{"LANGUAGE", "../../etc/x::en"}}, "en"},
        {"other Chinese falls back to the launcher's Chinese", "", {{"LANG", "zh_TW.UTF-8"}}, "zh_TW zh zh_CN"},
        {"the pin decides alone", "en", {{"LANGUAGE", "zh_CN"}, {"LANG", "zh_CN.UTF-8"}}, "en"},
        {"a Chinese pin", "zh_CN", {{"LANGUAGE", "en"}}, "zh_CN zh"},
        {"a pinned language without a catalogue gets no other", "fr", {{"LANG", "zh_CN.UTF-8"}}, "fr"},
        {"a malformed pin leaves it to the locale", "en/../x", {{"LANG", "en_US.UTF-8"}}, "en_US en"},
        {"an overlong name is skipped", "", {{"LANGUAGE", std::string(40, 'a')}, {"LANG", "C"}}, "zh_CN"},
    };
    for (const auto& c : cases) {
        // The whole map is replaced, so no variable of one case leaks into the next.
        sEnvironment = c.mEnvironment;
        EXPECT_EQ(Joined(Translation::CandidateLanguages(StringEncoding::FromUtf8(c.mPinned), FakeEnvironment)),
                  c.mCandidates)
            << c.mWhat;
    }
    sEnvironment.clear();
}

// The Chinese catalogue holds the launcher's texts exactly as they have always been shown.
TEST(Translation, TheBuiltCataloguesSayTheLaunchersTexts) {
    // The English text is the lookup key and has to match the source letter for letter; changing
    // one character there loses the translation.
    const struct {
        const char* mLanguage;
        const char* mMessage;
        const char* mShown;
    } cases[] = {
        {"zh_CN", "Do you really want to quit the game client?", "是否确定退出微端？"},
        {"zh_CN", "You are already on this server. Continuing will reload the game. Do you want to continue?",
         "当前服与要切换的服一致，继续将导致游戏界面刷新，请确认是否继续？"},
        {"zh_CN", "This boss key is too simple. Please use at least one of Ctrl, Alt or Shift in it.",
         "设置的老板键太简单，请至少使用Ctrl，Alt或Shift中的一个键"},
        {"zh_CN", "Notice", "提示"},
        {"zh_CN", "Do you want to clean the game's cache data?", "确定清理游戏缓存数据吗？"},
        {"zh_CN", "VIP line", "VIP专线"},
        {"zh_CN", "Retry", "重试"},
        {"en", "Do you really want to quit the game client?", "Do you really want to quit the game client?"},
        {"en", "Retry", "Retry"},
    };
    for (const auto& c : cases) {
        // Stopping here matters because without a catalogue Tr falls back to the English text, and
        // the "en" rows would pass for the wrong reason.
        ASSERT_TRUE(YalmoTest::UseBuiltCatalogue(c.mLanguage)) << c.mLanguage;
        EXPECT_EQ(StringEncoding::ToUtf8(Tr(c.mMessage)), c.mShown) << c.mLanguage << ": " << c.mMessage;
        EXPECT_EQ(StringEncoding::ToUtf8(Translation::Language()), c.mLanguage);
    }
    // The catalogue in use is shared by the whole process, so an empty one is put back for the
    // tests that follow.
    Translation::Use(_SOURCE_LANGUAGE, MessageCatalogue());
}

// A catalogue in the .mo layout: header, then the originals' and translations' tables, then the
// strings. bigEndian writes every word the other way round, as a catalogue made on such a machine.
std::string MakeCatalogue(const std::vector<std::pair<std::string, std::string>>& messages, bool bigEndian = false) {
    std::string out;
    const auto word = [&](std::uint32_t value) {
        // The cast keeps the lowest eight bits of each shift. 0x950412DE is written as DE 12 04
        // 95, or as 95 04 12 DE when bigEndian is set.
        for (int i = 0; i < 4; ++i) out += static_cast<char>(value >> (bigEndian ? 24 - 8 * i : 8 * i));
    };
    const std::uint32_t count = static_cast<std::uint32_t>(messages.size());
    // The header is seven words, 28 bytes, and a table entry is two words, a length and an offset.
    // With three messages the tables start at 28 and 52 and the strings at 76.
    const std::uint32_t originals = 28, translations = originals + 8 * count;
    std::uint32_t at = translations + 8 * count;
    std::string strings;
    std::vector<std::uint32_t> table;
    // Both passes walk the messages in the same order, so entry i of the second table translates
    // entry i of the first.
    for (int side = 0; side < 2; ++side) {
        for (const auto& [original, translation] : messages) {
            const std::string& text = side == 0 ? original : translation;
            // The length leaves out the terminator, but the position moves past it. With three
            // messages and the header first, its empty original sits at 76 with length 0 and the
            // next original starts at 77.
            table.push_back(static_cast<std::uint32_t>(text.size()));
            table.push_back(at);
            strings += text + '\0';
            at += static_cast<std::uint32_t>(text.size()) + 1;
        }
    }
    word(0x950412DE);
    word(0);
    word(count);
    word(originals);
    word(translations);
    // The optional hash table has no entries; its offset, the next word, is where the strings end.
    word(0);
    word(at);
    // The tables have to follow the header without a gap, since the offsets computed above assume
    // it.
    for (const std::uint32_t value : table) word(value);
    return out + strings;
}

// In a .mo file the entry with the empty original holds the catalogue's metadata, here the
// character set its texts are in.
const std::pair<std::string, std::string> kHeader = {"", "Content-Type: text/plain; charset=UTF-8\n"};

TEST(Translation, ACatalogueLoadsInEitherByteOrder) {
    for (const bool bigEndian : {false, true}) {
        // The plural entry holds a zero byte inside each text, so its strings need explicit
        // lengths: 4 + 1 + 5 = 10 bytes, and 6 + 1 + 6 = 13 for the Chinese in UTF-8. Built from a
        // plain literal they would end at the first zero.
        const std::string bytes = MakeCatalogue(
            {kHeader, {"Retry", "重试"}, {std::string("File\0Files", 10), std::string("文件\0文件", 13)}}, bigEndian);
        MessageCatalogue catalogue;
        ASSERT_TRUE(catalogue.Load(bytes.data(), bytes.size())) << bigEndian;
        // Has to stop the test on failure, because the next line dereferences the pointer.
        ASSERT_NE(catalogue.Find("Retry"), nullptr);
        EXPECT_EQ(StringEncoding::ToUtf8(*catalogue.Find("Retry")), "重试");
        EXPECT_EQ(catalogue.Find("Missing"), nullptr);
        EXPECT_EQ(catalogue.Find(""), nullptr) << "the header is no message";
    }
}

TEST(Translation, ADamagedCatalogueIsRefusedWhole) {
    const std::string good = MakeCatalogue({kHeader, {"Retry", "重试"}, {"Notice", "提示"}});
    // Every truncation: no read beyond the data, nothing half loaded.
    for (size_t size = 0; size < good.size(); ++size) {
        MessageCatalogue catalogue;
        EXPECT_FALSE(catalogue.Load(good.data(), size)) << size;
        EXPECT_TRUE(catalogue.IsEmpty()) << size;
    }
    // Overwrites one word of a copy, low byte first as in the good catalogue. In the header, 0 is
    // the magic, 4 the revision, 8 the count and 12 the offset of the originals' table.
    const auto patched = [&](size_t at, std::uint32_t value) {
        std::string bytes = good;
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
        return bytes;
    };
    std::string unterminated = good;
    // The last byte is the terminator of the last translation.
    unterminated.back() = 'x';
    // The translations' table starts at 28 + 8 * 3 = 52, so 56 is the offset of its first string
    // and 60 the length of its second. Several values are chosen near the limits of 32 bits:
    // 0xFFFFFFF0 plus a table of 24 bytes wraps round to 8, which would look like a position
    // inside the data. The revision 0x20000 has 2 in its upper half, the major number.
    const struct {
        const char* mWhat;
        std::string mBytes;
    } cases[] = {
        {"bad magic", patched(0, 0x12345678)},
        {"a later major revision", patched(4, 0x20000)},
        {"a count larger than the data", patched(8, 0x10000000)},
        {"originals' table past the end", patched(12, 0xFFFFFFF0)},
        {"a string offset past the end", patched(28 + 8 * 3 + 4, 0xFFFFFFFF)},
        {"a string length past the end", patched(28 + 8 * 3 + 8, 0x7FFFFFFF)},
        {"a string without its terminator", unterminated},
        {"another character set", MakeCatalogue({{"", "Content-Type: text/plain; charset=GB2312\n"}, {"a", "b"}})},
        {"a translation that is not UTF-8", MakeCatalogue({kHeader, {"Retry", "\xFF\xFE"}})},
    };
    for (const auto& c : cases) {
        MessageCatalogue catalogue;
        EXPECT_FALSE(catalogue.Load(c.mBytes.data(), c.mBytes.size())) << c.mWhat;
        EXPECT_TRUE(catalogue.IsEmpty()) << c.mWhat;
    }
}

// A translation is used only when it reads the same arguments in the same order: another one
// would read a number as a text pointer.
TEST(Translation, AFormatTranslationMustKeepItsConversions) {
    const char* format = "The data folder %ls could not be opened (%ls).";
    // "%%" prints a percent sign and reads no argument, so it may be added freely. The refused
    // rows change a type, leave out an argument and ask for one more.
    const struct {
        const char* mTranslation;
        bool mUsed;
    } cases[] = {
        {"无法打开数据文件夹 %ls（%ls）。", true},  {"%ls %% %ls", true},
        {"无法打开数据文件夹 %d（%ls）。", false},  {"无法打开数据文件夹 %ls。", false},
        {"无法打开数据文件夹 %ls（%ls）%s", false},
    };
    for (const auto& c : cases) {
        const std::string bytes = MakeCatalogue({kHeader, {format, c.mTranslation}});
        MessageCatalogue catalogue;
        // A mismatched translation does not make the catalogue fail to load; its effect shows only
        // in what Tr returns.
        ASSERT_TRUE(catalogue.Load(bytes.data(), bytes.size()));
        Translation::Use(u"zh_CN", std::move(catalogue));
        EXPECT_EQ(StringEncoding::ToUtf8(Tr(format)), c.mUsed ? c.mTranslation : format) << c.mTranslation;
    }
    // The catalogue of the last case is still in use here, and a message it lacks comes back as
    // its own text.
    EXPECT_EQ(StringEncoding::ToUtf8(Tr("No translation here")), "No translation here");
    Translation::Use(_SOURCE_LANGUAGE, MessageCatalogue());
}

// An installed launcher without a catalogue for the player's language takes the system's one;
// a damaged one is skipped for the next language, and none at all leaves the English source.
TEST(Translation, AnInstalledLauncherFindsTheSystemsCatalogue) {
    YalmoTest::TestFolder root;
    // Plain text in place of a program offers no embedded catalogue, which leaves the locale
    // folders under usr/share as the source.
    root.Put("usr/lib/yalmoworld/yalmoclient", "not a program with resources");
    root.Put("usr/share/locale/fr/LC_MESSAGES/yalmoworld.mo", MakeCatalogue({kHeader, {"Retry", "Réessayer"}}));
    root.Put("usr/share/locale/de/LC_MESSAGES/yalmoworld.mo", "damaged");
    // The language fits but the file name does not, so the "it" case must end at the English
    // source.
    root.Put("usr/share/locale/it/LC_MESSAGES/other.mo", MakeCatalogue({kHeader, {"Retry", "Riprova"}}));
    const struct {
        const char* mLanguage;
        const char* mInEffect;
        const char* mRetry;
    } cases[] = {
        {"fr", "fr", "Réessayer"},
        {"de:fr", "fr", "Réessayer"},
        {"it", "en", "Retry"},
    };
    for (const auto& c : cases) {
        ::setenv("LANGUAGE", c.mLanguage, 1);
        // The language comes from the real process environment here, which is why the case sets
        // LANGUAGE with setenv and not through sEnvironment.
        Translation::Start(root.Engine("usr/lib/yalmoworld/yalmoclient"), u"");
        // Language() reports the catalogue that was loaded, not the first one wished for: "de:fr"
        // ends as fr because the German file is damaged.
        EXPECT_EQ(StringEncoding::ToUtf8(Translation::Language()), c.mInEffect) << c.mLanguage;
        EXPECT_EQ(StringEncoding::ToUtf8(Tr("Retry")), c.mRetry) << c.mLanguage;
    }
    ::unsetenv("LANGUAGE");
    Translation::Use(_SOURCE_LANGUAGE, MessageCatalogue());
}

} // namespace
