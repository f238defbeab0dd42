/*
 * Runs an nginx child process for each test. SetUp makes a temporary folder, picks a port, writes
 * a configuration around the text from Servers(), spawns the server and waits until it accepts a
 * connection. TearDown ends the child before it removes the folder the child writes to. mRoot and
 * mPort have to be set before Servers() is called, since the default block names both.
 */
#include "Support/NginxFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

extern char** environ;

namespace YalmoTest {

namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

int FindFreePort() {
    // A port is free again once its probe closes, so the kernel may hand it out twice before a
    // server takes it: a process never gets the same one twice (one fixture asks for several).
    static std::set<int> sGiven;
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return 0;
        // Port 0 lets the kernel choose; getsockname then tells which port it chose.
        sockaddr_in address = Loopback(0);
        socklen_t length = sizeof(address);
        int port = 0;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
        ::close(fd);
        if (port == 0) return 0;
        // The insert fails for a port given before: if 40001 comes up a second time, it is dropped
        // and another probe runs, up to 100 in all.
        if (sGiven.insert(port).second) return port;
    }
    return 0;
}

bool WaitForPort(int port, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = Loopback(port);
        bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        ::close(fd);
        if (connected) return true;
        // The server is still starting; wait a little before the next attempt.
        ::poll(nullptr, 0, 10);
    }
    return false;
}

void NginxFixture::SetUp() {
    // A skip leaves mFolder empty and mPid at -1, so the TearDown that still follows has nothing
    // to do.
    if (::access(kNginx, X_OK) != 0) GTEST_SKIP() << "nginx is not installed";
    char folder[] = "/tmp/yalmo-nginx-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    mFolder = folder;
    mRoot = mFolder + "/www";
    std::filesystem::create_directories(mRoot);
    mPort = FindFreePort();
    ASSERT_NE(mPort, 0);
    std::ofstream config(mFolder + "/nginx.conf");
    // With no daemon and no master process, the server stays in the spawned process itself, so the
    // pid from posix_spawn is the one to signal and wait for.
    config << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
           << "pid " << mFolder << "/nginx.pid;\nerror_log " << mFolder << "/error.log;\n"
           << "events { worker_connections 64; }\nhttp {\n  access_log off;\n"
           << "  client_body_temp_path " << mFolder << "/body;\n  proxy_temp_path " << mFolder << "/proxy;\n"
           << "  fastcgi_temp_path " << mFolder << "/fastcgi;\n  uwsgi_temp_path " << mFolder << "/uwsgi;\n"
           << "  scgi_temp_path " << mFolder << "/scgi;\n"
           << Servers() << "}\n";
    // Closing flushes the buffered text, which must be in the file before nginx reads it.
    config.close();
    // argv points into these strings, so they have to live until posix_spawn returns.
    std::string prefix = mFolder + "/", conf = mFolder + "/nginx.conf", log = mFolder + "/error.log";
    char* argv[] = {const_cast<char*>(kNginx),
                    const_cast<char*>("-p"),
                    prefix.data(),
                    const_cast<char*>("-c"),
                    conf.data(),
                    const_cast<char*>("-e"),
                    log.data(),
                    nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, kNginx, nullptr, nullptr, argv, environ), 0);
    // Stored before the wait, so TearDown also ends a server that never began to listen.
    mPid = pid;
    ASSERT_TRUE(WaitForPort(mPort, 10000)) << "nginx did not start";
}

void NginxFixture::TearDown() {
    StopServer();
    if (!mFolder.empty()) std::filesystem::remove_all(mFolder);
}

void NginxFixture::StopServer() {
    if (mPid > 0) {
        // nginx has been seen to sit in its event loop after SIGTERM; a bounded wait, then SIGKILL,
        // keeps a test from hanging on it.
        ::kill(mPid, SIGTERM);
        bool ended = false;
        // waitpid returns 0 while the child runs and its pid once it is reaped. 100 rounds of 50
        // ms give it about 5 seconds.
        for (int i = 0; i < 100 && !ended; ++i) {
            ended = ::waitpid(mPid, nullptr, WNOHANG) == mPid;
            if (!ended) ::usleep(50000);
        }
        if (!ended) {
            ::kill(mPid, SIGKILL);
            ::waitpid(mPid, nullptr, 0);
        }
        // Makes a second call do nothing, as when a test stops the server and TearDown follows.
        mPid = -1;
    }
}

void NginxFixture::PutFile(const std::string& name, const std::string& body) {
    std::ofstream(mRoot + "/" + name, std::ios::binary) << body;
}

std::string NginxFixture::Servers() const {
    return "  server { listen 127.0.0.1:" + std::to_string(mPort) + "; root " + mRoot + "; }\n";
}

std::string NginxFixture::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(mPort) + path;
}

} // namespace YalmoTest
