/*
 * Formats log lines and hands them to the sink of a trace or an error channel; both sinks and
 * their contexts live in the engine record. LogV expands the message into stack buffers, then
 * takes one mutex and passes the timestamp and the text to the channel's sink, or to the debugger
 * output when none is set. Sinks therefore run with the mutex held, and a thread-local flag sends
 * anything logged from inside a sink straight to stderr. OpenLogFiles points both channels at
 * freshly created files, and CloseLogFiles takes those files out of use again.
 */
#include "Common/Log.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "Common/Clock.h"

namespace Yalmo {

namespace {

// These switches are atomics read without the log lock, so a disabled log costs one load per call.
std::atomic<bool> gEnabled{true};
std::atomic<bool> gTimestamp{true};
std::atomic<bool> gNewline{true};

// Guards the sink fields of the engine record and every sink call of a line.
std::mutex& LogMutex() {
    // A function-local static exists from the first call on, so logging works during the static
    // initialization of other files. The mutex is not recursive: a sink must not call the setters
    // or getters that lock it.
    static std::mutex sMutex;
    return sMutex;
}

// True while this thread is inside the locked part of LogV, which means it already owns the mutex.
thread_local bool tInLog = false;

LogSink gDebuggerHook = nullptr;
void* gDebuggerHookContext = nullptr;

// The sinks receive the addresses of these objects as their context, so they have to outlive every
// log call.
LogFile gTraceFile;
LogFile gErrorFile;
char gTracePath[PATH_MAX * 2] = {0};
char gErrorPath[PATH_MAX * 2] = {0};

struct TzInit {
    TzInit() { tzset(); } // so localtime_r never has to load the zone while logging
} gTzInit;

// UTF-16 -> UTF-8 of one code point at text[i]; returns the bytes written into out (<= 4) and
// advances i. Lone surrogates are encoded as their own 3-byte sequence.
int EncodeUtf8(const char16_t* text, std::size_t& i, char* out) {
    // i already points past the first unit here. After a high surrogate at the end of the text,
    // text[i] is the terminating zero, which fails the range test, so nothing beyond the text is
    // read.
    _dword c = text[i++];
    if (c >= 0xD800 && c <= 0xDBFF && text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
        // For example D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, encoded below in
        // four bytes.
        c = 0x10000 + ((c - 0xD800) << 10) + (text[i++] - 0xDC00u);
    }
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

// Repeats after a short write until all bytes are out. An interrupted write is retried; on other
// errors the rest is dropped silently, since reporting it would mean logging from the log.
void WriteAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Writes text as UTF-8 to fd, in stack-sized chunks (no allocation).
void WriteUtf8(int fd, const char16_t* text) {
    char chunk[1024];
    std::size_t used = 0;
    for (std::size_t i = 0; text[i] != 0;) {
        // One code point needs up to 4 bytes, so the chunk is flushed while 4 still fit and no
        // sequence is ever split.
        if (used + 4 > sizeof(chunk)) {
            WriteAll(fd, chunk, used);
            used = 0;
        }
        used += static_cast<std::size_t>(EncodeUtf8(text, i, chunk + used));
    }
    if (used != 0) WriteAll(fd, chunk, used);
}

// The raw debugger output (stderr, or the test hook).
void DebuggerOut(const char16_t* text) {
    if (gDebuggerHook != nullptr) {
        // The newline flag is always false here; callers send the line end as a text of its own.
        gDebuggerHook(text, gDebuggerHookContext, false);
        return;
    }
    WriteUtf8(STDERR_FILENO, text);
}

void CloseFile(LogFile& file) {
    if (file.mDescriptor >= 0) ::close(file.mDescriptor);
    // The -1 marks the file as closed, which makes a second call harmless and lets FileSink ignore
    // it.
    file.mDescriptor = -1;
}

std::string ToUtf8(StringPtr text) {
    std::string s;
    char bytes[4];
    const char16_t* t = text.Str();
    for (std::size_t i = 0; t[i] != 0;) s.append(bytes, static_cast<std::size_t>(EncodeUtf8(t, i, bytes)));
    return s;
}

String FromUtf8Simple(const std::string& s) {
    String result;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        // A stray byte, or a lead byte with too few bytes after it, becomes U+FFFD and advances by
        // one byte.
        _dword cp = 0xFFFD;
        int len = 1;
        if (b < 0x80)
            cp = b;
        else if ((b & 0xE0) == 0xC0 && i + 1 < s.size())
            cp = ((b & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu), len = 2;
        else if ((b & 0xF0) == 0xE0 && i + 2 < s.size())
            cp = ((b & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu), len = 3;
        else if ((b & 0xF8) == 0xF0 && i + 3 < s.size())
            cp = ((b & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu),
            len = 4;
        i += static_cast<std::size_t>(len);
        if (cp >= 0x10000) {
            // Code points above the 16-bit range become a surrogate pair: 0x1F600 - 0x10000 =
            // 0xF600, whose upper bits 0x3D give D83D and whose lower ten bits 0x200 give DE00.
            result += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            result += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            result += static_cast<char16_t>(cp);
        }
    }
    return result;
}

// Creates a log file anew (0600, truncated), writes FF FE. -1 on failure.
int CreateLogFile(const std::string& path) {
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link. The mode
    // passed to open counts only for a file it creates, hence the fchmod further down for one that
    // already existed.
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW;
    int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0 && errno == EACCES) {
        // "Clear a read-only attribute": make our own file writable again.
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
            ::chmod(path.c_str(), 0600);
            fd = ::open(path.c_str(), flags, 0600);
        }
    }
    if (fd < 0) return -1;
    ::fchmod(fd, 0600);
    // The byte order mark of little-endian UTF-16, the encoding FileSink writes.
    const unsigned char bom[2] = {0xFF, 0xFE};
    WriteAll(fd, bom, 2);
    return fd;
}

void MakeDirectories(const std::string& dir) {
    if (dir.empty()) return;
    std::string partial;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 skips a leading slash: "/a/b" creates "/a" first, then, when no
        // slash is left, the whole "/a/b". Results of mkdir are ignored because existing
        // directories fail too; a directory that is really missing shows up when the log file
        // cannot be created.
        pos = dir.find('/', pos + 1);
        partial = dir.substr(0, pos);
        if (!partial.empty()) ::mkdir(partial.c_str(), 0700);
    }
}

} // namespace

void SetTraceSink(LogSink sink, void* context) {
    // Sink and context change under one lock, so no line is sent to a new sink with the old
    // context.
    std::lock_guard<std::mutex> lock(LogMutex());
    GetEngineRecord().mTraceSink = sink;
    GetEngineRecord().mTraceContext = context;
}

void SetErrorSink(LogSink sink, void* context) {
    std::lock_guard<std::mutex> lock(LogMutex());
    GetEngineRecord().mErrorSink = sink;
    GetEngineRecord().mErrorContext = context;
}

void GetTraceSink(LogSink& sink, void*& context) {
    std::lock_guard<std::mutex> lock(LogMutex());
    sink = GetEngineRecord().mTraceSink;
    context = GetEngineRecord().mTraceContext;
}

void GetErrorSink(LogSink& sink, void*& context) {
    std::lock_guard<std::mutex> lock(LogMutex());
    sink = GetEngineRecord().mErrorSink;
    context = GetEngineRecord().mErrorContext;
}

void SetLogEnabled(bool enabled) {
    gEnabled.store(enabled);
}
bool IsLogEnabled() {
    return gEnabled.load(std::memory_order_relaxed);
}
void SetLogTimestamp(bool timestamp) {
    gTimestamp.store(timestamp);
}
bool IsLogTimestamp() {
    return gTimestamp.load(std::memory_order_relaxed);
}
void SetLogNewline(bool newline) {
    gNewline.store(newline);
}
bool IsLogNewline() {
    return gNewline.load(std::memory_order_relaxed);
}

bool SameLogTarget() {
    // Inside a sink this thread holds the mutex already, and locking it again would deadlock, so
    // the record is read directly.
    if (tInLog) {
        const EngineRecord& r = GetEngineRecord();
        return r.mTraceSink == r.mErrorSink && r.mTraceContext == r.mErrorContext;
    }
    std::lock_guard<std::mutex> lock(LogMutex());
    const EngineRecord& r = GetEngineRecord();
    return r.mTraceSink == r.mErrorSink && r.mTraceContext == r.mErrorContext;
}

const char16_t* FormatTimeStamp(char16_t* buffer, std::size_t capacity) {
    const LocalDateTime t = LocalTime();
    // With a four-digit year this is 20 characters, trailing space included, plus the terminator.
    StringFormatter::FormatBuffer(buffer, capacity, u"%.4d/%.2d/%.2d-%.2d:%.2d:%.2d ", t.mYear, t.mMonth, t.mDay,
                                  t.mHour, t.mMinute, t.mSecond);
    return buffer;
}

void LogText(LogChannel channel, StringPtr message) {
    if (!IsLogEnabled()) return;
    char16_t text[StringFormatter::kFormatStringLength];
    StrCopyTo(text, StringFormatter::kFormatStringLength, message.Str());
    // The message is passed as an argument of "%ls" and not as the format, so percent signs in it
    // are printed as they are.
    const FormatArg arg = Detail::MakeFormatArg(static_cast<const char16_t*>(text));
    LogV(channel, u"%ls", &arg, 1);
}

void LogV(LogChannel channel, const char16_t* format, const FormatArg* arguments, int count) {
    if (!IsLogEnabled()) return;
    char16_t message[StringFormatter::kFormatStringLength];
    const FormatArg none;
    // Formatting happens before the lock is taken, so other threads wait only for the sink calls.
    // Without arguments the count is forced to 0, and the placeholder just supplies a valid
    // pointer.
    StringFormatter::FormatBufferV(message, StringFormatter::kFormatStringLength, format,
                                   arguments != nullptr ? arguments : &none, arguments != nullptr ? count : 0);
    char16_t stamp[32] = {0};
    const bool timestamp = IsLogTimestamp();
    const bool newline = IsLogNewline();
    if (timestamp) FormatTimeStamp(stamp, 32);

    // Must be tested before locking: the thread would otherwise wait for a mutex it owns.
    if (tInLog) {
        // Logging from inside a sink (or from the allocator while logging): straight to stderr.
        if (timestamp) WriteUtf8(STDERR_FILENO, stamp);
        WriteUtf8(STDERR_FILENO, message);
        if (newline) WriteUtf8(STDERR_FILENO, u"\r\n");
        return;
    }
    std::lock_guard<std::mutex> lock(LogMutex());
    // Declared after the lock, so it is destroyed first and the flag is cleared while the mutex is
    // still held.
    struct InLog {
        InLog() { tInLog = true; }
        ~InLog() { tInLog = false; }
    } inLog;
    const EngineRecord& r = GetEngineRecord();
    const LogSink sink = channel == LogChannel::Trace ? r.mTraceSink : r.mErrorSink;
    void* context = channel == LogChannel::Trace ? r.mTraceContext : r.mErrorContext;
    if (sink != nullptr) {
        // Stamp and message are two sink calls under one lock, so lines of different threads do
        // not mix. Only the message carries the newline flag.
        if (timestamp) sink(stamp, context, false);
        sink(message, context, newline);
    } else {
        if (timestamp) DebuggerOut(stamp);
        DebuggerOut(message);
        if (newline) DebuggerOut(u"\r\n");
    }
}

void DebuggerOutputSink(const char16_t* text, void*, bool newline) {
    if (text != nullptr) DebuggerOut(text);
    if (newline) DebuggerOut(u"\r\n");
}

void SetDebuggerOutputHook(LogSink hook, void* context) {
    std::lock_guard<std::mutex> lock(LogMutex());
    gDebuggerHook = hook;
    gDebuggerHookContext = context;
}

void FileSink(const char16_t* text, void* context, bool newline) {
    auto* file = static_cast<LogFile*>(context);
    if (file == nullptr || file->mDescriptor < 0) return;
    unsigned char chunk[2048];
    std::size_t used = 0;
    auto put = [&](char16_t u) {
        // Each unit takes two bytes, low byte first to match the FF FE mark at the start of the
        // file.
        if (used + 2 > sizeof(chunk)) {
            WriteAll(file->mDescriptor, chunk, used);
            used = 0;
        }
        chunk[used++] = static_cast<unsigned char>(u & 0xFF);
        chunk[used++] = static_cast<unsigned char>(u >> 8);
    };
    if (text != nullptr)
        for (const char16_t* p = text; *p != 0; ++p) put(*p);
    if (newline) {
        put(u'\r');
        put(u'\n');
    }
    if (used != 0) WriteAll(file->mDescriptor, chunk, used);
}

void ConsoleSink(const char16_t* text, void*, bool newline) {
    if (text != nullptr) {
        char chunk[1024];
        std::size_t used = 0;
        for (std::size_t i = 0; text[i] != 0;) {
            if (used + 4 > sizeof(chunk)) {
                std::fwrite(chunk, 1, used, stdout);
                used = 0;
            }
            used += static_cast<std::size_t>(EncodeUtf8(text, i, chunk + used));
        }
        if (used != 0) std::fwrite(chunk, 1, used, stdout);
    }
    if (newline) std::fputc('\n', stdout);
    // A null argument flushes all open output streams, stdout among them.
    std::fflush(nullptr);
}

bool OpenLogFiles(StringPtr name, StringPtr directory) {
    std::string dir;
    if (directory.IsEmpty()) {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof(cwd)) != nullptr) dir = cwd;
    } else {
        dir = ToUtf8(directory);
        for (char& c : dir)
            if (c == '\\') c = '/';
    }
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();

    std::string exe = "yalmo";
    char self[PATH_MAX];
    // readlink adds no terminator, so one byte is kept back for the zero stored below. If it
    // fails, the default name stays.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n > 0) {
        self[n] = 0;
        exe = self;
        const std::size_t slash = exe.rfind('/');
        if (slash != std::string::npos) exe = exe.substr(slash + 1);
        // Cuts the extension, so "game.bin" becomes "game"; a name whose only dot comes first,
        // such as ".game", is kept whole.
        const std::size_t dot = exe.rfind('.');
        if (dot != std::string::npos && dot != 0) exe = exe.substr(0, dot);
    }
    const std::string nameUtf8 = ToUtf8(name);
    const std::string separator = nameUtf8.empty() ? "" : "-";
    // With directory "/tmp", program "game" and name "a" the trace file is
    // "/tmp/game-a-[Trace].log"; with an empty name it is "/tmp/game-[Trace].log".
    const std::string base = dir + "/" + exe + "-" + nameUtf8 + separator;
    const std::string tracePath = base + "[Trace].log";
    const std::string errorPath = base + "[Error].log";
    MakeDirectories(dir);

    std::lock_guard<std::mutex> lock(LogMutex());
    EngineRecord& r = GetEngineRecord();
    bool ok = true;
    // References into the engine record let one loop set up both channels. SetTraceSink and
    // SetErrorSink cannot be used here because they lock the mutex already held.
    struct Channel {
        LogSink& mSink;
        void*& mContext;
        LogFile& mFile;
        char* mPath;
        const std::string& mNewPath;
    } channels[2] = {{r.mTraceSink, r.mTraceContext, gTraceFile, gTracePath, tracePath},
                     {r.mErrorSink, r.mErrorContext, gErrorFile, gErrorPath, errorPath}};
    for (Channel& c : channels) {
        // The current sink may write to a LogFile other than the channel's own, so that one is
        // closed too. When both are the same object, the second close finds -1 and does nothing.
        if (c.mSink == &FileSink && c.mContext != nullptr) CloseFile(*static_cast<LogFile*>(c.mContext));
        CloseFile(c.mFile);
        c.mPath[0] = 0;
        const int fd = CreateLogFile(c.mNewPath);
        // The strict comparison leaves room for the terminator copied along with the path.
        if (fd >= 0 && c.mNewPath.size() < PATH_MAX * 2) {
            c.mFile.mDescriptor = fd;
            std::memcpy(c.mPath, c.mNewPath.c_str(), c.mNewPath.size() + 1);
            c.mSink = &FileSink;
            c.mContext = &c.mFile;
        } else {
            if (fd >= 0) ::close(fd);
            // A channel without a file falls back to the debugger output. The other channel is
            // still set up, and the result is false if either one failed.
            c.mSink = nullptr;
            c.mContext = nullptr;
            ok = false;
        }
    }
    return ok;
}

