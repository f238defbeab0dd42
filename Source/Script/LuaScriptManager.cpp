/*
 * Runs scripts in one or more LuaJIT states and converts values between them and Variable. Source
 * text is loaded as text only, then either kept as a registry reference for later calls or run at
 * once. Running code and member look-ups go through ProtectedCall, which leaves one value on the
 * stack, and a failure passes on to CaptureError and ReportScriptError. The entry points that run,
 * compile, read and write work on ActiveState, the state of the innermost open native call or else
 * the current one. The states share the manager's allocator, memory limit and instruction count,
 * while registry references belong to a single state.
 */
#include "Script/LuaScriptManager.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include <lua.hpp>

#include "Common/Assert.h"
#include "Common/EngineRecord.h"
#include "Common/Log.h"
#include "Common/NamedBuffer.h"
#include "Common/StringEncoding.h"
#include "Common/StringFormatter.h"
#include "Platform/File.h"
#include "Script/ScriptObject.h"
#include "Storage/IResourceManager.h"

namespace Yalmo {

namespace {

// Deeper script tables are left unconverted; deeper Variables become nil.
constexpr int kMaxConversionDepth = 64;

// The message handler of every protected call: a string or number error gets the traceback.
int TracebackHandler(lua_State* L) {
    // Slot 1 holds the error value, and the handler returns whatever is on top. Each early return
    // therefore first pops what it pushed, so the untouched error value is on top again.
    const int type = lua_type(L, 1);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) return 1;
    lua_getfield(L, LUA_GLOBALSINDEX, "debug");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return 1;
    }
    lua_getfield(L, -1, "traceback");
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 2);
        return 1;
    }
    lua_pushvalue(L, 1);
    // Level 2 starts the traceback at the code that raised the error, leaving out this handler.
    lua_pushinteger(L, 2);
    lua_call(L, 2, 1);
    return 1;
}

// A full collection, run protected: finalisers that scripts set may fail.
int FullCollect(lua_State* L) {
    lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}

// The stack is as high afterwards as before: a failed collection leaves one error value, which is
// popped and not reported.
void CollectProtected(lua_State* L) {
    if (lua_cpcall(L, &FullCollect, nullptr) != 0) lua_pop(L, 1);
}

// t[k] with the normal look-up, run protected so getters and __index functions may fail.
int GetField(lua_State* L) {
    lua_gettable(L, 1);
    return 1;
}

// lua_tostring on a copy, so a number in a table walk or an argument slot is not rewritten.
std::string CopyText(lua_State* L, int slot) {
    // The length is kept so that text with zero bytes inside survives, and the copy is made before
    // the pop because Lua may free the string once nothing refers to it. A value that is neither
    // string nor number gives empty text.
    lua_pushvalue(L, slot);
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    std::string copy(text != nullptr ? text : "", text != nullptr ? length : 0);
    lua_pop(L, 1);
    return copy;
}

// Makes a relative slot absolute, so that it still names the same value after further pushes: with
// five values on the stack, -1 becomes 5. Positive slots and pseudo-indices such as the registry
// do not depend on the top and pass through.
int AbsIndex(lua_State* L, int slot) {
    return slot < 0 && slot > LUA_REGISTRYINDEX ? lua_gettop(L) + slot + 1 : slot;
}

// Registry slot (light key) of the manager, for the instruction hook.
char sManagerKey;

constexpr const char* kBinaryRefused = "binary chunks are not loaded (scripts are text only)";

// Scripts load text only: a damaged binary chunk can crash the engine. load, loadstring and
// loadfile run with their mode argument (at upvalue 2's position) forced to "t".
int LoadTextOnly(lua_State* L) {
    const int modeSlot = static_cast<int>(lua_tointeger(L, lua_upvalueindex(2)));
    // Missing arguments before the mode are filled with nil, so the slot exists. loadstring(text)
    // arrives with one argument, grows to three, and slot 3 then becomes "t". Arguments after the
    // mode stay where they are.
    if (lua_gettop(L) < modeSlot) lua_settop(L, modeSlot);
    lua_pushliteral(L, "t");
    lua_replace(L, modeSlot);
    // The wrapped loader goes below its arguments, as lua_call expects. The call consumes all of
    // them, so whatever is on the stack afterwards is exactly the loader's results.
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

// dofile(name) over the text-only loadfile (upvalue 1).
int DoFileTextOnly(lua_State* L) {
    lua_settop(L, 1);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushvalue(L, 1);
    lua_call(L, 1, 2);
    // On failure loadfile returns nil and a message. The message is then on top, which is the
    // value lua_error raises.
    if (lua_isnil(L, -2)) lua_error(L);
    lua_pop(L, 1);
    // The slot below the chunk. With the name in slot 1 and the chunk in slot 2 this is 1, so
    // three results leave the top at 4 and the function returns 3.
    const int base = lua_gettop(L) - 1;
    lua_call(L, 0, LUA_MULTRET);
    return lua_gettop(L) - base;
}

// Replaces a global loader by a closure that holds the original as upvalue 1 and the position of
// its mode argument as upvalue 2. The base library must be open by then, or there is no original
// to hold.
void WrapLoader(lua_State* L, const char* name, int modeSlot) {
    lua_getfield(L, LUA_GLOBALSINDEX, name);
    lua_pushinteger(L, modeSlot);
    lua_pushcclosure(L, &LoadTextOnly, 2);
    lua_setfield(L, LUA_GLOBALSINDEX, name);
}

// Carries the manager into SetupState and the registry references back out. It can live on the
// caller's stack because lua_cpcall finishes before it returns.
struct SetupContext {
    LuaScriptManager* mManager;
    int mWeakObjects;
    int mStrongObjects;
    int mClassMeta;
};

} // namespace

