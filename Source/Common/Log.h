// The two log channels (trace and error) with replaceable sinks.
//
// A line is: [time stamp "%.4d/%.2d/%.2d-%.2d:%.2d:%.2d " (sink call with newline false)] then the
// message (sink call with the configured newline flag). Without a sink the line goes to the
// debugger output (stderr, UTF-8): time stamp, message, "\r\n" when the newline flag is set.
// One lock is held around all sink calls of a line, so lines of different threads never
// interleave. Logging never allocates (8192-unit stack buffer; longer messages are cut to 8191
// units) and a log call made from inside a sink (or the allocator's out-of-memory path while
// logging) goes straight to stderr instead of recursing.
#pragma once

#include "Common/EngineRecord.h"
#include "Common/StringFormatter.h"

namespace Yalmo {

enum class LogChannel { Trace, Error };

// ---- Configuration (set at start-up; a sink must not change the sinks) ----
void SetTraceSink(LogSink sink, void* context);
void SetErrorSink(LogSink sink, void* context);
void GetTraceSink(LogSink& sink, void*& context);
void GetErrorSink(LogSink& sink, void*& context);
// Default 1: when 0, both log functions return at once.
void SetLogEnabled(bool enabled);
bool IsLogEnabled();
// Default 1: a time stamp before each message.
void SetLogTimestamp(bool timestamp);
bool IsLogTimestamp();
// Default 1: passed to the sink as its newline flag (debugger output: append "\r\n").
void SetLogNewline(bool newline);
bool IsLogNewline();
// True when the trace sink and the error sink are the same function with the same context.
bool SameLogTarget();

// ---- Logging ----
// Sends an already formatted message (cut to 8191 units) to a channel.
void LogText(LogChannel channel, StringPtr message);
// Formats (StringFormatter rules) and sends.
void LogV(LogChannel channel, const char16_t* format, const FormatArg* arguments, int count);

template <typename... A>
void Trace(const char16_t* format, const A&... args) {
    if (!IsLogEnabled()) return;
    const FormatArg list[sizeof...(A) + 1] = {Detail::MakeFormatArg(args)..., FormatArg()};
    LogV(LogChannel::Trace, format, list, static_cast<int>(sizeof...(A)));
}
template <typename... A>
void Error(const char16_t* format, const A&... args) {
    if (!IsLogEnabled()) return;
    const FormatArg list[sizeof...(A) + 1] = {Detail::MakeFormatArg(args)..., FormatArg()};
    LogV(LogChannel::Error, format, list, static_cast<int>(sizeof...(A)));
}
// The error convention: Trace, and Error as well when SameLogTarget() is false.
template <typename... A>
void ReportError(const char16_t* format, const A&... args) {
    if (!IsLogEnabled()) return;
    const FormatArg list[sizeof...(A) + 1] = {Detail::MakeFormatArg(args)..., FormatArg()};
    LogV(LogChannel::Trace, format, list, static_cast<int>(sizeof...(A)));
    if (!SameLogTarget()) LogV(LogChannel::Error, format, list, static_cast<int>(sizeof...(A)));
}

// Writes the time stamp of now ("%.4d/%.2d/%.2d-%.2d:%.2d:%.2d ", 20 units) into buffer
// (capacity >= 21). Never allocates. Returns buffer.
const char16_t* FormatTimeStamp(char16_t* buffer, std::size_t capacity);

// ---- Sinks ----
// The debugger output: the text as UTF-8 to stderr, "\r\n" when newline is set. (context unused)
void DebuggerOutputSink(const char16_t* text, void* context, bool newline);
// Test hook: replaces the stderr writer of the debugger output (null restores stderr).
void SetDebuggerOutputHook(LogSink hook, void* context);
// File sink. context: a LogFile* (null or a closed file writes nothing). Writes the text as
// UTF-16LE units, then CR LF (two units) when newline is set.
void FileSink(const char16_t* text, void* context, bool newline);
// Console sink: the text as UTF-8 on standard output, "\n" when newline is set, then flushes.
void ConsoleSink(const char16_t* text, void* context, bool newline);

// An open log file (owned by the log module; see OpenLogFiles / CloseLogFiles).
struct LogFile {
    int mDescriptor = -1;
};

// Creates the two log files and makes them the sinks:
//   <directory>/<exe>-<name><sep>[Trace].log and ...[Error].log, sep "-" when name is not empty.
// directory empty: the current directory; exe: the executable's file name without directory and
// extension. Each file is created anew (mode 0600, truncated), starts with FF FE, and becomes its
// channel's file sink; a previous log file of the channel is closed. A file that cannot be created
// leaves that channel without a sink (debugger output). True when both files were created.
bool OpenLogFiles(StringPtr name, StringPtr directory = nullptr);
// Closes the log files opened by OpenLogFiles; their channels go back to no sink.
void CloseLogFiles();
// The path of the log file of a channel (empty when none is open).
String LogFilePath(LogChannel channel);

// True when a tracer is attached (TracerPid in /proc/self/status is not 0).
bool IsDebuggerAttached();

} // namespace Yalmo
