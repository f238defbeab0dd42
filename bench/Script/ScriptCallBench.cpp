// A method call through the class binding (no argument; int in and out; short text in and out)
// beside a raw lua_CFunction doing the same native work, called the same way from a script loop
// (interpreter only). "Bound" methods run through generated thunks (ScriptMethod.h), "Protocol"
// ones through thunks written by hand to the call protocol of IScriptManager.h. Each benchmark
// iteration runs the loop once; items are calls.

#include <benchmark/benchmark.h>

#include <lua.hpp>

#include "Common/EngineRecord.h"
#include "Common/Log.h"
#include "Common/StringEncoding.h"
#include "Script/LuaScriptManager.h"
#include "Script/ScriptMethod.h"
#include "Script/ScriptObject.h"

using namespace Yalmo;

namespace {

constexpr int kCalls = 100000;

class Target : public ScriptObject {
public:
    int mCount = 0;
};

IScriptManager& SM() {
    return *static_cast<IScriptManager*>(GetEngineRecord().mScriptManager);
}

// ---- Through the binding: methods given to generated thunks ----

void Ping(Target& self) {
    ++self.mCount;
}

int Twice(Target& self, int x) {
    ++self.mCount;
    return x * 2;
}

const char16_t* Echo(Target& self, const char16_t* text) {
    ++self.mCount;
    return text;
}

// ---- Through the binding: thunks written by hand to the call protocol ----

int BoundPing(lua_State* state) {
    IScriptManager& sm = SM();
    sm.BeginNativeCall(nullptr, state);
    auto* self = static_cast<Target*>(sm.BindSelf(false));
    if (self != nullptr) ++self->mCount;
    return sm.ReturnNothing();
}

int BoundTwice(lua_State* state) {
    IScriptManager& sm = SM();
    sm.BeginNativeCall(nullptr, state);
    auto* self = static_cast<Target*>(sm.BindSelf(false));
    if (self == nullptr) return sm.ReturnNothing();
    ++self->mCount;
    return sm.ReturnInt32(sm.GetArgInt32(0) * 2);
}

int BoundEcho(lua_State* state) {
    IScriptManager& sm = SM();
    sm.BeginNativeCall(nullptr, state);
    auto* self = static_cast<Target*>(sm.BindSelf(false));
    if (self == nullptr) return sm.ReturnNothing();
    ++self->mCount;
    return sm.ReturnString(sm.GetArgString(0));
}

// ---- Raw: the usual hand-written binding. The object is a full userdata holding the native
// pointer, checked with luaL_checkudata; methods come from its metatable's __index table.
// Text is converted to UTF-16 and back as the engine's text is. ----

Target* RawSelf(lua_State* state) {
    return *static_cast<Target**>(luaL_checkudata(state, 1, "RawTarget"));
}

int RawPing(lua_State* state) {
    ++RawSelf(state)->mCount;
    return 0;
}

int RawTwice(lua_State* state) {
    ++RawSelf(state)->mCount;
    lua_pushinteger(state, static_cast<lua_Integer>(static_cast<int>(lua_tointeger(state, 2)) * 2));
    return 1;
}

int RawEcho(lua_State* state) {
    ++RawSelf(state)->mCount;
    size_t length = 0;
    const char* text = lua_tolstring(state, 2, &length);
    char16_t wide[1024];
    StringEncoding::Utf8ToWide(wide, 1024, text, static_cast<ptrdiff_t>(length));
    char back[1024];
    const size_t backLength = StringEncoding::WideToUtf8(back, 1024, wide);
    lua_pushlstring(state, back, backLength);
    return 1;
}

class Fixture {
public:
    Fixture() {
        SetLogEnabled(false);
        mManager.BeginClass("Target", nullptr);
        mManager.RegisterFunction("ping", nullptr, &ScriptMethod<&Ping>::Thunk, false);
        mManager.RegisterFunction("twice", nullptr, &ScriptMethod<&Twice>::Thunk, false);
        mManager.RegisterFunction("echo", nullptr, &ScriptMethod<&Echo>::Thunk, false);
        mManager.EndClass();
        mManager.BeginClass("ProtocolTarget", nullptr);
        mManager.RegisterFunction("ping", nullptr, &BoundPing, false);
        mManager.RegisterFunction("twice", nullptr, &BoundTwice, false);
        mManager.RegisterFunction("echo", nullptr, &BoundEcho, false);
        mManager.EndClass();
        // The same method on a class with a property: look-ups then go through the handler.
        mManager.BeginClass("RichTarget", nullptr);
        mManager.RegisterFunction("ping", nullptr, &BoundPing, false);
        mManager.RegisterReadOnlyProperty("count", nullptr, &BoundPing);
        mManager.EndClass();
        Publish("Target", &mBound, "bound");
        Publish("ProtocolTarget", &mProtocol, "protocol");
        Publish("RichTarget", &mRich, "rich");

        lua_State* L = mManager.GetScriptState();
        *static_cast<Target**>(lua_newuserdata(L, sizeof(Target*))) = &mRaw;
        luaL_newmetatable(L, "RawTarget");
        lua_newtable(L);
        const struct {
            const char* mName;
            lua_CFunction mFunction;
        } raw[] = {{"ping", &RawPing}, {"twice", &RawTwice}, {"echo", &RawEcho}};
        for (const auto& r : raw) {
            lua_pushcfunction(L, r.mFunction);
            lua_setfield(L, -2, r.mName);
        }
        lua_setfield(L, -2, "__index");
        lua_setmetatable(L, -2);
        lua_setglobal(L, "raw");
    }
    ~Fixture() {
        mManager.UnkeepObject(&mBound);
        mManager.UnkeepObject(&mProtocol);
        mManager.UnkeepObject(&mRich);
    }
    void Publish(const char* className, Target* target, const char* global) {
        mManager.RegisterObject(className, target, false);
        Variable object(u"", Variable::_TYPE_OBJECT);
        object.SetObject(target);
        mManager.SetVariable(nullptr, global, object);
        mManager.KeepObject(target);
    }