void CloseLogFiles() {
    std::lock_guard<std::mutex> lock(LogMutex());
    EngineRecord& r = GetEngineRecord();
    // Only sinks that write to the files of this module are removed; one installed by other code
    // stays. They go before the descriptors are closed.
    if (r.mTraceSink == &FileSink && r.mTraceContext == &gTraceFile) r.mTraceSink = nullptr, r.mTraceContext = nullptr;
    if (r.mErrorSink == &FileSink && r.mErrorContext == &gErrorFile) r.mErrorSink = nullptr, r.mErrorContext = nullptr;
    CloseFile(gTraceFile);
    CloseFile(gErrorFile);
    gTracePath[0] = 0;
    gErrorPath[0] = 0;
}

String LogFilePath(LogChannel channel) {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(LogMutex());
        // The path is copied under the lock but converted after its release, so anything logged
        // during the conversion does not wait for a mutex this thread holds.
        path = channel == LogChannel::Trace ? gTracePath : gErrorPath;
    }
    return FromUtf8Simple(path);
}

bool IsDebuggerAttached() {
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[4096];
    std::size_t used = 0;
    for (;;) {
        // Reads until the end of the file or until the buffer is full, always leaving one byte for
        // the terminator that strstr needs.
        const ssize_t n = ::read(fd, buffer + used, sizeof(buffer) - 1 - used);
        if (n <= 0) break;
        used += static_cast<std::size_t>(n);
        if (used == sizeof(buffer) - 1) break;
    }
    ::close(fd);
    buffer[used] = 0;
    const char* p = std::strstr(buffer, "TracerPid:");
    if (p == nullptr) return false;
    // Skips the 10 characters of "TracerPid:". Linux reports 0 there for an untraced process, so a
    // first digit from 1 to 9 means a tracer: "1234" gives true, "0" false.
    p += 10;
    while (*p == ' ' || *p == '\t') ++p;
    return *p >= '1' && *p <= '9';
}

} // namespace Yalmo
