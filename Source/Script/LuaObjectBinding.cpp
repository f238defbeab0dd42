#include "Script/LuaObjectBinding.h"

#include <cstdio>
#include <new>

#include <lua.hpp>

#include "Script/LuaScriptManager.h"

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

// These handlers are reachable from the registry (debug.getregistry) and can be called with
// anything: self must be an object table (a metatable holding its class table), or the call
// raises an error.
void CheckSelf(lua_State* L) {
    bool object = lua_istable(L, 1) && lua_getmetatable(L, 1) != 0;
    if (object) {
        lua_rawgeti(L, -1, kSlotClass);
        object = lua_istable(L, -1);
        lua_pop(L, 2);
    }
    if (!object) luaL_error(L, "bad self (an object expected, got %s)", luaL_typename(L, 1));
}

// obj.key: own fields were searched by the engine already; then P, M, the getter, nil.
int IndexObject(lua_State* L) {
    lua_settop(L, 2);
    CheckSelf(L);
    lua_getmetatable(L, 1);            // 3
    lua_rawgeti(L, 3, kSlotExtension); // 4
    if (lua_istable(L, 4)) {
        lua_pushvalue(L, 2);
        lua_rawget(L, 4);
        if (!lua_isnil(L, -1)) return 1;
        lua_pop(L, 1);
    }
    lua_rawgeti(L, 3, kSlotClass); // 5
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
    lua_settop(L, 3);
    CheckSelf(L);
    lua_getmetatable(L, 1);        // 4
    lua_rawgeti(L, 4, kSlotClass); // 5
    const bool catchAll = PushAccessor(L, 5, 2, true);
    if (lua_isfunction(L, -1)) {
        lua_pushvalue(L, 1);
        if (catchAll) lua_pushvalue(L, 2);
        lua_pushvalue(L, 3);
        lua_call(L, catchAll ? 3 : 2, 1);
        if (!lua_isnil(L, -1)) return 0;
    }
    lua_rawgeti(L, 4, kSlotExtension);
    const int target = lua_istable(L, -1) ? lua_gettop(L) : 1;
    lua_pushvalue(L, 2);
    lua_pushvalue(L, 3);
    lua_rawset(L, target);
    return 0;
}

// tostring(obj): the class's own tostring method, else "table: 0x%08x" with the native address.
int ObjectToString(lua_State* L) {
    lua_settop(L, 1);
    CheckSelf(L);
    lua_getmetatable(L, 1);        // 2
    lua_rawgeti(L, 2, kSlotClass); // 3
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
    lua_rawseti(L, meta, kSlotClass);
    if (withExtension) {
        lua_newtable(L);
        lua_rawseti(L, meta, kSlotExtension);
    }
    auto* cell = static_cast<ObjectCell*>(lua_newuserdata(L, sizeof(ObjectCell)));
    new (cell) ObjectCell{ObjectCell::_TAG, object, classKey};
    lua_pushlightuserdata(L, &sCellMetaKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_setmetatable(L, -2);
    lua_rawseti(L, meta, kSlotCell);
    lua_setmetatable(L, -2);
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
    luaL_checktype(L, 1, LUA_TTABLE);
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
