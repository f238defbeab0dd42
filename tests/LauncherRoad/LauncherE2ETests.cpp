// The real yalmoclient on a virtual display against a loopback portal served by nginx: the frame's
// portal page leads to a game page, the launcher downloads and runs the journaling test loader,
// the game's kick command brings the portal back in the launcher frame.
#include "Common/MessageDigest.h"
#include "Common/StringEncoding.h"
#include "LauncherProcess.h"
#include "Support/NginxFixture.h"
#include "Support/TlsNginxFixture.h"
#include "Support/TestFolder.h"

#include <X11/Xlib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using YalmoTest::CountOf;
using YalmoTest::ReadAll;
using YalmoTest::StartLauncher;

class LauncherE2E : public YalmoTest::NginxFixture {};

TEST_F(LauncherE2E, ReachesTheGameStageRendersAndReturnsToThePortalOnTheKick) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    YalmoTest::TestFolder folder;
    const std::string loader = ReadAll(JOURNAL_LOADER);
    ASSERT_FALSE(loader.empty());
    const std::string md5 =
        Yalmo::StringEncoding::ToUtf8(Yalmo::MessageDigest::Digest(loader.data(), loader.size()).Text());
    PutFile("loader.lod", loader);
    // The portal sends the player to the game once; after the kick it stays.
    PutFile("portal.html", "<!doctype html><html><body><h1>Portal</h1><script>"
                           "if (!document.cookie.includes('played=1')) {"
                           " document.cookie = 'played=1; path=/';"
                           " setTimeout(function () { location.href = '/game.html?s=1'; }, 300); }"
                           "</script></body></html>");
    PutFile("game.html", "<!doctype html><html><body>"
                         "<param name=\"libmd5\" value=\"" +
                             md5 +
                             "\">"
                             "<param name=\"liburl\" value=\"" +
                             Url("/loader.lod") +
                             "\">"
                             "<param name=\"size\" value=\"1\">"
                             "<param name=\"param1\" value=\"journal.kick=30\">"
                             "</body></html>");
    const std::string portal = Url("/portal.html");
    folder.Put("script.lua", "_launcher.title = 'E2E'\n"
                             "_launcher.appName = 'e2egame'\n"
                             "_launcher:resize(100, 100, 800, 600, 0)\n"
                             "_launcher:setKickFunc('back_login')\n"
                             "_launcher:setQuietURLs('" +
                                 Url("/game.html") +
                                 "')\n"
                                 "_launcher:setFrameURLs('" +
                                 portal +
                                 "')\n"
                                 "_launcher:setExitURL('" +
                                 portal +
                                 "')\n"
                                 "_launcher:addWebWindow(0, 0, 700, 500, '" +
                                 portal + "', 2, true)\n");

    const std::string logPath = folder.Path("launcher.log");
    const pid_t pid = StartLauncher(folder, {YALMOCLIENT, "--script", folder.Path("script.lua")},
                                    {"YALMO_TEST_JOURNAL=" + folder.Path("journal.txt")}, logPath);
    ASSERT_GT(pid, 0);

    // Done when the loader was torn down after the kick and the frame stage showed the portal again.
    bool back = false;
    bool exited = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            break;
        }
        const std::string journal = folder.Get("journal.txt");
        const std::string text = ReadAll(logPath);
        if (journal.find("delete") != std::string::npos && CountOf(text, "[MC] Show frame window,") >= 2) {
            back = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (!exited) {
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    const std::string text = ReadAll(logPath);
    const std::string journal = folder.Get("journal.txt");
    EXPECT_FALSE(exited) << text;
    EXPECT_TRUE(back) << text << "\n--- journal\n" << journal;
    EXPECT_NE(text.find("[MC] Found game url, " + Url("/game.html")), std::string::npos) << text;
    EXPECT_NE(text.find("[MC] Show game window, game stage 2, mc type 1"), std::string::npos);
    EXPECT_NE(text.find("[MC] Logoff to " + portal), std::string::npos);
    // The session parameter of the game page never reaches the log.
    EXPECT_EQ(text.find("?s=1"), std::string::npos);
    EXPECT_NE(journal.find("setup journal.kick=30"), std::string::npos) << journal;
    EXPECT_NE(journal.find("kick back_login"), std::string::npos) << journal;
    // Frames were rendered before the kick.
    const size_t renders = journal.find("renders=");
    ASSERT_NE(renders, std::string::npos) << journal;
    EXPECT_GE(std::atoi(journal.c_str() + renders + 8), 30);
}

} // namespace

