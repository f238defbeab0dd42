/*
 * Publishes the script class and the global object through which a configuration script reaches
 * the launcher. The caller supplies the members, so the object itself stays without data.
 */
#include "script/LauncherObject.h"

#include "Common/Variable.h"
#include "Script/IScriptManager.h"
#include "script/LauncherButton.h"
#include "script/NativeCall.h"

namespace Yalmo {

namespace {

// _Launcher.new()
int NewLauncher(lua_State* state) {
    IScriptManager* manager = EngineScriptManager();
    manager->BeginNativeCall(nullptr, state);
    return manager->ReturnObject(new YalmoLauncher());
}

} // namespace

YalmoLauncher::YalmoLauncher() : ScriptObject(_LAUNCHER_CLASS) {}

bool PublishLauncherClasses(IScriptManager& manager, void (*registerMembers)(IScriptManager&)) {
    manager.BeginClass(_LAUNCHER_CLASS, &NewLauncher);
    RegisterTypeConstants(manager, _LAUNCHER_TYPEID, _LAUNCHER_CLASS);
    // Has to run between BeginClass and EndClass so that the members land on this class. The
    // button class is opened after this one is closed.
    if (registerMembers != nullptr) registerMembers(manager);
    manager.EndClass();
    RegisterLauncherButtonClass(manager);
    return manager.CreateGlobalObject(_LAUNCHER_OBJECT, _LAUNCHER_CLASS);
}

} // namespace Yalmo