// Handles what the inline test passes on, including exactly -2^63, which still fits. For the rest,
// 2^64 + 4096 gives 4096, and 2^63 becomes -2^63 through the unsigned cast. A negative remainder
// is lifted by 2^64 first, since casting a negative double to unsigned is undefined. Doubles this
// large are multiples of at least 2048, so the addition loses nothing.
std::int64_t LuaInternal::WrapNumberToInt64(double n) {
    if (!std::isfinite(n)) return 0;
    n = std::trunc(n);
    if (n >= -9223372036854775808.0 && n < 9223372036854775808.0) return static_cast<std::int64_t>(n);
    double wrapped = std::fmod(n, 18446744073709551616.0);
    if (wrapped < 0) wrapped += 18446744073709551616.0;
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(wrapped));
}

// ---------------------------------------------------------------------------------------------
// States
// ---------------------------------------------------------------------------------------------

LuaScriptManager::LuaScriptManager() {
    GetEngineRecord().mScriptManager = static_cast<IScriptManager*>(this);
    // If no state could be created the index is -1, which the switch refuses with a trace line.
    SwitchScriptState(CreateScriptState());
}

LuaScriptManager::~LuaScriptManager() {
    ReleaseTemporaries(0);
    while (!mBufferPool.IsEmpty()) {
        delete[] mBufferPool.Front();
        mBufferPool.Dequeue();
    }
    delete[] mReturnBuffer;
    mReturnBuffer = nullptr;
    // The tables are written while the states still exist, and only if profiling was left on.
    if (mProfiler.Level() != 0) mProfiler.Dump();
    // lua_close frees each block through the installed allocator, so the manager's own has to be
    // back in place first.
    mProfiler.StopAllocStats();
    // Closing collects every object table; objects native code still owns or keeps are left
    // to it and merely forgotten.
    for (StateRecord& record : mStates) lua_close(record.mState);
    mStates.Clear();
    mLuaState = nullptr;
    // The objects outlive their bindings, so each one's pointer is cleared before its binding is
    // deleted. The head is read again on every pass because the loop removes it.
    while (ScriptBinding* binding = mBindings.Head()) {
        mBindings.Remove(binding);
        binding->mObject->mScriptData = nullptr;
        delete binding;
    }
    // The engine record is cleared only if it still names this manager, so one registered later
    // stays in place.
    if (GetEngineRecord().mScriptManager == static_cast<IScriptManager*>(this))
        GetEngineRecord().mScriptManager = nullptr;
}

// Runs inside lua_cpcall, so an allocation failure or library error here returns to
// CreateScriptState as a status instead of ending the process. The context arrives as a light
// pointer in slot 1.
int LuaScriptManager::SetupState(lua_State* L) {
    auto* context = static_cast<SetupContext*>(lua_touserdata(L, 1));
    // The libraries opened here. io, os, package and ffi are not among them, so adding an entry
    // widens what scripts can reach.
    static const struct {
        lua_CFunction mOpen;
        const char* mName;
    } kLibraries[] = {
        {luaopen_base, ""},
        {luaopen_table, LUA_TABLIBNAME},
        {luaopen_string, LUA_STRLIBNAME},
        {luaopen_math, LUA_MATHLIBNAME},
        {luaopen_bit, LUA_BITLIBNAME},
        {luaopen_debug, LUA_DBLIBNAME},
        {luaopen_jit, LUA_JITLIBNAME},
    };
    for (const auto& library : kLibraries) {
        lua_pushcfunction(L, library.mOpen);
        lua_pushstring(L, library.mName);
        lua_call(L, 1, 0);
    }
    // Switches the JIT compiler off, so scripts are interpreted. Compiled code does not run the
    // count hook, and the instruction limit depends on that hook. This must follow luaopen_jit,
    // which starts the compiler.
    luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
    // The numbers are the argument positions of the mode: load and loadstring take the chunk, a
    // name and then the mode, loadfile the file name and then the mode.
    WrapLoader(L, "load", 3);
    WrapLoader(L, "loadstring", 3);
    WrapLoader(L, "loadfile", 2);
    // Fetched after loadfile was wrapped, so dofile captures the text-only version. Reversing the
    // order would let dofile load binary chunks.
    lua_getfield(L, LUA_GLOBALSINDEX, "loadfile");
    lua_pushcclosure(L, &DoFileTextOnly, 1);
    lua_setfield(L, LUA_GLOBALSINDEX, "dofile");
    // Using the address of a static variable as key avoids a clash with the integer references
    // luaL_ref hands out and with string keys. CountHook finds the manager through it.
    lua_pushlightuserdata(L, &sManagerKey);
    lua_pushlightuserdata(L, context->mManager);
    lua_rawset(L, LUA_REGISTRYINDEX);

    // Two object tables are made. This one has weak values, so being listed in it does not keep a
    // value alive; the next has no metatable and does. luaL_ref pops each table and returns its
    // number in this state's registry.
    lua_newtable(L);
    lua_createtable(L, 0, 1);
    lua_pushstring(L, "v");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    context->mWeakObjects = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_newtable(L);
    context->mStrongObjects = luaL_ref(L, LUA_REGISTRYINDEX);
    // The metatable for classes: members a table lacks are looked up in a shared, initially empty
    // table, and assignments to new keys go to StoreClassMember.
    lua_createtable(L, 0, 2);
    lua_newtable(L);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, &LuaObjectBinding::StoreClassMember);
    lua_setfield(L, -2, "__newindex");
    context->mClassMeta = luaL_ref(L, LUA_REGISTRYINDEX);
    LuaObjectBinding::OpenState(L, context->mManager);
    return 0;
}

