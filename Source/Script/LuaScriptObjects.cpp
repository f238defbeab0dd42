// The manager's classes and objects: class registration, object ownership and the callbacks
// stored in object tables.
#include <lua.hpp>

#include "Common/Assert.h"
#include "Common/Log.h"
#include "Common/StringEncoding.h"
#include "Common/StringFormatter.h"
#include "Script/LuaScriptInternal.h"
#include "Script/LuaScriptManager.h"
#include "Script/ScriptObject.h"

namespace Yalmo {

namespace {

void* Light(const void* pointer) {
    return const_cast<void*>(pointer);
}

// The interned copy of name, kept alive by a registry reference: its address is a property key.
const void* InternKey(lua_State* L, const char* name) {
    // Lua keeps one copy of equal strings, so a later push of the same text yields this same
    // address. The registry reference stops the collector from freeing the string, which would
    // leave the key dangling. luaL_ref also pops the string, so the stack ends as it began.
    lua_pushstring(L, name);
    const void* key = lua_tostring(L, -1);
    luaL_ref(L, LUA_REGISTRYINDEX);
    return key;
}

// Registration data comes first, so functions that share one thunk but carry different data get
// separate profile records. The thunk's address serves as the key when data is null.
const void* ProfileKey(void* data, ScriptThunk thunk) {
    return data != nullptr ? data : reinterpret_cast<const void*>(thunk);
}

} // namespace

// Leaves one closure on the stack. Its upvalue is the bare address of the deque element, which
// push_back on a deque does not move, so the descriptors must outlive the closures. A null
// classKey makes BindFrameSelf accept an object of whatever class as self.
void LuaScriptManager::PushNativeClosure(lua_State* L, void* data, ScriptThunk thunk, const char* classKey) {
    mDescriptors.push_back(NativeDescriptor{data, classKey, this});
    lua_pushlightuserdata(L, &mDescriptors.back());
    lua_pushcclosure(L, thunk, 1);
}

// Opens a class and leaves its metatable M on top of the stack, where the Register methods expect
// it until EndClass pops it. C is the table scripts see under the global class name, while M
// serves the instances. Code that runs between BeginClass and EndClass must therefore keep the
// stack of mLuaState balanced.
void LuaScriptManager::BeginClass(const char* name, ScriptThunk constructor) {
    // A class still open has its M on the stack, so it is closed first; otherwise that M would
    // stay buried below the new one.
    if (!YALMO_ASSERT_TEXT(mClassName == nullptr, u"mClassName == _null")) EndClass();
    lua_State* L = mLuaState;
    lua_newtable(L); // C
    if (constructor != nullptr) {
        // The constructor is pushed without an upvalue, so DescriptorOf gives null inside it.
        lua_pushcfunction(L, constructor);
        lua_setfield(L, -2, "new");
    }
    lua_pushstring(L, name);
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_GLOBALSINDEX);
    // If the name is already registered, luaL_newmetatable pushes the existing table instead of a
    // new one, so M is then reused while C is fresh.
    luaL_newmetatable(L, name); // M, registered under the name, which stays interned with it
    lua_pushstring(L, name);
    // The pointer stays valid after the pop because the registry key holds the same interned
    // string. BindFrameSelf later compares this address, not the text.
    mClassName = lua_tostring(L, -1);
    lua_pop(L, 1);
    lua_rawgeti(L, LUA_REGISTRYINDEX, mClassMeta);
    // The stack is C, M, shared metatable here, so index -3 is C.
    lua_setmetatable(L, -3);
    LuaObjectBinding::MapClass(L, -2, -1);
    // M.__metatable = C has two uses: getmetatable in a script returns C and not M, and
    // registrations with toClass find C through M.
    lua_pushvalue(L, -2);
    lua_setfield(L, -2, "__metatable");
    lua_remove(L, -2); // M stays on the stack until EndClass
    mProfiler.AddNativeRecord(StringFormatter::FormatString(u"%ls.%ls", name, "new"),
                              reinterpret_cast<const void*>(constructor));
}

