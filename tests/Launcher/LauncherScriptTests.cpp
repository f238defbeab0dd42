/*
 * Drives the launcher's script objects through a real LuaScriptManager and checks both ends: the
 * value stored in C++ and the value a script reads back. The fixture links a LauncherState to a
 * MainWindow and publishes the classes; Run then executes statements and Eval turns one expression
 * into text. Native-side tests add a Gui backend or a registered function on top of that. Tests
 * that start Gui or switch the translation language put it back before they end, because both
 * outlive the fixture.
 */
#include "Common/EngineRecord.h"
#include "Common/StringEncoding.h"
#include "Common/Variable.h"
#include "Platform/Gui/Gui.h"
#include "Support/HeadlessTestBackend.h"
#include "Script/LuaScriptManager.h"
#include "core/LauncherState.h"
#include "core/MainWindow.h"
#include "core/Translation.h"
#include "game/GameSession.h"
#include "program/LauncherProperties.h"
#include "script/LauncherButton.h"
#include "script/LauncherObject.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace Yalmo {
namespace {

std::string Utf8(StringPtr text) {
    return StringEncoding::ToUtf8(text);
}

class LauncherScript : public ::testing::Test {
protected:
    void SetUp() override {
        // Title font, title colour and border properties live in the MainWindow and are reached
        // through this pointer; with null they read as 0 or empty.
        mState.mMainWindow = &mMainWindow;
        mState.mExeName = u"game-123.exe";
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // the published classes.
        ASSERT_TRUE(PublishLauncherClasses(mManager, &RegisterLauncherProperties));
    }

    // Runs a chunk; an error fails the test.
    void Run(const std::string& code) {
        mManager.ExecuteString(StringEncoding::FromUtf8(code), u"=test", 0);
        EXPECT_TRUE(mManager.GetLastError().IsEmpty()) << code << "\n" << Utf8(mManager.GetLastError());
    }
    // The printed form of an expression's value.
    std::string Eval(const std::string& expression) {
        // Wrapping in tostring lets one string comparison serve numbers, booleans and nil alike:
        // "_launcher.width" runs as "return tostring(_launcher.width)". A result that is not a
        // string means the chunk failed, so the last error is added to the message.
        Variable result =
            mManager.ExecuteString(StringEncoding::FromUtf8("return tostring(" + expression + ")"), u"=test", 1);
        EXPECT_EQ(result.ValueType(), Variable::_TYPE_STRING) << expression << "\n" << Utf8(mManager.GetLastError());
        return Utf8(result.GetString());
    }

