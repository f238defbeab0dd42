// Web windows with WebKitGTK pages under a virtual X server, served on the loopback interface:
// committed addresses and prefixes, error pages, the bridge from pages and frames, parameters,
// moving a page, the pop-ups, new-window requests and a bridge flood.
#include <gtest/gtest.h>
// cpp-httplib before the X headers, whose macros (Success, None) would break it.
#include <httplib.h>

#include "Common/LogCapture.h"
#include "Common/StringEncoding.h"
#include "Gui/PumpUntil.h"
#include "Support/HttpTestServer.h"
#include "Platform/Gui/GtkBackend.h"
#include "Platform/Gui/StagePump.h"
#include "Platform/Web/WebKitPage.h"
#include "Platform/Web/WebKitPageFactory.h"
#include "WebWindowFixture.h"
#include "web/PageAddress.h"
#include "web/PageList.h"
#include "web/Popups.h"
#include "web/WebMethods.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Yalmo::Test {
namespace {

// Resident memory of this process in kB.
long ResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

class WebWindowGuiTest : public ::testing::Test, public LauncherWindows {
protected:
    void SetUp() override {
        // Software rendering: the virtual X server has no GPU.
        setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
        auto backend = GtkBackend::Create();
        if (!backend) GTEST_SKIP() << "no X display";
        mBackend = backend.get();
        ASSERT_TRUE(Gui::Start(std::move(backend)));
        char folder[] = "/tmp/yalmo-webwin-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        mFolder = folder;
        ASSERT_TRUE(WebHost::Start(WebKitPageFactory::Create(StringEncoding::FromUtf8(mFolder))));
        WebHost::SetExternalOpener([this](StringPtr address) { mOpened.emplace_back(address.View()); });
        StartServer();
        Open(Rect::FromSize(0, 0, 900, 700), Rect::FromSize(100, 100, 700, 500));
    }
    void TearDown() override {
        if (mBackend == nullptr) return;
        Popups::DestroyPopups(*mState);
        PageList::DestroyAllPages(*mState);
        Close();
        WebHost::SetExternalOpener(nullptr);
        Gui::Stop();
        WebHost::Stop();
        mServer.stop();
        if (mServerThread.joinable()) mServerThread.join();
        // The web engine's helper processes may still be closing their storage files, so a
        // file can vanish under the removal; a second pass takes whatever they left.
        std::error_code ignored;
        for (int pass = 0; pass < 3 && std::filesystem::exists(mFolder, ignored); ++pass)
            std::filesystem::remove_all(mFolder, ignored);
    }

    void Serve(const std::string& path, const std::string& body) {
        mServer.Get(path, [body](const httplib::Request&, httplib::Response& response) {
            response.set_content(body, "text/html; charset=utf-8");
        });
    }

    void StartServer() {
        Serve("/portal", "<html><body>portal <a id=go href=\"/redirect\">go</a></body></html>");
        mServer.Get("/redirect", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("/game/start?sid=1");
        });
        Serve("/game/start", "<html><body><param name=\"libmd5\" value=\"0a1b\"><param name=\"param\" "
                             "value=\"user=1 server=2\"><iframe src=\"/frame\"></iframe><iframe id=x></iframe>"
                             "<param name=\"liburl\" value=\"http://127.0.0.1/l.so\"></body></html>");
        Serve("/frame", "<html><body><param name=\"size\" value=\"900\"><script>"
                        "window.external.consoleMsg('from frame\\u0007');</script></body></html>");
        mServer.Get("/cross", [this](const httplib::Request&, httplib::Response& response) {
            ++mCrossHits;
            response.set_content("<html><body><param name=\"evil\" value=\"1\"></body></html>", "text/html");
        });
        Serve("/bridge", "<html><body><script>window.external.getGsName('一区');"
                         "window.external.consoleMsg('top ' + window.external.ismc);</script>"
                         "<iframe src=\"/frame\"></iframe></body></html>");
        mServer.Get("/missing", [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
            response.set_content("<html><body>not found</body></html>", "text/html");
        });
        Serve("/keys", "<html><body><input id=i value=abcd><script>window.keys = '';"
                       "document.addEventListener('keydown', e => { window.keys += e.key + ' '; });"
                       "</script></body></html>");
        Serve("/green", "<html><body style=\"background:#00c040\"></body></html>");
        Serve("/counter", "<html><body><script>window.count = 0;</script></body></html>");
        Serve("/flood", "<html><body><script>window.done = 0; const big = 'x'.repeat(1 << 20);"
                        "for (let i = 0; i < 10000; ++i) window.external.consoleMsg(big);"
                        "const post = window.webkit.messageHandlers.yalmoExternal;"
                        "for (let i = 0; i < 200; ++i) post.postMessage(['consoleMsg', big]);"
                        "window.done = 1;</script></body></html>");
        Serve("/open", "<html><body style=\"margin:0\"><a href=\"/portal\" target=\"_blank\" style=\"display:block;"
                       "width:100%;height:300px\">x</a><script>window.open('http://127.0.0.1:1/nogesture');"
                       "window.open('file:///etc/passwd');</script></body></html>");
        mPort = mServer.bind_to_any_port("127.0.0.1");
        ASSERT_GT(mPort, 0);
        mServerThread = YalmoTest::ListenInBackground(mServer);
    }

