// Shared fixture of the maintenance tests: a temporary folder that is the current folder, $HOME,
// the XDG data and config homes, and the probes' journal; helpers to place, run and inspect the
// two test launcher versions.
#pragma once

#include "Common/MessageDigest.h"
#include "Common/StringEncoding.h"
#include "Launcher/LauncherTestFolder.h"
#include "Platform/Process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace Yalmo::Testing {

class MaintenanceTest : public LauncherTestFolder {
protected:
    void SetUp() override {
        LauncherTestFolder::SetUp();
        mData.emplace("XDG_DATA_HOME", (mFolder / "xdg").c_str());
        mConfig.emplace("XDG_CONFIG_HOME", (mFolder / "config").c_str());
        mJournal.emplace("PROBE_JOURNAL", (mFolder / "journal").c_str());
    }
    void TearDown() override {
        mJournal.reset();
        mConfig.reset();
        mData.reset();
        LauncherTestFolder::TearDown();
    }

    // The per-user folder of the probes' application "Probe".
    std::filesystem::path UserFolder() const { return mFolder / "xdg" / "yalmo" / "Probe"; }

    static std::string Bytes(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
    static void Put(const std::filesystem::path& path, const std::string& bytes,
                    std::filesystem::perms mode = std::filesystem::perms(0644)) {
        std::filesystem::create_directories(path.parent_path());
        std::filesystem::remove(path);
        std::ofstream(path, std::ios::binary) << bytes;
        std::filesystem::permissions(path, mode);
    }
    static std::string DigestText(const std::filesystem::path& path) {
        char text[33];
        MessageDigest::FileDigest(StringEncoding::FromUtf8(path.string())).TextUtf8(text);
        return text;
    }
    static std::string DigestOf(const std::string& bytes) {
        char text[33];
        MessageDigest::Digest(bytes.data(), bytes.size()).TextUtf8(text);
        return text;
    }
    // Places a copy of a probe version as an executable file.
    static void PlaceProbe(const char* probe, const std::filesystem::path& path) {
        Put(path, Bytes(probe), std::filesystem::perms(0755));
    }

    static _int Spawn(const std::vector<std::string>& args) {
        Array<String> argv;
        for (const std::string& arg : args) argv.Append(StringEncoding::FromUtf8(arg));
        return SpawnProcess(argv, nullptr);
    }
    // Runs a program to its end (at most timeoutMs); its exit status, -1 when it did not end.
    static int Run(const std::vector<std::string>& args, int timeoutMs = 30000) {
        const _int pid = Spawn(args);
        if (pid < 0) return -1;
        for (int waited = 0; waited < timeoutMs; waited += 10) {
            int status = 0;
            if (::waitpid(static_cast<pid_t>(pid), &status, WNOHANG) == pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        ::waitpid(static_cast<pid_t>(pid), nullptr, 0);
        return -1;
    }

    // The journal's lines without their process ids ("2 copy restart").
    std::vector<std::string> Journal() const {
        std::vector<std::string> lines;
        std::ifstream in(mFolder / "journal");
        for (std::string line; std::getline(in, line);) lines.push_back(line.substr(0, line.rfind(' ')));
        return lines;
    }
    // Waits (bounded) until the journal holds line.
    bool WaitForJournal(const std::string& line, int timeoutMs = 30000) const {
        for (int waited = 0;; waited += 20) {
            for (const std::string& entry : Journal())
                if (entry == line) return true;
            if (waited >= timeoutMs) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::optional<ScopedEnv> mData;
    std::optional<ScopedEnv> mConfig;
    std::optional<ScopedEnv> mJournal;
};

} // namespace Yalmo::Testing
