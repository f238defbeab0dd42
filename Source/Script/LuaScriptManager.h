// LuaScriptManager: IScriptManager over the embedded Lua 5.1 engine (LuaJIT, interpreter only).
// Exactly one exists; its constructor publishes it in the engine record and creates state 0.
#pragma once

#include <deque>

#include "Common/Array.h"
#include "Common/Link.h"
#include "Common/Queue.h"
#include "Common/String.h"
#include "Common/StringEncoding.h"
#include "Script/IScriptManager.h"
#include "Script/LuaObjectBinding.h"
#include "Script/LuaProfiler.h"
#include "Script/LuaScriptInternal.h"
#include "Script/ScriptObject.h"

namespace Yalmo {

class LuaScriptManager;

// The one upvalue of every published native function (a light pointer): what a call needs to
// know, read with a single engine call. Owned by the manager.
struct NativeDescriptor {
    void* mData = nullptr;                // given at registration
    const char* mClassKey = nullptr;      // instance members: the interned class name self must have
    LuaScriptManager* mManager = nullptr; // the manager that published the function
};

class LuaScriptManager final : public IScriptManager {
public:
    LuaScriptManager();
    ~LuaScriptManager() override;
    LuaScriptManager(const LuaScriptManager&) = delete;
    LuaScriptManager& operator=(const LuaScriptManager&) = delete;

    void SetErrorCallback(ScriptErrorCallback callback) override;
    int CreateScriptState() override;
    bool SwitchScriptState(int index) override;
    int GetScriptKind() override;
    lua_State* GetScriptState() override;
    void ReservedA() override;
    void ReservedB() override;
    lua_State* GetNativeState() override;

    int CompileString(StringPtr text) override;
    int CompileBuffer(const ByteBuffer& buffer) override;
    int CompileFile(StringPtr path) override;
    Variable ExecuteString(StringPtr code, StringPtr chunkName, int resultMode) override;
    Variable ExecuteBuffer(const NamedBuffer& buffer, int resultMode) override;
    Variable ExecuteFile(StringPtr path, int resultMode) override;

    void SetVariable(ScriptObject* object, const char* name, const Variable& value) override;
    void SetVariable(ScriptObject* object, StringPtr name, const Variable& value) override;
    Variable GetVariable(ScriptObject* object, const char* name) override;
    Variable GetVariable(ScriptObject* object, StringPtr name) override;

    void BeginClass(const char* name, ScriptThunk constructor) override;
    void EndClass() override;
    void RegisterFunction(const char* name, void* data, ScriptThunk thunk, bool toClass) override;
    void RegisterProperty(const char* name, void* getterData, ScriptThunk getter, void* setterData,
                          ScriptThunk setter) override;
    void RegisterReadOnlyProperty(const char* name, void* getterData, ScriptThunk getter) override;
    void RegisterConstant(const char* name, const Variable& value, bool toClass) override;
    bool CreateGlobalObject(const char* variableName, const char* className) override;
    ScriptObject* RegisterObject(const char* className, ScriptObject* object, bool withExtension) override;
    void ReleaseObjectData(ScriptObject* object) override;
    ScriptObject* AttachObject(ScriptObject* parent, ScriptObject* child) override;
    bool PushObjectRef(ScriptObject* object) override;
    void DetachObject(ScriptObject* parent, ScriptObject* child) override;
    void PopObjectRef(ScriptObject* object) override;
    void KeepObject(ScriptObject* object) override;
    void UnkeepObject(ScriptObject* object) override;

    ScriptObject* BindSelf(bool peekOnly) override;
    void* BeginNativeCall(void* function, lua_State* caller) override;
    int ReservedC(void* value) override;
    int CreateNativeFunction(void* data, ScriptThunk thunk) override;
    ScriptKey SetObjectCallbackFromArg(ScriptObject* object, ScriptKey key, int argIndex) override;
    int RefFunctionArg(int argIndex) override;
    void ClearObjectCallback(ScriptObject* object, ScriptKey& key) override;
    void ReleaseFunctionRef(int& reference) override;
    ScriptKey SetObjectCallbackFromRef(ScriptObject* object, ScriptKey key, int reference) override;

    int GetArgCount() override;
    bool GetArgBool(int index) override;
    char16_t GetArgChar(int index) override;
    std::int8_t GetArgInt8(int index) override;
    std::int16_t GetArgInt16(int index) override;
    std::int32_t GetArgInt32(int index) override;
    std::int64_t GetArgInt64(int index) override;
    std::uint8_t GetArgUInt8(int index) override;
    std::uint16_t GetArgUInt16(int index) override;
    std::uint32_t GetArgUInt32(int index) override;
    std::uint64_t GetArgUInt64(int index) override;
    float GetArgFloat(int index) override;
    double GetArgDouble(int index) override;
    const char16_t* GetArgString(int index) override;
    ScriptObject* GetArgObject(int index) override;
    bool GetArgVariable(int index, Variable& value) override;

