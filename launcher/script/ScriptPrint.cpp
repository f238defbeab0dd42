/*
 * Gives scripts two logging functions that share one thunk; print and _info differ just in their
 * name and in the address that identifies them to the profiler.
 */
#include "script/ScriptPrint.h"

#include "Common/Log.h"
#include "Common/Variable.h"
#include "Script/IScriptManager.h"
#include "script/NativeCall.h"

namespace Yalmo {

namespace {

// Registration data: the functions' identities for the profiler.
const char sPrint = 0;
const char sInfo = 0;

int PrintThunk(lua_State* state) {
    IScriptManager& manager = *EngineScriptManager();
    const void* data = BeginLauncherCall(manager, state);
    if (data != nullptr) {
        manager.ProfileNativeEnter(data);
        // Scoped, so nothing with a destructor lives across the Return.
        String line;
        const int count = manager.GetArgCount();
        for (int i = 0; i < count; ++i) {
            // The separator depends on position, not on the text before it: the arguments "a", 5,
            // "b" give "a, , b", so each argument keeps its place.
            if (i > 0) line += u", ";
            Variable value;
            if (manager.GetArgVariable(i, value) && value.ValueType() == Variable::_TYPE_STRING)
                line += value.GetString();
        }
        // Reached with no arguments too, in which case an empty line is traced.
        Trace(u"%ls", line);
        manager.ProfileNativeLeave();
    }
    return manager.ReturnNothing();
}

} // namespace

void RegisterPrintFunctions(IScriptManager& manager) {
    manager.RegisterFunction("print", const_cast<char*>(&sPrint), &PrintThunk, false);
    manager.RegisterFunction("_info", const_cast<char*>(&sInfo), &PrintThunk, false);
}

} // namespace Yalmo
