// Web windows over the headless backend and the scripted page: address prefixes, the visibility
// rule, the _launcher effects, the page switcher, pop-ups and the bridge messages of skinned
// windows.
#include "Common/LogCapture.h"
#include "Common/StringEncoding.h"
#include "Gui/PumpUntil.h"
#include "Support/HeadlessTestBackend.h"
#include "Support/TestCatalogue.h"
#include "WebWindowFixture.h"
#include "web/PageAddress.h"
#include "web/PageList.h"
#include "web/PageUnreachable.h"
#include "web/Popups.h"
#include "web/WebMethods.h"
#include "Platform/WebAddress.h"

#include <functional>
#include <string>
#include <vector>

namespace Yalmo::Test {
namespace {

TEST(PageAddressTest, PrefixesMatchAtAHostBoundary) {
    struct Case {
        const char16_t* mAddress;
        const char16_t* mPrefix;
        bool mMatches;
    };
    const Case cases[] = {
        {u"http://portal.example.com/game?sid=1", u"http://portal.example.com", true},
        {u"http://portal.example.com", u"http://portal.example.com", true},
        {u"http://portal.example.com:8080/", u"http://portal.example.com", true},
        {u"http://portal.example.com?x", u"http://portal.example.com", true},
        {u"http://portal.example.com.other.test/", u"http://portal.example.com", false},
        {u"http://portal.example.community/", u"http://portal.example.com", false},
        {u"http://portal.example.com@evil.test/", u"http://portal.example.com", false},
        {u"http://portal.example.com:80/", u"http://portal.example.com:8", false},
        // A prefix with a path matches as a plain prefix inside the path.
        {u"http://portal.example.com/game.php?s=2", u"http://portal.example.com/game", true},
        {u"http://portal.example.com/gamex", u"http://portal.example.com/game", true},
        {u"http://other.test/http://portal.example.com/", u"http://portal.example.com/", false},
        // Case counts, and an empty prefix matches nothing.
        {u"HTTP://portal.example.com/", u"http://portal.example.com", false},
        {u"http://portal.example.com/", u"", false},
        // Without a scheme the host starts at the beginning.
        {u"portal.example.com/x", u"portal.example.com", true},
        {u"portal.example.com.evil/x", u"portal.example.com", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PageAddress::MatchesPrefix(c.mAddress, c.mPrefix), c.mMatches)
            << StringEncoding::ToUtf8(c.mAddress) << " / " << StringEncoding::ToUtf8(c.mPrefix);
    }
    Array<String> list;
    list.Append(u"http://a.test/x");
    list.Append(u"http://b.test");
    EXPECT_TRUE(PageAddress::MatchesAny(u"http://b.test/", list));
    EXPECT_FALSE(PageAddress::MatchesAny(u"http://b.testing/", list));
    EXPECT_FALSE(PageAddress::MatchesAny(u"http://a.test/", list));
}

TEST(PageAddressTest, LoggedAddressesLoseQueryFragmentAndUser) {
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"http://portal.test/game.php?sid=secret&u=1#top", u"http://portal.test/game.php"},
        {u"https://u:pw@portal.test:8443/a/b?x", u"https://portal.test:8443/a/b"},
        {u"http://portal.test?sid=1", u"http://portal.test"},
        {u"portal.test/p#f", u"portal.test/p"},
        {u"", u""},
    };
    for (const auto& [address, logged] : cases)
        EXPECT_EQ(AddressForLog(address).View(), logged) << StringEncoding::ToUtf8(address);
}

class WebWindowTest : public ::testing::Test, public LauncherWindows {
protected:
    void SetUp() override {
        auto backend = std::make_unique<HeadlessTestBackend>();
        mBackend = backend.get();
        ASSERT_TRUE(Gui::Start(std::move(backend)));
        ASSERT_TRUE(WebHost::Start(ScriptedPage::Factory()));
        Open(Rect::FromSize(100, 100, 800, 600), Rect::FromSize(50, 50, 1022, 610));
    }
    void TearDown() override {
        if (mState) {
            Popups::DestroyPopups(*mState);
            PageList::DestroyAllPages(*mState);
        }
        Close();
        WebHost::Stop();
        Gui::Stop();
    }
    void Pump() {
        PumpUntil([] { return false; }, 0);
    }
    bool Logged(const std::u16string& part) {
        for (const YalmoTest::LogCapture::Call& call : mLog.Calls()) {
            const std::u16string& line = call.mText;
            if (line.find(part) != std::u16string::npos) return true;
        }
        return false;
    }

