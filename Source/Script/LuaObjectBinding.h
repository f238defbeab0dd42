// How native objects and classes look on the engine side.
//
// An object table O gets its own small metatable carrying the shared handlers (__index,
// __newindex, __tostring), __metatable = the class table C, and three hidden slots: [1] the
// class's instance table M, [2] the extension table P (when registered with one) and [3] the
// object's cell, a private full userdata holding the tag and the native object. The cell's
// __gc is the object finaliser: it runs in the collection that frees O.
#pragma once

#include <cstdint>

#include <lua.hpp>

#include "Common/Link.h"
#include "Common/Queue.h"
#include "Common/Types.h"

namespace Yalmo {

class LuaScriptManager;
class ScriptObject;

// The hidden native words of an object table.
struct ObjectCell {
    static constexpr _dword _TAG = 0x545053;
    _dword mTag = _TAG;
    ScriptObject* mObject = nullptr; // null once native code destroyed the object
    const char* mClassKey = nullptr; // the interned class name of M
};

// The manager's record of a registered native object.
struct ScriptBinding : public LinkNode<ScriptBinding> {
    ScriptObject* mObject = nullptr;
    _dword mNativeOwned = 1; // the strong objects table holds the table
    _dword mHasExtension = 0;
    _dword mKeepCount = 0;
    Queue<int> mReferences;      // registry references pushed by PushObjectRef
    lua_State* mState = nullptr; // the state of the table; null after it closed
    ObjectCell* mCell = nullptr; // null once the table was collected
};

namespace LuaObjectBinding {

// Slots of an object's metatable.
inline constexpr int kSlotClass = 1;
inline constexpr int kSlotExtension = 2;
inline constexpr int kSlotCell = 3;

// Sets up a new state: the cell metatable with the finaliser (which reports to manager) and
// the shared object handlers. Runs inside a protected call.
void OpenState(lua_State* state, LuaScriptManager* manager);

// Pushes a new object table for the class whose instance table M is at mIndex; returns its
// cell. With an extension the table gets its own extension table. Objects of classes without
// property accessors and without extension look up M directly (no handler call).
ObjectCell* PushObjectTable(lua_State* state, int mIndex, const char* classKey, ScriptObject* object,
                            bool withExtension);

// The cell of the object table at index, or null for anything else (plain tables included).
// Inline: every method call checks its self with it.
inline ObjectCell* ToCell(lua_State* state, int index) {
    if (lua_getmetatable(state, index) == 0) return nullptr;
    lua_rawgeti(state, -1, kSlotCell);
    auto* cell = static_cast<ObjectCell*>(lua_touserdata(state, -1));
    // Only a cell made here counts, and only object tables carry one. Scripts can make full
    // userdata only through newproxy, which has no room for a cell, so the size and the tag tell
    // cells apart without a look-up.
    if (cell != nullptr && (lua_objlen(state, -1) != sizeof(ObjectCell) || cell->mTag != ObjectCell::_TAG))
        cell = nullptr;
    lua_settop(state, -3);
    return cell;
}

// Marks the class whose M is at mIndex as having property accessors.
void MarkAccessors(lua_State* state, int mIndex);

// The light pointer under which a callback key stores a function in an object table.
inline void* KeyPointer(std::uintptr_t key) {
    return reinterpret_cast<void*>(key);
}

// Property keys inside M: the address of the interned name (getter) and that address + 1
// (setter); the catch-all accessors use the address of M.
const void* GetterKey(const void* base);
const void* SetterKey(const void* base);

// Records M (at mIndex) as the instance table of the class table C (at cIndex).
void MapClass(lua_State* state, int cIndex, int mIndex);

// The class-member store handler of the class meta table: Class.key = value also writes M.
int StoreClassMember(lua_State* state);

} // namespace LuaObjectBinding

} // namespace Yalmo