namespace {

// The running processes whose program file is path (not a replaced or deleted one).
std::vector<pid_t> ProcessesOf(const std::string& path) {
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return found;
    while (const dirent* entry = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        char target[4096];
        const ssize_t length =
            ::readlink(("/proc/" + std::string(entry->d_name) + "/exe").c_str(), target, sizeof target - 1);
        if (length > 0 && std::string(target, static_cast<size_t>(length)) == path) found.push_back(pid);
    }
    ::closedir(proc);
    return found;
}

std::string DigestText(const std::string& bytes) {
    return Yalmo::StringEncoding::ToUtf8(Yalmo::MessageDigest::Digest(bytes.data(), bytes.size()).Text());
}

// The program with its configuration script replaced through the publisher tool.
bool MakeProgram(const std::string& path, const std::string& script) {
    const std::string program = ReadAll(YALMOCLIENT);
    {
        std::ofstream out(path, std::ios::binary);
        out << program;
        if (!out) return false;
    }
    ::chmod(path.c_str(), 0755);
    const std::string command =
        std::string("'") + YALMO_TOOL + "' res put '" + path + "' launcher.lua '" + script + "' >/dev/null";
    return !program.empty() && std::system(command.c_str()) == 0;
}

// The portal publishes a newer launcher (another build: the same program with another embedded
// script). The running launcher downloads it; the update copy replaces the old program file and
// starts it; the new version removes the update copy and shows the portal. Over plain http on
// loopback, and over https with a certificate of the test authority, which the launcher checks
// against the system's trust store as on a player's machine (its portal page included).
template <class Server>
class LauncherSelfUpdate : public Server {};
using UpdateServers = ::testing::Types<YalmoTest::NginxFixture, YalmoTest::TlsNginxFixture>;
TYPED_TEST_SUITE(LauncherSelfUpdate, UpdateServers);

TYPED_TEST(LauncherSelfUpdate, EndsWithTheNewVersionRunningAndTheUpdateCopyRemoved) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    YalmoTest::TestFolder folder;
    this->PutFile("portal.html", "<!doctype html><html><body><h1>Portal</h1></body></html>");
    const std::string script = "local lc = _launcher\n"
                               "lc.title = 'Update'\n"
                               "lc.appName = 'e2eupdate'\n"
                               "local args = lc.cmd\n"
                               "if string.find(args, '/copy ', 1, true) then\n"
                               "  lc:copyTo((string.gsub(args, '^.*/copy ', '')))\n"
                               "elseif string.find(args, '/delete ', 1, true) then\n"
                               "  lc:deleteFile((string.gsub(args, '^.*/delete ', '')))\n"
                               "end\n"
                               "lc:newFrameWin(6, 'Update', 100, 100, 325, 149, 1)\n"
                               "lc:addWebWindow(0, 0, 700, 500, '" +
                               this->Url("/portal.html") +
                               "', 2, true)\n"
                               "lc:checkMC('" +
                               this->Url("/client") + "', '" + this->Url("/client.md5") + "')\n";
    folder.Put("old.lua", script + "-- version 1\n");
    folder.Put("new.lua", script + "-- version 2\n");
    ASSERT_EQ(::mkdir(folder.Path("bin").c_str(), 0755), 0);
    const std::string oldPath = folder.Path("bin/yalmoclient");
    ASSERT_TRUE(MakeProgram(oldPath, folder.Path("old.lua")));
    ASSERT_TRUE(MakeProgram(folder.Path("new-build"), folder.Path("new.lua")));
    const std::string newProgram = ReadAll(folder.Path("new-build"));
    const std::string newDigest = DigestText(newProgram);
    ASSERT_NE(DigestText(ReadAll(oldPath)), newDigest);
    this->PutFile("client", newProgram);
    this->PutFile("client.md5", newDigest);
    // Every start logs to the standard output, which all three processes share.
    const std::string dataFolder = folder.Path("data/yalmo/e2eupdate");
    ASSERT_EQ(std::system(("mkdir -p '" + dataFolder + "'").c_str()), 0);
    folder.Put("data/yalmo/e2eupdate/mc.cfg", "mclog\n");
    const std::string updateCopy = dataFolder + "/e2eupdate[" + newDigest + "]";