    // A shown page of the key-logging document in the active main window; null when it does not get there.
    WebWindow* OpenKeysPage() {
        WebWindow* page = WebWindow::Create(mMain.mWindow, 0, 0, 600, 400, _WEB_CHILD);
        if (page == nullptr) return nullptr;
        page->mDocumentComplete = [](WebWindow&) {};
        page->Show();
        const bool shown =
            page->Navigate(Url("/keys")) == 0 && WaitFor([&] { return page->mReady && page->IsVisible(); });
        Gui::SetForegroundWindow(mMain.mWindow);
        if (shown && WaitFor([&] { return gtk_window_is_active(mBackend->TopLevel(mMain.mWindow)) != FALSE; }, 5000))
            return page;
        WebWindow::Destroy(page);
        return nullptr;
    }

    // Presses and releases each key on the X server.
    static void TypeKeys(std::initializer_list<KeySym> keys) {
        Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
        for (KeySym key : keys) {
            XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), True, 0);
            XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), False, 0);
        }
        XFlush(display);
    }

    String Url(const std::string& path, const char* host = "127.0.0.1") const {
        return StringEncoding::FromUtf8(std::string("http://") + host + ":" + std::to_string(mPort) + path);
    }
    bool WaitFor(const std::function<bool()>& condition, _dword timeoutMs = 20000) {
        return PumpUntil(condition, timeoutMs);
    }
    WebKitWebView* View(const WebWindow* window) const {
        auto* page = dynamic_cast<WebKitPage*>(window->Page());
        return page != nullptr ? page->View() : nullptr;
    }
    // Runs script in the page and waits for its integer result.
    int Evaluate(const WebWindow* window, const char* script) {
        struct Result {
            bool mDone = false;
            int mValue = -1;
        } result;
        webkit_web_view_evaluate_javascript(
            View(window), script, -1, nullptr, nullptr, nullptr,
            [](GObject* view, GAsyncResult* async, gpointer data) {
                auto* r = static_cast<Result*>(data);
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), async, nullptr);
                if (value != nullptr) {
                    r->mValue = jsc_value_to_int32(value);
                    g_object_unref(value);
                }
                r->mDone = true;
            },
            &result);
        EXPECT_TRUE(WaitFor([&] { return result.mDone; }));
        return result.mValue;
    }
    // The colour on the screen at a point, 0xRRGGBB.
    static _dword ScreenPixel(int x, int y) {
        GdkPixbuf* pixel = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
        if (pixel == nullptr) return 0xFFFFFFFF;
        const guchar* p = gdk_pixbuf_get_pixels(pixel);
        const _dword colour = (static_cast<_dword>(p[0]) << 16) | (static_cast<_dword>(p[1]) << 8) | p[2];
        g_object_unref(pixel);
        return colour;
    }
    bool SawText(WindowId window, _dword message, const std::u16string& text) const {
        for (const Journal& j : mJournal) {
            if (j.mWindow == window && j.mMessage == message && j.mText == text) return true;
        }
        return false;
    }

    GtkBackend* mBackend = nullptr;
    std::string mFolder;
    httplib::Server mServer;
    std::thread mServerThread;
    int mPort = 0;
    std::vector<std::u16string> mOpened;
    std::atomic<int> mCrossHits{0};
};