// Pops M, so M must be the top element again when this runs.
void LuaScriptManager::EndClass() {
    if (!YALMO_ASSERT_TEXT(mClassName != nullptr, u"mClassName != _null")) return;
    mClassName = nullptr;
    lua_pop(mLuaState, 1);
}

// Chooses one of three targets: C for toClass, M for an instance member of the open class, and the
// globals when no class is open. Only the instance member passes the class name to its descriptor,
// so only there is self checked against the class. In class Foo, a function Bar is profiled as
// "Foo.Bar"; a global one is profiled as plain "Bar".
void LuaScriptManager::RegisterFunction(const char* name, void* data, ScriptThunk thunk, bool toClass) {
    lua_State* L = mLuaState;
    if (toClass) {
        if (!YALMO_ASSERT_TEXT(mClassName != nullptr, u"mClassName != _null")) return;
        lua_getfield(L, -1, "__metatable"); // C
        lua_pushstring(L, name);
        PushNativeClosure(L, data, thunk, nullptr);
        lua_rawset(L, -3);
        lua_pop(L, 1);
    } else if (mClassName != nullptr) {
        if (!YALMO_ASSERT_TEXT(lua_type(L, -1) == LUA_TTABLE, u"lua_type( mLuaState, -1 ) == LUA_TTABLE")) return;
        lua_pushstring(L, name);
        PushNativeClosure(L, data, thunk, mClassName);
        lua_rawset(L, -3);
    } else {
        lua_pushstring(L, name);
        PushNativeClosure(L, data, thunk, nullptr);
        lua_rawset(L, LUA_GLOBALSINDEX);
        mProfiler.AddNativeRecord(StringEncoding::FromUtf8(name), ProfileKey(data, thunk));
        return;
    }
    mProfiler.AddNativeRecord(StringFormatter::FormatString(u"%ls.%ls", mClassName != nullptr ? mClassName : "", name),
                              ProfileKey(data, thunk));
}

// Accessors go into M under light pointers derived from the name's interned address, so they
// cannot collide with methods or constants, whose keys are strings. Either accessor may be null
// and is then left out.
void LuaScriptManager::RegisterProperty(const char* name, void* getterData, ScriptThunk getter, void* setterData,
                                        ScriptThunk setter) {
    lua_State* L = mLuaState;
    if (!YALMO_ASSERT_TEXT(mClassName != nullptr, u"mClassName != _null")) return;
    if (!YALMO_ASSERT_TEXT(lua_type(L, -1) == LUA_TTABLE, u"lua_type( mLuaState, -1 ) == LUA_TTABLE")) return;
    LuaObjectBinding::MarkAccessors(L, -1);
    // An empty name has no text of its own to key on, so M's address becomes the base, giving each
    // class its own pair of keys. Getter and setter keys both derive from this one base.
    const void* base = name[0] != 0 ? InternKey(L, name) : lua_topointer(L, -1);
    if (getter != nullptr) {
        lua_pushlightuserdata(L, Light(LuaObjectBinding::GetterKey(base)));
        PushNativeClosure(L, getterData, getter, mClassName);
        lua_rawset(L, -3);
        mProfiler.AddNativeRecord(StringFormatter::FormatString(u"%ls.%ls(%ls)", mClassName, name, u"get"),
                                  ProfileKey(getterData, getter));
    }
    if (setter != nullptr) {
        lua_pushlightuserdata(L, Light(LuaObjectBinding::SetterKey(base)));
        PushNativeClosure(L, setterData, setter, mClassName);
        lua_rawset(L, -3);
        mProfiler.AddNativeRecord(StringFormatter::FormatString(u"%ls.%ls(%ls)", mClassName, name, u"set"),
                                  ProfileKey(setterData, setter));
    }
}

