// Shared pieces of the game hosting tests: a test folder entered as the current folder with the
// journaling loader's journal inside it, and small file helpers.
#pragma once

#include "Support/TestFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace YalmoTest {

// The bytes of a file ("" when it can not be read).
std::string ReadBytes(const std::string& path);
// The MD5 text (the system's form) of bytes.
std::string Md5Text(const std::string& bytes);
// The bytes in the packed format ("7z" mode).
std::string Packed(const std::string& bytes);

// Writes a copy of the ELF file elf that carries bytes as its embedded resource name, to path.
bool WriteResourceModule(const std::string& elf, const std::u16string& name, const std::string& bytes,
                         const std::string& path);

// Enters a fresh folder (left again afterwards), points the journaling loader at "journal.txt"
// in it, clears its refusal switch and resets the process's loader marker.
class GameFolderTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // The journal's lines so far.
    std::vector<std::string> Journal() const;
    // Lines starting with prefix.
    std::vector<std::string> JournalLines(const std::string& prefix) const;

    TestFolder mFolder;

private:
    std::string mPreviousFolder;
};

} // namespace YalmoTest
