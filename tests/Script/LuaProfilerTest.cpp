/*
 * Runs scripts with profiling switched on and checks the call counts, the cost tables and the
 * allocation table that the manager writes to the log. The native helpers bracket their work with
 * enter and leave calls, keyed by the pointer that BeginNativeCall returns. Records are looked up
 * by that registration pointer for natives and by the function's address for Lua functions. A dump
 * clears the counters, so counts are read before it.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "Common/NamedBuffer.h"
#include "ScriptTestSupport.h"

namespace YalmoTest {
namespace {

// Registration data of the native test functions: their identities for the profiler.
const char kNatData = 0;
// Both constants hold the same value and only their two distinct addresses matter, so they must
// stay separate objects.
const char kSlowData = 0;

// Enter and leave must stay paired around the work. The record is later found under &kNatData, the
// pointer given at registration.
int Nat(lua_State* state) {
    const void* data = SM().BeginNativeCall(nullptr, state);
    SM().ProfileNativeEnter(data);
    SM().ProfileNativeLeave();
    return SM().ReturnNothing();
}

// slow(ms): sleeps, timed.
int Slow(lua_State* state) {
    const void* data = SM().BeginNativeCall(nullptr, state);
    SM().ProfileNativeEnter(data);
    // The sleep lies between enter and leave, so it counts as cost. sleep_for blocks for at least
    // the given time, which lets tests assert lower bounds.
    std::this_thread::sleep_for(std::chrono::milliseconds(SM().GetArgInt32(0)));
    SM().ProfileNativeLeave();
    return SM().ReturnNothing();
}

// Switches profiling on while its Lua caller is already running, so that caller's entry has gone
// by unseen.
int StartProfile(lua_State* state) {
    SM().BeginNativeCall(nullptr, state);
    SM().EnableProfile(1);
    return SM().ReturnNothing();
}

class ProfilerTest : public ScriptTest {
protected:
    // The key is the address lua_topointer gives for the function. The global keeps the function
    // alive, so popping before the look-up is fine and leaves the stack balanced.
    const ProfileRecord* ScriptRecord(const char* global) {
        lua_State* L = mManager->GetScriptState();
        lua_getglobal(L, global);
        const void* function = lua_topointer(L, -1);
        lua_pop(L, 1);
        return mManager->FindProfileRecord(function);
    }
    // -1 means that no record exists, which a count of 0 would not tell apart.
    int Calls(const char* global) {
        const ProfileRecord* record = ScriptRecord(global);
        return record != nullptr ? record->mCalls : -1;
    }
    // The dump's lines (after the last "Begin").
    std::vector<std::u16string> DumpLines() {
        // Clearing first makes index 0 the first message of this dump.
        mLog.Reset();
        mManager->DumpProfile();
        return mLog.Messages(0);
    }
    // The number after prefix in line (with " ms" after it), or -1 when line does not match.
    static double NumberAfter(const std::u16string& line, const std::u16string& prefix) {
        // The size check comes before the subtraction, which is unsigned and would wrap on a short
        // line. With prefix "cost ", the line "cost 2.5 ms" has 11 - 5 - 3 = 3 characters left,
        // "2.5".
        if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 3 || line.substr(line.size() - 3) != u" ms")
            return -1;
        const std::string number =
            StringEncoding::ToUtf8(line.substr(prefix.size(), line.size() - prefix.size() - 3).c_str());
        // An empty remainder gives -1, and so does a sign or an exponent.
        return number.find_first_not_of("0123456789.") == std::string::npos && !number.empty() ? std::stod(number) : -1;
    }
    static int Count(const std::vector<std::u16string>& lines, const std::u16string& part) {
        int n = 0;
        for (const auto& line : lines)
            if (line.find(part) != std::u16string::npos) ++n;
        return n;
    }
};

TEST_F(ProfilerTest, ExactCountsWithTailCalls) {
    AssertCounter asserts;
    // Profiling must be on before nat is registered, or its calls would not be timed.
    mManager->EnableProfile(1);
    EXPECT_EQ(mManager->GetProfileLevel(), 1);
    mManager->RegisterFunction("nat", const_cast<char*>(&kNatData), &Nat, false);
    // f runs three times in the loop and once under pcall, so f and nat reach 4. The error then
    // unwinds the anonymous function without a normal return. g ends in a tail call that gives up
    // its frame to h, yet both must count 2.
    Run(u"function f() nat() end\n"
        u"function h() return 1 end\n"
        u"function g() return h() end\n"
        u"for i = 1, 3 do f() end\n"
        u"g() g()\n"
        u"pcall(function() f() error('x') end)\n");
    EXPECT_EQ(Calls("f"), 4);
    EXPECT_EQ(Calls("g"), 2);
    EXPECT_EQ(Calls("h"), 2);
    const ProfileRecord* nat = mManager->FindProfileRecord(&kNatData);
    ASSERT_NE(nat, nullptr);
    EXPECT_EQ(nat->mCalls, 4);
    EXPECT_EQ(U(nat->mName), u"nat");
    EXPECT_EQ(asserts.Count(), 0u);

    const auto lines = DumpLines();
    EXPECT_EQ(Count(lines, u"  [Lua], f, (=test:1), called 4 time(s), total call cost "), 1);
    EXPECT_EQ(Count(lines, u"  [Lua], f, (=test:1), called 4 time(s), avg call cost "), 1);
    // A native has no script source, and the tables show this differently: () by total cost,
    // (Unknown) by average cost.
    EXPECT_EQ(Count(lines, u"  [C], nat, (), called 4 time(s), total call cost "), 1);
    EXPECT_EQ(Count(lines, u"  [C], nat, (Unknown), called 4 time(s), avg call cost "), 1);
    // The text stops before the kind of cost, so it matches one line in each of the two tables.
    EXPECT_EQ(Count(lines, u"  [Lua], g, (=test:3), called 2 time(s)"), 2);
    // A second dump has only the headers: the counters were reset.
    const auto again = DumpLines();
    const std::vector<std::u16string> headers = {
        u"[LS] Dump lua profile Begin",      u"", u"[LS] Order by total call cost (ms)", u"",
        u"[LS] Order by avg call cost (ms)", u"", u"[LS] Dump lua profile finished"};
    EXPECT_EQ(again, headers);
}

TEST_F(ProfilerTest, StartedInsideACall) {
    AssertCounter asserts;
    mManager->RegisterFunction("startProfile", nullptr, &StartProfile, false);
    Run(u"function inner() end\n"
        u"function outer() startProfile() inner() end\n"
        u"outer() outer()\n");
    // inner runs after startProfile both times and counts 2. The first outer was entered before
    // profiling began, so only the second counts.
    EXPECT_EQ(Calls("inner"), 2);
    EXPECT_EQ(Calls("outer"), 1);
    // Natives published before profiling was on are not timed.
    EXPECT_EQ(Count(DumpLines(), u"startProfile"), 0);
    EXPECT_EQ(asserts.Count(), 0u);
}

TEST_F(ProfilerTest, SlowCallsAndAverages) {
    mManager->EnableProfile(1);
    mManager->RegisterFunction("slow", const_cast<char*>(&kSlowData), &Slow, false);
    Run(u"function luaSlow() slow(2) end");
    // Both -1 and 0 turn the slow-call messages off, although slow(2) takes at least 2 ms.
    for (int threshold : {-1, 0}) {
        mLog.Reset();
        mManager->SetProfileThreshold(threshold);
        Run(u"luaSlow()");
        EXPECT_EQ(TraceLines(u"[LS] Cost too much time"), 0);
    }
    mLog.Reset();
    mManager->SetProfileThreshold(1);
    EXPECT_EQ(mManager->GetProfileThreshold(), 1);
    Run(u"luaSlow()");
    const auto lines = mLog.Messages(0);
    // slow, then luaSlow, then the chunk itself (a script function without a name).
    ASSERT_EQ(lines.size(), 12u);
    // A report is four messages: heading, blank, detail, blank. Three reports make 12, with
    // details at indexes 2, 6 and 10.
    for (size_t group = 0; group < 12; group += 4) {
        EXPECT_EQ(lines[group], u"[LS] Cost too much time, threshold is 1 ms");
        EXPECT_EQ(lines[group + 1], u"");
        EXPECT_EQ(lines[group + 3], u"");
    }
    EXPECT_GE(NumberAfter(lines[2], u"  [C], slow, (), cost "), 1.0);
    EXPECT_GE(NumberAfter(lines[6], u"  [Lua], luaSlow, (=test:1), cost "), 1.0);

    // Clears the three slow calls made so far. Without this the next run would bring the count to
    // 6 and no line would say "called 3 time(s)".
    mManager->DumpProfile();
    mManager->SetProfileThreshold(-1);
    Run(u"for i = 1, 3 do slow(3) end");
    double total = -1, average = -1;
    for (const auto& line : DumpLines()) {
        // Lines that do not match give -1, so the maximum keeps the matching figure, or stays -1
        // and fails the checks below.
        total = std::max(total, NumberAfter(line, u"  [C], slow, (), called 3 time(s), total call cost "));
        average = std::max(average, NumberAfter(line, u"  [C], slow, (Unknown), called 3 time(s), avg call cost "));
    }
    EXPECT_GE(total, 9.0);
    // Both figures are read back from printed text, hence the tolerance.
    EXPECT_NEAR(average, total / 3, 0.01);
}

TEST_F(ProfilerTest, LongTablesAreCut) {
    mManager->EnableProfile(1);
    std::u16string code;
    // 130 different functions, each called once, exceed the 100 rows a table shows, so both tables
    // end with "30 more ...".
    for (int i = 1; i <= 130; ++i) {
        std::u16string name = u"fn";
        for (char digit : std::to_string(i)) name += static_cast<char16_t>(digit);
        code += u"function " + name + u"() end " + name + u"()\n";
    }
    Run(code);
    const auto lines = DumpLines();
    EXPECT_EQ(Count(lines, u"  30 more ..."), 2);
    EXPECT_EQ(Count(lines, u"called 1 time(s), total call cost"), 100);
    EXPECT_EQ(Count(lines, u"called 1 time(s), avg call cost"), 100);
}

TEST_F(ProfilerTest, DestructionDumps) {
    mManager->EnableProfile(1);
    Run(u"function f() end f()");
    mLog.Reset();
    // The manager writes its tables while it is destroyed. The log belongs to the fixture and can
    // still be read afterwards.
    mManager.reset();
    EXPECT_EQ(TraceLines(u"[LS] Dump lua profile Begin"), 1);
    EXPECT_EQ(TraceLines(u"  [Lua], f, (=test:1), called 1 time(s), total call cost"), 1);
}

TEST_F(ProfilerTest, AllocationStatistics) {
    mManager->AllocStats(1000);
    NamedBuffer script(u"alloc.lua");
    const char text[] = "local keep = {}\n"
                        "function build(n) for i = 1, n do keep[#keep + 1] = string.rep('x', 200) .. i end end\n"
                        "build(50)\n"
                        "local small = {}\n";
    script.Attach(text, sizeof(text) - 1);
    mManager->ExecuteBuffer(script, 0);
    mLog.Reset();
    // This call writes the table gathered since the call with 1000.
    mManager->AllocStats(0);
    const auto lines = mLog.Messages(0);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), u"[LS] Dump Lua Alloc Begin");
    EXPECT_EQ(lines[1], u"[LS] Order by total alloc size (byte)");
    EXPECT_EQ(lines.back(), u"[LS] Dump Lua Alloc End");
    long previous = -1;
    bool sawBuild = false;
    for (size_t i = 2; i + 1 < lines.size(); ++i) {
        // "alloc.lua:LINE:FUNCTION\t\tTOTAL\tCOUNT\tAVERAGE"
        const std::string line = StringEncoding::ToUtf8(lines[i].c_str());
        long total = 0, count = 0, average = 0;
        char key[256] = {};
        // The width 255 leaves room for the terminator in key, and all four fields must be read.
        ASSERT_EQ(std::sscanf(line.c_str(), "%255[^\t]\t\t%ld\t%ld\t%ld", key, &total, &count, &average), 4) << line;
        ASSERT_EQ(std::string(key).rfind("alloc.lua:", 0), 0u) << line;
        EXPECT_GE(total, 1000);
        // The average is a whole number, rounded down: 1001 bytes in 2 allocations give 500.
        EXPECT_EQ(average, total / count);
        // The first row has no predecessor; from then on totals may not rise.
        if (previous >= 0) {
            EXPECT_LE(total, previous);
        }
        previous = total;
        if (std::string(key) == "alloc.lua:2:build") sawBuild = true;
    }
    EXPECT_TRUE(sawBuild);

    // Nothing reaches a huge threshold; the records were forgotten after the last table.
    mManager->AllocStats(1 << 30);
    mManager->ExecuteBuffer(script, 0);
    mLog.Reset();
    mManager->AllocStats(-1);
    EXPECT_EQ(mLog.Messages(0).size(), 3u);
}

} // namespace
} // namespace YalmoTest
