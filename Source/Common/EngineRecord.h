// The engine record, the one process-wide record through which every subsystem reaches the
// engine's services. Every pointer is null until its object is created; the owners set and clear
// their own slot. The log sink fields are changed only through SetTraceSink / SetErrorSink
// (Log.h), which take the log lock.
#pragma once

#include "Common/Types.h"

namespace Yalmo {

// A log sink: receives a text (no terminator counted), its context and the newline flag.
using LogSink = void (*)(const char16_t* text, void* context, bool newline);

struct EngineRecord {
    _dword mRandomSeed = 0;          // Random() (first field)
    _dword mWarnMainThreadLoads = 0; // resource loads on the main thread log a warning
    LogSink mTraceSink = nullptr;
    void* mTraceContext = nullptr;
    LogSink mErrorSink = nullptr;
    void* mErrorContext = nullptr;
    void* mMessageRecord = nullptr; // the main window's message record
    void* mResourceManager = nullptr;
    void* mResourceManifest = nullptr;
    void* mResourceCache = nullptr;
    void* mResourceDownloader = nullptr;
    void* mScriptManager = nullptr; // cleared by the manager when it is destroyed
};

// The process-wide record.
EngineRecord& GetEngineRecord();

} // namespace Yalmo
