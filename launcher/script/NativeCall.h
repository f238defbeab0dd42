// Shared pieces of the launcher's script thunks: the opening of a native call with its missing-target report, and the type constants every launcher class has.
#pragma once

struct lua_State;

namespace Yalmo {

class IScriptManager;

// Opens the native call and returns the data the thunk was registered with. When there is none
// it reports "Internal Error : function empty" through the manager's error routine and returns
// null; the thunk then ends the call with ReturnNothing.
void* BeginLauncherCall(IScriptManager& manager, lua_State* state);

// typeid and typestr, on the class table and on the instance table of the open class.
void RegisterTypeConstants(IScriptManager& manager, int typeId, const char* typeName);

} // namespace Yalmo