// Follows Lua's allocator contract: a new size of zero frees, anything else allocates or resizes.
// The old size counts only when there is a block, so mMemoryUsed stays the sum of the live block
// sizes over all states.
void* LuaScriptManager::Allocate(void* user, void* block, size_t oldSize, size_t newSize) {
    auto* self = static_cast<LuaScriptManager*>(user);
    if (newSize == 0) {
        std::free(block);
        self->mMemoryUsed -= block != nullptr ? oldSize : 0;
        return nullptr;
    }
    const size_t had = block != nullptr ? oldSize : 0;
    // Only growth is checked, so blocks can shrink or be freed at the limit. With a limit of 1000
    // and 900 in use, growing a block from 100 to 250 needs 1050 and is refused. Lua turns the
    // null into its memory error, and the flag lets CaptureError name the limit as the cause. A
    // limit of 0 means none.
    if (newSize > had && self->mMemoryLimit != 0 && self->mMemoryUsed + (newSize - had) > self->mMemoryLimit) {
        self->mMemoryExceeded = true;
        return nullptr;
    }
    void* moved = std::realloc(block, newSize);
    // When realloc fails the old block is still valid, so the count stays unchanged.
    if (moved != nullptr) self->mMemoryUsed = self->mMemoryUsed - had + newSize;
    return moved;
}

