// Reads of a large read-only storage file (read through a mapping) while the file changes size.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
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
