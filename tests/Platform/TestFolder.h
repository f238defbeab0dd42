// A temporary folder for one test, removed with everything in it afterwards.
#pragma once

#include "Common/StringEncoding.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace YalmoTest {

class TestFolder {
public:
    TestFolder()
    {
        char name[] = "/tmp/yalmo-platform-XXXXXX";
        mPath = ::mkdtemp(name) != nullptr ? name : "";
    }
    ~TestFolder()
    {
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

private:
    std::string mPath;
};

} // namespace YalmoTest
