// Page data rules and the scripted page of the headless backend: events, bridge, harvest, cookies.
#include "Platform/Gui/Gui.h"
#include "Support/HeadlessTestBackend.h"
#include "Platform/Gui/StagePump.h"
#include "Common/StringEncoding.h"
#include "Platform/Web/PageData.h"
#include "Support/ScriptedPage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Yalmo::Test {
namespace {

ParamList Elements(std::initializer_list<std::pair<const char16_t*, const char16_t*>> list) {
    ParamList out;
    for (const auto& [name, value] : list) out.Append({String(name), String(value)});
    return out;
}

// Writes names and values alternately into one list, so two pairs become four strings and a single
// EXPECT_EQ checks content, order and count together.
std::vector<std::u16string> Flat(const ParamList& pairs) {
    std::vector<std::u16string> out;
    for (const ParamPair& p : pairs) {
        out.emplace_back(p.mName.View());
        out.emplace_back(p.mValue.View());
    }
    return out;
}

TEST(PageDataTest, EachElementKeepsItsOwnNameAndValue) {
    struct Case {
        const char* mName;
        ParamList mElements;
        std::vector<std::u16string> mPairs;
    };
    const Case cases[] = {
        {"plain",
         Elements({{u"libmd5", u"abc"}, {u"liburl", u"http://h/x"}}),
         {u"libmd5", u"abc", u"liburl", u"http://h/x"}},
        {"spaces stay inside their value",
         Elements({{u"a", u"1"}, {u"b", u"two words"}}),
         {u"a", u"1", u"b", u"two words"}},
        {"an empty value stays with its name", Elements({{u"a", u""}, {u"b", u"2"}}), {u"a", u"", u"b", u"2"}},
        {"nameless elements are skipped", Elements({{u"", u"x"}, {u"c", u"3"}}), {u"c", u"3"}},
        {"nothing", ParamList(), {}},
    };
    // The case's name is printed on failure, since the loop gives every case the same line number.
    for (const Case& c : cases) EXPECT_EQ(Flat(PageData::PairElements(c.mElements)), c.mPairs) << c.mName;

    // Names and values are cut to 1024 characters; all of them together to 8192.
    ParamList big;
    // Name and value are both over the limit, which shows that each is cut on its own and that the
    // pair is shortened rather than dropped.
    big.Append({String(std::u16string(2000, u'n')), String(std::u16string(3000, u'v'))});
    const ParamList cut = PageData::PairElements(big);
    ASSERT_EQ(cut.Length(), 1);
    EXPECT_EQ(cut[0].mName.Length(), 1024);
    EXPECT_EQ(cut[0].mValue.Length(), 1024);
    ParamList many;
    // The names differ in their letter, so no two elements are duplicates. Sixteen of them take 16
    // * 503 = 8048 characters; a seventeenth would make 8551 and pass the limit.
    for (int i = 0; i < 20; ++i) many.Append({String(std::u16string(500, u'a' + i % 26)), String(u"v")});
    // Each element takes 503 characters with its separators: 16 fit in 8192.
    EXPECT_EQ(PageData::PairElements(many).Length(), 16);
}

// The table fixes the whole rule: scheme and host in lower case, the port kept, and user info,
// path and query dropped. An address without a scheme is taken as http, and one with another
// scheme gives an empty result.
TEST(PageDataTest, CookieAddressKeepsSchemeHostAndPort) {
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"http://game.example.com/login?x=1", u"http://game.example.com"},
        {u"https://127.0.0.1:8080/", u"https://127.0.0.1:8080"},
        {u"HTTPS://Game.Example.com/a", u"https://game.example.com"},
        {u"game.example.com/a/b", u"http://game.example.com"},
        {u"http://user:pw@host.test/", u"http://host.test"},
        {u"http://[::1]:81/x", u"http://[::1]:81"},
        // What is not an http or https address has no cookies.
        {u"file:///etc/passwd", u""},
        {u"javascript:alert(1)", u""},
        {u"", u""},
    };
    for (const auto& [address, expected] : cases)
        EXPECT_EQ(PageData::CookieAddress(address).View(), expected) << StringEncoding::ToUtf8(address);
}

// Carriage return, line feed, tab, delete and the control character U+0085 vanish without a
// replacement, while the ordinary space and the Chinese text stay.
TEST(PageDataTest, BridgeTextIsShortPlainText) {
    EXPECT_EQ(PageData::BridgeText(u"a\r\nb\tc\x7f\u0085d 一区").View(), u"abcd 一区");
    EXPECT_EQ(PageData::BridgeText(String(std::u16string(5000, u'x'))).Length(), 1024);
    // A surrogate pair is not cut in two.
    std::u16string pairs(1023, u'x');
    // The emoji takes two UTF-16 units, so the text has 1025. A plain cut at 1024 would leave half
    // of the pair, therefore the result ends before it, at 1023.
    pairs += u"\U0001F600";
    EXPECT_EQ(PageData::BridgeText(String(pairs)).Length(), 1023);
}