    HeadlessTestBackend* mBackend = nullptr;
    YalmoTest::LogCapture mLog;
};

TEST_F(WebWindowTest, AWindowBecomesVisibleOnlyWhenItsPageAllowsIt) {
    int completes = 0;
    int befores = 0;
    WebWindow* page = WebWindow::Create(mFrame->mWindow, 10, 20, 300, 200, _WEB_CHILD);
    ASSERT_NE(page, nullptr);
    ScriptedPage* scripted = Scripted(page);
    ASSERT_NE(scripted, nullptr);
    EXPECT_EQ(Gui::GetWindowRect(page->Window()), Rect::FromSize(60, 70, 300, 200));
    // Wanted but not loaded: hidden.
    EXPECT_TRUE(page->mShowWanted);
    EXPECT_FALSE(page->IsVisible());

    // Without a document-complete callback the page never becomes ready.
    EXPECT_EQ(page->Navigate(u"http://portal.test/a"), 0);
    scripted->CompleteNavigation();
    Pump();
    EXPECT_FALSE(page->mReady);
    EXPECT_FALSE(page->IsVisible());

    page->mDocumentComplete = [&](WebWindow&) { ++completes; };
    page->mBeforeNavigate = [&](WebWindow&) { ++befores; };
    scripted->CompleteNavigation();
    Pump();
    EXPECT_EQ(completes, 1);
    EXPECT_TRUE(page->mReady);
    EXPECT_TRUE(page->IsVisible());

    // A new navigation of a ready page clears the flags once; a second one before it completes
    // does not call the callback again.
    page->Navigate(u"http://portal.test/b");
    Pump();
    page->Navigate(u"http://portal.test/c");
    Pump();
    EXPECT_EQ(befores, 1);
    EXPECT_FALSE(page->mReady);

    // A hidden page whose navigation fails shows the unreachable notice in its place; the error
    // is logged.
    page->Hide();
    page->mShowWanted = true;
    scripted->FailNavigation();
    Pump();
    EXPECT_TRUE(page->IsVisible());
    EXPECT_NE(page->UnreachableNotice(), 0u);
    EXPECT_TRUE(Logged(u"visit error"));

    // Force show: the page shows as soon as its script starts.
    WebWindow* forced = WebWindow::Create(mFrame->mWindow, 0, 0, 100, 100, _WEB_CHILD);
    ASSERT_NE(forced, nullptr);
    forced->mForceShow = true;
    forced->Navigate(u"http://portal.test/f");
    Scripted(forced)->CompleteNavigation();
    Pump();
    EXPECT_TRUE(forced->mPageDone);
    EXPECT_TRUE(forced->IsVisible());
    EXPECT_EQ(page->Navigate(u""), -6);
    WebWindow::Destroy(forced);
    WebWindow::Destroy(page);
    EXPECT_EQ(WebWindow::Create(mFrame->mWindow, 0, 0, 10, 10, 5), nullptr);
}

// A failed load is told to the player once, in the player's language and in words that match
// the cause, by a notice over the page instead of a modal box: an unreachable portal only while
// its page is hidden (a shown page still shows its last document), a refused certificate always,
// since the page then shows nothing of what the player asked for. The log keeps the English text.
TEST_F(WebWindowTest, AFailedLoadShowsTheUnreachableNoticeOnce) {
    ASSERT_TRUE(Gui::IsVisible(mFrame->mWindow));
    const struct {
        const char* mWhat;
        const char* mLanguage;
        bool mVisible;
        bool mCertificate;
        const char* mShown; // the notice's text, or null for no notice
        const char16_t* mLogged;
    } cases[] = {
        {"unreachable, hidden", "zh_CN", false, false, "无法连接游戏平台，请检查网络连接后重试。",
         u"could not be reached"},
        {"unreachable, hidden, English", "en", false, false,
         "The game portal could not be reached. Please check your network connection and try again.",
         u"could not be reached"},
        {"unreachable, shown", "zh_CN", true, false, nullptr, nullptr},
        {"certificate, hidden", "zh_CN", false, true,
         "无法验证游戏平台的安全证书，页面未打开。请稍后重试；如果问题一直出现，请联系游戏客服。",
         u"security certificate could not be verified"},
        {"certificate, shown", "en", true, true,
         "The game portal's security certificate could not be verified, so the page was not opened. Please try "
         "again later; if this keeps happening, contact the game's support.",
         u"security certificate could not be verified"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mWhat);
        ASSERT_TRUE(YalmoTest::UseBuiltCatalogue(c.mLanguage));
        WebWindow* page = WebWindow::Create(mFrame->mWindow, 0, 0, 300, 200, _WEB_CHILD);
        ASSERT_NE(page, nullptr);
        if (c.mVisible) page->Show(true);
        WindowId first = 0;
        for (int twice = 0; twice < 2; ++twice) {
            page->Navigate(u"https://portal.test/a?sid=secret");
            if (c.mCertificate)
                Scripted(page)->RefuseCertificate();
            else
                Scripted(page)->FailNavigation();
            Pump();
            if (twice == 0) first = page->UnreachableNotice();
        }
        EXPECT_TRUE(mBackend->MessageBoxCalls().empty()) << "no modal box";
        EXPECT_EQ(page->UnreachableNotice(), first) << "told once";
        if (c.mShown != nullptr) {
            ASSERT_NE(page->UnreachableNotice(), 0u);
            EXPECT_EQ(StringEncoding::ToUtf8(PageUnreachable::Text(page->UnreachableNotice())), c.mShown);
            EXPECT_TRUE(Gui::IsVisible(page->UnreachableNotice()));
            EXPECT_TRUE(page->IsVisible()) << "the notice shows in place of the waiting picture";
            EXPECT_TRUE(Logged(c.mLogged));
        } else {
            EXPECT_EQ(page->UnreachableNotice(), 0u);
        }
        EXPECT_FALSE(Logged(u"secret"));
        WebWindow::Destroy(page);
    }
    Translation::Use(_SOURCE_LANGUAGE, MessageCatalogue());
}

