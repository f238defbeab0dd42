/*
 * Connects a script's onClick property to a native button object. Assigning the property runs
 * SetOnClick, which binds the object the call was made on and passes argument 0 to
 * SetClickFromArg; the function itself stays with the script manager, and the button keeps just
 * its key in mClickKey. Click later calls the function through that key. Zero in mClickKey means
 * there is no function, and both replacing and clicking test for it first.
 */
#include "script/LauncherButton.h"

#include "script/NativeCall.h"

namespace Yalmo {

namespace {

// _LauncherButton.new(): a button of no window, which nothing ever clicks.
int NewButton(lua_State* state) {
    IScriptManager& manager = *EngineScriptManager();
    manager.BeginNativeCall(nullptr, state);
    return manager.ReturnObject(new YalmoLauncherButton());
}

// Registration data of the onClick accessors: their identities for the profiler.
const char sGetOnClick = 0;
// Kept as a separate object from sGetOnClick because the address, not the value, identifies the
// accessor. It must also be non-null, or BeginLauncherCall would report a missing function.
const char sSetOnClick = 0;

// The stored function is never handed back.
int GetOnClick(lua_State* state) {
    IScriptManager& manager = *EngineScriptManager();
    if (BeginLauncherCall(manager, state) == nullptr || manager.BindSelf(false) == nullptr)
        return manager.ReturnNothing();
    return manager.ReturnInt32(0);
}

int SetOnClick(lua_State* state) {
    IScriptManager& manager = *EngineScriptManager();
    const void* data = BeginLauncherCall(manager, state);
    auto* button = data != nullptr ? static_cast<YalmoLauncherButton*>(manager.BindSelf(false)) : nullptr;
    if (button != nullptr) {
        manager.ProfileNativeEnter(data);
        button->SetClickFromArg(0);
        manager.ProfileNativeLeave();
    }
    return manager.ReturnNothing();
}

} // namespace

YalmoLauncherButton::YalmoLauncherButton() : ScriptObject(_LAUNCHER_BUTTON_CLASS) {}

void YalmoLauncherButton::Hold() {
    if (IScriptManager* manager = EngineScriptManager()) manager->KeepObject(this);
}

void YalmoLauncherButton::Release() {
    if (IScriptManager* manager = EngineScriptManager()) manager->UnkeepObject(this);
}

void YalmoLauncherButton::SetClickFromArg(int argIndex) {
    IScriptManager* manager = EngineScriptManager();
    if (manager == nullptr) return;
    // The old callback is cleared before the new one is set under the same _CLICK_KEY. For an
    // argument that is not a function the key ends up as 0, and Click then returns false.
    if (mClickKey != 0) manager->ClearObjectCallback(this, mClickKey);
    mClickKey = manager->SetObjectCallbackFromArg(this, _CLICK_KEY, argIndex);
}

bool YalmoLauncherButton::Click() {
    IScriptManager* manager = EngineScriptManager();
    if (manager == nullptr || mClickKey == 0) return false;
    manager->CallFunction0(this, mClickKey);
    return true;
}

void RegisterLauncherButtonClass(IScriptManager& manager) {
    manager.BeginClass(_LAUNCHER_BUTTON_CLASS, &NewButton);
    RegisterTypeConstants(manager, _LAUNCHER_BUTTON_TYPEID, _LAUNCHER_BUTTON_CLASS);
    manager.RegisterProperty("onClick", const_cast<char*>(&sGetOnClick), &GetOnClick, const_cast<char*>(&sSetOnClick),
                             &SetOnClick);
    manager.EndClass();
}

} // namespace Yalmo