    const std::string logPath = folder.Path("launcher.log");
    const pid_t pid = StartLauncher(folder, {oldPath}, {"[YALMO-DEBUG]=YES"}, logPath);
    ASSERT_GT(pid, 0);
    // Done when, after the download, a program at the old path showed the portal and the update
    // copy is gone.
    const std::string saved = "[MC] Save file to " + updateCopy + ", 1";
    std::vector<pid_t> running;
    std::string runningDigest;
    int status = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(50);
    while (std::chrono::steady_clock::now() < deadline) {
        if (status == -1 && ::waitpid(pid, &status, WNOHANG) != pid) status = -1;
        const std::string text = ReadAll(logPath);
        const size_t found = text.find(saved);
        if (found != std::string::npos && text.find("[MC] Show frame window,", found) != std::string::npos &&
            ::access(updateCopy.c_str(), F_OK) != 0) {
            running = ProcessesOf(oldPath);
            // What the running program was started from, even if the file changed since.
            if (running.size() == 1)
                runningDigest = DigestText(ReadAll("/proc/" + std::to_string(running[0]) + "/exe"));
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const std::string text = ReadAll(logPath);
    const std::string installed = ReadAll(oldPath);
    const bool copyLeft = ::access(updateCopy.c_str(), F_OK) == 0;
    const bool oldKept = ::access((oldPath + ".old").c_str(), F_OK) == 0;
    // Everything that still runs from the test's programs ends here.
    for (const std::string& path : {oldPath, updateCopy})
        for (const pid_t left : ProcessesOf(path)) ::kill(left, SIGTERM);
    if (status == -1 && ::waitpid(pid, &status, 0) != pid) status = -1;

    ASSERT_EQ(running.size(), 1u) << text;
    EXPECT_EQ(runningDigest, newDigest) << "the new version runs";
    EXPECT_EQ(DigestText(installed), newDigest) << "the old program file holds the new version";
    EXPECT_FALSE(copyLeft) << "the update copy was removed\n" << text;
    EXPECT_FALSE(oldKept) << "the kept previous program was dropped once the new one started";
    // The road: the old version downloaded, the copy replaced the old file, the new one deleted it.
    EXPECT_NE(text.find("[MC] Start download mc from " + this->Url("/client")), std::string::npos) << text;
    EXPECT_NE(text.find(saved), std::string::npos) << text;
    EXPECT_EQ(status, 0) << "the old version ended normally after starting the update";
}

// The publisher's pin end to end: a launcher whose branding resource pins the portal server's key
// shows the portal; one that pins another key refuses it and tells the player why.
class LauncherPin : public YalmoTest::TlsNginxFixture {};

TEST_F(LauncherPin, PinnedPortalShowsAndAWronglyPinnedOneIsRefusedWithAMessage) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    PutFile("portal.html", "<!doctype html><html><body><h1>Portal</h1></body></html>");
    std::string otherKey = Pin();
    otherKey[11] = otherKey[11] == 'A' ? 'B' : 'A';
    const struct {
        const char* mWhat;
        std::string mPin;
        const char* mAwaited; // the log line that ends the wait
        bool mRefused;
    } cases[] = {
        {"pinned", Pin(), "done in window", false},
        {"wrongly pinned", otherKey, "security certificate could not be verified", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mWhat);
        YalmoTest::TestFolder folder;
        folder.Put("script.lua", "_launcher.title = 'Pin'\n_launcher.appName = 'e2epin'\n"
                                 "_launcher:resize(100, 100, 800, 600, 0)\n"
                                 "_launcher:addWebWindow(0, 0, 700, 500, '" +
                                     Url("/portal.html") + "', 2, true)\n");
        folder.Put("branding.txt", "pin = " + c.mPin + "\n");
        const std::string program = folder.Path("yalmoclient");
        ASSERT_TRUE(MakeProgram(program, folder.Path("script.lua")));
        ASSERT_EQ(std::system(("'" + std::string(YALMO_TOOL) + "' res put '" + program + "' branding.txt '" +
                               folder.Path("branding.txt") + "' >/dev/null")
                                  .c_str()),
                  0);
        ASSERT_EQ(std::system(("mkdir -p '" + folder.Path("data/yalmo/e2epin") + "'").c_str()), 0);
        folder.Put("data/yalmo/e2epin/mc.cfg", "mclog\n");
        const std::string logPath = folder.Path("launcher.log");
        const pid_t pid = StartLauncher(folder, {program}, {"[YALMO-DEBUG]=YES"}, logPath);
        ASSERT_GT(pid, 0);
        bool seen = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        while (!seen && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const std::string text = ReadAll(logPath);
            seen = text.find(c.mAwaited) != std::string::npos;
        }
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        const std::string text = ReadAll(logPath);
        EXPECT_TRUE(seen) << text;
        EXPECT_NE(text.find("[MC] Https servers must carry the publisher's pinned key"), std::string::npos) << text;
        EXPECT_EQ(text.find("Page certificate refused (not the publisher's key)") != std::string::npos, c.mRefused)
            << text;
        // The portal's script ran (and its page showed) only where the pin held.
        EXPECT_EQ(text.find("done in window") != std::string::npos, !c.mRefused) << text;
    }
}

} // namespace

