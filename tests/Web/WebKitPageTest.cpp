// WebKitGTK pages in windows of the GTK backend, served by a local test server.
#include <gtest/gtest.h>

#include "Common/StringEncoding.h"
#include "Platform/Gui/GtkBackend.h"
#include "Platform/Gui/Gui.h"
#include "Platform/Web/WebKitPage.h"
#include "Platform/Web/WebKitPageFactory.h"
#include "Gui/PumpUntil.h"
#include "Support/HttpTestServer.h"

#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace Yalmo::Test {
namespace {

// One message as a window received it; the text is empty for messages that carry none.
struct Seen {
    WindowId mWindow;
    _dword mMessage;
    std::u16string mText;
};

// Drives real WebKitGTK pages against an HTTP server running in a second thread of this process.
// The page's results arrive through the main loop, so tests wait with WaitFor(), which keeps that
// loop turning, and then look into mSeen.
class WebKitPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Software rendering: the virtual X server has no GPU.
        setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
        auto backend = GtkBackend::Create();
        // Skipping here leaves mBackend null, which tells TearDown() that there is nothing to take
        // down.
        if (!backend) GTEST_SKIP() << "no X display";
        mBackend = backend.get();
        ASSERT_TRUE(Gui::Start(std::move(backend)));
        char folder[] = "/tmp/yalmo-web-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        mFolder = folder;
        ASSERT_TRUE(WebHost::Start(WebKitPageFactory::Create(StringEncoding::FromUtf8(mFolder))));
        // This stays the last step, because a fatal failure inside it only leaves StartServer()
        // and would not stop further set-up.
        StartServer();
    }
    void TearDown() override {
        if (mBackend == nullptr) return;
        mPage.reset();
        Gui::Stop();
        WebHost::Stop();
        // Stopping the server makes its listening thread return; without that the join would wait
        // forever. The thread is not joinable when set-up failed before starting it.
        mServer.stop();
        if (mServerThread.joinable()) mServerThread.join();
        // The web engine's helper processes may still be closing their storage files, so a
        // file can vanish under the removal; a second pass takes whatever they left.
        std::error_code ignored;
        for (int pass = 0; pass < 3 && std::filesystem::exists(mFolder, ignored); ++pass)
            std::filesystem::remove_all(mFolder, ignored);
    }

    void StartServer() {
        // The returned handler holds its own copy of the body, since it is called long after
        // StartServer() has returned.
        auto html = [](const std::string& body) {
            return [body](const httplib::Request&, httplib::Response& response) {
                response.set_content(body, "text/html; charset=utf-8");
            };
        };
        // The script tries the bridge from several sides: names in other case, a missing argument,
        // replacing window.external, and raw messages with an unknown member, a number as text and
        // one argument too many. Those three raw messages must be ignored. The closing "done"
        // tells the test that everything before it was sent.
        mServer.Get("/bridge", html(R"(<html><body><script>
            const ext = window.external;
            ext.consoleMsg('ismc:' + ext.ismc + ' ISMC:' + typeof ext.ISMC + ' getgsname:' + typeof ext.GetGsName);
            try { ext.getGsName(); ext.consoleMsg('no throw'); } catch (e) { ext.consoleMsg('threw ' + e.name); }
            try { window.external = {}; } catch (e) {}
            ext.consoleMsg('still ' + (window.external === ext));
            window.webkit.messageHandlers.yalmoExternal.postMessage(['navigate', 'http://127.0.0.2/']);
            window.webkit.messageHandlers.yalmoExternal.postMessage(['consoleMsg', 5]);
            window.webkit.messageHandlers.yalmoExternal.postMessage(['consoleMsg', 'a', 'b']);
            ext.getGsName('一区 "服务器"');
            ext.getNewMsg();
            ext.consoleMsg('done');
            </script></body></html>)"));
        mServer.Get("/params", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content("<html><body><param name=\"libmd5\" value=\"abc\"><param value=\"nameless\">"
                                 "<iframe src=\"/frame\"></iframe>"
                                 "<iframe src=\"http://localhost:" +
                                     std::to_string(mPort) +
                                     "/cross\"></iframe>"
                                     "<param name=\"liburl\" value=\"http://127.0.0.1/l.so\"></body></html>",
                                 "text/html");
        });
        mServer.Get("/frame", html("<html><body><param name=\"paramA\" value=\"1\"></body></html>"));
        mServer.Get("/cross", html("<html><body><param name=\"secret\" value=\"no\"></body></html>"));
        // One cookie comes in a header and is HttpOnly, so page script cannot see it; the other is
        // set by script. Finding both shows that the cookie store itself was read.
        mServer.Get("/cookie", [](const httplib::Request&, httplib::Response& response) {
            response.set_header("Set-Cookie", "sid=abc; HttpOnly; Path=/");
            response.set_content("<html><body><script>document.cookie = 'plain=1; path=/';</script></body></html>",
                                 "text/html");
        });
        // The answer to confirm() is logged, so the test sees both that the script went on and
        // what the dialog returned.
        mServer.Get("/dialogs", html("<html><body><script>alert('a'); const c = confirm('b'); "
                                     "window.external.consoleMsg('after ' + c);</script></body></html>"));
        // The count lives only in the page's script state. A reload or a new web process would
        // start it from 0 again.
        mServer.Get("/counter", html("<html><body><script>window.count = 0; function bump() { return ++window.count; "
                                     "}</script></body></html>"));
        // Binding comes before listening, so the system can choose a free port and mPort is set
        // before the server thread starts.
        mPort = mServer.bind_to_any_port("127.0.0.1");
        ASSERT_GT(mPort, 0);
        mServerThread = YalmoTest::ListenInBackground(mServer);
    }

    String Url(const std::string& path) const {
        return StringEncoding::FromUtf8("http://127.0.0.1:" + std::to_string(mPort) + path);
    }

    WindowId MakeWindow(WindowId parent, _dword style, const Rect& rect) {
        WindowDesc desc;
        desc.mParent = parent;
        desc.mStyle = style;
        desc.mRect = rect;
        desc.mProcedure = [this](WindowId window, _dword message, WParam wParam, LParam lParam) -> LResult {
            if (message >= WM_USER) {
                // wParam is a text pointer for these two messages only; other values must not be
                // read as text.
                const bool hasText = message == _WM_PAGE_SERVER_NAME || message == _WM_PAGE_LOG;
                mSeen.push_back(
                    {window, message, hasText ? std::u16string(reinterpret_cast<const char16_t*>(wParam)) : u""});
            }
            return Gui::DefaultProcedure(window, message, wParam, lParam);
        };
        return Gui::CreateWindow(desc);
    }

    // Returns false when the time runs out, so callers wrap it in an assertion. The limit is
    // generous because starting a web process can be slow; a condition that holds earlier ends the
    // wait at once.
    bool WaitFor(const std::function<bool()>& condition, _dword timeoutMs = 20000) {
        return Yalmo::Test::PumpUntil(condition, timeoutMs);
    }

    // The default text is a marker that means "whatever the text". It is not the empty string, so
    // a caller can still ask for a message whose text is empty.
    bool Saw(WindowId window, _dword message, const std::u16string& text = u"\x1") const {
        for (const Seen& s : mSeen) {
            if (s.mWindow == window && s.mMessage == message && (text == u"\x1" || s.mText == text)) return true;
        }
        return false;
    }

    // Runs script in the page and waits for its integer result.
    int Evaluate(const char* script) {
        // The callback fills this through a pointer to the stack, hence the wait for mDone before
        // the value is read.
        struct Result {
            bool mDone = false;
            int mValue = -1;
        } result;
        webkit_web_view_evaluate_javascript(
            mPage->View(), script, -1, nullptr, nullptr, nullptr,
            [](GObject* view, GAsyncResult* async, gpointer data) {
                auto* r = static_cast<Result*>(data);
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), async, nullptr);
                // A script that failed gives no value, and the result stays -1. mDone is set in
                // either case, so a failure does not use up the whole timeout.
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

    // Navigate() only starts the loading. Callers have to wait for the message they need before
    // they look at the page.
    void Open(WindowId host, const std::string& path) {
        auto page = WebHost::CreatePage(host);
        mPage.reset(dynamic_cast<WebKitPage*>(page.release()));
        ASSERT_NE(mPage, nullptr);
        ASSERT_TRUE(mPage->Navigate(Url(path)));
    }

    // Null until the backend exists; Gui owns the object.
    GtkBackend* mBackend = nullptr;
    std::string mFolder;
    httplib::Server mServer;
    std::thread mServerThread;
    int mPort = 0;
    std::unique_ptr<WebKitPage> mPage;
    std::vector<Seen> mSeen;
};