// Retry loads the same address again and takes the notice away; the page is waited for as before
// it failed, and a page that then loads shows no notice.
TEST_F(WebWindowTest, RetryOnTheUnreachableNoticeLoadsThePageAgain) {
    ASSERT_TRUE(YalmoTest::UseBuiltCatalogue("zh_CN"));
    EXPECT_EQ(StringEncoding::ToUtf8(PageUnreachable::ButtonLabel()), "重试");
    WebWindow* page = WebWindow::Create(mFrame->mWindow, 0, 0, 300, 200, _WEB_CHILD);
    ASSERT_NE(page, nullptr);
    page->Navigate(u"http://portal.test/servers");
    Scripted(page)->FailNavigation();
    Pump();
    const WindowId notice = page->UnreachableNotice();
    ASSERT_NE(notice, 0u);
    EXPECT_TRUE(Scripted(page)->IsCovered()) << "the failed document stays out of sight";
    const Rect button = PageUnreachable::ButtonRect(Gui::GetClientRect(notice));
    // A click beside the button does nothing.
    Gui::SendMessage(notice, WM_LBUTTONUP, 0, MakeLParam(button.mLeft - 5, button.mTop - 5));
    Pump();
    ASSERT_EQ(page->UnreachableNotice(), notice);
    const int before = Scripted(page)->NavigationCount();
    Gui::SendMessage(notice, WM_LBUTTONUP, 0,
                     MakeLParam((button.mLeft + button.mRight) / 2, (button.mTop + button.mBottom) / 2));
    Pump();
    EXPECT_EQ(page->UnreachableNotice(), 0u);
    EXPECT_FALSE(Gui::IsWindow(notice));
    EXPECT_FALSE(Scripted(page)->IsCovered());
    EXPECT_EQ(Scripted(page)->NavigationCount(), before + 1) << "loaded again";
    EXPECT_EQ(StringEncoding::ToUtf8(Scripted(page)->RequestedAddress()), "http://portal.test/servers");
    EXPECT_FALSE(page->IsVisible()) << "waiting for the page again";
    // It fails again: told again, since the player asked.
    Scripted(page)->FailNavigation();
    Pump();
    ASSERT_NE(page->UnreachableNotice(), 0u);
    // The page loads after all: the notice goes.
    page->Navigate(u"http://portal.test/servers");
    Scripted(page)->CompleteNavigation();
    Pump();
    EXPECT_EQ(page->UnreachableNotice(), 0u);
    EXPECT_TRUE(page->IsVisible());
    WebWindow::Destroy(page);
    Translation::Use(_SOURCE_LANGUAGE, MessageCatalogue());
}