// Called once every _INSTRUCTION_STEP instructions, so the count moves in whole steps and a script
// can pass its limit by up to one step before it is stopped.
void LuaScriptManager::CountHook(lua_State* L, lua_Debug*) {
    lua_pushlightuserdata(L, &sManagerKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    auto* self = static_cast<LuaScriptManager*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    if (self == nullptr || self->mInstructionLimit == 0) return;
    self->mInstructions += _INSTRUCTION_STEP;
    // The count is not taken back after the error. A script that catches it with pcall is stopped
    // again at the next step.
    if (self->mInstructions > self->mInstructionLimit) {
        const std::string limit = std::to_string(self->mInstructionLimit);
        luaL_error(L, "the script went over its instruction limit (%s)", limit.c_str());
    }
}

// Zero lifts the limit in question. The instruction count starts again from zero, but the memory
// in use is kept, because the live blocks still exist.
void LuaScriptManager::SetLimits(_qword memoryBytes, _qword instructions) {
    mMemoryLimit = memoryBytes;
    mMemoryExceeded = false;
    mInstructionLimit = instructions;
    mInstructions = 0;
    // A state has a single hook, so this replaces whichever one was set. Only states that exist
    // now are covered; CreateScriptState installs no hook.
    for (StateRecord& record : mStates)
        lua_sethook(record.mState, instructions != 0 ? &CountHook : nullptr, instructions != 0 ? LUA_MASKCOUNT : 0,
                    instructions != 0 ? static_cast<int>(_INSTRUCTION_STEP) : 0);
}

// Clears both globals in every existing state; load and loadstring remain, as they only take
// source handed to them.
void LuaScriptManager::RemoveFileAccess() {
    for (StateRecord& record : mStates) {
        lua_pushnil(record.mState);
        lua_setfield(record.mState, LUA_GLOBALSINDEX, "dofile");
        lua_pushnil(record.mState);
        lua_setfield(record.mState, LUA_GLOBALSINDEX, "loadfile");
    }
}

// Returns the index of the new state for SwitchScriptState, or -1. The current state does not
// change.
int LuaScriptManager::CreateScriptState() {
    // Through the manager's allocator, so a memory cap can apply.
    lua_State* L = lua_newstate(&LuaScriptManager::Allocate, this);
    if (L == nullptr) return -1;
    SetupContext context{this, 0, 0, 0};
    // A state whose setup failed part way is closed whole, which also frees its references, so
    // nothing half built enters mStates.
    if (lua_cpcall(L, &LuaScriptManager::SetupState, &context) != 0) {
        lua_close(L);
        return -1;
    }
    StateRecord record;
    record.mState = L;
    record.mWeakObjects = context.mWeakObjects;
    record.mStrongObjects = context.mStrongObjects;
    record.mClassMeta = context.mClassMeta;
    return mStates.Append(record);
}

// The state and its three references are switched together, since a reference number means
// something only in the registry it came from. An invalid index leaves the current state in place.
bool LuaScriptManager::SwitchScriptState(int index) {
    if (!mStates.IsIndexValid(index)) {
        Trace(u"[LS] Failed to switch script state to invalid index %d", index);
        return false;
    }
    const StateRecord& record = mStates[index];
    mLuaState = record.mState;
    mWeakObjects = record.mWeakObjects;
    mStrongObjects = record.mStrongObjects;
    mClassMeta = record.mClassMeta;
    return true;
}

void LuaScriptManager::SetErrorCallback(ScriptErrorCallback callback) {
    mErrorCallback = callback;
}
int LuaScriptManager::GetScriptKind() {
    return 2;
}
lua_State* LuaScriptManager::GetScriptState() {
    return mLuaState;
}
void LuaScriptManager::ReservedA() {}
void LuaScriptManager::ReservedB() {}
lua_State* LuaScriptManager::GetNativeState() {
    return mLuaState;
}
int LuaScriptManager::ReservedC(void*) {
    return 0;
}

// Inside a native call the work must happen on the stack that call runs on, even if the current
// state has been switched in the meantime.
lua_State* LuaScriptManager::ActiveState() const {
    return mCallFrames.IsEmpty() ? mLuaState : mCallFrames.Top().mState;
}

// ---------------------------------------------------------------------------------------------
// Running scripts
// ---------------------------------------------------------------------------------------------

bool LuaScriptManager::ProtectedCall(lua_State* L, int nargs) {
    // Expects the function and its nargs arguments on top and replaces them by exactly one value:
    // the result, or the error value on failure. The number of open native frames is noted so that
    // the ones this call leaves behind can be recognised.
    const int frames = mCallFrames.Length();
    const bool marked = mProfiler.PushMarker();
    // The slot of the function. With the function in slot 4 and two arguments the top is 6 and the
    // base 4. The handler goes into slot 4 and moves the function to 5, the result lands in 5, and
    // removing the handler brings it down to 4.
    const int base = lua_gettop(L) - nargs;
    lua_pushcfunction(L, &TracebackHandler);
    lua_insert(L, base);
    const int status = lua_pcall(L, nargs, 1, base);
    lua_remove(L, base);
    if (marked) mProfiler.CloseToMarker();
    // A native call that an error cut short never reached its Return.
    while (mCallFrames.Length() > frames) {
        // Temporaries are released by the depth of their frame, so this comes before the pop that
        // lowers it. A raise still pending is dropped with the frame, or it would surface in an
        // unrelated native call.
        ReleaseTemporaries(mCallFrames.Length());
        mCallFrames.Pop();
        mPendingRaise.Clear();
    }
    // Frees what the failed script left behind. The error value survives because it is still on
    // the stack.
    if (status != 0) CollectProtected(L);
    return status == 0;
}

// On failure takes the error value off the stack and stores its text; on success it only clears
// the last error and must find no error value to pop.
void LuaScriptManager::CaptureError(lua_State* L, bool failed) {
    if (!failed) {
        mLastError.Clear();
        return;
    }
    const int type = lua_type(L, -1);
    // Tested before the error value, so the text names the limit rather than Lua's own memory
    // message. The flag is cleared so that the next error is not blamed on memory.
    if (mMemoryExceeded) {
        mLastError = StringFormatter::FormatString(u"the script went over its memory limit (%llu bytes)", mMemoryLimit);
        mMemoryExceeded = false;
    } else if (type == LUA_TSTRING || type == LUA_TNUMBER) {
        const std::string text = CopyText(L, -1);
        // A chunk refused for its mode is recognised by the wording of the loader's message and
        // gets a plainer text.
        const bool binary = text.find("attempt to load chunk with wrong mode") != std::string::npos;
        mLastError = StringEncoding::FromUtf8(binary ? std::string(kBinaryRefused) : text);
    } else {
        // error() without a value, or with a table, is a failure all the same.
        mLastError = StringFormatter::FormatString(u"script error (an error value of type %ls)", lua_typename(L, type));
    }
    // The pop comes after the text was copied and before the callback, which so finds the stack
    // already balanced.
    lua_pop(L, 1);
    if (mErrorCallback != nullptr) mErrorCallback(mLastError);
}

// The text goes in as an argument, so a percent sign in a script's message is not read as a
// format. CaptureError must have run first.
void LuaScriptManager::ReportScriptError() {
    ReportError(u"%ls", mLastError);
}

// Consumes the function and its arguments and leaves nothing on the stack. clearsLastError is
// false for member look-ups, so reading a variable does not wipe the error of an earlier call. A
// failure gives an empty Variable.
Variable LuaScriptManager::CallForResult(lua_State* L, int nargs, bool clearsLastError) {
    if (!ProtectedCall(L, nargs)) {
        CaptureError(L, true);
        ReportScriptError();
        return Variable();
    }
    if (clearsLastError) CaptureError(L, false);
    Variable result;
    ReadVariable(L, -1, result);
    lua_pop(L, 1);
    return result;
}

// Returns a registry reference that CallFunction accepts without an object, or 0 on failure, a
// number luaL_ref does not give a function. The reference keeps the function alive. Success leaves
// the last error as it was.
int LuaScriptManager::Compile(const char* bytes, size_t length, const char* chunkName) {
    lua_State* L = ActiveState();
    if (luaL_loadbufferx(L, bytes, length, chunkName, "t") != 0) {
        CaptureError(L, true);
        ReportScriptError();
        return 0;
    }
    YALMO_ASSERT_TEXT(lua_type(L, -1) == LUA_TFUNCTION, u"lua_type( mLuaState, -1 ) == LUA_TFUNCTION");
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

int LuaScriptManager::CompileString(StringPtr text) {
    const std::string bytes = StringEncoding::ToUtf8(text);
    // The source doubles as the chunk name, so Lua quotes its beginning in error messages.
    return Compile(bytes.data(), bytes.size(), bytes.c_str());
}

int LuaScriptManager::CompileBuffer(const ByteBuffer& buffer) {
    // The copy supplies the terminating zero that a chunk name needs and the buffer need not have.
    const std::string bytes(reinterpret_cast<const char*>(buffer.Data()), buffer.Size());
    return Compile(bytes.data(), bytes.size(), bytes.c_str());
}

namespace {

// Script files come through the resource manager while there is one (so archives can supply
// them), else from disk. False when the file cannot be read or is empty.
bool ReadScriptFile(StringPtr path, NamedBuffer& buffer) {
    // If the resource manager exists but cannot supply the file, the disk is not tried.
    if (IResourceManager* resources = GetExistingResourceManager()) {
        if (!resources->LoadResource(path, buffer, true)) return false;
    } else {
        File file;
        if (!file.OpenRead(path) || !file.ReadAll(buffer)) return false;
    }
    buffer.SetName(path);
    return !buffer.IsEmpty();
}

std::string ChunkName(StringPtr name) {
    return StringEncoding::ToUtf8(StringFormatter::FormatString(u"@%ls", name));
}

} // namespace

int LuaScriptManager::CompileFile(StringPtr path) {
    NamedBuffer buffer;
    // An unreadable or empty file gives 0 without recording an error, unlike a compile error.
    if (!ReadScriptFile(path, buffer)) return 0;
    const std::string name = ChunkName(buffer.Name());
    return Compile(reinterpret_cast<const char*>(buffer.Data()), buffer.Size(), name.c_str());
}

Variable LuaScriptManager::Execute(const char* bytes, size_t length, const char* chunkName, int resultMode,
                                   bool raiseInCaller) {
    lua_State* L = ActiveState();
    // A load error and a run error both leave one error value on top, so the same branch handles
    // them. The run is skipped when loading failed.
    const bool ran = luaL_loadbufferx(L, bytes, length, chunkName, "t") == 0 && ProtectedCall(L, 0);
    if (!ran) {
        CaptureError(L, true);
        ReportScriptError();
        // The error is only noted for the open native call. This has to come after ProtectedCall,
        // which clears the pending raise when it drops frames.
        if (raiseInCaller && !mCallFrames.IsEmpty()) mPendingRaise = mLastError;
        return Variable();
    }
    CaptureError(L, false);
    Variable result;
    // Mode 0 discards the result and mode 1 converts it. Any other mode leaves it on the Lua
    // stack, sets mKeepResult and returns an empty Variable.
    if (resultMode == 0) {
        lua_pop(L, 1);
    } else if (resultMode == 1) {
        ReadVariable(L, -1, result);
        lua_pop(L, 1);
    } else {
        mKeepResult = true;
    }
    return result;
}

Variable LuaScriptManager::ExecuteString(StringPtr code, StringPtr chunkName, int resultMode) {
    const std::string bytes = StringEncoding::ToUtf8(code);
    const std::string name = StringEncoding::ToUtf8(chunkName);
    return Execute(bytes.data(), bytes.size(), name.c_str(), resultMode, false);
}

// Unlike ExecuteString, it asks for a failure to be raised in the calling native function.
Variable LuaScriptManager::ExecuteBuffer(const NamedBuffer& buffer, int resultMode) {
    const std::string name = ChunkName(buffer.Name());
    return Execute(reinterpret_cast<const char*>(buffer.Data()), buffer.Size(), name.c_str(), resultMode, true);
}

Variable LuaScriptManager::ExecuteFile(StringPtr path, int resultMode) {
    NamedBuffer buffer;
    // NoResult sets a file that could not be read apart from a script that failed or returned
    // nothing, which gives an ordinary empty Variable.
    if (!ReadScriptFile(path, buffer)) return Variable::NoResult();
    return ExecuteBuffer(buffer, resultMode);
}

// ---------------------------------------------------------------------------------------------
// Variables
// ---------------------------------------------------------------------------------------------

void LuaScriptManager::SetVariable(ScriptObject* object, const char* name, const Variable& value) {
    lua_State* L = ActiveState();
    if (object != nullptr)
        PushObject(L, object);
    else
        lua_pushvalue(L, LUA_GLOBALSINDEX);
    // A value that is not a table is silently left alone. The raw store bypasses __newindex, so no
    // script code runs and no protected call is needed.
    if (lua_istable(L, -1)) {
        lua_pushstring(L, name);
        PushVariable(L, value, object);
        lua_rawset(L, -3);
    }
    lua_pop(L, 1);
}

void LuaScriptManager::SetVariable(ScriptObject* object, StringPtr name, const Variable& value) {
    SetVariable(object, StringEncoding::ToUtf8(name).c_str(), value);
}

Variable LuaScriptManager::GetVariable(ScriptObject* object, const char* name) {
    lua_State* L = ActiveState();
    // The function goes on the stack first because the table and the key become its arguments.
    // Unlike SetVariable, the look-up honours metatables, so inherited members are found.
    lua_pushcfunction(L, &GetField);
    if (object != nullptr)
        PushObject(L, object);
    else
        lua_pushvalue(L, LUA_GLOBALSINDEX);
    if (!lua_istable(L, -1)) {
        // Removes both the value that is not a table and the GetField function below it.
        lua_pop(L, 2);
        return Variable();
    }
    lua_pushstring(L, name);
    return CallForResult(L, 2, false);
}

Variable LuaScriptManager::GetVariable(ScriptObject* object, StringPtr name) {
    return GetVariable(object, StringEncoding::ToUtf8(name).c_str());
}

// ---------------------------------------------------------------------------------------------
// Calling script functions
// ---------------------------------------------------------------------------------------------

Variable LuaScriptManager::CallFunction(ScriptObject* object, ScriptKey keyOrReference,
                                        const Array<Variable>& arguments) {
    lua_State* L = ActiveState();
    if (object != nullptr) {
        PushObject(L, object);
        if (!lua_istable(L, -1)) {
            lua_pop(L, 1);
            return Variable();
        }
        // With an object the key is looked up raw, as a light pointer, in the object's own table.
        // Removing that table then leaves just the function.
        lua_pushlightuserdata(L, LuaObjectBinding::KeyPointer(keyOrReference));
        lua_rawget(L, -2);
        lua_remove(L, -2);
    } else {
        // Without an object the key is a reference from Compile. Zero is its failure value, and
        // anything above 0x7FFFFFFF does not fit the int the registry takes.
        if (keyOrReference == 0 || keyOrReference > 0x7FFFFFFF) return Variable();
        lua_rawgeti(L, LUA_REGISTRYINDEX, static_cast<int>(keyOrReference));
    }
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 1);
        return Variable();
    }
    // Room for all arguments and for the handler that ProtectedCall inserts. Without the check, a
    // long argument list could run past the stack.
    if (!lua_checkstack(L, arguments.Length() + 2)) {
        lua_pop(L, 1);
        return Variable();
    }
    // Only the given arguments are passed; the object is not added as a first one. It serves to
    // resolve function values among them.
    for (const Variable& argument : arguments) PushVariable(L, argument, object);
    return CallForResult(L, arguments.Length(), true);
}

