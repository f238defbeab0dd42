/*
 * Pins down when ByteBuffer owns its block and when it refers to the caller's bytes, how the
 * cursor follows size changes, and what a failed allocation leaves behind. Contents are compared
 * through one helper that turns a buffer into a std::string, while copies are told from references
 * by address. The last case arms the allocator's failure countdown, which is not tied to a buffer,
 * and sets it back to 0 before testing oversized requests.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Common/ByteBuffer.h"
#include "Common/Memory.h"
#include "LogCapture.h"

using namespace Yalmo;
using YalmoTest::LogCapture;

static std::string Bytes(const ByteBuffer& b) {
    return std::string(reinterpret_cast<const char*>(b.Data()), b.Size());
}

TEST(ByteBuffer, ClearedState) {
    ByteBuffer b;
    EXPECT_TRUE(b.IsOwned());
    EXPECT_EQ(b.Size(), 0u);
    EXPECT_EQ(b.Data(), nullptr);
    EXPECT_EQ(b.Cursor(), nullptr);
    EXPECT_TRUE(b.Allocate(4));
    EXPECT_EQ(b.Size(), 4u);
    EXPECT_EQ(b.Cursor(), b.Data());
    b.Clear();
    EXPECT_EQ(b.Data(), nullptr);
    EXPECT_TRUE(b.IsOwned());
}

TEST(ByteBuffer, AttachCopyAndReference) {
    const char text[] = "hello";
    ByteBuffer b;
    EXPECT_TRUE(b.Attach(text, 5, true));
    EXPECT_TRUE(b.IsOwned());
    // A different address proves the copy; the reference case below expects the same address.
    EXPECT_NE(reinterpret_cast<const char*>(b.Data()), text);
    EXPECT_EQ(Bytes(b), "hello");
    EXPECT_TRUE(b.Attach(text, 5, false));
    EXPECT_FALSE(b.IsOwned());
    EXPECT_EQ(reinterpret_cast<const char*>(b.Data()), text);
    b.Clear(); // must not free the caller's bytes
    EXPECT_TRUE(b.IsOwned());
}

TEST(ByteBuffer, AttachFromItself) {
    ByteBuffer b;
    b.Attach("0123456789", 10, true);
    // The source lies in the block being replaced, so its bytes have to be taken before that block
    // goes. Offset 2, length 4 gives "2345"; offset 1, length 2 of that gives "34".
    EXPECT_TRUE(b.Attach(b.Data() + 2, 4, true));
    EXPECT_EQ(Bytes(b), "2345");
    EXPECT_TRUE(b.Attach(b.Data() + 1, 2, false)); // a reference into our own block becomes a copy
    EXPECT_TRUE(b.IsOwned());
    EXPECT_EQ(Bytes(b), "34");
}

TEST(ByteBuffer, ResizeKeepsBytesAndClampsCursor) {
    ByteBuffer b;
    b.Attach("abcdef", 6, true);
    b.Seek(5);
    EXPECT_TRUE(b.Resize(3));
    EXPECT_EQ(Bytes(b), "abc");
    // The cursor at 5 is past the new end and is pulled back to 3. Growing again does not bring it
    // back.
    EXPECT_EQ(b.Offset(), 3u);
    EXPECT_TRUE(b.Resize(5));
    EXPECT_EQ(std::memcmp(b.Data(), "abc", 3), 0);
    EXPECT_EQ(b.Offset(), 3u);
    const _byte* before = b.Data();
    EXPECT_TRUE(b.Resize(5)); // unchanged size: nothing
    EXPECT_EQ(b.Data(), before);
    const char ext[] = "xyz";
    ByteBuffer r;
    r.Attach(ext, 3, false);
    // Resizing a reference yields an owned copy, so the caller's array is not changed.
    EXPECT_TRUE(r.Resize(2));
    EXPECT_TRUE(r.IsOwned());
    EXPECT_EQ(Bytes(r), "xy");
}

TEST(ByteBuffer, AppendKeepsCursorAndAcceptsOwnBytes) {
    ByteBuffer b;
    EXPECT_TRUE(b.Append("ab", 2));
    b.Seek(1);
    EXPECT_TRUE(b.Append("cd", 2));
    EXPECT_EQ(Bytes(b), "abcd");
    EXPECT_EQ(b.Offset(), 1u);
    EXPECT_TRUE(b.Append(b.Data(), b.Size())); // source inside the buffer
    EXPECT_EQ(Bytes(b), "abcdabcd");
    EXPECT_TRUE(b.Append("z", 0));
    EXPECT_EQ(b.Size(), 8u);
}

TEST(ByteBuffer, ReadSkipSeek) {
    ByteBuffer b;
    b.Attach("\x01\x02\x03\x04\x05", 5, true);
    _byte two[2];
    EXPECT_TRUE(b.Read(two, 2));
    EXPECT_EQ(two[1], 2);
    EXPECT_EQ(b.Remaining(), 3u);
    // Only 3 bytes remain, so a read of 4 fails as a whole and the cursor stays at 2. Skip instead
    // moves as far as it can and returns that distance.
    EXPECT_FALSE(b.Read(two, 4));
    EXPECT_EQ(b.Offset(), 2u);
    EXPECT_EQ(b.Skip(10), 3u);
    EXPECT_EQ(b.Remaining(), 0u);
    b.Seek(100);
    EXPECT_EQ(b.Offset(), 5u);
}

TEST(ByteBuffer, CopyMoveDetach) {
    ByteBuffer a;
    a.Attach("data", 4, true);
    a.Seek(2);
    ByteBuffer b(a);
    EXPECT_NE(b.Data(), a.Data());
    EXPECT_EQ(Bytes(b), "data");
    EXPECT_EQ(b.Offset(), 2u);
    ByteBuffer c(std::move(a));
    EXPECT_EQ(a.Data(), nullptr);
    EXPECT_EQ(Bytes(c), "data");
    // Detach hands the block to the caller, who must release it with Free.
    _byte* block = c.Detach();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(c.Data(), nullptr);
    Free(block);
}

TEST(ByteBuffer, FailedAllocationLeavesBufferUnchanged) {
    LogCapture capture;
    ByteBuffer b;
    b.Attach("abc", 3, true);
    // A countdown of 1 makes the next allocation fail; it is armed again before each operation.
    SetAllocFailureCountdown(1);
    EXPECT_FALSE(b.Append("def", 3));
    EXPECT_EQ(Bytes(b), "abc");
    SetAllocFailureCountdown(1);
    EXPECT_FALSE(b.Resize(10));
    EXPECT_EQ(Bytes(b), "abc");
    SetAllocFailureCountdown(1);
    EXPECT_FALSE(b.Attach("xyz", 3, true));
    EXPECT_EQ(Bytes(b), "abc");
    SetAllocFailureCountdown(0);
    // With the countdown off, the size itself causes the refusal. The append would need 3 +
    // 0x7FFFFFFF bytes, and must be refused before it reads beyond the short source.
    EXPECT_FALSE(b.Allocate(0x80000000u));
    EXPECT_FALSE(b.Append("x", 0x7FFFFFFFu));
}