void LuaScriptManager::RegisterReadOnlyProperty(const char* name, void* getterData, ScriptThunk getter) {
    RegisterProperty(name, getterData, getter, nullptr, nullptr);
}

void LuaScriptManager::RegisterConstant(const char* name, const Variable& value, bool toClass) {
    lua_State* L = mLuaState;
    if (!YALMO_ASSERT_TEXT(mClassName != nullptr, u"mClassName != _null")) return;
    if (!YALMO_ASSERT_TEXT(lua_type(L, -1) == LUA_TTABLE, u"lua_type( mLuaState, -1 ) == LUA_TTABLE")) return;
    // Both branches push exactly one table, C or a second copy of M, so the store and the final
    // pop below serve either case.
    if (toClass)
        lua_getfield(L, -1, "__metatable");
    else
        lua_pushvalue(L, -1);
    lua_pushstring(L, name);
    PushVariable(L, value, nullptr);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

// Calls the class's "new" without arguments and stores its result as a global. Failed lookups pop
// what they pushed and return false; a failing constructor is also reported through
// ReportScriptError.
bool LuaScriptManager::CreateGlobalObject(const char* variableName, const char* className) {
    lua_State* L = mLuaState;
    lua_getfield(L, LUA_GLOBALSINDEX, className);
    if (!YALMO_ASSERT_TEXT(lua_type(L, -1) == LUA_TTABLE, u"lua_type( mLuaState, -1 ) == LUA_TTABLE")) {
        lua_pop(L, 1);
        return false;
    }
    // The raw lookup finds "new" only in C itself, not through C's metatable.
    lua_pushliteral(L, "new");
    lua_rawget(L, -2);
    lua_remove(L, -2);
    if (!YALMO_ASSERT_TEXT(lua_type(L, -1) == LUA_TFUNCTION, u"lua_type( mLuaState, -1 ) == LUA_TFUNCTION")) {
        lua_pop(L, 1);
        return false;
    }
    const bool ok = ProtectedCall(L, 0);
    // On failure this consumes the error value, so the early return leaves the stack balanced. On
    // success the constructor's result is still on top for the store below.
    CaptureError(L, !ok);
    if (!ok) {
        ReportScriptError();
        return false;
    }
    // lua_rawset wants the key below the value, so the name is pushed and then moved under the
    // result.
    lua_pushstring(L, variableName);
    lua_insert(L, -2);
    lua_rawset(L, LUA_GLOBALSINDEX);
    return true;
}

// ---- Objects ----

ScriptBinding* LuaScriptManager::BindingOf(ScriptObject* object) const {
    return object != nullptr ? object->mScriptData : nullptr;
}

const LuaScriptManager::StateRecord* LuaScriptManager::RecordOf(lua_State* state) const {
    for (const StateRecord& record : mStates)
        if (record.mState == state) return &record;
    return nullptr;
}

// Pushes exactly one value in either case, so callers can test it with lua_istable and pop it
// unconditionally. An object registered in a state other than the current one gives nil, because
// mWeakObjects is a registry reference that is looked up for the current state.
void LuaScriptManager::PushObject(lua_State* L, ScriptObject* object) {
    ScriptBinding* binding = BindingOf(object);
    if (binding == nullptr || binding->mCell == nullptr || binding->mState != mLuaState) {
        lua_pushnil(L);
        return;
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, mWeakObjects);
    lua_pushlightuserdata(L, object);
    lua_rawget(L, -2);
    lua_remove(L, -2);
}

// Recomputes the strong entry from mNativeOwned and mKeepCount, so it has to be called after a
// change to either. It takes the table references from the record of the object's own state, which
// need not be the current one. Storing nil removes the entry and leaves the table to the collector
// unless something else refers to it.
void LuaScriptManager::UpdateStrongHold(ScriptObject* object) {
    ScriptBinding* binding = BindingOf(object);
    if (binding == nullptr || binding->mCell == nullptr) return;
    const StateRecord* record = RecordOf(binding->mState);
    if (record == nullptr) return;
    lua_State* L = binding->mState;
    lua_rawgeti(L, LUA_REGISTRYINDEX, record->mStrongObjects);
    lua_pushlightuserdata(L, object);
    if (binding->mNativeOwned != 0 || binding->mKeepCount > 0) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, record->mWeakObjects);
        lua_pushlightuserdata(L, object);
        lua_rawget(L, -2);
        lua_remove(L, -2);
    } else {
        lua_pushnil(L);
    }
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

