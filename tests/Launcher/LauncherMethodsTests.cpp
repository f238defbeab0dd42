/*
 * Runs small Lua scripts against the published _launcher object and checks what they leave behind.
 * Most methods only record their arguments in LauncherState, so most tests go through Run and then
 * read mState; methods with a result are called through ExecuteString and their value is
 * inspected. The fixture publishes the object anew for each test. Tests that touch things shared
 * by the process, such as the environment, the GUI backend, the frame hooks or the trace sink, put
 * them back themselves before they end.
 */
#include "Common/Log.h"
#include "Common/StringEncoding.h"
#include "Common/Variable.h"
#include "Platform/Gui/Gui.h"
#include "Support/HeadlessTestBackend.h"
#include "Script/LuaScriptManager.h"
#include "core/LauncherState.h"
#include "core/MainWindow.h"
#include "maintenance/MaintenanceState.h"
#include "program/LauncherMethods.h"
#include "windows/MainWindowFrame.h"
#include "windows/FrameWindow.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace Yalmo {
namespace {

std::string Utf8(StringPtr text) {
    return StringEncoding::ToUtf8(text);
}

class LauncherMethods : public ::testing::Test {
protected:
    void SetUp() override {
        // The window record is attached before any script runs, because the custom title-bar
        // methods do nothing without it.
        mState.mMainWindow = &mMainWindow;
        ASSERT_TRUE(PublishLauncher(mManager));
    }
    // The title-bar items the script added live in the main window's skin.
    void TearDown() override { DestroyMainWindow(mState); }
    void Run(const std::string& code) {
        // The last argument is the number of results wanted. Run asks for none; tests that need a
        // value call ExecuteString themselves with 1.
        mManager.ExecuteString(StringEncoding::FromUtf8(code), u"=test", 0);
        // Every script given to Run must finish without an error. A test for a refused argument
        // therefore also shows that the refusal is silent and the script goes on.
        EXPECT_TRUE(mManager.GetLastError().IsEmpty()) << code << "\n" << Utf8(mManager.GetLastError());
    }

