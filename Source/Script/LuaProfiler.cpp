/*
 * Times script and native functions of a Lua state and counts its allocations by source position.
 * A call and return hook covers script functions, while NativeEnter and NativeLeave bracket native
 * ones; both use one frame stack, and Close adds a frame's elapsed time to its function's record.
 * Markers divide that stack, so a stretch of calls that was cut short can be closed without
 * touching the frames below. Dump prints the timings and starts them afresh. Allocation counting
 * is independent: AllocStats puts a counting allocator in front of the engine's own, and a later
 * call removes it and prints the result.
 */
#include "Script/LuaProfiler.h"

#include <cstring>

#include <lua.hpp>

#include "Common/Array.h"
#include "Common/Log.h"
#include "Common/StringEncoding.h"
#include "Platform/PerfClock.h"

namespace Yalmo {

namespace {

// The registry slot that leads the hook back to its profiler.
char sHookOwnerKey;

double TicksToMilliseconds(_large ticks) {
    return PerfMilliseconds(0, ticks);
}

const char16_t* KindText(const ProfileRecord& record) {
    return record.mCFunc != 0 ? u"C" : u"Lua";
}

// One line of a dump. The calls are copied because Dump zeroes the record's count before the
// tables are printed; name and source are still read through mRecord.
struct SortedEntry {
    double mValue = 0;
    const ProfileRecord* mRecord = nullptr;
    int mCalls = 0;
};

// Descending by value; a new entry goes after the entries with an equal value.
void InsertSorted(Array<SortedEntry>& list, const SortedEntry& entry) {
    // Inserting 5 into 9, 5, 5, 2 gives position 3, behind the equal values.
    int at = 0;
    while (at < list.Length() && list[at].mValue >= entry.mValue) ++at;
    list.Insert(entry, at);
}

constexpr int kDumpLines = 100;

void WriteTable(const Array<SortedEntry>& list, bool average) {
    const int shown = list.Length() < kDumpLines ? list.Length() : kDumpLines;
    for (int i = 0; i < shown; ++i) {
        const SortedEntry& e = list[i];
        const ProfileRecord& r = *e.mRecord;
        // Records made by AddNativeRecord have no source and take the branches below.
        if (!r.mSource.IsEmpty()) {
            Trace(average ? u"  [%ls], %ls, (%ls:%d), called %d time(s), avg call cost %3.2f ms"
                          : u"  [%ls], %ls, (%ls:%d), called %d time(s), total call cost %3.2f ms",
                  KindText(r), r.mName, r.mSource, r.mLine, e.mCalls, e.mValue);
        } else if (average) {
            Trace(u"  [%ls], %ls, (Unknown), called %d time(s), avg call cost %3.2f ms", KindText(r), r.mName, e.mCalls,
                  e.mValue);
        } else {
            Trace(u"  [%ls], %ls, (%ls), called %d time(s), total call cost %3.2f ms", KindText(r), r.mName,
                  r.mCFunc != 0 ? u"" : u"Unknown", e.mCalls, e.mValue);
        }
    }
    if (list.Length() > kDumpLines) Trace(u"  %d more ...", list.Length() - kDumpLines);
}

} // namespace

// Any level but 0 turns profiling on. The registry entry is written before the hook is set, so the
// first event already finds its profiler.
void LuaProfiler::Enable(lua_State* state, int level) {
    mLevel = level;
    lua_pushlightuserdata(state, &sHookOwnerKey);
    if (level != 0) {
        lua_pushlightuserdata(state, this);
        lua_rawset(state, LUA_REGISTRYINDEX);
        lua_sethook(state, &LuaProfiler::Hook, LUA_MASKCALL | LUA_MASKRET, 0);
    } else {
        // Removes the entry; Hook ignores an event that finds no owner.
        lua_pushnil(state);
        lua_rawset(state, LUA_REGISTRYINDEX);
        lua_sethook(state, nullptr, 0, 0);
    }
}

// Different addresses may fold to the same hash key, so the full mKey decides among the
// candidates.
ProfileRecord* LuaProfiler::Find(std::uintptr_t key) {
    for (auto it = mRecords.Find(ProfileRecord::FoldKey(key)); it; it = mRecords.FindNext(it))
        if (it->mKey == key) return it.Get();
    return nullptr;
}

const ProfileRecord* LuaProfiler::FindRecord(std::uintptr_t key) const {
    return const_cast<LuaProfiler*>(this)->Find(key);
}

// Does nothing while profiling is off, so a function added then stays without a record and is not
// timed. For a function added twice the first name stays.
void LuaProfiler::AddNativeRecord(StringPtr name, const void* function) {
    if (mLevel == 0 || function == nullptr) return;
    const auto key = reinterpret_cast<std::uintptr_t>(function);
    if (Find(key) != nullptr) return;
    ProfileRecord record;
    record.mName = name;
    record.mKey = key;
    record.mCFunc = 1;
    mRecords.Insert(std::move(record));
}

void LuaProfiler::NativeEnter(const void* function) {
    if (mLevel == 0) return;
    // A function without a record is not timed, but its frame still pairs with the leave.
    ProfileRecord* record = Find(reinterpret_cast<std::uintptr_t>(function));
    // A script function's record under this address fails the check and is dropped, so native time
    // is never added to it.
    if (record != nullptr && !YALMO_ASSERT_TEXT(record->mCFunc != 0, u"p != _null && p->mCFunc")) record = nullptr;
    mStack.Push(Frame{record, PerfCounter(), kNative});
}

void LuaProfiler::NativeLeave() {
    if (mLevel == 0) return;
    // Profiling may have started inside the native call: then its enter pushed nothing.
    if (mStack.IsEmpty() || mStack.Top().mKind != kNative) return;
    Close(mStack.Pop());
}

// Returns whether a marker was pushed. The caller has to remember this, because CloseToMarker
// expects to find one.
bool LuaProfiler::PushMarker() {
    if (mLevel == 0) return false;
    mStack.Push(Frame{nullptr, 0, kMarker});
    return true;
}

// Closes what lies above the newest marker, such as calls left by an error without a return event,
// and counts their time. From A, marker, B, C it closes C and B, drops the marker and keeps A.
void LuaProfiler::CloseToMarker() {
    while (YALMO_ASSERT_TEXT(mStack.Length() > 0, u"finish")) {
        const Frame frame = mStack.Pop();
        if (frame.mKind == kMarker) return;
        Close(frame);
    }
}

// The time includes everything the function called. A recursive function therefore counts inner
// calls twice: 10 ms outside with 4 ms inside adds 14 ms and two calls.
void LuaProfiler::Close(const Frame& frame) {
    ProfileRecord* r = frame.mRecord;
    if (r == nullptr) return;
    const _large took = PerfCounter() - frame.mStart;
    ++r->mCalls;
    r->mTotal += took;
    // A threshold below 1 turns the slow-call report off. Otherwise a call must exceed it: with
    // 50, a call of exactly 50 ms stays silent.
    if (mThreshold < 1) return;
    const double ms = TicksToMilliseconds(took);
    if (ms <= mThreshold) return;
    Trace(u"[LS] Cost too much time, threshold is %ld ms", mThreshold);
    Trace(u"");
    if (!r->mSource.IsEmpty())
        Trace(u"  [%ls], %ls, (%ls:%d), cost %3.2f ms", KindText(*r), r->mName, r->mSource, r->mLine, ms);
    else
        Trace(u"  [%ls], %ls, (%ls), cost %3.2f ms", KindText(*r), r->mName, r->mCFunc != 0 ? u"" : u"Unknown", ms);
    Trace(u"");
}

// A hook is a plain function without user data, so the profiler is looked up in the registry,
// which all coroutines of a state share.
void LuaProfiler::Hook(lua_State* state, lua_Debug* ar) {
    lua_pushlightuserdata(state, &sHookOwnerKey);
    lua_rawget(state, LUA_REGISTRYINDEX);
    auto* self = static_cast<LuaProfiler*>(lua_touserdata(state, -1));
    lua_pop(state, 1);
    if (self == nullptr) return;
    if (ar->event == LUA_HOOKCALL)
        self->OnCall(state, ar);
    else if (ar->event == LUA_HOOKRET)
        self->OnReturn(state, ar);
}

// Native functions are timed by their thunks, so only script functions are handled here.
void LuaProfiler::OnCall(lua_State* state, lua_Debug* ar) {
    if (lua_getinfo(state, "Sf", ar) == 0) return;
    // The "f" option pushed the function itself, and its address is the key. Each closure is a
    // separate function value, so two closures of the same source get separate records.
    const auto key = reinterpret_cast<std::uintptr_t>(lua_topointer(state, -1));
    lua_pop(state, 1);
    if (std::strcmp(ar->what, "C") == 0) return;
    ProfileRecord* record = Find(key);
    if (record == nullptr) {
        // Lua takes the name from the calling code, so the record keeps the one used in the first
        // call seen. A function without a name gets an empty one, and Dump leaves it out.
        lua_getinfo(state, "n", ar);
        ProfileRecord fresh;
        fresh.mName = StringEncoding::FromUtf8(ar->name != nullptr ? ar->name : "");
        fresh.mKey = key;
        fresh.mSource = StringEncoding::FromUtf8(ar->source != nullptr ? ar->source : "");
        fresh.mLine = ar->linedefined;
        record = mRecords.Insert(std::move(fresh)).Get();
        if (record == nullptr) return;
    }
    // The clock is read after the look-up, so making a record is not charged to the function.
    mStack.Push(Frame{record, PerfCounter(), kScript});
}

// Tail calls leave their caller's frame without a return event, and profiling may start inside
// a call: a return closes every frame down to the matching record of this protected call, and a
// return without one is ignored. Markers are never crossed.
void LuaProfiler::OnReturn(lua_State* state, lua_Debug* ar) {
    if (lua_getinfo(state, "Sf", ar) == 0) return;
    const auto key = reinterpret_cast<std::uintptr_t>(lua_topointer(state, -1));
    lua_pop(state, 1);
    if (std::strcmp(ar->what, "C") == 0) return;
    // If A calls B and B tail-calls C, the stack is A, B, C. The return of C closes C alone; the
    // return of A then finds A at 0 and closes B and A.
    int at = mStack.Length() - 1;
    while (at >= 0 && mStack[at].mKind != kMarker && (mStack[at].mRecord == nullptr || mStack[at].mRecord->mKey != key))
        --at;
    if (at < 0 || mStack[at].mKind == kMarker) return;
    while (mStack.Length() > at) Close(mStack.Pop());
}

void LuaProfiler::Dump() {
    if (mLevel == 0) return;
    Array<SortedEntry> byTotal;
    Array<SortedEntry> byAverage;
    for (ProfileRecord& r : mRecords) {
        // The check for zero calls also protects the division for the average below.
        if (r.mName.IsEmpty() || r.mCalls == 0) continue;
        const double total = TicksToMilliseconds(r.mTotal);
        InsertSorted(byTotal, SortedEntry{total, &r, r.mCalls});
        InsertSorted(byAverage, SortedEntry{total / r.mCalls, &r, r.mCalls});
        // Each dump covers just the calls finished since the last one. A call still running is
        // counted in full once it ends.
        r.mTotal = 0;
        r.mCalls = 0;
    }
    Trace(u"[LS] Dump lua profile Begin");
    Trace(u"");
    Trace(u"[LS] Order by total call cost (ms)");
    WriteTable(byTotal, false);
    Trace(u"");
    Trace(u"[LS] Order by avg call cost (ms)");
    WriteTable(byAverage, true);
    Trace(u"");
    Trace(u"[LS] Dump lua profile finished");
}

// A positive threshold starts counting, or only changes the threshold if counting already runs.
// Zero or less stops it, prints the sites by total size and forgets them.
void LuaProfiler::AllocStats(lua_State* state, int threshold) {
    if (threshold > 0) {
        mAllocThreshold = threshold;
        // Reading the allocator a second time would give Allocate itself as the engine's, and it
        // would then call itself without end.
        if (mAllocState != nullptr) return;
        lua_Alloc engine = lua_getallocf(state, &mEngineAllocData);
        mEngineAlloc = reinterpret_cast<void*>(engine);
        mAllocState = state;
        // Installed last, since Allocate needs mEngineAlloc and its data from the first request
        // on.
        lua_setallocf(state, &LuaProfiler::Allocate, this);
        return;
    }
    StopAllocStats();
    struct Entry {
        const AllocRecord* mRecord;
    };
    Array<Entry> sorted;
    for (const AllocRecord& r : mAllocRecords) {
        // The threshold is the smallest total worth printing: with 1000, a site of 999 bytes is
        // left out.
        if (mAllocThreshold > 0 && r.mTotal < static_cast<_dword>(mAllocThreshold)) continue;
        int at = 0;
        while (at < sorted.Length() && sorted[at].mRecord->mTotal >= r.mTotal) ++at;
        sorted.Insert(Entry{&r}, at);
    }
    Trace(u"[LS] Dump Lua Alloc Begin");
    Trace(u"[LS] Order by total alloc size (byte)");
    // The last column is the average size in whole bytes. A record starts with a count of 1, so
    // the division never meets zero.
    for (const Entry& e : sorted)
        Trace(u"%ls\t\t%d\t%d\t%d", e.mRecord->mKey, e.mRecord->mTotal, e.mRecord->mCount,
              e.mRecord->mTotal / e.mRecord->mCount);
    Trace(u"[LS] Dump Lua Alloc End");
    mAllocRecords.Clear();
    mAllocThreshold = -1;
}

// Null mAllocState means counting is off, so a repeated call does nothing. The records stay for
// AllocStats to print.
void LuaProfiler::StopAllocStats() {
    if (mAllocState == nullptr) return;
    lua_setallocf(mAllocState, reinterpret_cast<lua_Alloc>(mEngineAlloc), mEngineAllocData);
    mAllocState = nullptr;
}

void* LuaProfiler::Allocate(void* ud, void* block, size_t oldSize, size_t newSize) {
    auto* self = static_cast<LuaProfiler*>(ud);
    // Attributed before the engine's allocator runs: a stack being reallocated is still intact.
    if (newSize > 0 && !self->mInAllocHook) {
        // If counting makes the engine allocate, the flag sends that request straight on,
        // uncounted. Frees, with a new size of 0, are not counted either, and a block grown from
        // 100 to 150 bytes adds the full 150.
        self->mInAllocHook = true;
        self->CountAllocation(newSize);
        self->mInAllocHook = false;
    }
    return reinterpret_cast<lua_Alloc>(self->mEngineAlloc)(self->mEngineAllocData, block, oldSize, newSize);
}

// The site is the innermost script frame; allocations made while no script runs are not counted.
void LuaProfiler::CountAllocation(size_t size) {
    // An allocator callback is not told which lua_State is running, so the stack walked is that of
    // the state given to AllocStats.
    lua_State* state = mAllocState;
    lua_Debug ar;
    for (int level = 0; lua_getstack(state, level, &ar) != 0; ++level) {
        if (lua_getinfo(state, "Snl", &ar) == 0) return;
        // Memory taken by a library function is charged to the script line that called it.
        if (std::strcmp(ar.what, "C") == 0) continue;
        const char* source = ar.source != nullptr ? ar.source : "";
        if (source[0] == '@') ++source;
        char16_t key[1024];
        StringFormatter::FormatBuffer(key, 1024, u"%ls:%d:%ls", source, ar.currentline,
                                      ar.name != nullptr ? ar.name : "");
        // Sizes that don't fit in 32 bits count as the largest value instead of wrapping to a
        // small one.
        const _dword bytes = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<_dword>(size);
        if (auto it = mAllocRecords.Find(StringPtr(key))) {
            it->mTotal += bytes;
            ++it->mCount;
        } else {
            mAllocRecords.Insert(AllocRecord{String(key), bytes, 1});
        }
        // Stops at the first script frame, so an allocation is counted once and not again for its
        // callers.
        return;
    }
}

} // namespace Yalmo
