// The game window over the headless backend: the loading display, the game tick, message
// forwarding, the present of frames and the loader's messages to the launcher.
#include "Common/Variable.h"
#include "Game/GameTestSupport.h"
#include "Platform/Gui/Canvas.h"
#include "Support/HeadlessTestBackend.h"
#include "core/LauncherTables.h"
#include "game/GameSession.h"
#include "game/GameWindow.h"
#include "game/InvokeArguments.h"
#include "game/LoaderHost.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace Yalmo;

namespace {

// Cairo hands over the PNG in pieces, so each call appends to the string behind closure.
cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// PNG bytes of a one-colour image.
std::string PngOf(int width, int height, _dword colour) {
    auto surface = ImageSurface::Create(width, height);
    Canvas(*surface).ClearRect({0, 0, width, height}, colour);
    std::string bytes;
    cairo_surface_write_to_png_stream(surface->Surface(), &AppendBytes, &bytes);
    return bytes;
}

// What the main window read from one back_login command. The values are copied while the message
// is handled, so the test can check them after the sender's argument list is gone.
struct Invoked {
    std::u16string mCommand;
    int mCount = 0;
    std::u16string mText;
    double mNumber = 0;
};

// Runs a main window and a game window over a headless backend, with the journaling loader as the
// game. Tests drive it with GameTick and then look at three places: the backend's pixels and
// sleeps, the commands in mInvoked and the loader's journal.
class GameWindowTest : public YalmoTest::GameFolderTest {
protected:
    void SetUp() override {
        GameFolderTest::SetUp();
        auto backend = std::make_unique<HeadlessTestBackend>(1000);
        // Gui::Start takes over the backend, so this plain pointer is kept for inspection and must
        // not be used after Gui::Stop.
        mBackend = backend.get();
        ASSERT_TRUE(Gui::Start(std::move(backend)));
        mSession = std::make_unique<GameSession>();
        WindowDesc desc;
        desc.mStyle = WS_POPUP | WS_VISIBLE;
        desc.mRect = {0, 0, 400, 300};
        desc.mProcedure = [this](WindowId window, _dword message, WParam wParam, LParam lParam) -> LResult {
            return MainProcedure(window, message, wParam, lParam);
        };
        mMain = Gui::CreateWindow(desc);
        ASSERT_NE(mMain, 0u);
    }
    void TearDown() override {
        // The game window goes first, while the session and the Gui it depends on still exist. The
        // folder with the loader and its journal is left last.
        DestroyGameWindow(*mSession);
        mSession.reset();
        Gui::Stop();
        GameFolderTest::TearDown();
    }

    // The main window's procedure as the launcher's hooks behave: the commands it knows are
    // consumed, everything else goes on to the loader module.
    LResult MainProcedure(WindowId window, _dword message, WParam wParam, LParam lParam) {
        mMainMessages.push_back(message);
        if (message == _WM_INVOKE) {
            // For this message wParam is the command's text and lParam points to the sender's
            // argument list. The list also carries the answer back, hence the reference and not a
            // copy.
            auto& list = *reinterpret_cast<Variable*>(lParam);
            const auto* command = reinterpret_cast<const char16_t*>(wParam);
            if (command != nullptr && std::u16string(command) == u"back_login") {
                Invoked call;
                call.mCommand = command;
                call.mCount = InvokeArgumentCount(list);
                call.mText = InvokeArgument(list, 0).GetString().Str();
                call.mNumber = InvokeArgument(list, 1).AsDouble();
                mInvoked.push_back(call);
                // The sender gets two answers: the result stored in the list and the return value
                // 1, which marks the command as consumed. Any other command falls through to the
                // forwarding below and reaches the loader.
                SetInvokeResult(list, true);
                return 1;
            }
        }
        if (message >= WM_USER || message == WM_KEYDOWN || message == WM_SIZE)
            return ForwardToLoader(*mSession, {message, wParam, lParam});
        return Gui::DefaultProcedure(window, message, wParam, lParam);
    }