    // Members are destroyed in reverse order: the script manager goes first, while the window
    // record and the state that its objects may refer to still exist.
    LauncherState mState;
    MainWindow mMainWindow;
    LuaScriptManager mManager;
};

TEST_F(LauncherMethods, AllSixtySevenAreMethodsInClassOrder) {
    // The order is part of the check, as each name is compared with the one at the same index. A
    // method added to the class needs its name at the matching place here.
    const char* const expected[] = {
        "abort",
        "startGame",
        "setLoader",
        "startLoader",
        "setEnvironment",
        "newFrameWin",
        "resize",
        "setBackground",
        "setupRegion",
        "addCloseButton",
        "addMinimizeButton",
        "addUserButton",
        "addCheckBox",
        "addComboBox",
        "addHotkeyBox",
        "addLabel",
        "addProgressBar",
        "sendMsg",
        "setMinSize",
        "setBackgroundLogo",
        "setCustomTitleBarBackground",
        "setCustomTitleBarIcon",
        "setCustomMenuBarMargins",
        "enableSystemButton",
        "enableMaxButton",
        "enableMinButton",
        "addCustomCloseButton",
        "addCustomMaxButton",
        "addCustomRestoreButton",
        "addCustomMinButton",
        "addCustomTrayButton",
        "addGameMenu",
        "addRefreshMenu",
        "addClearMenu",
        "addShortcutMenu",
        "addURLMenu",
        "addCustomURLMenu",
        "addCustomGameMenu",
        "addCustomRefreshMenu",
        "addCustomCleanMenu",
        "addCustomBossMenu",
        "addCustomUserMenu",
        "addCustomDropDownMenu",
        "addCustomIMMenu",
        "addWebWindow",
        "setFrameURLs",
        "setQuietURLs",
        "setExitURL",
        "setKickFunc",
        "browse",
        "setIMParams",
        "setIMTitleBg",
        "setIMCloseButton",
        "createShortcut",
        "cleanCache",
        "setCleanCachePrompt",
        "checkMC",
        "copyTo",
        "deleteFile",
        "setupPlugin",
        "reportChannel",
        "download",
        "setInfoServer",
        "getMACAddress",
        "getIniValue",
        "installPreloadPack",
        "createPartnerClient",
    };
    // A count that no longer matches stops the build, so the loop below can't read past the end of
    // the list.
    static_assert(std::size(expected) == _LAUNCHER_METHOD_COUNT);
    for (int i = 0; i < _LAUNCHER_METHOD_COUNT; ++i) {
        ASSERT_NE(LauncherMethodName(i), nullptr) << i;
        EXPECT_STREQ(LauncherMethodName(i), expected[i]) << i;
        // Only the type is asked for, so no method is called and none of their effects take place.
        Variable type = mManager.ExecuteString(
            StringEncoding::FromUtf8(std::string("return type(_launcher.") + expected[i] + ")"), u"=test", 1);
        EXPECT_EQ(Utf8(type.GetString()), "function") << expected[i];
    }
    // The index just past the end gives null rather than a name.
    EXPECT_EQ(LauncherMethodName(_LAUNCHER_METHOD_COUNT), nullptr);
}

TEST_F(LauncherMethods, StartSwitchesRecordWithTextConversion) {
    // Set to another value first, so that the change made by startGame can be seen.
    mState.mMcType = _MC_FRAME;
    Run("_launcher:startGame(12.5)");
    EXPECT_EQ(mState.mMcType, _MC_WEB);
    // A number is accepted where text is expected and takes Lua's text form.
    EXPECT_EQ(Utf8(mState.mStartPage), "12.5");
    Run("_launcher:startGame()");
    // A missing argument is stored as empty text and replaces the "12.5" from the call before.
    EXPECT_TRUE(mState.mStartPage.IsEmpty());
    Run("_launcher:startGame('http://127.0.0.1/a?b=1')");
    EXPECT_EQ(Utf8(mState.mStartPage), "http://127.0.0.1/a?b=1");

    EXPECT_EQ(mState.mAbort, 0);
    // A call without the object as self does nothing.
    Run("_launcher.abort({})");
    EXPECT_EQ(mState.mAbort, 0);
    Run("_launcher:abort()");
    EXPECT_EQ(mState.mAbort, 1);
}

TEST_F(LauncherMethods, BoxFlagsFollowTheTruthValue) {
    struct Case {
        const char* call;
        _dword flags;
    };
    // Each method controls one bit: 0x10 for the system button, 0x20 for the maximise button and
    // 0x40 for the minimise button. Clearing one from 0x71 gives 0x61, 0x51 or 0x31. Truth follows
    // Lua, so 0 and 'no' switch the button on, while false, nil and a missing argument switch it
    // off.
    const Case cases[] = {
        {"_launcher:enableSystemButton(false)", 0x61}, {"_launcher:enableSystemButton(0)", 0x71},
        {"_launcher:enableMaxButton()", 0x51},         {"_launcher:enableMaxButton('no')", 0x71},
        {"_launcher:enableMinButton(nil)", 0x31},      {"_launcher:enableMinButton(true)", 0x71},
    };
    for (const Case& c : cases) {
        // Reset for each row, so a bit cleared by one call can't show up in the next.
        mState.mWindowFlags = _WF_DEFAULT;
        Run(c.call);
        EXPECT_EQ(mState.mWindowFlags, c.flags) << c.call;
    }
}

TEST_F(LauncherMethods, PlainMenusAppendRecordsInCallOrder) {
    // Eight calls leave six records. Ids 1001 and -1 are refused for a URL menu, while 1000 is
    // still accepted even though the game menu uses it too.
    Run(R"(
        _launcher:addGameMenu('Game', 5, true)
        _launcher:addRefreshMenu()
        _launcher:addClearMenu('Clear', 2^32 + 3, nil)
        _launcher:addShortcutMenu('Link', 'http://a/', -1, 1)
        _launcher:addURLMenu(1001, 'refused')
        _launcher:addURLMenu(-1, 'refused too')
        _launcher:addURLMenu(1000, 'Top', 'http://b/')
        _launcher:addURLMenu('7', 8, 'http://c/', 0, false)
    )");
    struct Expected {
        int id;
        const char* text;
        const char* address;
        int bitmap;
        bool flag;
    };
    // The values show the conversions: 2^32 + 3 keeps its low 32 bits and becomes 3, the text '7'
    // becomes the id 7, and the number 8 becomes the text "8". Missing arguments give empty text,
    // 0 and false.
    const Expected expected[] = {
        {1000, "Game", "", 5, true},          {1001, "", "", 0, false},
        {1003, "Clear", "", 3, false},        {1002, "Link", "http://a/", -1, true},
        {1000, "Top", "http://b/", 0, false}, {7, "8", "http://c/", 0, false},
    };
    // Stops the test on a wrong count, since the loop indexes both lists by the same number.
    ASSERT_EQ(mState.mPendingMenus.Length(), static_cast<int>(std::size(expected)));
    for (int i = 0; i < mState.mPendingMenus.Length(); ++i) {
        const PendingMenu& menu = mState.mPendingMenus[i];
        EXPECT_EQ(menu.mId, expected[i].id) << i;
        EXPECT_EQ(Utf8(menu.mText), expected[i].text) << i;
        EXPECT_EQ(Utf8(menu.mAddress), expected[i].address) << i;
        EXPECT_EQ(menu.mBitmap, expected[i].bitmap) << i;
        EXPECT_EQ(menu.mFlag, expected[i].flag) << i;
        EXPECT_FALSE(menu.mCustom) << i;
    }
}

TEST_F(LauncherMethods, CustomTitleBarItemsLeaveTheirMenuRecords) {
    Run(R"(
        _launcher:addCustomURLMenu(true, 3, 7, 'http://127.0.0.1/site', 'a.png', 'b.png', 'c.png', 'Site', 2, 'blur.png')
        _launcher:addCustomGameMenu(nil, 1, 'a.png', 'b.png', 'c.png', 'Game')
        _launcher:addCustomUserMenu(1, 2, 'a.png', 'b.png', 'c.png', 'User', 'name1', 'name2')
        _launcher:addCustomCloseButton(1, 'x.png', 'y.png', 'z.png')
    )");
    struct Expected {
        int id;
        const char* address;
        bool flag;
    };
    // A custom item leaves a record with an empty text and bitmap -1, even when a caption such as
    // 'Site' was given. Only the URL menu takes its id from the script, here 7; the others have
    // fixed ids. For the menus the first argument becomes the flag, so nil gives false and 1 gives
    // true.
    const Expected expected[] = {
        {7, "http://127.0.0.1/site", true}, {1000, "", false}, {1015, "", true}, {1007, "", true}};
    ASSERT_EQ(mState.mPendingMenus.Length(), static_cast<int>(std::size(expected)));
    for (int i = 0; i < mState.mPendingMenus.Length(); ++i) {
        const PendingMenu& menu = mState.mPendingMenus[i];
        EXPECT_EQ(menu.mId, expected[i].id) << i;
        EXPECT_TRUE(menu.mText.IsEmpty()) << i;
        EXPECT_EQ(Utf8(menu.mAddress), expected[i].address) << i;
        EXPECT_EQ(menu.mBitmap, -1) << i;
        EXPECT_EQ(menu.mFlag, expected[i].flag) << i;
        EXPECT_TRUE(menu.mCustom) << i;
    }
    // The two names at the end of the user menu call go into the state in their order, not into
    // the menu record.
    EXPECT_EQ(Utf8(mState.mUserMenuTexts[0]), "name1");
    EXPECT_EQ(Utf8(mState.mUserMenuTexts[1]), "name2");

    // Without the main window record the custom items do nothing.
    DestroyMainWindow(mState);
    mState.mMainWindow = nullptr;
    mState.mPendingMenus.Clear();
    Run("_launcher:addCustomRefreshMenu(true, 1, 'a.png', 'b.png', 'c.png', 'R') "
        "_launcher:addCustomTrayButton(1, 'a.png', 'b.png', 'c.png')");
    EXPECT_EQ(mState.mPendingMenus.Length(), 0);
}

TEST_F(LauncherMethods, SetEnvironmentActsAtOnceAndRefusesBadNames) {
    ::unsetenv("YALMO_METHOD_TEST");
    Run("_launcher:setEnvironment('YALMO_METHOD_TEST', 'v 1')");
    ASSERT_NE(std::getenv("YALMO_METHOD_TEST"), nullptr);
    EXPECT_STREQ(std::getenv("YALMO_METHOD_TEST"), "v 1");
    // A name containing "=" and an empty name are both refused, and the earlier value stays
    // untouched.
    Run("_launcher:setEnvironment('YALMO_METHOD_TEST=x', 'v 2'); _launcher:setEnvironment('', 'v 3')");
    EXPECT_STREQ(std::getenv("YALMO_METHOD_TEST"), "v 1");
    EXPECT_EQ(std::getenv("YALMO_METHOD_TEST=x"), nullptr);
    Run("_launcher:setEnvironment('YALMO_METHOD_TEST')");
    // Leaving out the value sets the variable to empty text; it does not remove it.
    EXPECT_STREQ(std::getenv("YALMO_METHOD_TEST"), "");
    ::unsetenv("YALMO_METHOD_TEST");
}

TEST_F(LauncherMethods, PageAddressesAndIMSettingsConvertTheirArguments) {
    Run(R"(
        _launcher:setFrameURLs('http://a/', '', 42)
        _launcher:setFrameURLs('http://a/')
        _launcher:setQuietURLs(nil, 'http://q/')
        _launcher:setExitURL('http://exit/') _launcher:setExitURL('') _launcher:setExitURL()
        _launcher:setKickFunc('back_login') _launcher:setKickFunc()
        _launcher:setIMParams(1, 2, 3, 4, -5, 2^32 + 6, 'im', 7)
        _launcher:setIMTitleBg('title.png')
        _launcher:setIMCloseButton('n.png', 'h.png', 9.7)
    )");
    // Copies the strings into a standard vector, so that length, order and content are compared in
    // one step.
    auto list = [](const Array<String>& values) {
        std::vector<std::string> out;
        for (int i = 0; i < values.Length(); ++i) out.push_back(Utf8(values[i]));
        return out;
    };
    // Calls add to the list instead of replacing it. The empty text is skipped, 42 becomes "42",
    // and the repeated address is kept twice.
    EXPECT_EQ(list(mState.mFrameURLs), (std::vector<std::string>{"http://a/", "42", "http://a/"}));
    // Unlike an empty text, a nil in the argument list is not skipped here: it is stored as the
    // word "nil".
    EXPECT_EQ(list(mState.mQuietURLs), (std::vector<std::string>{"nil", "http://q/"}));
    // The later calls with empty text or no argument leave the stored address alone. The kick
    // function below keeps its value in the same way.
    EXPECT_EQ(Utf8(mState.mExitURL), "http://exit/");
    EXPECT_EQ(Utf8(mState.mKickFunc), "back_login");
    // The sixth value was given as 2^32 + 6 and keeps only its low 32 bits.
    const int params[] = {1, 2, 3, 4, -5, 6};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(mState.mIMParams[i], params[i]) << i;
    EXPECT_EQ(Utf8(mState.mIMTexts[0]), "im");
    EXPECT_EQ(Utf8(mState.mIMTexts[1]), "7");
    EXPECT_EQ(Utf8(mState.mIMTitleBg), "title.png");
    EXPECT_EQ(Utf8(mState.mIMCloseNormal), "n.png");
    EXPECT_EQ(Utf8(mState.mIMCloseHover), "h.png");
    // Fractions are cut off, not rounded, so 9.7 becomes 9. The vertical position was left out and
    // becomes 0.
    EXPECT_EQ(mState.mIMCloseX, 9);
    EXPECT_EQ(mState.mIMCloseY, 0);
}

TEST_F(LauncherMethods, MaintenanceRecordsTrimAndConvert) {
    Run(R"(
        _launcher:checkMC('http://127.0.0.1/c', 5)
        _launcher:setupPlugin('http://127.0.0.1/setup')
        _launcher:reportChannel()
        _launcher:setCleanCachePrompt('Caption', 'Clean?')
        _launcher:setInfoServer('http://127.0.0.1/info?k={key}', 'key', 'alt', 'status', 1, '{sign}')
        _launcher:copyTo('  /tmp/a b ')
    )");
    EXPECT_EQ(Utf8(mState.mMcURL), "http://127.0.0.1/c");
    EXPECT_EQ(Utf8(mState.mMcMD5URL), "5");
    EXPECT_EQ(Utf8(mState.mPluginURL), "http://127.0.0.1/setup");
    EXPECT_TRUE(mState.mChannelURL.IsEmpty());
    EXPECT_EQ(Utf8(mState.mCleanCacheCaption), "Caption");
    EXPECT_EQ(Utf8(mState.mCleanCacheText), "Clean?");
    // The placeholders are stored as written; setting the server fills in nothing.
    EXPECT_EQ(Utf8(mState.mInfoURLTemplate), "http://127.0.0.1/info?k={key}");
    EXPECT_EQ(Utf8(mState.mInfoStatusValue), "1");
    EXPECT_EQ(Utf8(mState.mInfoSignTemplate), "{sign}");
    EXPECT_EQ(mState.mStartMode, _START_COPY);
    // Only the outer spaces are trimmed, so the one inside the path survives.
    EXPECT_EQ(Utf8(mState.mStartModeArg), "/tmp/a b");
    Run("_launcher:deleteFile(' x ')");
    // copyTo and deleteFile write the same two fields, so the later call replaces the mode and
    // argument of the earlier one.
    EXPECT_EQ(mState.mStartMode, _START_DELETE);
    EXPECT_EQ(Utf8(mState.mStartModeArg), "x");
    // The hall program's digest comes with its address; a later call without one forgets it.
    Run("_launcher:download('http://127.0.0.1/hall', '-a 1', '', ' 0123456789ABCDEF0123456789abcdef ')");
    EXPECT_EQ(Utf8(mState.mHallURL), "http://127.0.0.1/hall");
    EXPECT_EQ(Utf8(mState.mHallArgs), "-a 1");
    // The digest is trimmed but keeps its mixed case. It is held in the maintenance state and not
    // in LauncherState itself.
    EXPECT_EQ(Utf8(GetMaintenanceState(mState).mHallDigest), "0123456789ABCDEF0123456789abcdef");
    Run("_launcher:download('http://127.0.0.1/hall2')");
    EXPECT_EQ(Utf8(mState.mHallURL), "http://127.0.0.1/hall2");
    EXPECT_TRUE(GetMaintenanceState(mState).mHallDigest.IsEmpty());
}

TEST_F(LauncherMethods, ResultsReachTheScript) {
    const std::string ini = ::testing::TempDir() + "launcher-methods.ini";
    {
        std::FILE* file = std::fopen(ini.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        // The wrong section comes first and holds the same key, so a lookup that ignored sections
        // would return "wrong". The names in the file differ in case from those asked for, and the
        // spaces around key and value have to be dropped.
        std::fputs("[Other]\nkey=wrong\n[Game]\n  Key = 值 1 \n", file);
        std::fclose(file);
    }
    // The path is pasted into a Lua string in single quotes, so the temporary directory must not
    // contain a quote or a backslash.
    Variable value = mManager.ExecuteString(
        StringEncoding::FromUtf8("return _launcher:getIniValue('" + ini + "', 'game', 'key')"), u"=test", 1);
    EXPECT_EQ(Utf8(value.GetString()), "值 1");
    // A file that can't be read still gives a string, so a script can use the result without
    // testing for nil.
    value = mManager.ExecuteString(u"return type(_launcher:getIniValue('/nonexistent/x.ini', 'a', 'b'))", u"=test", 1);
    EXPECT_EQ(Utf8(value.GetString()), "string");
    // The address depends on the machine, so only its type can be checked.
    value = mManager.ExecuteString(u"return type(_launcher:getMACAddress())", u"=test", 1);
    EXPECT_EQ(Utf8(value.GetString()), "string");
    // Without a partner library configured there is no partner client.
    value = mManager.ExecuteString(u"return _launcher:createPartnerClient('x')", u"=test", 1);
    // The result is the boolean false and not nil, so the type is checked before the value.
    EXPECT_EQ(value.ValueType(), Variable::_TYPE_BOOL);
    EXPECT_FALSE(value.AsBool());
    std::remove(ini.c_str());
}

struct SentMessage {
    _dword message;
    WParam wParam;
    LParam lParam;
    int slot;
};
// Kept outside the fixture because the frame hook is a plain function and can't capture a test's
// variables.
std::vector<SentMessage> sFrameMessages;

int RecordFrameMessage(_dword message, WParam wParam, LParam lParam, FrameWindow& frame) {
    // Messages below WM_USER, such as those sent while a window is created, are passed over so
    // that only the script's own message is recorded.
    if (message >= WM_USER) sFrameMessages.push_back({message, wParam, lParam, frame.mSlot});
    return 0;
}

TEST_F(LauncherMethods, FrameWindowsAndButtonsFollowTheSlotRules) {
    // Frame windows are real GUI windows, so this test starts the headless backend and has to stop
    // it again.
    ASSERT_TRUE(Gui::Start(std::make_unique<HeadlessTestBackend>()));
    sFrameMessages.clear();
    FrameWindow::SetHooks(&RecordFrameMessage, nullptr);
    // Slot 7 doesn't exist, and the second call for slot 0 finds it taken; both leave things as
    // they are. The last argument of addUserButton is the slot: slot 3 has no window and gives
    // nil, slot 0 gives a button.
    Run(R"(
        _launcher:newFrameWin(7, 'no slot', 0, 0, 100, 100, 1)
        _launcher:newFrameWin(0, 'Frame', 10, 20, 300, 200, 1)
        _launcher:newFrameWin(0, 'second call', 0, 0, 50, 50, 1)
        missing = _launcher:addUserButton(1, 2, 3, 4, 'a.png', 'b.png', 'c.png', 1, 3)
        button = _launcher:addUserButton(1, 2, 30, 40, 'a.png', 'b.png', 'c.png', 1, 0)
        _launcher:sendMsg(1127, 65538, -1)
    )");
    FrameWindow* frame = FrameWindow::At(mState, 0);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(FrameWindow::At(mState, 1), nullptr);
    // Still the rectangle of the first call, so the second one neither replaced nor moved the
    // window.
    EXPECT_EQ(Gui::GetWindowRect(frame->mWindow), Rect::FromSize(10, 20, 300, 200));
    // The script stored both results in globals, which stay alive between calls on the same
    // manager.
    Variable kinds = mManager.ExecuteString(u"return type(missing) .. ',' .. button.typestr", u"=test", 1);
    EXPECT_EQ(Utf8(kinds.GetString()), "nil,_LauncherButton");
    ASSERT_EQ(frame->Buttons().Length(), 1);
    ASSERT_EQ(sFrameMessages.size(), 1u);
    EXPECT_EQ(sFrameMessages[0].message, 1127u);
    // Only the low 16 bits of the first parameter are passed on: 65538 is 65536 + 2, which leaves
    // 2. The second parameter keeps 32 bits, so -1 arrives as 0xFFFFFFFF.
    EXPECT_EQ(sFrameMessages[0].wParam, 2u);
    EXPECT_EQ(static_cast<_dword>(sFrameMessages[0].lParam), 0xFFFFFFFFu);
    EXPECT_EQ(sFrameMessages[0].slot, 0);
    // The hook is removed first, so nothing is recorded while the windows go down. The windows are
    // then destroyed and the script's garbage collected while the GUI still runs, and only after
    // that is it stopped.
    FrameWindow::SetHooks(nullptr, nullptr);
    for (int slot = 0; slot < _FRAME_COUNT; ++slot) FrameWindow::Destroy(mState, slot);
    mManager.CollectGarbage();
    Gui::Stop();
}

std::vector<std::string> sLines;

// The sink is a plain function pointer as well, which is why the lines are collected in a variable
// outside the tests.
void CaptureSink(const char16_t* text, void*, bool) {
    sLines.push_back(StringEncoding::ToUtf8(StringPtr(text)));
}

TEST_F(LauncherMethods, PrintAndInfoJoinStringArgumentsOnOneLine) {
    sLines.clear();
    LogSink oldSink = nullptr;
    void* oldContext = nullptr;
    // The sink and the timestamp setting are shared by the process. Both are saved here and put
    // back before the result is checked, so a failed check can't leave the capture in place.
    GetTraceSink(oldSink, oldContext);
    const bool timestamp = IsLogTimestamp();
    // A timestamp would make every line different, and the exact comparison below would fail.
    SetLogTimestamp(false);
    SetTraceSink(&CaptureSink, nullptr);
    Run("print('a', 1, nil, 'b') _info('游戏') print() _info({}, 'x')");
    SetTraceSink(oldSink, oldContext);
    SetLogTimestamp(timestamp);
    // An argument that is not a string keeps its place but prints as nothing: 1 and nil give "a, ,
    // , b". A call without arguments still writes one empty line.
    EXPECT_EQ(sLines, (std::vector<std::string>{"a, , , b", "游戏", "", ", x"}));
}

TEST_F(LauncherMethods, BrowseRefusesEverythingButWebAddresses) {
    sLines.clear();
    LogSink oldSink = nullptr;
    void* oldContext = nullptr;
    GetTraceSink(oldSink, oldContext);
    const bool timestamp = IsLogTimestamp();
    SetLogTimestamp(false);
    SetTraceSink(&CaptureSink, nullptr);
    // Three calls produce two lines, as the call without an address logs nothing. In the file
    // address the part from "?" on is left out of the log.
    Run("_launcher:browse('/bin/sh -c touch x') _launcher:browse('file:///etc/passwd?k=1') _launcher:browse()");
    SetTraceSink(oldSink, oldContext);
    SetLogTimestamp(timestamp);
    EXPECT_EQ(sLines, (std::vector<std::string>{"[MC] Refused to open /bin/sh -c touch x in the browser",
                                                "[MC] Refused to open file:///etc/passwd in the browser"}));
}

} // namespace
} // namespace Yalmo
