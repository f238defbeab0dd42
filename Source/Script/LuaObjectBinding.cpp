#include "Script/LuaObjectBinding.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include <lua.hpp>

#include "Common/Assert.h"
#include "Common/Log.h"
#include "Common/StringEncoding.h"
#include "Common/StringFormatter.h"
#include "Script/LuaScriptManager.h"
#include "Script/ScriptObject.h"

namespace Yalmo {
namespace LuaObjectBinding {

namespace {

// Registry slots (light keys) of the per-state binding tables.
char sCellMetaKey;
char sHandlersKey;
// The table mapping each class table C to its instance table M.
char sClassMapKey;
// Present in M when the class has property accessors.
char sAccessorsKey;

// Pushes the value of the named property accessor (getter or setter) of the object at 1, or nil.
// For a string key the named accessor comes first, then the catch-all one; returns whether the
// catch-all was found (it takes the key as an extra argument). mIndex: M on the stack.
bool PushAccessor(lua_State* L, int mIndex, int keyIndex, bool setter) {
    if (lua_type(L, keyIndex) == LUA_TSTRING) {
        const void* base = lua_tostring(L, keyIndex);
        lua_pushlightuserdata(L, const_cast<void*>(setter ? SetterKey(base) : GetterKey(base)));
        lua_rawget(L, mIndex);
        if (lua_isfunction(L, -1)) return false;
        lua_pop(L, 1);
    }
    const void* base = lua_topointer(L, mIndex);
    lua_pushlightuserdata(L, const_cast<void*>(setter ? SetterKey(base) : GetterKey(base)));
    lua_rawget(L, mIndex);
    return lua_isfunction(L, -1) != 0;
}

// obj.key: own fields were searched by the engine already; then P, M, the getter, nil.
int IndexObject(lua_State* L) {
    lua_getmetatable(L, 1);             // 3
    lua_rawgeti(L, 3, _SLOT_EXTENSION); // 4
    if (lua_istable(L, 4)) {
        lua_pushvalue(L, 2);
        lua_rawget(L, 4);
        if (!lua_isnil(L, -1)) return 1;
        lua_pop(L, 1);
    }
    lua_rawgeti(L, 3, _SLOT_CLASS); // 5
    lua_pushvalue(L, 2);
    lua_rawget(L, 5);
    if (!lua_isnil(L, -1)) return 1;
    lua_pop(L, 1);
    const bool catchAll = PushAccessor(L, 5, 2, false);
    if (!lua_isfunction(L, -1)) return 0;
    lua_pushvalue(L, 1);
    if (catchAll) lua_pushvalue(L, 2);
    lua_call(L, catchAll ? 2 : 1, 1);
    return 1;
}

// obj.key = value: the setter (named, then catch-all); when it gives nothing back the value is
// stored raw into P or O.
int NewIndexObject(lua_State* L) {
    lua_getmetatable(L, 1);         // 4
    lua_rawgeti(L, 4, _SLOT_CLASS); // 5
    const bool catchAll = PushAccessor(L, 5, 2, true);
    if (lua_isfunction(L, -1)) {
        lua_pushvalue(L, 1);
        if (catchAll) lua_pushvalue(L, 2);
        lua_pushvalue(L, 3);
        lua_call(L, catchAll ? 3 : 2, 1);
        if (!lua_isnil(L, -1)) return 0;
    }
    lua_rawgeti(L, 4, _SLOT_EXTENSION);
    const int target = lua_istable(L, -1) ? lua_gettop(L) : 1;
    lua_pushvalue(L, 2);
    lua_pushvalue(L, 3);
    lua_rawset(L, target);
    return 0;
}

// tostring(obj): the class's own tostring method, else "table: 0x%08x" with the native address.
int ObjectToString(lua_State* L) {
    lua_getmetatable(L, 1);         // 2
    lua_rawgeti(L, 2, _SLOT_CLASS); // 3
    lua_getfield(L, 3, "tostring");
    if (lua_isfunction(L, -1)) {
        lua_pushvalue(L, 1);
        lua_call(L, 1, 1);
        return 1;
    }
    const ObjectCell* cell = ToCell(L, 1);
    char text[40];
    std::snprintf(
        text, sizeof(text), "table: 0x%08llx",
        static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(cell != nullptr ? cell->mObject : nullptr)));
    lua_pushstring(L, text);
    return 1;
}

int FinalizeCell(lua_State* L) {
    auto* manager = static_cast<LuaScriptManager*>(lua_touserdata(L, lua_upvalueindex(1)));
    auto* cell = static_cast<ObjectCell*>(lua_touserdata(L, 1));
    // The debug library can hand this metatable to any userdata: only a real cell counts.
    if (manager != nullptr && cell != nullptr && lua_objlen(L, 1) == sizeof(ObjectCell)) manager->FinalizeObject(cell);
    return 0;
}

} // namespace

const void* GetterKey(const void* base) {
    return base;
}
const void* SetterKey(const void* base) {
    return static_cast<const char*>(base) + 1;
}

void OpenState(lua_State* L, LuaScriptManager* manager) {
    lua_pushlightuserdata(L, &sCellMetaKey);
    lua_createtable(L, 0, 2);
    lua_pushlightuserdata(L, manager);
    lua_pushcclosure(L, &FinalizeCell, 1);
    lua_setfield(L, -2, "__gc");
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");
    lua_rawset(L, LUA_REGISTRYINDEX);

    lua_pushlightuserdata(L, &sHandlersKey);
    lua_createtable(L, 0, 3);
    lua_pushcfunction(L, &IndexObject);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, &NewIndexObject);
    lua_setfield(L, -2, "__newindex");
    lua_pushcfunction(L, &ObjectToString);
    lua_setfield(L, -2, "__tostring");
    lua_rawset(L, LUA_REGISTRYINDEX);

