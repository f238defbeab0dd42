// A fresh temporary folder that is also the current folder and $HOME for one test; the previous
// current folder and environment are restored afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace Yalmo::Testing {

// Sets or unsets one environment variable and restores it on destruction.
class ScopedEnv {
public:
    // The old value is copied at once, because the pointer from getenv may not survive setenv.
    // mOld stays empty if the variable was not set, which differs from being set to an empty
    // string.
    ScopedEnv(const char* name, const char* value) : mName(name) {
        if (const char* old = std::getenv(name)) mOld = old;
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (mOld)
            ::setenv(mName.c_str(), mOld->c_str(), 1);
        else
            ::unsetenv(mName.c_str());
    }
    // A copy would restore the variable a second time, possibly over a newer value.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string mName;
    std::optional<std::string> mOld;
};

class LauncherTestFolder : public ::testing::Test {
protected:
    void SetUp() override {
        mPrevious = std::filesystem::current_path();
        std::string pattern = (std::filesystem::temp_directory_path() / "yalmo-launcher-XXXXXX").string();
        // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards. On
        // failure, the current folder and HOME are still unchanged.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        mFolder = pattern;
        std::filesystem::current_path(mFolder);
        mHome.emplace("HOME", mFolder.c_str());
    }
    void TearDown() override {
        mHome.reset();
        // Leaves the folder before deleting it. The error_code overload does not throw, so a
        // leftover file cannot fail the test.
        std::filesystem::current_path(mPrevious);
        std::error_code ignored;
        std::filesystem::remove_all(mFolder, ignored);
    }

    // Creates missing parent folders and replaces any earlier contents.
    static void WriteBytes(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // A missing file gives an empty vector, just like an empty file.
    static std::vector<unsigned char> ReadBytes(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::filesystem::path mFolder;
    std::filesystem::path mPrevious;
    std::optional<ScopedEnv> mHome;
};

} // namespace Yalmo::Testing