TEST_F(WebWindowGuiTest, TheCommittedAddressFindsTheGamePageAndItsParameters) {
    LauncherState& state = *mState;
    SetQuietURLs(state, Url("/game"), u"", u"", u"");
    // A look-alike of the loopback host: same text, then more host.
    const String lookAlike = StringEncoding::FromUtf8("http://127.0.0.1.nip.test:" + std::to_string(mPort) + "/game");
    EXPECT_FALSE(PageAddress::MatchesAny(lookAlike, state.mQuietURLs));

    std::vector<std::u16string> committed;
    int gameFound = 0;
    WebWindow::SetLauncherCallbacks({nullptr,
                                     [&](WebWindow& page) {
                                         committed.emplace_back(page.Location().View());
                                         if (PageAddress::MatchesAny(page.Location(), state.mQuietURLs)) ++gameFound;
                                     },
                                     [](WebWindow&) {}, nullptr});
    AddWebWindow(state, 20, 20, 600, 400, Url("/portal"), 0, false, 0);
    WebWindow* page = PageList::MainPage(state);
    ASSERT_NE(page, nullptr);
    page->Show();
    ASSERT_EQ(page->Navigate(state.mFrameStartPage), 0);
    ASSERT_TRUE(WaitFor([&] { return page->mReady && page->IsVisible(); }));
    EXPECT_EQ(gameFound, 0);
    // The redirect's target is the committed address.
    ASSERT_EQ(page->Navigate(Url("/redirect")), 0);
    ASSERT_TRUE(WaitFor([&] { return gameFound == 1 && page->mReady; }));
    EXPECT_EQ(committed.back(), Url("/game/start?sid=1").View());

    // The parameters: each element with its own value, the same-origin frame's included.
    ParamList params;
    ASSERT_TRUE(WaitFor([&] {
        params = page->ReadGameParams();
        return params.Length() >= 4;
    }));
    std::vector<std::u16string> flat;
    for (const ParamPair& pair : params)
        flat.push_back(std::u16string(pair.mName.View()) + u"=" + std::u16string(pair.mValue.View()));
    EXPECT_EQ(flat, (std::vector<std::u16string>{u"libmd5=0a1b", u"param=user=1 server=2",
                                                 u"liburl=http://127.0.0.1/l.so", u"size=900"}));
    // A cross-origin frame's parameters are not read.
    const std::string inject =
        "document.getElementById('x').src = 'http://localhost:" + std::to_string(mPort) + "/cross'; 1";
    EXPECT_EQ(Evaluate(page, inject.c_str()), 1);
    ASSERT_TRUE(WaitFor([&] { return mCrossHits > 0; }));
    WaitFor([] { return false; }, 1000);
    params = page->ReadGameParams();
    WaitFor([] { return false; }, 300);
    params = page->ReadGameParams();
    EXPECT_EQ(params.Length(), 4);
    for (const ParamPair& pair : params) EXPECT_NE(pair.mName.View(), u"evil");
    WebWindow::SetLauncherCallbacks({});
}

TEST_F(WebWindowGuiTest, APageLoadedWhileItsWindowIsHiddenIsDrawnThereOnceShown) {
    Gui::ShowWindow(mMain.mWindow, SW_SHOW);
    WebWindow* page = WebWindow::Create(mMain.mWindow, 20, 30, 400, 80, _WEB_CHILD);
    ASSERT_NE(page, nullptr);
    page->mDocumentComplete = [](WebWindow&) {};
    page->Hide();
    // Placed while loading, before it was ever shown (below the frame window, which is on top).
    page->Move(Rect::FromSize(40, 610, 400, 80));
    ASSERT_EQ(page->Navigate(Url("/green")), 0);
    ASSERT_TRUE(WaitFor([&] { return page->mReady; }));
    EXPECT_FALSE(page->IsVisible());
    page->Show(true);
    ASSERT_TRUE(page->IsVisible());
    const Rect rect = Gui::GetWindowRect(page->Window());
    EXPECT_EQ(rect.mLeft - Gui::GetWindowRect(mMain.mWindow).mLeft, 40);
    // The document is on screen across the whole window.
    EXPECT_TRUE(WaitFor([&] { return ScreenPixel(rect.mLeft + 2, rect.mTop + 2) == 0x00C040; }, 5000));
    EXPECT_EQ(ScreenPixel(rect.mRight - 3, rect.mBottom - 3), 0x00C040u);
    WebWindow::Destroy(page);
}