    lua_pushlightuserdata(L, &sClassMapKey);
    lua_newtable(L);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

void MarkAccessors(lua_State* L, int mIndex) {
    mIndex = mIndex < 0 ? lua_gettop(L) + mIndex + 1 : mIndex;
    lua_pushlightuserdata(L, &sAccessorsKey);
    lua_pushboolean(L, 1);
    lua_rawset(L, mIndex);
}

ObjectCell* PushObjectTable(lua_State* L, int mIndex, const char* classKey, ScriptObject* object, bool withExtension) {
    mIndex = mIndex < 0 ? lua_gettop(L) + mIndex + 1 : mIndex;
    lua_newtable(L);          // O
    lua_createtable(L, 3, 4); // its metatable
    const int meta = lua_gettop(L);
    lua_pushlightuserdata(L, &sAccessorsKey);
    lua_rawget(L, mIndex);
    const bool direct = !withExtension && lua_isnil(L, -1);
    lua_pop(L, 1);
    lua_pushlightuserdata(L, &sHandlersKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_getfield(L, -1, "__tostring");
    lua_setfield(L, meta, "__tostring");
    if (direct) {
        // Without accessors or extension the engine finds methods in M by itself.
        lua_pushvalue(L, mIndex);
        lua_setfield(L, meta, "__index");
    } else {
        lua_getfield(L, -1, "__index");
        lua_setfield(L, meta, "__index");
        lua_getfield(L, -1, "__newindex");
        lua_setfield(L, meta, "__newindex");
    }
    lua_pop(L, 1);
    lua_getfield(L, mIndex, "__metatable");
    lua_setfield(L, meta, "__metatable");
    lua_pushvalue(L, mIndex);
    lua_rawseti(L, meta, _SLOT_CLASS);
    if (withExtension) {
        lua_newtable(L);
        lua_rawseti(L, meta, _SLOT_EXTENSION);
    }
    auto* cell = static_cast<ObjectCell*>(lua_newuserdata(L, sizeof(ObjectCell)));
    new (cell) ObjectCell{ObjectCell::_TAG, object, classKey};
    lua_pushlightuserdata(L, &sCellMetaKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_setmetatable(L, -2);
    lua_rawseti(L, meta, _SLOT_CELL);
    lua_setmetatable(L, -2);
    return cell;
}

ObjectCell* ToCell(lua_State* L, int index) {
    if (lua_getmetatable(L, index) == 0) return nullptr;
    lua_rawgeti(L, -1, _SLOT_CELL);
    auto* cell = static_cast<ObjectCell*>(lua_touserdata(L, -1));
    // Only a cell made here counts, and only object tables carry one. Scripts can make full
    // userdata only through newproxy, which has no room for a cell, so the size and the tag tell
    // cells apart without a look-up.
    if (cell != nullptr && (lua_objlen(L, -1) != sizeof(ObjectCell) || cell->mTag != ObjectCell::_TAG)) cell = nullptr;
    lua_pop(L, 2);
    return cell;
}

void MapClass(lua_State* L, int cIndex, int mIndex) {
    cIndex = cIndex < 0 ? lua_gettop(L) + cIndex + 1 : cIndex;
    mIndex = mIndex < 0 ? lua_gettop(L) + mIndex + 1 : mIndex;
    lua_pushlightuserdata(L, &sClassMapKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_pushvalue(L, cIndex);
    lua_pushvalue(L, mIndex);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

int StoreClassMember(lua_State* L) {
    lua_settop(L, 3);
    lua_pushlightuserdata(L, &sClassMapKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_pushvalue(L, 1);
    lua_rawget(L, -2);
    if (lua_istable(L, -1)) {
        lua_pushvalue(L, 2);
        lua_pushvalue(L, 3);
        lua_rawset(L, -3);
    }
    lua_settop(L, 3);
    lua_rawset(L, 1);
    return 0;
}

} // namespace LuaObjectBinding
} // namespace Yalmo

// ---------------------------------------------------------------------------------------------
// The manager's class and object binding and the native call protocol
// ---------------------------------------------------------------------------------------------

namespace Yalmo {

namespace {

// Upvalue 2 of instance methods and property accessors: the interned class name, checked
// against the class of self.
constexpr int kClassUpvalue = 2;

void* Light(const void* pointer) {
    return const_cast<void*>(pointer);
}

// Pushes a closure of thunk with data (and, for members of a class, its name) as upvalues.
void PushNativeClosure(lua_State* L, void* data, ScriptThunk thunk, const char* className) {
    lua_pushlightuserdata(L, data);
    if (className != nullptr) lua_pushstring(L, className);
    lua_pushcclosure(L, thunk, className != nullptr ? 2 : 1);
}

// The interned copy of name, kept alive by a registry reference: its address is a property key.
const void* InternKey(lua_State* L, const char* name) {
    lua_pushstring(L, name);
    const void* key = lua_tostring(L, -1);
    luaL_ref(L, LUA_REGISTRYINDEX);
    return key;
}

const void* ProfileKey(void* data, ScriptThunk thunk) {
    return data != nullptr ? data : reinterpret_cast<const void*>(thunk);
}

} // namespace

void LuaScriptManager::BeginClass(const char* name, ScriptThunk constructor) {
    if (!YALMO_ASSERT_TEXT(mClassName == nullptr, u"mClassName == _null")) EndClass();
    lua_State* L = mLuaState;
    lua_newtable(L); // C
    if (constructor != nullptr) {
        lua_pushcfunction(L, constructor);
        lua_setfield(L, -2, "new");
    }
    lua_pushstring(L, name);
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_GLOBALSINDEX);
    luaL_newmetatable(L, name); // M, registered under the name, which stays interned with it
    lua_pushstring(L, name);
    mClassName = lua_tostring(L, -1);
    lua_pop(L, 1);
    lua_rawgeti(L, LUA_REGISTRYINDEX, mClassMeta);
    lua_setmetatable(L, -3);
    LuaObjectBinding::MapClass(L, -2, -1);
    lua_pushvalue(L, -2);
    lua_setfield(L, -2, "__metatable");
    lua_remove(L, -2); // M stays on the stack until EndClass
    mProfiler.AddNativeRecord(StringFormatter::FormatString(u"%ls.%ls", name, "new"),
                              reinterpret_cast<const void*>(constructor));
}

void LuaScriptManager::EndClass() {
    if (!YALMO_ASSERT_TEXT(mClassName != nullptr, u"mClassName != _null")) return;
    mClassName = nullptr;
    lua_pop(mLuaState, 1);
}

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

void LuaScriptManager::RegisterProperty(const char* name, void* getterData, ScriptThunk getter, void* setterData,
                                        ScriptThunk setter) {
    lua_State* L = mLuaState;
    if (!YALMO_ASSERT_TEXT(mClassName != nullptr, u"mClassName != _null")) return;
    if (!YALMO_ASSERT_TEXT(lua_type(L, -1) == LUA_TTABLE, u"lua_type( mLuaState, -1 ) == LUA_TTABLE")) return;
    LuaObjectBinding::MarkAccessors(L, -1);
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
    if (toClass)
        lua_getfield(L, -1, "__metatable");
    else
        lua_pushvalue(L, -1);
    lua_pushstring(L, name);
    PushVariable(L, value, nullptr);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

bool LuaScriptManager::CreateGlobalObject(const char* variableName, const char* className) {
    lua_State* L = mLuaState;
    lua_getfield(L, LUA_GLOBALSINDEX, className);
    if (!YALMO_ASSERT_TEXT(lua_type(L, -1) == LUA_TTABLE, u"lua_type( mLuaState, -1 ) == LUA_TTABLE")) {
        lua_pop(L, 1);
        return false;
    }
    lua_pushliteral(L, "new");
    lua_rawget(L, -2);
    lua_remove(L, -2);
    if (!YALMO_ASSERT_TEXT(lua_type(L, -1) == LUA_TFUNCTION, u"lua_type( mLuaState, -1 ) == LUA_TFUNCTION")) {
        lua_pop(L, 1);
        return false;
    }
    const bool ok = ProtectedCall(L, 0);
    CaptureError(L, !ok);
    if (!ok) {
        ReportScriptError();
        return false;
    }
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
    for (int table : {mWeakObjects, mStrongObjects}) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, table);
        lua_pushlightuserdata(L, object);
        lua_pushvalue(L, -3);
        lua_rawset(L, -3);
        lua_pop(L, 1);
    }
    lua_pop(L, 2);
    object->mScriptData = binding;
    mBindings.Append(binding);
    return object;
}

void LuaScriptManager::ReleaseReferences(ScriptBinding* binding) {
    while (!binding->mReferences.IsEmpty()) {
        if (binding->mCell != nullptr) luaL_unref(binding->mState, LUA_REGISTRYINDEX, binding->mReferences.Front());
        binding->mReferences.Dequeue();
    }
}

void LuaScriptManager::ReleaseObjectData(ScriptObject* object) {
    ScriptBinding* binding = BindingOf(object);
    if (binding == nullptr) return;
    // A table that outlives its object stands for no object from now on.
    if (binding->mCell != nullptr) {
        binding->mCell->mObject = nullptr;
        if (const StateRecord* record = RecordOf(binding->mState)) {
            lua_State* L = binding->mState;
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

void LuaScriptManager::FinalizeObject(ObjectCell* cell) {
    ScriptObject* object = cell->mObject;
    if (object == nullptr) return;
    cell->mObject = nullptr;
    ScriptBinding* binding = BindingOf(object);
    if (binding == nullptr) return;
    binding->mCell = nullptr;
    binding->mReferences.Clear();
    // Objects that native code owns or keeps are only collected when their state closes: they
    // stay alive for their owner, who deletes them.
    if (binding->mNativeOwned != 0 || binding->mKeepCount > 0) return;
    delete object;
}

ScriptObject* LuaScriptManager::AttachObject(ScriptObject* parent, ScriptObject* child) {
    ScriptBinding* binding = BindingOf(child);
    if (BindingOf(parent) == nullptr || binding == nullptr) return nullptr;
    lua_State* L = ActiveState();
    PushObject(L, parent);
    if (lua_istable(L, -1)) {
        lua_pushlightuserdata(L, child);
        PushObject(L, child);
        lua_rawset(L, -3);
    }
    lua_pop(L, 1);
    binding->mNativeOwned = 0;
    UpdateStrongHold(child);
    return child;
}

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

void LuaScriptManager::PopObjectRef(ScriptObject* object) {
    ScriptBinding* binding = BindingOf(object);
    if (binding == nullptr || binding->mReferences.IsEmpty()) return;
    if (binding->mCell != nullptr) luaL_unref(binding->mState, LUA_REGISTRYINDEX, binding->mReferences.Front());
    binding->mReferences.Dequeue();
}

void LuaScriptManager::KeepObject(ScriptObject* object) {
    ScriptBinding* binding = BindingOf(object);
    if (binding == nullptr) return;
    ++binding->mKeepCount;
    UpdateStrongHold(object);
}

void LuaScriptManager::UnkeepObject(ScriptObject* object) {
    ScriptBinding* binding = BindingOf(object);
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
    if (slot == 0 || !lua_isfunction(L, slot)) return 0;
    PushObject(L, object);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return 0;
    }
    lua_pushlightuserdata(L, LuaObjectBinding::KeyPointer(key));
    lua_pushvalue(L, slot);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    return key;
}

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
    key = 0;
}

void LuaScriptManager::ReleaseFunctionRef(int& reference) {
    if (reference != 0) luaL_unref(ActiveState(), LUA_REGISTRYINDEX, reference);
    reference = 0;
}

ScriptKey LuaScriptManager::SetObjectCallbackFromRef(ScriptObject* object, ScriptKey key, int reference) {
    lua_State* L = ActiveState();
    PushObject(L, object);
    if (lua_istable(L, -1)) {
        lua_pushlightuserdata(L, LuaObjectBinding::KeyPointer(key));
        lua_rawgeti(L, LUA_REGISTRYINDEX, reference);
        lua_rawset(L, -3);
    }
    lua_pop(L, 1);
    luaL_unref(L, LUA_REGISTRYINDEX, reference);
    return key;
}

int LuaScriptManager::CreateNativeFunction(void* data, ScriptThunk thunk) {
    lua_State* L = mLuaState;
    PushNativeClosure(L, data, thunk, nullptr);
    mProfiler.AddNativeRecord(
        StringFormatter::FormatString(u"0x%08x", reinterpret_cast<std::uintptr_t>(ProfileKey(data, thunk))),
        ProfileKey(data, thunk));
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

// ---- Native calls ----

bool LuaScriptManager::FrameStack::Grow() {
    auto* frames = new (std::nothrow) CallFrame[static_cast<std::size_t>(mCapacity) * 2];
    if (frames == nullptr) return false;
    std::copy(mFrames, mFrames + mLength, frames);
    if (mFrames != mInline) delete[] mFrames;
    mFrames = frames;
    mCapacity *= 2;
    return true;
}

void* LuaScriptManager::BeginNativeCall(void* function, lua_State* caller) {
    lua_State* L = caller != nullptr ? caller : mLuaState;
    mCallFrames.Push(L);
    return function != nullptr ? function : lua_touserdata(L, lua_upvalueindex(1));
}

ScriptObject* LuaScriptManager::BindSelf(bool peekOnly) {
    if (mCallFrames.IsEmpty()) return nullptr;
    CallFrame& frame = mCallFrames.Top();
    lua_State* L = frame.mState;
    const ObjectCell* cell = LuaObjectBinding::ToCell(L, 1);
    if (cell == nullptr) return nullptr;
    // Argument 1 is an object table: the arguments start after it whatever it holds.
    if (!peekOnly) frame.mArgBase = 2;
    if (cell->mObject == nullptr) {
        Trace(u"[LS] Method called on an object whose native object is gone");
        return nullptr;
    }
    const char* expected = lua_tostring(L, lua_upvalueindex(kClassUpvalue));
    if (expected != nullptr && expected != cell->mClassKey) {
        Trace(u"[LS] Method of class %ls called on an object of class %ls, ignored", expected, cell->mClassKey);
        return nullptr;
    }
    if (!peekOnly) frame.mSelf = cell->mObject;
    return cell->mObject;
}

int LuaScriptManager::ArgSlot(int index) const {
    if (mCallFrames.IsEmpty() || index < 0) return 0;
    const CallFrame& frame = mCallFrames.Top();
    const int slot = frame.mArgBase + index;
    return slot <= lua_gettop(frame.mState) ? slot : 0;
}

int LuaScriptManager::GetArgCount() {
    if (mCallFrames.IsEmpty()) return 0;
    const CallFrame& frame = mCallFrames.Top();
    const int count = lua_gettop(frame.mState) - (frame.mArgBase - 1);
    return count > 0 ? count : 0;
}

double LuaScriptManager::ArgNumber(int index) {
    const int slot = ArgSlot(index);
    return slot != 0 ? lua_tonumber(ActiveState(), slot) : 0;
}

std::int64_t LuaScriptManager::ArgInteger(int index) {
    return NumberToInt64(ArgNumber(index));
}

bool LuaScriptManager::GetArgBool(int index) {
    const int slot = ArgSlot(index);
    return slot != 0 && lua_toboolean(ActiveState(), slot) != 0;
}
char16_t LuaScriptManager::GetArgChar(int index) {
    return static_cast<char16_t>(ArgInteger(index));
}
std::int8_t LuaScriptManager::GetArgInt8(int index) {
    return static_cast<std::int8_t>(ArgInteger(index));
}
std::int16_t LuaScriptManager::GetArgInt16(int index) {
    return static_cast<std::int16_t>(ArgInteger(index));
}
std::int32_t LuaScriptManager::GetArgInt32(int index) {
    return static_cast<std::int32_t>(ArgInteger(index));
}
std::int64_t LuaScriptManager::GetArgInt64(int index) {
    return ArgInteger(index);
}
std::uint8_t LuaScriptManager::GetArgUInt8(int index) {
    return static_cast<std::uint8_t>(ArgInteger(index));
}
std::uint16_t LuaScriptManager::GetArgUInt16(int index) {
    return static_cast<std::uint16_t>(ArgInteger(index));
}
std::uint32_t LuaScriptManager::GetArgUInt32(int index) {
    return static_cast<std::uint32_t>(ArgInteger(index));
}
std::uint64_t LuaScriptManager::GetArgUInt64(int index) {
    return static_cast<std::uint64_t>(ArgInteger(index));
}
float LuaScriptManager::GetArgFloat(int index) {
    return static_cast<float>(ArgNumber(index));
}
double LuaScriptManager::GetArgDouble(int index) {
    return ArgNumber(index);
}

char16_t* LuaScriptManager::TakeBuffer(int units, int& kind) {
    if (units <= _POOL_UNITS) {
        kind = _POOLED;
        if (mBufferPool.IsEmpty()) return new char16_t[_POOL_UNITS];
        char16_t* buffer = mBufferPool.Front();
        mBufferPool.Dequeue();
        return buffer;
    }
    kind = 0;
    return new char16_t[units];
}

const char16_t* LuaScriptManager::GetArgString(int index) {
    const int slot = ArgSlot(index);
    if (slot == 0) return kEmptyString;
    lua_State* L = ActiveState();
    Temporary temporary;
    temporary.mDepth = mCallFrames.Length();
    const int type = lua_type(L, slot);
    if (type == LUA_TSTRING || type == LUA_TNUMBER) {
        // The common short text is decoded straight into a pooled buffer. A number is converted
        // on a copy, so the argument itself stays a number.
        const bool copy = type == LUA_TNUMBER;
        if (copy) lua_pushvalue(L, slot);
        size_t length = 0;
        const char* text = lua_tolstring(L, copy ? -1 : slot, &length);
        bool truncated = false;
        temporary.mBuffer = TakeBuffer(_POOL_UNITS, temporary.mKind);
        StringEncoding::Utf8ToWide(temporary.mBuffer, _POOL_UNITS, text, static_cast<ptrdiff_t>(length), &truncated);
        if (truncated) {
            mBufferPool.Enqueue(temporary.mBuffer);
            temporary.mBuffer = StringEncoding::Utf8ToWide(text, static_cast<ptrdiff_t>(length)).release();
            temporary.mKind = 0;
        }
        if (copy) lua_pop(L, 1);
    } else {
        const String text = ValueText(L, slot);
        temporary.mBuffer = TakeBuffer(text.Length() + 1, temporary.mKind);
        StrCopy(temporary.mBuffer, text.Str(), text.Length());
    }
    if (temporary.mBuffer == nullptr) return kEmptyString;
    mTemporaries.Append(temporary);
    return temporary.mBuffer;
}

ScriptObject* LuaScriptManager::GetArgObject(int index) {
    const int slot = ArgSlot(index);
    return slot != 0 ? ObjectAt(ActiveState(), slot) : nullptr;
}

bool LuaScriptManager::GetArgVariable(int index, Variable& value) {
    const int slot = ArgSlot(index);
    if (slot == 0) return false;
    ReadVariable(ActiveState(), slot, value);
    return true;
}

void LuaScriptManager::ReleaseTemporaries(int depth) {
    if (mTemporaries.IsEmpty()) return;
    for (int i = mTemporaries.Length() - 1; i >= 0; --i) {
        const Temporary& temporary = mTemporaries[i];
        if (temporary.mDepth < depth) continue;
        if (temporary.mKind == _POOLED)
            mBufferPool.Enqueue(temporary.mBuffer);
        else
            delete[] temporary.mBuffer;
        mTemporaries.RemoveAt(i);
    }
}

// The pending text as a script error message at the calling script's position, like the
// engine's own error-with-position call, but never reading the text as a format.
void LuaScriptManager::PushPendingRaise(lua_State* L) {
    {
        const std::string message = StringEncoding::ToUtf8(mPendingRaise);
        mPendingRaise.Clear();
        luaL_where(L, 1);
        lua_pushlstring(L, message.data(), message.size());
    }
    lua_concat(L, 2);
}

// Nothing with a destructor lives here: raising leaves this frame without returning.
int LuaScriptManager::EndCall(lua_State* L, int results) {
    if (!mTemporaries.IsEmpty()) ReleaseTemporaries(mCallFrames.Length());
    mCallFrames.Pop();
    if (mPendingRaise.IsEmpty()) return results;
    PushPendingRaise(L);
    return lua_error(L);
}

void LuaScriptManager::RaiseError(StringPtr text) {
    // Only a native call in progress can hand an error to its calling script.
    if (!mCallFrames.IsEmpty()) mPendingRaise = text;
}

#define YALMO_RETURN_NUMBER(pushExpression)                                                                            \
    if (mCallFrames.IsEmpty()) return 0;                                                                               \
    lua_State* L = mCallFrames.Top().mState;                                                                           \
    pushExpression;                                                                                                    \
    return EndCall(L, 1)

int LuaScriptManager::ReturnBool(bool value) {
    YALMO_RETURN_NUMBER(lua_pushboolean(L, value ? 1 : 0));
}
int LuaScriptManager::ReturnChar(char16_t value) {
    YALMO_RETURN_NUMBER(lua_pushnumber(L, static_cast<std::uint16_t>(value)));
}
int LuaScriptManager::ReturnInt8(std::int8_t value) {
    YALMO_RETURN_NUMBER(lua_pushnumber(L, value));
}
int LuaScriptManager::ReturnInt16(std::int16_t value) {
    YALMO_RETURN_NUMBER(lua_pushnumber(L, value));
}
int LuaScriptManager::ReturnInt32(std::int32_t value) {
    YALMO_RETURN_NUMBER(lua_pushnumber(L, value));
}
int LuaScriptManager::ReturnInt64(std::int64_t value) {
    YALMO_RETURN_NUMBER(lua_pushnumber(L, static_cast<std::int32_t>(static_cast<std::uint32_t>(value))));
}
int LuaScriptManager::ReturnUInt8(std::uint8_t value) {
    YALMO_RETURN_NUMBER(lua_pushnumber(L, value));
}
int LuaScriptManager::ReturnUInt16(std::uint16_t value) {
    YALMO_RETURN_NUMBER(lua_pushnumber(L, value));
}
int LuaScriptManager::ReturnUInt32(std::uint32_t value) {
    YALMO_RETURN_NUMBER(lua_pushnumber(L, static_cast<std::int32_t>(value)));
}
int LuaScriptManager::ReturnUInt64(std::uint64_t value) {
    YALMO_RETURN_NUMBER(lua_pushnumber(L, static_cast<std::int32_t>(static_cast<std::uint32_t>(value))));
}
int LuaScriptManager::ReturnFloat(float value) {
    YALMO_RETURN_NUMBER(lua_pushnumber(L, value));
}
int LuaScriptManager::ReturnDouble(double value) {
    YALMO_RETURN_NUMBER(lua_pushnumber(L, value));
}
int LuaScriptManager::ReturnVariable(const Variable& value) {
    YALMO_RETURN_NUMBER(PushVariable(L, value, mCallFrames.Top().mSelf));
}

#undef YALMO_RETURN_NUMBER

int LuaScriptManager::ReturnString(StringPtr text) {
    if (mCallFrames.IsEmpty()) return 0;
    lua_State* L = mCallFrames.Top().mState;
    if (mReturnBuffer == nullptr) mReturnBuffer = new char[_RETURN_BYTES];
    bool truncated = false;
    const size_t length = StringEncoding::WideToUtf8(mReturnBuffer, _RETURN_BYTES, text.Str(), -1, &truncated);
    if (!truncated) {
        lua_pushlstring(L, mReturnBuffer, length);
    } else {
        size_t copyLength = 0;
        const std::unique_ptr<char[]> copy = StringEncoding::WideToUtf8(text.Str(), -1, &copyLength);
        lua_pushlstring(L, copy.get(), copyLength);
    }
    return EndCall(L, 1);
}

int LuaScriptManager::ReturnObject(ScriptObject* object) {
    if (mCallFrames.IsEmpty()) return 0;
    lua_State* L = mCallFrames.Top().mState;
    PushObject(L, object);
    if (ScriptBinding* binding = BindingOf(object)) {
        binding->mNativeOwned = 0;
        UpdateStrongHold(object);
    }
    return EndCall(L, 1);
}

int LuaScriptManager::ReturnNothing() {
    if (mCallFrames.IsEmpty()) return 0;
    const CallFrame& frame = mCallFrames.Top();
    lua_State* L = frame.mState;
    if (frame.mSelf != nullptr && BindingOf(frame.mSelf) != nullptr) {
        lua_pushvalue(L, 1); // self's table, checked by BindSelf
        return EndCall(L, 1);
    }
    if (mKeepResult) {
        mKeepResult = false;
        return EndCall(L, 1);
    }
    return EndCall(L, 0);
}

} // namespace Yalmo
