// The script manager's diagnostics: a call profiler (script functions through the engine's call
// and return hook, published native functions through their thunks) and allocation statistics
// (the engine's allocator wrapped, each allocation attributed to the running script line).
// Both report only to the trace log. Main thread only.
#pragma once

#include <cstdint>

#include "Common/Hash.h"
#include "Common/Stack.h"
#include "Common/String.h"
#include "Common/Types.h"

struct lua_State;
struct lua_Debug;

namespace Yalmo {

// One profiled function.
struct ProfileRecord {
    String mName;            // registration name (native) or the name the engine reports (script)
    std::uintptr_t mKey = 0; // the native function's identity or the script function's address
    _dword mCFunc = 0;       // non-zero for native functions
    String mSource;          // chunk name of a script function; empty for native functions
    int mLine = -1;          // line where the script function is defined; -1 for native ones
    int mCalls = 0;          // completed calls since the last dump
    _large mTotal = 0;       // nanoseconds of the completed calls

    _dword HashKey() const { return FoldKey(mKey); }
    static _dword FoldKey(std::uintptr_t key) { return static_cast<_dword>(key ^ (static_cast<_qword>(key) >> 32)); }
};

// Bytes allocated at one script site ("source:line:function").
struct AllocRecord {
    String mKey;
    _dword mTotal = 0;
    _dword mCount = 0;

    const String& HashKey() const { return mKey; }
};

class LuaProfiler {
public:
    LuaProfiler() = default;
    LuaProfiler(const LuaProfiler&) = delete;
    LuaProfiler& operator=(const LuaProfiler&) = delete;
    ~LuaProfiler() = default;

    // Installs (level != 0) or removes (0) the call and return hook on state.
    void Enable(lua_State* state, int level);
    int Level() const { return mLevel; }
    void SetThreshold(int milliseconds) { mThreshold = milliseconds; }
    int Threshold() const { return mThreshold; }
    // Writes the tables by total and by average cost and resets the counters (profiling on).
    void Dump();

    // A record for a published native function (only while profiling is on).
    void AddNativeRecord(StringPtr name, const void* function);
    void NativeEnter(const void* function);
    void NativeLeave();

    // Around every protected call: a marker below the frames the call opens; afterwards every
    // frame above it is closed and the marker removed. Returns whether a marker was pushed.
    bool PushMarker();
    void CloseToMarker();

    // threshold > 0: wraps the allocator of state and collects; <= 0: unwraps, writes the
    // sites whose total reached the threshold and forgets them.
    void AllocStats(lua_State* state, int threshold);
    // Puts the engine's allocator back (before the state closes).
    void StopAllocStats();

    // The record of a function (tests and dumps); null when there is none.
    const ProfileRecord* FindRecord(std::uintptr_t key) const;

private:
    struct Frame {
        ProfileRecord* mRecord = nullptr; // null: a protected-call marker or an untimed native call
        _large mStart = 0;
        _dword mKind = 0; // kMarker, kScript or kNative
    };
    static constexpr _dword kMarker = 0;
    static constexpr _dword kScript = 1;
    static constexpr _dword kNative = 2;

    static void Hook(lua_State* state, lua_Debug* ar);
    static void* Allocate(void* ud, void* block, size_t oldSize, size_t newSize);

    ProfileRecord* Find(std::uintptr_t key);
    void OnCall(lua_State* state, lua_Debug* ar);
    void OnReturn(lua_State* state, lua_Debug* ar);
    void Close(const Frame& frame);
    void CountAllocation(size_t size);

    int mLevel = 0;
    int mThreshold = -1;
    Hash<ProfileRecord> mRecords;
    Stack<Frame> mStack;

    int mAllocThreshold = -1;
    Hash<AllocRecord> mAllocRecords;
    lua_State* mAllocState = nullptr;
    void* mEngineAlloc = nullptr; // the wrapped allocator (a lua_Alloc)
    void* mEngineAllocData = nullptr;
    bool mInAllocHook = false;
};

} // namespace Yalmo
