// The script manager: the one bridge between native code and scripts. Operations are listed in
// the order of their virtual slots. Text parameters typed `const char*` are UTF-8/ASCII names;
// the others are UTF-16. Argument indexes of the native-call operations are 0-based and do not
// count self. No operation throws: failures return false, 0, null, the empty text or the null
// Variable.
//
// A published native function (RegisterFunction, RegisterProperty, CreateNativeFunction) is a
// thunk with a fixed protocol:
//
//   static int Thunk(lua_State* state) {
//       IScriptManager* sm = ...;                        // the engine record's manager
//       auto target = sm->BeginNativeCall(nullptr, state); // the data given at registration
//       auto* self = static_cast<Button*>(sm->BindSelf(false));
//       if (self == nullptr) return sm->ReturnNothing();  // no object, or one of another class
//       int x = sm->GetArgInt32(0);
//       ...
//       return sm->ReturnInt32(x * 2);                    // exactly one Return per call
//   }
//
// A Return may raise a pending script error instead of coming back (RaiseError), so a thunk
// keeps no object with a destructor alive across its Return. ScriptMethod.h generates such
// thunks for instance methods, calling the manager directly.
#pragma once

#include <cstdint>

#include "Common/Array.h"
#include "Common/ByteBuffer.h"
#include "Common/String.h"
#include "Common/Types.h"
#include "Common/Variable.h"

struct lua_State;

namespace Yalmo {

class NamedBuffer;
class ScriptObject;

// A native function as the engine calls it; returns the number of results (0 or 1).
using ScriptThunk = int (*)(lua_State* state);
// Receives the text of every script error.
using ScriptErrorCallback = void (*)(StringPtr text);
// A callback key inside an object's table (a light pointer), or a registry reference when no
// object is given. Pointer-sized.
using ScriptKey = std::uintptr_t;

class IScriptManager {
public:
    // Slot 0.
    virtual ~IScriptManager() = default;

    virtual void SetErrorCallback(ScriptErrorCallback callback) = 0;
    // A new independent state; returns its index. It does not become current.
    virtual int CreateScriptState() = 0;
    virtual bool SwitchScriptState(int index) = 0;
    // 2.
    virtual int GetScriptKind() = 0;
    virtual lua_State* GetScriptState() = 0;
    virtual void ReservedA() = 0;
    virtual void ReservedB() = 0;
    virtual lua_State* GetNativeState() = 0;

    // Compiling: a registry reference to the compiled function, 0 on error.
    virtual int CompileString(StringPtr text) = 0;
    virtual int CompileBuffer(const ByteBuffer& buffer) = 0;
    virtual int CompileFile(StringPtr path) = 0;
    // Executing. resultMode 0: a fresh Variable; 1: the chunk's first result; other: the result
    // stays on the engine stack (for the native call in progress to return). An error gives the
    // null Variable; an unreadable or empty file gives the no-result Variable.
    virtual Variable ExecuteString(StringPtr code, StringPtr chunkName, int resultMode) = 0;
    virtual Variable ExecuteBuffer(const NamedBuffer& buffer, int resultMode) = 0;
    virtual Variable ExecuteFile(StringPtr path, int resultMode) = 0;

    // object[name] = value (raw, no setter runs), or the global name when object is null.
    virtual void SetVariable(ScriptObject* object, const char* name, const Variable& value) = 0;
    virtual void SetVariable(ScriptObject* object, StringPtr name, const Variable& value) = 0;
    // object.name with the normal look-up (properties apply), or the global name.
    virtual Variable GetVariable(ScriptObject* object, const char* name) = 0;
    virtual Variable GetVariable(ScriptObject* object, StringPtr name) = 0;

    // ---- Classes and objects ----
    virtual void BeginClass(const char* name, ScriptThunk constructor) = 0;
    virtual void EndClass() = 0;
    // toClass: a static function of the open class. Otherwise an instance method of the open
    // class, or a global function when no class is open.
    virtual void RegisterFunction(const char* name, void* data, ScriptThunk thunk, bool toClass) = 0;
    // An empty name registers the catch-all getter/setter, which receives the key as well.
    virtual void RegisterProperty(const char* name, void* getterData, ScriptThunk getter, void* setterData,
                                  ScriptThunk setter) = 0;
    virtual void RegisterReadOnlyProperty(const char* name, void* getterData, ScriptThunk getter) = 0;
    virtual void RegisterConstant(const char* name, const Variable& value, bool toClass) = 0;
    // The global variable = class.new(); false when the class or its constructor is missing or
    // the constructor failed.
    virtual bool CreateGlobalObject(const char* variableName, const char* className) = 0;
    // Wraps a native object in a new table of the class (native code owns it until it is
    // returned to a script, attached or detached). Returns object.
    virtual ScriptObject* RegisterObject(const char* className, ScriptObject* object, bool withExtension) = 0;
    // Forgets the object (its table, if alive, then stands for no object).
    virtual void ReleaseObjectData(ScriptObject* object) = 0;
    // The parent's table keeps the child's table; native ownership of the child ends.
    virtual ScriptObject* AttachObject(ScriptObject* parent, ScriptObject* child) = 0;
    // One more reference to the object's table, released first-in first-out by PopObjectRef.
    virtual bool PushObjectRef(ScriptObject* object) = 0;
    virtual void DetachObject(ScriptObject* parent, ScriptObject* child) = 0;
    virtual void PopObjectRef(ScriptObject* object) = 0;
    // While the keep count is above 0 the object and its table survive whatever scripts do.
    virtual void KeepObject(ScriptObject* object) = 0;
    virtual void UnkeepObject(ScriptObject* object) = 0;