ScriptObject* LuaScriptManager::RegisterObject(const char* className, ScriptObject* object, bool withExtension) {
    // An object that already has a binding comes back unchanged, so registering twice creates no
    // second table.
    if (object == nullptr || object->mScriptData != nullptr) return object;
    lua_State* L = mLuaState;
    luaL_getmetatable(L, className);
    if (!YALMO_ASSERT_TEXT(lua_type(L, -1) == LUA_TTABLE, u"lua_type( mLuaState, -1 ) == LUA_TTABLE")) {
        lua_pop(L, 1);
        return object;
    }
    lua_pushstring(L, className);
    const char* classKey = lua_tostring(L, -1); // interned, kept by the registry's name key
    lua_pop(L, 1);
    auto* binding = new ScriptBinding;
    binding->mObject = object;
    binding->mHasExtension = withExtension ? 1 : 0;
    binding->mState = L;
    binding->mCell = LuaObjectBinding::PushObjectTable(L, -1, classKey, object, withExtension);
    // The weak table lets PushObject find the object table by address without keeping it alive;
    // the strong one holds it from the start, until UpdateStrongHold decides otherwise.
    for (int table : {mWeakObjects, mStrongObjects}) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, table);
        lua_pushlightuserdata(L, object);
        // Above the object table lie the lookup table and the light pointer, so -3 is the object
        // table.
        lua_pushvalue(L, -3);
        lua_rawset(L, -3);
        lua_pop(L, 1);
    }
    lua_pop(L, 2);
    object->mScriptData = binding;
    mBindings.Append(binding);
    return object;
}

// Empties the queue in both cases, but returns the registry slots only while the object table
// still exists.
void LuaScriptManager::ReleaseReferences(ScriptBinding* binding) {
    while (!binding->mReferences.IsEmpty()) {
        if (binding->mCell != nullptr) luaL_unref(binding->mState, LUA_REGISTRYINDEX, binding->mReferences.Front());
        binding->mReferences.Dequeue();
    }
}

// Cuts the link between object and table from the native side and frees the binding. Does nothing
// for an object without one, so a second call is harmless.
void LuaScriptManager::ReleaseObjectData(ScriptObject* object) {
    ScriptBinding* binding = BindingOf(object);
    if (binding == nullptr) return;
    // A table that outlives its object stands for no object from now on.
    if (binding->mCell != nullptr) {
        // Scripts may still hold the table. With the cell emptied, BindFrameSelf rejects it as
        // self, ObjectAt gives null, and FinalizeObject returns at once instead of deleting the
        // object.
        binding->mCell->mObject = nullptr;
        if (const StateRecord* record = RecordOf(binding->mState)) {
            lua_State* L = binding->mState;
            // The entries are keyed by the object's address, which a later allocation may reuse,
            // so they must not outlive the object.
            for (int table : {record->mWeakObjects, record->mStrongObjects}) {
                lua_rawgeti(L, LUA_REGISTRYINDEX, table);
                lua_pushlightuserdata(L, object);
                lua_pushnil(L);
                lua_rawset(L, -3);
                lua_pop(L, 1);
            }
        }
    }
    ReleaseReferences(binding);
    mBindings.Remove(binding);
    object->mScriptData = nullptr;
    delete binding;
}

