/*
 * Prepares loader files for the hosting tests and runs those tests from inside their own folder.
 * Packed and WriteResourceModule work in sequence: the caller packs the bytes, then has them
 * embedded in a copy of an ELF file. The fixture sets the current folder and the journal's
 * variable for the whole process, so a derived SetUp calls it first and a derived TearDown calls
 * it last. The journal is read anew from disk at each query, so its line counts add up until a
 * test removes the file.
 */
#include "Game/GameTestSupport.h"

#include "Common/ByteBuffer.h"
#include "Common/Compression.h"
#include "Common/MessageDigest.h"
#include "Common/StringEncoding.h"
#include "Platform/ElfSection.h"
#include "Platform/Environment.h"
#include "Platform/ResourceArchive.h"
#include "core/LauncherEnvironment.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace YalmoTest {

// A file that can not be opened puts no characters into the stream, which gives the empty string.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string Md5Text(const std::string& bytes) {
    return Yalmo::StringEncoding::ToUtf8(Yalmo::MessageDigest::Digest(bytes.data(), bytes.size()).Text());
}

std::string Packed(const std::string& bytes) {
    Yalmo::ByteBuffer buffer;
    if (!buffer.Resize(bytes.size())) return "";
    std::copy(bytes.begin(), bytes.end(), buffer.Data());
    // Pack replaces the buffer's content in place, so the size is taken from the buffer afterwards
    // and not from the input.
    if (!Yalmo::Compression::Pack(buffer, Yalmo::_PACK_7Z)) return "";
    return std::string(reinterpret_cast<const char*>(buffer.Data()), buffer.Size());
}

bool WriteResourceModule(const std::string& elf, const std::u16string& name, const std::string& bytes,
                         const std::string& path) {
    Yalmo::ResourceArchive archive;
    if (!archive.Set(name.c_str(), reinterpret_cast<const Yalmo::_byte*>(bytes.data()), bytes.size())) return false;
    const Yalmo::ByteBuffer section = archive.Save();
    const std::string image = ReadBytes(elf);
    Yalmo::ByteBuffer module;
    // The ELF image is not changed on disk: the result with the added section goes to a separate
    // buffer, which is then written to path.
    if (!Yalmo::SetElfSection(reinterpret_cast<const Yalmo::_byte*>(image.data()), image.size(),
                              Yalmo::kResourceSection, section.Data(), section.Size(), module))
        return false;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(module.Data()), static_cast<std::streamsize>(module.Size()));
    return static_cast<bool>(out);
}

void GameFolderTest::SetUp() {
    ASSERT_FALSE(mFolder.Path().empty());
    char previous[4096];
    mPreviousFolder = ::getcwd(previous, sizeof(previous)) != nullptr ? previous : "/";
    ASSERT_EQ(::chdir(mFolder.Path().c_str()), 0);
    ::setenv("YALMO_TEST_JOURNAL", mFolder.Path("journal.txt").c_str(), 1);
    ::unsetenv("YALMO_TEST_JOURNAL_REFUSE");
    Yalmo::SetEnvInt(0, Yalmo::_ENV_LOADER_MARKER);
}

void GameFolderTest::TearDown() {
    // The folder is left before mFolder is destroyed, because members outlive TearDown.
    if (::chdir(mPreviousFolder.c_str()) != 0) ADD_FAILURE() << "could not leave the test folder";
}

std::vector<std::string> GameFolderTest::Journal() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadBytes(mFolder.Path("journal.txt")));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> GameFolderTest::JournalLines(const std::string& prefix) const {
    std::vector<std::string> out;
    // Searching backwards from position 0 can match at the start of the line and nowhere else.
    for (const std::string& line : Journal())
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}

} // namespace YalmoTest
