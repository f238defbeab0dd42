/*
 * Checks how the manager runs, compiles and calls scripts, and how values cross between Variables
 * and Lua in both directions. The fixture installs an error callback that appends to a shared
 * list, so one failure can be compared in three places: the last error, the callback and the log.
 * Some tests take the raw Lua state from the manager to look at the stack or to add a native
 * function. A successful run empties the last error, so it has to be read before the next run.
 */
#include <cstdio>
#include <fstream>

#include "ScriptTestSupport.h"

namespace YalmoTest {
namespace {

// The callback is a plain function without context, so its texts go to a list outside the fixture.
// The list outlives a test, which is why the constructor empties it.
std::vector<std::u16string> sCallbackTexts;
void RecordError(StringPtr text) {
    sCallbackTexts.push_back(U(text));
}

class ScriptManagerTest : public ScriptTest {
protected:
    // The base class has already created the manager, so the callback is in place before a test
    // body runs.
    ScriptManagerTest() {
        sCallbackTexts.clear();
        mManager->SetErrorCallback(&RecordError);
    }
};

TEST_F(ScriptManagerTest, ExecuteResultModes) {
    struct Case {
        const char16_t* mCode;
        int mMode;
        _dword mType;
    } cases[] = {
        {u"return 1, 2", 1, Variable::_TYPE_DOUBLE}, {u"return 'x'", 1, Variable::_TYPE_STRING},
        {u"return false", 1, Variable::_TYPE_BOOL},  {u"return nil", 1, Variable::_TYPE_NONE},
        {u"return 5", 0, Variable::_TYPE_NONE},
    };
    // Mode 1 gives the first result, with numbers as doubles, so "return 1, 2" yields 1.0. Mode 0
    // drops the 5 and gives the same type as a returned nil.
    for (const Case& c : cases) {
        Variable v = Run(c.mCode, c.mMode);
        EXPECT_EQ(v.Type(), c.mType) << Utf8(c.mCode);
        EXPECT_TRUE(mManager->GetLastError().IsEmpty());
    }
    EXPECT_EQ(Run(u"return 1, 2").AsDouble(), 1.0);
    // Any other mode leaves the result on the stack for the native call in progress.
    lua_State* L = mManager->GetScriptState();
    // The height is noted first to prove that exactly one value was left. The pop below restores
    // the balance.
    const int top = lua_gettop(L);
    Run(u"return 42", 2);
    ASSERT_EQ(lua_gettop(L), top + 1);
    EXPECT_EQ(lua_tonumber(L, -1), 42);
    lua_pop(L, 1);
}

TEST_F(ScriptManagerTest, ErrorsAreLoggedStoredAndReported) {
    struct Case {
        const char16_t* mCode;
        const char16_t* mStart; // expected start of the last error text
        // A compile error has no traceback, because no script function was running yet.
        bool mTraceback;
        bool mCompileOnly;
    } cases[] = {
        {u"x = = 1", u"[string \"x = = 1\"]:1:", false, true}, // compile error: chunk name is the text
        {u"x = = 1", u"test:1:", false, false},
        {u"error('boom')", u"test:1: boom", true, false},
        {u"local t = nil; return t.x", u"test:1: attempt to index", true, false},
    };
    for (const Case& c : cases) {
        mLog.Reset();
        sCallbackTexts.clear();
        // Run names its chunk "=test" and Lua drops the "=", hence "test:1:". CompileString is
        // given no name here.
        if (c.mCompileOnly)
            EXPECT_EQ(mManager->CompileString(c.mCode), 0);
        else
            EXPECT_TRUE(Run(c.mCode).IsNull());
        const std::u16string error = U(mManager->GetLastError());
        // rfind from position 0 matches only at the start, so text in front of the position would
        // fail.
        EXPECT_EQ(error.rfind(c.mStart, 0), 0u) << Utf8(error.c_str());
        EXPECT_EQ(error.find(u"stack traceback:") != std::u16string::npos, c.mTraceback) << Utf8(error.c_str());
        ASSERT_EQ(sCallbackTexts.size(), 1u);
        EXPECT_EQ(sCallbackTexts[0], error);
        EXPECT_EQ(TraceLines(error), 1);
    }
    // A non-text error value (or none) is a failure all the same, with a text that says so.
    for (const char16_t* code : {u"error({})", u"error()"}) {
        // error({}) raises a table and error() raises nil. The expected text stops before the type
        // name, so it fits both.
        sCallbackTexts.clear();
        EXPECT_TRUE(Run(code).IsNull());
        EXPECT_EQ(U(mManager->GetLastError()).rfind(u"script error (an error value of type ", 0), 0u);
        EXPECT_EQ(sCallbackTexts.size(), 1u);
    }
    // A successful run empties the last error.
    Run(u"error('again')");
    Run(u"return 1");
    EXPECT_TRUE(mManager->GetLastError().IsEmpty());
}

TEST_F(ScriptManagerTest, ExecuteFileAndBuffer) {
    // _TYPE_NORESULT says that nothing ran, unlike the _TYPE_NONE of a script that returned nil.
    // An empty file counts as nothing to run too.
    EXPECT_EQ(mManager->ExecuteFile(u"/nonexistent/script.lua", 1).Type(), Variable::_TYPE_NORESULT);
    char emptyPath[] = "/tmp/yalmo_script_emptyXXXXXX";
    // mkstemp replaces the X's in place, so the path must be a writable array. It also creates the
    // file, and the descriptor is not needed after that.
    const int emptyFd = mkstemp(emptyPath);
    ASSERT_GE(emptyFd, 0);
    close(emptyFd);
    EXPECT_EQ(mManager->ExecuteFile(StringEncoding::FromUtf8(emptyPath), 1).Type(), Variable::_TYPE_NORESULT);
    EXPECT_EQ(mManager->CompileFile(StringEncoding::FromUtf8(emptyPath)), 0);
    std::remove(emptyPath);

    char path[] = "/tmp/yalmo_script_fileXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // manager reads it.
    std::ofstream(path) << "local a = 20\nreturn a + 1, error('late')\n";
    // Both return values are worked out before the return, so error('late') stops the chunk and
    // the 21 is never delivered.
    Variable v = mManager->ExecuteFile(StringEncoding::FromUtf8(path), 1);
    EXPECT_TRUE(v.IsNull());
    // The chunk name is "@" + the file name, so messages carry it and the line.
    EXPECT_EQ(Utf8(mManager->GetLastError()).rfind(std::string(path) + ":2: late", 0), 0u)
        << Utf8(mManager->GetLastError());
    // Opening the path again truncates the earlier script.
    std::ofstream(path) << "return 'ok'";
    EXPECT_EQ(U(mManager->ExecuteFile(StringEncoding::FromUtf8(path), 1).GetString()), u"ok");
    std::remove(path);
}

TEST_F(ScriptManagerTest, CompiledFunctionsAndReferences) {
    // Compiling does not run the chunk. It gives a positive reference, or 0 on failure, and
    // CallFunction0 runs it later.
    const int ref = mManager->CompileString(u"return 6 * 7");
    ASSERT_GT(ref, 0);
    EXPECT_EQ(mManager->CallFunction0(nullptr, static_cast<ScriptKey>(ref)).AsDouble(), 42.0);
    mLog.Reset();
    // A reference that holds no function gives the null Variable and no log line.
    EXPECT_TRUE(mManager->CallFunction0(nullptr, 999999).IsNull());
    EXPECT_TRUE(mLog.Messages(0).empty());

    ByteBuffer buffer;
    // The length 10 covers "return ..." without its terminator. The dots stand for the arguments
    // of the chunk, so the call below gets its own argument back.
    buffer.Attach("return ...", 10);
    const int bufferRef = mManager->CompileBuffer(buffer);
    ASSERT_GT(bufferRef, 0);
    Variable arg(u"", Variable::_TYPE_STRING);
    arg.SetString(u"echo");
    EXPECT_EQ(U(mManager->CallFunction1(nullptr, static_cast<ScriptKey>(bufferRef), arg).GetString()), u"echo");
    // Releasing sets the variable it is given to 0. The copy keeps the old number in bufferRef, to
    // show that it no longer calls anything.
    int released = bufferRef;
    mManager->ReleaseFunctionRef(released);
    EXPECT_EQ(released, 0);
    EXPECT_TRUE(mManager->CallFunction0(nullptr, static_cast<ScriptKey>(bufferRef)).IsNull());
}

TEST_F(ScriptManagerTest, LibrariesAndJit) {
    // type gives "nil" for a missing global, so five absent libraries and functions read as one
    // joined string.
    EXPECT_EQ(Text(u"return type(package) .. type(io) .. type(os) .. type(ffi) .. type(require)"), u"nilnilnilnilnil");
    EXPECT_EQ(Text(u"return type(coroutine.create) .. type(table.insert) .. type(string.rep) .. type(math.floor) "
                   u".. type(bit.band) .. type(debug.traceback)"),
              u"functionfunctionfunctionfunctionfunctionfunction");
    // The inner parentheses keep only the first result of jit.status(), which tells whether the
    // JIT compiler is on. It is expected to be off.
    EXPECT_EQ(Run(u"return (jit.status())").Type(), Variable::_TYPE_BOOL);
    EXPECT_FALSE(Run(u"return (jit.status())").AsBool());
}

TEST_F(ScriptManagerTest, StatesAreIndependent) {
    Run(u"shared = 1");
    // The first state has index 0, so the new one is 1. The global set in state 0 is nil in state
    // 1 and still there after switching back.
    const int second = mManager->CreateScriptState();
    EXPECT_EQ(second, 1);
    EXPECT_FALSE(mManager->SwitchScriptState(5));
    EXPECT_EQ(TraceLines(u"[LS] Failed to switch script state to invalid index 5"), 1);
    ASSERT_TRUE(mManager->SwitchScriptState(second));
    EXPECT_EQ(Run(u"return shared").Type(), Variable::_TYPE_NONE);
    ASSERT_TRUE(mManager->SwitchScriptState(0));
    EXPECT_EQ(Number(u"return shared"), 1);
}

TEST_F(ScriptManagerTest, ScriptTablesIntoVariables) {
    Variable array = Run(u"return {10, 20, 30}");
    ASSERT_TRUE(array.IsArray());
    ASSERT_EQ(array.ChildCount(), 3);
    for (int i = 0; i < 3; ++i) {
        // Child names count from 0 while Lua counts from 1: the script's element 1 is child 0,
        // named "[0]", with value 10.
        EXPECT_EQ(U(array.ChildAt(i).Name()), u"[" + std::u16string(1, char16_t(u'0' + i)) + u"]");
        EXPECT_EQ(array.ChildAt(i).AsDouble(), 10.0 * (i + 1));
    }
    // The length can be read under "#", yet it is not among the three children counted above.
    EXPECT_EQ(array.Find(u"#").AsInt32(), 3);

    Variable table = Run(u"return {x = 'a', [5] = 2}");
    ASSERT_EQ(table.Type(), Variable::_TYPE_TABLE);
    // The child is found under the text "5" but remembers that its key was a number. Without that
    // it would go back into Lua as t['5'].
    Variable& five = table.Find(u"5");
    EXPECT_TRUE(five.HasNumericKey());
    EXPECT_EQ(five.NumericKey(), 5.0);
    EXPECT_EQ(U(table.Find(u"x").GetString()), u"a");
    // Back into a script: the numeric key stays a number key.
    mManager->SetVariable(nullptr, "t", table);
    EXPECT_EQ(Number(u"return t[5]"), 2);
    EXPECT_EQ(Run(u"return t['5']").Type(), Variable::_TYPE_NONE);

    // A hole makes it a table, not an array.
    EXPECT_EQ(Run(u"return {1, 2, nil, 4, x = 1}").Type(), Variable::_TYPE_TABLE);

    // A function becomes a reference that can be called back.
    Variable function = Run(u"return function(a) return a * 2 end");
    ASSERT_EQ(function.Type(), Variable::_TYPE_FUNCTION);
    Variable three(u"", Variable::_TYPE_INT32);
    three.SetInt64(3);
    // The function's value is its reference number. The argument goes in as an INT32 and the
    // result is the double 6.
    EXPECT_EQ(mManager->CallFunction1(nullptr, static_cast<ScriptKey>(function.AsInt64()), three).AsDouble(), 6.0);
}

TEST_F(ScriptManagerTest, CyclesAndDeepNestingConvertSafely) {
    Variable cyclic = Run(u"local t = {name = 'n'}; t.self = t; t.list = {t}; return t");
    ASSERT_EQ(cyclic.Type(), Variable::_TYPE_TABLE);
    // A link back to a table still being converted becomes an empty value, and the other fields
    // are kept.
    EXPECT_EQ(cyclic.Find(u"self").Type(), Variable::_TYPE_NONE);
    EXPECT_EQ(U(cyclic.Find(u"name").GetString()), u"n");
    // A table shared twice (not a cycle) converts both times.
    Variable shared = Run(u"local s = {1}; return {a = s, b = s}");
    EXPECT_TRUE(shared.Find(u"a").IsArray());
    EXPECT_TRUE(shared.Find(u"b").IsArray());

    Variable deep = Run(u"local t = {} local top = t for i = 1, 5000 do t.n = {} t = t.n end return top");
    EXPECT_EQ(deep.Type(), Variable::_TYPE_TABLE);
    int depth = 0;
    // Follows the single child of each level down. The bounds show that real nesting survives and
    // that 5000 levels are cut, without fixing the exact limit.
    for (const Variable* v = &deep; v->Type() == Variable::_TYPE_TABLE && v->ChildCount() > 0; v = &v->ChildAt(0))
        ++depth;
    EXPECT_GT(depth, 10);
    EXPECT_LT(depth, 5000);
}

TEST_F(ScriptManagerTest, VariablesIntoScriptValues) {
    struct Case {
        _dword mType;
        double mValue;
        const char16_t* mCheck; // script expression over v that must be true
    } cases[] = {
        {Variable::_TYPE_BOOL, 1, u"v == true"},          {Variable::_TYPE_INT8, -1, u"v == -1"},
        {Variable::_TYPE_UINT8, 255, u"v == 255"},        {Variable::_TYPE_WCHAR, 0xFFFF, u"v == 65535"},
        {Variable::_TYPE_INT32, -7, u"v == -7"},          {Variable::_TYPE_UINT32, 4294967295.0, u"v == -1"},
        {Variable::_TYPE_INT64, 4294967301.0, u"v == 5"}, {Variable::_TYPE_DOUBLE, 1.5, u"v == 1.5"},
        {Variable::_TYPE_NONE, 0, u"v == nil"},
    };
    // UINT32 and INT64 values reach the script as their low 32 bits, read as signed: 4294967295 -
    // 4294967296 = -1 and 4294967301 - 4294967296 = 5.
    for (const Case& c : cases) {
        Variable v(u"", c.mType);
        if (c.mType == Variable::_TYPE_UINT32)
            v.SetUInt64(static_cast<_qword>(c.mValue));
        else if (c.mType == Variable::_TYPE_INT64)
            v.SetInt64(static_cast<_large>(c.mValue));
        else
            v.SetDouble(c.mValue);
        mManager->SetVariable(nullptr, "v", v);
        EXPECT_TRUE(Run(u"return " + std::u16string(c.mCheck)).AsBool()) << Utf8(c.mCheck);
    }
    Variable text(u"", Variable::_TYPE_STRING);
    // The accented letter takes two bytes in UTF-8, so five characters give a length of 6.
    text.SetString(u"h\u00e9llo");
    mManager->SetVariable(nullptr, u"v", text);
    EXPECT_EQ(Number(u"return #v"), 6); // UTF-8 bytes
    Variable bytes(u"", Variable::_TYPE_BYTES);
    // The explicit length keeps the zero byte and the b after it.
    bytes.SetBytes("a\0b", 3);
    mManager->SetVariable(nullptr, "v", bytes);
    EXPECT_TRUE(Run(u"return v == 'a\\0b'").AsBool());
    Variable list(u"", Variable::_TYPE_ARRAY | Variable::_TYPE_INT32);
    // The elements are never given a value. If they became nil in the script, #v would be 0
    // instead of 4.
    list.AddElements(4);
    mManager->SetVariable(nullptr, "v", list);
    EXPECT_EQ(Number(u"return #v"), 4);
}

int sGetterCalls = 0;
// The count goes up first because luaL_error does not return.
int FailingGetter(lua_State* state) {
    ++sGetterCalls;
    return luaL_error(state, "getter failed");
}

TEST_F(ScriptManagerTest, GetVariableRunsLookupsProtected) {
    lua_State* L = mManager->GetScriptState();
    // A global table whose look-ups fail: reading through it must not reach the panic handler.
    Run(u"setmetatable(_G, {__index = function(t, k) error('no global ' .. k) end})");
    EXPECT_TRUE(mManager->GetVariable(nullptr, "missing").IsNull());
    EXPECT_NE(Utf8(mManager->GetLastError()).find("no global missing"), std::string::npos);
    // Takes the failing look-up off again, so that the steps below can use globals normally.
    Run(u"setmetatable(_G, nil)");
    lua_pushcfunction(L, &FailingGetter);
    lua_setglobal(L, "failing");
    // pcall catches the error and returns false first, which arrives as a BOOL.
    EXPECT_TRUE(Run(u"return pcall(failing)", 1).Type() == Variable::_TYPE_BOOL);
    EXPECT_EQ(sGetterCalls, 1);
    Variable number(u"", Variable::_TYPE_INT32);
    number.SetInt64(9);
    mManager->SetVariable(nullptr, "nine", number);
    EXPECT_EQ(mManager->GetVariable(nullptr, u"nine").AsDouble(), 9.0);
}

TEST_F(ScriptManagerTest, FailingScriptFinalisersDoNotEscape) {
    // newproxy(true) makes a userdata with its own metatable, which can hold __gc. Setting p to
    // nil leaves it to the collector, whose call of the finaliser then fails.
    Run(u"local p = newproxy(true) getmetatable(p).__gc = function() error('gc boom') end p = nil");
    mManager->CollectGarbage();
    // A plain result shows that the state still works after the failed finaliser.
    EXPECT_EQ(Number(u"return 1"), 1);
    // The same after a failed call, which collects on its own.
    Run(u"local p = newproxy(true) getmetatable(p).__gc = function() error('gc boom') end p = nil error('x')");
    EXPECT_EQ(Number(u"return 2"), 2);
}

} // namespace
} // namespace YalmoTest