// A page that does not load (an HTTP error, a refused connection) never shows the browser's or
// the server's error page: the launcher's own notice covers it, drawn on the screen, with no
// modal box in the way.
TEST_F(WebWindowGuiTest, AFailedPageShowsTheLaunchersNoticeInsteadOfItsErrorPage) {
    // A loopback port that is bound but not listening refuses connections.
    const int closed = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(closed, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof where;
    ASSERT_EQ(bind(closed, reinterpret_cast<sockaddr*>(&where), size), 0);
    ASSERT_EQ(getsockname(closed, reinterpret_cast<sockaddr*>(&where), &size), 0);
    const String refused =
        StringEncoding::FromUtf8("http://127.0.0.1:" + std::to_string(ntohs(where.sin_port)) + "/refused");
    for (const String& address : {Url("/missing"), refused}) {
        YalmoTest::LogCapture log;
        WebWindow* page = WebWindow::Create(mFrame->mWindow, 0, 0, 400, 300, _WEB_CHILD);
        ASSERT_NE(page, nullptr);
        page->mDocumentComplete = [](WebWindow&) {};
        page->mForceShow = true;
        ASSERT_EQ(page->Navigate(address), 0);
        ASSERT_TRUE(WaitFor([&] { return page->UnreachableNotice() != 0; })) << StringEncoding::ToUtf8(address);
        EXPECT_TRUE(page->IsVisible());
        EXPECT_FALSE(page->mReady);
        EXPECT_FALSE(page->mPageDone);
        // Whatever the error page does afterwards, the notice's colour is what the screen shows.
        const Rect rect = Gui::GetWindowRect(page->Window());
        EXPECT_TRUE(WaitFor([&] { return ScreenPixel(rect.mLeft + 2, rect.mTop + 2) == 0x1E2430; }, 3000))
            << StringEncoding::ToUtf8(address);
        WaitFor([] { return false; }, 800);
        EXPECT_EQ(ScreenPixel(rect.mRight - 3, rect.mBottom - 3), 0x1E2430u) << StringEncoding::ToUtf8(address);
        GList* windows = gtk_window_list_toplevels();
        for (GList* item = windows; item != nullptr; item = item->next)
            EXPECT_FALSE(GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
                << "no modal box";
        g_list_free(windows);
        WebWindow::Destroy(page);
    }
    close(closed);
}

TEST_F(WebWindowGuiTest, BridgeCallsOfThePageAndItsFrameReachTheLauncher) {
    LauncherState& state = *mState;
    AddWebWindow(state, 20, 20, 600, 400, Url("/bridge"), 0, false, 0);
    WebWindow* page = PageList::MainPage(state);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->Navigate(state.mFrameStartPage), 0);
    // The frame window is the pages' top-level ancestor; the frame's control character is gone.
    ASSERT_TRUE(WaitFor([&] { return SawText(mFrame->mWindow, _WM_PAGE_LOG, u"from frame"); }));
    ASSERT_TRUE(WaitFor([&] { return SawText(mFrame->mWindow, _WM_PAGE_LOG, u"top true"); }));
    EXPECT_TRUE(SawText(mFrame->mWindow, _WM_PAGE_SERVER_NAME, u"一区"));
    EXPECT_EQ(Count(mMain.mWindow, _WM_PAGE_LOG), 0);
}

TEST_F(WebWindowGuiTest, APageMovedBetweenFrameAndMainWindowKeepsItsScriptState) {
    LauncherState& state = *mState;
    AddWebWindow(state, 20, 20, 600, 400, Url("/counter"), 0, false, 0);
    WebWindow* page = PageList::MainPage(state);
    ASSERT_NE(page, nullptr);
    page->mDocumentComplete = [](WebWindow&) {};
    page->Show();
    ASSERT_EQ(page->Navigate(state.mFrameStartPage), 0);
    ASSERT_TRUE(WaitFor([&] { return page->mReady && page->IsVisible(); }));
    EXPECT_EQ(Evaluate(page, "++window.count"), 1);

    const Rect client = Gui::GetClientRect(mMain.mWindow);
    ASSERT_TRUE(page->Reparent(mMain.mWindow, WS_CHILD | WS_VISIBLE, 0, client));
    ASSERT_TRUE(WaitFor([&] { return gtk_widget_get_mapped(GTK_WIDGET(View(page))); }));
    EXPECT_EQ(Evaluate(page, "++window.count"), 2);
    ASSERT_TRUE(page->Reparent(0, WS_POPUP | WS_VISIBLE, WS_EX_TOOLWINDOW, Rect::FromSize(120, 120, 600, 400)));
    ASSERT_TRUE(page->Reparent(mFrame->mWindow, WS_CHILD | WS_VISIBLE, 0, Rect::FromSize(20, 20, 600, 400)));
    ASSERT_TRUE(WaitFor([&] { return gtk_widget_get_mapped(GTK_WIDGET(View(page))); }));
    EXPECT_EQ(Evaluate(page, "++window.count"), 3);
    EXPECT_TRUE(page->mReady);
}

TEST_F(WebWindowGuiTest, PopUpsOpenAndCloseWithoutDanglingState) {
    LauncherState& state = *mState;
    SetIMParams(state, 200, 150, 320, 360, 0x2266AA, 0xFFFFFF, u"", u" - IM");
    Gui::ShowWindow(mMain.mWindow, SW_SHOW);
    Popups::OpenIMWindow(state, Url("/bridge"), u"VIP", false, nullptr);
    WebWindow* im = state.mImWindow;
    ASSERT_NE(im, nullptr);
    EXPECT_FALSE(im->IsVisible());
    ASSERT_TRUE(WaitFor([&] { return im->IsVisible(); }));
    // Its page announced a server name: the title carries it with the suffix.
    ASSERT_TRUE(WaitFor([&] { return Gui::GetWindowText(im->Window()) == u"一区 - IM"; }));
    EXPECT_TRUE(SawText(mMain.mWindow, _WM_PAGE_SERVER_NAME, u"一区"));
    // The skinned frame: border and title bar in the frame colour around the page.
    const Rect outer = Gui::GetWindowRect(im->Window());
    EXPECT_TRUE(WaitFor([&] { return ScreenPixel(outer.mLeft + 1, outer.mBottom - 2) == 0x2266AA; }, 5000));
    EXPECT_EQ(ScreenPixel(outer.mRight - 2, outer.mTop + outer.Height() / 2), 0x2266AAu);
    EXPECT_EQ(ScreenPixel(outer.mLeft + outer.Width() / 2, outer.mTop + 2), 0x2266AAu);
    Gui::SendMessage(im->Window(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(im->IsVisible());
    EXPECT_EQ(state.mImWindow, im);

    ASSERT_EQ(Popups::OpenVideoWindow(state, 40, 80, 320, 240, u"Video", Url("/counter")), 1);
    WebWindow* video = state.mPopupWindow;
    ASSERT_NE(video, nullptr);
    ASSERT_TRUE(WaitFor([&] { return video->IsVisible() && video->mReady; }));
    const WindowId window = video->Window();
    Gui::SendMessage(window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(Gui::IsWindow(window));
    EXPECT_EQ(state.mPopupWindow, nullptr);
    WaitFor([] { return false; }, 200);
    Popups::DestroyPopups(state);
    EXPECT_EQ(state.mImWindow, nullptr);
}

// The windowing layer tells a top-level window that it moved (the configure event of its window):
// the docked video pop-up keeps its place beside the main window.
TEST_F(WebWindowGuiTest, TheDockedVideoPopUpFollowsTheMainWindowMovedThroughTheLayer) {
    LauncherState& state = *mState;
    SetIMParams(state, 0, 0, 300, 200, 0x336699, 0xFFFFFF, u"", u"");
    Gui::ShowWindow(mMain.mWindow, SW_SHOW);
    ASSERT_EQ(Popups::OpenVideoWindow(state, 40, 80, 320, 240, u"Video", Url("/counter")), 1);
    WebWindow* video = state.mPopupWindow;
    ASSERT_NE(video, nullptr);
    ASSERT_TRUE(WaitFor([&] { return video->IsVisible(); }));
    const Rect before = Gui::GetWindowRect(mMain.mWindow);
    const Rect moved = Rect::FromSize(before.mLeft + 120, before.mTop + 70, 900, 700);
    Gui::MoveWindow(mMain.mWindow, moved);
    ASSERT_TRUE(WaitFor(
        [&] {
            return Gui::GetWindowRect(video->Window()) == Rect::FromSize(moved.mLeft + 40, moved.mTop + 80, 320, 240);
        },
        5000))
        << Gui::GetWindowRect(video->Window()).mLeft;
    // The X server has the pop-up there too.
    int x = 0, y = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
            gdk_window_get_root_origin(gtk_widget_get_window(GTK_WIDGET(mBackend->TopLevel(video->Window()))), &x, &y);
            return x == moved.mLeft + 40 && y == moved.mTop + 80;
        },
        5000))
        << x << "," << y;
}

// The player brings the minimised IM window back (the window manager deiconifies it): the IM
// item's flashing stops, as the page's restore command says.
TEST_F(WebWindowGuiTest, RestoringTheMinimisedIMWindowClearsTheHighlight) {
    LauncherState& state = *mState;
    SetIMParams(state, 200, 150, 320, 360, 0x2266AA, 0xFFFFFF, u"", u"");
    Gui::ShowWindow(mMain.mWindow, SW_SHOW);
    Popups::OpenIMWindow(state, Url("/counter"), u"VIP", false, nullptr);
    WebWindow* im = state.mImWindow;
    ASSERT_NE(im, nullptr);
    ASSERT_TRUE(WaitFor([&] { return im->IsVisible(); }));
    Gui::ShowWindow(im->Window(), SW_MINIMIZE);
    ASSERT_TRUE(Gui::IsMinimized(im->Window()));
    const int cleared = Count(mMain.mWindow, _WM_CLEARHIGHLIGHT);
    // What a window manager sends when the player restores the window from the task bar.
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(mBackend->TopLevel(im->Window())));
    ASSERT_NE(native, nullptr);
    GdkEvent* event = gdk_event_new(GDK_WINDOW_STATE);
    event->window_state.window = GDK_WINDOW(g_object_ref(native));
    event->window_state.changed_mask = GDK_WINDOW_STATE_ICONIFIED;
    event->window_state.new_window_state = GDK_WINDOW_STATE_FOCUSED;
    gdk_event_put(event);
    gdk_event_free(event);
    ASSERT_TRUE(WaitFor([&] { return Count(mMain.mWindow, _WM_CLEARHIGHLIGHT) > cleared; }, 5000));
    EXPECT_FALSE(Gui::IsMinimized(im->Window()));
}

