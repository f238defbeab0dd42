// The launcher's whole road, headless: yalmoclient's start-up, stage loop and handlers run in this
// process over the headless window backend with scripted pages; the loader comes from a loopback
// server and is the journaling test loader.
#include "Common/Log.h"
#include "Common/MessageDigest.h"
#include "Common/StringEncoding.h"
#include "Platform/Gui/Gui.h"
#include "Support/HeadlessTestBackend.h"
#include "Platform/Web/WebPage.h"
#include "Support/HttpTestServer.h"
#include "Support/ScriptedPage.h"
#include "Support/TestCatalogue.h"
#include "Support/NginxFixture.h"
#include "Support/TestFolder.h"
#include "core/LauncherState.h"
#include "core/MainWindow.h"
#include "game/GameSession.h"
#include "game/GameWindow.h"
#include "game/LoaderHost.h"
#include "program/LauncherStartup.h"
#include "program/LauncherParts.h"
#include "web/PageList.h"
#include "web/WebWindow.h"
#include "windows/FrameControls.h"
#include "windows/FrameWindow.h"
#include "windows/MainWindowFrame.h"
#include "windows/MainWindowSkin.h"
#include "Platform/Gui/Controls.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace Yalmo {
namespace {

using YalmoTest::HttpTestServer;
using YalmoTest::TestFolder;
using YalmoTest::WaitForPort;

std::string Utf8(StringPtr text) {
    return StringEncoding::ToUtf8(text);
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The headless backend with a little real time in every wait: the loader download runs on a real
// thread, and the test clock must not run away from it (the download watchdog counts test time).
class PacedBackend : public HeadlessTestBackend {
public:
    void Wait(_dword milliseconds) override {
        HeadlessTestBackend::Wait(milliseconds);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
};

std::mutex sLogMutex;
std::vector<std::string> sLog;

void CaptureLog(const char16_t* text, void*, bool) {
    const std::lock_guard<std::mutex> lock(sLogMutex);
    sLog.push_back(StringEncoding::ToUtf8(StringPtr(text)));
}

class LauncherRoad : public ::testing::Test {
protected:
    void SetUp() override {
        mPrevious = std::filesystem::current_path();
        std::filesystem::current_path(mFolder.Path());
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "YALMO_TEST_JOURNAL"})
            mSaved.emplace_back(name, std::getenv(name) != nullptr ? std::getenv(name) : "\x01");
        ::setenv("HOME", mFolder.Path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", mFolder.Path("data-home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", mFolder.Path("config").c_str(), 1);
        ::setenv("YALMO_TEST_JOURNAL", mFolder.Path("journal.txt").c_str(), 1);
        {
            const std::lock_guard<std::mutex> lock(sLogMutex);
            sLog.clear();
        }
        GetTraceSink(mOldSink, mOldContext);
        SetTraceSink(&CaptureLog, nullptr);
        auto backend = std::make_unique<PacedBackend>();
        mBackend = backend.get();
        ASSERT_TRUE(Gui::Start(std::move(backend)));
        ASSERT_TRUE(WebHost::Start(ScriptedPage::Factory()));

        mLoader = ReadFileBytes(JOURNAL_LOADER);
        ASSERT_FALSE(mLoader.empty());
    }
    // The loopback site with the loader; only the roads that download it start it (a server stopped
    // right after its start may never see its listener end).
    void StartServer() {
        mServer.SetFile("game.lod", mLoader);
        ASSERT_TRUE(mServer.Start());
        ASSERT_TRUE(WaitForPort(mServer.GetPort(), 5000));
        mPortal = mServer.Url("/portal/login");
        mGame = mServer.Url("/game/play");
    }
    void TearDown() override {
        WebHost::Stop();
        Gui::Stop();
        SetTraceSink(mOldSink, mOldContext);
        if (mServer.GetPort() != 0) mServer.Stop();
        std::filesystem::current_path(mPrevious);
        for (const auto& [name, value] : mSaved) {
            if (value == "\x01")
                ::unsetenv(name.c_str());
            else
                ::setenv(name.c_str(), value.c_str(), 1);
        }
    }

    // Runs the launcher with the script; the scheduled steps drive the pages meanwhile.
    int RunScript(const std::string& script, const std::vector<const char*>& arguments = {}) {
        mFolder.Put("script.lua", script);
        LauncherRun run;
        run.mModulePath = mFolder.Engine("bin/yalmoclient");
        run.mScriptFile = mFolder.Engine("script.lua");
        for (const char* argument : arguments) run.mArguments.Append(argument);
        return RunLauncher(mState, run);
    }

    // Calls step every period test milliseconds until it returns true.
    void Every(_dword period, std::function<bool()> step) {
        mBackend->At(mBackend->Now() + period, [this, period, step]() {
            if (!step()) Every(period, step);
        });
    }

    ScriptedPage* MainPage() {
        WebWindow* page = PageList::MainPage(mState);
        return page != nullptr ? static_cast<ScriptedPage*>(page->Page()) : nullptr;
    }

    std::vector<std::string> Journal() const {
        std::vector<std::string> lines;
        std::istringstream in(mFolder.Get("journal.txt"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    bool JournalHas(const std::string& prefix) const {
        for (const std::string& line : Journal())
            if (line.rfind(prefix, 0) == 0) return true;
        return false;
    }
    static bool LogHas(const std::string& text) {
        const std::lock_guard<std::mutex> lock(sLogMutex);
        for (const std::string& line : sLog)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    std::string Md5() const { return Utf8(MessageDigest::Digest(mLoader.data(), mLoader.size()).Text()); }

    // The game page's parameters: the loader from the server, Setup pairs for the loader.
    ParamList GameParams(const std::string& setup) const {
        ParamList params;
        params.Append({u"libmd5", StringEncoding::FromUtf8(Md5())});
        params.Append({u"liburl", StringEncoding::FromUtf8(mServer.Url("/file/game.lod"))});
        params.Append({u"size", u"1"});
        params.Append({u"param1", StringEncoding::FromUtf8(setup)});
        // A value without "=" takes its element's name as key.
        params.Append({u"param2", u"portal-token"});
        return params;
    }

    TestFolder mFolder;
    std::filesystem::path mPrevious;
    std::vector<std::pair<std::string, std::string>> mSaved;
    LogSink mOldSink = nullptr;
    void* mOldContext = nullptr;
    PacedBackend* mBackend = nullptr;
    HttpTestServer mServer;
    std::string mLoader;
    std::string mPortal;
    std::string mGame;
    LauncherState mState;
};

TEST_F(LauncherRoad, FramePortalToGameAndBackThroughTheKickCommand) {
    StartServer();
    const std::string script = "_launcher.title = 'Road'\n"
                               "_launcher.appName = 'roadgame'\n"
                               "_launcher:setKickFunc('back_login')\n"
                               "_launcher:setQuietURLs('" +
                               mGame +
                               "')\n"
                               "_launcher:setFrameURLs('" +
                               mPortal +
                               "')\n"
                               "_launcher:setExitURL('" +
                               mPortal +
                               "')\n"
                               "_launcher:addWebWindow(67, 42, 708, 557, '" +
                               mPortal + "', 2, true)\n";
    int step = 0;
    bool backInFrame = false;
    bool coveredInGame = false;
    bool shownAgain = false;
    bool ownedByFrame = false;
    bool frameActivated = false;
    Every(50, [&]() {
        ScriptedPage* page = MainPage();
        if (page == nullptr) return false;
        // While the game runs its window covers the page, which then need not draw.
        if (JournalHas("create") && !JournalHas("delete") && page->IsCovered()) coveredInGame = true;
        switch (step) {
        case 0: // start-up navigated the frame's page to the portal
            if (Utf8(page->RequestedAddress()) != mPortal) return false;
            page->CompleteNavigation(StringEncoding::FromUtf8(mPortal));
            break;
        case 1: // the player logs in and picks a server: the game page
            page->SetParamElements(GameParams("journal.kick=3"));
            page->Navigate(StringEncoding::FromUtf8(mGame));
            page->CompleteNavigation();
            break;
        case 2: // the game sends the kick command; the portal comes back in frame 0
            if (!JournalHas("delete") || mState.mMcType != _MC_FRAME || mState.mGameStage != GameStage::NoGame)
                return false;
            if (Utf8(page->RequestedAddress()) != mPortal) return false;
            page->CompleteNavigation();
            backInFrame = FrameWindow::At(mState, 0) != nullptr && Gui::IsVisible(FrameWindow::At(mState, 0)->mWindow);
            shownAgain = !page->IsCovered();
            {
                // The portal floats over frame 0 as before the game: a press into it (which the
                // windowing layer announces as a mouse activation) activates the frame.
                const WindowId frame = FrameWindow::At(mState, 0)->mWindow;
                WebWindow* portal = PageList::MainPage(mState);
                ownedByFrame = portal->Parent() == frame && Gui::GetParent(portal->Window()) == 0;
                Gui::SetForegroundWindow(mState.MainWindowId());
                Gui::SendMessage(portal->Window(), WM_MOUSEACTIVATE, portal->Window(),
                                 MakeLParam(HTCLIENT, WM_LBUTTONDOWN));
                frameActivated = Gui::GetForegroundWindow() == frame && Gui::GetFocus() == frame;
            }
            break;
        case 3: // the player closes the frame and confirms
            mBackend->PushMessageBoxAnswer(IDYES);
            Gui::PostMessage(FrameWindow::At(mState, 0)->mWindow, WM_CLOSE);
            return true;
        }
        ++step;
        return false;
    });
    EXPECT_EQ(RunScript(script), _EXIT_CODE_OK);
    EXPECT_EQ(step, 3);
    EXPECT_TRUE(backInFrame);
    EXPECT_TRUE(coveredInGame);
    EXPECT_TRUE(shownAgain);
    EXPECT_TRUE(ownedByFrame);
    EXPECT_TRUE(frameActivated);
    EXPECT_EQ(mState.mExitState, _EXIT_USER);

    EXPECT_TRUE(LogHas("[MC] Found game url, " + mGame));
    EXPECT_TRUE(LogHas("[MC] Use remote loader: " + mServer.Url("/file/game.lod") + ", " + Md5()));
    EXPECT_TRUE(LogHas("[MC] Show game window, game stage 2, mc type 1"));
    EXPECT_TRUE(LogHas("[MC] _WM_INVOKE called, back_login"));
    EXPECT_TRUE(LogHas("[MC] Logoff to " + mPortal));
    EXPECT_EQ(mServer.CountRequests("/file/game.lod"), 1);
    // Loaded, set up with the page's pair, rendered, kicked, torn down, in that order.
    const std::vector<std::string> journal = Journal();
    std::vector<std::string> kinds;
    for (const std::string& line : journal) {
        const std::string kind = line.substr(0, line.find(' '));
        if (kinds.empty() || kinds.back() != kind) kinds.push_back(kind);
    }
    const std::vector<std::string> expectedOrder = {"create", "setup", "kick", "delete"};
    size_t at = 0;
    for (const std::string& kind : kinds)
        if (at < expectedOrder.size() && kind == expectedOrder[at]) ++at;
    EXPECT_EQ(at, expectedOrder.size()) << mFolder.Get("journal.txt");
    EXPECT_TRUE(JournalHas("setup journal.kick=3"));
    EXPECT_TRUE(JournalHas("setup param2=portal-token")) << mFolder.Get("journal.txt");
    EXPECT_TRUE(JournalHas("kick back_login")) << mFolder.Get("journal.txt");
    // The loader file was written into the per-user data folder.
    EXPECT_TRUE(mFolder.Get("data-home/yalmo/roadgame/yalmo3d.lod") == mLoader);
}

TEST_F(LauncherRoad, WebModeShowsThePortalFullSizeAndEndsOnTheGamesCloseRequest) {
    StartServer();
    const std::string script = "_launcher.appName = 'webgame'\n"
                               "_launcher.appSize = 1\n"
                               "_launcher:setQuietURLs('" +
                               mGame +
                               "')\n"
                               "_launcher:startGame('" +
                               mPortal + "')\n";
    int step = 0;
    Every(50, [&]() {
        ScriptedPage* page = MainPage();
        if (page == nullptr) return false;
        if (step == 0) {
            if (Utf8(page->RequestedAddress()) != mPortal) return false;
            page->CompleteNavigation();
        } else {
            page->SetParamElements(GameParams("journal.close=3"));
            page->Navigate(StringEncoding::FromUtf8(mGame));
            page->CompleteNavigation();
            return true;
        }
        ++step;
        return false;
    });
    EXPECT_EQ(RunScript(script), _EXIT_CODE_OK);
    EXPECT_EQ(mState.mExitState, _EXIT_USER);
    EXPECT_TRUE(LogHas("[MC] Show web window"));
    EXPECT_TRUE(LogHas("[MC] Show page at: " + mPortal));
    EXPECT_TRUE(LogHas("[MC] Show game window, game stage 2, mc type 0"));
    EXPECT_TRUE(LogHas("[MC] Notify to be closed"));
    EXPECT_TRUE(JournalHas("setup journal.close=3"));
    EXPECT_TRUE(JournalHas("close posted=1"));
    EXPECT_TRUE(JournalHas("delete"));
}

// A data folder the launcher can not enter (here a file stands where it should be) ends the start in
// the game window with the folder and the cause, never at 0% for ever, and nothing is downloaded.
TEST_F(LauncherRoad, AnUnusableDataFolderIsShownInTheGameWindowAndLogged) {
    StartServer();
    mFolder.Put("data-home/yalmo/blocked", "a file where the folder should be");
    const std::string folder = mFolder.Path("data-home/yalmo/blocked");
    const std::string script = "_launcher.appName = 'blocked'\n"
                               "_launcher:setQuietURLs('" +
                               mGame +
                               "')\n"
                               "_launcher:startGame('" +
                               mPortal + "')\n";
    int step = 0;
    std::string shown;
    Every(50, [&]() {
        ScriptedPage* page = MainPage();
        if (page == nullptr) return false;
        if (step == 0) {
            if (Utf8(page->RequestedAddress()) != mPortal) return false;
            page->CompleteNavigation();
        } else if (step == 1) {
            page->SetParamElements(GameParams("journal.close=3"));
            page->Navigate(StringEncoding::FromUtf8(mGame));
            page->CompleteNavigation();
        } else {
            // The player waits a while before giving up on the game window.
            LoaderHost& host = GameOf(mState).Host();
            if (host.GetGameWindow() == 0 || !Gui::IsWindow(host.GetGameWindow())) return false;
            if (host.GetErrorText().IsEmpty() && step < 100) {
                ++step;
                return false;
            }
            shown = Utf8(host.GetErrorText());
            Gui::PostMessage(mState.mMainWindow->mWindow, _WM_CLOSEREQUEST);
            return true;
        }
        ++step;
        return false;
    });
    EXPECT_EQ(RunScript(script), _EXIT_CODE_OK);
    EXPECT_NE(shown.find(folder), std::string::npos) << shown;
    EXPECT_NE(shown.find("Not a directory"), std::string::npos) << shown;
    EXPECT_TRUE(LogHas("[MC] Can not enter the data folder " + folder + ": Not a directory"));
    EXPECT_EQ(mServer.CountRequests("/file/game.lod"), 0);
    EXPECT_FALSE(JournalHas("create"));
    EXPECT_EQ(mFolder.Get("data-home/yalmo/blocked"), "a file where the folder should be");
}

// Cleaning the cache, confirmed from the menu while the game runs, is announced for the game's end
// and done then: the files stay while the game uses them and are gone once it has closed.
TEST_F(LauncherRoad, CacheCleaningConfirmedDuringTheGameHappensWhenTheGameCloses) {
    StartServer();
    // The downloaded loader is cache as well (the script names no loader file of its own).
    const std::vector<std::string> cache = {"yalmo3d.yob", "cleaner.yod", "cleaner-2.lod", "yalmo3d.lod"};
    for (const std::string& name : cache) mFolder.Put("data-home/yalmo/cleaner/" + name, "cache");
    const std::string script = "_launcher.appName = 'cleaner'\n"
                               "_launcher:setCleanCachePrompt('Cache', 'Clean the cache?')\n"
                               "_launcher:addClearMenu('Clean cache', 0, false)\n"
                               "_launcher:setQuietURLs('" +
                               mGame +
                               "')\n"
                               "_launcher:startGame('" +
                               mPortal + "')\n";
    int step = 0;
    bool keptWhileRunning = false;
    Every(50, [&]() {
        ScriptedPage* page = MainPage();
        if (page == nullptr) return false;
        if (step == 0) {
            if (Utf8(page->RequestedAddress()) != mPortal) return false;
            page->CompleteNavigation();
        } else if (step == 1) {
            page->SetParamElements(GameParams("journal.ready=1"));
            page->Navigate(StringEncoding::FromUtf8(mGame));
            page->CompleteNavigation();
        } else if (step == 2) {
            if (!JournalHas("setup")) return false;
            if (!mBackend->ClickMenuItem(mState.mMainWindow->mWindow, _CMD_CLEANCACHE)) return false;
            // Yes to the question, then the notice; the files are still there while it shows.
            mBackend->PushMessageBoxAnswer(IDYES);
            mBackend->PushMessageBoxAnswer(IDOK, [&]() {
                keptWhileRunning = true;
                for (const std::string& name : cache)
                    keptWhileRunning =
                        keptWhileRunning && std::filesystem::exists(mFolder.Path("data-home/yalmo/cleaner/" + name));
            });
        } else {
            if (mBackend->MessageBoxCalls().size() < 2) return false;
            Gui::PostMessage(mState.mMainWindow->mWindow, _WM_CLOSEREQUEST);
            return true;
        }
        ++step;
        return false;
    });
    EXPECT_EQ(RunScript(script), _EXIT_CODE_OK);
    ASSERT_EQ(mBackend->MessageBoxCalls().size(), 2u);
    EXPECT_EQ(Utf8(mBackend->MessageBoxCalls()[0].mText), "Clean the cache?");
    EXPECT_EQ(Utf8(mBackend->MessageBoxCalls()[1].mText),
              "The game is running and uses these files. The cache will be cleaned when you close the game.");
    EXPECT_TRUE(keptWhileRunning);
    EXPECT_TRUE(JournalHas("delete"));
    for (const std::string& name : cache)
        EXPECT_FALSE(std::filesystem::exists(mFolder.Path("data-home/yalmo/cleaner/" + name))) << name;
    EXPECT_TRUE(LogHas("[MC] Cache cleaned after the game closed: 4 files"));
}

// The portal's server information on screen and a switch of server, as the player does it: the
// answer fills the server selection and shows the title bar's server and user items; a press on
// the drop-down item opens the selection under it; choosing the current server asks first, another
// one restarts the main page at that server's game, whose answer makes it the current server; the
// user item opens the selection again, its log-off button (MSG_LOGOFF) returns to the portal, and
// the game's kick command logs off to the answer's logoff address.
TEST_F(LauncherRoad, ServerInformationIsShownAndSwitchingReachesTheOtherServersGame) {
    // The same-server question is checked as a player without a locale reads it.
    ASSERT_TRUE(YalmoTest::UseBuiltCatalogue("zh_CN"));
    struct SourceTextsAgain {
        ~SourceTextsAgain() { Translation::Use(_SOURCE_LANGUAGE, MessageCatalogue()); }
    } sourceTextsAgain;
    StartServer();
    const std::string logout = mServer.Url("/portal/logout");
    const std::string game1 = mServer.Url("/game/play?sid=1");
    const std::string game2 = mServer.Url("/game/play?sid=2");
    mServer.SetFile("servers.json", "{\"status\":\"ok\",\"msg\":\"2\",\"gs\":\"1\",\"user\":\"Player One\","
                                    "\"gsname\":\"One\",\"logout\":\"" +
                                        logout + "\",\"list\":[{\"name\":\"One\",\"url\":\"" + game1 +
                                        "\"},{\"name\":\"Two\",\"url\":\"" + game2 +
                                        "\"},{\"name\":\"Three\",\"url\":\"" + mServer.Url("/game/play?sid=3") +
                                        "\"}]}");
    const std::string script =
        "local lc = _launcher\n"
        "lc.title = 'Servers'\n"
        "lc.appName = 'servers'\n"
        "lc:setKickFunc('back_login')\n"
        "lc:setQuietURLs('" +
        mServer.Url("/game/") + "')\n" + "lc:setFrameURLs('" + mServer.Url("/portal/") +
        "')\n"
        "lc:setCustomTitleBarBackground('tb_left.png', 'tb_mid.png', 'tb_right.png')\n"
        "lc:addCustomDropDownMenu(false, 1, 'item_n.png', 'item_h.png', 'item_p.png', 'gsname', 'name', 'url')\n"
        "lc:addCustomUserMenu(false, 2, 'item_n.png', 'item_h.png', 'item_p.png', '', 'user', 'logout', 0, '')\n"
        "lc:addCustomIMMenu(true, 1, 'item_n.png', 'item_h.png', 'item_p.png', '', 'msg', 'gs', 0, '', '')\n"
        "lc:newFrameWin(1, 'Servers', 0, 0, 200, 100, 2)\n"
        "lc:addLabel(0, 10, 5, 180, 20, '', '', 0, 12, 0, 1)\n"
        "lc:addComboBox(0, 10, 30, 180, 20, '', 0, 12, 0, 1)\n"
        "local switch = lc:addUserButton(10, 60, 60, 20, 'btn_n.png', 'btn_h.png', 'btn_p.png', 0, 1)\n"
        "function switch.onClick() lc:sendMsg(1124, 1, 0) end\n"
        "local logoff = lc:addUserButton(100, 60, 60, 20, 'btn_n.png', 'btn_h.png', 'btn_p.png', 0, 1)\n"
        "function logoff.onClick() lc:sendMsg(1125, 0, 0) end\n"
        "lc:setupPlugin('" +
        mServer.Url("/file/yalmosetup") +
        "')\n"
        "lc:setInfoServer('" +
        mServer.Url("/file/servers.json") +
        "?sid={sid}', 'sid', '', 'status', 'ok', '')\n"
        "lc:addWebWindow(67, 42, 708, 557, '" +
        mPortal + "', 2, true)\n";

    const WindowId* main = nullptr;
    auto frame = [&]() { return FrameWindow::At(mState, _FRAME_SERVERS); };
    auto combo = [&]() { return frame() != nullptr ? frame()->ComboBox(0) : 0; };
    auto label = [&]() { return frame() != nullptr ? Utf8(frame()->Labels()[0]->mText) : std::string(); };
    // A press on a title-bar item, where the player sees it.
    auto pressItem = [&](int id) {
        Rect item;
        if (!TitleBarItemScreenRect(mState, id, item)) return false;
        mBackend->InjectInput(*main, WM_NCLBUTTONDOWN, HTCAPTION,
                              MakeLParam(item.mLeft + item.Width() / 2, item.mTop + item.Height() / 2));
        return true;
    };
    // A click on the selection's user button number index (0 switch, 1 log off).
    auto clickButton = [&](int index) {
        const Rect button = frame()->Buttons()[index]->mRect;
        const LParam at = MakeLParam(button.mLeft + button.Width() / 2, button.mTop + button.Height() / 2);
        mBackend->InjectInput(frame()->mWindow, WM_LBUTTONDOWN, MK_LBUTTON, at);
        mBackend->InjectInput(frame()->mWindow, WM_LBUTTONUP, 0, at);
    };
    auto shown = [&](int id) {
        Rect item;
        return TitleBarItemScreenRect(mState, id, item);
    };
    auto creates = [&]() {
        int count = 0;
        for (const std::string& line : Journal()) count += line.rfind("create", 0) == 0 ? 1 : 0;
        return count;
    };
    WindowId firstWindow = 0;
    bool replaced = false;
    int turns = 0;
    int step = 0;
    std::vector<std::string> listed;
    std::string userLabel;
    bool imShown = false, flashing = false, placedUnderItem = false, hiddenAfterGame = false;
    bool closedAgain = false;
    std::string labelAfterSwitch;
    int selectionAfterSwitch = -1;
    Every(50, [&]() {
        ScriptedPage* page = MainPage();
        if (page == nullptr) return false;
        if (mState.mMainWindow != nullptr) main = &mState.mMainWindow->mWindow;
        // A road that stalls ends the program instead of waiting for ever.
        if (++turns > 2000) {
            mState.mExitState = _EXIT_PROGRAM;
            Gui::PostQuit();
            return true;
        }
        switch (step) {
        case 0: // the portal, then the first server's game
            if (Utf8(page->RequestedAddress()) != mPortal) return false;
            page->CompleteNavigation();
            page->SetParamElements(GameParams("journal.ready=1"));
            page->Navigate(StringEncoding::FromUtf8(game1));
            page->CompleteNavigation();
            firstWindow = page->Host();
            break;
        case 1: { // the answer arrives while the game runs: the items show, the list is filled
            if (!JournalHas("create") || !shown(_CMD_DROPDOWN)) return false;
            for (const String& item : mBackend->ComboItems(combo())) listed.push_back(Utf8(item));
            userLabel = Utf8(mState.mMainWindow->mSkin->mLeftItems.Find(_CMD_USERMENU)->mLabel);
            imShown = shown(_CMD_IM);
            flashing = mState.mMainWindow->mFlashingItem == _CMD_IM;
            if (!shown(_CMD_USERMENU) || !pressItem(_CMD_DROPDOWN)) return false;
            break;
        }
        case 2: { // the selection opens under the item
            if (!Gui::IsVisible(frame()->mWindow)) return false;
            Rect item;
            TitleBarItemScreenRect(mState, _CMD_DROPDOWN, item);
            const Rect placed = Gui::GetWindowRect(frame()->mWindow);
            // Right-aligned with the item, or left-aligned where that would leave the screen.
            const bool rightAligned = placed.mRight == item.mRight;
            const bool leftAligned =
                placed.mLeft == item.mLeft && item.mRight - placed.Width() < Gui::GetScreenRect().mLeft;
            placedUnderItem = (rightAligned || leftAligned) && placed.mTop == item.mBottom && placed.Width() == 200;
            // A second press on the item closes it.
            pressItem(_CMD_DROPDOWN);
            break;
        }
        case 3: // closed; a third press opens it again
            if (Gui::IsVisible(frame()->mWindow)) return false;
            closedAgain = true;
            pressItem(_CMD_DROPDOWN);
            break;
        case 4: // open again: choosing the current server asks first
            if (!Gui::IsVisible(frame()->mWindow)) return false;
            mBackend->PushMessageBoxAnswer(IDNO);
            clickButton(0);
            break;
        case 5: // refused: nothing changed; another server is chosen
            if (mBackend->MessageBoxCalls().empty()) return false;
            mBackend->SelectComboItem(combo(), 1);
            clickButton(0);
            break;
        case 6: // the main page was replaced and goes to the second server's game
            if (Utf8(page->RequestedAddress()) != game2) return false;
            replaced = page->Host() != firstWindow;
            page->SetParamElements(GameParams("journal.ready=1"));
            page->CompleteNavigation();
            break;
        case 7: // that game runs; its answer names the current server
            if (creates() < 2 || !shown(_CMD_DROPDOWN) || mState.mServerInfo.mCurrentServer != StringPtr(u"Two"))
                return false;
            labelAfterSwitch = label();
            selectionAfterSwitch = Controls::Selection(combo());
            if (!pressItem(_CMD_USERMENU)) return false;
            break;
        case 8: // the user item opens the selection too; its log-off button returns to the portal
            if (!Gui::IsVisible(frame()->mWindow)) return false;
            clickButton(1);
            break;
        case 9: // back at the portal's logoff page in frame 0, the items hidden
            if (Utf8(page->RequestedAddress()) != logout || mState.mMcType != _MC_FRAME) return false;
            hiddenAfterGame = !shown(_CMD_DROPDOWN) && !shown(_CMD_USERMENU);
            page->CompleteNavigation();
            // The first server again; its game kicks the player out after two frames.
            page->SetParamElements(GameParams("journal.kick=2"));
            page->Navigate(StringEncoding::FromUtf8(game1));
            page->CompleteNavigation();
            break;
        case 10: // the kick command logs off to the answer's logoff address
            if (!LogHas("[MC] _WM_INVOKE called, back_login") || Utf8(page->RequestedAddress()) != logout ||
                mState.mMcType != _MC_FRAME)
                return false;
            page->CompleteNavigation();
            mBackend->PushMessageBoxAnswer(IDYES);
            Gui::PostMessage(FrameWindow::At(mState, _FRAME_LAUNCHER)->mWindow, WM_CLOSE);
            return true;
        }
        ++step;
        return false;
    });
    EXPECT_EQ(RunScript(script), _EXIT_CODE_OK);
    EXPECT_EQ(step, 10);
    EXPECT_EQ(listed, (std::vector<std::string>{"One", "Two", "Three"}));
    EXPECT_EQ(userLabel, "Player One");
    EXPECT_TRUE(imShown);
    EXPECT_TRUE(flashing);
    EXPECT_TRUE(placedUnderItem);
    EXPECT_TRUE(closedAgain);
    ASSERT_GE(mBackend->MessageBoxCalls().size(), 1u);
    EXPECT_EQ(Utf8(mBackend->MessageBoxCalls()[0].mText),
              "当前服与要切换的服一致，继续将导致游戏界面刷新，请确认是否继续？");
    EXPECT_TRUE(LogHas("[MC] Change server to One"));
    EXPECT_TRUE(LogHas("[MC] Change server to Two"));
    EXPECT_TRUE(LogHas("[MC] Switch location to: " + mServer.Url("/game/play") + ", restart 1"));
    EXPECT_TRUE(replaced);
    EXPECT_EQ(labelAfterSwitch, "Two");
    EXPECT_EQ(selectionAfterSwitch, 1);
    EXPECT_TRUE(hiddenAfterGame);
    EXPECT_TRUE(LogHas("[MC] Logoff to " + logout));
    // One answer per game page: the two games of the first server and the one of the second.
    EXPECT_GE(mServer.CountRequests("/file/servers.json"), 2);
    EXPECT_TRUE(JournalHas("setup journal.kick=2"));
    // The plug-in setup program is never fetched on this platform.
    EXPECT_EQ(mServer.CountRequests("/file/yalmosetup"), 0);
}

// The menu's shortcut item with an address makes a desktop shortcut named as the item reads.
TEST_F(LauncherRoad, TheShortcutMenuItemNamesTheShortcutAfterItsText) {
    StartServer();
    const std::string script = "_launcher.appName = 'shortcuts'\n"
                               "_launcher:createShortcut('Shortcut Game')\n"
                               "_launcher:addShortcutMenu('Play Yalmo', '" +
                               mGame +
                               "', 0, false)\n"
                               "_launcher:startGame('" +
                               mPortal + "')\n";
    bool clicked = false;
    Every(50, [&]() {
        ScriptedPage* page = MainPage();
        if (page == nullptr || mState.mMainWindow == nullptr) return false;
        if (!clicked) {
            page->CompleteNavigation();
            clicked = mBackend->ClickMenuItem(mState.mMainWindow->mWindow, _CMD_SHORTCUT);
            return false;
        }
        Gui::PostMessage(mState.mMainWindow->mWindow, _WM_CLOSEREQUEST);
        return true;
    });
    EXPECT_EQ(RunScript(script), _EXIT_CODE_OK);
    EXPECT_TRUE(clicked);
    EXPECT_TRUE(std::filesystem::exists(mFolder.Path("Desktop/Shortcut Game.desktop")));
    EXPECT_TRUE(std::filesystem::exists(mFolder.Path("Desktop/Play Yalmo.desktop")));
    // Not after the last part of its address.
    EXPECT_FALSE(std::filesystem::exists(mFolder.Path("Desktop/play.desktop")));
}

// The plug-in prompt's setup button installs what the program carries and runs nothing: the
// "done" notice follows, no setup program is fetched or started.
TEST_F(LauncherRoad, ThePlugInSetupRunsNoProgramAndFetchesNothing) {
    StartServer();
    mServer.SetFile("yalmosetup", "#!/bin/sh\ntouch ran\n");
    const std::string script = "local lc = _launcher\n"
                               "lc.appName = 'plugins'\n"
                               "lc:setFrameURLs('" +
                               mPortal +
                               "')\n"
                               "lc:setupPlugin('" +
                               mServer.Url("/file/yalmosetup") +
                               "')\n"
                               "lc:newFrameWin(4, 'Plug-in', 0, 0, 200, 100, 1)\n"
                               "local setup = lc:addUserButton(10, 10, 60, 20, 'btn_n.png', 'btn_h.png', 'btn_p.png', "
                               "0, 4)\n"
                               "function setup.onClick() lc:sendMsg(1129, 4, 0) end\n"
                               "lc:newFrameWin(5, 'Done', 0, 0, 200, 100, 1)\n"
                               "lc:addWebWindow(67, 42, 708, 557, '" +
                               mPortal + "', 2, true)\n";
    int step = 0;
    bool doneShown = false;
    Every(50, [&]() {
        ScriptedPage* page = MainPage();
        FrameWindow* prompt = FrameWindow::At(mState, _FRAME_PLUGINPROMPT);
        if (page == nullptr || prompt == nullptr) return false;
        if (step == 0) {
            if (Utf8(page->RequestedAddress()) != mPortal) return false;
            page->CompleteNavigation();
            Gui::ShowWindow(prompt->mWindow, SW_SHOW);
            const Rect button = prompt->Buttons()[0]->mRect;
            const LParam at = MakeLParam(button.mLeft + 5, button.mTop + 5);
            mBackend->InjectInput(prompt->mWindow, WM_LBUTTONDOWN, MK_LBUTTON, at);
            mBackend->InjectInput(prompt->mWindow, WM_LBUTTONUP, 0, at);
            ++step;
            return false;
        }
        FrameWindow* done = FrameWindow::At(mState, _FRAME_PLUGINDONE);
        doneShown = done != nullptr && Gui::IsVisible(done->mWindow) && !Gui::IsVisible(prompt->mWindow);
        if (!doneShown && ++step < 100) return false;
        mBackend->PushMessageBoxAnswer(IDYES);
        Gui::PostMessage(FrameWindow::At(mState, _FRAME_LAUNCHER)->mWindow, WM_CLOSE);
        return true;
    });
    EXPECT_EQ(RunScript(script), _EXIT_CODE_OK);
    EXPECT_TRUE(doneShown);
    EXPECT_EQ(mServer.CountRequests("/file/yalmosetup"), 0);
    EXPECT_FALSE(std::filesystem::exists(mFolder.Path("data-home/yalmo/plugins/yalmosetup")));
    EXPECT_FALSE(std::filesystem::exists(mFolder.Path("data-home/yalmo/plugins/ran")));
    EXPECT_FALSE(std::filesystem::exists(mFolder.Path("ran")));
}

TEST_F(LauncherRoad, DirectModeLoadsTheScriptsLoaderWithoutAPortal) {
    StartServer();
    mFolder.Put("script.lua", "_launcher.appName = 'direct'\n"
                              "_launcher.appSize = 1\n"
                              "_launcher:startLoader('yalmo3d.lod', '', 'journal.close=2', 'extra')\n");
    LauncherRun run;
    run.mModulePath = StringEncoding::FromUtf8(ROAD_MODULE);
    run.mScriptFile = mFolder.Engine("script.lua");
    EXPECT_EQ(RunLauncher(mState, run), _EXIT_CODE_OK);
    EXPECT_EQ(mState.mMcType, _MC_DIRECT);
    EXPECT_TRUE(LogHas("[MC] Show game window, game stage 0, mc type 2"));
    EXPECT_TRUE(mFolder.Get("data-home/yalmo/direct/yalmo3d.lod") == mLoader);
    EXPECT_TRUE(JournalHas("setup journal.close=2"));
    EXPECT_TRUE(JournalHas("close posted=1"));
    EXPECT_TRUE(JournalHas("delete"));
    // No portal page was ever made.
    EXPECT_EQ(mServer.CountRequests("/"), 0);
}

// The "/copy" and "/delete" starts never touch a file that is not theirs; the program then runs
// its normal start.
TEST_F(LauncherRoad, CopyAndDeleteStartsRefuseFilesThatAreNotTheirs) {
    mFolder.Put("victim.txt", "user data");
    for (const char* mode : {"copyTo", "deleteFile"}) {
        mState.mExitState = _EXIT_NONE;
        Every(50, [&]() {
            if (mState.mMainWindow == nullptr || !Gui::IsWindow(mState.mMainWindow->mWindow)) return false;
            Gui::PostMessage(mState.mMainWindow->mWindow, _WM_CLOSEREQUEST);
            return true;
        });
        EXPECT_EQ(RunScript(std::string("_launcher.appName = 'starts'\n_launcher:") + mode + "(' " +
                            mFolder.Path("victim.txt") + " ')\n_launcher:startGame('')\n"),
                  _EXIT_CODE_OK)
            << mode;
        EXPECT_EQ(mFolder.Get("victim.txt"), "user data") << mode;
        EXPECT_EQ(Utf8(mState.mStartModeArg), mFolder.Path("victim.txt")) << mode;
    }
    EXPECT_TRUE(LogHas("[MC] Copy refused, not a launcher: " + mFolder.Path("victim.txt")));
    EXPECT_TRUE(LogHas("[MC] Delete refused, not an update copy: " + mFolder.Path("victim.txt")));
    int closed = 0;
    for (const std::string& line : sLog) closed += line.find("[MC] Notify to be closed") != std::string::npos;
    EXPECT_EQ(closed, 2); // both runs went on to their normal start
}

TEST_F(LauncherRoad, AbortEndsWithExitCodeOneShowingNothing) {
    EXPECT_EQ(RunScript("_launcher.appName = 'aborted'\n_launcher.appAutoStart = true\n_launcher:abort()\n"),
              _EXIT_CODE_ABORT);
    // No data folder was chosen and no autorun entry written.
    EXPECT_FALSE(std::filesystem::exists(mFolder.Path("data-home/yalmo/aborted")));
    EXPECT_FALSE(std::filesystem::exists(mFolder.Path("config/autostart")));
    EXPECT_EQ(mState.mMainWindow, nullptr);
}

TEST_F(LauncherRoad, AnUnreadableScriptFileAbortsAndTheCommandLineReachesTheScript) {
    LauncherRun run;
    run.mModulePath = mFolder.Engine("bin/yalmoclient");
    run.mScriptFile = mFolder.Engine("missing.lua");
    EXPECT_EQ(RunLauncher(mState, run), _EXIT_CODE_ABORT);
    EXPECT_TRUE(LogHas("[MC] Cannot read script file"));

    {
        const std::lock_guard<std::mutex> lock(sLogMutex);
        sLog.clear();
    }
    mFolder.Put("cmd.lua", "print('cmd', _launcher.cmd, _launcher.exeName) _launcher:abort()");
    run.mScriptFile = mFolder.Engine("cmd.lua");
    run.mArguments.Append("/copy");
    run.mArguments.Append("/tmp/a b");
    EXPECT_EQ(RunLauncher(mState, run), _EXIT_CODE_ABORT);
    EXPECT_TRUE(LogHas("cmd, /copy /tmp/a b, yalmoclient"));
}

} // namespace
} // namespace Yalmo