Variable LuaScriptManager::CallFunction1(ScriptObject* object, ScriptKey keyOrReference, const Variable& argument) {
    Array<Variable> arguments;
    arguments.Append(argument);
    return CallFunction(object, keyOrReference, arguments);
}

Variable LuaScriptManager::CallFunction0(ScriptObject* object, ScriptKey keyOrReference) {
    return CallFunction(object, keyOrReference, Array<Variable>());
}

// ---------------------------------------------------------------------------------------------
// Conversions
// ---------------------------------------------------------------------------------------------

String LuaScriptManager::ValueText(lua_State* L, int slot) {
    slot = AbsIndex(L, slot);
    switch (lua_type(L, slot)) {
    case LUA_TSTRING:
    case LUA_TNUMBER: return StringEncoding::FromUtf8(CopyText(L, slot));
    case LUA_TBOOLEAN: return String(lua_toboolean(L, slot) ? u"true" : u"false");
    case LUA_TNIL: return String(u"nil");
    case LUA_TFUNCTION:
        return StringFormatter::FormatString(u"function: 0x%08x",
                                             reinterpret_cast<std::uintptr_t>(lua_topointer(L, slot)));
    case LUA_TTABLE:
        // A __tostring function is script code: run it protected, and fall back on failure.
        if (luaL_getmetafield(L, slot, "__tostring") != 0) {
            if (lua_isfunction(L, -1)) {
                lua_pushvalue(L, slot);
                // Success and failure both leave exactly one value in place of the function and
                // its argument. The pop below therefore fits a failed call, a result that is not a
                // string and a metafield that is not a function.
                if (lua_pcall(L, 1, 1, 0) == 0 && lua_type(L, -1) == LUA_TSTRING) {
                    String text = StringEncoding::FromUtf8(CopyText(L, -1));
                    lua_pop(L, 1);
                    return text;
                }
            }
            lua_pop(L, 1);
        }
        return StringFormatter::FormatString(u"table: 0x%08x",
                                             reinterpret_cast<std::uintptr_t>(lua_topointer(L, slot)));
    // Userdata, threads and other remaining types give empty text.
    default: return String();
    }
}

