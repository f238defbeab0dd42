/*
 * Holds the opening step and the type constants that the launcher's script classes share.
 */
#include "script/NativeCall.h"

#include "Common/StringEncoding.h"
#include "Common/Variable.h"
#include "Script/IScriptManager.h"

namespace Yalmo {

void* BeginLauncherCall(IScriptManager& manager, lua_State* state) {
    void* target = manager.BeginNativeCall(nullptr, state);
    if (target == nullptr) manager.NotifyError(u"Internal Error : function empty");
    return target;
}

void RegisterTypeConstants(IScriptManager& manager, int typeId, const char* typeName) {
    Variable id(StringPtr(), Variable::_TYPE_INT32);
    id.SetInt64(typeId);
    Variable name(StringPtr(), Variable::_TYPE_STRING);
    name.SetString(StringEncoding::FromUtf8(typeName));
    // The pass with true fills the class table and the pass with false the instance table, four
    // registrations in all, so a script can read both constants from either.
    for (bool toClass : {true, false}) {
        manager.RegisterConstant("typeid", id, toClass);
        manager.RegisterConstant("typestr", name, toClass);
    }
}

} // namespace Yalmo