namespace {

// The launcher's own texts on the road, in the player's language: a portal that can not be
// reached, a game that fails its check, and the exit question once the game asks to close. Each
// run under LANGUAGE=en and under LANG=zh_CN.UTF-8 (and once with the language pinned by the
// publisher in a re-branded launcher, against a Chinese locale); the log says which text the
// player got, and a screenshot of each state is left in the build folder.
// Asks the launcher's visible windows to close, as a window manager's close button does.
void RequestClose(pid_t pid) {
    FILE* list = ::popen(("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null").c_str(), "r");
    if (list == nullptr) return;
    Display* display = XOpenDisplay(nullptr);
    unsigned long window = 0;
    while (display != nullptr && std::fscanf(list, "%lu", &window) == 1) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
    }
    if (display != nullptr) XCloseDisplay(display);
    ::pclose(list);
}

class LauncherLanguage : public YalmoTest::NginxFixture {
protected:
    // Runs the launcher with the script and environment until the log holds the text (after
    // closeAfter, when given, its windows are asked to close); then a screenshot into shot, and
    // the launcher ends. The log.
    std::string RunUntilShown(const std::string& program, const std::vector<std::string>& environment,
                              const std::string& script, const std::string& text, const std::string& shot,
                              const char* closeAfter = nullptr) {
        YalmoTest::TestFolder folder;
        folder.Put("script.lua", script);
        EXPECT_EQ(std::system(("mkdir -p '" + folder.Path("data/yalmo/e2elang") + "'").c_str()), 0);
        folder.Put("data/yalmo/e2elang/mc.cfg", "mclog\n");
        const std::string logPath = folder.Path("launcher.log");
        std::vector<std::string> extra = environment;
        extra.push_back("[YALMO-DEBUG]=YES");
        extra.push_back("YALMO_TEST_JOURNAL=" + folder.Path("journal.txt"));
        const pid_t pid = StartLauncher(folder, {program, "--script", folder.Path("script.lua")}, extra, logPath);
        EXPECT_GT(pid, 0);
        if (pid <= 0) return "";
        bool seen = false;
        bool closing = closeAfter == nullptr;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!seen && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const std::string log = ReadAll(logPath);
            if (!closing && log.find(closeAfter) != std::string::npos) {
                closing = true;
                RequestClose(pid);
            }
            seen = log.find(text) != std::string::npos;
        }
        if (seen) {
            // The text is drawn on the next paint.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            const std::string file = "language-shots/" + shot + ".png";
            EXPECT_EQ(
                std::system(("mkdir -p language-shots && import -window root '" + file + "' 2>/dev/null").c_str()), 0);
            // The state is on the screen, not only in the log: the picture is not one flat colour.
            FILE* spread = ::popen(("convert '" + file + "' -format '%[fx:standard_deviation]' info:").c_str(), "r");
            double deviation = 0;
            if (spread != nullptr) {
                EXPECT_EQ(std::fscanf(spread, "%lf", &deviation), 1);
                ::pclose(spread);
            }
            EXPECT_GT(deviation, 0.01) << file << " shows nothing";
        }
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        const std::string log = ReadAll(logPath);
        EXPECT_TRUE(seen) << "waited for \"" << text << "\"\n" << log;
        return log;
    }
};