void LuaScriptManager::PushVariable(lua_State* L, const Variable& value, ScriptObject* self) {
    struct Pusher {
        LuaScriptManager* mManager;
        lua_State* L;
        ScriptObject* mSelf;
        void Push(const Variable& v, int depth) {
            // Each path through Push leaves exactly one value, which the table stores around it
            // rely on. Three slots cover a table, a key and a value; nested calls check for their
            // own.
            if (depth > kMaxConversionDepth || !lua_checkstack(L, 3)) {
                lua_pushnil(L);
                return;
            }
            if (v.IsArray()) {
                lua_createtable(L, v.ChildCount(), 0);
                for (int i = 0; i < v.ChildCount(); ++i) {
                    Push(v.ChildAt(i), depth + 1);
                    // Children count from 0 and Lua arrays from 1, so child 0 is stored at index
                    // 1.
                    lua_rawseti(L, -2, i + 1);
                }
                return;
            }
            switch (v.ValueType()) {
            case Variable::_TYPE_TABLE:
                lua_createtable(L, 0, v.ChildCount());
                for (int i = 0; i < v.ChildCount(); ++i) {
                    const Variable& child = v.ChildAt(i);
                    // Numeric keys go back as numbers, because t[1] and t["1"] are different
                    // entries in Lua.
                    if (child.HasNumericKey())
                        lua_pushnumber(L, child.NumericKey());
                    else {
                        const std::string key = StringEncoding::ToUtf8(child.Name());
                        lua_pushlstring(L, key.data(), key.size());
                    }
                    Push(child, depth + 1);
                    lua_rawset(L, -3);
                }
                return;
            case Variable::_TYPE_BOOL: lua_pushboolean(L, v.AsInt64() != 0); return;
            case Variable::_TYPE_WCHAR:
            case Variable::_TYPE_INT8:
            case Variable::_TYPE_INT16:
            case Variable::_TYPE_INT32:
            case Variable::_TYPE_UINT8:
            case Variable::_TYPE_UINT16: lua_pushnumber(L, static_cast<lua_Number>(v.AsInt64())); return;
            case Variable::_TYPE_INT64:
            case Variable::_TYPE_UINT32:
            case Variable::_TYPE_UINT64:
                // Only the low 32 bits are passed, read as signed: 0xFFFFFFFF becomes -1 and
                // 4294967301 becomes 5.
                lua_pushnumber(L, static_cast<std::int32_t>(static_cast<std::uint32_t>(v.AsUInt64())));
                return;
            case Variable::_TYPE_FLOAT:
            case Variable::_TYPE_DOUBLE: lua_pushnumber(L, v.AsDouble()); return;
            case Variable::_TYPE_BYTES:
                lua_pushlstring(L, reinterpret_cast<const char*>(v.Bytes()), v.BytesLength());
                return;
            case Variable::_TYPE_STRING: {
                const std::string text = StringEncoding::ToUtf8(v.GetString());
                lua_pushlstring(L, text.data(), text.size());
                return;
            }
            case Variable::_TYPE_OBJECT: {
                auto* object = static_cast<ScriptObject*>(v.Object());
                mManager->PushObject(L, object);
                if (ScriptBinding* binding = mManager->BindingOf(object)) {
                    // Handing an object to a script ends its native ownership. The strong hold is
                    // worked out again right after, since ownership has just changed.
                    binding->mNativeOwned = 0;
                    mManager->UpdateStrongHold(object);
                }
                return;
            }
            case Variable::_TYPE_FUNCTION: {
                // The number may be a registry reference or a member key. It is tried as a
                // reference first; if that gives nil and there is an object, it is looked up as a
                // key in the object's table.
                const std::int64_t reference = v.AsInt64();
                if (reference > 0 && reference <= 0x7FFFFFFF)
                    lua_rawgeti(L, LUA_REGISTRYINDEX, static_cast<int>(reference));
                else
                    lua_pushnil(L);
                if (lua_isnil(L, -1) && mSelf != nullptr) {
                    lua_pop(L, 1);
                    mManager->PushObject(L, mSelf);
                    if (lua_istable(L, -1)) {
                        lua_pushlightuserdata(L, LuaObjectBinding::KeyPointer(static_cast<ScriptKey>(v.AsUInt64())));
                        lua_rawget(L, -2);
                        lua_remove(L, -2);
                    }
                    YALMO_ASSERT_TEXT(lua_type(L, -1) == LUA_TFUNCTION, u"lua_type( mLuaState, -1 ) == LUA_TFUNCTION");
                }
                return;
            }
            default: lua_pushnil(L); return;
            }
        }
    };
    Pusher{this, L, self}.Push(value, 0);
}

