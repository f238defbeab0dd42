/*
 * Turns C++ effect functions into script methods through templates, so a new method takes a
 * function and a table row. Bind fixes the function at compile time, and Method deduces its
 * parameters, from which the thunk picks argument converters and a result overload. Registration
 * gives the script manager each row's address, which comes back to the thunk as the record of the
 * call. Effects that need something beyond the run state and the script's arguments go through
 * small adapters above the table. PublishLauncher has to succeed before the configuration script
 * runs.
 */
#include "program/LauncherMethods.h"

#include "Common/Assert.h"
#include "Script/IScriptManager.h"
#include "Script/ScriptObject.h"
#include "core/LauncherState.h"
#include "core/CoreMethods.h"
#include "game/GameSession.h"
#include "program/LauncherParts.h"
#include "program/LauncherProperties.h"
#include "script/LauncherButton.h"
#include "script/LauncherObject.h"
#include "script/NativeCall.h"
#include "script/ScriptPrint.h"
#include "game/GameMethods.h"
#include "maintenance/MaintenanceMethods.h"
#include "web/WebMethods.h"
#include "windows/WindowMethods.h"

#include <tuple>
#include <type_traits>
#include <utility>

namespace Yalmo {

namespace {

// ---- Argument conversion, chosen by the effect's parameter type ----
template <typename T>
struct Arg;
// The general template has no body, so an effect parameter of a type without a specialization here
// stops the build instead of being converted wrongly.
template <>
struct Arg<int> {
    static int Read(IScriptManager& manager, int index) { return manager.GetArgInt32(index); }
};
template <>
struct Arg<_dword> {
    static _dword Read(IScriptManager& manager, int index) { return manager.GetArgUInt32(index); }
};
template <>
struct Arg<bool> {
    static bool Read(IScriptManager& manager, int index) { return manager.GetArgBool(index); }
};
template <>
struct Arg<StringPtr> {
    static StringPtr Read(IScriptManager& manager, int index) { return StringPtr(manager.GetArgString(index)); }
};

// Arguments are converted from the last to the first.
template <typename Tuple, std::size_t... I>
void ReadArgs(IScriptManager& manager, Tuple& args, std::index_sequence<I...>) {
    constexpr std::size_t count = sizeof...(I);
    ((std::get<count - 1 - I>(args) =
          Arg<std::tuple_element_t<count - 1 - I, Tuple>>::Read(manager, static_cast<int>(count - 1 - I))),
     ...);
}

// ---- Results ----
struct Result {
    static int Return(IScriptManager& manager, bool value) { return manager.ReturnBool(value); }
    static int Return(IScriptManager& manager, const String& value) {
        // A Return may leave the thunk without unwinding, so the text lives in a static.
        static String sText;
        // The one static is shared by the bindings with a String result, so the next such call
        // overwrites the text.
        sText = value;
        return manager.ReturnString(sText);
    }
    // Null gives nil.
    static int Return(IScriptManager& manager, ScriptObject* object) { return manager.ReturnObject(object); }
};

// The binding of one effect function R F(LauncherState&, A...).
template <auto F>
struct Method;
// Matches only functions whose first parameter is LauncherState&; the parameters after it become A
// and are the ones the script supplies.
template <typename R, typename... A, R (*F)(LauncherState&, A...)>
struct Method<F> {
    // Each F gets its own static function, so a plain function pointer is enough to tell the
    // methods apart and no lookup by name happens during a call.
    static int Thunk(lua_State* state) {
        IScriptManager& manager = *EngineScriptManager();
        const void* data = BeginLauncherCall(manager, state);
        LauncherState* launcher = LauncherState::GetSingleton();
        // A call without a record, an object or a run state ends with no result, before an
        // argument is read or the effect runs.
        if (data == nullptr || manager.BindSelf(false) == nullptr || !YALMO_ASSERT(launcher != _null))
            return manager.ReturnNothing();
        // decay_t drops references and const, so the tuple holds values of its own that ReadArgs
        // can assign.
        std::tuple<std::decay_t<A>...> args;
        ReadArgs(manager, args, std::index_sequence_for<A...>{});
        // Enter and Leave enclose just the effect, leaving argument conversion out of the profile.
        // Leave has to come before the Return, which may not come back here.
        manager.ProfileNativeEnter(data);
        if constexpr (std::is_void_v<R>) {
            std::apply([launcher](auto... a) { F(*launcher, a...); }, args);
            manager.ProfileNativeLeave();
            return manager.ReturnNothing();
        } else {
            R result = std::apply([launcher](auto... a) { return F(*launcher, a...); }, args);
            manager.ProfileNativeLeave();
            // The cast to the base pointer makes the object overload an exact match, so an object
            // result reaches the script as an object and not as a bool.
            if constexpr (std::is_pointer_v<R>)
                return Result::Return(manager, static_cast<ScriptObject*>(result));
            else
                return Result::Return(manager, result);
        }
    }
};

// The address of a record serves as the registration data, so records must stay in place for as
// long as the script can call them.
struct LauncherMethod {
    const char* mName;
    ScriptThunk mThunk;
};

// F is a template argument, not a function argument, because Method needs its type and address
// while compiling.
template <auto F>
constexpr LauncherMethod Bind(const char* name) {
    return {name, &Method<F>::Thunk};
}

// The custom title-bar menus: the menu record (id, "", address, -1, group, custom) first, then the
// item of the title bar. Both need the main window record.
template <auto F, int Id>
struct CustomMenu;
// Splits off the group and order parameters that the menu effects share. Call has the same shape
// as an effect function, so Method can bind it in turn.
template <typename... A, void (*F)(LauncherState&, bool, int, A...), int Id>
struct CustomMenu<F, Id> {
    static void Call(LauncherState& state, bool group, int order, A... args) {
        if (state.mMainWindow == nullptr) return;
        AppendCustomMenuRecord(state, Id, StringPtr(), group);
        F(state, group, order, args...);
    }
};

// This menu cannot use CustomMenu: its id comes from the script at run time, and its record
// carries the address.
void RecordedCustomURLMenu(LauncherState& state, bool group, int order, _dword id, StringPtr address, StringPtr normal,
                           StringPtr hover, StringPtr pressed, StringPtr label, _dword blinkMode,
                           StringPtr blinkImage) {
    if (state.mMainWindow == nullptr) return;
    // The record takes a signed id, so 0xFFFFFFFF from the script is recorded as -1, while the
    // title-bar item below is passed the unsigned value.
    AppendCustomMenuRecord(state, static_cast<int>(id), address, group);
    AddCustomURLMenu(state, group, order, id, address, normal, hover, pressed, label, blinkMode, blinkImage);
}

// The loader methods act on the game session, in the data folder the script chose; startLoader
// also selects direct mode.
void SetLoaderOf(LauncherState& state, StringPtr name, bool force) {
    // GameOf makes the session if this is its first use, so the script may call setLoader before
    // anything else has touched the game.
    SetLoader(GameOf(state), state.mUseCurrentPath != 0, state.mAppName, name, force);
}

void StartLoaderOf(LauncherState& state, StringPtr name, StringPtr p1, StringPtr p2, StringPtr p3, StringPtr p4,
                   StringPtr p5, StringPtr p6, StringPtr p7, StringPtr p8, StringPtr p9) {
    // The start-up code tests this mode once the script has ended: for a direct start it releases
    // the spare web process and preloads no portal page.
    state.mMcType = _MC_DIRECT;
    StartLoader(GameOf(state), state.mUseCurrentPath != 0, state.mAppName, name, p1, p2, p3, p4, p5, p6, p7, p8, p9);
}

// A loader file the script wrote is not cache.
void CleanCacheOf(LauncherState& state) {
    CleanCache(state, !GameOf(state).mLoaderPath.IsEmpty());
}

// The row order is both the registration order and the index of LauncherMethodName. When adding a
// row, raise the count too: an extra row does not compile, but a missing one leaves an entry with
// a null name and thunk that would still be registered. Overloaded effects need the static_cast to
// choose one signature.
const LauncherMethod sMethods[_LAUNCHER_METHOD_COUNT] = {
    // Start and stage selection.
    Bind<&Abort>("abort"),
    Bind<&StartGame>("startGame"),
    Bind<&SetLoaderOf>("setLoader"),
    Bind<&StartLoaderOf>("startLoader"),
    Bind<&SetEnvironment>("setEnvironment"),
    // Frame windows and their controls.
    Bind<&NewFrameWin>("newFrameWin"),
    Bind<&Resize>("resize"),
    Bind<&SetBackground>("setBackground"),
    Bind<&SetupRegion>("setupRegion"),
    Bind<&AddCloseButton>("addCloseButton"),
    Bind<&AddMinimizeButton>("addMinimizeButton"),
    Bind<&AddUserButton>("addUserButton"),
    Bind<&AddCheckBox>("addCheckBox"),
    Bind<&AddComboBox>("addComboBox"),
    Bind<&AddHotkeyBox>("addHotkeyBox"),
    Bind<&AddLabel>("addLabel"),
    Bind<&AddProgressBar>("addProgressBar"),
    Bind<&SendMsg>("sendMsg"),
    // Main window chrome.
    Bind<&SetMinSize>("setMinSize"),
    Bind<&SetBackgroundLogo>("setBackgroundLogo"),
    Bind<&SetCustomTitleBarBackground>("setCustomTitleBarBackground"),
    Bind<&SetCustomTitleBarIcon>("setCustomTitleBarIcon"),
    Bind<&SetCustomMenuBarMargins>("setCustomMenuBarMargins"),
    Bind<&EnableSystemButton>("enableSystemButton"),
    Bind<&EnableMaxButton>("enableMaxButton"),
    Bind<&EnableMinButton>("enableMinButton"),
    Bind<&AddCustomCloseButton>("addCustomCloseButton"),
    Bind<&AddCustomMaxButton>("addCustomMaxButton"),
    Bind<&AddCustomRestoreButton>("addCustomRestoreButton"),
    Bind<&AddCustomMinButton>("addCustomMinButton"),
    Bind<&AddCustomTrayButton>("addCustomTrayButton"),
    // Plain menu bar.
    Bind<&AddGameMenu>("addGameMenu"),
    Bind<&AddRefreshMenu>("addRefreshMenu"),
    Bind<&AddClearMenu>("addClearMenu"),
    Bind<&AddShortcutMenu>("addShortcutMenu"),
    Bind<&AddURLMenu>("addURLMenu"),
    // Custom title-bar menus.
    Bind<&RecordedCustomURLMenu>("addCustomURLMenu"),
    Bind<&CustomMenu<&AddCustomGameMenu, _CMD_MAINPAGE>::Call>("addCustomGameMenu"),
    Bind<&CustomMenu<&AddCustomRefreshMenu, _CMD_REFRESH>::Call>("addCustomRefreshMenu"),
    Bind<&CustomMenu<&AddCustomCleanMenu, _CMD_CLEANCACHE>::Call>("addCustomCleanMenu"),
    Bind<&CustomMenu<&AddCustomBossMenu, _CMD_BOSSKEY>::Call>("addCustomBossMenu"),
    Bind<&CustomMenu<&AddCustomUserMenu, _CMD_USERMENU>::Call>("addCustomUserMenu"),
    Bind<&CustomMenu<&AddCustomDropDownMenu, _CMD_DROPDOWN>::Call>("addCustomDropDownMenu"),
    Bind<&CustomMenu<&AddCustomIMMenu, _CMD_IM>::Call>("addCustomIMMenu"),
    // Web windows and page addresses.
    Bind<&AddWebWindow>("addWebWindow"),
    Bind<&SetFrameURLs>("setFrameURLs"),
    Bind<&SetQuietURLs>("setQuietURLs"),
    Bind<&SetExitURL>("setExitURL"),
    Bind<&SetKickFunc>("setKickFunc"),
    Bind<&Browse>("browse"),
    // IM window.
    Bind<&SetIMParams>("setIMParams"),
    Bind<&SetIMTitleBg>("setIMTitleBg"),
    Bind<&SetIMCloseButton>("setIMCloseButton"),
    // Maintenance.
    Bind<static_cast<void (*)(LauncherState&, StringPtr)>(&CreateShortcut)>("createShortcut"),
    Bind<&CleanCacheOf>("cleanCache"),
    Bind<&SetCleanCachePrompt>("setCleanCachePrompt"),
    Bind<&CheckMC>("checkMC"),
    Bind<&CopyTo>("copyTo"),
    Bind<static_cast<void (*)(LauncherState&, StringPtr)>(&DeleteFile)>("deleteFile"),
    Bind<&SetupPlugin>("setupPlugin"),
    Bind<&ReportChannel>("reportChannel"),
    Bind<&Download>("download"),
    Bind<&SetInfoServer>("setInfoServer"),
    Bind<&GetMACAddress>("getMACAddress"),
    Bind<&GetIniValue>("getIniValue"),
    Bind<&InstallPreloadPack>("installPreloadPack"),
    Bind<&CreatePartnerClient>("createPartnerClient"),
};

} // namespace

const char* LauncherMethodName(int index) {
    // Valid indexes are 0 to 66; -1 and 67 both give null.
    if (index < 0 || index >= _LAUNCHER_METHOD_COUNT) return nullptr;
    return sMethods[index].mName;
}

void RegisterLauncherMethods(IScriptManager& manager) {
    // Iterating by reference matters, since the address of a loop copy would no longer be valid
    // when the script makes its call.
    for (const LauncherMethod& method : sMethods)
        manager.RegisterFunction(method.mName, const_cast<LauncherMethod*>(&method), method.mThunk, false);
}

namespace {

// Passed as a callback because both groups must be registered while the class is open.
void RegisterLauncherMembers(IScriptManager& manager) {
    RegisterLauncherProperties(manager);
    RegisterLauncherMethods(manager);
}

} // namespace

bool PublishLauncher(IScriptManager& manager) {
    // On failure the print functions are not registered either, and the launcher stops with the
    // abort code without running the script.
    if (!PublishLauncherClasses(manager, &RegisterLauncherMembers)) return false;
    RegisterPrintFunctions(manager);
    return true;
}

} // namespace Yalmo
