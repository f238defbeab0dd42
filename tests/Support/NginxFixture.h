// A test fixture that runs Debian's nginx on a free loopback port with a configuration of its
// own in a temporary folder (no daemon, one process, pid file and logs in that folder) and stops
// it in TearDown. The realistic peer for range and resume tests. Tests are skipped when nginx is
// not installed.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace YalmoTest {

class NginxFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Stops nginx (a server gone in the middle of a test); TearDown also does.
    void StopServer();
    // Writes a file below the document root.
    void PutFile(const std::string& name, const std::string& body);
    // "http://127.0.0.1:PORT" + path.
    virtual std::string Url(const std::string& path) const;
    const std::string& Root() const { return mRoot; }
    int Port() const { return mPort; }
    // The server blocks of the configuration; the default serves Root() on Port() over http.
    virtual std::string Servers() const;

private:
    std::string mFolder;
    std::string mRoot;
    int mPort = 0;
    int mPid = -1;
};

// A TCP port on 127.0.0.1 that was free a moment ago, never the same twice in a process; 0 when
// none could be had.
int FindFreePort();
// True once a connection to 127.0.0.1:port succeeds, trying until timeoutMs passed.
bool WaitForPort(int port, int timeoutMs);

} // namespace YalmoTest
