#include "program/LauncherProperties.h"

#include "Common/Assert.h"
#include "Platform/Gui/Gui.h"
#include "Script/IScriptManager.h"
#include "core/LauncherState.h"
#include "core/MainWindow.h"
#include "core/Translation.h"
#include "game/GameSession.h"
#include "program/LauncherParts.h"
#include "script/NativeCall.h"

namespace Yalmo {

namespace {

// How a value crosses between the script and the launcher.
enum class PropertyKind {
    Text,     // UTF-8 <-> UTF-16; numbers, booleans and nil arrive printed
    Integer,  // signed 32-bit
    Unsigned, // the low 32 bits of the number as a 64-bit integer (colours, values >= 2^31)
    Boolean,  // the script's truth value
};

// One direction of a property. Text properties use the text function, the others the number
// function (booleans as 0 and 1). Getter and setter are separate records, so that each
// published function has an identity of its own.
struct PropertyGetter {
    PropertyKind mKind;
    StringPtr (*mText)(LauncherState& state);
    _large (*mNumber)(LauncherState& state);
};
struct PropertySetter {
    PropertyKind mKind;
    void (*mText)(LauncherState& state, StringPtr value);
    void (*mNumber)(LauncherState& state, _large value);
    bool IsSet() const { return mText != nullptr || mNumber != nullptr; }
};

struct LauncherProperty {
    const char* mName;
    PropertyGetter mGet;
    PropertySetter mSet; // none for a read-only property
};

// The title-bar values take effect at once: a shown main window repaints with them.
void RepaintMainWindow(const MainWindow& window) {
    if (window.mWindow != 0) Gui::InvalidateRect(window.mWindow);
}

// Text fields of LauncherState.
template <String LauncherState::*Field>
StringPtr GetText(LauncherState& state) {
    return state.*Field;
}
template <String LauncherState::*Field>
void SetText(LauncherState& state, StringPtr value) {
    state.*Field = value;
}

// Integer fields of LauncherState (booleans stored as 0 or 1).
template <int LauncherState::*Field>
_large GetInt(LauncherState& state) {
    return state.*Field;
}
template <int LauncherState::*Field>
void SetInt(LauncherState& state, _large value) {
    state.*Field = static_cast<int>(value);
}

// Integer fields of the game session.
template <int GameSession::*Field>
_large GetGameInt(LauncherState& state) {
    return GameOf(state).*Field;
}
template <int GameSession::*Field>
void SetGameInt(LauncherState& state, _large value) {
    GameOf(state).*Field = static_cast<int>(value);
}

// Flag bits of the main window's flag word; inverted bits read as "flag clear".
template <_dword Flag, bool Inverted>
_large GetFlag(LauncherState& state) {
    return state.HasWindowFlag(Flag) != Inverted ? 1 : 0;
}
template <_dword Flag, bool Inverted>
void SetFlag(LauncherState& state, _large value) {
    state.SetWindowFlag(Flag, (value != 0) != Inverted);
}

// Fields of the main window record; without the record the setters do nothing and the getters
// give the empty text or 0.
template <typename T, T MainWindow::*Field>
_large GetSkin(LauncherState& state) {
    return state.mMainWindow != nullptr ? static_cast<_large>(state.mMainWindow->*Field) : 0;
}
template <typename T, T MainWindow::*Field, _dword Mask>
void SetSkin(LauncherState& state, _large value) {
    if (state.mMainWindow == nullptr) return;
    state.mMainWindow->*Field = static_cast<T>(static_cast<_dword>(value) & Mask);
    RepaintMainWindow(*state.mMainWindow);
}

StringPtr GetTitleFont(LauncherState& state) {
    return state.mMainWindow != nullptr ? StringPtr(state.mMainWindow->mTitleFont) : StringPtr();
}
void SetTitleFont(LauncherState& state, StringPtr value) {
    if (state.mMainWindow == nullptr) return;
    state.mMainWindow->mTitleFont = value;
    RepaintMainWindow(*state.mMainWindow);
}

// The language of the launcher's own texts ("zh_CN", "en"; core/Translation.h), for a script
// that picks its labels and images by it.
StringPtr GetLanguage(LauncherState&) {
    return Translation::Language();
}

// Read at every access, so a script sees a display change.
_large GetScreenWidth(LauncherState&) {
    return Gui::GetScreenRect().Width();
}
_large GetScreenHeight(LauncherState&) {
    return Gui::GetScreenRect().Height();
}

constexpr _dword _ALL_BITS = 0xFFFFFFFF;
constexpr _dword _RGB_BITS = 0xFFFFFF;

using K = PropertyKind;
using LS = LauncherState;

constexpr LauncherProperty TextProperty(const char* name, StringPtr (*get)(LS&),
                                        void (*set)(LS&, StringPtr) = nullptr) {
    return {name, {K::Text, get, nullptr}, {K::Text, set, nullptr}};
}
constexpr LauncherProperty NumberProperty(const char* name, K kind, _large (*get)(LS&),
                                          void (*set)(LS&, _large) = nullptr) {
    return {name, {kind, nullptr, get}, {kind, nullptr, set}};
}

const LauncherProperty sProperties[] = {
    // Read-only.
    TextProperty("exeName", &GetText<&LS::mExeName>),
    TextProperty("cmd", &GetText<&LS::mCmd>),
    NumberProperty("screenWidth", K::Integer, &GetScreenWidth),
    NumberProperty("screenHeight", K::Integer, &GetScreenHeight),
    TextProperty("language", &GetLanguage),
    // Read/write.
    TextProperty("appName", &GetText<&LS::mAppName>, &SetText<&LS::mAppName>),
    TextProperty("title", &GetText<&LS::mTitle>, &SetText<&LS::mTitle>),
    TextProperty("titleFont", &GetTitleFont, &SetTitleFont),
    NumberProperty("titleColor", K::Unsigned, &GetSkin<_dword, &MainWindow::mTitleColor>,
                   &SetSkin<_dword, &MainWindow::mTitleColor, _ALL_BITS>),
    NumberProperty("borderWidth", K::Integer, &GetSkin<int, &MainWindow::mBorderWidth>,
                   &SetSkin<int, &MainWindow::mBorderWidth, _ALL_BITS>),
    NumberProperty("borderColor", K::Integer, &GetSkin<_dword, &MainWindow::mBorderColor>,
                   &SetSkin<_dword, &MainWindow::mBorderColor, _RGB_BITS>),
    NumberProperty("resizable", K::Boolean, &GetFlag<_WF_NOTRESIZABLE, true>, &SetFlag<_WF_NOTRESIZABLE, true>),
    NumberProperty("width", K::Integer, &GetInt<&LS::mWidth>, &SetInt<&LS::mWidth>),
    NumberProperty("height", K::Integer, &GetInt<&LS::mHeight>, &SetInt<&LS::mHeight>),
    NumberProperty("maximAtStart", K::Boolean, &GetFlag<_WF_MAXIMATSTART, false>, &SetFlag<_WF_MAXIMATSTART, false>),
    NumberProperty("useCurrentPath", K::Boolean, &GetInt<&LS::mUseCurrentPath>, &SetInt<&LS::mUseCurrentPath>),
    NumberProperty("appSize", K::Integer, &GetGameInt<&GameSession::mAppSize>, &SetGameInt<&GameSession::mAppSize>),
    NumberProperty("appTimeout", K::Integer, &GetGameInt<&GameSession::mAppTimeout>,
                   &SetGameInt<&GameSession::mAppTimeout>),
    NumberProperty("appAutoStart", K::Boolean, &GetInt<&LS::mAppAutoStart>, &SetInt<&LS::mAppAutoStart>),
    TextProperty("passArgs", &GetText<&LS::mPassArgs>, &SetText<&LS::mPassArgs>),
};

// Opens the call and returns its record; null when the thunk has no record or there is no
// object or no run state (the thunk then ends the call without a result).
template <typename Access>
const Access* BeginPropertyCall(IScriptManager& manager, lua_State* state, LauncherState*& launcher) {
    const auto* access = static_cast<const Access*>(BeginLauncherCall(manager, state));
    if (access == nullptr || manager.BindSelf(false) == nullptr) return nullptr;
    launcher = LauncherState::GetSingleton();
    if (!YALMO_ASSERT(launcher != _null)) return nullptr;
    return access;
}

int GetProperty(lua_State* state) {
    IScriptManager& manager = *EngineScriptManager();
    LauncherState* launcher = nullptr;
    const auto* getter = BeginPropertyCall<PropertyGetter>(manager, state, launcher);
    if (getter == nullptr) return manager.ReturnNothing();
    manager.ProfileNativeEnter(getter);
    if (getter->mKind == K::Text) {
        StringPtr text = getter->mText(*launcher);
        manager.ProfileNativeLeave();
        return manager.ReturnString(text);
    }
    const _large value = getter->mNumber(*launcher);
    manager.ProfileNativeLeave();
    switch (getter->mKind) {
    case K::Boolean: return manager.ReturnBool(value != 0);
    case K::Unsigned: return manager.ReturnUInt32(static_cast<_dword>(value));
    default: return manager.ReturnInt32(static_cast<_int>(value));
    }
}

int SetProperty(lua_State* state) {
    IScriptManager& manager = *EngineScriptManager();
    LauncherState* launcher = nullptr;
    const auto* setter = BeginPropertyCall<PropertySetter>(manager, state, launcher);
    if (setter == nullptr) return manager.ReturnNothing();
    manager.ProfileNativeEnter(setter);
    switch (setter->mKind) {
    case K::Text: setter->mText(*launcher, manager.GetArgString(0)); break;
    case K::Integer: setter->mNumber(*launcher, manager.GetArgInt32(0)); break;
    case K::Unsigned: setter->mNumber(*launcher, manager.GetArgUInt32(0)); break;
    case K::Boolean: setter->mNumber(*launcher, manager.GetArgBool(0) ? 1 : 0); break;
    }
    manager.ProfileNativeLeave();
    // Self's table: a non-nil result tells the binding that the write is done.
    return manager.ReturnNothing();
}

} // namespace

void RegisterLauncherProperties(IScriptManager& manager) {
    for (const LauncherProperty& property : sProperties) {
        void* getter = const_cast<PropertyGetter*>(&property.mGet);
        if (property.mSet.IsSet())
            manager.RegisterProperty(property.mName, getter, &GetProperty, const_cast<PropertySetter*>(&property.mSet),
                                     &SetProperty);
        else
            manager.RegisterReadOnlyProperty(property.mName, getter, &GetProperty);
    }
}

} // namespace Yalmo