TEST_F(WebWindowTest, APreloadedPageReportsItsLoadOnlyFromTheMatchingNavigationOn) {
    WebWindow* page = WebWindow::Create(mFrame->mWindow, 0, 0, 300, 200, _WEB_CHILD);
    ASSERT_NE(page, nullptr);
    ScriptedPage* scripted = Scripted(page);
    ASSERT_NE(scripted, nullptr);
    std::vector<std::u16string> seen;
    page->mBeforeNavigate = [&](WebWindow&) { seen.push_back(u"before"); };
    page->mNavigateComplete = [&](WebWindow& window) {
        seen.push_back(u"commit " + std::u16string(window.Location().View()));
    };
    page->mDocumentComplete = [&](WebWindow&) { seen.push_back(u"complete"); };
    page->Navigate(u"http://portal.test/a");
    scripted->CompleteNavigation();
    Pump();
    ASSERT_TRUE(page->mReady);
    seen.clear();

    // The load runs (and redirects) unseen; the launcher's flags stay as they were.
    EXPECT_EQ(page->Preload(u"http://portal.test/b"), 0);
    EXPECT_EQ(scripted->RequestedAddress(), String(u"http://portal.test/b"));
    scripted->CompleteNavigation(u"http://portal.test/b2");
    Pump();
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(page->mReady);
    // The navigation to the same address loads nothing again; the events follow from the pump.
    EXPECT_EQ(page->Navigate(u"http://portal.test/b"), 0);
    EXPECT_TRUE(page->IsDocumentComplete()) << "no second load";
    EXPECT_TRUE(seen.empty());
    Pump();
    EXPECT_EQ(seen, (std::vector<std::u16string>{u"before", u"commit http://portal.test/b2", u"complete"}));
    EXPECT_TRUE(page->mReady);

    // Another address: what the preload did is dropped and the page loads anew.
    seen.clear();
    page->Preload(u"http://portal.test/c");
    scripted->CompleteNavigation();
    Pump();
    EXPECT_EQ(page->Navigate(u"http://portal.test/d"), 0);
    EXPECT_EQ(scripted->RequestedAddress(), String(u"http://portal.test/d"));
    Pump();
    EXPECT_EQ(seen, (std::vector<std::u16string>{u"before"}));
    EXPECT_FALSE(page->mReady);
    WebWindow::Destroy(page);
}

TEST_F(WebWindowTest, AddWebWindowRegistersTheFramesMainPage) {
    LauncherState& state = *mState;
    int calls = 0;
    WebWindow::SetLauncherCallbacks({[&](WebWindow&) { ++calls; }, nullptr, [&](WebWindow&) { ++calls; }, nullptr});
    AddWebWindow(state, 67, 42, 708, 557, u"http://portal.test/?sid=1", 0, false, 7);
    AddWebWindow(state, 67, 42, 708, 557, u"http://portal.test/?sid=1", 0, false, 3);
    EXPECT_EQ(state.mPageList.Length(), 0);
    EXPECT_EQ(state.mMcType, _MC_WEB);

    AddWebWindow(state, 67, 42, 708, 557, u"http://portal.test/?sid=1", 0, true, 0);
    ASSERT_EQ(state.mPageList.Length(), 1);
    WebWindow* page = PageList::MainPage(state);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(state.mPageList[0].mId, _PAGE_MAIN);
    EXPECT_EQ(state.mMcType, _MC_FRAME);
    EXPECT_EQ(state.mFrameStartPage.View(), u"http://portal.test/?sid=1");
    EXPECT_TRUE(page->mForceShow);
    EXPECT_FALSE(page->mShowWanted);
    EXPECT_EQ(Gui::GetParent(page->Window()), mFrame->mWindow);
    EXPECT_EQ(mFrame->mPageX, 67);
    EXPECT_EQ(mFrame->mPageHeight, 557);
    EXPECT_FALSE(mFrame->mPageShown);
    EXPECT_EQ(state.mFramePopupPages[0], nullptr);
    for (char16_t letter : {u's', u'a', u'm', u'c'}) EXPECT_FALSE(Scripted(page)->IsPermitted(letter));
    // The session parameter stays out of the log.
    EXPECT_TRUE(Logged(u"[MC] Add page at: http://portal.test/"));
    EXPECT_FALSE(Logged(u"sid=1"));

    // The launcher callbacks run; the hidden page stays hidden until the launcher shows it.
    page->Navigate(state.mFrameStartPage);
    Scripted(page)->CompleteNavigation();
    Pump();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(page->IsVisible());
    page->Show();
    EXPECT_TRUE(page->IsVisible());

    // A second web window of type 2 becomes the frame's pop-up and the main page; the first
    // keeps its entry.
    AddWebWindow(state, 0, 0, 0, 0, u"http://portal.test/2", 2, false, 0);
    ASSERT_EQ(state.mPageList.Length(), 2);
    EXPECT_EQ(state.mFramePopupPages[0], state.mPageList[1].mPage);
    EXPECT_EQ(mFrame->mPageWidth, 708);
    WebWindow::SetLauncherCallbacks({});
}