    // A compiled loop over one call shape.
    int Loop(const char* body) {
        const std::string code =
            std::string("local o = ...; for i = 1, ") + std::to_string(kCalls) + " do " + body + " end";
        return mManager.CompileString(StringEncoding::FromUtf8(code));
    }
    void RunLoop(int reference, const char* object) {
        lua_State* L = mManager.GetScriptState();
        lua_rawgeti(L, LUA_REGISTRYINDEX, reference);
        lua_getglobal(L, object);
        lua_call(L, 1, 0);
    }

    LuaScriptManager mManager;
    Target mBound;
    Target mProtocol;
    Target mRich;
    Target mRaw;
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

void Run(benchmark::State& state, const char* object, const char* body) {
    Fixture& f = Shared();
    const int loop = f.Loop(body);
    for (auto _ : state) f.RunLoop(loop, object);
    state.SetItemsProcessed(state.iterations() * kCalls);
}

void BM_NoArgument_Bound(benchmark::State& s) {
    Run(s, "bound", "o:ping()");
}
void BM_NoArgument_Protocol(benchmark::State& s) {
    Run(s, "protocol", "o:ping()");
}
void BM_NoArgument_Raw(benchmark::State& s) {
    Run(s, "raw", "o:ping()");
}
void BM_NoArgument_BoundWithProperty(benchmark::State& s) {
    Run(s, "rich", "o:ping()");
}
void BM_IntInOut_Bound(benchmark::State& s) {
    Run(s, "bound", "local x = o:twice(i)");
}
void BM_IntInOut_Protocol(benchmark::State& s) {
    Run(s, "protocol", "local x = o:twice(i)");
}
void BM_IntInOut_Raw(benchmark::State& s) {
    Run(s, "raw", "local x = o:twice(i)");
}
void BM_ShortText_Bound(benchmark::State& s) {
    Run(s, "bound", "local x = o:echo('hello')");
}
void BM_ShortText_Protocol(benchmark::State& s) {
    Run(s, "protocol", "local x = o:echo('hello')");
}
void BM_ShortText_Raw(benchmark::State& s) {
    Run(s, "raw", "local x = o:echo('hello')");
}

} // namespace

BENCHMARK(BM_NoArgument_Bound);
BENCHMARK(BM_NoArgument_Protocol);
BENCHMARK(BM_NoArgument_Raw);
BENCHMARK(BM_NoArgument_BoundWithProperty);
BENCHMARK(BM_IntInOut_Bound);
BENCHMARK(BM_IntInOut_Protocol);
BENCHMARK(BM_IntInOut_Raw);
BENCHMARK(BM_ShortText_Bound);
BENCHMARK(BM_ShortText_Protocol);
BENCHMARK(BM_ShortText_Raw);

BENCHMARK_MAIN();