// A variable without a type takes the type of the Lua value. One that has a type keeps it, and the
// value is converted to fit; a typed array is left untouched.
void LuaScriptManager::ReadVariable(lua_State* L, int slot, Variable& out) {
    slot = AbsIndex(L, slot);
    if (out.Type() == Variable::_TYPE_NONE) {
        Array<const void*> path;
        ReadUntyped(L, slot, out, path);
        return;
    }
    if (out.IsArray()) return;
    switch (out.ValueType()) {
    case Variable::_TYPE_BOOL: out.SetBool(lua_toboolean(L, slot) != 0); return;
    case Variable::_TYPE_WCHAR:
    case Variable::_TYPE_INT16:
    case Variable::_TYPE_UINT16:
        // Only the low 16 bits are kept, so 70000 becomes 4464 and -1 becomes 65535. The 8-bit
        // types below work alike: 300 becomes 44. Values that are not numeric count as 0.
        out.SetInt64(static_cast<std::uint16_t>(LuaInternal::NumberToInt64(lua_tonumber(L, slot))));
        return;
    case Variable::_TYPE_INT8:
    case Variable::_TYPE_UINT8:
        out.SetInt64(static_cast<std::uint8_t>(LuaInternal::NumberToInt64(lua_tonumber(L, slot))));
        return;
    case Variable::_TYPE_INT32:
    case Variable::_TYPE_INT64:
    case Variable::_TYPE_UINT32:
    case Variable::_TYPE_UINT64: out.SetInt64(LuaInternal::NumberToInt64(lua_tonumber(L, slot))); return;
    case Variable::_TYPE_FLOAT:
    case Variable::_TYPE_DOUBLE: out.SetDouble(lua_tonumber(L, slot)); return;
    case Variable::_TYPE_BYTES: {
        size_t length = 0;
        // Only true strings are read. lua_tolstring would also accept a number, but would turn the
        // slot itself into a string.
        const char* bytes = lua_type(L, slot) == LUA_TSTRING ? lua_tolstring(L, slot, &length) : nullptr;
        out.SetBytes(bytes, bytes != nullptr ? length : 0);
        return;
    }
    case Variable::_TYPE_STRING: out.SetString(ValueText(L, slot)); return;
    case Variable::_TYPE_OBJECT: out.SetObject(ObjectAt(L, slot)); return;
    default: return;
    }
}