// Runs a scripted page in a child window of a top-level window on the headless backend. Both
// windows share one procedure that records page messages in mSeen. Messages are queued, so a test
// acts on the page, calls Pump() and then looks at what arrived.
class ScriptedPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto backend = std::make_unique<HeadlessTestBackend>();
        // Ownership moves to Gui in the next step; this plain pointer must not be used after
        // Gui::Stop().
        mBackend = backend.get();
        ASSERT_TRUE(Gui::Start(std::move(backend)));
        ASSERT_TRUE(WebHost::Start(ScriptedPage::Factory()));
        mMain = MakeWindow(0, WS_POPUP | WS_VISIBLE);
        mHost = MakeWindow(mMain, WS_CHILD | WS_VISIBLE);
        auto page = WebHost::CreatePage(mHost);
        // CreatePage() hands out the general page type, while the tests need the scripting
        // functions of ScriptedPage. A page of another type would give null and fail the check
        // below.
        mPage.reset(dynamic_cast<ScriptedPage*>(page.release()));
        ASSERT_NE(mPage, nullptr);
    }
    void TearDown() override {
        // Taken down in the reverse order of SetUp(): the page goes while its web host and window
        // system are still running.
        mPage.reset();
        WebHost::Stop();
        Gui::Stop();
    }
    WindowId MakeWindow(WindowId parent, _dword style) {
        WindowDesc desc;
        desc.mParent = parent;
        desc.mStyle = style;
        desc.mRect = Rect::FromSize(0, 0, 300, 200);
        // The procedure captures the fixture, so the windows must not receive messages after it is
        // gone; TearDown() stops Gui before that.
        desc.mProcedure = [this](WindowId window, _dword message, WParam wParam, LParam lParam) -> LResult {
            if (message >= WM_USER) {
                // Only these two messages carry a text pointer in wParam. For the others it must
                // not be read as one, so their text stays empty. The text is copied at once, so
                // mSeen does not depend on the sender's buffer.
                const bool hasText = message == _WM_PAGE_SERVER_NAME || message == _WM_PAGE_LOG;
                mSeen.push_back({window, message,
                                 hasText ? std::u16string(reinterpret_cast<const char16_t*>(wParam)) : u"", lParam});
            }
            return Gui::DefaultProcedure(window, message, wParam, lParam);
        };
        return Gui::CreateWindow(desc);
    }
    // The quit request is posted before pumping, so StagePump() handles what is waiting and then
    // returns instead of waiting for more. Tests can call this repeatedly.
    void Pump() {
        Gui::PostQuit();
        StagePump(mMain, nullptr, false);
    }
    struct Seen {
        WindowId mWindow;
        _dword mMessage;
        std::u16string mText;
        LParam mLParam;
    };
    // Keeps the order of arrival, so a comparison with a full list also proves that nothing else
    // reached that window.
    std::vector<_dword> MessagesTo(WindowId window) const {
        std::vector<_dword> out;
        for (const Seen& s : mSeen) {
            if (s.mWindow == window) out.push_back(s.mMessage);
        }
        return out;
    }

    HeadlessTestBackend* mBackend = nullptr;
    WindowId mMain = 0;
    WindowId mHost = 0;
    std::unique_ptr<ScriptedPage> mPage;
    // Holds messages for both windows in order of arrival. Tests clear it between steps to check
    // each step alone.
    std::vector<Seen> mSeen;
};

// The page's own state changes at once, which is why it is checked before Pump(), while the host
// window learns of it only through the queue.
TEST_F(ScriptedPageTest, NavigationEventsReachTheHostInOrder) {
    EXPECT_EQ(mPage->Bounds(), Rect::FromSize(0, 0, 300, 200));
    mPage->Navigate(u"http://portal/login");
    mPage->CompleteNavigation(u"http://portal/home");
    EXPECT_TRUE(mPage->IsDocumentComplete());
    EXPECT_EQ(mPage->Location().View(), u"http://portal/home");
    Pump();
    EXPECT_EQ(MessagesTo(mHost), (std::vector<_dword>{_WM_PAGE_BEFORE_NAVIGATE, _WM_PAGE_NAVIGATE_COMPLETE,
                                                      _WM_PAGE_SCRIPT_START, _WM_PAGE_DOCUMENT_COMPLETE}));
    mSeen.clear();
    mPage->Navigate(u"http://portal/missing");
    EXPECT_FALSE(mPage->IsDocumentComplete());
    mPage->FailNavigation();
    Pump();
    EXPECT_EQ(MessagesTo(mHost), (std::vector<_dword>{_WM_PAGE_BEFORE_NAVIGATE, _WM_PAGE_NAVIGATE_ERROR}));

    // Events of a page that is gone are not delivered.
    mSeen.clear();
    mPage->CompleteNavigation();
    // The events are already queued when the page is destroyed, and the host window still exists,
    // so an empty list shows that they were dropped on delivery.
    mPage.reset();
    Pump();
    EXPECT_TRUE(mSeen.empty());
}