// The engine side goes first here, the reverse of ReleaseObjectData. The object is deleted unless
// native code owns or keeps it.
void LuaScriptManager::FinalizeObject(ObjectCell* cell) {
    ScriptObject* object = cell->mObject;
    if (object == nullptr) return;
    // Cleared before the delete, so nothing reached from the destructor can get back to the object
    // through this cell.
    cell->mObject = nullptr;
    ScriptBinding* binding = BindingOf(object);
    if (binding == nullptr) return;
    // A null mCell tells ReleaseObjectData, UpdateStrongHold and PushObject that the table is
    // gone, so they do not touch the engine for it.
    binding->mCell = nullptr;
    binding->mReferences.Clear();
    // Objects that native code owns or keeps are only collected when their state closes: they
    // stay alive for their owner, who deletes them.
    if (binding->mNativeOwned != 0 || binding->mKeepCount > 0) return;
    delete object;
}

// Hands the child's lifetime to the parent: the parent's table refers to the child's table, and
// native ownership ends. Returns null if either object is unregistered.
ScriptObject* LuaScriptManager::AttachObject(ScriptObject* parent, ScriptObject* child) {
    ScriptBinding* binding = BindingOf(child);
    if (BindingOf(parent) == nullptr || binding == nullptr) return nullptr;
    lua_State* L = ActiveState();
    PushObject(L, parent);
    if (lua_istable(L, -1)) {
        // The reference from the parent is stored before the strong hold is dropped. In the
        // reverse order the child could be collected in between.
        lua_pushlightuserdata(L, child);
        PushObject(L, child);
        lua_rawset(L, -3);
    }
    lua_pop(L, 1);
    binding->mNativeOwned = 0;
    UpdateStrongHold(child);
    return child;
}

// Removes the parent's reference and leaves the child without native ownership. Unless a keep
// count, a registry reference or a script still holds its table, the collector may then take the
// child and FinalizeObject deletes it.
void LuaScriptManager::DetachObject(ScriptObject* parent, ScriptObject* child) {
    ScriptBinding* binding = BindingOf(child);
    if (BindingOf(parent) == nullptr || binding == nullptr) return;
    lua_State* L = ActiveState();
    PushObject(L, parent);
    if (lua_istable(L, -1)) {
        lua_pushlightuserdata(L, child);
        lua_pushnil(L);
        lua_rawset(L, -3);
    }
    lua_pop(L, 1);
    binding->mNativeOwned = 0;
    UpdateStrongHold(child);
}

// Each call adds one registry reference to the object table, so calls pair with PopObjectRef.
// Unlike KeepObject, this leaves the strong table and the keep count alone.
bool LuaScriptManager::PushObjectRef(ScriptObject* object) {
    ScriptBinding* binding = BindingOf(object);
    if (binding == nullptr) return false;
    lua_State* L = ActiveState();
    PushObject(L, object);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return false;
    }
    return binding->mReferences.Enqueue(luaL_ref(L, LUA_REGISTRYINDEX));
}

// Releases the oldest reference first. The order does not matter, since they all refer to the same
// table.
void LuaScriptManager::PopObjectRef(ScriptObject* object) {
    ScriptBinding* binding = BindingOf(object);
    if (binding == nullptr || binding->mReferences.IsEmpty()) return;
    if (binding->mCell != nullptr) luaL_unref(binding->mState, LUA_REGISTRYINDEX, binding->mReferences.Front());
    binding->mReferences.Dequeue();
}

// Keeps are counted: after two calls, one UnkeepObject lowers the count from 2 to 1 and the strong
// hold stays; the second brings it to 0 and the hold goes, unless native code owns the object.
void LuaScriptManager::KeepObject(ScriptObject* object) {
    ScriptBinding* binding = BindingOf(object);
    if (binding == nullptr) return;
    ++binding->mKeepCount;
    UpdateStrongHold(object);
}