TEST_F(WebWindowTest, AddressListsAndIMSettings) {
    LauncherState& state = *mState;
    SetFrameURLs(state, u"http://a.test/", u"", u"http://b.test/", u"");
    SetFrameURLs(state, u"http://a.test/", u"", u"http://b.test/", u"");
    EXPECT_EQ(state.mFrameURLs.Length(), 4);
    SetQuietURLs(state, u"", u"", u"", u"http://game.test/");
    ASSERT_EQ(state.mQuietURLs.Length(), 1);
    EXPECT_EQ(state.mQuietURLs[0].View(), u"http://game.test/");
    SetExitURL(state, u"http://portal.test/servers");
    SetExitURL(state, u"");
    EXPECT_EQ(state.mExitURL.View(), u"http://portal.test/servers");
    SetKickFunc(state, u"back_login");
    SetKickFunc(state, u"");
    EXPECT_EQ(state.mKickFunc.View(), u"back_login");
    SetIMParams(state, 1, 2, 300, 400, 0x112233, 0xFFFFFF, u"Sans", u" - IM");
    EXPECT_EQ(state.mIMParams[3], 400);
    EXPECT_EQ(state.mIMTexts[1].View(), u" - IM");
    SetIMCloseButton(state, u"n.png", u"h.png", 5, 6);
    EXPECT_EQ(state.mIMCloseHover.View(), u"h.png");
    EXPECT_EQ(state.mIMCloseY, 6);
}

TEST_F(WebWindowTest, ThePageSwitcherShowsOnePageAndHidesTheRest) {
    LauncherState& state = *mState;
    const WindowId main = mMain.mWindow;
    int completes = 0;
    auto count = [&](WebWindow&) { ++completes; };
    WebWindow* first = PageList::ShowPage(state, main, _PAGE_MAIN, u"", count, true);
    WebWindow* second = PageList::ShowPage(state, main, 5, u"http://portal.test/news?sid=9", count, true);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(Scripted(second)->RequestedAddress().View(), u"http://portal.test/news?sid=9");
    EXPECT_TRUE(Logged(u"[MC] Show web page at: http://portal.test/news"));
    EXPECT_FALSE(Logged(u"sid=9"));
    EXPECT_EQ(Gui::GetWindowRect(second->Window()), Gui::GetWindowRect(main));
    Scripted(first)->CompleteNavigation(u"http://portal.test/");
    Scripted(second)->CompleteNavigation();
    Pump();
    EXPECT_EQ(completes, 2);

    // Switching back shows the main page, hides page 5 and finds no new one.
    EXPECT_EQ(PageList::ShowPage(state, main, _PAGE_MAIN, u"", count, true), first);
    EXPECT_TRUE(first->IsVisible());
    EXPECT_FALSE(second->IsVisible());
    EXPECT_EQ(state.mPageList.Length(), 2);
    EXPECT_EQ(PageList::ShowPage(state, main, 5, u"", count, false), second);
    EXPECT_FALSE(first->IsVisible());
    EXPECT_TRUE(second->IsVisible());

    // An unknown id without create: nothing, and every page hidden.
    EXPECT_EQ(PageList::ShowPage(state, main, 77, u"", count, false), nullptr);
    EXPECT_FALSE(first->IsVisible());
    EXPECT_FALSE(second->IsVisible());

    // Refresh reloads the first visible page only, and never stops it.
    EXPECT_FALSE(PageList::RefreshVisiblePage(state));
    first->Show();
    second->Show();
    EXPECT_TRUE(PageList::RefreshVisiblePage(state));
    EXPECT_EQ(Scripted(first)->ReloadCount(), 1);
    EXPECT_EQ(Scripted(second)->ReloadCount(), 0);

    PageList::FitPages(state, 640, 480);
    EXPECT_EQ(Gui::GetClientRect(second->Window()), Rect::FromSize(0, 0, 640, 480));
    EXPECT_EQ(Scripted(second)->Bounds(), Rect::FromSize(0, 0, 640, 480));

    state.mGamePage = second;
    PageList::RemovePage(state, second->Window());
    EXPECT_EQ(state.mPageList.Length(), 1);
    EXPECT_EQ(state.mGamePage, nullptr);
    PageList::DestroyAllPages(state);
    EXPECT_EQ(state.mPageList.Length(), 0);
}