TEST_F(WebWindowGuiTest, OnlyAClickedWebLinkOpensAWindowAndThatInTheSystemBrowser) {
    WebWindow* page = WebWindow::Create(mMain.mWindow, 0, 0, 600, 400, _WEB_CHILD);
    ASSERT_NE(page, nullptr);
    page->mDocumentComplete = [](WebWindow&) {};
    Gui::ShowWindow(mMain.mWindow, SW_SHOW);
    page->Show();
    ASSERT_EQ(page->Navigate(Url("/open")), 0);
    ASSERT_TRUE(WaitFor([&] { return page->mReady && page->IsVisible(); }));
    WaitFor([] { return false; }, 500);
    EXPECT_TRUE(mOpened.empty());

    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    const Rect rect = Gui::GetWindowRect(page->Window());
    XTestFakeMotionEvent(display, -1, rect.mLeft + 50, rect.mTop + 50, 0);
    XTestFakeButtonEvent(display, 1, True, 0);
    XTestFakeButtonEvent(display, 1, False, 0);
    XFlush(display);
    ASSERT_TRUE(WaitFor([&] { return !mOpened.empty(); }, 10000));
    EXPECT_EQ(mOpened, (std::vector<std::u16string>{std::u16string(Url("/portal").View())}));
    WebWindow::Destroy(page);
}