TEST_F(WebKitPageTest, BridgeCallsArriveAsMessagesWithTheirTexts) {
    // Two windows are needed to tell the destinations apart: bridge calls go to the top-level
    // window, page events to the child that holds the page.
    const WindowId main = MakeWindow(0, WS_POPUP | WS_VISIBLE, Rect::FromSize(0, 0, 400, 300));
    const WindowId host = MakeWindow(main, WS_CHILD | WS_VISIBLE, Rect::FromSize(0, 0, 400, 300));
    Open(host, "/bridge");
    // "done" is the script's last call, so once it is here all earlier calls have been recorded
    // and the lists below are complete.
    ASSERT_TRUE(WaitFor([&] { return Saw(main, _WM_PAGE_LOG, u"done"); }));
    std::vector<std::u16string> logs;
    std::vector<_dword> bridge;
    for (const Seen& s : mSeen) {
        if (s.mWindow != main) continue;
        bridge.push_back(s.mMessage);
        if (s.mMessage == _WM_PAGE_LOG) logs.push_back(s.mText);
    }
    // Read in order: names in other case are undefined, the call without an argument threw a
    // TypeError, so "no throw" is absent, and window.external survived the attempt to replace it.
    EXPECT_EQ(logs, (std::vector<std::u16string>{u"ismc:true ISMC:undefined getgsname:undefined", u"threw TypeError",
                                                 u"still true", u"done"}));
    // Nothing but the three members got through, in the page's order.
    EXPECT_EQ(bridge, (std::vector<_dword>{_WM_PAGE_LOG, _WM_PAGE_LOG, _WM_PAGE_LOG, _WM_PAGE_SERVER_NAME,
                                           _WM_PAGE_NEW_MESSAGE, _WM_PAGE_LOG}));
    EXPECT_TRUE(Saw(main, _WM_PAGE_SERVER_NAME, u"一区 \"服务器\""));
    // The page events went to the host window itself.
    EXPECT_TRUE(Saw(host, _WM_PAGE_BEFORE_NAVIGATE));
    EXPECT_TRUE(Saw(host, _WM_PAGE_NAVIGATE_COMPLETE));
    // The script can finish before the document is reported complete, so this event needs a wait
    // of its own.
    ASSERT_TRUE(WaitFor([&] { return Saw(host, _WM_PAGE_DOCUMENT_COMPLETE); }));
    EXPECT_TRUE(mPage->IsDocumentComplete());
    EXPECT_EQ(mPage->Location().View(), Url("/bridge").View());
}

