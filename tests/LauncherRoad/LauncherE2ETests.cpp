// The real yalmoclient on a virtual display against a loopback portal served by nginx: the frame's
// portal page leads to a game page, the launcher downloads and runs the journaling test loader,
// the game's kick command brings the portal back in the launcher frame.
#include "Common/MessageDigest.h"
#include "Common/StringEncoding.h"
#include "Support/NginxFixture.h"
#include "Support/TestFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

int CountOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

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

    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        for (const char* name : {"HOME=", "XDG_DATA_HOME=", "XDG_CONFIG_HOME=", "YALMO_TEST_JOURNAL="})
            if (text.rfind(name, 0) == 0) goto skip;
        environment.push_back(text);
    skip:;
    }
    environment.push_back("HOME=" + folder.Path());
    environment.push_back("XDG_DATA_HOME=" + folder.Path("data"));
    environment.push_back("XDG_CONFIG_HOME=" + folder.Path("config"));
    environment.push_back("YALMO_TEST_JOURNAL=" + folder.Path("journal.txt"));
    std::vector<char*> envp;
    for (std::string& text : environment) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::string program = YALMOCLIENT;
    std::string option = "--script";
    std::string script = folder.Path("script.lua");
    char* argv[] = {program.data(), option.data(), script.data(), nullptr};

    const std::string logPath = folder.Path("launcher.log");
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(log, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, log, 2);
    posix_spawn_file_actions_adddup2(&actions, log, 1);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(log);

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
