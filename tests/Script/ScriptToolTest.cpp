// The publisher command "yalmo script", run as a program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Support/ToolRunner.h"

namespace {

using Result = YalmoTest::ProgramRun;

// Gives each test a temporary folder of its own, in which its scripts are written, and removes it
// with all its contents afterwards.
class ScriptToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array.
        char folder[] = "/tmp/yalmo_script_toolXXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        mFolder = folder;
    }
    void TearDown() override { std::filesystem::remove_all(mFolder); }

    // The stream closes at the end of its statement, so the file is complete before the tool
    // starts. Text is written by length, which keeps zero bytes.
    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = mFolder + "/" + name;
        std::ofstream(path) << text;
        return path;
    }
    // Puts the subcommand in front, so tests pass only what follows "yalmo script".
    Result Tool(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "script");
        return YalmoTest::RunProgram(YALMO_TOOL_PATH, std::move(arguments));
    }

    std::string mFolder;
};

TEST_F(ScriptToolTest, RunsWithLogAndTables) {
    const std::string script =
        Write("ok.lua", "print('a', 1, nil, true)\n"
                        "_info('info')\n"
                        "local t = {}\n"
                        "function grow() for i = 1, 50 do t[i] = string.rep('x', 100) .. i end end\n"
                        "grow()\n");
    Result plain = Tool({script});
    EXPECT_EQ(plain.mStatus, 0);
    // The whole output is compared: without options the tool adds nothing to what the script
    // prints.
    EXPECT_EQ(plain.mOut, "a\t1\tnil\ttrue\ninfo\n");
    EXPECT_EQ(plain.mErr, "");

    // grow passes the threshold of 1000, as its joined strings alone hold 9 * 101 + 41 * 102 =
    // 5091 characters.
    Result profiled = Tool({script, "--profile", "--allocs", "1000"});
    EXPECT_EQ(profiled.mStatus, 0);
    EXPECT_NE(profiled.mOut.find("[LS] Dump lua profile Begin"), std::string::npos);
    EXPECT_NE(profiled.mOut.find("  [Lua], grow, (@" + script + ":4), called 1 time(s)"), std::string::npos)
        << profiled.mOut;
    EXPECT_NE(profiled.mOut.find("  [C], print, (), called 1 time(s)"), std::string::npos) << profiled.mOut;
    // The row must follow the heading directly, so grow has to be the largest total. This table
    // shows the path without the "@" that the profile table puts before it.
    EXPECT_NE(profiled.mOut.find("[LS] Dump Lua Alloc Begin\n[LS] Order by total alloc size (byte)\n" + script +
                                 ":4:grow\t\t"),
              std::string::npos)
        << profiled.mOut;
}

TEST_F(ScriptToolTest, FailuresAndUsage) {
    Result failed = Tool({Write("bad.lua", "local x = 1\nerror('broken')\n")});
    EXPECT_EQ(failed.mStatus, 1);
    // The message must be followed at once by the traceback, on standard error.
    EXPECT_NE(failed.mErr.find(":2: broken\nstack traceback:"), std::string::npos) << failed.mErr;

    struct Case {
        std::vector<std::string> mArguments;
        int mStatus;
    } cases[] = {
        {{}, 2},
        {{mFolder + "/missing.lua"}, 1},
        {{Write("empty.lua", "")}, 1},
        {{Write("a.lua", ""), "--allocs"}, 2},
        {{Write("b.lua", ""), "--allocs", "-5"}, 2},
        {{Write("c.lua", ""), "--frobnicate"}, 2},
    };
    // Status 2 means a wrong command line, 1 a script that cannot be run. a.lua, b.lua and c.lua
    // are empty, which alone would give 1, so their 2 shows that bad options win.
    for (const Case& c : cases) {
        Result r = Tool(c.mArguments);
        // back() on an empty list is undefined, so the case without arguments needs its own label.
        const std::string shown = c.mArguments.empty() ? std::string() : c.mArguments.back();
        EXPECT_EQ(r.mStatus, c.mStatus) << shown;
        EXPECT_EQ(r.mErr.rfind("yalmo script: ", 0), 0u) << shown << ": " << r.mErr;
    }
}

// Whatever a script does, the tool ends with a status and a readable message, never a crash.
TEST_F(ScriptToolTest, HostileScriptsEndWithAMessage) {
    // Finds the registry tables that have their own __tostring and calls their handlers with a
    // wrong self, first a table and then a number. pcall keeps the failures inside the script, so
    // the messages are printed and the status is 0. ipairs stops at the first missing handler.
    const std::string handlers = "for _, v in pairs(debug.getregistry()) do\n"
                                 "  if type(v) == 'table' and rawget(v, '__tostring') then\n"
                                 "    for _, f in ipairs({v.__tostring, v.__index, v.__newindex}) do\n"
                                 "      local ok, e = pcall(f, {}, 1, 2) print(ok, e)\n"
                                 "      ok, e = pcall(f, 5) print(ok, e)\n"
                                 "    end\n"
                                 "  end\n"
                                 "end\n";
    struct Case {
        std::string mName;
        // A std::string can hold the zero byte in binary.lua. That case gives the length 12, five
        // bytes plus "garbage", because a plain literal would end at the zero.
        std::string mText;
        // --max-memory counts in units of 1048576 bytes: 16 of them are the 16777216 in the
        // expected message. grow.lua doubles s each round, so it would have that many characters
        // after 24 rounds.
        std::vector<std::string> mOptions;
        int mStatus;
        std::string mOut; // found on standard output
        std::string mErr; // found on standard error
    } cases[] = {
        {"handlers.lua", handlers, {}, 0, "false\tbad self (an object expected, got table)\n", ""},
        {"nil.lua", "error()\n", {}, 1, "", "script error (an error value of type nil)"},
        {"table.lua", "error({code = 3})\n", {}, 1, "", "script error (an error value of type table)"},
        {"binary.lua", std::string("\x1bLJ\x02\x00garbage", 12), {}, 1, "", "binary chunks are not loaded"},
        {"dump.lua",
         "local f, e = loadstring(string.dump(function() end))\n"
         "local g = load(string.dump(function() end))\n"
         "print(f == nil and g == nil)\n",
         {},
         0,
         "true\n",
         ""},
        {"files.lua", "print(dofile, loadfile, io, os)\n", {}, 0, "nil\tnil\tnil\tnil\n", ""},
        {"allowed.lua", "print(type(dofile), type(loadfile))\n", {"--files"}, 0, "function\tfunction\n", ""},
        {"loop.lua", "while true do end\n", {"--max-instructions", "1000000"}, 1, "", "instruction limit (1000000)"},
        {"grow.lua",
         "local t, s = {}, 'x'\nwhile true do s = s .. s t[#t + 1] = s end\n",
         {"--max-memory", "16"},
         1,
         "",
         "memory limit (16777216 bytes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        std::vector<std::string> arguments{Write(c.mName, c.mText)};
        // The script path comes first and the options follow it.
        arguments.insert(arguments.end(), c.mOptions.begin(), c.mOptions.end());
        Result r = Tool(arguments);
        EXPECT_EQ(r.mStatus, c.mStatus) << r.mErr;
        EXPECT_NE(r.mOut.find(c.mOut), std::string::npos) << r.mOut;
        EXPECT_NE(r.mErr.find(c.mErr), std::string::npos) << r.mErr;
    }
}

} // namespace