TEST_F(WebKitPageTest, ParamsComeFromThePageAndSameOriginFramesOnly) {
    const WindowId host = MakeWindow(0, WS_POPUP | WS_VISIBLE, Rect::FromSize(0, 0, 400, 300));
    Open(host, "/params");
    ASSERT_TRUE(WaitFor([&] { return Saw(host, _WM_PAGE_DOCUMENT_COMPLETE); }));
    ParamList params;
    // A read returns the harvest finished so far, so it is repeated until the three expected pairs
    // are there.
    ASSERT_TRUE(WaitFor([&] {
        params = mPage->ReadParams(u"param");
        return params.Length() >= 3;
    }));
    std::vector<std::u16string> flat;
    for (const ParamPair& p : params) {
        flat.emplace_back(p.mName.View());
        flat.emplace_back(p.mValue.View());
    }
    // The page's own elements come before those of its frame, even though liburl stands after the
    // frames in the text. The nameless element and the "secret" one of the foreign frame are
    // absent.
    EXPECT_EQ(flat,
              (std::vector<std::u16string>{u"libmd5", u"abc", u"liburl", u"http://127.0.0.1/l.so", u"paramA", u"1"}));
}

TEST_F(WebKitPageTest, NotFoundIsANavigationErrorAndCookiesIncludeHttpOnly) {
    const WindowId host = MakeWindow(0, WS_POPUP | WS_VISIBLE, Rect::FromSize(0, 0, 400, 300));
    Open(host, "/missing");
    ASSERT_TRUE(WaitFor([&] { return Saw(host, _WM_PAGE_NAVIGATE_ERROR); }));
    EXPECT_FALSE(mPage->IsDocumentComplete());

    // Forgetting the first navigation lets the check for a navigation error below speak about the
    // second one alone.
    mSeen.clear();
    ASSERT_TRUE(mPage->Navigate(Url("/cookie")));
    ASSERT_TRUE(WaitFor([&] { return Saw(host, _WM_PAGE_DOCUMENT_COMPLETE); }));
    EXPECT_FALSE(Saw(host, _WM_PAGE_NAVIGATE_ERROR));
    // The page's script stores its cookie through the web process, possibly after the document
    // reported complete: read the store again until the cookie is there (bounded), never a
    // fixed wait.
    String cookies;
    // Allows one request at a time. The callback writes to the locals by reference, so the test
    // must also not end while a request is open.
    bool pending = false;
    auto has = [&](const char16_t* part) { return std::u16string(cookies.View()).find(part) != std::u16string::npos; };
    // Each round either finds the script's cookie in the last answer or asks again once that
    // answer has arrived. The result is asserted only after the open request has ended.
    const bool stored = WaitFor([&] {
        if (has(u"plain=1")) return true;
        if (!pending) {
            pending = true;
            mPage->RequestCookies(Url("/some/where?x=1"), [&](const String& text) {
                cookies = text;
                pending = false;
            });
        }
        return false;
    });
    ASSERT_TRUE(WaitFor([&] { return !pending; })); // no read outlives the test
    EXPECT_TRUE(stored) << StringEncoding::ToUtf8(cookies);
    EXPECT_TRUE(has(u"sid=abc")) << StringEncoding::ToUtf8(cookies);
}

