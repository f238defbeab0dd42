// The publisher command "yalmo script", run as a program.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct Result {
    int mStatus = -1;
    std::string mOut;
    std::string mErr;
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ScriptToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/yalmo_script_toolXXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        mFolder = folder;
    }
    void TearDown() override { std::system(("rm -rf " + mFolder).c_str()); }

    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = mFolder + "/" + name;
        std::ofstream(path) << text;
        return path;
    }
    Result Tool(const std::string& arguments) {
        const std::string out = mFolder + "/out.txt", err = mFolder + "/err.txt";
        const std::string command = std::string(YALMO_TOOL_PATH) + " script " + arguments + " >" + out + " 2>" + err;
        Result r;
        const int status = std::system(command.c_str());
        r.mStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.mOut = ReadAll(out);
        r.mErr = ReadAll(err);
        return r;
    }

    std::string mFolder;
};

TEST_F(ScriptToolTest, RunsWithLogAndTables) {
    const std::string script = Write("ok.lua",
                                     "print('a', 1, nil, true)\n"
                                     "_info('info')\n"
                                     "local t = {}\n"
                                     "function grow() for i = 1, 50 do t[i] = string.rep('x', 100) .. i end end\n"
                                     "grow()\n");
    Result plain = Tool(script);
    EXPECT_EQ(plain.mStatus, 0);
    EXPECT_EQ(plain.mOut, "a\t1\tnil\ttrue\ninfo\n");
    EXPECT_EQ(plain.mErr, "");

    Result profiled = Tool(script + " --profile --allocs 1000");
    EXPECT_EQ(profiled.mStatus, 0);
    EXPECT_NE(profiled.mOut.find("[LS] Dump lua profile Begin"), std::string::npos);
    EXPECT_NE(profiled.mOut.find("  [Lua], grow, (@" + script + ":4), called 1 time(s)"), std::string::npos) << profiled.mOut;
    EXPECT_NE(profiled.mOut.find("  [C], print, (), called 1 time(s)"), std::string::npos) << profiled.mOut;
    EXPECT_NE(profiled.mOut.find("[LS] Dump Lua Alloc Begin\n[LS] Order by total alloc size (byte)\n" + script + ":4:grow\t\t"),
              std::string::npos)
        << profiled.mOut;
}

TEST_F(ScriptToolTest, FailuresAndUsage) {
    Result failed = Tool(Write("bad.lua", "local x = 1\nerror('broken')\n"));
    EXPECT_EQ(failed.mStatus, 1);
    EXPECT_NE(failed.mErr.find(":2: broken\nstack traceback:"), std::string::npos) << failed.mErr;

    struct Case {
        std::string mArguments;
        int mStatus;
    } cases[] = {
        {"", 2},
        {mFolder + "/missing.lua", 1},
        {Write("empty.lua", ""), 1},
        {Write("a.lua", "") + " --allocs", 2},
        {Write("b.lua", "") + " --allocs -5", 2},
        {Write("c.lua", "") + " --frobnicate", 2},
    };
    for (const Case& c : cases) {
        Result r = Tool(c.mArguments);
        EXPECT_EQ(r.mStatus, c.mStatus) << c.mArguments;
        EXPECT_EQ(r.mErr.rfind("yalmo script: ", 0), 0u) << c.mArguments << ": " << r.mErr;
    }
}

} // namespace
