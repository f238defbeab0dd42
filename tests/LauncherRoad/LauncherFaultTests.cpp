// The launcher's road under faults, end to end: the real yalmoclient on a virtual display, its
// portal on nginx, the game page naming a loader on the fault server (host 0) with nginx as the
// alternative host ("cdnip"), and the journaling test loader. Each row says what the player gets
// (the game, or an error naming the cause), what the log says, and that the loader stored before
// is never replaced by a bad file nor left half-written.
#include "Common/MessageDigest.h"
#include "Common/StringEncoding.h"
#include "LauncherProcess.h"
#include "Support/HttpTestServer.h"
#include "Support/NginxFixture.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>

namespace {

using YalmoTest::ReadAll;

std::string DigestText(const std::string& bytes) {
    return Yalmo::StringEncoding::ToUtf8(Yalmo::MessageDigest::Digest(bytes.data(), bytes.size()).Text());
}

// Copies what the launcher writes into a FIFO to a file of the test's own: a launcher under a
// file-size limit still logs in full.
class LogRelay {
public:
    LogRelay(const std::string& fifo, const std::string& file) : mFifo(fifo) {
        ::mkfifo(fifo.c_str(), 0600);
        mThread = std::thread([this, fifo, file] {
            const int in = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
            std::ofstream out(file, std::ios::binary);
            char buffer[4096];
            while (in >= 0 && !mStop) {
                pollfd ready{in, POLLIN, 0};
                if (::poll(&ready, 1, 100) <= 0) continue;
                const ssize_t count = ::read(in, buffer, sizeof(buffer));
                if (count > 0) {
                    out.write(buffer, count);
                    out.flush();
                } else if (count == 0) {
                    // No writer yet, or all gone: wait for the stop.
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            }
            if (in >= 0) ::close(in);
        });
    }
    ~LogRelay() {
        mStop = true;
        mThread.join();
    }

private:
    std::string mFifo;
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

class LauncherFaults : public YalmoTest::NginxFixture {};

TEST_F(LauncherFaults, LoaderHostsAndAFullDataFolder) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    const std::string loader = ReadAll(JOURNAL_LOADER);
    const std::string older = ReadAll(JOURNAL_LOADER_NORENDER);
    ASSERT_FALSE(loader.empty());
    ASSERT_NE(DigestText(loader), DigestText(older));
    YalmoTest::HttpTestServer faults;
    ASSERT_TRUE(faults.Start());
    faults.SetFile("lod", loader);
    std::string corrupt = loader;
    corrupt[corrupt.size() / 2] ^= 0x55;
    faults.SetFile("bad", corrupt);
    PutFile("portal.html", "<!doctype html><html><body><h1>Portal</h1><script>"
                           "setTimeout(function () { location.href = '/game.html'; }, 300);"
                           "</script></body></html>");

    struct Row {
        const char* mName;
        std::string mPath;        // the loader's path on the fault server
        bool mNginxServes;        // nginx, the alternative host, has the loader under that path
        long mFileSizeLimit;      // the launcher's RLIMIT_FSIZE, 0: none
        bool mStarts;             // the game starts with the right loader
        std::string mLogLine;     // the log holds this
        std::string mNotInLog;    // and never this
        int mFaultRequestsAtMost; // requests to the fault server
    } rows[] = {
        {"500 on the first host", "/fail/99/500/lod", true, 0, true, "[MC] Loader host 0 answered HTTP 500",
         "The game could not", 1},
        {"503 with Retry-After on the first host", "/fail/99/503/lod?retry-after=30", true, 0, true,
         "[MC] Loader host 0 is busy, asked again in ", "The game could not", 1},
        {"a slow drip below the watchdog", "/throttle/9000/lod", false, 0, true, "[MC] Download loader from host 0",
         "stalled", 1},
        {"a truncated body", "/reset/1/lod", false, 0, true, "[MC] Download loader from host 0", "The game could not",
         3},
        {"a wrong file on the first host only", "/corrupt/99/lod", true, 0, true,
         "[MC] Loader digest mismatch from host 0", "The game could not", 1},
        {"every host fails", "/fail/99/500/lod", false, 0, false,
         "[MC] The game could not be downloaded: every server refused to send it.", "stalled", 1},
        {"the data folder full while the loader is written", "/file/lod", false, 20000, false,
         "(File too large). Please make room there", "stalled", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mName);
        YalmoTest::TestFolder folder;
        const std::string path = row.mPath.substr(0, row.mPath.find('?'));
        // nginx serves the alternative host's copy under the same path, or nothing (404).
        std::filesystem::remove_all(Root() + "/fail");
        std::filesystem::remove_all(Root() + "/corrupt");
        if (row.mNginxServes) {
            std::filesystem::create_directories(std::filesystem::path(Root() + path).parent_path());
            PutFile(path.substr(1), loader);
        }
        const int before = faults.CountRequests(path);
        PutFile("game.html", "<!doctype html><html><body>"
                             "<param name=\"libmd5\" value=\"" +
                                 DigestText(loader) + "\"><param name=\"liburl\" value=\"" + faults.Url(row.mPath) +
                                 "\"><param name=\"size\" value=\"1\">"
                                 "<param name=\"param1\" value=\"cdnip=127.0.0.1:" +
                                 std::to_string(Port()) + "\"></body></html>");
        folder.Put("script.lua", "_launcher.title = 'Faults'\n"
                                 "_launcher.appName = 'faults'\n"
                                 "_launcher:resize(100, 100, 800, 600, 0)\n"
                                 "_launcher:setQuietURLs('" +
                                     Url("/game.html") + "')\n_launcher:addWebWindow(0, 0, 700, 500, '" +
                                     Url("/portal.html") + "', 2, true)\n");
        // The loader of an earlier version is stored in the data folder.
        const std::string dataFolder = folder.Path("data/yalmo/faults");
        std::filesystem::create_directories(dataFolder);
        folder.Put("data/yalmo/faults/yalmo3d.lod", older);

        const std::string logPath = folder.Path("launcher.log");
        std::vector<std::string> argv = {YALMOCLIENT, "--script", folder.Path("script.lua")};
        if (row.mFileSizeLimit > 0)
            argv.insert(argv.begin(), {"/usr/bin/prlimit", "--fsize=" + std::to_string(row.mFileSizeLimit), "--"});
        std::optional<LogRelay> relay;
        std::string launcherLog = logPath;
        if (row.mFileSizeLimit > 0) {
            launcherLog = folder.Path("launcher.fifo");
            relay.emplace(launcherLog, logPath);
        }
        // A write beyond the limit fails with EFBIG instead of ending the program (as a full disk
        // fails with ENOSPC); the ignored signal passes to the launcher.
        std::signal(SIGXFSZ, SIG_IGN);
        const pid_t pid =
            StartLauncher(folder, argv, {"YALMO_TEST_JOURNAL=" + folder.Path("journal.txt")}, launcherLog);
        std::signal(SIGXFSZ, SIG_DFL);
        ASSERT_GT(pid, 0);

        bool exited = false;
        bool done = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        while (!done && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                exited = true;
                break;
            }
            const std::string text = ReadAll(logPath);
            done = folder.Get("journal.txt").find("create") != std::string::npos ||
                   text.find("[MC] The game could not") != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // The launcher is still there, neither crashed nor hung: it ends on request.
        if (!exited) {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        relay.reset();
        const std::string text = ReadAll(logPath);
        EXPECT_FALSE(exited) << text;
        EXPECT_TRUE(done) << text;
        EXPECT_NE(text.find(row.mLogLine), std::string::npos) << text;
        EXPECT_EQ(text.find(row.mNotInLog), std::string::npos) << text;
        EXPECT_EQ(folder.Get("journal.txt").find("create") != std::string::npos, row.mStarts) << text;
        // The stored loader is the verified new one or the old one, whole; nothing else is left.
        const std::string stored = folder.Get("data/yalmo/faults/yalmo3d.lod");
        EXPECT_TRUE(stored == (row.mStarts ? loader : older)) << "stored loader of " << stored.size() << " bytes";
        for (const auto& entry : std::filesystem::directory_iterator(dataFolder)) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "yalmo3d.lod" || name.rfind("yalmo3d", 0) != 0) << name;
        }
        EXPECT_LE(faults.CountRequests(path) - before, row.mFaultRequestsAtMost) << text;
    }
}

// A run of the launcher on the fault test's portal, started and ended by the test.
class LauncherRun {
public:
    LauncherRun(const YalmoTest::TestFolder& folder, const std::string& logName) : mFolder(folder) {
        mLog = folder.Path(logName);
        mPid = YalmoTest::StartLauncher(folder, {YALMOCLIENT, "--script", folder.Path("script.lua")},
                                        {"YALMO_TEST_JOURNAL=" + folder.Path("journal.txt")}, mLog);
    }
    ~LauncherRun() { End(SIGTERM); }
    pid_t Pid() const { return mPid; }
    std::string Log() const { return ReadAll(mLog); }
    // Ends the program with signal; false when it had ended on its own already.
    bool End(int signal) {
        if (mPid <= 0) return false;
        int status = 0;
        const bool running = ::waitpid(mPid, &status, WNOHANG) == 0;
        if (running) {
            ::kill(mPid, signal);
            ::waitpid(mPid, &status, 0);
        }
        mPid = -1;
        return running;
    }

private:
    const YalmoTest::TestFolder& mFolder;
    std::string mLog;
    pid_t mPid = -1;
};

// Killed while the downloaded loader is being written: the stored loader is still the old one,
// whole, and the next start downloads again, sweeps the killed writer's temporary and starts the
// game with the new loader.
TEST_F(LauncherFaults, KilledWhileWritingTheLoaderTheNextStartFinishesTheJob) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    // A large loader (the module with padding after it), so that its write takes a moment.
    std::string loader = ReadAll(JOURNAL_LOADER);
    ASSERT_FALSE(loader.empty());
    loader.resize(64u << 20, '\0');
    const std::string older = ReadAll(JOURNAL_LOADER_NORENDER);
    YalmoTest::HttpTestServer server;
    ASSERT_TRUE(server.Start());
    server.SetFile("lod", loader);
    PutFile("portal.html", "<!doctype html><html><body><script>"
                           "setTimeout(function () { location.href = '/game.html'; }, 300);"
                           "</script></body></html>");
    PutFile("game.html", "<!doctype html><html><body><param name=\"libmd5\" value=\"" + DigestText(loader) +
                             "\"><param name=\"liburl\" value=\"" + server.Url("/file/lod") +
                             "\"><param name=\"size\" value=\"1\"></body></html>");
    YalmoTest::TestFolder folder;
    folder.Put("script.lua", "_launcher.appName = 'faults'\n"
                             "_launcher:setQuietURLs('" +
                                 Url("/game.html") + "')\n_launcher:addWebWindow(0, 0, 700, 500, '" +
                                 Url("/portal.html") + "', 2, true)\n");
    const std::string dataFolder = folder.Path("data/yalmo/faults");
    std::filesystem::create_directories(dataFolder);
    folder.Put("data/yalmo/faults/yalmo3d.lod", older);
    const auto temporaries = [&dataFolder] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dataFolder)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("yalmo3d", 0) == 0 && name != "yalmo3d.lod") names.push_back(name);
        }
        return names;
    };

    {
        LauncherRun first(folder, "first.log");
        ASSERT_GT(first.Pid(), 0);
        bool seen = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        while (!seen && std::chrono::steady_clock::now() < deadline) {
            seen = !temporaries().empty();
            if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        ASSERT_TRUE(first.End(SIGKILL)) << first.Log();
        ASSERT_TRUE(seen) << "the loader's write was never seen under way\n" << first.Log();
    }
    EXPECT_TRUE(folder.Get("data/yalmo/faults/yalmo3d.lod") == older) << "the stored loader is whole and old";
    EXPECT_FALSE(temporaries().empty());
    // A temporary that has been left a second ago belongs to no writer.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));

    LauncherRun second(folder, "second.log");
    ASSERT_GT(second.Pid(), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (folder.Get("journal.txt").find("create") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(second.End(SIGTERM)) << second.Log();
    EXPECT_NE(folder.Get("journal.txt").find("create"), std::string::npos) << second.Log();
    EXPECT_TRUE(folder.Get("data/yalmo/faults/yalmo3d.lod") == loader);
    EXPECT_TRUE(temporaries().empty());
}

// An update that is not the one announced (a digest text that is no digest, a new program cut
// short): the update is skipped with a log line, the running program file is untouched and goes
// on to show the portal, and no update copy is left.
TEST_F(LauncherFaults, UpdateThatIsNotTheAnnouncedOneIsSkipped) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    const std::string program = ReadAll(YALMOCLIENT);
    ASSERT_FALSE(program.empty());
    const std::string newer = program + "version 2";
    PutFile("portal.html", "<!doctype html><html><body><h1>Portal</h1></body></html>");
    const struct {
        const char* mName;
        std::string mDigestText;
        std::string mClient;
        const char* mLogLine;
    } rows[] = {
        {"garbage digest text", "<html>Service temporarily unavailable</html>", newer, "[MC] Get mc md5 fail"},
        {"truncated new program", DigestText(newer), newer.substr(0, newer.size() / 2), "[MC] MC download fail, md5 "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mName);
        PutFile("client.md5", row.mDigestText);
        PutFile("client", row.mClient);
        YalmoTest::TestFolder folder;
        std::filesystem::create_directories(folder.Path("bin"));
        const std::string running = folder.Path("bin/yalmoclient");
        std::filesystem::copy_file(YALMOCLIENT, running);
        std::filesystem::permissions(running, std::filesystem::perms::owner_all);
        folder.Put("script.lua", "_launcher.title = 'Update'\n_launcher.appName = 'e2eupdate'\n"
                                 "_launcher:newFrameWin(6, 'Update', 100, 100, 325, 149, 1)\n"
                                 "_launcher:addWebWindow(0, 0, 700, 500, '" +
                                     Url("/portal.html") + "', 2, true)\n_launcher:checkMC('" + Url("/client") +
                                     "', '" + Url("/client.md5") + "')\n");
        const std::string logPath = folder.Path("launcher.log");
        const pid_t pid =
            YalmoTest::StartLauncher(folder, {running, "--script", folder.Path("script.lua")}, {}, logPath);
        ASSERT_GT(pid, 0);
        bool shown = false;
        bool exited = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        while (!shown && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                exited = true;
                break;
            }
            shown = ReadAll(logPath).find("[MC] Show frame window,") != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!exited) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        const std::string text = ReadAll(logPath);
        EXPECT_FALSE(exited) << text;
        EXPECT_TRUE(shown) << "the running program goes on to the portal\n" << text;
        EXPECT_NE(text.find(row.mLogLine), std::string::npos) << text;
        EXPECT_TRUE(ReadAll(running) == program) << "the running program file is untouched";
        EXPECT_FALSE(std::filesystem::exists(running + ".old"));
        const std::string dataFolder = folder.Path("data/yalmo/e2eupdate");
        if (std::filesystem::exists(dataFolder)) {
            for (const auto& entry : std::filesystem::directory_iterator(dataFolder))
                EXPECT_EQ(entry.path().filename().string().find("e2eupdate["), std::string::npos) << entry.path();
        }
    }
}