void LuaScriptManager::UnkeepObject(ScriptObject* object) {
    ScriptBinding* binding = BindingOf(object);
    // Surplus calls are ignored, so the count never drops below zero.
    if (binding == nullptr || binding->mKeepCount == 0) return;
    --binding->mKeepCount;
    UpdateStrongHold(object);
}

ScriptObject* LuaScriptManager::ObjectAt(lua_State* L, int slot) {
    const ObjectCell* cell = LuaObjectBinding::ToCell(L, slot);
    return cell != nullptr ? cell->mObject : nullptr;
}

// ---- Callbacks stored in object tables ----

ScriptKey LuaScriptManager::SetObjectCallbackFromArg(ScriptObject* object, ScriptKey key, int argIndex) {
    if (mCallFrames.IsEmpty()) return 0;
    lua_State* L = ActiveState();
    const int slot = ArgSlot(argIndex);
    // Slot 0 stands for no such argument. A result of 0 tells the caller that nothing was stored.
    if (slot == 0 || !lua_isfunction(L, slot)) return 0;
    PushObject(L, object);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return 0;
    }
    // The function lives in the object's own table under a light pointer made from the key, so it
    // stays alive as long as that table does and needs no registry reference.
    lua_pushlightuserdata(L, LuaObjectBinding::KeyPointer(key));
    lua_pushvalue(L, slot);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    return key;
}

// Parks the function in the registry for code that has no object to store it in yet. The result
// goes to ReleaseFunctionRef or SetObjectCallbackFromRef, one of which must free it. luaL_ref does
// not hand out 0 for a function, so 0 can mean failure.
int LuaScriptManager::RefFunctionArg(int argIndex) {
    if (mCallFrames.IsEmpty()) return 0;
    lua_State* L = ActiveState();
    const int slot = ArgSlot(argIndex);
    if (slot == 0 || !lua_isfunction(L, slot)) return 0;
    lua_pushvalue(L, slot);
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

void LuaScriptManager::ClearObjectCallback(ScriptObject* object, ScriptKey& key) {
    lua_State* L = ActiveState();
    PushObject(L, object);
    if (lua_istable(L, -1)) {
        lua_pushlightuserdata(L, LuaObjectBinding::KeyPointer(key));
        lua_pushnil(L);
        lua_rawset(L, -3);
    }
    lua_pop(L, 1);
    // Reset even when the object has no table, so the caller's key is not used again.
    key = 0;
}

// Zeroing the caller's variable makes a repeated call do nothing; freeing a slot twice could
// release one that has since been given to another value.
void LuaScriptManager::ReleaseFunctionRef(int& reference) {
    if (reference != 0) luaL_unref(ActiveState(), LUA_REGISTRYINDEX, reference);
    reference = 0;
}

// Consumes the reference whether or not the object has a table, so the caller must not release it
// again.
ScriptKey LuaScriptManager::SetObjectCallbackFromRef(ScriptObject* object, ScriptKey key, int reference) {
    lua_State* L = ActiveState();
    PushObject(L, object);
    if (lua_istable(L, -1)) {
        lua_pushlightuserdata(L, LuaObjectBinding::KeyPointer(key));
        lua_rawgeti(L, LUA_REGISTRYINDEX, reference);
        lua_rawset(L, -3);
    }
    lua_pop(L, 1);
    // Freed after the function has been copied into the object table, which from then on keeps it
    // alive.
    luaL_unref(L, LUA_REGISTRYINDEX, reference);
    return key;
}

// The function gets no name or class; scripts reach it through the registry reference returned
// here, which the caller owns. Its profile label is the address used as the profile key.
int LuaScriptManager::CreateNativeFunction(void* data, ScriptThunk thunk) {
    lua_State* L = mLuaState;
    PushNativeClosure(L, data, thunk, nullptr);
    mProfiler.AddNativeRecord(
        StringFormatter::FormatString(u"0x%08x", reinterpret_cast<std::uintptr_t>(ProfileKey(data, thunk))),
        ProfileKey(data, thunk));
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

} // namespace Yalmo
