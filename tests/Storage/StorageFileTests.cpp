// Reads of a large read-only storage file (read through a mapping) while the file changes size,
// and large writes from several threads while the file flushes in the background.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "Storage/StorageFile.h"
#include "StorageTestSupport.h"

using namespace Yalmo;
using namespace YalmoTest;

TEST(StorageFile, LargeReadOnlyFileReadsRightBytesWhileItShrinksAndGrows) {
    TestFolder temp;
    const std::size_t size = (2u << 20) + 123;
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
    temp.Put("big.yod", bytes);
    auto file = OpenStorageFile(U16(temp.Path("big.yod")), StorageOpen::_READ);
    ASSERT_NE(file, nullptr);

    auto readAt = [&](_qword position, _qword length, std::string* out) {
        std::string buffer(length, '\0');
        const bool ok = file->ReadAt(buffer.data(), length, position);
        if (ok) *out = buffer;
        return ok;
    };
    struct Case {
        _qword mPosition, mLength;
        bool mAfterShrink; // still readable once the file is cut to 1 MiB
    };
    const _qword cut = 1u << 20;
    const std::vector<Case> cases = {
        {0, 40, true},         {4090, 20, true},         {cut - 10, 10, true},
        {cut - 10, 11, false}, {size - 100, 100, false}, {cut + 5, 0, false},
    };
    for (const Case& c : cases) {
        std::string got;
        EXPECT_TRUE(readAt(c.mPosition, c.mLength, &got)) << c.mPosition;
        EXPECT_EQ(got, bytes.substr(c.mPosition, c.mLength)) << c.mPosition;
    }
    std::string got;
    EXPECT_FALSE(readAt(size - 10, 11, &got));

    // Cut by a process that ignores the lock: reads of the lost part fail instead of faulting.
    ASSERT_EQ(::truncate(temp.Path("big.yod").c_str(), static_cast<off_t>(cut)), 0);
    for (const Case& c : cases) {
        std::string after;
        const bool ok = readAt(c.mPosition, c.mLength, &after);
        EXPECT_EQ(ok, c.mAfterShrink) << c.mPosition;
        if (ok) {
            EXPECT_EQ(after, bytes.substr(c.mPosition, c.mLength)) << c.mPosition;
        }
    }

    // Grown past its size at open: the new bytes are read too.
    temp.Put("big.yod", bytes + "tail");
    EXPECT_TRUE(readAt(size, 4, &got));
    EXPECT_EQ(got, "tail");
    EXPECT_TRUE(readAt(size - 6, 10, &got));
    EXPECT_EQ(got, bytes.substr(size - 6) + "tail");
}

TEST(StorageFile, WritesFromSeveralThreadsAreAllThereAfterFlushesAndAClose) {
    TestFolder temp;
    const std::string path = temp.Path("big.yod");
    const _qword block = 1u << 20;
    const int threads = 4, blocksPerThread = 24; // past the background flush step more than once
    auto blockBytes = [&](int index) { return std::string(block, static_cast<char>('a' + index % 26)); };
    {
        auto file = OpenStorageFile(U16(path), StorageOpen::_CREATE);
        ASSERT_NE(file, nullptr);
        ASSERT_TRUE(file->Sync()); // as archives do before their first change
        std::vector<std::thread> writers;
        std::vector<int> failures(threads, 0);
        for (int t = 0; t < threads; ++t) {
            writers.emplace_back([&, t] {
                for (int i = 0; i < blocksPerThread; ++i) {
                    const int index = i * threads + t;
                    const std::string bytes = blockBytes(index);
                    if (!file->WriteAt(bytes.data(), block, static_cast<_qword>(index) * block)) ++failures[t];
                }
            });
        }
        for (std::thread& writer : writers) writer.join();
        for (int t = 0; t < threads; ++t) EXPECT_EQ(failures[t], 0) << t;
        // Closed at once, while a background flush may still run.
    }
    auto file = OpenStorageFile(U16(path), StorageOpen::_READ);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->GetSize(), block * threads * blocksPerThread);
    std::string got(block, '\0');
    for (int index = 0; index < threads * blocksPerThread; ++index) {
        ASSERT_TRUE(file->ReadAt(got.data(), block, static_cast<_qword>(index) * block)) << index;
        ASSERT_EQ(got, blockBytes(index)) << index;
    }
}