    int ReturnVariable(const Variable& value) override;
    int ReturnNothing() override;
    int ReturnBool(bool value) override;
    int ReturnChar(char16_t value) override;
    int ReturnInt8(std::int8_t value) override;
    int ReturnInt16(std::int16_t value) override;
    int ReturnInt32(std::int32_t value) override;
    int ReturnInt64(std::int64_t value) override;
    int ReturnUInt8(std::uint8_t value) override;
    int ReturnUInt16(std::uint16_t value) override;
    int ReturnUInt32(std::uint32_t value) override;
    int ReturnUInt64(std::uint64_t value) override;
    int ReturnFloat(float value) override;
    int ReturnDouble(double value) override;
    int ReturnString(StringPtr text) override;
    int ReturnObject(ScriptObject* object) override;
    void RaiseError(StringPtr text) override;

    Variable CallFunction(ScriptObject* object, ScriptKey keyOrReference, const Array<Variable>& arguments) override;
    Variable CallFunction1(ScriptObject* object, ScriptKey keyOrReference, const Variable& argument) override;
    Variable CallFunction0(ScriptObject* object, ScriptKey keyOrReference) override;

    void EnableProfile(int level) override;
    void DumpProfile() override;
    void SetProfileThreshold(int milliseconds) override;
    int GetProfileThreshold() override;
    int GetProfileLevel() override;
    void ProfileNativeEnter(const void* function) override;
    void ProfileNativeLeave() override;
    void AllocStats(int threshold) override;

    void NotifyError(StringPtr text) override;
    StringPtr GetLastError() override;
    void CollectGarbage() override;

    // Caps for scripts that are not trusted (0: none): bytes the script engine may hold, and
    // script instructions from now on (counted in steps of _INSTRUCTION_STEP; the profiler's
    // hook replaces the counting while profiling). A script going over one ends with an error
    // naming the cap.
    static constexpr _dword _INSTRUCTION_STEP = 10000;
    void SetLimits(_qword memoryBytes, _qword instructions);
    // Takes dofile and loadfile away from every state (a script then reads no files).
    void RemoveFileAccess();

    // The profile record of a function (by registration data, thunk or script function address).
    const ProfileRecord* FindProfileRecord(const void* function) const;
    // Called by an object cell's finaliser when the engine collects an object table.
    void FinalizeObject(ObjectCell* cell);

    // ---- For generated method thunks (ScriptMethod.h): inline forms of the protocol ----
    // The descriptor of the published function running on state (null for a function that has
    // none, such as a constructor).
    static const NativeDescriptor* DescriptorOf(lua_State* state) {
        return static_cast<const NativeDescriptor*>(lua_touserdata(state, lua_upvalueindex(1)));
    }
    // BeginNativeCall and BindSelf(false) in one, with the same frame, the same checks and the
    // same trace lines; self or null.
    ScriptObject* BeginMethodCall(lua_State* state, const NativeDescriptor* descriptor) {
        if (!mCallFrames.Push(state, descriptor)) return nullptr;
        return BindFrameSelf(mCallFrames.Top(), false);
    }
    // ReturnNothing after BeginMethodCall gave self.
    int EndMethodCall() {
        // The usual case at once: self still registered, nothing to free, no error to raise.
        const CallFrame& frame = mCallFrames.Top();
        if (frame.mSelf == nullptr || frame.mSelf->mScriptData == nullptr || !mTemporaries.IsEmpty() ||
            !mPendingRaise.IsEmpty())
            return ReturnNothing();
        lua_State* L = frame.mState;
        mCallFrames.Pop();
        lua_pushvalue(L, 1); // self's table, checked by BeginMethodCall
        return 1;
    }
    // Arguments after BeginMethodCall gave self; slots past the last argument read as nil.
    double MethodArgNumber(int index) const {
        const CallFrame& frame = mCallFrames.Top();
        return lua_tonumber(frame.mState, frame.mArgBase + index);
    }
    bool MethodArgBool(int index) const {
        const CallFrame& frame = mCallFrames.Top();
        return lua_toboolean(frame.mState, frame.mArgBase + index) != 0;
    }
    // A text argument decoded into buffer (units long, terminator included) when it is a string
    // that fits; otherwise GetArgString, whose result is valid until the call returns.
    const char16_t* MethodArgText(int index, char16_t* buffer, int units) {
        const CallFrame& frame = mCallFrames.Top();
        const int slot = frame.mArgBase + index;
        if (lua_type(frame.mState, slot) == LUA_TSTRING) {
            size_t length = 0;
            const char* text = lua_tolstring(frame.mState, slot, &length);
            bool truncated = false;
            StringEncoding::Utf8ToWide(buffer, static_cast<size_t>(units), text, static_cast<ptrdiff_t>(length),
                                       &truncated);
            if (!truncated) return buffer;
        }
        return GetArgString(index);
    }
    // The number Returns after BeginMethodCall gave self: value is what the engine gets.
    int ReturnMethodNumber(double value) {
        if (!mTemporaries.IsEmpty() || !mPendingRaise.IsEmpty()) return ReturnDouble(value);
        lua_State* L = mCallFrames.Top().mState;
        mCallFrames.Pop();
        lua_pushnumber(L, value);
        return 1;
    }
    bool IsProfiling() const { return mProfiler.Level() != 0; }

private:
    using StateRecord = LuaInternal::StateRecord;
    using CallFrame = LuaInternal::CallFrame;