    // Members are destroyed in reverse order, so the script manager goes first, while the state
    // and window its properties reach still exist.
    LauncherState mState;
    MainWindow mMainWindow;
    LuaScriptManager mManager;
};

TEST_F(LauncherScript, PropertiesStartWithTheirDefaults) {
    mState.mCmd = u"/copy /tmp/x";
    struct Case {
        const char* property;
        const char* expected;
    };
    // The two window booleans come from the default flags 0x71: bit 0x80 (not resizable) is clear,
    // so resizable reads true, and bit 0x100 is clear, so maximAtStart reads false. 16777215 is
    // 0xFFFFFF in decimal, the form in which tostring prints it.
    const Case cases[] = {
        {"exeName", "game-123.exe"},
        {"cmd", "/copy /tmp/x"},
        {"appName", ""},
        {"title", ""},
        {"titleFont", ""},
        {"titleColor", "0"},
        {"borderWidth", "0"},
        {"borderColor", "16777215"},
        {"resizable", "true"},
        {"width", "1200"},
        {"height", "900"},
        {"maximAtStart", "false"},
        {"useCurrentPath", "false"},
        {"appSize", "900"},
        {"appTimeout", "3000"},
        {"appAutoStart", "false"},
        {"passArgs", ""},
        {"typeid", "29"},
        {"typestr", "_Launcher"},
    };
    for (const Case& c : cases) EXPECT_EQ(Eval(std::string("_launcher.") + c.property), c.expected) << c.property;
    // typeid and typestr can be read on the class table itself as well as on an instance.
    EXPECT_EQ(Eval("_Launcher.typeid"), "29");
    EXPECT_EQ(Eval("_LauncherButton.typestr"), "_LauncherButton");
    EXPECT_EQ(Eval("_LauncherButton.new().typeid"), "30");
}

// Each write: the assignment, what it stores, and what reading the property gives back.
TEST_F(LauncherScript, WritesConvertByKindAndStoreInTheRunState) {
    // A stored check gets both records because a property may live in either one. It is separate
    // from readBack since the two can differ: -1 is stored as 0xFFFFFFFF but reads as -1.
    struct Case {
        const char* assignment;
        const char* property;
        const char* readBack;
        bool (*stored)(const LauncherState&, const MainWindow&);
    };
    // Colours keep the low 32 bits and read back as signed numbers, so 2^32 + 5 gives 5 and
    // 0x80000000 gives -2147483648. borderColor keeps only 24 bits: 0x12345678 becomes 0x345678,
    // which is 3430008. Clearing resizable sets bit 0x80, turning 0x71 into 0xF1; maximAtStart
    // adds 0x100, giving 0x171.
    const Case cases[] = {
        {"_launcher.title = 'Game 游戏'", "title", "Game 游戏",
         [](const LauncherState& s, const MainWindow&) { return s.mTitle == StringPtr(u"Game 游戏"); }},
        {"_launcher.appName = 123", "appName", "123",
         [](const LauncherState& s, const MainWindow&) { return s.mAppName == StringPtr(u"123"); }},
        {"_launcher.passArgs = true", "passArgs", "true",
         [](const LauncherState& s, const MainWindow&) { return s.mPassArgs == StringPtr(u"true"); }},
        {"_launcher.titleFont = 'Sans'", "titleFont", "Sans",
         [](const LauncherState&, const MainWindow& w) { return w.mTitleFont == StringPtr(u"Sans"); }},
        {"_launcher.titleColor = 0xFFF064", "titleColor", "16773220",
         [](const LauncherState&, const MainWindow& w) { return w.mTitleColor == 0xFFF064u; }},
        {"_launcher.titleColor = -1", "titleColor", "-1",
         [](const LauncherState&, const MainWindow& w) { return w.mTitleColor == 0xFFFFFFFFu; }},
        {"_launcher.titleColor = 2^32 + 5", "titleColor", "5",
         [](const LauncherState&, const MainWindow& w) { return w.mTitleColor == 5u; }},
        {"_launcher.titleColor = 0x80000000", "titleColor", "-2147483648",
         [](const LauncherState&, const MainWindow& w) { return w.mTitleColor == 0x80000000u; }},
        {"_launcher.borderColor = 0x12345678", "borderColor", "3430008",
         [](const LauncherState&, const MainWindow& w) { return w.mBorderColor == 0x345678u; }},
        {"_launcher.borderWidth = 4", "borderWidth", "4",
         [](const LauncherState&, const MainWindow& w) { return w.mBorderWidth == 4; }},
        {"_launcher.resizable = false", "resizable", "false",
         [](const LauncherState& s, const MainWindow&) { return s.mWindowFlags == 0xF1u; }},
        {"_launcher.resizable = nil", "resizable", "false",
         [](const LauncherState& s, const MainWindow&) { return s.mWindowFlags == 0xF1u; }},
        {"_launcher.resizable = 0", "resizable", "true", // 0 is true to scripts
         [](const LauncherState& s, const MainWindow&) { return s.mWindowFlags == 0x71u; }},
        {"_launcher.maximAtStart = true", "maximAtStart", "true",
         [](const LauncherState& s, const MainWindow&) { return s.mWindowFlags == 0x171u; }},
        {"_launcher.width = '700'", "width", "700",
         [](const LauncherState& s, const MainWindow&) { return s.mWidth == 700; }},
        {"_launcher.width = {}", "width", "0", [](const LauncherState& s, const MainWindow&) { return s.mWidth == 0; }},
        {"_launcher.height = 0/0", "height", "0",
         [](const LauncherState& s, const MainWindow&) { return s.mHeight == 0; }},
        {"_launcher.useCurrentPath = 'yes'", "useCurrentPath", "true",
         [](const LauncherState& s, const MainWindow&) { return s.mUseCurrentPath == 1; }},
        {"_launcher.appAutoStart = true", "appAutoStart", "true",
         [](const LauncherState& s, const MainWindow&) { return s.mAppAutoStart == 1; }},
        {"_launcher.appSize = 2048", "appSize", "2048",
         [](const LauncherState& s, const MainWindow&) { return s.mGame->mAppSize == 2048; }},
        {"_launcher.appTimeout = 500", "appTimeout", "500",
         [](const LauncherState& s, const MainWindow&) { return s.mGame->mAppTimeout == 500; }},
    };
    for (const Case& c : cases) {
        // The flag rows compare the whole flag word, so each must start from the default;
        // otherwise a bit set by an earlier row would leak into later ones. Other fields carry
        // over from row to row.
        LauncherState::GetSingleton()->mWindowFlags = _WF_DEFAULT;
        Run(c.assignment);
        EXPECT_TRUE(c.stored(mState, mMainWindow)) << c.assignment;
        EXPECT_EQ(Eval(std::string("_launcher.") + c.property), c.readBack) << c.assignment;
    }
}

// Numbers are truncated toward zero and keep their low 32 bits; NaN and infinities give 0.
TEST_F(LauncherScript, OutOfRangeNumbersConvertToDefinedValues) {
    // The values cover both signs beyond 32 bits, a fraction, both infinities, NaN and the first
    // number past the signed maximum. -1e12 - 0.5 loses its fraction first, so height is the exact
    // negative of width.
    Run("_launcher.width = 1e12; _launcher.height = -1e12 - 0.5; _launcher.appSize = 1/0; "
        "_launcher.appTimeout = -1/0; _launcher.borderWidth = 2^31; _launcher.titleColor = 0/0");
    EXPECT_EQ(mState.mWidth, -727379968); // 1e12 mod 2^32, as a signed value
    EXPECT_EQ(mState.mHeight, 727379968);
    // Fatal, because the next lines dereference the pointer.
    ASSERT_NE(mState.mGame, nullptr);
    EXPECT_EQ(mState.mGame->mAppSize, 0);
    EXPECT_EQ(mState.mGame->mAppTimeout, 0);
    // The lowest int is written as a subtraction because 2147483648 does not fit an int literal.
    EXPECT_EQ(mMainWindow.mBorderWidth, -2147483647 - 1);
    EXPECT_EQ(mMainWindow.mTitleColor, 0u);
}

// Headless backend whose screen rectangle a test can change while Gui is running.
class ScreenBackend : public HeadlessTestBackend {
public:
    Rect ScreenRect() override { return mScreen; }
    Rect mScreen = {0, 0, 1920, 1080};
};

TEST_F(LauncherScript, ScreenSizeIsReadAtEveryAccess) {
    auto backend = std::make_unique<ScreenBackend>();
    // Start takes ownership of the backend, so this raw pointer is the test's only way to reach
    // it; use it only until Gui::Stop.
    ScreenBackend* screen = backend.get();
    ASSERT_TRUE(Gui::Start(std::move(backend)));
    // Stops Gui on every way out, including an early return from a failed ASSERT, and before the
    // fixture's members are destroyed.
    struct StopGui {
        ~StopGui() { Gui::Stop(); }
    } stopGui;
    EXPECT_EQ(Eval("_launcher.screenWidth .. 'x' .. _launcher.screenHeight"), "1920x1080");
    // A size cached at the first read would still print 1920x1080 below.
    screen->mScreen = {0, 0, 1024, 768};
    EXPECT_EQ(Eval("_launcher.screenWidth .. 'x' .. _launcher.screenHeight"), "1024x768");
}

TEST_F(LauncherScript, TitleBarValuesRepaintAShownMainWindow) {
    auto backend = std::make_unique<HeadlessTestBackend>();
    HeadlessTestBackend* headless = backend.get();
    ASSERT_TRUE(Gui::Start(std::move(backend)));
    struct StopGui {
        ~StopGui() { Gui::Stop(); }
    } stopGui;
    WindowDesc desc;
    // The window has to be visible, or there would be no painting to count.
    desc.mStyle = WS_POPUP | WS_VISIBLE;
    desc.mRect = Rect::FromSize(0, 0, 200, 100);
    desc.mProcedure = &Gui::DefaultProcedure;
    mMainWindow.mWindow = Gui::CreateWindow(desc);
    ASSERT_NE(mMainWindow.mWindow, 0u);
    // Flushes the paint due from creation, so the count taken next is a settled baseline.
    Gui::UpdateWindow(mMainWindow.mWindow);
    const int painted = headless->PaintCount(mMainWindow.mWindow);

    // Width and title are stored without marking the window for repaint, so UpdateWindow finds
    // nothing to do.
    Run("_launcher.width = 640; _launcher.title = 'x'");
    Gui::UpdateWindow(mMainWindow.mWindow);
    EXPECT_EQ(headless->PaintCount(mMainWindow.mWindow), painted);
    for (const char* assignment : {"_launcher.titleFont = 'Sans'", "_launcher.titleColor = 1",
                                   "_launcher.borderWidth = 2", "_launcher.borderColor = 3"}) {
        // Taken anew for each assignment, so exactly one repaint is required of each property, not
        // four in total.
        const int before = headless->PaintCount(mMainWindow.mWindow);
        Run(assignment);
        Gui::UpdateWindow(mMainWindow.mWindow);
        EXPECT_EQ(headless->PaintCount(mMainWindow.mWindow), before + 1) << assignment;
    }
}

TEST_F(LauncherScript, ReadOnlyPropertiesKeepTheRunState) {
    // Run also fails on a script error, so this shows that writing a read-only property is ignored
    // silently instead of raising one.
    Run("_launcher.exeName = 'other.exe'; _launcher.cmd = 'x'");
    EXPECT_EQ(Utf8(mState.mExeName), "game-123.exe");
    EXPECT_TRUE(mState.mCmd.IsEmpty());
}

// A publisher's script picks its labels by the language of the launcher's texts; a write does
// not change the language of the launcher's own texts.
TEST_F(LauncherScript, LanguageIsTheOneInEffectAndReadOnly) {
    // Two languages in a row show that the property follows the current one and is not fixed when
    // the classes are published.
    for (const char16_t* language : {u"zh_CN", u"en"}) {
        Translation::Use(language, MessageCatalogue());
        EXPECT_EQ(Eval("_launcher.language"), StringEncoding::ToUtf8(language));
    }
    Run("_launcher.language = 'fr'");
    EXPECT_EQ(StringEncoding::ToUtf8(Translation::Language()), "en");
    // The language is shared by the whole process; later tests would otherwise inherit "en".
    Translation::Use(_SOURCE_LANGUAGE, MessageCatalogue());
}

TEST_F(LauncherScript, SkinPropertiesWithoutMainWindowRecordDoNothing) {
    // Cuts only the link: the fixture's MainWindow still exists and is inspected at the end.
    mState.mMainWindow = nullptr;
    Run("_launcher.titleFont = 'Sans'; _launcher.titleColor = 5; _launcher.borderWidth = 2; "
        "_launcher.borderColor = 7");
    // borderColor reads 0 here, not its usual 16777215, so the default belongs to the window
    // record and not to the property.
    for (const char* property : {"titleColor", "borderWidth", "borderColor"})
        EXPECT_EQ(Eval(std::string("_launcher.") + property), "0") << property;
    EXPECT_EQ(Eval("_launcher.titleFont"), "");
    // Still the initial colour, so the write of 7 did not reach the detached record.
    EXPECT_EQ(mMainWindow.mBorderColor, 0xFFFFFFu);
}

// A test stand-in for a frame window's addUserButton: native code makes the button, holds it and
// hands it to the script.
std::vector<YalmoLauncherButton*> sHeldButtons;

// Hold takes the native side's own reference before the script gets the object, so the button
// survives once the script drops it. Each button made here needs one matching Release, which the
// test does at its end.
int MakeHeldButton(lua_State* state) {
    IScriptManager* manager = static_cast<IScriptManager*>(GetEngineRecord().mScriptManager);
    manager->BeginNativeCall(nullptr, state);
    auto* button = new YalmoLauncherButton();
    button->Hold();
    sHeldButtons.push_back(button);
    return manager->ReturnObject(button);
}

// File-wide so that the error callback can reach it without a capture.
std::vector<std::string> sScriptErrors;

TEST_F(LauncherScript, HeldButtonsStayClickableAfterTheScriptAndACollection) {
    sHeldButtons.clear();
    sScriptErrors.clear();
    mManager.SetErrorCallback([](StringPtr text) { sScriptErrors.push_back(Utf8(text)); });
    // MakeHeldButton does not read this data; static storage keeps the registered address valid.
    static const char sData = 0;
    mManager.RegisterFunction("makeButton", const_cast<char*>(&sData), &MakeHeldButton, false);

    // All four buttons are locals, so the script has no name for them once the chunk ends. The
    // first has its handler replaced, the second raises an error, and the third has its handler
    // removed by assigning a number. The fourth is made by the script and held by nobody; its
    // handler must never run.
    Run(R"(
        clicks = {}
        local a = makeButton()
        function a.onClick() clicks[#clicks + 1] = 'first' end
        a.onClick = function() clicks[#clicks + 1] = 'second' end
        readBack = a.onClick
        local b = makeButton()
        b.onClick = function() error('boom') end
        local c = makeButton()
        c.onClick = function() clicks[#clicks + 1] = 'removed' end
        c.onClick = 5
        local d = _LauncherButton.new()
        d.onClick = function() clicks[#clicks + 1] = 'unheld' end
    )");
    // Fatal, because the buttons are fetched by index below.
    ASSERT_EQ(sHeldButtons.size(), 3u);
    EXPECT_EQ(Eval("readBack"), "0");
    // Lua can need two cycles for an object with a finalizer: one to run it and another to free
    // the memory.
    mManager.CollectGarbage();
    mManager.CollectGarbage();

    YalmoLauncherButton* replaced = sHeldButtons[0];
    YalmoLauncherButton* failing = sHeldButtons[1];
    YalmoLauncherButton* cleared = sHeldButtons[2];
    // Click tells whether a handler was there, not whether it succeeded: the failing button also
    // returns true. Clicking twice shows that a call does not use the handler up.
    EXPECT_TRUE(replaced->Click());
    EXPECT_TRUE(replaced->Click());
    EXPECT_FALSE(cleared->Click());
    // An error in onClick is reported and leaves the button clickable.
    EXPECT_TRUE(failing->Click());
    EXPECT_TRUE(failing->Click());
    EXPECT_EQ(sScriptErrors.size(), 2u);
    // The size check above is not fatal, so the index needs its own guard.
    if (!sScriptErrors.empty()) {
        EXPECT_NE(sScriptErrors[0].find("boom"), std::string::npos);
    }
    // "first" was replaced, "removed" was cleared and "unheld" was never clicked, which leaves the
    // two clicks on the first button.
    EXPECT_EQ(Eval("table.concat(clicks, ',')"), "second,second");

    // Gives back the references taken in MakeHeldButton while the script manager still exists,
    // then lets a collection reclaim the buttons.
    for (YalmoLauncherButton* button : sHeldButtons) button->Release();
    sHeldButtons.clear();
    mManager.CollectGarbage();
}

} // namespace
} // namespace Yalmo