    // Creates the game window over the main window with a local journaling loader.
    WindowId StartGame(std::initializer_list<const char16_t*> pairs, bool focus = true,
                       const char* loader = JOURNAL_LOADER) {
        // The loader is copied into the test folder and loaded from there through a local source.
        // The folder, the source and the environment pairs are set before CreateGameWindow, which
        // is the call that loads the module.
        mFolder.Put("yalmo3d.lod", YalmoTest::ReadBytes(loader));
        LoaderHost& host = mSession->Host();
        EXPECT_TRUE(host.ChooseFolder(u"", 0, true));
        host.SetSource(String(u"local://") + mFolder.Engine("yalmo3d.lod"), u"", true);
        for (const char16_t* pair : pairs) host.AddEnvironment(pair, u"");
        EXPECT_EQ(CreateGameWindow(*mSession, {0, 0, 400, 300}, mMain,
                                   [this](WindowId window, _dword message, WParam wParam, LParam lParam) {
                                       return MainProcedure(window, message, wParam, lParam);
                                   }),
                  1);
        // The focus decides whether GameTick treats the game as being in the background, so a test
        // of that case passes false.
        if (focus) Gui::SetFocus(mSession->mWindow);
        return mSession->mWindow;
    }

    HeadlessTestBackend* mBackend = nullptr;
    std::unique_ptr<GameSession> mSession;
    WindowId mMain = 0;
    std::vector<_dword> mMainMessages;
    std::vector<Invoked> mInvoked;
};

// A 40x20 image in a 200x100 window starts at (200-40)/2 = 80 and (100-20)/2 = 40, so it covers x
// 80 to 119 and y 40 to 59. The points checked lie just outside and just inside two opposite
// corners.
TEST_F(GameWindowTest, LoadingImageIsCentredWithThePercentageAndBackgroundAround) {
    ASSERT_EQ(CreateGameWindow(*mSession, {0, 0, 200, 100}, mMain, nullptr), 1);
    const WindowId game = mSession->mWindow;
    const std::string png = PngOf(40, 20, 0xFFCC2020);
    LoaderHost& host = mSession->Host();
    host.GetDisplay().PrepareFrom(png.data(), png.size());
    GameTick(*mSession);
    EXPECT_EQ(mBackend->PixelAt(game, 0, 0), LoadingDisplay::_BACKGROUND);
    EXPECT_EQ(mBackend->PixelAt(game, 79, 39), LoadingDisplay::_BACKGROUND);
    EXPECT_EQ(mBackend->PixelAt(game, 81, 41), 0xFFCC2020u) << "the image's corner sits left of and above the centre";
    EXPECT_EQ(mBackend->PixelAt(game, 118, 58), 0xFFCC2020u);
    EXPECT_EQ(mBackend->PixelAt(game, 121, 61), LoadingDisplay::_BACKGROUND);
    // The white percentage is drawn inside the image.
    bool white = false;
    // The pixels are compared as whole numbers without alpha. The image's own colour CC2020 is
    // below E0E0E0, so it can not be taken for the text.
    for (int x = 80; x < 120; ++x)
        for (int y = 40; y < 60; ++y) white = white || (mBackend->PixelAt(game, x, y) & 0x00FFFFFF) > 0x00E0E0E0;
    EXPECT_TRUE(white);
}

TEST_F(GameWindowTest, WithoutImageTheDisplayIsPlainBackground) {
    ASSERT_EQ(CreateGameWindow(*mSession, {0, 0, 120, 80}, mMain, nullptr), 1);
    const WindowId game = mSession->mWindow;
    GameTick(*mSession);
    ASSERT_NE(mBackend->Snapshot(game), nullptr);
    for (int y = 0; y < 80; y += 7)
        for (int x = 0; x < 120; x += 7) ASSERT_EQ(mBackend->PixelAt(game, x, y), LoadingDisplay::_BACKGROUND);
    // The first tick has painted by now, so the count is a baseline: a second tick with no change
    // must leave it alone.
    const int paints = mBackend->PaintCount(game);
    GameTick(*mSession);
    EXPECT_EQ(mBackend->PaintCount(game), paints) << "an unchanged display is not painted again";
}

TEST_F(GameWindowTest, PercentageTextAndAnimationFrames) {
    // The text is four characters wide, padded with spaces on the left, and drops the fraction:
    // 0.123 is 12.3 percent and gives 12.
    const std::pair<float, const char16_t*> texts[] = {
        {0.0f, u"  0%"}, {0.5f, u" 50%"}, {0.123f, u" 12%"}, {1.0f, u"100%"}};
    for (const auto& [progress, text] : texts) EXPECT_EQ(LoadingDisplay::PercentText(progress), StringPtr(text));

    LoadingDisplay display;
    display.Advance(83);
    EXPECT_EQ(display.GetFrameIndex(), 0) << "83 ms is not yet more than 83";
    display.Advance(1);
    EXPECT_EQ(display.GetFrameIndex(), 1);
    // From frame 1, 23 more steps reach 24, which wraps to 0. Each 200 ms counts as one step
    // although it is longer than two frame times; two steps each would end at (1 + 46) mod 24 =
    // 23.
    for (int i = 0; i < LoadingDisplay::_FRAME_COUNT - 1; ++i) display.Advance(200);
    EXPECT_EQ(display.GetFrameIndex(), 0) << "one frame per tick, wrapping at 24";
}

TEST_F(GameWindowTest, MessagesReachTheLoaderOnlyAfterItsFirstFrame) {
    // With this setting the loader becomes ready at its third update. Until then the host counts
    // as loaded but not started, and ForwardToLoader returns 0 without passing the message on.
    const WindowId game = StartGame({u"journal.ready=3"});
    LoaderHost& host = mSession->Host();
    ASSERT_TRUE(host.IsLoaded());
    EXPECT_EQ(ForwardToLoader(*mSession, {WM_SIZE, 0, MakeLParam(400, 300)}), 0);
    GameTick(*mSession);
    GameTick(*mSession);
    EXPECT_FALSE(host.IsStarted());
    EXPECT_EQ(ForwardToLoader(*mSession, {WM_CLOSE, 0, 0}), 0);
    EXPECT_TRUE(JournalLines("message").empty());
    GameTick(*mSession);
    EXPECT_TRUE(host.IsStarted());
    // The journaling loader answers a message with its number plus one, so the return value proves
    // that the answer came from the loader. The journal writes decimals: WM_KEYDOWN is 256 and key
    // 0x41 is 65.
    EXPECT_EQ(ForwardToLoader(*mSession, {WM_KEYDOWN, 0x41, 0}), static_cast<LResult>(WM_KEYDOWN + 1));
    EXPECT_EQ(JournalLines("message"), std::vector<std::string>{"message 256 65 0 updates=3"});
    // The frame the loader presented is what the window shows; black where it does not reach.
    EXPECT_EQ(mBackend->PixelAt(game, 10, 10) & 0x00FFFFFF, 0x28A030u);
    EXPECT_EQ(mBackend->PixelAt(game, 100, 100), 0xFF000000u);
    GameTick(*mSession);
    EXPECT_EQ(mBackend->PixelAt(game, 10, 10) & 0x00FFFFFF, 0x50A030u) << "the next frame replaces it";
}

// On a HiDPI desktop the host tells a loader of version 2 the device pixels; one built against
// version 1 knows only the logical size. Either way its frame fills the window, and a click on
// the square it drew lands in that square as the header tells each version to find it.
TEST_F(GameWindowTest, FramesFillTheWindowAndClicksHitWhatTheLoaderDrewAtEveryScale) {
    struct Case {
        const char* mName;
        const char* mLoader;
        int mScale;
        int mFrameScale; // frame pixels per logical pixel
    };
    // The third case is the odd one: the window has 800x600 device pixels, but the version 1
    // loader draws 400x300 and the host has to enlarge that frame.
    const Case cases[] = {
        {"version 2, scale 1", JOURNAL_LOADER, 1, 1},
        {"version 2, scale 2", JOURNAL_LOADER, 2, 2},
        {"version 1, scale 2", JOURNAL_LOADER_V1, 2, 1},
        {"version 2, scale 3", JOURNAL_LOADER, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        // Set before the game window is created, so that the loader finds the scale from its
        // start.
        mBackend->SetScaleFactor(c.mScale);
        const WindowId game = StartGame({u"journal.target=1"}, true, c.mLoader);
        LoaderHost& host = mSession->Host();
        ASSERT_TRUE(host.IsLoaded());
        const std::string created = JournalLines("create").at(0);
        // The host announces its own version, so this holds for the loader built against version 1
        // too.
        EXPECT_NE(created.find(" version=2 "), std::string::npos) << created;
        YalmoHostWindow* handle = host.GetHostWindow().Handle();
        int32_t width = 0, height = 0, scale = 0;
        ASSERT_EQ(handle->getPixelSize(handle, &width, &height, &scale), 1);
        EXPECT_EQ(width, 400 * c.mScale);
        EXPECT_EQ(height, 300 * c.mScale);
        EXPECT_EQ(scale, c.mScale);
        ASSERT_EQ(handle->getClientSize(handle, &width, &height), 1);
        EXPECT_EQ(width, 400) << "the client size stays logical for every loader";

        GameTick(*mSession);
        const ImageSurface* frame = host.GetHostWindow().GetFrame();
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->Width(), 400 * c.mFrameScale);
        EXPECT_EQ(frame->Height(), 300 * c.mFrameScale);
        // The square covers logical (300, 225) to (337, 262); the rest of the window is the
        // frame's colour, up to its lower right corner.
        const _dword background = frame->PixelAt(0, 0);
        EXPECT_EQ(mBackend->PixelAt(game, 2, 2), background);
        EXPECT_EQ(mBackend->PixelAt(game, 399, 299), background) << "the lower right is the frame's, not black";
        EXPECT_EQ(mBackend->PixelAt(game, 299, 224), background);
        EXPECT_EQ(mBackend->PixelAt(game, 318, 243), 0xFFFFFFFFu);

        // Mouse messages carry logical positions. At scale 2 the version 2 loader finds its square
        // at (636, 486) of an 800x600 frame, while the version 1 loader uses (318, 243) as it is.
        // The second click at x = 290 is left of the square's edge at 300 and must miss.
        ForwardToLoader(*mSession, {WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(318, 243)});
        ForwardToLoader(*mSession, {WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(290, 243)});
        const std::vector<std::string> clicks = JournalLines("click");
        ASSERT_EQ(clicks.size(), 2u);
        EXPECT_NE(clicks[0].find("hit=1"), std::string::npos) << clicks[0];
        EXPECT_NE(clicks[1].find("hit=0"), std::string::npos) << clicks[1];
        DestroyGameWindow(*mSession);
        // Removed after the window is destroyed, so that the lines written while the loader shuts
        // down go too. The next case reads the first create line and expects exactly two clicks,
        // which needs an empty journal.
        std::remove(mFolder.Path("journal.txt").c_str());
    }
}

TEST_F(GameWindowTest, WithoutFocusEveryTickSendsActivateAndSleeps) {
    StartGame({}, false);
    Gui::SetFocus(mMain);
    GameTick(*mSession); // first frame: not started before this update
    // Drops what creating the window and the first tick left behind, so the list holds just the
    // two ticks that follow.
    mBackend->ClearSleeps();
    GameTick(*mSession);
    GameTick(*mSession);
    // Message 6 is WM_ACTIVATE, and its first parameter 0 means inactive. Three ticks have run but
    // two lines are expected, as the loader was not yet started when the first tick began.
    EXPECT_EQ(JournalLines("message 6 0 0").size(), 2u);
    EXPECT_EQ(mBackend->Sleeps(), (std::vector<_dword>{_GAME_BACKGROUND_SLEEP_MS, _GAME_BACKGROUND_SLEEP_MS}));
    // The game window keeps the focus inside a main window that is not in front: another
    // program has the keyboard, the game is in the background.
    Gui::SetFocus(mSession->mWindow);
    Gui::NotifyActivated(mMain, false);
    ASSERT_NE(Gui::GetForegroundWindow(), mMain);
    mBackend->ClearSleeps();
    GameTick(*mSession);
    // The journal is not cleared between the steps: 2 lines plus 1 for this tick make 3. The count
    // stays at 3 once the main window is in front again, and that tick does not sleep either.
    EXPECT_EQ(JournalLines("message 6 0 0").size(), 3u);
    EXPECT_EQ(mBackend->Sleeps(), std::vector<_dword>{_GAME_BACKGROUND_SLEEP_MS});
    Gui::SetForegroundWindow(mMain);
    mBackend->ClearSleeps();
    GameTick(*mSession);
    EXPECT_EQ(JournalLines("message 6 0 0").size(), 3u);
    EXPECT_TRUE(mBackend->Sleeps().empty());
}

TEST_F(GameWindowTest, KickCommandIsSentToTheMainWindowWithItsArguments) {
    StartGame({u"journal.kick=2", u"journal.kickname=back_login"});
    GameTick(*mSession);
    GameTick(*mSession);
    // One command after two ticks shows that the kick is sent once and not repeated with each
    // update. Its text and number arrive as arguments 0 and 1.
    ASSERT_EQ(mInvoked.size(), 1u);
    EXPECT_EQ(mInvoked[0].mCount, 2);
    EXPECT_EQ(mInvoked[0].mText, u"arg");
    EXPECT_EQ(mInvoked[0].mNumber, 7.0);
    // The loader's own view of the same call: the answer that MainProcedure gave has travelled
    // back to it.
    EXPECT_EQ(JournalLines("kick"), std::vector<std::string>{"kick back_login sent=1 result=1"});
}

TEST_F(GameWindowTest, UnhandledCommandGoesBackToTheLoaderInItsForm) {
    StartGame({});
    // The loader must have had its first frame, or the command sent below would not be forwarded
    // to it.
    GameTick(*mSession);
    Variable list;
    InitInvokeList(list);
    AddInvokeText(list, u"x");
    AddInvokeNumber(list, 3);
    // SendMessage returns after the procedure has run, so passing the address of a local list is
    // fine. MainProcedure does not know "custom" and forwards it, and the 5 is the loader's own
    // return value.
    EXPECT_EQ(Gui::SendMessage(mMain, _WM_INVOKE, reinterpret_cast<WParam>(u"custom"), reinterpret_cast<LParam>(&list)),
              5);
    EXPECT_EQ(JournalLines("message invoke"), std::vector<std::string>{"message invoke custom count=2 arg0=x"});
    // The loader's result is written back into the list the launcher sent, although the loader
    // received the arguments in another form.
    EXPECT_TRUE(HasInvokeResult(list));
    EXPECT_TRUE(InvokeResult(list));
}

TEST_F(GameWindowTest, PostedCloseRequestReachesTheMainWindow) {
    StartGame({u"journal.close=1"});
    GameTick(*mSession);
    EXPECT_EQ(JournalLines("close"), std::vector<std::string>{"close posted=1"});
    Message message;
    bool seen = false;
    // The request is posted and not sent, so it waits in the queue until it is pumped. The loop
    // empties the queue, dispatches each message as the launcher's loop would, and remembers
    // whether the request for the main window was among them.
    while (Gui::PeekMessage(message)) {
        seen = seen || (message.mWindow == mMain && message.mMessage == _WM_CLOSEREQUEST);
        Gui::DispatchMessage(message);
    }
    EXPECT_TRUE(seen);
}

TEST_F(GameWindowTest, DestroyingTheGameWindowTearsTheLoaderDown) {
    StartGame({});
    GameTick(*mSession);
    // TearDown calls this once more, so it has to accept a session whose game window is already
    // gone.
    DestroyGameWindow(*mSession);
    EXPECT_EQ(mSession->mWindow, 0u);
    EXPECT_FALSE(mSession->Host().IsLoaded());
    // The loader's object is deleted and its module unloaded exactly once, both before
    // DestroyGameWindow returns.
    EXPECT_EQ(JournalLines("delete").size(), 1u);
    EXPECT_EQ(JournalLines("unload").size(), 1u);
}

} // namespace