TEST_F(WebWindowTest, APageDestroyedWithItsParentLeavesNothingBehind) {
    LauncherState& state = *mState;
    AddWebWindow(state, 10, 10, 200, 100, u"http://portal.test/", 0, false, 0);
    ASSERT_EQ(state.mPageList.Length(), 1);
    bool destroyed = false;
    state.mPageList[0].mPage->mOnDestroy = [&](WebWindow&) { destroyed = true; };
    state.mGamePage = state.mPageList[0].mPage;
    const WindowId pageWindow = state.mGamePage->Window();
    FrameWindow::Destroy(state, _FRAME_LAUNCHER);
    mFrame = nullptr;
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(Gui::IsWindow(pageWindow));
    EXPECT_EQ(state.mPageList.Length(), 0);
    EXPECT_EQ(state.mGamePage, nullptr);
    EXPECT_EQ(WebWindow::FromWindow(pageWindow), nullptr);
    Pump();
}

TEST_F(WebWindowTest, AMovedPageKeepsItsPage) {
    WebWindow* page = WebWindow::Create(mFrame->mWindow, 0, 0, 300, 200, _WEB_CHILD);
    ASSERT_NE(page, nullptr);
    const IWebPage* before = page->Page();
    page->Navigate(u"http://portal.test/");
    Scripted(page)->CompleteNavigation();
    Pump();
    ASSERT_TRUE(page->Reparent(mMain.mWindow, WS_CHILD, 0, Rect::FromSize(0, 0, 800, 600)));
    EXPECT_EQ(page->Page(), before);
    EXPECT_EQ(page->Parent(), mMain.mWindow);
    EXPECT_EQ(Scripted(page)->Bounds(), Rect::FromSize(0, 0, 800, 600));
    EXPECT_EQ(Scripted(page)->ReloadCount(), 0);
    EXPECT_EQ(page->Location().View(), u"http://portal.test/");
    ASSERT_TRUE(page->Reparent(0, WS_POPUP, WS_EX_TOOLWINDOW, Rect::FromSize(5, 5, 300, 200)));
    EXPECT_EQ(Gui::GetParent(page->Window()), 0u);
    WebWindow::Destroy(page);
}

TEST_F(WebWindowTest, TheVideoPopUpFollowsTheMainWindowAndIsForgottenWhenClosed) {
    LauncherState& state = *mState;
    SetIMParams(state, 0, 0, 300, 200, 0x336699, 0xFFFFFF, u"", u" suffix");
    EXPECT_EQ(Popups::OpenVideoWindow(state, 10, 20, 320, 240, u"Video", u""), 0);
    EXPECT_EQ(state.mPopupWindow, nullptr);
    ASSERT_EQ(Popups::OpenVideoWindow(state, 10, 60, 320, 240, u"Video", u"http://video.test/v"), 1);
    WebWindow* video = state.mPopupWindow;
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->Type(), _WEB_DOCKED);
    EXPECT_TRUE(video->IsVisible());
    EXPECT_TRUE(mBackend->IsTopmost(video->Window()));
    EXPECT_EQ(Gui::GetWindowRect(video->Window()), Rect::FromSize(110, 160, 320, 240));
    EXPECT_EQ(Gui::GetWindowText(video->Window()).View(), u"Video");
    EXPECT_EQ(video->mFrameColor, 0x336699u);
    // The page sits inside the skinned frame.
    const Rect inner = Scripted(video)->Bounds();
    EXPECT_GT(inner.mTop, 0);
    EXPECT_EQ(inner.mLeft, video->mBorderWidth);

    // Asked again: the same window.
    EXPECT_EQ(Popups::OpenVideoWindow(state, 0, 0, 10, 10, u"x", u"http://video.test/other"), 1);
    EXPECT_EQ(state.mPopupWindow, video);

    // Topmost only while the main window is active; it keeps its offset when the main window moves.
    Popups::MainWindowActivated(state, false);
    EXPECT_FALSE(mBackend->IsTopmost(video->Window()));
    Popups::MainWindowActivated(state, true);
    EXPECT_TRUE(mBackend->IsTopmost(video->Window()));
    Gui::MoveWindow(mMain.mWindow, Rect::FromSize(300, 200, 800, 600));
    Popups::MainWindowMoved(state);
    EXPECT_EQ(Gui::GetWindowRect(video->Window()), Rect::FromSize(310, 260, 320, 240));
    // Dragged above the main window's top, it is kept 50 pixels below it.
    Gui::MoveWindow(video->Window(), Rect::FromSize(320, 100, 320, 240));
    EXPECT_EQ(Gui::GetWindowRect(video->Window()), Rect::FromSize(320, 250, 320, 240));
    EXPECT_EQ(video->mOffsetY, 50);

    // The user closes it: the window goes and the field does not dangle.
    const WindowId window = video->Window();
    Gui::SendMessage(window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(Gui::IsWindow(window));
    EXPECT_EQ(state.mPopupWindow, nullptr);
    Pump();
    Popups::MainWindowActivated(state, true);
    Popups::MainWindowMoved(state);
}

