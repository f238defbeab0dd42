// Generated thunks for instance methods of native classes:
//
//   int Twice(Button& self, int x) { return x * 2; }
//   manager.RegisterFunction("twice", nullptr, &ScriptMethod<&Twice>::Thunk, false);
//
// The thunk keeps the native call protocol of IScriptManager.h (one call frame; self bound
// with the same checks and trace lines as BindSelf, so a missing, destroyed or foreign object
// runs nothing; arguments read in order; exactly one Return, and a method returning nothing
// returns self so calls chain), but it reaches the manager through its function's descriptor
// and calls it directly, not through the interface. The method runs between
// ProfileNativeEnter and ProfileNativeLeave while the profiler is on.
//
// Arguments: bool, integers, floating point, const char16_t* and StringPtr (valid until the
// call returns; short text is decoded on the thunk's stack). Results: void, bool, integers, floating point, const char16_t* and StringPtr;
// a Return may leave by a script error, so no result type with a destructor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "Script/LuaScriptManager.h"
#include "Script/ScriptObject.h"

namespace Yalmo {

namespace ScriptMethodDetail {

// One argument read from the call and handed to the method.
template <typename T>
struct Arg {
    T mValue{};
    void Read(LuaScriptManager& manager, int index) {
        if constexpr (std::is_same_v<T, bool>)
            mValue = manager.MethodArgBool(index);
        else if constexpr (std::is_floating_point_v<T>)
            mValue = static_cast<T>(manager.MethodArgNumber(index));
        else if constexpr (std::is_integral_v<T>)
            mValue = static_cast<T>(LuaInternal::NumberToInt64(manager.MethodArgNumber(index)));
        else
            static_assert(sizeof(T) == 0, "ScriptMethod: unsupported argument type");
    }
    T Get() const { return mValue; }
};

// Short text is decoded on the thunk's stack, as a hand-written binding would; longer text and
// numbers given for text become temporaries of the call.
struct TextArg {
    static constexpr int kInlineUnits = 256;
    char16_t mUnits[kInlineUnits];
    const char16_t* mText = nullptr;
    void Read(LuaScriptManager& manager, int index) { mText = manager.MethodArgText(index, mUnits, kInlineUnits); }
};
template <>
struct Arg<const char16_t*> : TextArg {
    const char16_t* Get() const { return mText; }
};
template <>
struct Arg<StringPtr> : TextArg {
    StringPtr Get() const { return StringPtr(mText); }
};

// Numbers reach the engine as the Return operation of their type gives them: 64-bit and
// unsigned 32-bit integers as their low 32 bits, signed.
template <typename T>
int Return(LuaScriptManager& manager, T value) {
    if constexpr (std::is_same_v<T, bool>)
        return manager.ReturnBool(value);
    else if constexpr (std::is_same_v<T, const char16_t*> || std::is_same_v<T, StringPtr>)
        return manager.ReturnString(StringPtr(value));
    else if constexpr (std::is_floating_point_v<T>)
        return manager.ReturnMethodNumber(static_cast<double>(value));
    else if constexpr (std::is_integral_v<T> && sizeof(T) <= 2)
        return manager.ReturnMethodNumber(static_cast<double>(value));
    else if constexpr (std::is_integral_v<T> && sizeof(T) == 4)
        return manager.ReturnMethodNumber(static_cast<double>(static_cast<std::int32_t>(value)));
    else if constexpr (std::is_integral_v<T> && sizeof(T) == 8)
        return manager.ReturnMethodNumber(
            static_cast<double>(static_cast<std::int32_t>(static_cast<std::uint32_t>(value))));
    else
        static_assert(sizeof(T) == 0, "ScriptMethod: unsupported result type");
}

} // namespace ScriptMethodDetail

template <auto Method>
struct ScriptMethod;

template <typename R, typename Class, typename... A, R (*Method)(Class&, A...)>
struct ScriptMethod<Method> {
    static_assert(std::is_base_of_v<ScriptObject, Class>, "ScriptMethod: self must be a ScriptObject");
    static_assert(std::is_void_v<R> || std::is_trivially_destructible_v<R>, "ScriptMethod: result with a destructor");

    static int Thunk(lua_State* state) {
        const NativeDescriptor* descriptor = LuaScriptManager::DescriptorOf(state);
        // Published some other way than through the manager: there is no frame to answer with.
        if (descriptor == nullptr || descriptor->mManager == nullptr) return 0;
        LuaScriptManager& manager = *descriptor->mManager;
        auto* self = static_cast<Class*>(manager.BeginMethodCall(state, descriptor));
        if (self == nullptr) return manager.ReturnNothing();
        return Call(manager, *self, descriptor, std::index_sequence_for<A...>{});
    }

private:
    template <std::size_t... I>
    static int Call(LuaScriptManager& manager, Class& self, const NativeDescriptor* descriptor,
                    std::index_sequence<I...>) {
        std::tuple<ScriptMethodDetail::Arg<std::decay_t<A>>...> args;
        // In order: a fold over the comma operator.
        (std::get<I>(args).Read(manager, static_cast<int>(I)), ...);
        const bool profiled = manager.IsProfiling();
        if (profiled)
            manager.ProfileNativeEnter(descriptor->mData != nullptr ? descriptor->mData
                                                                    : reinterpret_cast<const void*>(&Thunk));
        if constexpr (std::is_void_v<R>) {
            Method(self, std::get<I>(args).Get()...);
            if (profiled) manager.ProfileNativeLeave();
            return manager.EndMethodCall();
        } else {
            const R result = Method(self, std::get<I>(args).Get()...);
            if (profiled) manager.ProfileNativeLeave();
            return ScriptMethodDetail::Return(manager, result);
        }
    }
};

} // namespace Yalmo
