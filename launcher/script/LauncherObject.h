// YalmoLauncher: the native class "_Launcher" behind the configuration script's global object
// _launcher. It carries no data: the program binds its properties and methods to the run state.
#pragma once

#include "Script/ScriptObject.h"

namespace Yalmo {

class IScriptManager;

inline constexpr char _LAUNCHER_CLASS[] = "_Launcher";
inline constexpr char _LAUNCHER_OBJECT[] = "_launcher";
inline constexpr int _LAUNCHER_TYPEID = 29;

class YalmoLauncher : public ScriptObject {
public:
    // Registers the new object with the engine's script manager as a "_Launcher".
    YalmoLauncher();
};

// Publishes "_Launcher" (its constants and, through registerMembers when given, its properties
// and methods) and "_LauncherButton", then creates the global _launcher. Call once, with the
// script manager in the engine record, before the configuration script runs.
bool PublishLauncherClasses(IScriptManager& manager, void (*registerMembers)(IScriptManager&) = nullptr);

} // namespace Yalmo