// Cycles (a table inside itself) and tables nested deeper than the cap stay untyped.
void LuaScriptManager::ReadUntyped(lua_State* L, int slot, Variable& out, Array<const void*>& path) {
    // Copied first, because each Reset below replaces the variable this name belongs to.
    const String name(out.Name());
    switch (lua_type(L, slot)) {
    case LUA_TBOOLEAN:
        out.Reset(name, Variable::_TYPE_BOOL);
        out.SetBool(lua_toboolean(L, slot) != 0);
        return;
    case LUA_TNUMBER:
        out.Reset(name, Variable::_TYPE_DOUBLE);
        out.SetDouble(lua_tonumber(L, slot));
        return;
    case LUA_TSTRING: {
        size_t length = 0;
        const char* text = lua_tolstring(L, slot, &length);
        out.Reset(name, Variable::_TYPE_STRING);
        out.SetString(StringEncoding::FromUtf8(std::string_view(text, length)));
        return;
    }
    case LUA_TFUNCTION:
        out.Reset(name, Variable::_TYPE_FUNCTION);
        // luaL_ref pops what it stores, so a copy is pushed to keep the slot intact. Each read
        // makes a new reference, which keeps the function alive.
        lua_pushvalue(L, slot);
        out.SetReference(luaL_ref(L, LUA_REGISTRYINDEX));
        return;
    case LUA_TUSERDATA: {
        const int top = lua_gettop(L);
        bool isString = false;
        // Userdata counts as bytes only if it shares the metatable of strings. Its own metatable
        // lies at top + 1 and is compared with the one fetched from a string value; settop then
        // clears everything pushed. Other userdata leaves the variable untyped.
        if (lua_getmetatable(L, slot) != 0) {
            lua_pushliteral(L, "");
            isString = lua_getmetatable(L, -1) != 0 && lua_rawequal(L, -1, top + 1) != 0;
        }
        lua_settop(L, top);
        if (!isString) return;
        out.Reset(name, Variable::_TYPE_BYTES);
        out.SetBytes(lua_touserdata(L, slot), lua_objlen(L, slot));
        return;
    }
    case LUA_TTABLE: break;
    default: return;
    }
    // Object tables are recognised before plain ones, so an object is passed as such and its
    // members are not copied.
    if (ObjectCell* cell = LuaObjectBinding::ToCell(L, slot)) {
        out.Reset(name, Variable::_TYPE_OBJECT);
        out.SetObject(cell->mObject);
        return;
    }
    const void* table = lua_topointer(L, slot);
    // The path lists the tables being read from the root down to here. A table that contains
    // itself is found in it and stops there, while one reached by two separate branches is
    // converted twice, since each leaves the path when done.
    if (path.Length() >= kMaxConversionDepth || path.Contains(table) || !lua_checkstack(L, 4)) return;
    path.Append(table);
    const int length = static_cast<int>(lua_objlen(L, slot));
    // An array only when every key is one of 1..n, so no entry is dropped.
    bool onlyIndexes = length > 0;
    if (onlyIndexes) lua_pushnil(L);
    while (onlyIndexes && lua_next(L, slot) != 0) {
        // A key that is not a number counts as 0 and fails the range test, so {10, 20, x = 1}
        // becomes a table. Gaps within the length are allowed, and their elements stay untyped.
        const double key = lua_type(L, -2) == LUA_TNUMBER ? lua_tonumber(L, -2) : 0;
        onlyIndexes = key >= 1 && key <= length && key == std::floor(key);
        // lua_next needs the key to go on, so normally only the value is popped. When the loop
        // stops early the key goes as well.
        lua_pop(L, onlyIndexes ? 1 : 2);
    }
    if (onlyIndexes) {
        out.Reset(name, Variable::_TYPE_ARRAY);
        out.AddElements(length);
        for (int i = 0; i < length; ++i) {
            lua_rawgeti(L, slot, i + 1);
            ReadUntyped(L, lua_gettop(L), out.ChildAt(i), path);
            lua_pop(L, 1);
        }
    } else {
        out.Reset(name, Variable::_TYPE_TABLE);
        lua_pushnil(L);
        while (lua_next(L, slot) != 0) {
            const int valueSlot = lua_gettop(L);
            const bool numeric = lua_type(L, valueSlot - 1) == LUA_TNUMBER;
            const double key = numeric ? lua_tonumber(L, valueSlot - 1) : 0;
            // ValueText works on a copy of the key. Converting a numeric key in place would make
            // it a string and break the lua_next walk.
            Variable& child = out.AddChild(ValueText(L, valueSlot - 1), Variable::_TYPE_NONE);
            ReadUntyped(L, valueSlot, child, path);
            // Set after the child was read, because reading resets the child. PushVariable uses it
            // to restore the number as key.
            if (numeric) child.SetNumericKey(key);
            lua_pop(L, 1);
        }
    }
    // Takes this table off the path again, so that a sibling may refer to it.
    path.RemoveAt(path.Length() - 1);
}

// ---------------------------------------------------------------------------------------------
// Error callback and collection
// ---------------------------------------------------------------------------------------------

void LuaScriptManager::NotifyError(StringPtr text) {
    // Passes the text straight to the callback; the last error is not changed.
    if (mErrorCallback != nullptr) mErrorCallback(text);
}

StringPtr LuaScriptManager::GetLastError() {
    return mLastError;
}

void LuaScriptManager::CollectGarbage() {
    // Collects the current state only, even during a native call that runs in another one.
    CollectProtected(mLuaState);
}

// ---------------------------------------------------------------------------------------------
// Profiler and allocation statistics
// ---------------------------------------------------------------------------------------------

void LuaScriptManager::EnableProfile(int level) {
    // The hook goes on the current state; switching states later does not move it.
    mProfiler.Enable(mLuaState, level);
}
void LuaScriptManager::DumpProfile() {
    mProfiler.Dump();
}
void LuaScriptManager::SetProfileThreshold(int milliseconds) {
    mProfiler.SetThreshold(milliseconds);
}
int LuaScriptManager::GetProfileThreshold() {
    return mProfiler.Threshold();
}
int LuaScriptManager::GetProfileLevel() {
    return mProfiler.Level();
}
void LuaScriptManager::ProfileNativeEnter(const void* function) {
    mProfiler.NativeEnter(function);
}
void LuaScriptManager::ProfileNativeLeave() {
    mProfiler.NativeLeave();
}
void LuaScriptManager::AllocStats(int threshold) {
    mProfiler.AllocStats(mLuaState, threshold);
}

const ProfileRecord* LuaScriptManager::FindProfileRecord(const void* function) const {
    // A native function's record is keyed by its address, so the pointer must be the one it was
    // registered with.
    return mProfiler.FindRecord(reinterpret_cast<std::uintptr_t>(function));
}

} // namespace Yalmo