// The launcher's own CPU time so far (user and system), in clock ticks.
long CpuTicks(pid_t pid) {
    std::istringstream stat(ReadAll("/proc/" + std::to_string(pid) + "/stat"));
    std::string field;
    long ticks = 0;
    // After the command name in parentheses: utime and stime are the 14th and 15th fields.
    for (int i = 1; i <= 15 && stat >> field; ++i)
        if (i >= 14) ticks += std::atol(field.c_str());
    return ticks;
}

// The portal server stops in the middle of the session: the page's failure is shown, the launcher
// runs on, and it sits idle instead of spinning.
TEST_F(LauncherFaults, PortalStoppingMidSessionShowsTheFailureAndLeavesTheLauncherIdle) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    PutFile("portal.html", "<!doctype html><html><body><h1>Portal</h1><script>"
                           "setTimeout(function () { location.href = '/servers.html'; }, 2000);"
                           "</script></body></html>");
    YalmoTest::TestFolder folder;
    folder.Put("script.lua", "_launcher.title = 'Faults'\n_launcher.appName = 'faults'\n"
                             "_launcher:resize(100, 100, 800, 600, 0)\n"
                             "_launcher:addWebWindow(0, 0, 700, 500, '" +
                                 Url("/portal.html") + "', 2, true)\n");
    LauncherRun run(folder, "launcher.log");
    ASSERT_GT(run.Pid(), 0);
    const auto waitFor = [&run](const std::string& line) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (run.Log().find(line) == std::string::npos && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return run.Log().find(line) != std::string::npos;
    };
    ASSERT_TRUE(waitFor("[MC] Show frame window,")) << run.Log();
    StopServer();
    ASSERT_TRUE(waitFor("The game portal could not be reached")) << run.Log();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long before = CpuTicks(run.Pid());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long used = CpuTicks(run.Pid()) - before;
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    // Idle: under a fifth of one core over those two seconds (a busy loop takes all of it).
    EXPECT_LT(used, 2 * perSecond / 5) << used << " ticks in 2 s";
    EXPECT_TRUE(run.End(SIGTERM)) << "the launcher runs on\n" << run.Log();
}

} // namespace
