/*
 * Turns native effect functions into methods that a launcher script can call. The table sMethods
 * pairs each script name with a thunk generated from the effect's own signature, or with null
 * where there is no effect. RegisterLauncherMethods runs while the class is open and gives the
 * manager the address of each bound entry as registration data. On a call the thunk gets that
 * address back, reads the arguments, runs the effect on the LauncherState singleton and passes the
 * result to the script.
 */
#include "script/LauncherMethods.h"

#include "Common/Assert.h"
#include "Script/IScriptManager.h"
#include "Script/ScriptObject.h"
#include "core/LauncherState.h"
#include "core/ScriptActions.h"
#include "script/LauncherButton.h"
#include "script/LauncherObject.h"
#include "script/NativeCall.h"
#include "script/ScriptPrint.h"
#include "game/ScriptActions.h"
#include "maintenance/ScriptActions.h"
#include "web/ScriptActions.h"
#include "windows/ScriptActions.h"

#include <tuple>
#include <type_traits>
#include <utility>

namespace Yalmo {

namespace {

// ---- Argument conversion, chosen by the effect's parameter type ----
template <typename T>
struct Arg;
// The primary template has no definition, so an effect whose parameter type has no specialisation
// here fails to compile. Types are decayed first: a parameter declared const int& is read through
// Arg<int>.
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
    // With three parameters count is 3, so I = 0, 1, 2 reads arguments 2, 1, 0; the comma fold
    // runs left to right, which fixes that order. Without parameters the pack is empty and nothing
    // is read.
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
        sText = value;
        return manager.ReturnString(sText);
    }
    // Null gives nil.
    static int Return(IScriptManager& manager, ScriptObject* object) { return manager.ReturnObject(object); }
};

// The binding of one effect function R F(LauncherState&, A...).
template <auto F>
struct Method;
template <typename R, typename... A, R (*F)(LauncherState&, A...)>
struct Method<F> {
    static int Thunk(lua_State* state) {
        IScriptManager& manager = *EngineScriptManager();
        const void* data = BeginLauncherCall(manager, state);
        LauncherState* launcher = LauncherState::GetSingleton();
        // The tests stop at the first failure, so BindSelf is not tried when the target is
        // missing, which BeginLauncherCall has already reported. The effect needs all three:
        // target, bound object and run state.
        if (data == nullptr || manager.BindSelf(false) == nullptr || !YALMO_ASSERT(launcher != _null))
            return manager.ReturnNothing();
        // Default-constructed here and then assigned by ReadArgs, so an argument type needs both a
        // default constructor and assignment.
        std::tuple<std::decay_t<A>...> args;
        ReadArgs(manager, args, std::index_sequence_for<A...>{});
        // The profiled interval covers the effect alone, not the argument conversion. It must be
        // closed before the Return call, which may leave the thunk without unwinding and so skip
        // anything placed after it.
        manager.ProfileNativeEnter(data);
        if constexpr (std::is_void_v<R>) {
            std::apply([launcher](auto... a) { F(*launcher, a...); }, args);
            manager.ProfileNativeLeave();
            return manager.ReturnNothing();
        } else {
            R result = std::apply([launcher](auto... a) { return F(*launcher, a...); }, args);
            manager.ProfileNativeLeave();
            // Pointer results go to the script as objects. The cast makes an unrelated or
            // incomplete class a compile error; without it such a pointer would convert to bool,
            // and the script would receive true instead of an object.
            if constexpr (std::is_pointer_v<R>)
                return Result::Return(manager, static_cast<ScriptObject*>(result));
            else
                return Result::Return(manager, result);
        }
    }
};

struct LauncherMethod {
    const char* mName;
    ScriptThunk mThunk; // null: the effect is not part of this build
};

template <auto F>
constexpr LauncherMethod Bind(const char* name) {
    return {name, &Method<F>::Thunk};
}
constexpr LauncherMethod Unbound(const char* name) {
    return {name, nullptr};
}

// Keep _LAUNCHER_METHOD_COUNT in step with this list: excess entries do not compile, but missing
// ones leave trailing elements with a null name that registration would still pass on. The casts
// on createShortcut and deleteFile name the exact signature to bind.
const LauncherMethod sMethods[_LAUNCHER_METHOD_COUNT] = {
    // Start and stage selection.
    Bind<&Abort>("abort"),
    Bind<&StartGame>("startGame"),
    Bind<&SetLoader>("setLoader"),
    Bind<&StartLoader>("startLoader"),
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
    Unbound("setMinSize"),
    Unbound("setBackgroundLogo"),
    Unbound("setCustomTitleBarBackground"),
    Unbound("setCustomTitleBarIcon"),
    Unbound("setCustomMenuBarMargins"),
    Bind<&EnableSystemButton>("enableSystemButton"),
    Bind<&EnableMaxButton>("enableMaxButton"),
    Bind<&EnableMinButton>("enableMinButton"),
    Unbound("addCustomCloseButton"),
    Unbound("addCustomMaxButton"),
    Unbound("addCustomRestoreButton"),
    Unbound("addCustomMinButton"),
    Unbound("addCustomTrayButton"),
    // Plain menu bar.
    Bind<&AddGameMenu>("addGameMenu"),
    Bind<&AddRefreshMenu>("addRefreshMenu"),
    Bind<&AddClearMenu>("addClearMenu"),
    Bind<&AddShortcutMenu>("addShortcutMenu"),
    Bind<&AddURLMenu>("addURLMenu"),
    // Custom title-bar menus.
    Unbound("addCustomURLMenu"),
    Unbound("addCustomGameMenu"),
    Unbound("addCustomRefreshMenu"),
    Unbound("addCustomCleanMenu"),
    Unbound("addCustomBossMenu"),
    Unbound("addCustomUserMenu"),
    Unbound("addCustomDropDownMenu"),
    Unbound("addCustomIMMenu"),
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
    Bind<&CleanCache>("cleanCache"),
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

// A method without an effect: the call reports "Internal Error : function empty".
int UnboundThunk(lua_State* state) {
    // Registered with null data, so BeginLauncherCall finds no target and reports the error
    // itself. Its result needs no test, because the call ends without a value either way.
    IScriptManager& manager = *EngineScriptManager();
    BeginLauncherCall(manager, state);
    return manager.ReturnNothing();
}

} // namespace

const char* LauncherMethodName(int index) {
    if (index < 0 || index >= _LAUNCHER_METHOD_COUNT) return nullptr;
    return sMethods[index].mName;
}

bool IsLauncherMethodBound(int index) {
    // The bounds are tested before the table is read, so an index of -1 gives false. False
    // therefore has two meanings: no such index, or a name without an effect.
    return index >= 0 && index < _LAUNCHER_METHOD_COUNT && sMethods[index].mThunk != nullptr;
}

void RegisterLauncherMethods(IScriptManager& manager) {
    // Taken by reference because the address of the table entry is kept as registration data; the
    // address of a loop copy would dangle once the loop moves on.
    for (const LauncherMethod& method : sMethods) {
        if (method.mThunk != nullptr)
            manager.RegisterFunction(method.mName, const_cast<LauncherMethod*>(&method), method.mThunk, false);
        else
            manager.RegisterFunction(method.mName, nullptr, &UnboundThunk, false);
    }
}

bool PublishLauncher(IScriptManager& manager) {
    // The print functions are global and need every class closed, so they come after this call has
    // ended its classes. If it fails, they are not published.
    if (!PublishLauncherClasses(manager, &RegisterLauncherMethods)) return false;
    RegisterPrintFunctions(manager);
    return true;
}

} // namespace Yalmo