    static int SetupState(lua_State* state);
    static void* Allocate(void* user, void* block, size_t oldSize, size_t newSize);
    static void CountHook(lua_State* state, lua_Debug* ar);
    const StateRecord* RecordOf(lua_State* state) const;

    // The state that native-call operations work on: the caller of the innermost native call.
    lua_State* ActiveState() const;
    // Runs the function below nargs arguments protected; leaves one result (true) or the error
    // value (false) on the stack.
    bool ProtectedCall(lua_State* state, int nargs);
    // Pops the error value into the last error text and tells the error callback.
    void CaptureError(lua_State* state, bool failed);
    void ReportScriptError();
    // Runs the function below nargs arguments protected and reads its one result. A failure is
    // reported and gives an empty Variable; with clearsLastError a success clears the last error.
    Variable CallForResult(lua_State* state, int nargs, bool clearsLastError);
    int Compile(const char* bytes, size_t length, const char* chunkName);
    Variable Execute(const char* bytes, size_t length, const char* chunkName, int resultMode, bool raiseInCaller);

    // Pushes the object's table (nil for null or unregistered objects).
    void PushObject(lua_State* state, ScriptObject* object);
    ScriptBinding* BindingOf(ScriptObject* object) const;
    // The strong table holds the table while native code owns or keeps the object.
    void UpdateStrongHold(ScriptObject* object);
    void ReleaseReferences(ScriptBinding* binding);
    // Pushes a closure of thunk whose upvalue is a new descriptor of data (and, for members of a
    // class, its interned name).
    void PushNativeClosure(lua_State* state, void* data, ScriptThunk thunk, const char* classKey);
    // Self of the frame from argument 1 (see BindSelf).
    ScriptObject* BindFrameSelf(CallFrame& frame, bool peekOnly) {
        const ObjectCell* cell = LuaObjectBinding::ToCell(frame.mState, 1);
        if (cell == nullptr) return nullptr;
        // Argument 1 is an object table: the arguments start after it whatever it holds.
        if (!peekOnly) frame.mArgBase = 2;
        // Class names are interned, so one pointer compare tells the class.
        const char* expected = frame.mDescriptor != nullptr ? frame.mDescriptor->mClassKey : nullptr;
        if (cell->mObject == nullptr || (expected != nullptr && expected != cell->mClassKey)) {
            TraceRejectedSelf(*cell, expected);
            return nullptr;
        }
        if (!peekOnly) frame.mSelf = cell->mObject;
        return cell->mObject;
    }
    static void TraceRejectedSelf(const ObjectCell& cell, const char* expected);
    ScriptObject* ObjectAt(lua_State* state, int slot);

    // Conversions between engine values and Variables.
    void PushVariable(lua_State* state, const Variable& value, ScriptObject* self);
    void ReadVariable(lua_State* state, int slot, Variable& out);
    void ReadUntyped(lua_State* state, int slot, Variable& out, Array<const void*>& path);
    String ValueText(lua_State* state, int slot);

    int ArgSlot(int index) const;
    double ArgNumber(int index);
    std::int64_t ArgInteger(int index);
    // Ends the current native call: frees its temporaries, pops its frame, raises a pending
    // error in the calling script (does not come back then). Returns results.
    int EndCall(lua_State* state, int results);
    void PushPendingRaise(lua_State* state);
    void ReleaseTemporaries(int depth);
    char16_t* TakeBuffer(int units, int& kind);

    Array<StateRecord> mStates;
    lua_State* mLuaState = nullptr;
    LuaProfiler mProfiler;
    LuaInternal::FrameStack mCallFrames;
    Array<LuaInternal::Temporary> mTemporaries;
    Queue<char16_t*> mBufferPool;
    char* mReturnBuffer = nullptr;
    const char* mClassName = nullptr; // interned name of the open class
    int mWeakObjects = 0;
    int mStrongObjects = 0;
    int mClassMeta = 0;
    String mLastError;
    String mPendingRaise;
    bool mKeepResult = false;
    ScriptErrorCallback mErrorCallback = nullptr;
    Link<ScriptBinding> mBindings;
    std::deque<NativeDescriptor> mDescriptors; // never moved: closures point at them
    _qword mMemoryUsed = 0;
    _qword mMemoryLimit = 0;
    bool mMemoryExceeded = false;
    _qword mInstructions = 0;
    _qword mInstructionLimit = 0;
};

} // namespace Yalmo
