// The 67 methods of "_Launcher", in the order of the class. Each method is a thin binding: it
// converts the script's arguments by the parameter types of its effect function (int: signed
// 32-bit, _dword: the low 32 bits, bool: the truth value, StringPtr: text; a left-out argument
// is 0, false or ""), calls the function with the run state and returns its result.
#pragma once

namespace Yalmo {

class IScriptManager;

inline constexpr int _LAUNCHER_METHOD_COUNT = 67;

// The script name of method index (0-based, class order); null outside the table.
const char* LauncherMethodName(int index);

// Publishes the methods into the open class "_Launcher".
void RegisterLauncherMethods(IScriptManager& manager);

// Publishes the whole launcher interface: "_Launcher" with its properties and methods,
// "_LauncherButton", the global _launcher and the global functions print and _info.
bool PublishLauncher(IScriptManager& manager);

} // namespace Yalmo