// The page sits in mHost, yet the calls must arrive at mMain. The false argument stands for a call
// made without its argument, which only getNewMsg accepts.
TEST_F(ScriptedPageTest, BridgeCallsReachTheTopLevelAncestorWithTheirTexts) {
    EXPECT_TRUE(mPage->CallExternal(u"getGsName", u"一区 服务器"));
    EXPECT_TRUE(mPage->CallExternal(u"consoleMsg", u"hello"));
    EXPECT_TRUE(mPage->CallExternal(u"getNewMsg", u"", false));
    // A missing argument throws in the page; unknown or differently cased members do not exist.
    EXPECT_FALSE(mPage->CallExternal(u"getGsName", u"", false));
    EXPECT_FALSE(mPage->CallExternal(u"consoleMsg", u"", false));
    EXPECT_FALSE(mPage->CallExternal(u"GetGsName", u"x"));
    EXPECT_FALSE(mPage->CallExternal(u"navigate", u"http://elsewhere"));
    Pump();
    // Three of the seven calls are valid; the count shows that the rejected ones left no message
    // behind.
    ASSERT_EQ(mSeen.size(), 3u);
    for (const Seen& s : mSeen) EXPECT_EQ(s.mWindow, mMain);
    EXPECT_EQ(mSeen[0].mMessage, _WM_PAGE_SERVER_NAME);
    EXPECT_EQ(mSeen[0].mText, u"一区 服务器");
    EXPECT_EQ(mSeen[0].mLParam, 1);
    EXPECT_EQ(mSeen[1].mMessage, _WM_PAGE_LOG);
    EXPECT_EQ(mSeen[1].mText, u"hello");
    EXPECT_EQ(mSeen[1].mLParam, 0);
    EXPECT_EQ(mSeen[2].mMessage, _WM_PAGE_NEW_MESSAGE);
}

TEST_F(ScriptedPageTest, HarvestsAreAsynchronousAndStaleOnesAreDropped) {
    mPage->Navigate(u"http://portal/game");
    mPage->CompleteNavigation();
    mPage->SetParamElements(Elements({{u"libmd5", u"0123"}, {u"liburl", u"http://cdn/l.so"}}));
    // The first read returns what is known so far, which is nothing, and starts a harvest. Its
    // result is available to a read made after the queue has been pumped.
    EXPECT_EQ(mPage->ReadParams(u"param").Length(), 0);
    Pump();
    EXPECT_EQ(Flat(mPage->ReadParams(u"param")),
              (std::vector<std::u16string>{u"libmd5", u"0123", u"liburl", u"http://cdn/l.so"}));

    // A harvest started before the page navigated on belongs to the old document.
    mPage->ReadParams(u"param");
    // Navigating discards the harvest in progress and the earlier result, so the next read is
    // empty although the queue was pumped. That read starts a new harvest, which finds the two
    // elements still set on the scripted page.
    mPage->Navigate(u"http://portal/other");
    Pump();
    EXPECT_EQ(mPage->ReadParams(u"param").Length(), 0);
    Pump();
    EXPECT_EQ(mPage->ReadParams(u"param").Length(), 2);
}

TEST_F(ScriptedPageTest, CookiesAndPermissions) {
    mPage->SetCookies(u"http://portal.example/", u"sid=1; plain=2");
    String got(u"unset");
    // The starting value differs from an empty answer, so the test can tell a callback that
    // brought no cookies from one that never ran.
    String none(u"unset");
    mPage->RequestCookies(u"http://portal.example/server/list?x", [&](const String& text) { got = text; });
    mPage->RequestCookies(u"http://other.example/", [&](const String& text) { none = text; });
    // Nothing may arrive inside the request itself. The callbacks write to locals by reference, so
    // they have to run in the Pump() below, before the test ends.
    EXPECT_EQ(got.View(), u"unset");
    Pump();
    EXPECT_EQ(got.View(), u"sid=1; plain=2");
    EXPECT_EQ(none.View(), u"");

    for (char16_t letter : {u's', u'a', u'm', u'c'}) EXPECT_TRUE(mPage->IsPermitted(letter));
    mPage->ClearPermission(u'm');
    // There is no permission with this letter; clearing it must leave the others as they were.
    mPage->ClearPermission(u'x');
    EXPECT_FALSE(mPage->IsPermitted(u'm'));
    EXPECT_TRUE(mPage->IsPermitted(u'c'));
}

} // namespace
} // namespace Yalmo::Test
