// YalmoLauncherButton: the script object "_LauncherButton" behind a user button of a frame
// window. The script gives it an onClick function; the frame window calls Click when the button
// is released over itself.
#pragma once

#include "Script/IScriptManager.h"
#include "Script/ScriptObject.h"

namespace Yalmo {

inline constexpr char _LAUNCHER_BUTTON_CLASS[] = "_LauncherButton";
inline constexpr int _LAUNCHER_BUTTON_TYPEID = 30;
// Key of the onClick function in the object's table.
inline constexpr ScriptKey _CLICK_KEY = 16;

class YalmoLauncherButton : public ScriptObject {
public:
    // Registers the new button with the engine's script manager as a "_LauncherButton".
    YalmoLauncherButton();

    // Native code that keeps the button (its frame window) holds it: the button, its table and
    // its onClick function then survive whatever the script does with its own references.
    // Every Hold is matched by one Release.
    void Hold();
    void Release();

    // Replaces the onClick function by argument argIndex of the current native call; a value
    // that is not a function leaves the button without one.
    void SetClickFromArg(int argIndex);
    bool HasClick() const { return mClickKey != 0; }
    // Calls onClick without arguments; its result is ignored and its errors go to the script
    // manager. False when the button has no onClick function.
    bool Click();

private:
    ScriptKey mClickKey = 0;
};

// Publishes "_LauncherButton": its constructor, constants and the onClick property.
void RegisterLauncherButtonClass(IScriptManager& manager);

} // namespace Yalmo
