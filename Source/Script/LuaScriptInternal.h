// Internal to the script manager's sources: the types of its private state (states, call
// frames, temporaries) and the helpers its source files share. Callers include
// LuaScriptManager.h and never use anything declared here.
#pragma once

#include <cstdint>

#include "Common/Types.h"

struct lua_State;

namespace Yalmo {

class ScriptObject;
struct NativeDescriptor;

namespace LuaInternal {

// A temporary argument string taken from the buffer pool has this kind; a heap copy has 0.
inline constexpr int kPooledBuffer = 1024;
// Units of a pooled argument buffer and bytes of the return text buffer.
inline constexpr int kPoolUnits = 1024;
inline constexpr int kReturnBytes = 1024;

// The registry references of one script state.
struct StateRecord {
    lua_State* mState = nullptr;
    int mWeakObjects = 0;
    int mStrongObjects = 0;
    int mClassMeta = 0;
};

struct CallFrame {
    ScriptObject* mSelf = nullptr;
    lua_State* mState = nullptr;
    const NativeDescriptor* mDescriptor = nullptr; // of the running function; null for none
    int mArgBase = 1;                              // stack slot of argument 0
};

// The open native call frames. Every native call opens and closes one, so the usual shallow
// nesting stays in the fixed inline block; deeper nesting moves them to a heap block that
// doubles as needed. Callers check IsEmpty before Top.
class FrameStack {
public:
    FrameStack() = default;
    FrameStack(const FrameStack&) = delete;
    FrameStack& operator=(const FrameStack&) = delete;
    ~FrameStack() {
        if (mFrames != mInline) delete[] mFrames;
    }
    bool IsEmpty() const { return mLength == 0; }
    int Length() const { return mLength; }
    CallFrame& Top() { return mFrames[mLength - 1]; }
    const CallFrame& Top() const { return mFrames[mLength - 1]; }
    // False (nothing pushed) when the frames could not grow.
    bool Push(lua_State* state, const NativeDescriptor* descriptor) {
        if (mLength == mCapacity && !Grow()) return false;
        mFrames[mLength++] = CallFrame{nullptr, state, descriptor, 1};
        return true;
    }
    void Pop() {
        if (mLength > 0) --mLength;
    }

private:
    static constexpr int kInlineFrames = 32;
    bool Grow();

    CallFrame mInline[kInlineFrames];
    CallFrame* mFrames = mInline;
    int mLength = 0;
    int mCapacity = kInlineFrames;
};

// An argument string handed to native code for the length of one call.
struct Temporary {
    char16_t* mBuffer = nullptr;
    int mDepth = 0;
    int mKind = 0; // kPooledBuffer for a pool buffer, 0 for a heap copy
};

// NumberToInt64 for numbers out of range, NaN and infinities.
std::int64_t WrapNumberToInt64(double number);
// Numbers become 64-bit integers by truncation toward zero, wrapping modulo 2^64 when out of
// range (so the low bits survive); NaN and infinities give 0. Inline for the usual in-range
// number, which every integer argument is.
inline std::int64_t NumberToInt64(double number) {
    if (number > -9223372036854775808.0 && number < 9223372036854775808.0) return static_cast<std::int64_t>(number);
    return WrapNumberToInt64(number);
}

} // namespace LuaInternal

} // namespace Yalmo
