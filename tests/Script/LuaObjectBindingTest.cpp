#include "Common/NamedBuffer.h"
#include "Common/StringFormatter.h"
#include "Script/ScriptMethod.h"
#include "ScriptTestSupport.h"

namespace YalmoTest {
namespace {

// ---- Thunks of the test classes "Thing" (with catch-all accessors) and "Plain" ----

Counter* Self() {
    return static_cast<Counter*>(SM().BindSelf(false));
}

int NewThing(lua_State* state) {
    SM().BeginNativeCall(nullptr, state);
    auto* object = new Counter;
    SM().RegisterObject("Thing", object, SM().GetArgBool(0));
    return SM().ReturnObject(object);
}

int NewPlain(lua_State* state) {
    SM().BeginNativeCall(nullptr, state);
    return SM().ReturnObject(new Counter("Plain"));
}

// add(n): adds and chains.
int Add(lua_State* state) {
    SM().BeginNativeCall(nullptr, state);
    Counter* self = Self();
    if (self == nullptr) return SM().ReturnNothing();
    self->mValue += SM().GetArgInt32(0);
    return SM().ReturnNothing();
}

int GetValue(lua_State* state) {
    SM().BeginNativeCall(nullptr, state);
    Counter* self = Self();
    return self != nullptr ? SM().ReturnInt32(self->mValue) : SM().ReturnNothing();
}

// Writes of "value" are done natively; writes of "loose" report nothing back (stored raw too).
int SetValue(lua_State* state) {
    SM().BeginNativeCall(nullptr, state);
    Counter* self = Self();
    if (self == nullptr) return SM().ReturnNothing();
    self->mValue = SM().GetArgInt32(0);
    return SM().ReturnBool(true);
}

int sLooseWrites = 0;
int SetLoose(lua_State* state) {
    SM().BeginNativeCall(nullptr, state);
    ++sLooseWrites;
    return SM().ReturnVariable(Variable());
}

int CatchAllGet(lua_State* state) {
    SM().BeginNativeCall(nullptr, state);
    if (Self() == nullptr) return SM().ReturnNothing();
    const String text = String(u"any:") + StringPtr(SM().GetArgString(0));
    return SM().ReturnString(text);
}

int Fail(lua_State* state) {
    SM().BeginNativeCall(nullptr, state);
    SM().RaiseError(u"bad %d thing");
    return SM().ReturnNothing();
}

// echo2(a, b): both texts stay valid until the return.
int Echo2(lua_State* state) {
    SM().BeginNativeCall(nullptr, state);
    const char16_t* a = SM().GetArgString(0);
    const char16_t* b = SM().GetArgString(1);
    std::u16string joined = std::u16string(a) + u"|" + b;
    return SM().ReturnString(joined.c_str());
}

// around(f, x): holds its text argument while a script callback runs native calls of its own.
int Around(lua_State* state) {
    SM().BeginNativeCall(nullptr, state);
    const char16_t* mine = SM().GetArgString(1);
    const int ref = SM().RefFunctionArg(0);
    SM().CallFunction0(nullptr, static_cast<ScriptKey>(ref));
    int released = ref;
    SM().ReleaseFunctionRef(released);
    std::u16string copy(mine);
    return SM().ReturnString(copy.c_str());
}

// onEvent(f): stores f in the object's table under key 16.
int OnEvent(lua_State* state) {
    SM().BeginNativeCall(nullptr, state);
    Counter* self = Self();
    if (self != nullptr) SM().SetObjectCallbackFromArg(self, 16, 0);
    return SM().ReturnNothing();
}

class BindingTest : public ScriptTest {
protected:
    BindingTest() {
        sLooseWrites = 0;
        IScriptManager& sm = *mManager;
        sm.BeginClass("Thing", &NewThing);
        sm.RegisterFunction("add", nullptr, &Add, false);
        sm.RegisterFunction("fail", nullptr, &Fail, false);
        sm.RegisterFunction("onEvent", nullptr, &OnEvent, false);
        sm.RegisterProperty("value", nullptr, &GetValue, nullptr, &SetValue);
        sm.RegisterProperty("loose", nullptr, nullptr, nullptr, &SetLoose);
        sm.RegisterReadOnlyProperty("", nullptr, &CatchAllGet);
        Variable k(u"", Variable::_TYPE_INT32);
        k.SetInt64(7);
        sm.RegisterConstant("k", k, false);
        sm.RegisterConstant("k", k, true);
        sm.RegisterFunction("echo2", nullptr, &Echo2, true);
        sm.RegisterFunction("around", nullptr, &Around, true);
        sm.EndClass();
        sm.BeginClass("Plain", &NewPlain);
        sm.RegisterFunction("add", nullptr, &Add, false);
        sm.RegisterProperty("value", nullptr, &GetValue, nullptr, &SetValue);
        sm.EndClass();
    }
    void Collect() { mManager->CollectGarbage(); }
};

TEST_F(BindingTest, ReadOrder) {
    Run(u"obj = Thing.new() obj:add(3)");
    struct Case {
        const char16_t* mExpression;
        const char16_t* mExpected; // tostring of the result
    } cases[] = {
        {u"obj.value", u"3"},               // getter
        {u"obj.k", u"7"},                   // class constant
        {u"Thing.k", u"7"},                 // constant on the class table
        {u"type(obj.add)", u"function"},    // method
        {u"obj.whatever", u"any:whatever"}, // catch-all getter with the key
        {u"obj[5]", u"any:5"},
        {u"getmetatable(obj) == Thing", u"true"},
        {u"type(obj)", u"table"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Text(u"return tostring(" + std::u16string(c.mExpression) + u")"), c.mExpected) << Utf8(c.mExpression);
    // Own fields come first, then class members.
    EXPECT_EQ(Text(u"rawset(obj, 'k', 'own') return obj.k"), u"own");
    EXPECT_EQ(Text(u"function Thing.extra(o) return 'x' .. o.value end return obj:extra()"), u"x3");
    // Without a catch-all getter an unknown field is nil.
    EXPECT_EQ(Text(u"local p = Plain.new() return tostring(p.unknown)"), u"nil");
}

TEST_F(BindingTest, WriteOrder) {
    Run(u"obj = Thing.new() ext = Thing.new(true) plain = Plain.new()");
    // A setter that reports a value back consumes the write.
    EXPECT_EQ(Number(u"obj.value = 9 return obj.value"), 9);
    EXPECT_EQ(Text(u"return tostring(rawget(obj, 'value'))"), u"nil");
    // A setter that reports nothing lets the raw store happen as well.
    EXPECT_EQ(Number(u"obj.loose = 4 return rawget(obj, 'loose')"), 4);
    EXPECT_EQ(sLooseWrites, 1);
    // Undeclared fields: the object's own table, or its extension table.
    EXPECT_EQ(Number(u"plain.note = 1 return rawget(plain, 'note')"), 1);
    EXPECT_EQ(Text(u"ext.note = 'e' return tostring(rawget(ext, 'note')) .. ext.note"), u"nile");
    // Class members added by scripts reach existing instances.
    EXPECT_EQ(Number(u"Thing.twice = function(o) return o.value * 2 end return obj:twice()"), 18);
}

TEST_F(BindingTest, ToStringOfObjects) {
    auto* object = new Counter;
    mManager->RegisterObject("Plain", object, false);
    Variable v(u"", Variable::_TYPE_OBJECT);
    v.SetObject(object);
    mManager->SetVariable(nullptr, "obj", v);
    const String expected = StringFormatter::FormatString(u"table: 0x%08x", reinterpret_cast<std::uintptr_t>(object));
    EXPECT_EQ(Text(u"return tostring(obj)"), U(expected));
    EXPECT_EQ(Text(u"function Plain.tostring(o) return 'P' .. o.value end return tostring(obj)"), u"P0");
}

TEST_F(BindingTest, ObjectLifetimes) {
    // Dropped by the script that made it: deleted by the collection.
    Run(u"do local t = Thing.new() end");
    Collect();
    EXPECT_EQ(Counter::sDestroyed, 1);

    // Registered natively and never handed over: the strong table holds it.
    auto* owned = new Counter;
    mManager->RegisterObject("Thing", owned, false);
    Collect();
    EXPECT_EQ(Counter::sDestroyed, 1);

    // Kept: the object and its table (with the callback stored in it) survive collection.
    auto* kept = new Counter;
    mManager->RegisterObject("Thing", kept, false);
    Variable keptVar(u"", Variable::_TYPE_OBJECT);
    keptVar.SetObject(kept); // pushing it ends native ownership
    mManager->SetVariable(nullptr, "k", keptVar);
    mManager->KeepObject(kept);
    Run(u"k:onEvent(function() return 'clicked' end) k = nil");
    Collect();
    EXPECT_EQ(Counter::sDestroyed, 1);
    EXPECT_EQ(U(mManager->CallFunction0(kept, 16).GetString()), u"clicked");
    mManager->UnkeepObject(kept);
    Collect();
    EXPECT_EQ(Counter::sDestroyed, 2);

    // Attached: lives as long as its parent's table.
    Run(u"parent = Thing.new()");
    auto* child = new Counter;
    mManager->RegisterObject("Thing", child, false);
    Variable parentVar = mManager->GetVariable(nullptr, "parent");
    ASSERT_EQ(parentVar.Type(), Variable::_TYPE_OBJECT);
    auto* parent = static_cast<Counter*>(parentVar.Object());
    EXPECT_EQ(mManager->AttachObject(parent, child), child);
    Collect();
    EXPECT_EQ(Counter::sDestroyed, 2);
    Run(u"parent = nil");
    Collect();
    EXPECT_EQ(Counter::sDestroyed, 4);

    // Queued references hold the table first in, first out.
    auto* queued = new Counter;
    mManager->RegisterObject("Thing", queued, false);
    EXPECT_TRUE(mManager->PushObjectRef(queued));
    EXPECT_TRUE(mManager->PushObjectRef(queued));
    Variable queuedVar(u"", Variable::_TYPE_OBJECT);
    queuedVar.SetObject(queued);
    mManager->SetVariable(nullptr, "q", queuedVar); // ownership passes to scripts
    Run(u"q = nil");
    mManager->PopObjectRef(queued);
    Collect();
    EXPECT_EQ(Counter::sDestroyed, 4);
    mManager->PopObjectRef(queued);
    Collect();
    EXPECT_EQ(Counter::sDestroyed, 5);

    // Closing the state deletes what scripts own, never what native code owns: its owner
    // deletes it once, later.
    Run(u"last = Thing.new()");
    mManager.reset();
    EXPECT_EQ(Counter::sDestroyed, 6);
    EXPECT_FALSE(owned->IsRegistered());
    delete owned;
    EXPECT_EQ(Counter::sDestroyed, 7);
}

TEST_F(BindingTest, NativeDestroyedObjectIsNoObject) {
    auto* object = new Counter;
    mManager->RegisterObject("Thing", object, false);
    Variable v(u"", Variable::_TYPE_OBJECT);
    v.SetObject(object);
    mManager->SetVariable(nullptr, "gone", v);
    mManager->KeepObject(object);
    delete object;
    mLog.Reset();
    // Methods and properties find no object: nothing happens, nothing crashes.
    EXPECT_EQ(Number(u"return select('#', gone:add(1))"), 0);
    EXPECT_EQ(Text(u"return tostring(gone.value)"), u"nil");
    EXPECT_EQ(TraceLines(u"[LS] Method called on an object whose native object is gone"), 2);
    EXPECT_EQ(Text(u"return tostring(gone)"), u"table: 0x00000000");
    Collect();
    EXPECT_EQ(Counter::sDestroyed, 1);
}

TEST_F(BindingTest, WrongClassSelfDoesNothing) {
    Run(u"t = Thing.new() p = Plain.new() p:add(5)");
    mLog.Reset();
    EXPECT_EQ(Number(u"return select('#', t.add(p, 100))"), 0);
    EXPECT_EQ(Number(u"return p.value"), 5);
    EXPECT_EQ(TraceLines(u"[LS] Method of class Thing called on an object of class Plain, ignored"), 1);
    // Arguments still start after the rejected object.
    EXPECT_EQ(Number(u"t:add(2) return t.value"), 2);
    // A plain table as self is no object at all.
    EXPECT_EQ(Number(u"return select('#', t.add({}, 1))"), 0);
}

TEST_F(BindingTest, ForgedSelfIsNoObject) {
    Run(u"t = Thing.new() t:add(3)");
    // A script-made table, or userdata, whose metatable slot holds some other userdata.
    EXPECT_EQ(Number(u"return select('#', t.add(setmetatable({}, {[3] = newproxy()}), 1))"), 0);
    EXPECT_EQ(Number(u"local u = newproxy(true) getmetatable(u)[3] = newproxy() return select('#', t.add(u, 1))"), 0);
    // Even a userdata given the cells' own metatable through the debug library is no object,
    // neither as self nor when it is collected.
    EXPECT_EQ(Number(u"local cellMeta = debug.getmetatable(debug.getmetatable(t)[3]) "
                     u"local fake = newproxy() debug.setmetatable(fake, cellMeta) "
                     u"return select('#', t.add(setmetatable({}, {[3] = fake}), 1))"),
              0);
    Collect();
    EXPECT_EQ(Number(u"return t.value"), 3);
    EXPECT_EQ(Counter::sDestroyed, 0);
}

TEST_F(BindingTest, DeeplyNestedNativeCallsKeepTheirArguments) {
    // Forty native calls open at once, each holding its own text while the next one runs.
    std::u16string expected;
    for (int level = 40; level >= 1; --level) {
        expected += u'L';
        for (const char digit : std::to_string(level)) expected += static_cast<char16_t>(digit);
    }
    EXPECT_EQ(Text(u"local function r(n) if n == 0 then return '' end local inner "
                   u"return Thing.around(function() inner = r(n - 1) end, 'L' .. n) .. inner end return r(40)"),
              expected);
}

TEST_F(BindingTest, RaisedErrors) {
    // Caught by pcall with the calling position and the text taken verbatim.
    EXPECT_EQ(Text(u"local t = Thing.new()\nlocal ok, e = pcall(t.fail, t)\nreturn tostring(ok) .. ' ' .. e"),
              u"false bad %d thing");
    EXPECT_EQ(Text(u"local t = Thing.new()\nlocal ok, e = pcall(function() t:fail() end)\nreturn e"),
              u"test:2: bad %d thing");
    // Uncaught: the run fails with that text and a traceback.
    EXPECT_TRUE(Run(u"local t = Thing.new()\nt:fail()").IsNull());
    EXPECT_EQ(Utf8(mManager->GetLastError()).rfind("test:2: bad %d thing\nstack traceback:", 0), 0u);
    // Outside a native call nothing is pending, so the next call returns normally.
    mManager->RaiseError(u"stray");
    EXPECT_EQ(Number(u"local t = Thing.new() return t:add(1).value"), 1);
}

int RunNested(lua_State* state) {
    SM().BeginNativeCall(nullptr, state);
    NamedBuffer buffer(u"inner.lua");
    buffer.Attach("error('inner failed')", 21);
    SM().ExecuteBuffer(buffer, 0);
    return SM().ReturnNothing();
}

TEST_F(BindingTest, ExecuteBufferErrorReachesCallingScript) {
    mManager->RegisterFunction("runNested", nullptr, &RunNested, false);
    const std::u16string result = Text(u"local ok, e = pcall(runNested) return tostring(ok) .. ' ' .. e");
    EXPECT_EQ(result.rfind(u"false inner.lua:1: inner failed", 0), 0u) << Utf8(result.c_str());
}

TEST_F(BindingTest, ArgumentsAndReturns) {
    mManager->RegisterFunction(
        "ret", nullptr,
        [](lua_State* state) {
            IScriptManager& sm = SM();
            sm.BeginNativeCall(nullptr, state);
            switch (sm.GetArgInt32(0)) {
            case 0: return sm.ReturnUInt32(0xFFFFFFFFu);
            case 1: return sm.ReturnInt64(0x100000005LL);
            case 2: return sm.ReturnChar(0xFFFF);
            case 3: return sm.ReturnInt8(-1);
            case 4: return sm.ReturnUInt8(255);
            case 5: return sm.ReturnUInt64(0xFFFFFFFFFFFFFFFFull);
            case 6: return sm.ReturnInt16(-32768);
            default: return sm.ReturnDouble(0.25);
            }
        },
        false);
    const double expected[] = {-1, 5, 65535, -1, 255, -1, -32768, 0.25};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(Number(u"return ret(" + std::u16string(1, char16_t(u'0' + i)) + u")"), expected[i]) << i;

    struct ArgCase {
        const char16_t* mArgument;
        int mKind;
        double mExpected;
    } argCases[] = {
        {u"300", 0, 44},                  // int8: low 8 bits
        {u"-1.7", 1, -1},                 // int32: toward zero
        {u"4294967295", 2, 4294967295.0}, // uint32
        {u"0/0", 1, 0},                   // NaN
        {u"1e300", 1, 0},                 // far out of range: defined, low bits of the wrapped value
        {u"'12'", 1, 12},                 // numeric text
        {u"nil", 1, 0},
        {u"", 1, 0},       // absent
        {u"-1", 3, 65535}, // uint16
    };
    mManager->RegisterFunction(
        "arg", nullptr,
        [](lua_State* state) {
            IScriptManager& sm = SM();
            sm.BeginNativeCall(nullptr, state);
            switch (sm.GetArgInt32(1)) {
            case 0: return sm.ReturnDouble(sm.GetArgInt8(0));
            case 2: return sm.ReturnDouble(sm.GetArgUInt32(0));
            case 3: return sm.ReturnDouble(sm.GetArgUInt16(0));
            default: return sm.ReturnDouble(sm.GetArgInt32(0));
            }
        },
        false);
    for (const ArgCase& c : argCases) {
        const std::u16string argument = c.mArgument[0] != 0 ? std::u16string(c.mArgument) : u"nil";
        const std::u16string kind(1, char16_t(u'0' + c.mKind));
        const double got = Number(u"return arg(" + argument + u", " + kind + u")");
        if (std::u16string(c.mArgument) == u"1e300")
            EXPECT_EQ(got, static_cast<std::int32_t>(got));
        else
            EXPECT_EQ(got, c.mExpected) << Utf8(c.mArgument);
    }

    // Text arguments: conversions of other values, and a long text as a heap copy.
    EXPECT_EQ(Text(u"return Thing.echo2(nil, true)"), u"nil|true");
    EXPECT_EQ(Text(u"return Thing.echo2(12.5, 'h\u00e9')"), u"12.5|h\u00e9");
    EXPECT_EQ(Text(u"return Thing.echo2(setmetatable({}, {__tostring = function() return 'T' end}), "
                   u"setmetatable({}, {__tostring = function() error('x') end})):sub(1, 11)"),
              u"T|table: 0x");
    const std::u16string longText(1500, u'w');
    EXPECT_EQ(Text(u"return Thing.echo2(string.rep('w', 1500), string.rep('v', 3))"), longText + u"|vvv");
    EXPECT_EQ(Number(u"return #Thing.echo2(string.rep('\u00e9', 2000), '')"), 2000 * 2 + 1);
    // A caller's text stays valid while nested native calls take and release their own.
    EXPECT_EQ(Text(u"return Thing.around(function() for i = 1, 5 do Thing.echo2('a', 'b') end end, 'mine')"), u"mine");
}

TEST_F(BindingTest, CoroutineCallsReadTheirOwnStack) {
    EXPECT_EQ(Number(u"local t = Thing.new()\n"
                     u"local co = coroutine.create(function(a) t:add(a) coroutine.yield() t:add(a * 10) end)\n"
                     u"coroutine.resume(co, 2) coroutine.resume(co)\n"
                     u"return t.value"),
              22);
}

int NewFailing(lua_State* state) {
    SM().BeginNativeCall(nullptr, state);
    SM().RaiseError(u"cannot make");
    return SM().ReturnNothing();
}

TEST_F(BindingTest, GlobalObjects) {
    EXPECT_TRUE(mManager->CreateGlobalObject("single", "Thing"));
    EXPECT_EQ(Number(u"single:add(4) return single.value"), 4);
    mManager->BeginClass("Broken", &NewFailing);
    mManager->EndClass();
    EXPECT_FALSE(mManager->CreateGlobalObject("broken", "Broken"));
    EXPECT_NE(Utf8(mManager->GetLastError()).find("cannot make"), std::string::npos);
}

TEST_F(BindingTest, BracketChecks) {
    AssertCounter asserts;
    mManager->EndClass();
    mManager->RegisterProperty("p", nullptr, &GetValue, nullptr, nullptr);
    EXPECT_EQ(asserts.Count(), 2u);
    // Global functions are registered with no class open.
    mManager->RegisterFunction("glob", nullptr, &Fail, false);
    EXPECT_EQ(Text(u"return type(glob)"), u"function");
    lua_State* L = mManager->GetScriptState();
    EXPECT_EQ(lua_gettop(L), 0);
}

// ---- Methods published through generated thunks (class "Gen", beside "Thing" and "Plain") ----

void GenAdd(Counter& self, int n) {
    self.mValue += n;
}
int GenValue(Counter& self) {
    return self.mValue;
}
double GenScale(Counter& self, double factor, bool negate) {
    return (negate ? -factor : factor) * self.mValue;
}
// Numbers come back as the Return operation of their type gives them.
std::uint32_t GenHigh(Counter&) {
    return 0x80000001u;
}
std::int64_t GenWide(Counter&) {
    return 0x100000005ll;
}
StringPtr GenJoin(Counter&, StringPtr a, const char16_t* b) {
    static std::u16string joined;
    joined = std::u16string(a.Str()) + u"+" + b;
    return joined.c_str();
}
void GenFail(Counter&) {
    SM().RaiseError(u"gen failed");
}
const char sGenLevelData = 0;
bool GenProfiled(Counter&) {
    return SM().GetProfileLevel() != 0;
}

int NewGen(lua_State* state) {
    SM().BeginNativeCall(nullptr, state);
    return SM().ReturnObject(new Counter("Gen"));
}

int NewTimed(lua_State* state) {
    SM().BeginNativeCall(nullptr, state);
    return SM().ReturnObject(new Counter("Timed"));
}

class GeneratedThunkTest : public BindingTest {
protected:
    GeneratedThunkTest() {
        IScriptManager& sm = *mManager;
        sm.BeginClass("Gen", &NewGen);
        sm.RegisterFunction("add", nullptr, &ScriptMethod<&GenAdd>::Thunk, false);
        sm.RegisterFunction("value", nullptr, &ScriptMethod<&GenValue>::Thunk, false);
        sm.RegisterFunction("scale", nullptr, &ScriptMethod<&GenScale>::Thunk, false);
        sm.RegisterFunction("high", nullptr, &ScriptMethod<&GenHigh>::Thunk, false);
        sm.RegisterFunction("wide", nullptr, &ScriptMethod<&GenWide>::Thunk, false);
        sm.RegisterFunction("join", nullptr, &ScriptMethod<&GenJoin>::Thunk, false);
        sm.RegisterFunction("fail", nullptr, &ScriptMethod<&GenFail>::Thunk, false);
        sm.EndClass();
    }
};

TEST_F(GeneratedThunkTest, ArgumentsResultsAndChaining) {
    // A method returning nothing returns self; missing arguments read as 0 / false.
    EXPECT_EQ(Number(u"local g = Gen.new() return g:add(2):add(3):add():value()"), 5);
    EXPECT_EQ(Number(u"local g = Gen.new() g:add(4) return g:scale(2.5, true)"), -10);
    EXPECT_EQ(Number(u"local g = Gen.new() g:add(4) return g:scale(0.5)"), 2);
    // Integers are truncated toward zero, wrapping far out of range.
    EXPECT_EQ(Number(u"local g = Gen.new() g:add(-7.9) g:add(2^64 + 4096) return g:value()"), 4089);
    EXPECT_EQ(Number(u"return Gen.new():high()"), -2147483647);
    EXPECT_EQ(Number(u"return Gen.new():wide()"), 5);
    EXPECT_EQ(Text(u"return Gen.new():join('a\u00e9', 12)"), u"a\u00e9+12");
}

TEST_F(GeneratedThunkTest, SelfIsCheckedAsForHandWrittenThunks) {
    Run(u"g = Gen.new() g:add(1) p = Plain.new() p:add(5)");
    mLog.Reset();
    // Another class, a plain table, a forged cell, nothing at all: the method does not run.
    EXPECT_EQ(Number(u"return select('#', g.add(p, 100))"), 0);
    EXPECT_EQ(Number(u"return p.value"), 5);
    EXPECT_EQ(TraceLines(u"[LS] Method of class Gen called on an object of class Plain, ignored"), 1);
    EXPECT_EQ(Number(u"return select('#', g.add({}, 1))"), 0);
    EXPECT_EQ(Number(u"return select('#', g.add(setmetatable({}, {[3] = newproxy()}), 1))"), 0);
    EXPECT_EQ(Number(u"local cellMeta = debug.getmetatable(debug.getmetatable(g)[3]) "
                     u"local fake = newproxy() debug.setmetatable(fake, cellMeta) "
                     u"return select('#', g.add(setmetatable({}, {[3] = fake}), 1))"),
              0);
    EXPECT_EQ(Number(u"return select('#', g.add())"), 0);
    EXPECT_EQ(Number(u"return g:value()"), 1);
    // A hand-written method of another class refuses a Gen object the same way.
    EXPECT_EQ(Number(u"return select('#', p.add(g, 100))"), 0);
    EXPECT_EQ(Number(u"return g:value()"), 1);

    // An object native code destroyed is no object.
    auto* object = new Counter("Gen");
    Variable v(u"", Variable::_TYPE_OBJECT);
    v.SetObject(object);
    mManager->SetVariable(nullptr, "gone", v);
    mManager->KeepObject(object);
    delete object;
    mLog.Reset();
    EXPECT_EQ(Number(u"return select('#', gone:add(1))"), 0);
    EXPECT_EQ(TraceLines(u"[LS] Method called on an object whose native object is gone"), 1);
}

TEST_F(GeneratedThunkTest, RaisedErrorsAndProfiling) {
    EXPECT_EQ(Text(u"local g = Gen.new()\nlocal ok, e = pcall(function() g:fail() end)\nreturn e"),
              u"test:2: gen failed");
    // A pending error never reaches a later call.
    EXPECT_EQ(Number(u"return Gen.new():add(2):value()"), 2);
    // Timed under its registration data while the profiler is on.
    mManager->EnableProfile(1);
    mManager->BeginClass("Timed", &NewTimed);
    mManager->RegisterFunction("profiled", const_cast<char*>(&sGenLevelData), &ScriptMethod<&GenProfiled>::Thunk,
                               false);
    mManager->EndClass();
    EXPECT_EQ(Text(u"local t = Timed.new() local r for i = 1, 3 do r = t:profiled() end return tostring(r)"), u"true");
    const ProfileRecord* record = mManager->FindProfileRecord(&sGenLevelData);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->mCalls, 3);
    mManager->EnableProfile(0);
}

} // namespace
} // namespace YalmoTest