TEST_F(WebWindowGuiTest, ArrowKeysReachThePage) {
    WebWindow* page = OpenKeysPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(Evaluate(page, "const i = document.getElementById('i'); i.focus(); i.setSelectionRange(2, 2); 1"), 1);
    page->Focus();
    ASSERT_TRUE(WaitFor([&] { return gtk_widget_has_focus(GTK_WIDGET(View(page))) != FALSE; }, 5000));
    TypeKeys({XK_Left, XK_Left, XK_Right});
    ASSERT_TRUE(WaitFor([&] { return Evaluate(page, "window.keys.length") >= 30; }, 5000));
    // The page saw the keys and the caret moved: two left, one right.
    EXPECT_EQ(Evaluate(page, "window.keys === 'ArrowLeft ArrowLeft ArrowRight ' ? 1 : 0"), 1);
    EXPECT_EQ(Evaluate(page, "document.getElementById('i').selectionStart"), 1);
    WebWindow::Destroy(page);
}

// Backspace, Left and Right never take a page back or forward in its history: outside a text field
// they reach the page and it stays; inside one they still edit.
TEST_F(WebWindowGuiTest, BackspaceAndArrowsNeverNavigateButStillEditAField) {
    WebWindow* page = WebWindow::Create(mMain.mWindow, 0, 0, 600, 400, _WEB_CHILD);
    ASSERT_NE(page, nullptr);
    page->mDocumentComplete = [](WebWindow&) {};
    page->Show();
    ASSERT_EQ(page->Navigate(Url("/green")), 0);
    ASSERT_TRUE(WaitFor([&] { return page->Location() == Url("/green") && page->mReady; }));
    ASSERT_EQ(page->Navigate(Url("/keys")), 0);
    ASSERT_TRUE(WaitFor([&] { return page->Location() == Url("/keys"); }));
    ASSERT_TRUE(WaitFor([&] { return Evaluate(page, "window.keys === '' && history.length >= 2 ? 1 : 0") == 1; }));
    Gui::SetForegroundWindow(mMain.mWindow);
    ASSERT_TRUE(WaitFor([&] { return gtk_window_is_active(mBackend->TopLevel(mMain.mWindow)) != FALSE; }, 5000));

    // Outside the field: the page sees the keys and stays where it is.
    EXPECT_EQ(Evaluate(page, "document.getElementById('i').blur(); 1"), 1);
    page->Focus();
    ASSERT_TRUE(WaitFor([&] { return gtk_widget_has_focus(GTK_WIDGET(View(page))) != FALSE; }, 5000));
    TypeKeys({XK_BackSpace, XK_Left, XK_Right});
    ASSERT_TRUE(WaitFor(
        [&] { return Evaluate(page, "window.keys === 'Backspace ArrowLeft ArrowRight ' ? 1 : 0") == 1; }, 5000));
    WaitFor([] { return false; }, 700);
    EXPECT_EQ(page->Location(), Url("/keys"));
    EXPECT_EQ(Evaluate(page, "location.pathname === '/keys' && window.keys.length > 0 ? 1 : 0"), 1);

    // Inside the field they edit: "abcd", Backspace at the end, Left, Backspace: "ac".
    EXPECT_EQ(Evaluate(page, "const i = document.getElementById('i'); i.focus(); i.setSelectionRange(4, 4); 1"), 1);
    TypeKeys({XK_BackSpace, XK_Left, XK_BackSpace});
    ASSERT_TRUE(
        WaitFor([&] { return Evaluate(page, "document.getElementById('i').value === 'ac' ? 1 : 0") == 1; }, 5000));
    EXPECT_EQ(page->Location(), Url("/keys"));
    WebWindow::Destroy(page);
}

