// The default launcher script, run against a recording stand-in: its exact setup of the frame,
// dialogs, title bar and buttons, its start decision for each command-line form, and the main
// window size table.

#include "ScriptRecorder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

using namespace YalmoTest;

namespace {

// Runs the launcher script through the recorder with a chosen command line, program name and
// screen size, and compares the recorded lines with expected ones. Expected lines carry ${NAME}
// marks; Settings reads the values out of the same script and Expand fills them in, so the tests
// hold for whatever addresses were configured. Join turns a list into one text, which lets a
// failure show the differing lines. The first test fixes the whole sequence of calls, while the
// later ones vary one input and look only at the calls that depend on it.
const std::string kScript = YALMO_TEST_LAUNCHER_SCRIPT;

// The address settings as configured into the script ("URL_ENTRY" -> "http://...").
std::map<std::string, std::string> Settings() {
    // A script that cannot be opened leaves the map empty, which the count check in the first test
    // reports.
    std::ifstream in(kScript);
    std::map<std::string, std::string> values;
    std::string line;
    // Only a line that is exactly a local assignment of a quoted string counts; a trailing space
    // or remark makes it fall out of the map. The doubled parentheses make groups 1 and 2 both the
    // name, so the value is group 3.
    const std::regex local(R"re(^local ((URL_\w+|GAME_TITLE|APP_NAME)) = "([^"]*)"$)re");
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_match(line, m, local)) values[m[1]] = m[3];
    return values;
}

// Replaces ${NAME} by the setting's value.
std::string Expand(std::string text, const std::map<std::string, std::string>& settings) {
    for (const auto& [name, value] : settings) {
        // The closing brace belongs to the key, so URL_CLIENT does not match inside
        // ${URL_CLIENT_MD5}.
        const std::string key = "${" + name + "}";
        // The search goes on behind the inserted value, so a value that contained its own mark
        // could not loop forever. A mark without a setting stays in the text and then shows up as
        // a difference.
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
            text.replace(at, key.size(), value);
    }
    return text;
}

// Ends each line with a line break, the last one included, so two lists give the same text only if
// their lines and order agree.
std::string Join(const std::vector<std::string>& lines) {
    std::ostringstream out;
    for (const std::string& line : lines) out << line << "\n";
    return out.str();
}

// Everything after setQuietURLs: the start decision and what follows it.
std::vector<std::string> StartDecision(const ScriptRun& run) {
    // Stays empty if setQuietURLs was never called, so a script that stops early fails against any
    // expected start.
    std::vector<std::string> tail;
    bool after = false;
    for (const std::string& call : run.mCalls) {
        // The button handlers are recorded after the setup, so the first "click " line ends the
        // part of interest.
        if (call.rfind("click ", 0) == 0) break;
        // The plugin setup and the window size are left out because they are not part of the
        // decision; the full setup test covers both and the size table covers the size.
        if (after && call.rfind("setupPlugin(", 0) != 0 && call.rfind("width=", 0) != 0 &&
            call.rfind("height=", 0) != 0)
            tail.push_back(call);
        // Set only after the test above, so the setQuietURLs call itself does not enter the
        // result.
        if (call.rfind("setQuietURLs(", 0) == 0) after = true;
    }
    return tail;
}

TEST(DefaultLauncherScript, SetsUpFrameDialogsTitleBarAndButtons) {
    const auto settings = Settings();
    // Fifteen addresses plus GAME_TITLE and APP_NAME. Checked first, because one missing setting
    // would otherwise appear as several puzzling differences in the long comparison below. A new
    // setting needs this number changed.
    ASSERT_EQ(settings.size(), 17u) << "the script lost an address, title or name setting";
    // The expected list belongs to this screen size. Changing it moves the dialogs and can change
    // the final width and height.
    const ScriptRun run = RunLauncherScript(kScript, "", "yalmoclient", 1366, 768);
    ASSERT_TRUE(run.mOk) << run.mError;
    // Window positions are centred on the 1366 by 768 screen: the main window has (1366 - 1022) /
    // 2 = 172 and (768 - 610) / 2 = 79, and the dialog of 349 by 164 has 508.5 and 302. The click
    // numbers count the addUserButton calls from 1 across all windows, so set_ok1.png, the
    // seventh, is "click 7:". A button inserted earlier shifts the later numbers.
    const std::vector<std::string> expected = {
        "title=${GAME_TITLE}",
        "appName=${APP_NAME}",
        "useCurrentPath=false",
        "createShortcut(${GAME_TITLE})",
        "resizable=true",
        "maximAtStart=true",
        "borderWidth=2",
        "borderColor=8413506",
        "setMinSize(970,700)",
        "setCustomMenuBarMargins(24,150,97,2)",
        "setCustomTitleBarIcon(logo.png)",
        "setCustomTitleBarBackground(bg_top_l.png,bg_top_m.png,bg_top_r.png)",
        "addCustomTrayButton(4,tray01.png,tray02.png,tray03.png)",
        "addCustomMinButton(3,mini01.png,mini02.png,mini03.png)",
        "addCustomMaxButton(2,max01.png,max02.png,max03.png)",
        "addCustomRestoreButton(2,restore01.png,restore02.png,restore03.png)",
        "addCustomCloseButton(1,gameclose01.png,gameclose02.png,gameclose03.png)",
        "addCustomRefreshMenu(true,6,button_refresh_up.png,button_refresh_hover.png,button_refresh_up.png,刷新,2,"
        "blur.png)",
        "addCustomURLMenu(true,3,0,${URL_OFFICIAL},button_web_up.png,button_web_hover.png,button_web_up.png,官网,2,"
        "blur.png)",
        "addCustomURLMenu(true,2,0,${URL_FORUM},button_bbs_up.png,button_bbs_hover.png,button_bbs_up.png,论坛,2,"
        "blur.png)",
        "addCustomBossMenu(true,1,BUTTON_BOSS_UP.png,BUTTON_BOSS_hover.png,BUTTON_BOSS_UP.png,老板键,2,blur.png)",
        "addCustomDropDownMenu(false,1,button_server_up.png,button_server_hover.png,button_server_up.png,gsname,name,"
        "url)",
        "addCustomUserMenu(false,2,button_user_up.png,button_user_hover.png,button_user_up.png,,user,logout,2,"
        "blur.png)",
        "resize(172,79,1022,610,0)",
        "setBackground(bg.png,0)",
        "addCloseButton(791,0,61,41,close1.png,close2.png,close3.png,0)",
        "addMinimizeButton(760,0,27,40,min1.png,min2.png,min3.png,0)",
        "addUserButton(7,43,59,17,clear1.png,clear2.png,clear1.png,1,0)",
        "addUserButton(197,18,70,16,web1.png,web2.png,web3.png,1,0)",
        "addUserButton(311,18,70,16,charge1.png,charge2.png,charge3.png,1,0)",
        "addUserButton(428,18,70,16,bbs1.png,bbs2.png,bbs3.png,1,0)",
        "addUserButton(540,18,70,16,faq1.png,faq2.png,faq3.png,1,0)",
        "addUserButton(654,18,70,16,intro1.png,intro2.png,intro3.png,1,0)",
        "newFrameWin(2,老板键,508.5,302,349,164,2)",
        "setBackground(setboss_bg.png,2)",
        "addUserButton(245,69,70,21,set_ok1.png,set_ok2.png,set_ok1.png,0,2)",
        "addCloseButton(330,3,19,19,set_close1.png,set_close2.png,set_close1.png,2)",
        "addCheckBox(0,51,112,15,15,2)",
        "addHotkeyBox(0,132,68,100,20,黑体,16773220,12,16776960,2)",
        "newFrameWin(1,选择服务器,553,319,260,130,2)",
        "setBackground(servers_bg.png,1)",
        "addCloseButton(238,3,19,19,set_close1.png,set_close2.png,set_close1.png,1)",
        "addLabel(0,100,35,144,20,,黑体,15783823,13,0,1)",
        "addComboBox(0,16,62,228,22,黑体,0,13,0,1)",
        "addUserButton(174,100,70,21,servers_ok1.png,servers_ok2.png,servers_ok1.png,1,1)",
        "addUserButton(16,100,70,21,servers_logoff1.png,servers_logoff2.png,servers_logoff1.png,1,1)",
        "newFrameWin(4,${GAME_TITLE},505,265,356,238,0)",
        "setBackground(plugin1_bg.png,4)",
        "addUserButton(0,33,356,205,plugin1_ok1.png,plugin1_ok2.png,plugin1_ok3.png,0,4)",
        "addCloseButton(320,10,23,23,plugin_close1.png,plugin_close2.png,plugin_close1.png,4)",
        "newFrameWin(5,${GAME_TITLE},505,265,356,238,0)",
        "setBackground(plugin2_bg.png,5)",
        "addCloseButton(320,10,23,23,plugin_close1.png,plugin_close2.png,plugin_close1.png,5)",
        "addCloseButton(0,33,356,205,plugin2_close.png,plugin2_close.png,plugin2_close.png,5)",
        "newFrameWin(6,${GAME_TITLE},520.5,309.5,325,149,1)",
        "setBackground(copybg.png,6)",
        "addCloseButton(297,5,23,23,plugin_close1.png,plugin_close2.png,plugin_close1.png,6)",
        "addProgressBar(0,19,109,288,14,黑体,16777215,14,1,copypg1.png,copypg2.png,6)",
        "setLoader(yalmo3d.lod)",
        "setKickFunc(back_login)",
        "setInfoServer(${URL_SERVER_INFO},sid,,status,ok,)",
        "setQuietURLs(${URL_GAME_PAGE},${URL_GAME_PAGE2})",
        "setFrameURLs(${URL_ENTRY},${URL_SERVERS},${URL_LOGOUT})",
        "setFrameURLs(${URL_DOWNLOAD_CODE})",
        "setExitURL(${URL_SERVERS})",
        "addWebWindow(67,42,708,557,${URL_ENTRY},2,true)",
        "checkMC(${URL_CLIENT},${URL_CLIENT_MD5})",
        "setupPlugin(${URL_PLUGIN_SETUP})",
        "width=1350",
        "height=850",
        // The handlers of the user buttons, in the order they were added.
        "click 1:",
        "cleanCache()",
        "click 2:",
        "browse(${URL_OFFICIAL})",
        "click 3:",
        "browse(${URL_PAYMENT})",
        "click 4:",
        "browse(${URL_FORUM})",
        "click 5:",
        "browse(${URL_HELP})",
        "click 6:",
        "browse(${URL_INTRO})",
        "click 7:",
        "sendMsg(1126,2,0)",
        "click 8:",
        "sendMsg(1124,1,0)",
        "click 9:",
        "sendMsg(1125,0,0)",
        "click 10:",
        "sendMsg(1129,4,0)",
    };
    std::vector<std::string> want;
    for (const std::string& line : expected) want.push_back(Expand(line, settings));
    // The comparison is exact and ordered, so a call that is added, lost, moved or given another
    // argument fails here.
    EXPECT_EQ(Join(run.mCalls), Join(want));
}

TEST(DefaultLauncherScript, StartDecisionFollowsTheCommandLine) {
    const auto s = Settings();
    const std::string frame = Expand("setFrameURLs(${URL_ENTRY},${URL_SERVERS},${URL_LOGOUT})", s);
    const std::string exitUrl = Expand("setExitURL(${URL_SERVERS})", s);
    // The web window's rectangle and flags are the same in each start form; only the address
    // varies.
    auto page = [&](const std::string& address) { return "addWebWindow(67,42,708,557," + address + ",2,true)"; };
    const std::string portal = Expand("${URL_ENTRY}", s);
    const std::string codePrefix = Expand("${URL_DOWNLOAD_CODE}", s);
    // The start without a usable argument or code: the portal page opens, and this is the only
    // form expected to call checkMC.
    const std::vector<std::string> plainStart = {frame, Expand("setFrameURLs(${URL_DOWNLOAD_CODE})", s), exitUrl,
                                                 page(portal), Expand("checkMC(${URL_CLIENT},${URL_CLIENT_MD5})", s)};
    // A code from the program's name is appended to the download address, and that page opens
    // instead of the portal. The checkMC call is absent, which the exact comparison enforces.
    auto codeStart = [&](const std::string& code) {
        return std::vector<std::string>{frame, Expand("setFrameURLs(${URL_DOWNLOAD_CODE})", s), exitUrl,
                                        page(codePrefix + code)};
    };
    // An address with the entry page's text but other characters where the entry page has "." or
    // "-" must not count as a portal page.
    std::string lookalike = portal;
    // In a Lua pattern an unescaped "." matches any character, so a script that used the address
    // as a raw pattern would take this text for the portal. The expected result is startGame, as
    // for a foreign address.
    for (char& c : lookalike)
        if (c == '.') c = 'x';
    // The added query shows that the servers page is recognised by its beginning, not by equality
    // with the whole setting.
    const std::string servers = Expand("${URL_SERVERS}", s) + "?from=mail";

    const struct {
        const char* name;
        // Forms differ in how they treat spaces. For the portal, "?autoplay=1 extra" is cut at the
        // space and the page gets only "?autoplay=1", while "/copy /tmp/new place " hands on the
        // rest whole, trailing space included.
        std::string cmd;
        // The code is what follows "client-", without ".exe" and without a copy number:
        // "client-AB12[2].exe" gives AB12. The name "yalmoclient" has no dash and so carries no
        // code.
        std::string exe;
        std::vector<std::string> before; // calls before setQuietURLs that this form adds
        // What StartDecision must return, complete and in order. Portal and servers pages expect
        // no setFrameURLs call with the download address, unlike the plain and code starts.
        std::vector<std::string> start;
    } cases[] = {
        {"portal address",
         portal + "?autoplay=1 extra",
         "yalmoclient",
         {},
         {frame, exitUrl, page(portal + "?autoplay=1")}},
        {"servers page", servers, "yalmoclient", {}, {frame, exitUrl, page(servers)}},
        {"other address",
         "http://127.0.0.1:9/elsewhere.html",
         "yalmoclient",
         {},
         {"startGame(http://127.0.0.1:9/elsewhere.html)"}},
        {"look-alike address", lookalike, "yalmoclient", {}, {"startGame(" + lookalike + ")"}},
        {"short argument", "abc", "yalmoclient", {}, plainStart},
        {"copy start", "/copy /tmp/new place ", "yalmoclient", {"copyTo(/tmp/new place )"}, plainStart},
        {"delete start", "/delete /tmp/old", "yalmoclient", {"deleteFile(/tmp/old)"}, plainStart},
        {"code with .exe", "", "client-AB12.exe", {}, codeStart("AB12")},
        {"code without .exe", "", "client-AB12", {}, codeStart("AB12")},
        {"code of a copy", "", "client-AB12[2].exe", {}, codeStart("AB12")},
        {"code of a copy without .exe", "", "client-AB12[2]", {}, codeStart("AB12")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ScriptRun run = RunLauncherScript(kScript, c.cmd, c.exe, 1366, 768);
        ASSERT_TRUE(run.mOk) << run.mError;
        EXPECT_EQ(Join(StartDecision(run)), Join(c.start));
        // Looked up anywhere in the recording, since StartDecision drops what comes before
        // setQuietURLs.
        for (const std::string& call : c.before)
            EXPECT_NE(std::find(run.mCalls.begin(), run.mCalls.end(), call), run.mCalls.end()) << call;
        // Together with the search above this proves that nothing extra is copied or deleted: the
        // total must be one for the copy and delete forms and zero for the others. The cast keeps
        // both sides signed, as count_if returns a signed count.
        EXPECT_EQ(std::count_if(run.mCalls.begin(), run.mCalls.end(),
                                [](const std::string& call) {
                                    return call.rfind("copyTo(", 0) == 0 || call.rfind("deleteFile(", 0) == 0;
                                }),
                  static_cast<long>(c.before.size()));
    }
}

TEST(DefaultLauncherScript, RegserverAbortsBeforeAnySetup) {
    // The second form shows that neither the case of the switch nor text after it may matter.
    for (const char* cmd : {"/regserver", "/RegServer now"}) {
        const ScriptRun run = RunLauncherScript(kScript, cmd, "yalmoclient", 1366, 768);
        ASSERT_TRUE(run.mOk) << run.mError;
        // Must stop the test here, because back() on an empty vector is undefined.
        ASSERT_FALSE(run.mCalls.empty());
        // Being last means that the script made no further recorded call after aborting.
        EXPECT_EQ(run.mCalls.back(), "abort()") << cmd;
        EXPECT_EQ(std::count_if(run.mCalls.begin(), run.mCalls.end(),
                                [](const std::string& call) { return call.rfind("addWebWindow", 0) == 0; }),
                  0);
    }
}

TEST(DefaultLauncherScript, MainWindowSizeComesFromTheScreenSize) {
    // The size does not simply grow with the screen: 2560 by 1440 gets the same 1000 by 700 as
    // 1024 by 768, while 1920 by 1080 gets 1350 by 850. The row of zeros covers a screen whose
    // size is not known, which still has to give a usable window.
    const struct {
        int sw, sh;
        const char* width;
        const char* height;
    } cases[] = {
        {1366, 768, "width=1350", "height=850"},  {2560, 1440, "width=1000", "height=700"},
        {0, 0, "width=700", "height=550"},        {800, 600, "width=800", "height=500"},
        {1280, 1024, "width=1100", "height=900"}, {1920, 1080, "width=1350", "height=850"},
        {1024, 768, "width=1000", "height=700"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh));
        const ScriptRun run = RunLauncherScript(kScript, "", "yalmoclient", c.sw, c.sh);
        ASSERT_TRUE(run.mOk) << run.mError;
        // Collects all width and height lines in order, so setting either one twice fails as
        // surely as a wrong value.
        std::vector<std::string> size;
        for (const std::string& call : run.mCalls)
            if (call.rfind("width=", 0) == 0 || call.rfind("height=", 0) == 0) size.push_back(call);
        EXPECT_EQ(Join(size), Join({c.width, c.height}));
    }
}

} // namespace
