/*
 * Exercises the plain allocator and the reference-counted blocks made on top of it, including how
 * a failed allocation or a damaged block reaches the log. SetAllocFailureCountdown forces failures
 * on demand, while LogCapture and AssertCounter record the lines and assertions that follow. The
 * log sinks are process-wide state, so the test that replaces them saves the old ones first and
 * puts them back at its end.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Common/Memory.h"
#include "LogCapture.h"

using namespace Yalmo;
using YalmoTest::AssertCounter;
using YalmoTest::LogCapture;

TEST(Memory, AllocRefusesZeroAndHugeSilently) {
    LogCapture capture;
    EXPECT_EQ(Alloc(0), nullptr);
    EXPECT_EQ(Alloc(0x7FFFFFFF), nullptr);
    EXPECT_TRUE(capture.Calls().empty());
    void* p = Alloc(16);
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xAB, 16);
    Free(p);
    Free(nullptr);
}

TEST(Memory, OutOfMemoryIsLoggedOnceAndReported) {
    LogCapture capture;
    AssertCounter asserts;
    // A countdown of 1 makes the next allocation fail. Unlike the refused sizes above, this
    // failure is logged and asserted.
    SetAllocFailureCountdown(1);
    EXPECT_EQ(Alloc(100), nullptr);
    EXPECT_EQ(asserts.Count(), 1u);
    auto traces = capture.Messages(0);
    auto errors = capture.Messages(1);
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0], u"[KL] Out of memory");
    // Different targets: the line goes to the error log too, then the assertion.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], u"[KL] Out of memory");
    EXPECT_NE(errors[1].find(u"Assertion Failed : pointer != _null"), std::u16string::npos);
}

// A sink that allocates while the heap "fails": must not recurse through logging.
static int gAllocatingSinkCalls = 0;
static void AllocatingSink(const char16_t*, void*, bool) {
    ++gAllocatingSinkCalls;
    void* p = Alloc(8); // fails too (countdown), would log again
    Free(p);
}

TEST(Memory, OutOfMemoryDoesNotRecurseThroughLogging) {
    LogSink oldTrace, oldError;
    void *oldTraceContext, *oldErrorContext;
    GetTraceSink(oldTrace, oldTraceContext);
    GetErrorSink(oldError, oldErrorContext);
    SetTraceSink(&AllocatingSink, nullptr);
    SetErrorSink(&AllocatingSink, nullptr);
    SetDebuggerOutputHook([](const char16_t*, void*, bool) {}, nullptr); // silence the fallback
    gAllocatingSinkCalls = 0;
    SetAllocFailureCountdown(100);
    EXPECT_EQ(Alloc(100), nullptr);
    // Failures may still be pending from the 100 asked for, so the countdown is cleared before the
    // real sinks return.
    SetAllocFailureCountdown(0);
    SetDebuggerOutputHook(nullptr, nullptr);
    SetTraceSink(oldTrace, oldTraceContext);
    SetErrorSink(oldError, oldErrorContext);
    // Trace (stamp + message) and the assertion (stamp + message); same target, so no Error copy.
    EXPECT_EQ(gAllocatingSinkCalls, 4);
}

TEST(Memory, SharedBlockLifecycle) {
    void* block = CreateSharedCopy("abcd", 4);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::memcmp(block, "abcd", 4), 0);
    // Two 32-bit words sit directly before the data: a fixed tag, then the reference count.
    const _dword* header = static_cast<const _dword*>(block) - 2;
    EXPECT_EQ(header[0], 0x4642544Eu);
    EXPECT_EQ(header[1], 1u);
    EXPECT_EQ(AddRefShared(block), block);
    EXPECT_EQ(SharedRefCount(block), 2u);
    EXPECT_FALSE(ReleaseShared(block)); // count 2 -> 1, kept
    EXPECT_EQ(SharedRefCount(block), 1u);
    EXPECT_TRUE(ReleaseShared(block)); // freed
    // True means that no block is left to the caller, so null also counts as released.
    EXPECT_TRUE(ReleaseShared(nullptr));
    EXPECT_EQ(AddRefShared(nullptr), nullptr);
    EXPECT_EQ(CreateShared(0), nullptr);
    EXPECT_EQ(CreateShared(0x7FFFFFFF), nullptr);
    void* empty = CreateSharedCopy(nullptr, 3);
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(ReleaseShared(empty));
}

TEST(Memory, BadSharedHeaderIsReportedAndLeftUntouched) {
    LogCapture capture;
    AssertCounter asserts;
    // The block address is fake[2], which makes fake[0] its tag and fake[1] its count. The tag is
    // wrong here.
    alignas(8) _dword fake[4] = {0x12345678u, 1u, 0xAAAAAAAAu, 0};
    void* block = &fake[2];
    EXPECT_EQ(AddRefShared(block), block);
    EXPECT_FALSE(ReleaseShared(block)); // never freed (it is on the stack) nor written
    EXPECT_EQ(fake[0], 0x12345678u);
    EXPECT_EQ(fake[1], 1u);
    // Now the tag is right but the count is zero, so the second header check has to catch it.
    fake[0] = 0x4642544Eu;
    fake[1] = 0;
    EXPECT_EQ(AddRefShared(block), block);
    EXPECT_FALSE(ReleaseShared(block));
    EXPECT_EQ(fake[1], 0u);
    // Two calls on each of two bad headers: errors 0 and 1 concern the tag, 2 and 3 the count.
    EXPECT_EQ(asserts.Count(), 4u);
    auto errors = capture.Messages(1);
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_NE(errors[0].find(u"Assertion Failed : ( (_dword*) realbuffer )[0] == 0x4642544E"), std::u16string::npos);
    EXPECT_NE(errors[2].find(u"Assertion Failed : ( (_dword*) realbuffer )[1] >= 1"), std::u16string::npos);
}