TEST_F(WebWindowGuiTest, AClickIntoAFloatingPageActivatesItsFrameAndTheKeysStillReachThePage) {
    // The portal's login page floats over frame 0 (beside the main window, which keeps the focus).
    WebWindow* page = WebWindow::Create(mFrame->mWindow, 850, 50, 300, 200, _WEB_POPUP);
    ASSERT_NE(page, nullptr);
    page->mDocumentComplete = [](WebWindow&) {};
    page->Show();
    ASSERT_EQ(page->Navigate(Url("/keys")), 0);
    ASSERT_TRUE(WaitFor([&] { return page->mReady && page->IsVisible(); }));
    // As the script's page call places it: the frame keeps it at that place when activated.
    mFrame->mFollowingPage = page->Window();
    mFrame->mPageX = 850;
    mFrame->mPageY = 50;
    mFrame->mPageWidth = 300;
    mFrame->mPageHeight = 200;
    Gui::SetForegroundWindow(mMain.mWindow);
    ASSERT_TRUE(WaitFor([&] { return gtk_window_is_active(mBackend->TopLevel(mMain.mWindow)) != FALSE; }, 5000));
    const int activations = Count(mFrame->mWindow, WM_ACTIVATE);

    // A click on the page's text field.
    const Rect rect = Gui::GetWindowRect(page->Window());
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    XTestFakeMotionEvent(display, -1, rect.mLeft + 40, rect.mTop + 18, 0);
    XTestFakeButtonEvent(display, 1, True, 0);
    XTestFakeButtonEvent(display, 1, False, 0);
    XFlush(display);
    // The frame was activated, and gave the keyboard back to the page it carries.
    ASSERT_TRUE(WaitFor([&] { return Count(mFrame->mWindow, WM_ACTIVATE) > activations; }, 5000));
    ASSERT_TRUE(WaitFor([&] { return gtk_window_is_active(mBackend->TopLevel(page->Window())) != FALSE; }, 5000));
    // The press itself still reached the page: its field has the caret, and typing lands there.
    ASSERT_TRUE(WaitFor([&] { return Evaluate(page, "document.activeElement.id === 'i' ? 1 : 0") == 1; }, 5000));
    TypeKeys({XK_x});
    ASSERT_TRUE(
        WaitFor([&] { return Evaluate(page, "document.getElementById('i').value.includes('x') ? 1 : 0") == 1; }, 5000));
    WebWindow::Destroy(page);
}