TEST_F(LauncherLanguage, TheRoadSpeaksThePlayersLanguage) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    const std::string loader = ReadAll(JOURNAL_LOADER);
    ASSERT_FALSE(loader.empty());
    const auto gamePage = [&](const std::string& name, const std::string& md5, const std::string& extra) {
        PutFile(name, "<!doctype html><html><body><param name=\"libmd5\" value=\"" + md5 +
                          "\"><param name=\"liburl\" value=\"" + Url("/loader.lod") +
                          "\"><param name=\"size\" value=\"1\">" + extra + "</body></html>");
    };
    PutFile("loader.lod", loader);
    gamePage("game.html", DigestText(loader), "");
    gamePage("bad.html", std::string(32, '0'), "");
    const auto script = [&](const std::string& address, const std::string& quiet) {
        return "_launcher.title = 'Language'\n_launcher.appName = 'e2elang'\n"
               "_launcher:resize(100, 100, 800, 600, 0)\n"
               "_launcher:setQuietURLs('" +
               quiet + "')\n_launcher:addWebWindow(0, 0, 700, 500, '" + address + "', 2, true)\n";
    };
    // A loopback port held but not listening: the connection is refused at once.
    const int held = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(held, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string unreachable =
        script("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/portal.html", Url("/none"));

    // A launcher that a publisher re-branded: its language pinned to English.
    YalmoTest::TestFolder programs;
    const std::string pinned = programs.Path("yalmoclient");
    programs.Put("launcher.lua", "-- the script comes from --script\n");
    ASSERT_TRUE(MakeProgram(pinned, programs.Path("launcher.lua")));
    programs.Put("branding.txt", "language = en\n");
    ASSERT_EQ(std::system(("'" + std::string(YALMO_TOOL) + "' res put '" + pinned + "' branding.txt '" +
                           programs.Path("branding.txt") + "' >/dev/null")
                              .c_str()),
              0);

    const struct {
        const char* mName;
        std::string mProgram;
        std::vector<std::string> mEnvironment;
        const char* mUnreachable;
        const char* mGameError;
        const char* mQuestion;
    } cases[] = {
        {"en",
         YALMOCLIENT,
         {"LANGUAGE=en", "LC_ALL=", "LC_MESSAGES=", "LANG=C"},
         "The game portal could not be reached. Please check your network connection and try again.",
         "The game could not be verified after downloading it from every server. Please refresh to try again later.",
         "Do you really want to quit the game client?"},
        {"zh_CN",
         YALMOCLIENT,
         {"LANGUAGE=", "LC_ALL=", "LC_MESSAGES=", "LANG=zh_CN.UTF-8"},
         "无法连接游戏平台，请检查网络连接后重试。",
         "从所有服务器下载的游戏都未能通过校验，请稍后刷新重试。",
         "是否确定退出微端？"},
        {"pinned-en",
         pinned,
         {"LANGUAGE=", "LC_ALL=", "LC_MESSAGES=", "LANG=zh_CN.UTF-8"},
         "The game portal could not be reached. Please check your network connection and try again.",
         nullptr,
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mName);
        const std::string language = std::string(c.mName) == "zh_CN" ? "zh_CN" : "en";
        std::string log = RunUntilShown(c.mProgram, c.mEnvironment, unreachable,
                                        "[MC] Page unreachable notice shown: " + std::string(c.mUnreachable),
                                        std::string("page-unreachable-") + c.mName);
        EXPECT_NE(log.find("[MC] Texts in " + language), std::string::npos) << log;
        // The log itself stays English.
        EXPECT_NE(log.find("The game portal could not be reached"), std::string::npos) << log;
        if (c.mGameError == nullptr) continue;
        log =
            RunUntilShown(c.mProgram, c.mEnvironment, script(Url("/bad.html"), Url("/bad.html")),
                          "[MC] Player text (" + language + "): " + c.mGameError, std::string("game-error-") + c.mName);
        log = RunUntilShown(c.mProgram, c.mEnvironment, script(Url("/game.html"), Url("/game.html")),
                            "[MC] Player text (" + language + "): " + c.mQuestion,
                            std::string("exit-question-") + c.mName, "[MC] First game frame rendered");
    }
    ::close(held);
}

} // namespace