TEST_F(WebKitPageTest, WithoutTheMessagePermissionPageDialogsDoNotStopThePage) {
    const WindowId host = MakeWindow(0, WS_POPUP | WS_VISIBLE, Rect::FromSize(0, 0, 400, 300));
    // The page is not made with Open(), because that would navigate at once and the script could
    // reach its dialogs before the permission is cleared.
    auto page = WebHost::CreatePage(host);
    mPage.reset(dynamic_cast<WebKitPage*>(page.release()));
    ASSERT_NE(mPage, nullptr);
    mPage->ClearPermission(u'm');
    ASSERT_TRUE(mPage->Navigate(Url("/dialogs")));
    // Suppressed boxes return at once; a confirmation counts as declined.
    ASSERT_TRUE(WaitFor([&] { return Saw(host, _WM_PAGE_LOG, u"after false"); }));
}

// The host window goes from child to pop-up and back. The counter must read 1, 2 and 3 along the
// way; a page that was loaded anew would answer 1 again.
TEST_F(WebKitPageTest, APageKeepsItsStateWhenMovedBetweenChildAndPopUp) {
    const WindowId frame = MakeWindow(0, WS_POPUP | WS_VISIBLE, Rect::FromSize(0, 0, 500, 400));
    const WindowId host = MakeWindow(frame, WS_CHILD | WS_VISIBLE, Rect::FromSize(20, 20, 300, 200));
    Open(host, "/counter");
    ASSERT_TRUE(WaitFor([&] { return Saw(host, _WM_PAGE_DOCUMENT_COMPLETE); }));
    EXPECT_EQ(Evaluate("bump()"), 1);

    ASSERT_TRUE(Gui::Reparent(host, 0, WS_POPUP | WS_VISIBLE, WS_EX_TOOLWINDOW, Rect::FromSize(600, 100, 300, 200)));
    // Moving the window takes effect through the main loop, so the script runs only after the view
    // is on screen again.
    ASSERT_TRUE(WaitFor([&] { return gtk_widget_get_mapped(GTK_WIDGET(mPage->View())); }));
    EXPECT_EQ(Evaluate("bump()"), 2);

    ASSERT_TRUE(Gui::Reparent(host, frame, WS_CHILD | WS_VISIBLE, 0, Rect::FromSize(0, 0, 500, 400)));
    // The host grew from 300 x 200 to 500 x 400, and the page is given the new client area
    // explicitly.
    mPage->SetBounds(Gui::GetClientRect(host));
    ASSERT_TRUE(WaitFor([&] { return gtk_widget_get_mapped(GTK_WIDGET(mPage->View())); }));
    EXPECT_EQ(Evaluate("bump()"), 3);
    // No navigation happened on the way.
    int starts = 0;
    // Counts over all windows; the single start is the one from Open().
    for (const Seen& s : mSeen) starts += s.mMessage == _WM_PAGE_BEFORE_NAVIGATE ? 1 : 0;
    EXPECT_EQ(starts, 1);
}

