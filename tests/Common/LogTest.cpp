/*
 * Checks the log from formatting to the bytes that reach a sink, file, stream or debugger hook,
 * and the assertion report that goes through its error channel. Sinks, their contexts and the
 * switches are shared by the whole process, so a test that changes them has to put them back:
 * LogCapture does it for the sinks, other tests save and restore them by hand, and the switches
 * are reset explicitly. Since time stamps vary, most lines are narrowed to ASCII and matched
 * against a pattern, while output without a stamp is compared byte for byte.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex.h>
#include <string>
#include <thread>
#include <vector>

#include "Common/Assert.h"
#include "Common/Log.h"
#include "LogCapture.h"
#include "Support/TestFolder.h"

using namespace Yalmo;
using YalmoTest::AssertCounter;
using YalmoTest::LogCapture;
using YalmoTest::U;

namespace {

std::string Narrow(const std::u16string& s) {
    std::string out;
    // Every unit outside ASCII turns into '?', so a surrogate pair gives two. Paths passed through
    // here must be plain ASCII to be usable for opening the file.
    for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// The time stamp "%.4d/%.2d/%.2d-%.2d:%.2d:%.2d ".
// Whole-text match with a POSIX extended expression (std::regex trips GCC's uninitialised-use
// warnings under the sanitizers).
bool FullMatch(const std::string& text, const char* pattern) {
    regex_t re;
    // The group makes the anchors hold for the whole pattern, even one with alternatives. A
    // pattern that does not compile counts as no match, so a typing error fails the test instead
    // of passing it.
    if (regcomp(&re, (std::string("^(") + pattern + ")$").c_str(), REG_EXTENDED | REG_NOSUB) != 0) return false;
    const bool ok = regexec(&re, text.c_str(), 0, nullptr, 0) == 0;
    regfree(&re);
    return ok;
}

// Macros and not constants, because the patterns below are put together by joining adjacent string
// literals.
#define D2 "[0-9]{2}"
#define STAMP "[0-9]{4}/" D2 "/" D2 "-" D2 ":" D2 ":" D2 " "
const char* const kStamp = STAMP;

// Collects the debugger output pieces (the "no sink" path).
struct DebuggerPieces {
    std::vector<std::u16string> mPieces;
    // The newline flag is dropped, as the line end is expected to arrive as a piece of its own.
    static void Hook(const char16_t* text, void* context, bool) {
        static_cast<DebuggerPieces*>(context)->mPieces.emplace_back(text);
    }
};

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string Utf16Le(const std::u16string& s) {
    std::string out;
    // Low byte first: U+4E2D becomes 2D 4E. Surrogates are written as two separate units, and no
    // byte order mark is added.
    for (char16_t c : s) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

} // namespace

TEST(Log, LineIsTimeStampThenMessage) {
    LogCapture capture;
    Trace(u"[KL] value %d of %ls", 3, u"three");
    auto calls = capture.Calls();
    // One Trace makes two sink calls: the stamp with newline false, then the message with newline
    // true. LogCapture::Messages relies on this to leave out the stamps.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FALSE(calls[0].mNewline);
    EXPECT_TRUE(FullMatch(Narrow(calls[0].mText), kStamp)) << Narrow(calls[0].mText);
    EXPECT_EQ(calls[1].mText, u"[KL] value 3 of three");
    EXPECT_TRUE(calls[1].mNewline);
    EXPECT_EQ(calls[1].mChannel, 0);
    Error(u"oops");
    EXPECT_EQ(capture.Calls().back().mChannel, 1);
}

TEST(Log, SwitchesAndNewlineFlag) {
    LogCapture capture;
    // This one switch silences both channels and ReportError, and must be on again before the next
    // part can log.
    SetLogEnabled(false);
    Trace(u"hidden");
    Error(u"hidden");
    ReportError(u"hidden");
    SetLogEnabled(true);
    EXPECT_TRUE(capture.Calls().empty());
    SetLogTimestamp(false);
    SetLogNewline(false);
    Trace(u"plain");
    // LogCapture restores only the sinks, so both switches must be set back here or later tests
    // would see lines without stamps.
    SetLogTimestamp(true);
    SetLogNewline(true);
    auto calls = capture.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].mText, u"plain");
    EXPECT_FALSE(calls[0].mNewline);
}

TEST(Log, ReportErrorFollowsTheConvention) {
    {
        // LogCapture installs one function with two contexts. That counts as two targets, so
        // ReportError writes to both channels.
        LogCapture capture; // different contexts: trace and error
        EXPECT_FALSE(SameLogTarget());
        ReportError(u"[RM] failed %ls", u"x");
        EXPECT_EQ(capture.Messages(0), std::vector<std::u16string>{u"[RM] failed x"});
        EXPECT_EQ(capture.Messages(1), std::vector<std::u16string>{u"[RM] failed x"});
    }
    LogSink t, e;
    void *tc, *ec;
    GetTraceSink(t, tc);
    GetErrorSink(e, ec);
    int count = 0;
    auto sink = [](const char16_t*, void* c, bool nl) {
        // Counting only calls with newline true leaves out the stamp, so one message adds exactly
        // one.
        if (nl) ++*static_cast<int*>(c);
    };
    SetTraceSink(sink, &count);
    SetErrorSink(sink, &count);
    // Same function and same context means one target, so ReportError must not write the message
    // twice.
    EXPECT_TRUE(SameLogTarget());
    ReportError(u"once");
    EXPECT_EQ(count, 1);
    // Needed before returning: the sinks still point at the local count.
    SetTraceSink(t, tc);
    SetErrorSink(e, ec);
}

TEST(Log, MessageIsCutAt8191) {
    LogCapture capture;
    std::u16string big(10000, u'm');
    Trace(u"%ls", big.c_str());
    LogText(LogChannel::Trace, big.c_str());
    auto messages = capture.Messages(0);
    ASSERT_EQ(messages.size(), 2u);
    // The limit applies to the message alone, since the stamp travels in a separate call.
    // Formatted text and ready text passed to LogText are cut alike.
    EXPECT_EQ(messages[0].size(), 8191u);
    EXPECT_EQ(messages[1].size(), 8191u);
}

TEST(Log, NoSinkGoesToDebuggerOutputInThreePieces) {
    LogSink t, e;
    void *tc, *ec;
    GetTraceSink(t, tc);
    GetErrorSink(e, ec);
    // Without a sink the text goes to the debugger output, where the hook picks it up.
    SetTraceSink(nullptr, nullptr);
    DebuggerPieces pieces;
    SetDebuggerOutputHook(&DebuggerPieces::Hook, &pieces);
    Trace(u"hello %d", 1);
    // Removed before pieces goes out of scope, since the hook holds its address.
    SetDebuggerOutputHook(nullptr, nullptr);
    SetTraceSink(t, tc);
    ASSERT_EQ(pieces.mPieces.size(), 3u);
    EXPECT_TRUE(FullMatch(Narrow(pieces.mPieces[0]), kStamp));
    EXPECT_EQ(pieces.mPieces[1], u"hello 1");
    EXPECT_EQ(pieces.mPieces[2], u"\r\n");
}

TEST(Log, DefaultSinkWritesUtf8ToStderr) {
    LogSink t, e;
    void *tc, *ec;
    GetTraceSink(t, tc);
    SetTraceSink(nullptr, nullptr);
    YalmoTest::TestFolder dir;
    const std::string path = dir.Path("stderr.txt");
    // Text still buffered must go out first, or it would land in the file and spoil the
    // comparison.
    fflush(stderr);
    // Keeps the real stderr reachable while descriptor 2 points at the file; dup2 puts it back
    // from this copy. The file's own descriptor can be closed at once, because 2 keeps the file
    // open.
    const int saved = dup(2);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
    // Without the stamp the output is fixed and can be compared exactly.
    SetLogTimestamp(false);
    Trace(u"caf\u00e9 \u4e2d \U0001F600");
    SetLogTimestamp(true);
    dup2(saved, 2);
    close(saved);
    SetTraceSink(t, tc);
    EXPECT_EQ(ReadFile(path), "caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80\r\n");
    (void)e;
    (void)ec;
}

TEST(Log, AssertionReportIsOneErrorEntryOfThreeLines) {
    LogCapture capture;
    AssertCounter asserts;
    int* pointer = nullptr;
    // A failed assertion yields false and execution goes on, so the caller can act on the result.
    const bool ok = YALMO_ASSERT(pointer != _null);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(YALMO_ASSERT(1 + 1 == 2));
    EXPECT_EQ(asserts.Count(), 1u);
    auto errors = capture.Messages(1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(capture.Messages(0).empty());
    const std::string text = Narrow(errors[0]);
    // The day may start with a space, as __DATE__ pads days below 10. The condition appears as
    // written in the source, and the leading .* allows for whatever directory the file name
    // carries.
    const char* const report = "Build Date : [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4}\r\nAssertion Failed : pointer != "
                               "_null\r\n.*LogTest\\.cpp:[0-9]+";
    EXPECT_TRUE(FullMatch(text, report)) << text;
}

TEST(Log, FileSinkBytes) {
    YalmoTest::TestFolder dir;
    const std::string path = dir.Path("sink.log");
    LogFile file;
    file.mDescriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    FileSink(u"ab\u4e2d", &file, false);
    FileSink(u"c", &file, true);
    // A missing context, like a LogFile whose descriptor was never set, must be tolerated: the
    // call just returns.
    FileSink(u"ignored", nullptr, true);
    LogFile closed;
    FileSink(u"ignored", &closed, true);
    close(file.mDescriptor);
    // Only the call with newline true adds CR LF, so two calls form one line: 6 units, 12 bytes.
    // The sink itself writes no byte order mark.
    EXPECT_EQ(ReadFile(path), Utf16Le(u"ab\u4e2dc\r\n"));
}

TEST(Log, OpenLogFilesWritesUtf16LeWithBom) {
    YalmoTest::TestFolder dir;
    LogSink t, e;
    void *tc, *ec;
    GetTraceSink(t, tc);
    GetErrorSink(e, ec);
    ASSERT_TRUE(OpenLogFiles(u"mc1234", dir.Engine().Str()));
    Trace(u"first %d", 1);
    Error(u"bad");
    Trace(u"second");
    // Copied while the files are open, so the later comparison does not depend on what LogFilePath
    // gives after closing.
    const std::u16string tracePath = U(LogFilePath(LogChannel::Trace));
    const std::u16string errorPath = U(LogFilePath(LogChannel::Error));
    CloseLogFiles();
    SetTraceSink(t, tc);
    SetErrorSink(e, ec);

    // Rebuilds the expected name prefix from the running program: its file name without the last
    // extension. readlink adds no terminator, so the string is built from the returned length.
    const std::string exe = [] {
        char buf[4096];
        const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
        std::string s(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
        // With no slash, npos + 1 wraps to 0 and the whole string is kept.
        s = s.substr(s.rfind('/') + 1);
        const auto dot = s.rfind('.');
        return dot == std::string::npos ? s : s.substr(0, dot);
    }();
    const std::string traceFile = dir.Path(exe) + "-mc1234-[Trace].log";
    const std::string errorFile = dir.Path(exe) + "-mc1234-[Error].log";
    EXPECT_EQ(Narrow(tracePath), traceFile);
    EXPECT_EQ(Narrow(errorPath), errorFile);

    struct stat st {};
    ASSERT_EQ(stat(traceFile.c_str(), &st), 0);
    // Log files must be readable and writable by their owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::string bytes = ReadFile(traceFile);
    ASSERT_GE(bytes.size(), 2u);
    // The cast matters where char is signed: 0xFF would otherwise compare as -1.
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xFE);
    // Decode UTF-16LE and check each line: time stamp, message, CR LF.
    std::u16string text;
    // Starts after the two mark bytes and ignores an odd last byte. The unsigned casts keep a byte
    // of 0x80 or more from being sign-extended into the other half of the unit.
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
        text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                      (static_cast<unsigned char>(bytes[i + 1]) << 8));
    const char* const lines = STAMP "first 1\r\n" STAMP "second\r\n";
    EXPECT_TRUE(FullMatch(Narrow(text), lines)) << Narrow(text);
    const std::string errorBytes = ReadFile(errorFile);
    EXPECT_EQ(errorBytes.substr(0, 2), "\xFF\xFE");
    // "bad" and CR LF are 5 units, so the last 10 bytes hold them and the varying stamp stays out
    // of the comparison.
    EXPECT_EQ(errorBytes.substr(errorBytes.size() - 10), Utf16Le(u"bad\r\n"));
}

TEST(Log, OpenLogFilesWithEmptyNameAndUnwritableDirectory) {
    YalmoTest::TestFolder dir;
    LogSink t, e;
    void *tc, *ec;
    GetTraceSink(t, tc);
    GetErrorSink(e, ec);
    ASSERT_TRUE(OpenLogFiles(u"", dir.Engine().Str()));
    const std::string tracePath = Narrow(U(LogFilePath(LogChannel::Trace)));
    EXPECT_NE(tracePath.find("-[Trace].log"), std::string::npos);
    // An empty name must drop its dash as well. The whole path is searched, so the test folder's
    // own path must not contain a double dash.
    EXPECT_EQ(tracePath.find("--"), std::string::npos);
    CloseLogFiles();
    // A file that cannot be created leaves the channel without a sink.
    EXPECT_FALSE(OpenLogFiles(u"x", u"/proc/no-such-dir"));
    LogSink now;
    void* nowContext;
    GetTraceSink(now, nowContext);
    // A failed open clears the sink and does not keep the earlier one, so this channel falls back
    // to the path used without a sink.
    EXPECT_EQ(now, nullptr);
    // Closing after a failed open has to work too.
    CloseLogFiles();
    SetTraceSink(t, tc);
    SetErrorSink(e, ec);
}

TEST(Log, LinesFromThreadsNeverInterleave) {
    YalmoTest::TestFolder dir;
    LogSink t, e;
    void *tc, *ec;
    GetTraceSink(t, tc);
    GetErrorSink(e, ec);
    ASSERT_TRUE(OpenLogFiles(u"threads", dir.Engine().Str()));
    const std::u16string path = U(LogFilePath(LogChannel::Trace));
    // 8 threads with 300 lines each make 2400 lines. The pattern below takes a single digit for
    // the thread, so more than 10 threads would need a wider one.
    constexpr int kThreads = 8, kLines = 300;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([i] {
            for (int n = 0; n < kLines; ++n) Trace(u"[WS] thread %d line %d %ls", i, n, u"payload-payload-payload");
        });
    // All threads must be done before the files are closed, or late lines would miss the file and
    // the count would fall short.
    for (auto& th : threads) th.join();
    CloseLogFiles();
    SetTraceSink(t, tc);
    SetErrorSink(e, ec);
    const std::string bytes = ReadFile(Narrow(path));
    std::u16string text;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
        text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                      (static_cast<unsigned char>(bytes[i + 1]) << 8));
    const std::string all = Narrow(text);
    const char* const line = STAMP "\\[WS\\] thread [0-9] line [0-9]+ payload-payload-payload";
    int count = 0;
    std::size_t start = 0;
    // Cuts the text at each CR LF. Mixed lines fail the pattern, lost ones show in the final
    // count, and a last line without its ending stops the test.
    while (start < all.size()) {
        const std::size_t end = all.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        const std::string one = all.substr(start, end - start);
        ASSERT_TRUE(FullMatch(one, line)) << one;
        ++count;
        start = end + 2;
    }
    EXPECT_EQ(count, kThreads * kLines);
}

TEST(Log, ConsoleSinkWritesToStdout) {
    YalmoTest::TestFolder dir;
    const std::string path = dir.Path("stdout.txt");
    fflush(stdout);
    const int saved = dup(1);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    close(fd);
    // Nothing flushes stdout afterwards, so the text must have reached descriptor 1 by the time
    // this call returns.
    ConsoleSink(u"console \u00e9", nullptr, true);
    dup2(saved, 1);
    close(saved);
    // The console line ends in a bare LF, unlike the CR LF of the file and stderr output.
    EXPECT_EQ(ReadFile(path), "console \xC3\xA9\n");
}

TEST(Log, TimeStampFormat) {
    char16_t buf[32];
    FormatTimeStamp(buf, 32);
    // 10 characters of date, a dash, 8 of time and the closing space make 20.
    EXPECT_EQ(std::u16string(buf).size(), 20u);
    EXPECT_TRUE(FullMatch(Narrow(buf), kStamp));
}

TEST(Log, DebuggerAttachedReadsTracerPid) {
    // Under a plain test run no tracer is attached (gdb/strace runs would say true).
    const char* env = std::getenv("YALMO_TEST_UNDER_DEBUGGER");
    // Setting the variable to any value, even an empty one, skips the check.
    if (env == nullptr) {
        EXPECT_FALSE(IsDebuggerAttached());
    }
}
