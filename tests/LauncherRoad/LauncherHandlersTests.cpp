// The launcher's event handlers one by one, headless: the exit confirmation, the page commands,
// the page callbacks' game-page rules and the frame windows' close rules.
#include "Common/Log.h"
#include "Common/StringEncoding.h"
#include "Common/Variable.h"
#include "Platform/Gui/Gui.h"
#include "Platform/Gui/StagePump.h"
#include "Support/HeadlessTestBackend.h"
#include "Platform/Web/WebPage.h"
#include "Support/ScriptedPage.h"
#include "Support/TestCatalogue.h"
#include "Support/TestFolder.h"
#include "core/LauncherState.h"
#include "core/MainWindow.h"
#include "program/GameStageFlow.h"
#include "program/LauncherHandlers.h"
#include "game/InvokeArguments.h"
#include "web/PageList.h"
#include "web/WebWindow.h"
#include "windows/FrameControls.h"
#include "windows/FrameWindow.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Yalmo {
namespace {

// Runs the launcher's handlers one at a time over a headless window backend and scripted pages,
// without starting the whole program. The fixture builds one frame window holding the main page,
// hands window messages or commands straight to a handler, then checks the shared LauncherState,
// the address the page was asked for and the captured log. Handlers end a stage by posting a quit,
// so tests drain the queue with Settle() before they read mQuits. The stage table at the end needs
// none of this and calls NextGameStage directly.
std::vector<std::string> sLog;

// Stores a UTF-8 copy of each line, so LogHas can still search it after the handler has returned.
void CaptureLog(const char16_t* text, void*, bool) {
    sLog.push_back(StringEncoding::ToUtf8(StringPtr(text)));
}

// Matches any part of a line, so a test can look for an address without knowing what surrounds it.
bool LogHas(const std::string& text) {
    for (const std::string& line : sLog)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// A fatal assertion in SetUp skips the test body but TearDown still runs, so TearDown has to cope
// with a half-built fixture.
class LauncherHandlers : public ::testing::Test {
protected:
    void SetUp() override {
        sLog.clear();
        // The previous sink is read before it is replaced, because TearDown puts it back for
        // whatever test runs next.
        GetTraceSink(mOldSink, mOldContext);
        SetTraceSink(&CaptureLog, nullptr);
        auto backend = std::make_unique<HeadlessTestBackend>();
        // The plain pointer must be taken before the move, which leaves the unique_ptr empty. The
        // fixture uses the backend but does not own it.
        mBackend = backend.get();
        ASSERT_TRUE(Gui::Start(std::move(backend)));
        ASSERT_TRUE(WebHost::Start(ScriptedPage::Factory()));
        mState.mMainWindow = &mMainWindow;
        mState.mTitle = u"Title";
        InstallLauncherHooks(mState);
        // The main page inside frame window 0.
        mFrame = FrameWindow::Create(mState, 0, Rect::FromSize(0, 0, 800, 600), u"", 1);
        ASSERT_NE(mFrame, nullptr);
        mPage = WebWindow::Create(mFrame->mWindow, 0, 0, 700, 500, _WEB_CHILD);
        ASSERT_NE(mPage, nullptr);
        mPage->InstallLauncherCallbacks();
        // Page() finds the page through PageList::MainPage, so without this mark it would have
        // nothing to dereference.
        PageList::MarkMainPage(mState, mPage);
        // These two lists decide what the tests expect of an address: /game is the game page,
        // /login belongs in the frame (_MC_FRAME), and an address in neither, such as /other,
        // gives _MC_WEB.
        mState.mQuietURLs.Append(String(u"http://portal.test/game"));
        mState.mFrameURLs.Append(String(u"http://portal.test/login"));
    }
    void TearDown() override {
        // Torn down in reverse order of building: the page sits inside frame 0, and both need the
        // web host and the windowing layer still running.
        PageList::DestroyAllPages(mState);
        // Goes over all slots although some tests create only slot 0, so it relies on Destroy
        // accepting an empty slot.
        for (int slot = 0; slot < _FRAME_COUNT; ++slot) FrameWindow::Destroy(mState, slot);
        WebHost::Stop();
        Gui::Stop();
        SetTraceSink(mOldSink, mOldContext);
    }

    // The cast holds because SetUp starts the web host with ScriptedPage's factory. The main page
    // is looked up on each call, so it must exist.
    ScriptedPage& Page() { return *static_cast<ScriptedPage*>(PageList::MainPage(mState)->Page()); }

    // Runs the page's queued events.
    void Settle() {
        Message message;
        // The bound stops a handler that keeps posting messages from hanging the test. The count
        // is tested first, so no message is taken and then dropped at the limit.
        for (int i = 0; i < 100 && Gui::PeekMessage(message); ++i) {
            if (message.mMessage != WM_QUIT)
                Gui::DispatchMessage(message);
            else
                ++mQuits;
        }
    }

    // Sends a page command the way the game does: the text and the argument list.
    int Invoke(const char16_t* command, Variable& list) {
        // Both pointers travel as integers, so the text and the list must outlive the call. The
        // return value is 1 for a command the launcher handled and 0 for one it left alone.
        return OnMainWindowMessage(
            HookMessage{_WM_INVOKE, reinterpret_cast<WParam>(command), reinterpret_cast<LParam>(&list)});
    }

    YalmoTest::TestFolder mFolder;
    LogSink mOldSink = nullptr;
    void* mOldContext = nullptr;
    HeadlessTestBackend* mBackend = nullptr;
    LauncherState mState;
    MainWindow mMainWindow;
    FrameWindow* mFrame = nullptr;
    WebWindow* mPage = nullptr;
    // Adds up over all Settle() calls of a test; loops that check each slot set it back to 0
    // themselves.
    int mQuits = 0;
};

TEST_F(LauncherHandlers, ConfirmExitFollowsTheExitStateAndTheAnswer) {
    ASSERT_TRUE(YalmoTest::UseBuiltCatalogue("zh_CN"));
    struct Case {
        int exitState;
        const char* address;
        int answer; // -1: no message box expected
        int result;
        int exitAfter;
    };
    const Case cases[] = {
        {_EXIT_USER, "", -1, 1, _EXIT_USER},
        {_EXIT_PROGRAM, "", -1, 1, _EXIT_PROGRAM},
        {_EXIT_CONFIRMING, "", -1, 0, _EXIT_CONFIRMING},
        {_EXIT_NONE, "http://portal.test/login", -1, 1, _EXIT_NONE},
        {_EXIT_NONE, "", IDYES, 1, _EXIT_USER},
        {_EXIT_NONE, "", IDNO, 0, _EXIT_NONE},
        {_EXIT_NONE, "", 0, 1, _EXIT_USER}, // a box that failed counts as yes
    };
    for (const Case& c : cases) {
        mState.mExitState = c.exitState;
        // The backend's call list grows over all rows, so each row compares with the count before
        // it: an expected answer adds one box, -1 adds none.
        const size_t boxes = mBackend->MessageBoxCalls().size();
        // Queued before the call, because ConfirmExit returns only once its box has been answered.
        if (c.answer >= 0) mBackend->PushMessageBoxAnswer(c.answer);
        EXPECT_EQ(ConfirmExit(mState, mFrame->mWindow, StringEncoding::FromUtf8(c.address)), c.result) << c.answer;
        EXPECT_EQ(mState.mExitState, c.exitAfter) << c.answer;
        EXPECT_EQ(mBackend->MessageBoxCalls().size(), boxes + (c.answer >= 0 ? 1u : 0u)) << c.answer;
        if (c.answer >= 0) {
            EXPECT_EQ(StringEncoding::ToUtf8(mBackend->MessageBoxCalls().back().mText), "是否确定退出微端？");
            EXPECT_EQ(StringEncoding::ToUtf8(mBackend->MessageBoxCalls().back().mCaption), "Title");
        }
    }
    // With an address the portal goes there instead of the program ending.
    EXPECT_EQ(StringEncoding::ToUtf8(Page().RequestedAddress()), "http://portal.test/login");
    // The address used above is in mFrameURLs, hence the frame mode.
    EXPECT_EQ(mState.mMcType, _MC_FRAME);
}

TEST_F(LauncherHandlers, PageCommandsOfTheGame) {
    Variable list;
    InitInvokeList(list);
    EXPECT_EQ(Invoke(u"logindone", list), 1);
    EXPECT_EQ(mState.mLoginDone, 1);

    // Without a kick command name, a nameless command is no kick.
    mState.mExitURL = u"http://portal.test/login";
    // The exit address is set first, so a command wrongly taken for a kick would show up as a
    // requested address.
    EXPECT_EQ(Invoke(nullptr, list), 0);
    EXPECT_TRUE(Page().RequestedAddress().IsEmpty());

    EXPECT_EQ(Invoke(u"refresh", list), 1); // no address: nothing happens
    EXPECT_TRUE(Page().RequestedAddress().IsEmpty());
    // The list stays filled from here on. The kick below still goes to mExitURL and not to this
    // entry, and openvideo reports this single entry as its wrong count of 1.
    AddInvokeText(list, u"http://portal.test/other");
    EXPECT_EQ(Invoke(u"refresh", list), 1);
    EXPECT_EQ(StringEncoding::ToUtf8(Page().RequestedAddress()), "http://portal.test/other");
    EXPECT_EQ(mState.mMcType, _MC_WEB);

    mState.mKickFunc = u"back_login";
    EXPECT_EQ(Invoke(u"back_login", list), 1);
    EXPECT_EQ(StringEncoding::ToUtf8(Page().RequestedAddress()), "http://portal.test/login");
    EXPECT_EQ(mState.mMcType, _MC_FRAME);
    EXPECT_TRUE(LogHas("[MC] Logoff to http://portal.test/login"));

    EXPECT_EQ(Invoke(u"openvideo", list), 1);
    EXPECT_TRUE(LogHas("[MC] Open video param count error 1"));
    // The wrong count is rejected before a popup window is made.
    EXPECT_EQ(mState.mPopupWindow, nullptr);

    // Any other command goes on to the game (none is loaded, so nothing consumes it).
    EXPECT_EQ(Invoke(u"somethingelse", list), 0);
    Settle();
    EXPECT_EQ(mQuits, 2); // the refresh and the kick ended the stage
}

TEST_F(LauncherHandlers, OnlyAQuietAddressAtAHostBoundaryIsTheGamePage) {
    mState.mMcType = _MC_FRAME;
    struct Case {
        const char* address;
        GameStage gameStage;
        int found;
    };
    const Case cases[] = {
        {"http://portal.test/login", GameStage::NoGame, 0},
        {"http://portal.test.other.example/game", GameStage::NoGame, 0},
        {"http://portal.test/game?server=3", GameStage::PageFound, 1},
    };
    for (const Case& c : cases) {
        Page().CompleteNavigation(StringEncoding::FromUtf8(c.address));
        Settle();
        EXPECT_EQ(mState.mGameStage, c.gameStage) << c.address;
        EXPECT_EQ(mState.mGamePageFound, c.found) << c.address;
        // The state keeps the whole address, query included; only the log line is shortened.
        EXPECT_EQ(StringEncoding::ToUtf8(mState.mLastPageURL), c.address);
    }
    EXPECT_EQ(mState.mGamePage, mPage);
    // Counted over all three rows, so the two pages that are not the game posted no quit.
    EXPECT_EQ(mQuits, 1);
    // The log shows the address without its query.
    EXPECT_TRUE(LogHas("[MC] Found game url, http://portal.test/game"));
    EXPECT_FALSE(LogHas("server=3"));
}

TEST_F(LauncherHandlers, FrameWindowsCloseByTheirRole) {
    // Slot 0 is already taken by the frame from SetUp.
    for (int slot = 1; slot < _FRAME_COUNT; ++slot)
        ASSERT_NE(FrameWindow::Create(mState, slot, Rect::FromSize(0, 0, 100, 100), u"", 1), nullptr);
    for (int slot = 1; slot <= 3; ++slot) {
        FrameWindow* frame = FrameWindow::At(mState, slot);
        // Shown first, otherwise the check that closing hides it would pass on a window that was
        // never visible.
        Gui::ShowWindow(frame->mWindow, SW_SHOW);
        EXPECT_EQ(OnFrameWindowMessage(WM_CLOSE, 0, 0, *frame), 1);
        EXPECT_FALSE(Gui::IsVisible(frame->mWindow)) << slot;
        EXPECT_EQ(mState.mExitState, _EXIT_NONE) << slot;
    }
    for (int slot = 4; slot < _FRAME_COUNT; ++slot) {
        // Both values are reset for each slot; left over from slot 4, the exit state would let
        // slot 5 pass without doing anything, and the quits would add up to 2.
        mState.mExitState = _EXIT_NONE;
        mQuits = 0;
        EXPECT_EQ(OnFrameWindowMessage(WM_CLOSE, 0, 0, *FrameWindow::At(mState, slot)), 1);
        Settle();
        EXPECT_EQ(mState.mExitState, _EXIT_PROGRAM) << slot;
        EXPECT_EQ(mQuits, 1) << slot;
    }
}

// The close button follows the same roles as the close message; the minimise button only
// minimises.
TEST_F(LauncherHandlers, FrameButtonsCloseByTheirRoleAndMinimise) {
    for (int slot = 1; slot < _FRAME_COUNT; ++slot)
        ASSERT_NE(FrameWindow::Create(mState, slot, Rect::FromSize(0, 0, 100, 100), u"", 1), nullptr);
    for (int slot = 1; slot < _FRAME_COUNT; ++slot) {
        FrameWindow* frame = FrameWindow::At(mState, slot);
        // Slots 1 to 3 are only hidden by a close; from slot 4 on a close ends the program.
        const bool endsProgram = slot >= 4;
        mState.mExitState = _EXIT_NONE;
        mQuits = 0;
        Gui::ShowWindow(frame->mWindow, SW_SHOW);
        OnFrameWindowButton(_BUTTON_MINIMIZE, nullptr, *frame);
        EXPECT_TRUE(Gui::IsMinimized(frame->mWindow)) << slot;
        // Brought back from the minimised state, so the visibility check below reflects the close
        // button alone.
        Gui::ShowWindow(frame->mWindow, SW_SHOW);
        OnFrameWindowButton(_BUTTON_CLOSE, nullptr, *frame);
        Settle();
        // A frame that ends the program is not hidden by its close button, so it is still visible
        // here, while slots 1 to 3 are gone.
        EXPECT_EQ(Gui::IsVisible(frame->mWindow), endsProgram) << slot;
        EXPECT_EQ(mState.mExitState, endsProgram ? _EXIT_PROGRAM : _EXIT_NONE) << slot;
        EXPECT_EQ(mQuits, endsProgram ? 1 : 0) << slot;
    }
}

TEST_F(LauncherHandlers, KeysOnAPageHostReachThePageThroughTheStagePump) {
    // A window inside the page's host, and the frame around the page.
    WindowDesc desc;
    desc.mParent = mPage->Window();
    desc.mStyle = WS_CHILD | WS_VISIBLE;
    desc.mRect = Rect::FromSize(0, 0, 10, 10);
    // The inner window has no key handling of its own, so an 'A' seen by the page was passed on
    // for it.
    desc.mProcedure = &Gui::DefaultProcedure;
    const WindowId inner = Gui::CreateWindow(desc);
    ASSERT_NE(inner, 0u);
    // The first entry spells out std::pair because the element type is deduced from it; the bare
    // braces after it convert to that type. 'C' goes to the surrounding frame and must not arrive.
    for (const auto& [window, key] : {std::pair{inner, 'A'}, {mPage->Window(), 'B'}, {mFrame->mWindow, 'C'}})
        ASSERT_TRUE(Gui::PostMessage(window, WM_KEYDOWN, static_cast<WParam>(key), 0));
    Gui::PostMessage(inner, WM_KEYUP, 'A', 0);
    // Queued behind the keys, so the pump has them to handle before it is told to stop.
    Gui::PostQuit();
    StagePump(mFrame->mWindow, nullptr, false);
    // Key-downs only, and only those of the page's host or what lies inside it.
    EXPECT_EQ(Page().TakenKeys(), (std::vector<WParam>{'A', 'B'}));
}

// Every stage under every event: a game page reached again while the game runs must not send
// the road back to waiting for parameters, and parameters count only while they are awaited.
TEST(GameStageFlow, EachEventLeadsToOneStage) {
    // Each row stands alone: the stage goes in as an argument and the next one comes back, so the
    // order of rows does not matter.
    struct Case {
        GameStage stage;
        StageEvent event;
        GameStage expected;
    };
    const Case cases[] = {
        {GameStage::NoGame, StageEvent::GamePageReached, GameStage::PageFound},
        {GameStage::PageFound, StageEvent::GamePageReached, GameStage::PageFound},
        {GameStage::Start, StageEvent::GamePageReached, GameStage::Start},
        {GameStage::NoGame, StageEvent::ParamsRead, GameStage::NoGame},
        {GameStage::PageFound, StageEvent::ParamsRead, GameStage::Start},
        {GameStage::Start, StageEvent::ParamsRead, GameStage::Start},
        {GameStage::PageFound, StageEvent::Abandoned, GameStage::NoGame},
        {GameStage::Start, StageEvent::Abandoned, GameStage::NoGame},
        {GameStage::PageFound, StageEvent::PassEnded, GameStage::NoGame},
        {GameStage::Start, StageEvent::PassEnded, GameStage::NoGame},
    };
    for (const Case& c : cases) {
        // Compared as integers, so a failure prints the same stage numbers as the message below.
        EXPECT_EQ(static_cast<int>(NextGameStage(c.stage, c.event)), static_cast<int>(c.expected))
            << "stage " << static_cast<int>(c.stage) << ", event " << static_cast<int>(c.event);
    }
}

} // namespace
} // namespace Yalmo