// Hiding every window (tray, boss key) and showing them again: the IM window comes back only
// when it was shown before, the video pop-up does not come back.
TEST_F(WebWindowTest, HiddenPopUpsComeBackAsTheyWere) {
    LauncherState& state = *mState;
    SetIMParams(state, 0, 0, 300, 400, 0x123456, 0xFFFFFF, u"", u"");
    const struct {
        const char* name;
        bool imShown;
    } cases[] = {{"IM window shown", true}, {"IM window hidden", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Popups::OpenIMWindow(state, u"http://im.test/", u"VIP", false, nullptr);
        WebWindow* im = state.mImWindow;
        ASSERT_NE(im, nullptr);
        Scripted(im)->CompleteNavigation();
        Pump();
        if (!c.imShown) Popups::HideIMWindow(state);
        EXPECT_EQ(im->IsVisible(), c.imShown);
        ASSERT_EQ(Popups::OpenVideoWindow(state, 10, 20, 320, 240, u"Video", u"http://video.test/"), 1);
        const WindowId video = state.mPopupWindow->Window();

        Popups::HideAll(state);
        EXPECT_FALSE(im->IsVisible());
        EXPECT_EQ(state.mPopupWindow, nullptr);
        EXPECT_FALSE(Gui::IsWindow(video));
        Popups::ShowAll(state);
        EXPECT_EQ(im->IsVisible(), c.imShown);
        EXPECT_EQ(state.mPopupWindow, nullptr);
        Popups::DestroyPopups(state);
        Pump();
    }
}

TEST_F(WebWindowTest, TheIMWindowShowsWhenLoadedTogglesAndHidesOnClose) {
    LauncherState& state = *mState;
    SetIMParams(state, 0, 0, 300, 400, 0x123456, 0xFFFFFF, u"", u" - 客服");
    Popups::OpenIMWindow(state, u"", u"VIP", false, nullptr);
    EXPECT_EQ(state.mImWindow, nullptr);
    const Rect item = Rect::FromSize(850, 100, 40, 20);
    Popups::OpenIMWindow(state, u"http://im.test/?token=abc", u"VIP", false, &item);
    WebWindow* im = state.mImWindow;
    ASSERT_NE(im, nullptr);
    EXPECT_FALSE(Logged(u"token=abc"));
    // Under the item, kept 6 pixels inside the main window's right edge (900).
    EXPECT_EQ(Gui::GetWindowRect(im->Window()), Rect::FromSize(594, 120, 300, 400));
    EXPECT_FALSE(im->IsVisible());
    Scripted(im)->CompleteNavigation();
    Pump();
    EXPECT_TRUE(im->IsVisible());

    // Bridge calls of the IM page: the name becomes the title with the suffix and reaches the
    // main window; a new message outside the foreground flashes and tells the main window.
    EXPECT_TRUE(Scripted(im)->CallExternal(u"getGsName", u"一区"));
    EXPECT_TRUE(Scripted(im)->CallExternal(u"getNewMsg", u"", false));
    EXPECT_TRUE(Scripted(im)->CallExternal(u"consoleMsg", u"hello\r\nworld"));
    Pump();
    EXPECT_EQ(Gui::GetWindowText(im->Window()).View(), u"一区 - 客服");
    ASSERT_EQ(Count(mMain.mWindow, _WM_PAGE_SERVER_NAME), 1);
    EXPECT_EQ(Count(mMain.mWindow, _WM_PAGE_NEW_MESSAGE), 1);
    EXPECT_EQ(mBackend->FlashCount(im->Window()), 1);
    EXPECT_TRUE(Logged(u"LOG: helloworld"));
    // In the foreground it only flashes.
    mBackend->UserActivate(im->Window());
    Scripted(im)->CallExternal(u"getNewMsg", u"", false);
    Pump();
    EXPECT_EQ(Count(mMain.mWindow, _WM_PAGE_NEW_MESSAGE), 1);
    EXPECT_EQ(mBackend->FlashCount(im->Window()), 2);

    // The menu item toggles it; closing only hides it and clears the flashing.
    Popups::OpenIMWindow(state, u"http://im.test/", u"VIP", false, &item);
    EXPECT_FALSE(im->IsVisible());
    Popups::OpenIMWindow(state, u"http://im.test/", u"VIP", false, &item);
    EXPECT_TRUE(im->IsVisible());
    Gui::SendMessage(im->Window(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(Gui::IsWindow(im->Window()));
    EXPECT_FALSE(im->IsVisible());
    EXPECT_GE(Count(mMain.mWindow, _WM_CLEARHIGHLIGHT), 2);

    // Recreate gives a new window; the end of a pass destroys both pop-ups.
    Popups::OpenIMWindow(state, u"http://im.test/", u"VIP", true, nullptr);
    ASSERT_NE(state.mImWindow, nullptr);
    EXPECT_EQ(Gui::GetWindowRect(state.mImWindow->Window()).mLeft, 1280 - 300 - 30);
    Popups::OpenVideoWindow(state, 0, 60, 100, 100, u"v", u"http://video.test/");
    Popups::DestroyPopups(state);
    EXPECT_EQ(state.mImWindow, nullptr);
    EXPECT_EQ(state.mPopupWindow, nullptr);
}

TEST_F(WebWindowTest, ABridgeFloodStaysBoundedAndTheTextsShort) {
    WebWindow* page = WebWindow::Create(mFrame->mWindow, 0, 0, 300, 200, _WEB_CHILD);
    ASSERT_NE(page, nullptr);
    const String huge(std::u16string(1 << 20, u'x'));
    int accepted = 0;
    for (int i = 0; i < 10000; ++i) accepted += Scripted(page)->CallExternal(u"consoleMsg", huge) ? 1 : 0;
    // Calls beyond what may wait for the pump are dropped.
    EXPECT_EQ(accepted, 256);
    Pump();
    int delivered = 0;
    for (const Journal& j : mJournal) {
        if (j.mMessage != _WM_PAGE_LOG) continue;
        ++delivered;
        EXPECT_EQ(j.mText.size(), 1024u);
    }
    EXPECT_EQ(delivered, 256);
    // After the pump caught up the page is heard again.
    EXPECT_TRUE(Scripted(page)->CallExternal(u"getGsName", u"s1"));
    WebWindow::Destroy(page);
}

TEST_F(WebWindowTest, TheMainPageMovesIntoTheMainWindowAndBackToTheFrame) {
    LauncherState& state = *mState;
    // Web mode's main page, moved into the main window for the game and back to the frame.
    WebWindow* page = PageList::OpenWebModePage(state, u"http://portal.test/start");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(PageList::MainPage(state), page);
    EXPECT_EQ(Scripted(page)->RequestedAddress().View(), u"http://portal.test/start");
    EXPECT_FALSE(Scripted(page)->IsPermitted(u'c'));
    state.mGamePage = page;

    ASSERT_TRUE(PageList::MoveToMainWindow(state, page));
    EXPECT_EQ(Gui::GetParent(page->Window()), mMain.mWindow);
    mFrame->mPageX = 67;
    mFrame->mPageY = 42;
    mFrame->mPageWidth = 708;
    mFrame->mPageHeight = 557;
    mFrame->mPageShown = true;
    ASSERT_TRUE(PageList::ReturnToFrame(state));
    EXPECT_EQ(Gui::GetParent(page->Window()), mFrame->mWindow);
    EXPECT_EQ(Gui::GetClientRect(page->Window()), Rect::FromSize(0, 0, 708, 557));
    EXPECT_FALSE(page->IsVisible());
    EXPECT_FALSE(mFrame->mPageShown);
    EXPECT_EQ(mFrame->mFollowingPage, 0u);
    // Over a layered frame the page floats at the frame's page rectangle and follows it.
    mFrame->mType = _FRAME_LAYERED;
    ASSERT_TRUE(PageList::ReturnToFrame(state));
    EXPECT_EQ(mFrame->mFollowingPage, page->Window());
    EXPECT_EQ(Gui::GetWindowRect(page->Window()), Rect::FromSize(50 + 67, 50 + 42, 708, 557));
    // Floating, it is the frame's pop-up even though it was made as a child: a click into it
    // activates the frame.
    EXPECT_EQ(page->Type(), _WEB_POPUP);
    Gui::ShowWindow(mFrame->mWindow, SW_SHOW);
    Gui::SetFocus(page->Window());
    Gui::SendMessage(page->Window(), WM_MOUSEACTIVATE, mFrame->mWindow, 0);
    EXPECT_EQ(Gui::GetFocus(), mFrame->mWindow);
    mFrame->mType = _FRAME_POPUP;
    EXPECT_EQ(Scripted(page)->ReloadCount(), 0);
}

} // namespace
} // namespace Yalmo::Test