// How many processes this one started run the program of that name (as /proc shows it).
int ChildrenNamed(const std::string& name) {
    int count = 0;
    std::error_code error;
    // The kernel lists children under the thread that started them, so the lists of all threads
    // are added up. Only direct children appear there, not their own children.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream children(task.path() / "children");
        for (long pid = 0; children >> pid;) {
            std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
            std::string text;
            // A process that ended after it was listed has no readable name any more and is simply
            // not counted.
            if (std::getline(comm, text) && text == name) ++count;
        }
    }
    return count;
}

TEST_F(WebKitPageTest, AReleasedSpareTakesItsWebProcessAlong) {
    // The kernel cuts program names to 15 bytes.
    const std::string webProcess = "WebKitWebProces";
    // The counts below are absolute, so no web process from an earlier test may still be running.
    ASSERT_EQ(ChildrenNamed(webProcess), 0);
    WebHost::Prewarm();
    ASSERT_TRUE(WaitFor([&] { return ChildrenNamed(webProcess) == 1; }));
    WebHost::ReleaseSpare();
    // The process needs a moment to exit after the spare is released, so its end is awaited rather
    // than checked once.
    EXPECT_TRUE(WaitFor([&] { return ChildrenNamed(webProcess) == 0; }));
    // A page made afterwards starts a web process of its own.
    const WindowId host = MakeWindow(0, WS_POPUP | WS_VISIBLE, Rect::FromSize(0, 0, 300, 200));
    Open(host, "/counter");
    ASSERT_TRUE(WaitFor([&] { return Saw(host, _WM_PAGE_DOCUMENT_COMPLETE); }));
    // Exactly one shows that the page got a process and that no spare is left beside it.
    EXPECT_EQ(ChildrenNamed(webProcess), 1);
}

} // namespace
} // namespace Yalmo::Test