    // ---- The native call protocol ----
    // The object of argument 1 when it is a live object of the called method's class; unless
    // peekOnly it becomes self. Null for no object, a destroyed one or one of another class.
    virtual ScriptObject* BindSelf(bool peekOnly) = 0;
    // Opens a call frame on the calling engine state; returns function, or when it is null the
    // data the running thunk was registered with.
    virtual void* BeginNativeCall(void* function, lua_State* caller) = 0;
    virtual int ReservedC(void* value) = 0;
    // A registry reference to a closure of thunk carrying data.
    virtual int CreateNativeFunction(void* data, ScriptThunk thunk) = 0;
    // Stores a function argument in the object's table under key; returns key, or 0 when the
    // argument is no function.
    virtual ScriptKey SetObjectCallbackFromArg(ScriptObject* object, ScriptKey key, int argIndex) = 0;
    // A registry reference to a function argument, 0 when it is no function.
    virtual int RefFunctionArg(int argIndex) = 0;
    virtual void ClearObjectCallback(ScriptObject* object, ScriptKey& key) = 0;
    virtual void ReleaseFunctionRef(int& reference) = 0;
    // Moves a referenced value into the object's table under key and releases the reference.
    virtual ScriptKey SetObjectCallbackFromRef(ScriptObject* object, ScriptKey key, int reference) = 0;

    // Arguments of the current call; absent ones read as 0, false or the empty text.
    virtual int GetArgCount() = 0;
    virtual bool GetArgBool(int index) = 0;
    virtual char16_t GetArgChar(int index) = 0;
    virtual std::int8_t GetArgInt8(int index) = 0;
    virtual std::int16_t GetArgInt16(int index) = 0;
    virtual std::int32_t GetArgInt32(int index) = 0;
    virtual std::int64_t GetArgInt64(int index) = 0;
    virtual std::uint8_t GetArgUInt8(int index) = 0;
    virtual std::uint16_t GetArgUInt16(int index) = 0;
    virtual std::uint32_t GetArgUInt32(int index) = 0;
    virtual std::uint64_t GetArgUInt64(int index) = 0;
    virtual float GetArgFloat(int index) = 0;
    virtual double GetArgDouble(int index) = 0;
    // The argument as text; valid until the current call returns.
    virtual const char16_t* GetArgString(int index) = 0;
    virtual ScriptObject* GetArgObject(int index) = 0;
    // Reads the argument into value (converted to value's type when it has one).
    virtual bool GetArgVariable(int index, Variable& value) = 0;

    // Each Return ends the current call; the thunk returns its result to the engine.
    virtual int ReturnVariable(const Variable& value) = 0;
    // Self's table when self is set (methods chain), else nothing.
    virtual int ReturnNothing() = 0;
    virtual int ReturnBool(bool value) = 0;
    virtual int ReturnChar(char16_t value) = 0;
    virtual int ReturnInt8(std::int8_t value) = 0;
    virtual int ReturnInt16(std::int16_t value) = 0;
    virtual int ReturnInt32(std::int32_t value) = 0;
    virtual int ReturnInt64(std::int64_t value) = 0;
    virtual int ReturnUInt8(std::uint8_t value) = 0;
    virtual int ReturnUInt16(std::uint16_t value) = 0;
    virtual int ReturnUInt32(std::uint32_t value) = 0;
    virtual int ReturnUInt64(std::uint64_t value) = 0;
    virtual int ReturnFloat(float value) = 0;
    virtual int ReturnDouble(double value) = 0;
    virtual int ReturnString(StringPtr text) = 0;
    // Returns the object's table; native ownership ends.
    virtual int ReturnObject(ScriptObject* object) = 0;
    // The calling script gets this error when the current native call returns.
    virtual void RaiseError(StringPtr text) = 0;

    // Calls a script function stored under key in the object's table, or under a registry
    // reference when object is null; the null Variable on failure.
    virtual Variable CallFunction(ScriptObject* object, ScriptKey keyOrReference, const Array<Variable>& arguments) = 0;
    virtual Variable CallFunction1(ScriptObject* object, ScriptKey keyOrReference, const Variable& argument) = 0;
    virtual Variable CallFunction0(ScriptObject* object, ScriptKey keyOrReference) = 0;

    // ---- Profiler and allocation statistics ----
    virtual void EnableProfile(int level) = 0;
    virtual void DumpProfile() = 0;
    virtual void SetProfileThreshold(int milliseconds) = 0;
    virtual int GetProfileThreshold() = 0;
    virtual int GetProfileLevel() = 0;
    // Times a published native function (identified by its registration data, or its thunk when
    // it has none) between the two calls.
    virtual void ProfileNativeEnter(const void* function) = 0;
    virtual void ProfileNativeLeave() = 0;
    // threshold > 0 starts collecting; <= 0 stops and writes the table.
    virtual void AllocStats(int threshold) = 0;

    virtual void NotifyError(StringPtr text) = 0;
    virtual StringPtr GetLastError() = 0;
    virtual void CollectGarbage() = 0;
};

// The script manager registered in the engine record, or null before one exists.
IScriptManager* EngineScriptManager();

} // namespace Yalmo