TEST_F(WebWindowGuiTest, AKeyAtThePageHostReachesThePageScript) {
    WebWindow* page = OpenKeysPage();
    ASSERT_NE(page, nullptr);
    // The keyboard is on the page's host window, not on the page.
    Gui::SetFocus(page->Window());
    PumpUntil([] { return false; }, 200);
    ASSERT_FALSE(gtk_widget_has_focus(GTK_WIDGET(View(page))));
    Gui::SetKeyDownHook(&WebWindow::KeyDownHook);
    TypeKeys({XK_a, XK_b});
    // The launcher's own pump, which runs the hook, for a bounded time.
    const _dword start = Gui::Now();
    StagePump(
        mMain.mWindow, [&](_dword) { return Gui::Now() - start < 1500 ? 1 : 0; }, true);
    Gui::SetKeyDownHook(nullptr);
    // Each key once, in order.
    EXPECT_EQ(Evaluate(page, "window.keys === 'a b ' ? 1 : 0"), 1);
    EXPECT_TRUE(gtk_widget_has_focus(GTK_WIDGET(View(page))));
    WebWindow::Destroy(page);
}

TEST_F(WebWindowGuiTest, ABridgeFloodLeavesTheLauncherResponsiveAndItsMemoryBounded) {
    WebWindow* page = WebWindow::Create(mFrame->mWindow, 0, 0, 400, 300, _WEB_CHILD);
    ASSERT_NE(page, nullptr);
    const long before = ResidentKb();
    ASSERT_EQ(page->Navigate(Url("/flood")), 0);
    ASSERT_TRUE(WaitFor([&] { return page->IsDocumentComplete(); }, 120000));
    EXPECT_EQ(Evaluate(page, "window.done"), 1);
    // Every text that arrived is short, and the launcher still answers at once.
    int texts = 0;
    for (const Journal& j : mJournal) {
        if (j.mMessage != _WM_PAGE_LOG) continue;
        ++texts;
        EXPECT_LE(j.mText.size(), 1024u);
    }
    EXPECT_GT(texts, 0);
    bool answered = false;
    Gui::PostTask([&] { answered = true; });
    EXPECT_TRUE(WaitFor([&] { return answered; }, 2000));
    EXPECT_EQ(Evaluate(page, "window.external.consoleMsg('after'), 7"), 7);
    ASSERT_TRUE(WaitFor([&] { return SawText(mFrame->mWindow, _WM_PAGE_LOG, u"after"); }));
    const long after = ResidentKb();
    mJournal.clear();
    // The launcher keeps none of the megabyte texts (the page's own process holds them).
#if !defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer holds freed memory in its quarantine, so the resident size means nothing there.
    EXPECT_LT(after - before, 256 * 1024) << before << " -> " << after;
#else
    (void)before;
    (void)after;
#endif
    WebWindow::Destroy(page);
}

} // namespace
} // namespace Yalmo::Test
