// A temporary folder for one test, removed with everything in it afterwards.
#pragma once

#include "Common/StringEncoding.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace YalmoTest {

class TestFolder {
public:
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;
    TestFolder() {
        char name[] = "/tmp/yalmo-test-XXXXXX";
        mPath = ::mkdtemp(name) != nullptr ? name : "";
    }
    ~TestFolder() {
        std::error_code ignored;
        if (!mPath.empty()) {
            // Read-only folders left by a test would stop the removal.
            for (auto& entry : std::filesystem::recursive_directory_iterator(mPath, ignored))
                if (entry.is_directory(ignored) && !entry.is_symlink(ignored))
                    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                                 std::filesystem::perm_options::add, ignored);
            std::filesystem::remove_all(mPath, ignored);
        }
    }
    // UTF-8 path of a child.
    std::string Path(const std::string& child = "") const { return child.empty() ? mPath : mPath + "/" + child; }
    // The same as an engine path.
    Yalmo::String Engine(const std::string& child = "") const { return Yalmo::StringEncoding::FromUtf8(Path(child)); }
    // Writes a file (and its folders) below the folder.
    void Put(const std::string& child, const std::string& bytes) const {
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(Path(child)).parent_path(), ignored);
        std::ofstream(Path(child), std::ios::binary) << bytes;
    }
    // The bytes of a file below the folder, "<missing>" when it cannot be read.
    std::string Get(const std::string& child) const {
        std::ifstream in(Path(child), std::ios::binary);
        if (!in) return "<missing>";
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

private:
    std::string mPath;
};

} // namespace YalmoTest
