// The native call protocol: call frames, arguments, temporaries, returns and raised errors.
#include <algorithm>
#include <new>
#include <lua.hpp>

#include "Common/Log.h"
#include "Common/StringEncoding.h"
#include "Common/StringFormatter.h"
#include "Script/LuaScriptInternal.h"
#include "Script/LuaScriptManager.h"
#include "Script/ScriptObject.h"

namespace Yalmo {

bool LuaInternal::FrameStack::Grow() {
    auto* frames = new (std::nothrow) CallFrame[static_cast<std::size_t>(mCapacity) * 2];
    if (frames == nullptr) return false;
    std::copy(mFrames, mFrames + mLength, frames);
    if (mFrames != mInline) delete[] mFrames;
    mFrames = frames;
    mCapacity *= 2;
    return true;
}

// Opens the frame that the other methods of a native call work on. The frame is pushed even when
// this returns null, so each call needs one matching EndCall, which the Return methods make. A
// null caller falls back to mLuaState, and a null function to the data of the descriptor found on
// that state.
void* LuaScriptManager::BeginNativeCall(void* function, lua_State* caller) {
    lua_State* L = caller != nullptr ? caller : mLuaState;
    const NativeDescriptor* descriptor = DescriptorOf(L);
    mCallFrames.Push(L, descriptor);
    if (function != nullptr) return function;
    return descriptor != nullptr ? descriptor->mData : nullptr;
}

ScriptObject* LuaScriptManager::BindSelf(bool peekOnly) {
    return mCallFrames.IsEmpty() ? nullptr : BindFrameSelf(mCallFrames.Top(), peekOnly);
}

void LuaScriptManager::TraceRejectedSelf(const ObjectCell& cell, const char* expected) {
    if (cell.mObject == nullptr)
        Trace(u"[LS] Method called on an object whose native object is gone");
    else
        Trace(u"[LS] Method of class %ls called on an object of class %ls, ignored", expected, cell.mClassKey);
}

// Turns a zero-based argument index into a stack slot of the top frame. With mArgBase 2 and three
// values on the stack, index 1 gives slot 3, while index 2 gives 4, which is past the top and
// becomes 0. Zero is no valid Lua slot, so callers can use it for a missing argument.
int LuaScriptManager::ArgSlot(int index) const {
    if (mCallFrames.IsEmpty() || index < 0) return 0;
    const CallFrame& frame = mCallFrames.Top();
    const int slot = frame.mArgBase + index;
    return slot <= lua_gettop(frame.mState) ? slot : 0;
}

int LuaScriptManager::GetArgCount() {
    if (mCallFrames.IsEmpty()) return 0;
    const CallFrame& frame = mCallFrames.Top();
    // The slots below mArgBase are not arguments: with mArgBase 2 and four values on the stack the
    // count is 4 - 1 = 3. An empty stack would give -1, hence the clamp below.
    const int count = lua_gettop(frame.mState) - (frame.mArgBase - 1);
    return count > 0 ? count : 0;
}

// A missing argument and a value Lua can't convert both read as 0, while a numeric string such as
// "12" reads as 12.
double LuaScriptManager::ArgNumber(int index) {
    const int slot = ArgSlot(index);
    return slot != 0 ? lua_tonumber(ActiveState(), slot) : 0;
}

// The value passes through a double, so integers beyond 2^53 may arrive rounded, also for the
// 64-bit getters.
std::int64_t LuaScriptManager::ArgInteger(int index) {
    return LuaInternal::NumberToInt64(ArgNumber(index));
}

// Lua's truth rule applies: only nil, false and a missing argument are false, so the number 0 and
// the empty string read as true.
bool LuaScriptManager::GetArgBool(int index) {
    const int slot = ArgSlot(index);
    return slot != 0 && lua_toboolean(ActiveState(), slot) != 0;
}
char16_t LuaScriptManager::GetArgChar(int index) {
    return static_cast<char16_t>(ArgInteger(index));
}
// The narrow getters keep the low bits instead of clamping: 300 becomes 44 here and -1 becomes 255
// in GetArgUInt8.
std::int8_t LuaScriptManager::GetArgInt8(int index) {
    return static_cast<std::int8_t>(ArgInteger(index));
}
std::int16_t LuaScriptManager::GetArgInt16(int index) {
    return static_cast<std::int16_t>(ArgInteger(index));
}
std::int32_t LuaScriptManager::GetArgInt32(int index) {
    return static_cast<std::int32_t>(ArgInteger(index));
}
std::int64_t LuaScriptManager::GetArgInt64(int index) {
    return ArgInteger(index);
}
std::uint8_t LuaScriptManager::GetArgUInt8(int index) {
    return static_cast<std::uint8_t>(ArgInteger(index));
}
std::uint16_t LuaScriptManager::GetArgUInt16(int index) {
    return static_cast<std::uint16_t>(ArgInteger(index));
}
std::uint32_t LuaScriptManager::GetArgUInt32(int index) {
    return static_cast<std::uint32_t>(ArgInteger(index));
}
std::uint64_t LuaScriptManager::GetArgUInt64(int index) {
    return static_cast<std::uint64_t>(ArgInteger(index));
}
float LuaScriptManager::GetArgFloat(int index) {
    return static_cast<float>(ArgNumber(index));
}
double LuaScriptManager::GetArgDouble(int index) {
    return ArgNumber(index);
}

// Gives a buffer of at least the given number of units and sets kind to how ReleaseTemporaries
// must dispose of it. Every pooled buffer has exactly kPoolUnits units, whatever was asked for, so
// a later call can reuse it for any short text.
char16_t* LuaScriptManager::TakeBuffer(int units, int& kind) {
    if (units <= LuaInternal::kPoolUnits) {
        kind = LuaInternal::kPooledBuffer;
        if (mBufferPool.IsEmpty()) return new char16_t[LuaInternal::kPoolUnits];
        char16_t* buffer = mBufferPool.Front();
        mBufferPool.Dequeue();
        return buffer;
    }
    kind = 0;
    return new char16_t[units];
}

// The returned text belongs to the manager and lives until EndCall of the current frame, so native
// code that needs it longer must copy it. Each call decodes into a buffer of its own, even for the
// same argument.
const char16_t* LuaScriptManager::GetArgString(int index) {
    const int slot = ArgSlot(index);
    if (slot == 0) return kEmptyString;
    lua_State* L = ActiveState();
    LuaInternal::Temporary temporary;
    // The depth ties the buffer to this call, so a nested call that ends first leaves it alone.
    temporary.mDepth = mCallFrames.Length();
    const int type = lua_type(L, slot);
    if (type == LUA_TSTRING || type == LUA_TNUMBER) {
        // The common short text is decoded straight into a pooled buffer. A number is converted
        // on a copy, so the argument itself stays a number.
        const bool copy = type == LUA_TNUMBER;
        if (copy) lua_pushvalue(L, slot);
        size_t length = 0;
        const char* text = lua_tolstring(L, copy ? -1 : slot, &length);
        bool truncated = false;
        temporary.mBuffer = TakeBuffer(LuaInternal::kPoolUnits, temporary.mKind);
        StringEncoding::Utf8ToWide(temporary.mBuffer, LuaInternal::kPoolUnits, text, static_cast<ptrdiff_t>(length),
                                   &truncated);
        // The text did not fit: the pooled buffer goes back at once and a heap buffer of the full
        // size takes its place. Kind 0 makes ReleaseTemporaries delete it.
        if (truncated) {
            mBufferPool.Enqueue(temporary.mBuffer);
            temporary.mBuffer = StringEncoding::Utf8ToWide(text, static_cast<ptrdiff_t>(length)).release();
            temporary.mKind = 0;
        }
        // Popped only now, because the pointer from lua_tolstring is good only while its string is
        // on the stack.
        if (copy) lua_pop(L, 1);
    } else {
        const String text = ValueText(L, slot);
        temporary.mBuffer = TakeBuffer(text.Length() + 1, temporary.mKind);
        StrCopy(temporary.mBuffer, text.Str(), text.Length());
    }
    if (temporary.mBuffer == nullptr) return kEmptyString;
    mTemporaries.Append(temporary);
    return temporary.mBuffer;
}

ScriptObject* LuaScriptManager::GetArgObject(int index) {
    const int slot = ArgSlot(index);
    return slot != 0 ? ObjectAt(ActiveState(), slot) : nullptr;
}

// Returns false and leaves value untouched when the argument is missing; an explicit nil still
// counts as present.
bool LuaScriptManager::GetArgVariable(int index, Variable& value) {
    const int slot = ArgSlot(index);
    if (slot == 0) return false;
    ReadVariable(ActiveState(), slot, value);
    return true;
}

// Frees the buffers taken at the given depth or deeper: with entries of depths 1, 2 and 3, depth 2
// frees the last two.
void LuaScriptManager::ReleaseTemporaries(int depth) {
    if (mTemporaries.IsEmpty()) return;
    // Walking backwards lets RemoveAt drop an entry without shifting those still to be visited.
    for (int i = mTemporaries.Length() - 1; i >= 0; --i) {
        const LuaInternal::Temporary& temporary = mTemporaries[i];
        if (temporary.mDepth < depth) continue;
        if (temporary.mKind == LuaInternal::kPooledBuffer)
            mBufferPool.Enqueue(temporary.mBuffer);
        else
            delete[] temporary.mBuffer;
        mTemporaries.RemoveAt(i);
    }
}

// The pending text as a script error message at the calling script's position, like the
// engine's own error-with-position call, but never reading the text as a format.
void LuaScriptManager::PushPendingRaise(lua_State* L) {
    {
        const std::string message = StringEncoding::ToUtf8(mPendingRaise);
        // Cleared before the error is raised, or the next call to end would raise the same text
        // again.
        mPendingRaise.Clear();
        // Level 1 is the function that called the running native one. This pushes its position, or
        // an empty string if there is none, and lua_concat joins it with the message.
        luaL_where(L, 1);
        lua_pushlstring(L, message.data(), message.size());
    }
    lua_concat(L, 2);
}

// Nothing with a destructor lives here: raising leaves this frame without returning.
int LuaScriptManager::EndCall(lua_State* L, int results) {
    // Must come before Pop, since the stack's length is this call's depth only while its frame is
    // still there.
    if (!mTemporaries.IsEmpty()) ReleaseTemporaries(mCallFrames.Length());
    // Popped before lua_error, which jumps away and would leave the frame behind.
    mCallFrames.Pop();
    if (mPendingRaise.IsEmpty()) return results;
    PushPendingRaise(L);
    return lua_error(L);
}

// Only stores the text: the native function runs on, and the error is raised when the next call
// ends. A later text replaces an earlier one, and an empty text cancels it.
void LuaScriptManager::RaiseError(StringPtr text) {
    // Only a native call in progress can hand an error to its calling script.
    if (!mCallFrames.IsEmpty()) mPendingRaise = text;
}

// Shared body of the simple Return methods. The push expression is pasted in after L is declared,
// so it can use L, and it runs while the frame is still on top, which ReturnVariable needs to read
// mSelf. Without a frame nothing is pushed.
#define YALMO_RETURN_NUMBER(pushExpression)                                                                            \
    if (mCallFrames.IsEmpty()) return 0;                                                                               \
    lua_State* L = mCallFrames.Top().mState;                                                                           \
    pushExpression;                                                                                                    \
    return EndCall(L, 1)

int LuaScriptManager::ReturnBool(bool value) {
    YALMO_RETURN_NUMBER(lua_pushboolean(L, value ? 1 : 0));
}
// The script gets the code unit as a number, 65 for u'A', not a one-character string.
int LuaScriptManager::ReturnChar(char16_t value) {
    YALMO_RETURN_NUMBER(lua_pushnumber(L, static_cast<std::uint16_t>(value)));
}
int LuaScriptManager::ReturnInt8(std::int8_t value) {
    YALMO_RETURN_NUMBER(lua_pushnumber(L, value));
}
int LuaScriptManager::ReturnInt16(std::int16_t value) {
    YALMO_RETURN_NUMBER(lua_pushnumber(L, value));
}
int LuaScriptManager::ReturnInt32(std::int32_t value) {
    YALMO_RETURN_NUMBER(lua_pushnumber(L, value));
}
// Only the low 32 bits reach the script, read as signed: 4294967297 arrives as 1.
int LuaScriptManager::ReturnInt64(std::int64_t value) {
    YALMO_RETURN_NUMBER(lua_pushnumber(L, static_cast<std::int32_t>(static_cast<std::uint32_t>(value))));
}
int LuaScriptManager::ReturnUInt8(std::uint8_t value) {
    YALMO_RETURN_NUMBER(lua_pushnumber(L, value));
}
int LuaScriptManager::ReturnUInt16(std::uint16_t value) {
    YALMO_RETURN_NUMBER(lua_pushnumber(L, value));
}
// Values from 2^31 up arrive negative: 4294967295 becomes -1, which GetArgUInt32 turns back into
// 4294967295.
int LuaScriptManager::ReturnUInt32(std::uint32_t value) {
    YALMO_RETURN_NUMBER(lua_pushnumber(L, static_cast<std::int32_t>(value)));
}
int LuaScriptManager::ReturnUInt64(std::uint64_t value) {
    YALMO_RETURN_NUMBER(lua_pushnumber(L, static_cast<std::int32_t>(static_cast<std::uint32_t>(value))));
}
int LuaScriptManager::ReturnFloat(float value) {
    YALMO_RETURN_NUMBER(lua_pushnumber(L, value));
}
int LuaScriptManager::ReturnDouble(double value) {
    YALMO_RETURN_NUMBER(lua_pushnumber(L, value));
}
int LuaScriptManager::ReturnVariable(const Variable& value) {
    YALMO_RETURN_NUMBER(PushVariable(L, value, mCallFrames.Top().mSelf));
}

#undef YALMO_RETURN_NUMBER

int LuaScriptManager::ReturnString(StringPtr text) {
    if (mCallFrames.IsEmpty()) return 0;
    lua_State* L = mCallFrames.Top().mState;
    // Made at the first string return and then reused, which works because lua_pushlstring copies
    // the bytes.
    if (mReturnBuffer == nullptr) mReturnBuffer = new char[LuaInternal::kReturnBytes];
    bool truncated = false;
    const size_t length =
        StringEncoding::WideToUtf8(mReturnBuffer, LuaInternal::kReturnBytes, text.Str(), -1, &truncated);
    if (!truncated) {
        lua_pushlstring(L, mReturnBuffer, length);
    } else {
        size_t copyLength = 0;
        // Too long for the shared buffer, so the text is converted again into one of its own size.
        // The block frees it before EndCall, which may leave by lua_error without running
        // destructors.
        const std::unique_ptr<char[]> copy = StringEncoding::WideToUtf8(text.Str(), -1, &copyLength);
        lua_pushlstring(L, copy.get(), copyLength);
    }
    return EndCall(L, 1);
}

int LuaScriptManager::ReturnObject(ScriptObject* object) {
    if (mCallFrames.IsEmpty()) return 0;
    lua_State* L = mCallFrames.Top().mState;
    PushObject(L, object);
    if (ScriptBinding* binding = BindingOf(object)) {
        // A returned object no longer counts as native-owned. The flag has to change before
        // UpdateStrongHold, which is given just the object.
        binding->mNativeOwned = 0;
        UpdateStrongHold(object);
    }
    return EndCall(L, 1);
}

// A method on a bound object returns that object, so scripts can chain calls as in obj:A():B().
int LuaScriptManager::ReturnNothing() {
    if (mCallFrames.IsEmpty()) return 0;
    const CallFrame& frame = mCallFrames.Top();
    lua_State* L = frame.mState;
    if (frame.mSelf != nullptr && BindingOf(frame.mSelf) != nullptr) {
        lua_pushvalue(L, 1); // self's table, checked by BindSelf
        return EndCall(L, 1);
    }
    if (mKeepResult) {
        // The result is already on top of the stack. The flag is cleared first because EndCall may
        // not return.
        mKeepResult = false;
        return EndCall(L, 1);
    }
    return EndCall(L, 0);
}

} // namespace Yalmo
