/*
 * Checks the run state that the launcher's parts share, and the numbers they use to talk to each
 * other. Constructing a LauncherState makes it the singleton and only one may exist at a time, so
 * each test that needs one creates its own local instance and lets it go at the end. The setters
 * for executable name, command line and window flags are called directly and judged by the public
 * fields they fill.
 */
#include "Common/Assert.h"
#include "Common/StringEncoding.h"
#include "Support/TestCatalogue.h"
#include "core/LauncherState.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Yalmo {
namespace {

std::string Utf8(StringPtr text) {
    return StringEncoding::ToUtf8(text);
}

TEST(LauncherState, StartsWithTheDocumentedDefaults) {
    // The defaults are in the player's language: the launcher's Chinese here.
    ASSERT_TRUE(YalmoTest::UseBuiltCatalogue("zh_CN"));
    // Built after the catalogue is in use, because the caption and text checked below are expected
    // in that language.
    LauncherState state;
    EXPECT_EQ(LauncherState::GetSingleton(), &state);

    struct IntCase {
        const char* name;
        int value;
        int expected;
    };
    // The values are copied when the table is built, straight after construction. The casts bring
    // the flags and the unsigned or enumerated fields to one type, so that a single loop can
    // compare them.
    const IntCase ints[] = {
        {"pendingConfirm", state.mPendingConfirm, 0},
        {"windowFlags", static_cast<int>(state.mWindowFlags), 0x71},
        {"width", state.mWidth, 1200},
        {"height", state.mHeight, 900},
        {"useCurrentPath", state.mUseCurrentPath, 0},
        {"createShortcut", state.mCreateShortcut, 0},
        {"abort", state.mAbort, 0},
        {"mcType", state.mMcType, 0},
        {"startMode", state.mStartMode, 0},
        {"bossHotkey", state.mBossHotkey, 0},
        {"bossEnabled", state.mBossEnabled, 0},
        {"appAutoStart", state.mAppAutoStart, 0},
        {"exitState", state.mExitState, 0},
        {"gameStage", static_cast<int>(state.mGameStage), 0},
        {"paramWaitStart", static_cast<int>(state.mParamWaitStart), 0},
    };
    for (const IntCase& c : ints) EXPECT_EQ(c.value, c.expected) << c.name;

    EXPECT_EQ(Utf8(state.mCleanCacheCaption), "提示");
    EXPECT_EQ(Utf8(state.mCleanCacheText), "确定清理游戏缓存数据吗？");
    for (const String* text : {&state.mTitle, &state.mAppName, &state.mExeName, &state.mCmd, &state.mStartPage,
                               &state.mPassArgs, &state.mExitURL, &state.mKickFunc})
        EXPECT_TRUE(text->IsEmpty());
    for (WindowRecord* record : state.mWindowRecords) EXPECT_EQ(record, nullptr);
    for (FrameWindow* frame : state.mFrameWindows) EXPECT_EQ(frame, nullptr);
    EXPECT_EQ(state.mMainWindow, nullptr);
    // Lengths are not negative, so a sum of 0 means that all four lists are empty; a failure does
    // not tell which one was filled.
    EXPECT_EQ(state.mPendingMenus.Length() + state.mPageList.Length() + state.mFrameURLs.Length() +
                  state.mQuietURLs.Length(),
              0);
}

TEST(LauncherState, IsTheOneInstance) {
    LauncherState first;
    // The counter is a running total for the process, so only the difference counts. A second
    // instance beside a living one must add exactly one report, and execution goes on after it.
    const _dword reports = AssertReportCount();
    LauncherState second;
    EXPECT_EQ(AssertReportCount(), reports + 1);
}

TEST(LauncherState, ExeNameIsTheModuleFileName) {
    struct Case {
        const char16_t* path;
        const char* expected;
    };
    // The name starts after the last slash, backslash or drive colon, whatever the platform, and a
    // path that ends in a separator gives an empty name. One state serves all rows, so the last
    // row also shows that an empty result overwrites the earlier name.
    const Case cases[] = {
        {u"/opt/games/game-123.exe", "game-123.exe"},
        {u"C:\\Program Files\\game-123.exe", "game-123.exe"},
        {u"d:game-123.exe", "game-123.exe"},
        {u"game-123.exe", "game-123.exe"},
        {u"/opt/games/", ""},
    };
    LauncherState state;
    for (const Case& c : cases) {
        state.SetExeName(c.path);
        EXPECT_EQ(Utf8(state.mExeName), c.expected) << Utf8(c.path);
    }
}

TEST(LauncherState, CommandLineIsTheJoinedArgumentsCutTo1023Units) {
    LauncherState state;
    // The first argument is the program's path and is left out, so a count of 1 gives an empty
    // command line.
    const char* none[] = {"/opt/launcher"};
    state.SetCommandLine(1, none);
    EXPECT_TRUE(state.mCmd.IsEmpty());

    const char* args[] = {"/opt/launcher", "/copy", "/tmp/a b", "http://x/?q=1"};
    state.SetCommandLine(4, args);
    // Arguments are joined with one space and no quotes, so "/tmp/a b" can no longer be told from
    // two separate arguments.
    EXPECT_EQ(Utf8(state.mCmd), "/copy /tmp/a b http://x/?q=1");

    const std::string longArg(1100, 'x');
    const char* tooLong[] = {"/opt/launcher", longArg.c_str()};
    state.SetCommandLine(2, tooLong);
    // The limit counts UTF-16 units: 1100 ASCII letters are 1100 units, of which the first 1023
    // stay.
    EXPECT_EQ(state.mCmd.Length(), 1023);

    // A cut that would split a surrogate pair drops the whole character.
    const std::string pairAtCut = std::string(1022, 'x') + "\xF0\x9F\x98\x80"; // U+1F600
    const char* pair[] = {"/opt/launcher", pairAtCut.c_str()};
    state.SetCommandLine(2, pair);
    // 1022 letters plus a two-unit character make 1024 units. Cutting at 1023 would leave half a
    // pair, so the result is one unit shorter than the limit.
    EXPECT_EQ(state.mCmd.Length(), 1022);
}

TEST(LauncherState, WindowFlagsSetAndClearSingleBits) {
    LauncherState state;
    state.SetWindowFlag(_WF_NOTRESIZABLE, true);
    state.SetWindowFlag(_WF_SYSMENU, false);
    // From 0x71, setting 0x80 gives 0xF1 and clearing 0x10 gives 0xE1; the other bits must not
    // move.
    EXPECT_EQ(state.mWindowFlags, 0xE1u);
    EXPECT_TRUE(state.HasWindowFlag(_WF_NOTRESIZABLE));
    EXPECT_FALSE(state.HasWindowFlag(_WF_SYSMENU));
    state.SetWindowFlag(_WF_NOTRESIZABLE, false);
    // Clearing 0x80 again gives 0x61, so the bit cleared earlier stays cleared.
    EXPECT_EQ(state.mWindowFlags, 0x61u);
}

// The numbers travel between the script, the windows, the pages and the loader module.
TEST(LauncherTables, MessageNumbersCommandIdsAndSlots) {
    // long long takes enumerators and signed or unsigned constants alike without narrowing.
    struct Case {
        const char* name;
        long long value;
        long long expected;
    };
    // The expected numbers are written out and not derived from other constants, so that
    // renumbering one side shows up here. _FRAME_COUNT is one past the highest slot, 6, and has to
    // grow with any slot added after it.
    const Case cases[] = {
        {"_WM_INVOKE", _WM_INVOKE, 1086},
        {"tray notification", _WM_TRAYNOTIFY, 1090},
        {"game refresh", _WM_GAMEREFRESH, 1091},
        {"close request", _WM_CLOSEREQUEST, 1092},
        {"MSG_CS", _MSG_CS, 1124},
        {"MSG_LOGOFF", _MSG_LOGOFF, 1125},
        {"MSG_SETBOSS", _MSG_SETBOSS, 1126},
        {"MSG_CONFIRM", _MSG_CONFIRM, 1127},
        {"MSG_CLOSEFRM", _MSG_CLOSEFRM, 1128},
        {"MSG_SETUPPLUGIN", _MSG_SETUPPLUGIN, 1129},
        {"new message", _WM_NEWMESSAGE, 1224},
        {"server name", _WM_SERVERNAME, 1225},
        {"clear highlight", _WM_CLEARHIGHLIGHT, 1227},
        {"partner message", _WM_PARTNERMESSAGE, 1281},
        {"browse", _CMD_BROWSE, 0},
        {"main page", _CMD_MAINPAGE, 1000},
        {"refresh", _CMD_REFRESH, 1001},
        {"shortcut", _CMD_SHORTCUT, 1002},
        {"clean cache", _CMD_CLEANCACHE, 1003},
        {"leave", _CMD_LEAVE, 1007},
        {"maximise", _CMD_MAXIMIZE, 1008},
        {"restore", _CMD_RESTORE, 1009},
        {"minimise", _CMD_MINIMIZE, 1010},
        {"tray", _CMD_TRAY, 1011},
        {"IM", _CMD_IM, 1012},
        {"extra menu", _CMD_EXTRAMENU, 1013},
        {"drop-down", _CMD_DROPDOWN, 1014},
        {"user menu", _CMD_USERMENU, 1015},
        {"boss key", _CMD_BOSSKEY, 1017},
        {"servers slot", _FRAME_SERVERS, 1},
        {"boss-key slot", _FRAME_BOSSKEY, 2},
        {"confirm slot", _FRAME_CONFIRM, 3},
        {"plug-in prompt slot", _FRAME_PLUGINPROMPT, 4},
        {"plug-in done slot", _FRAME_PLUGINDONE, 5},
        {"progress slot", _FRAME_PROGRESS, 6},
        {"frame count", _FRAME_COUNT, 7},
        {"window records", _WINDOW_RECORD_COUNT, 8},
        {"loading timer", _TIMER_LOADING, 1},
        {"loading period", _TIMER_LOADING_PERIOD, 100},
        {"default window flags", _WF_DEFAULT, 0x71},
        {"not resizable", _WF_NOTRESIZABLE, 0x80},
        {"maximised at start", _WF_MAXIMATSTART, 0x100},
    };
    for (const Case& c : cases) EXPECT_EQ(c.value, c.expected) << c.name;
}

} // namespace
} // namespace Yalmo
